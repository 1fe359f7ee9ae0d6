// Whole-site crawl: the whole program (the project window offscreen with its views
// and site tree, the document writing its work folder, the save at the end; each
// crawl in a child process) against wget -r -np and an unpaced httrack, on a
// generated site served on loopback and on the Apache manual of Debian's
// apache2-doc served by nginx, with 1 and 8 connections.
//
//   crawl_bench [--sections N] [--apache FOLDER|0] [--links N] [--conns 1,8] [--paced 0]
//               [--budget SECONDS] [--only-program 1]
//   crawl_bench --engine 1 [--sections N] [--budget SECONDS] [--zero-only 1]
//   crawl_bench --only-admission 1 [--links N] [--paced 1]
//   crawl_bench --sizes N[,N...] [--size-large LARGE] [--conns 1,8]
//   crawl_bench --session MINUTES [--sections N] [--conns N]
//
// Each site gets the program without pauses (its own cost) and with the pauses it
// makes for a user (100 ms after every GET, 1 ms for each admitted link; --paced 0
// leaves these rows out), each with the crawl's time, the save's and both; the peers
// with their time. The ratios are pages per second over the peer's (crawl alone,
// and crawl + save: a peer's files are final when it exits, ours after the save).
// A run that did not end within its budget (--budget for the peers, 300 s by
// default; an hour for ours) prints "did not finish" and gets no ratio; a peer
// that made fewer than a handful of requests in its first seconds (paced or
// stalled) is stopped and gets no row. Completeness: on the generated site the
// program's Ready and Failed lists must be the site's expected sets, on the Apache
// manual the pages answered to the program the ones answered to wget, each Ready;
// a row that differs fails and gets no ratio. The paced rows' processor time a
// request goes beside the unpaced one's (goal: at most twice). Every row names the
// machine's load (1-minute average from /proc/loadavg, before and after it). Then
// the admission of one page with N links (200,000 by default; 0 leaves it out).
// Each goal gets a "verdict:" line; a row of ours incomplete or unfinished, or a
// goal not met, makes the benchmark exit with 1.
// --only-program 1 runs the program's rows on the generated site alone.
// --engine 1 runs the crawl engine alone (no window, records as loose files) against
// the same peers on the generated site; --zero-only 1 runs only its unpaced rows
// (for profiling). --only-admission 1 runs that admission alone
// (with --paced 1 as the program runs: 1 ms for each admitted link). --sizes runs the
// whole program on generated sites of about each N pages (one N: N and LARGE,
// 100,000 by default) with each number of connections, and prints the time per
// page, the memory grown per link, the save against cp of its file and the
// project reopened until the window shows it (its file cached, then dropped
// from the page cache), each against its goal, and checks the copy against the
// site's expected pages.
// --session MINUTES runs one program for that long on the generated site, one
// project window: cycles of crawl and save, every page fetched from the local
// server and a search, with the last of --conns (8 by default); its resident
// memory idle and after every cycle goes to stderr as it runs, a summary to stdout.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_goals.h"
#include "bench/crawl_bench_program.h"
#include "engine/admission.h"
#include "engine/crawl_test_fakes.h"
#include "engine/download_thread_manager.h"
#include "engine/fetch_content.h"
#include "engine/nimb_download.h"
#include "engine/test_site_test_support.h"
#include "foundation/exception.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/run_program_test_support.h"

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
  // MV_BENCH_KEEP=1 leaves it (named on stderr), for profiling its project.
  ~TempFolder() {
    if (std::getenv("MV_BENCH_KEEP")) {
      std::fprintf(stderr, "kept %s\n", path.c_str());
      return;
    }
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

// The machine's load: the 1-minute average of /proc/loadavg.
std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string first;
  in >> first;
  return first;
}

// The load before and after a run.
struct Load {
  std::string before = loadAverage(), after;
  void end() { after = loadAverage(); }
  std::string text() const { return "load " + (before == after ? before : before + "-" + after); }
};

struct Result {
  std::string name;
  bool ran = false;
  bool capped = false;
  bool refused = false;  // too few requests in its first seconds: paced or stalled
  double seconds = 0;
  int requests = 0;
  std::int64_t fetched = 0, stored = 0;
  Load load;
  double pagesPerSecond() const { return seconds > 0 ? requests / seconds : 0; }
  bool finished() const { return ran && !capped && !refused; }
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
  r.load = Load();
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
  r.load.end();
  invoker.processPending();
  mv::setMainThreadInvoker(nullptr);
  r.ran = true;
  r.requests = requestCount(servers);
  r.fetched = servers.BytesServed();
  r.stored = folderBytes(folder.path);
  return r;
}

// A peer that made fewer than kHandful requests in its first kProbe is paced or
// stalled: it is stopped and gets no row.
constexpr int kHandful = 5;
constexpr auto kProbe = std::chrono::seconds(3);

