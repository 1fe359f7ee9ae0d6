#pragma once
// The work folder: one page record per changed link, below a folder named by
// the document's GUID in the Internet cache folder, until the next save. A
// record's path is its storage name (project_file.h) folded with the
// container's case table, so two spellings that name one container file
// share one record; one too long for a path lies below ".long" under a
// bounded name (work_folder_long.h). The folder's own entries sit at its root and start with
// "." (".tmp/" for files being written); listings skip them.
//
// Paths are UTF-8 with "/"; the folder is made 0700, records 0600. The class
// holds no lock: callers serialise the writes of one record.

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/page_record.h"
#include "document/project_guid.h"

namespace mv {

class MemIni;

// A disk's failures for tests: called before each write of a record's bytes
// with their count; an errno other than 0 fails that write with it. One for
// the whole process, called from the writing threads at once; none by
// default.
void SetRecordWriteFault(std::function<int(size_t Count)> Fault);
// For tests: called with the folder of a record's temporary files each time
// a write made it, before the file is made in it. None by default.
void SetTempFolderMadeHook(std::function<void(const std::string& Folder)> Hook);

// Reads the page record file at DiskPath; false when there is none (or it is
// not a regular file). Raises EPageRecordError for a damaged record and
// EProjectFileError when the file cannot be read.
bool ReadPageRecordFile(const std::string& DiskPath, TFileContentInfo& Record, bool WithContent);

// A record file open for reading, its fields read: its content is read in
// blocks, never held whole. Records are replaced by rename or have their
// fields written in place (TWorkFolder::WriteRecordFields): the content
// stays as it was while the file is open.
class TRecordFile final : public TRecordContent {
public:
  TRecordFile() = default;
  TRecordFile(const TRecordFile&) = delete;
  TRecordFile& operator=(const TRecordFile&) = delete;
  ~TRecordFile() override;
  // Opens the record at DiskPath and reads its fields into Fields; false
  // when there is none. Raises as ReadPageRecordFile.
  bool Open(const std::string& DiskPath, TFileContentInfo& Fields);
  // The file's status as it was opened.
  const struct stat& Status() const { return status_; }
  uint64_t Size() const override { return size_ - contentAt_; }
  size_t Read(uint64_t Offset, char* Dest, size_t Count) const override;

private:
  int fd_ = -1;
  std::string path_;
  struct stat status_ {};
  uint64_t size_ = 0;
  uint64_t contentAt_ = 0;
};

// The journal of a work folder's records that have no file (work_folder_journal.h).
class TRecordJournal;

class TWorkFolder {
public:
  // The folder of a GUID: GetSpecialFolder(sfkInternetCache) + "/Mirravane/"
  // + the GUID in registry form.
  static std::string PathOf(const TGUID& Guid);

  // Path: the folder (UTF-8, no trailing "/"); nothing is made until the
  // first record is written.
  explicit TWorkFolder(std::string Path);
  const std::string& Path() const { return path_; }

  // The record of a storage name: mv::confinedJoin of the folder and the
  // folded name. Raises PathOutsideRootError for a name that would leave the
  // folder, name the folder itself or one of its own entries.
  std::string RecordPath(std::u16string_view Name) const;

  bool HasRecord(std::u16string_view Name) const;
  // False when the name has no record. InJournal, when given, tells whether
  // the record is the journal's (no file of its own).
  bool ReadRecord(std::u16string_view Name, TFileContentInfo& Record, bool WithContent,
                  bool* InJournal = nullptr) const;
  // Writes the record whole: a file in ".tmp/" linked or renamed in place, so a
  // reader, or a crash, finds the old record or the new one, never a part.
  // Missing folders are made on the way. Raises EProjectFileError.
  void WriteRecord(std::u16string_view Name, const TFileContentInfo& Record) const;

  // A record written to ".tmp/" and not yet in place: Commit links it in
  // place or renames it over the record; dropped uncommitted, its file goes.
  class TPreparedRecord {
  public:
    TPreparedRecord() = default;
    TPreparedRecord(TPreparedRecord&& o) noexcept
        : temp_(std::move(o.temp_)),
          tempFd_(std::exchange(o.tempFd_, -1)),
          target_(std::move(o.target_)),
          key_(std::move(o.key_)),
          journal_(std::move(o.journal_)),
          forget_(std::exchange(o.forget_, false)) {
      o.temp_.clear();
    }
    TPreparedRecord& operator=(TPreparedRecord&& o) noexcept;
    ~TPreparedRecord();
    // Raises EProjectFileError; the record is then as it was.
    void Commit();
    // Drops the name's journal record, which the committed file hides: done
    // by the destructor when not before, so that a caller may do it after
    // letting go of its own locks.
    void ForgetJournalRecord() noexcept;

