// The integrity sweep: rounds of real crawls of a loopback site into a real
// project file, saved while the main thread is held back, killed at random
// points (in and out of saves) and resumed. After every round each URL of the
// site is in exactly one list and every Ready page holds the bytes a clean
// crawl stores. MV_INTEGRITY_ROUNDS sets the number of rounds of each kind.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "document/loopback_project_test_support.h"
#include "document/quick_doc_reader.h"
#include "engine/fetch_test_servers.h"
#include "foundation/ansi.h"
#include "foundation/sanitizer.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kPages = 60;       // a0 .. a59
constexpr int kBinaries = 8;     // b0 .. b7
constexpr int kLate = 8;         // late/l0 .. l7, found at the end of the a chain
constexpr size_t kLongQuery = 5000;

int rounds() {
  const char* env = getenv("MV_INTEGRITY_ROUNDS");
  const int n = env ? atoi(env) : 0;
  return n > 0 ? n : 2;
}

// Deterministic bytes of a size: what a binary of the site holds.
std::string binaryBytes(int Index, size_t Size) {
  std::string out(Size, '\0');
  std::mt19937 random(uint32_t(Index) * 7919u + 17u);
  for (char& c : out) c = char(random() & 0xFF);
  return out;
}

size_t pageFill(int Index) {
  static constexpr size_t kSizes[] = {200, 6000, 60000, 250000};
  return kSizes[Index % 4];
}

size_t binarySize(int Index) {
  static constexpr size_t kSizes[] = {1, 900, 65536, 300000, 1200000, 4096, 70000, 12};
  return kSizes[Index % 8];
}

