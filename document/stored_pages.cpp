#include "document/stored_pages.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include <zlib.h>

#include "document/project_file.h"
#include "document/project_format.h"
#include "engine/fetch_content.h"
#include "foundation/ansi.h"
#include "foundation/fnv_hash.h"
#include "foundation/local_path.h"
#include "foundation/main_thread_invoker.h"
#include "storage/name_case_table.h"
#include "storage/vault_storage.h"

namespace mv {

namespace {

using project::kFileAttribute;
using project::kFolderAttribute;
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

struct TStoredPages::WriteErrorState {
  std::mutex mutex;
  int64_t count = 0;
  std::string first;
};

// Pages reads found damaged: those not told yet, whether a telling is posted,
// and every page found, each told once.
struct TStoredPages::DamageState {
  std::mutex mutex;
  std::vector<std::u16string> found;
  bool posted = false;
  std::unordered_set<std::u16string> told;
};

EPageDamaged::EPageDamaged(std::u16string URL, const std::string& Why)
    : Exception("The stored page \"" + utf16ToUtf8(URL) + "\" is damaged: " + Why), url_(std::move(URL)) {}

namespace {

// What names one page: its storage name and what tells it apart from the other
// pages of that name (StoredUrlIs), kept as two unrelated 64-bit hashes of the
// two (the text is a few hundred bytes, held for every page asked about). Two
// pages share both with a chance far below that of a disk's undetected error.
struct PageKey {
  uint64_t High = 0, Low = 0;
  bool operator==(const PageKey&) const = default;
};
struct PageKeyHash {
  size_t operator()(const PageKey& Key) const { return size_t(Key.Low); }
};

PageKey pageKeyOf(const std::u16string& Name, const std::u16string& URL) {
  const std::u16string text = folded(Name) + u'\n' + StoredPageKey(URL);
  PageKey key;
  key.High = std::hash<std::u16string>()(text);
  key.Low = Fnv1a64(text.data(), text.size() * sizeof(char16_t));
  return key;
}

struct PageNames {
  std::u16string Name;  // the storage name (slot 1)
  PageKey Key;          // pageKeyOf
  size_t Host = 0;      // the hash of StoredHostKey: the hosts of a key's pages
};

}  // namespace

// Storage names and page keys by URL (neither ever changes) and page states by
// page key. A write drops its page's state under the document's write
// lock, and a state is only put in while a read lock is held, so a state found
// here without the document lock is never older than the last write that has
// ended.
struct TStoredPages::PageStateCache {
  static constexpr size_t kShards = 64;
  // Per shard: the storage names kept, the states of pages stored nowhere, and
  // all states. A shard over a bound forgets that part. A page's names are
  // asked for close together (its links found, its fetch, its store): 2,048
  // kept cost no time over 16,384, and a tenth of a 10,000-page crawl's memory.
  static constexpr size_t kMaxNames = 32;
  static constexpr size_t kMaxAbsent = 4096;
  static constexpr size_t kMaxStates = 65536;

  struct alignas(64) Shard {
    std::shared_mutex mutex;
    std::unordered_map<std::u16string, PageNames> names;
    std::unordered_map<PageKey, PageState, PageKeyHash> states;
    size_t absent = 0;
  };
  Shard shards[kShards];

  static Shard& shardOf(Shard* all, const std::u16string& Key, size_t& Hash) {
    Hash = std::hash<std::u16string>()(Key);
    return all[(Hash ^ (Hash >> 17)) % kShards];
  }
  static Shard& shardOf(Shard* all, const PageKey& Key, size_t& Hash) {
    Hash = size_t(Key.Low);
    return all[(Key.High ^ (Key.High >> 17)) % kShards];
  }

