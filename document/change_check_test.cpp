/*
 * Exercises the change check against local servers, from single requests up to a crawl followed by
 * a check. The fixture replaces the two sources of timing: a queue stands in for the main thread's
 * invoker, and the timer only stores its callback in tick, which the tests call themselves. A run
 * therefore advances only when a test ticks and serves the queue, while the check threads and
 * servers work on their own in between. Tests that depend on a request having arrived wait for it
 * before they go on.
 */
#include "document/change_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <map>
#include <set>

#include "document/change_check_test_support.h"
#include "engine/admission.h"
#include "engine/crawl_test_fakes.h"
#include "engine/curl_options.h"
#include "engine/download_thread_manager.h"
#include "engine/fetch_test_servers.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"

namespace mv {
namespace {

using namespace std::chrono_literals;
using test::httpDate;
using test::kStamp;
using test::RawServer;

// A timer ticked by the test.
class ManualTimer : public RepeatingTimer {
public:
  // Writes the callback into a variable of the fixture, so a test can fire it and can also see
  // whether the timer runs: an empty function means stopped.
  explicit ManualTimer(std::function<void()>* Tick) : tick_(Tick) {}
  void Start(std::chrono::milliseconds, std::function<void()> Tick) override { *tick_ = std::move(Tick); }
  void Stop() override { *tick_ = nullptr; }

private:
  std::function<void()>* tick_;
};

using test::Gate;

class ChangeCheckTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Must be in place before any check runs, as the check threads post their verdicts through it.
    setMainThreadInvoker(&invoker);
    // Records each request before routing and returns Unhandled so the normal handlers still
    // answer. It runs in server threads, hence the lock.
    server.server().set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard<std::mutex> g(m);
      targets.push_back(req.method + " " + req.target);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Ten bytes with a date, so tests can vary the stored size and date against a known answer.
    // The server answers HEAD through its Get handlers.
    server.server().Get("/len10", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Last-Modified", httpDate(kStamp));
      res.set_content("0123456789", "text/plain");
    });
    server.server().Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server.server().Get("/broken", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    server.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 301;
      res.set_header("Location", "/len10");
    });
    server.server().Get("/a b.txt", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("12345", "text/plain");
    });
    // Holds the request at the gate until a test opens it. The gate pointer is copied under the
    // lock but entered outside it, otherwise one waiting request would block the recording of all
    // others.
    server.server().Get(R"(/slow/\d+)", [this](const httplib::Request&, httplib::Response& res) {
      std::shared_ptr<Gate> g;
      {
        std::lock_guard<std::mutex> guard(m);
        g = gate;
      }
      g->enter();
      res.set_content("slow", "text/plain");
    });
    server.start();
  }
  // Opens the gate first, so no handler is left waiting when the server shuts down, and serves
  // what is still queued before the invoker is taken away.
  void TearDown() override {
    gate->open();
    invoker.processPending();
    setMainThreadInvoker(nullptr);
  }

  // A Ready link as the fetcher leaves it.
  void addReady(const std::string& Url, std::int64_t Size, TDateTime Date) {
    PNimbLink link = test::makeCheckLink(Url);
    link->Size = Size;
    link->Date = Date;
    dl.Ready.Add(link);
  }
  // Creating the updater this way already fills its UnChecked list from dl; links added to dl
  // afterwards are not seen.
  std::unique_ptr<TDocumentUpdater> updater() {
    auto u = std::make_unique<TDocumentUpdater>(std::make_unique<ManualTimer>(&tick));
    u->SetDownload(&dl);
    return u;
  }
  // Ticks until the run ends (each tick after the work it started was served).
  bool runToEnd(TDocumentUpdater& u) {
    // A run that hangs gives false after ten seconds instead of blocking the whole test program.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (u.State() == TMSBusy) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Serving the queue before the tick lets ended checks free their slots, so the tick can
      // start new ones or find the run done.
      invoker.processPending();
      if (tick) tick();
      std::this_thread::yield();
    }
    return true;
  }
  // Maps URL to action, which makes the comparison independent of the order in which the checks
  // ended.
  std::map<std::string, int> results(TDocumentUpdater& u) {
    std::map<std::string, int> out;
    for (int i = 0; i < u.Checked.Count(); ++i) out[utf16ToUtf8(u.Checked.Get(i)->Link()->URL())] = u.Checked.Get(i)->Action();
    return out;
  }
  // Returns a copy, since server threads may still be adding to the original.
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> g(m);
    return targets;
  }

  QueueInvoker invoker;
  // What the servers' handlers touch outlives them.
  std::mutex m;
  // Shared, because a handler keeps its own reference while a test puts a new gate here.
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::vector<std::string> targets;
  test::TestHttpServer server;
  RawServer raw;
  TNimbDownload dl;
  // Filled by ManualTimer on start and emptied on stop; call it only while it is set.
  std::function<void()> tick;
};