class IntegritySweepTest : public test::LoopbackProjectTest {
protected:
  void SetUp() override {
    LoopbackProjectTest::SetUp();
    longQuery = std::string(kLongQuery, 'q');
    for (size_t i = 0; i < longQuery.size(); i += 7) longQuery[i] = char('a' + i % 26);
    server.server().Get(R"(/s/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.matches[1];
      std::string body;
      const char* type = "text/html";
      auto link = [&](const std::string& to) { body += "<a href=\"" + to + "\">x</a>\n"; };
      if (name == "index.html") {
        body = "<html><head><title>index</title></head><body>";
        for (int i = 0; i < kPages; i += 6) link("a" + std::to_string(i) + ".html");
        link("long.html?" + longQuery);
      } else if (name.rfind("long.html", 0) == 0) {
        body = "<html><body>long " + std::string(3000, 'L');
        link("a1.html");
      } else if (name.size() > 5 && name[0] == 'a' && name.substr(name.size() - 5) == ".html") {
        const int i = std::stoi(name.substr(1));
        body = "<html><head><title>" + name + "</title></head><body>";
        if (i + 1 < kPages) link("a" + std::to_string(i + 1) + ".html");
        link("a" + std::to_string((i * 7) % kPages) + ".html");
        body += "<img src=\"b" + std::to_string(i % kBinaries) + ".bin\">";
        if (i == kPages - 1) link("late/l0.html");
        body += "<p>" + std::string(pageFill(i), char('a' + i % 26)) + "</p>";
      } else if (name.rfind("late/l", 0) == 0) {
        const int k = std::stoi(name.substr(6));
        body = "<html><body>late " + std::to_string(k);
        if (k + 1 < kLate) link("l" + std::to_string(k + 1) + ".html");
      } else if (name.size() > 5 && name[0] == 'b' && name.substr(name.size() - 4) == ".bin") {
        const int i = std::stoi(name.substr(1));
        body = binaryBytes(i, binarySize(i));
        type = "application/octet-stream";
      } else {
        res.status = 404;
        return;
      }
      if (type == std::string("text/html")) body += "</body></html>";
      res.set_content(body, type);
    });
    server.start();
    for (int i = 0; i < kPages; ++i) siteUrls.insert(url("a" + std::to_string(i) + ".html"));
    for (int i = 0; i < kBinaries; ++i) siteUrls.insert(url("b" + std::to_string(i) + ".bin"));
    for (int k = 0; k < kLate; ++k) siteUrls.insert(url("late/l" + std::to_string(k) + ".html"));
    siteUrls.insert(url("index.html"));
    siteUrls.insert(url("long.html?" + longQuery));
  }
  std::string url(const std::string& name) const { return server.url("/s/" + name); }

  Project project() {
    Project p = LoopbackProjectTest::project();
    p.dl->Settings().System.SetThreadsCount(4);
    p.dl->Settings().General.SetLevelLimit(100);
    return p;
  }
  void open(Project& p) {
    ASSERT_TRUE(p.doc->Open(file));
    ASSERT_TRUE(invoker.pumpUntil([&] { return p.doc->Status() == dsReady; }, 60s));
  }
  // The main thread as a busy window has it: pending work runs in short turns
  // between stretches of other work.
  void busyMainThread(std::mt19937& random) {
    invoker.pumpUntil([] { return false; }, 3ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));
  }
  bool finished(Project& p) { return p.dl->State() == edsReady && !p.dl->Admitting(); }

  // What a clean crawl stores for each URL of the site.
  const std::map<std::string, std::string>& reference() {
    if (!reference_.empty()) return reference_;
    fs::remove_all(dir / "ref");
    fs::create_directories(dir / "ref");
    Project p = project();
    p.doc->SetFileName(dir / "ref/ref.mrv");
    p.dl->Settings().General.SetBaseURL({url("index.html")});
    p.dl->StartDownload();
    EXPECT_TRUE(invoker.pumpUntil([&] { return finished(p); }, 120s));
    for (const std::string& u : siteUrls) {
      const std::optional<std::string> content = p.doc->GetContent(utf8ToUtf16(u));
      EXPECT_TRUE(content && !content->empty()) << u;
      reference_[u] = content.value_or("");
    }
    EXPECT_TRUE(p.doc->Save(false)) << p.doc->SaveError();
    return reference_;
  }

  // Each URL in at most one list (in one exactly with Complete, and that one
  // Ready); every Ready page holds the bytes the clean crawl stored. Where
  // tells the round.
  void checkProject(Project& p, bool Complete, const std::string& Where) {
    SCOPED_TRACE(Where);
    std::map<std::string, std::vector<std::string>> seen;
    std::map<std::string, std::string> why;  // a page's reason or error where it has one
    const std::pair<const char*, TNimbBaseLinks*> lists[] = {{"Ready", &p.dl->Ready},   {"Queue", &p.dl->Queue},
                                                             {"Failed", &p.dl->Failed}, {"Ignored", &p.dl->Ignored},
                                                             {"Working", &p.dl->Working}};
    for (const auto& [name, list] : lists)
      for (int i = 0; i < list->Count(); ++i) {
        const PNimbLink link = list->Items(i);
        const std::string u = utf16ToUtf8(link->URL());
        seen[u].push_back(name);
        why[u] = utf16ToUtf8(link->Reason() + u" " + link->ErrorText());
      }
    const std::map<std::string, std::string>& ref = reference();
    int ready = 0;
    for (const std::string& u : siteUrls) {
      const auto it = seen.find(u);
      const std::vector<std::string> in = it == seen.end() ? std::vector<std::string>{} : it->second;
      EXPECT_LE(in.size(), 1u) << u << " is in " << in.size() << " lists";
      if (Complete) {
        ASSERT_EQ(in.size(), 1u) << u.substr(0, 120) << " is in no list";
        EXPECT_EQ(in[0], "Ready") << u.substr(0, 120) << ": " << why[u];
      }
      if (in.size() == 1 && in[0] == "Ready") {
        ++ready;
        const std::optional<std::string> content = p.doc->GetContent(utf8ToUtf16(u));
        const std::string& want = ref.at(u);
        EXPECT_TRUE(content && *content == want)
            << u.substr(0, 120) << ": " << (content ? content->size() : 0) << " bytes stored, " << want.size()
            << " expected";
        EXPECT_EQ(p.doc->GetLinkState(utf8ToUtf16(u)), lsReady) << u.substr(0, 120);
      }
    }
    if (Complete) {
      EXPECT_EQ(ready, int(siteUrls.size()));
    }
  }

  // Reopens, checks, finishes the site with the main thread busy, saves,
  // reopens and checks again.
  void resumeAndCheck(const std::string& Where, std::mt19937& random) {
    {
      Project p = project();
      ASSERT_NO_FATAL_FAILURE(open(p));
      checkProject(p, false, Where + ", reopened");
      p.dl->StartDownload();
      const auto deadline = std::chrono::steady_clock::now() + 120s;
      while (!finished(p) && std::chrono::steady_clock::now() < deadline) busyMainThread(random);
      ASSERT_TRUE(invoker.pumpUntil([&] { return finished(p); }, 60s)) << Where;
      checkProject(p, true, Where + ", resumed");
      ASSERT_TRUE(p.doc->Save(false)) << p.doc->SaveError();
    }
    Project p = project();
    ASSERT_NO_FATAL_FAILURE(open(p));
    checkProject(p, true, Where + ", resumed and reopened");
    TQuickDocReader header;
    ASSERT_TRUE(header.Read(file, ""));
    EXPECT_EQ(header.ReadyLinks, p.dl->Ready.Count()) << Where;
  }

  void newProjectFolder() {
    fs::remove_all(dir / "p");
    fs::create_directories(dir / "p");
  }

  std::string file = dir / "p/site.mrv";
  test::TestHttpServer server;
  std::string longQuery;
  std::set<std::string> siteUrls;

