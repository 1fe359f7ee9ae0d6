/*
 * Turns the downloaded pages of a project into a list of files with local names of their own,
 * rewrites the links inside each page to relative ones and hands the result to a folder, ZIP,
 * program or HTML Help storage. The manager runs this on its own thread: it builds the list, packs
 * the link lookup once the list is final, then calls the chosen storage. The storage asks each
 * record for its content, which leads back to the manager's ContentOf and that lookup. Records are
 * written one by one, or staged by several workers and committed in list order, while progress
 * handlers run in the main thread.
 */
#include "export/deploy_manager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

#include "document/nimb_document.h"
#include "engine/nimb_download.h"
#include "engine/nimb_link.h"
#include "engine/nimb_page.h"
#include "engine/stored_page.h"
#include "export/export_icons.h"
#include "export/staging_schedule.h"
#include "export/storage_ebook.h"
#include "export/storage_exe.h"
#include "export/storage_folder.h"
#include "export/storage_zip.h"
#include "foundation/ansi.h"
#include "foundation/confined_path.h"
#include "foundation/local_path.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/message_dlg.h"
#include "foundation/named_thread.h"
#include "foundation/quick_ini.h"
#include "foundation/system_helpers.h"
#include "foundation/url_toolbox.h"
#include "foundation/work_queue.h"
#include "options/image_viewer.h"
#include "storage/name_case_table.h"

namespace {

// A local path as exported names compare.
std::u16string exportNameKey(std::u16string_view path) {
  // Separators and case are folded, so "Img\A.png" and "img/a.png" get one key. Without this, two
  // such names would both be taken as free and land on one file wherever file names ignore case.
  std::u16string key(path);
  for (char16_t& c : key) c = c == u'\\' ? u'/' : mv::NameLowerCase(c);
  return key;
}

// The path with "~N" before the extension of its last part.
std::u16string numberedPath(const std::u16string& path, int n) {
  // A dot counts as the start of an extension only after the first character of the last part.
  // With n = 2, "a/b.html" gives "a/b~2.html", while "v1.0/readme" gives "v1.0/readme~2" and
  // ".profile" gives ".profile~2".
  const size_t slash = path.find_last_of(u"\\/");
  const size_t start = slash == std::u16string::npos ? 0 : slash + 1;
  size_t dot = path.rfind(u'.');
  if (dot == std::u16string::npos || dot <= start) dot = path.size();
  return path.substr(0, dot) + u'~' + mv::ansiToUtf16(std::to_string(n)) + path.substr(dot);
}

// A redirect page stored by earlier versions closes its target's quote after
// the refresh tag: the quote goes back inside the attribute.
void mendRedirectRefresh(std::string& Content) {
  const std::string malformed = "<META HTTP-EQUIV =\"refresh\" content=\"0; URL='" + mv::placeholderText(0) + "\">'";
  const size_t at = Content.find(malformed);
  // The last three characters of the match, the double quote, ">" and the stray apostrophe, are
  // put in the order apostrophe, double quote, ">". The length stays the same, and a page without
  // the exact malformed text is left as it is.
  if (at != std::string::npos) Content.replace(at + malformed.size() - 3, 3, "'\">");
}

// The steady clock has no fixed zero, so a value means something only as a difference from another
// one; a change of the system time does not disturb it.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// ---- TNimbDepFile ----

void TNimbDepFile::SetOnlinePath(const std::u16string& Value) {
  // Looks the type up in the document. A caller that already holds the stored type passes it to
  // the other overload and saves this lookup, as BuildFileList does.
  std::u16string type;
  if (manager_ && manager_->NimbDocument()) type = manager_->NimbDocument()->GetContentType(Value);
  SetOnlinePath(Value, type);
}

void TNimbDepFile::SetOnlinePath(const std::u16string& Value, const std::u16string& StoredType) {
  onlinePath_ = Value;
  // This name is a first proposal: TNimbDepFiles::Add may number it, or replace it with the name
  // of an earlier record of the same URL.
  localPath_ = mv::exportPathOf(Value, u"index.html", StoredType);
  settlePaths();
}

// Both other forms of the path derive from localPath_, so this must run again after every change
// to it, or links and write errors would show the old name.
void TNimbDepFile::settlePaths() {
  offlinePath_ = mv::utf16ToAnsi(localPath_);
  try {
    confinedPath_ = mv::confinedRelative(localPath_);
  } catch (const mv::PathOutsideRootError&) {
    // An empty confined path marks a name that leads outside the export's root. RelativeLinkOf
    // answers such a path with an empty link, and ContentOf then leaves the original link in
    // place.
    confinedPath_.clear();
  }
}

// The content is built anew on each call and not kept. It may throw when the stored page cannot be
// read, so the writers call it inside a try block.
std::string TNimbDepFile::Content() const { return manager_ ? manager_->ContentOf(*this) : std::string(); }

// ---- TNimbDepFiles ----

namespace {

// The target's header line when File is a stored redirect page.
std::optional<std::string> redirectTargetOf(const TNimbDepFile& File) {
  // The upper-case search relies on ContentType having been upper-cased by BuildFileList. Pages of
  // other types are turned away before their content is read.
  mv::TNimbDocument* doc = File.DeployManager() ? File.DeployManager()->NimbDocument() : nullptr;
  if (!doc || File.ContentType.find("TEXT/HTML") == std::string::npos) return std::nullopt;
  const std::optional<std::string> content = doc->GetContent(File.OnlinePath());
  return content ? mv::redirectPageTarget(*content) : std::nullopt;
}

}  // namespace

// Numbering starts at 2 because the first holder keeps the plain name. The emplace both tests and
// reserves a name: with "a.htm" and "a~2.htm" taken, the record gets "a~3.htm". The caller must
// call settlePaths afterwards.
void TNimbDepFiles::takeNumberedPath(TNimbDepFile& File, int64_t At) {
  for (int n = 2;; ++n) {
    std::u16string path = numberedPath(File.localPath_, n);
    if (byLocalPath_.emplace(exportNameKey(path), At).second) {
      File.localPath_ = std::move(path);
      return;
    }
  }
}

int64_t TNimbDepFiles::Add(std::unique_ptr<TNimbDepFile> File) {
  // The packed table would not know the new record. Emptying it sends lookups back to the maps
  // until PackStoredLinks runs again.
  packedLinks_.clear();
  packedText_.clear();
  const int64_t at = Count();
  File->Index = at;
  const std::string storedLink = mv::storedLinkText(File->OnlinePath());
  // A redirect that shares its target's name (a folder's URL without its "/"
  // and the folder) leaves the name to the target, and links to it lead there.
  int64_t redirectTo = -1;
  const auto same = byUrl_.find(File->OnlinePath());
  // A URL added a second time shares the local name of its first record instead of getting a
  // numbered one, and byUrl_ keeps pointing to the first.
  if (same != byUrl_.end()) {
    File->localPath_ = items_[size_t(same->second)]->localPath_;
  } else if (const auto [held, added] = byLocalPath_.emplace(exportNameKey(File->localPath_), at); !added) {
    TNimbDepFile& holder = *items_[size_t(held->second)];
    // The holder of the name is a redirect to the new file: the new file takes over the plain name
    // and the holder moves to a numbered one.
    if (redirectTargetOf(holder) == storedLink) {
      // The entry is changed before takeNumberedPath adds to the same map, so the iterator is not
      // used after an insertion.
      held->second = at;
      takeNumberedPath(holder, holder.Index);
      // The call near the end of Add settles only the new record, so the renamed holder has to be
      // settled here.
      holder.settlePaths();
      // Overwrites the holder's own entry, so links to the redirect lead straight to the new file.
      // The index is already valid as a number, though the record joins items_ only at the end.
      byStoredLink_[mv::storedLinkText(holder.OnlinePath())] = at;
    } else {
      // The opposite order of arrival: when the new record is the redirect, it takes the numbered
      // name and links to it are sent to the holder. Two unrelated pages of one name also come
      // here, and then redirectTo stays -1.
      const std::optional<std::string> target = redirectTargetOf(*File);
      if (target && *target == mv::storedLinkText(holder.OnlinePath())) redirectTo = holder.Index;
      takeNumberedPath(*File, at);
    }
  }
  File->settlePaths();
  byUrl_.emplace(File->OnlinePath(), at);
  // emplace keeps an existing entry, so of two URLs with the same stored text the first added
  // receives the links.
  byStoredLink_.emplace(storedLink, redirectTo >= 0 ? redirectTo : at);
  items_.push_back(std::move(File));
  return at;
}

// The maps and the packed table hold positions in items_, so they must be emptied together with
// it.
void TNimbDepFiles::Clear() {
  packedLinks_.clear();
  packedText_.clear();
  items_.clear();
  byUrl_.clear();
  byLocalPath_.clear();
  byStoredLink_.clear();
}

int64_t TNimbDepFiles::IndexOf(const std::u16string& URL) const {
  const auto it = byUrl_.find(URL);
  return it == byUrl_.end() ? -1 : it->second;
}

// ConfinedPath may be null and is left untouched when nothing is found. The view it receives
// points into the list's own storage, so it must not be used after the list changes.
int64_t TNimbDepFiles::IndexOfStoredLink(std::string_view LinkText, std::string_view* ConfinedPath) const {
  if (!packedLinks_.empty()) {
    const uint64_t hash = mv::TextHash()(LinkText);
    // The number of slots is a power of two, so the mask does the work of a division.
    const size_t mask = packedLinks_.size() - 1;
    const std::string_view text(packedText_);
    for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
      const TPackedLink& slot = packedLinks_[i];
      // An empty slot ends the probe. PackStoredLinks leaves more slots than texts, so one is
      // always met and the loop ends even for an unknown link.
      if (slot.Index < 0) return -1;
      if (slot.Hash == hash && slot.Length == LinkText.size() && text.substr(slot.At, slot.Length) == LinkText) {
        if (ConfinedPath) *ConfinedPath = text.substr(size_t(slot.At) + slot.Length, slot.PathLength);
        return slot.Index;
      }
    }
  }
  const auto it = byStoredLink_.find(LinkText);
  if (it == byStoredLink_.end()) return -1;
  if (ConfinedPath) *ConfinedPath = Items(it->second).ConfinedPath();
  return it->second;
}

