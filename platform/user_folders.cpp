/*
 * Gets the user's folders from GetSpecialFolder and the program's path from /proc/self/exe. When
 * that link cannot be read, programPath and programFolder are both empty.
 */
#include "platform/user_folders.h"

#include <unistd.h>

#include <vector>

#include "foundation/system_helpers.h"

namespace mv {
namespace {

std::string folderOf(int kind) {
  std::string p;
  GetSpecialFolder(kind, p);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

std::string applicationDataFolder() { return folderOf(sfkAppData); }

std::string documentsFolder() { return folderOf(sfkPersonal); }

std::string programPath() {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  // readlink adds no terminating NUL, so the length comes from n.
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string programFolder() {
  std::string p = programPath();
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return {};
  // "/opt/mv/app" gives "/opt/mv"; "/app" gives "/", not an empty string.
  return slash == 0 ? std::string("/") : p.substr(0, slash);
}

}  // namespace mv
