#include "engine/nimb_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "engine/admission.h"
#include "engine/crawl_test_fakes.h"
#include "engine/engine_test_support.h"
#include "engine/fetch_content.h"
#include "options/options.h"
#include "platform/dial_up_backend_fake.h"
#include "platform/registry_store.h"
#include "platform/test_support.h"
#include "storage/vault_storage.h"

namespace {

using namespace std::chrono_literals;
using mv::test::FakePool;
using mv::test::Outcome;
using mv::test::u8;

class CrawlTest : public ::testing::Test {
protected:
  void SetUp() override { mv::setMainThreadInvoker(&invoker); }
  void TearDown() override {
    dl.reset();
    options.reset();
    invoker.processPending();
    mv::setMainThreadInvoker(nullptr);
  }

  TNimbDownload& make(const std::function<void(mv::CrawlTiming&)>& Adjust = {}) {
    mv::CrawlTiming timing;
    timing.Sleeper = [this](std::chrono::milliseconds p) { sleeper(p); };
    if (Adjust) Adjust(timing);
    dl = std::make_unique<TNimbDownload>(
        [this](TNimbDownload& owner) {
          auto p = std::make_unique<FakePool>(owner);
          p->TurnNow = [this] { return sleeper.turns.load(); };
          pool = p.get();
          return p;
        },
        timing, std::make_unique<mv::test::NullTimer>());
    dl->SetNimbDocument(&doc);
    dl->AllTreeUpdater = &allTree;
    dl->ReadyTreeUpdater = &readyTree;
    dl->QueueTreeUpdater = &queueTree;
    return *dl;
  }

  // Options whose scheduled disconnect asks whether downloads run: each crawl end
  // counts one question.
  mv::TOptions& makeOptions() {
    mv::OptionsEnvironment e;
    e.ConfigFolder = dir.path() + "/config";
    e.Registry = &registry;
    e.DialUp = &dialUp;
    e.MakeTimer = [] { return std::make_unique<mv::test::NullTimer>(); };
    options = std::make_unique<mv::TOptions>(std::move(e));
    options->InternetDisconnect->DisconnectWhenDownloadsComplete = true;
    options->InternetDisconnect->OnAskIfDownloads = [this](void*, bool& inProgress) {
      ++crawlEnds;
      inProgress = true;
    };
    dl->NimbOptions = options.get();
    return *options;
  }

  void startURLs(std::vector<std::string> urls) { dl->Settings().General.SetBaseURL(std::move(urls)); }
  bool pumpUntil(const std::function<bool()>& pred) { return invoker.pumpUntil(pred, 120s); }
  // Ends the controller while the handlers' locals of a test still live.
  void finish() {
    dl.reset();
    sleeper.OnTurn = nullptr;
  }
  bool ended() { return pumpUntil([&] { return dl->State() == edsReady && pool->Count() == 0; }); }
  static std::vector<std::string> urlsOf(const TNimbBaseLinks& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(u8(list.Items(i)->URL()));
    return out;
  }
  // Moves every Bulk link that is new to the Queue.
  static void admitAll(TNimbDownload& owner) {
    while (owner.Bulk.Count() > 0) {
      PNimbLink first = owner.Bulk.Items(0);
      PNimbLink copy = TNimbLink::CreateFrom(*first);
      copy->Assign(*first);
      owner.Bulk.Delete(0);
      if (owner.IsNewLink(*copy, true)) owner.Queue.Add(copy);
    }
  }
  PNimbLink queued(const std::string& url, int level = 1) {
    PNimbLink link = TNimbLink::Create(u"http://site.test/");
    link->SetLinkText(mv::utf8ToUtf16(url));
    link->Level = level;
    dl->Queue.Add(link);
    return link;
  }

