/*
 * Tests the connection pool together with the real crawl controller, over real sockets to a local
 * HTTP server. A test queues links, starts the crawl and then pumps the main-thread queue until
 * the state is ready and the pool is empty; it then compares the lists, the recorded document
 * writes and what the server saw. Gates inside the server's handlers hold answers back, and hooks
 * in the document and around the pool hold a store or a start, so that races are replayed in a
 * fixed order instead of by sleeping. Settings and hooks that other threads read are set before
 * StartDownload.
 */
#include "engine/download_thread_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/crawl_test_fakes.h"
#include "engine/engine_test_support.h"
#include "engine/fetch_test_servers.h"
#include "engine/nimb_download.h"
#include "foundation/temp_folder_test_support.h"
#include "options/options.h"
#include "platform/dial_up_backend_fake.h"
#include "platform/registry_store.h"

namespace {

using namespace std::chrono_literals;
using mv::test::TestHttpServer;
using mv::test::u8;

// Packs three bytes into 24 bits and reads them back as four groups of six. "ann" is 0x616E6E, the
// groups 24, 22, 57 and 46, so "YW5u"; "a" alone gives 24 and 16 and then two pads, "YQ==".
std::string base64(const std::string& in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    // The uint8_t casts keep a byte from 0x80 up from being sign-extended into the other groups.
    // Bytes past the end count as zero here and become '=' below.
    const unsigned n = (unsigned(uint8_t(in[i])) << 16) | (i + 1 < in.size() ? uint8_t(in[i + 1]) << 8 : 0) |
                       (i + 2 < in.size() ? uint8_t(in[i + 2]) : 0);
    out += abc[(n >> 18) & 63];
    out += abc[(n >> 12) & 63];
    out += i + 1 < in.size() ? abc[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? abc[n & 63] : '=';
  }
  return out;
}

// A document whose content write fails for one URL, as a full disk would, and
// whose content write of another waits until a third URL's content is stored.
class FailingDocument : public mv::test::RecordingDocument {
public:
  // Runs in the fetcher's thread at its job end. The order matters: the hook comes first, the
  // failure is thrown before anything is recorded, and the content is recorded before the waiting
  // store is released.
  void SetContent(const std::u16string& URL, const mv::FetchContent& Content) override {
    if (beforeStore) beforeStore(u8(URL));
    if (u8(URL) == failOn) throw Exception("No space left on device");
    if (u8(URL) == waitOn) {
      // Called before waitMutex_ is taken, so the hook may release the very page whose store needs
      // that mutex to report itself.
      if (onWait) onWait();
      std::unique_lock<std::mutex> g(waitMutex_);
      // The predicate also covers a store that ended before this wait began. If the other store
      // cannot proceed, the wait gives up after five seconds with sawOther false, so the test
      // fails instead of hanging.
      sawOther = stored_.wait_for(g, std::chrono::seconds(5), [&] { return otherStored_; });
    }
    RecordingDocument::SetContent(URL, Content);
    if (u8(URL) == waitFor) {
      // The flag changes under the mutex; otherwise the notification could fall between the
      // waiter's check and its sleep and be lost.
      std::lock_guard<std::mutex> g(waitMutex_);
      otherStored_ = true;
      stored_.notify_all();
    }
  }
  // Plain members without a lock: fetcher threads read them, so a test sets them before it starts
  // the crawl.
  std::string failOn, waitOn, waitFor;
  std::function<void()> onWait;
  std::function<void(const std::string&)> beforeStore;
  std::atomic<bool> sawOther{false};

private:
  std::mutex waitMutex_;
  std::condition_variable stored_;
  bool otherStored_ = false;
};

using mv::test::Gate;

// Each test gets its own server, document and invoker and calls make() for the controller. The
// order of the members counts: what the controller uses while it runs is declared before it or,
// like the options, relies on TearDown freeing the controller first.
class PoolTest : public ::testing::Test {
protected:
  void SetUp() override {
    mv::setMainThreadInvoker(&invoker);
    auto& s = server.server();
    s.Get(R"(/plain/(\d+)\.txt)", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      // The request is counted before the gate, so a held request already shows in requests.
      if (req.matches[1] == "0" && slowFirst) gate.enter();
      res.set_content("text " + std::string(req.matches[1]), "text/plain");
    });
    s.Get(R"(/hang/(\d+)\.txt)", [this](const httplib::Request&, httplib::Response& res) {
      gate.enter();
      res.set_content("late", "text/plain");
    });
    s.Get(R"(/later/(\d+)\.txt)", [this](const httplib::Request&, httplib::Response& res) {
      laterGate.enter();
      res.set_content("later", "text/plain");
    });
    s.Get("/missing.txt", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("gone", "text/plain");
    });
    s.Get("/moved.txt", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", redirectTarget);
    });
    s.Get("/big.txt", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(4096, 'x'), "text/plain");
    });
    s.Get("/big.unlisted", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(4096, 'x'), "application/octet-stream");
    });
    s.Get("/endless.unlisted", [](const httplib::Request&, httplib::Response& res) {
      // The provider never calls done, so the body has no announced length and no end. It stops
      // when write returns false, after the client has closed the connection.
      res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
        const std::string block(65536, 'z');
        return sink.write(block.data(), block.size());
      });
    });
    s.Get("/secret.txt", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string auth = req.get_header_value("Authorization");
      {
        // Every request leaves an entry, an empty one when it carried no header, so the list shows
        // both how many requests came and in which order. The lock is needed because handlers run
        // in the server's threads.
        std::lock_guard<std::mutex> g(authMutex);
        authSeen.push_back(auth);
      }
      if (auth != "Basic " + base64("dflt:d-pass") &&
          auth != "Basic " + base64("ann:a-pass")) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"members\"");
        return;
      }
      res.set_content("welcome", "text/plain");
    });
    server.start();
  }
  // The gates open first so that held handlers can return. The controller goes while the invoker
  // is still installed, since the pool's shutdown serves main-thread work until the fetchers have
  // ended. What is left in the queue runs next, and the global pointer is cleared before the
  // invoker itself is destroyed.
  void TearDown() override {
    gate.open();
    laterGate.open();
    dl.reset();
    invoker.processPending();
    mv::setMainThreadInvoker(nullptr);
  }

  // The real pool; beforeStart, when set, runs in the step before each fetcher starts.
  class WatchedPool : public IConnectionPool {
  public:
    WatchedPool(TNimbDownload& Owner, const mv::CrawlTiming& Timing, PoolTest& Test)
        : pool(Owner, Timing), test_(Test) {}
    int Count() const override { return pool.Count(); }
    bool StartConnection(const PNimbLink& Link, const mv::FetchSettings& Settings) override {
      // The hook comes before the real pool counts the fetcher and reads the crawl's state, so a
      // test can let a stop end in exactly that gap.
      if (test_.beforeStart) test_.beforeStart(*Link);
      return pool.StartConnection(Link, Settings);
    }
    void StopLink(const PNimbLink& Link, TStopCause Cause) override { pool.StopLink(Link, Cause); }
    void Reap() override { pool.Reap(); }
    void Shutdown() override { pool.Shutdown(); }
    TDownloadThreadManager pool;

  private:
    PoolTest& test_;
  };

  // Builds the controller around a WatchedPool. The step period is short and the pauses are zero,
  // so that a crawl of a few links ends quickly. A second call replaces the controller, and pool
  // then points into the new one.
  TNimbDownload& make() {
    mv::CrawlTiming timing;
    timing.StepPeriod = 2ms;
    timing.StopPassTurns = 50;
    timing.AfterGetPause = 0ms;
    timing.ShortRetryPause = timing.LongRetryPause = 0ms;
    dl = std::make_unique<TNimbDownload>(
        [this, timing](TNimbDownload& owner) {
          auto p = std::make_unique<WatchedPool>(owner, timing, *this);
          pool = &p->pool;
          return p;
        },
        timing, std::make_unique<mv::test::NullTimer>());
    dl->SetNimbDocument(&doc);
    // wire() copies this into the page's MaxRetries; with 0 a failing link is reported after its
    // first attempt.
    dl->Settings().System.SetRetriesOnFailed(0);
    return *dl;
  }
  // Application options of the test's own, in its folder.
  void makeOptions() {
    mv::OptionsEnvironment e;
    e.ConfigFolder = dir / "config";
    registry = std::make_unique<mv::RegistryStore>(dir / "registry");
    // The registry and the dial-up fake are handed over as plain pointers. Both are declared
    // before options and so are destroyed after it.
    e.Registry = registry.get();
    e.DialUp = &dialUp;
    e.MakeTimer = [] { return std::make_unique<mv::test::NullTimer>(); };
    options = std::make_unique<mv::TOptions>(std::move(e));
  }
  std::string url(const std::string& path) const { return server.url(path); }
  // Adds straight to the Queue, so the link does not pass through Bulk. Needs make() first. The
  // default level 1 is what the redirect test counts from.
  PNimbLink queued(const std::string& path, int level = 1) {
    PNimbLink link = TNimbLink::Create(mv::utf8ToUtf16(url("/")));
    link->SetLinkText(mv::utf8ToUtf16(url(path)));
    link->Level = level;
    dl->Queue.Add(link);
    return link;
  }
  // A test waits through this and not by sleeping: fetchers may wait for work queued to the main
  // thread, which runs only while it is pumped. The time is an upper bound; a true predicate ends
  // the wait sooner.
  bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds t = 120s) {
    return invoker.pumpUntil(pred, t);
  }
  // Both conditions are needed. A fetcher leaves the count before it wakes the step that ends the
  // crawl, so the pool can be empty while the state is not yet ready; after a stop the state can
  // be ready while fetchers are still leaving.
  bool ended() { return pumpUntil([&] { return dl->State() == edsReady && pool->Count() == 0; }); }
  // A set, because links fetched side by side finish in no fixed order. Duplicates collapse in it,
  // so tests that care about them compare Count() too.
  static std::set<std::string> urlsOf(const TNimbBaseLinks& list) {
    std::set<std::string> out;
    for (int i = 0; i < list.Count(); ++i) out.insert(u8(list.Items(i)->URL()));
    return out;
  }
  // Null when the list has no such URL; tests assert the result before they use it.
  static PNimbLink find(const TNimbBaseLinks& list, const std::string& u) {
    const int at = list.IndexOf(mv::utf8ToUtf16(u));
    return at < 0 ? nullptr : list.Items(at);
  }

  mv::QueueInvoker invoker;
  TestHttpServer server;
  Gate gate, laterGate;
  std::atomic<int> requests{0};
  bool slowFirst = false;
  std::string redirectTarget;
  std::mutex authMutex;
  // Guarded by authMutex, also when a test reads it after the crawl.
  std::vector<std::string> authSeen;
  FailingDocument doc;
  std::function<void(const TNimbLink&)> beforeStart;
  // Not owned: it points into the pool held by dl and is invalid once dl is reset.
  TDownloadThreadManager* pool = nullptr;
  std::unique_ptr<TNimbDownload> dl;
  // Made by a test that needs them; they go after the controller.
  mv::test::TempFolder dir;
  std::unique_ptr<mv::RegistryStore> registry;
  mv::ScriptedDialUpBackend dialUp;
  std::unique_ptr<mv::TOptions> options;
};

