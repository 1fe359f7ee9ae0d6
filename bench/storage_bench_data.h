// The storage benchmark's data set: a deterministic, project-like set of files
// with tags, shaped like the files a project keeps in its container.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mv::bench {

// Small deterministic generator (splitmix64): the same seed gives the same data
// set with every compiler and standard library.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next();
  // Uniform in [0, n).
  uint64_t below(uint64_t n);
  // Uniform in [lo, hi].
  uint64_t between(uint64_t lo, uint64_t hi) { return lo + below(hi - lo + 1); }

 private:
  uint64_t state_;
};

struct FileTag {
  uint16_t id = 0;
  std::string value;  // the tag's bytes as stored

  bool operator==(const FileTag&) const = default;
};

enum class FileKind : uint8_t { Empty, Html, Binary };

struct FileSpec {
  std::string path;  // local path, "http\host\dir\...\name"
  FileKind kind = FileKind::Empty;
  uint32_t size = 0;
  uint32_t offset = 0;  // start of the content in the pool of its kind
  std::vector<FileTag> tags;
  bool deleted = false;
};

// The tag ids a project file carries (0x8002 to 0x800D); a reader that cannot
// enumerate tags probes these.
inline constexpr uint16_t kFirstTagId = 0x8002;
inline constexpr uint16_t kLastTagId = 0x800D;

struct DataSetShape {
  size_t files = 10000;
  uint64_t seed = 20261213;
};

class DataSet {
 public:
  explicit DataSet(const DataSetShape& shape);

  const DataSetShape& shape() const { return shape_; }
  const std::vector<FileSpec>& files() const { return files_; }
  std::string_view content(const FileSpec& f) const;

  // Content plus tag bytes of the files that are not deleted.
  uint64_t payloadBytes() const;
  uint64_t contentBytes() const;
  size_t count(FileKind kind) const;
  size_t liveFiles() const;
  size_t hostCount() const;

  // The churn step: indexes of the files to rewrite (10%) and delete (2%),
  // distinct, drawn with their own seed.
  struct Churn {
    std::vector<size_t> rewrite;
    std::vector<size_t> remove;
  };
  Churn churn() const;
  // What a rewritten file holds: new content of its kind, new tags.
  FileSpec rewritten(size_t index) const;
  // The data set after the churn has been applied.
  DataSet afterChurn() const;

  // Indexes of `count` random reads among the files with content.
  std::vector<size_t> readOrder(size_t count) const;

 private:
  void drawContent(FileSpec& f, Rng& rng) const;
  void drawTags(FileSpec& f, Rng& rng, const std::string& url, const std::string& baseUrl,
                int depth) const;

  DataSetShape shape_;
  std::string htmlPool_;
  std::string binaryPool_;
  std::vector<FileSpec> files_;
  std::vector<std::string> urls_, baseUrls_;
  std::vector<int> depths_;
};

std::string fileKindName(FileKind kind);

}  // namespace mv::bench
