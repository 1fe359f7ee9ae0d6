// The local server against nginx serving the same bytes from files, on a saved
// copy of a real documentation tree.
//
// nginx serves the Python documentation (python3-doc, /usr/share/doc/python3/html
// or --docs FOLDER) on loopback; the engine crawls it into a project (no pauses,
// 8 connections), which is saved: the project file is what TNimbServer serves.
// A stored 100 MB file is added before the save. The exact bytes our server
// answers for every stored URL are written to a folder that nginx serves
// (sendfile, keep-alive, no access log, as many workers as the server has
// threads, the rest as nginx comes). wrk drives both with one Lua script cycling
// the URL list, 4 threads, a warm-up, then the measured run; each load is
// measured --runs times, ours and nginx's in turns (A B A B), medians printed.
// Per mode (mixed and offline link translation):
//   the whole site (every stored URL: pages, style sheets, scripts, pictures,
//   sources) at 64 keep-alive connections, 64 connections closed after each
//   answer and 256 keep-alive connections: requests/s and p99 beside nginx's;
//   the large rendered pages (answers of 256 KiB or more: the contents, the
//   full index, the longest library pages) asked by 4 keep-alive connections
//   while 60 others cycle the site: each group's p99 beside nginx's;
//   the largest stored file of 1-4 MB that is no page (the search index) at 64
//   keep-alive connections: requests/s and p99 beside nginx's.
// Then the 100 MB file: the time to its first byte on a new connection (p99 of
// --first-bytes requests, asked of both in turns) and random 64 KiB ranges of
// it over 64 keep-alive connections; last, the server's peak memory during the
// runs against twice the size of the stored copy plus the rendered-page cache's
// two budgets (the large file is streamed, never held).
// Every goal gets a verdict line ("verdict: WHAT: FIGURE (goal GOAL): met" or
// "NOT met"); the exit status is 1 when a goal is missed, when one of our runs
// or nginx's did not complete (no figures, answers other than 2xx, timeouts),
// or when nginx, wrk or the documentation is missing.
//
//   server_bench [--seconds N] [--warmup N] [--threads N] [--runs N] [--only TEXT]
//                [--first-bytes N] [--docs FOLDER]
//   (threads: the server's default; runs: 2; only: the modes and loads whose
//   names hold TEXT, such as "close", "offline", "large", "file" or "100 MB";
//   first-bytes: 200)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "document/nimb_document.h"
#include "engine/admission.h"
#include "engine/crawl_timing.h"
#include "engine/download_thread_manager.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"
#include "options/internet_connection.h"
#include "options/options.h"
#include "platform/registry_store.h"
#include "server/nimb_server.h"
#include "server/rendered_pages.h"
#include "server/server_pages.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace mv;

// Answers of this many bytes or more are the large pages.
constexpr std::size_t kLargeAnswer = std::size_t(256) << 10;
// The stored file that is no page: the largest of this size range.
constexpr std::size_t kFileLeast = std::size_t(1) << 20, kFileMost = std::size_t(4) << 20;

// ---- the project -----------------------------------------------------------

// A controller whose crawls make no pauses; Pool is set to its pool.
std::unique_ptr<TNimbDownload> unpacedDownload(TDownloadThreadManager*& Pool) {
  const CrawlTiming timing = CrawlTiming::zeroSleep();
  auto dl = std::make_unique<TNimbDownload>(
      [&Pool, timing](TNimbDownload& Owner) {
        auto p = std::make_unique<TDownloadThreadManager>(Owner, timing);
        Pool = p.get();
        return p;
      },
      timing);
  InstallAdmission(*dl, timing);
  return dl;
}

// Crawls Start into the controller's document, 8 connections; false when it
// did not end within the budget.
bool crawl(TNimbDownload& Download, TDownloadThreadManager*& Pool, QueueInvoker& Invoker, const std::string& Start) {
  Download.Settings().General.SetBaseURL({Start});
  Download.Settings().System.SetThreadsCount(8);
  Download.Settings().AutoSave.SetEnabled(false);
  Download.StartDownload();
  const bool done = Invoker.pumpUntil(
      [&] { return Download.State() == edsReady && Pool != nullptr && Pool->Count() == 0; }, std::chrono::minutes(20));
  if (!done) Download.Stop(CRUser);
  Invoker.processPending();
  return done;
}

// ---- fetching and running programs ------------------------------------------

