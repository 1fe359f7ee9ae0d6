// Folder and ZIP export against the usual command-line tools on the same bytes.
//
// A generated project (fixed seed): 10,000 Ready links, 40% stored HTML pages with
// 10-40 links each, 10% style sheets, 50% binaries of 5-300 KB, saved to a project
// file, closed and opened again, as a user exports it. Warm cache, median
// of 3 runs (of 9 for the folder export, whose half-second runs vary with the
// file system's own work): the folder export against "cp -r" of its own output, the ZIP export
// against Info-ZIP's "zip -r -q -6" of that output, and both with a password
// ("zip -P"). Each file's progress report reaches the main thread as it reaches
// the export wizard. Printed: MB/s of exported bytes and the ratio of our speed
// to the tool's, the processor seconds of each with their ratio (ours over the
// tool's), and the machine's load average.
//
//   export_bench [--links N] [--runs N] [--folder-only 1] [--project FILE]
//
// --project keeps the saved project in FILE and exports an existing one of the
// same number of links instead of building it again.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "bench/bench_goals.h"
#include "document/nimb_document.h"
#include "engine/nimb_download.h"
#include "engine/nimb_link.h"
#include "engine/stored_page.h"
#include "export/deploy_manager.h"
#include "export/storage_folder.h"
#include "export/storage_zip.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"

namespace fs = std::filesystem;
using namespace mv;

namespace {

std::string quote(const std::string& s) { return "'" + s + "'"; }

double seconds(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Processor time (user and system) of this process or of its ended children.
double cpuSeconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

double loadAverage() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void shell(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::cerr << "failed: " << cmd << "\n";
    std::exit(1);
  }
}

uint64_t folderBytes(const fs::path& root) {
  uint64_t sum = 0;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) sum += e.file_size();
  return sum;
}

