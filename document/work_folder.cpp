#include "document/work_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "document/project_file.h"
#include "document/project_format.h"
#include "foundation/ansi.h"
#include "foundation/confined_path.h"
#include "foundation/folder_walk.h"
#include "foundation/libraries_files.h"
#include "foundation/mem_ini.h"
#include "foundation/named_thread.h"
#include "foundation/system_helpers.h"
#include "foundation/text_hash.h"
#include "foundation/thread_safety.h"
#include "platform/file_layer.h"
#include "platform/user_folders.h"
#include "storage/name_case_table.h"

#include <zlib.h>

namespace mv {

namespace {

[[noreturn]] void fileError(const char* what, const std::string& path, int error) {
  throw EProjectFileError(std::string(what) + " \"" + path + "\". " + std::strerror(error));
}

std::u16string folded(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out) c = NameLowerCase(c);
  return out;
}

// Reads a record file through a small buffer, so that the fields of a record
// with a big content cost one read. The file's size is taken once; records
// are replaced by rename, never changed in place.
class FileRecordSource final : public TPageRecordSource {
public:
  FileRecordSource(int fd, uint64_t size, const std::string& path) : fd_(fd), size_(size), path_(path) {}
  uint64_t Remaining() override { return size_ - consumed_; }
  void Read(void* Buffer, size_t Count) override {
    if (Count > Remaining()) throw EPageRecordError("Page record ends inside its fields");
    consumed_ += Count;
    auto* out = static_cast<char*>(Buffer);
    const size_t buffered = std::min(Count, end_ - start_);
    std::memcpy(out, buffer_ + start_, buffered);
    start_ += buffered;
    out += buffered;
    Count -= buffered;
    if (Count == 0) return;
    if (Count >= sizeof buffer_) {  // a big read goes straight to the caller
      readAt(out, Count);
      return;
    }
    const size_t want = size_t(std::min<uint64_t>(sizeof buffer_, size_ - filePosition_));
    readAt(buffer_, want);
    std::memcpy(out, buffer_, Count);
    start_ = Count;
    end_ = want;
  }

private:
  void readAt(char* out, size_t count) {
    for (size_t done = 0; done < count;) {
      const ssize_t n = pread(fd_, out + done, count - done, off_t(filePosition_));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fileError("Cannot read file", path_, errno);
      if (n == 0) fileError("Cannot read file", path_, EIO);  // shorter than it was
      done += size_t(n);
      filePosition_ += uint64_t(n);
    }
  }

public:
  uint64_t Consumed() const { return consumed_; }

private:
  int fd_;
  uint64_t size_;
  const std::string& path_;
  uint64_t consumed_ = 0;      // handed out
  uint64_t filePosition_ = 0;  // read from the file
  char buffer_[8192];
  size_t start_ = 0, end_ = 0;
};

std::mutex& faultMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<const std::function<int(size_t)>>& writeFault() {
  static std::shared_ptr<const std::function<int(size_t)>> fault;
  return fault;
}
std::atomic<bool> faultSet{false};

// The errno a test's fault gives the next write of Count bytes; 0: none.
// Called without the lock: a fault may hold one thread's write while others
// write.
int injectedFault(size_t count) {
  if (!faultSet.load(std::memory_order_acquire)) return 0;
  std::shared_ptr<const std::function<int(size_t)>> fault;
  {
    std::lock_guard guard(faultMutex());
    fault = writeFault();
  }
  return fault ? (*fault)(count) : 0;
}

void writeAll(int fd, const char* data, size_t size, const std::string& path) {
  if (const int error = injectedFault(size)) fileError("Cannot write file", path, error);
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fileError("Cannot write file", path, errno);
    data += n;
    size -= size_t(n);
  }
}