// Listens on 127.0.0.1 and never answers: the system completes the connections,
// the requests are never read.
class SilentServer {
public:
  // No accept() is ever called; the kernel finishes the handshake for connections in the backlog,
  // so a client connects, sends its request and then waits.
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    // The port in the zeroed address is 0, so bind picks a free one and getsockname reads it back
    // into the same structure. The chain stops at the first call that fails.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      throw std::runtime_error("no loopback socket");
    // The port is stored in network byte order. Port 8080 is the bytes 1F 90, which a
    // little-endian machine would read as 36895 without the conversion.
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  std::string url(const std::string& Path) const { return "http://127.0.0.1:" + std::to_string(port_) + Path; }

private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(PoolTest, NoMoreFetchesAtOnceThanTheThreadsCount) {
  make();
  dl->Settings().System.SetThreadsCount(5);
  for (int i = 0; i < 12; ++i) queued("/hang/" + std::to_string(i) + ".txt");
  std::atomic<int> mostInPool{0};
  dl->Events().OnNewWorking = [&](void*, const PNimbLink&) {
    // Samples the count only when a link enters Working, so it can miss the peak; that is why it
    // is checked below with "at most" and the server's gate with an exact number.
    mostInPool = std::max(mostInPool.load(), pool->Count());
  };
  dl->StartDownload();
  ASSERT_TRUE(pumpUntil([&] { return gate.inside() == 5; }));
  // Five wait on the server; the step starts no sixth.
  for (int i = 0; i < 20; ++i) invoker.pumpUntil([] { return false; }, 5ms);
  EXPECT_EQ(gate.inside(), 5);
  EXPECT_EQ(pool->Count(), 5);
  gate.open();
  ASSERT_TRUE(ended());
  EXPECT_EQ(gate.most(), 5);
  EXPECT_LE(mostInPool.load(), 5);
  // Serves only the failure message: it tells where links went if fewer than twelve reach Ready.
  std::string failed;
  for (int i = 0; i < dl->Failed.Count(); ++i)
    failed += u8(dl->Failed.Items(i)->URL()) + ": " + u8(dl->Failed.Items(i)->ErrorText()) + "\n";
  EXPECT_EQ(dl->Ready.Count(), 12) << failed << dl->Bulk.Count() << " in Bulk, " << dl->Ignored.Count() << " Ignored";
  EXPECT_EQ(dl->Working.Count(), 0);
  EXPECT_EQ(dl->Queue.Count(), 0);
}

TEST_F(PoolTest, AFinishingFetcherTakesTheNextLinkItself) {
  make();
  dl->Settings().System.SetThreadsCount(1);
  for (int i = 1; i <= 6; ++i) queued("/plain/" + std::to_string(i) + ".txt");
  std::set<void*> fetchers;
  // The sender is the fetcher's page. A fetcher that goes on to its next link keeps its page, so
  // one address for six links means that one fetcher took them all.
  dl->Events().OnStatus = [&](void* sender, TNimbConnectionStatus, const std::u16string&, const PNimbLink&) {
    fetchers.insert(sender);
  };
  dl->StartDownload();
  ASSERT_TRUE(ended());
  EXPECT_EQ(dl->Ready.Count(), 6);
  EXPECT_EQ(fetchers.size(), 1u);  // one fetcher went through the whole Queue
  EXPECT_EQ(requests.load(), 6);
  // Every page's record holds its content.
  const auto writes = doc.writesOf(url("/plain/3.txt"));
  // Makes end() - 4 a valid position. Only the last four writes are compared, as earlier ones may
  // precede them in the record.
  ASSERT_GE(writes.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(writes.end() - 4, writes.end()),
            (std::vector<std::string>{"type text/plain", "date", "content text 3", "state 0"}));
}

TEST_F(PoolTest, EveryOutcomeIsFiledInItsList) {
  make();
  dl->Settings().System.SetThreadsCount(3);
  TNimbFileSize max{1, true};  // 1 KB
  dl->Settings().FilterTextFiles.SetFileMaxSize(max);
  dl->Settings().FilterTextFiles.SetFileSizeUsage(ffsSelected);
  // This target is not queued itself, so if it turns up in Bulk it came from the redirect.
  redirectTarget = url("/plain/9.txt");
  queued("/plain/1.txt");
  queued("/missing.txt");
  queued("/moved.txt");
  queued("/big.txt");
  queued("/big.unlisted");  // no filter lists it: no size check
  dl->StartDownload();
  ASSERT_TRUE(ended());
  EXPECT_EQ(urlsOf(dl->Ready), (std::set<std::string>{url("/plain/1.txt"), url("/moved.txt"),
                                                       url("/big.unlisted")}));
  ASSERT_TRUE(find(dl->Failed, url("/missing.txt")));
  // Looks for the status code alone, so the wording around it may change.
  EXPECT_NE(u8(find(dl->Failed, url("/missing.txt"))->ErrorText()).find("404"), std::string::npos);
  // Its 4096 bytes exceed the 1 KB limit of the text filter. /big.unlisted is just as long but
  // reaches Ready, which shows that the limit belongs to the filter and not to the whole crawl.
  const PNimbLink big = find(dl->Ignored, url("/big.txt"));
  ASSERT_TRUE(big);
  EXPECT_EQ(u8(big->Reason()), "The file size is out of range");
  // The redirect target waits in Bulk for admission, one level deeper.
  const PNimbLink target = find(dl->Bulk, url("/plain/9.txt"));
  ASSERT_TRUE(target);
  EXPECT_EQ(target->ElementKind, eptRedirect);
  EXPECT_EQ(target->Level.load(), 2);
}

TEST_F(PoolTest, IgnoredWithoutBuildIgnoredIsInNoListButItsRecordSaysIgnored) {
  make();
  dl->Settings().System.SetBuildIgnored(false);
  dl->Settings().FilterTextFiles.SetFileMaxSize(TNimbFileSize{1, true});
  dl->Settings().FilterTextFiles.SetFileSizeUsage(ffsSelected);
  queued("/big.txt");
  dl->StartDownload();
  ASSERT_TRUE(ended());
  // With no list holding the link, its record in the document is the one place that still tells
  // what became of it.
  for (const TNimbBaseLinks* l : {&dl->Ready, &dl->Ignored, &dl->Failed, &dl->Queue, &dl->Working})
    EXPECT_EQ(l->Count(), 0);
  const auto writes = doc.writesOf(url("/big.txt"));
  EXPECT_NE(std::find(writes.begin(), writes.end(), "state 3"), writes.end());
}

TEST_F(PoolTest, AStartingURLRedirectedToAnotherHostIsReplaced) {
  make();
  struct Case {
    std::string target;
    bool replaced;
  } cases[] = {
      {"http://127.0.0.2:" + std::to_string(server.port()) + "/plain/1.txt", true},
      {url("/plain/2.txt"), false},
  };
  for (const Case& c : cases) {
    redirectTarget = c.target;
    // Set anew in each round because the first one replaces it. Bulk and Ready are cleared so that
    // the second round does not find the first one's links.
    dl->Settings().General.SetBaseURL({url("/moved.txt")});
    dl->Bulk.Clear();
    dl->Ready.Clear();
    dl->StartDownload();
    ASSERT_TRUE(ended());
    const std::vector<std::string> starts = dl->Settings().General.BaseURL();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], c.replaced ? c.target : url("/moved.txt")) << c.target;
    EXPECT_TRUE(find(dl->Bulk, c.target)) << c.target;
  }
}

