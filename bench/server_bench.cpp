// The local server against nginx serving the same bytes from files.
//
// A project of 2,000 stored HTML pages (2-60 KB, 20-100 links, half of them to
// stored pages or images) and 2,000 stored images is served by TNimbServer. The
// exact bytes it answers for every URL are written to a folder that nginx serves
// (sendfile, keep-alive, no access log, as many workers as the server has
// threads, the rest as nginx comes: no accept mutex, so one waiting worker wakes
// for each new connection, as in our server; a connection is taken before its
// request comes, where our server waits for its first bytes, as nginx would with
// `listen ... deferred`). wrk drives both with one Lua script cycling the URL
// list, 4 threads, a warm-up, then the measured run, in three loads: 64
// keep-alive connections, 64 connections closed after each answer, 256
// keep-alive connections. Printed per mode (mixed and offline) and load:
// requests/s and p99 latency of both, their ratios and the goals, the machine's
// load, the server's CPU time per answer and, for keep-alive loads, the fewest
// and the most connections one of its workers held. Six stored pages of 1-3.2
// MB dense with links (not in the cycled list; with them the rendered pages
// exceed the rendered-page cache) are asked by 4 keep-alive connections while
// 60 others cycle the list, in each mode: the p99 of each group beside nginx's
// under the same load, and a verdict line for the large pages (goal: p99 within
// 2x nginx's). A stored 100 MB file (not in the cycled list) is asked of both: the time to its first byte on a new
// connection (p99 of --first-bytes requests, asked of both in turns) and random
// 64 KiB ranges of it over 64 keep-alive connections. Last, the server's peak
// memory during the runs against twice the size of the pages and images plus
// the rendered-page cache's two budgets (the large file is streamed, never held).
//
//   server_bench [--seconds N] [--warmup N] [--threads N] [--runs N] [--only TEXT]
//                [--first-bytes N]
//   (threads: the server's default; runs: each load measured N times, medians
//   printed, with the machine's load over them; only: the modes and loads whose
//   names hold TEXT, such as "close", "offline", "large" or "file"; first-bytes: 200)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "engine/nimb_download.h"
#include "engine/stored_page.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"
#include "options/internet_connection.h"
#include "options/options.h"
#include "platform/registry_store.h"
#include "server/nimb_server.h"
#include "server/rendered_pages.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace mv;

constexpr int kPages = 2000;
constexpr int kImages = 2000;
// Pages of 1-3.2 MB dense with links (a site's contents or index page); with
// them the rendered pages exceed the rendered-page cache.
constexpr int kLargePages = 6;

std::string pageURL(int i) { return "http://site.test/section" + std::to_string(i % 40) + "/page" + std::to_string(i) + ".html"; }
std::string largeURL(int i) { return "http://site.test/big/contents" + std::to_string(i) + ".html"; }
std::string imageURL(int i) { return "http://site.test/img/" + std::to_string(i % 50) + "/pic" + std::to_string(i) + ".png"; }

// ---- the project -----------------------------------------------------------

std::size_t projectBytes = 0;  // stored content, all pages and images

