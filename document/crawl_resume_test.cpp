// A crawl into a real project file, cut off by SIGKILL in the middle of the
// download or of a save: reopening rebuilds the lists (each link in exactly one)
// and the site tree, and the download finishes the site. A crawl saved while
// found links wait for the admission keeps every page it fetched.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "document/discarded_folders_test_support.h"
#include "document/nimb_document.h"
#include "document/quick_doc_reader.h"
#include "document/site_tree.h"
#include "document/tree_updater.h"
#include "document/work_folder.h"
#include "engine/admission.h"
#include "engine/crawl_test_fakes.h"
#include "engine/download_thread_manager.h"
#include "engine/fetch_test_servers.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/message_dlg.h"
#include "foundation/sanitizer.h"
#include "foundation/temp_folder_test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kPages = 40;

class CrawlResumeTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* var : {"XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR", "XDG_STATE_HOME"}) {
      if (const char* old = getenv(var)) saved_.emplace_back(var, old);
      setenv(var, (dir / var).c_str(), 1);
    }
    setMainThreadInvoker(&invoker);
    setMessageDlgPresenter([&](const std::string& text, uint8_t, uint16_t, int32_t, const std::string&,
                               bool&) -> uint16_t {
      told.push_back(text);
      return 1;
    });
    // A small site: the index links every page, each page the next two.
    server.server().Get(R"(/site/(\w+)\.html)", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.matches[1];
      {
        std::unique_lock<std::mutex> g(servedMutex);
        ++served[name];
        // Past the request the child is killed at, answers wait for the kill: the
        // crawl cannot end before it, however slowly the test thread runs.
        int count = 0;
        for (const auto& [page, n] : served) count += n;
        if (stallAfter > 0 && count > stallAfter)
          stallEnded.wait_for(g, std::chrono::seconds(20), [&] { return stallAfter == 0; });
      }
      std::string body = "<html><head><title>" + name + "</title></head><body>";
      if (name == "index") {
        for (int i = 0; i < kPages; ++i) body += "<a href=\"p" + std::to_string(i) + ".html\">p</a> ";
      } else {
        const int i = std::stoi(name.substr(1));
        for (int j : {(i + 1) % kPages, (i * 7) % kPages}) body += "<a href=\"p" + std::to_string(j) + ".html\">n</a> ";
      }
      body += "</body></html>";
      res.set_content(body, "text/html");
    });
    // A big page among small ones, each request's name kept in order.
    server.server().Get(R"(/stream/(\w+)\.html)", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.matches[1];
      {
        std::lock_guard<std::mutex> g(servedMutex);
        streamed.push_back(name);
      }
      streamedMore.notify_all();
      std::string body = "<html><body>";
      if (name == "index") body += "<a href=\"big.html\">b</a> <a href=\"n1.html\">1</a> <a href=\"n2.html\">2</a>";
      if (name == "big") body += std::string(kBigPage, 'x');
      body += "</body></html>";
      res.set_content(body, "text/html");
    });
    // A folder's own page whose links all fail.
    server.server().Get("/folder/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><a href=\"gone.html\">a</a> <a href=\"sub/gone.html\">b</a></body></html>",
                      "text/html");
    });
    server.start();
  }
  void TearDown() override {
    invoker.processPending();
    setMainThreadInvoker(nullptr);
    setMessageDlgPresenter({});
    for (const char* var : {"XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR", "XDG_STATE_HOME"}) unsetenv(var);
    for (const auto& [var, value] : saved_) setenv(var.c_str(), value.c_str(), 1);
  }

  static CrawlTiming timing() {
    CrawlTiming t;
    t.StepPeriod = 2ms;
    t.AfterGetPause = 0ms;
    t.BulkLinkPause = 0ms;
    t.ShortRetryPause = t.LongRetryPause = 0ms;
    return t;
  }
  // A controller with the real pool and admission, its document attached to file,
  // and the site tree.
  struct Project {
    std::unique_ptr<TSiteTree> tree;
    std::unique_ptr<TNimbTreeUpdater> updater;
    std::unique_ptr<TNimbDownload> dl;
    std::unique_ptr<TNimbDocument> doc;
  };
  Project project(const CrawlTiming& t = timing()) {
    Project p;
    p.tree = std::make_unique<TSiteTree>();
    p.updater = std::make_unique<TNimbTreeUpdater>();
    p.updater->SetTree(p.tree.get());
    p.doc = std::make_unique<TNimbDocument>(false);
    p.doc->Timing.SaveWaitStep = 5ms;
    p.dl = std::make_unique<TNimbDownload>(
        [t](TNimbDownload& owner) { return std::make_unique<TDownloadThreadManager>(owner, t); }, t,
        std::make_unique<test::NullTimer>());
    InstallAdmission(*p.dl, t);
    p.dl->AllTreeUpdater = p.updater.get();
    p.dl->SetNimbDocument(p.doc.get());
    p.dl->Settings().System.SetThreadsCount(2);
    return p;
  }
  void open(Project& p, const std::string& name) {
    ASSERT_TRUE(p.doc->Open(name));
    ASSERT_TRUE(invoker.pumpUntil([&] { return p.doc->Status() == dsReady; }, 20s));
    ASSERT_TRUE(invoker.pumpUntil([&] { return p.updater->Idle(); }, 20s));
  }
  // The URLs of the pages in the work folder in state Ready.
  static std::set<std::string> readyRecords(const TNimbDocument& doc) {
    std::set<std::string> out;
    for (const TWorkFolder::TEntry& e : TWorkFolder(doc.Folder()).ListRecords()) {
      TFileContentInfo r;
      if (ReadPageRecordFile(e.DiskPath, r, false) && !r.Deleted && r.State == lsReady)
        out.insert(utf16ToUtf8(ansiToUtf16(r.URL)));
    }
    return out;
  }
  void expectTreeNodes(const Project& p, const std::set<std::string>& urls) {
    for (const std::string& u : urls) EXPECT_NE(p.updater->FindNode(utf8ToUtf16(u)), nullptr) << u;
  }
  int servedCount() {
    std::lock_guard<std::mutex> g(servedMutex);
    int n = 0;
    for (const auto& [name, count] : served) n += count;
    return n;
  }
  std::string siteUrl(const std::string& name) { return server.url("/site/" + name + ".html"); }
  // A new project folder, nothing served yet.
  void restart() {
    // The projects closed so far left their work folders to the background
    // deleter, inside this folder.
    ASSERT_TRUE(mv::test::discardedFoldersDeleted());
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    std::lock_guard<std::mutex> g(servedMutex);
    served.clear();
  }

  // Each URL in exactly one of the lists of a state (Bulk holds found links not yet
  // judged, duplicates included); the URLs of Ready.
  std::set<std::string> checkLists(TNimbDownload& dl) {
    std::map<std::string, int> seen;
    std::set<std::string> ready;
    for (const TNimbBaseLinks* l : {&dl.Ready, &dl.Queue, &dl.Failed, &dl.Ignored, &dl.Working}) {
      for (int i = 0; i < l->Count(); ++i) {
        const std::string u = utf16ToUtf8(l->Items(i)->URL());
        ++seen[u];
        if (l == &dl.Ready) ready.insert(u);
      }
    }
    for (const auto& [u, n] : seen) EXPECT_EQ(n, 1) << u;
    return ready;
  }

  // Runs a child that saves the new project, crawls and saves every saveEvery
  // pages (never: 0) until killed: at the killAtRequest-th request, or inside
  // its second save at step killAtSaveStep.
  // UntilReadyRecord: the kill also waits until the start page's record says
  // Ready (its found links all admitted), so that one page at least comes back
  // from the work folder however far the admission lags behind the fetches.
  void crawlAndKill(int killAtRequest, int killAtSaveStep, int saveEvery = 8, bool UntilReadyRecord = false) {
    int readyPipe[2];
    ASSERT_EQ(::pipe2(readyPipe, O_NONBLOCK | O_CLOEXEC), 0);
    struct ClosePipe {
      int* fds;
      ~ClosePipe() {
        ::close(fds[0]);
        ::close(fds[1]);
      }
    } closePipe{readyPipe};
    {
      // Killed in its second save, the child must not finish the site before it:
      // the last pages wait too.
      std::lock_guard<std::mutex> g(servedMutex);
      stallAfter = killAtRequest > 0 ? killAtRequest : killAtSaveStep >= 0 ? kPages * 3 / 4 : 0;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      Project p = project();
      p.doc->SetFileName(file);
      p.dl->Settings().General.SetBaseURL({siteUrl("index")});
      if (!p.doc->Save(false)) _exit(2);
      int saves = 0, step = 0;
      p.doc->OnSaveStep = [&](const char*) {
        if (saves == 2 && step++ == killAtSaveStep) kill(getpid(), SIGKILL);
      };
      p.dl->StartDownload();
      int lastSaved = 0;
      bool readyTold = false;
      for (;;) {
        invoker.pumpUntil([] { return false; }, 5ms);
        if (UntilReadyRecord && !readyTold && p.doc->GetLinkState(utf8ToUtf16(siteUrl("index"))) == lsReady)
          readyTold = ::write(readyPipe[1], "r", 1) == 1;
        const int ready = p.dl->Ready.Count();
        // Saves at fixed counts: a busy machine that lets Ready jump past several
        // of them still makes the second save before the stalled answers.
        if (saveEvery > 0 && ready >= lastSaved + saveEvery) {
          lastSaved += saveEvery;
          ++saves;
          (void)p.doc->Save(false);
        }
        if (p.dl->State() == edsReady) _exit(3);  // finished before the kill: the test is wrong
      }
    }
    struct EndStall {
      CrawlResumeTest& test;
      ~EndStall() {
        {
          std::lock_guard<std::mutex> g(test.servedMutex);
          test.stallAfter = 0;
        }
        test.stallEnded.notify_all();
      }
    } endStall{*this};
    bool readyRecord = !UntilReadyRecord;
    while (killAtRequest > 0 && (servedCount() < killAtRequest || !readyRecord)) {
      char c;
      if (!readyRecord) readyRecord = ::read(readyPipe[0], &c, 1) == 1;
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) FAIL() << "the child ended by itself: " << status;
      std::this_thread::yield();
    }
    if (killAtRequest > 0) kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }

  // Reopens the project, checks its lists and tree and finishes the download.
  // Restored: the pages in state Ready restored from the work folder.
  void resume(std::set<std::string>* Restored = nullptr) {
    std::set<std::string> restored;
    {
      Project p = project();
      ASSERT_NO_FATAL_FAILURE(open(p, file));
      const std::set<std::string> before = checkLists(*p.dl);
      EXPECT_FALSE(before.empty());
      // The pages restored from the work folder are in the tree with the others.
      restored = readyRecords(*p.doc);
      if (Restored) *Restored = restored;
      expectTreeNodes(p, restored);
      finish(p, before);
      ASSERT_TRUE(p.doc->Save(false)) << p.doc->SaveError();
    }
    // The saved tree holds them.
    Project p = project();
    ASSERT_NO_FATAL_FAILURE(open(p, file));
    expectTreeNodes(p, restored);
  }
  void finish(Project& p, const std::set<std::string>& before) {
    std::map<std::string, int> servedBefore;
    {
      std::lock_guard<std::mutex> g(servedMutex);
      servedBefore = served;
    }
    p.dl->StartDownload();
    ASSERT_TRUE(invoker.pumpUntil([&] { return p.dl->State() == edsReady; }, 30s));
    const std::set<std::string> ready = checkLists(*p.dl);
    std::set<std::string> expected{siteUrl("index")};
    for (int i = 0; i < kPages; ++i) expected.insert(siteUrl("p" + std::to_string(i)));
    EXPECT_EQ(ready, expected);
    // A page stored before the kill is not fetched again.
    std::lock_guard<std::mutex> g(servedMutex);
    for (const std::string& u : before) {
      const std::string name = fs::path(u).stem().string();
      EXPECT_EQ(served[name], servedBefore[name]) << u;
    }
  }

  test::TempFolder dir;
  std::string file = dir / "site.mrv";
  QueueInvoker invoker;
  test::TestHttpServer server;
  std::mutex servedMutex;
  std::map<std::string, int> served;
  int stallAfter = 0;  // answers past this many wait until it is 0 again (0: none wait)
  static constexpr size_t kBigPage = 150000;
  std::vector<std::string> streamed;  // the names asked for below /stream/, in order
  std::condition_variable streamedMore;
  std::condition_variable stallEnded;
  std::vector<std::string> told;

