#include "document/nimb_document.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "document/project_file.h"
#include "engine/fetch_content.h"
#include "engine/links_index.h"
#include "document/project_format.h"
#include "foundation/ansi.h"
#include "foundation/exception.h"
#include "foundation/local_path.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/mem_ini.h"
#include "foundation/message_dlg.h"
#include "foundation/named_thread.h"
#include "foundation/system_helpers.h"
#include "document/quick_doc_reader.h"
#include "document/save_marker.h"
#include "storage/vault_api.h"
#include "storage/name_case_table.h"
#include "storage/vault_storage.h"

namespace mv {

namespace {

using project::kFileAttribute;
using project::kFolderAttribute;

bool existsIgnoringCase(const std::string& folder, const std::string& name) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d))
    if (sameTextAscii(e->d_name, name)) {
      found = true;
      break;
    }
  ::closedir(d);
  return found;
}

// A file that holds no GUID (an older program's) gets the same work folder
// at each open until a save writes its GUID in: what a download stored
// before a crash comes back. The name is made of what a save cut off
// cannot change (a save writes in place and the open after it repairs in
// place; its time of change moves): the path, the device, the inode and,
// where the file system keeps one, the time of birth. Another file at that
// path later is another file.
TGUID guidOfFileWithout(const std::string& FileName) {
  std::error_code ec;
  const std::string where = std::filesystem::weakly_canonical(FileName, ec).string();
  std::string identity = (ec ? FileName : where) + '\n';
  struct statx st {};
  if (::statx(AT_FDCWD, FileName.c_str(), 0, STATX_INO | STATX_BTIME, &st) == 0) {
    identity += std::to_string(makedev(st.stx_dev_major, st.stx_dev_minor)) + ':' + std::to_string(st.stx_ino);
    if (st.stx_mask & STATX_BTIME)
      identity += ':' + std::to_string(st.stx_btime.tv_sec) + '.' + std::to_string(st.stx_btime.tv_nsec);
  }
  return NameGuid(identity);
}

}  // namespace

TNimbDocument::TNimbDocument(bool Attach) : TNimbDocument(NewGuid(), Attach) {}

TNimbDocument::TNimbDocument(const TGUID& Guid, bool Attach) : TStoredPages(TWorkFolder::PathOf(Guid)), guid_(Guid) {
  folder_.SweepDiscarded();
  if (!Attach) return;
  std::string personal;
  GetSpecialFolder(sfkPersonal, personal);
  const std::string folder = personal + "/Mirravane Websites";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw Exception("Cannot create folder \"" + folder + "\". " + ec.message());
  // The first free numbered name from "Untitled0.mrv", letter case aside;
  // the file made for it holds the name while the document lives.
  for (int n = 0;; ++n) {
    const std::string name = "Untitled" + std::to_string(n) + ".mrv";
    if (!existsIgnoringCase(folder, name)) {
      SetFileName(folder + "/" + name);
      break;
    }
  }
}

TNimbDocument::~TNimbDocument() {
  stopLoad();
  // What the check finds now is told to nobody: the window is closing.
  closing_ = true;
  stopPageCheck();
  pageCheck_.Join();
  if (saveThread_.joinable()) saveThread_.join();
  const std::string name = docName_;
  try {
    if (storage_->Active()) storage_->Close();
  } catch (...) {
  }
  trashStop_.store(true);
  trash_.Join();
  // Deleting a big folder here would hold the window up for minutes.
  folder_.DiscardTree();
  unlockFolder();
  fileHold_.Release();
  // A project never loaded or saved leaves no file, but only a container
  // this document made is removed.
  if (FileGoesWithDocument() && !name.empty()) ::unlink(name.c_str());
}

void TNimbDocument::writeErrorRaised(const std::string& Error) {
  if (OnWriteError) OnWriteError(*this, Error);
}

void TNimbDocument::SetHooks(TDocumentHooks Hooks) {
  OnPagesDamaged = nullptr;
  if (Hooks.OnPagesDamaged)
    OnPagesDamaged = [h = Hooks.OnPagesDamaged](TNimbDocument&, const std::vector<std::u16string>& URLs) { h(URLs); };
  OnLoadSettings = nullptr;
  if (Hooks.OnLoadSettings)
    OnLoadSettings = [h = Hooks.OnLoadSettings](TNimbDocument&, const MemIni& Ini, bool Template) { h(Ini, Template); };
  OnRestoreLink = nullptr;
  if (Hooks.OnRestoreLink)
    OnRestoreLink = [h = Hooks.OnRestoreLink](TNimbDocument&, const PNimbLink& Link, TNimbLinkState State) {
      h(Link, State);
    };
  OnRestoreLinks = nullptr;
  if (Hooks.OnRestoreLinks)
    OnRestoreLinks = [h = Hooks.OnRestoreLinks](TNimbDocument&, const std::vector<PNimbLink>& Links,
                                                std::vector<PreparedLinkEntry>& Entries,
                                                TNimbLinkState State) { h(Links, Entries, State); };
  OnRestoreRecord = nullptr;
  if (Hooks.OnRestoreRecord)
    OnRestoreRecord = [h = Hooks.OnRestoreRecord](TNimbDocument&, const PNimbLink& Link, TNimbLinkState State) {
      h(Link, State);
    };
  OnLoadFiles = nullptr;
  if (Hooks.OnLoadFiles)
    OnLoadFiles = [h = Hooks.OnLoadFiles](const std::string&, TNimbDocument&, TVaultStorage& Storage) { h(Storage); };
  OnSaveSettings = nullptr;
  if (Hooks.OnSaveSettings)
    OnSaveSettings = [h = Hooks.OnSaveSettings](TNimbDocument&, MemIni& Ini, bool Template) { h(Ini, Template); };
  OnSaveFiles = nullptr;
  if (Hooks.OnSaveFiles) OnSaveFiles = [h = Hooks.OnSaveFiles](TNimbDocument&, TVaultStorage& Storage) { h(Storage); };
  OnSaveReadyPages = nullptr;
  if (Hooks.OnSaveReadyPages) OnSaveReadyPages = [h = Hooks.OnSaveReadyPages](TNimbDocument&) { return h(); };
}

