// The full-text search against grep over the same pages.
//
// A project of 10,000 stored HTML pages (the generated corpus of html_bench,
// 2-60 KB each, UTF-8 and windows-1251; the distinct pages repeat under new
// URLs) is saved to a project file, closed and opened again, as a user searches
// it. It is searched by TContentSearch for a word that stands in the visible
// text of 1% of the pages and only in markup (an attribute, a script) of
// another 1%. The same pages' content (after the stored header) is written to a
// folder and searched by `grep -r -l -F -i` (our search ignores letter case).
// Both run once to warm the cache, then are timed in turn. Printed: the median
// time of the runs, pages/s, MB/s and the hit counts of both (grep also counts
// the markup-only pages).
//
//   search_bench [--pages N[,N...]] [--distinct N] [--runs N]   (10,000 and
//   100,000 pages, 5 runs)

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_goals.h"
#include "bench/html_corpus.h"
#include "document/content_search.h"
#include "document/nimb_document.h"
#include "document/page_record.h"
#include "document/project_file.h"
#include "document/work_folder.h"
#include "engine/nimb_download.h"
#include "engine/stored_page.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using namespace mv;
using Clock = std::chrono::steady_clock;

constexpr const char *kWord = "Quorvelant";

std::string pageURL(int i) {
  return "http://site.test/s" + std::to_string(i % 50) + "/page" +
         std::to_string(i) + ".html";
}

// The word in the visible text, or only in markup, before the end of the body.
std::string withWord(std::string page, int kind) {
  const std::string add =
      kind == 1
          ? std::string("<p>See the ") + kWord + " notes.</p>"
          : std::string("<a title=\"") + kWord +
                "\" href=\"#\">x</a><script>var " + kWord + " = 1;</script>";
  size_t at = page.rfind("</body>");
  if (at == std::string::npos)
    at = page.size();
  page.insert(at, add);
  return page;
}

