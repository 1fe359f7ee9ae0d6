// Saving a project: the save thread, Save As, the auto-save name and the
// project templates.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "document/nimb_document.h"
#include "document/project_file.h"
#include "document/project_format.h"
#include "document/project_file_hold.h"
#include "document/save_marker.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/mem_ini.h"
#include "foundation/message_dlg.h"
#include "foundation/named_thread.h"
#include "foundation/system_helpers.h"
#include "foundation/templates.h"
#include "options/directories.h"
#include "options/options.h"
#include "storage/container_format.h"
#include "storage/vault_api.h"
#include "storage/vault_storage.h"

namespace mv {

namespace {

[[noreturn]] void systemError(const std::string& what, const std::string& path, int error) {
  throw ESystemError(what + " \"" + path + "\". " + std::strerror(error), error);
}

enum class TRecordRead { Gone, Read, TooBig };

// A page the crawl holds as Ready is saved so while its record says queued; one
// that left Ready (its record says so) or was deleted keeps its record.
bool savedAsReady(const TFileContentInfo& Fields) { return Fields.State == lsQueue && !Fields.Deleted; }

// Reads a work folder record whole through its open folder (by its path when
// the visit is over). St receives the file's identity; a record over Limit
// bytes is left unread. Records are replaced by rename; only the fields of
// records far bigger than that are written in place. So a short read is the
// end of the file.
TRecordRead readRecordFile(const TWorkFolder::TEntry& entry, std::string& bytes, struct stat& st,
                           uint64_t Limit) {
  // No access time: the record goes once it is in the container.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOATIME;
  const int dirFd = entry.FolderFd >= 0 ? entry.FolderFd : AT_FDCWD;
  const char* name = entry.FolderFd >= 0 ? entry.LeafName() : entry.DiskPath.c_str();
  int fd = ::openat(dirFd, name, kFlags);
  if (fd < 0 && errno == EPERM) fd = ::openat(dirFd, name, kFlags & ~O_NOATIME);  // not the owner
  if (fd < 0) {
    if (errno == ENOENT) return TRecordRead::Gone;
    systemError("Cannot open file", entry.DiskPath, errno);
  }
  auto fail = [&](int error) {
    ::close(fd);
    systemError("Cannot read file", entry.DiskPath, error);
  };
  if (::fstat(fd, &st) != 0) fail(errno);
  if (uint64_t(st.st_size) > Limit) {
    ::close(fd);
    return TRecordRead::TooBig;
  }
  bytes.resize(size_t(st.st_size) + 1);
  size_t got = 0;
  for (;;) {
    if (got == bytes.size()) bytes.resize(bytes.size() * 2);
    const size_t want = bytes.size() - got;
    const ssize_t n = ::read(fd, bytes.data() + got, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    got += size_t(n);
    if (size_t(n) < want) break;
  }
  bytes.resize(got);
  ::close(fd);
  return TRecordRead::Read;
}

// Reads the work folder's records in a thread of its own, a little ahead of
// the save that moves them into the container, and parses them there: the
// save's own thread is left the container's writes. A record is read without
// the document lock: one written again meanwhile is another file, which the
// delete walk keeps for the next save.
class TRecordReadAhead {
public:
  struct TRecord {
    TWorkFolder::TEntry Entry;  // FolderFd -1: the walk has moved on
    TRecordRead Read = TRecordRead::Gone;
    size_t Size = 0;          // the record file's bytes
    TFileContentInfo Fields;  // with its content, when read
    std::u16string Name;      // its name in the container
    struct stat St {};
  };
  // Parses a record read: its fields and its container name.
  using TParse = std::function<void(TRecord&, std::string_view Bytes)>;

  TRecordReadAhead(const TWorkFolder& Folder, TParse Parse)
      : parse_(std::move(Parse)), thread_(mv::startNamedThread("mv-save-read", [this, &Folder] { run(Folder); })) {}
  ~TRecordReadAhead() {
    {
      std::lock_guard guard(mutex_);
      stop_ = true;
    }
    room_.notify_all();
    thread_.join();
  }

  // The next record in the walk's order; false after the last. Raises what
  // the reading raised, once the records read before it are taken. The
  // records read are taken all at once: a hand-over (and a wake) for each
  // cost as much as the rest of a small record's move.
  bool Next(TRecord& Record) {
    if (taken_.empty()) {
      std::unique_lock lock(mutex_);
      takerWaits_ = true;
      ready_.wait(lock, [this] { return !records_.empty() || ended_; });
      takerWaits_ = false;
      if (records_.empty()) {
        if (error_) std::rethrow_exception(error_);
        return false;
      }
      taken_.swap(records_);
      bytes_ = 0;
      if (readerWaits_) room_.notify_one();
    }
    Record = std::move(taken_.front());
    taken_.pop_front();
    return true;
  }

private:
  // Held at most, besides those taken: a big record is read by the taker
  // itself.
  static constexpr size_t kMaxRecords = 16;
  static constexpr size_t kMaxBytes = 512 * 1024;
  struct TStopped {};

  void run(const TWorkFolder& Folder) {
    try {
      std::string bytes;
      Folder.ForEachRecord([this, &bytes](const TWorkFolder::TEntry& entry) {
        TRecord record;
        record.Read = readRecordFile(entry, bytes, record.St, kMaxBytes);
        record.Entry = entry;
        record.Entry.FolderFd = -1;
        if (record.Read == TRecordRead::Read) {
          record.Size = bytes.size();
          parse_(record, bytes);
        }
        std::unique_lock lock(mutex_);
        readerWaits_ = true;
        room_.wait(lock, [this] { return stop_ || (records_.size() < kMaxRecords && bytes_ < kMaxBytes); });
        readerWaits_ = false;
        if (stop_) throw TStopped{};
        bytes_ += record.Size;
        records_.push_back(std::move(record));
        if (takerWaits_) ready_.notify_one();
      });
    } catch (const TStopped&) {
    } catch (...) {
      std::lock_guard guard(mutex_);
      error_ = std::current_exception();
    }
    std::lock_guard guard(mutex_);
    ended_ = true;
    ready_.notify_one();
  }

  const TParse parse_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<TRecord> records_;
  std::deque<TRecord> taken_;  // the taker's own
  size_t bytes_ = 0;
  bool stop_ = false, ended_ = false;
  bool takerWaits_ = false, readerWaits_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};

// Counts the work folder's records in a thread of its own, for the save's
// progress: a walk of its own takes as long as a tenth of the save, which
// moves records meanwhile.
class TRecordCount {
public:
  explicit TRecordCount(const TWorkFolder& Folder) {
    try {
      thread_ = mv::startNamedThread("mv-save-count", [this, &Folder] { run(Folder); });
    } catch (const std::system_error&) {
      // No thread to spare: the progress goes without a count.
    }
  }
  ~TRecordCount() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  // The count once the walk is over, else nothing.
  std::optional<size_t> Total() const {
    if (!done_.load(std::memory_order_acquire)) return std::nullopt;
    return total_;
  }

private:
  struct TStopped {};
  void run(const TWorkFolder& Folder) {
    size_t total = 0;
    try {
      Folder.ForEachRecord([&](const TWorkFolder::TEntry&) {
        if (stop_.load(std::memory_order_relaxed)) throw TStopped{};
        ++total;
      });
    } catch (...) {
      // The progress goes without a count.
      return;
    }
    total_ = total;
    done_.store(true, std::memory_order_release);
  }

  size_t total_ = 0;
  std::atomic<bool> done_{false}, stop_{false};
  std::thread thread_;
};

void syncPath(const std::string& path, bool folder) {
  const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) systemError("Cannot open", path, errno);
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    systemError("Cannot flush", path, error);
  }
  if (::close(fd) != 0) systemError("Cannot flush", path, errno);
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Copies Source to Target byte for byte, checking every call; Target is made
// new (it must not exist) with Source's permission bits and synced.
void copyFileChecked(const std::string& Source, const std::string& Target) {
  const int in = ::open(Source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) systemError("Cannot open file", Source, errno);
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    const int error = errno;
    ::close(in);
    systemError("Cannot read file", Source, error);
  }
  const int out = ::open(Target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    systemError("Cannot create file", Target, error);
  }
  auto fail = [&](const char* what, const std::string& path, int error) {
    ::close(in);
    ::close(out);
    systemError(what, path, error);
  };
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("Cannot read file", Source, errno);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) fail("Cannot write file", Target, errno);
      done += w;
    }
  }
  if (::fsync(out) != 0) fail("Cannot write file", Target, errno);
  ::close(in);
  if (::close(out) != 0) systemError("Cannot write file", Target, errno);
}

