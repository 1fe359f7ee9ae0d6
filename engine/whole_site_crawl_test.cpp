// Whole-site crawls of a generated site with the real connection pool, page
// fetcher and admission, on loopback, without pauses.

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/admission.h"
#include "engine/crawl_test_fakes.h"
#include "engine/download_thread_manager.h"
#include "engine/fetch_content.h"
#include "engine/links_index.h"
#include "engine/nimb_download.h"
#include "engine/nimb_page.h"
#include "engine/stored_page.h"
#include "engine/test_site_test_support.h"
#include "options/options.h"
#include "platform/dial_up_backend_fake.h"
#include "platform/registry_store.h"
#include "platform/test_support.h"
#include "storage/vault_storage.h"

namespace {

using namespace std::chrono_literals;
// Against a hang only: a crawl of a loaded machine (or under a sanitizer) is slow.
constexpr auto kHangGuard = 180s;
using mv::test::GeneratedSite;
using mv::test::u8;

// Keeps the last state and the stored content of every record, and counts the
// content writes per URL.
class SiteDocument : public mv::test::NullDocument {
public:
  TDocStatus Status() const override { return status.load(); }
  void SetLinkState(const std::u16string& URL, TNimbLinkState State) override {
    std::lock_guard<std::mutex> g(mutex_);
    states_[u8(URL)] = State;
  }
  void SetContent(const std::u16string& URL, const mv::FetchContent& Content) override {
    std::string bytes = Content.ReadAll();
    std::lock_guard<std::mutex> g(mutex_);
    const std::string url = u8(URL);
    content_[url] = std::move(bytes);
    ++writes_[url];
  }

  std::map<std::string, std::string> contents() const {
    std::lock_guard<std::mutex> g(mutex_);
    return content_;
  }
  std::map<std::string, int> contentWrites() const {
    std::lock_guard<std::mutex> g(mutex_);
    return writes_;
  }
  std::map<std::string, TNimbLinkState> states() const {
    std::lock_guard<std::mutex> g(mutex_);
    return states_;
  }

  std::atomic<TDocStatus> status{dsReady};

private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> content_;
  std::map<std::string, int> writes_;
  std::map<std::string, TNimbLinkState> states_;
};

std::set<std::string> urlsOf(const TNimbBaseLinks& List) {
  std::set<std::string> out;
  for (int i = 0; i < List.Count(); ++i) out.insert(u8(List.Items(i)->URL()));
  return out;
}

// A smaller site than the benchmark's, still with every kind of resource.
mv::test::SiteShape testShape() {
  mv::test::SiteShape shape;
  shape.Seed = 7;
  shape.Sections = 6;
  shape.PagesPerSection = 16;
  shape.LeavesPerPage = 2;
  return shape;
}

class WholeSiteCrawl : public ::testing::TestWithParam<int> {
protected:
  void SetUp() override { mv::setMainThreadInvoker(&invoker); }
  void TearDown() override {
    servers.ReleaseHeld();  // a failed test may leave requests held
    options.reset();
    invoker.processPending();
    mv::setMainThreadInvoker(nullptr);
  }

  // The real pool; the download steps are counted (each step reaps once).
  class StepCountingPool : public IConnectionPool {
  public:
    StepCountingPool(TNimbDownload& Owner, const mv::CrawlTiming& Timing, std::atomic<int>& Steps)
        : pool(Owner, Timing), steps_(Steps) {}
    int Count() const override { return pool.Count(); }
    bool StartConnection(const PNimbLink& Link, const mv::FetchSettings& Settings) override {
      return pool.StartConnection(Link, Settings);
    }
    void StopLink(const PNimbLink& Link, TStopCause Cause) override { pool.StopLink(Link, Cause); }
    void Reap() override {
      ++steps_;
      pool.Reap();
    }
    void Shutdown() override { pool.Shutdown(); }
    TDownloadThreadManager pool;

  private:
    std::atomic<int>& steps_;
  };