  private:
    friend class TWorkFolder;
    // Takes a written file: an unnamed one open as UnnamedFd (Path its
    // folder), or with UnnamedFd -1 (a named one, closed), the file at Path.
    void adopt(int UnnamedFd, std::string Path);
    void dropTemp() noexcept;
    void linkUnnamed();
    std::string temp_;
    int tempFd_ = -1;
    std::string target_;
    std::string key_;  // the record's key (work_folder_long.h)
    std::shared_ptr<TRecordJournal> journal_;
    bool forget_ = false;  // committed, its journal record not yet dropped
  };
  // Writes Fields' fields and then Content (Fields.Content when null), read
  // in bounded blocks, into a new file for Name's record; the fields of a
  // big Content take room for later ones. Raises
  // EProjectFileError; nothing is left behind then.
  TPreparedRecord PrepareRecord(std::u16string_view Name, const TFileContentInfo& Fields,
                                const TRecordContent* Content) const;
  // Replaces the fields of Name's record and keeps its content; Fields.Content
  // is not looked at. A big content's record (PrepareRecord keeps room for
  // its fields) has its fields written in place, in one write of its first
  // page; another record is written anew with its content copied on the
  // disk, never read into memory. Either way a reader, or a kill, finds the
  // old fields or the new ones. False when the name has no record. Raises as
  // WriteRecord, and EPageRecordError for a damaged record (which stays as
  // it was).
  bool WriteRecordFields(std::u16string_view Name, const TFileContentInfo& Fields) const;
  // Opens Name's record file once and gives its fields to Change, which
  // changes them and returns true to have them written over the old ones in
  // place. False, having written nothing, when the name has no record file (a
  // journal record or none), Change says no, or the new fields do not take
  // the old ones' room. Raises as WriteRecordFields; a failed write leaves
  // the old fields.
  bool ChangeFieldsInPlace(std::u16string_view Name, const std::function<bool(TFileContentInfo&)>& Change) const;
  // Gives a record that has no content yet its first one and new fields, in
  // place: the content after the fields, then the fields in one write over
  // their room. False, with nothing written, when the record is missing,
  // holds a content, its room is too small or the content too big; the
  // caller then writes the record whole. A failed write leaves the record as
  // it was and raises; until its fields are written the record keeps its old
  // fields (a write cut off by a kill leaves bytes after them).
  bool StoreFirstContent(std::u16string_view Name, const TFileContentInfo& Fields, const TRecordContent& Content) const;
  // Writes a record without content for a name that has no record file, in
  // one write appended to the folder's journal (".queued"): a new file per
  // queued link costs more than the rest of its admission. A journal record
  // is read, listed (ForEachJournalRecord) and has its fields replaced
  // (WriteRecordFields, another append) like a record file; a record file
  // written for the name hides it from then on. Until one is (Commit), its
  // readers take it from the journal without looking for a file. An append
  // cut off by a kill is a torn tail, which the next reader of the journal
  // drops. Raises EProjectFileError; the journal is then as it was.
  void AppendRecord(std::u16string_view Name, const TFileContentInfo& Fields) const;
  // A run of AppendRecord calls written in one go: from BeginAppendRun the
  // appends are held in memory (read, listed and replaced as if written) until
  // EndAppendRun writes them in one write (Write false gives them up). A
  // failed or given-up run leaves the journal as the disk has it, none of the
  // run's records in it; EndAppendRun then raises EProjectFileError (Write
  // true). One writer at a time: the caller holds the document's lock.
  void BeginAppendRun() const;
  void EndAppendRun(bool Write = true) const;
  // Gives each journal record that has no record file a file of its own,
  // then empties the journal. Raises EProjectFileError; a kill or an error
  // on the way leaves every record in its file or in the journal.
  void WriteOutJournal() const;
  // Hands the content of Name's record to Block in bounded blocks, in order;
  // false when the name has no record. Raises as ReadRecord.
  bool ReadRecordContent(std::u16string_view Name, const std::function<void(std::string_view Block)>& Block) const;
  // False when there was no record.
  bool DeleteRecord(std::u16string_view Name) const;

