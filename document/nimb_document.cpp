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
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "document/project_file.h"
#include "engine/fetch_content.h"
#include "document/project_format.h"
#include "foundation/ansi.h"
#include "foundation/local_path.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/mem_ini.h"
#include "foundation/message_dlg.h"
#include "foundation/system_helpers.h"
#include "document/quick_doc_reader.h"
#include "document/save_marker.h"
#include "storage/vault_api.h"
#include "storage/name_case_table.h"
#include "storage/vault_storage.h"

namespace mv {

namespace {

constexpr uint32_t kFileAttribute = 1;
constexpr uint32_t kFolderAttribute = 2;
// Days from 30 December 1899 to 1 January 1970.
constexpr int64_t kUnixEpochDays = 25569;

std::u16string folded(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out) c = NameLowerCase(c);
  return out;
}

// "*" matches any run of characters; every other character itself. Both
// sides are folded.
bool maskMatches(std::u16string_view mask, std::u16string_view name) {
  size_t m = 0, n = 0, starM = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == u'*') {
      starM = m++;
      starN = n;
    } else if (m < mask.size() && mask[m] == name[n]) {
      ++m;
      ++n;
    } else if (starM != std::u16string_view::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  return m == mask.size();
}

// The mask as the local path rule escapes names; "*" stays a wildcard.
std::u16string escapeMask(std::u16string_view mask) {
  std::u16string out;
  size_t from = 0;
  for (;;) {
    const size_t star = mask.find(u'*', from);
    out += ansiToUtf16(EscapeFileName(utf16ToAnsi(mask.substr(from, star - from))));
    if (star == std::u16string_view::npos) break;
    out += u'*';
    from = star + 1;
  }
  return folded(out);
}

std::u16string lastPart(std::u16string_view name) {
  const size_t slash = name.rfind(project::kPathSeparator);
  return std::u16string(slash == std::u16string_view::npos ? name : name.substr(slash + 1));
}

std::string fieldError(const std::exception& e) { return e.what(); }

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

}  // namespace

LinksLock& DocumentLock() {
  static LinksLock lock;
  return lock;
}

double TodayDate() {
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  const std::chrono::year_month_day ymd{std::chrono::year(local.tm_year + 1900),
                                        std::chrono::month(unsigned(local.tm_mon + 1)),
                                        std::chrono::day(unsigned(local.tm_mday))};
  return double(std::chrono::sys_days(ymd).time_since_epoch().count() + kUnixEpochDays);
}

struct TNimbDocument::WriteErrorState {
  std::mutex mutex;
  int64_t count = 0;
  std::string first;
};

namespace {

// What names one page: its storage name and what tells it apart from the other
// pages of that name (StoredUrlIs).
std::u16string pageKeyOf(const std::u16string& Name, const std::u16string& URL) {
  return folded(Name) + u'\n' + StoredPageKey(URL);
}

struct PageNames {
  std::u16string Name;  // the storage name (slot 1)
  std::u16string Key;   // pageKeyOf
};

}  // namespace

// Storage names and page keys by URL (neither ever changes) and page states by
// page key. A write drops its page's state under the document's write
// lock, and a state is only put in while a read lock is held, so a state found
// here without the document lock is never older than the last write that has
// ended.
struct TNimbDocument::PageStateCache {
  static constexpr size_t kShards = 64;
  // Per shard: the storage names kept, the states of pages stored nowhere, and
  // all states. A shard over a bound forgets that part.
  static constexpr size_t kMaxNames = 256;
  static constexpr size_t kMaxAbsent = 4096;
  static constexpr size_t kMaxStates = 65536;

  struct alignas(64) Shard {
    std::shared_mutex mutex;
    std::unordered_map<std::u16string, PageNames> names;
    std::unordered_map<std::u16string, PageState> states;
    size_t absent = 0;
  };
  Shard shards[kShards];

  static Shard& shardOf(Shard* all, const std::u16string& Key, size_t& Hash) {
    Hash = std::hash<std::u16string>()(Key);
    return all[(Hash ^ (Hash >> 17)) % kShards];
  }

  // The names made afresh, neither looked up nor kept.
  static PageNames madeNames(const std::u16string& URL) {
    PageNames names{StorageNameOf(URL), {}};
    names.Key = pageKeyOf(names.Name, URL);
    return names;
  }

  // Names made beforehand for records a run is about to write (PrepareFieldsRun),
  // each taken by its record's write; bounded, what no write took goes at the bound.
  static constexpr size_t kMaxPrepared = 4096;
  std::mutex preparedMutex;
  std::unordered_map<std::u16string, PageNames> prepared;

  void prepare(const std::vector<std::u16string>& URLs) {
    std::vector<std::pair<std::u16string, PageNames>> made;
    made.reserve(URLs.size());
    for (const std::u16string& url : URLs) {
      if (url.empty()) continue;
      try {
        made.emplace_back(url, madeNames(url));
      } catch (const std::exception&) {
        // The write makes them itself and meets the error there.
      }
    }
    std::lock_guard lock(preparedMutex);
    if (prepared.size() + made.size() > kMaxPrepared) prepared.clear();
    for (auto& [url, names] : made) prepared.insert_or_assign(std::move(url), std::move(names));
  }

  // The names prepared for URL, taken, or made now.
  PageNames preparedOrMade(const std::u16string& URL) {
    {
      std::lock_guard lock(preparedMutex);
      if (!prepared.empty()) {
        auto node = prepared.extract(URL);
        if (!node.empty()) return std::move(node.mapped());
      }
    }
    return madeNames(URL);
  }

  PageNames namesOf(const std::u16string& URL) {
    size_t hash = 0;
    Shard& shard = shardOf(shards, URL, hash);
    {
      std::shared_lock lock(shard.mutex);
      const auto it = shard.names.find(URL);
      if (it != shard.names.end()) return it->second;
    }
    const PageNames names = madeNames(URL);
    std::unique_lock lock(shard.mutex);
    if (shard.names.size() >= kMaxNames) shard.names.clear();
    shard.names.emplace(URL, names);
    return names;
  }

  bool find(const std::u16string& Name, PageState& State) {
    size_t hash = 0;
    Shard& shard = shardOf(shards, Name, hash);
    std::shared_lock lock(shard.mutex);
    const auto it = shard.states.find(Name);
    if (it == shard.states.end()) return false;
    State = it->second;
    return true;
  }

  // Kept only while Generation still holds Seen (no store has moved a
  // record since the state was read), when given.
  void put(const std::u16string& Name, const PageState& State, const std::atomic<uint64_t>* Generation = nullptr,
           uint64_t Seen = 0) {
    size_t hash = 0;
    Shard& shard = shardOf(shards, Name, hash);
    std::unique_lock lock(shard.mutex);
    if (Generation && Generation->load() != Seen) return;
    if (shard.states.size() >= kMaxStates) {
      shard.states.clear();
      shard.absent = 0;
    } else if (!State.Exists && shard.absent >= kMaxAbsent) {
      std::erase_if(shard.states, [](const auto& e) { return !e.second.Exists; });
      shard.absent = 0;
    }
    const auto [it, added] = shard.states.try_emplace(Name, State);
    if (!added) {
      if (!it->second.Exists && shard.absent > 0) --shard.absent;
      it->second = State;
    }
    if (!State.Exists) ++shard.absent;
  }

  void drop(const std::u16string& Name) {
    size_t hash = 0;
    Shard& shard = shardOf(shards, Name, hash);
    std::unique_lock lock(shard.mutex);
    const auto it = shard.states.find(Name);
    if (it == shard.states.end()) return;
    if (!it->second.Exists && shard.absent > 0) --shard.absent;
    shard.states.erase(it);
  }

  void clear() {
    for (Shard& shard : shards) {
      std::unique_lock lock(shard.mutex);
      shard.states.clear();
      shard.absent = 0;
    }
  }
};