// A record moved into the container, known again by its file.
struct TMovedRecord {
  dev_t Device;
  ino_t Inode;
  off_t Size;
  timespec Modified;
};

bool operator<(const TMovedRecord& a, const TMovedRecord& b) {
  return a.Device != b.Device ? a.Device < b.Device : a.Inode < b.Inode;
}

TMovedRecord movedRecord(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }

bool sameFile(const struct stat& st, const TMovedRecord& m) {
  return st.st_dev == m.Device && st.st_ino == m.Inode && st.st_size == m.Size &&
         st.st_mtim.tv_sec == m.Modified.tv_sec && st.st_mtim.tv_nsec == m.Modified.tv_nsec;
}

void fileError(const std::string& description) {
  ShowMessageDlg("File Error", mtError, mbOk, 0,
                 "Unable to write the file to sepcified location.\r\nError description :" + description + ".");
}

std::string downloadFolder(TOptions* options) {
  return options && options->Directories ? options->Directories->DownDirectory() : std::string();
}

std::string withoutTrailingSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

std::string TNimbDocument::SaveError() const {
  std::lock_guard guard(saveMutex_);
  return saveError_;
}

void TNimbDocument::MakeUniqueFileName(const std::string& Folder, const std::string& Prefix, const std::string& Ext,
                                       std::string& Name) {
  static std::mt19937 random{std::random_device{}()};
  static std::mutex mutex;
  std::uniform_int_distribution<int> draw(0, 999999);
  const std::string folder = Folder.empty() || Folder.back() == '/' ? Folder : Folder + "/";
  for (;;) {
    int number;
    {
      std::lock_guard guard(mutex);
      number = draw(random);
    }
    Name = folder + Prefix + std::to_string(number) + Ext;
    struct stat st {};
    if (::lstat(Name.c_str(), &st) != 0 && errno == ENOENT) return;
  }
}