private:
  std::map<std::string, std::string> reference_;
};

// Saved every few hundred milliseconds while the main thread is held back:
// the last save and a reopen keep every page whole.
TEST_F(IntegritySweepTest, SavesDuringABusyCrawlKeepEveryPageWhole) {
  reference();
  for (int round = 0; round < rounds(); ++round) {
    const std::string where = "busy saves, round " + std::to_string(round);
    SCOPED_TRACE(where);
    newProjectFolder();
    std::mt19937 random(uint32_t(round) + 1);
    {
      Project p = project();
      p.doc->SetFileName(file);
      p.dl->Settings().General.SetBaseURL({url("index.html")});
      ASSERT_TRUE(p.doc->Save(false)) << p.doc->SaveError();
      p.dl->StartDownload();
      auto lastSave = std::chrono::steady_clock::now();
      const auto deadline = lastSave + 120s;
      int saves = 0;
      while (!finished(p) && std::chrono::steady_clock::now() < deadline) {
        busyMainThread(random);
        if (std::chrono::steady_clock::now() - lastSave > std::chrono::milliseconds(40 + random() % 200)) {
          EXPECT_TRUE(p.doc->Save(false)) << p.doc->SaveError();
          lastSave = std::chrono::steady_clock::now();
          ++saves;
        }
      }
      ASSERT_TRUE(invoker.pumpUntil([&] { return finished(p); }, 60s));
      ASSERT_TRUE(p.doc->Save(false)) << p.doc->SaveError();
      checkProject(p, true, where + ", crawled");
    }
    Project p = project();
    ASSERT_NO_FATAL_FAILURE(open(p));
    checkProject(p, true, where + ", reopened");
  }
}