void TNimbDepFiles::IndexOfStoredLinks(const std::vector<std::string_view>& Links, std::vector<int64_t>& Found,
                                       std::vector<std::string_view>& Paths) const {
  // Links that are not found keep -1 and an empty path, so both results line up with Links by
  // position.
  Found.assign(Links.size(), -1);
  Paths.assign(Links.size(), std::string_view());
  if (packedLinks_.empty()) {
    for (size_t i = 0; i < Links.size(); ++i) Found[i] = IndexOfStoredLink(Links[i], &Paths[i]);
    return;
  }
  const size_t mask = packedLinks_.size() - 1;
  const std::string_view text(packedText_);
  // First every link's home slot is asked for, then each slot whose hash
  // matches has its text asked for, then the texts are compared.
  std::vector<uint64_t> hashes(Links.size());
  for (size_t i = 0; i < Links.size(); ++i) {
    hashes[i] = mv::TextHash()(Links[i]);
    // Asking for all the slots up front lets the memory reads overlap, where a lookup at a time
    // would wait for each in turn.
    __builtin_prefetch(&packedLinks_[size_t(hashes[i]) & mask]);
  }
  std::vector<size_t> slots(Links.size());
  for (size_t i = 0; i < Links.size(); ++i) {
    // The probe stops at an empty slot or at one whose hash and length agree. The text is not
    // compared yet, since that would wait for the very memory asked for below.
    size_t at = size_t(hashes[i]) & mask;
    while (packedLinks_[at].Index >= 0 &&
           (packedLinks_[at].Hash != hashes[i] || packedLinks_[at].Length != Links[i].size()))
      at = (at + 1) & mask;
    slots[i] = at;
    if (packedLinks_[at].Index >= 0) __builtin_prefetch(packedText_.data() + packedLinks_[at].At);
  }
  for (size_t i = 0; i < Links.size(); ++i) {
    const TPackedLink& slot = packedLinks_[slots[i]];
    if (slot.Index < 0) continue;
    if (text.substr(slot.At, slot.Length) == Links[i]) {
      Found[i] = slot.Index;
      Paths[i] = text.substr(size_t(slot.At) + slot.Length, slot.PathLength);
    } else {
      // Another text of the same hash and length: the probe goes on.
      Found[i] = IndexOfStoredLink(Links[i], &Paths[i]);
    }
  }
}