  // A controller with a new project's settings, the real pool and admission, and
  // no pauses; its crawl ends, download steps and admission runs are counted.
  // Its download thread steps every millisecond, or, with WaitingSteps, when
  // woken (as without pauses in the program). The test body owns it, declared
  // after the document and whatever its handlers use: an ASSERT that ends the
  // body early stops and joins it before they go.
  std::unique_ptr<TNimbDownload> make(IDocument& Doc, int Threads, bool WaitingSteps = false) {
    mv::CrawlTiming timing;
    timing.StepPeriod = WaitingSteps ? 0ms : 1ms;
    // A step the safety wake ran would be counted as one nobody woke.
    if (WaitingSteps) timing.StepSafetyWake = std::chrono::minutes(10);
    timing.StopPassTurns = 50;
    timing.BulkLinkPause = timing.AfterGetPause = 0ms;
    timing.ShortRetryPause = timing.LongRetryPause = 0ms;
    auto dl = std::make_unique<TNimbDownload>(
        [this, timing](TNimbDownload& owner) {
          auto p = std::make_unique<StepCountingPool>(owner, timing, steps);
          pools.push_back(&p->pool);
          return p;
        },
        timing, std::make_unique<mv::test::NullTimer>());
    dl->SetNimbDocument(&Doc);
    mv::InstallAdmission(*dl, timing);
    dl->AdmitBulkLinks = [admit = dl->AdmitBulkLinks, this](TNimbDownload& Owner) {
      ++admissionRuns;
      admit(Owner);
    };
    dl->Settings().General.SetBaseURL({servers.Site().StartURL()});
    dl->Settings().System.SetThreadsCount(Threads);
    if (!options) {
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
    }
    dl->NimbOptions = options.get();
    return dl;
  }
  bool ended(TNimbDownload& Dl) {
    TDownloadThreadManager* pool = pools.back();
    return invoker.pumpUntil([&] { return Dl.State() == edsReady && pool->Count() == 0; }, kHangGuard);
  }
  // Each fetched URL once; nothing else asked for.
  void expectEachFetchedOnce(const std::map<std::pair<int, std::string>, int>& Requests) {
    const GeneratedSite& site = servers.Site();
    std::set<std::pair<int, std::string>> fetched;
    for (const GeneratedSite::Node& n : site.Nodes())
      if (n.Expected == GeneratedSite::Outcome::Ready || n.Expected == GeneratedSite::Outcome::Failed)
        fetched.insert({n.Host, n.Path});
    for (const auto& [key, count] : Requests) {
      EXPECT_TRUE(fetched.count(key)) << "asked for " << key.second;
      EXPECT_EQ(count, 1) << key.second;
    }
    EXPECT_EQ(Requests.size(), fetched.size());
  }
  // Every stored page's links are the generator's, and every placeholder has one.
  void expectStoredPages(const SiteDocument& Doc) {
    const GeneratedSite& site = servers.Site();
    const auto contents = Doc.contents();
    int pages = 0, redirects = 0;
    for (int i = 0; i < int(site.Nodes().size()); ++i) {
      const GeneratedSite::Node& n = site.Nodes()[size_t(i)];
      if (n.Expected != GeneratedSite::Outcome::Ready) continue;
      const std::string url = u8(n.Url);
      const auto it = contents.find(url);
      ASSERT_NE(it, contents.end()) << url;
      if (n.RedirectTo >= 0) {
        const mv::StoredPage page = mv::readStoredPage(it->second);
        EXPECT_EQ(page.Links, std::vector<std::string>{mv::storedLinkText(site.Nodes()[size_t(n.RedirectTo)].Url)})
            << url;
        ++redirects;
        continue;
      }
      if (!site.Parsed(i)) {
        EXPECT_EQ(it->second, site.Body(i)) << url;
        continue;
      }
      const mv::StoredPage page = mv::readStoredPage(it->second);
      std::set<std::string> expected;
      for (int target : site.DistinctLinks(i)) {
        const GeneratedSite::Node& t = site.Nodes()[size_t(target)];
        expected.insert(t.What == GeneratedSite::Kind::Mail ? "mailto:" + u8(t.Url) : mv::storedLinkText(t.Url));
      }
      EXPECT_EQ(std::set<std::string>(page.Links.begin(), page.Links.end()), expected) << url;
      EXPECT_EQ(page.Links.size(), expected.size()) << url;
      // Every placeholder names a header line, and each line is used.
      std::set<std::uint64_t> used;
      for (size_t at = 0; at < page.Content.size(); ++at) {
        std::uint64_t number = 0;
        const size_t length = mv::placeholderLength(page.Content, at, &number);
        if (length == 0) continue;
        EXPECT_LT(number, page.Links.size()) << url;
        used.insert(number);
        at += length - 1;
      }
      EXPECT_EQ(used.size(), page.Links.size()) << url;
      EXPECT_EQ(page.Content.find("data:image/png;base64,") != std::string::npos,
                n.What == GeneratedSite::Kind::Css)
          << url;
      ++pages;
    }
    EXPECT_GT(pages, 100);
    EXPECT_GT(redirects, 0);
  }
  void expectLists(const TNimbDownload& Dl) {
    const GeneratedSite& site = servers.Site();
    EXPECT_EQ(urlsOf(Dl.Ready), site.Expected(GeneratedSite::Outcome::Ready));
    EXPECT_EQ(urlsOf(Dl.Failed), site.Expected(GeneratedSite::Outcome::Failed));
    EXPECT_EQ(urlsOf(Dl.Emails), site.Expected(GeneratedSite::Outcome::Email));
    EXPECT_EQ(Dl.Queue.Count(), 0);
    EXPECT_EQ(Dl.Working.Count(), 0);
    EXPECT_EQ(Dl.Bulk.Count(), 0);
    std::map<std::string, std::string> ignored, expectedIgnored;
    for (int i = 0; i < Dl.Ignored.Count(); ++i)
      ignored[u8(Dl.Ignored.Items(i)->URL())] = u8(Dl.Ignored.Items(i)->Reason());
    for (const GeneratedSite::Node& n : site.Nodes())
      if (n.Expected == GeneratedSite::Outcome::Ignored) expectedIgnored[u8(n.Url)] = n.Reason;
    EXPECT_EQ(ignored, expectedIgnored);
    for (int i = 0; i < Dl.Failed.Count(); ++i)
      EXPECT_NE(u8(Dl.Failed.Items(i)->ErrorText()).find("404 Not Found"), std::string::npos)
          << u8(Dl.Failed.Items(i)->URL()) << ": " << u8(Dl.Failed.Items(i)->ErrorText());
  }