TNimbDocument::TNimbDocument(bool Attach)
    : guid_(NewGuid()),
      folder_(TWorkFolder::PathOf(guid_)),
      storage_(std::make_unique<TVaultStorage>()),
      pageStates_(std::make_unique<PageStateCache>()),
      writeErrors_(std::make_shared<WriteErrorState>()) {
  bumpRevision();
  SetupProjectStorage(*storage_);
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
  if (saveThread_.joinable()) saveThread_.join();
  const std::string name = docName_;
  try {
    if (storage_->Active()) storage_->Close();
  } catch (...) {
  }
  folder_.DeleteTree();
  unlockFolder();
  // A project never loaded or saved leaves no file, but only a container
  // this document made is removed.
  if (newFile_.load() && createdFile_ && !name.empty()) ::unlink(name.c_str());
}

void TNimbDocument::SetHooks(TDocumentHooks Hooks) {
  OnLoadSettings = nullptr;
  if (Hooks.OnLoadSettings)
    OnLoadSettings = [h = Hooks.OnLoadSettings](TNimbDocument&, const MemIni& Ini, bool Template) { h(Ini, Template); };
  OnRestoreLink = nullptr;
  if (Hooks.OnRestoreLink)
    OnRestoreLink = [h = Hooks.OnRestoreLink](TNimbDocument&, const PNimbLink& Link, TNimbLinkState State) {
      h(Link, State);
    };
  OnRestoreRecord = nullptr;
  if (Hooks.OnRestoreRecord)
    OnRestoreRecord = [h = Hooks.OnRestoreRecord](TNimbDocument&, const PNimbLink& Link, TNimbLinkState State) {
      h(Link, State);
    };
  OnLoadFiles = nullptr;
  if (Hooks.OnLoadFiles)
    OnLoadFiles = [h = Hooks.OnLoadFiles](const std::string&, TNimbDocument&, TVaultStorage& Storage) { h(Storage); };
  OnSaveSettings = std::move(Hooks.OnSaveSettings);
  OnSaveFiles = std::move(Hooks.OnSaveFiles);
  OnSaveReadyPages = std::move(Hooks.OnSaveReadyPages);
}

void TNimbDocument::SetFileName(const std::string& FileName) {
  std::string name = FileName;
  if (!name.empty() && name.front() == '"') name.erase(0, 1);
  const size_t quote = name.find('"');
  if (quote != std::string::npos && quote + 1 == name.size()) name.pop_back();
  attach(name);
}