void TNimbDocument::invokeFromSave(const std::function<void()>& Fn) {
  MainThreadInvoker& invoker = mainThreadInvoker();
  if (invoker.isMainThread()) {
    Fn();
    return;
  }
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr error;
  };
  auto state = std::make_shared<State>();
  invoker.post([state, &Fn] {
    try {
      Fn();
    } catch (...) {
      state->error = std::current_exception();
    }
    std::lock_guard guard(state->mutex);
    state->finished = true;
    state->done.notify_all();
  });
  std::unique_lock lock(state->mutex);
  state->done.wait(lock, [&] { return state->finished; });
  if (state->error) std::rethrow_exception(state->error);
}

bool TNimbDocument::Save(bool AutoSave, std::unique_ptr<TDocEvent> EndEvent) {
  TDocStatus expected = dsReady;
  if (!status_.compare_exchange_strong(expected, dsSaving)) return false;
  if (GetDocName() == "Untitled.mrv") {
    if (AutoSave) {
      std::string folder = withoutTrailingSlash(downloadFolder(NimbOptions));
      if (folder.empty()) GetSpecialFolder(sfkPersonal, folder);
      // Made new only: a file that appears between the draw and the open is
      // never taken over; the number is drawn again.
      for (int attempt = 0;; ++attempt) {
        std::string name;
        MakeUniqueFileName(folder, "autosave", ".mrv", name);
        try {
          attach(name, omCreateNew);
          break;
        } catch (const std::exception& e) {
          struct stat st {};
          if (attempt < 100 && ::lstat(name.c_str(), &st) == 0) continue;
          try {
            attach("Untitled.mrv");
          } catch (const std::exception&) {
          }
          {
            std::lock_guard guard(saveMutex_);
            saveError_ = e.what();
          }
          status_.store(dsReady);
          return false;
        }
      }
    } else if (!SaveAs(true)) {
      status_.store(dsReady);
      return false;
    }
  }
  if (SetWaitCursor) SetWaitCursor(true);
  if (OnSaveBegin) OnSaveBegin(*this);
  endEvent_ = std::move(EndEvent);
  saveEnded_.store(false);
  saveResult_.store(false);
  {
    std::lock_guard guard(saveMutex_);
    saveError_.clear();
  }
  saveThread_ = mv::startNamedThread("mv-save", [this] {
    saveBody();
    invokeFromSave([this] { endSave(); });
  });
  MainThreadInvoker& invoker = mainThreadInvoker();
  // Woken by any work queued for the main thread, the save's own calls
  // and those of its handlers alike.
  for (;;) {
    const uint64_t seen = mainThreadWorkCount();
    if (invoker.isMainThread()) invoker.processPending();
    if (saveEnded_.load()) break;
    waitForMainThreadWork(seen, Timing.SaveWaitStep);
  }
  saveThread_.join();
  if (SetWaitCursor) SetWaitCursor(false);
  return saveResult_.load();
}