  struct TEntry {
    std::string DiskPath;
    std::u16string Name;  // relative to the folder, folded, "\" between parts
    // During a visit the open folder that holds the file (for the *at calls
    // on LeafName()); -1 in a list.
    int FolderFd = -1;
    const char* LeafName() const { return DiskPath.c_str() + DiskPath.rfind('/') + 1; }
    // The same record: the visit's details aside.
    bool operator==(const TEntry& o) const { return DiskPath == o.DiskPath && Name == o.Name; }
  };
  // The record files below the folder of the storage name Prefix (the whole
  // work folder for an empty one): each folder's sub-folders first, then its
  // files, both by name. Symbolic links are never followed or listed.
  std::vector<TEntry> ListRecords(std::u16string_view Prefix = {}) const;
  // The same records one at a time, none kept: Visit may delete the record
  // it is given; an exception from it ends the walk.
  void ForEachRecord(const std::function<void(const TEntry&)>& Visit, std::u16string_view Prefix = {}) const;
  // The record files as ForEachRecord and the journal's records that have no
  // file (their names as TEntry::Name), together in the walk's order.
  void ForEachRecordWithJournal(
      const std::function<void(const TEntry&)>& File,
      const std::function<void(const std::u16string& Name, const TFileContentInfo& Fields)>& Journal,
      std::u16string_view Prefix = {}) const;
  // The whole folder's records so, and each sub-folder that holds nothing
  // once its records were visited is removed (RemoveEmptyFolders on the way).
  void ForEachRecordRemovingEmptied(const std::function<void(const TEntry&)>& Visit) const;

  // Takes the records Going accepts out of the folder, with each folder that
  // holds nothing else (sub-folders first): a folder all of whose records go
  // is moved whole into the folder's trash, other records one at a time.
  // Each folder's records are looked at (Status: their lstat) and moved in
  // one call of Locked, which runs its argument under the writers' lock. What
  // cannot be moved into the trash is deleted. The trash is an entry of the
  // folder's own: listings never see it; EmptyTrash or DeleteTree empties it.
  void DiscardRecords(const std::function<bool(const TEntry& Entry, const struct stat& Status)>& Going,
                      const std::function<void(const std::function<void()>& Step)>& Locked) const;
  // Deletes what the trash holds, until Stop is set; false when stopped
  // before the end.
  bool EmptyTrash(const std::atomic<bool>& Stop) const;

  // The project's settings as the user last gave them, kept at the folder's
  // root (".settings") for a project whose file may not hold them yet: a
  // new file's first save, or changes since the last one. Written whole or
  // not at all (the folder is made when missing); raises EProjectFileError.
  void WriteKeptSettings(const MemIni& Settings) const;
  // False when none are kept. Raises EProjectFileError when they cannot be read.
  bool ReadKeptSettings(MemIni& Settings) const;
  void DeleteKeptSettings() const;

  // Moves the whole folder to NewPath (nothing to move when it is missing) and
  // gives the folder there, which takes over the journal: this one's stops
  // using it, and a prepared record's dropping of its journal record goes to
  // the new one. The caller keeps every writer of the folder out meanwhile
  // but for prepared records, which it takes along with Rebase. Raises
  // EProjectFileError; the folder is then where it was.
  TWorkFolder MoveTo(std::string NewPath) const;
  // A record prepared in the folder this one was moved from goes to Name's
  // record here when committed: its file went with the folder.
  void Rebase(TPreparedRecord& Prepared, std::u16string_view Name) const;

  // Removes the folders that hold no file any more (after a save).
  void RemoveEmptyFolders() const;
  // Removes the whole folder with everything in it.
  void DeleteTree() const;
  // Takes the whole folder away in one rename, into the discarded folders
  // beside it (".trash" in its parent folder), and deletes it there in the
  // background (DiscardedFolderDeleter, work_folder_trash.h). Deleted here
  // when it cannot be moved.
  void DiscardTree() const;
  // Deletes in the background what the discarded folders beside this folder
  // hold: left by a process that ended before it had deleted them.
  void SweepDiscarded() const;

private:
  void walk(const std::function<void(const TEntry&)>& Visit, std::u16string_view Prefix, bool RemoveEmptied) const;

  std::string path_;
  // The journal of records without a file; shared by copies of the folder.
  std::shared_ptr<TRecordJournal> journal_;
};

}  // namespace mv
