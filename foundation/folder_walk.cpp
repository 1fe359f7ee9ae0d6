/*
 * Lists and opens folders relative to an open folder descriptor, refusing a symbolic link as the
 * last part of the name. Entries come either from a DIR stream or straight from getdents64.
 */
#include "foundation/folder_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mv {

std::vector<std::string> listEntries(DIR* dir) {
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

bool isFolderAt(int dirFd, const std::string& name) {
  struct stat st;
  return fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

DIR* openFolderAt(int dirFd, const std::string& name) {
  int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = fdopendir(fd);
  // On success the stream owns the descriptor and closedir closes it; after a failure it must be
  // closed here.
  if (!dir) close(fd);
  return dir;
}

int openFolderFdAt(int dirFd, const char* name) {
  return openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool readFolderEntries(int fd, std::vector<FolderEntry>& out) {
  alignas(dirent64) char buffer[32768];
  for (;;) {
    const ssize_t n = getdents64(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
      // Records vary in length. Advancing before the test below keeps the loop moving past skipped
      // entries.
      at += e->d_reclen;
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      out.push_back(FolderEntry{name, e->d_type});
    }
  }
}

DIR* openFolderNoFollow(const std::string& path) {
  // With a trailing slash, Linux would follow a link in spite of O_NOFOLLOW.
  return openFolderAt(AT_FDCWD, withoutTrailingSlashes(path));
}

// "a//" becomes "a", while "///" keeps one slash and stays the root.
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace mv