// Must run after the last Add, because each Add empties the table again; Execute calls it between
// building the list and saving.
void TNimbDepFiles::PackStoredLinks() {
  packedLinks_.clear();
  packedText_.clear();
  size_t bytes = 0;
  // A record's path is counted once for each link text that leads to it, since it is stored again
  // beside each.
  for (const auto& [text, index] : byStoredLink_) bytes += text.size() + Items(index).ConfinedPath().size();
  // Offsets are 32-bit; so large a list keeps the map.
  if (byStoredLink_.empty() || bytes > UINT32_MAX) return;
  // At least half as many slots again as texts, rounded up to a power of two from 16: 100 texts
  // need 150 and get 256. The spare slots keep probes short and let them end.
  size_t slots = 16;
  while (slots < byStoredLink_.size() + byStoredLink_.size() / 2) slots *= 2;
  packedLinks_.resize(slots);
  packedText_.reserve(bytes);
  for (const auto& [text, index] : byStoredLink_) {
    const uint64_t hash = mv::TextHash()(text);
    size_t i = size_t(hash) & (slots - 1);
    while (packedLinks_[i].Index >= 0) i = (i + 1) & (slots - 1);
    const std::string& path = Items(index).ConfinedPath();
    packedLinks_[i] = TPackedLink{hash, uint32_t(packedText_.size()), uint32_t(text.size()), index, uint32_t(path.size())};
    // The path follows directly after its link text, so a lookup finds it at At + Length and
    // usually has it in memory once the text has been compared.
    packedText_ += text;
    packedText_ += path;
  }
}

// ---- TNimbStorageBase ----

uint16_t TNimbStorageBase::ShowError(const std::string& Text, uint8_t DlgType, uint16_t Buttons,
                                     const std::string& Caption) {
  // The caption is the dialog's comment line.
  return ShowMessageDlg(Text, DlgType, Buttons, 0, Caption);
}

bool TNimbStorageBase::AskWriteError(const std::string& Where) {
  const uint16_t r = ShowError("Unable to write \"" + Where +
                                   "\". Press OK if you want to continue or Cancel to abort",
                               mv::mtError, mv::mbOk | mv::mbCancel, "Write error");
  // Any answer other than Cancel counts as going on. The callers turn false into State.Stopped.
  return r != mv::mrCancel;
}

void TNimbStorageBase::ReportProgress(int64_t i, int64_t BytesDone, int64_t StartMs,
                                      uint8_t& LastPercent) {
  if (!OnProgress) return;
  // The handler hears of every record, but gets connection figures only when the rounded
  // percentage has changed; otherwise the pointer is null.
  const std::optional<TNimbConnectionInfo> info = ProgressSnapshot(i, BytesDone, StartMs, LastPercent);
  OnProgress(this, Files->Items(i), info ? &*info : nullptr);
}

std::optional<TNimbConnectionInfo> TNimbStorageBase::ProgressSnapshot(int64_t i, int64_t BytesDone, int64_t StartMs,
                                                                      uint8_t& LastPercent) const {
  const int64_t count = Files->Count();
  // Count must not be zero; both callers get here only with a record in hand. Halves round up: of
  // 400 records, i = 1 gives 0 and i = 2 gives 1. As LastPercent starts at 0, the first records
  // yield no figures.
  const auto percent = static_cast<uint8_t>(std::lround(100.0 * double(i) / double(count)));
  if (percent == LastPercent) return std::nullopt;
  LastPercent = percent;
  return TNimbConnectionInfo(double(Manager->TotalSize()), double(nowMs() - StartMs), double(BytesDone));
}

void TNimbStorageBase::WriteFixed(const TWriter& Write, const std::string& Where, const std::string& Name,
                                  std::string_view Bytes, TSaveState& State) {
  // After a Cancel answer the remaining fixed files are passed over without a further question.
  if (State.Stopped || Cancelled) return;
  if (Write(mv::ansiToUtf16(Name), Bytes) != 0) {
    // Stays set even when the user chooses to go on, so the caller can still tell that a fixed
    // file is lacking.
    State.FixedFailed = true;
    State.Stopped = !AskWriteError(Where + Name);
  }
}

void TNimbStorageBase::WriteBookmarkFiles(const TWriter& Write, const std::string& Where, TSaveState& State) {
  if (!IncludeBookmarks || !Manager->Bookmarks.WriteBookmarkPage) return;
  WriteFixed(Write, Where, "Bookmarks.html", Manager->Bookmarks.WriteBookmarkPage(*Files), State);
  for (const char* icon : {"book.gif", "bookopen.gif", "minus.gif", "page.gif", "plus.gif"}) {
    std::string bytes;
    if (Manager->Resources) LoadResourceToStream(*Manager->Resources, icon, bytes);
    WriteFixed(Write, Where, icon, bytes, State);
  }
}

void TNimbStorageBase::WriteRecords(const TWriter& Write, const std::string& Where,
                                    const std::function<bool(const TNimbDepFile&, const std::string&)>& Skip,
                                    TSaveState& State) {
  // Wraps a writer that takes a name into one that takes a record, so both kinds share the loop
  // below.
  WriteRecords(
      TRecordWriter([&](const TNimbDepFile& File, std::string_view Bytes) { return Write(File.LocalPath(), Bytes); }),
      Where, Skip, State);
}

