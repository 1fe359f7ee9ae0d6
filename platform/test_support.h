/*
 * Gives tests a folder and environment settings that are undone when the guarding object leaves
 * its scope, and whole-file reading and writing in binary.
 */
#pragma once
// Temporary folders and environment variables for tests.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace mv::test {

class TempDir {
public:
  TempDir() {
    // mkdtemp writes the final name into this array, so it cannot be a literal.
    char tmpl[] = "/tmp/mv_test_XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

// Sets (or with nullptr removes) an environment variable for one scope.
class EnvGuard {
public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    // Copied, because the setenv below may invalidate the string getenv returned.
    if (const char* v = std::getenv(name)) old_ = v;
    if (value) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  ~EnvGuard() {
    if (old_) ::setenv(name_, old_->c_str(), 1); else ::unsetenv(name_);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

private:
  // Only the pointer is kept: the name must outlive the guard.
  const char* name_;
  std::optional<std::string> old_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace mv::test