  mv::QueueInvoker invoker;
  mv::test::TurnSleeper sleeper{invoker};
  mv::test::RecordingDocument doc;
  mv::test::RecordingTreeUpdater allTree, readyTree, queueTree;
  FakePool* pool = nullptr;
  std::unique_ptr<TNimbDownload> dl;
  mv::test::TempDir dir;
  mv::RegistryStore registry{dir.path() + "/registry"};
  mv::ScriptedDialUpBackend dialUp;
  std::unique_ptr<mv::TOptions> options;
  std::atomic<int> crawlEnds{0};
};

TEST_F(CrawlTest, EmptyProjectEndsOnTheFirstStepWithOneCrawlEndPerCrawl) {
  make();
  makeOptions();
  std::vector<TNimbState> states;
  dl->Events().OnStateChange = [&](void*, TNimbState s, const PNimbLink&) { states.push_back(s); };
  for (int run = 1; run <= 2; ++run) {
    dl->StartDownload();
    ASSERT_TRUE(ended());
    ASSERT_TRUE(pumpUntil([&] { return crawlEnds == run; }));
  }
  invoker.processPending();
  EXPECT_EQ(crawlEnds, 2);
  EXPECT_EQ(states, (std::vector<TNimbState>{edsDownload, edsReady, edsDownload, edsReady}));
  EXPECT_EQ(pool->started, 0);
  finish();
}

TEST_F(CrawlTest, EveryOutcomeIsFiledWithItsDocumentWritesAndFeedsInOrder) {
  make();
  dl->Settings().System.SetThreadsCount(1);  // one fetch at a time: a fixed order
  startURLs({"http://site.test/b.html", "http://site.test/c.html", "http://site.test/a.html"});
  pool->Script = [](const std::string& url) {
    if (url.find("b.html") != std::string::npos) return Outcome::Failed;
    if (url.find("c.html") != std::string::npos) return Outcome::Ignored;
    return Outcome::Ready;
  };
  std::vector<std::string> events;
  auto& ev = dl->Events();
  auto onNew = [&](const char* name) {
    return [&events, name](void*, const PNimbLink& l) { events.push_back(std::string(name) + " " + u8(l->URL())); };
  };
  auto onDel = [&](const char* name) { return [&events, name](void*, void*) { events.push_back(name); }; };
  ev.OnNewQueue = onNew("+queue");
  ev.OnNewWorking = onNew("+working");
  ev.OnNewReady = onNew("+ready");
  ev.OnNewFailed = onNew("+failed");
  ev.OnNewIgnored = onNew("+ignored");
  ev.OnDelQueue = onDel("-queue");
  ev.OnDelWorking = onDel("-working");
  std::vector<std::string> jobs;
  ev.OnJobReady = [&](void*, const mv::FetchContent* c, const PNimbLink& l) {
    jobs.push_back(u8(l->URL()) + " " + c->ReadAll());
  };

  dl->StartDownload();
  ASSERT_TRUE(ended());

  const std::string a = "http://site.test/a.html", b = "http://site.test/b.html", c = "http://site.test/c.html";
  EXPECT_EQ(urlsOf(dl->Ready), std::vector<std::string>{a});
  EXPECT_EQ(urlsOf(dl->Failed), std::vector<std::string>{b});
  EXPECT_EQ(u8(dl->Failed.Items(0)->ErrorText()), "Not Found");
  EXPECT_EQ(urlsOf(dl->Ignored), std::vector<std::string>{c});
  EXPECT_EQ(dl->Queue.Count() + dl->Working.Count(), 0);

  EXPECT_EQ(doc.writesOf(a),
            (std::vector<std::string>{"state 1", "level 0", "parent " + a,  // queued
                                      "level 0", "parent " + a, "size 0",    // Ready
                                      "type text/html", "date", "content body of " + a,
                                      "state 0"}));  // only once its content is in
  EXPECT_EQ(doc.writesOf(b), (std::vector<std::string>{"state 1", "level 0", "parent " + b, "state 2",
                                                       "level 0", "parent " + b, "error Not Found"}));
  EXPECT_EQ(doc.writesOf(c), (std::vector<std::string>{"state 1", "level 0", "parent " + c, "state 3",
                                                       "level 0", "parent " + c, "reason ", "state 3"}));
  const std::vector<std::string> aEvents = [&] {
    std::vector<std::string> out;
    for (size_t i = 0; i < events.size(); ++i)
      if (events[i].find(a) != std::string::npos) out.push_back(events[i]);
    return out;
  }();
  EXPECT_EQ(aEvents, (std::vector<std::string>{"+queue " + a, "+working " + a, "+ready " + a}));
  EXPECT_EQ(std::count(events.begin(), events.end(), "-queue"), 3);
  EXPECT_EQ(std::count(events.begin(), events.end(), "-working"), 3);
  EXPECT_EQ(jobs, (std::vector<std::string>{a + " body of " + a}));  // the last fetch of a fetcher
  EXPECT_EQ(readyTree.lines(), std::vector<std::string>{"add " + a + " 0"});
  EXPECT_EQ(queueTree.lines(), (std::vector<std::string>{"add " + b + " 2", "add " + c + " 2", "add " + a + " 2",
                                                         "remove " + b, "remove " + c, "remove " + a}));
  const auto all = allTree.lines();
  EXPECT_EQ(std::count(all.begin(), all.end(), "add " + a + " 0"), 1);
  // Out of the tree with the Queue, back with Ready, and Working's end keeps it.
  std::vector<std::string> ofA;
  for (const std::string& line : all)
    if (line.find(a) != std::string::npos) ofA.push_back(line);
  EXPECT_EQ(ofA, (std::vector<std::string>{"remove " + a, "add " + a + " 0"}));
  finish();
}

TEST_F(CrawlTest, StartingURLsAreComparedAsLinkURLs) {
  make();
  const std::string escaped = "http://site.test/a%20b.html";
  startURLs({escaped, "http://site.test/failed.html"});
  // Both were handled by an earlier crawl: one stored, one failed.
  for (const std::string& url : {escaped, std::string("http://site.test/failed.html")}) {
    PNimbLink link = TNimbLink::Create(mv::utf8ToUtf16(url));
    link->SetLinkText(mv::utf8ToUtf16(url));
    link->Level = 3;
    (url == escaped ? dl->Ready : dl->Failed).Add(link);
  }
  pool->Script = [](const std::string&) { return Outcome::Ready; };
  dl->StartDownload();
  ASSERT_TRUE(ended());
  EXPECT_EQ(pool->started, 1);  // the stored page is not fetched again
  EXPECT_EQ(dl->Failed.Count(), 0);
  EXPECT_EQ(urlsOf(dl->Ready), (std::vector<std::string>{"http://site.test/a b.html", "http://site.test/failed.html"}));
  EXPECT_EQ(dl->Ready.Items(1)->Level, 0);
  EXPECT_TRUE(dl->IsStartingURL(u"http://SITE.test/a b.html"));
  EXPECT_FALSE(dl->IsStartingURL(u"http://site.test/other.html"));
  finish();
}

TEST_F(CrawlTest, StopWhileIdleRecordsTheReasonOnlyAndStartFromCancelDoesNotSeed) {
  make();
  dl->Stop(CRUser);
  EXPECT_TRUE(dl->Canceled());
  EXPECT_EQ(dl->CanceledReason(), CRUser);
  EXPECT_EQ(dl->State(), edsReady);

  startURLs({"http://site.test/"});
  dl->SetState(edsCancel);
  std::vector<TNimbState> states;
  dl->Events().OnStateChange = [&](void*, TNimbState s, const PNimbLink&) { states.push_back(s); };
  dl->StartDownload();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front(), edsDownload);  // at once, in this thread
  EXPECT_EQ(dl->Queue.Count(), 0);
  ASSERT_TRUE(ended());
  EXPECT_EQ(pool->started, 0);
  finish();
}

TEST_F(CrawlTest, StopAsksHangingFetchesEvery1001TurnsAndClearsWorkingInTheFourthSpan) {
  make();
  dl->Settings().System.SetThreadsCount(2);
  startURLs({"http://site.test/"});
  queued("http://site.test/x.html");
  pool->Script = [](const std::string&) { return Outcome::Hang; };
  dl->StartDownload();
  ASSERT_TRUE(pumpUntil([&] { return dl->Working.Count() == 2 && pool->Count() == 2; }));

  long start = 0;
  std::vector<long> workingAt;  // Working's size at each turn of interest
  sleeper.OnTurn = [&](long turn) {
    const long t = turn - start;
    if (t == 3003 || t == 3004 || t == 4004) workingAt.push_back(dl->Working.Count());
    // One after the other: the first end must not end the stop while the other runs.
    if (t == 4100) pool->release("http://site.test/");
    if (t == 4200) pool->release("http://site.test/x.html");
  };
  start = sleeper.turns;
  dl->Stop(CRUser);
  EXPECT_EQ(dl->State(), edsReady);

  std::vector<long> requests;
  for (auto& r : pool->stopRequests) requests.push_back(r.first - start);
  EXPECT_EQ(requests, (std::vector<long>{1001, 1001, 2002, 2002, 3003, 3003}));
  EXPECT_EQ(workingAt, (std::vector<long>{2, 0, 0}));
  ASSERT_TRUE(ended());
  // Stopped while stopping: back to the Queue, but for the starting URL.
  EXPECT_EQ(urlsOf(dl->Queue), std::vector<std::string>{"http://site.test/x.html"});
  EXPECT_EQ(doc.writesOf("http://site.test/").back(), "state 1");
  finish();
}