void buildProject(TNimbDocument& doc, std::vector<std::string>& urls, std::vector<std::string>& large) {
  std::mt19937 rng(20261214);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  static const char* words[] = {"copy",  "site",   "offline", "browse", "stored", "page",  "link",
                                "image", "server", "local",   "text",   "crawl",  "mirror", "caf\xE9"};
  auto put = [&doc](const std::string& url, const std::string& type, const std::string& content) {
    const std::u16string u = ansiToUtf16(url);
    doc.SetContentType(u, ansiToUtf16(type));
    doc.SetLinkState(u, lsReady);
    doc.SetContent(u, std::string_view(content));  // last: the record is written whole each time
    projectBytes += content.size();
  };
  for (int i = 0; i < kPages; ++i) {
    const int links = pick(20, 100);
    const int size = pick(2 * 1024, 60 * 1024);
    std::vector<std::string> header;
    std::string body = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html;charset=Windows_1258\">"
                       "<title>Page " + std::to_string(i) + "</title></head><body>\n";
    for (int k = 0; k < links; ++k) {
      const int kind = pick(0, 3);
      if (kind == 0) header.push_back(pageURL(pick(0, kPages - 1)));
      else if (kind == 1) header.push_back(imageURL(pick(0, kImages - 1)));
      else if (kind == 2) header.push_back("http://site.test/gone/" + std::to_string(pick(0, 99999)) + ".html");
      else header.push_back("http://elsewhere" + std::to_string(pick(0, 9)) + ".test/x" + std::to_string(pick(0, 9999)));
    }
    int next = 0;
    while (int(body.size()) < size) {
      body += "<p>";
      for (int w = pick(20, 60); w > 0; --w) {
        body += words[pick(0, 13)];
        body += ' ';
      }
      if (next < links) {
        const bool image = header[next].find("/img/") != std::string::npos;
        body += image ? "<img src=\"" : "<a href=\"";
        body += placeholderText(std::size_t(next));
        body += image ? "\">" : "\">more</a>";
        ++next;
      }
      body += "</p>\n";
    }
    for (; next < links; ++next) body += "<a href=\"" + placeholderText(std::size_t(next)) + "\">x</a>\n";
    body += "</body></html>\n";
    put(pageURL(i), std::string(kStoredHtmlContentType), writeStoredPage(header, body));
    urls.push_back(pageURL(i));
  }
  for (int i = 0; i < kImages; ++i) {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    bytes.resize(std::size_t(pick(1024, 40 * 1024)));
    for (std::size_t k = 8; k < bytes.size(); ++k) bytes[k] = char(rng());
    put(imageURL(i), "image/png", bytes);
    urls.push_back(imageURL(i));
  }
  for (int i = 0; i < kLargePages; ++i) {
    const std::size_t size = std::size_t(1024 * 1024) + std::size_t(i) * (440 * 1024);
    std::vector<std::string> header;
    std::string body = "<html><head><title>Contents " + std::to_string(i) + "</title></head><body><ul>\n";
    while (body.size() < size) {
      const int kind = pick(0, 3);
      if (kind < 2) header.push_back(pageURL(pick(0, kPages - 1)) + "#s" + std::to_string(pick(0, 99)));
      else if (kind == 2) header.push_back("http://site.test/gone/" + std::to_string(pick(0, 99999)) + ".html");
      else header.push_back("http://elsewhere" + std::to_string(pick(0, 9)) + ".test/x" + std::to_string(pick(0, 9999)));
      body += "<li><a href=\"" + placeholderText(header.size() - 1) + "\">";
      for (int w = pick(2, 8); w > 0; --w) {
        body += words[pick(0, 13)];
        body += ' ';
      }
      body += "</a></li>\n";
    }
    body += "</ul></body></html>\n";
    put(largeURL(i), std::string(kStoredHtmlContentType), writeStoredPage(header, body));
    large.push_back(largeURL(i));
  }
}

// ---- fetching and running programs ------------------------------------------