// One stored link with the answer it meets and the verdict expected from the pair.
struct VerdictCase {
  const char* name;
  int target;  // 0 the cpp-httplib server, 1 the raw server
  std::string path;
  std::int64_t size;
  std::time_t date;  // 0: the zero date
  int state;         // the verdict of the check
};

// No Content-Length: only the dates decide.
std::string noLength(const std::string& Extra) {
  // The closing connection marks the end of the body, so the answer is valid without a length.
  return "HTTP/1.1 200 OK\r\n" + Extra + "Connection: close\r\n\r\n";
}

// Covers the order of the decision: the status first, then the length, and the date only when no
// length is given. A stored size of 99 next to an answer without length shows that the size plays
// no part there.
TEST_F(ChangeCheckTest, EachAnswerGivesItsVerdict) {
  // Three answers without length: one with the stored date, one an hour later and one with no
  // date, which matches only a link that has no stored date either.
  raw.answer("/nolen-same", noLength("Last-Modified: " + httpDate(kStamp) + "\r\n"));
  raw.answer("/nolen-later", noLength("Last-Modified: " + httpDate(kStamp + 3600) + "\r\n"));
  raw.answer("/nolen-none", noLength(""));
  const std::vector<VerdictCase> cases = {
      {"same length, same date", 0, "/len10", 10, kStamp, ucsUnchanged},
      {"same length, other date", 0, "/len10", 10, kStamp - 86400, ucsUnchanged},
      {"other length, same date", 0, "/len10", 11, kStamp, ucsChanged},
      {"other length, other date", 0, "/len10", 9, kStamp + 7, ucsChanged},
      {"no length, same date", 1, "/nolen-same", 99, kStamp, ucsUnchanged},
      {"no length, later date", 1, "/nolen-later", 99, kStamp, ucsChanged},
      {"no length, no date, a stored date", 1, "/nolen-none", 99, kStamp, ucsChanged},
      {"no length, no date, no stored date", 1, "/nolen-none", 99, 0, ucsUnchanged},
      {"404", 0, "/gone", 10, kStamp, ucsNotFound},
      {"500", 0, "/broken", 10, kStamp, ucsFailed},
      {"301", 0, "/moved", 99, kStamp, ucsUnchanged},
      {"blank in the URL", 0, "/a b.txt", 5, 0, ucsUnchanged},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.name);
    PNimbLink link = test::makeCheckLink(c.target == 0 ? server.url(c.path) : raw.url(c.path));
    link->Size = c.size;
    // A date of 0 in the table leaves the link without a date, rather than giving it the start of
    // the Unix epoch.
    link->Date = c.date ? fileTimeToDate(c.date) : 0;
    std::atomic<bool> abort{false};
    TCheckSettings settings;
    THTTPChecker checker(*link, settings, abort);
    // Check returns true for ucsChanged alone; failed and not found links return false and differ
    // only in the verdict.
    EXPECT_EQ(checker.Check(), c.state == ucsChanged);
    EXPECT_EQ(int(checker.Verdict()), c.state) << checker.ErrorText();
  }
  // HEAD only, the blank sent as "%20", no redirect followed.
  const std::vector<std::string> t = seen();
  EXPECT_EQ(std::count(t.begin(), t.end(), "HEAD /a%20b.txt"), 1);
  // Counts the requests that do not begin with HEAD; none may exist, as a check must not fetch
  // contents.
  EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const std::string& s) { return s.rfind("HEAD ", 0) != 0; }), 0);
  // The first four cases ask for this page. A followed redirect from /moved would make it five.
  EXPECT_EQ(std::count(t.begin(), t.end(), "HEAD /len10"), 4);
}