TEST_F(CrawlTest, SkippedFetchGoesToIgnoredButAStartingURLOnlyInItsRecord) {
  make();
  startURLs({"http://site.test/"});
  queued("http://site.test/x.html");
  pool->Script = [](const std::string&) { return Outcome::Skip; };
  dl->StartDownload();
  ASSERT_TRUE(ended());
  EXPECT_EQ(urlsOf(dl->Ignored), std::vector<std::string>{"http://site.test/x.html"});
  EXPECT_EQ(u8(dl->Ignored.Items(0)->Reason()), "Skipped by user");
  const auto start = doc.writesOf("http://site.test/");
  ASSERT_GE(start.size(), 2u);
  EXPECT_EQ(start[start.size() - 2], "state 3");
  EXPECT_EQ(start.back(), "reason Skipped by user");
  finish();
}

// The admission asks IsNewLink while fetches end: a link moving from the Queue to
// Working and on to Ready or Failed must be found in one of them at every moment,
// or it is queued and fetched a second time.
TEST_F(CrawlTest, AFetchedLinkIsKnownAtEveryMomentOfItsWay) {
  make();
  dl->Settings().System.SetThreadsCount(4);
  std::vector<PNimbLink> probes;
  for (int i = 0; i < 60; ++i) {
    const std::string url = "http://site.test/" + std::to_string(i) + ".html";
    queued(url);
    PNimbLink probe = TNimbLink::Create(u"http://site.test/");
    probe->SetLinkText(mv::utf8ToUtf16(url));
    probes.push_back(probe);
  }
  pool->Script = [](const std::string& url) {
    return url.find("5.html") != std::string::npos ? Outcome::Failed : Outcome::Ready;
  };
  std::atomic<bool> done{false};
  std::atomic<int> missed{0};
  std::thread admission([&] {
    while (!done)
      for (const PNimbLink& p : probes)
        if (dl->IsNewLink(*p, true)) ++missed;
  });
  dl->StartDownload();
  const bool end = ended();
  done = true;
  admission.join();
  ASSERT_TRUE(end);
  EXPECT_EQ(missed.load(), 0);
  EXPECT_EQ(dl->Ready.Count() + dl->Failed.Count(), 60);
  finish();
}

TEST_F(CrawlTest, ConnectionsStayWithinTheThreadsCount) {
  make();
  dl->Settings().System.SetThreadsCount(2);
  for (int i = 0; i < 5; ++i) queued("http://site.test/" + std::to_string(i) + ".html");
  pool->Script = [](const std::string&) { return Outcome::Stoppable; };
  int working = 0, most = 0;  // kept from the events: a handler never waits on a list lock
  dl->Events().OnNewWorking = [&](void*, const PNimbLink&) { most = std::max(most, ++working); };
  dl->Events().OnDelWorking = [&](void*, void*) { --working; };
  dl->StartDownload();
  // A skipped link joins Ignored before it leaves Working: wait until none is left.
  auto settled = [&](int i) {
    dl->Working.BeginRead();
    bool ok = dl->Working.Count() == std::min(2, 5 - i);
    for (int k = 0; ok && k < dl->Working.Count(); ++k) ok = dl->Ignored.IndexOf(dl->Working.Items(k)->URL()) < 0;
    dl->Working.EndRead();
    return ok;
  };
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pumpUntil([&] { return settled(i); }));
    dl->StopLink(dl->Working.Items(0));  // skipped: the fetcher goes on with the next link
    ASSERT_TRUE(pumpUntil([&] { return dl->Ignored.Count() == i + 1; }));
  }
  ASSERT_TRUE(ended());
  EXPECT_EQ(most, 2);
  EXPECT_EQ(pool->started, 2);  // the others were taken by finishing fetchers
  finish();
}

TEST_F(CrawlTest, RestoredLinksEnterTheirListsWithoutWritesOrFeedsWhileLoading) {
  make();
  doc.status = dsLoading;
  const std::vector<std::pair<TNimbLinkState, TNimbBaseLinks*>> table = {
      {lsReady, &dl->Ready},     {lsQueue, &dl->Queue},   {lsFailed, &dl->Failed},
      {lsIgnored, &dl->Ignored}, {lsEmail, &dl->Emails},  {lsDeleted, &dl->Deleted}};
  int n = 0;
  for (const auto& [state, list] : table) {
    PNimbLink link = TNimbLink::Create(u"http://site.test/");
    link->SetLinkText(mv::utf8ToUtf16("p" + std::to_string(n++) + ".html"));
    ASSERT_TRUE(doc.Hooks.OnRestoreLink);
    doc.Hooks.OnRestoreLink(link, state);
    EXPECT_EQ(list->Count(), 1) << int(state);
  }
  // In runs, each link with its index entry: after those there, in order, found by URL.
  ASSERT_TRUE(doc.Hooks.OnRestoreLinks);
  for (const auto& [state, list] : table) {
    std::vector<PNimbLink> links;
    std::vector<mv::PreparedLinkEntry> entries;
    for (int i = 0; i < 2; ++i) {
      links.push_back(TNimbLink::Create(u"http://site.test/"));
      links.back()->SetLinkText(mv::utf8ToUtf16("r" + std::to_string(n++) + ".html"));
      entries.emplace_back(mv::LinkUrlKeys(links.back()->URL()));
    }
    doc.Hooks.OnRestoreLinks(links, entries, state);
    ASSERT_EQ(list->Count(), 3) << int(state);
    EXPECT_EQ(list->Items(1), links[0]);
    EXPECT_EQ(list->Items(2), links[1]);
    EXPECT_TRUE(list->ContainsURL(erAggresive, links[1]->URL())) << int(state);
  }
  std::vector<mv::PreparedLinkEntry> unknown;
  unknown.emplace_back(mv::LinkUrlKeys(u"http://site.test/y"));
  doc.Hooks.OnRestoreLinks({TNimbLink::Create(u"http://site.test/y")}, unknown, TNimbLinkState(5));
  doc.Hooks.OnRestoreLink(TNimbLink::Create(u"http://site.test/z"), TNimbLinkState(5));
  EXPECT_TRUE(doc.writes().empty());
  EXPECT_TRUE(allTree.lines().empty());
  EXPECT_TRUE(readyTree.lines().empty());
  EXPECT_TRUE(queueTree.lines().empty());
  finish();
}

// A save during a download keeps every link being fetched: its record stays queued.
TEST_F(CrawlTest, QueueHeadKeepsItsRecordWhileFetched) {
  make();
  startURLs({"http://site.test/"});
  pool->Script = [](const std::string&) { return Outcome::Hang; };
  dl->StartDownload();
  ASSERT_TRUE(pumpUntil([&] { return dl->Working.Count() == 1; }));
  EXPECT_EQ(doc.writesOf("http://site.test/"),
            (std::vector<std::string>{"state 1", "level 0", "parent http://site.test/"}));
  pool->releaseAll();
  dl->Stop(CRUser);
  finish();
}