private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Each list change of a link is one write of its record (the fields it gives
// together), a fetched page one more with its content.
TEST_F(CrawlResumeTest, EachListChangeOfALinkIsOneRecordWrite) {
  Project p = project();
  p.doc->SetFileName(file);
  p.dl->Settings().General.SetBaseURL({siteUrl("index")});
  ASSERT_TRUE(p.doc->Save(false));
  const uint64_t before = p.doc->Revision();
  p.dl->StartDownload();
  ASSERT_TRUE(invoker.pumpUntil([&] { return p.dl->State() == edsReady && !p.dl->Admitting(); }, 30s));
  const uint64_t writes = p.doc->Revision() - before;
  const int pages = int(checkLists(*p.dl).size());
  ASSERT_EQ(pages, kPages + 1);
  // Queued, then Ready with its fields and content in one write; a page whose
  // found links were still waiting is confirmed Ready once more.
  EXPECT_LE(writes, uint64_t(3 * pages));
  EXPECT_GE(writes, uint64_t(2 * pages));
}

TEST_F(CrawlResumeTest, KilledMidCrawlTheReopenedProjectFinishesTheSite) {
  if (mv::kThreadSanitizer) GTEST_SKIP() << "forks a threaded process, which ThreadSanitizer does not follow";
  // Saved every few pages, or only before the download: every page then comes
  // back from the work folder.
  for (int saveEvery : {8, 0}) {
    SCOPED_TRACE(testing::Message() << "saved every " << saveEvery << " pages");
    restart();
    // Killed once the first page is Ready in its record, too: on a busy machine
    // the server can answer half the site before the child records any page.
    crawlAndKill(saveEvery ? kPages / 2 : kPages * 3 / 4, -1, saveEvery, true);
    std::set<std::string> restored;
    resume(&restored);
    if (saveEvery == 0) {
      EXPECT_FALSE(restored.empty());
    }
  }
}

TEST_F(CrawlResumeTest, KilledMidSaveTheReopenedProjectFinishesTheSite) {
  if (mv::kThreadSanitizer) GTEST_SKIP() << "forks a threaded process, which ThreadSanitizer does not follow";
  for (int step : {1, 6}) {
    SCOPED_TRACE(testing::Message() << "killed at save step " << step);
    restart();
    crawlAndKill(0, step);
    resume();
  }
}

// Lets a number of Bulk links through the admission, then holds it before the
// next, so that the fetches run on and their found links wait in Bulk. The
// admission takes one link a burst, so that its pause comes before each link.
class AdmissionGate {
public:
  static constexpr std::chrono::milliseconds kPause{3};  // the Bulk link pause, no other
  explicit AdmissionGate(int Allowed) : allowed_(Allowed) {}
  CrawlTiming timing(CrawlTiming t) {
    t.BulkLinkPause = kPause;
    t.AdmissionBurst = 1;
    t.Sleeper = [this](std::chrono::milliseconds period) {
      if (period != kPause) return std::this_thread::sleep_for(period);
      std::unique_lock<std::mutex> lock(mutex_);
      ++waiting_;
      changed_.wait(lock, [&] { return allowed_ != 0; });
      --waiting_;
      if (allowed_ > 0) --allowed_;
    };
    return t;
  }
  // Count more links (all: -1).
  void allow(int Count) {
    std::lock_guard<std::mutex> lock(mutex_);
    allowed_ = Count;
    changed_.notify_all();
  }
  bool held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return allowed_ == 0 && waiting_ > 0;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int allowed_;
  int waiting_ = 0;
};

TEST_F(CrawlResumeTest, SavedWhileFoundLinksWaitTheReopenedProjectKeepsEveryFetchedPage) {
  struct Case {
    const char* name;
    bool pause;  // the download paused before the save, else saved while it runs
  };
  for (const Case& c : {Case{"paused, then saved", true}, Case{"saved while downloading", false}}) {
    SCOPED_TRACE(c.name);
    restart();
    const std::string copy = dir / "saved.mrv";
    std::set<std::string> readyAtSave;
    {
      // The start page's first links admitted, then the admission held: their
      // fetches end, and the links found meanwhile wait in Bulk.
      AdmissionGate gate(6);
      Project p = project(gate.timing(timing()));
      // An assertion that ends the block early lets the held admission go
      // before the project goes.
      struct OpenGate {
        AdmissionGate& gate;
        ~OpenGate() { gate.allow(-1); }
      } openAtEnd{gate};
      p.doc->SetFileName(file);
      p.dl->Settings().General.SetBaseURL({siteUrl("index")});
      ASSERT_TRUE(p.doc->Save(false));
      p.dl->StartDownload();
      // The start page and the six pages let through, each in Ready (a page
      // leaves Working a moment before it joins Ready).
      ASSERT_TRUE(invoker.pumpUntil(
          [&] {
            return gate.held() && p.dl->Queue.Count() == 0 && p.dl->Working.Count() == 0 && p.dl->Ready.Count() == 7;
          },
          20s));
      ASSERT_GT(p.dl->Bulk.Count(), 0);
      readyAtSave = checkLists(*p.dl);
      ASSERT_EQ(readyAtSave.size(), 7u);
      // Pages whose records still say queued: what the save must not lose.
      int queuedRecords = 0;
      for (const std::string& u : readyAtSave) queuedRecords += p.doc->GetLinkState(utf8ToUtf16(u)) == lsQueue;
      ASSERT_GT(queuedRecords, 0);
      if (c.pause) p.dl->Stop(CRUser);
      ASSERT_TRUE(p.doc->Save(false));
      fs::copy_file(file, copy);
      if (!c.pause) p.dl->Stop(CRUser);
      gate.allow(-1);
      ASSERT_TRUE(invoker.pumpUntil([&] { return !p.dl->Admitting(); }, 20s));
    }

    // The saved counts, the pages' states and the lists agree.
    TQuickDocReader reader;
    ASSERT_TRUE(reader.Read(copy, ""));
    EXPECT_EQ(reader.ReadyLinks, int32_t(readyAtSave.size()));
    Project p = project();
    ASSERT_NO_FATAL_FAILURE(open(p, copy));
    EXPECT_EQ(checkLists(*p.dl), readyAtSave);
    EXPECT_EQ(p.dl->Ready.Count(), reader.ReadyLinks);
    EXPECT_EQ(p.dl->Queue.Count(), reader.QueueLinks);
    for (const std::string& u : readyAtSave) {
      EXPECT_EQ(p.doc->GetLinkState(utf8ToUtf16(u)), lsReady) << u;
      EXPECT_FALSE(p.doc->GetContent(utf8ToUtf16(u)).value_or("").empty()) << u;
    }
    EXPECT_GT(p.dl->Bulk.Count(), 0);
    // The download finishes the site, and no page was fetched twice.
    finish(p, readyAtSave);
    std::lock_guard<std::mutex> g(servedMutex);
    EXPECT_EQ(served.size(), size_t(kPages + 1));
    for (const auto& [name, count] : served) EXPECT_EQ(count, 1) << name;
  }
}

// A fetched page's record says Ready once the links it found have records of
// their own, though links other pages found later still wait in Bulk: the
// index is stored while its links wait; all but its last are let through,
// the pages they lead to fetched, and their links join Bulk behind it; then
// the index's last link goes through and the pages' links are held.
TEST_F(CrawlResumeTest, APageIsRecordedReadyOnceItsOwnFoundLinksAreFiledWhileLaterOnesWait) {
  AdmissionGate gate(0);
  Project p = project(gate.timing(timing()));
  const std::string index = siteUrl("index");
  p.dl->Settings().General.SetBaseURL({index});
  p.dl->StartDownload();
  const auto heldWith = [&](int Ready) {
    return invoker.pumpUntil(
        [&] { return gate.held() && p.dl->Ready.Count() == Ready && p.dl->Working.Count() == 0; }, 20s);
  };
  ASSERT_TRUE(heldWith(1));
  EXPECT_EQ(p.doc->GetLinkState(utf8ToUtf16(index)), lsQueue);
  EXPECT_FALSE(p.doc->GetContent(utf8ToUtf16(index)).value_or("").empty());
  gate.allow(kPages - 1);
  ASSERT_TRUE(heldWith(kPages));
  ASSERT_GT(p.dl->Bulk.Count(), 1);
  gate.allow(1);
  ASSERT_TRUE(heldWith(kPages + 1));
  ASSERT_GT(p.dl->Bulk.Count(), 0);
  ASSERT_EQ(checkLists(*p.dl).size(), size_t(kPages + 1));
  // Every page Ready in its record has records for all the links it found.
  const auto found = [&](const std::string& page) {
    std::vector<std::string> links;
    if (page == index) {
      for (int i = 0; i < kPages; ++i) links.push_back(siteUrl("p" + std::to_string(i)));
    } else {
      const int i = std::stoi(fs::path(page).stem().string().substr(1));
      for (int j : {(i + 1) % kPages, (i * 7) % kPages}) links.push_back(siteUrl("p" + std::to_string(j)));
    }
    return links;
  };
  const std::set<std::string> ready = readyRecords(*p.doc);
  EXPECT_EQ(ready.count(index), 1u);
  for (const std::string& page : ready)
    for (const std::string& link : found(page))
      EXPECT_TRUE(p.doc->Contains(utf8ToUtf16(link), kAllLinkStates)) << page << " -> " << link;
  // Their links filed, the others follow.
  gate.allow(-1);
  ASSERT_TRUE(invoker.pumpUntil([&] { return p.dl->State() == edsReady && !p.dl->Admitting(); }, 20s));
  const std::set<std::string> all = checkLists(*p.dl);
  EXPECT_EQ(readyRecords(*p.doc), all);
}

// A connection that goes on to another link sends its request before it
// writes the record of the page it fetched: the record is written while the
// server answers. The big page's record write waits for the next request.
TEST_F(CrawlResumeTest, AFetchedPageIsStoredWhileTheServerAnswersTheNextRequest) {
  Project p = project();
  p.dl->Settings().System.SetThreadsCount(1);
  p.dl->Settings().General.SetBaseURL({server.url("/stream/index.html")});
  bool askedBeforeTheWrite = false;
  SetRecordWriteFault([&](size_t Count) {
    if (Count >= kBigPage) {
      std::unique_lock<std::mutex> g(servedMutex);
      askedBeforeTheWrite = streamedMore.wait_for(g, 5s, [&] {
        const auto big = std::find(streamed.begin(), streamed.end(), "big");
        return big != streamed.end() && big + 1 != streamed.end();
      });
    }
    return 0;
  });
  struct Undo {
    ~Undo() { SetRecordWriteFault(nullptr); }
  } undo;
  p.dl->StartDownload();
  ASSERT_TRUE(invoker.pumpUntil([&] { return p.dl->State() == edsReady && !p.dl->Admitting(); }, 20s));
  EXPECT_TRUE(askedBeforeTheWrite);
  EXPECT_EQ(p.dl->Ready.Count(), 4);
  // Each page's record holds its content, in state Ready.
  for (const char* name : {"index", "big", "n1", "n2"}) {
    const std::u16string url = utf8ToUtf16(server.url(std::string("/stream/") + name + ".html"));
    EXPECT_EQ(p.doc->GetLinkState(url), lsReady) << name;
    const std::optional<std::string> content = p.doc->GetContent(url);
    ASSERT_TRUE(content.has_value()) << name;
    EXPECT_EQ(content->size() > kBigPage, std::string(name) == "big") << name;
  }
}

// The site tree keeps a stored folder page whose links are fetched and fail:
// a link leaving the Queue removes no node but its own.
TEST_F(CrawlResumeTest, AFolderPageStaysInTheSiteTreeWhenItsLinksFail) {
  Project p = project();
  const std::string folder = server.url("/folder/");
  p.dl->Settings().General.SetBaseURL({folder});
  p.dl->StartDownload();
  ASSERT_TRUE(invoker.pumpUntil([&] { return p.dl->State() == edsReady && !p.dl->Admitting(); }, 20s));
  ASSERT_TRUE(invoker.pumpUntil([&] { return p.updater->Idle(); }, 20s));
  EXPECT_EQ(checkLists(*p.dl), std::set<std::string>{folder});
  EXPECT_EQ(p.dl->Failed.Count(), 2);
  EXPECT_NE(p.updater->FindNode(utf8ToUtf16(folder)), nullptr);
}

}  // namespace
}  // namespace mv
