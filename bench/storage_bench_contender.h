// One way of keeping a project's files: the storage benchmark runs the same
// scenarios on each contender behind this interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "storage_bench_data.h"

namespace mv::bench {

struct ListedFile {
  std::string path;  // local path, "http\host\dir\...\name"
  uint64_t size = 0;
  std::vector<FileTag> tags;  // in any order
};

class BenchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StorageContender {
 public:
  virtual ~StorageContender() = default;

  virtual std::string name() const = 0;
  // One line: how this contender keeps files and tags.
  virtual std::string describe() const = 0;

  // The store lives in `folder` (an empty folder for create).
  virtual void create(const std::filesystem::path& folder) = 0;
  virtual void open(const std::filesystem::path& folder) = 0;
  // Makes or replaces the file: afterwards it holds `data` and exactly `tags`.
  virtual void writeFile(const std::string& path, std::string_view data,
                         const std::vector<FileTag>& tags) = 0;
  // Every file of the store, all folders down, with its size and tags.
  virtual void listAll(const std::function<void(ListedFile&&)>& out) = 0;
  virtual void readFile(const std::string& path, std::string& into) = 0;
  virtual void deleteFile(const std::string& path) = 0;
  // Ends the session; whatever it writes at the end is part of the timing.
  virtual void close() = 0;

  // What the store takes on disk.
  virtual uint64_t storeBytes(const std::filesystem::path& folder) const = 0;
};

std::unique_ptr<StorageContender> makeSqliteContender();
std::unique_ptr<StorageContender> makePlainFilesContender();
std::unique_ptr<StorageContender> makeVaultContender();

// Bytes of the regular files below `folder`, as allocated (blocks) or apparent.
uint64_t allocatedBytes(const std::filesystem::path& folder);
uint64_t apparentFileBytes(const std::filesystem::path& file);

}  // namespace mv::bench
