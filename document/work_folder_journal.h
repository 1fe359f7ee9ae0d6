#pragma once
// The journal of a work folder's records that have no file (".queued"):
// entries appended one write each, every one its payload's size and CRC-32
// (4 bytes each, little-endian) before it. A payload is the record's path
// below the folder (4-byte size, UTF-8), then the record's fields; none for a
// record gone from the journal. Replayed in order, the last entry of a path
// wins; the first entry that runs past the end or fails its check ends the
// journal (a kill cut it off) and is cut away.
//
// Keys are a record's path below the folder, "/" between parts. Every call
// takes the journal's lock itself (then, for the fileless hints, its
// filelessMutex); readers read entries outside it, checking the generation it
// bumps before the file may change under them.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "document/page_record.h"
#include "foundation/text_hash.h"
#include "foundation/thread_safety.h"

namespace mv {

class TRecordJournal {
public:
  explicit TRecordJournal(std::string Folder);
  ~TRecordJournal();
  TRecordJournal(const TRecordJournal&) = delete;
  TRecordJournal& operator=(const TRecordJournal&) = delete;

  // The work folder whose journal this is.
  const std::string& Folder() const { return folder_; }
  static uint64_t HashOf(std::string_view Key) { return std::hash<std::string_view>{}(Key); }

  // Whether Key has a live entry.
  bool Has(const std::string& Key) MV_EXCLUDES(mutex_);
  // Key's live entry, its fields into Record; false when it has none.
  bool Find(const std::string& Key, TFileContentInfo& Record, bool WithContent) MV_EXCLUDES(mutex_);
  // Each live entry's key and fields.
  void ForEach(const std::function<void(std::string_view Key, std::string_view Fields)>& Visit) MV_EXCLUDES(mutex_);

  // Appends Key's entry: a record without a file (Fields, page_record.h).
  void Append(const std::string& Key, const std::string& Fields) MV_EXCLUDES(mutex_);
  // Appends Key's new fields when it has a live entry; false when it has none.
  bool Replace(const std::string& Key, const std::string& Fields) MV_EXCLUDES(mutex_);
  // Drops Key's live entry; false when it had none.
  bool Drop(const std::string& Key) MV_EXCLUDES(mutex_);
  // A run of appends held in memory (read as if written) until EndRun writes
  // them in one write; Write false gives them up. A failed or given-up run
  // leaves the journal as the disk has it and raises EProjectFileError (Write
  // true).
  void BeginRun() MV_EXCLUDES(mutex_);
  void EndRun(bool Write) MV_EXCLUDES(mutex_);
  // Gives each live entry to MakeFile (its key and fields), which makes the
  // record's file and answers whether it did (false: one was there), then
  // empties the journal. An exception from MakeFile leaves the journal.
  void WriteOut(const std::function<bool(const std::string& Key, std::string_view Fields)>& MakeFile)
      MV_EXCLUDES(mutex_);
  // Drops Key's entry from Journal, or from the journal of the folder it was
  // moved to, since a record file now holds the record; errors are dropped.
  static void Forget(std::shared_ptr<TRecordJournal> Journal, const std::string& Key) noexcept;
  // Moves the folder (Move, under the lock: an append that has begun ends
  // first) and hands the file to Next's journal; this one reads and writes
  // nothing from then on.
  void MoveFolder(const std::function<void()>& Move, std::shared_ptr<TRecordJournal> Next) MV_EXCLUDES(mutex_);
  // Forgets everything read: the journal went with the folder.
  void Reset() MV_EXCLUDES(mutex_);

  // Hints that spare a look at the disk for a record file.
  // Whether Key's folder was read and holds no entry of Key (Hash its hash).
  bool KnownAbsent(std::string_view Key, uint64_t Hash) MV_EXCLUDES(filelessMutex_);
  // Whether Hash is known to have no record file; Made gets the count of
  // record files made, for MarkFileless.
  bool KnownFileless(uint64_t Hash, uint64_t& Made) MV_EXCLUDES(filelessMutex_);
  // A look found no record file of Key: its folder is read once looks in
  // it have missed often.
  void NoteMiss(std::string_view Key) MV_EXCLUDES(filelessMutex_);
  // Key's entry was found after a look for its file found none, Made files
  // made before: its readers go to the journal while its entry stands and no
  // file was made since.
  void NoteNoFile(const std::string& Key, uint64_t Made) MV_EXCLUDES(mutex_, filelessMutex_);
  // A record file of Key was made.
  void FileMade(std::string_view Key) MV_EXCLUDES(filelessMutex_);

private:
  // Where a live entry's payload lies in the file.
  struct Where {
    uint64_t at = 0;
    uint32_t size = 0;
  };
  using Live = std::unordered_multimap<uint64_t, Where>;
  static constexpr size_t kHead = 8;