  // The names made afresh, neither looked up nor kept.
  static PageNames madeNames(const std::u16string& URL) {
    PageNames names{StorageNameOf(URL), {}};
    names.Key = pageKeyOf(names.Name, URL);
    names.Host = std::hash<std::u16string>()(StoredHostKey(URL));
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

  // The pages of one key on hosts that share a storage name share its entry:
  // it holds the state as the host asked last found it.
  bool find(const PageNames& Names, PageState& State) {
    size_t hash = 0;
    Shard& shard = shardOf(shards, Names.Key, hash);
    std::shared_lock lock(shard.mutex);
    const auto it = shard.states.find(Names.Key);
    if (it == shard.states.end() || it->second.Host != Names.Host) return false;
    State = it->second;
    return true;
  }

  // Kept only while Generation still holds Seen (no store has moved a
  // record since the state was read), when given.
  void put(const PageNames& Names, PageState State, const std::atomic<uint64_t>* Generation = nullptr,
           uint64_t Seen = 0) {
    const PageKey& Name = Names.Key;
    State.Host = Names.Host;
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

  void drop(const PageKey& Name) {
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

TStoredPages::TStoredPages(const std::string& FolderPath)
    : folder_(FolderPath),
      storage_(std::make_unique<TVaultStorage>()),
      pageStates_(std::make_unique<PageStateCache>()),
      writeErrors_(std::make_shared<WriteErrorState>()),
      damage_(std::make_shared<DamageState>()) {
  bumpRevision();
  SetupProjectStorage(*storage_);
}

TStoredPages::~TStoredPages() = default;

bool TStoredPages::containerHas(const std::u16string& Name) {
  return storage_->Active() && StorageFileExists(*storage_, Name);
}

void TStoredPages::requireContainer() const {
  // A page that may lie in a project file that is not open is never written
  // without it.
  if (!storage_->Active() && !docName_.empty())
    throw EProjectFileError("The project file \"" + docName_ + "\" is not open");
}

TStoredPages::Located TStoredPages::locate(const std::u16string& URL, const std::u16string& Base,
                                             TFileContentInfo& Info, bool WithContent, bool OrHostTwin) {
  // The first page of the same path on another host of the name, for a read
  // that finds none of its own host.
  std::optional<std::pair<Located, TFileContentInfo>> twin;
  auto isTwin = [&](const TFileContentInfo& Found) {
    return OrHostTwin && !twin && !Found.Deleted && StoredUrlIs(Found.URL, URL);
  };
  auto freeSlot = [&](const Located& At) {
    if (!twin) {
      Info = TFileContentInfo();
      return At;
    }
    Info = std::move(twin->second);
    return twin->first;
  };
  Located at;
  for (int slot = 1;; ++slot) {
    at.Name = StorageSlotName(Base, slot);
    at.Slot = slot;
    Info = TFileContentInfo();
    at.NoRecord = false;
    at.Digest.reset();
    // A record hides the container's file of its name.
    if (folder_.ReadRecord(at.Name, Info, WithContent, &at.InJournal)) {
      if (!StoredUrlIsExactly(Info.URL, URL)) {
        if (isTwin(Info)) {
          Located found = at;
          found.Exists = found.FromRecord = true;
          twin.emplace(found, std::move(Info));
          continue;
        }
        if (!Info.Deleted || keptForOther(at.Name, URL)) continue;
        return freeSlot(at);
      }
      at.Exists = at.FromRecord = true;
      return at;
    }
    at.NoRecord = true;
    // One path lookup for the tags, one open for tags and content.
    const bool held = storage_->Active() && (WithContent ? ReadStorageRecordIfAny(*storage_, at.Name, Info, at.Tags,
                                                                                  [&](const TFileContentInfo& Found) {
                                                                                    return StoredUrlIs(Found.URL, URL);
                                                                                  },
                                                                                  &at.Digest)
                                                         : ReadStorageTagsIfAny(*storage_, at.Name, Info, at.Tags,
                                                                                &at.Digest));
    if (!held) {
      Info = TFileContentInfo();
      // A page the disk has not taken yet holds its slot all the same.
      if (keptForOther(at.Name, URL)) continue;
      return freeSlot(at);
    }
    if (!StoredUrlIsExactly(Info.URL, URL)) {
      if (isTwin(Info)) {
        Located found = at;
        found.Exists = true;
        twin.emplace(found, std::move(Info));
      }
      continue;
    }
    at.Exists = true;
    return at;
  }
}

std::u16string TStoredPages::slotOf(const std::u16string& URL, const std::u16string& Base) {
  try {
    ReadLock<LinksLock> lock(DocumentLock());
    TFileContentInfo fields;
    return locate(URL, Base, fields, false).Name;
  } catch (const std::exception&) {
    return Base;
  }
}

std::vector<TStoredPages::TPendingStep>* TStoredPages::keptAt(const std::u16string& Name) {
  if (pending_.empty()) return nullptr;
  if (const auto it = pending_.find(Name); it != pending_.end()) return &it->second;
  // The slot as another URL of its storage name spells it.
  const std::u16string key = folded(Name);
  for (auto& [name, steps] : pending_)
    if (folded(name) == key) return &steps;
  return nullptr;
}

bool TStoredPages::keptForOther(const std::u16string& Name, const std::u16string& URL) {
  const std::vector<TPendingStep>* steps = keptAt(Name);
  if (!steps) return false;
  TFileContentInfo info;
  for (const TPendingStep& step : *steps) step(info);
  return !StoredUrlIsExactly(info.URL, URL);
}

void TStoredPages::dropPage(const std::string& URL) {
  if (!URL.empty()) pageStates_->drop(pageStates_->namesOf(ansiToUtf16(URL)).Key);
}

void TStoredPages::fillSlot(const std::u16string& Base, const Located& Freed) {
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

bool TStoredPages::runRead(const std::u16string& URL, TDocField F, TFileContentInfo& Info) {
  try {
    const std::u16string base = pageStates_->namesOf(URL).Name;
    ReadLock<LinksLock> lock(DocumentLock());
    const Located at = locate(URL, base, Info, F == dfContent, true);
    if (!at.Exists) return false;
    if (!at.FromRecord && !HasTag(at.Tags, project::tagDate)) Info.Date = TodayDate();
    return true;
  } catch (const std::exception&) {
    Info = TFileContentInfo();
    return false;
  }
}

void TStoredPages::runWrite(const std::u16string& URL, Op Kind, TDocField,
                             std::function<void(TFileContentInfo&)> Set) {
  if (URL.empty()) return;
  try {
    writeRecord(URL, Kind, std::move(Set), true);
  } catch (const std::exception& e) {
    writeFailed(fieldError(e));
  }
}

void TStoredPages::writeRecord(const std::u16string& URL, Op Kind, std::function<void(TFileContentInfo&)> Set,
                                bool KeepUnwritten) {
  changed_.store(true);
  WriteLock<LinksLock> lock(DocumentLock());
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

bool TStoredPages::writeSteps(const std::u16string& Name, TPendingStep* Step, const TFileContentInfo* Known,
                               bool NoRecord) {
  auto apply = [&](TFileContentInfo& info) {
    if (const auto it = pending_.find(Name); it != pending_.end())
      for (const TPendingStep& earlier : it->second) earlier(info);
    if (Step) (*Step)(info);
  };
  // The page a slot held before, when a deleted one's record or file is
  // there: the write starts afresh.
  auto another = [](const std::string& Was, const TFileContentInfo& info) {
    return !Was.empty() && !info.URL.empty() && !StoredUrlIsExactly(Was, ansiToUtf16(info.URL));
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
    if (info.Content || !StoredUrlIsExactly(was, ansiToUtf16(info.URL)))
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
    if (content && !info.Content && StoredUrlIsExactly(was, ansiToUtf16(info.URL)))
      folder_.PrepareRecord(Name, info, content.get()).Commit();
    else if (!content && !info.Content && !info.Deleted)
      folder_.AppendRecord(Name, info);  // a new page without content (a queued link's): no file yet
    else
      folder_.WriteRecord(Name, info);
  }
  pending_.erase(Name);
  return info.Deleted;
}

std::string TStoredPages::writeUnwritten() {
  WriteLock<LinksLock> lock(DocumentLock());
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

std::u16string TStoredPages::readFields(const std::u16string& URL, TFileContentInfo& Info, bool* InJournal) {
  return readFields(URL, pageStates_->namesOf(URL).Name, Info, InJournal);
}

std::u16string TStoredPages::readFields(const std::u16string& URL, const std::u16string& Base, TFileContentInfo& Info,
                                         bool* InJournal) {
  const Located at = locate(URL, Base, Info, false);
  if (InJournal) *InJournal = at.Exists && at.InJournal;
  if (!at.FromRecord) requireContainer();
  if (at.Exists && !at.FromRecord && !HasTag(at.Tags, project::tagDate)) Info.Date = TodayDate();
  if (const auto it = pending_.find(at.Name); it != pending_.end())
    for (const TPendingStep& earlier : it->second) earlier(Info);
  return at.Name;
}

void TStoredPages::StorePage(const std::u16string& URL, const std::u16string& ContentType, TDateTime Date,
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

void TStoredPages::storeFetched(const std::u16string& URL, const FetchContent& Content,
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
  const PageKey& key = names.Key;
  const TFetchedContent source(Content);
  TFileContentInfo base;
  std::u16string name;
  uint64_t seen = 0;
  // The fields are read beside the other readers and stores' reads: only a
  // record that takes its content in place needs the write lock here.
  bool inJournal = false;
  // The work folder the content is written into: Save As may move it meanwhile.
  std::optional<TWorkFolder> folder;
  {
    ReadLock<LinksLock> lock(DocumentLock());
    // Before the read: a store moving a record meanwhile moves it after.
    seen = Revision();
    name = readFields(URL, names.Name, base, &inJournal);
    folder.emplace(folder_);
  }
  if (base.State == lsQueue && !inJournal) {
    // A record that waits for its first content (a queued link's) takes it in
    // place: no new file, no rename over the old one. Only a queued link's: a
    // cut-off write leaves bytes after its fields that no reader takes for a
    // stored page. A journal record has no file to take it.
    mv::MutexLock turn(storeTurn_);
    WriteLock<LinksLock> lock(DocumentLock());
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
    folder.emplace(folder_);
  } else {
    apply(base);
  }
  // Else the content goes into a new record file without the document lock,
  // over the fields as they were; the file takes the record's place only if
  // they still are, in the same slot.
  // Save As may move the folder under the write: a file it could not make or
  // write because its folder went is written again in the folder's new place.
  auto prepare = [&]() -> TWorkFolder::TPreparedRecord {
    for (;;) {
      try {
        return folder->PrepareRecord(name, base, &source);
      } catch (const EProjectFileError&) {
        ReadLock<LinksLock> lock(DocumentLock());
        if (folder->Path() == folder_.Path()) throw;
        folder.emplace(folder_);
      }
    }
  };
  TWorkFolder::TPreparedRecord prepared = prepare();
  // The slot the file goes to, under the document lock. Every write of a
  // record moves the revision, which a save's steps do only at its end: with
  // neither since, the fields and the slot are as read, and are not read again.
  auto slotNow = [&] {
    // The folder moved with the file in it: the file goes in there.
    if (folder->Path() != folder_.Path()) {
      folder_.Rebase(prepared, name);
      folder.emplace(folder_);
    }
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
    ReadLock<LinksLock> lock(DocumentLock());
    try {
      const std::u16string slot = slotNow();
      // Kept changes of the slot leave with this write: that needs the write lock.
      if (pending_.count(slot) == 0) {
        struct Moved {
          TStoredPages& doc;
          const PageKey& key;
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
    WriteLock<LinksLock> lock(DocumentLock());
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

bool TStoredPages::ReadContent(const std::u16string& URL, const std::function<void(std::string_view Block)>& Block) {
  if (URL.empty()) return false;
  const std::u16string base = pageStates_->namesOf(URL).Name;
  ReadLock<LinksLock> lock(DocumentLock());
  TFileContentInfo info;
  const Located at = locate(URL, base, info, false, true);
  if (!at.Exists) return false;
  if (at.FromRecord) return folder_.ReadRecordContent(at.Name, Block);
  ReadStorageContent(*storage_, at.Name, Block);
  return true;
}

void TStoredPages::writeFailed(const std::string& Error) {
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
    if (alive.lock()) writeErrorRaised(Error);
  });
}

TStoredPages::TWriteErrors TStoredPages::TakeWriteErrors() {
  std::lock_guard guard(writeErrors_->mutex);
  TWriteErrors out{writeErrors_->count, writeErrors_->first};
  writeErrors_->count = 0;
  writeErrors_->first.clear();
  return out;
}

std::optional<std::string> TStoredPages::GetContent(const std::u16string& URL) {
  if (URL.empty()) return std::nullopt;
  const std::optional<TFileContentInfo> page = GetPage(URL);
  if (!page || !page->Content) return std::string();
  return std::move(*page->Content);
}

std::optional<TFileContentInfo> TStoredPages::GetPage(const std::u16string& URL) {
  try {
    return ReadCheckedPage(URL);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<TFileContentInfo> TStoredPages::ReadCheckedPage(const std::u16string& URL, TNimbLinkStates States) {
  TFileContentInfo info;
  if (!readWhole(URL, States == kAllLinkStates ? std::nullopt : std::optional(States), info)) return std::nullopt;
  return info;
}

bool TStoredPages::readWhole(const std::u16string& URL, std::optional<TNimbLinkStates> States,
                             TFileContentInfo& Info) {
  if (URL.empty()) return false;
  std::string why;
  bool container = false, ready = false;
  try {
    ReadLock<LinksLock> lock(DocumentLock());
    Located at;
    if (States) {
      if (!locateIn(URL, *States, Info, true, at)) return false;
    } else {
      at = locate(URL, pageStates_->namesOf(URL).Name, Info, true, true);
      if (!at.Exists) return false;
      if (!at.FromRecord && !HasTag(at.Tags, project::tagDate)) Info.Date = TodayDate();
    }
    if (at.FromRecord || !at.Digest || !Info.Content || ContentDigest(*Info.Content) == *at.Digest) return true;
    container = true;
    ready = HasTag(at.Tags, project::tagState) && Info.State == lsReady;
    why = "its bytes are not those it was stored with";
  } catch (const std::exception& e) {
    why = e.what();
    // Where it lies, as far as its fields tell.
    try {
      const PageState page = pageState(URL);
      container = !page.FromRecord;
      ready = container && page.HasState && page.State == lsReady;
    } catch (const std::exception&) {
      container = true;
    }
  }
  Info = TFileContentInfo();
  if (container) pageDamaged(URL, ready);
  throw EPageDamaged(URL, why);
}

void TStoredPages::pageDamaged(const std::u16string& URL, bool Ready) {
  // Queued without the bytes it holds: they are not the page's, and may not
  // even be read to be copied. The write's own failure is counted and told as
  // every write's is.
  if (Ready)
    runWrite(URL, Op::Write, dfState, [](TFileContentInfo& r) {
      r.State = lsQueue;
      r.Content = std::string();
    });
  {
    std::lock_guard guard(damage_->mutex);
    if (!damage_->told.insert(URL).second) return;
    damage_->found.push_back(URL);
    if (damage_->posted) return;
    damage_->posted = true;
  }
  std::weak_ptr<DamageState> alive = damage_;
  mainThreadInvoker().post([this, alive] {
    const std::shared_ptr<DamageState> state = alive.lock();
    if (!state) return;
    std::vector<std::u16string> found;
    {
      std::lock_guard guard(state->mutex);
      found.swap(state->found);
      state->posted = false;
    }
    pagesDamaged(found);
  });
}

std::u16string TStoredPages::GetContentType(const std::u16string& URL) {
  TFileContentInfo info;
  if (URL.empty() || !runRead(URL, dfContentType, info)) return {};
  return ansiToUtf16(info.ContentType);
}

double TStoredPages::GetDate(const std::u16string& URL) {
  TFileContentInfo info;
  if (URL.empty() || !runRead(URL, dfDate, info)) return 0;
  return info.Date;
}

std::u16string TStoredPages::GetParentURL(const std::u16string& URL) {
  TFileContentInfo info;
  if (URL.empty() || !runRead(URL, dfBaseURL, info)) return {};
  return ansiToUtf16(info.BaseURL);
}

int32_t TStoredPages::GetLevel(const std::u16string& URL) {
  TFileContentInfo info;
  if (URL.empty() || !runRead(URL, dfLevel, info)) return 0;
  return info.Level;
}

int32_t TStoredPages::GetSize(const std::u16string& URL) {
  TFileContentInfo info;
  if (URL.empty() || !runRead(URL, dfSize, info)) return 0;
  return info.Size;
}

TNimbLinkState TStoredPages::GetLinkState(const std::u16string& URL) {
  TFileContentInfo info;
  if (URL.empty() || !runRead(URL, dfState, info)) return lsReady;
  return TNimbLinkState(info.State);
}

void TStoredPages::SetContent(const std::u16string& URL, std::string_view Content) {
  runWrite(URL, Op::Write, dfContent, [c = std::string(Content)](TFileContentInfo& r) { r.Content = c; });
}
void TStoredPages::SetContent(const std::u16string& URL, const FetchContent& Content) {
  if (URL.empty()) return;
  try {
    storeFetched(URL, Content, [](TFileContentInfo&) {});
  } catch (const std::exception& e) {
    writeFailed(fieldError(e));
  }
}
void TStoredPages::SetContentType(const std::u16string& URL, const std::u16string& Value) {
  runWrite(URL, Op::Write, dfContentType, [v = utf16ToAnsi(Value)](TFileContentInfo& r) { r.ContentType = v; });
}
void TStoredPages::SetDate(const std::u16string& URL, double Value) {
  runWrite(URL, Op::Write, dfDate, [Value](TFileContentInfo& r) { r.Date = Value; });
}
void TStoredPages::SetParentURL(const std::u16string& URL, const std::u16string& Value) {
  runWrite(URL, Op::Write, dfBaseURL, [v = utf16ToAnsi(Value)](TFileContentInfo& r) { r.BaseURL = v; });
}
void TStoredPages::SetErrorText(const std::u16string& URL, const std::u16string& Value) {
  runWrite(URL, Op::Write, dfErrorText, [v = utf16ToAnsi(Value)](TFileContentInfo& r) { r.ErrorText = v; });
}
void TStoredPages::SetLevel(const std::u16string& URL, int32_t Value) {
  runWrite(URL, Op::Write, dfLevel, [Value](TFileContentInfo& r) { r.Level = Value; });
}
void TStoredPages::SetReason(const std::u16string& URL, const std::u16string& Value) {
  runWrite(URL, Op::Write, dfReason, [v = utf16ToAnsi(Value)](TFileContentInfo& r) { r.Reason = v; });
}
void TStoredPages::SetSize(const std::u16string& URL, std::int64_t Value) {
  const auto size = static_cast<int32_t>(std::clamp<std::int64_t>(Value, INT32_MIN, INT32_MAX));
  runWrite(URL, Op::Write, dfSize, [size](TFileContentInfo& r) { r.Size = size; });
}
void TStoredPages::SetLinkState(const std::u16string& URL, TNimbLinkState Value) {
  runWrite(URL, Op::Write, dfState, [Value](TFileContentInfo& r) { r.State = Value; });
}
void TStoredPages::SetLinkStates(const std::vector<std::u16string>& URLs, TNimbLinkState Value) {
  for (const std::u16string& url : URLs)
    if (!setStateInPlace(url, Value)) SetLinkState(url, Value);
}

bool TStoredPages::setStateInPlace(const std::u16string& URL, TNimbLinkState Value) {
  if (URL.empty() || Value == lsDeleted) return false;
  try {
    const PageNames names = pageStates_->namesOf(URL);
    // As a store moves a record into place: the writers wait, the stores of
    // the storage name take turns, the readers go on.
    mv::MutexLock nameTurn(storeTurnOf(names.Name));
    ReadLock<LinksLock> lock(DocumentLock());
    // A save tells the records written in place while it runs under the write lock.
    if (status_.load() != dsReady) return false;
    // The record file of the name's first slot, opened once: another URL
    // there, another spelling of this one, a journal record or none go the
    // common way.
    const std::u16string name = StorageSlotName(names.Name, 1);
    if (pending_.count(name) != 0) return false;
    bool writing = false;
    struct Written {
      TStoredPages& doc;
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

void TStoredPages::DeletePage(const std::u16string& URL) {
  runWrite(URL, Op::Delete, dfState, nullptr);
}

void TStoredPages::SetFields(const std::u16string& URL, const TLinkFields& Fields) {
  runWrite(URL, Op::Write, dfState, fieldsSetter(Fields));
}

struct TStoredPages::NewRecord {
  PageNames Names;
  TFileContentInfo Info;
  bool Usable = false;  // else the common way writes it
};

void TStoredPages::SetFieldsRun(const std::vector<std::pair<std::u16string, TLinkFields>>& Records) {
  if (Records.size() > 1) {
    // What a record needs but the document is made before the lock is taken:
    // the run holds it for the records' look-ups and appends alone.
    std::vector<NewRecord> made;
    made.reserve(Records.size());
    for (const auto& [url, fields] : Records) made.push_back(newRecord(url, fields));
    WriteLock<LinksLock> lock(DocumentLock());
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

void TStoredPages::PrepareFieldsRun(const std::vector<std::u16string>& URLs) { pageStates_->prepare(URLs); }

TStoredPages::NewRecord TStoredPages::newRecord(const std::u16string& URL, const TLinkFields& Fields) {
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

bool TStoredPages::appendNewRecord(const std::u16string& URL, const NewRecord& Made) {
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

TStoredPages::PageState TStoredPages::stateAt(const Located& At, const TFileContentInfo& Info) {
  if (At.FromRecord) return {true, true, Info.Deleted, true, Info.State};
  if (At.Exists) return {true, false, false, HasTag(At.Tags, project::tagState), Info.State};
  return {};
}

bool TStoredPages::pageIn(const PageState& Page, TNimbLinkStates States) {
  if (!Page.Exists) return false;
  const bool inStates = Page.State >= 0 && Page.State <= 6 && (States & (1u << Page.State)) != 0;
  if (Page.FromRecord) return !Page.Deleted && inStates;
  if ((States & kAllLinkStates) == kAllLinkStates || !Page.HasState) return true;
  return inStates;
}

bool TStoredPages::Contains(const std::u16string& URL, TNimbLinkStates States) {
  if (URL.empty()) return false;
  try {
    return pageIn(pageState(URL), States);
  } catch (const std::exception&) {
    return false;
  }
}

bool TStoredPages::locateIn(const std::u16string& URL, TNimbLinkStates States, TFileContentInfo& Info,
                             bool WithContent, Located& At) {
  const PageNames names = pageStates_->namesOf(URL);
  PageState page;
  // A page known to be absent or in another state is not read.
  if (pageStates_->find(names, page) && !pageIn(page, States)) return false;
  const uint64_t moves = recordMoves_.load();
  At = locate(URL, names.Name, Info, WithContent, true);
  page = stateAt(At, Info);
  pageStates_->put(names, page, &recordMoves_, moves);
  if (!pageIn(page, States)) return false;
  if (!At.FromRecord && !HasTag(At.Tags, project::tagDate)) Info.Date = TodayDate();
  return true;
}

std::optional<TFileContentInfo> TStoredPages::GetPage(const std::u16string& URL, TNimbLinkStates States) {
  try {
    TFileContentInfo info;
    if (!readWhole(URL, States, info)) return std::nullopt;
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

// Reads from its start to its end in order are checked against the digest
// as they go; one answer reads it at a time.
class TStoredPages::ContainerContent final : public TRecordContent {
public:
  ContainerContent(TStoredPages& Document, std::u16string URL, std::u16string Name, uint64_t Size,
                   std::optional<uint32_t> Digest, bool Ready)
      : document_(Document), url_(std::move(URL)), name_(std::move(Name)), size_(Size), digest_(Digest),
        ready_(Ready) {}
  uint64_t Size() const override { return size_; }
  size_t Read(uint64_t Offset, char* Dest, size_t Count) const override {
    if (Offset >= size_) return 0;
    Count = size_t(std::min<uint64_t>(Count, size_ - Offset));
    std::string failed;
    size_t done = 0;
    {
      ReadLock<LinksLock> lock(DocumentLock());
      // A save may have rewritten the container meanwhile.
      std::unique_ptr<TVaultStream> stream;
      if (document_.storage_->Active()) stream = TVaultStream::OpenExisting(*document_.storage_, name_, 0x20);
      if (!stream || uint64_t(std::max<int64_t>(stream->GetSize64(), 0)) != size_)
        throw EProjectFileError("The stored file \"" + utf16ToUtf8(name_) + "\" changed while it was read");
      try {
        while (done < Count) {
          const uint32_t step = uint32_t(std::min<size_t>(Count - done, size_t(1) << 30));
          const uint32_t n = stream->ReadAt(int64_t(Offset + done), Dest + done, step);
          if (n == 0) throw EProjectFileError("Cannot read the stored file \"" + utf16ToUtf8(name_) + "\"");
          done += n;
        }
      } catch (const std::exception& e) {
        failed = e.what();
      }
    }
    if (failed.empty() && digest_ && Offset == checked_) {
      crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(Dest), done);
      checked_ += done;
      if (checked_ == size_ && uint32_t(crc_) != *digest_) failed = "its bytes are not those it was stored with";
    }
    if (failed.empty()) return done;
    document_.pageDamaged(url_, ready_);
    throw EPageDamaged(url_, failed);
  }

private:
  TStoredPages& document_;
  std::u16string url_;
  std::u16string name_;
  uint64_t size_;
  std::optional<uint32_t> digest_;
  bool ready_;
  mutable uLong crc_ = crc32_z(0, nullptr, 0);
  mutable uint64_t checked_ = 0;
};

std::optional<TStoredPages::TOpenPage> TStoredPages::OpenPage(const std::u16string& URL, TNimbLinkStates States) {
  if (URL.empty()) return std::nullopt;
  try {
    ReadLock<LinksLock> lock(DocumentLock());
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
      const bool ready = HasTag(at.Tags, project::tagState) && page.Fields.State == lsReady;
      page.Content = std::make_unique<ContainerContent>(
          *this, URL, at.Name, uint64_t(std::max<int64_t>(stream->GetSize64(), 0)),
          at.Digest, ready);
    }
    return page;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

TStoredPages::PageState TStoredPages::pageState(const std::u16string& URL) {
  const PageNames names = pageStates_->namesOf(URL);
  PageState page;
  if (pageStates_->find(names, page)) return page;
  ReadLock<LinksLock> lock(DocumentLock());
  TFileContentInfo info;
  // A store may move a record beside this read: what it read is kept only
  // if none did meanwhile.
  const uint64_t moves = recordMoves_.load();
  page = stateAt(locate(URL, names.Name, info, false, true), info);
  pageStates_->put(names, page, &recordMoves_, moves);
  return page;
}

void TStoredPages::forgetPageStates() {
  pageStates_->clear();
  bumpRevision();
}

namespace {
// Revisions are drawn from one sequence, so two documents never share one.
std::atomic<uint64_t> lastRevision{0};
}  // namespace

void TStoredPages::bumpRevision() {
  revision_.store(lastRevision.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_release);
}

void TStoredPages::ListFiles(std::vector<std::u16string>& List, const std::u16string& URL,
                              const std::u16string& Mask, bool ReturnURLs, bool ReadyOnly) {
  ReadLock<LinksLock> lock(DocumentLock());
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


}  // namespace mv