void TNimbDocument::endSave() {
  forgetPageStates();
  const bool ok = saveResult_.load();
  if (OnSaveEnd) OnSaveEnd(*this, ok);
  status_.store(dsReady);
  // A failed save leaves records behind: the project is still changed.
  if (!ok) changed_.store(true);
  newFile_.store(false);
  if (auto event = std::move(endEvent_)) event->Execute();
  saveEnded_.store(true);
}

void TNimbDocument::openForWriting() {
  WriteLock<LinksLock> lock(DocumentLock());
  if (!storage_->Active() || !storage_->ReadOnly()) return;
  storage_->Close();
  storage_->SetReadOnly(false);
  try {
    storage_->Open(omOpenExisting);
  } catch (...) {
    storage_->SetReadOnly(true);
    try {
      storage_->Open(omOpenExisting);
    } catch (const std::exception&) {
      // The save reports the first failure.
    }
    throw;
  }
}

// One save, handed from phase to phase.
struct TNimbDocument::SaveRun {
  std::string FileName;
  // The first error of the save; the phases after a failed one that need
  // its result are skipped.
  std::string Error;
  // Changes the disk refused before: written as the save began, or the save
  // says why not.
  std::string Unwritten;
  bool MarkerWritten = false;
  bool Flushed = false;
  // The generation of the work folder's kept settings when this save took
  // the settings.
  uint64_t KeptSettings = 0;
  // Pages saved as Ready though their records still say queued (their found
  // links go with the controller's files), by record path: their storage names.
  std::unordered_map<std::string, std::u16string> ReadyPages;
  // The moved records, by file; the work folder is walked again to delete
  // them, so no list of its paths is kept.
  std::vector<TMovedRecord> Records;
  // The container's held page writes: none held, held, or being written.
  enum { kNoBatch, kBatching, kEnding } Batch = kNoBatch;
  size_t Held = 0;  // bytes of the records moved into the held writes

  void Fail(const std::string& What) {
    if (Error.empty()) Error = What;
  }
};

namespace {

// The records' page writes are held and go to the file together (each page
// once, neighbours in one call), half a megabyte at a time; readers see them
// meanwhile.
constexpr size_t kHeldBytes = 512 * 1024;

}  // namespace

void TNimbDocument::saveBody() {
  SaveRun run;
  run.FileName = GetDocName();
  run.Unwritten = writeUnwritten();
  {
    WriteLock<LinksLock> lock(DocumentLock());
    forgetWrittenInSave();
  }
  saveFilesAndSettings(run);
  if (run.Error.empty()) moveWorkFolder(run);
  if (run.MarkerWritten) flushSaved(run);
  if (run.Flushed) deleteMovedRecords(run);
  settleSave(run);
  if (saveResult_.load()) forgetKeptSettings(run.KeptSettings);
}

void TNimbDocument::saveFilesAndSettings(SaveRun& Run) {
  try {
    openForWriting();
    WriteSaveMarker(Run.FileName);
    Run.MarkerWritten = true;
    // Writes from here on set it again; a failure sets it at the end.
    changed_.store(false);
    if (OnSaveStep) OnSaveStep("files");
    if (OnSaveReadyPages) collectReadyPages(Run);
    if (OnSaveFiles) OnSaveFiles(*this, *storage_);
    MemIni ini;
    WriteProjectGuid(ini, guid_);
    {
      std::lock_guard guard(keptSettingsMutex_);
      Run.KeptSettings = keptSettings_;
    }
    if (OnSaveSettings) OnSaveSettings(*this, ini, false);
    if (OnSaveExtra) invokeFromSave([&] { OnSaveExtra(*this, ini); });
    if (OnSaveStep) OnSaveStep("settings");
    WriteSettingsFile(*storage_, ini);
  } catch (const std::exception& e) {
    Run.Fail(e.what());
  }
}

