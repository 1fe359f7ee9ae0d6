#pragma once
// A temporary folder for a test, removed with everything in it afterwards.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace mv::test {

class TempFolder {
public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mvtest-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // A background delete inside may take entries away under the walk, which
    // then stops: walked again until the folder is gone (a hang guard).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code ec;
    while (std::filesystem::remove_all(path_, ec), ec && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  void write(const std::string& rel, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(*this / rel).parent_path());
    std::ofstream(*this / rel, std::ios::binary) << bytes;
  }
  void mkdirs(const std::string& rel) const { std::filesystem::create_directories(*this / rel); }
  bool exists(const std::string& rel) const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(*this / rel, ec));
  }

private:
  std::string path_;
};

}  // namespace mv::test
