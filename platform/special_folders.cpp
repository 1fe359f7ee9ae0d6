/*
 * Finds the user's folders and the program's own place. The documents folder comes from its
 * variable, else from user-dirs.dirs in the configuration folder, else from a fixed name below
 * home. The XDG variables count only when they hold an absolute path.
 */
#include "platform/special_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace mv {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Lets callers append "/name" without doubling the slash; "/" itself stays.
std::string withoutTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// One line of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents".
std::string userDirsEntry(const std::string& name) {
  std::ifstream in(applicationDataFolder() + "/user-dirs.dirs");
  std::string line;
  const std::string prefix = name + "=";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::string v = line.substr(prefix.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.compare(0, 5, "$HOME") == 0) v = homeFolder() + v.substr(5);
    // A relative or empty entry counts as none, so documentsFolder() falls back to its default.
    if (v.empty() || v.front() != '/') return {};
    return withoutTrailingSlash(v);
  }
  return {};
}

}  // namespace

std::string homeFolder() {
  std::string home = env("HOME");
  if (home.empty()) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* res = nullptr;
    // The call also returns 0 when the user has no entry, and res is then null. pw_dir points into
    // buf, so it is copied while buf lives.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir)
      home = res->pw_dir;
  }
  return withoutTrailingSlash(home.empty() ? "/" : home);
}

std::string applicationDataFolder() {
  std::string p = env("XDG_CONFIG_HOME");
  if (!p.empty() && p.front() == '/') return withoutTrailingSlash(p);
  return homeFolder() + "/.config";
}

std::string documentsFolder() {
  std::string p = env("XDG_DOCUMENTS_DIR");
  if (!p.empty() && p.front() == '/') return withoutTrailingSlash(p);
  p = userDirsEntry("XDG_DOCUMENTS_DIR");
  if (!p.empty()) return p;
  return homeFolder() + "/Documents";
}

std::string programPath() {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  // readlink adds no closing zero, so the length has to come from n.
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string programFolder() {
  std::string p = programPath();
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : p.substr(0, slash);
}

}  // namespace mv