// A queued link may be taken and fetched by another thread before the thread that
// queued it goes on (here: while its queue event is handled). The record keeps the
// fetch's state, not a late "queued".
TEST_F(CrawlTest, ALinkFetchedBeforeItsQueueEventReturnsStaysReady) {
  make();
  bool fetched = false;
  dl->Events().OnNewQueue = [&](void*, const PNimbLink&) {
    if (fetched) return;
    fetched = true;
    PNimbLink head = dl->TakeQueueHead();
    ASSERT_TRUE(head);
    dl->FetchJobEnd(nullptr, head, eprReady, nullptr);
  };
  const std::string url = u8(queued("a.html")->URL());
  invoker.processPending();
  ASSERT_TRUE(fetched);
  EXPECT_EQ(urlsOf(dl->Ready), std::vector<std::string>{url});
  const auto writes = doc.writesOf(url);
  std::vector<std::string> states;
  for (const auto& w : writes)
    if (w.starts_with("state")) states.push_back(w);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front(), "state " + std::to_string(int(lsQueue)));
  EXPECT_EQ(states.back(), "state " + std::to_string(int(lsReady)));
  finish();
}

// The links a page found wait in Bulk, in memory only, until the admission files
// them: the page's record says Ready only after that, so that a crash in
// between fetches the page again instead of losing its links.
TEST_F(CrawlTest, APageIsRecordedReadyOnlyOnceTheLinksItFoundAreFiled) {
  make();
  const std::string a = "http://site.test/a.html";
  const std::string b = [&] {
    PNimbLink link = TNimbLink::Create(mv::utf8ToUtf16(a));
    link->SetLinkText(u"b.html");
    return u8(link->URL());
  }();
  startURLs({a});
  queued(a, 0);
  std::atomic<bool> open{false};
  mv::CrawlTiming timing;
  timing.BulkLinkPause = 0ms;
  dl->AdmitBulkLinks = [&open, timing](TNimbDownload& o) {
    for (const auto until = std::chrono::steady_clock::now() + 10s; !open && std::chrono::steady_clock::now() < until;)
      std::this_thread::yield();
    mv::AdmitBulkLinks(o, timing);
  };
  pool->Script = [&](const std::string& url) {
    if (url == a) {
      TNimbLevelLinks found(false);
      PNimbLink link = TNimbLink::Create(mv::utf8ToUtf16(a));
      link->SetLinkText(u"b.html");
      link->Level = 1;
      found.Add(link);
      dl->FetchLinksFound(nullptr, found, dl->Working.Items(0));
    }
    return Outcome::Ready;
  };
  dl->StartDownload();
  ASSERT_TRUE(pumpUntil([&] { return dl->Ready.IndexOf(mv::utf8ToUtf16(a)) >= 0 && !doc.writesOf(a).empty() &&
                                     doc.writesOf(a).back().starts_with("content"); }));
  for (const std::string& w : doc.writesOf(a)) EXPECT_NE(w, "state 0");  // b has no record yet
  EXPECT_TRUE(doc.writesOf(b).empty());
  open = true;
  ASSERT_TRUE(ended());
  EXPECT_EQ(urlsOf(dl->Ready), (std::vector<std::string>{a, b}));
  const std::vector<std::string> writes = doc.writes();
  const auto queuedB = std::find(writes.begin(), writes.end(), "state " + b + " 1");
  const auto readyA = std::find(writes.begin(), writes.end(), "state " + a + " 0");
  ASSERT_NE(queuedB, writes.end());
  ASSERT_NE(readyA, writes.end());
  EXPECT_LT(queuedB, readyA);
  EXPECT_EQ(doc.writesOf(b).back(), "state 0");
  finish();
}

// A second link to a redirecting URL, found elsewhere, waits in Bulk while the
// first one is fetched: the admission drops it as known, so the redirect's
// target must enter Bulk all the same.
TEST_F(CrawlTest, ARedirectWhoseURLAlsoWaitsInBulkStillYieldsItsTarget) {
  make();
  PNimbLink hop = TNimbLink::Create(u"http://site.test/");
  hop->SetLinkText(u"hop.html");
  PNimbLink again = TNimbLink::CreateFrom(*hop);
  again->Assign(*hop);
  dl->Bulk.Add(again);
  dl->FetchRedirect(hop, u"http://site.test/end.html");
  ASSERT_EQ(dl->Bulk.Count(), 2);
  const PNimbLink target = dl->Bulk.Items(1);
  EXPECT_TRUE(u8(target->URL()).ends_with("/end.html")) << u8(target->URL());
  EXPECT_EQ(target->ElementKind, eptRedirect);
  EXPECT_EQ(u8(target->BaseURL()), u8(hop->URL()));
  finish();
}

TEST_F(CrawlTest, DialUpLossCancelsAndReturnsRunningFetchesToTheQueue) {
  make();
  mv::TOptions& o = makeOptions();
  dialUp.setEntries({"ISP"});
  dialUp.setActiveConnections({"ISP"});
  o.InternetDialUp->Enabled = true;
  o.InternetDialUp->PauseWhenNotConnected = true;
  o.InternetDialUp->Connection = "ISP";
  o.InternetConnection->AgentIdentify = mv::EaitCustom;
  o.InternetConnection->CustomAgentIdentify = "Agent/1.0";
  o.ProxyHTTP->Version = mv::svSocks5;
  o.ProxyHTTP->Address = "127.0.0.1";
  queued("http://site.test/x.html");
  pool->Script = [](const std::string&) { return Outcome::Hang; };
  dl->StartDownload();
  ASSERT_TRUE(pumpUntil([&] { return dl->Working.Count() == 1 && pool->started == 1; }));
  // What the fetch uses was copied at the start.
  EXPECT_EQ(pool->LastSettings.Agent, u"Agent/1.0");
  EXPECT_EQ(pool->LastSettings.ProxyHTTP.Version, mv::svSocks5);
  EXPECT_EQ(pool->LastSettings.ProxyHTTP.Address, "127.0.0.1");
  dialUp.setActiveConnections({});
  ASSERT_TRUE(pumpUntil([&] { return dl->State() == edsCancel; }));
  EXPECT_EQ(dl->CanceledReason(), CRConnection);
  pool->releaseAll();
  ASSERT_TRUE(ended());
  EXPECT_EQ(urlsOf(dl->Queue), std::vector<std::string>{"http://site.test/x.html"});
  EXPECT_EQ(dl->Ignored.Count(), 0);
  finish();
}

