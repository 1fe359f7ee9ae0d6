#include "document/work_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "document/project_file.h"
#include "document/project_format.h"
#include "document/work_folder_io.h"
#include "document/work_folder_journal.h"
#include "document/work_folder_long.h"
#include "document/work_folder_remover.h"
#include "foundation/ansi.h"
#include "foundation/confined_path.h"
#include "foundation/folder_walk.h"
#include "foundation/libraries_files.h"
#include "foundation/mem_ini.h"
#include "foundation/system_helpers.h"
#include "platform/file_layer.h"
#include "platform/user_folders.h"
#include "storage/name_case_table.h"

namespace mv {

namespace {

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

void listIn(const SharedFolderFd& folder, const std::string& diskPath, const std::u16string& name, bool root,
            TFolderRemover* remover, const std::function<void(const TWorkFolder::TEntry&)>& visit) {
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
      if (remover) remover->Remove(folder, entry);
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
    tempFolderMade(tempFolder);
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

namespace {

// A record's key: the path below the folder of its folded name, which names
// it in the journal. Raises PathOutsideRootError for a name that would leave
// the folder, name the folder itself or one of its own entries.
std::string keyOf(std::u16string_view Name) {
  std::string key = confinedRelative(folded(Name));
  if (key.empty() || key[0] == project::kWorkFolderOwnPrefix)
    throw PathOutsideRootError("Not a record's name: " + utf16ToUtf8(Name));
  return key;
}

// The key of a listed record.
std::string keyOf(const std::string& folder, const TWorkFolder::TEntry& Entry) {
  if (Entry.DiskPath.compare(folder.size() + 1, project::kWorkFolderLong.size(), project::kWorkFolderLong) != 0)
    return Entry.DiskPath.substr(folder.size() + 1);
  std::string key = utf16ToUtf8(Entry.Name);
  std::replace(key.begin(), key.end(), char(project::kPathSeparator), '/');
  return key;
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
  return path_ + "/" + RecordDiskKey(keyOf(Name));
}

bool TWorkFolder::HasRecord(std::u16string_view Name) const {
  const std::string key = keyOf(Name);
  if (isRegularFile(path_ + "/" + RecordDiskKey(key))) return true;
  return journal_->Has(key);
}

bool TWorkFolder::ReadRecord(std::u16string_view Name, TFileContentInfo& Record, bool WithContent,
                             bool* InJournal) const {
  const std::string key = keyOf(Name);
  const bool isLong = IsLongRecordKey(key);
  const std::string path = path_ + "/" + RecordDiskKey(key);
  const uint64_t hash = TRecordJournal::HashOf(key);
  if (InJournal) *InJournal = false;
  uint64_t made = 0;
  // A name its folder does not hold, or a queued link's record read before: no
  // look for a file it has not got. (A long record's folder is not its key's.)
  const bool noFile = !isLong && journal_->KnownAbsent(key, hash);
  if (noFile || journal_->KnownFileless(hash, made)) {
    const bool found = journal_->Find(key, Record, WithContent);
    if (found || noFile) {
      if (InJournal) *InJournal = found;
      return found;
    }
  }
  if (ReadPageRecordFile(path, Record, WithContent)) return true;
  if (!isLong) journal_->NoteMiss(key);
  const bool found = journal_->Find(key, Record, WithContent);
  if (found) journal_->NoteNoFile(key, made);
  if (InJournal) *InJournal = found;
  return found;
}

void TWorkFolder::AppendRecord(std::u16string_view Name, const TFileContentInfo& Fields) const {
  const std::string key = keyOf(Name);
  const std::string fields = PageRecordFields(Fields);
  journal_->Append(key, fields);
}

void TWorkFolder::BeginAppendRun() const {
  journal_->BeginRun();
}

void TWorkFolder::EndAppendRun(bool Write) const {
  journal_->EndRun(Write);
}

void TWorkFolder::WriteOutJournal() const {
  journal_->WriteOut([&](const std::string& key, std::string_view record) {
    const std::string target = path_ + "/" + RecordDiskKey(key);
    if (isRegularFile(target)) return false;
    TFileContentInfo fields;
    ReadPageRecord(fields, record, false);
    const std::string bytes = roomyFields(fields, 0);
    TPreparedRecord prepared;
    TempFile written = writeTemp(path_, target, false, [&](int fd, const std::string& tempPath) {
      writeAll(fd, bytes.data(), bytes.size(), tempPath);
    });
    prepared.adopt(written.fd, std::move(written.path));
    prepared.target_ = target;
    prepared.key_ = key;
    prepared.Commit();
    return true;
  });
}

TWorkFolder::TPreparedRecord& TWorkFolder::TPreparedRecord::operator=(TPreparedRecord&& o) noexcept {
  if (this != &o) {
    ForgetJournalRecord();
    dropTemp();
    temp_ = std::move(o.temp_);
    tempFd_ = std::exchange(o.tempFd_, -1);
    target_ = std::move(o.target_);
    key_ = std::move(o.key_);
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
  if (IsLongRecordKey(key_)) WriteLongRecordName(target_, key_);
  if (tempFd_ >= 0) {
    linkUnnamed();
  } else if (rename(temp_.c_str(), target_.c_str()) != 0) {
    if (errno != ENOENT) fileError("Cannot write file", target_, errno);
    makeMissingFolders(target_.substr(0, target_.rfind('/')));
    if (rename(temp_.c_str(), target_.c_str()) != 0) fileError("Cannot write file", target_, errno);
  }
  temp_.clear();
  forget_ = journal_ != nullptr;
  if (journal_) journal_->FileMade(key_);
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
  // written whatever the journal's disk says.
  try {
    TRecordJournal::Forget(journal_, key_);
  } catch (const std::exception&) {
  }
}

TWorkFolder TWorkFolder::MoveTo(std::string NewPath) const {
  TWorkFolder moved(std::move(NewPath));
  // Under the journal's lock: an append that has begun ends before the file
  // changes hands.
  journal_->MoveFolder(
      [&] {
        if (rename(path_.c_str(), moved.path_.c_str()) != 0 && errno != ENOENT)
          fileError("Cannot move the folder", path_, errno);
      },
      moved.journal_);
  return moved;
}

void TWorkFolder::Rebase(TPreparedRecord& Prepared, std::u16string_view Name) const {
  const std::string target = RecordPath(Name);
  Prepared.key_ = keyOf(Name);
  if (Prepared.journal_ && Prepared.journal_ != journal_) {
    // Its temporary file (or an unnamed one's folder) went along, unless it
    // was made after the move, in the old folder made again.
    const std::string& was = Prepared.journal_->Folder();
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
  std::string key = keyOf(Name);
  const std::string target = path_ + "/" + RecordDiskKey(key);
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
  prepared.key_ = std::move(key);
  prepared.journal_ = journal_;
  return prepared;
}

void TWorkFolder::WriteRecord(std::u16string_view Name, const TFileContentInfo& Record) const {
  PrepareRecord(Name, Record, nullptr).Commit();
}

bool TWorkFolder::WriteRecordFields(std::u16string_view Name, const TFileContentInfo& Fields) const {
  const std::string key = keyOf(Name);
  const std::string target = path_ + "/" + RecordDiskKey(key);
  OpenRecord old;
  TFileContentInfo oldFields;
  if (!openRecord(target, old, oldFields, true)) {
    // A journal record: its new fields are appended.
    return journal_->Replace(key, PageRecordFields(Fields));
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
  prepared.key_ = key;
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
  const std::string key = keyOf(Name);
  const std::string path = path_ + "/" + RecordDiskKey(key);
  OpenRecord open;
  TFileContentInfo fields;
  if (!openRecord(path, open, fields)) {
    // A journal record holds no content.
    return journal_->Has(key);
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
  const std::string key = keyOf(Name);
  const std::string path = path_ + "/" + RecordDiskKey(key);
  const bool unlinked = unlink(path.c_str()) == 0;
  if (!unlinked && errno != ENOENT && errno != ENOTDIR) fileError("Cannot delete file", path, errno);
  if (unlinked && IsLongRecordKey(key)) DropLongRecordName(path);
  return journal_->Drop(key) || unlinked;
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
  const std::string under = confinedRelative(Prefix).empty() ? std::string() : keyOf(Prefix) + "/";
  std::vector<std::pair<std::string, TFileContentInfo>> records;
  {
    journal_->ForEach([&](std::string_view key, std::string_view record) {
      if (!key.starts_with(under) || isRegularFile(path_ + "/" + RecordDiskKey(key))) return;  // a file hides it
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
          key = keyOf(path_, e);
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
  std::string start = path_, under;
  std::u16string name;
  if (!confinedRelative(Prefix).empty()) {
    under = keyOf(Prefix);
    start = path_ + "/" + under;
    name = utf8ToUtf16(under);
    for (char16_t& c : name)
      if (c == u'/') c = project::kPathSeparator;
  }
  {
    const auto folder = std::make_shared<const FolderFd>(openFolderFdAt(AT_FDCWD, start.c_str()));
    if (folder->fd >= 0 && !RemoveEmptied) {
      listIn(folder, start, name, name.empty(), nullptr, Visit);
    } else if (folder->fd >= 0) {
      TFolderRemover remover;
      listIn(folder, start, name, name.empty(), &remover, Visit);
    }
  }
  // Then the records too long for a path of their key's.
  ForEachLongRecord(path_, under, [&](const TEntry& Record) {
    Visit(Record);
    if (RemoveEmptied && !isRegularFile(Record.DiskPath)) DropLongRecordName(Record.DiskPath);
  });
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
  journal_->Reset();
}

}  // namespace mv
