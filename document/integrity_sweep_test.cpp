// The integrity sweep: rounds of real crawls of a loopback site into a real
// project file, saved while the main thread is held back, killed at random
// points (in and out of saves) and resumed. After every round each URL of the
// site is in exactly one list and every Ready page holds the bytes a clean
// crawl stores. MV_INTEGRITY_ROUNDS sets the number of rounds of each kind.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "document/damaged_bytes_test_support.h"
#include "document/loopback_project_test_support.h"
#include "document/project_file.h"
#include "document/quick_doc_reader.h"
#include "document/save_marker.h"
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

// How long a forked round's child may take: past it, the child tells its last
// step and ends; the parent kills a child that has not ended a minute later.
// MV_INTEGRITY_CHILD_DEADLINE sets it in seconds.
std::chrono::seconds childDeadline() {
  const char* env = getenv("MV_INTEGRITY_CHILD_DEADLINE");
  const int n = env ? atoi(env) : 0;
  return std::chrono::seconds(n > 0 ? n : 300);
}
constexpr int kChildStalled = 4;

// A forked child's steps, told through a pipe as they happen: the parent
// waits for the child's end no longer than its deadline and names the last
// step when the child stalls.
class ChildSteps {
public:
  ChildSteps() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~ChildSteps() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  ChildSteps(const ChildSteps&) = delete;
  ChildSteps& operator=(const ChildSteps&) = delete;
  bool Ok() const { return fds_[0] >= 0; }

  // In the child.
  void Tell(const std::string& Step) {
    const std::string line = Step + "\n";
    (void)!::write(fds_[1], line.data(), line.size());
  }
  // In the parent, after the fork: waits for Pid's end until Deadline, then
  // kills it. The child's status; TimedOut says whether it was killed here.
  int Await(pid_t Pid, std::chrono::steady_clock::time_point Deadline, bool& TimedOut) {
    if (fds_[1] >= 0) ::close(std::exchange(fds_[1], -1));
    TimedOut = false;
    std::string told;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        TimedOut = true;
        ::kill(Pid, SIGKILL);
        break;
      }
      pollfd readable{fds_[0], POLLIN, 0};
      if (::poll(&readable, 1, int(std::min<int64_t>(left.count(), 1000))) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the child has ended
      told.append(buffer, size_t(n));
      for (size_t end; (end = told.find('\n')) != std::string::npos; told.erase(0, end + 1)) last_ = told.substr(0, end);
    }
    int status = 0;
    while (::waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }
  // The last step the child told.
  const std::string& Last() const { return last_; }

private:
  int fds_[2] = {-1, -1};
  std::string last_ = "(none told)";
};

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
  // reopens and checks again. With UnseenDamage the file may hold damage that
  // no open met: a save that meets it fails and marks the file, and the next
  // open repairs it; the crawl is resumed from there once more.
  void resumeAndCheck(const std::string& Where, std::mt19937& random, bool UnseenDamage = false) {
    for (int attempt = 0;; ++attempt) {
      Project p = project();
      ASSERT_NO_FATAL_FAILURE(open(p));
      checkProject(p, false, Where + ", reopened");
      p.dl->StartDownload();
      const auto deadline = std::chrono::steady_clock::now() + 120s;
      while (!finished(p) && std::chrono::steady_clock::now() < deadline) busyMainThread(random);
      ASSERT_TRUE(invoker.pumpUntil([&] { return finished(p); }, 60s)) << Where;
      checkProject(p, true, Where + ", resumed");
      if (p.doc->Save(false)) break;
      ASSERT_TRUE(UnseenDamage && attempt == 0 && ProjectFileCutShort(file)) << p.doc->SaveError();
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
    ChildSteps steps;
    ASSERT_TRUE(steps.Ok());
    const pid_t pid = fork();
    if (pid == 0) {
      Project p = project();
      p.doc->SetFileName(file);
      p.dl->Settings().General.SetBaseURL({url("index.html")});
      if (!p.doc->Save(false)) _exit(2);
      int saves = 0, stepsSeen = 0;
      p.doc->OnSaveStep = [&](const char* Step) {
        ++stepsSeen;
        steps.Tell("save " + std::to_string(saves) + ", step " + std::to_string(stepsSeen) + " (" + Step + ")");
        if (inSave && stepsSeen == killAtStep) kill(getpid(), SIGKILL);
      };
      p.dl->StartDownload();
      auto lastSave = std::chrono::steady_clock::now();
      const auto started = lastSave;
      steps.Tell("crawling");
      for (;;) {
        busyMainThread(random);
        const auto now = std::chrono::steady_clock::now();
        if (!inSave && now - started > std::chrono::milliseconds(killAfterMs)) kill(getpid(), SIGKILL);
        if (now - started > childDeadline()) {
          steps.Tell("deadline passed while crawling: " + std::to_string(p.dl->Ready.Count()) + " Ready, " +
                     std::to_string(p.dl->Queue.Count()) + " in the Queue, " + std::to_string(stepsSeen) +
                     " save steps seen");
          _exit(kChildStalled);
        }
        if (now - lastSave > std::chrono::milliseconds(30 + random() % 100)) {
          ++saves;
          (void)p.doc->Save(false);
          steps.Tell("crawling after save " + std::to_string(saves));
          lastSave = std::chrono::steady_clock::now();
        }
        // Finished before the kill: the crawl's last save, then the kill.
        if (finished(p)) {
          steps.Tell("finished, its last save");
          (void)p.doc->Save(false);
          kill(getpid(), SIGKILL);
        }
      }
    }
    bool timedOut = false;
    const int status = steps.Await(pid, std::chrono::steady_clock::now() + childDeadline() + 60s, timedOut);
    ASSERT_FALSE(timedOut) << where << ": the child did not end within its deadline and was killed; its last step: "
                           << steps.Last();
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == kChildStalled)
        << where << ": the child's crawl did not end within " << childDeadline().count()
        << " s; its last step: " << steps.Last();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << where << ": the child ended with status " << status << "; its last step: " << steps.Last();
    resumeAndCheck(where, random);
    if (HasFatalFailure()) return;
  }
}