TEST_F(CrawlTest, StartDownloadWhileTheOldThreadWaitsInARelayedEvent) {
  make();
  makeOptions();
  dl->StartDownload();
  // The old thread ends the crawl and waits for its state event.
  ASSERT_TRUE(mv::test::spinUntil([&] { return invoker.pendingCount() > 0 && dl->State() == edsReady; }));
  dl->StartDownload();
  ASSERT_TRUE(ended());
  ASSERT_TRUE(pumpUntil([&] { return crawlEnds == 2; }));
  finish();
}

// The links a page found join Bulk themselves, their URLs as derived, and leave
// the page's list empty; a handler of the fetch's end sees them in the page's
// list, which Bulk then copies.
TEST_F(CrawlTest, FoundLinksJoinBulkThemselvesUnlessAFetchEndHandlerIsToSeeThem) {
  for (const bool handler : {false, true}) {
    SCOPED_TRACE(handler ? "a fetch end handler" : "no fetch end handler");
    make();
    const std::string a = "http://site.test/a.html";
    startURLs({a});
    queued(a, 0);
    std::atomic<bool> open{false};
    dl->AdmitBulkLinks = [&open](TNimbDownload& o) {
      for (const auto until = std::chrono::steady_clock::now() + 10s; !open && std::chrono::steady_clock::now() < until;)
        std::this_thread::yield();
      admitAll(o);
    };
    int seen = -1;
    if (handler) dl->Events().OnFetchEnd = [&seen](void*, TNimbLevelLinks& Links, const PNimbLink&) { seen = Links.Count(); };
    std::vector<TNimbLink*> made, inBulk;
    int left = -1;
    pool->Script = [&](const std::string& url) {
      if (url == a) {
        TNimbLevelLinks found(true);
        found.SetLevel(1);
        for (const char16_t* text : {u"b.html", u"c.html"}) {
          PNimbLink link = TNimbLink::Create(mv::utf8ToUtf16(a));
          link->SetLinkText(text);
          found.Add(link);
          made.push_back(link.get());
        }
        dl->FetchLinksFound(nullptr, found, dl->Working.Items(0));
        left = found.Count();
        for (int i = 0; i < dl->Bulk.Count(); ++i) inBulk.push_back(dl->Bulk.Items(i).get());
        open = true;
      }
      return Outcome::Ready;
    };
    dl->StartDownload();
    ASSERT_TRUE(ended());
    std::vector<std::string> ready = urlsOf(dl->Ready);
    std::sort(ready.begin(), ready.end());
    EXPECT_EQ(ready, (std::vector<std::string>{a, "http://www.site.test/b.html", "http://www.site.test/c.html"}));
    ASSERT_EQ(inBulk.size(), 2u);
    if (handler) {
      EXPECT_TRUE(pumpUntil([&] { return seen == 2; }));
      EXPECT_EQ(left, 2);
      EXPECT_NE(inBulk, made);
    } else {
      EXPECT_EQ(left, 0);
      EXPECT_EQ(inBulk, made);
    }
    finish();
  }
}

// The last fetch finds a link just as the step sees no fetch running and an empty
// Queue: the crawl goes on until the link is admitted and fetched.
// The download thread steps only when something gives it work, at most one
// step a StepPeriod: it starts one connection a step up to the threads count,
// then waits (no step runs, however long the fetches take) until a fetch's end
// wakes it. A step woken a StepPeriod or more after the last one began runs
// without a pause; one woken sooner waits for the rest of it.
TEST_F(CrawlTest, TheDownloadStepWaitsToBeWokenInsteadOfPolling) {
  std::atomic<int> pauses{0}, waits{0};
  std::atomic<mv::CrawlTiming::TimePoint> clock{mv::CrawlTiming::TimePoint{} + 1h};
  make([&](mv::CrawlTiming& t) {
    // The download thread's pauses (the only ones outside the main thread here).
    t.Sleeper = [&](std::chrono::milliseconds p) {
      if (!invoker.isMainThread()) ++pauses;
      sleeper(p);
    };
    t.Clock = [&] { return clock.load(); };  // stands still but where the test moves it
    t.OnStepWait = [&] { ++waits; };
    t.StepSafetyWake = std::chrono::minutes(10);
  });
  dl->Settings().System.SetThreadsCount(3);
  for (int i = 0; i < 5; ++i) queued("http://site.test/" + std::to_string(i) + ".html");
  pool->Script = [](const std::string&) { return Outcome::Hang; };
  dl->StartDownload();
  ASSERT_TRUE(pumpUntil([&] { return waits.load() == 1; }));
  EXPECT_EQ(pool->started, 3);
  EXPECT_EQ(pauses.load(), 2);  // the first step at once, the next two within its period
  // Events the main thread runs meanwhile do not wake it.
  for (int i = 0; i < 100; ++i) invoker.processPending();
  EXPECT_EQ(pauses.load(), 2);
  EXPECT_EQ(waits.load(), 1);
  // A period later two more connections may start: the first step at once.
  clock = clock.load() + mv::CrawlTiming{}.StepPeriod;
  dl->Settings().System.SetThreadsCount(5);
  ASSERT_TRUE(pumpUntil([&] { return waits.load() == 2; }));
  EXPECT_EQ(pool->started, 5);
  EXPECT_EQ(pauses.load(), 3);
  pool->releaseAll();
  ASSERT_TRUE(ended());
  EXPECT_EQ(dl->Ignored.Count(), 5);  // ended as skipped, each
  finish();
}