std::string fetch(CURL* curl, const std::string& url, long& status, std::string* type = nullptr) {
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(p, s * n);
    return s * n;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  status = curl_easy_perform(curl) == CURLE_OK ? 0 : -1;
  if (status == 0) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  const char* given = nullptr;
  if (type != nullptr && status > 0 && curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &given) == CURLE_OK)
    *type = given != nullptr ? given : "";
  return body;
}

pid_t spawn(const std::vector<std::string>& args, const std::string& out) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct WrkResult {
  double rps = 0;
  double p99ms = 0;
  bool ok = false;
};

double toMs(double value, const std::string& unit) {
  if (unit == "us") return value / 1000;
  if (unit == "s") return value * 1000;
  if (unit == "m") return value * 60000;
  return value;
}

// A wrk run under way: its process and its output file.
struct WrkRun {
  pid_t pid = -1;
  std::string out;
};

// Starts wrk with Script (cycle.lua by default) against the port.
WrkRun startWrk(const fs::path& dir, int port, const fs::path& list, int seconds, const std::string& name,
                int connections = 64, bool close = false, const std::string& Script = "cycle.lua", int threads = 4) {
  WrkRun run;
  run.out = (dir / ("wrk-" + name + ".txt")).string();
  setenv("MV_URL_LIST", list.c_str(), 1);
  setenv("MV_CLOSE", close ? "1" : "0", 1);
  run.pid = spawn({"wrk", "-t" + std::to_string(threads), "-c" + std::to_string(connections),
                   "-d" + std::to_string(seconds) + "s", "--latency", "-s", (dir / Script).string(),
                   "http://127.0.0.1:" + std::to_string(port)},
                  run.out);
  return run;
}

// Waits for the run's end and reads its figures; While is called about every
// 100 ms meanwhile.
WrkResult finishWrk(const WrkRun& Run, const std::string& name, const std::function<void()>& While = {}) {
  WrkResult r;
  if (Run.pid < 0) return r;
  if (While) {
    int status = 0;
    while (::waitpid(Run.pid, &status, WNOHANG) == 0) {
      While();
      ::usleep(100000);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
  } else if (waitFor(Run.pid) != 0) {
    return r;
  }
  const std::string text = readAll(Run.out);
  std::smatch m;
  if (std::regex_search(text, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) r.rps = std::stod(m[1]);
  if (std::regex_search(text, m, std::regex(R"(\n\s+99%\s+([0-9.]+)(us|ms|s|m))"))) r.p99ms = toMs(std::stod(m[1]), m[2]);
  // Answers other than 2xx or requests that timed out: the run is incomplete.
  const bool timeouts = std::regex_search(text, m, std::regex(R"(timeout ([0-9]+))")) && std::stol(m[1]) > 0;
  r.ok = r.rps > 0 && text.find("Non-2xx") == std::string::npos && !timeouts;
  if (text.find("Non-2xx") != std::string::npos || text.find("Socket errors") != std::string::npos)
    std::cerr << name << ": " << text << "\n";
  return r;
}

// Runs wrk with Script (cycle.lua by default) against the port; While is called
// about every 100 ms as it runs.
WrkResult runWrk(const fs::path& dir, int port, const fs::path& list, int seconds, const std::string& name,
                 int connections = 64, bool close = false, const std::function<void()>& While = {},
                 const std::string& Script = "cycle.lua") {
  return finishWrk(startWrk(dir, port, list, seconds, name, connections, close, Script), name, While);
}

int freePort(int from) {
  for (int p = from; p < from + 2000; ++p) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(p));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok) return p;
  }
  return -1;
}

const char* kCycleScript = R"(-- Cycles the URL list, each thread from its own place.
local counter = 0
function setup(thread)
  thread:set("id", counter)
  counter = counter + 1
end
function init(args)
  urls = {}
  for line in io.lines(os.getenv("MV_URL_LIST")) do urls[#urls + 1] = line end
  i = (id * 997) % #urls
end
function request()
  i = i % #urls + 1
  if os.getenv("MV_CLOSE") == "1" then return wrk.format("GET", urls[i], {["Connection"] = "close"}) end
  return wrk.format("GET", urls[i])
end
)";

// Asks for 64 KiB at a random place of one large file, each thread from its own seed.
const char* kRangeScript = R"(-- Random 64 KiB ranges of one file.
local counter = 0
function setup(thread)
  thread:set("id", counter)
  counter = counter + 1