  mv::QueueInvoker invoker;
  mv::test::SiteServers servers{testShape()};
  mv::test::TempDir dir;
  mv::RegistryStore registry{dir.path() + "/registry"};
  mv::ScriptedDialUpBackend dialUp;
  std::unique_ptr<mv::TOptions> options;
  std::atomic<int> crawlEnds{0};
  std::atomic<int> steps{0}, admissionRuns{0};
  std::vector<TDownloadThreadManager*> pools;
};

TEST_P(WholeSiteCrawl, ReachesTheGeneratedSetAndFetchesEachURLOnce) {
  const GeneratedSite& site = servers.Site();
  ASSERT_GT(site.Expected(GeneratedSite::Outcome::Ready).size(), 300u);
  SiteDocument doc;
  std::vector<TNimbState> states;
  std::unique_ptr<TNimbDownload> owned = make(doc, GetParam());
  TNimbDownload& dl = *owned;
  dl.Events().OnStateChange = [&](void*, TNimbState s, const PNimbLink&) { states.push_back(s); };
  dl.StartDownload();
  ASSERT_TRUE(ended(dl));
  invoker.processPending();

  expectLists(dl);
  expectEachFetchedOnce(servers.Requests());
  for (const auto& [url, writes] : doc.contentWrites()) EXPECT_EQ(writes, 1) << url;
  expectStoredPages(doc);
  const auto records = doc.states();
  for (const std::string& url : site.Expected(GeneratedSite::Outcome::Ready)) {
    ASSERT_TRUE(records.count(url)) << url;
    EXPECT_EQ(records.at(url), lsReady) << url;
  }
  // The maze stops at the level limit: its first refused page is one level too deep.
  for (int i = 0; i < dl.Ignored.Count(); ++i) {
    if (u8(dl.Ignored.Items(i)->Reason()) == "Level exceeds the level limit") {
      EXPECT_EQ(dl.Ignored.Items(i)->Level.load(), dl.Settings().General.LevelLimit() + 1);
    }
  }
  // Redirect targets were followed one level deeper than the redirect.
  for (const GeneratedSite::Node& n : site.Nodes()) {
    if (n.RedirectTo < 0) continue;
    const int at = dl.Ready.IndexOf(site.Nodes()[size_t(n.RedirectTo)].Url);
    ASSERT_GE(at, 0) << u8(n.Url);
    EXPECT_EQ(dl.Ready.Items(at)->Level.load(), n.Level + 1);
  }
  // The controller gone (its threads joined, their events served), the crawl
  // ended once.
  owned.reset();
  invoker.processPending();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(int(states.back()), int(edsReady));
  EXPECT_EQ(crawlEnds.load(), 1);
}

// Without pauses the download thread waits until it is woken. A page's found
// links wake it only when no admission run is under way (the run's end wakes
// it, and it then starts the next run for them), and the crawl still reaches
// every page. With several connections a run is mostly under way as a page
// ends: the thread steps a few times per admission run, not once per page
// (with one connection the run has mostly ended by then).
TEST_P(WholeSiteCrawl, WithoutPausesTheDownloadStepFollowsTheAdmissionRunsNotThePages) {
  const GeneratedSite& site = servers.Site();
  SiteDocument doc;
  const std::unique_ptr<TNimbDownload> owned = make(doc, GetParam(), true);
  TNimbDownload& dl = *owned;
  dl.StartDownload();
  ASSERT_TRUE(ended(dl));
  invoker.processPending();
  expectLists(dl);
  expectEachFetchedOnce(servers.Requests());
  const int pages = dl.Ready.Count() + dl.Failed.Count();
  EXPECT_EQ(pages, int(site.Expected(GeneratedSite::Outcome::Ready).size() +
                       site.Expected(GeneratedSite::Outcome::Failed).size()));
  // Woken by every page it stepped 228 to 438 times for these 364 pages, 5 to 10
  // times a run; a run's end and a few pages between runs wake it 2 to 4.5 times
  // a run. How often it steps depends on the machine's load, so only a thread
  // that steps on its own, without being woken, fails here.
  RecordProperty("steps", steps.load());
  RecordProperty("admission_runs", admissionRuns.load());
  EXPECT_LT(steps.load(), pages * 4 + admissionRuns.load() * 8 + 100)
      << pages << " pages, " << admissionRuns.load() << " admission runs";
}

// A document slow to store a page in the thread that stores pages beside the
// fetch of their fetcher's next links: the last pages' stores end after the
// fetcher's last report. What it holds when the crawl says it has ended.
class SlowStoreDocument : public SiteDocument {
public:
  void SetContent(const std::u16string& URL, const mv::FetchContent& Content) override {
    char name[16] = {};
    (void)pthread_getname_np(pthread_self(), name, sizeof name);
    if (std::string_view(name) == TNimbPage::kStoreThreadName) std::this_thread::sleep_for(3ms);
    SiteDocument::SetContent(URL, Content);
  }
};
// Held by the crawl's state handler too: the crawl may report its end after a
// failed check.
struct AtCrawlEnd {
  SlowStoreDocument doc;
  std::atomic<bool> seen{false};
  std::map<std::string, std::string> contents;
  std::map<std::string, TNimbLinkState> states;
  std::set<std::string> ready;
};
void watchTheEnd(TNimbDownload& Dl, const std::shared_ptr<AtCrawlEnd>& End) {
  Dl.Events().OnStateChange = [End, &Dl](void*, TNimbState s, const PNimbLink&) {
    if (s != edsReady || End->seen) return;
    End->contents = End->doc.contents();
    End->states = End->doc.states();
    End->ready = urlsOf(Dl.Ready);
    End->seen = true;
  };
}

// Before a crawl that is stopped after a third of the site: the server answers
// enough requests for that third, then holds the others until the stop, so
// that the crawl cannot end first however late the test's thread looks.
void holdAfterAThird(mv::test::SiteServers& Servers) {
  const GeneratedSite& site = Servers.Site();
  const size_t ready = site.Expected(GeneratedSite::Outcome::Ready).size();
  const size_t answered = ready / 3 + site.Expected(GeneratedSite::Outcome::Failed).size() + 16;
  ASSERT_LT(answered, ready);
  Servers.HoldAfter(int(answered));
}

// Every page is in its record, content and state.
TEST_P(WholeSiteCrawl, WhenTheCrawlEndsEveryPageStoredBesideTheNextFetchIsInItsRecord) {
  const GeneratedSite& site = servers.Site();
  const auto end = std::make_shared<AtCrawlEnd>();
  const std::unique_ptr<TNimbDownload> owned = make(end->doc, GetParam());
  TNimbDownload& dl = *owned;
  watchTheEnd(dl, end);
  dl.StartDownload();
  ASSERT_TRUE(ended(dl));
  // The state changes before its event reaches this thread.
  ASSERT_TRUE(invoker.pumpUntil([&] { return end->seen.load(); }, kHangGuard));
  for (const std::string& url : site.Expected(GeneratedSite::Outcome::Ready)) {
    EXPECT_TRUE(end->contents.count(url)) << url;
    ASSERT_TRUE(end->states.count(url)) << url;
    EXPECT_EQ(end->states.at(url), lsReady) << url;
  }
  for (const auto& [url, writes] : end->doc.contentWrites()) EXPECT_EQ(writes, 1) << url;
}

// Stopped by the user, every page in Ready has its content in its record.
TEST_P(WholeSiteCrawl, WhenAStoppedCrawlEndsEveryReadyPageHasItsContentInItsRecord) {
  const size_t expectedReady = servers.Site().Expected(GeneratedSite::Outcome::Ready).size();
  const auto end = std::make_shared<AtCrawlEnd>();
  const std::unique_ptr<TNimbDownload> owned = make(end->doc, GetParam());
  TNimbDownload& dl = *owned;
  watchTheEnd(dl, end);
  ASSERT_NO_FATAL_FAILURE(holdAfterAThird(servers));
  dl.StartDownload();
  ASSERT_TRUE(invoker.pumpUntil([&] { return size_t(dl.Ready.Count()) >= expectedReady / 3; }, kHangGuard));
  dl.Stop(CRUser);
  ASSERT_TRUE(invoker.pumpUntil([&] { return end->seen.load(); }, kHangGuard));
  servers.ReleaseHeld();
  ASSERT_LT(end->ready.size(), expectedReady);
  for (const std::string& url : end->ready) EXPECT_TRUE(end->contents.count(url)) << url;
}

TEST_P(WholeSiteCrawl, StoppedSavedAndResumedReachesTheSameSetWithoutRefetching) {
  const GeneratedSite& site = servers.Site();
  const size_t expectedReady = site.Expected(GeneratedSite::Outcome::Ready).size();
  SiteDocument firstDoc, secondDoc;
  std::unique_ptr<TNimbDownload> ownedFirst = make(firstDoc, GetParam());
  TNimbDownload& first = *ownedFirst;
  // Nobody skips a page here: a fetch stopped by the stop goes back to the Queue.
  std::vector<std::string> skipped;
  const auto watchSkips = [&](TNimbDownload& Dl, const char* Crawl) {
    Dl.Events().OnNewIgnored = [&skipped, &Dl, Crawl](void*, const PNimbLink& Link) {
      if (Link->Reason() != u"Skipped by user") return;
      skipped.push_back(std::string(Crawl) + " crawl: " + u8(Link->URL()) + " (state " +
                        std::to_string(int(Dl.State())) + ")");
    };
  };
  watchSkips(first, "first");
  ASSERT_NO_FATAL_FAILURE(holdAfterAThird(servers));
  first.StartDownload();
  ASSERT_TRUE(invoker.pumpUntil([&] { return size_t(first.Ready.Count()) >= expectedReady / 3; }, kHangGuard));
  first.Stop(CRUser);
  ASSERT_TRUE(ended(first));
  servers.ReleaseHeld();
  ASSERT_LT(size_t(first.Ready.Count()), expectedReady);
  ASSERT_GT(first.Queue.Count() + first.Bulk.Count(), 0);
  // Stop returns once the fetches ended; the admission may still be filing its
  // link, which is in the Queue before it leaves Bulk. Save once it has.
  ASSERT_TRUE(invoker.pumpUntil([&] { return !first.Admitting(); }, kHangGuard));
  const auto firstRequests = servers.Requests();
  const auto firstContent = firstDoc.contents();

  // The records go to the document, the Bulk links into the project container.
  mv::TVaultStorage container;
  container.SetFileName(mv::utf8ToUtf16(dir.path() + "/p.mrv"));
  container.SetPageSize(1024);
  container.Open(1);
  first.SaveDocumentFiles(container);
  struct Record {
    PNimbLink link;
    TNimbLinkState state;
  };
  std::vector<Record> records;
  const std::pair<const TNimbBaseLinks*, TNimbLinkState> lists[] = {
      {&first.Ready, lsReady}, {&first.Queue, lsQueue}, {&first.Failed, lsFailed},
      {&first.Ignored, lsIgnored}, {&first.Emails, lsEmail}};
  for (const auto& [list, state] : lists) {
    for (int i = 0; i < list->Count(); ++i) {
      PNimbLink copy = TNimbLink::CreateFrom(*list->Items(i));
      copy->Assign(*list->Items(i));
      records.push_back({copy, state});
    }
  }
  // Bulk may hold a URL twice (found on two pages before admission judged it):
  // the load drops a copy that one held as high up stands for. Every URL comes
  // back at its highest level.
  const int bulkSaved = first.Bulk.Count();
  std::map<std::string, int32_t> bulkLevels;
  for (int i = 0; i < first.Bulk.Count(); ++i) {
    const PNimbLink& link = first.Bulk.Items(i);
    const auto [at, added] = bulkLevels.emplace(mv::linkUrlKey(link->URL()), link->Level.load());
    if (!added) at->second = std::min(at->second, link->Level.load());
  }
  ownedFirst.reset();

  EXPECT_EQ(skipped, std::vector<std::string>{});
  const std::unique_ptr<TNimbDownload> ownedSecond = make(secondDoc, GetParam());
  TNimbDownload& second = *ownedSecond;
  watchSkips(second, "second");
  secondDoc.status = dsLoading;
  for (const Record& r : records) second.RestoreLink(r.link, r.state);
  second.LoadDocumentFiles(container);
  secondDoc.status = dsReady;
  container.Close();
  ASSERT_LE(second.Bulk.Count(), bulkSaved);
  std::map<std::string, int32_t> bulkLoaded;
  for (int i = 0; i < second.Bulk.Count(); ++i) {
    const PNimbLink& link = second.Bulk.Items(i);
    const auto [at, added] = bulkLoaded.emplace(mv::linkUrlKey(link->URL()), link->Level.load());
    if (!added) at->second = std::min(at->second, link->Level.load());
  }
  ASSERT_EQ(bulkLoaded, bulkLevels);
  servers.ClearRequests();
  second.StartDownload();
  ASSERT_TRUE(ended(second));
  invoker.processPending();

  EXPECT_EQ(skipped, std::vector<std::string>{});
  expectLists(second);
  // Nothing stored by the first crawl is asked for again, and nothing twice.
  for (const auto& [key, count] : servers.Requests()) {
    const std::string url = servers.base(key.first) + key.second;
    EXPECT_EQ(count, 1) << key.second;
    const int node = site.Find(key.first, key.second);
    ASSERT_GE(node, 0) << key.second;
    EXPECT_FALSE(firstContent.count(u8(site.Nodes()[size_t(node)].Url))) << key.second;
  }
  auto all = firstRequests;
  for (const auto& [key, count] : servers.Requests()) all[key] += count;
  std::set<std::pair<int, std::string>> fetched;
  for (const GeneratedSite::Node& n : site.Nodes())
    if (n.Expected == GeneratedSite::Outcome::Ready || n.Expected == GeneratedSite::Outcome::Failed)
      fetched.insert({n.Host, n.Path});
  for (const auto& key : fetched) EXPECT_GE(all[key], 1) << key.second;
  // Between them the two crawls stored every page.
  auto stored = firstContent;
  for (const auto& [url, bytes] : secondDoc.contents()) EXPECT_TRUE(stored.emplace(url, bytes).second) << url;
  for (const std::string& url : site.Expected(GeneratedSite::Outcome::Ready)) EXPECT_TRUE(stored.count(url)) << url;
}

INSTANTIATE_TEST_SUITE_P(Connections, WholeSiteCrawl, ::testing::Values(1, 8),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + (info.param == 1 ? "Connection" : "Connections");
                         });

}  // namespace