void buildProject(TNimbDocument& doc, TNimbDownload& download, int links) {
  std::mt19937 gen(20261214);
  std::vector<std::string> urls;
  std::vector<int> kind;  // 0 html, 1 css, 2 binary
  for (int i = 0; i < links; ++i) {
    const int r = static_cast<int>(gen() % 10);
    const int k = r < 4 ? 0 : r < 5 ? 1 : 2;
    kind.push_back(k);
    const std::string dirName = "d" + std::to_string(i % 37) + "/";
    urls.push_back("http://bench.test/" + dirName + (k == 0 ? "p" + std::to_string(i) + ".html"
                                                    : k == 1 ? "s" + std::to_string(i) + ".css"
                                                             : "b" + std::to_string(i) + ".bin"));
  }
  std::string words;
  for (int i = 0; i < 4000; ++i) words += "lorem" + std::to_string(gen() % 500) + (i % 12 ? " " : "\n");
  for (int i = 0; i < links; ++i) {
    const std::u16string u = ansiToUtf16(urls[size_t(i)]);
    std::string content, type;
    if (kind[size_t(i)] == 2) {
      std::string bytes(5 * 1024 + gen() % (295 * 1024), '\0');
      for (size_t j = 0; j < bytes.size(); j += 4) {
        const uint32_t v = gen();
        for (size_t b = 0; b < 4 && j + b < bytes.size(); ++b) bytes[j + b] = char(v >> (8 * b));
      }
      // Half of each binary repeats: a little for deflate to find.
      std::copy(bytes.begin(), bytes.begin() + long(bytes.size() / 2), bytes.begin() + long(bytes.size() / 2));
      content = std::move(bytes);
      type = "application/octet-stream";
    } else {
      const int n = kind[size_t(i)] == 0 ? 10 + int(gen() % 31) : 2 + int(gen() % 4);
      std::vector<std::string> targets;
      std::string body = kind[size_t(i)] == 0 ? "<html><head><title>page</title></head><body>\n" : "";
      for (int j = 0; j < n; ++j) {
        targets.push_back(urls[gen() % urls.size()]);
        const size_t at = gen() % (words.size() - 600);
        body += kind[size_t(i)] == 0 ? "<p>" + words.substr(at, 300 + gen() % 300) + "<a href=\"" +
                                           placeholderText(size_t(j)) + "\">link</a></p>\n"
                                     : ".c" + std::to_string(j) + "{background:url(" +
                                           placeholderText(size_t(j)) + ")}\n";
      }
      if (kind[size_t(i)] == 0) body += "</body></html>\n";
      content = writeStoredPage(targets, body);
      type = kind[size_t(i)] == 0 ? std::string(kStoredHtmlContentType) : "text/css";
    }
    doc.SetContentType(u, ansiToUtf16(type));
    doc.SetLinkState(u, lsReady);
    doc.SetContent(u, std::string_view(content));  // last: the record is written whole each time
    PNimbLink link = TNimbLink::Create(u);
    link->SetLinkText(u);
    link->Size = int64_t(content.size());
    download.Ready.Add(link);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int links = 10000, runs = 3;
  bool folderOnly = false;
  std::string keptProject;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--links") links = std::atoi(argv[i + 1]);
    else if (a == "--runs") runs = std::atoi(argv[i + 1]);
    else if (a == "--folder-only") folderOnly = std::atoi(argv[i + 1]) != 0;
    else if (a == "--project") keptProject = fs::absolute(argv[i + 1]).string();
  }
  char pattern[] = "/tmp/mv-export-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  const std::string project = keptProject.empty() ? (dir / "export-bench.mrv").string() : keptProject;
  mv::bench::Goals goals;
  {
    QueueInvoker invoker;
    setMainThreadInvoker(&invoker);
    if (keptProject.empty() || !fs::exists(project)) {
      TNimbDocument doc(false);
      TNimbDownload download;
      download.SetNimbDocument(&doc);
      std::cout << "building the project (" << links << " links) ..." << std::endl;
      buildProject(doc, download, links);
      doc.SetFileName(project);
      if (!doc.Save(false)) {
        std::cerr << "the save failed: " << doc.SaveError() << "\n";
        return 1;
      }
    }
    // The saved project, opened as a user opens it.
    TNimbDocument doc(false);
    TNimbDownload download;
    download.SetNimbDocument(&doc);
    if (!doc.Open(project) || !invoker.pumpUntil([&] { return doc.Status() == dsReady; }, std::chrono::hours(1))) {
      std::cerr << "cannot open the saved project\n";
      return 1;
    }
    if (download.Ready.Count() != links) {
      std::cerr << "the reopened project holds " << download.Ready.Count() << " Ready links, not " << links << "\n";
      return 1;
    }

    TNimbDeployManager manager;
    bool ended = false;
    // When the file list is built: the rest of an export is the writing.
    std::atomic<int64_t> indexedAt{0};
    manager.OnEndIndex = [&](TNimbDeployManager*) {
      indexedAt = nowNs();
    };
    std::vector<double> indexing;
    manager.OnEnd = [&](TNimbDeployManager*) { ended = true; };
    // What the export wizard does with each report, in the main thread: the
    // bar's value and the current file's name.
    int bar = 0;
    std::string current;
    manager.OnSaveProgress = [&](TNimbDeployManager*, const TNimbDepFile& File, const TNimbConnectionInfo& Progress) {
      if (Progress.Total != 0) bar = int(Progress.Done / Progress.Total * 100);
      current = File.OfflinePath();
    };
    manager.SetNimbDownload(&download);
    auto exportOnce = [&](TNimbStorageType type, const std::string& where, const std::string& password) {
      manager.StorageType = type;
      manager.Folder().Destination = where + "/";
      manager.Zip().Destination = where;
      manager.Zip().UsePassword = !password.empty();
      manager.Zip().Password = password;
      ended = false;
      manager.Start();
      invoker.pumpUntil([&] { return ended; }, std::chrono::hours(1));
      if (!manager.GetStorage()->Completed) {
        std::cerr << "export failed\n";
        std::exit(1);
      }
    };
    const fs::path out = dir / "out";
    const std::string pw = "bench-password";
    // Warm-up: the project's records and the output folder in the cache.
    exportOnce(estFolder, out.string(), "");
    const uint64_t bytes = folderBytes(out);
    std::vector<double> ours[3], theirs[3];
    std::vector<double> cpuOurs[3], cpuTheirs[3];  // processor seconds
    // Wall and processor time of one run of ours or of the tool's (a child).
    auto timed = [](std::vector<double>& wall, std::vector<double>& cpu, bool child, const std::function<void()>& fn) {
      const int who = child ? RUSAGE_CHILDREN : RUSAGE_SELF;
      const double cpu0 = cpuSeconds(who);
      wall.push_back(seconds(fn));
      cpu.push_back(cpuSeconds(who) - cpu0);
    };
    const int folderRuns = folderOnly ? runs : std::max(runs, 9);
    for (int r = 0; r < folderRuns; ++r) {
      fs::remove_all(out);
      const int64_t t0 = nowNs();
      timed(ours[0], cpuOurs[0], false, [&] { exportOnce(estFolder, out.string(), ""); });
      indexing.push_back(double(indexedAt - t0) / 1e9);
      fs::remove_all(dir / "cp");
      timed(theirs[0], cpuTheirs[0], true,
            [&] { shell("cp -r " + quote(out.string()) + " " + quote((dir / "cp").string())); });
    }
    for (int r = 0; r < (folderOnly ? 0 : runs); ++r) {
      fs::remove(dir / "ours.zip");
      timed(ours[1], cpuOurs[1], false, [&] { exportOnce(estZip, (dir / "ours.zip").string(), ""); });
      fs::remove(dir / "zip.zip");
      timed(theirs[1], cpuTheirs[1], true, [&] {
        shell("cd " + quote(out.string()) + " && zip -r -q -6 " + quote((dir / "zip.zip").string()) + " .");
      });
      fs::remove(dir / "ours-pw.zip");
      timed(ours[2], cpuOurs[2], false, [&] { exportOnce(estZip, (dir / "ours-pw.zip").string(), pw); });
      fs::remove(dir / "zip-pw.zip");
      timed(theirs[2], cpuTheirs[2], true, [&] {
        shell("cd " + quote(out.string()) + " && zip -r -q -6 -P " + pw + " " +
              quote((dir / "zip-pw.zip").string()) + " .");
      });
    }
    const double mb = double(bytes) / 1e6;
    const char* names[3] = {"folder vs cp -r", "zip vs zip -r -6", "zip+password vs zip -P"};
    const double speedGoals[3] = {1.0, 0.9, 0.9};
    // The folder export's processor time at most twice cp's; the archives' none.
    const double cpuGoals[3] = {2.0, 0, 0};
    std::printf("\nmeasured: export of a saved and reopened project file (%d links), each file reported to the main "
                "thread as to the export wizard, median of %d runs\n",
                links, runs);
    std::printf("%.1f MB in %d files, median of %d runs (the folder export and cp -r: %d)\n", mb, links, runs,
                folderRuns);
    std::printf("folder export: %.2f s, of which %.2f s building the file list; cp -r: %.2f s\n", median(ours[0]),
                median(indexing), median(theirs[0]));
    std::printf("load average %.1f\n", loadAverage());
    std::printf("%-24s %10s %10s %8s %6s  %s\n", "case", "ours MB/s", "tool MB/s", "ratio", "goal", "sizes");
    for (int i = 0; i < (folderOnly ? 1 : 3); ++i) {
      const double a = mb / median(ours[i]), b = mb / median(theirs[i]);
      std::string sizes;
      if (i == 1) sizes = std::to_string(fs::file_size(dir / "ours.zip")) + " vs " + std::to_string(fs::file_size(dir / "zip.zip"));
      if (i == 2) sizes = std::to_string(fs::file_size(dir / "ours-pw.zip")) + " vs " + std::to_string(fs::file_size(dir / "zip-pw.zip"));
      std::printf("%-24s %10.1f %10.1f %8.2f %6.2f  %s\n", names[i], a, b, a / b, speedGoals[i] * mv::bench::goalScale(), sizes.c_str());
    }
    std::printf("\nprocessor time (user and system), median of %d runs (the folder export: %d): ours, the tool's, "
                "ours / the tool's\n",
                runs, folderRuns);
    for (int i = 0; i < (folderOnly ? 1 : 3); ++i) {
      const double a = median(cpuOurs[i]), b = median(cpuTheirs[i]);
      const std::string goal = cpuGoals[i] > 0 ? "<= " + std::to_string(cpuGoals[i] / mv::bench::goalScale()).substr(0, 4) : "-";
      std::printf("processor: %-24s %6.2f s %6.2f s %6.2fx  goal %s\n", names[i], a, b, a / b, goal.c_str());
    }
    for (int i = 0; i < 3; ++i) {
      if (folderOnly && i > 0) {
        goals.leftOut(names[i], "--folder-only");
        continue;
      }
      goals.atLeast(std::string(names[i]) + ", MB/s", (mb / median(ours[i])) / (mb / median(theirs[i])), speedGoals[i]);
      if (cpuGoals[i] > 0)
        goals.atMost(std::string(names[i]) + ", processor time / the tool's", median(cpuOurs[i]) / median(cpuTheirs[i]),
                     cpuGoals[i]);
    }
    setMainThreadInvoker(nullptr);
  }
  fs::remove_all(dir);
  return goals.exitCode();
}
