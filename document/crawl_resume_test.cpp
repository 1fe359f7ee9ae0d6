// A crawl into a real project file, cut off by SIGKILL in the middle of the
// download or of a save: reopening rebuilds the lists (each link in exactly one)
// and the download finishes the site.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>

#include "document/nimb_document.h"
#include "engine/admission.h"
#include "engine/crawl_test_fakes.h"
#include "engine/download_thread_manager.h"
#include "engine/fetch_test_servers.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/message_dlg.h"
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
        std::lock_guard<std::mutex> g(servedMutex);
        ++served[name];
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
  // A controller with the real pool and admission, its document attached to file.
  struct Project {
    std::unique_ptr<TNimbDownload> dl;
    std::unique_ptr<TNimbDocument> doc;
  };
  Project project() {
    Project p;
    p.doc = std::make_unique<TNimbDocument>(false);
    p.doc->Timing.SaveWaitStep = 5ms;
    const CrawlTiming t = timing();
    p.dl = std::make_unique<TNimbDownload>(
        [t](TNimbDownload& owner) { return std::make_unique<TDownloadThreadManager>(owner, t); }, t,
        std::make_unique<test::NullTimer>());
    InstallAdmission(*p.dl, t);
    p.dl->SetNimbDocument(p.doc.get());
    p.dl->Settings().System.SetThreadsCount(2);
    return p;
  }
  int servedCount() {
    std::lock_guard<std::mutex> g(servedMutex);
    int n = 0;
    for (const auto& [name, count] : served) n += count;
    return n;
  }
  std::string siteUrl(const std::string& name) { return server.url("/site/" + name + ".html"); }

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

  // Runs a child that saves the new project, crawls and saves every few pages
  // until killed: at the killAtRequest-th request, or inside its second save at
  // step killAtSaveStep.
  void crawlAndKill(int killAtRequest, int killAtSaveStep) {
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
      for (;;) {
        invoker.pumpUntil([] { return false; }, 5ms);
        const int ready = p.dl->Ready.Count();
        if (ready >= lastSaved + 8) {
          lastSaved = ready;
          ++saves;
          (void)p.doc->Save(false);
        }
        if (p.dl->State() == edsReady) _exit(3);  // finished before the kill: the test is wrong
      }
    }
    while (killAtRequest > 0 && servedCount() < killAtRequest) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) FAIL() << "the child ended by itself: " << status;
      std::this_thread::yield();
    }
    if (killAtRequest > 0) kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }

  // Reopens the project, checks its lists and finishes the download.
  void resume() {
    Project p = project();
    ASSERT_TRUE(p.doc->Open(file));
    ASSERT_TRUE(invoker.pumpUntil([&] { return p.doc->Status() == dsReady; }, 20s));
    const std::set<std::string> before = checkLists(*p.dl);
    EXPECT_FALSE(before.empty());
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
  std::vector<std::string> told;

private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(CrawlResumeTest, KilledMidCrawlTheReopenedProjectFinishesTheSite) {
  crawlAndKill(kPages / 2, -1);
  resume();
}

TEST_F(CrawlResumeTest, KilledMidSaveTheReopenedProjectFinishesTheSite) {
  for (int step : {1, 6}) {
    SCOPED_TRACE(testing::Message() << "killed at save step " << step);
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    {
      std::lock_guard<std::mutex> g(servedMutex);
      served.clear();
    }
    crawlAndKill(0, step);
    resume();
  }
}

}  // namespace
}  // namespace mv