std::string fetch(CURL* curl, const std::string& url, long& status) {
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
  r.ok = r.rps > 0;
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

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10, warmup = 2;
  std::size_t threads = kNimbServerThreads;
  std::string only;
  int runs = 1;
  int bigSamples = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--seconds") seconds = std::atoi(argv[i + 1]);
    else if (a == "--warmup") warmup = std::atoi(argv[i + 1]);
    else if (a == "--threads") threads = std::size_t(std::atoi(argv[i + 1]));
    else if (a == "--only") only = argv[i + 1];
    else if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--first-bytes") bigSamples = std::max(1, std::atoi(argv[i + 1]));
  }
  char pattern[] = "/tmp/mv-server-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int rc = 0;
  {
    QueueInvoker invoker;
    setMainThreadInvoker(&invoker);
    RegistryStore registry((dir / "registry").string());
    OptionsEnvironment env;
    env.ConfigFolder = (dir / "config").string();
    env.Registry = &registry;
    TOptions options(std::move(env));
    TNimbDocument doc(false);
    TNimbDownload download;
    download.SetNimbDocument(&doc);
    download.NimbOptions = &options;

    std::cout << "building the project (" << kPages << " pages, " << kImages << " images) ..." << std::endl;
    std::vector<std::string> urls, large;
    buildProject(doc, urls, large);
    {
      const std::string big = bigFileBytes();
      const std::u16string u = ansiToUtf16(kBigURL);
      doc.SetContentType(u, u"application/octet-stream");
      doc.SetLinkState(u, lsReady);
      doc.SetContent(u, std::string_view(big));
      std::ofstream(dir / "big.bin", std::ios::binary) << big;
    }

    NimbServerEnvironment senv;
    senv.FirstPort = freePort(30000);
    senv.LastPort = senv.FirstPort + 100;
    senv.Threads = threads;
    TNimbServer server(senv);
    server.SetNimbDownload(&download);
    server.SetActive(true);
    const int port = server.Port();
    const int nginxPort = freePort(port + 1);
    { std::ofstream(dir / "cycle.lua") << kCycleScript; }
    { std::ofstream(dir / "range.lua") << kRangeScript; }

    struct Mode {
      const char* name;
      TLinkTranslation translation;
    };
    const Mode modes[] = {{"mixed", eltOnline}, {"offline", EltOffline}};
    std::ostringstream table;
    table << "\nmode     load             server/s    nginx/s  ratio  goal  server p99  nginx p99  ratio  goal     load  cpu/answer  per worker\n";
    resetPeakMemory();
    const std::size_t before = memoryLine("VmRSS:");
    for (const Mode& mode : modes) {
      download.Settings().LinksTranslation.SetTranslatation(mode.translation);
      // The bytes our server answers, as files for nginx, and both URL lists.
      const fs::path root = dir / (std::string("www-") + mode.name);
      fs::create_directories(root / "n");
      fs::create_hard_link(dir / "big.bin", root / "n" / "big.bin");
      CURL* curl = curl_easy_init();
      // Each URL of List as our server answers it, into a file File names for
      // nginx; both lists of URLs written as the runs read them.
      const auto copy = [&](const std::vector<std::string>& List, const std::string& Name,
                            const std::function<std::string(std::size_t)>& File) {
        std::ofstream ours(dir / ("ours-" + Name + ".txt"));
        std::ofstream theirs(dir / ("nginx-" + Name + ".txt"));
        for (std::size_t i = 0; i < List.size(); ++i) {
          long status = 0;
          const std::string body = fetch(curl, server.GetBaseURL() + List[i], status);
          if (status != 200) {
            std::cerr << "server answered " << status << " for " << List[i] << "\n";
            rc = 1;
          }
          const std::string file = File(i);
          std::ofstream(root.string() + file, std::ios::binary) << body;
          ours << "/" << List[i] << "\n";
          theirs << file << "\n";
        }
      };
      copy(urls, mode.name, [](std::size_t i) {
        return "/n/" + std::to_string(i) + (i < std::size_t(kPages) ? ".html" : ".png");
      });
      copy(large, std::string("large-") + mode.name,
           [](std::size_t i) { return "/n/large" + std::to_string(i) + ".html"; });
      curl_easy_cleanup(curl);

      std::ofstream(dir / "nginx.conf")
          << (::geteuid() == 0 ? "user root;\n" : "") << "worker_processes " << threads << ";\n"
          << "daemon off;\nerror_log " << (dir / "nginx-error.log").string() << ";\npid "
          << (dir / "nginx.pid").string() << ";\nevents { worker_connections 1024; }\nhttp {\n"
          << "  include /etc/nginx/mime.types;\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
          << "  keepalive_timeout 65;\n  keepalive_requests 100000;\n"
          << "  client_body_temp_path " << (dir / "tmp").string() << ";\n"
          << "  server {\n    listen 127.0.0.1:" << nginxPort << ";\n    root " << root.string() << ";\n"
          // Corked, a range's last segment waits for the client's delayed
          // acknowledgement: 40 ms an answer.
          << "    location = /n/big.bin { tcp_nopush off; }\n  }\n}\n";
      fs::create_directories(dir / "tmp");
      const pid_t nginx = spawn({"nginx", "-p", dir.string(), "-c", (dir / "nginx.conf").string()},
                                (dir / "nginx-out.txt").string());
      // Wait until nginx answers.
      CURL* probe = curl_easy_init();
      long status = 0;
      for (int t = 0; t < 500 && status != 200; ++t) {
        fetch(probe, "http://127.0.0.1:" + std::to_string(nginxPort) + "/n/0.html", status);
        if (status != 200) ::usleep(10000);
      }
      curl_easy_cleanup(probe);
      if (status != 200) {
        std::cerr << "nginx did not start: " << readAll((dir / "nginx-error.log").string()) << "\n";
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
      const Load loads[] = {{"keep-alive 64", 64, false, 0.8}, {"close 64", 64, true, 0.6},
                            {"keep-alive 256", 256, false, 0.6}};
      for (const Load& load : loads) {
        if (!only.empty() && std::string(mode.name).find(only) == std::string::npos &&
            std::string(load.name).find(only) == std::string::npos)
          continue;
        const std::string tag = std::string(mode.name) + "-" + std::to_string(load.connections) + (load.close ? "c" : "k");
        // Each run measures both, one after the other; each figure is the median
        // over the runs, each ratio the median of the runs' own ratios.
        std::vector<double> ours, theirs, oursP99, theirP99, ratios, p99s, cpus, machineLoads;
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
          if (!a.ok || !b.ok) rc = 1;
          double machineLoad[1] = {0};
          ::getloadavg(machineLoad, 1);  // the last minute's, over both runs
          machineLoads.push_back(machineLoad[0]);
          ours.push_back(a.rps);
          theirs.push_back(b.rps);
          oursP99.push_back(a.p99ms);
          theirP99.push_back(b.p99ms);
          ratios.push_back(b.rps > 0 ? a.rps / b.rps : 0);
          p99s.push_back(b.p99ms > 0 ? a.p99ms / b.p99ms : 0);
        }
        const double ratio = median(ratios), p99 = median(p99s);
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
                      mode.name, load.name, median(ours), median(theirs), ratio, load.goal, median(oursP99),
                      median(theirP99), p99, loads, median(cpus), workers, below ? "   below goal" : "");
        table << line;
        std::cout << line << std::flush;
      }
      if (only.empty() || std::string(mode.name).find(only) != std::string::npos ||
          std::string("large 64").find(only) != std::string::npos) {
        // Large pages beside small ones: 60 keep-alive connections cycle the
        // small pages and images while 4 cycle the large pages, at once; each
        // group's p99 against nginx's under the same load.
        const fs::path oursLarge = dir / (std::string("ours-large-") + mode.name + ".txt");
        const fs::path theirLarge = dir / (std::string("nginx-large-") + mode.name + ".txt");
        const auto both = [&](int Port, const fs::path& Small, const fs::path& Large, int Seconds,
                              const std::string& Name) {
          const WrkRun small = startWrk(dir, Port, Small, Seconds, Name + "-small", 60, false, "cycle.lua", 3);
          const WrkRun big = startWrk(dir, Port, Large, Seconds, Name + "-large", 4, false, "cycle.lua", 1);
          const WrkResult a = finishWrk(small, Name + "-small"), b = finishWrk(big, Name + "-large");
          return std::pair<WrkResult, WrkResult>(a, b);
        };
        both(port, oursList, oursLarge, warmup, "warmup");
        const auto [ourSmall, ourLarge] = both(port, oursList, oursLarge, seconds, std::string("ours-large-") + mode.name);
        both(nginxPort, theirList, theirLarge, warmup, "warmup");
        const auto [theirSmall, theirLargeRun] =
            both(nginxPort, theirList, theirLarge, seconds, std::string("nginx-large-") + mode.name);
        if (!ourSmall.ok || !ourLarge.ok || !theirSmall.ok || !theirLargeRun.ok) rc = 1;
        double machineLoad[1] = {0};
        ::getloadavg(machineLoad, 1);
        const struct {
          const char* name;
          WrkResult ours, theirs;
        } groups[] = {{"large 64: small", ourSmall, theirSmall}, {"large 64: large", ourLarge, theirLargeRun}};
        for (const auto& g : groups) {
          const double ratio = g.theirs.rps > 0 ? g.ours.rps / g.theirs.rps : 0;
          const double p99 = g.theirs.p99ms > 0 ? g.ours.p99ms / g.theirs.p99ms : 0;
          char line[300];
          std::snprintf(line, sizeof line, "%-8s %-15s %10.0f %10.0f %6.2fx %5s %9.2fms %9.2fms %6.2fx  2.0x %7.1f%s\n",
                        mode.name, g.name, g.ours.rps, g.theirs.rps, ratio, "-", g.ours.p99ms, g.theirs.p99ms, p99,
                        machineLoad[0], p99 > 2.0 ? "   below goal" : "");
          table << line;
          std::cout << line << std::flush;
        }
        const double p99 = theirLargeRun.p99ms > 0 ? ourLarge.p99ms / theirLargeRun.p99ms : 0;
        char verdict[300];
        std::snprintf(verdict, sizeof verdict,
                      "%-8s large pages at 64 connections: p99 %.2f ms against nginx's %.2f ms, %.2fx (goal <= 2x): %s\n",
                      mode.name, ourLarge.p99ms, theirLargeRun.p99ms, p99, p99 <= 2.0 ? "met" : "NOT met");
        table << verdict;
        std::cout << verdict << std::flush;
      }
      if (&mode == &modes[0] && (only.empty() || std::string("file 100 MB").find(only) != std::string::npos)) {
        // The large file: the first byte on a new connection, asked of both in
        // turns; then random 64 KiB ranges over 64 keep-alive connections.
        const std::string oursBig = server.GetBaseURL() + kBigURL;
        const std::string theirBig = "http://127.0.0.1:" + std::to_string(nginxPort) + "/n/big.bin";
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

        setenv("MV_BIG_SIZE", std::to_string(kBigFile).c_str(), 1);
        setenv("MV_BIG_PATH", ("/" + kBigURL).c_str(), 1);
        runWrk(dir, port, oursList, warmup, "warmup", 64, false, {}, "range.lua");
        const WrkResult ra = runWrk(dir, port, oursList, seconds, "ours-range", 64, false, {}, "range.lua");
        setenv("MV_BIG_PATH", "/n/big.bin", 1);
        runWrk(dir, nginxPort, theirList, warmup, "warmup", 64, false, {}, "range.lua");
        const WrkResult rb = runWrk(dir, nginxPort, theirList, seconds, "nginx-range", 64, false, {}, "range.lua");
        if (!ra.ok || !rb.ok) rc = 1;
        ::getloadavg(machineLoad, 1);
        const double ratio = rb.rps > 0 ? ra.rps / rb.rps : 0, p99 = rb.p99ms > 0 ? ra.p99ms / rb.p99ms : 0;
        std::snprintf(line, sizeof line,
                      "%-8s %-15s %10.0f %10.0f %6.2fx %5s %9.2fms %9.2fms %6.2fx  2.0x %7.1f%s\n", "file",
                      "100 MB range 64", ra.rps, rb.rps, ratio, "-", ra.p99ms, rb.p99ms, p99, machineLoad[0],
                      p99 > 2.0 ? "   below goal" : "");
        table << line;
        std::cout << line << std::flush;
      }
      if (nginx > 0) {
        ::kill(nginx, SIGQUIT);
        waitFor(nginx);
      }
    }
    const std::size_t peak = memoryLine("VmHWM:");
    const std::size_t limit = 2 * projectBytes + RenderedPageCache::kDefaultBudget + RenderedPageCache::kDefaultLargeBudget;
    std::cout << table.str();
    std::cout << "(" << threads << " server threads, " << threads << " nginx workers, wrk -t4 -d" << seconds
              << "s after " << warmup << "s of warm-up; " << (runs > 1 ? "medians of " + std::to_string(runs) + " runs; " : "")
              << "load: the machine's over the last minute)\n";
    std::printf("peak memory while serving %.1f MB (whole process; %.1f MB before the runs), project %.1f MB, "
                "goal <= %.1f MB%s\n",
                double(peak) / 1e6, double(before) / 1e6, double(projectBytes) / 1e6, double(limit) / 1e6,
                peak > limit ? "   above goal" : "");
    server.SetActive(false);
    setMainThreadInvoker(nullptr);
  }
  curl_global_cleanup();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}