void TNimbDocument::collectReadyPages(SaveRun& Run) {
  for (const std::u16string& url : OnSaveReadyPages(*this)) {
    const std::u16string base = StorageNameOf(url);
    if (base.empty()) continue;
    const std::u16string name = slotOf(url, base);
    Run.ReadyPages.emplace(folder_.RecordPath(name), name);
  }
}

void TNimbDocument::saveProgress(const std::string& Info, int Percent) {
  if (OnSaveProgress) invokeFromSave([&] { OnSaveProgress(*this, Info, uint8_t(Percent)); });
}

void TNimbDocument::moveWorkFolder(SaveRun& Run) {
  // Each record's container write under the document lock alone; the records
  // are read a little ahead.
  try {
    saveProgress("Saving...", 0);
    {
      // The journal's records go into files of their own, which the walk
      // below moves.
      if (OnSaveStep) OnSaveStep("journal");
      WriteLock<LinksLock> lock(DocumentLock());
      folder_.WriteOutJournal();
    }
    if (OnSaveStep) OnSaveStep("count");
    TRecordCount count(folder_);
    storage_->BeginWriteBatch();
    Run.Batch = SaveRun::kBatching;
    moveRecords(Run, [&count] { return count.Total(); });
    // The others were moved by an earlier save: their container copies.
    for (const auto& [path, name] : Run.ReadyPages) markSavedReady(name);
    Run.Batch = SaveRun::kEnding;
    storage_->EndWriteBatch();
    Run.Batch = SaveRun::kNoBatch;
  } catch (const std::exception& e) {
    Run.Fail(e.what());
    bool written = Run.Batch == SaveRun::kNoBatch;
    if (Run.Batch == SaveRun::kBatching) {
      try {
        storage_->EndWriteBatch();
        written = true;
      } catch (const std::exception&) {
      }
    }
    // Held writes that never reached the file: no moved record may go.
    if (!written) Run.Records.clear();
  }
}

void TNimbDocument::moveRecords(SaveRun& Run, const std::function<std::optional<size_t>()>& Total) {
  size_t done = 0, total = 0;
  int last = 0;
  TRecordReadAhead reader(folder_, [this](TRecordReadAhead::TRecord& Record, std::string_view Bytes) {
    ReadPageRecord(Record.Fields, Bytes, true);
    Record.Name = spelledName(Record.Entry, Record.Fields);
  });
  TRecordReadAhead::TRecord record;
  while (reader.Next(record)) {
    if (OnSaveStep) OnSaveStep("record");
    if (total == 0) {
      if (const std::optional<size_t> counted = Total(); counted && *counted > 0) {
        total = *counted;
        // Grown by doubling, a million records' list would hold half as much
        // again, and three times as much while it moves.
        Run.Records.reserve(std::max(Run.Records.size(), total + total / 64));
      }
    }
    {
      WriteLock<LinksLock> lock(DocumentLock());
      if (record.Read == TRecordRead::TooBig) moveBigRecord(Run, record.Entry);
      if (record.Read == TRecordRead::Read) {
        moveRecord(Run, record.Entry, record.Fields, record.Name, record.Size);
        Run.Records.push_back(movedRecord(record.St));
      }
      if (Run.Held >= kHeldBytes) {
        Run.Held = 0;
        Run.Batch = SaveRun::kEnding;
        storage_->EndWriteBatch();
        storage_->BeginWriteBatch();
        Run.Batch = SaveRun::kBatching;
      }
    }
    ++done;
    // Records written meanwhile may outnumber the count.
    if (total == 0) continue;
    const int percent = int(std::nearbyint(double(std::min(done, total)) * 100.0 / double(total)));
    if (percent != last) {
      last = percent;
      saveProgress("Saving... " + std::to_string(percent) + "%", percent);
    }
  }
  // A count that came after the last record, or none, left the end untold.
  if (done > 0 && last != 100) saveProgress("Saving... 100%", 100);
}