void TNimbDocument::SetFileName(const std::string& FileName) {
  std::string name = FileName;
  if (!name.empty() && name.front() == '"') name.erase(0, 1);
  const size_t quote = name.find('"');
  if (quote != std::string::npos && quote + 1 == name.size()) name.pop_back();
  attach(name);
}

void TNimbDocument::attach(const std::string& FileName, uint32_t Mode, Settings Take) {
  WriteLock<LinksLock> lock(DocumentLock());
  if (storage_->Active() && sameText(FileName, docName_)) return;
  forgetPageStates();
  if (storage_->Active()) {
    storage_->Close();
    fileHold_.Release();
    // A container this document made and never saved into holds no project:
    // it goes with the attachment.
    if (createdFile_ && newFile_.load() && !docName_.empty()) ::unlink(docName_.c_str());
  }
  docName_.clear();
  createdFile_ = false;
  struct stat st {};
  const bool existed = ::stat(FileName.c_str(), &st) == 0;
  storage_->SetFileName(utf8ToUtf16(FileName));
  storage_->SetReadOnly(existed && S_ISREG(st.st_mode));
  try {
    storage_->Open(Mode);
  } catch (const EOSError& e) {
    // The system's word alone does not say which file.
    throw ESystemError(std::string(existed ? "Cannot open file" : "Cannot create file") + " \"" + FileName + "\". " +
                           std::strerror(e.ErrorCode),
                       e.ErrorCode);
  }
  createdFile_ = !existed;
  docName_ = FileName;
  fileGuid_ = guid_;
  // Another project's Save As does not write over the file while it is attached.
  (void)fileHold_.Hold(FileName);
  if (createdFile_) {
    // A new file names its project from the start: one that a first save
    // never finished opens, and finds the changes in the work folder.
    try {
      MemIni settings;
      WriteProjectGuid(settings, guid_);
      WriteSettingsFile(*storage_, settings);
      storage_->Close();
      storage_->Open(omOpenExisting);
    } catch (...) {
      if (storage_->Active()) storage_->Close();
      fileHold_.Release();
      ::unlink(FileName.c_str());
      docName_.clear();
      createdFile_ = false;
      throw;
    }
    return;
  }
  MemIni ini;
  if (!ReadSettingsFile(*storage_, ini)) return;
  lock.unlock();
  const std::string text = ini.readString(project::kGuidSection, project::kGuidKey, "");
  if (!text.empty() && !GuidFromString(text, fileGuid_))
    throw Exception("'" + text + "' is not a valid GUID value");
  if (text.empty()) fileGuid_ = guidOfFileWithout(FileName);
  if (Take == Settings::Keep) return;
  if (OnLoadSettings) OnLoadSettings(*this, ini, false);
  if (OnLoadExtra) OnLoadExtra(*this, ini);
}

std::string TNimbDocument::GetDocName() const {
  ReadLock<LinksLock> lock(DocumentLock());
  return docName_;
}


bool TNimbDocument::Open(const std::string& FileName, std::unique_ptr<TDocEvent> EndEvent) {
  // Opening never makes a file: a name that is gone (a recent entry) says so.
  struct stat st {};
  if (::stat(FileName.c_str(), &st) != 0 && errno == ENOENT)
    throw Exception("The file \"" + FileName + "\" does not exist");
  // A save cut off is checked first; a file cut short or with damage seen
  // at its end is repaired.
  const bool damaged = ProjectFileCutShort(FileName) || DamageMarkerExists(FileName);
  bool checked = damaged || SaveMarkerExists(FileName);
  if (checked) checkAndRepair(FileName, damaged);
  // The password, asked until the reader takes it or the prompt is cancelled.
  {
    TQuickDocReader reader;
    std::string password;
    for (;;) {
      try {
        reader.Read(FileName, password);
        break;
      } catch (const Exception& e) {
        const std::string message = e.what();
        if (message != kInvalidPassword && message != kPasswordRequired && !checked) {
          checked = true;
          if (checkAndRepair(FileName)) continue;
        }
        if (message == kInvalidPassword)
          ShowMessageDlg("You have entered an invalid password. Please try again", mtWarning, mbOk, 0,
                         "Password required");
        else if (message != kPasswordRequired)
          throw Exception(message);
        if (!AskPassword || !AskPassword(password)) return false;
      }
    }
  }
  TDocStatus expected = dsReady;
  if (!status_.compare_exchange_strong(expected, dsLoading)) return false;
  if (loadThread_.joinable()) loadThread_.join();  // the last load has ended
  stopPageCheck();
  try {
    SetFileName(FileName);
    newFile_.store(false);
    guid_ = fileGuid_;
    forgetPageStates();
    folder_ = TWorkFolder(TWorkFolder::PathOf(guid_));
    // Another open document holds this work folder (a file copied by hand
    // keeps its GUID): take a folder of our own.
    while (!lockFolder()) {
      guid_ = NewGuid();
      folder_ = TWorkFolder(TWorkFolder::PathOf(guid_));
    }
    // What a program that ended too early left to delete.
    emptyTrash();
    folder_.SweepDiscarded();
    endEvent_ = std::move(EndEvent);
    stop_.store(false);
    loadDone_.store(false);
    loadError_.clear();
    // A project the program left before a save: its settings as the user
    // gave them.
    settingsRestored_ = restoreKeptSettings();
    if (OnLoadBegin) OnLoadBegin(*this);
    loadThread_ = mv::startNamedThread("mv-load", [this] {
      loadBody();
      mainThreadInvoker().invoke([this] { endLoad(); });
      loadDone_.store(true);
      notifyMainThreadWork();
    });
    return true;
  } catch (const std::exception& e) {
    // Nothing loads: the document is ready again.
    status_.store(dsReady);
    throw Exception(e.what());
  }
}