void TNimbDocument::attach(const std::string& FileName, uint32_t Mode) {
  std::unique_lock lock(DocumentLock());
  if (storage_->Active() && sameText(FileName, docName_)) return;
  forgetPageStates();
  if (storage_->Active()) {
    storage_->Close();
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
  storage_->Open(Mode);
  createdFile_ = !existed;
  docName_ = FileName;
  fileGuid_ = guid_;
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
  if (OnLoadSettings) OnLoadSettings(*this, ini, false);
  if (OnLoadExtra) OnLoadExtra(*this, ini);
}

std::string TNimbDocument::GetDocName() const {
  std::shared_lock lock(DocumentLock());
  return docName_;
}

bool TNimbDocument::containerHas(const std::u16string& Name) {
  return storage_->Active() && StorageFileExists(*storage_, Name);
}

void TNimbDocument::requireContainer() const {
  // A page that may lie in a project file that is not open is never written
  // without it.
  if (!storage_->Active() && !docName_.empty())
    throw EProjectFileError("The project file \"" + docName_ + "\" is not open");
}

TNimbDocument::Located TNimbDocument::locate(const std::u16string& URL, const std::u16string& Base,
                                             TFileContentInfo& Info, bool WithContent) {
  Located at;
  for (int slot = 1;; ++slot) {
    at.Name = StorageSlotName(Base, slot);
    at.Slot = slot;
    Info = TFileContentInfo();
    at.NoRecord = false;
    // A record hides the container's file of its name.
    if (folder_.ReadRecord(at.Name, Info, WithContent, &at.InJournal)) {
      if (!StoredUrlIs(Info.URL, URL)) {
        if (!Info.Deleted || keptForOther(at.Name, URL)) continue;
        Info = TFileContentInfo();
        return at;
      }
      at.Exists = at.FromRecord = true;
      return at;
    }
    at.NoRecord = true;
    // One path lookup for the tags, one open for tags and content.
    const bool held = storage_->Active() && (WithContent ? ReadStorageRecordIfAny(*storage_, at.Name, Info, at.Tags,
                                                                                  [&](const TFileContentInfo& Found) {
                                                                                    return StoredUrlIs(Found.URL, URL);
                                                                                  })
                                                         : ReadStorageTagsIfAny(*storage_, at.Name, Info, at.Tags));
    if (!held) {
      Info = TFileContentInfo();
      // A page the disk has not taken yet holds its slot all the same.
      if (keptForOther(at.Name, URL)) continue;
      return at;
    }
    if (!StoredUrlIs(Info.URL, URL)) continue;
    at.Exists = true;
    return at;
  }
}

std::vector<TNimbDocument::TPendingStep>* TNimbDocument::keptAt(const std::u16string& Name) {
  if (pending_.empty()) return nullptr;
  if (const auto it = pending_.find(Name); it != pending_.end()) return &it->second;
  // The slot as another URL of its storage name spells it.
  const std::u16string key = folded(Name);
  for (auto& [name, steps] : pending_)
    if (folded(name) == key) return &steps;
  return nullptr;
}

bool TNimbDocument::keptForOther(const std::u16string& Name, const std::u16string& URL) {
  const std::vector<TPendingStep>* steps = keptAt(Name);
  if (!steps) return false;
  TFileContentInfo info;
  for (const TPendingStep& step : *steps) step(info);
  return !StoredUrlIs(info.URL, URL);
}

void TNimbDocument::dropPage(const std::string& URL) {
  if (!URL.empty()) pageStates_->drop(pageStates_->namesOf(ansiToUtf16(URL)).Key);
}

void TNimbDocument::fillSlot(const std::u16string& Base, const Located& Freed) {
  std::u16string last;
  for (int slot = Freed.Slot + 1;; ++slot) {
    const std::u16string name = StorageSlotName(Base, slot);
    const bool kept = keptAt(name) != nullptr;
    TFileContentInfo info;
    if (folder_.ReadRecord(name, info, false)) {
      if (info.Deleted && !kept) continue;
    } else if (!containerHas(name) && !kept) {
      break;
    }
    last = name;
  }
  if (last.empty()) return;
  TFileContentInfo moved;
  bool stored = folder_.ReadRecord(last, moved, true);
  if (!stored && containerHas(last)) {
    const TTagSet tags = ReadStorageRecord(*storage_, last, moved, true);
    if (!HasTag(tags, project::tagDate)) moved.Date = TodayDate();
    stored = true;
  }
  if (stored) {
    folder_.WriteRecord(Freed.Name, moved);
    TFileContentInfo gone = moved;
    gone.Content.reset();
    gone.Deleted = true;
    folder_.WriteRecord(last, gone);
  }
  std::string url = moved.URL;
  // The moved page's unwritten changes follow it, under the slot's name as
  // its own URL spells it.
  if (std::vector<TPendingStep>* kept = keptAt(last)) {
    std::vector<TPendingStep> steps = std::move(*kept);
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
      if (&it->second == kept) {
        pending_.erase(it);
        break;
      }
    TFileContentInfo info = moved;
    for (const TPendingStep& step : steps) step(info);
    url = info.URL;
    // Nothing of it on the disk: the freed slot's record is not its own.
    if (!stored)
      steps.insert(steps.begin(), [](TFileContentInfo& r) {
        r = TFileContentInfo();
        r.Content = std::string();
      });
    std::vector<TPendingStep>& into =
        pending_[StorageSlotName(pageStates_->namesOf(ansiToUtf16(url)).Name, Freed.Slot)];
    into.insert(into.end(), std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
  }
  pageStates_->drop(pageKeyOf(Base, ansiToUtf16(url)));
  dropPage(url);
}

bool TNimbDocument::runRead(const std::u16string& URL, TDocField F, TFileContentInfo& Info) {
  try {
    const std::u16string base = pageStates_->namesOf(URL).Name;
    std::shared_lock lock(DocumentLock());
    const Located at = locate(URL, base, Info, F == dfContent);
    if (!at.Exists) return false;
    if (!at.FromRecord && !HasTag(at.Tags, project::tagDate)) Info.Date = TodayDate();
    return true;
  } catch (const std::exception&) {
    Info = TFileContentInfo();
    return false;
  }
}

void TNimbDocument::runWrite(const std::u16string& URL, Op Kind, TDocField,
                             std::function<void(TFileContentInfo&)> Set) {
  if (URL.empty()) return;
  try {
    writeRecord(URL, Kind, std::move(Set), true);
  } catch (const std::exception& e) {
    writeFailed(fieldError(e));
  }
}

void TNimbDocument::writeRecord(const std::u16string& URL, Op Kind, std::function<void(TFileContentInfo&)> Set,
                                bool KeepUnwritten) {
  changed_.store(true);
  std::unique_lock lock(DocumentLock());
  const PageNames names = pageStates_->namesOf(URL);
  // This write's change, after those of the page's writes that failed.
  TPendingStep step = [Kind, Set = std::move(Set), url = utf16ToAnsi(URL)](TFileContentInfo& info) {
    info.URL = url;
    if (Kind == Op::Delete) {
      info.Deleted = true;
    } else {
      info.Deleted = false;
      if (Set) Set(info);
      if (info.State == lsDeleted) info.Deleted = true;
    }
  };
  Located at;
  bool held = false;
  bool deleted = false;
  try {
    // The slot of the page's storage name that holds it, or the first free one.
    TFileContentInfo fields;
    at = locate(URL, names.Name, fields, false);
    held = at.Exists || pending_.count(at.Name) != 0;
    pageStates_->drop(names.Key);
    // The record's fields were just read: not read again.
    deleted = writeSteps(at.Name, &step, at.Exists && at.FromRecord ? &fields : nullptr, at.NoRecord);
  } catch (const EPageRecordError&) {
    bumpRevision();
    throw;  // a damaged record is never written over
  } catch (...) {
    bumpRevision();
    if (KeepUnwritten && !at.Name.empty()) pending_[at.Name].push_back(std::move(step));
    throw;
  }
  try {
    // No free slot lies before a page of the name.
    if (deleted && held) fillSlot(names.Name, at);
    bumpRevision();
  } catch (...) {
    bumpRevision();
    throw;
  }
}

bool TNimbDocument::writeSteps(const std::u16string& Name, TPendingStep* Step, const TFileContentInfo* Known,
                               bool NoRecord) {
  auto apply = [&](TFileContentInfo& info) {
    if (const auto it = pending_.find(Name); it != pending_.end())
      for (const TPendingStep& earlier : it->second) earlier(info);
    if (Step) (*Step)(info);
  };
  // The page a slot held before, when a deleted one's record or file is
  // there: the write starts afresh.
  auto another = [](const std::string& Was, const TFileContentInfo& info) {
    return !Was.empty() && !info.URL.empty() && !StoredUrlIs(Was, ansiToUtf16(info.URL));
  };
  // The fields as this write leaves them; gives the URL the slot held before.
  auto update = [&](TFileContentInfo& info) {
    const std::string was = info.URL;
    apply(info);
    if (another(was, info)) {
      dropPage(was);
      info = TFileContentInfo();
      apply(info);
    }
    dropPage(info.URL);
    return was;
  };
  TFileContentInfo info;
  if (Known) info = *Known;
  // A record's fields alone: its content is copied on the disk unless the
  // write gives a new one. A record that cannot be read is never written
  // back in part.
  if (Known || (!NoRecord && folder_.ReadRecord(Name, info, false))) {
    const std::string was = update(info);
    if (info.Content || !StoredUrlIs(was, ansiToUtf16(info.URL)))
      folder_.WriteRecord(Name, info);
    else if (!folder_.WriteRecordFields(Name, info))
      throw EProjectFileError("The record of \"" + utf16ToUtf8(Name) + "\" went away while it was written");
    else if (status_.load() == dsSaving)
      fieldsWrittenInSave_.insert(folder_.RecordPath(Name));
  } else {
    requireContainer();
    // The container's content goes into the record in blocks.
    std::unique_ptr<TStorageFileContent> content;
    if (containerHas(Name)) {
      const TTagSet tags = ReadStorageRecord(*storage_, Name, info, false);
      if (!HasTag(tags, project::tagDate)) info.Date = TodayDate();
      content = std::make_unique<TStorageFileContent>(*storage_, Name);
    }
    const std::string was = update(info);
    // Written whole beside the old record and renamed over it: a failed
    // write keeps the old one.
    if (content && !info.Content && StoredUrlIs(was, ansiToUtf16(info.URL)))
      folder_.PrepareRecord(Name, info, content.get()).Commit();
    else if (!content && !info.Content && !info.Deleted)
      folder_.AppendRecord(Name, info);  // a new page without content (a queued link's): no file yet
    else
      folder_.WriteRecord(Name, info);
  }
  pending_.erase(Name);
  return info.Deleted;
}

std::string TNimbDocument::writeUnwritten() {
  std::unique_lock lock(DocumentLock());
  std::string error;
  for (auto it = pending_.begin(); it != pending_.end();) {
    const std::u16string name = (it++)->first;  // a written page leaves the map
    try {
      writeSteps(name, nullptr);
    } catch (const EPageRecordError& e) {
      pending_.erase(name);
      if (error.empty()) error = e.what();
    } catch (const std::exception& e) {
      if (error.empty()) error = e.what();
    }
  }
  bumpRevision();
  return error;
}

namespace {

// A record's change that sets the fields given.
std::function<void(TFileContentInfo&)> fieldsSetter(const IDocument::TLinkFields& Fields) {
  struct Ansi {
    std::optional<std::string> parent, error, reason;
  } ansi;
  if (Fields.ParentURL) ansi.parent = utf16ToAnsi(*Fields.ParentURL);
  if (Fields.ErrorText) ansi.error = utf16ToAnsi(*Fields.ErrorText);
  if (Fields.Reason) ansi.reason = utf16ToAnsi(*Fields.Reason);
  return [state = Fields.State, level = Fields.Level, size = Fields.Size, ansi = std::move(ansi)](TFileContentInfo& r) {
    if (state) r.State = *state;
    if (level) r.Level = *level;
    if (ansi.parent) r.BaseURL = *ansi.parent;
    if (size) r.Size = static_cast<int32_t>(std::clamp<std::int64_t>(*size, INT32_MIN, INT32_MAX));
    if (ansi.error) r.ErrorText = *ansi.error;
    if (ansi.reason) r.Reason = *ansi.reason;
  };
}

// A fetched content read in blocks into its record.
class TFetchedContent final : public TRecordContent {
public:
  explicit TFetchedContent(const FetchContent& Content) : content_(Content) {}
  uint64_t Size() const override { return content_.Size(); }
  size_t Read(uint64_t Offset, char* Dest, size_t Count) const override { return content_.Read(Offset, Dest, Count); }
  const char* Memory() const override { return content_.Memory(); }

private:
  const FetchContent& content_;
};

}  // namespace

std::u16string TNimbDocument::readFields(const std::u16string& URL, TFileContentInfo& Info, bool* InJournal) {
  return readFields(URL, pageStates_->namesOf(URL).Name, Info, InJournal);
}

std::u16string TNimbDocument::readFields(const std::u16string& URL, const std::u16string& Base, TFileContentInfo& Info,
                                         bool* InJournal) {
  const Located at = locate(URL, Base, Info, false);
  if (InJournal) *InJournal = at.Exists && at.InJournal;
  if (!at.FromRecord) requireContainer();
  if (at.Exists && !at.FromRecord && !HasTag(at.Tags, project::tagDate)) Info.Date = TodayDate();
  if (const auto it = pending_.find(at.Name); it != pending_.end())
    for (const TPendingStep& earlier : it->second) earlier(Info);
  return at.Name;
}

void TNimbDocument::StorePage(const std::u16string& URL, const std::u16string& ContentType, TDateTime Date,
                              const FetchContent* Content, std::optional<TNimbLinkState> State,
                              const TLinkFields* Fields) {
  if (URL.empty()) return;
  const std::function<void(TFileContentInfo&)> setFields = Fields ? fieldsSetter(*Fields) : nullptr;
  auto set = [&](TFileContentInfo& r) {
    if (setFields) setFields(r);
    r.ContentType = utf16ToAnsi(ContentType);
    r.Date = Date;
    if (State) r.State = *State;
  };
  try {
    if (Content) {
      storeFetched(URL, *Content, set);
    } else {
      mv::MutexLock turn(storeTurn_);
      writeRecord(URL, Op::Write, set, false);
    }
  } catch (const std::exception& e) {
    writeFailed(fieldError(e));
    throw;
  }
}

void TNimbDocument::storeFetched(const std::u16string& URL, const FetchContent& Content,
                                 const std::function<void(TFileContentInfo&)>& Set) {
  changed_.store(true);
  auto apply = [&](TFileContentInfo& r) {
    r.URL = utf16ToAnsi(URL);
    r.Deleted = false;
    Set(r);
    if (r.State == lsDeleted) r.Deleted = true;
  };
  // The names once: every look-up of them copies both.
  const PageNames names = pageStates_->namesOf(URL);
  const std::u16string& key = names.Key;
  const TFetchedContent source(Content);
  TFileContentInfo base;
  std::u16string name;
  uint64_t seen = 0;
  // The fields are read beside the other readers and stores' reads: only a
  // record that takes its content in place needs the write lock here.
  bool inJournal = false;
  {
    std::shared_lock lock(DocumentLock());
    // Before the read: a store moving a record meanwhile moves it after.
    seen = Revision();
    name = readFields(URL, names.Name, base, &inJournal);
  }
  if (base.State == lsQueue && !inJournal) {
    // A record that waits for its first content (a queued link's) takes it in
    // place: no new file, no rename over the old one. Only a queued link's: a
    // cut-off write leaves bytes after its fields that no reader takes for a
    // stored page. A journal record has no file to take it.
    mv::MutexLock turn(storeTurn_);
    std::unique_lock lock(DocumentLock());
    base = TFileContentInfo();
    name = readFields(URL, names.Name, base, &inJournal);
    seen = Revision();
    const bool queued = base.State == lsQueue;
    apply(base);
    if (queued && !inJournal && folder_.StoreFirstContent(name, base, source)) {
      pageStates_->drop(key);
      pending_.erase(name);
      if (status_.load() == dsSaving) fieldsWrittenInSave_.insert(folder_.RecordPath(name));
      bumpRevision();
      return;
    }
  } else {
    apply(base);
  }
  // Else the content goes into a new record file without the document lock,
  // over the fields as they were; the file takes the record's place only if
  // they still are, in the same slot.
  TWorkFolder::TPreparedRecord prepared = folder_.PrepareRecord(name, base, &source);
  // The slot the file goes to, under the document lock. Every write of a
  // record moves the revision, which a save's steps do only at its end: with
  // neither since, the fields and the slot are as read, and are not read again.
  auto slotNow = [&] {
    if (Revision() == seen && status_.load() != dsSaving) return name;
    TFileContentInfo now;
    std::u16string slot = readFields(URL, names.Name, now);
    apply(now);
    // Written meanwhile: the fields as they are now, the copy again.
    if (slot != name || !(now == base)) prepared = folder_.PrepareRecord(slot, now, &source);
    return slot;
  };
  // The file takes the record's place under a read hold: beside the readers
  // and the other pages' stores, while writers wait. The stores of one
  // storage name (its slots) take turns.
  bool committed = false;
  {
    mv::MutexLock nameTurn(storeTurnOf(names.Name));
    std::shared_lock lock(DocumentLock());
    try {
      const std::u16string slot = slotNow();
      // Kept changes of the slot leave with this write: that needs the write lock.
      if (pending_.count(slot) == 0) {
        struct Moved {
          TNimbDocument& doc;
          const std::u16string& key;
          ~Moved() {
            // Then the page's state, which a read during the move may have kept.
            doc.recordMoves_.fetch_add(1);
            doc.pageStates_->drop(key);
            doc.bumpRevision();
          }
        } moved{*this, key};
        prepared.Commit();
        committed = true;
      }
    } catch (...) {
      bumpRevision();
      throw;
    }
  }
  if (!committed) {
    mv::MutexLock turn(storeTurn_);
    std::unique_lock lock(DocumentLock());
    try {
      const std::u16string slot = slotNow();
      pageStates_->drop(key);
      prepared.Commit();
      pending_.erase(slot);
      bumpRevision();
    } catch (...) {
      bumpRevision();
      throw;
    }
  }
  // The record file hides the journal's record from now on: it goes from the
  // journal without the document lock.
  prepared.ForgetJournalRecord();
}

bool TNimbDocument::ReadContent(const std::u16string& URL, const std::function<void(std::string_view Block)>& Block) {
  if (URL.empty()) return false;
  const std::u16string base = pageStates_->namesOf(URL).Name;
  std::shared_lock lock(DocumentLock());
  TFileContentInfo info;
  const Located at = locate(URL, base, info, false);
  if (!at.Exists) return false;
  if (at.FromRecord) return folder_.ReadRecordContent(at.Name, Block);
  ReadStorageContent(*storage_, at.Name, Block);
  return true;
}

void TNimbDocument::writeFailed(const std::string& Error) {
  bool first = false;
  {
    std::lock_guard guard(writeErrors_->mutex);
    if (writeErrors_->count++ == 0) {
      writeErrors_->first = Error;
      first = true;
    }
  }
  if (!first) return;
  std::weak_ptr<WriteErrorState> alive = writeErrors_;
  mainThreadInvoker().post([this, alive, Error] {
    if (alive.lock() && OnWriteError) OnWriteError(*this, Error);
  });
}

TNimbDocument::TWriteErrors TNimbDocument::TakeWriteErrors() {
  std::lock_guard guard(writeErrors_->mutex);
  TWriteErrors out{writeErrors_->count, writeErrors_->first};
  writeErrors_->count = 0;
  writeErrors_->first.clear();
  return out;
}

std::optional<std::string> TNimbDocument::GetContent(const std::u16string& URL) {
  if (URL.empty()) return std::nullopt;
  TFileContentInfo info;
  if (!runRead(URL, dfContent, info) || !info.Content) return std::string();
  return std::move(*info.Content);
}

std::optional<TFileContentInfo> TNimbDocument::GetPage(const std::u16string& URL) {
  TFileContentInfo info;
  if (URL.empty() || !runRead(URL, dfContent, info)) return std::nullopt;
  return info;
}

std::u16string TNimbDocument::GetContentType(const std::u16string& URL) {
  TFileContentInfo info;
  if (URL.empty() || !runRead(URL, dfContentType, info)) return {};
  return ansiToUtf16(info.ContentType);
}

double TNimbDocument::GetDate(const std::u16string& URL) {
  TFileContentInfo info;
  if (URL.empty() || !runRead(URL, dfDate, info)) return 0;
  return info.Date;
}

std::u16string TNimbDocument::GetParentURL(const std::u16string& URL) {
  TFileContentInfo info;
  if (URL.empty() || !runRead(URL, dfBaseURL, info)) return {};
  return ansiToUtf16(info.BaseURL);
}

int32_t TNimbDocument::GetLevel(const std::u16string& URL) {
  TFileContentInfo info;
  if (URL.empty() || !runRead(URL, dfLevel, info)) return 0;
  return info.Level;
}

int32_t TNimbDocument::GetSize(const std::u16string& URL) {
  TFileContentInfo info;
  if (URL.empty() || !runRead(URL, dfSize, info)) return 0;
  return info.Size;
}

TNimbLinkState TNimbDocument::GetLinkState(const std::u16string& URL) {
  TFileContentInfo info;
  if (URL.empty() || !runRead(URL, dfState, info)) return lsReady;
  return TNimbLinkState(info.State);
}

void TNimbDocument::SetContent(const std::u16string& URL, std::string_view Content) {
  runWrite(URL, Op::Write, dfContent, [c = std::string(Content)](TFileContentInfo& r) { r.Content = c; });
}
void TNimbDocument::SetContent(const std::u16string& URL, const FetchContent& Content) {
  if (URL.empty()) return;
  try {
    storeFetched(URL, Content, [](TFileContentInfo&) {});
  } catch (const std::exception& e) {
    writeFailed(fieldError(e));
  }
}
void TNimbDocument::SetContentType(const std::u16string& URL, const std::u16string& Value) {
  runWrite(URL, Op::Write, dfContentType, [v = utf16ToAnsi(Value)](TFileContentInfo& r) { r.ContentType = v; });
}
void TNimbDocument::SetDate(const std::u16string& URL, double Value) {
  runWrite(URL, Op::Write, dfDate, [Value](TFileContentInfo& r) { r.Date = Value; });
}
void TNimbDocument::SetParentURL(const std::u16string& URL, const std::u16string& Value) {
  runWrite(URL, Op::Write, dfBaseURL, [v = utf16ToAnsi(Value)](TFileContentInfo& r) { r.BaseURL = v; });
}
void TNimbDocument::SetErrorText(const std::u16string& URL, const std::u16string& Value) {
  runWrite(URL, Op::Write, dfErrorText, [v = utf16ToAnsi(Value)](TFileContentInfo& r) { r.ErrorText = v; });
}
void TNimbDocument::SetLevel(const std::u16string& URL, int32_t Value) {
  runWrite(URL, Op::Write, dfLevel, [Value](TFileContentInfo& r) { r.Level = Value; });
}
void TNimbDocument::SetReason(const std::u16string& URL, const std::u16string& Value) {
  runWrite(URL, Op::Write, dfReason, [v = utf16ToAnsi(Value)](TFileContentInfo& r) { r.Reason = v; });
}
void TNimbDocument::SetSize(const std::u16string& URL, std::int64_t Value) {
  const auto size = static_cast<int32_t>(std::clamp<std::int64_t>(Value, INT32_MIN, INT32_MAX));
  runWrite(URL, Op::Write, dfSize, [size](TFileContentInfo& r) { r.Size = size; });
}
void TNimbDocument::SetLinkState(const std::u16string& URL, TNimbLinkState Value) {
  runWrite(URL, Op::Write, dfState, [Value](TFileContentInfo& r) { r.State = Value; });
}
void TNimbDocument::SetLinkStates(const std::vector<std::u16string>& URLs, TNimbLinkState Value) {
  for (const std::u16string& url : URLs)
    if (!setStateInPlace(url, Value)) SetLinkState(url, Value);
}

bool TNimbDocument::setStateInPlace(const std::u16string& URL, TNimbLinkState Value) {
  if (URL.empty() || Value == lsDeleted) return false;
  try {
    const PageNames names = pageStates_->namesOf(URL);
    // As a store moves a record into place: the writers wait, the stores of
    // the storage name take turns, the readers go on.
    mv::MutexLock nameTurn(storeTurnOf(names.Name));
    std::shared_lock lock(DocumentLock());
    // A save tells the records written in place while it runs under the write lock.
    if (status_.load() != dsReady) return false;
    // The record file of the name's first slot, opened once: another URL
    // there, another spelling of this one, a journal record or none go the
    // common way.
    const std::u16string name = StorageSlotName(names.Name, 1);
    if (pending_.count(name) != 0) return false;
    bool writing = false;
    struct Written {
      TNimbDocument& doc;
      const PageNames& names;
      const bool& writing;
      ~Written() {
        if (!writing) return;
        // A page state read meanwhile is not kept; then the page's state goes.
        doc.recordMoves_.fetch_add(1);
        doc.pageStates_->drop(names.Key);
        doc.bumpRevision();
      }
    } written{*this, names, writing};
    return folder_.ChangeFieldsInPlace(name, [&](TFileContentInfo& info) {
      if (info.Deleted || ansiToUtf16(info.URL) != URL) return false;
      changed_.store(true);
      info.State = Value;
      writing = true;
      return true;
    });
  } catch (const std::exception&) {
    return false;  // the common way meets the error again and handles it
  }
}

void TNimbDocument::DeletePage(const std::u16string& URL) {
  runWrite(URL, Op::Delete, dfState, nullptr);
}

void TNimbDocument::SetFields(const std::u16string& URL, const TLinkFields& Fields) {
  runWrite(URL, Op::Write, dfState, fieldsSetter(Fields));
}

struct TNimbDocument::NewRecord {
  PageNames Names;
  TFileContentInfo Info;
  bool Usable = false;  // else the common way writes it
};

void TNimbDocument::SetFieldsRun(const std::vector<std::pair<std::u16string, TLinkFields>>& Records) {
  if (Records.size() > 1) {
    // What a record needs but the document is made before the lock is taken:
    // the run holds it for the records' look-ups and appends alone.
    std::vector<NewRecord> made;
    made.reserve(Records.size());
    for (const auto& [url, fields] : Records) made.push_back(newRecord(url, fields));
    std::unique_lock lock(DocumentLock());
    struct Run {
      const TWorkFolder& folder;
      bool open = true;
      ~Run() {
        if (open) folder.EndAppendRun(false);
      }
    } run{folder_};
    // The writes that failed before, given back when the run's appends fail.
    const auto pendingBefore = pending_;
    folder_.BeginAppendRun();
    for (size_t i = 0; i < Records.size(); ++i) {
      const auto& [url, fields] = Records[i];
      if (!appendNewRecord(url, made[i])) runWrite(url, Op::Write, dfState, fieldsSetter(fields));
    }
    try {
      run.open = false;
      folder_.EndAppendRun();
      return;
    } catch (const std::exception&) {
      // None of the run's appends went in: the records are written one by one.
      pending_ = pendingBefore;
      forgetPageStates();
    }
  }
  for (const auto& [url, fields] : Records) SetFields(url, fields);
}

void TNimbDocument::PrepareFieldsRun(const std::vector<std::u16string>& URLs) { pageStates_->prepare(URLs); }

TNimbDocument::NewRecord TNimbDocument::newRecord(const std::u16string& URL, const TLinkFields& Fields) {
  NewRecord made;
  if (URL.empty()) return made;
  try {
    // A queued link's page is mostly new: its names are made, not looked up,
    // and not kept (the page's later reads and writes keep them).
    made.Names = pageStates_->preparedOrMade(URL);
    made.Info.URL = utf16ToAnsi(URL);
    // A URL the record spells otherwise names other page states as well.
    if (ansiToUtf16(made.Info.URL) != URL) return made;
    fieldsSetter(Fields)(made.Info);
    made.Usable = made.Info.State != lsDeleted;
  } catch (const std::exception&) {
    made.Usable = false;  // the common way meets the error again and handles it
  }
  return made;
}

bool TNimbDocument::appendNewRecord(const std::u16string& URL, const NewRecord& Made) {
  if (!Made.Usable) return false;
  try {
    TFileContentInfo found;
    const Located at = locate(URL, Made.Names.Name, found, false);
    // A record, a container file or kept changes of the slot: the common way.
    if (at.Exists || !at.NoRecord || keptAt(at.Name) != nullptr) return false;
    requireContainer();
    changed_.store(true);
    pageStates_->drop(Made.Names.Key);
    folder_.AppendRecord(at.Name, Made.Info);
  } catch (const std::exception&) {
    return false;  // nothing written: the common way meets the error again and handles it
  }
  bumpRevision();
  return true;
}

TNimbDocument::PageState TNimbDocument::stateAt(const Located& At, const TFileContentInfo& Info) {
  if (At.FromRecord) return {true, true, Info.Deleted, true, Info.State};
  if (At.Exists) return {true, false, false, HasTag(At.Tags, project::tagState), Info.State};
  return {};
}

bool TNimbDocument::pageIn(const PageState& Page, TNimbLinkStates States) {
  if (!Page.Exists) return false;
  const bool inStates = Page.State >= 0 && Page.State <= 6 && (States & (1u << Page.State)) != 0;
  if (Page.FromRecord) return !Page.Deleted && inStates;
  if ((States & kAllLinkStates) == kAllLinkStates || !Page.HasState) return true;
  return inStates;
}

bool TNimbDocument::Contains(const std::u16string& URL, TNimbLinkStates States) {
  if (URL.empty()) return false;
  try {
    return pageIn(pageState(URL), States);
  } catch (const std::exception&) {
    return false;
  }
}

bool TNimbDocument::locateIn(const std::u16string& URL, TNimbLinkStates States, TFileContentInfo& Info,
                             bool WithContent, Located& At) {
  const PageNames names = pageStates_->namesOf(URL);
  PageState page;
  // A page known to be absent or in another state is not read.
  if (pageStates_->find(names.Key, page) && !pageIn(page, States)) return false;
  const uint64_t moves = recordMoves_.load();
  At = locate(URL, names.Name, Info, WithContent);
  page = stateAt(At, Info);
  pageStates_->put(names.Key, page, &recordMoves_, moves);
  if (!pageIn(page, States)) return false;
  if (!At.FromRecord && !HasTag(At.Tags, project::tagDate)) Info.Date = TodayDate();
  return true;
}

std::optional<TFileContentInfo> TNimbDocument::GetPage(const std::u16string& URL, TNimbLinkStates States) {
  if (URL.empty()) return std::nullopt;
  try {
    std::shared_lock lock(DocumentLock());
    TFileContentInfo info;
    Located at;
    if (!locateIn(URL, States, info, true, at)) return std::nullopt;
    return info;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

// The content of a record that has none (a journal record).
class NoContent final : public TRecordContent {
public:
  uint64_t Size() const override { return 0; }
  size_t Read(uint64_t, char*, size_t) const override { return 0; }
};

}  // namespace

class TNimbDocument::ContainerContent final : public TRecordContent {
public:
  ContainerContent(TNimbDocument& Document, std::u16string Name, uint64_t Size)
      : document_(Document), name_(std::move(Name)), size_(Size) {}
  uint64_t Size() const override { return size_; }
  size_t Read(uint64_t Offset, char* Dest, size_t Count) const override {
    if (Offset >= size_) return 0;
    Count = size_t(std::min<uint64_t>(Count, size_ - Offset));
    std::shared_lock lock(DocumentLock());
    // A save may have rewritten the container meanwhile.
    std::unique_ptr<TVaultStream> stream;
    if (document_.storage_->Active()) stream = TVaultStream::OpenExisting(*document_.storage_, name_, 0x20);
    if (!stream || uint64_t(std::max<int64_t>(stream->GetSize64(), 0)) != size_)
      throw EProjectFileError("The stored file \"" + utf16ToUtf8(name_) + "\" changed while it was read");
    size_t done = 0;
    while (done < Count) {
      const uint32_t step = uint32_t(std::min<size_t>(Count - done, size_t(1) << 30));
      const uint32_t n = stream->ReadAt(int64_t(Offset + done), Dest + done, step);
      if (n == 0) throw EProjectFileError("Cannot read the stored file \"" + utf16ToUtf8(name_) + "\"");
      done += n;
    }
    return done;
  }

private:
  TNimbDocument& document_;
  std::u16string name_;
  uint64_t size_;
};

std::optional<TNimbDocument::TOpenPage> TNimbDocument::OpenPage(const std::u16string& URL, TNimbLinkStates States) {
  if (URL.empty()) return std::nullopt;
  try {
    std::shared_lock lock(DocumentLock());
    TOpenPage page;
    Located at;
    if (!locateIn(URL, States, page.Fields, false, at)) return std::nullopt;
    if (at.FromRecord) {
      auto file = std::make_unique<TRecordFile>();
      TFileContentInfo fields;
      if (!at.InJournal && file->Open(folder_.RecordPath(at.Name), fields))
        page.Content = std::move(file);
      else
        page.Content = std::make_unique<NoContent>();
    } else {
      const std::unique_ptr<TVaultStream> stream = TVaultStream::OpenExisting(*storage_, at.Name, 0x20);
      if (!stream) return std::nullopt;
      page.Content = std::make_unique<ContainerContent>(*this, at.Name,
                                                        uint64_t(std::max<int64_t>(stream->GetSize64(), 0)));
    }
    return page;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

TNimbDocument::PageState TNimbDocument::pageState(const std::u16string& URL) {
  const PageNames names = pageStates_->namesOf(URL);
  PageState page;
  if (pageStates_->find(names.Key, page)) return page;
  std::shared_lock lock(DocumentLock());
  TFileContentInfo info;
  // A store may move a record beside this read: what it read is kept only
  // if none did meanwhile.
  const uint64_t moves = recordMoves_.load();
  page = stateAt(locate(URL, names.Name, info, false), info);
  pageStates_->put(names.Key, page, &recordMoves_, moves);
  return page;
}

void TNimbDocument::forgetPageStates() {
  pageStates_->clear();
  bumpRevision();
}

namespace {
// Revisions are drawn from one sequence, so two documents never share one.
std::atomic<uint64_t> lastRevision{0};
}  // namespace

void TNimbDocument::bumpRevision() {
  revision_.store(lastRevision.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_release);
}

void TNimbDocument::ListFiles(std::vector<std::u16string>& List, const std::u16string& URL,
                              const std::u16string& Mask, bool ReturnURLs, bool ReadyOnly) {
  std::shared_lock lock(DocumentLock());
  const std::u16string mask = escapeMask(Mask);
  std::u16string prefix = URL.empty() ? std::u16string() : StorageNameOf(URL, u"");
  while (!prefix.empty() && prefix.back() == project::kPathSeparator) prefix.pop_back();

  // Records first; every record, listed or not, hides its container file.
  std::unordered_set<std::u16string> seen;
  auto listed = [&](const std::u16string& name, const TFileContentInfo& info) {
    if (info.Deleted || (ReadyOnly && info.State != lsReady)) return;
    List.push_back(ReturnURLs ? ansiToUtf16(info.URL) : name);
  };
  folder_.ForEachRecordWithJournal(
      [&](const TWorkFolder::TEntry& e) {
        seen.insert(e.Name);
        if (!maskMatches(mask, folded(lastPart(e.Name)))) return;
        TFileContentInfo info;
        if (ReadPageRecordFile(e.DiskPath, info, false)) listed(e.Name, info);
      },
      [&](const std::u16string& name, const TFileContentInfo& info) {
        seen.insert(name);
        if (maskMatches(mask, folded(lastPart(name)))) listed(name, info);
      },
      prefix);

  if (!storage_->Active()) return;
  if (!prefix.empty() && !StorageFileExists(*storage_, prefix)) return;
  // Each folder listed once, its sub-folders walked before its files; with
  // ReturnURLs or ReadyOnly the files' tags come with the listing.
  const bool withTags = ReturnURLs || ReadyOnly;
  std::vector<std::unique_ptr<VaultFolderListing>> listings;  // one per depth
  std::u16string name, key;
  const std::function<void(const std::u16string&, size_t)> walk = [&](const std::u16string& folder, size_t depth) {
    if (listings.size() <= depth) listings.push_back(std::make_unique<VaultFolderListing>());
    VaultFolderListing& listing = *listings[depth];
    storage_->ListFolder(folder, kFolderAttribute | kFileAttribute, withTags ? project::tagURL : 1,
                         withTags ? project::tagState : 0, listing);
    const std::u16string base = folder.empty() ? folder : folder + project::kPathSeparator;
    for (const VaultFolderListing::Entry& e : listing.entries)
      if (e.attributes & kFolderAttribute) walk(base + std::u16string(listing.name(e)), depth + 1);
    TFileContentInfo info;
    for (const VaultFolderListing::Entry& e : listing.entries) {
      if ((e.attributes & kFolderAttribute) || IsLinkFileTemp(listing.name(e)) ||
          !maskMatches(mask, folded(listing.name(e))))
        continue;
      name.assign(base).append(listing.name(e));
      if (!seen.empty()) {
        key = folded(name);
        if (seen.count(key)) continue;
      }
      std::u16string entry = name;
      if (withTags && e.result == 0) {
        try {
          info.URL.clear();
          info.State = 0;
          const TTagSet tags = RecordFromTags(listing, e, info);
          if (tags & kMayHaveLongFields) ReadLongFields(*storage_, name, info);
          if (ReadyOnly && HasTag(tags, project::tagState) && info.State != lsReady) continue;
          if (ReturnURLs && HasTag(tags, project::tagURL)) entry = ansiToUtf16(info.URL);
        } catch (const std::exception&) {
          // An unreadable container file is listed by its name.
        }
      }
      List.push_back(std::move(entry));
    }
  };
  walk(prefix, 0);
}

bool TNimbDocument::Open(const std::string& FileName, std::unique_ptr<TDocEvent> EndEvent) {
  // A save cut off, or a file cut short, is checked and repaired first.
  bool checked = SaveMarkerExists(FileName) || ProjectFileCutShort(FileName);
  if (checked) checkAndRepair(FileName);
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
    endEvent_ = std::move(EndEvent);
    stop_.store(false);
    loadDone_.store(false);
    loadError_.clear();
    if (OnLoadBegin) OnLoadBegin(*this);
    loadThread_ = std::thread([this] {
      loadBody();
      mainThreadInvoker().invoke([this] { endLoad(); });
      loadDone_.store(true);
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
  void TakeInline(std::function<bool(const T&)> Take) { inline_ = std::move(Take); }

private:
  const size_t room_, wakeAt_;
  std::mutex mutex_;
  std::condition_variable hasItem_, hasRoom_;
  std::deque<T> items_;
  std::deque<T> taken_;  // the taker's, taken all at once
  int putWaiting_ = 0, getWaiting_ = 0;
  bool ended_ = false, stopped_ = false;
  std::function<bool(const T&)> inline_;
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
};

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

}  // namespace

// One load's walk over the project's pages. The pages are those ListFiles
// gives for the whole project: the records first, then the container's files
// that no record hides. Each record is read once, and each container folder
// is listed with its files' tags, so no file is looked up by its path.
//
// The container's top folders are split in two halves listed at once: the
// first through the document's storage, a few folders ahead of the links
// made here; the second through a read-only storage of its own on the same
// file, its links made ahead in its own thread. The load reads only, so both
// see the same container. The total for the progress is known once both
// halves are listed; the steps before it are reported then, in order.
struct TNimbDocument::LoadRun {
  // A page's link made ahead, or why it could not be.
  struct TMadePage {
    RestoredLink Link;
    std::string Error;
  };
  // One container folder listed, its sub-folders handed over before it.
  // Made: the links of its pages, made ahead by the second half's thread
  // (one per page, none for a named file); otherwise Listing holds them.
  struct TListed {
    std::u16string Base;  // the folder's path and a separator; empty at the root
    size_t Depth = 0;
    std::unique_ptr<VaultFolderListing> Listing;
    std::vector<TMadePage> Made;
    bool HasMade = false;
    std::string Error;  // the listing failed: the walk ends here
  };
  // A half: its storage, its folders' hand-over and how many pages it found.
  struct THalf {
    THandOver<TListed> Queue;
    TSpareListings Spares;
    std::atomic<size_t> Pages{0};
    THalf(size_t Room, size_t WakeAt) : Queue(Room, WakeAt) {}
  };

  explicit LoadRun(TNimbDocument& Doc) : doc(Doc) {}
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

  // Lists Folder and those below it, handing each over once its sub-folders
  // are; false once the walk ended early.
  bool listFolder(TVaultStorage& storage, THalf& half, bool isSecond, const std::u16string& folder, size_t depth,
                  TFileContentInfo& info, std::u16string& key);
  // Lists one half of the container's top folders (the second also hands
  // over the root's own files last).
  void listHalf(TVaultStorage& storage, THalf& half, bool isSecond);
  // A half's thread: it ends its hand-over however the walk ends.
  void runHalf(TVaultStorage& storage, THalf& half, bool isSecond);
  // The second half's own storage: read-only, on the same file. Without it
  // both halves share the document's.
  TVaultStorage& secondStorage();

  // Reports the steps taken so far, once the total is known.
  void report();
  void advance();
  void restore(const RestoredLink& r, bool FromRecord);
  // Hands the records' links over; false when the load was stopped.
  bool restoreRecords();
  // Takes one folder's pages; false ends the walk.
  bool take(const TListed& item);
  // Takes a half's folders in order; false ends the walk.
  bool takeHalf(THalf& half, std::thread& lister, bool isSecond);

  TNimbDocument& doc;
  std::vector<RestoredLink> fromRecords;
  std::unordered_set<std::u16string> hidden;  // every record, listed or not, hides its container file
  std::string recordsError;
  bool recordsRead = false;
  // The first half's taker keeps up with it; the second half runs ahead.
  THalf first{16, 8}, second{SIZE_MAX, 8};
  std::atomic<int> halvesListed{0};
  // The records are read before a half counts its pages (they hide some).
  std::mutex recordsMutex;
  std::condition_variable recordsDoneChanged;
  enum { rsReading, rsRead, rsFailed } recordsState = rsReading;
  std::unique_ptr<TVaultStorage> own;
  bool container = false;
  // The progress: records restored first, then the container's pages.
  size_t records = 0, done = 0, reported = 0, total = 0;
  bool totalKnown = false;
  int lastPercent = -1;
  // The main thread's scratch while it takes the container's pages.
  TFileContentInfo info;
  std::u16string key;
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
  std::shared_lock lock(DocumentLock());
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

bool TNimbDocument::LoadRun::listFolder(TVaultStorage& storage, THalf& half, bool isSecond,
                                        const std::u16string& folder, size_t depth, TFileContentInfo& info,
                                        std::u16string& key) {
  if (doc.stop_.load()) return false;
  TListed item;
  item.Base = folder.empty() ? folder : folder + project::kPathSeparator;
  item.Depth = depth;
  std::unique_ptr<VaultFolderListing> listing = half.Spares.Take();
  VaultFolderListing& into = *listing;
  try {
    // Files at the root are named files: no tags needed.
    storage.ListFolder(folder, kFolderAttribute | kFileAttribute, depth ? project::kFirstLinkTag : 1,
                       depth ? project::kLastLinkTag : 0, into);
  } catch (const std::exception& e) {
    item.Error = e.what();
    (void)half.Queue.Put(std::move(item));
    return false;
  }
  // The root's sub-folders are the halves'.
  if (depth > 0)
    for (const VaultFolderListing::Entry& e : into.entries)
      if ((e.attributes & kFolderAttribute) &&
          !listFolder(storage, half, isSecond, childPath(folder, into.name(e)), depth + 1, info, key))
        return false;
  size_t pages = 0;
  for (const VaultFolderListing::Entry& e : into.entries) {
    if ((e.attributes & kFolderAttribute) || IsLinkFileTemp(into.name(e)) || isHidden(item.Base, into.name(e), key))
      continue;
    ++pages;
    if (!isSecond) continue;
    TMadePage& page = item.Made.emplace_back();
    if (depth == 0) continue;
    try {
      if (e.result != 0) throw Exception(storageErrorText(e.result));
      clearTagFields(info);
      const TTagSet tags = RecordFromTags(into, e, info);
      if (tags & kMayHaveLongFields) ReadLongFields(storage, item.Base + std::u16string(into.name(e)), info);
      page.Link = linkFromTags(info, tags);
    } catch (const std::exception& error) {
      page.Error = error.what();
    }
  }
  half.Pages.fetch_add(pages);
  item.HasMade = isSecond;
  // The second half's listing is done with: it is listed into again.
  if (isSecond) half.Spares.Give(std::move(listing));
  else item.Listing = std::move(listing);
  return half.Queue.Put(std::move(item));
}

void TNimbDocument::LoadRun::listHalf(TVaultStorage& storage, THalf& half, bool isSecond) {
  if (!awaitRecords()) return;
  VaultFolderListing root;
  try {
    storage.ListFolder(u"", kFolderAttribute, 1, 0, root);
  } catch (const std::exception& e) {
    TListed item;
    item.Error = e.what();
    (void)half.Queue.Put(std::move(item));
    return;
  }
  std::vector<std::u16string> folders;
  for (const VaultFolderListing::Entry& e : root.entries)
    if (e.attributes & kFolderAttribute) folders.emplace_back(root.name(e));
  TFileContentInfo info;
  std::u16string key;
  const size_t middle = (folders.size() + 1) / 2;
  const size_t from = isSecond ? middle : 0, to = isSecond ? folders.size() : middle;
  for (size_t i = from; i < to; ++i)
    if (!listFolder(storage, half, isSecond, folders[i], 1, info, key)) return;
  if (isSecond) (void)listFolder(storage, half, isSecond, u"", 0, info, key);
}

void TNimbDocument::LoadRun::runHalf(TVaultStorage& storage, THalf& half, bool isSecond) {
  listHalf(storage, half, isSecond);
  halvesListed.fetch_add(1);
  half.Queue.End();
}

TVaultStorage& TNimbDocument::LoadRun::secondStorage() {
  try {
    auto storage = std::make_unique<TVaultStorage>();
    SetupProjectStorage(*storage);
    storage->SetReadOnly(true);
    storage->SetFileName(doc.storage_->FileName());
    storage->Open(omOpenExisting);
    own = std::move(storage);
    return *own;
  } catch (const std::exception&) {
    return *doc.storage_;
  }
}

void TNimbDocument::LoadRun::report() {
  if (!totalKnown) {
    if (container && halvesListed.load() < 2) return;
    total = records + first.Pages.load() + second.Pages.load();
    totalKnown = true;
  }
  for (; reported < done; ++reported) {
    const size_t i = reported;
    const double left = i + 1 < total ? double(total - i - 1) : 0.0;
    const int percent = int(std::nearbyint(100.0 - left / double(total) * 100.0));
    if (percent != lastPercent) {
      lastPercent = percent;
      const std::string text = "Loading..." + std::to_string(percent) + " %";
      mainThreadInvoker().invoke([&] { doc.OnLoadProgress(doc, text, uint8_t(percent)); });
    }
  }
}

void TNimbDocument::LoadRun::advance() {
  ++done;
  if (doc.OnLoadProgress) report();
}

void TNimbDocument::LoadRun::restore(const RestoredLink& r, bool FromRecord) {
  if (!r.Link || r.Link->LinkText().empty() || r.Link->BaseURL().empty()) return;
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

bool TNimbDocument::LoadRun::take(const TListed& item) {
  if (!item.Listing && !item.HasMade) {
    noteError(item.Error);
    return false;
  }
  if (item.HasMade) {
    for (const TMadePage& page : item.Made) {
      if (doc.stop_.load()) return false;
      if (!page.Error.empty()) noteError(page.Error);
      restore(page.Link, false);
      advance();
    }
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
        if (e.result != 0) throw Exception(storageErrorText(e.result));
        clearTagFields(info);
        const TTagSet tags = RecordFromTags(listing, e, info);
        if (tags & kMayHaveLongFields) ReadLongFields(*doc.storage_, item.Base + std::u16string(listing.name(e)), info);
        restore(linkFromTags(info, tags), false);
      } catch (const std::exception& error) {
        noteError(error.what());
      }
    }
    advance();
  }
  return true;
}

bool TNimbDocument::LoadRun::takeHalf(THalf& half, std::thread& lister, bool isSecond) {
  if (!lister.joinable()) {
    // Listed here: each folder is taken as it is listed.
    bool taking = true;
    half.Queue.TakeInline([&](const TListed& item) { return taking = take(item); });
    runHalf(isSecond ? secondStorage() : *doc.storage_, half, isSecond);
    return taking;
  }
  TListed item;
  while (half.Queue.Get(item)) {
    if (!take(item)) return false;
    if (item.Listing) half.Spares.Give(std::move(item.Listing));
  }
  return true;
}

void TNimbDocument::LoadRun::Run() {
  container = doc.storage_->Active();
  std::thread reader, firstLister, secondLister;
  try {
    reader = std::thread([this] {
      readRecords();
      recordsDone(recordsRead);
    });
    if (container) {
      firstLister = std::thread([this] { runHalf(*doc.storage_, first, false); });
      secondLister = std::thread([this] { runHalf(secondStorage(), second, true); });
    }
  } catch (const std::system_error&) {
    // No thread to spare: what has none runs here, one after the other.
  }
  // The threads end however the load ends.
  struct Finish {
    THalf& first;
    THalf& second;
    std::thread* threads[3];
    ~Finish() {
      first.Queue.Stop();
      second.Queue.Stop();
      for (std::thread* t : threads)
        if (t->joinable()) t->join();
    }
  } finish{first, second, {&reader, &firstLister, &secondLister}};

  try {
    if (doc.OnLoadFiles) doc.OnLoadFiles(doc.docName_, doc, *doc.storage_);
  } catch (const std::exception& e) {
    // The controller's own files; the links are loaded all the same.
    noteError(e.what());
  }
  if (reader.joinable()) {
    reader.join();
  } else {
    readRecords();
    recordsDone(recordsRead);
  }
  if (!recordsError.empty()) noteError(recordsError);
  if (!recordsRead || !restoreRecords() || !container) return;
  if (takeHalf(first, firstLister, false) && takeHalf(second, secondLister, true) && doc.OnLoadProgress) report();
}

void TNimbDocument::loadBody() {
  forgetPageStates();  // a repair or another file may have changed every page
  LoadRun run(*this);
  run.Run();
}

void TNimbDocument::endLoad() {
  forgetPageStates();
  if (!loadError_.empty() && OnLoadError) OnLoadError(*this, loadError_);
  if (OnLoadEnd) OnLoadEnd(*this);
  status_.store(dsReady);
  changed_.store(false);
  newFile_.store(false);
  if (auto event = std::move(endEvent_)) event->Execute();
}

namespace {

// Puts the pages of the closed project file whose content a repair or a cut-off
// save damaged back in the Queue; how many. An encrypted file is left alone.
int64_t queueDamagedPagesOf(const std::string& FileName) {
  TVaultStorage storage;
  SetupProjectStorage(storage);
  storage.SetFileName(utf8ToUtf16(FileName));
  try {
    storage.Open(omOpenExisting);
  } catch (const std::exception&) {
    return 0;
  }
  int64_t queued = 0;
  try {
    queued = QueueDamagedPages(storage);
  } catch (const std::exception&) {
    // What could not be looked at is left as it is.
  }
  storage.Close();
  return queued;
}

std::string damagedPagesText(int64_t Queued) {
  if (Queued <= 0) return {};
  return " " + std::to_string(Queued) + (Queued == 1 ? " page was" : " pages were") +
         " damaged and will be downloaded again.";
}

}  // namespace

bool TNimbDocument::checkAndRepair(const std::string& FileName) {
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
  if (faults == 0) {
    // A save that did not end may have left pages of sound structure with
    // other bytes than they were saved with.
    const int64_t queued = SaveMarkerExists(FileName) ? queueDamagedPagesOf(FileName) : 0;
    RemoveSaveMarker(FileName);
    if (queued > 0)
      ShowMessageDlg("The project was not closed properly." + damagedPagesText(queued), mtInformation, mbOk, 0, "");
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
  const int64_t queued = queueDamagedPagesOf(FileName);
  RemoveSaveMarker(FileName);
  ShowMessageDlg("The project was not closed properly. It was checked and repaired; the damaged file was kept as " +
                     damaged + "." + damagedPagesText(queued),
                 mtInformation, mbOk, 0, "");
  return true;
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
  while (!pumpingWait([this] { return loadDone_.load(); }, std::chrono::seconds(60))) {
  }
  loadThread_.join();
}

}  // namespace mv