TEST_F(PoolTest, SkippedLinksGoToIgnoredButAStartingURLOnlyInItsRecord) {
  make();
  dl->Settings().General.SetBaseURL({url("/hang/0.txt")});
  queued("/hang/1.txt");
  dl->StartDownload();
  ASSERT_TRUE(pumpUntil([&] { return gate.inside() == 2; }));
  for (const char* p : {"/hang/0.txt", "/hang/1.txt"}) {
    // A fresh object with the same URL, not the queued link: the pool's StopLink compares URLs,
    // not pointers. The gate stays closed until TearDown, so these fetches end by being stopped
    // and not by an answer.
    PNimbLink link = TNimbLink::Create(mv::utf8ToUtf16(url(p)));
    link->SetLinkText(mv::utf8ToUtf16(url(p)));
    dl->StopLink(link);
  }
  ASSERT_TRUE(ended());
  EXPECT_EQ(urlsOf(dl->Ignored), (std::set<std::string>{url("/hang/1.txt")}));
  EXPECT_EQ(u8(find(dl->Ignored, url("/hang/1.txt"))->Reason()), "Skipped by user");
  const auto start = doc.writesOf(url("/hang/0.txt"));
  EXPECT_NE(std::find(start.begin(), start.end(), "state 3"), start.end());
  EXPECT_NE(std::find(start.begin(), start.end(), "reason Skipped by user"), start.end());
  EXPECT_EQ(dl->Queue.Count(), 0);
}