end
function init(args)
  path = os.getenv("MV_BIG_PATH")
  size = tonumber(os.getenv("MV_BIG_SIZE"))
  math.randomseed(7919 * (id + 1))
end
function request()
  local first = math.random(0, size - 65536)
  return wrk.format("GET", path, {["Range"] = "bytes=" .. first .. "-" .. (first + 65535)})
end
)";

// The large stored file: served from its record by our server, from a file by nginx.
constexpr std::size_t kBigFile = std::size_t(100) << 20;
const std::string kBigURL = "http://site.test/files/big.bin";

std::string bigFileBytes() {
  std::string bytes(kBigFile, '\0');
  std::mt19937_64 rng(20261215);
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const uint64_t v = rng();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  return bytes;
}

// Milliseconds until the first byte of URL's body, on a new connection; the
// rest is not read. Negative when it failed.
double firstByteMs(const std::string& URL) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, URL.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t, void*) -> size_t { return 0; });
  const CURLcode code = curl_easy_perform(curl);
  curl_off_t us = -1;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (code == CURLE_WRITE_ERROR && status == 200) curl_easy_getinfo(curl, CURLINFO_STARTTRANSFER_TIME_T, &us);
  curl_easy_cleanup(curl);
  return us >= 0 ? double(us) / 1000 : -1;
}

double percentile(std::vector<double> Values, double P) {
  if (Values.empty()) return 0;
  std::sort(Values.begin(), Values.end());
  return Values[std::min(Values.size() - 1, std::size_t(P * double(Values.size())))];
}

// A size line of /proc/self/status ("VmHWM:" the peak since the last reset,
// "VmRSS:" now), in bytes.
std::size_t memoryLine(std::string_view Name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(Name)) return std::size_t(std::stoull(line.substr(Name.size()))) * 1024;
  return 0;
}

double median(std::vector<double> Values) {
  if (Values.empty()) return 0;
  std::sort(Values.begin(), Values.end());
  const std::size_t n = Values.size();
  return n % 2 != 0 ? Values[n / 2] : (Values[n / 2 - 1] + Values[n / 2]) / 2;
}

// User and system time of this process so far.
double processCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The goals' verdict lines, and whether one was missed.
struct Verdicts {
  std::ostringstream lines;
  bool missed = false;
  // Figure against Goal: at least Goal when AtLeast, else at most.
  void check(const std::string& What, double Figure, bool AtLeast, double Goal, const char* Unit = "x") {
    const bool met = AtLeast ? Figure >= Goal : Figure <= Goal;
    missed = missed || !met;
    char line[400];
    std::snprintf(line, sizeof line, "verdict: %s: %.2f%s (goal %s %g%s): %s\n", What.c_str(), Figure, Unit,
                  AtLeast ? ">=" : "<=", Goal, Unit, met ? "met" : "NOT met");
    lines << line;
    std::cout << line << std::flush;
  }
};

// One load's runs, ours and nginx's in turns: the figures and each run's ratios.
struct Series {
  std::vector<double> ours, theirs, oursP99, theirP99, ratios, p99s;
  void add(const WrkResult& Ours, const WrkResult& Theirs) {
    ours.push_back(Ours.rps);
    theirs.push_back(Theirs.rps);
    oursP99.push_back(Ours.p99ms);
    theirP99.push_back(Theirs.p99ms);
    ratios.push_back(Theirs.rps > 0 ? Ours.rps / Theirs.rps : 0);
    p99s.push_back(Theirs.p99ms > 0 ? Ours.p99ms / Theirs.p99ms : 0);
  }
};

// The extension of a URL's last path segment (".html"), for nginx's content
// type; empty when it has none.
std::string extensionOf(const std::string& URL) {
  const std::string path = URL.substr(0, URL.find_first_of("?#"));
  const std::size_t slash = path.rfind('/'), dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || path.size() - dot > 8) return {};
  std::string ext = path.substr(dot);
  for (char c : ext)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') return {};
  return ext;
}