// Reads up to Count bytes at Offset, fewer only where the file ends; Whole:
// a file ending early is an error.
size_t readAt(int fd, char* Dest, size_t Count, uint64_t Offset, const std::string& path, bool Whole) {
  size_t done = 0;
  while (done < Count) {
    const ssize_t n = pread(fd, Dest + done, Count - done, off_t(Offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fileError("Cannot read file", path, errno);
    if (n == 0) {
      if (Whole) fileError("Cannot read file", path, EIO);
      break;
    }
    done += size_t(n);
  }
  return done;
}

void writeAt(int fd, const char* Data, size_t Size, uint64_t Offset, const std::string& path) {
  for (size_t done = 0; done < Size;) {
    const ssize_t n = pwrite(fd, Data + done, Size - done, off_t(Offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fileError("Cannot write file", path, errno);
    done += size_t(n);
  }
}

// Content blocks are copied through a buffer of this size.
constexpr size_t kCopyBlock = 256 * 1024;

// Appends Count bytes of the file In from Offset to Out: in the kernel where
// it can, else through a bounded buffer.
void copyRange(int in, uint64_t offset, uint64_t count, int out, const std::string& inPath,
               const std::string& outPath) {
  bool kernel = true;
  std::unique_ptr<char[]> buffer;
  while (count > 0) {
    const size_t step = size_t(std::min<uint64_t>(count, kCopyBlock));
    if (const int error = injectedFault(step)) fileError("Cannot write file", outPath, error);
    if (kernel) {
      loff_t from = loff_t(offset);
      const ssize_t n = copy_file_range(in, &from, out, nullptr, step, 0);
      if (n > 0) {
        offset += uint64_t(n);
        count -= uint64_t(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        fileError("Cannot write file", outPath, errno);
      if (n == 0) fileError("Cannot read file", inPath, EIO);  // shorter than it was
      kernel = false;
    }
    if (!buffer) buffer = std::make_unique<char[]>(kCopyBlock);
    const ssize_t n = pread(in, buffer.get(), step, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fileError("Cannot read file", inPath, errno);
    if (n == 0) fileError("Cannot read file", inPath, EIO);
    writeAll(out, buffer.get(), size_t(n), outPath);
    offset += uint64_t(n);
    count -= uint64_t(n);
  }
}

// A record's fields keep room to be written again in place when they change:
// no new file, no copy of the content, no rename. The fields and their room
// take at most one page at the file's start, so one write, which a kill
// cannot tear, changes them.
constexpr size_t kFieldsRoom = 4096;
// A big content's fields take the whole page: its record is never copied.
constexpr uint64_t kWholePageContent = 1024 * 1024;
// Spare bytes for the texts a crawl adds later (type, error, reason).
constexpr size_t kFieldsSlack = 160;
constexpr size_t kFieldsStep = 256;

// The fields written with their room.
std::string roomyFields(const TFileContentInfo& Fields, uint64_t ContentSize) {
  if (ContentSize >= kWholePageContent) return PageRecordFields(Fields, kFieldsRoom);
  std::string fields = PageRecordFields(Fields);
  if (fields.size() >= kFieldsRoom) return fields;
  const size_t room = std::min(kFieldsRoom, (fields.size() + kFieldsSlack + kFieldsStep - 1) / kFieldsStep * kFieldsStep);
  return PageRecordFields(Fields, room);
}

// Writes a record's fields over its old ones, which take the same bytes at
// the start of the file; the content after them stays. A failed write puts
// the old bytes back.
void writeFieldsInPlace(int fd, const std::string& path, const std::string& fields) {
  std::string was(fields.size(), '\0');
  const ssize_t got = pread(fd, was.data(), was.size(), 0);
  if (got != ssize_t(was.size())) fileError("Cannot read file", path, got < 0 ? errno : EIO);
  if (const int error = injectedFault(fields.size())) fileError("Cannot write file", path, error);
  const ssize_t n = pwrite(fd, fields.data(), fields.size(), 0);
  if (n == ssize_t(fields.size())) return;
  const int error = n < 0 ? errno : ENOSPC;
  if (n > 0) (void)!pwrite(fd, was.data(), size_t(n), 0);
  fileError("Cannot write file", path, error);
}

// A record file open for reading, its fields read: the content follows them.
struct OpenRecord {
  int fd = -1;
  uint64_t size = 0;
  uint64_t contentAt = 0;
  OpenRecord() = default;
  OpenRecord(const OpenRecord&) = delete;
  OpenRecord& operator=(const OpenRecord&) = delete;
  ~OpenRecord() {
    if (fd >= 0) close(fd);
  }
};

bool isRegularAt(int dirFd, const std::string& name) {
  struct stat st {};
  return fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// A descriptor closed when it goes out of scope.
struct FolderFd {
  explicit FolderFd(int Fd) : fd(Fd) {}
  FolderFd(const FolderFd&) = delete;
  FolderFd& operator=(const FolderFd&) = delete;
  const int fd;
  ~FolderFd() {
    if (fd >= 0) close(fd);
  }
};
using SharedFolderFd = std::shared_ptr<const FolderFd>;

// Removes the folders a walk has emptied in a thread of its own, beside the
// walk, in the order they are handed over (sub-folders before their folder).
class FolderRemover {
public:
  FolderRemover() {
    try {
      thread_ = mv::startNamedThread("mv-folder-rm", [this] { run(); });
    } catch (const std::system_error&) {
      // No thread to spare: each folder goes when it is handed over.
    }
  }
  ~FolderRemover() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  // Removes `name` below `parent` once it is its turn; fails while anything
  // is left in it.
  void remove(SharedFolderFd parent, std::string name) {
    if (!thread_.joinable()) {
      (void)unlinkat(parent->fd, name.c_str(), AT_REMOVEDIR);
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Each waiting job holds its folder open: a walk far ahead waits.
    room_.wait(lock, [this] { return jobs_.size() < kMaxJobs; });
    jobs_.push_back({std::move(parent), std::move(name)});
    wake_.notify_one();
  }

private:
  static constexpr size_t kMaxJobs = 256;
  struct Job {
    SharedFolderFd parent;
    std::string name;
  };
  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return done_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      room_.notify_one();
      (void)unlinkat(job.parent->fd, job.name.c_str(), AT_REMOVEDIR);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, room_;
  std::deque<Job> jobs_;
  bool done_ = false;
  std::thread thread_;
};

// The storage name of the entry Entry of the folder named Name (the root:
// empty).
std::u16string nameBelow(const std::u16string& Name, const std::string& Entry) {
  return (Name.empty() ? u"" : Name + project::kPathSeparator) + utf8ToUtf16(Entry);
}

void listIn(const SharedFolderFd& folder, const std::string& diskPath, const std::u16string& name, bool root,
            FolderRemover* remover, const std::function<void(const TWorkFolder::TEntry&)>& visit) {
  const int fd = folder->fd;
  // The kind from the listing where the file system gives it, else from a stat.
  std::vector<FolderEntry> names;
  (void)readFolderEntries(fd, names);
  if (root) std::erase_if(names, [](const FolderEntry& e) { return e.Name[0] == project::kWorkFolderOwnPrefix; });
  std::sort(names.begin(), names.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.Name < b.Name; });
  std::vector<const FolderEntry*> files;
  for (const FolderEntry& e : names) {
    const std::string& entry = e.Name;
    if (e.Type == DT_DIR || (e.Type == DT_UNKNOWN && isFolderAt(fd, entry))) {
      auto child = std::make_shared<const FolderFd>(openFolderFdAt(fd, entry.c_str()));
      if (child->fd >= 0) {
        listIn(child, diskPath + "/" + entry, nameBelow(name, entry), false, remover, visit);
      }
      child.reset();
      if (remover) remover->remove(folder, entry);
    } else if (e.Type == DT_REG || (e.Type == DT_UNKNOWN && isRegularAt(fd, entry))) {
      files.push_back(&e);
    }
  }
  TWorkFolder::TEntry record;
  record.FolderFd = fd;
  for (const FolderEntry* e : files) {
    record.DiskPath.assign(diskPath).append("/").append(e->Name);
    record.Name.assign(name);
    if (!name.empty()) record.Name += project::kPathSeparator;
    record.Name += utf8ToUtf16(e->Name);
    visit(record);
  }
}

}  // namespace

namespace {

// Opens the record file at DiskPath and reads its fields into Record; false
// when there is none (or it is not a regular file).
bool openRecord(const std::string& DiskPath, OpenRecord& Open, TFileContentInfo& Record, bool Writable = false) {
  Open.fd = open(DiskPath.c_str(), (Writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
  if (Open.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    fileError("Cannot open file", DiskPath, errno);
  }
  struct stat st {};
  if (fstat(Open.fd, &st) != 0) fileError("Cannot open file", DiskPath, errno);
  if (!S_ISREG(st.st_mode)) return false;
  Open.size = uint64_t(st.st_size);
  FileRecordSource source(Open.fd, Open.size, DiskPath);
  ReadPageRecord(Record, source, false);
  Open.contentAt = source.Consumed();
  return true;
}

}  // namespace

namespace {

// Makes Folder and those of its parents that are missing, from the nearest
// one that is there: a new record's folder costs a mkdir or two, not a look
// at every folder from the root.
void makeMissingFolders(const std::string& Folder) {
  if (mkdir(Folder.c_str(), 0777) == 0 || errno == EEXIST) return;
  const size_t slash = Folder.rfind('/');
  if (errno != ENOENT || slash == std::string::npos || slash == 0)
    fileError("Cannot create the folder", Folder, errno);
  makeMissingFolders(Folder.substr(0, slash));
  if (mkdir(Folder.c_str(), 0777) != 0 && errno != EEXIST) fileError("Cannot create the folder", Folder, errno);
}

// Whether new records are written as unnamed files (O_TMPFILE) in ".tmp/" and
// linked in place through /proc/self/fd: no name is made in the one folder
// every writer shares (its lock held them up in turn), no rename takes the
// file system's rename lock, and a kill leaves nothing behind. Off where the
// file system or /proc cannot.
std::atomic<bool>& unnamedTemps() {
  static std::atomic<bool> on{access("/proc/self/fd", X_OK) == 0};
  return on;
}

// A record being written: unnamed (fd open, path the ".tmp/" folder) or
// named (path the file in ".tmp/", fd -1 once written and closed).
struct TempFile {
  int fd = -1;
  std::string path;
  bool unnamed = false;
};

// A new file in the work folder's ".tmp/" (mode 0600), open for writing; the
// folder is made when missing. Replacing: the record will go over an existing
// one, which an unnamed file cannot.
TempFile makeTemp(const std::string& folder, bool Replacing) {
  const std::string tempFolder = folder + "/" + std::string(project::kWorkFolderTemp);
  const auto makeFolder = [&] {
    try {
      systemFileLayer().makeFolder(tempFolder);
    } catch (const Exception& e) {
      throw EProjectFileError(e.what());
    }
  };
  TempFile temp;
  if (!Replacing && unnamedTemps().load(std::memory_order_relaxed)) {
    int fd = open(tempFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) {
      makeFolder();
      fd = open(tempFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    }
    if (fd >= 0) {
      temp.fd = fd;
      temp.path = tempFolder;
      temp.unnamed = true;
      return temp;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) fileError("Cannot create file", tempFolder, errno);
    unnamedTemps().store(false);  // this file system cannot
  }
  temp.path = tempFolder + "/recordXXXXXX";
  int fd = mkostemp(temp.path.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0 && errno == ENOENT) {
    makeFolder();
    temp.path = tempFolder + "/recordXXXXXX";
    fd = mkostemp(temp.path.data(), O_CLOEXEC);
  }
  if (fd < 0) fileError("Cannot create file", temp.path, errno);
  temp.fd = fd;
  return temp;
}

// Writes a new record for Target into a temporary file: Write fills it (its
// second argument names the file in errors). Nothing is left when it fails.
TempFile writeTemp(const std::string& folder, const std::string& Target, bool Replacing,
                   const std::function<void(int fd, const std::string& path)>& Write) {
  TempFile temp = makeTemp(folder, Replacing);
  try {
    Write(temp.fd, temp.unnamed ? Target : temp.path);
    if (!temp.unnamed) {
      const int closed = close(temp.fd);
      temp.fd = -1;
      if (closed != 0) fileError("Cannot write file", temp.path, errno);
    }
  } catch (...) {
    if (temp.fd >= 0) close(temp.fd);
    if (!temp.unnamed) unlink(temp.path.c_str());
    throw;
  }
  return temp;
}


}  // namespace

// The journal: entries appended one write each, every one its payload's size
// and CRC-32 (4 bytes each, little-endian) before it. A payload is the
// record's path below the folder (4-byte size, UTF-8), then the record's
// fields; none for a record gone from the journal. Replayed in order, the
// last entry of a path wins; the first entry that runs past the end or fails
// its check ends the journal (a kill cut it off) and is cut away.
struct TRecordJournal {
  explicit TRecordJournal(std::string Folder) : folder(std::move(Folder)), path(folder + "/.queued") {}
  ~TRecordJournal() {
    if (fd >= 0) close(fd);
  }

  // Where a live entry's payload lies in the file.
  struct Where {
    uint64_t at = 0;
    uint32_t size = 0;
  };
  static constexpr size_t kHead = 8;

  const std::string folder, path;
  mv::Mutex mutex;
  bool loaded MV_GUARDED_BY(mutex) = false;
  int fd MV_GUARDED_BY(mutex) = -1;
  uint64_t end MV_GUARDED_BY(mutex) = 0;
  // Moves (under mutex) before the file's bytes may change under a reader
  // that reads them outside it: emptied, cut, closed. Entries are only
  // appended, so within one generation an offset holds one entry for good.
  std::atomic<uint64_t> generation{0};
  // While a run of appends is open (holding), its entries wait here, to go at
  // `end` in one write when it ends; they are read from here meanwhile.
  bool holding MV_GUARDED_BY(mutex) = false;
  std::string held MV_GUARDED_BY(mutex);
  // The live entries by the hash of their path: a queued link costs a few
  // words here, its path and fields stay on the disk.
  std::unordered_multimap<uint64_t, Where> live MV_GUARDED_BY(mutex);
  // The journal of the folder this one's was moved to (TWorkFolder::MoveTo):
  // this one reads and writes nothing from then on.
  std::shared_ptr<TRecordJournal> movedTo MV_GUARDED_BY(mutex);

  // The hashes of the paths of live entries that a look at the disk found
  // without a record file, none made for them since: their readers go to the
  // journal without a look. filesMade counts the record files made, so that a
  // look that found none tells of the name only while it stands. Under their
  // own mutex, never held for I/O; taken after `mutex` when both are.
  mv::Mutex filelessMutex MV_ACQUIRED_AFTER(mutex);
  std::unordered_set<uint64_t> fileless MV_GUARDED_BY(filelessMutex);
  uint64_t filesMade MV_GUARDED_BY(filelessMutex) = 0;

  // Whether Name's hash is known fileless; Made gets filesMade.
  bool knownFileless(uint64_t Hash, uint64_t& Made) {
    mv::MutexLock guard(filelessMutex);
    Made = filesMade;
    return fileless.count(Hash) != 0;
  }
  // A look at the disk, after filesMade was Made, found no record file of a
  // live entry's path (none: the caller knows there is none).
  void markFileless(uint64_t Hash, std::optional<uint64_t> Made = std::nullopt) {
    mv::MutexLock guard(filelessMutex);
    if (!Made || filesMade == *Made) fileless.insert(Hash);
  }
  // A record file of the path of Hash was made, or its entry went.
  void unmarkFileless(uint64_t Hash, bool Made) {
    mv::MutexLock guard(filelessMutex);
    if (Made) ++filesMade;
    fileless.erase(Hash);
  }
  void clearFileless() {
    mv::MutexLock guard(filelessMutex);
    fileless.clear();
  }

  // The folders (by their keys) whose entries were read, each with the hashes of
  // the keys of the entries found then and of the record files made in it since:
  // a key of a read folder not among them has no record file, and its readers
  // need not look. A folder is read once its readers have looked for
  // kReadFolderAfter files it did not hold (a page's many new links); it has
  // an entry here from then on, its misses before are counted for the last
  // kMissedFolders folders looked in alone (most folders never get that far:
  // an entry each would cost every page of a big site). Under filelessMutex.
  static constexpr uint32_t kReadFolderAfter = 32;
  static constexpr size_t kMissedFolders = 64;
  struct FolderNames {
    std::unordered_set<uint64_t> names;
    bool read = false;  // false while it is read (or a read failed)
  };
  struct Missed {
    uint64_t folder = 0;  // the hash of its key
    uint32_t misses = 0;
  };
  std::array<Missed, kMissedFolders> missed MV_GUARDED_BY(filelessMutex){};
  size_t nextMissed MV_GUARDED_BY(filelessMutex) = 0;
  std::unordered_map<std::string, FolderNames, TextHash, std::equal_to<>> folders MV_GUARDED_BY(filelessMutex);

  static std::string_view folderOf(std::string_view key) {
    const size_t slash = key.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
  }
  // Whether the key's folder was read and holds no entry of the key (Hash its hash).
  bool knownAbsent(std::string_view key, uint64_t Hash) {
    mv::MutexLock guard(filelessMutex);
    return absentLocked(key, Hash);
  }
  bool absentLocked(std::string_view key, uint64_t Hash) const MV_REQUIRES(filelessMutex) {
    const auto it = folders.find(folderOf(key));
    return it != folders.end() && it->second.read && it->second.names.count(Hash) == 0;
  }
  // A live entry's key has no record file: marked fileless, unless its folder
  // was read without it (which tells as much).
  void markNewFileless(std::string_view key, uint64_t Hash) {
    mv::MutexLock guard(filelessMutex);
    if (!absentLocked(key, Hash)) fileless.insert(Hash);
  }
  // A look found no record file of key; whether its folder is to be read now.
  bool noteAbsent(std::string_view key) {
    mv::MutexLock guard(filelessMutex);
    const std::string_view folderKey = folderOf(key);
    if (folders.find(folderKey) != folders.end()) return false;  // read, or being read
    const uint64_t hash = hashOf(folderKey);
    Missed* slot = nullptr;
    for (Missed& m : missed)
      if (m.misses != 0 && m.folder == hash) {
        slot = &m;
        break;
      }
    if (slot == nullptr) {
      slot = &missed[nextMissed];
      nextMissed = (nextMissed + 1) % kMissedFolders;
      *slot = Missed{hash, 0};
    }
    if (++slot->misses < kReadFolderAfter) return false;
    *slot = Missed();
    // Its entry before the read: the names made while it is read are kept.
    folders.try_emplace(std::string(folderKey));
    return true;
  }
  // Reads the key's folder (not under a lock); the names made meanwhile stay.
  void readFolderOf(std::string_view key) {
    const std::string folderKey(folderOf(key));
    std::vector<uint64_t> names;
    DIR* dir = opendir((folderKey.empty() ? folder : folder + "/" + folderKey).c_str());
    if (dir == nullptr && errno != ENOENT && errno != ENOTDIR) return;
    if (dir != nullptr) {
      const std::string prefix = folderKey.empty() ? std::string() : folderKey + "/";
      errno = 0;
      while (const dirent* e = readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name != "." && name != "..") names.push_back(hashOf(prefix + std::string(name)));
        errno = 0;
      }
      const bool failed = errno != 0;
      closedir(dir);
      if (failed) return;
    }
    mv::MutexLock guard(filelessMutex);
    FolderNames& f = folders[folderKey];
    f.names.reserve(f.names.size() + names.size());
    f.names.insert(names.begin(), names.end());
    f.read = true;
  }
  // A record file of key was made.
  void noteMade(std::string_view key) {
    mv::MutexLock guard(filelessMutex);
    const auto it = folders.find(folderOf(key));
    if (it != folders.end()) it->second.names.insert(hashOf(key));
  }
  void forgetFolders() {
    mv::MutexLock guard(filelessMutex);
    folders.clear();
    missed.fill(Missed());
  }

  static uint64_t hashOf(std::string_view name) { return std::hash<std::string_view>{}(name); }
  static void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
  }
  static uint32_t get32(const char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(p[i]);
    return v;
  }
  static uint32_t crc(const char* p, size_t n) {
    return uint32_t(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(p), uInt(n)));
  }
  // A payload's path and fields.
  static std::string_view nameIn(std::string_view payload) { return payload.substr(4, get32(payload.data())); }
  static std::string_view fieldsIn(std::string_view payload) { return payload.substr(4 + get32(payload.data())); }

  // Reads the journal into `live` once, cutting a torn tail away. Under mutex.
  void load() MV_REQUIRES(mutex) {
    if (movedTo) throw EProjectFileError("The work folder \"" + folder + "\" was moved");
    if (loaded) return;
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      if (errno != ENOENT && errno != ENOTDIR) fileError("Cannot open file", path, errno);
      loaded = true;
      return;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) fileError("Cannot open file", path, errno);
    std::string bytes(size_t(st.st_size), '\0');
    bytes.resize(readAt(fd, bytes.data(), bytes.size(), 0, path, false));
    const std::string_view all(bytes);
    size_t at = 0;
    while (all.size() - at >= kHead) {
      const uint32_t size = get32(all.data() + at);
      if (size < 4 || size > all.size() - at - kHead) break;
      const std::string_view payload = all.substr(at + kHead, size);
      if (crc(payload.data(), size) != get32(all.data() + at + 4)) break;
      const uint32_t nameSize = get32(payload.data());
      if (nameSize == 0 || nameSize > size - 4) break;
      const std::string_view name = nameIn(payload);
      const uint64_t hash = hashOf(name);
      auto [it, last] = live.equal_range(hash);
      while (it != last && nameIn(all.substr(it->second.at, it->second.size)) != name) ++it;
      const Where where{uint64_t(at + kHead), size};
      if (fieldsIn(payload).empty()) {
        if (it != last) live.erase(it);
      } else if (it != last) {
        it->second = where;
      } else {
        live.emplace(hash, where);
      }
      at += kHead + size;
    }
    if (at != all.size() && ftruncate(fd, off_t(at)) != 0) fileError("Cannot write file", path, errno);
    end = at;
    loaded = true;
  }

  // A live entry's payload. Under mutex.
  std::string read(const Where& w) MV_REQUIRES(mutex) {
    if (w.at >= end) return held.substr(size_t(w.at - end), w.size);
    std::string bytes(w.size, '\0');
    readAt(fd, bytes.data(), bytes.size(), w.at, path, true);
    return bytes;
  }

  // The live entry of Name (its payload into Payload when given), or end.
  std::unordered_multimap<uint64_t, Where>::iterator entryOf(std::string_view name, std::string* Payload = nullptr)
      MV_REQUIRES(mutex) {
    load();
    auto [it, last] = live.equal_range(hashOf(name));
    for (; it != last; ++it) {
      std::string payload = read(it->second);
      if (nameIn(payload) != name) continue;
      if (Payload) *Payload = std::move(payload);
      return it;
    }
    return live.end();
  }
  bool has(std::string_view name) MV_REQUIRES(mutex) { return entryOf(name) != live.end(); }

  // Appends the entry of Name (Fields empty: gone from the journal); Was: its
  // live entry when the caller has just looked it up. Under mutex.
  void append(const std::string& name, const std::string& fields,
              std::optional<std::unordered_multimap<uint64_t, Where>::iterator> Was = std::nullopt)
      MV_REQUIRES(mutex) {
    const auto was = Was ? *Was : entryOf(name);
    if (fd < 0) {
      fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0 && errno == ENOENT) {
        try {
          systemFileLayer().makeFolder(folder);
        } catch (const Exception& e) {
          throw EProjectFileError(e.what());
        }
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      }
      if (fd < 0) fileError("Cannot create file", path, errno);
      end = 0;
    }
    // A run's entries are made in place at the end of the held bytes.
    std::string single;
    std::string& entries = holding ? held : single;
    const size_t start = entries.size();
    const uint64_t at = end + start;
    entries.reserve(start + kHead + 4 + name.size() + fields.size());
    put32(entries, uint32_t(4 + name.size() + fields.size()));
    put32(entries, 0);
    put32(entries, uint32_t(name.size()));
    entries += name;
    entries += fields;
    const uint32_t check = crc(entries.data() + start + kHead, entries.size() - start - kHead);
    for (int i = 0; i < 4; ++i) entries[start + 4 + i] = char((check >> (8 * i)) & 0xFF);
    const std::string_view entry = std::string_view(entries).substr(start);
    if (!holding) {
      try {
        if (const int error = injectedFault(entry.size())) fileError("Cannot write file", path, error);
        writeAt(fd, entry.data(), entry.size(), end, path);
      } catch (...) {
        (void)!ftruncate(fd, off_t(end));  // no part of the entry stays
        throw;
      }
      end += entry.size();
    }
    const Where where{at + kHead, uint32_t(entry.size() - kHead)};
    if (fields.empty()) {
      if (was != live.end()) live.erase(was);
      unmarkFileless(hashOf(name), false);
    } else if (was != live.end()) {
      was->second = where;
    } else {
      live.emplace(hashOf(name), where);
    }
  }

  // Ends a run of appends: its entries in one write. A failed write leaves the
  // journal as the disk has it, without the run's entries. Under mutex.
  void endRun(bool Write) MV_REQUIRES(mutex) {
    holding = false;
    if (held.empty()) return;
    // The bytes go; their room stays for the next run.
    struct Emptied {
      std::string& bytes;
      ~Emptied() { bytes.clear(); }
    } emptied{held};
    const std::string& bytes = held;
    try {
      if (!Write) throw EProjectFileError("The journal's appends were given up");
      if (const int error = injectedFault(bytes.size())) fileError("Cannot write file", path, error);
      writeAt(fd, bytes.data(), bytes.size(), end, path);
    } catch (...) {
      generation.fetch_add(1);
      if (fd >= 0) {
        (void)!ftruncate(fd, off_t(end));  // no part of the run stays
        close(fd);
      }
      fd = -1;
      live.clear();
      clearFileless();
      loaded = false;  // read again from the disk
      if (Write) throw;
      return;
    }
    end += bytes.size();
  }

  // The live entry of Name, its fields into Record; the mutex is held only
  // to take the entries of the name's hash: their payloads are read and
  // parsed after, beside the other readers and writers. A generation moved
  // meanwhile means the bytes may have changed: the look is made again
  // under the mutex. Not under mutex.
  bool find(const std::string& name, TFileContentInfo& Record, bool WithContent) {
    struct Candidate {
      Where where;
      std::string held;  // an entry of an open run: its bytes are in memory
    };
    std::vector<Candidate> candidates;
    uint64_t seen = 0;
    int readFd = -1;
    const uint64_t hash = hashOf(name);
    {
      mv::MutexLock guard(mutex);
      load();
      seen = generation.load();
      readFd = fd;
      auto [it, last] = live.equal_range(hash);
      for (; it != last; ++it)
        candidates.push_back({it->second, it->second.at >= end ? read(it->second) : std::string()});
    }
    for (const Candidate& c : candidates) {
      std::string payload = c.held;
      if (c.held.empty()) {
        payload.resize(c.where.size);
        try {
          readAt(readFd, payload.data(), payload.size(), c.where.at, path, true);
        } catch (const EProjectFileError&) {
          if (generation.load() == seen) throw;
          return findUnderMutex(name, Record, WithContent);
        }
        if (generation.load() != seen) return findUnderMutex(name, Record, WithContent);
      }
      if (nameIn(payload) != name) continue;
      lastFound = {this, seen, hash, c.where.at};
      ReadPageRecord(Record, fieldsIn(payload), WithContent);
      return true;
    }
    return false;
  }
  bool findUnderMutex(const std::string& name, TFileContentInfo& Record, bool WithContent) {
    std::string payload;
    {
      mv::MutexLock guard(mutex);
      if (entryOf(name, &payload) == live.end()) return false;
    }
    ReadPageRecord(Record, fieldsIn(payload), WithContent);
    return true;
  }
  // The entry this thread's last find read, by its offset: a store forgets
  // the entry its page's fields came from without reading it again.
  struct Found {
    const TRecordJournal* journal = nullptr;
    uint64_t generation = 0, hash = 0, at = 0;
  };
  static thread_local Found lastFound;

  // A record file now holds Name's record: its entry goes. Under mutex.
  void forget(const std::string& name) MV_REQUIRES(mutex) {
    const uint64_t hash = hashOf(name);
    const Found known = lastFound;
    if (known.journal == this && known.hash == hash && known.generation == generation.load() && loaded) {
      auto [it, last] = live.equal_range(hash);
      while (it != last && it->second.at != known.at) ++it;
      if (it != last) {
        append(name, std::string(), it);
        return;
      }
    }
    const auto it = entryOf(name);
    if (it != live.end()) append(name, std::string(), it);
  }

  // Each live entry's path and fields. Under mutex.
  void forEach(const std::function<void(std::string_view Name, std::string_view Fields)>& Visit) MV_REQUIRES(mutex) {
    load();
    for (const auto& [hash, where] : live) {
      const std::string payload = read(where);
      Visit(nameIn(payload), fieldsIn(payload));
    }
  }

  // Empties the journal. Under mutex.
  void clear() MV_REQUIRES(mutex) {
    generation.fetch_add(1);
    live.clear();
    clearFileless();
    held.clear();
    if (fd >= 0 && ftruncate(fd, 0) != 0) fileError("Cannot write file", path, errno);
    end = 0;
  }

  // Forgets everything read: the journal is gone with the folder.
  void reset() {
    mv::MutexLock guard(mutex);
    forgetAll();
  }
  // Its file went with the folder to Next's: the file is Next's alone.
  void retire(std::shared_ptr<TRecordJournal> Next) MV_REQUIRES(mutex) {
    forgetAll();
    movedTo = std::move(Next);
  }
  void forgetAll() MV_REQUIRES(mutex) {
    generation.fetch_add(1);
    if (fd >= 0) close(fd);
    fd = -1;
    live.clear();
    clearFileless();
    held.clear();
    holding = false;
    end = 0;
    loaded = false;
    forgetFolders();
  }
};

thread_local TRecordJournal::Found TRecordJournal::lastFound;

namespace {

// The record's path below the folder, the journal's key.
std::string journalKey(const std::string& folder, const std::string& recordPath) {
  return recordPath.substr(folder.size() + 1);
}

// Whether the record at path A (below the folder, "/" between parts) comes
// before the one at B in a walk: in a folder its sub-folders first, then its
// files, both by name.
bool walkBefore(std::string_view a, std::string_view b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  const size_t slash = a.substr(0, i).rfind('/');
  const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t endA = a.find('/', start), endB = b.find('/', start);
  const bool folderA = endA != std::string_view::npos, folderB = endB != std::string_view::npos;
  if (folderA != folderB) return folderA;
  return a.substr(start, endA - start) < b.substr(start, endB - start);
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool ReadPageRecordFile(const std::string& DiskPath, TFileContentInfo& Record, bool WithContent) {
  OpenRecord open;
  if (!openRecord(DiskPath, open, Record)) return false;
  if (!WithContent) return true;
  const uint64_t size = open.size - open.contentAt;
  if (size > uint64_t(std::numeric_limits<ptrdiff_t>::max()))
    throw EPageRecordError("Page record content too large to read at once");
  std::string content(size_t(size), '\0');
  readAt(open.fd, content.data(), content.size(), open.contentAt, DiskPath, true);
  Record.Content = std::move(content);
  return true;
}

TRecordFile::~TRecordFile() {
  if (fd_ >= 0) close(fd_);
}

bool TRecordFile::Open(const std::string& DiskPath, TFileContentInfo& Fields) {
  if (fd_ >= 0) close(fd_);
  path_ = DiskPath;
  // No access time: a record read whole goes into the container.
  fd_ = open(DiskPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOATIME);
  if (fd_ < 0 && errno == EPERM) fd_ = open(DiskPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    fileError("Cannot open file", DiskPath, errno);
  }
  if (fstat(fd_, &status_) != 0) fileError("Cannot open file", DiskPath, errno);
  if (!S_ISREG(status_.st_mode)) return false;
  size_ = uint64_t(status_.st_size);
  FileRecordSource source(fd_, size_, path_);
  ReadPageRecord(Fields, source, false);
  contentAt_ = source.Consumed();
  return true;
}

size_t TRecordFile::Read(uint64_t Offset, char* Dest, size_t Count) const {
  if (Offset >= Size()) return 0;
  Count = size_t(std::min<uint64_t>(Count, Size() - Offset));
  return readAt(fd_, Dest, Count, contentAt_ + Offset, path_, true);  // shorter than it was: an error
}

std::string TWorkFolder::PathOf(const TGUID& Guid) {
  std::string cache;
  GetSpecialFolder(sfkInternetCache, cache);
  return cache + "/Mirravane/" + GuidToString(Guid);
}

TWorkFolder::TWorkFolder(std::string Path)
    : path_(withoutTrailingSlashes(std::move(Path))), journal_(std::make_shared<TRecordJournal>(path_)) {}

std::string TWorkFolder::RecordPath(std::u16string_view Name) const {
  const std::string path = confinedJoin(path_, folded(Name));
  // Not the folder itself, nor one of its own entries.
  if (path.size() <= path_.size() + 1 || path[path_.size() + 1] == project::kWorkFolderOwnPrefix)
    throw PathOutsideRootError("Not a record's name: " + utf16ToUtf8(Name));
  return path;
}

bool TWorkFolder::HasRecord(std::u16string_view Name) const {
  const std::string path = RecordPath(Name);
  if (isRegularFile(path)) return true;
  mv::MutexLock guard(journal_->mutex);
  return journal_->has(journalKey(path_, path));
}

bool TWorkFolder::ReadRecord(std::u16string_view Name, TFileContentInfo& Record, bool WithContent,
                             bool* InJournal) const {
  const std::string path = RecordPath(Name);
  const std::string key = journalKey(path_, path);
  const uint64_t hash = TRecordJournal::hashOf(key);
  if (InJournal) *InJournal = false;
  uint64_t made = 0;
  // A name its folder does not hold, or a queued link's record read before: no
  // look for a file it has not got.
  const bool noFile = journal_->knownAbsent(key, hash);
  if (noFile || journal_->knownFileless(hash, made)) {
    const bool found = journal_->find(key, Record, WithContent);
    if (found || noFile) {
      if (InJournal) *InJournal = found;
      return found;
    }
  }
  if (ReadPageRecordFile(path, Record, WithContent)) return true;
  if (journal_->noteAbsent(key)) journal_->readFolderOf(key);
  const bool found = journal_->find(key, Record, WithContent);
  if (found) {
    // Only while the entry stands: one dropped since tells of no name.
    mv::MutexLock guard(journal_->mutex);
    if (journal_->live.count(hash) != 0) journal_->markFileless(hash, made);
  }
  if (InJournal) *InJournal = found;
  return found;
}

void TWorkFolder::AppendRecord(std::u16string_view Name, const TFileContentInfo& Fields) const {
  const std::string key = journalKey(path_, RecordPath(Name));
  const std::string fields = PageRecordFields(Fields);
  mv::MutexLock guard(journal_->mutex);
  journal_->append(key, fields);
  // The name has no record file: its readers need not look for one.
  journal_->markNewFileless(key, TRecordJournal::hashOf(key));
}

void TWorkFolder::BeginAppendRun() const {
  mv::MutexLock guard(journal_->mutex);
  journal_->holding = true;
}

void TWorkFolder::EndAppendRun(bool Write) const {
  mv::MutexLock guard(journal_->mutex);
  journal_->endRun(Write);
}

void TWorkFolder::WriteOutJournal() const {
  mv::MutexLock guard(journal_->mutex);
  journal_->load();
  if (journal_->fd < 0) return;
  journal_->forEach([&](std::string_view key, std::string_view record) {
    const std::string target = path_ + "/" + std::string(key);
    if (isRegularFile(target)) return;
    TFileContentInfo fields;
    ReadPageRecord(fields, record, false);
    const std::string bytes = roomyFields(fields, 0);
    TPreparedRecord prepared;
    TempFile written = writeTemp(path_, target, false, [&](int fd, const std::string& tempPath) {
      writeAll(fd, bytes.data(), bytes.size(), tempPath);
    });
    prepared.adopt(written.fd, std::move(written.path));
    prepared.target_ = target;
    prepared.Commit();
    // Readers that learnt the name's folder lacks it look for the file now.
    journal_->noteMade(key);
    journal_->unmarkFileless(TRecordJournal::hashOf(key), true);
  });
  journal_->clear();
}

void SetRecordWriteFault(std::function<int(size_t Count)> Fault) {
  std::lock_guard guard(faultMutex());
  faultSet.store(bool(Fault), std::memory_order_release);
  writeFault() = Fault ? std::make_shared<const std::function<int(size_t)>>(std::move(Fault)) : nullptr;
}

TWorkFolder::TPreparedRecord& TWorkFolder::TPreparedRecord::operator=(TPreparedRecord&& o) noexcept {
  if (this != &o) {
    ForgetJournalRecord();
    dropTemp();
    temp_ = std::move(o.temp_);
    tempFd_ = std::exchange(o.tempFd_, -1);
    target_ = std::move(o.target_);
    journal_ = std::move(o.journal_);
    forget_ = std::exchange(o.forget_, false);
    o.temp_.clear();
  }
  return *this;
}

TWorkFolder::TPreparedRecord::~TPreparedRecord() {
  ForgetJournalRecord();
  dropTemp();
}

void TWorkFolder::TPreparedRecord::adopt(int UnnamedFd, std::string Path) {
  dropTemp();
  tempFd_ = UnnamedFd;
  temp_ = std::move(Path);
}

void TWorkFolder::TPreparedRecord::dropTemp() noexcept {
  if (tempFd_ >= 0) {
    close(tempFd_);  // an unnamed file goes with its last descriptor
  } else if (!temp_.empty()) {
    unlink(temp_.c_str());
  }
  tempFd_ = -1;
  temp_.clear();
}

void TWorkFolder::TPreparedRecord::Commit() {
  if (tempFd_ >= 0) {
    linkUnnamed();
  } else if (rename(temp_.c_str(), target_.c_str()) != 0) {
    if (errno != ENOENT) fileError("Cannot write file", target_, errno);
    makeMissingFolders(target_.substr(0, target_.rfind('/')));
    if (rename(temp_.c_str(), target_.c_str()) != 0) fileError("Cannot write file", target_, errno);
  }
  temp_.clear();
  forget_ = journal_ != nullptr;
  if (journal_) {
    const std::string key = journalKey(journal_->folder, target_);
    journal_->noteMade(key);
    journal_->unmarkFileless(TRecordJournal::hashOf(key), true);
  }
}

void TWorkFolder::TPreparedRecord::linkUnnamed() {
  char proc[40];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", tempFd_);
  const auto linkTo = [&](const std::string& path) {
    return linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
  };
  bool linked = linkTo(target_);
  if (!linked && errno == ENOENT) {
    makeMissingFolders(target_.substr(0, target_.rfind('/')));
    linked = linkTo(target_);
  }
  if (!linked) {
    if (errno != EEXIST) fileError("Cannot write file", target_, errno);
    // A record is there: the new one gets a name in ".tmp/" and goes over it.
    static std::atomic<uint64_t> serial{0};
    std::string temp;
    for (int tries = 0; !linked; ++tries) {
      temp = temp_ + "/record" + std::to_string(getpid()) + "-" + std::to_string(serial.fetch_add(1));
      linked = linkTo(temp);
      if (!linked && (errno != EEXIST || tries == 100)) fileError("Cannot create file", temp, errno);
    }
    if (rename(temp.c_str(), target_.c_str()) != 0) {
      const int error = errno;
      unlink(temp.c_str());
      fileError("Cannot write file", target_, error);
    }
  }
  close(tempFd_);  // written with write(2) on a local file system: nothing is left to report
  tempFd_ = -1;
}

void TWorkFolder::TPreparedRecord::ForgetJournalRecord() noexcept {
  if (!forget_) return;
  forget_ = false;
  // The file hides the name's journal record, which goes: the record is
  // written whatever the journal's disk says. A folder moved since took the
  // file and the journal along.
  try {
    const std::string key = journalKey(journal_->folder, target_);
    std::shared_ptr<TRecordJournal> journal = journal_;
    for (;;) {
      std::shared_ptr<TRecordJournal> next;
      {
        mv::MutexLock guard(journal->mutex);
        if (!journal->movedTo) {
          journal->forget(key);
          return;
        }
        next = journal->movedTo;
      }
      journal = std::move(next);
    }
  } catch (const std::exception&) {
  }
}

TWorkFolder TWorkFolder::MoveTo(std::string NewPath) const {
  TWorkFolder moved(std::move(NewPath));
  // Under the journal's lock: an append that has begun ends before the file
  // changes hands.
  mv::MutexLock guard(journal_->mutex);
  if (rename(path_.c_str(), moved.path_.c_str()) != 0 && errno != ENOENT)
    fileError("Cannot move the folder", path_, errno);
  journal_->retire(moved.journal_);
  return moved;
}

void TWorkFolder::Rebase(TPreparedRecord& Prepared, std::u16string_view Name) const {
  const std::string target = RecordPath(Name);
  if (Prepared.journal_ && Prepared.journal_ != journal_) {
    // Its temporary file (or an unnamed one's folder) went along, unless it
    // was made after the move, in the old folder made again.
    const std::string& was = Prepared.journal_->folder;
    std::string& temp = Prepared.temp_;
    if (temp.size() > was.size() && temp.compare(0, was.size(), was) == 0 && temp[was.size()] == '/') {
      std::string here = path_ + temp.substr(was.size());
      struct stat st {};
      if (lstat(here.c_str(), &st) == 0) temp = std::move(here);
    }
  }
  Prepared.target_ = target;
  Prepared.journal_ = journal_;
}


TWorkFolder::TPreparedRecord TWorkFolder::PrepareRecord(std::u16string_view Name, const TFileContentInfo& Fields,
                                                        const TRecordContent* Content) const {
  TPreparedRecord prepared;
  const std::string target = RecordPath(Name);
  const std::string fields =
      roomyFields(Fields, Content ? Content->Size() : Fields.Content ? Fields.Content->size() : 0);
  TempFile written = writeTemp(path_, target, false, [&](int fd, const std::string& tempPath) {
    if (!Content) {
      // The fields and a small content in one write.
      if (Fields.Content && Fields.Content->size() <= kCopyBlock) {
        const std::string whole = fields + *Fields.Content;
        writeAll(fd, whole.data(), whole.size(), tempPath);
        return;
      }
      writeAll(fd, fields.data(), fields.size(), tempPath);
      if (Fields.Content) writeAll(fd, Fields.Content->data(), Fields.Content->size(), tempPath);
      return;
    }
    writeAll(fd, fields.data(), fields.size(), tempPath);
    const uint64_t size = Content->Size();
    const char* const memory = Content->Memory();
    const size_t room = size_t(std::min<uint64_t>(std::max<uint64_t>(size, 1), kCopyBlock));
    // A content in memory is written from there, in the same blocks.
    std::unique_ptr<char[]> buffer;
    if (!memory) buffer = std::make_unique_for_overwrite<char[]>(room);
    for (uint64_t done = 0; done < size;) {
      const size_t step = size_t(std::min<uint64_t>(room, size - done));
      if (memory) {
        writeAll(fd, memory + done, step, tempPath);
        done += step;
        continue;
      }
      const size_t n = Content->Read(done, buffer.get(), step);
      if (n == 0) fileError("Cannot read file", tempPath, EIO);  // the content ended early
      writeAll(fd, buffer.get(), n, tempPath);
      done += n;
    }
  });
  prepared.adopt(written.fd, std::move(written.path));
  prepared.target_ = target;
  prepared.journal_ = journal_;
  return prepared;
}

void TWorkFolder::WriteRecord(std::u16string_view Name, const TFileContentInfo& Record) const {
  PrepareRecord(Name, Record, nullptr).Commit();
}

bool TWorkFolder::WriteRecordFields(std::u16string_view Name, const TFileContentInfo& Fields) const {
  const std::string target = RecordPath(Name);
  OpenRecord old;
  TFileContentInfo oldFields;
  if (!openRecord(target, old, oldFields, true)) {
    // A journal record: its new fields are appended.
    mv::MutexLock guard(journal_->mutex);
    const std::string key = journalKey(path_, target);
    if (!journal_->has(key)) return false;
    journal_->append(key, PageRecordFields(Fields));
    return true;
  }
  if (old.contentAt <= kFieldsRoom) {
    const std::string fields = PageRecordFields(Fields, size_t(old.contentAt));
    if (fields.size() == old.contentAt) {
      writeFieldsInPlace(old.fd, target, fields);
      return true;
    }
  }
  // Grown past their room: the record is written again, with new room.
  const std::string fields = roomyFields(Fields, old.size - old.contentAt);
  TPreparedRecord prepared;
  TempFile written = writeTemp(path_, target, true, [&](int fd, const std::string& tempPath) {
    writeAll(fd, fields.data(), fields.size(), tempPath);
    copyRange(old.fd, old.contentAt, old.size - old.contentAt, fd, target, tempPath);
  });
  prepared.adopt(written.fd, std::move(written.path));
  prepared.target_ = target;
  prepared.Commit();
  return true;
}

bool TWorkFolder::ChangeFieldsInPlace(std::u16string_view Name,
                                      const std::function<bool(TFileContentInfo&)>& Change) const {
  const std::string target = RecordPath(Name);
  OpenRecord old;
  TFileContentInfo fields;
  if (!openRecord(target, old, fields, true) || old.contentAt > kFieldsRoom || !Change(fields)) return false;
  const std::string bytes = PageRecordFields(fields, size_t(old.contentAt));
  if (bytes.size() != old.contentAt) return false;
  writeFieldsInPlace(old.fd, target, bytes);
  return true;
}

bool TWorkFolder::StoreFirstContent(std::u16string_view Name, const TFileContentInfo& Fields,
                                    const TRecordContent& Content) const {
  const uint64_t size = Content.Size();
  if (size >= kWholePageContent) return false;
  const std::string target = RecordPath(Name);
  OpenRecord old;
  TFileContentInfo oldFields;
  if (!openRecord(target, old, oldFields, true)) return false;
  if (old.size != old.contentAt || old.contentAt > kFieldsRoom) return false;
  const std::string fields = PageRecordFields(Fields, size_t(old.contentAt));
  if (fields.size() != old.contentAt) return false;
  try {
    const char* const memory = Content.Memory();
    std::unique_ptr<char[]> buffer;
    if (!memory)
      buffer = std::make_unique_for_overwrite<char[]>(size_t(std::min<uint64_t>(std::max<uint64_t>(size, 1), kCopyBlock)));
    for (uint64_t done = 0; done < size;) {
      const size_t step = size_t(std::min<uint64_t>(kCopyBlock, size - done));
      const char* bytes = memory ? memory + done : buffer.get();
      const size_t n = memory ? step : Content.Read(done, buffer.get(), step);
      if (n == 0) fileError("Cannot read file", target, EIO);  // the content ended early
      if (const int error = injectedFault(n)) fileError("Cannot write file", target, error);
      writeAt(old.fd, bytes, n, old.contentAt + done, target);
      done += n;
    }
    writeFieldsInPlace(old.fd, target, fields);
  } catch (...) {
    // The record without the bytes written after its fields.
    (void)!ftruncate(old.fd, off_t(old.contentAt));
    throw;
  }
  return true;
}

bool TWorkFolder::ReadRecordContent(std::u16string_view Name,
                                    const std::function<void(std::string_view Block)>& Block) const {
  const std::string path = RecordPath(Name);
  OpenRecord open;
  TFileContentInfo fields;
  if (!openRecord(path, open, fields)) {
    // A journal record holds no content.
    mv::MutexLock guard(journal_->mutex);
    return journal_->has(journalKey(path_, path));
  }
  auto buffer = std::make_unique<char[]>(kCopyBlock);
  for (uint64_t at = open.contentAt; at < open.size;) {
    const ssize_t n = pread(open.fd, buffer.get(), size_t(std::min<uint64_t>(kCopyBlock, open.size - at)), off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fileError("Cannot read file", path, errno);
    if (n == 0) fileError("Cannot read file", path, EIO);
    Block(std::string_view(buffer.get(), size_t(n)));
    at += uint64_t(n);
  }
  return true;
}

bool TWorkFolder::DeleteRecord(std::u16string_view Name) const {
  const std::string path = RecordPath(Name);
  const bool unlinked = unlink(path.c_str()) == 0;
  if (!unlinked && errno != ENOENT && errno != ENOTDIR) fileError("Cannot delete file", path, errno);
  mv::MutexLock guard(journal_->mutex);
  const std::string key = journalKey(path_, path);
  if (!journal_->has(key)) return unlinked;
  journal_->append(key, std::string());
  return true;
}

std::vector<TWorkFolder::TEntry> TWorkFolder::ListRecords(std::u16string_view Prefix) const {
  std::vector<TEntry> out;
  ForEachRecord(
      [&](const TEntry& e) {
        out.push_back(e);
        out.back().FolderFd = -1;
      },
      Prefix);
  return out;
}

void TWorkFolder::ForEachRecord(const std::function<void(const TEntry&)>& Visit, std::u16string_view Prefix) const {
  walk(Visit, Prefix, false);
}

void TWorkFolder::ForEachRecordWithJournal(
    const std::function<void(const TEntry&)>& File,
    const std::function<void(const std::u16string& Name, const TFileContentInfo& Fields)>& Journal,
    std::u16string_view Prefix) const {
  const std::string under = confinedRelative(Prefix).empty() ? std::string() : journalKey(path_, RecordPath(Prefix)) + "/";
  std::vector<std::pair<std::string, TFileContentInfo>> records;
  {
    mv::MutexLock guard(journal_->mutex);
    journal_->forEach([&](std::string_view key, std::string_view record) {
      if (!key.starts_with(under) || isRegularFile(path_ + "/" + std::string(key))) return;  // a file hides it
      TFileContentInfo fields;
      ReadPageRecord(fields, record, false);
      records.emplace_back(std::string(key), std::move(fields));
    });
  }
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return walkBefore(a.first, b.first); });
  size_t next = 0;
  auto journalUpTo = [&](const std::string* Key) {
    for (; next < records.size() && (!Key || walkBefore(records[next].first, *Key)); ++next) {
      std::u16string name = utf8ToUtf16(records[next].first);
      for (char16_t& c : name)
        if (c == u'/') c = project::kPathSeparator;
      Journal(name, records[next].second);
    }
  };
  std::string key;
  walk(
      [&](const TEntry& e) {
        if (next < records.size()) {
          key = journalKey(path_, e.DiskPath);
          journalUpTo(&key);
        }
        File(e);
      },
      Prefix, false);
  journalUpTo(nullptr);
}

void TWorkFolder::ForEachRecordRemovingEmptied(const std::function<void(const TEntry&)>& Visit) const {
  walk(Visit, {}, true);
}

void TWorkFolder::walk(const std::function<void(const TEntry&)>& Visit, std::u16string_view Prefix,
                       bool RemoveEmptied) const {
  std::string start = path_;
  std::u16string name;
  if (!confinedRelative(Prefix).empty()) {
    start = RecordPath(Prefix);
    name = utf8ToUtf16(start.substr(path_.size() + 1));
    for (char16_t& c : name)
      if (c == u'/') c = project::kPathSeparator;
  }
  const auto folder = std::make_shared<const FolderFd>(openFolderFdAt(AT_FDCWD, start.c_str()));
  if (folder->fd < 0) return;
  if (!RemoveEmptied) {
    listIn(folder, start, name, name.empty(), nullptr, Visit);
    return;
  }
  FolderRemover remover;
  listIn(folder, start, name, name.empty(), &remover, Visit);
}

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
}

bool TWorkFolder::EmptyTrash(const std::atomic<bool>& Stop) const {
  const std::string trash = path_ + "/" + std::string(project::kWorkFolderTrash);
  const FolderFd folder(openFolderFdAt(AT_FDCWD, trash.c_str()));
  if (folder.fd < 0) return true;
  if (!emptyFolder(folder.fd, Stop)) return false;
  (void)rmdir(trash.c_str());
  return true;
}

void TWorkFolder::RemoveEmptyFolders() const { removeEmptyFolders(utf8ToUtf16(path_)); }

void TWorkFolder::WriteKeptSettings(const MemIni& Settings) const {
  try {
    systemFileLayer().makeFolder(path_);
    Settings.saveToFile(path_ + "/" + std::string(project::kWorkFolderSettings), 0600);
  } catch (const Exception& e) {
    throw EProjectFileError(e.what());
  }
}

bool TWorkFolder::ReadKeptSettings(MemIni& Settings) const {
  const std::string path = path_ + "/" + std::string(project::kWorkFolderSettings);
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) return false;
  try {
    Settings.loadFromFile(path);
  } catch (const Exception& e) {
    throw EProjectFileError(e.what());
  }
  return true;
}

void TWorkFolder::DeleteKeptSettings() const {
  (void)unlink((path_ + "/" + std::string(project::kWorkFolderSettings)).c_str());
}

void TWorkFolder::DeleteTree() const {
  DeleteFolderTree(path_, true);
  journal_->reset();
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
    journal_->reset();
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