TEST_F(PoolTest, StopWithHangingTransfersReturnsEveryLinkToTheQueue) {
  make();
  dl->Settings().System.SetThreadsCount(8);
  for (int i = 0; i < 10; ++i) queued("/hang/" + std::to_string(i) + ".txt");
  dl->StartDownload();
  ASSERT_TRUE(pumpUntil([&] { return gate.inside() == 8; }));
  // Counting the pool from the main thread never blocks on the fetchers.
  EXPECT_EQ(pool->Count(), 8);
  dl->Stop(CRUser);
  // Checked without pumping: the state is ready as soon as Stop returns. The fetchers may take
  // longer to leave the pool, hence the wait that follows.
  EXPECT_EQ(dl->State(), edsReady);
  ASSERT_TRUE(pumpUntil([&] { return pool->Count() == 0; }));
  // Eight links were being fetched and two were still queued: 8 + 2 = 10, none lost or filed
  // elsewhere.
  EXPECT_EQ(dl->Queue.Count(), 10);
  EXPECT_EQ(dl->Ready.Count(), 0);
  EXPECT_EQ(dl->Ignored.Count(), 0);
  EXPECT_EQ(dl->Working.Count(), 0);
}

// The step took a link for a new fetcher just as the user stopped the crawl,
// and the stop ended (the last fetch's end) before the fetcher started: the
// fetcher does not start and the link keeps its place in the Queue, to be
// fetched when the crawl goes on, instead of being filed as skipped.
TEST_F(PoolTest, ALinkTakenForAFetcherAsTheStopEndsGoesBackToTheQueue) {
  make();
  dl->Settings().System.SetThreadsCount(2);
  // Holds the first page at the server until the step has taken the second link; otherwise the
  // first fetcher could finish early and take that link itself.
  slowFirst = true;
  queued("/plain/0.txt");
  queued("/plain/2.txt");
  // The second fetcher waits to start until the stop has ended; the first
  // page's store waits until the stop has let go of Working.
  std::atomic<bool> storeHeld{false}, startHeld{false};
  beforeStart = [&](const TNimbLink& Link) {
    if (u8(Link.URL()) != url("/plain/2.txt")) return;
    startHeld = true;
    // Once this returns, the real pool counts the fetcher, sees that the crawl no longer runs and
    // refuses the start.
    EXPECT_TRUE(mv::test::spinUntil([&] { return dl->State() == edsReady; }));
  };
  doc.beforeStore = [&](const std::string& Url) {
    if (Url != url("/plain/0.txt")) return;
    storeHeld = true;
    EXPECT_TRUE(mv::test::spinUntil([&] { return dl->Working.Count() == 0; }));
  };
  dl->StartDownload();
  ASSERT_TRUE(pumpUntil([&] { return startHeld.load(); }));
  gate.open();
  ASSERT_TRUE(pumpUntil([&] { return storeHeld.load(); }));
  dl->Stop(CRUser);
  EXPECT_EQ(dl->State(), edsReady);
  // Waits for the link to appear in either list, so that a wrongly filed one fails the checks
  // below at once instead of running into the time limit.
  ASSERT_TRUE(pumpUntil([&] { return pool->Count() == 0 && dl->Queue.Count() + dl->Ignored.Count() == 1; }));
  for (int i = 0; i < 20; ++i) invoker.pumpUntil([] { return false; }, 5ms);  // a late fetcher's end
  EXPECT_EQ(urlsOf(dl->Queue), (std::set<std::string>{url("/plain/2.txt")}));
  EXPECT_EQ(dl->Ignored.Count(), 0);
  // Just the first page was requested; a second fetcher that had started would make it 2.
  EXPECT_EQ(requests.load(), 1);
  const auto writes = doc.writesOf(url("/plain/2.txt"));
  EXPECT_EQ(std::find(writes.begin(), writes.end(), "reason Skipped by user"), writes.end());
  EXPECT_EQ(urlsOf(dl->Ready), (std::set<std::string>{url("/plain/0.txt")}));
  EXPECT_EQ(dl->Working.Count(), 0);
}