std::u16string TNimbDocument::spelledName(const TWorkFolder::TEntry& Entry, const TFileContentInfo& Fields) const {
  // The container keeps the name's own spelling, which the record's folded
  // path has lost.
  if (!Fields.URL.empty()) {
    const std::u16string base = StorageNameOf(ansiToUtf16(Fields.URL));
    for (const std::u16string& spelled : {base, StorageSlotName(base, StorageSlotOf(Entry.Name))})
      if (!spelled.empty() && folder_.RecordPath(spelled) == Entry.DiskPath) return spelled;
  }
  return Entry.Name;
}

void TNimbDocument::moveBigRecord(SaveRun& Run, const TWorkFolder::TEntry& Entry) {
  // A big record's content goes from its file in bounded blocks.
  TRecordFile file;
  TFileContentInfo fields;
  if (!file.Open(Entry.DiskPath, fields)) return;
  if (Run.ReadyPages.erase(Entry.DiskPath) != 0 && savedAsReady(fields)) fields.State = lsReady;
  WriteStorageRecord(*storage_, fields, &file, spelledName(Entry, fields));
  Run.Records.push_back(movedRecord(file.Status()));
  Run.Held = kHeldBytes;
}

void TNimbDocument::moveRecord(SaveRun& Run, const TWorkFolder::TEntry& Entry, TFileContentInfo& Fields,
                               const std::u16string& Name, size_t Size) {
  if (Run.ReadyPages.erase(Entry.DiskPath) != 0 && savedAsReady(Fields))
    writeAsReady(Fields, Name);
  else
    WriteStorageRecord(*storage_, Fields, nullptr, Name);
  Run.Held += Size;
}

void TNimbDocument::markSavedReady(const std::u16string& Name) {
  WriteLock<LinksLock> lock(DocumentLock());
  if (!containerHas(Name)) return;
  TFileContentInfo page;
  const TTagSet tags = ReadStorageRecord(*storage_, Name, page, false);
  if (!HasTag(tags, project::tagState) || !savedAsReady(page)) return;
  if (!HasTag(tags, project::tagDate)) page.Date = TodayDate();
  page.State = lsReady;
  // Its content stays as it is.
  WriteStorageRecordTags(*storage_, page, Name);
}

void TNimbDocument::flushSaved(SaveRun& Run) {
  // The container is compacted and on disk before any moved record goes;
  // until then a crash finds every change in the work folder.
  try {
    flushContainer();
    Run.Flushed = true;
  } catch (const std::exception& e) {
    Run.Fail(e.what());
  }
}

void TNimbDocument::deleteMovedRecords(SaveRun& Run) {
  try {
    std::vector<TMovedRecord>& records = Run.Records;
    std::sort(records.begin(), records.end());
    // The trash is this walk's while it runs.
    stopEmptyingTrash();
    folder_.DiscardRecords(
        [&](const TWorkFolder::TEntry& entry, const struct stat& st) {
          // A record written again after its move is a newer change: it stays.
          if (writtenInSave(entry.DiskPath)) return false;
          const TMovedRecord key{st.st_dev, st.st_ino, 0, {}};
          const auto found = std::lower_bound(records.begin(), records.end(), key);
          return found != records.end() && !(key < *found) && sameFile(st, *found);
        },
        [&](const std::function<void()>& Step) {
          if (OnSaveStep && !records.empty()) OnSaveStep("delete");
          WriteLock<LinksLock> lock(DocumentLock());
          Step();
        });
    if (OnSaveStep) OnSaveStep("marker");
    RemoveSaveMarker(Run.FileName);
  } catch (const std::exception& e) {
    Run.Fail(e.what());
  }
  emptyTrash();
}

void TNimbDocument::emptyTrash() {
  try {
    trash_.Post([this, folder = folder_] { (void)folder.EmptyTrash(trashStop_); });
  } catch (const std::system_error&) {
    // No thread to spare: the trash goes with the next save or the work folder.
  }
}

void TNimbDocument::stopEmptyingTrash() {
  trashStop_.store(true);
  (void)trash_.WaitPending(0);
  trashStop_.store(false);
}