  void markFileless(uint64_t Hash, std::optional<uint64_t> Made = std::nullopt) MV_EXCLUDES(filelessMutex_);
  void unmarkFileless(uint64_t Hash, bool Made) MV_EXCLUDES(filelessMutex_);
  void clearFileless() MV_EXCLUDES(filelessMutex_);
  static std::string_view folderOf(std::string_view key);
  bool absentLocked(std::string_view key, uint64_t Hash) const MV_REQUIRES(filelessMutex_);
  void markNewFileless(std::string_view key, uint64_t Hash) MV_EXCLUDES(filelessMutex_);
  bool noteAbsent(std::string_view key) MV_EXCLUDES(filelessMutex_);
  void readFolderOf(std::string_view key) MV_EXCLUDES(filelessMutex_);
  void forgetFolders() MV_EXCLUDES(filelessMutex_);

  void load() MV_REQUIRES(mutex_);
  std::string read(const Where& w) MV_REQUIRES(mutex_);
  Live::iterator entryOf(std::string_view name, std::string* Payload = nullptr) MV_REQUIRES(mutex_);
  bool has(std::string_view name) MV_REQUIRES(mutex_) { return entryOf(name) != live_.end(); }
  void append(const std::string& name, const std::string& fields, std::optional<Live::iterator> Was = std::nullopt)
      MV_REQUIRES(mutex_);
  void endRun(bool Write) MV_REQUIRES(mutex_);
  bool findUnderMutex(const std::string& name, TFileContentInfo& Record, bool WithContent) MV_EXCLUDES(mutex_);
  void forget(const std::string& name) MV_REQUIRES(mutex_);
  void forEach(const std::function<void(std::string_view Name, std::string_view Fields)>& Visit) MV_REQUIRES(mutex_);
  void clear() MV_REQUIRES(mutex_);
  void forgetAll() MV_REQUIRES(mutex_);

  const std::string folder_, path_;
  mv::Mutex mutex_;
  bool loaded_ MV_GUARDED_BY(mutex_) = false;
  int fd_ MV_GUARDED_BY(mutex_) = -1;
  uint64_t end_ MV_GUARDED_BY(mutex_) = 0;
  // Moves (under mutex_) before the file's bytes may change under a reader
  // that reads them outside it: emptied, cut, closed. Entries are only
  // appended, so within one generation an offset holds one entry for good.
  std::atomic<uint64_t> generation_{0};
  // While a run of appends is open (holding), its entries wait here, to go at
  // `end_` in one write when it ends; they are read from here meanwhile.
  bool holding_ MV_GUARDED_BY(mutex_) = false;
  std::string held_ MV_GUARDED_BY(mutex_);
  // The live entries by the hash of their path: a queued link costs a few
  // words here, its path and fields stay on the disk.
  Live live_ MV_GUARDED_BY(mutex_);
  // The journal of the folder this one's was moved to (MoveFolder): this one
  // reads and writes nothing from then on.
  std::shared_ptr<TRecordJournal> movedTo_ MV_GUARDED_BY(mutex_);

  // The hashes of the paths of live entries that a look at the disk found
  // without a record file, none made for them since: their readers go to the
  // journal without a look. filesMade_ counts the record files made, so that a
  // look that found none tells of the name only while it stands. Under their
  // own mutex, never held for I/O; taken after `mutex_` when both are.
  mv::Mutex filelessMutex_ MV_ACQUIRED_AFTER(mutex_);
  std::unordered_set<uint64_t> fileless_ MV_GUARDED_BY(filelessMutex_);
  uint64_t filesMade_ MV_GUARDED_BY(filelessMutex_) = 0;

  // The folders (by their keys) whose entries were read, each with the hashes of
  // the keys of the entries found then and of the record files made in it since:
  // a key of a read folder not among them has no record file, and its readers
  // need not look. A folder is read once its readers have looked for
  // kReadFolderAfter files it did not hold (a page's many new links); it has
  // an entry here from then on, its misses before are counted for the last
  // kMissedFolders folders looked in alone (most folders never get that far:
  // an entry each would cost every page of a big site). Under filelessMutex_.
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
  std::array<Missed, kMissedFolders> missed_ MV_GUARDED_BY(filelessMutex_){};
  size_t nextMissed_ MV_GUARDED_BY(filelessMutex_) = 0;
  std::unordered_map<std::string, FolderNames, TextHash, std::equal_to<>> folders_ MV_GUARDED_BY(filelessMutex_);

  // The entry this thread's last Find read, by its offset: a store forgets
  // the entry its page's fields came from without reading it again.
  struct Found {
    const TRecordJournal* journal = nullptr;
    uint64_t generation = 0, hash = 0, at = 0;
  };
  static thread_local Found lastFound;
};

}  // namespace mv