// Save As into a new file at random moments of a crawl with the main thread
// held back: the crawl ends complete in the last file, saved and reopened, and
// every file a Save As wrote on the way opens with each URL in at most one
// list and every Ready page whole.
TEST_F(IntegritySweepTest, SaveAsDuringABusyCrawlKeepsEveryPage) {
  reference();
  for (int round = 0; round < rounds(); ++round) {
    const std::string where = "save as, round " + std::to_string(round);
    SCOPED_TRACE(where);
    newProjectFolder();
    std::mt19937 random(uint32_t(round) * 13u + 3u);
    std::vector<std::string> copies;
    {
      Project p = project();
      p.doc->SetFileName(file);
      p.dl->Settings().General.SetBaseURL({url("index.html")});
      ASSERT_TRUE(p.doc->Save(false)) << p.doc->SaveError();
      p.doc->AskSaveFileName = [&](const std::string&, const std::string&, std::string& chosen) {
        chosen = dir / ("p/copy" + std::to_string(copies.size()) + ".mrv");
        copies.push_back(chosen);
        return true;
      };
      p.dl->StartDownload();
      auto nextSaveAs = std::chrono::steady_clock::now() + std::chrono::milliseconds(random() % 40);
      const auto deadline = std::chrono::steady_clock::now() + 120s;
      while (!finished(p) && std::chrono::steady_clock::now() < deadline) {
        busyMainThread(random);
        if (std::chrono::steady_clock::now() < nextSaveAs) continue;
        EXPECT_TRUE(p.doc->SaveAs(false));
        EXPECT_EQ(p.doc->SaveError(), "") << "the save of " << copies.back();
        nextSaveAs = std::chrono::steady_clock::now() + std::chrono::milliseconds(random() % 40);
      }
      ASSERT_TRUE(invoker.pumpUntil([&] { return finished(p); }, 60s));
      ASSERT_FALSE(copies.empty());
      ASSERT_EQ(p.doc->GetDocName(), copies.back());
      ASSERT_TRUE(p.doc->Save(false)) << p.doc->SaveError();
      const auto errors = p.doc->TakeWriteErrors();
      EXPECT_EQ(errors.Count, 0) << errors.FirstError;
      checkProject(p, true, where + ", crawled");
    }
    for (size_t i = 0; i < copies.size(); ++i) {
      Project p = project();
      ASSERT_TRUE(p.doc->Open(copies[i]));
      ASSERT_TRUE(invoker.pumpUntil([&] { return p.doc->Status() == dsReady; }, 60s));
      const bool last = i + 1 == copies.size();
      checkProject(p, last, where + ", " + copies[i] + " reopened");
    }
  }
}

// Killed at a random moment of a crawl saved now and then with the main
// thread busy, or inside one of its saves at a random step; reopened and
// resumed, the site is complete.
TEST_F(IntegritySweepTest, KilledCrawlsResumeToTheWholeSite) {
  if (mv::kThreadSanitizer) GTEST_SKIP() << "forks a threaded process, which ThreadSanitizer does not follow";
  reference();
  for (int round = 0; round < 2 * rounds(); ++round) {
    const bool inSave = round % 2 == 1;
    std::mt19937 random(uint32_t(round) * 31u + 5u);
    const int killAfterMs = 20 + int(random() % 400);
    const int killAtStep = 1 + int(random() % 40);
    const std::string where = "killed " +
                              (inSave ? "at save step " + std::to_string(killAtStep)
                                      : "after " + std::to_string(killAfterMs) + " ms") +
                              ", round " + std::to_string(round);
    SCOPED_TRACE(where);
    newProjectFolder();
    const pid_t pid = fork();
    if (pid == 0) {
      Project p = project();
      p.doc->SetFileName(file);
      p.dl->Settings().General.SetBaseURL({url("index.html")});
      if (!p.doc->Save(false)) _exit(2);
      int steps = 0;
      if (inSave) {
        p.doc->OnSaveStep = [&](const char*) {
          if (++steps == killAtStep) kill(getpid(), SIGKILL);
        };
      }
      p.dl->StartDownload();
      auto lastSave = std::chrono::steady_clock::now();
      const auto started = lastSave;
      for (;;) {
        busyMainThread(random);
        const auto now = std::chrono::steady_clock::now();
        if (!inSave && now - started > std::chrono::milliseconds(killAfterMs)) kill(getpid(), SIGKILL);
        if (now - lastSave > std::chrono::milliseconds(30 + random() % 100)) {
          (void)p.doc->Save(false);
          lastSave = std::chrono::steady_clock::now();
        }
        // Finished before the kill: the crawl's last save, then the kill.
        if (finished(p)) {
          (void)p.doc->Save(false);
          kill(getpid(), SIGKILL);
        }
      }
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    resumeAndCheck(where, random);
    if (HasFatalFailure()) return;
  }
}

// The site with longer fields still: a link of 16,000 characters (more than
// the server takes) and a redirect to a target of 20,000.
class IntegritySweepLongFieldsTest : public IntegritySweepTest {
protected:
  void SetUp() override {
    // Before the site's own handlers, which take every other name.
    server.server().Get("/s/index.html", [this](const httplib::Request&, httplib::Response& res) {
      std::string body = "<html><head><title>index</title></head><body>";
      for (int i = 0; i < kPages; i += 6) body += "<a href=\"a" + std::to_string(i) + ".html\">x</a>\n";
      for (const std::string& to : {"long.html?" + longQuery, hugeName(), std::string("moved.html")})
        body += "<a href=\"" + to + "\">x</a>\n";
      res.set_content(body + "</body></html>", "text/html");
    });
    server.server().Get("/s/moved.html", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(url("target.html?" + std::string(20000, 't')));
    });
    IntegritySweepTest::SetUp();
  }
  static std::string hugeName() { return "huge.html?" + std::string(16000, 'h'); }

  // The list each URL of a project is in ("" for none, "several" for more).
  static std::map<std::string, std::string> listsOf(Project& p) {
    std::map<std::string, std::string> out;
    const std::pair<const char*, TNimbBaseLinks*> lists[] = {{"Ready", &p.dl->Ready},   {"Queue", &p.dl->Queue},
                                                             {"Failed", &p.dl->Failed}, {"Ignored", &p.dl->Ignored},
                                                             {"Working", &p.dl->Working}};
    for (const auto& [name, list] : lists)
      for (int i = 0; i < list->Count(); ++i) {
        std::string& in = out[utf16ToUtf8(list->Items(i)->URL())];
        in = in.empty() ? name : "several";
      }
    return out;
  }
};