TEST_F(PoolTest, AFailedRecordWriteFilesTheLinkAsFailedAndTheCrawlGoesOn) {
  make();
  // With a single connection the second link can only succeed if the crawl survives the failed
  // write.
  dl->Settings().System.SetThreadsCount(1);
  doc.failOn = url("/plain/1.txt");
  queued("/plain/1.txt");
  queued("/plain/2.txt");
  dl->StartDownload();
  ASSERT_TRUE(ended());
  EXPECT_EQ(urlsOf(dl->Ready), (std::set<std::string>{url("/plain/2.txt")}));
  const PNimbLink failed = find(dl->Failed, url("/plain/1.txt"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(u8(failed->ErrorText()), "No space left on device");
}

TEST_F(PoolTest, OneConnectionsJobEndDoesNotHoldUpAnothers) {
  make();
  dl->Settings().System.SetThreadsCount(2);
  // One page's record write lasts until the other page, answered only once
  // that write began, is stored. The held page is taken first, so that the
  // other goes to the second connection (a connection that goes on to another
  // link stores its page only once that link's request is sent).
  doc.waitOn = url("/plain/1.txt");
  doc.waitFor = url("/later/2.txt");
  // Closes the chain: the store of /plain/1.txt begins and opens the gate, /later/2.txt is
  // answered and stored, and that ends the wait. If job ends ran one after another, the second
  // store could not happen in time and sawOther would stay false.
  doc.onWait = [this] { laterGate.open(); };
  queued("/later/2.txt");
  queued("/plain/1.txt");
  dl->StartDownload();
  ASSERT_TRUE(ended());
  EXPECT_TRUE(doc.sawOther);
  EXPECT_EQ(urlsOf(dl->Ready), (std::set<std::string>{url("/plain/1.txt"), url("/later/2.txt")}));
}

// Without a time-out of the project's, the options' default ends the wait for a
// server that never answers; a project's own time-out is kept.
TEST_F(PoolTest, AServerThatNeverAnswersFailsTheFetchAfterTheTimeOut) {
  SilentServer silent;
  makeOptions();
  struct Case {
    const char* name;  // also the path fetched
    int32_t project, options;
  };
  // In the first row the project's 0 means that it has no time-out, so the options' 1 applies. In
  // the second the project's 1 has to win over 3600, which would not fail the fetch within the
  // wait below.
  for (const Case& c : {Case{"options-default", 0, 1}, Case{"projects-own", 1, 3600}}) {
    SCOPED_TRACE(c.name);
    make();
    dl->NimbOptions = options.get();
    options->InternetConnection->ConnectionTimeout = c.options;
    dl->Settings().System.SetConnectionTimeout(c.project);
    const std::string u = silent.url(std::string("/") + c.name);
    PNimbLink link = TNimbLink::Create(mv::utf8ToUtf16(silent.url("/")));
    link->SetLinkText(mv::utf8ToUtf16(u));
    dl->Queue.Add(link);
    dl->StartDownload();
    ASSERT_TRUE(pumpUntil([&] { return dl->Failed.Count() == 1; }, 120s));
    const PNimbLink failed = find(dl->Failed, u);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->ErrorText().empty());
    ASSERT_TRUE(ended());
    // The controller goes before the next round makes another, and before the silent server, local
    // to this test, is closed.
    dl.reset();
  }
}

// A body of no announced length that no filter of the project bounds is cut
// at the options' limit.
TEST_F(PoolTest, AnEndlessBodyIsCutAtTheOptionsLimit) {
  makeOptions();
  // The limit reaches the fetcher as MaxBodySize. The server sends blocks of 65536 bytes, so about
  // 16 of them make up the one megabyte.
  options->Directories->UnsizedDownloadLimit = 1;  // megabytes
  make();
  dl->NimbOptions = options.get();
  queued("/endless.unlisted");
  dl->StartDownload();
  ASSERT_TRUE(ended());
  const PNimbLink cut = find(dl->Ignored, url("/endless.unlisted"));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->Reason(), u"The file size is out of range");
  EXPECT_FALSE(find(dl->Ready, url("/endless.unlisted")));
}

