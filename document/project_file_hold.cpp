#include "document/project_file_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "foundation/system_helpers.h"

namespace mv {

namespace {

using FileId = std::pair<dev_t, ino_t>;

// The files this process holds, by identity, with their holders' count: a
// hold whose file in the cache could not be made still holds here.
std::mutex heldHereLock;
std::map<FileId, int> heldHere;

bool fileIdOf(const std::string& FileName, FileId& Id) {
  struct stat st {};
  if (::stat(FileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  Id = {st.st_dev, st.st_ino};
  return true;
}

std::string holdFolder() {
  std::string cache;
  GetSpecialFolder(sfkInternetCache, cache);
  return cache + "/Mirravane/.open";
}

// The hold's file of the project file Id.
std::string holdPath(const FileId& Id) {
  char name[64];
  std::snprintf(name, sizeof name, "/%llx-%llx", static_cast<unsigned long long>(Id.first),
                static_cast<unsigned long long>(Id.second));
  return holdFolder() + name;
}

// Makes Folder and the folders above it that are missing: on a first start
// not even the cache folder is there.
void makeFolders(const std::string& Folder) {
  if (Folder.empty() || ::mkdir(Folder.c_str(), 0700) == 0 || errno == EEXIST) return;
  if (errno != ENOENT) return;
  const size_t cut = Folder.rfind('/');
  if (cut == std::string::npos || cut == 0) return;
  makeFolders(Folder.substr(0, cut));
  ::mkdir(Folder.c_str(), 0700);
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
  FileId id;
  if (!fileIdOf(FileName, id)) return false;
  try {
    std::lock_guard guard(heldHereLock);
    ++heldHere[id];
  } catch (...) {
    return false;
  }
  id_ = id;
  heldHere_ = true;
  std::string path;
  try {
    path = holdPath(id);
    makeFolders(holdFolder());
  } catch (...) {
    return true;  // held here only
  }
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return true;  // held here only
    // Exclusive locks are taken only for a moment: by a question, and by a
    // release that removes the file.
    if (lockRetrying(fd, LOCK_SH) != 0) {
      ::close(fd);
      return true;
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
  if (heldHere_) {
    std::lock_guard guard(heldHereLock);
    const auto it = heldHere.find(id_);
    if (it != heldHere.end() && --it->second == 0) heldHere.erase(it);
    heldHere_ = false;
  }
  if (fd_ < 0) return;
  // The last holder removes the file; its lock keeps a new holder waiting
  // until it is gone.
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

bool ProjectFileHeld(const std::string& FileName) {
  FileId id;
  if (!fileIdOf(FileName, id)) return false;
  {
    std::lock_guard guard(heldHereLock);
    if (heldHere.count(id) != 0) return true;
  }
  const std::string path = holdPath(id);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace mv
