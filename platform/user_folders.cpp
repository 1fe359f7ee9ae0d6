#include "platform/user_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/exception.h"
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
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string programFolder() {
  std::string p = programPath();
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : p.substr(0, slash);
}

void createPrivateFolders(const std::string& path) {
  size_t pos = 0;
  while (pos < path.size()) {
    size_t next = path.find('/', pos + 1);
    if (next == std::string::npos) next = path.size();
    const std::string level = path.substr(0, next);
    pos = next;
    if (level.empty() || level == "/") continue;
    struct stat st {};
    if (::stat(level.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) throw Exception("\"" + level + "\" is not a folder");
    } else if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
      throw Exception("Cannot create the folder \"" + level + "\": " + std::strerror(errno));
    }
  }
}

}  // namespace mv