TEST_F(PoolTest, TheDefaultLoginGoesOnlyAfterTheServerAskedForIt) {
  make();
  TAuthorization dflt;
  dflt.User = "dflt";
  dflt.Password = "d-pass";
  dflt.Enabled = true;
  dl->Settings().Passwords.SetDefaultLogin(dflt);
  dl->Settings().Passwords.SetNewPassAction(eaUseDefault);
  queued("/secret.txt");
  dl->StartDownload();
  ASSERT_TRUE(ended());
  ASSERT_TRUE(find(dl->Ready, url("/secret.txt")));
  std::lock_guard<std::mutex> g(authMutex);
  // Two requests: the first asks for a stored login and finds none, the server answers 401, and
  // only then does OnAuthorization ask again with the default allowed.
  ASSERT_EQ(authSeen.size(), 2u);
  EXPECT_EQ(authSeen[0], "");  // nothing before the 401
  EXPECT_EQ(authSeen[1], "Basic " + base64("dflt:d-pass"));
}

TEST_F(PoolTest, AStoredLoginGoesAtOnceAndAPromptedOneAfterTheChallenge) {
  make();
  TAuthorization ann;
  ann.Address = "http://127.0.0.1:" + std::to_string(server.port());
  ann.User = "ann";
  ann.Password = "a-pass";
  ann.Enabled = true;
  dl->Settings().Passwords.AddLogin(mv::LoginList::Http, ann);
  queued("/secret.txt");
  dl->StartDownload();
  ASSERT_TRUE(ended());
  ASSERT_TRUE(find(dl->Ready, url("/secret.txt")));
  {
    // The block ends the lock before the second crawl, whose requests need the same mutex. A
    // single entry means that the stored login went with the first request and no 401 was needed.
    std::lock_guard<std::mutex> g(authMutex);
    EXPECT_EQ(authSeen, (std::vector<std::string>{"Basic " + base64("ann:a-pass")}));
    authSeen.clear();
  }
  // Without a stored login the window asks, in the main thread.
  dl->Settings().Passwords.SetLogins(mv::LoginList::Http, TAuthorizations());
  // A plain int is enough: the prompt runs in the main thread, the one that pumps and reads it
  // here.
  int windows = 0;
  dl->Settings().Passwords.Prompt = [&](const mv::LoginPromptRequest&) {
    EXPECT_TRUE(invoker.isMainThread());
    ++windows;
    return mv::LoginPromptAnswer{true, "ann", "a-pass", false, false};
  };
  // Emptied so that the link found in Ready below can only come from the second crawl.
  dl->Ready.Clear();
  queued("/secret.txt");
  dl->StartDownload();
  ASSERT_TRUE(ended());
  EXPECT_EQ(windows, 1);
  ASSERT_TRUE(find(dl->Ready, url("/secret.txt")));
}