// Runs a program without a shell, its output thrown away; its exit status, -2 when
// it was ended for running past Budget seconds, -3 when Requests (the requests made
// so far) stayed under a handful in its first seconds.
int run(const std::vector<std::string>& Args, double Budget = 0, const std::function<int()>& Requests = {}) {
  if (Budget <= 0) return mv::test::runProgram(Args);
  const pid_t pid = mv::test::spawnQuiet(Args);
  if (pid < 0) return -1;
  int status = 0;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(long(Budget * 1000));
  bool probed = !Requests;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    const bool stalled = !probed && Clock::now() > start + kProbe && Requests() < kHandful;
    if (!probed && Clock::now() > start + kProbe) probed = true;
    if (stalled || Clock::now() > deadline) {
      kill(pid, SIGKILL);  // httrack takes its time to wind up after SIGTERM
      waitpid(pid, &status, 0);
      return stalled ? -3 : -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return mv::test::exitCodeOf(status);
}

bool have(const std::string& Program) { return run({"sh", "-c", "command -v " + Program}) == 0; }

// The peers' arguments. httrack unpaced: no limit of connections a second or of
// transfer rate, past its built-in limits; it tests no link before fetching it.
std::vector<std::string> wgetArgs(const std::string& Url, int Level, const fs::path& Dir) {
  const std::string depth = Level >= 50 ? "inf" : std::to_string(Level);
  return {"wget", "-r", "-np", "-l", depth, "-q", "-e", "robots=off", "-P", Dir.string(), Url};
}
std::vector<std::string> httrackArgs(const std::string& Url, int Level, int Threads, const fs::path& Dir) {
  return {"httrack", Url, "-O", Dir.string(), "-r" + std::to_string(Level + 1), "-c" + std::to_string(Threads),
          "-%!", "-%c0", "-A0", "-s0", "-q", "-Q", "-%v0", "-I0"};
}
std::string connsName(int Threads) { return std::to_string(Threads) + (Threads == 1 ? " conn" : " conns"); }

// Level limit L: wget's depth L, httrack's mirror depth L + 1 (it counts the start page).
Result runPeer(const std::string& Name, const mv::test::SiteShape& Shape,
               const std::function<std::vector<std::string>(const std::string& Url, const fs::path& Dir)>& Args,
               const std::string& Program, double Budget) {
  Result r;
  r.name = Name;
  if (!have(Program)) return r;
  mv::test::SiteServers servers(Shape);
  TempFolder folder;
  r.load = Load();
  const auto start = Clock::now();
  const int rc = run(Args(servers.Site().StartURL(), folder.path), Budget, [&] { return requestCount(servers); });
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.load.end();
  r.capped = rc == -2;
  r.refused = rc == -3;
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

// ---- the whole program ----

// Runs a program, its standard output captured; nullopt when it failed.
// The non-empty parts of Text between the Separator characters.
std::vector<std::string> partsOf(const std::string& Text, char Separator) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : Text + Separator) {
    if (c != Separator) {
      part += c;
    } else if (!part.empty()) {
      parts.push_back(std::exchange(part, {}));
    }
  }
  return parts;
}

std::optional<std::string> capture(const std::vector<std::string>& Args) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  std::vector<char*> argv;
  for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // The program's children: the build beside this one that links the program's
  // allocator, else this one.
  // (By its real path: a wrapping program would read /proc/self/exe as its own.)
  std::string self = "/proc/self/exe";
  if (char* real = realpath("/proc/self/exe", nullptr)) {
    std::string program(real);
    free(real);
    self = program;
    program = program.substr(0, program.rfind('/') + 1) + "crawl_bench_program";
    // MV_BENCH_SYSTEM_ALLOC=1: this one (a heap profiler sees only the
    // system allocator's calls).
    if (access(program.c_str(), X_OK) == 0 && std::getenv("MV_BENCH_SYSTEM_ALLOC") == nullptr) self = program;
  }
  // MV_BENCH_WRAP="perf record -g -o FILE" (words split at spaces): each crawl
  // child runs under that program, for profiling.
  std::vector<std::string> wrap;
  if (const char* w = std::getenv("MV_BENCH_WRAP"); w && Args.size() > 1 && Args[1] == "--program-child")
    wrap = partsOf(w, ' ');
  if (!wrap.empty()) {
    wrap.push_back(self);
    self = wrap.front();
    std::vector<char*> wrapped;
    for (const std::string& w : wrap) wrapped.push_back(const_cast<char*>(w.c_str()));
    argv.insert(argv.begin() + 1, wrapped.begin() + 1, wrapped.end());
  }
  pid_t pid = 0;
  const int rc = wrap.empty() ? posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ)
                              : posix_spawnp(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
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
  // The child's own line is the last that starts with a figure: a wrapping
  // program may print around it.
  std::optional<std::string> last;
  for (std::string& line : partsOf(out, '\n'))
    if (std::isdigit(static_cast<unsigned char>(line[0])) != 0) last = std::move(line);
  return last;
}

// A site under test: its start URL, level limit and request counter, and what a
// complete copy holds.
struct Site {
  std::string name;
  std::string url;
  int level = 10;
  std::function<int()> requests;
  std::function<std::int64_t()> bytes;
  // The generated site: the URLs a new project's crawl files as Ready and as Failed.
  std::set<std::string> expectedReady, expectedFailed;
  // The Apache manual: the paths answered 200 or redirected from request number From on.
  std::function<std::set<std::string>(int From)> answered;
};

struct ProgramResult : Result {
  long idleKiB = 0, peakKiB = 0;
  long saveStartKiB = 0, savePeakKiB = 0;
  double save = 0, cpu = 0;
  int ready = 0, failed = 0, queued = 0;
  std::set<std::string> readyUrls, failedUrls;
  double withSave() const { return seconds + save; }
};

// A run's completeness: empty when not checked; failed rows get no ratio.
struct Check {
  bool checked = false, ok = false;
  std::string text;
};

std::set<std::string> readLines(const fs::path& File) {
  std::set<std::string> out;
  std::ifstream in(File);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.insert(line);
  return out;
}

// How Got differs from Want: "" when equal.
std::string difference(const std::string& What, const std::set<std::string>& Got, const std::set<std::string>& Want) {
  std::vector<std::string> missing, extra;
  std::set_difference(Want.begin(), Want.end(), Got.begin(), Got.end(), std::back_inserter(missing));
  std::set_difference(Got.begin(), Got.end(), Want.begin(), Want.end(), std::back_inserter(extra));
  if (missing.empty() && extra.empty()) return {};
  std::string out = What + ": " + std::to_string(missing.size()) + " of " + std::to_string(Want.size()) +
                    " missing, " + std::to_string(extra.size()) + " more";
  if (!missing.empty()) out += " (missing " + missing.front() + ")";
  if (!extra.empty()) out += " (more " + extra.front() + ")";
  return out;
}

// The saved project's folder (its site.mrv) after a crawl, before it goes.
using AfterSave = std::function<void(const fs::path& Folder)>;

