#include "document/work_folder_trash.h"

#include "document/work_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "document/project_format.h"
#include "document/work_folder_journal.h"
#include "document/work_folder_long.h"
#include "document/work_folder_io.h"
#include "foundation/ansi.h"
#include "foundation/folder_walk.h"
#include "foundation/libraries_files.h"
#include "foundation/system_helpers.h"

namespace mv {

namespace {

// A folder of the work folder's trash that one discard moves its records
// into, under numbers: a rename costs a name, where a delete waits for the
// disk to free the file's blocks.
class TrashFolder {
public:
  explicit TrashFolder(const std::string& Work) {
    const std::string trash = Work + "/" + std::string(project::kWorkFolderTrash);
    if (mkdir(trash.c_str(), 0700) != 0 && errno != EEXIST) return;
    std::string own = trash + "/discardXXXXXX";
    if (!mkdtemp(own.data())) return;
    fd_ = openFolderFdAt(AT_FDCWD, own.c_str());
  }
  ~TrashFolder() {
    if (fd_ >= 0) close(fd_);
  }
  TrashFolder(const TrashFolder&) = delete;
  TrashFolder& operator=(const TrashFolder&) = delete;

  // Moves Name below FolderFd into the trash; false when that failed.
  bool take(int FolderFd, const char* Name) {
    return fd_ >= 0 && renameat(FolderFd, Name, fd_, std::to_string(next_++).c_str()) == 0;
  }
  // A file: moved, else deleted.
  void takeFile(int FolderFd, const char* Name) {
    if (!take(FolderFd, Name)) (void)unlinkat(FolderFd, Name, 0);
  }

private:
  int fd_ = -1;
  uint64_t next_ = 0;
};

using GoingFn = std::function<bool(const TWorkFolder::TEntry&, const struct stat&)>;
using LockedFn = std::function<void(const std::function<void()>&)>;

bool isOwnEntry(const FolderEntry& e) { return e.Name[0] == project::kWorkFolderOwnPrefix; }

// A record below the open folder Fd, as Going is asked about it.
TWorkFolder::TEntry& recordIn(TWorkFolder::TEntry& Record, int Fd, const std::string& DiskPath,
                              const std::u16string& Name, const std::string& Entry) {
  Record.FolderFd = Fd;
  Record.DiskPath.assign(DiskPath).append("/").append(Entry);
  Record.Name.assign(Name);
  if (!Name.empty()) Record.Name += project::kPathSeparator;
  Record.Name += utf8ToUtf16(Entry);
  return Record;
}

// A folder of records alone: a local file system counts a folder's
// sub-folders in its links (2 without any).
bool holdsNoFolders(const struct stat& St) { return S_ISDIR(St.st_mode) && St.st_nlink == 2; }

// Folders of records alone looked at in their folder's locked step, at most:
// one step then holds the lock for about a millisecond per hundred.
constexpr size_t kFoldersInStep = 1024;

// In a locked step: the folder Leaf below ParentFd, holding records alone.
// True when every one of them goes (the caller moves the folder); else those
// that go are moved into the trash here.
bool discardFolderOfRecords(int ParentFd, const std::string& Leaf, const std::string& DiskPath,
                            const std::u16string& Name, const GoingFn& Going, TrashFolder& Trash) {
  const FolderFd folder(openFolderFdAt(ParentFd, Leaf.c_str()));
  std::vector<FolderEntry> names;
  if (folder.fd < 0 || !readFolderEntries(folder.fd, names)) return false;
  bool whole = true;
  std::vector<const char*> going;
  TWorkFolder::TEntry record;
  struct stat st {};
  for (const FolderEntry& e : names) {
    if (fstatat(folder.fd, e.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      whole = false;
      continue;
    }
    if (Going(recordIn(record, folder.fd, DiskPath, Name, e.Name), st))
      going.push_back(e.Name.c_str());
    else
      whole = false;
  }
  if (whole) return true;
  for (const char* name : going) Trash.takeFile(folder.fd, name);
  return false;
}

// Deletes the records of the folder Leaf below ParentFd, then the folder: in
// a locked step that found every one of them going, where the trash failed.
void deleteFolderOfRecords(int ParentFd, const std::string& Leaf) {
  {
    const FolderFd folder(openFolderFdAt(ParentFd, Leaf.c_str()));
    std::vector<FolderEntry> names;
    if (folder.fd < 0 || !readFolderEntries(folder.fd, names)) return;
    for (const FolderEntry& e : names) (void)unlinkat(folder.fd, e.Name.c_str(), 0);
  }
  (void)unlinkat(ParentFd, Leaf.c_str(), AT_REMOVEDIR);
}

// Discards below the open folder Fd (Leaf below ParentFd; the root has
// none): its sub-folders that hold folders first, each on its own; then, in
// one locked step, its records and its folders of records alone. Where all
// of those go, the folder goes with one move (most folders of a site hold
// pages alone: a move each cost a third of the walk).
void discardIn(int ParentFd, const std::string& Leaf, int Fd, const std::string& DiskPath, const std::u16string& Name,
               const GoingFn& Going, const LockedFn& Locked, TrashFolder& Trash) {
  const bool root = Leaf.empty();
  std::vector<FolderEntry> names;
  (void)readFolderEntries(Fd, names);
  if (root) std::erase_if(names, isOwnEntry);
  std::sort(names.begin(), names.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.Name < b.Name; });
  struct stat st {};
  size_t inStep = 0;
  for (const FolderEntry& e : names) {
    if (!(e.Type == DT_DIR || (e.Type == DT_UNKNOWN && isFolderAt(Fd, e.Name)))) continue;
    if (inStep < kFoldersInStep && fstatat(Fd, e.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && holdsNoFolders(st)) {
      ++inStep;
      continue;
    }
    const FolderFd child(openFolderFdAt(Fd, e.Name.c_str()));
    if (child.fd < 0) continue;
    discardIn(Fd, e.Name, child.fd, DiskPath + "/" + e.Name, nameBelow(Name, e.Name), Going, Locked, Trash);
  }
  Locked([&] {
    // Listed again from the start: records may have come since. A folder
    // that cannot be listed keeps everything.
    names.clear();
    if (lseek(Fd, 0, SEEK_SET) != 0 || !readFolderEntries(Fd, names)) return;
    if (root) std::erase_if(names, isOwnEntry);
    std::sort(names.begin(), names.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.Name < b.Name; });
    bool whole = !root;
    std::vector<const char*> going, goingFolders;
    TWorkFolder::TEntry record;
    size_t looked = 0;
    for (const FolderEntry& e : names) {
      if (fstatat(Fd, e.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        whole = false;
      } else if (S_ISREG(st.st_mode)) {
        if (Going(recordIn(record, Fd, DiskPath, Name, e.Name), st))
          going.push_back(e.Name.c_str());
        else
          whole = false;
      } else if (holdsNoFolders(st) && looked++ < kFoldersInStep &&
                 discardFolderOfRecords(Fd, e.Name, DiskPath + "/" + e.Name, nameBelow(Name, e.Name), Going, Trash)) {
        goingFolders.push_back(e.Name.c_str());
      } else {
        whole = false;
      }
    }
    if (whole && Trash.take(ParentFd, Leaf.c_str())) return;
    for (const char* name : goingFolders)
      if (!Trash.take(Fd, name)) deleteFolderOfRecords(Fd, name);
    for (const char* name : going) Trash.takeFile(Fd, name);
    // Emptied: the folder goes too.
    if (!root && going.size() + goingFolders.size() == names.size() && !Trash.take(ParentFd, Leaf.c_str()))
      (void)unlinkat(ParentFd, Leaf.c_str(), AT_REMOVEDIR);
  });
}

// Deletes everything below the open folder Fd until Stop is set.
bool emptyFolder(int Fd, const std::atomic<bool>& Stop) {
  std::vector<FolderEntry> names;
  (void)readFolderEntries(Fd, names);
  for (const FolderEntry& e : names) {
    if (Stop.load()) return false;
    if (unlinkat(Fd, e.Name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) continue;
    const FolderFd child(openFolderFdAt(Fd, e.Name.c_str()));
    if (child.fd < 0) continue;
    if (!emptyFolder(child.fd, Stop)) return false;
    (void)unlinkat(Fd, e.Name.c_str(), AT_REMOVEDIR);
  }
  return true;
}

}  // namespace

void TWorkFolder::DiscardRecords(const std::function<bool(const TEntry&, const struct stat&)>& Going,
                                 const std::function<void(const std::function<void()>&)>& Locked) const {
  const FolderFd root(openFolderFdAt(AT_FDCWD, path_.c_str()));
  if (root.fd < 0) return;
  TrashFolder trash(path_);
  discardIn(AT_FDCWD, {}, root.fd, path_, {}, Going, Locked, trash);
  // The long records, each with the folder that holds its key.
  ForEachLongRecord(path_, {}, [&](const TEntry& Record) {
    Locked([&] {
      struct stat st {};
      if (fstatat(Record.FolderFd, Record.LeafName(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
          !Going(Record, st))
        return;
      trash.takeFile(Record.FolderFd, Record.LeafName());
      DropLongRecordName(Record.DiskPath);
    });
  });
}

bool TWorkFolder::EmptyTrash(const std::atomic<bool>& Stop) const {
  const std::string trash = path_ + "/" + std::string(project::kWorkFolderTrash);
  const FolderFd folder(openFolderFdAt(AT_FDCWD, trash.c_str()));
  if (folder.fd < 0) return true;
  if (!emptyFolder(folder.fd, Stop)) return false;
  (void)rmdir(trash.c_str());
  return true;
}

namespace {

struct FolderDeleter {
  std::atomic<bool> stop{false};
  WorkQueue queue{"mv-discard"};
  // The queue joins after this: its work in hand stops at the next file.
  ~FolderDeleter() { stop.store(true); }
};

FolderDeleter& folderDeleter() {
  static FolderDeleter deleter;
  return deleter;
}

// The discarded folders beside the folder at Path.
std::string discardedBeside(const std::string& Path) {
  const size_t slash = Path.rfind('/');
  return (slash == std::string::npos ? std::string(".") : Path.substr(0, slash)) + "/" +
         std::string(project::kWorkFolderTrash);
}

}  // namespace

WorkQueue& DiscardedFolderDeleter() { return folderDeleter().queue; }

void TWorkFolder::DiscardTree() const {
  const std::string discarded = discardedBeside(path_);
  // A name of its own there: a folder discarded before under this one may
  // not be deleted yet. The rename replaces the empty folder made for it.
  std::string aside = discarded + "/" + path_.substr(path_.rfind('/') + 1) + "-XXXXXX";
  const bool made = (mkdir(discarded.c_str(), 0700) == 0 || errno == EEXIST) && mkdtemp(aside.data());
  if (made && rename(path_.c_str(), aside.c_str()) == 0) {
    journal_->Reset();
    try {
      FolderDeleter& deleter = folderDeleter();
      if (deleter.queue.Post([aside, &deleter] {
            const FolderFd folder(openFolderFdAt(AT_FDCWD, aside.c_str()));
            if (folder.fd >= 0 && emptyFolder(folder.fd, deleter.stop)) (void)rmdir(aside.c_str());
          }))
        return;
    } catch (const std::system_error&) {
      // No thread to spare: deleted here.
    }
    DeleteFolderTree(aside, true);
    return;
  }
  if (made) (void)rmdir(aside.c_str());
  DeleteTree();
}

void TWorkFolder::SweepDiscarded() const {
  const std::string discarded = discardedBeside(path_);
  {
    const FolderFd folder(openFolderFdAt(AT_FDCWD, discarded.c_str()));
    std::vector<FolderEntry> names;
    if (folder.fd < 0 || !readFolderEntries(folder.fd, names) || names.empty()) return;
  }
  FolderDeleter& deleter = folderDeleter();
  try {
    // The folder itself stays: another process may be moving a folder into it.
    (void)deleter.queue.Post([discarded, &deleter] {
      const FolderFd folder(openFolderFdAt(AT_FDCWD, discarded.c_str()));
      if (folder.fd >= 0) (void)emptyFolder(folder.fd, deleter.stop);
    });
  } catch (const std::system_error&) {
    // No thread to spare: the next process sweeps.
  }
}

}  // namespace mv
