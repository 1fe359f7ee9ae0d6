// Whole-site crawl: Mirravane (1 and 8 connections, with the program's pauses and
// without any) against wget -r -np and httrack (1 and 8 connections), each into its
// own temporary folder, on a generated site served on loopback with the same depth
// limit. Prints pages per second, bytes fetched and stored, and the ratios; then the
// peak memory per 10,000 queued links, measured in a child process.
//
//   crawl_bench [--sections N] [--budget SECONDS] [--zero-only 1]
//
// --zero-only 1 runs only Mirravane without pauses (for profiling).
// --budget (seconds) caps the runs with the program's pauses (slow by design) and
// the peers' runs (httrack paces itself); the pages per second of a capped run are
// those of the part it did.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/admission.h"
#include "engine/crawl_test_fakes.h"
#include "engine/download_thread_manager.h"
#include "engine/fetch_content.h"
#include "engine/nimb_download.h"
#include "engine/test_site_test_support.h"
#include "foundation/exception.h"
#include "foundation/main_thread_invoker.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Records as files in a folder: one file per stored content.
class FolderDocument : public mv::test::NullDocument {
public:
  explicit FolderDocument(fs::path Folder) : folder_(std::move(Folder)) {}
  void SetContent(const std::u16string&, const mv::FetchContent& Content) override {
    const std::string bytes = Content.ReadAll();
    const fs::path file = folder_ / (std::to_string(next_++) + ".dat");
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out) throw Exception("cannot write " + file.string());
  }

private:
  fs::path folder_;
  std::atomic<int> next_{0};
};

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "mvcrawl-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::int64_t folderBytes(const fs::path& Folder) {
  std::int64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(Folder))
    if (e.is_regular_file()) total += std::int64_t(e.file_size());
  return total;
}

struct Result {
  std::string name;
  bool ran = false;
  bool capped = false;
  double seconds = 0;
  int requests = 0;
  std::int64_t fetched = 0, stored = 0;
  double pagesPerSecond() const { return seconds > 0 ? requests / seconds : 0; }
};

int requestCount(const mv::test::SiteServers& Servers) {
  int n = 0;
  for (const auto& [key, count] : Servers.Requests()) n += count;
  return n;
}

