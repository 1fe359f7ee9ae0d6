#include "document/work_folder_long.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "document/project_format.h"
#include "document/work_folder_io.h"
#include "foundation/ansi.h"
#include "foundation/folder_walk.h"
#include "foundation/url_toolbox.h"

namespace mv {

namespace {

// A key longer than this leaves room below PATH_MAX for the work folder's
// own path (the cache folder's, some hundred bytes) and the temporary files.
constexpr size_t kLongKey = 3072;
constexpr std::string_view kRecordLeaf = "record";
constexpr std::string_view kNameLeaf = "name";

std::string digestOf(std::string_view Key) {
  // The MD5 of a key: the local path rule names long parts so already.
  if (auto md5 = md5Text(Key)) return *md5;
  // No digest: a plain FNV-1a pair, still a bounded name of its own.
  uint64_t a = 1469598103934665603ull, b = 1099511628211ull;
  for (const unsigned char c : Key) {
    a = (a ^ c) * 1099511628211ull;
    b = (b ^ c) * 1469598103934665603ull + 1;
  }
  char text[33];
  std::snprintf(text, sizeof text, "%016llX%016llX", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b));
  return text;
}

std::string folderOf(const std::string& Path) { return Path.substr(0, Path.rfind('/')); }

// The key written in the folder Fd; empty when there is none to read.
std::string readKey(int Fd) {
  const int fd = openat(Fd, std::string(kNameLeaf).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  std::string key;
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    key.append(buffer, size_t(n));
  }
  close(fd);
  return key;
}

}  // namespace

bool IsLongRecordKey(std::string_view Key) {
  if (Key.size() > kLongKey) return true;
  for (size_t at = 0; at <= Key.size();) {
    size_t end = Key.find('/', at);
    if (end == std::string_view::npos) end = Key.size();
    if (end - at > NAME_MAX) return true;
    at = end + 1;
  }
  return false;
}

std::string RecordDiskKey(std::string_view Key) {
  if (!IsLongRecordKey(Key)) return std::string(Key);
  return std::string(project::kWorkFolderLong) + "/" + digestOf(Key) + "/" + std::string(kRecordLeaf);
}

void WriteLongRecordName(const std::string& RecordPath, std::string_view Key) {
  const std::string folder = folderOf(RecordPath);
  const std::string area = folderOf(folder);
  if (mkdir(area.c_str(), 0700) != 0 && errno != EEXIST) fileError("Cannot create the folder", area, errno);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fileError("Cannot create the folder", folder, errno);
  const FolderFd fd(openFolderFdAt(AT_FDCWD, folder.c_str()));
  if (fd.fd >= 0 && readKey(fd.fd) == Key) return;
  // Written whole, then put in place: a reader finds the whole key or none.
  std::string temp = folder + "/" + std::string(kNameLeaf) + ".XXXXXX";
  const int out = mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) fileError("Cannot create file", temp, errno);
  try {
    writeAll(out, Key.data(), Key.size(), temp);
  } catch (...) {
    close(out);
    unlink(temp.c_str());
    throw;
  }
  const std::string name = folder + "/" + std::string(kNameLeaf);
  if (close(out) != 0 || rename(temp.c_str(), name.c_str()) != 0) {
    const int error = errno;
    unlink(temp.c_str());
    fileError("Cannot write file", name, error);
  }
}

void DropLongRecordName(const std::string& RecordPath) {
  const std::string folder = folderOf(RecordPath);
  (void)unlink((folder + "/" + std::string(kNameLeaf)).c_str());
  (void)rmdir(folder.c_str());  // not when something else is left in it
}

void ForEachLongRecord(const std::string& Work, std::string_view Under,
                       const std::function<void(const TWorkFolder::TEntry& Entry)>& Visit) {
  const std::string area = Work + "/" + std::string(project::kWorkFolderLong);
  const FolderFd root(openFolderFdAt(AT_FDCWD, area.c_str()));
  std::vector<FolderEntry> names;
  if (root.fd < 0 || !readFolderEntries(root.fd, names)) return;
  struct Found {
    std::string key, leaf;
    std::shared_ptr<const FolderFd> fd;
  };
  std::vector<Found> found;
  for (const FolderEntry& e : names) {
    auto fd = std::make_shared<const FolderFd>(openFolderFdAt(root.fd, e.Name.c_str()));
    if (fd->fd < 0) continue;
    std::string key = readKey(fd->fd);
    // A folder of its key alone, or of another key than its name says, holds no record.
    if (key.empty() || digestOf(key) != e.Name) continue;
    if (!Under.empty() && !(key.size() > Under.size() && key.starts_with(Under) && key[Under.size()] == '/')) continue;
    struct stat st {};
    if (fstatat(fd->fd, std::string(kRecordLeaf).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    found.push_back({std::move(key), e.Name, std::move(fd)});
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.key < b.key; });
  TWorkFolder::TEntry record;
  for (const Found& f : found) {
    record.FolderFd = f.fd->fd;
    record.DiskPath = area + "/" + f.leaf + "/" + std::string(kRecordLeaf);
    record.Name = utf8ToUtf16(f.key);
    std::replace(record.Name.begin(), record.Name.end(), u'/', char16_t(project::kPathSeparator));
    Visit(record);
  }
}

}  // namespace mv