int runGrep(const std::string &folder) {
  int out[2];
  if (pipe(out) != 0)
    return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const char *argv[] = {"grep", "-r",  "-l",           "-F",
                        "-i",   kWord, folder.c_str(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "grep", &actions, nullptr,
                              const_cast<char **>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return -1;
  }
  int lines = 0;
  char buffer[65536];
  ssize_t n = 0;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0)
    for (ssize_t i = 0; i < n; ++i)
      lines += buffer[i] == '\n';
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return lines;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
  std::vector<int> sizes{10000, 100000};
  int distinct = 1000, runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--pages") {
      sizes.clear();
      for (const char *p = argv[i + 1]; *p; ++p)
        if (p == argv[i + 1] || p[-1] == ',')
          sizes.push_back(std::atoi(p));
    }
    if (a == "--distinct")
      distinct = std::atoi(argv[i + 1]);
    if (a == "--runs")
      runs = std::atoi(argv[i + 1]);
  }
  QueueInvoker invoker;
  setMainThreadInvoker(&invoker);
  mv::bench::Goals goals;
  const fs::path base = fs::temp_directory_path() /
                        ("mv-search-bench-" + std::to_string(getpid()));
  for (const int pages : sizes) {
    const fs::path root = base / std::to_string(pages);
    fs::create_directories(root / "cache");
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    const std::string exported = (root / "export").string();
    const std::string project = (root / "search-bench.mrv").string();

    size_t totalBytes = 0;
    int inText = 0, inMarkup = 0, distinctPages = 0;
    {
      std::vector<bench::CorpusPage> corpus =
          bench::makeHtmlCorpus(size_t(distinct) * 31 * 1024);
      if (corpus.size() > size_t(distinct))
        corpus.resize(size_t(distinct));
      distinctPages = int(corpus.size());
      auto doc = std::make_unique<TNimbDocument>(false);
      TWorkFolder folder(doc->Folder());
      for (int i = 0; i < pages; ++i) {
        std::string content = corpus[size_t(i) % corpus.size()].bytes;
        if (i % 100 == 7) {
          content = withWord(content, 1);
          ++inText;
        } else if (i % 100 == 57) {
          content = withWord(content, 2);
          ++inMarkup;
        }
        totalBytes += content.size();
        TFileContentInfo r;
        r.URL = pageURL(i);
        r.State = lsReady;
        r.ContentType = std::string(kStoredHtmlContentType);
        r.Content = writeStoredPage({}, content);
        folder.WriteRecord(StorageNameOf(ansiToUtf16(r.URL)), r);
        const fs::path file = fs::path(exported) /
                              std::string("s").append(std::to_string(i % 50)) /
                              std::string("page").append(std::to_string(i)).append(".html");
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
      }
      doc->SetFileName(project);
      if (!doc->Save(false)) {
        std::fprintf(stderr, "search_bench: the save failed: %s\n",
                     doc->SaveError().c_str());
        return 1;
      }
    }
    {
      // The saved project, opened as a user opens it.
      auto doc = std::make_unique<TNimbDocument>(false);
      TNimbDownload download;
      download.SetNimbDocument(doc.get());
      if (!doc->Open(project) ||
          !invoker.pumpUntil([&] { return doc->Status() == dsReady; },
                             std::chrono::hours(1))) {
        std::fprintf(stderr, "search_bench: cannot open the saved project\n");
        return 1;
      }
      TContentSearch search;
      search.NimbDownload = &download;
      int found = 0;
      search.OnFound = [&](TContentSearch &, const TSearchFound &) { ++found; };

      const double mb = double(totalBytes) / (1024.0 * 1024.0);
      std::printf("search_bench: %d pages (%d distinct), %.1f MB; word in text "
                  "of %d, only in markup of %d\n",
                  pages, distinctPages, mb, inText, inMarkup);
      std::printf("measured: search of a saved and reopened project file, median of %d runs\n", runs);
      auto ours = [&] {
        found = 0;
        const auto t0 = Clock::now();
        search.Search(utf8ToUtf16(kWord));
        invoker.pumpUntil([&] { return search.Idle(); }, std::chrono::hours(1));
        return std::chrono::duration<double>(Clock::now() - t0).count();
      };
      int grepHits = 0;
      auto grep = [&] {
        const auto t0 = Clock::now();
        grepHits = runGrep(exported);
        return std::chrono::duration<double>(Clock::now() - t0).count();
      };
      ours();
      grep(); // warm the cache
      std::vector<double> oursRuns, grepRuns;
      for (int r = 0; r < runs; ++r) {
        oursRuns.push_back(ours());
        grepRuns.push_back(grep());
      }
      const double oursMedian = median(oursRuns), grepMedian = median(grepRuns);
      std::printf("%-22s %8.3f s %9.0f pages/s %8.1f MB/s  hits %d\n",
                  "TContentSearch", oursMedian, pages / oursMedian,
                  mb / oursMedian, found);
      std::printf("%-22s %8.3f s %9.0f pages/s %8.1f MB/s  hits %d\n",
                  "grep -r -l -F -i", grepMedian, pages / grepMedian,
                  mb / grepMedian, grepHits);
      std::printf(
          "ratio (ours / grep) at %d pages: %.1fx (goal: at most 8x)\n\n",
          pages, oursMedian / grepMedian);
      // Ours finds the word in text only; grep finds it in markup too.
      const std::string what = std::to_string(pages) + " pages";
      if (grepHits != inText + inMarkup)
        goals.failed(what, "grep found " + std::to_string(grepHits) + " pages, not " + std::to_string(inText + inMarkup));
      else if (found != inText)
        goals.failed(what, "ours found " + std::to_string(found) + " pages, not " + std::to_string(inText));
      else
        goals.atMost(what + ", median time / grep's", oursMedian / grepMedian, 8.0);

      search.Stop();
    }
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::error_code ec;
  fs::remove_all(base, ec);
  setMainThreadInvoker(nullptr);
  return goals.exitCode();
}