ProgramResult runProgram(const Site& S, int Threads, long Links = 0, bool Paced = false,
                         const AfterSave& After = {}) {
  ProgramResult r;
  r.name = "Mirravane " + connsName(Threads) + (Paced ? ", as the program runs" : ", no pauses");
  TempFolder folder;
  const int requests0 = S.requests();
  const std::int64_t bytes0 = S.bytes();
  r.load = Load();
  const auto out = capture({"crawl_bench", "--program-child", S.url, std::to_string(Threads),
                            std::to_string(S.level), folder.path.string(), std::to_string(Links), Paced ? "1" : "0"});
  r.load.end();
  if (!out) return r;
  int done = 0;
  std::sscanf(out->c_str(), "%ld %ld %lf %lf %d %d %d %lf %d %ld %ld", &r.idleKiB, &r.peakKiB, &r.seconds, &r.save,
              &r.ready, &r.failed, &r.queued, &r.cpu, &done, &r.saveStartKiB, &r.savePeakKiB);
  r.ran = true;
  r.capped = done == 0;
  r.requests = S.requests() - requests0;
  r.fetched = S.bytes() - bytes0;
  r.readyUrls = readLines(folder.path / "ready.txt");
  r.failedUrls = readLines(folder.path / "failed.txt");
  if (After) After(folder.path);
  return r;
}

Result runPeerOn(const std::string& Name, const Site& S, const std::string& Program, double Budget,
                 const std::function<std::vector<std::string>(const fs::path& Dir)>& Args) {
  Result r;
  r.name = Name;
  if (!have(Program)) return r;
  TempFolder folder;
  const int requests0 = S.requests();
  const std::int64_t bytes0 = S.bytes();
  r.load = Load();
  const auto start = Clock::now();
  const int rc = run(Args(folder.path), Budget, [&] { return S.requests() - requests0; });
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.load.end();
  r.capped = rc == -2;
  r.refused = rc == -3;
  r.ran = true;
  r.requests = S.requests() - requests0;
  r.fetched = S.bytes() - bytes0;
  r.stored = folderBytes(folder.path);
  return r;
}

int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

