// The content parser's walk of fetched HTML pages (the fetch thread's work between
// the download and the store): processor ms for one page of N links and ms for a folder of
// real pages (the Apache manual of Debian's apache2-doc by default), each walked
// as the engine walks it. With --dump FOLDER it writes each page's stored form
// there instead, for comparing the output of two builds.
//
//   walk_bench [--links N] [--rounds R] [--folder DIR] [--dump OUT]
//   walk_bench --write-generated DIR   (the crawl bench's generated site's HTML pages into DIR)

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/nimb_content.h"
#include "engine/test_site_test_support.h"
#include "foundation/ansi.h"

namespace fs = std::filesystem;

namespace {

struct Page {
  std::string url;
  std::string bytes;
  std::string name;
};

// The thread's processor time in ms: the machine is shared, wall time is not.
double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double walk(TNimbContent& content, const Page& page, std::size_t& links, std::string* out = nullptr) {
  content.Kind = "TEXT/HTML";
  content.SetURL(mv::utf8ToUtf16(page.url));
  content.SetLevel(2);
  const double t0 = cpuMs();
  content.Parse(page.bytes);
  const double t1 = cpuMs();
  links += std::size_t(content.Links.Count());
  if (out != nullptr) *out = content.Output;
  return t1 - t0;
}

}  // namespace

int main(int argc, char** argv) {
  long count = 200000;
  int rounds = 3;
  std::string folder = "/usr/share/doc/apache2-doc/manual";
  std::string dump;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--links") count = std::atol(argv[i + 1]);
    if (opt == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (opt == "--folder") folder = argv[i + 1];
    if (opt == "--dump") dump = argv[i + 1];
    if (opt == "--write-generated") {
      const mv::test::GeneratedSite site(mv::test::SiteShape{}, "http://127.0.0.1:8080", "http://127.0.0.2:8080");
      int written = 0;
      for (std::size_t n = 0; n < site.Nodes().size(); ++n) {
        const auto& node = site.Nodes()[n];
        if (node.What != mv::test::GeneratedSite::Kind::Html || node.Status != 200 || node.Host != 0) continue;
        const fs::path file = fs::path(argv[i + 1]) / node.Path.substr(1);
        fs::create_directories(file.parent_path());
        std::ofstream(file.string() + (file.extension() == ".html" ? "" : ".html"), std::ios::binary)
            << site.Body(int(n));
        ++written;
      }
      std::printf("%d pages written\n", written);
      return 0;
    }
  }
  std::vector<Page> pages;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!it->is_regular_file() || name.find(".html") == std::string::npos) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string rel = fs::relative(it->path(), folder).string();
    pages.push_back({"http://127.0.0.1:8080/manual/" + rel, s.str(), rel});
  }
  std::sort(pages.begin(), pages.end(), [](const Page& a, const Page& b) { return a.name < b.name; });
  TNimbContent content(nullptr);
  if (!dump.empty()) {
    fs::create_directories(dump);
    std::size_t links = 0;
    for (const Page& p : pages) {
      std::string out;
      walk(content, p, links, &out);
      std::string file = p.name;
      std::replace(file.begin(), file.end(), '/', '_');
      std::ofstream(fs::path(dump) / file, std::ios::binary) << out;
    }
    std::printf("%zu pages written, %zu links\n", pages.size(), links);
    return 0;
  }
  Page big;
  big.url = "http://127.0.0.1:8080/big/index.html";
  big.bytes = "<html><body>\n";
  for (long i = 0; i < count; ++i)
    big.bytes += "<a href=\"p" + std::to_string(i) + ".html\">" + std::to_string(i) + "</a>\n";
  big.bytes += "</body></html>\n";
  // The same links each named a second time in another spelling (one URL, two
  // texts): the second finds the first's number.
  Page twice = big;
  twice.bytes.resize(twice.bytes.size() - std::string_view("</body></html>\n").size());
  for (long i = 0; i < count; ++i)
    twice.bytes += "<a href=\"./p" + std::to_string(i) + ".html\">" + std::to_string(i) + "</a>\n";
  twice.bytes += "</body></html>\n";
  double bestBig = 1e300, bestFolder = 1e300, bestTwice = 1e300;
  for (int r = 0; r < rounds; ++r) {
    std::size_t links = 0;
    const double bigMs = walk(content, big, links);
    std::size_t twiceLinks = 0;
    const double twiceMs = walk(content, twice, twiceLinks);
    std::printf("round %d: page of %ld links each named twice %.1f ms (%zu links)\n", r, count, twiceMs, twiceLinks);
    bestTwice = std::min(bestTwice, twiceMs);
    std::size_t folderLinks = 0;
    double folderMs = 0;
    std::size_t bytes = 0;
    for (const Page& p : pages) {
      folderMs += walk(content, p, folderLinks);
      bytes += p.bytes.size();
    }
    std::printf("round %d: page of %ld links %.1f ms (%zu links); %zu pages of %s (%.1f MB) %.1f ms, %.3f ms a page "
                "(%zu links)\n",
                r, count, bigMs, links, pages.size(), folder.c_str(), double(bytes) / 1e6, folderMs,
                pages.empty() ? 0.0 : folderMs / double(pages.size()), folderLinks);
    bestBig = std::min(bestBig, bigMs);
    bestFolder = std::min(bestFolder, folderMs);
  }
  std::printf("best (processor time of the walking thread): page of %ld links %.1f ms (named twice %.1f ms); %zu "
              "pages %.1f ms, %.3f ms a page\n",
              count, bestBig, bestTwice, pages.size(), bestFolder,
              pages.empty() ? 0.0 : bestFolder / double(pages.size()));
  return 0;
}