void TNimbDocument::settleSave(SaveRun& Run) {
  // The container's disk refused the save: what it holds unwritten is
  // dropped, and the file is read as the disk has it. Every change is still
  // in the work folder for the next save.
  damagedBySave_ = 0;
  if (Run.MarkerWritten && !Run.Flushed) reopenContainer();
  std::string error = Run.Error.empty() ? Run.Unwritten : Run.Error;
  if (!error.empty() && damagedBySave_ > 0)
    error += ". " + std::to_string(damagedBySave_) + (damagedBySave_ == 1 ? " page" : " pages") +
             " of the last save could not be kept and will be downloaded again";
  {
    std::lock_guard guard(saveMutex_);
    saveError_ = error;
  }
  saveResult_.store(error.empty());
}

void TNimbDocument::writeAsReady(TFileContentInfo& Page, const std::u16string& Name) {
  Page.State = lsReady;
  std::string bytes;
  WritePageRecord(bytes, Page);
  WriteStorageFile(*storage_, bytes, Name, true);
}

void TNimbDocument::flushContainer() {
  WriteLock<LinksLock> lock(DocumentLock());
  if (OnSaveStep) OnSaveStep("compact");
  storage_->Compact();
  if (OnSaveStep) OnSaveStep("close");
  storage_->Close();
  try {
    syncPath(docName_, false);
  } catch (...) {
    storage_->Open(omOpenExisting);
    throw;
  }
  if (OnSaveStep) OnSaveStep("reopen");
  storage_->Open(omOpenExisting);
}

void TNimbDocument::reopenContainer() {
  WriteLock<LinksLock> lock(DocumentLock());
  try {
    storage_->Close();
  } catch (const std::exception&) {
    // Closed all the same; what it could not write is gone.
  }
  // The save's writes that did reach the file may leave it damaged: it is
  // repaired where it stands (its save marker stays until a save ends) when
  // the check finds a fault (a page map written while the pages naming its
  // changes were refused calls pages in use free) or the file's end or
  // header shows one.
  const std::u16string name = utf8ToUtf16(docName_);
  int64_t faults = 0;
  const StorageProgressHandler count = [&](void*, uint32_t op, uint64_t, uint64_t, uint32_t, bool&) {
    if (op == poPageCorrupted || op == poPageOrphaned) ++faults;
  };
  if (VaultCheckAndRepair(name.c_str(), project::kPageSize, kRepairCheckOnly, u"", 0, nullptr, count) != 0 ||
      faults > 0 || ProjectFileCutShort(docName_))
    (void)VaultCheckAndRepair(name.c_str(), project::kPageSize, 0, u"", 0, nullptr, count);
  try {
    storage_->Open(omOpenExisting);
    // Pages of the last good save that the refused writes reached go back to
    // the Queue; the work folder's records still hold this save's.
    damagedBySave_ = QueueDamagedPages(*storage_, faults > 0).Queued;
  } catch (const std::exception&) {
    // Page writes keep their changes until a save can open it.
  }
  forgetPageStates();
}

