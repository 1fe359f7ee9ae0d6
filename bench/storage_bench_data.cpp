/*
 * Builds a synthetic set of files with paths, tags and content from a seed, and derives later
 * states of it. The constructor fills two content pools, then draws each file from the same
 * generator, so adding or moving one draw changes all that follow. A file stores only an offset
 * and size into the pool of its kind, and content() turns these into a view. Churn, rewrites and
 * read order use generators with their own seeds, so calling them leaves the set unchanged and
 * repeats the same result. Deleted files keep their slot, which keeps indexes valid across
 * afterChurn().
 */
#include "storage_bench_data.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

namespace mv::bench {

// The state only advances by a fixed step; the mixing below shapes the returned value and never
// feeds back into the state.
uint64_t Rng::next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Scales the 64-bit draw to the range by taking the high half of a 128-bit product: a draw of 2^63
// with n = 10 gives 5. The result stays below n, and n = 0 gives 0.
uint64_t Rng::below(uint64_t n) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(next()) * n) >> 64);
}

namespace {

// Offsets are drawn below the span, and each pool is at least span plus maximum size long, so any
// offset and size fit. For HTML the furthest end is 1048575 + 61440 = 1110015, within 1110016
// bytes.
constexpr size_t kHtmlPoolSpan = 1 << 20;      // offsets of HTML content
constexpr size_t kBinaryPoolSpan = 4 << 20;    // offsets of binary content
constexpr uint32_t kHtmlMin = 2 * 1024, kHtmlMax = 60 * 1024;
constexpr uint32_t kBinaryMin = 20 * 1024, kBinaryMax = 500 * 1024;

const std::array<const char*, 4> kHosts = {"www.example-news.com", "docs.example.org",
                                           "static.example-cdn.net", "shop.example.com"};
// Folders below a host: child i of a folder is word (h + 7i) mod 17, so siblings differ.
const std::array<const char*, 17> kFolderWords = {
    "articles", "news",  "2019",     "images", "docs",    "products", "archive", "en", "blog",
    "category", "pages", "static",   "assets", "media",   "users",    "forum",   "downloads"};
// Number of possible children at each depth. The constructor draws depths of 1 to 6, so a deeper
// tree needs more entries here.
const std::array<size_t, 6> kFanout = {6, 4, 3, 3, 2, 2};
const std::array<const char*, 10> kStems = {
    "index", "article", "product-detail-view", "photo", "gallery-item",
    "news",  "download", "page", "story-of-the-week-archive", "thumbnail"};
const std::array<const char*, 3> kHtmlExts = {".html", ".htm", ".php"};
// Parallel to kBinaryTypes: drawTags() finds the content type by the index of the extension, so
// both arrays must keep the same order.
const std::array<const char*, 5> kBinaryExts = {".jpg", ".png", ".gif", ".pdf", ".zip"};
const std::array<const char*, 5> kBinaryTypes = {"image/jpeg", "image/png", "image/gif",
                                                 "application/pdf", "application/zip"};

uint64_t hashOf(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Valid for ASCII only: each character becomes its byte and a zero byte, low byte first, with no
// terminator. "ab" gives 4 bytes.
std::string utf16Text(std::string_view ascii) {
  std::string out;
  out.reserve(ascii.size() * 2);
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// The length of the tag follows T: a double gives 8 bytes, an int32_t 4. Callers therefore fix the
// type before the call.
template <typename T>
std::string littleEndian(T value) {
  std::string out(sizeof(T), '\0');
  std::memcpy(out.data(), &value, sizeof(T));  // the bench runs on little-endian hosts
  return out;
}

std::string makeHtmlPool(Rng& rng) {
  static const std::array<const char*, 12> words = {"offline", "copy",  "site",   "page",
                                                     "link",    "image", "folder", "project",
                                                     "browse",  "mirror", "archive", "text"};
  std::string pool = "<html><head><title>Example</title></head><body>\n";
  while (pool.size() < kHtmlPoolSpan + kHtmlMax) {
    pool += "<p class=\"item\"><a href=\"/articles/" + std::to_string(rng.below(100000)) +
            ".html\">";
    for (int w = 0, n = static_cast<int>(rng.between(3, 12)); w < n; ++w) {
      pool += words[rng.below(words.size())];
      pool += ' ';
    }
    pool += "</a></p>\n";
  }
  return pool;
}

std::string makeBinaryPool(Rng& rng) {
  std::string pool(kBinaryPoolSpan + kBinaryMax, '\0');
  // The pool length, 4194304 + 512000, is a multiple of 8, so no tail is left as zeros.
  for (size_t i = 0; i + 8 <= pool.size(); i += 8) {
    uint64_t v = rng.next();
    std::memcpy(pool.data() + i, &v, 8);
  }
  return pool;
}

}  // namespace

std::string fileKindName(FileKind kind) {
  switch (kind) {
    case FileKind::Empty: return "empty";
    case FileKind::Html: return "HTML";
    case FileKind::Binary: return "binary";
  }
  return "?";
}

DataSet::DataSet(const DataSetShape& shape) : shape_(shape) {
  Rng rng(shape.seed);
  htmlPool_ = makeHtmlPool(rng);
  binaryPool_ = makeBinaryPool(rng);

  // Exactly 60% empty, 30% HTML, 10% binary, in a shuffled order.
  const size_t n = shape.files;
  // The bounds are rounded down: 5 files give bounds 3 and 4, so 3 empty, 1 HTML and 1 binary.
  std::vector<FileKind> kinds(n, FileKind::Empty);
  std::fill(kinds.begin() + static_cast<ptrdiff_t>(n * 6 / 10),
            kinds.begin() + static_cast<ptrdiff_t>(n * 9 / 10), FileKind::Html);
  std::fill(kinds.begin() + static_cast<ptrdiff_t>(n * 9 / 10), kinds.end(), FileKind::Binary);
  for (size_t i = n; i > 1; --i) std::swap(kinds[i - 1], kinds[rng.below(i)]);

  // Keeps paths unique: "$$default$$" is given once per folder at most, and every other name
  // contains the file's index.
  std::set<std::string> foldersWithDefault;
  files_.resize(n);
  urls_.resize(n);
  baseUrls_.resize(n);
  depths_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    FileSpec& f = files_[i];
    f.kind = kinds[i];
    const std::string host = kHosts[rng.below(kHosts.size())];
    const int depth = static_cast<int>(rng.between(1, 6));
    std::vector<std::string> folders;
    // The hash is carried down from the host, so the same host and child choices lead to the same
    // folder names, and files share folders.
    uint64_t h = hashOf(host);
    for (int d = 0; d < depth; ++d) {
      const size_t child = rng.below(kFanout[d]);
      folders.emplace_back(kFolderWords[(h + 7 * child) % kFolderWords.size()]);
      h = hashOf(folders.back()) ^ (h * 31 + child);
    }
    std::string folderPath = "http\\" + host, folderUrl = "http://" + host + "/", parentUrl;
    for (size_t d = 0; d < folders.size(); ++d) {
      folderPath += "\\" + folders[d];
      if (d + 1 == folders.size()) parentUrl = folderUrl + "index.html";
      folderUrl += folders[d] + "/";
    }

    std::string name;
    // The folder is recorded only when the one-in-ten draw hits; if it already has a default file,
    // an ordinary name is drawn instead.
    if (rng.below(10) == 0 && foldersWithDefault.insert(folderPath).second) {
      name = "$$default$$";
    } else {
      // A quarter of the empty files that reach this point get a binary extension; HTML files
      // never do.
      const bool binaryName =
          f.kind == FileKind::Binary || (f.kind == FileKind::Empty && rng.below(4) == 0);
      name = std::string(kStems[rng.below(kStems.size())]) + "-" + std::to_string(i) +
             (binaryName ? kBinaryExts[rng.below(kBinaryExts.size())]
                         : kHtmlExts[rng.below(kHtmlExts.size())]);
    }
    f.path = folderPath + "\\" + name;
    urls_[i] = folderUrl + (name == "$$default$$" ? "" : name);
    baseUrls_[i] = parentUrl;
    depths_[i] = depth;
    // Order matters: drawTags() reads the path for the extension and the size set by
    // drawContent().
    drawContent(f, rng);
    drawTags(f, rng, urls_[i], baseUrls_[i], depth);
  }
}

void DataSet::drawContent(FileSpec& f, Rng& rng) const {
  switch (f.kind) {
    case FileKind::Empty:
      f.size = 0;
      f.offset = 0;
      break;
    case FileKind::Html:
      f.size = static_cast<uint32_t>(rng.between(kHtmlMin, kHtmlMax));
      f.offset = static_cast<uint32_t>(rng.below(kHtmlPoolSpan));
      break;
    case FileKind::Binary:
      f.size = static_cast<uint32_t>(rng.between(kBinaryMin, kBinaryMax));
      f.offset = static_cast<uint32_t>(rng.below(kBinaryPoolSpan));
      break;
  }
}

// 5 to 10 tags: date, base URL, URL, level and state always; then content type,
// size, error text, ignore reason and a reserved text, as many as drawn.
void DataSet::drawTags(FileSpec& f, Rng& rng, const std::string& url, const std::string& baseUrl,
                       int depth) const {
  f.tags.clear();
  // Takes a prefix of the optional tags: 2 extras add content type and size, so an error text
  // never appears without both.
  const size_t extras = rng.below(6);
  const double date = 45000.0 + static_cast<double>(rng.below(2000)) +
                      static_cast<double>(rng.below(86400)) / 86400.0;
  const int32_t state = f.kind == FileKind::Empty ? static_cast<int32_t>(rng.between(1, 3)) : 0;
  std::string contentType = "text/html";
  if (f.kind == FileKind::Binary) {
    // Every host contains a dot, so rfind succeeds even for "$$default$$"; no extension matches
    // then and the type stays text/html.
    const std::string_view ext = std::string_view(f.path).substr(f.path.rfind('.'));
    for (size_t e = 0; e < kBinaryExts.size(); ++e)
      if (ext == kBinaryExts[e]) contentType = kBinaryTypes[e];
  }
  // An empty file still carries a nonzero size in this tag, so the tag need not equal the stored
  // length.
  const int32_t size =
      f.kind == FileKind::Empty ? static_cast<int32_t>(rng.between(1, 100000)) : static_cast<int32_t>(f.size);

  f.tags.push_back({0x8003, littleEndian(date)});
  f.tags.push_back({0x8004, utf16Text(baseUrl.empty() ? url : baseUrl)});
  f.tags.push_back({0x8005, utf16Text(url)});
  f.tags.push_back({0x800A, littleEndian<int32_t>(depth)});
  f.tags.push_back({0x800D, littleEndian(state)});
  const std::array<FileTag, 5> optional = {
      FileTag{0x8002, utf16Text(contentType)}, FileTag{0x800C, littleEndian(size)},
      FileTag{0x8006, utf16Text("HTTP/1.1 404 Not Found")},
      FileTag{0x800B, utf16Text("Excluded by the URL filter")},
      FileTag{0x8007, utf16Text("reserved")}};
  for (size_t k = 0; k < extras; ++k) f.tags.push_back(optional[k]);
  // The ids are distinct, so sorting gives one definite order, whichever extras were added.
  std::sort(f.tags.begin(), f.tags.end(),
            [](const FileTag& a, const FileTag& b) { return a.id < b.id; });
}

// The view points into this object's pools and must not outlive it. Specs from rewritten() work
// too, since their offsets refer to the same pools.
std::string_view DataSet::content(const FileSpec& f) const {
  switch (f.kind) {
    case FileKind::Html: return std::string_view(htmlPool_).substr(f.offset, f.size);
    case FileKind::Binary: return std::string_view(binaryPool_).substr(f.offset, f.size);
    case FileKind::Empty: break;
  }
  return {};
}

uint64_t DataSet::contentBytes() const {
  uint64_t total = 0;
  for (const FileSpec& f : files_)
    if (!f.deleted) total += f.size;
  return total;
}

uint64_t DataSet::payloadBytes() const {
  uint64_t total = contentBytes();
  for (const FileSpec& f : files_)
    if (!f.deleted)
      for (const FileTag& t : f.tags) total += t.value.size();
  return total;
}

size_t DataSet::count(FileKind kind) const {
  return static_cast<size_t>(std::count_if(files_.begin(), files_.end(), [&](const FileSpec& f) {
    return !f.deleted && f.kind == kind;
  }));
}

size_t DataSet::liveFiles() const {
  return static_cast<size_t>(
      std::count_if(files_.begin(), files_.end(), [](const FileSpec& f) { return !f.deleted; }));
}

size_t DataSet::hostCount() const { return std::min(kHosts.size(), files_.size()); }

// Both lists are adjacent slices of one shuffled index list, which makes them disjoint. 10000
// files give 1000 rewrites and 200 removals; below 50 files nothing is removed.
DataSet::Churn DataSet::churn() const {
  Rng rng(shape_.seed + 1);
  std::vector<size_t> order(files_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[rng.below(i)]);
  const size_t rewrite = files_.size() / 10, remove = files_.size() / 50;
  Churn c;
  c.rewrite.assign(order.begin(), order.begin() + static_cast<ptrdiff_t>(rewrite));
  c.remove.assign(order.begin() + static_cast<ptrdiff_t>(rewrite),
                  order.begin() + static_cast<ptrdiff_t>(rewrite + remove));
  return c;
}

FileSpec DataSet::rewritten(size_t index) const {
  // Seeding by index makes each rewrite independent of the order in which files are rewritten.
  // Path and kind come from the copied spec.
  Rng rng((shape_.seed + 3) ^ (index * 0x9E3779B97F4A7C15ull));
  FileSpec f = files_[index];
  drawContent(f, rng);
  drawTags(f, rng, urls_[index], baseUrls_[index], depths_[index]);
  return f;
}

DataSet DataSet::afterChurn() const {
  DataSet next = *this;
  const Churn c = churn();
  for (size_t i : c.rewrite) next.files_[i] = rewritten(i);
  for (size_t i : c.remove) next.files_[i].deleted = true;
  return next;
}

std::vector<size_t> DataSet::readOrder(size_t count) const {
  std::vector<size_t> withContent;
  for (size_t i = 0; i < files_.size(); ++i)
    if (!files_[i].deleted && files_[i].size > 0) withContent.push_back(i);
  std::vector<size_t> order;
  // Without this return the loop below would index an empty vector.
  if (withContent.empty()) return order;
  Rng rng(shape_.seed + 2);
  order.reserve(count);
  // Draws with replacement, so a file can occur more than once and count may exceed the number of
  // files.
  for (size_t k = 0; k < count; ++k) order.push_back(withContent[rng.below(withContent.size())]);
  return order;
}

}  // namespace mv::bench