// Links a fetch finds start their admission run with no step between, and a
// run's end wakes the step only when it has work: a connection to start, the
// crawl to end (the last fetch ended during the run), links found meanwhile.
TEST_F(CrawlTest, FoundLinksAreAdmittedWithoutAStepAndARunWakesTheStepOnlyForWork) {
  const auto foundLink = [&](const std::u16string& Text) {
    TNimbLevelLinks found(false);
    PNimbLink link = TNimbLink::Create(u"http://site.test/");
    link->SetLinkText(Text);
    link->Level = 1;
    found.Add(link);
    dl->FetchLinksFound(nullptr, found, nullptr);
  };
  std::atomic<int> pauses{0}, waits{0};
  const auto adjust = [&](mv::CrawlTiming& t) {
    t.Sleeper = [&](std::chrono::milliseconds p) {
      if (!invoker.isMainThread()) ++pauses;
      sleeper(p);
    };
    t.Clock = [] { return mv::CrawlTiming::TimePoint{} + 1h; };  // every step but the first pauses
    t.OnStepWait = [&] { ++waits; };
    t.StepSafetyWake = std::chrono::minutes(10);  // a wake-up missed stalls the crawl
  };
  // One connection, a.html queued.
  const auto oneConnection = [&] {
    make(adjust);
    dl->Settings().System.SetThreadsCount(1);
    queued("http://site.test/a.html");
  };
  {
    SCOPED_TRACE("a fetch runs on: the step sleeps through the runs");
    oneConnection();
    std::mutex mutex;
    std::set<std::thread::id> runners;
    dl->AdmitBulkLinks = [&](TNimbDownload& owner) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        runners.insert(std::this_thread::get_id());
      }
      admitAll(owner);
    };
    pool->Script = [](const std::string&) { return Outcome::Hang; };
    dl->StartDownload();
    ASSERT_TRUE(pumpUntil([&] { return waits.load() == 1 && pool->started == 1; }));
    for (const char16_t* text : {u"x.html", u"y.html", u"z.html"}) {
      foundLink(text);  // as the running fetch does
      ASSERT_TRUE(pumpUntil([&] { return dl->Bulk.Count() == 0 && !dl->Admitting(); }));
    }
    EXPECT_EQ(dl->Queue.Count(), 3);
    EXPECT_EQ(pauses.load(), 0);  // no step since the first
    EXPECT_EQ(waits.load(), 1);
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_EQ(runners.size(), 1u);
      EXPECT_EQ(runners.count(std::this_thread::get_id()), 0u);
    }
    pool->releaseAll();
    ASSERT_TRUE(ended());
    EXPECT_EQ(dl->Ignored.Count(), 4);
    finish();
  }
  {
    SCOPED_TRACE("the last fetch ends during the run: the crawl ends");
    oneConnection();
    dl->AdmitBulkLinks = [&](TNimbDownload& owner) {
      while (pool->Count() != 0) std::this_thread::yield();
      admitAll(owner);
    };
    pool->Script = [&](const std::string&) {
      foundLink(u"http://site.test/a.html");  // known: dropped
      return Outcome::Ready;
    };
    dl->StartDownload();
    ASSERT_TRUE(ended());
    EXPECT_EQ(dl->Ready.Count(), 1);
    finish();
  }
  {
    SCOPED_TRACE("a link found after the run took Bulk's: a step starts the next run");
    oneConnection();
    std::atomic<int> runs{0};
    dl->AdmitBulkLinks = [&](TNimbDownload& owner) {
      admitAll(owner);
      if (runs++ == 0) foundLink(u"late.html");
    };
    pool->Script = [](const std::string&) { return Outcome::Hang; };
    dl->StartDownload();
    ASSERT_TRUE(pumpUntil([&] { return pool->started == 1; }));
    foundLink(u"x.html");
    ASSERT_TRUE(pumpUntil([&] { return dl->Queue.Count() == 2; }));
    EXPECT_EQ(runs.load(), 2);
    pool->releaseAll();
    ASSERT_TRUE(ended());
    EXPECT_EQ(dl->Ignored.Count(), 3);
    finish();
  }
}

TEST_F(CrawlTest, ALinkFoundAsTheLastFetchEndsIsStillFetched) {
  make();
  startURLs({"http://site.test/"});
  dl->AdmitBulkLinks = [](TNimbDownload& owner) { admitAll(owner); };
  std::atomic<bool> found{false};
  pool->OnCount = [&](int running) {
    if (running == 0 && dl->Ready.Count() == 1 && !found.exchange(true)) {
      PNimbLink link = TNimbLink::Create(u"http://site.test/");
      link->SetLinkText(u"late.html");
      dl->Bulk.Add(link);
      dl->WakeStep();  // as a fetch that files the links it found
    }
  };
  dl->StartDownload();
  ASSERT_TRUE(ended());
  EXPECT_TRUE(found);
  EXPECT_EQ(dl->Bulk.Count(), 0);
  EXPECT_EQ(dl->Ready.Count(), 2);
  pool->OnCount = nullptr;
  finish();
}

TEST_F(CrawlTest, EveryAdmissionRunOfAControllerRunsInItsOneAdmissionThread) {
  make();
  startURLs({"http://site.test/"});
  std::mutex mutex;
  std::vector<std::thread::id> runs;
  dl->AdmitBulkLinks = [&](TNimbDownload& owner) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      runs.push_back(std::this_thread::get_id());
    }
    // One link a run: a link found while a run is still ending waits for a run
    // of its own instead of joining this one.
    if (owner.Bulk.Count() > 0) {
      PNimbLink copy = TNimbLink::CreateFrom(*owner.Bulk.Items(0));
      copy->Assign(*owner.Bulk.Items(0));
      owner.Bulk.Delete(0);
      if (owner.IsNewLink(*copy, true)) owner.Queue.Add(copy);
    }
  };
  const auto found = [&](const char16_t* Text) {
    PNimbLink link = TNimbLink::Create(u"http://site.test/");
    link->SetLinkText(Text);
    dl->Bulk.Add(link);
    dl->WakeStep();  // as a fetch that files the links it found
  };
  // A run per found link: each is found once the run before has ended.
  pool->OnCount = [&](int running) {
    if (running != 0) return;
    if (dl->Ready.Count() == 1 && dl->Queue.Count() == 0 && dl->Bulk.Count() == 0) found(u"a.html");
    if (dl->Ready.Count() == 2 && dl->Queue.Count() == 0 && dl->Bulk.Count() == 0) found(u"b.html");
  };
  dl->StartDownload();
  ASSERT_TRUE(ended());
  pool->OnCount = nullptr;
  // And the next download's.
  found(u"c.html");
  dl->StartDownload();
  ASSERT_TRUE(ended());
  EXPECT_EQ(dl->Ready.Count(), 4);
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_GE(runs.size(), 3u);
  for (const std::thread::id& id : runs) EXPECT_EQ(id, runs.front());
  EXPECT_NE(runs.front(), std::this_thread::get_id());
  finish();
}

TEST_F(CrawlTest, NoSecondAdmissionRunBesideAStillRunningOne) {
  make();
  std::atomic<int> running{0}, most{0};
  std::atomic<bool> gate{false};
  dl->AdmitBulkLinks = [&](TNimbDownload& owner) {
    most = std::max(most.load(), ++running);
    while (!gate) std::this_thread::yield();
    owner.Bulk.BeginWrite();
    while (owner.Bulk.Count() > 0) owner.Bulk.Delete(0);
    owner.Bulk.EndWrite();
    --running;
  };
  pool->Script = [](const std::string&) { return Outcome::Hang; };
  queued("http://site.test/q.html");
  dl->Bulk.Add(TNimbLink::Create(u"http://site.test/found.html"));
  dl->StartDownload();
  ASSERT_TRUE(pumpUntil([&] { return running == 1; }));
  pool->releaseAll();
  dl->Stop(CRUser);  // the run goes on past the stop
  EXPECT_EQ(running, 1);
  dl->Bulk.Add(TNimbLink::Create(u"http://site.test/more.html"));
  invoker.post([&] { gate = true; });  // opened while the start waits
  dl->StartDownload();
  ASSERT_TRUE(pumpUntil([&] { return dl->Bulk.Count() == 0 && running == 0; }));
  dl->Stop(CRUser);
  EXPECT_EQ(most, 1);
  finish();
}