TEST_F(PoolTest, ALoweredThreadsCountTakesEffectAsFetchesEnd) {
  make();
  dl->Settings().System.SetThreadsCount(5);
  for (int i = 0; i < 5; ++i) queued("/hang/" + std::to_string(i) + ".txt");
  for (int i = 0; i < 6; ++i) queued("/later/" + std::to_string(i) + ".txt");
  dl->StartDownload();
  ASSERT_TRUE(pumpUntil([&] { return gate.inside() == 5; }));
  // The five running fetches are not cut off. As each ends, the lower count decides whether its
  // fetcher may go on, so two remain for the six later links.
  dl->Settings().System.SetThreadsCount(2);
  gate.open();
  ASSERT_TRUE(pumpUntil([&] { return laterGate.inside() == 2 && pool->Count() == 2; }));
  for (int i = 0; i < 20; ++i) invoker.pumpUntil([] { return false; }, 5ms);
  EXPECT_EQ(laterGate.most(), 2);
  laterGate.open();
  ASSERT_TRUE(ended());
  EXPECT_EQ(laterGate.most(), 2);
  // The five held links and the six later ones: lowering the count loses none.
  EXPECT_EQ(dl->Ready.Count(), 11);
}

// An insert at the front has to shift the positions that IndexOf reports and fire OnAdd as Add
// does. Two are refused: a link already in the list, and position 5 in a list of three. The final
// count of 3 shows that a refused insert leaves nothing behind.
TEST(BaseLinksInsert, PutsALinkAtItsPlaceAndRefusesOneInAList) {
  TNimbBaseLinks list(true);
  std::vector<std::string> added;
  list.OnAdd = [&](TNimbBaseLinks&, const PNimbLink& l) { added.push_back(u8(l->URL())); };
  auto make = [](const char* u) {
    PNimbLink l = TNimbLink::Create(mv::utf8ToUtf16(u));
    l->SetLinkText(mv::utf8ToUtf16(u));
    return l;
  };
  list.Add(make("http://a.test/1"));
  list.Add(make("http://a.test/2"));
  PNimbLink head = make("http://a.test/0");
  list.Insert(0, head);
  EXPECT_EQ(u8(list.Items(0)->URL()), "http://a.test/0");
  EXPECT_EQ(list.IndexOf(u"http://a.test/0"), 0);
  EXPECT_EQ(added.back(), "http://a.test/0");
  EXPECT_THROW(list.Insert(0, head), EListError);
  EXPECT_THROW(list.Insert(5, make("http://a.test/9")), EListError);
  EXPECT_EQ(list.Count(), 3);
}

}  // namespace