void TNimbStorageBase::WriteRecords(const TRecordWriter& Write, const std::string& Where,
                                    const std::function<bool(const TNimbDepFile&, const std::string&)>& Skip,
                                    TSaveState& State) {
  const int64_t count = Files->Count();
  uint8_t lastPercent = 0;
  int64_t bytesDone = 0;
  const int64_t start = nowMs();
  for (int64_t i = 0; i < count && !Cancelled && !State.Stopped; ++i) {
    ReportProgress(i, bytesDone, start, lastPercent);
    const TNimbDepFile& file = Files->Items(i);
    int result;
    try {
      const std::string content = file.Content();
      // Skip sees the finished content, and a skipped record counts as written. Of the results,
      // only 2 leads to a question; other values pass without one.
      result = Skip && Skip(file, content) ? 0 : Write(file, content);
    } catch (const mv::EPageDamaged&) {
      result = 2;
      // Remembered apart from the answer: the user may go on with the other records, but the
      // caller can still see that a page was not read.
      State.PageUnread = true;
    } catch (...) {
      result = 2;
    }
    bytesDone += file.Size;
    if (result == 2 && !AskWriteError(Where + file.OfflinePath())) State.Stopped = true;
  }
}

// Workers build the records' content and stage it in any order, while this thread alone commits
// them, in list order. A record is committed only after its progress report has begun, so a cancel
// leaves no unreported record in the export.
void TNimbStorageBase::WriteRecordsStaged(const TRecordStager& Stage, const TStagedCommit& Commit,
                                          const TStagedDiscard& Discard, const std::string& Where, int Workers,
                                          TSaveState& State) {
  const int64_t count = Files->Count();
  if (count == 0 || Cancelled || State.Stopped) return;
  std::vector<size_t> folders(static_cast<size_t>(count));
  for (int64_t k = 0; k < count; ++k) {
    const std::string& path = Files->Items(k).ConfinedPath();
    const size_t slash = path.rfind('/');
    // The lowest bit is set so that no folder's value can be 0, which is left for records that lie
    // directly in the root. "img/a.png" is marked by the hash of "img".
    if (slash != std::string::npos)
      folders[static_cast<size_t>(k)] = std::hash<std::string_view>()(std::string_view(path).substr(0, slash)) | 1;
  }
  const bool reports = static_cast<bool>(OnProgressInMainThread);
  // Every decision is the schedule's, under `lock`; the threads here only
  // stage, commit, wait and wake.
  mv::TStagingSchedule schedule(folders, reports);
  // Sized once for all records, so a worker's slot never moves; the slots are read and written
  // under the lock.
  std::vector<TStaged> staged(static_cast<size_t>(count));
  // What this thread shares with the main thread's batches of reports.
  struct TShared {
    std::mutex Lock;
    // This thread: a record it waits for is staged, a report begun, a batch ended.
    std::condition_variable Wake;
    std::atomic<int64_t> Begun{0};          // the reports begun in the main thread
    std::atomic<int64_t> WaitingFor{-1};    // the report whose beginning this thread waits for
    std::atomic<bool> Drop{false};          // the batches run no more reports
    bool InFlight = false;                  // a batch is queued or running
    std::exception_ptr Error;               // what a report threw
  };
  // Shared ownership because a posted batch still has to release the lock after it clears
  // InFlight, and by then this function may already have returned.
  const auto shared = std::make_shared<TShared>();
  std::mutex& lock = shared->Lock;
  std::condition_variable room;  // the workers: the window moved on
  bool stop = false;
  auto work = [&] {
    for (;;) {
      int64_t i;
      {
        std::unique_lock<std::mutex> guard(lock);
        room.wait(guard, [&] { return stop || schedule.MayTake(); });
        // stop is checked together with the schedule, so a worker finishes the record it holds and
        // then leaves instead of taking another.
        if (stop || schedule.AllTaken()) return;
        i = schedule.Take();
      }
      const TNimbDepFile& file = Files->Items(i);
      TStaged out;
      try {
        // Reading and staging run outside the lock; this is the part that the workers do in
        // parallel.
        out = Stage(file, file.Content());
      } catch (const mv::EPageDamaged&) {
        out = TStaged{2, {}, true};
      } catch (...) {
        // An exception must not leave the worker, so it becomes result 2 and the question is asked
        // later, when the record's turn comes.
        out = TStaged{2, {}};
      }
      bool wake;
      {
        std::lock_guard<std::mutex> guard(lock);
        // The mark and the slot change under one lock, so whoever sees the record as staged also
        // finds its result there.
        wake = schedule.Staged(i, out.Result == 2);
        staged[static_cast<size_t>(i)] = std::move(out);
      }
      if (wake) shared->Wake.notify_one();
    }
  };
  // One batch of reports, in the main thread, each record's report begun in
  // list order; this thread waits for it to end before it returns.
  using TBatch = std::vector<std::pair<int64_t, std::optional<TNimbConnectionInfo>>>;
  auto runBatch = [this, shared](const TBatch& Batch) {
    std::exception_ptr error;
    for (const auto& [index, info] : Batch) {
      if (Cancelled || shared->Drop) break;
      // Set before the handler runs, so the record can be committed while its own report is still
      // being shown.
      shared->Begun = index + 1;
      if (shared->WaitingFor == index) {
        // The waiting thread holds this lock from its check until it sleeps. Taking it here keeps
        // the notification from falling in between and being lost.
        std::lock_guard<std::mutex> guard(shared->Lock);
        shared->Wake.notify_one();
      }
      try {
        OnProgressInMainThread(this, Files->Items(index), info ? &*info : nullptr);
      } catch (...) {
        error = std::current_exception();
        break;
      }
    }
    std::lock_guard<std::mutex> guard(shared->Lock);
    // Cleared on every way out of the loop, a cancel or an exception included, since finish waits
    // for it.
    shared->InFlight = false;
    if (error) shared->Error = error;
    shared->Wake.notify_one();
  };
  // With no reports to wait for, every record counts as reported from the start, and only its
  // staging is waited for.
  if (!reports) shared->Begun = count;
  // The staging workers: a queue each, running one work that takes records
  // from the schedule until it says stop.
  std::vector<std::unique_ptr<mv::WorkQueue>> pool;
  // The order matters: the workers are joined first so that no new token appears, then the running
  // batch is waited for, and only then are the leftovers discarded.
  auto finish = [&] {
    {
      std::lock_guard<std::mutex> guard(lock);
      stop = true;
    }
    room.notify_all();
    for (const auto& worker : pool) worker->Join();
    shared->Drop = true;
    {
      std::unique_lock<std::mutex> guard(lock);
      shared->Wake.wait(guard, [&] { return !shared->InFlight; });
    }
    // Records already settled are passed over. The rest were staged ahead but never committed, and
    // their tokens are handed back here.
    for (int64_t j = schedule.Settled(); j < count; ++j) {
      const TStaged& out = staged[static_cast<size_t>(j)];
      if (schedule.IsStaged(j) && !out.Token.empty()) Discard(out.Token);
    }
  };
  // The workers and the batches refer to local variables of this function, so finish must run
  // before it is left, by an exception as well.
  try {
    // At least one worker runs even when Workers is 0 or less; with none, nothing would be staged
    // and the wait below would not end.
    for (int w = 0; w < std::max(Workers, 1); ++w) {
      pool.push_back(std::make_unique<mv::WorkQueue>("mv-export-pool"));
      pool.back()->Post(work);
    }
    uint8_t lastPercent = 0;
    int64_t bytesPosted = 0;   // the sizes of the records whose reports went to the main thread
    int64_t bytesDone = 0;
    const int64_t start = nowMs();
    mv::MainThreadInvoker& invoker = mv::mainThreadInvoker();
    for (int64_t i = 0; i < count && !State.Stopped; ++i) {
      TStaged out;
      bool stopped = false;
      // Each turn either sends off a batch of reports and looks again, or ends with record i in
      // hand or with a stop.
      for (;;) {
        TBatch batch;
        {
          std::unique_lock<std::mutex> guard(lock);
          for (;;) {
            // A handler's exception, caught in the main thread, is thrown again here so that it
            // ends the export on the thread that runs it.
            if (shared->Error) std::rethrow_exception(shared->Error);
            if (const auto run = schedule.TakeReports(shared->InFlight, Cancelled)) {
              for (int64_t k = run->Begin; k < run->End; ++k) {
                // The figures are taken when the batch is put together, in list order, so the main
                // thread needs none of the counters kept here.
                batch.emplace_back(k, ProgressSnapshot(k, bytesPosted, start, lastPercent));
                bytesPosted += Files->Items(k).Size;
              }
              // Set under the lock before the batch is posted, so finish cannot miss a batch that
              // is still on its way.
              shared->InFlight = true;
              break;
            }
            if (shared->Begun > i) break;
            // Reported before Cancel: committed; not reported: never.
            if (Cancelled) {
              stopped = true;
              break;
            }
            // Woken by report i, by the end of the batch, or by the staging
            // that lets the next batch go.
            schedule.AwaitReports(shared->InFlight);
            // Announced before Begun is read again, while the batch sets Begun before it reads
            // WaitingFor. So at least one side sees the other, and the wake-up cannot be missed.
            shared->WaitingFor = i;
            // A single wait without a condition is enough, because the surrounding loop checks
            // everything again after any wake-up.
            if (shared->Begun <= i) shared->Wake.wait(guard);
            shared->WaitingFor = -1;
            schedule.StopAwaiting();
          }
          if (batch.empty() && !stopped) {
            // Without reports a record may not be staged yet.
            schedule.Await(i);
            shared->Wake.wait(guard, [&] { return schedule.IsStaged(i); });
            schedule.StopAwaiting();
            TStaged& slot = staged[static_cast<size_t>(i)];
            out = std::move(slot);
            // The token now belongs to this turn of the loop; left in the slot, it could be
            // discarded by finish.
            slot.Token.clear();
          }
        }
        if (batch.empty()) break;
        // In the main thread the batch is run on the spot: posted, it would wait for this very
        // thread to become free.
        if (invoker.isMainThread())
          runBatch(batch);
        else
          invoker.post([runBatch, batch = std::move(batch)] { runBatch(batch); });
      }
      if (stopped) break;
      int result = out.Result;
      // Success with an empty token means that the stager left nothing to commit.
      if (result == 0 && !out.Token.empty()) {
        try {
          result = Commit(Files->Items(i), out.Token);
        } catch (...) {
          result = 2;
        }
      }
      bool wake;
      {
        std::lock_guard<std::mutex> guard(lock);
        // Failed records are settled too, or the window would stand still and the workers would
        // wait for ever.
        wake = schedule.Settle(i);
      }
      if (wake) room.notify_all();
      const TNimbDepFile& file = Files->Items(i);
      bytesDone += file.Size;
      if (out.PageUnread) State.PageUnread = true;
      // Asked after the record is settled and the workers are woken, so they can stage further
      // records while the dialog is open.
      if (result == 2 && !AskWriteError(Where + file.OfflinePath())) State.Stopped = true;
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

// ---- TNimbDeployManager ----

TNimbDeployManager::TNimbDeployManager()
    : folder_(std::make_unique<TNimbStorageFolder>(this)),
      zip_(std::make_unique<TNimbStorageZip>(this)),
      exe_(std::make_unique<TNimbStorageExe>(this)),
      ebook_(std::make_unique<TNimbStorageEbook>(this)) {
  AddExportIcons(ownIcons_);
  TConsoleOutput& console = ebook_->Console;
  // Each handler looks up the manager's own event when it is called, so the events may be set or
  // changed after construction.
  console.OnApplicationStarted = [this](void*) {
    if (OnConsoleAppStarted) OnConsoleAppStarted(this);
  };
  console.OnApplicationEnded = [this](void*) {
    if (OnConsoleEnd) OnConsoleEnd(this);
  };
  console.OnBeforeStart = [this](void*) {
    if (OnBeforeOpenConsole) OnBeforeOpenConsole(this);
  };
  console.OnOutput = [this](void*, const std::string& Line) {
    if (OnConsoleOutput) OnConsoleOutput(this, Line);
  };
  console.OnError = [this](void*, int ErrorCode, const std::string& ErrorMessage) {
    if (OnConsoleError) OnConsoleError(this, ErrorCode, ErrorMessage);
  };
}

TNimbDeployManager::~TNimbDeployManager() {
  // terminate_ ends the building of the list and Cancelled ends a save. All four storages are
  // flagged, so it does not matter whether StorageType was changed after the start.
  terminate_ = true;
  if (auto* s = GetStorage()) s->Cancelled = true;
  for (TNimbStorageBase* s : {static_cast<TNimbStorageBase*>(folder_.get()), static_cast<TNimbStorageBase*>(zip_.get()),
                              static_cast<TNimbStorageBase*>(exe_.get()), static_cast<TNimbStorageBase*>(ebook_.get())})
    s->Cancelled = true;
  if (thread_.joinable()) {
    // The export thread may be waiting for the main thread to run a report; joining it without
    // serving those calls would lock both.
    mv::pumpingWait([this] { return threadDone_.load(); }, std::chrono::hours(24));
    thread_.join();
  }
  // OnEnd may still sit in the main-thread queue: it must not reach a dead manager.
  mv::mainThreadInvoker().processPending();
}

void TNimbDeployManager::SetNimbDownload(TNimbDownload* Value) {
  download_ = Value;
  document_ = Value ? Value->ProjectDocument() : nullptr;
  if (document_) {
    const std::string settings =
        document_->GetContent(u"AdvancedExportSettings.dat").value_or(std::string());
    // Without stored settings the program export keeps the Advanced value it has.
    if (!settings.empty()) {
      TNimbQuickIni ini;
      ini.LoadFromText(settings);
      exe_->Advanced = ini.ReadBool("General", "Advanced", false);
    }
  }
  // Comes last because PickDefaultPage reads both the download and its document.
  SetDefaultHTMLPage(PickDefaultPage());
}

void TNimbDeployManager::SetDefaultHTMLPage(int64_t Value) {
  // The list holds a second copy of the number, so it must be changed through this method to keep
  // the two equal.
  defaultHTMLPage_ = Value;
  files_.DefaultHTMLPage = Value;
}

void TNimbDeployManager::SetIncludeBookmarks(bool Value) {
  folder_->IncludeBookmarks = Value;
  zip_->IncludeBookmarks = Value;
  exe_->IncludeBookmarks = Value;
  ebook_->IncludeBookmarks = Value;
}

TNimbStorageBase* TNimbDeployManager::GetStorage() {
  switch (StorageType) {
    case estFolder: return folder_.get();
    case estZip: return zip_.get();
    case estExe: return exe_.get();
    case estEbook: return ebook_.get();
    // For an unknown type Execute saves nothing, but still sends its closing event.
    default: return nullptr;
  }
}

int64_t TNimbDeployManager::PickDefaultPage() const {
  // -1 means that there is no download. The base addresses are tried in their order, then the
  // first HTML page; 0 is the last resort, even for an empty list.
  if (!download_) return -1;
  for (const std::string& base : download_->Settings().General.BaseURL()) {
    // Its link is kept under the one spelling of its server and path.
    const int at = download_->Ready.IndexOfURL(erAggresive, mv::url::serverSpelling(mv::ansiToUtf16(base)));
    if (at >= 0) return at;
  }
  if (document_) {
    const int count = download_->Ready.Count();
    for (int i = 0; i < count; ++i) {
      const PNimbLink link = download_->Ready.Items(i);
      if (!link) continue;
      const std::string type = mv::ansiUpper(mv::utf16ToAnsi(document_->GetContentType(link->URL())));
      // Compares the beginning only, so "text/html; charset=utf-8" counts as HTML too.
      if (type.rfind("TEXT/HTML", 0) == 0) return i;
    }
  }
  return 0;
}

void TNimbDeployManager::BuildFileList() {
  totalSize_ = 0;
  uint8_t lastPercent = 0;
  bool reported = false;
  auto report = [&](size_t done, size_t count) {
    const auto p = static_cast<uint8_t>(std::lround(100.0 * double(done) / double(count)));
    // Each percentage is sent once and a leading 0 is held back: of 1000 links, the first call
    // comes at the fifth, with 1.
    if ((!reported && p != 0) || (reported && p != lastPercent)) {
      lastPercent = p;
      reported = true;
      if (OnProgressIndex) OnProgressIndex(this, p);
    }
  };
  // Each field read opens the page's record: the date is read only for the image
  // filter's date conditions, its one reader.
  const bool needDates = WorkingMode == ewmSelected && ImageFilter && (ImageFilter->ImageNewer || ImageFilter->ImageOlder);
  struct TStored {
    std::u16string Type;
    double Date = 0;
  };
  auto readStored = [&](const std::u16string& url) {
    TStored stored;
    if (document_) {
      stored.Type = document_->GetContentType(url);
      if (needDates) stored.Date = document_->GetDate(url);
    }
    return stored;
  };
  auto addRecord = [&](const std::u16string& url, int64_t size, const TStored& stored) {
    auto rec = std::make_unique<TNimbDepFile>(this);
    if (document_) {
      rec->ContentType = mv::ansiUpper(mv::utf16ToAnsi(stored.Type));
      rec->ContentDate = stored.Date;
    }
    // Passing the type on saves a second read of the stored record.
    rec->SetOnlinePath(url, stored.Type);
    rec->Size = size;
    files_.Add(std::move(rec));
    totalSize_ += size;
  };
  if (!download_) return;
  if (WorkingMode == ewmAll || WorkingMode == ewmSelected) {
    files_.Clear();
    const size_t count = static_cast<size_t>(download_->Ready.Count());
    // Reading the records is most of the work: a few threads read a block of
    // links, then the block is added in list order.
    constexpr size_t kBlock = 256;
    // Counts the export thread itself, which reads too, so at most two more threads are started.
    constexpr int kReaders = 3;
    struct TEntry {
      std::u16string URL;
      int64_t Size = 0;
      bool Listed = false;
      bool Known = false;  // the link holds what the record would give
      TStored Stored;
    };
    std::vector<TEntry> block;
    for (size_t first = 0; first < count && !terminate_; first += kBlock) {
      block.assign(std::min(kBlock, count - first), TEntry());
      for (size_t k = 0; k < block.size(); ++k) {
        const PNimbLink link = download_->Ready.Items(static_cast<int>(first + k));
        // A link that is left out keeps Listed false. Its place in the block stays, so the
        // progress still counts it.
        if (!link || !(WorkingMode == ewmAll || PassesKindTest(*link))) continue;
        block[k] = TEntry{link->URL(), link->Size.load(), true, false, {}};
        // A crawled link carries the type its page was stored with: the record
        // is not opened for it.
        if (document_ && !needDates && !link->ContentType().empty()) {
          block[k].Known = true;
          block[k].Stored.Type = link->ContentType();
        }
      }
      std::atomic<size_t> next{0};
      std::mutex failedLock;
      std::exception_ptr failed;
      auto read = [&] {
        try {
          // The shared counter gives each entry to exactly one thread, which alone writes to it,
          // so the entries need no lock.
          for (size_t k; (k = next++) < block.size();)
            if (block[k].Listed && !block[k].Known) block[k].Stored = readStored(block[k].URL);
        } catch (...) {
          std::lock_guard<std::mutex> guard(failedLock);
          // The first failure is kept and thrown again after all readers are joined; leaving a
          // thread with an exception would end the program.
          if (!failed) failed = std::current_exception();
        }
      };
      // Threads only for a block with records to open.
      const bool reads = std::any_of(block.begin(), block.end(), [](const TEntry& e) { return e.Listed && !e.Known; });
      std::vector<std::thread> readers;
      for (int r = 1; reads && r < kReaders; ++r) readers.push_back(mv::startNamedThread("mv-export-read", read));
      read();
      for (std::thread& t : readers) t.join();
      if (failed) std::rethrow_exception(failed);
      // List order decides which of two equal names is numbered, so adding in this order keeps the
      // "~N" names independent of how the readers were timed.
      for (size_t k = 0; k < block.size() && !terminate_; ++k) {
        if (block[k].Listed) addRecord(block[k].URL, block[k].Size, block[k].Stored);
        report(first + k + 1, count);
      }
    }
  } else if (WorkingMode == evmBookmarks && Bookmarks.ExportURLs) {
    const std::vector<std::u16string> urls = Bookmarks.ExportURLs();
    for (size_t i = 0; i < urls.size() && !terminate_; ++i) {
      const int at = download_->Ready.IndexOfURL(erAggresive, urls[i]);
      const PNimbLink link = at >= 0 ? download_->Ready.Items(at) : nullptr;
      // A bookmarked address that is not among the finished links is still listed, with size 0.
      addRecord(urls[i], link ? link->Size.load() : 0, readStored(urls[i]));
      report(i + 1, urls.size());
    }
  }
}

bool TNimbDeployManager::PassesKindTest(const TNimbLink& Link) const {
  // An address with no file name has nothing for the file filters to judge by, so it goes by the
  // choice for text files alone.
  if (Libraries.UrlFileName(Link.URL()).empty()) return FilesKind & KindBit(edfkText);
  const auto& s = download_->Settings();
  const std::pair<TNimbDeployFileKind, const TNimbFileFilters*> kinds[] = {
      {edfkArchive, &s.FilterArchiveFiles}, {edfkAudio, &s.FilterAudioFiles},
      {edfkImages, &s.FilterImagesFiles},   {edfkText, &s.FilterTextFiles},
      {edfkVideo, &s.FilterVideoFiles}};
  // Only the filters of the chosen kinds are asked, and one acceptance is enough.
  for (const auto& [kind, filter] : kinds)
    if ((FilesKind & KindBit(kind)) && filter->AcceptsLink(Link)) return true;
  return false;
}

std::string TNimbDeployManager::RelativeLink(const std::u16string& FromLocal, const std::u16string& ToLocal) {
  std::string from, to;
  try {
    from = mv::confinedRelative(FromLocal);
    to = mv::confinedRelative(ToLocal);
  } catch (const mv::PathOutsideRootError&) {
    // An empty answer means that no relative link can be made.
    return {};
  }
  return RelativeLinkOf(from, to);
}

// Both paths must already be confined, with "/" between their parts. From "a/b/c.html" to
// "a/d/e.png" the shared part is "a/", one folder remains to climb, and the result is
// "../d/e.png".
std::string TNimbDeployManager::RelativeLinkOf(std::string_view From, std::string_view To) {
  if (From.empty() || To.empty()) return {};
  // The folders both paths share, whole parts only.
  size_t common = 0;
  // The mark moves only at a "/", so "ab/x" and "ac/y" share nothing although both begin with "a".
  for (size_t i = 0; i < From.size() && i < To.size() && From[i] == To[i]; ++i)
    if (From[i] == '/') common = i + 1;
  std::string out;
  for (size_t i = common; i < From.size(); ++i)
    if (From[i] == '/') out += "../";
  out.append(To.substr(common));
  // The file-URI encoder keeps exactly "/", letters, digits and "-_.~".
  return mv::fileUri(out).substr(std::string_view("file://").size());
}

// Staging workers call this at the same time for different records, so it must do no more than
// read the list and the manager's fields.
std::string TNimbDeployManager::ContentOf(const TNimbDepFile& File) const {
  if (!document_) return {};
  // A page that cannot be read raises (EPageDamaged): no empty file stands in for it.
  std::optional<mv::TFileContentInfo> stored = document_->ReadCheckedPage(File.OnlinePath());
  std::string content = stored && stored->Content ? std::move(*stored->Content) : std::string();
  const bool html = File.ContentType.find("TEXT/HTML") != std::string::npos;
  const bool css = File.ContentType.find("TEXT/CSS") != std::string::npos;
  // Links are rewritten in HTML and CSS; other types go out byte for byte.
  if ((!html && !css) || content.empty()) return content;
  mv::StoredPage page = mv::readStoredPage(content);
  // A page without a header brings no list of links, so only the charset labels of HTML are
  // adjusted.
  if (!page.HasHeader) {
    if (html) mv::browserCharsetLabelsInPlace(page.Content);
    return std::move(page.Content);
  }
  // A redirect page has a single link, so pages with more are not searched.
  if (html && page.Links.size() == 1) mendRedirectRefresh(page.Content);
  const bool translate = download_ && download_->Settings().LinksTranslation.Enabled();
  std::vector<std::string> urls = std::move(page.Links);
  if (translate) {
    std::vector<std::string_view> targets;
    targets.reserve(urls.size());
    // The part from "#" on is not in the lookup: "x.html#top" is looked up as "x.html". The views
    // point into urls, which must stay unchanged until the lookup is done.
    for (const std::string& link : urls) targets.push_back(std::string_view(link).substr(0, link.find('#')));
    std::vector<int64_t> found;
    std::vector<std::string_view> paths;
    files_.IndexOfStoredLinks(targets, found, paths);
    for (size_t i = 0; i < urls.size(); ++i) {
      // A page that is not exported keeps its stored link. The entry is never removed, since
      // Render matches links by position.
      if (found[i] < 0) continue;
      std::string& link = urls[i];
      const size_t hash = link.find('#');
      std::string rel = RelativeLinkOf(File.ConfinedPath(), paths[i]);
      if (rel.empty()) continue;
      // The fragment is copied from the old link before that link is overwritten.
      if (hash != std::string::npos) rel.append(link, hash, std::string::npos);
      link = std::move(rel);
    }
  }
  std::string out = page.Render(urls);
  if (html) mv::browserCharsetLabelsInPlace(out);
  return out;
}

void TNimbDeployManager::Start() {
  if (!idle_) return;
  // A finished run leaves its thread joinable, and assigning a new thread over it would end the
  // program.
  if (thread_.joinable()) thread_.join();
  files_.IsExe = StorageType == estExe;
  idle_ = false;
  terminate_ = false;
  // Cleared before the thread starts, so that a later wait cannot take the end of the previous run
  // for this one's.
  threadDone_ = false;
  thread_ = mv::startNamedThread("mv-export", [this] {
    try {
      Execute();
    } catch (...) {
      // The target's Completed stays false.
    }
    idle_ = true;
    threadDone_ = true;
    // Posted without waiting, because the main thread may already be joining this one; the
    // destructor serves the queue afterwards so that the call still finds a living manager.
    mv::mainThreadInvoker().post([this] {
      if (OnEnd) OnEnd(this);
    });
  });
}

void TNimbDeployManager::Execute() {
  if (OnBegin) OnBegin(this);
  if (OnBeginIndex) OnBeginIndex(this);
  BuildFileList();
  files_.PackStoredLinks();
  if (OnEndIndex) OnEndIndex(this);
  if (OnBeginSave) OnBeginSave(this);
  if (!terminate_) {
    if (TNimbStorageBase* storage = GetStorage()) {
      storage->Files = &files_;
      storage->Completed = false;
      // In the main thread.
      auto report = [this](const TNimbDepFile& File, const TNimbConnectionInfo* Info) {
        progressFile_ = File;
        if (Info) progressInfo_.Assign(*Info);
        // Lets Cancel see that it was called from within a report. It is cleared when a handler
        // throws as well, or a later Cancel would return without waiting.
        inProgressEvent_ = true;
        try {
          if (OnSaveProgress) OnSaveProgress(this, progressFile_, progressInfo_);
        } catch (...) {
          inProgressEvent_ = false;
          throw;
        }
        inProgressEvent_ = false;
      };
      storage->OnProgress = [report](void*, const TNimbDepFile& File, const TNimbConnectionInfo* Info) {
        // invoke returns only after the handler has run, so the references to File and Info stay
        // valid.
        mv::mainThreadInvoker().invoke([&] { report(File, Info); });
      };
      // For callers already in the main thread, as the batches of WriteRecordsStaged are; they
      // need no further hand-over.
      storage->OnProgressInMainThread = [report](void*, const TNimbDepFile& File, const TNimbConnectionInfo* Info) {
        report(File, Info);
      };
      storage->OnCustomAction = [this](void*, const std::string& Description, int8_t Percent) {
        if (OnCustomAction) OnCustomAction(this, Description, Percent);
      };
      // The HTML Help export runs only with a compiler chosen.
      if (StorageType != estEbook || ebook_->CheckCompiler()) storage->Save();
    }
  }
  // Sent after a cancel too, so it does not say that the export is complete; the storage's
  // Completed does.
  if (OnEndSave) OnEndSave(this);
}

void TNimbDeployManager::Cancel() {
  if (idle_) return;
  const uint16_t answer = ShowMessageDlg("Are you sure you want to cancel this operation",
                                         mv::mtConfirmation, mv::mbYes | mv::mbNo, 0, "Stop");
  if (answer != mv::mrYes) return;
  // The flags are set after the answer, so the export runs on while the question is open.
  if (TNimbStorageBase* s = GetStorage()) s->Cancelled = true;
  terminate_ = true;
  // Inside a progress report the export thread waits for this very handler: it
  // stops once the handler returns.
  if (inProgressEvent_) return;
  // The export thread may be waiting for the main thread (a progress report or a
  // dialog): serve it while waiting.
  mv::pumpingWait([this] { return threadDone_.load(); }, std::chrono::hours(24));
  if (thread_.joinable()) thread_.join();
}

void ReplaceLinkPlaceholder(const std::string& Value, int64_t Index, std::vector<std::string>& Lines) {
  const std::string ph = mv::placeholderText(static_cast<size_t>(Index));
  for (std::string& line : Lines) {
    size_t at = 0;
    while ((at = line.find(ph, at)) != std::string::npos) {
      // Only a whole placeholder: "¤¤1¤¤" is not inside "¤¤10¤¤".
      line.replace(at, ph.size(), Value);
      // Goes on behind the inserted text, so a value that itself contains the placeholder is not
      // replaced again without end.
      at += Value.size();
    }
  }
}
