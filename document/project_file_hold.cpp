#include "document/project_file_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "foundation/system_helpers.h"

namespace mv {

namespace {

std::string holdFolder() {
  std::string cache;
  GetSpecialFolder(sfkInternetCache, cache);
  return cache + "/Mirravane/.open";
}

// The hold's file of the project file FileName; empty when there is no file.
std::string holdPath(const std::string& FileName) {
  struct stat st {};
  if (::stat(FileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  char name[64];
  std::snprintf(name, sizeof name, "/%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return holdFolder() + name;
}

int lockRetrying(int fd, int operation) {
  int rc;
  do rc = ::flock(fd, operation);
  while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

bool TProjectFileHold::Hold(const std::string& FileName) noexcept {
  Release();
  const std::string path = holdPath(FileName);
  if (path.empty()) return false;
  const std::string folder = holdFolder();
  const size_t cut = folder.rfind('/');
  ::mkdir(folder.substr(0, cut).c_str(), 0700);
  ::mkdir(folder.c_str(), 0700);
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    // Exclusive locks are taken only for a moment: by a question, and by a
    // release that removes the file.
    if (lockRetrying(fd, LOCK_SH) != 0) {
      ::close(fd);
      return false;
    }
    // A release may have removed the file meanwhile: then hold a new one.
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      fd_ = fd;
      path_ = path;
      return true;
    }
    ::close(fd);
  }
}

void TProjectFileHold::Release() noexcept {
  if (fd_ < 0) return;
  // The last holder removes the file; its lock keeps a new holder waiting
  // until it is gone.
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

bool ProjectFileHeld(const std::string& FileName) {
  const std::string path = holdPath(FileName);
  if (path.empty()) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace mv
