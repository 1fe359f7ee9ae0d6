/*
 * The constructor makes a uniquely named folder under /tmp and points the process environment at
 * it. The destructor restores the earlier value, or unsets the variable if there was none, then
 * deletes the folder and its contents.
 */
#pragma once
// Test helper: a private runtime folder set as XDG_RUNTIME_DIR while it lives.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace mv {

class TempRuntimeDir {
public:
  TempRuntimeDir() {
    char pattern[] = "/tmp/mvrt-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) throw std::runtime_error("mkdtemp failed");
    dir_ = made;
    // Copied before setenv, which may invalidate the text getenv returned.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  ~TempRuntimeDir() {
    if (old_)
      ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempRuntimeDir(const TempRuntimeDir&) = delete;
  TempRuntimeDir& operator=(const TempRuntimeDir&) = delete;

  const std::string& path() const { return dir_; }

private:
  std::string dir_;
  std::optional<std::string> old_;
};

}  // namespace mv