bool listening(int Port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(std::uint16_t(Port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// nginx serving a folder's parent on loopback, in the foreground of a child
// process, its access log counting the requests (status, bytes, path).
class Nginx {
public:
  explicit Nginx(const fs::path& Root) {
    port_ = freePort();
    fs::create_directories(prefix_.path / "logs");
    std::ofstream(prefix_.path / "nginx.conf")
        << "daemon off;\nworker_processes 1;\npid " << (prefix_.path / "nginx.pid").string() << ";\n"
        << "error_log " << (prefix_.path / "logs/error.log").string() << ";\n"
        << "events { worker_connections 512; }\n"
        << "http {\n  include /etc/nginx/mime.types;\n  default_type application/octet-stream;\n"
        << "  log_format bytes '$status $body_bytes_sent $request_uri';\n"
        << "  access_log " << log().string() << " bytes;\n"
        << "  sendfile on;\n  keepalive_requests 100000;\n"
        << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << Root.parent_path().string()
        << ";\n  }\n}\n";
    std::vector<std::string> args{"nginx", "-p", prefix_.path.string(), "-c", (prefix_.path / "nginx.conf").string()};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "nginx", nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (pid_ && !listening(port_) && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    root_ = Root.filename().string();
  }
  ~Nginx() {
    if (!pid_) return;
    kill(pid_, SIGQUIT);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  bool running() const { return pid_ != 0 && listening(port_); }
  std::string url(const std::string& Path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + root_ + "/" + Path;
  }
  int requests() const {
    std::ifstream in(log());
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  std::int64_t bytes() const {
    std::ifstream in(log());
    std::int64_t n = 0;
    for (std::string line; std::getline(in, line);)
      if (const size_t at = line.find(' '); at != std::string::npos) n += std::atoll(line.c_str() + at + 1);
    return n;
  }
  // The paths answered 200 or redirected (a redirect is a page of its own) from
  // request number From on.
  std::set<std::string> answered(int From) const {
    std::ifstream in(log());
    std::set<std::string> out;
    int n = 0;
    for (std::string line; std::getline(in, line); ++n)
      if (n >= From && (line.compare(0, 4, "200 ") == 0 || line.compare(0, 3, "301") == 0 ||
                        line.compare(0, 3, "302") == 0))
        if (const size_t at = line.find(' ', 4); at != std::string::npos) out.insert(line.substr(at + 1));
    return out;
  }

private:
  fs::path log() const { return prefix_.path / "logs/access.log"; }
  TempFolder prefix_;
  int port_ = 0;
  pid_t pid_ = 0;
  std::string root_;
};

// Why a run has no figure, or "" when it has.
std::string noFigure(const Result& r) {
  if (!r.ran) return "(not installed or failed)";
  if (r.refused)
    return "refused: fewer than " + std::to_string(kHandful) + " requests in its first " +
           std::to_string(kProbe.count()) + " s (paced or stalled)";
  if (r.capped) return "did not finish (stopped after " + std::to_string(r.requests) + " requests)";
  return {};
}

// Rows of ours that did not finish or were incomplete, and goals not met: the
// benchmark then exits non-zero.
int failures = 0;

// One goal's verdict on a line of its own.
void verdict(const std::string& What, const std::string& Value, const std::string& Goal, bool Met) {
  std::printf("    verdict: %s: %s (goal %s): %s\n", What.c_str(), Value.c_str(), Goal.c_str(), Met ? "met" : "not met");
  if (!Met) ++failures;
}

std::string format(const char* Format, double Value) {
  char text[64];
  std::snprintf(text, sizeof text, Format, Value);
  return text;
}

void printProgram(const ProgramResult& r, const Check& c = {}) {
  if (const std::string why = noFigure(r); !why.empty()) {
    std::printf("  %-42s %s  %s\n", r.name.c_str(), why.c_str(), r.load.text().c_str());
    ++failures;
    return;
  }
  if (c.checked && !c.ok) ++failures;
  std::printf("  %-42s crawl %7.2f s  save %6.2f s  crawl + save %7.2f s  %6d req  %5d ready  %4d failed  "
              "idle %6.1f MiB  peak +%5.1f MiB  cpu %6.2f s  %s  %s\n",
              r.name.c_str(), r.seconds, r.save, r.withSave(), r.requests, r.ready, r.failed, r.idleKiB / 1024.0,
              (r.peakKiB - r.idleKiB) / 1024.0, r.cpu, r.load.text().c_str(),
              c.checked ? (c.ok ? "complete: " + c.text : "INCOMPLETE: " + c.text).c_str() : "");
}

void printPeer(const Result& r, const Check& c = {}) {
  if (const std::string why = noFigure(r); !why.empty()) {
    // A peer that could not run leaves its goals unjudged.
    std::printf("  %-42s %s  %s\n", r.name.c_str(), why.c_str(), r.load.text().c_str());
    ++failures;
    return;
  }
  std::printf("  %-42s crawl %7.2f s  (its files final at exit)     %6d req  %11lld B stored  %s  %s\n",
              r.name.c_str(), r.seconds, r.requests, (long long)r.stored, r.load.text().c_str(),
              c.checked ? (c.ok ? "same pages: " + c.text : "differs: " + c.text).c_str() : "");
}

// The connection counts of the whole program's runs and httrack's (--conns 1,8).
std::vector<int> wholeConns{1, 8};
// Whether the program also runs with its own pauses (--paced 0 leaves it out).
bool wholePaced = true;

// Our row against one peer: pages per second over the peer's, crawl alone and
// crawl + save, with the goal where there is one (0: none).
void printRatio(const ProgramResult& Ours, const Check& Complete, const Result& Peer, double Goal) {
  std::printf("  %-42s vs %-24s ", Ours.name.c_str(), Peer.name.c_str());
  if (const std::string why = noFigure(Ours); !why.empty()) {
    std::printf("no ratio: ours %s\n", why.c_str());
    return;
  }
  if (Complete.checked && !Complete.ok) {
    std::printf("no ratio: ours incomplete\n");
    return;
  }
  if (const std::string why = noFigure(Peer); !why.empty()) {
    std::printf("no ratio: the peer %s\n", why.c_str());
    return;
  }
  const double peer = Peer.pagesPerSecond();
  const double crawl = Ours.pagesPerSecond() / peer;
  const double saved = (Ours.withSave() > 0 ? Ours.requests / Ours.withSave() : 0) / peer;
  std::printf("crawl %6.2f x  crawl + save %6.2f x", crawl, saved);
  if (Goal > 0) {
    const double goal = Goal * mv::bench::goalScale();
    std::printf("  goal >= %.1f: crawl %s, crawl + save %s", goal, crawl >= goal ? "met" : "not met",
                saved >= goal ? "met" : "not met");
    failures += int(crawl < goal) + int(saved < goal);
  }
  std::printf("  (%s / %s)\n", Ours.load.text().c_str(), Peer.load.text().c_str());
}

// A run's Ready and Failed lists against the generated site's expected sets.
Check expectedSets(const ProgramResult& r, const Site& S) {
  Check c;
  c.checked = true;
  std::string diff = difference("Ready", r.readyUrls, S.expectedReady);
  const std::string failed = difference("Failed", r.failedUrls, S.expectedFailed);
  diff += diff.empty() || failed.empty() ? failed : "; " + failed;
  c.ok = diff.empty();
  c.text = c.ok ? std::to_string(r.readyUrls.size()) + " Ready and " + std::to_string(r.failedUrls.size()) +
                      " Failed as the site's expected sets"
                : diff;
  return c;
}

// The processor time a request with the program's own pauses beside the one
// without: waiting costs next to nothing, so at most twice.
void printProcessorARequest(const std::vector<ProgramResult>& Ours) {
  if (!wholePaced || Ours.size() < 2 * wholeConns.size()) return;
  std::printf("processor a request, as the program runs against no pauses (goal <= 2x):\n");
  for (size_t j = 0; j < wholeConns.size(); ++j) {
    const ProgramResult& bare = Ours[j];
    const ProgramResult& paced = Ours[wholeConns.size() + j];
    const std::string what = "Mirravane " + connsName(wholeConns[j]) + ", processor a request paced / unpaced";
    if (!bare.finished() || !paced.finished() || bare.requests <= 0 || paced.requests <= 0 || bare.cpu <= 0) {
      std::printf("  %s: no figure\n", what.c_str());
      continue;
    }
    const double a = bare.cpu * 1000.0 / bare.requests, b = paced.cpu * 1000.0 / paced.requests;
    std::printf("  %-42s no pauses %7.3f ms (%.2f s for %d req), as the program runs %7.3f ms (%.2f s for %d req)\n",
                ("Mirravane " + connsName(wholeConns[j])).c_str(), a, bare.cpu, bare.requests, b, paced.cpu,
                paced.requests);
    const double goal = 2.0 / mv::bench::goalScale();
    verdict(what, format("%.2fx", b / a), format("<= %.2gx", goal), b / a <= goal);
  }
}

void runSite(const Site& S, double Budget) {
  std::printf("\n%s: %s, level limit %d\n", S.name.c_str(), S.url.c_str(), S.level);
  std::vector<ProgramResult> ours;
  std::vector<std::set<std::string>> oursAnswered;
  for (bool paced : {false, true}) {
    if (paced && !wholePaced) continue;
    for (int threads : wholeConns) {
      const int from = S.requests();
      ours.push_back(runProgram(S, threads, 0, paced));
      oursAnswered.push_back(S.answered ? S.answered(from) : std::set<std::string>());
    }
  }
  std::vector<Result> peers;
  std::vector<std::set<std::string>> peersAnswered;
  auto peer = [&](const std::string& Name, const std::string& Program,
                  const std::function<std::vector<std::string>(const fs::path& Dir)>& Args) {
    const int from = S.requests();
    peers.push_back(runPeerOn(Name, S, Program, Budget, Args));
    peersAnswered.push_back(S.answered ? S.answered(from) : std::set<std::string>());
  };
  peer("wget -r -np (1 conn)", "wget", [&](const fs::path& dir) { return wgetArgs(S.url, S.level, dir); });
  for (int threads : wholeConns)
    peer("httrack " + connsName(threads), "httrack",
         [&](const fs::path& dir) { return httrackArgs(S.url, S.level, threads, dir); });

  // Completeness: the generated site's expected sets, or the pages answered to wget.
  const Result& wget = peers[0];
  const bool reference = S.answered && wget.finished();
  std::vector<Check> checks(ours.size()), peerChecks(peers.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    const ProgramResult& r = ours[i];
    Check& c = checks[i];
    if (!r.ran || r.capped) continue;
    if (!S.expectedReady.empty()) {
      c = expectedSets(r, S);
    } else if (reference) {
      c.checked = true;
      // The Ready pages' paths on the server.
      std::set<std::string> paths;
      for (const std::string& url : r.readyUrls) {
        const size_t host = url.find("://");
        const size_t path = host == std::string::npos ? std::string::npos : url.find('/', host + 3);
        paths.insert(path == std::string::npos ? url : url.substr(path));
      }
      std::string diff = difference("pages answered", oursAnswered[i], peersAnswered[0]);
      const std::string ready = difference("Ready", paths, peersAnswered[0]);
      diff += diff.empty() || ready.empty() ? ready : "; " + ready;
      c.ok = diff.empty();
      c.text = c.ok ? std::to_string(r.ready) + " Ready, the " + std::to_string(peersAnswered[0].size()) +
                          " pages answered to wget"
                    : diff;
    }
  }
  for (size_t i = 1; i < peers.size(); ++i) {
    if (!reference || !peers[i].finished()) continue;
    const std::string diff = difference("pages answered", peersAnswered[i], peersAnswered[0]);
    peerChecks[i] = {true, diff.empty(), diff.empty() ? "as wget's" : diff};
  }
  for (size_t i = 0; i < ours.size(); ++i) printProgram(ours[i], checks[i]);
  for (size_t i = 0; i < peers.size(); ++i) printPeer(peers[i], peerChecks[i]);
  printProcessorARequest(ours);
  std::printf("ratios (pages/s over the peer's; goals without pauses: >= 1.0 with 1 connection, >= 3.0 with 8):\n");
  for (size_t i = 0; i < ours.size(); ++i) {
    const ProgramResult& r = ours[i];
    const int threads = wholeConns[i % wholeConns.size()];
    const bool paced = i >= wholeConns.size();
    printRatio(r, checks[i], wget, paced ? 0 : threads == 1 ? 1.0 : 3.0);
    printRatio(r, checks[i], peers[1 + i % wholeConns.size()], 0);
  }
}

// One page with Count links to pages of its own folder (each answered 404).
void runAdmission(long Count, bool Paced = false) {
  httplib::Server server;
  std::string page = "<html><body>\n";
  for (long i = 0; i < Count; ++i) page += "<a href=\"p" + std::to_string(i) + ".html\">" + std::to_string(i) + "</a>\n";
  page += "</body></html>\n";
  std::atomic<int> requests{0};
  server.Get("/big/index.html", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content(page, "text/html");
  });
  server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.status = 404;
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  Site s;
  s.name = "admission";
  s.url = "http://127.0.0.1:" + std::to_string(port) + "/big/index.html";
  s.level = 10;
  s.requests = [&] { return requests.load(); };
  s.bytes = [] { return std::int64_t(0); };
  const ProgramResult r = runProgram(s, 1, Count, Paced);
  while (!server.is_running()) std::this_thread::yield();
  server.stop();
  t.join();
  if (!r.ran || r.capped) {
    std::printf("\nadmission of one page with %ld links: %s\n", Count, r.ran ? "did not finish" : "the child failed");
    ++failures;
    return;
  }
  // The processor time beside the wall time: the crawl's threads run at the
  // project's (idle) priority, so the wall time follows the machine's load.
  std::printf("\nadmission of one page with %ld links (window, 1 conn%s): %.2f s, %.0f links/s (goal >= 50,000), "
              "%.2f s CPU (%.1f us per link)%s\n",
              Count, Paced ? ", as the program runs: 1 ms a link" : "", r.seconds, r.seconds > 0 ? double(Count) / r.seconds : 0.0, r.cpu,
              Count > 0 ? r.cpu * 1e6 / double(Count) : 0.0, r.capped ? "  (capped)" : "");
  const double rate = r.seconds > 0 ? double(Count) / r.seconds : 0.0, goal = 50000 * mv::bench::goalScale();
  verdict("admission of one page with " + std::to_string(Count) + " links" + (Paced ? ", paced" : ""),
          format("%.0f links/s", rate), format(">= %.0f links/s", goal), rate >= goal);
}

// Seconds to copy File beside itself with cp and write the copy to the disk
// (the save writes its file to the disk too); negative when cp failed.
double copySeconds(const fs::path& File) {
  const fs::path copy = File.string() + ".copy";
  const auto start = Clock::now();
  const int rc = run({"cp", File.string(), copy.string()}, 3600, {});
  if (rc != 0) return -1;
  const int fd = open(copy.c_str(), O_RDONLY);
  if (fd < 0 || fsync(fd) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  close(fd);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::error_code ec;
  fs::remove(copy, ec);
  return seconds;
}

struct Reopened {
  bool ran = false, capped = false;
  long idleKiB = 0, peakKiB = 0;
  double loaded = 0, shown = 0;
  int ready = 0;
};

// The saved project opened in the window by a child of its own; Cold: its file's
// pages dropped from the page cache first (written to the disk, then let go).
Reopened reopen(const fs::path& Folder, bool Cold) {
  Reopened r;
  if (Cold) {
    const fs::path file = Folder / "site.mrv";
    const int fd = open(file.c_str(), O_RDONLY);
    if (fd < 0) return r;
    const bool dropped = fsync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    close(fd);
    if (!dropped) return r;
  }
  const auto out = capture({"crawl_bench", "--reopen-child", Folder.string()});
  if (!out) return r;
  int done = 0;
  r.ran = std::sscanf(out->c_str(), "%ld %ld %lf %d %d %lf", &r.idleKiB, &r.peakKiB, &r.loaded, &r.ready, &done,
                      &r.shown) == 6;
  r.capped = done == 0;
  return r;
}

// The goals of --sizes.
constexpr double kFlatWithin = 1.5;    // the time a page, largest over smallest
constexpr double kMostKBALink = 1.0;   // resident memory grown a link
constexpr double kMostSaveOverCp = 2;  // the save against cp + fsync of its file
constexpr double kMostSavePeakMB = 200, kMostReopenSeconds = 3, kMostReopenPeakMB = 300;

void printReopened(const Reopened& r, const std::string& What) {
  if (!r.ran || r.capped) {
    std::printf("      %s: %s\n", What.c_str(), r.ran ? "did not finish" : "failed");
    ++failures;
    return;
  }
  const double peakMB = double(r.peakKiB - r.idleKiB) / 1024.0;
  std::printf("      %s: loaded %6.2f s, shown %6.2f s, peak - idle %7.1f MiB, %d ready\n", What.c_str(), r.loaded,
              r.shown, peakMB, r.ready);
  verdict(What + ", time until shown", format("%.2f s", r.shown), format("<= %.0f s", kMostReopenSeconds),
          r.shown <= kMostReopenSeconds);
  verdict(What + ", peak over idle", format("%.1f MiB", peakMB), format("<= %.0f MB", kMostReopenPeakMB),
          peakMB * 1.048576 <= kMostReopenPeakMB);
}

// The whole program on generated sites of about each of Sizes pages, with each
// of Conns connections: the time per page, the resident memory grown per link,
// the save against a copy of its file, and the project reopened (its file
// cached, then not), each with its goal's verdict; the copy is checked against
// the site's expected pages.
void runSizes(const std::vector<long>& Sizes, const std::vector<int>& Conns) {
  std::printf("\nsizes: the whole program, no pauses; goals: time per page flat (within %.1fx), <= %.0f KB per link, "
              "save <= %.0fx cp of its file, save peak <= %.0f MB over its start, reopen until shown <= %.0f s and "
              "%.0f MB (its file cached and not)\n",
              kFlatWithin, kMostKBALink, kMostSaveOverCp, kMostSavePeakMB, kMostReopenSeconds, kMostReopenPeakMB);
  std::vector<std::vector<double>> msAPage(Conns.size());
  for (long pages : Sizes) {
    if (pages <= 0) continue;
    mv::test::SiteShape shape;
    shape.Seed = 7;
    shape.LeavesPerPage = 2;
    shape.Sections = std::max(1, int(pages / 1000));
    shape.PagesPerSection = std::max(1, int(pages / (shape.Sections * 3)));
    shape.Images = 50;
    shape.Missing = 10;
    shape.RedirectChains = 2;
    shape.MazeDepth = 5;
    shape.PageFiller = 1000;
    mv::test::SiteServers servers(shape);
    Site s;
    s.name = "generated site";
    s.url = servers.Site().StartURL();
    s.level = shape.LevelLimit;
    s.requests = [&] { return requestCount(servers); };
    s.bytes = [&] { return servers.BytesServed(); };
    s.expectedReady = servers.Site().Expected(mv::test::GeneratedSite::Outcome::Ready);
    s.expectedFailed = servers.Site().Expected(mv::test::GeneratedSite::Outcome::Failed);
    for (size_t k = 0; k < Conns.size(); ++k) {
      const int threads = Conns[k];
      double cp = -1;
      std::uintmax_t fileBytes = 0;
      Reopened warm, cold;
      const ProgramResult r = runProgram(s, threads, 0, false, [&](const fs::path& Folder) {
        std::error_code ec;
        fileBytes = fs::file_size(Folder / "site.mrv", ec);
        cp = copySeconds(Folder / "site.mrv");
        warm = reopen(Folder, false);
        cold = reopen(Folder, true);
      });
      const std::string row = std::to_string(servers.Site().Nodes().size()) + " resources, " + connsName(threads);
      if (!r.finished()) {
        std::printf("  %7zu resources, %s: %s\n", servers.Site().Nodes().size(), connsName(threads).c_str(),
                    r.ran ? "did not finish" : "the child failed");
        ++failures;
        continue;
      }
      const Check complete = expectedSets(r, s);
      const long links = long(r.ready) + r.failed + r.queued;
      const double kbALink = links > 0 ? double(r.peakKiB - r.idleKiB) * 1.024 / double(links) : 0.0;
      const double ms = r.ready > 0 ? r.seconds * 1000.0 / r.ready : 0.0;
      msAPage[k].push_back(ms);
      std::printf("  %7zu resources, %s: %8.2f s, %7d ready, %5d failed, %7.3f ms per page, peak - idle %7.1f MiB, "
                  "%5.2f KB per link  %s  %s\n",
                  servers.Site().Nodes().size(), connsName(threads).c_str(), r.seconds, r.ready, r.failed, ms,
                  (r.peakKiB - r.idleKiB) / 1024.0, kbALink, r.load.text().c_str(),
                  (complete.ok ? "complete: " + complete.text : "INCOMPLETE: " + complete.text).c_str());
      if (!complete.ok) ++failures;
      verdict(row + ", memory a link", format("%.2f KB", kbALink), format("<= %.0f KB", kMostKBALink),
              kbALink <= kMostKBALink);
      const double savePeakMB = (r.savePeakKiB - r.saveStartKiB) / 1024.0;
      std::printf("      save %7.2f s of %7.1f MB, cp + fsync %6.2f s (%.2fx), save peak %+7.1f MiB over its start\n",
                  r.save, double(fileBytes) / 1e6, cp, cp > 0 ? r.save / cp : 0.0, savePeakMB);
      verdict(row + ", save / cp + fsync", cp > 0 ? format("%.2fx", r.save / cp) : "cp failed",
              format("<= %.0fx", kMostSaveOverCp), cp > 0 && r.save <= kMostSaveOverCp * cp);
      verdict(row + ", save's peak", format("%.1f MiB", savePeakMB), format("<= %.0f MB", kMostSavePeakMB),
              savePeakMB * 1.048576 <= kMostSavePeakMB);
      printReopened(warm, row + ", reopen");
      printReopened(cold, row + ", reopen, file not cached");
    }
  }
  for (size_t k = 0; k < Conns.size(); ++k) {
    const std::vector<double>& ms = msAPage[k];
    if (ms.size() < 2) continue;
    const auto [least, most] = std::minmax_element(ms.begin(), ms.end());
    const double ratio = *least > 0 ? *most / *least : 0;
    verdict("time a page, " + connsName(Conns[k]) + ", slowest size / fastest", format("%.2fx", ratio),
            format("<= %.1fx", kFlatWithin), *least > 0 && ratio <= kFlatWithin);
  }
}

// The long session (see sessionChild): its summary line, or why there is none.
int runSession(const mv::test::SiteShape& Shape, double Minutes, int Threads) {
  mv::test::SiteServers servers(Shape);
  TempFolder folder;
  Load load;
  std::printf("session: %.1f min, %d conn, %zu resources, MALLOC_CONF=%s, MV_RELEASE_IN_PLACE=%s\n", Minutes,
              Threads, servers.Site().Nodes().size(), std::getenv("MALLOC_CONF") ? std::getenv("MALLOC_CONF") : "",
              std::getenv("MV_RELEASE_IN_PLACE") ? std::getenv("MV_RELEASE_IN_PLACE") : "");
  const auto out = capture({"crawl_bench", "--session-child", servers.Site().StartURL(), std::to_string(Threads),
                            std::to_string(Shape.LevelLimit), folder.path.string(), std::to_string(Minutes)});
  load.end();
  long first = 0, last = 0, most = 0;
  int cycles = 0, rc = 1;
  double seconds = 0;
  if (!out || std::sscanf(out->c_str(), "%ld %ld %ld %d %lf %d", &first, &last, &most, &cycles, &seconds, &rc) != 6) {
    std::printf("session: the child failed  %s\n", load.text().c_str());
    return 1;
  }
  std::printf("session: %d cycles in %.0f s; RSS idle %.1f MiB, after the last %.1f MiB, most %.1f MiB%s  %s\n",
              cycles, seconds, first / 1024.0, last / 1024.0, most / 1024.0, rc == 0 ? "" : "  (a step failed)",
              load.text().c_str());
  return rc == 0 ? 0 : 1;
}

std::optional<long> queueMemory(const char* Self) {
  const auto out = capture({Self, "--queue-child"});
  if (!out) return std::nullopt;
  return std::atol(out->c_str());
}

int wholeProgram(const mv::test::SiteShape& Shape, const std::string& Apache, long Links, bool OnlyProgram,
                 double Budget) {
  {
    mv::test::SiteServers servers(Shape);
    Site s;
    s.name = "generated site (" + std::to_string(servers.Site().Nodes().size()) + " resources)";
    s.url = servers.Site().StartURL();
    s.level = Shape.LevelLimit;
    s.requests = [&] { return requestCount(servers); };
    s.bytes = [&] { return servers.BytesServed(); };
    s.expectedReady = servers.Site().Expected(mv::test::GeneratedSite::Outcome::Ready);
    s.expectedFailed = servers.Site().Expected(mv::test::GeneratedSite::Outcome::Failed);
    if (OnlyProgram) {
      // The program's rows alone, paced ones too (unless --paced 0), with the
      // processor a request's verdict.
      std::printf("\n%s: %s, level limit %d\n", s.name.c_str(), s.url.c_str(), s.level);
      std::vector<ProgramResult> ours;
      for (bool paced : {false, true}) {
        if (paced && !wholePaced) continue;
        for (int threads : wholeConns) {
          ours.push_back(runProgram(s, threads, 0, paced));
          printProgram(ours.back(), ours.back().finished() ? expectedSets(ours.back(), s) : Check{});
        }
      }
      printProcessorARequest(ours);
    } else {
      runSite(s, Budget);
    }
  }
  if (Apache == "0" && !OnlyProgram) {
    std::printf("\nApache manual: left out (--apache 0)\n");
  } else if (!Apache.empty() && !OnlyProgram) {
    if (!fs::exists(fs::path(Apache) / "index.html")) {
      std::printf("\nApache manual: %s not found (Debian's apache2-doc)\n", Apache.c_str());
      ++failures;
    } else {
      Nginx nginx(Apache);
      if (!nginx.running()) {
        std::printf("\nApache manual: nginx did not start\n");
        ++failures;
      } else {
        Site s;
        s.name = "Apache manual (nginx)";
        s.url = nginx.url("index.html");
        s.level = 50;
        s.requests = [&] { return nginx.requests(); };
        s.bytes = [&] { return nginx.bytes(); };
        s.answered = [&](int From) { return nginx.answered(From); };
        runSite(s, Budget);
      }
    }
  }
  if (Links > 0) runAdmission(Links);
  return 0;
}

// A run of the engine alone or of a peer: one that has no figure is a failure.
void print(const Result& r) {
  if (const std::string why = noFigure(r); !why.empty()) {
    std::printf("%-34s  %s  %s\n", r.name.c_str(), why.c_str(), r.load.text().c_str());
    ++failures;
    return;
  }
  std::printf("%-34s %8.2f s %7d req %9.1f pages/s %11lld B fetched %11lld B stored  %s\n", r.name.c_str(),
              r.seconds, r.requests, r.pagesPerSecond(), (long long)r.fetched, (long long)r.stored,
              r.load.text().c_str());
}

// The positive numbers of a comma-separated list.
template <class Number>
std::vector<Number> numbers(const char* List) {
  std::vector<Number> out;
  for (const char* c = List; *c; ++c)
    if (const long n = std::atol(c); n > 0 && (c == List || c[-1] == ',')) out.push_back(Number(n));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--queue-child") return queueChild();
  if (argc > 1 && std::string(argv[1]) == "--program-child") return mv::bench::programChild(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "--reopen-child") return mv::bench::reopenChild(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "--session-child") return mv::bench::sessionChild(argc, argv);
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
  double budget = 300;
  bool zeroOnly = false;
  bool engine = false, onlyProgram = false, onlyAdmission = false;
  std::vector<long> sizes;
  bool pacedAdmission = false;  // --only-admission with --paced 1
  long sizeLarge = 100000;
  double sessionMinutes = 0;
  bool connsGiven = false;
  std::string apache = "/usr/share/doc/apache2-doc/manual";
  long links = 200000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--sections") shape.Sections = std::atoi(argv[i + 1]);
    if (opt == "--budget") budget = std::atof(argv[i + 1]);
    if (opt == "--zero-only") zeroOnly = std::atoi(argv[i + 1]) != 0;
    if (opt == "--engine") engine = std::atoi(argv[i + 1]) != 0;
    if (opt == "--paced") {
      wholePaced = std::atoi(argv[i + 1]) != 0;
      pacedAdmission = wholePaced;
    }
    if (opt == "--conns") {
      wholeConns = numbers<int>(argv[i + 1]);
      connsGiven = true;
    }
    if (opt == "--session") sessionMinutes = std::atof(argv[i + 1]);
    if (opt == "--only-program") onlyProgram = std::atoi(argv[i + 1]) != 0;
    if (opt == "--apache") apache = argv[i + 1];
    if (opt == "--links") links = std::atol(argv[i + 1]);
    if (opt == "--only-admission") onlyAdmission = std::atoi(argv[i + 1]) != 0;
    if (opt == "--sizes") sizes = numbers<long>(argv[i + 1]);
    if (opt == "--size-large") sizeLarge = std::atol(argv[i + 1]);
    if (opt == "--serve") {  // serves the site for a while, for trying a peer by hand
      mv::test::SiteServers servers(shape, std::getenv("CLOSE_EACH") != nullptr);
      std::printf("%s\n", servers.Site().StartURL().c_str());
      std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[i + 1])));
      std::printf("%d requests\n", requestCount(servers));
      return 0;
    }
  }
  if (onlyAdmission) {
    runAdmission(links, pacedAdmission);
    return failures > 0 ? 1 : 0;
  }
  if (sessionMinutes > 0)
    return runSession(shape, sessionMinutes, connsGiven && !wholeConns.empty() ? wholeConns.back() : 8);
  if (!sizes.empty()) {
    // One size alone: that and the large one.
    if (sizes.size() == 1) sizes.push_back(sizeLarge);
    runSizes(sizes, wholeConns);
    return failures > 0 ? 1 : 0;
  }
  {
    mv::test::SiteServers probe(shape);
    std::printf("site: %zu resources, %zu to store with a new project's settings, level limit %d\n",
                probe.Site().Nodes().size(), probe.Site().Expected(mv::test::GeneratedSite::Outcome::Ready).size(),
                shape.LevelLimit);
  }
  if (!engine) {
    wholeProgram(shape, apache, links, onlyProgram, budget);
    if (failures > 0) std::printf("\n%d rows incomplete, unfinished or short of their goal\n", failures);
    return failures > 0 ? 1 : 0;
  }
  std::vector<Result> results;
  for (int threads : {1, 8}) results.push_back(runMirravane(shape, threads, true, 600));
  if (zeroOnly) {
    for (const Result& r : results) print(r);
    std::printf("peers and paced rows: left out (--zero-only 1)\n");
    return failures > 0 ? 1 : 0;
  }
  for (int threads : {1, 8}) results.push_back(runMirravane(shape, threads, false, budget));
  results.push_back(runPeer("wget -r -np (1 conn)", shape,
                            [&](const std::string& url, const fs::path& dir) {
                              return wgetArgs(url, shape.LevelLimit, dir);
                            },
                            "wget", budget));
  for (int threads : {1, 8})
    results.push_back(runPeer("httrack " + connsName(threads), shape,
                              [&](const std::string& url, const fs::path& dir) {
                                return httrackArgs(url, shape.LevelLimit, threads, dir);
                              },
                              "httrack", budget));
  std::printf("\n");
  for (const Result& r : results) print(r);
  const Result& wget = results[4];
  if (wget.finished() && wget.pagesPerSecond() > 0) {
    std::printf("\nratios to wget (pages/s), goals: >= 1.0 with 1 connection, >= 2.0 with 8, no pauses\n");
    for (const Result& r : results)
      if (&r != &wget) {
        if (const std::string why = noFigure(r); !why.empty())
          std::printf("  %-34s %s\n", r.name.c_str(), why.c_str());
        else
          std::printf("  %-34s %6.2f x\n", r.name.c_str(), r.pagesPerSecond() / wget.pagesPerSecond());
      }
    // The rows without pauses (the first two) against their goals.
    for (size_t i = 0; i < 2; ++i) {
      if (!results[i].finished()) continue;  // counted above
      const double ratio = results[i].pagesPerSecond() / wget.pagesPerSecond();
      const double goal = (i == 0 ? 1.0 : 2.0) * mv::bench::goalScale();
      verdict(results[i].name + " vs wget, pages/s", format("%.2fx", ratio), format(">= %.1f", goal), ratio >= goal);
    }
  }
  if (const auto kib = queueMemory(argv[0])) {
    std::printf("\npeak RSS per 10,000 queued links (100,000 queued): %ld KiB\n", *kib);
  } else {
    std::printf("\npeak RSS per 10,000 queued links: the child failed\n");
    ++failures;
  }
  if (failures > 0) std::printf("\n%d rows incomplete, unfinished or short of their goal\n", failures);
  return failures > 0 ? 1 : 0;
}