bool TNimbDocument::SaveAs(bool FromSave, std::unique_ptr<TDocEvent> EndEvent) {
  // The copy closes the container for a moment: never under a running load
  // or save.
  if (status_.load() == dsLoading || saveThread_.joinable()) return false;
  const std::string docName = GetDocName();
  const std::string download = downloadFolder(NimbOptions);
  std::string proposed;
  if (ansiUpper(fileNameOf(docName)).rfind("UNTITLED", 0) == 0) {
    if (!download.empty()) proposed = withoutTrailingSlash(download) + "/Untitled.mrv";
  } else {
    proposed = docName;
  }
  std::string chosen;
  if (!AskSaveFileName || !AskSaveFileName(proposed, download, chosen) || chosen.empty()) return false;

  struct stat current {}, target {};
  const bool exists = ::stat(docName.c_str(), &current) == 0;
  const bool sameFile = exists && ::stat(chosen.c_str(), &target) == 0 && current.st_dev == target.st_dev &&
                        current.st_ino == target.st_ino;
  if (sameFile) {
    // Copying the file onto itself would empty it: it is already there.
    if (!FromSave) (void)Save(false, std::move(EndEvent));
    return true;
  }
  if (ProjectFileHeld(chosen)) {
    // Another project open on that file, here or in another instance: its
    // file stays its own.
    fileError("\"" + chosen + "\" is a project open in Mirravane. Close it first, or choose another name");
    return false;
  }
  TGUID newGuid = NewGuid();
  if (exists) {
    if (ShowBusy) ShowBusy(true);
    try {
      copyProjectFile(chosen, newGuid);
    } catch (const std::exception& e) {
      if (ShowBusy) ShowBusy(false);
      fileError(e.what());
      return false;
    }
    if (ShowBusy) ShowBusy(false);
  }
  try {
    attach(chosen, omOpenOrCreate, Settings::Keep);
  } catch (const std::exception& e) {
    try {
      attach(docName, omOpenOrCreate, Settings::Keep);
    } catch (const std::exception&) {
    }
    fileError(e.what());
    return false;
  }
  {
    // The copy has a GUID of its own; the records of this document's
    // changes follow it into the folder that GUID names. Pages stored
    // meanwhile go there too (their stores take the folder along), and the
    // trash is emptied there.
    stopEmptyingTrash();
    WriteLock<LinksLock> lock(DocumentLock());
    try {
      folder_ = folder_.MoveTo(TWorkFolder::PathOf(newGuid));
    } catch (const std::exception& e) {
      lock.unlock();
      emptyTrash();
      // Back on the old file: the copy has no work folder of its own.
      try {
        attach(docName, omOpenOrCreate, Settings::Keep);
        if (exists) ::unlink(chosen.c_str());
      } catch (const std::exception&) {
      }
      fileError(e.what());
      return false;
    }
    guid_ = newGuid;
    fileGuid_ = newGuid;
    forgetPageStates();
  }
  emptyTrash();
  if (!FromSave) (void)Save(false, std::move(EndEvent));
  return true;
}

void TNimbDocument::copyProjectFile(const std::string& Target, TGUID& NewGuid) {
  const std::string temp = folderOf(Target) + "/." + fileNameOf(Target) + ".tmp" + std::to_string(::getpid());
  ::unlink(temp.c_str());
  try {
    {
      // The container writes what it holds before the copy reads the file.
      WriteLock<LinksLock> lock(DocumentLock());
      const bool active = storage_->Active();
      if (active) storage_->Close();
      std::exception_ptr error;
      try {
        copyFileChecked(docName_, temp);
      } catch (...) {
        error = std::current_exception();
      }
      // Back on the old file whether the copy went through or not: a reopen
      // that fails is tried once more, and fails the Save As either way.
      for (int attempt = 0; active && !storage_->Active() && attempt < 2; ++attempt) {
        try {
          storage_->Open(omOpenExisting);
        } catch (...) {
          if (!error) error = std::current_exception();
        }
      }
      if (error) std::rethrow_exception(error);
    }
    TVaultStorage copy;
    SetupProjectStorage(copy);
    copy.SetFileName(utf8ToUtf16(temp));
    copy.Open(omOpenExisting);
    MemIni ini;
    if (ReadSettingsFile(copy, ini)) {
      WriteProjectGuid(ini, NewGuid);
      WriteSettingsFile(copy, ini);
    }
    copy.Close();
    syncPath(temp, false);
    if (::rename(temp.c_str(), Target.c_str()) != 0) systemError("Cannot write file", Target, errno);
    syncPath(folderOf(Target), true);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
}

bool TNimbDocument::SaveAsTemplate(const std::string& Name) {
  if (!Templates) return true;
  // The name is a file name inside the templates folder, nothing more.
  if (Name.empty() || Name == "." || Name == ".." || Name.find_first_of("/\\") != std::string::npos ||
      Name.find('\0') != std::string::npos)
    return false;
  try {
    const int index = Templates->Add(Name);
    TNimbTemplate* item = Templates->Items(index);
    MemIni& ini = item->IniFile();
    if (OnSaveSettings) OnSaveSettings(*this, ini, true);
    // Templates carry site logins: readable by their owner only.
    ini.saveToFile(item->FileName(), 0600);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TNimbDocument::ApplyTemplate(const std::string& Name) {
  if (!Templates) return;
  TNimbTemplate* item = Templates->Items(Templates->IndexOf(Name));
  if (OnLoadSettings) OnLoadSettings(*this, item->IniFile(), true);
}

}  // namespace mv