// Small damage to a whole project: its end cut, a block zeroed or a few
// bytes of pages flipped. Opened (twice when the load met damage: the second open
// repairs), no page is Ready with other bytes than the clean crawl's and no
// page whose bytes and parent are whole is queued; resumed, the site is
// complete.
TEST_F(IntegritySweepTest, SmallDamageKeepsWholePagesReadyAndResumesToTheWholeSite) {
  const std::map<std::string, std::string>& ref = reference();
  const std::string whole = dir / "ref/ref.mrv";
  std::map<std::string, std::u16string> parents;
  {
    Project p = project();
    ASSERT_TRUE(p.doc->Open(whole));
    ASSERT_TRUE(invoker.pumpUntil([&] { return p.doc->Status() == dsReady; }, 60s));
    for (const std::string& u : siteUrls) parents[u] = p.doc->GetParentURL(utf8ToUtf16(u));
  }
  std::string bytes;
  {
    std::ifstream f(whole, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  const size_t size = bytes.size();
  const char* kinds[] = {"end cut", "block zeroed", "bytes flipped"};
  for (int round = 0; round < 3 * rounds(); ++round) {
    std::mt19937 random(uint32_t(round) * 17u + 11u);
    std::string damaged = bytes;
    std::string what;
    // The first pages (the container's header and first map) are left alone.
    auto somewhere = [&] { return size_t(16384 + random() % (size - 16384)); };
    switch (round % 3) {
      case 0:
        damaged.resize(size - 1 - random() % (size / 20));
        what = "cut to " + std::to_string(damaged.size());
        break;
      case 1: {
        const size_t at = somewhere(), length = std::min<size_t>(1 + random() % 65536, size - at);
        std::fill_n(damaged.begin() + ptrdiff_t(at), length, '\0');
        what = std::to_string(length) + " bytes zeroed at " + std::to_string(at);
        break;
      }
      default:
        // Inside pages' contents, which their digests cover (flips in a
        // link file's URL tag are the damaged file tests').
        for (int n = 1 + int(random() % 4); n > 0; --n) {
          const size_t run = bytes.find(std::string(150, char('a' + random() % 26)));
          if (run == std::string::npos) continue;
          const size_t at = run + random() % 150;
          damaged[at] = char(damaged[at] ^ char(1 + random() % 255));
          what += "byte " + std::to_string(at) + " flipped; ";
        }
    }
    const std::string where = std::string(kinds[round % 3]) + " (" + what + "), round " + std::to_string(round);
    SCOPED_TRACE(where);
    newProjectFolder();
    {
      std::ofstream f(file, std::ios::binary);
      f.write(damaged.data(), std::streamsize(damaged.size()));
    }
    for (int opens = 0; opens < 2; ++opens) {
      Project p = project();
      ASSERT_NO_FATAL_FAILURE(open(p));
      checkProject(p, false, where + ", opened");
      for (int i = 0; i < p.dl->Queue.Count(); ++i) {
        const std::u16string u = p.dl->Queue.Items(i)->URL();
        const auto want = ref.find(utf16ToUtf8(u));
        if (want == ref.end()) continue;
        EXPECT_FALSE(p.doc->GetContent(u) == want->second && p.doc->GetParentURL(u) == parents[want->first])
            << want->first.substr(0, 120) << " is whole and was queued";
      }
      if (!DamageMarkerExists(file)) break;
    }
    resumeAndCheck(where, random, true);
    if (HasFatalFailure()) return;
  }
}

// A long URL's companion damaged (a byte of its text changed): opened, saved
// at once and opened again (the repair runs), the Ready count each save
// writes is that of the Ready list, and every page of the site is in one list.
TEST_F(IntegritySweepTest, ACompanionDamagedKeepsTheSavedReadyCountThatOfTheList) {
  reference();
  newProjectFolder();
  fs::copy_file(dir / "ref/ref.mrv", file);
  // The long query's last characters lie in a companion, as UTF-16.
  const std::u16string tail = ansiToUtf16(longQuery.substr(longQuery.size() - 300));
  ASSERT_TRUE(test::changeFileBytes(file, [&](std::string& Bytes) {
    const size_t at = Bytes.find(std::string(reinterpret_cast<const char*>(tail.data()), tail.size() * 2));
    if (at == std::string::npos) return false;
    Bytes[at + 301] = char(Bytes[at + 301] ^ 0x01);
    return true;
  }));
  for (int opens = 0; opens < 3; ++opens) {
    SCOPED_TRACE(testing::Message() << "open " << opens);
    int ready = 0;
    {
      Project p = project();
      ASSERT_NO_FATAL_FAILURE(open(p));
      checkProject(p, false, "companion damaged");
      // The first load met the damage; the second open repaired it.
      EXPECT_EQ(DamageMarkerExists(file), opens == 0);
      ready = p.dl->Ready.Count();
      if (opens > 0) {
        // Repaired: every page of the site is listed.
        for (const std::string& u : siteUrls)
          EXPECT_TRUE(p.dl->Ready.ContainsURL(erAggresive, utf8ToUtf16(u)) ||
                      p.dl->Queue.ContainsURL(erAggresive, utf8ToUtf16(u)))
              << u.substr(0, 120) << " is in no list";
      }
      ASSERT_TRUE(p.doc->Save(false)) << p.doc->SaveError();
    }
    TQuickDocReader header;
    ASSERT_TRUE(header.Read(file, ""));
    EXPECT_EQ(header.ReadyLinks, ready);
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