namespace {

// Items handed over from one thread to another in order, at most Room
// waiting. A waiting taker is woken once a few wait and takes all that wait
// at once, and each side wakes the other only when it waits: the hand-over
// seldom needs the kernel. Without a second thread the taker is called at
// once.
template <typename T>
class THandOver {
public:
  // A waiting taker is woken once WakeAt wait (half the room when 0).
  explicit THandOver(size_t Room, size_t WakeAt = 0)
      : room_(std::max<size_t>(Room, 1)), wakeAt_(std::clamp<size_t>(WakeAt ? WakeAt : Room / 2 + Room % 2, 1, room_)) {}
  // False once the taker has stopped.
  bool Put(T&& Item) {
    if (inline_) return inline_(Item);
    std::unique_lock lock(mutex_);
    if (!stopped_ && items_.size() >= room_) {
      ++putWaiting_;
      hasRoom_.wait(lock, [&] { return stopped_ || items_.size() < room_; });
      --putWaiting_;
    }
    if (stopped_) return false;
    items_.push_back(std::move(Item));
    if (getWaiting_ && items_.size() >= wakeAt_) hasItem_.notify_one();
    return true;
  }
  // No more items.
  void End() {
    std::lock_guard guard(mutex_);
    ended_ = true;
    hasItem_.notify_one();
  }
  // The next item; false after the last.
  bool Get(T& Item) {
    if (taken_.empty()) {
      std::unique_lock lock(mutex_);
      if (!ended_ && items_.size() < wakeAt_) {
        ++getWaiting_;
        hasItem_.wait(lock, [&] { return ended_ || items_.size() >= wakeAt_; });
        --getWaiting_;
      }
      if (items_.empty()) return false;
      taken_.swap(items_);
      if (putWaiting_) hasRoom_.notify_one();
    }
    Item = std::move(taken_.front());
    taken_.pop_front();
    return true;
  }
  // The taker takes no more: Put fails from now on.
  void Stop() {
    std::lock_guard guard(mutex_);
    stopped_ = true;
    hasRoom_.notify_all();
  }
  void TakeInline(std::function<bool(T&)> Take) { inline_ = std::move(Take); }

private:
  const size_t room_, wakeAt_;
  std::mutex mutex_;
  std::condition_variable hasItem_, hasRoom_;
  std::deque<T> items_;
  std::deque<T> taken_;  // the taker's, taken all at once
  int putWaiting_ = 0, getWaiting_ = 0;
  bool ended_ = false, stopped_ = false;
  std::function<bool(T&)> inline_;
};

// Listings passed back from the taker to the lister to be listed into again:
// their memory stays with the lister's thread.
class TSpareListings {
public:
  std::unique_ptr<VaultFolderListing> Take() {
    {
      std::lock_guard guard(mutex_);
      if (!listings_.empty()) {
        std::unique_ptr<VaultFolderListing> listing = std::move(listings_.back());
        listings_.pop_back();
        return listing;
      }
    }
    return std::make_unique<VaultFolderListing>();
  }
  void Give(std::unique_ptr<VaultFolderListing> Listing) {
    std::lock_guard guard(mutex_);
    listings_.push_back(std::move(Listing));
  }

private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<VaultFolderListing>> listings_;
};

// A link made from a page's fields, or none without a base URL and a link
// text.
struct RestoredLink {
  PNimbLink Link;
  TNimbLinkState State = lsReady;
  PreparedLinkEntry Entry;  // made ahead, for a controller that takes runs
};

// Whether a link is whole enough to be restored.
bool restorable(const TNimbLink& Link) { return !Link.LinkText().empty() && !Link.BaseURL().empty(); }

RestoredLink linkFromRecord(const TFileContentInfo& info) {
  RestoredLink out;
  out.Link = TNimbLink::Create(ansiToUtf16(info.BaseURL));
  out.Link->SetStoredLinkText(ansiToUtf16(info.URL));
  out.Link->Size = info.Size;
  out.Link->SetContentType(ansiToUtf16(info.ContentType));
  out.Link->SetErrorText(ansiToUtf16(info.ErrorText));
  out.Link->SetReason(ansiToUtf16(info.Reason));
  out.Link->Date = info.Date;
  out.Link->Level = info.Level;
  out.State = TNimbLinkState(info.State);
  return out;
}

// A container file's link: only the fields its state keeps.
RestoredLink linkFromTags(const TFileContentInfo& info, TTagSet tags) {
  RestoredLink out;
  out.Link = TNimbLink::Create(ansiToUtf16(info.BaseURL));
  out.State = HasTag(tags, project::tagState) ? TNimbLinkState(info.State) : lsReady;
  if (HasTag(tags, project::tagURL))
    out.Link->SetStoredLinkText((out.State == lsEmail ? u"mailto:" : u"") + ansiToUtf16(info.URL));
  if (out.State == lsReady) {
    out.Link->SetContentType(ansiToUtf16(info.ContentType));
    out.Link->Date = info.Date;
    out.Link->Size = info.Size;
  } else if (out.State == lsFailed) {
    out.Link->SetErrorText(ansiToUtf16(info.ErrorText));
  } else if (out.State == lsIgnored) {
    out.Link->SetReason(ansiToUtf16(info.Reason));
  }
  out.Link->Level = info.Level;
  return out;
}

// Empties the fields that tags may set, keeping the strings' room.
void clearTagFields(TFileContentInfo& info) {
  for (std::string* text : {&info.ContentType, &info.BaseURL, &info.URL, &info.ErrorText, &info.Reserved1,
                            &info.Reserved2, &info.Reserved3, &info.Reason})
    text->clear();
  info.Date = 0;
  info.Level = 0;
  info.Size = 0;
  info.State = 0;
}

std::string storageErrorText(int32_t code) {
  try {
    throwStorageResult(code);
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The load checks the content of Ready pages against their digests where it
// costs little: pages of up to kVerifyPageBytes, kVerifyBudget bytes in all
// (a project of that size is checked whole).
constexpr uint64_t kVerifyPageBytes = 4 * 1024 * 1024;
constexpr int64_t kVerifyBudget = 32 * 1024 * 1024;
std::atomic<int64_t> verifyBudgetForTest{0};

// How many parts a load lists in when a test sets it (0: by the processors).
std::atomic<size_t> loadPartsForTest{0};

}  // namespace

void TNimbDocument::SetLoadPartsForTest(size_t Parts) { loadPartsForTest.store(Parts); }

void TNimbDocument::SetVerifyBudgetForTest(int64_t Bytes) { verifyBudgetForTest.store(Bytes); }

// One load's walk over the project's pages. The pages are those ListFiles
// gives for the whole project: the records first, then the container's files
// that no record hides. Each record is read once, and each container folder
// is listed with its files' tags, so no file is looked up by its path.
//
// The container's top folders are split in parts listed at once: the first
// through the document's storage, a few folders ahead of the links made
// here; each other one through a read-only storage of its own on the same
// file, its links made ahead in its own thread. The load reads only, so all
// see the same container. The total for the progress is known once every
// part is listed; the steps before it are reported then, in order. The
// controller's files load meanwhile on a thread of their own; the records
// wait for them (their links go into the trees those files hold).
struct TNimbDocument::LoadRun {
  // A page's link made ahead, or why it could not be.
  struct TMadePage {
    RestoredLink Link;
    std::unique_ptr<std::string> Error;  // rare: kept small while a part runs ahead
  };
  // One container folder listed, its sub-folders handed over before it.
  // Made: the links of its pages, made ahead by a part's own thread (one per
  // page, none for a named file); otherwise Listing holds them.
  struct TListed {
    std::u16string Base;  // the folder's path and a separator; empty at the root
    size_t Depth = 0;
    std::unique_ptr<VaultFolderListing> Listing;
    std::vector<TMadePage> Made;
    bool HasMade = false;
    std::string Error;  // the listing failed: the walk ends here
  };
  // A part of the container's folders: its folders' hand-over, how many
  // pages it found, its lister and the storage of its own it lists through.
  // The first part's taker keeps up with it; the others run ahead.
  struct TPart {
    const size_t Index;
    const bool Ahead;  // its own storage and thread make its links
    THandOver<TListed> Queue;
    TSpareListings Spares;
    std::atomic<size_t> Pages{0};
    std::unique_ptr<TVaultStorage> Own;
    std::thread Lister;
    TPart(size_t Index_, size_t Room, size_t WakeAt) : Index(Index_), Ahead(Index_ > 0), Queue(Room, WakeAt) {}
  };
  // How many parts: a lister for each processor but two (the taker's and the
  // trees'), two to six.
  static size_t partCount() {
    const size_t set = loadPartsForTest.load();
    if (set) return set;
    const size_t processors = std::thread::hardware_concurrency();
    return std::clamp<size_t>(processors > 2 ? processors - 2 : 0, 2, 6);
  }

  explicit LoadRun(TNimbDocument& Doc) : doc(Doc) {
    const size_t count = partCount();
    for (size_t i = 0; i < count; ++i) parts.push_back(std::make_unique<TPart>(i, i == 0 ? 16 : SIZE_MAX, 8));
  }
  // The whole load: the controller's files, the records, the container.
  void Run();

  void noteError(const std::string& text) {
    if (doc.loadError_.empty()) doc.loadError_ = text;
  }
  // Whether a record hides the container file Base + File (Key: scratch).
  bool isHidden(const std::u16string& base, std::u16string_view file, std::u16string& key) const;
  static std::u16string childPath(const std::u16string& folder, std::u16string_view child);

  // The records (their links made at once), under the document lock as a
  // listing. It reads only, beside the controller's files.
  void readRecords();
  void recordsDone(bool ok);
  // Waits for the records; false when they could not be read.
  bool awaitRecords();

  // Lists Folder (and those below it with subFolders), handing each over
  // once its sub-folders are; false once the walk ended early.
  bool listFolder(TVaultStorage& storage, TPart& part, const std::u16string& folder, size_t depth, bool subFolders,
                  TFileContentInfo& info, std::u16string& key);
  // Lists one part of the container's folders (the last also hands over the
  // files of the folders above them last).
  void listPart(TVaultStorage& storage, TPart& part);
  // A part's lister: it ends its hand-over however the walk ends.
  void runPart(TPart& part);
  // The storage a part lists through: the document's for the first; for the
  // others a read-only one of their own on the same file, or without it the
  // document's.
  TVaultStorage& storageOf(TPart& part);
  // The controller's files (trees, bookmarks, Bulk links).
  void loadFiles();
  // A listed container file's link (Base: its folder's path and a separator;
  // Info: scratch). A Ready page whose content the load reads (see
  // kVerifyPageBytes) and finds other than its digest goes to the Queue.
  // Raises when the file cannot be read.
  RestoredLink linkOf(TVaultStorage& storage, const VaultFolderListing& listing, const VaultFolderListing::Entry& e,
                      const std::u16string& base, TFileContentInfo& info);

  // Reports the steps taken so far, once the total is known.
  void report();
  void advance();
  void restore(const RestoredLink& r, bool FromRecord);
  // A container page's link: into the run of its state when the controller
  // takes runs, else at once.
  void restoreTaken(RestoredLink&& r);
  // Hands the run over.
  void flushRun();
  // Hands the records' links over; false when the load was stopped.
  bool restoreRecords();
  // Takes one folder's pages; false ends the walk.
  bool take(TListed& item);
  // Takes a part's folders in order; false ends the walk.
  bool takePart(TPart& part);

  TNimbDocument& doc;
  // Damage met in the container: files that could not be read, and pages
  // whose content is not that of their digest (their URLs).
  std::atomic<bool> damageSeen{false};
  std::mutex damagedMutex;
  std::vector<std::u16string> damagedPages;
  // What the load may still read of contents to check them.
  std::atomic<int64_t> verifyBudget{verifyBudgetForTest.load() > 0 ? verifyBudgetForTest.load() : kVerifyBudget};
  // A Ready page with a digest was left unchecked.
  std::atomic<bool> leftUnchecked{false};
  std::vector<RestoredLink> fromRecords;
  std::unordered_set<std::u16string> hidden;  // every record, listed or not, hides its container file
  std::string recordsError;
  bool recordsRead = false;
  std::vector<std::unique_ptr<TPart>> parts;
  std::atomic<size_t> partsListed{0};
  std::string filesError;  // the controller's files' first error, told before any other
  // The records are read before a part counts its pages (they hide some).
  std::mutex recordsMutex;
  std::condition_variable recordsDoneChanged;
  enum { rsReading, rsRead, rsFailed } recordsState = rsReading;
  bool container = false;
  // The progress: records restored first, then the container's pages.
  size_t records = 0, done = 0, reported = 0, total = 0;
  bool totalKnown = false;
  int lastPercent = -1;
  // The main thread's scratch while it takes the container's pages.
  TFileContentInfo info;
  std::u16string key;
  // Links of one state taken, not yet handed over.
  struct TLinkRun {
    std::vector<PNimbLink> Links;
    std::vector<PreparedLinkEntry> Entries;
    TNimbLinkState State = lsReady;
  } run;
  static constexpr size_t kRunLinks = 512;
};

bool TNimbDocument::LoadRun::isHidden(const std::u16string& base, std::u16string_view file,
                                      std::u16string& key) const {
  if (hidden.empty()) return false;
  key.assign(base).append(file);
  for (char16_t& c : key) c = NameLowerCase(c);
  return hidden.count(key) != 0;
}

std::u16string TNimbDocument::LoadRun::childPath(const std::u16string& folder, std::u16string_view child) {
  std::u16string path = folder;
  if (!path.empty()) path += project::kPathSeparator;
  path.append(child);
  return path;
}

void TNimbDocument::LoadRun::readRecords() {
  ReadLock<LinksLock> lock(DocumentLock());
  try {
    TFileContentInfo info;
    // Links are made only for a taker.
    const bool restoring = doc.OnRestoreLink || doc.OnRestoreRecord;
    auto restore = [&](const std::u16string& name, const TFileContentInfo& fields) {
      if (fields.Deleted) return;
      // A name without a folder part makes no link.
      if (!restoring || name.find(project::kPathSeparator) == std::u16string::npos)
        fromRecords.emplace_back();
      else
        fromRecords.push_back(linkFromRecord(fields));
    };
    // The records without a file of their own (queued links') among them.
    doc.folder_.ForEachRecordWithJournal(
        [&](const TWorkFolder::TEntry& e) {
          hidden.insert(e.Name);
          try {
            if (ReadPageRecordFile(e.DiskPath, info, false)) restore(e.Name, info);
          } catch (const std::exception& error) {
            // A damaged record is skipped; its container copy stays hidden.
            if (recordsError.empty()) recordsError = error.what();
            fromRecords.emplace_back();
          }
        },
        [&](const std::u16string& name, const TFileContentInfo& fields) {
          hidden.insert(name);
          try {
            restore(name, fields);
          } catch (const std::exception& error) {
            if (recordsError.empty()) recordsError = error.what();
            fromRecords.emplace_back();
          }
        });
    recordsRead = true;
  } catch (const std::exception& e) {
    if (recordsError.empty()) recordsError = e.what();
  }
}

void TNimbDocument::LoadRun::recordsDone(bool ok) {
  std::lock_guard guard(recordsMutex);
  recordsState = ok ? rsRead : rsFailed;
  recordsDoneChanged.notify_all();
}

bool TNimbDocument::LoadRun::awaitRecords() {
  std::unique_lock lock(recordsMutex);
  recordsDoneChanged.wait(lock, [&] { return recordsState != rsReading; });
  return recordsState == rsRead;
}

bool TNimbDocument::LoadRun::listFolder(TVaultStorage& storage, TPart& part, const std::u16string& folder,
                                        size_t depth, bool subFolders, TFileContentInfo& info, std::u16string& key) {
  if (doc.stop_.load()) return false;
  TListed item;
  item.Base = folder.empty() ? folder : folder + project::kPathSeparator;
  item.Depth = depth;
  std::unique_ptr<VaultFolderListing> listing = part.Spares.Take();
  VaultFolderListing& into = *listing;
  try {
    // Files at the root are named files: no tags needed.
    storage.ListFolder(folder, kFolderAttribute | kFileAttribute, depth ? project::kFirstLinkTag : 1,
                       depth ? project::tagDigest : 0, into);
  } catch (const std::exception& e) {
    item.Error = e.what();
    (void)part.Queue.Put(std::move(item));
    return false;
  }
  if (subFolders)
    for (const VaultFolderListing::Entry& e : into.entries)
      if ((e.attributes & kFolderAttribute) &&
          !listFolder(storage, part, childPath(folder, into.name(e)), depth + 1, true, info, key))
        return false;
  size_t pages = 0;
  const bool keyed = bool(doc.OnRestoreLinks);
  if (part.Ahead) item.Made.reserve(into.entries.size());
  for (const VaultFolderListing::Entry& e : into.entries) {
    if ((e.attributes & kFolderAttribute) || IsLinkFileTemp(into.name(e)) || isHidden(item.Base, into.name(e), key))
      continue;
    ++pages;
    if (!part.Ahead) continue;
    TMadePage& page = item.Made.emplace_back();
    if (depth == 0) continue;
    try {
      page.Link = linkOf(storage, into, e, item.Base, info);
      if (keyed) {
        if (restorable(*page.Link.Link))
          page.Link.Entry = PreparedLinkEntry(LinkUrlKeys(page.Link.Link->URL()));
        else
          page.Link.Link.reset();
      }
    } catch (const std::exception& error) {
      page.Error = std::make_unique<std::string>(error.what());
      damageSeen.store(true);
    }
  }
  part.Pages.fetch_add(pages);
  item.HasMade = part.Ahead;
  // A listing whose links were made is done with: it is listed into again.
  if (part.Ahead) part.Spares.Give(std::move(listing));
  else item.Listing = std::move(listing);
  return part.Queue.Put(std::move(item));
}

void TNimbDocument::LoadRun::listPart(TVaultStorage& storage, TPart& part) {
  if (!awaitRecords()) return;
  // The walk as steps in its order: a folder with those below it, or a
  // folder's own files, which follow its sub-folders. The root is opened up
  // a few levels (a project of one site has a single top folder, its pages a
  // few folders down) until there are steps enough for the parts to share.
  struct TStep {
    std::u16string Folder;
    size_t Depth = 0;
    bool SubFolders = true;
  };
  constexpr size_t kSteps = 16, kLevels = 4;
  std::vector<TStep> steps{{u"", 0, true}};
  VaultFolderListing listing;
  for (size_t level = 0; level < kLevels && !doc.stop_.load(); ++level) {
    if (size_t(std::count_if(steps.begin(), steps.end(), [](const TStep& s) { return s.SubFolders; })) >= kSteps)
      break;
    std::vector<TStep> opened;
    bool grew = false;
    for (TStep& step : steps) {
      if (step.SubFolders) {
        try {
          storage.ListFolder(step.Folder, kFolderAttribute, 1, 0, listing);
        } catch (const std::exception& e) {
          TListed item;
          item.Error = e.what();
          (void)part.Queue.Put(std::move(item));
          return;
        }
        for (const VaultFolderListing::Entry& e : listing.entries)
          if (e.attributes & kFolderAttribute) {
            opened.push_back({childPath(step.Folder, listing.name(e)), step.Depth + 1, true});
            grew = true;
          }
        step.SubFolders = false;
      }
      opened.push_back(std::move(step));
    }
    steps.swap(opened);
    if (!grew) break;
  }
  TFileContentInfo info;
  std::u16string key;
  // Contiguous shares; the first part's half as large (its links are made
  // by the thread that takes every part's).
  const size_t count = parts.size(), weights = 2 * count - 1;
  auto before = [](size_t index) { return index == 0 ? 0 : 2 * index - 1; };
  const size_t from = steps.size() * before(part.Index) / weights;
  const size_t to = steps.size() * before(part.Index + 1) / weights;
  for (size_t i = from; i < to; ++i)
    if (!listFolder(storage, part, steps[i].Folder, steps[i].Depth, steps[i].SubFolders, info, key)) return;
}

void TNimbDocument::LoadRun::runPart(TPart& part) {
  listPart(storageOf(part), part);
  partsListed.fetch_add(1);
  part.Queue.End();
}

TVaultStorage& TNimbDocument::LoadRun::storageOf(TPart& part) {
  if (!part.Ahead) return *doc.storage_;
  try {
    auto storage = std::make_unique<TVaultStorage>();
    SetupProjectStorage(*storage);
    storage->SetReadOnly(true);
    storage->SetFileName(doc.storage_->FileName());
    storage->Open(omOpenExisting);
    part.Own = std::move(storage);
    return *part.Own;
  } catch (const std::exception&) {
    return *doc.storage_;
  }
}

void TNimbDocument::LoadRun::loadFiles() {
  try {
    if (doc.OnLoadFiles) doc.OnLoadFiles(doc.docName_, doc, *doc.storage_);
  } catch (const std::exception& e) {
    // The links are loaded all the same.
    filesError = e.what();
  }
}

RestoredLink TNimbDocument::LoadRun::linkOf(TVaultStorage& storage, const VaultFolderListing& listing,
                                           const VaultFolderListing::Entry& e, const std::u16string& base,
                                           TFileContentInfo& info) {
  if (e.result != 0) throw Exception(storageErrorText(e.result));
  clearTagFields(info);
  const TTagSet tags = RecordFromTags(listing, e, info);
  const std::u16string name = base + std::u16string(listing.name(e));
  if (tags & kMayHaveLongFields) ReadLongFields(storage, name, info);
  // A URL tag damaged in the file names another page than the file's: the
  // page is not restored under it, and the next open's repair finds its URL.
  if (HasTag(tags, project::tagURL) && !(HasTag(tags, project::tagState) && info.State == lsEmail) &&
      !StoredNameFits(name, ansiToUtf16(info.URL)))
    throw EProjectFileError("The URL of the link file \"" + utf16ToUtf8(name) + "\" is damaged");
  RestoredLink link = linkFromTags(info, tags);
  const std::optional<uint32_t> digest = link.State == lsReady ? ListedDigest(listing, e) : std::nullopt;
  const int64_t left = verifyBudget.load();
  if (!digest) return link;
  if (left <= 0) {
    leftUnchecked.store(true);
    return link;
  }
  uint64_t size = 0;
  const std::optional<bool> whole =
      ContentMatchesDigest(storage, name, *digest, std::min(kVerifyPageBytes, uint64_t(left)), &size);
  if (!whole) {
    leftUnchecked.store(true);
    return link;
  }
  verifyBudget.fetch_sub(int64_t(size) + 1);
  if (!*whole) {
    link.State = lsQueue;
    std::lock_guard guard(damagedMutex);
    damagedPages.push_back(link.Link->URL());
  }
  return link;
}

void TNimbDocument::LoadRun::report() {
  if (!totalKnown) {
    if (container && partsListed.load() < parts.size()) return;
    total = records;
    for (const auto& part : parts) total += part->Pages.load();
    totalKnown = true;
  }
  for (; reported < done; ++reported) {
    const size_t i = reported;
    const double left = i + 1 < total ? double(total - i - 1) : 0.0;
    const int percent = int(std::nearbyint(100.0 - left / double(total) * 100.0));
    if (percent != lastPercent) {
      lastPercent = percent;
      // Posted, not waited for: the main thread may be loading a tree
      // meanwhile. The load's end is invoked after them, so all are told first.
      mainThreadInvoker().post([d = &doc, percent] {
        if (d->OnLoadProgress) d->OnLoadProgress(*d, "Loading..." + std::to_string(percent) + " %", uint8_t(percent));
      });
    }
  }
}

void TNimbDocument::LoadRun::advance() {
  ++done;
  if (doc.OnLoadProgress) report();
}

void TNimbDocument::LoadRun::restore(const RestoredLink& r, bool FromRecord) {
  if (!r.Link || !restorable(*r.Link)) return;
  if (FromRecord && doc.OnRestoreRecord)
    doc.OnRestoreRecord(doc, r.Link, r.State);
  else if (doc.OnRestoreLink)
    doc.OnRestoreLink(doc, r.Link, r.State);
}

bool TNimbDocument::LoadRun::restoreRecords() {
  records = fromRecords.size();
  for (RestoredLink& r : fromRecords) {
    if (doc.stop_.load()) return false;
    restore(r, true);
    r = RestoredLink();
    advance();
  }
  std::vector<RestoredLink>().swap(fromRecords);
  return true;
}

void TNimbDocument::LoadRun::restoreTaken(RestoredLink&& r) {
  if (!doc.OnRestoreLinks) {
    restore(r, false);
    return;
  }
  if (!r.Link) return;
  if (!r.Entry) {
    if (!restorable(*r.Link)) return;
    r.Entry = PreparedLinkEntry(LinkUrlKeys(r.Link->URL()));
  }
  if (!run.Links.empty() && run.State != r.State) flushRun();
  run.State = r.State;
  run.Links.push_back(std::move(r.Link));
  run.Entries.push_back(std::move(r.Entry));
  if (run.Links.size() >= kRunLinks) flushRun();
}

void TNimbDocument::LoadRun::flushRun() {
  if (run.Links.empty()) return;
  doc.OnRestoreLinks(doc, run.Links, run.Entries, run.State);
  run.Links.clear();
  run.Entries.clear();
}

bool TNimbDocument::LoadRun::take(TListed& item) {
  if (!item.Listing && !item.HasMade) {
    noteError(item.Error);
    damageSeen.store(true);
    return false;
  }
  if (item.HasMade) {
    for (TMadePage& page : item.Made) {
      if (doc.stop_.load()) return false;
      if (page.Error) noteError(*page.Error);
      restoreTaken(std::move(page.Link));
      advance();
    }
    flushRun();
    return true;
  }
  const VaultFolderListing& listing = *item.Listing;
  for (const VaultFolderListing::Entry& e : listing.entries) {
    if ((e.attributes & kFolderAttribute) || IsLinkFileTemp(listing.name(e)) ||
        isHidden(item.Base, listing.name(e), key))
      continue;
    if (doc.stop_.load()) return false;
    if (item.Depth > 0) {
      try {
        restoreTaken(linkOf(*doc.storage_, listing, e, item.Base, info));
      } catch (const std::exception& error) {
        noteError(error.what());
        damageSeen.store(true);
      }
    }
    advance();
  }
  flushRun();
  return true;
}

bool TNimbDocument::LoadRun::takePart(TPart& part) {
  if (!part.Lister.joinable()) {
    // Listed here: each folder is taken as it is listed.
    bool taking = true;
    part.Queue.TakeInline([&](TListed& item) { return taking = take(item); });
    runPart(part);
    return taking;
  }
  TListed item;
  while (part.Queue.Get(item)) {
    if (!take(item)) return false;
    if (item.Listing) part.Spares.Give(std::move(item.Listing));
  }
  return true;
}

void TNimbDocument::LoadRun::Run() {
  container = doc.storage_->Active();
  std::thread reader, files;
  // The threads end however the load ends; the files' error is told first.
  struct Finish {
    LoadRun& run;
    std::thread& reader;
    std::thread& files;
    ~Finish() {
      for (const auto& part : run.parts) part->Queue.Stop();
      for (std::thread* t : {&reader, &files})
        if (t->joinable()) t->join();
      for (const auto& part : run.parts)
        if (part->Lister.joinable()) part->Lister.join();
      if (!run.filesError.empty()) run.doc.loadError_ = run.filesError;
    }
  } finish{*this, reader, files};
  try {
    reader = mv::startNamedThread("mv-load-records", [this] {
      readRecords();
      recordsDone(recordsRead);
    });
    files = mv::startNamedThread("mv-load-files", [this] { loadFiles(); });
    if (container)
      for (const auto& part : parts) part->Lister = mv::startNamedThread("mv-load-list", [this, p = part.get()] { runPart(*p); });
  } catch (const std::system_error&) {
    // No thread to spare: what has none runs here, one after the other.
  }
  bool filesLoaded = false;
  auto awaitFiles = [&] {
    if (filesLoaded) return;
    filesLoaded = true;
    if (files.joinable())
      files.join();
    else
      loadFiles();
  };
  if (reader.joinable()) {
    reader.join();
  } else {
    readRecords();
    recordsDone(recordsRead);
  }
  if (!recordsError.empty()) noteError(recordsError);
  // The records' links go into the trees.
  if (!fromRecords.empty()) awaitFiles();
  const bool taken = recordsRead && restoreRecords() && container &&
                     std::all_of(parts.begin(), parts.end(), [&](const auto& part) { return takePart(*part); });
  awaitFiles();
  if (taken && doc.OnLoadProgress) report();
}

namespace {
std::string damagedPagesText(const TDamagedPages& Damaged);
}  // namespace

void TNimbDocument::loadBody() {
  forgetPageStates();  // a repair or another file may have changed every page
  LoadRun run(*this);
  run.Run();
  loadDamageSeen_ = run.damageSeen.load();
  loadDamagedPages_ = std::move(run.damagedPages);
  loadLeftUnchecked_ = run.leftUnchecked.load();
}

void TNimbDocument::endLoad() {
  forgetPageStates();
  if (loadDamageSeen_ && !docName_.empty()) {
    try {
      WriteDamageMarker(docName_);
      loadError_ += std::string(loadError_.empty() ? "" : ". ") +
                    "The project file is damaged: it will be checked and repaired when it is opened again.";
    } catch (const std::exception& e) {
      loadError_ += std::string(". ") + e.what();
    }
  }
  // Pages whose content is not what they were saved with are fetched again:
  // their state is written before anything may start a crawl.
  const std::vector<std::u16string> damaged = std::move(loadDamagedPages_);
  loadDamagedPages_.clear();
  for (const std::u16string& url : damaged) SetLinkState(url, lsQueue);
  if (!loadError_.empty() && OnLoadError) OnLoadError(*this, loadError_);
  if (OnLoadEnd) OnLoadEnd(*this);
  status_.store(dsReady);
  // A page queued above, or settings taken from the work folder, are changes
  // the file does not hold yet.
  changed_.store(!damaged.empty() || settingsRestored_);
  newFile_.store(false);
  if (!damaged.empty())
    ShowMessageDlg("The project file is damaged." + damagedPagesText({int64_t(damaged.size()), 0}),
                   mtInformation, mbOk, 0, "");
  // Damage seldom comes alone: the pages the load did not look at are looked
  // at now, without holding the window up.
  if ((!damaged.empty() || loadDamageSeen_) && loadLeftUnchecked_) startPageCheck();
  if (auto event = std::move(endEvent_)) event->Execute();
}

void TNimbDocument::startPageCheck() {
  pageCheckStop_.store(false);
  try {
    (void)pageCheck_.Post([this] {
      std::vector<std::u16string> ready;
      try {
        ListFiles(ready, u"", u"*", true, true);
      } catch (const std::exception&) {
        return;  // what the listing met was the load's to tell
      }
      for (const std::u16string& url : ready) {
        if (pageCheckStop_.load()) return;
        try {
          (void)ReadCheckedPage(url, StateBit(lsReady));
        } catch (const std::exception&) {
          // Told and queued by the read.
        }
      }
    });
  } catch (const std::system_error&) {
    // No thread to spare: the pages are checked as they are read.
  }
}

void TNimbDocument::stopPageCheck() {
  pageCheckStop_.store(true);
  // Main-thread work runs here only while a check is there to end.
  if (pageCheck_.Pending() == 0) return;
  while (!pumpingWait([this] { return pageCheck_.Pending() == 0; }, std::chrono::seconds(60))) {
  }
}

void TNimbDocument::pagesDamaged(const std::vector<std::u16string>& URLs) {
  if (URLs.empty() || closing_) return;
  if (OnPagesDamaged) OnPagesDamaged(*this, URLs);
  ShowMessageDlg("The project file is damaged." + damagedPagesText({int64_t(URLs.size()), 0}), mtInformation,
                 mbOk, 0, "");
}

namespace {

// Puts the pages of the closed project file whose content a repair or a cut-off
// save damaged back in the Queue, and queues again the links lost with their
// files (see QueueDamagedPages). An encrypted file is left alone.
TDamagedPages queueDamagedPagesOf(const std::string& FileName, bool Repaired) {
  TVaultStorage storage;
  SetupProjectStorage(storage);
  storage.SetFileName(utf8ToUtf16(FileName));
  try {
    storage.Open(omOpenExisting);
  } catch (const std::exception&) {
    return {};
  }
  TDamagedPages damaged;
  try {
    damaged = QueueDamagedPages(storage, Repaired, true);
  } catch (const std::exception&) {
    // What could not be looked at is left as it is.
  }
  storage.Close();
  return damaged;
}

// What the user is told of the pages: how many go back to the Queue and how
// many were removed.
std::string damagedPagesText(const TDamagedPages& Damaged) {
  std::string text;
  if (Damaged.Queued > 0)
    text = " " + std::to_string(Damaged.Queued) + (Damaged.Queued == 1 ? " page was" : " pages were") +
           " damaged and will be downloaded again.";
  if (Damaged.Removed > 0)
    text += " " + std::to_string(Damaged.Removed) + (Damaged.Removed == 1 ? " page" : " pages") +
            " could not be read and " + (Damaged.Removed == 1 ? "was" : "were") + " removed.";
  return text;
}

}  // namespace

bool TNimbDocument::checkAndRepair(const std::string& FileName, bool Damaged) {
  struct stat st {};
  if (::stat(FileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::u16string name = utf8ToUtf16(FileName);
  int64_t faults = 0;
  const StorageProgressHandler count = [&](void*, uint32_t op, uint64_t, uint64_t, uint32_t, bool&) {
    if (op == poPageCorrupted || op == poPageOrphaned) ++faults;
  };
  // A file that cannot even be checked is left to the open's own error.
  if (VaultCheckAndRepair(name.c_str(), project::kPageSize, kRepairCheckOnly, u"", 0, nullptr, count) != 0)
    return false;
  if (faults == 0 && !Damaged) {
    const bool cutOff = SaveMarkerExists(FileName);
    // A save that did not end may have left pages of sound structure with
    // other bytes than they were saved with.
    const TDamagedPages queued = cutOff ? queueDamagedPagesOf(FileName, false) : TDamagedPages();
    RemoveSaveMarker(FileName);
    if (queued.Queued > 0 || queued.Removed > 0)
      ShowMessageDlg("The project was not closed properly." + damagedPagesText(queued), mtInformation, mbOk,
                     0, "");
    return false;
  }
  const std::string damaged = FileName + ".damaged";
  std::error_code ec;
  std::filesystem::copy_file(FileName, damaged, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) throw Exception("Cannot copy \"" + FileName + "\" to \"" + damaged + "\". " + ec.message());
  const int32_t rc = VaultCheckAndRepair(name.c_str(), project::kPageSize, 0, u"", 0, nullptr, count);
  if (rc != 0) {
    try {
      throwStorageResult(rc);
    } catch (const std::exception& e) {
      throw Exception(e.what());
    }
  }
  const TDamagedPages queued = queueDamagedPagesOf(FileName, true);
  RemoveSaveMarker(FileName);
  RemoveDamageMarker(FileName);
  ShowMessageDlg("The project was not closed properly. It was checked and repaired; the damaged file was kept as " +
                     damaged + "." + damagedPagesText(queued),
                 mtInformation, mbOk, 0, "");
  return true;
}

void TNimbDocument::KeepSettings() {
  if (!OnSaveSettings) return;
  MemIni ini;
  WriteProjectGuid(ini, guid_);
  OnSaveSettings(*this, ini, false);
  if (OnSaveExtra) OnSaveExtra(*this, ini);
  try {
    std::lock_guard guard(keptSettingsMutex_);
    ++keptSettings_;
    folder_.WriteKeptSettings(ini);
  } catch (const std::exception& e) {
    writeErrorRaised(e.what());
  }
}

bool TNimbDocument::restoreKeptSettings() {
  MemIni ini;
  try {
    if (!folder_.ReadKeptSettings(ini)) return false;
  } catch (const std::exception& e) {
    loadError_ = std::string("The project settings of the last session could not be read: ") + e.what();
    return false;
  }
  if (OnLoadSettings) OnLoadSettings(*this, ini, false);
  if (OnLoadExtra) OnLoadExtra(*this, ini);
  return true;
}

void TNimbDocument::forgetKeptSettings(uint64_t Kept) {
  std::lock_guard guard(keptSettingsMutex_);
  if (keptSettings_ == Kept) folder_.DeleteKeptSettings();
}

bool TNimbDocument::lockFolder() {
  unlockFolder();
  const std::string path = folder_.Path() + "/.lock";
  std::error_code ec;
  std::filesystem::create_directories(folder_.Path(), ec);
  if (ec) throw Exception("Cannot create folder \"" + folder_.Path() + "\". " + ec.message());
  ::chmod(folder_.Path().c_str(), 0700);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw ESystemError("Cannot open \"" + path + "\". " + std::strerror(errno), errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return false;
    throw ESystemError("Cannot lock \"" + path + "\". " + std::strerror(error), error);
  }
  folderLock_ = fd;
  return true;
}

void TNimbDocument::unlockFolder() {
  if (folderLock_ < 0) return;
  ::close(folderLock_);
  folderLock_ = -1;
}

void TNimbDocument::stopLoad() {
  if (!loadThread_.joinable()) return;
  stop_.store(true);
  // The worker waits for the main thread to run its reports: pump meanwhile.
  while (!pumpingWait([this] { return loadDone_.load(); }, std::chrono::seconds(60), std::chrono::seconds(60))) {
  }
  loadThread_.join();
}

}  // namespace mv