// The verdict must come from the status code and not from digits in the error text, and each
// failure must leave a text that names its cause.
TEST_F(ChangeCheckTest, FailuresSayWhyAndOnlyA404IsNotFound) {
  // A closed port whose number holds "404": refused, an error, not "moved".
  int closedPort = 0;
  // Each candidate contains the digits 404. A successful bind shows that the port is free, and
  // closing the socket leaves it with no listener, so a connection is refused.
  for (int p : {40404, 14040, 24046, 34043, 54045}) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(p));
    const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (free) {
      closedPort = p;
      break;
    }
  }
  ASSERT_NE(closedPort, 0);
  test::TestCertificates certs;
  ASSERT_TRUE(certs.ok);
  // Serves with the test's own certificate, which the check must refuse because peer verification
  // is on.
  test::TestHttpServer tls(certs.certFile, certs.keyFile);
  tls.server().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  tls.start();

  struct Case {
    const char* name;
    std::string url;
    int state;
    std::string text;  // a part of the error text
  };
  const std::vector<Case> cases = {
      {"404 status", server.url("/gone"), ucsNotFound, "HTTP/1.1 404 Not Found"},
      {"500 status", server.url("/broken"), ucsFailed, "HTTP/1.1 500 Internal Server Error"},
      {"refused port with 404 in it", "http://127.0.0.1:" + std::to_string(closedPort) + "/x", ucsFailed,
       std::to_string(closedPort)},
      {"self-signed certificate", tls.url("/x"), ucsFailed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PNimbLink link = test::makeCheckLink(c.url);
    std::atomic<bool> abort{false};
    TCheckSettings settings;
    THTTPChecker checker(*link, settings, abort);
    // Check is false for a failure as well, so only the verdict tells a failed check from an
    // unchanged link.
    EXPECT_FALSE(checker.Check());
    EXPECT_EQ(int(checker.Verdict()), c.state);
    EXPECT_NE(checker.ErrorText().find(c.text), std::string::npos) << checker.ErrorText();
  }
}

TEST_F(ChangeCheckTest, AsksThroughTheSocksProxyOfTheOptions) {
  test::TestSocksRelay relay;
  PNimbLink link = test::makeCheckLink(server.url("/len10"));
  // Equals the length of /len10, so ucsUnchanged proves that the answer came back through the
  // proxy.
  link->Size = 10;
  std::atomic<bool> abort{false};
  TCheckSettings settings;
  settings.Proxy.Version = svSocks5;
  settings.Proxy.Address = "127.0.0.1";
  settings.Proxy.Port = relay.port();
  THTTPChecker checker(*link, settings, abort);
  EXPECT_FALSE(checker.Check());
  EXPECT_EQ(int(checker.Verdict()), ucsUnchanged) << checker.ErrorText();
  // Without this count a direct connection that bypassed the relay would pass the test as well.
  ASSERT_EQ(relay.requests().size(), 1u);
  EXPECT_EQ(relay.requests()[0].version, 5);
  EXPECT_EQ(relay.requests()[0].port, server.port());
}

