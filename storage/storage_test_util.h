#pragma once
// Shared helpers of the storage tests: a temporary folder and file access,
// contexts on other file systems, names of Bool() cases.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ansi.h"
#include "storage/host_file.h"
#include "storage/storage_context.h"
#include "storage/storage_lifecycle.h"

namespace mv::test {

class TempDir {
public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mvstoreXXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::u16string name(const std::string& name) const { return utf8ToUtf16(file(name)); }

private:
  std::string path_;
};

// A new storage context whose host files are those of fs.
inline std::unique_ptr<StorageContext> contextOn(HostFileSystem& fs) {
  auto c = CreateStorageContext();
  EXPECT_EQ(SetStorageFileSystem(*c, &fs), 0);
  return c;
}

// Names the two cases of a Bool() parameter: yes for true, no for false.
inline auto boolName(const char* yes, const char* no) {
  return [yes, no](const testing::TestParamInfo<bool>& info) { return std::string(info.param ? yes : no); };
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace mv::test