// Cut at a random point from 40 to 95 %, a file holding long fields opens
// repaired; resumed, every URL is in the list a clean crawl leaves it in (none
// under a damaged URL) and every Ready page holds the clean crawl's bytes.
TEST_F(IntegritySweepLongFieldsTest, CutFilesHoldingLongFieldsResumeToTheWholeSite) {
  reference();
  const std::string whole = dir / "ref/ref.mrv";
  std::map<std::string, std::string> clean;
  {
    Project p = project();
    ASSERT_TRUE(p.doc->Open(whole));
    ASSERT_TRUE(invoker.pumpUntil([&] { return p.doc->Status() == dsReady; }, 60s));
    clean = listsOf(p);
  }
  for (const std::string& name : {hugeName(), std::string("moved.html")})
    ASSERT_NE(clean[url(name)], "") << name.substr(0, 40);
  const uint64_t size = fs::file_size(whole);
  for (int round = 0; round < rounds(); ++round) {
    std::mt19937 random(uint32_t(round) * 13u + 7u);
    const uint64_t cut = size * (40 + random() % 56) / 100;
    const std::string where = "cut to " + std::to_string(cut) + " of " + std::to_string(size) + " bytes, round " +
                              std::to_string(round);
    SCOPED_TRACE(where);
    newProjectFolder();
    fs::copy_file(whole, file);
    fs::resize_file(file, cut);
    home.told.clear();
    resumeAndCheck(where, random);
    if (HasFatalFailure()) return;
    ASSERT_FALSE(home.told.empty());
    EXPECT_NE(home.told[0].find("downloaded again"), std::string::npos) << home.told[0];
    Project p = project();
    ASSERT_NO_FATAL_FAILURE(open(p));
    const std::map<std::string, std::string> lists = listsOf(p);
    for (const auto& [u, in] : lists) EXPECT_EQ(in, clean[u]) << u.substr(0, 120) << " (" << u.size() << " characters)";
    for (const auto& [u, in] : clean) {
      EXPECT_TRUE(lists.count(u)) << u.substr(0, 120) << " is in no list";
      if (in == "Ready") {
        EXPECT_TRUE(p.doc->GetContent(utf8ToUtf16(u)).has_value()) << u.substr(0, 120);
      }
    }
  }
}

}  // namespace
}  // namespace mv