Result runMirravane(const mv::test::SiteShape& Shape, int Threads, bool ZeroSleep, double Budget) {
  Result r;
  r.name = std::string("Mirravane ") + std::to_string(Threads) + (Threads == 1 ? " conn" : " conns") +
           (ZeroSleep ? ", no pauses" : ", pauses");
  mv::test::SiteServers servers(Shape);
  TempFolder folder;
  FolderDocument doc(folder.path);
  mv::QueueInvoker invoker;
  mv::setMainThreadInvoker(&invoker);
  const mv::CrawlTiming timing = ZeroSleep ? mv::CrawlTiming::zeroSleep() : mv::CrawlTiming{};
  TDownloadThreadManager* pool = nullptr;
  {
    TNimbDownload dl(
        [&](TNimbDownload& owner) {
          auto p = std::make_unique<TDownloadThreadManager>(owner, timing);
          pool = p.get();
          return p;
        },
        timing);
    dl.SetNimbDocument(&doc);
    mv::InstallAdmission(dl, timing);
    dl.Settings().General.SetBaseURL({servers.Site().StartURL()});
    dl.Settings().System.SetThreadsCount(Threads);
    dl.Settings().AutoSave.SetEnabled(false);
    const auto start = Clock::now();
    dl.StartDownload();
    const bool done = invoker.pumpUntil([&] { return dl.State() == edsReady && pool->Count() == 0; },
                                        std::chrono::milliseconds(long(Budget * 1000)));
    if (!done) {
      r.capped = true;
      dl.Stop(CRUser);
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  invoker.processPending();
  mv::setMainThreadInvoker(nullptr);
  r.ran = true;
  r.requests = requestCount(servers);
  r.fetched = servers.BytesServed();
  r.stored = folderBytes(folder.path);
  return r;
}

// Runs a program without a shell, its output thrown away; its exit status, -2 when
// it was ended for running past Budget seconds.
int run(const std::vector<std::string>& Args, double Budget = 0) {
  std::vector<char*> argv;
  for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (Budget > 0) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(long(Budget * 1000));
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(pid, SIGKILL);  // httrack takes its time to wind up after SIGTERM
        waitpid(pid, &status, 0);
        return -2;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have(const std::string& Program) { return run({"sh", "-c", "command -v " + Program}) == 0; }

// Level limit L: wget's depth L, httrack's mirror depth L + 1 (it counts the start page).
Result runPeer(const std::string& Name, const mv::test::SiteShape& Shape,
               const std::function<std::vector<std::string>(const std::string& Url, const fs::path& Dir)>& Args,
               const std::string& Program, double Budget) {
  Result r;
  r.name = Name;
  if (!have(Program)) return r;
  mv::test::SiteServers servers(Shape);
  TempFolder folder;
  const auto start = Clock::now();
  r.capped = run(Args(servers.Site().StartURL(), folder.path), Budget) == -2;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.ran = true;
  r.requests = requestCount(servers);
  r.fetched = servers.BytesServed();
  r.stored = folderBytes(folder.path);
  return r;
}

// The child: the peak resident memory per 10,000 of 100,000 queued links, in KiB.
int queueChild() {
  mv::QueueInvoker invoker;
  mv::setMainThreadInvoker(&invoker);
  long before = 0, after = 0;
  {
    TNimbDownload dl;
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    before = u.ru_maxrss;
    const std::u16string base = u"http://127.0.0.1:8080/site/index.html";
    for (int i = 0; i < 100000; ++i) {
      PNimbLink link = TNimbLink::Create(base);
      link->SetLinkText(mv::utf8ToUtf16("/site/s" + std::to_string(i % 97) + "/page" + std::to_string(i) + ".html"));
      link->Level = 1 + i % 10;
      dl.Queue.Add(link);
    }
    getrusage(RUSAGE_SELF, &u);
    after = u.ru_maxrss;
    invoker.processPending();
  }
  mv::setMainThreadInvoker(nullptr);
  std::printf("%ld\n", (after - before) / 10);
  return 0;
}

std::optional<long> queueMemory(const char* Self) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string arg = "--queue-child";
  char* argv[] = {const_cast<char*>(Self), arg.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) return std::nullopt;
  return std::atol(out.c_str());
}

void print(const Result& r) {
  if (!r.ran) {
    std::printf("%-34s  (not installed)\n", r.name.c_str());
    return;
  }
  std::printf("%-34s %8.2f s %7d req %9.1f pages/s %11lld B fetched %11lld B stored%s\n", r.name.c_str(), r.seconds,
              r.requests, r.pagesPerSecond(), (long long)r.fetched, (long long)r.stored,
              r.capped ? "  (capped)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--queue-child") return queueChild();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  mv::test::SiteShape shape;
  shape.Seed = 2024;
  shape.Sections = 20;
  shape.PagesPerSection = 50;
  shape.LeavesPerPage = 3;
  shape.Images = 200;
  shape.Missing = 40;
  shape.RedirectChains = 20;
  shape.PageFiller = 3000;
  double budget = 20;
  bool zeroOnly = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--sections") shape.Sections = std::atoi(argv[i + 1]);
    if (opt == "--budget") budget = std::atof(argv[i + 1]);
    if (opt == "--zero-only") zeroOnly = std::atoi(argv[i + 1]) != 0;
    if (opt == "--serve") {  // serves the site for a while, for trying a peer by hand
      mv::test::SiteServers servers(shape, std::getenv("CLOSE_EACH") != nullptr);
      std::printf("%s\n", servers.Site().StartURL().c_str());
      std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[i + 1])));
      std::printf("%d requests\n", requestCount(servers));
      return 0;
    }
  }
  {
    mv::test::SiteServers probe(shape);
    std::printf("site: %zu resources, %zu to store with a new project's settings, level limit %d\n",
                probe.Site().Nodes().size(), probe.Site().Expected(mv::test::GeneratedSite::Outcome::Ready).size(),
                shape.LevelLimit);
  }
  const std::string depth = std::to_string(shape.LevelLimit);
  const std::string httrackDepth = std::to_string(shape.LevelLimit + 1);
  std::vector<Result> results;
  for (int threads : {1, 8}) results.push_back(runMirravane(shape, threads, true, 600));
  if (zeroOnly) {
    for (const Result& r : results) print(r);
    return 0;
  }
  for (int threads : {1, 8}) results.push_back(runMirravane(shape, threads, false, budget));
  results.push_back(runPeer("wget -r -np (1 conn)", shape,
                            [&](const std::string& url, const fs::path& dir) {
                              return std::vector<std::string>{"wget", "-r", "-np", "-l", depth, "-q", "-e",
                                                              "robots=off", "-P", dir.string(), url};
                            },
                            "wget", budget));
  for (int threads : {1, 8}) {
    results.push_back(runPeer("httrack " + std::to_string(threads) + (threads == 1 ? " conn" : " conns"), shape,
                              [&](const std::string& url, const fs::path& dir) {
                                return std::vector<std::string>{
                                    "httrack", url, "-O", dir.string(), "-r" + httrackDepth,
                                    "-c" + std::to_string(threads), "-%c1000", "-%N0", "-A100000000", "-%!", "-s0",
                                    "-q", "-Q", "-%v0", "-I0"};
                              },
                              "httrack", budget));
  }
  std::printf("\n");
  for (const Result& r : results) print(r);
  const Result& wget = results[4];
  if (wget.ran && wget.pagesPerSecond() > 0) {
    std::printf("\nratios to wget (pages/s), goals: >= 1.0 with 1 connection, >= 2.0 with 8, no pauses\n");
    for (const Result& r : results)
      if (r.ran && &r != &wget)
        std::printf("  %-34s %6.2f x\n", r.name.c_str(), r.pagesPerSecond() / wget.pagesPerSecond());
  }
  if (const auto kib = queueMemory(argv[0]))
    std::printf("\npeak RSS per 10,000 queued links (100,000 queued): %ld KiB\n", *kib);
  else
    std::printf("\npeak RSS per 10,000 queued links: the child failed\n");
  return 0;
}