// Follows five links, one for each way a check can end, through a whole run with three
// connections, and compares the results, the progress and the events.
TEST_F(ChangeCheckTest, ARunFilesResultsAndCountsEveryCheck) {
  addReady(server.url("/len10"), 10, fileTimeToDate(kStamp));   // unchanged
  // The query makes this a second key in the results while the same handler answers it. Twelve
  // bytes stored against ten reported makes it modified.
  addReady(server.url("/len10?x"), 12, fileTimeToDate(kStamp));  // modified
  addReady(server.url("/gone"), 10, 0);                          // moved or deleted
  addReady(server.url("/broken"), 10, 0);                        // error
  addReady("ftp://127.0.0.1:1/file.zip", 10, 0);                 // not checked
  auto u = updater();
  // Set after the updater was created, which is early enough because the scheduler reads the count
  // at each tick.
  dl.Settings().System.SetThreadsCount(3);
  std::vector<std::string> events;
  std::vector<int> progress;
  u->OnState = [&](TDocumentUpdater&, TThreadManagerState s) { events.push_back("state " + std::to_string(s)); };
  u->OnProgress = [&](TDocumentUpdater& s) { progress.push_back(s.Done); };
  // Notes the state in which each item leaves the list: 2 for unchanged, 1 for one that never got
  // a verdict.
  u->OnUnCheckedDelete = [&](TDocumentUpdater&, TUnCheckedLink& i) {
    events.push_back("gone " + std::to_string(i.State()));
  };
  ASSERT_EQ(u->UnChecked.Count(), 5);
  u->Start();
  EXPECT_EQ(u->Total, 5);
  ASSERT_TRUE(runToEnd(*u));
  EXPECT_EQ(u->State(), TMSDone);
  EXPECT_EQ(u->Done, 5);
  // Done is raised before each progress event, so the values begin at 1, and the link that was
  // never requested counts too.
  EXPECT_EQ(progress, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(u->UnChecked.Count(), 0);
  // Five checks leave three results: the unchanged link and the FTP link are missing.
  EXPECT_EQ(results(*u), (std::map<std::string, int>{{server.url("/len10?x"), caModified},
                                                     {server.url("/gone"), caMovedOrDeleted},
                                                     {server.url("/broken"), caErrorChecking}}));
  // The FTP link leaves with no verdict; TMSDone is raised once.
  EXPECT_EQ(std::count(events.begin(), events.end(), "gone 1"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "state " + std::to_string(TMSDone)), 1);
  EXPECT_EQ(events.back(), "state " + std::to_string(TMSDone));
}

// An empty list still passes through TMSBusy, because only a tick finds that nothing is waiting.
TEST_F(ChangeCheckTest, NoReadyLinksIsDoneAtTheFirstTick) {
  auto u = updater();
  std::vector<TThreadManagerState> states;
  u->OnState = [&](TDocumentUpdater&, TThreadManagerState s) { states.push_back(s); };
  u->Start();
  // Start hands the callback to the timer but does not tick by itself.
  ASSERT_TRUE(tick);
  tick();
  EXPECT_EQ(states, (std::vector<TThreadManagerState>{TMSBusy, TMSDone}));
  EXPECT_FALSE(tick);  // the timer stopped
  u->Start();          // an updater checks once
  EXPECT_EQ(u->State(), TMSDone);
}

// Runs six held requests with a limit of one and then of four, to show both how the checks build
// up and that they never exceed the limit.
TEST_F(ChangeCheckTest, TheConnectionCountBoundsTheChecks) {
  for (int count : {1, 4}) {
    SCOPED_TRACE(count);
    // Declared before the updater, which keeps a plain pointer to it, so the updater is destroyed
    // first.
    TNimbDownload project;
    for (int i = 0; i < 6; ++i) {
      PNimbLink link = test::makeCheckLink(server.url("/slow/" + std::to_string(i)));
      project.Ready.Add(link);
    }
    project.Settings().System.SetThreadsCount(count);
    auto g = std::make_shared<Gate>();
    {
      // Server threads read the gate under the same lock, and the requests of this round must meet
      // the new one.
      std::lock_guard<std::mutex> guard(m);
      gate = g;
    }
    auto u = std::make_unique<TDocumentUpdater>(std::make_unique<ManualTimer>(&tick));
    u->SetDownload(&project);
    u->Start();
    // Counts the items marked as being checked. The queue is not served between the ticks below,
    // so no item can leave this state meanwhile.
    auto checking = [&] {
      int n = 0;
      for (int i = 0; i < u->UnChecked.Count(); ++i) n += u->UnChecked.Get(i)->State() == ucsChecking;
      return n;
    };
    // While the server holds every request: one new check per tick, up to the count.
    for (int t = 1; t <= 6; ++t) {
      tick();
      // With a limit of 4 the six ticks give 1, 2, 3, 4, 4, 4; with a limit of 1 each of them
      // gives 1.
      EXPECT_EQ(checking(), std::min(t, count)) << "tick " << t;
    }
    // An item is marked before its request reaches the server, so the arrival has to be waited
    // for.
    ASSERT_TRUE(test::spinUntil([&] { return g->inside() == count; }));
    g->open();
    ASSERT_TRUE(runToEnd(*u));
    EXPECT_EQ(u->Done, 6);
    EXPECT_EQ(g->most(), count);
  }
}

// Stops a run while its requests hang. The raw server has no answer set for these paths, so only
// the abort can end the checks.
TEST_F(ChangeCheckTest, StopAbortsChecksThatGetNoAnswer) {
  for (int i = 0; i < 4; ++i) addReady(raw.url("/silent" + std::to_string(i)), 1, 0);
  dl.Settings().System.SetThreadsCount(2);
  auto u = updater();
  std::vector<TThreadManagerState> states;
  u->OnState = [&](TDocumentUpdater&, TThreadManagerState s) { states.push_back(s); };
  u->Start();
  tick();
  tick();
  // Makes sure both requests are really under way, so that Stop interrupts transfers and not just
  // threads that are starting.
  ASSERT_TRUE(test::spinUntil([&] { return raw.requests() == 2; }));
  const auto before = std::chrono::steady_clock::now();
  u->Stop();
  // The checks look at the flag at least every 20 ms while they wait, so the stop ends far below
  // the scheduler's own limit of 60 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_EQ(states, (std::vector<TThreadManagerState>{TMSBusy, TMSCanceling, TMSCancelled}));
  // Both aborted checks are counted as ended, although they leave no result.
  EXPECT_EQ(u->Done, 2);
  EXPECT_EQ(u->Checked.Count(), 0);  // stopped checks leave no result
  // Of the four links the two started ones were dropped and the other two are still waiting.
  EXPECT_EQ(u->UnChecked.Count(), 2);
  // No check starts after the stop.
  EXPECT_FALSE(tick);
  // Has no effect in TMSCancelled, so the number of requests must stay at two.
  u->Start();
  invoker.processPending();
  EXPECT_EQ(raw.requests(), 2);
}

// Three checks hang and one gets an answer, so the destructor meets running threads as well as a
// check that may already have posted its end.
TEST_F(ChangeCheckTest, DestroyingTheUpdaterMidRunIsClean) {
  for (int i = 0; i < 3; ++i) addReady(raw.url("/silent" + std::to_string(i)), 1, 0);
  addReady(server.url("/len10"), 3, 0);
  // Four connections let each of the four links start within the four ticks.
  dl.Settings().System.SetThreadsCount(4);
  auto u = updater();
  int events = 0;
  u->OnUnCheckedDelete = [&](TDocumentUpdater&, TUnCheckedLink&) { ++events; };
  u->Start();
  for (int i = 0; i < 4; ++i) tick();
  ASSERT_TRUE(test::spinUntil([&] { return raw.requests() == 3; }));
  // Has to abort and join the silent checks itself, since nobody serves the queue during the call.
  u.reset();
  invoker.processPending();  // posted ends of the destroyed run do nothing
  EXPECT_EQ(events, 0);
}

TEST_F(ChangeCheckTest, SettingAnotherProjectRefillsTheLists) {
  addReady(server.url("/len10"), 10, 0);
  addReady(server.url("/gone"), 10, 0);
  auto u = updater();
  std::vector<std::string> lines;
  // Set after the first fill, so the lines record only what the change of project causes.
  u->OnUnCheckedDelete = [&](TDocumentUpdater&, TUnCheckedLink& i) { lines.push_back("del " + utf16ToUtf8(i.Link()->URL())); };
  u->OnUnCheckedAdd = [&](TDocumentUpdater&, TUnCheckedLink& i) { lines.push_back("add " + utf16ToUtf8(i.Link()->URL())); };
  // The copies are the updater's: the Ready list may change meanwhile.
  EXPECT_NE(u->UnChecked.Get(0)->Link().get(), dl.Ready.Items(0).get());
  // Emptying the source list shows that the queued links do not depend on it.
  dl.Ready.Clear();
  EXPECT_EQ(u->UnChecked.Get(1)->Link()->URL(), utf8ToUtf16(server.url("/gone")));
  TNimbDownload other;
  PNimbLink link = test::makeCheckLink("http://example.invalid/a");
  other.Ready.Add(link);
  u->SetDownload(&other);
  // The old list is emptied from its end, which is why the second link goes first; the new link is
  // added only after that.
  EXPECT_EQ(lines, (std::vector<std::string>{"del " + server.url("/gone"), "del " + server.url("/len10"),
                                             "add http://example.invalid/a"}));
  // A null project empties the lists and queues nothing.
  u->SetDownload(nullptr);
  EXPECT_EQ(u->UnChecked.Count(), 0);
}


TEST_F(ChangeCheckTest, ACrawledSiteThatChangedShowsItsChanges) {
  // The site as crawled, then as checked.
  std::mutex siteMutex;
  // Holds text and date for each page. The handler reads it at request time, so changing it
  // between crawl and check changes the site under the same URLs.
  std::map<std::string, std::pair<std::string, std::time_t>> site = {
      {"index", {"<html><body><a href=\"a.html\">a</a> <a href=\"b.html\">b</a> <a href=\"c.html\">c</a>"
                 "</body></html>",
                 kStamp}},
      {"a", {"<html><body>first</body></html>", kStamp}},
      {"b", {"<html><body>first</body></html>", kStamp}},
      {"c", {"<html><body>first</body></html>", kStamp}},
  };
  server.server().Get(R"(/site/(\w+)\.html)", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> g(siteMutex);
    auto it = site.find(req.matches[1]);
    if (it == site.end()) {
      res.status = 404;
      return;
    }
    res.set_header("Last-Modified", httpDate(it->second.second));
    res.set_content(it->second.first, "text/html");
  });
  CrawlTiming t;
  // Short periods and no pauses keep the crawl quick, so it fits well into the ten seconds allowed
  // below.
  t.StepPeriod = 2ms;
  t.AfterGetPause = t.BulkLinkPause = t.ShortRetryPause = t.LongRetryPause = 0ms;
  TNimbDownload crawl([t](TNimbDownload& owner) { return std::make_unique<TDownloadThreadManager>(owner, t); }, t,
                      std::make_unique<test::NullTimer>());
  InstallAdmission(crawl, t);
  crawl.Settings().System.SetThreadsCount(2);
  crawl.Settings().General.SetBaseURL({server.url("/site/index.html")});
  crawl.StartDownload();
  // The crawl needs main-thread work to be served, so the wait pumps the queue.
  ASSERT_TRUE(invoker.pumpUntil([&] { return crawl.State() == edsReady; }, 10s));
  // The index page and the three pages it links to.
  ASSERT_EQ(crawl.Ready.Count(), 4);
  {
    std::lock_guard<std::mutex> g(siteMutex);
    // The text grows from 5 to 14 characters, so the length differs by 9 bytes and the page counts
    // as modified.
    site["a"] = {"<html><body>second, longer</body></html>", kStamp + 60};  // modified
    // Five characters again, as in "first". The server reports a length, so the date a minute
    // later is not looked at.
    site["b"] = {"<html><body>other</body></html>", kStamp + 60};          // same length: unchanged
    site.erase("c");                                                          // gone
  }
  TDocumentUpdater u(std::make_unique<ManualTimer>(&tick));
  u.SetDownload(&crawl);
  u.Start();
  ASSERT_TRUE(runToEnd(u));
  EXPECT_EQ(u.Done, 4);
  // Four checks give two results; the index and b.html are unchanged and leave none.
  EXPECT_EQ(results(u), (std::map<std::string, int>{{server.url("/site/a.html"), caModified},
                                                    {server.url("/site/c.html"), caMovedOrDeleted}}));
}

}  // namespace
}  // namespace mv