bool isPageType(const std::string& Type) {
  return Type.find("text/html") != std::string::npos || Type.find("text/css") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10, warmup = 2;
  std::size_t threads = kNimbServerThreads;
  std::string only;
  int runs = 2;
  int bigSamples = 200;
  fs::path docs = "/usr/share/doc/python3/html";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--seconds") seconds = std::atoi(argv[i + 1]);
    else if (a == "--warmup") warmup = std::atoi(argv[i + 1]);
    else if (a == "--threads") threads = std::size_t(std::atoi(argv[i + 1]));
    else if (a == "--only") only = argv[i + 1];
    else if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--first-bytes") bigSamples = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--docs") docs = argv[i + 1];
  }
  const auto wanted = [&](std::string_view Name) { return only.empty() || Name.find(only) != std::string_view::npos; };
  std::error_code ec;
  docs = fs::canonical(docs, ec);
  if (ec || !fs::exists(docs / "index.html")) {
    std::cerr << "no documentation tree at " << docs << " (apt-get install python3-doc, or --docs FOLDER)\n";
    return 1;
  }
  char pattern[] = "/tmp/mv-server-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int rc = 0;
  Verdicts verdicts;

  // nginx: the documentation under /py/ for the crawl, each mode's copy of
  // our answers under /<mode>/, the large file at /big.bin.
  const fs::path www = dir / "www";
  fs::create_directories(www);
  fs::create_directories(dir / "tmp");
  const int nginxPort = freePort(31000);
  std::ofstream(dir / "nginx.conf")
      << (::geteuid() == 0 ? "user root;\n" : "") << "worker_processes " << threads << ";\n"
      << "daemon off;\nerror_log " << (dir / "nginx-error.log").string() << ";\npid " << (dir / "nginx.pid").string()
      << ";\nevents { worker_connections 1024; }\nhttp {\n"
      << "  include /etc/nginx/mime.types;\n  default_type application/octet-stream;\n  access_log off;\n"
      << "  sendfile on;\n  tcp_nopush on;\n  keepalive_timeout 65;\n  keepalive_requests 100000;\n"
      << "  client_body_temp_path " << (dir / "tmp").string() << ";\n"
      << "  server {\n    listen 127.0.0.1:" << nginxPort << ";\n    root " << www.string() << ";\n"
      << "    location /py/ { alias " << docs.string() << "/; }\n"
      // Corked, a range's last segment waits for the client's delayed
      // acknowledgement: 40 ms an answer.
      << "    location = /big.bin { tcp_nopush off; }\n  }\n}\n";
  const pid_t nginx =
      spawn({"nginx", "-p", dir.string(), "-c", (dir / "nginx.conf").string()}, (dir / "nginx-out.txt").string());
  const std::string nginxBase = "http://127.0.0.1:" + std::to_string(nginxPort);
  {
    CURL* probe = curl_easy_init();
    long status = 0;
    for (int t = 0; t < 500 && status != 200 && nginx > 0; ++t) {
      fetch(probe, nginxBase + "/py/index.html", status);
      if (status != 200) ::usleep(10000);
    }
    curl_easy_cleanup(probe);
    if (status != 200) {
      std::cerr << "nginx did not start: " << readAll((dir / "nginx-error.log").string())
                << readAll((dir / "nginx-out.txt").string()) << "\n";
      if (nginx > 0) {
        ::kill(nginx, SIGQUIT);
        waitFor(nginx);
      }
      fs::remove_all(dir, ec);
      return 1;
    }
  }
  {
    QueueInvoker invoker;
    setMainThreadInvoker(&invoker);
    RegistryStore registry((dir / "registry").string());
    OptionsEnvironment env;
    env.ConfigFolder = (dir / "config").string();
    env.Registry = &registry;
    TOptions options(std::move(env));
    TNimbDocument doc(false);
    TDownloadThreadManager* pool = nullptr;
    const std::unique_ptr<TNimbDownload> crawler = unpacedDownload(pool);
    TNimbDownload& download = *crawler;
    download.SetNimbDocument(&doc);
    download.NimbOptions = &options;

    // The saved copy: the documentation crawled, the large file beside it.
    const std::string start = nginxBase + "/py/index.html";
    std::cout << "crawling " << docs.string() << " as " << start << " ..." << std::endl;
    const auto crawlStart = std::chrono::steady_clock::now();
    if (!crawl(download, pool, invoker, start)) {
      std::cerr << "the crawl did not end\n";
      rc = 1;
    }
    const double crawlSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - crawlStart).count();
    {
      const std::string big = bigFileBytes();
      const std::u16string u = ansiToUtf16(kBigURL);
      doc.SetContentType(u, u"application/octet-stream");
      doc.SetLinkState(u, lsReady);
      doc.SetContent(u, std::string_view(big));
      std::ofstream(www / "big.bin", std::ios::binary) << big;
    }
    doc.SetFileName((dir / "docs.mrv").string());
    if (!doc.Save(false)) {
      std::cerr << "the copy could not be saved\n";
      rc = 1;
    }
    std::vector<std::u16string> stored;
    doc.ListFiles(stored, u"", u"*", true, true);
    std::vector<std::string> urls;
    for (const std::u16string& u : stored)
      if (const std::string url = utf16ToAnsi(u); url != kBigURL && url.starts_with("http")) urls.push_back(url);
    std::cout << "crawled: " << download.Ready.Count() << " ready, " << download.Failed.Count() << " failed, "
              << download.Ignored.Count() << " ignored" << std::endl;
    std::sort(urls.begin(), urls.end());
    if (urls.size() < 100) {
      std::cerr << "the copy holds " << urls.size() << " pages\n";
      rc = 1;
    }

    NimbServerEnvironment senv;
    senv.FirstPort = freePort(30000);
    senv.LastPort = senv.FirstPort + 100;
    senv.Threads = threads;
    TNimbServer server(senv);
    server.SetNimbDownload(&download);
    server.SetActive(true);
    const int port = server.Port();
    { std::ofstream(dir / "cycle.lua") << kCycleScript; }
    { std::ofstream(dir / "range.lua") << kRangeScript; }

    struct Mode {
      const char* name;
      TLinkTranslation translation;
    };
    const Mode modes[] = {{"mixed", eltOnline}, {"offline", EltOffline}};
    std::ostringstream table;
    table << "\nmode     load             server/s    nginx/s  ratio  goal  server p99  nginx p99  ratio  goal     load  cpu/answer  per worker\n";
    std::size_t projectBytes = 0;  // our answers for every stored URL, in the first mode
    resetPeakMemory();
    const std::size_t before = memoryLine("VmRSS:");
    for (const Mode& mode : modes) {
      download.Settings().LinksTranslation.SetTranslatation(mode.translation);
      // The bytes our server answers, as files for nginx, and both URL lists:
      // the whole site, its large pages and its file of a few MB.
      fs::create_directories(www / mode.name);
      std::ofstream oursAll(dir / (std::string("ours-") + mode.name + ".txt"));
      std::ofstream theirAll(dir / (std::string("nginx-") + mode.name + ".txt"));
      std::ofstream oursLargeList(dir / (std::string("ours-large-") + mode.name + ".txt"));
      std::ofstream theirLargeList(dir / (std::string("nginx-large-") + mode.name + ".txt"));
      std::string fileOurs, fileTheirs;
      std::size_t fileSize = 0, largeCount = 0, bytes = 0;
      CURL* curl = curl_easy_init();
      for (std::size_t i = 0; i < urls.size(); ++i) {
        long status = 0;
        std::string type;
        const std::string target = "/" + localLinkURL(urls[i]);
        const std::string body = fetch(curl, server.GetBaseURL() + target.substr(1), status, &type);
        if (status != 200) {
          std::cerr << "server answered " << status << " for " << urls[i] << "\n";
          rc = 1;
          continue;
        }
        const std::string file = "/" + std::string(mode.name) + "/" + std::to_string(i) + extensionOf(urls[i]);
        std::ofstream(www.string() + file, std::ios::binary) << body;
        bytes += body.size();
        oursAll << target << "\n";
        theirAll << file << "\n";
        if (type.find("text/html") != std::string::npos && body.size() >= kLargeAnswer) {
          oursLargeList << target << "\n";
          theirLargeList << file << "\n";
          ++largeCount;
        }
        if (!isPageType(type) && body.size() >= kFileLeast && body.size() < kFileMost && body.size() > fileSize) {
          fileSize = body.size();
          fileOurs = target;
          fileTheirs = file;
        }
      }
      curl_easy_cleanup(curl);
      oursAll.close();
      theirAll.close();
      oursLargeList.close();
      theirLargeList.close();
      if (projectBytes == 0) {
        projectBytes = bytes;
        std::cout << "the copy: " << urls.size() << " stored URLs, " << double(bytes) / 1e6 << " MB served, "
                  << largeCount << " large pages, crawled in " << crawlSeconds << " s; project file "
                  << double(fs::file_size(dir / "docs.mrv", ec)) / 1e6 << " MB with the 100 MB file" << std::endl;
      }
      if (largeCount == 0 || fileSize == 0) {
        std::cerr << "the copy has no large page or no file of 1-4 MB\n";
        rc = 1;
      }

      const fs::path oursList = dir / (std::string("ours-") + mode.name + ".txt");
      const fs::path theirList = dir / (std::string("nginx-") + mode.name + ".txt");
      struct Load {
        const char* name;
        int connections;
        bool close;
        double goal;
      };
      const Load loads[] = {{"keep-alive 64", 64, false, 1.0}, {"close 64", 64, true, 1.0},
                            {"keep-alive 256", 256, false, 0.6}};
      for (const Load& load : loads) {
        if (!wanted(mode.name) && !wanted(load.name)) continue;
        const std::string tag = std::string(mode.name) + "-" + std::to_string(load.connections) + (load.close ? "c" : "k");
        // Each run measures both, one after the other; each figure is the median
        // over the runs, each ratio the median of the runs' own ratios.
        Series measured;
        std::vector<double> cpus, machineLoads;
        // The fewest and the most connections a worker held while all were open.
        std::size_t fewest = 0, most = 0;
        const auto spread = [&] {
          const std::vector<std::size_t> counts = server.ConnectionsPerWorker();
          std::size_t all = 0;
          for (std::size_t c : counts) all += c;
          if (counts.empty() || all < std::size_t(load.connections)) return;
          fewest = *std::min_element(counts.begin(), counts.end());
          most = *std::max_element(counts.begin(), counts.end());
        };
        for (int run = 0; run < runs; ++run) {
          runWrk(dir, port, oursList, warmup, "warmup", load.connections, load.close);
          const double cpu0 = processCpuSeconds();
          const WrkResult a = runWrk(dir, port, oursList, seconds, "ours-" + tag, load.connections, load.close,
                                     load.close ? std::function<void()>() : spread);
          // The server's CPU time for each answer: what it costs, however busy the machine.
          cpus.push_back(a.rps > 0 ? (processCpuSeconds() - cpu0) / (a.rps * seconds) * 1e6 : 0);
          runWrk(dir, nginxPort, theirList, warmup, "warmup", load.connections, load.close);
          const WrkResult b = runWrk(dir, nginxPort, theirList, seconds, "nginx-" + tag, load.connections, load.close);
          if (!a.ok || !b.ok) {
            std::cerr << tag << ": a run did not complete (ours " << a.ok << ", nginx " << b.ok << ")\n";
            rc = 1;
          }
          double machineLoad[1] = {0};
          ::getloadavg(machineLoad, 1);  // the last minute's, over both runs
          machineLoads.push_back(machineLoad[0]);
          measured.add(a, b);
        }
        const double ratio = median(measured.ratios), p99 = median(measured.p99s);
        const bool below = ratio < load.goal || p99 > 2.0;
        char loads[32];
        const auto [low, high] = std::minmax_element(machineLoads.begin(), machineLoads.end());
        if (runs > 1) std::snprintf(loads, sizeof loads, "%.0f-%.0f", *low, *high);
        else std::snprintf(loads, sizeof loads, "%.1f", *low);
        char workers[32] = "-";
        if (most != 0) std::snprintf(workers, sizeof workers, "%zu-%zu", fewest, most);
        char line[300];
        std::snprintf(line, sizeof line,
                      "%-8s %-15s %10.0f %10.0f %6.2fx %5.1fx %9.2fms %9.2fms %6.2fx  2.0x %7s %8.1fus  %10s%s\n",
                      mode.name, load.name, median(measured.ours), median(measured.theirs), ratio, load.goal,
                      median(measured.oursP99), median(measured.theirP99), p99, loads, median(cpus), workers,
                      below ? "   below goal" : "");
        table << line;
        std::cout << line << std::flush;
        const std::string what = std::string(mode.name) + " whole site, " + load.name;
        verdicts.check(what + ", requests/s over nginx's", ratio, true, load.goal);
        verdicts.check(what + ", p99 over nginx's", p99, false, 2.0);
      }
      if (wanted(mode.name) || wanted("large 64")) {
        // Large pages beside the rest: 60 keep-alive connections cycle the site
        // while 4 cycle the large pages, at once; each group's p99 against
        // nginx's under the same load.
        const fs::path oursLarge = dir / (std::string("ours-large-") + mode.name + ".txt");
        const fs::path theirLarge = dir / (std::string("nginx-large-") + mode.name + ".txt");
        const auto both = [&](int Port, const fs::path& Small, const fs::path& Large, int Seconds,
                              const std::string& Name) {
          const WrkRun small = startWrk(dir, Port, Small, Seconds, Name + "-small", 60, false, "cycle.lua", 3);
          const WrkRun big = startWrk(dir, Port, Large, Seconds, Name + "-large", 4, false, "cycle.lua", 1);
          const WrkResult a = finishWrk(small, Name + "-small"), b = finishWrk(big, Name + "-large");
          return std::pair<WrkResult, WrkResult>(a, b);
        };
        Series rest, large;
        for (int run = 0; run < runs; ++run) {
          both(port, oursList, oursLarge, warmup, "warmup");
          const auto [os, ol] = both(port, oursList, oursLarge, seconds, std::string("ours-large-") + mode.name);
          both(nginxPort, theirList, theirLarge, warmup, "warmup");
          const auto [ts, tl] = both(nginxPort, theirList, theirLarge, seconds, std::string("nginx-large-") + mode.name);
          if (!os.ok || !ol.ok || !ts.ok || !tl.ok) {
            std::cerr << mode.name << " large 64: a run did not complete\n";
            rc = 1;
          }
          rest.add(os, ts);
          large.add(ol, tl);
        }
        double machineLoad[1] = {0};
        ::getloadavg(machineLoad, 1);
        const struct {
          const char* name;
          const Series& runs;
        } groups[] = {{"large 64: rest", rest}, {"large 64: large", large}};
        for (const auto& g : groups) {
          const double p99 = median(g.runs.p99s);
          char line[300];
          std::snprintf(line, sizeof line, "%-8s %-15s %10.0f %10.0f %6.2fx %5s %9.2fms %9.2fms %6.2fx  2.0x %7.1f%s\n",
                        mode.name, g.name, median(g.runs.ours), median(g.runs.theirs), median(g.runs.ratios), "-",
                        median(g.runs.oursP99), median(g.runs.theirP99), p99, machineLoad[0],
                        p99 > 2.0 ? "   below goal" : "");
          table << line;
          std::cout << line << std::flush;
          verdicts.check(std::string(mode.name) + " " + g.name + " pages at 64 connections, p99 over nginx's", p99,
                         false, 2.0);
        }
      }
      if (!fileOurs.empty() && (wanted(mode.name) || wanted("file 1-4 MB"))) {
        // The stored file of a few MB that is no page, over 64 keep-alive connections.
        const fs::path oursFile = dir / "ours-file.txt", theirFile = dir / "nginx-file.txt";
        std::ofstream(oursFile) << fileOurs << "\n";
        std::ofstream(theirFile) << fileTheirs << "\n";
        Series file;
        for (int run = 0; run < runs; ++run) {
          runWrk(dir, port, oursFile, warmup, "warmup", 64, false);
          const WrkResult ra = runWrk(dir, port, oursFile, seconds, std::string("ours-file-") + mode.name, 64, false);
          runWrk(dir, nginxPort, theirFile, warmup, "warmup", 64, false);
          const WrkResult rb = runWrk(dir, nginxPort, theirFile, seconds, std::string("nginx-file-") + mode.name, 64, false);
          if (!ra.ok || !rb.ok) {
            std::cerr << mode.name << " file: a run did not complete\n";
            rc = 1;
          }
          file.add(ra, rb);
        }
        double machineLoad[1] = {0};
        ::getloadavg(machineLoad, 1);
        const double ratio = median(file.ratios);
        char name[32];
        std::snprintf(name, sizeof name, "file %.1f MB 64", double(fileSize) / 1e6);
        char line[300];
        std::snprintf(line, sizeof line, "%-8s %-15s %10.0f %10.0f %6.2fx %5.1fx %9.2fms %9.2fms %6.2fx  %4s %7.1f%s\n",
                      mode.name, name, median(file.ours), median(file.theirs), ratio, 0.8, median(file.oursP99),
                      median(file.theirP99), median(file.p99s), "-",
                      machineLoad[0], ratio < 0.8 ? "   below goal" : "");
        table << line;
        std::cout << line << std::flush;
        verdicts.check(std::string(mode.name) + " " + fileOurs.substr(fileOurs.rfind('/') + 1) +
                           " (stored file of 1-4 MB) at 64 keep-alive connections, requests/s over nginx's",
                       ratio, true, 0.8);
      }
      if (&mode == &modes[0] && wanted("file 100 MB")) {
        // The large file: the first byte on a new connection, asked of both in
        // turns; then random 64 KiB ranges over 64 keep-alive connections.
        const std::string oursBig = server.GetBaseURL() + kBigURL;
        const std::string theirBig = nginxBase + "/big.bin";
        std::vector<double> oursFirst, theirFirst;
        for (int i = 0; i < bigSamples; ++i) {
          const double a = firstByteMs(oursBig), b = firstByteMs(theirBig);
          if (a < 0 || b < 0) rc = 1;
          oursFirst.push_back(a);
          theirFirst.push_back(b);
        }
        const double a99 = percentile(oursFirst, 0.99), b99 = percentile(theirFirst, 0.99);
        double machineLoad[1] = {0};
        ::getloadavg(machineLoad, 1);
        char line[300];
        std::snprintf(line, sizeof line,
                      "%-8s %-15s %10s %10s %7s %5s %9.2fms %9.2fms %6.2fx  2.0x %7.1f%s\n", "file", "100 MB 1st byte",
                      "-", "-", "-", "-", a99, b99, b99 > 0 ? a99 / b99 : 0, machineLoad[0],
                      b99 > 0 && a99 / b99 > 2.0 ? "   below goal" : "");
        table << line;
        std::cout << line << std::flush;
        verdicts.check("100 MB file, first byte on a new connection, p99 over nginx's", b99 > 0 ? a99 / b99 : 0,
                       false, 2.0);

        setenv("MV_BIG_SIZE", std::to_string(kBigFile).c_str(), 1);
        setenv("MV_BIG_PATH", ("/" + kBigURL).c_str(), 1);
        runWrk(dir, port, oursList, warmup, "warmup", 64, false, {}, "range.lua");
        const WrkResult ra = runWrk(dir, port, oursList, seconds, "ours-range", 64, false, {}, "range.lua");
        setenv("MV_BIG_PATH", "/big.bin", 1);
        runWrk(dir, nginxPort, theirList, warmup, "warmup", 64, false, {}, "range.lua");
        const WrkResult rb = runWrk(dir, nginxPort, theirList, seconds, "nginx-range", 64, false, {}, "range.lua");
        if (!ra.ok || !rb.ok) {
          std::cerr << "100 MB ranges: a run did not complete\n";
          rc = 1;
        }
        ::getloadavg(machineLoad, 1);
        const double ratio = rb.rps > 0 ? ra.rps / rb.rps : 0, p99 = rb.p99ms > 0 ? ra.p99ms / rb.p99ms : 0;
        std::snprintf(line, sizeof line,
                      "%-8s %-15s %10.0f %10.0f %6.2fx %5s %9.2fms %9.2fms %6.2fx  2.0x %7.1f%s\n", "file",
                      "100 MB range 64", ra.rps, rb.rps, ratio, "-", ra.p99ms, rb.p99ms, p99, machineLoad[0],
                      p99 > 2.0 ? "   below goal" : "");
        table << line;
        std::cout << line << std::flush;
        verdicts.check("100 MB file, 64 KiB ranges at 64 keep-alive connections, p99 over nginx's", p99, false, 2.0);
      }
    }
    const std::size_t peak = memoryLine("VmHWM:");
    const std::size_t limit = 2 * projectBytes + RenderedPageCache::kDefaultBudget + RenderedPageCache::kDefaultLargeBudget;
    std::cout << table.str();
    std::cout << "(" << threads << " server threads, " << threads << " nginx workers, wrk -t4 -d" << seconds
              << "s after " << warmup << "s of warm-up; " << (runs > 1 ? "medians of " + std::to_string(runs) + " runs, ours and nginx's in turns; " : "")
              << "load: the machine's over the last minute)\n";
    std::printf("peak memory while serving %.1f MB (whole process; %.1f MB before the runs), copy %.1f MB, "
                "goal <= %.1f MB%s\n",
                double(peak) / 1e6, double(before) / 1e6, double(projectBytes) / 1e6, double(limit) / 1e6,
                peak > limit ? "   above goal" : "");
    std::fflush(stdout);
    verdicts.check("peak memory while serving", double(peak) / 1e6, false, double(limit) / 1e6, " MB");
    server.SetActive(false);
    setMainThreadInvoker(nullptr);
  }
  if (nginx > 0) {
    ::kill(nginx, SIGQUIT);
    waitFor(nginx);
  }
  std::cout << "\n" << verdicts.lines.str();
  if (verdicts.missed) rc = 1;
  curl_global_cleanup();
  fs::remove_all(dir, ec);
  return rc;
}