TEST_F(CrawlTest, StopCalledByARelayedHandlerIsPosted) {
  make();
  queued("http://site.test/x.html");
  pool->Script = [](const std::string&) { return Outcome::Stoppable; };
  std::string failure;
  dl->Events().OnNewWorking = [&](void*, const PNimbLink&) {
    try {
      dl->Stop(CRUser);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  };
  dl->StartDownload();
  ASSERT_TRUE(pumpUntil([&] { return dl->Canceled(); }));
  // The posted stop waits for the hanging fetch and asks it to stop.
  ASSERT_TRUE(ended());
  EXPECT_EQ(failure, "");
  EXPECT_EQ(dl->CanceledReason(), CRUser);
  EXPECT_EQ(urlsOf(dl->Queue), std::vector<std::string>{"http://site.test/x.html"});
  finish();
}

TEST_F(CrawlTest, AStepThatRaisesIsReportedAndEndsByTheCancelPath) {
  make();
  queued("http://site.test/x.html");
  pool->ThrowOnStart = true;
  std::vector<std::string> errors;
  dl->Events().OnError = [&](void*, int32_t, const std::u16string& text, const PNimbLink&) {
    errors.push_back(u8(text));
  };
  dl->StartDownload();
  ASSERT_TRUE(pumpUntil([&] { return dl->State() == edsReady; }));
  EXPECT_EQ(errors, std::vector<std::string>{"The pool broke"});
  EXPECT_TRUE(dl->Canceled());
  EXPECT_EQ(urlsOf(dl->Queue), std::vector<std::string>{"http://site.test/x.html"});
  dl->Stop(CRUser);  // returns: nothing waits for ever
  finish();
}

TEST_F(CrawlTest, DestructionStopsAndJoinsEveryFetchFirst) {
  make();
  queued("http://site.test/x.html");
  pool->Script = [](const std::string&) { return Outcome::Hang; };
  dl->StartDownload();
  ASSERT_TRUE(pumpUntil([&] { return dl->Working.Count() == 1; }));
  bool shutDownWhileAlive = false;
  dl->Events().OnNewQueue = [&](void*, const PNimbLink&) { shutDownWhileAlive = pool->shutDown(); };
  int stopAsks = 0;
  pool->TurnNow = [&] { return long(++stopAsks); };
  dl.reset();
  EXPECT_TRUE(shutDownWhileAlive);  // the fetch ended through the controller, stopped
  EXPECT_EQ(stopAsks, 0);           // no stop had to wait for it
  finish();
}

TEST_F(CrawlTest, DeleteEventsReleaseTheirLinkButAWorkingLinkStaysWithItsFetcher) {
  make();
  void* node = &allTree;
  PNimbLink held = queued("http://site.test/a.html");
  held->TreeNode = node;
  std::weak_ptr<TNimbLink> queuedLink = held;
  held.reset();
  void* seen = nullptr;
  dl->Events().OnDelQueue = [&](void*, void* n) { seen = n; };
  dl->Queue.Delete(0);
  EXPECT_EQ(seen, node);
  EXPECT_TRUE(queuedLink.expired());

  queued("http://site.test/b.html");
  pool->Script = [](const std::string&) { return Outcome::Hang; };
  dl->StartDownload();
  ASSERT_TRUE(pumpUntil([&] { return dl->Working.Count() == 1; }));
  std::weak_ptr<TNimbLink> working = dl->Working.Items(0);
  dl->Working.Clear();
  EXPECT_FALSE(working.expired());
  pool->releaseAll();
  dl->Stop(CRUser);
  finish();
}

TEST_F(CrawlTest, SettingsChangesReachTheControllersOwnEvents) {
  make();
  std::vector<std::string> seen;
  dl->OnProjectNameChange = [&](TGeneral& Sender, const std::string& Name) {
    EXPECT_EQ(&Sender, &dl->Settings().General);
    seen.push_back("name " + Name);
  };
  dl->OnBuildIgnored = [&](TNimbDownload& Sender, bool Value) {
    EXPECT_EQ(&Sender, dl.get());
    seen.push_back(std::string("ignored ") + (Value ? "on" : "off"));
  };
  dl->OnBuildEmails = [&](TNimbDownload& Sender, bool Value) {
    EXPECT_EQ(&Sender, dl.get());
    seen.push_back(std::string("emails ") + (Value ? "on" : "off"));
  };
  dl->OnLinkTranslation = [&](TNimbDownload& Sender) {
    EXPECT_EQ(&Sender, dl.get());
    seen.push_back("translation");
  };
  mv::ProjectSettings& s = dl->Settings();
  s.General.SetProjectName("Site copy");
  s.System.SetBuildIgnored(false);
  s.System.SetBuildEmails(true);
  s.LinksTranslation.SetTranslatation(EltOffline);
  EXPECT_EQ(seen, (std::vector<std::string>{"name Site copy", "ignored off", "emails on",
                                            "translation"}));
}

TEST_F(CrawlTest, ADamagedProjectFileDoesNotKeepTheOthersFromLoading) {
  make();
  struct DamagedBookmarks : IBookmarks {
    void LoadFromFile(TVaultStorage&, const std::u16string&) override { throw Exception("Bookmarks.dat is damaged"); }
    void SaveToFile(TVaultStorage&, const std::u16string&) override {}
  } bookmarks;
  dl->Bookmarks = &bookmarks;
  bool bulkLoaded = false;
  dl->LoadBulkLinks = [&](TNimbDownload&, TVaultStorage&) { bulkLoaded = true; };
  TVaultStorage container;  // never opened: the hooks here do not read it
  try {
    dl->LoadDocumentFiles(container);
    ADD_FAILURE() << "the damaged file was not reported";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Bookmarks.dat is damaged");
  }
  EXPECT_TRUE(bulkLoaded);
  EXPECT_EQ(allTree.lines(), (std::vector<std::string>{"load AllTree.dat"}));
  finish();
}

// Records each document write as the call it is, so that a test sees how many
// writes a page costs and what each carries: "fields <state>", "store <content>
// <state>", "states <state>" (one run), "state", "delete".
class WriteCallsDocument : public mv::test::NullDocument {
public:
  TDocStatus Status() const override { return status; }
  void SetHooks(TDocumentHooks Value) override { Hooks = std::move(Value); }
  void SetLinkState(const std::u16string& URL, TNimbLinkState State) override {
    record(URL, "state " + std::to_string(int(State)));
  }
  void DeletePage(const std::u16string& URL) override { record(URL, "delete"); }
  void SetFields(const std::u16string& URL, const TLinkFields& Fields) override {
    record(URL, "fields" + (Fields.State ? " " + std::to_string(int(*Fields.State)) : std::string()));
  }
  void SetLinkStates(const std::vector<std::u16string>& URLs, TNimbLinkState State) override {
    for (const std::u16string& url : URLs) record(url, "states " + std::to_string(int(State)));
  }
  void StorePage(const std::u16string& URL, const std::u16string&, mv::TDateTime, const mv::FetchContent* Content,
                 std::optional<TNimbLinkState> State, const TLinkFields*) override {
    record(URL, "store " + (Content ? Content->ReadAll() : std::string("-")) +
                    (State ? " " + std::to_string(int(*State)) : std::string()));
  }
  std::vector<std::string> writesOf(const PNimbLink& Link) const {
    const auto found = writes_.find(u8(Link->URL()));
    return found == writes_.end() ? std::vector<std::string>{} : found->second;
  }

  TDocStatus status = dsReady;
  TDocumentHooks Hooks;

private:
  void record(const std::u16string& URL, std::string Call) { writes_[u8(URL)].push_back(std::move(Call)); }
  std::map<std::string, std::vector<std::string>> writes_;
};

PNimbLink pageLink(const std::string& url) {
  PNimbLink link = TNimbLink::Create(u"http://site.test/");
  link->SetLinkText(mv::utf8ToUtf16(url));
  return link;
}

// Every way a page joins Ready reaches its record by one route: its Ready state
// with its content or after it, in no more writes than one a page (and a share
// of a run for a page whose found links waited in Bulk).
TEST(ReadyRouteTest, EachWayIntoReadyWritesTheStateWithOrAfterTheContent) {
  mv::QueueInvoker invoker;
  mv::setMainThreadInvoker(&invoker);
  WriteCallsDocument doc;
  {
    TNimbDownload dl({}, {}, std::make_unique<mv::test::NullTimer>());
    dl.SetNimbDocument(&doc);
    dl.SaveBulkLinks = [](TNimbDownload&, TVaultStorage&) {};
    auto fetch = [&](const PNimbLink& Page, const std::string& Body) {
      mv::FetchContent content;
      content.Append(Body);
      dl.FetchJobEnd(nullptr, Page, eprReady, &content);
    };
    const PNimbLink listed = pageLink("listed.html"), alone = pageLink("alone.html"),
                    finder = pageLink("finder.html"), later = pageLink("later.html"),
                    restored = pageLink("restored.html");

    // Listed by a caller with its content stored: fields and state, one write.
    dl.Ready.Add(listed);
    EXPECT_EQ(doc.writesOf(listed), std::vector<std::string>{"fields 0"});
    // Fetched with nothing waiting in Bulk: content and state, one write.
    fetch(alone, "A");
    EXPECT_EQ(doc.writesOf(alone), std::vector<std::string>{"store A 0"});
    // Fetched while a link it found waits in Bulk: content only; a save now
    // writes it Ready beside the Bulk file.
    dl.Bulk.Add(pageLink("found.html"));
    fetch(finder, "F");
    EXPECT_EQ(doc.writesOf(finder), std::vector<std::string>{"store F"});
    ASSERT_TRUE(doc.Hooks.OnSaveReadyPages);
    EXPECT_EQ(doc.Hooks.OnSaveReadyPages(), std::vector<std::u16string>{dl.Ready.Items(2)->URL()});
    // The found link filed, the next store brings its state.
    dl.Bulk.Delete(0);
    fetch(later, "L");
    EXPECT_EQ(doc.writesOf(later), std::vector<std::string>{"store L 0"});
    EXPECT_EQ(doc.writesOf(finder), (std::vector<std::string>{"store F", "states 0"}));
    EXPECT_TRUE(doc.Hooks.OnSaveReadyPages().empty());
    // Restored by a load: its record says Ready already.
    doc.status = dsLoading;
    doc.Hooks.OnRestoreLink(restored, lsReady);
    EXPECT_TRUE(doc.writesOf(restored).empty());
    EXPECT_EQ(dl.Ready.Count(), 5);
  }
  invoker.processPending();
  mv::setMainThreadInvoker(nullptr);
}

// Calls a test's function for each tree change.
class CallingTreeUpdater : public ITreeUpdater {
public:
  std::function<void(const PNimbLink& Link)> OnAdd, OnRemove;
  void AddLink(const PNimbLink& Link, int) override {
    if (OnAdd) OnAdd(Link);
  }
  void RemoveLink(const PNimbLink& Link) override {
    if (OnRemove) OnRemove(Link);
  }
  void LoadFromFile(TVaultStorage&, const std::u16string&) override {}
  void SaveToFile(TVaultStorage&, const std::u16string&) override {}
};

// A list change whose record waits (a fetched page filed in Ready, a queued link
// taken for its fetch) says so for that link alone: another change made on the
// same thread meanwhile, from inside its handlers, writes its own record.
TEST_F(CrawlTest, AChangeMadeInsideAnotherWhoseRecordWaitsWritesItsOwnRecord) {
  make();
  CallingTreeUpdater tree;
  dl->ReadyTreeUpdater = &tree;
  dl->QueueTreeUpdater = &tree;
  const PNimbLink fetched = pageLink("fetched.html"), listed = pageLink("listed.html");
  const PNimbLink head = queued("head.html"), ignored = pageLink("ignored.html");
  const std::string listedURL = u8(listed->URL()), ignoredURL = u8(ignored->URL());
  dl->Ignored.Add(ignored);
  tree.OnAdd = [&](const PNimbLink& Link) {
    if (Link->URL() == fetched->URL()) dl->Ready.Add(listed);
  };
  tree.OnRemove = [&](const PNimbLink& Link) {
    if (Link->URL() == head->URL()) dl->Ignored.Delete(dl->Ignored.IndexOf(ignored->URL()));
  };
  doc.clear();

  dl->FetchJobEnd(nullptr, fetched, eprReady, nullptr);
  ASSERT_EQ(dl->Ready.Count(), 2);
  const auto listedWrites = doc.writesOf(listedURL);
  EXPECT_NE(std::find(listedWrites.begin(), listedWrites.end(), "state 0"), listedWrites.end());

  const PNimbLink taken = dl->TakeQueueHead();
  ASSERT_TRUE(taken);
  EXPECT_EQ(doc.writesOf(ignoredURL), std::vector<std::string>{"delete"});
  EXPECT_TRUE(doc.writesOf(u8(head->URL())).empty());  // kept queued for its fetch
  dl->ReadyTreeUpdater = nullptr;
  dl->QueueTreeUpdater = nullptr;
  finish();
}

}  // namespace
