#pragma once
// The crawl's stored pages: every page is a record in the work folder or a
// file of the project container, read and written one field or one page at a
// time. Every read or write of one stored link's field is a job run in the
// calling thread under the document lock, which all documents share: reads,
// Contains and ListFiles hold it shared, write jobs alone (Contains answers
// what it learnt before without it). Any thread may read or write fields.
// The project file around them (its name, load and save) is TNimbDocument's.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "document/page_record.h"
#include "document/work_folder.h"
#include "engine/document_interface.h"
#include "engine/links_lock.h"
#include "engine/nimb_link.h"
#include "foundation/thread_safety.h"

namespace mv {

class TVaultStorage;

// The process-wide document lock (re-entrant, many readers or one writer).
LinksLock& DocumentLock();

// A stored page whose bytes cannot be read, or are not those its digest
// vouches for. A Ready page so found has gone back to the Queue, and the
// owner is told (pagesDamaged).
class EPageDamaged : public Exception {
public:
  EPageDamaged(std::u16string URL, const std::string& Why);
  const std::u16string& URL() const { return url_; }

private:
  std::u16string url_;
};

// A link's stored fields, by number.
enum TDocField : uint8_t {
  dfContent = 0,
  dfContentType = 1,
  dfDate = 2,
  dfBaseURL = 3,
  dfErrorText = 4,
  dfReserved1 = 5,
  dfReserved2 = 6,
  dfReserved3 = 7,
  dfLevel = 8,
  dfReason = 9,
  dfSize = 10,
  dfState = 11,
};

// A set of link states: bit n for the state value n (0 to 6).
using TNimbLinkStates = uint8_t;
inline constexpr TNimbLinkStates kAllLinkStates = 0x7F;
inline constexpr TNimbLinkStates StateBit(TNimbLinkState State) { return TNimbLinkStates(1u << State); }

// Today at midnight, local time, as an OLE Automation date.
double TodayDate();

class TStoredPages : public IDocument {
public:
  ~TStoredPages() override;
  TStoredPages(const TStoredPages&) = delete;
  TStoredPages& operator=(const TStoredPages&) = delete;

  // The work folder (UTF-8, no trailing "/").
  const std::string& Folder() const { return folder_.Path(); }

  // Reads: the default (empty, 0, date 0) for an empty URL, a page stored
  // nowhere, or a failed read. GetContent gives nullopt only for an empty URL.
  // A read of a page's content is checked as ReadCheckedPage checks it; a
  // damaged page reads as a failed read.
  std::optional<std::string> GetContent(const std::u16string& URL);
  std::u16string GetContentType(const std::u16string& URL);
  // The whole page (content included) in one read; nullopt when it is stored
  // nowhere or cannot be read.
  std::optional<TFileContentInfo> GetPage(const std::u16string& URL);
  // The page (content included) when Contains(URL, States) holds, found and
  // read in one look-up; nullopt otherwise or when it cannot be read.
  std::optional<TFileContentInfo> GetPage(const std::u16string& URL, TNimbLinkStates States);
  // The page (content included) read whole, a container file's content
  // checked against its digest; nullopt when it is stored nowhere or in none
  // of States. Raises EPageDamaged when it cannot be read or does not match.
  std::optional<TFileContentInfo> ReadCheckedPage(const std::u16string& URL, TNimbLinkStates States = kAllLinkStates);
  // A stored page opened for reading: its fields (no content) and its content,
  // read at any offset in bounded blocks and never held whole. A work-folder
  // record's content is read from the file as it was opened; a container
  // file's under the document lock at each read, which raises once the file
  // is no longer the one opened. The document must outlive it.
  struct TOpenPage {
    TFileContentInfo Fields;
    std::unique_ptr<TRecordContent> Content;
  };
  // The page when Contains(URL, States) holds, found as GetPage finds it;
  // nullopt otherwise or when it cannot be read. A container file's content
  // read from its start to its end in order is checked against its digest:
  // the read that ends it, or any that fails, raises EPageDamaged.
  std::optional<TOpenPage> OpenPage(const std::u16string& URL, TNimbLinkStates States);
  double GetDate(const std::u16string& URL);
  std::u16string GetParentURL(const std::u16string& URL);
  int32_t GetLevel(const std::u16string& URL);
  int32_t GetSize(const std::u16string& URL);
  TNimbLinkState GetLinkState(const std::u16string& URL);

  // Writes: nothing for an empty URL; each sets Changed. A write that fails
  // keeps the page's old record and is counted (WriteErrors); when the disk
  // refused it, its change is written with the page's next write or by the
  // next save, which fails while it cannot be.
  void SetContent(const std::u16string& URL, std::string_view Content);
  // The fetched content, copied into the record in blocks.
  void SetContent(const std::u16string& URL, const FetchContent& Content) override;
  // Stores a fetched page in one record write: its content type, date,
  // content (copied in blocks, without the document lock; none keeps the
  // stored one), given, its state, and the fields given. Raises when the record
  // could not be written, which then stays as it was; the failure is also counted.
  void StorePage(const std::u16string& URL, const std::u16string& ContentType, TDateTime Date,
                 const FetchContent* Content, std::optional<TNimbLinkState> State,
                 const TLinkFields* Fields = nullptr) override;
  // Hands the page's content to Block in bounded blocks. False when it is
  // stored nowhere.
  // Raises when it cannot be read.
  bool ReadContent(const std::u16string& URL, const std::function<void(std::string_view Block)>& Block);
  void SetContentType(const std::u16string& URL, const std::u16string& Value) override;
  void SetDate(const std::u16string& URL, double Value) override;
  void SetParentURL(const std::u16string& URL, const std::u16string& Value) override;
  void SetErrorText(const std::u16string& URL, const std::u16string& Value) override;
  void SetLevel(const std::u16string& URL, int32_t Value) override;
  void SetReason(const std::u16string& URL, const std::u16string& Value) override;
  // The record holds 32 bits: a larger size is kept as the largest it holds.
  void SetSize(const std::u16string& URL, std::int64_t Value) override;
  // lsDeleted also marks the record deleted.
  void SetLinkState(const std::u16string& URL, TNimbLinkState Value) override;
  // SetLinkState for each; a page whose own record file holds it has its
  // state written in place beside the readers and the other pages' stores.
  void SetLinkStates(const std::vector<std::u16string>& URLs, TNimbLinkState Value) override;
  // Marks the page's record deleted.
  void DeletePage(const std::u16string& URL) override;
  // The fields given, in one record write.
  void SetFields(const std::u16string& URL, const TLinkFields& Fields) override;
  // The records' appends to the work folder's journal in one write (one by
  // one when that write fails).
  void SetFieldsRun(const std::vector<std::pair<std::u16string, TLinkFields>>& Records) override;
  // The storage names of the records, made on the calling thread.
  void PrepareFieldsRun(const std::vector<std::u16string>& URLs) override;

  // The page is stored, not marked deleted, and its state is in States. A
  // container file without a state tag counts as in every state.
  bool Contains(const std::u16string& URL, TNimbLinkStates States);
  // Changes with every write of a page and every load, save or new file, and
  // is never the same for two documents: what was read at one value may be
  // kept while it stays. A write's changes are visible once it has moved.
  uint64_t Revision() const { return revision_.load(std::memory_order_acquire); }

  // Appends the stored pages below URL (the whole project for an empty one)
  // whose file names match Mask ("*" the only wildcard, letter case aside):
  // each page once, its record winning over its container file, a record
  // marked deleted hiding both. Work-folder records come first. Entries are
  // container names ("\" between parts), or with ReturnURLs the pages' URLs
  // (a container file without a URL tag keeps its name). With ReadyOnly only
  // pages in state Ready. A damaged record raises; an unreadable container
  // file is listed by name.
  void ListFiles(std::vector<std::u16string>& List, const std::u16string& URL, const std::u16string& Mask,
                 bool ReturnURLs, bool ReadyOnly);

  // Failed writes since the last TakeWriteErrors: how many, and the first
  // error text. The owner hears of the first failure of each interval
  // (writeErrorRaised, posted to the main thread).
  struct TWriteErrors {
    int64_t Count = 0;
    std::string FirstError;
  };
  TWriteErrors TakeWriteErrors();

protected:
  // The pages of the work folder at FolderPath, and of an empty container.
  explicit TStoredPages(const std::string& FolderPath);

  // Run in the main thread at the first failed write of an interval.
  virtual void writeErrorRaised(const std::string& Error) = 0;
  // Run in the main thread after reads found pages damaged (EPageDamaged):
  // those found since the last call, each once.
  virtual void pagesDamaged(const std::vector<std::u16string>& URLs) = 0;
  // A read found URL's page damaged: a Ready page (Ready) goes back to the
  // Queue, its bytes dropped, and pagesDamaged is posted unless one is
  // pending. Any thread, without the document lock.
  void pageDamaged(const std::u16string& URL, bool Ready);

  // Writes every kept change; the first error of those still unwritten
  // (empty when none is).
  std::string writeUnwritten();
  // The slot of the storage name Base that holds URL's page, or where it is
  // to be written; Base itself when it cannot be read.
  std::u16string slotOf(const std::u16string& URL, const std::u16string& Base);
  bool containerHas(const std::u16string& Name);
  // The records whose fields were written in place while a save runs: a save
  // forgets them as it begins and keeps those it finds. Under the document lock.
  void forgetWrittenInSave() { fieldsWrittenInSave_.clear(); }
  bool writtenInSave(const std::string& Path) const { return fieldsWrittenInSave_.count(Path) != 0; }
  // Every page may have changed: what Contains learnt goes.
  void forgetPageStates();
  void bumpRevision();

  // Where the pages lie: the work folder's records over the container's files.
  TWorkFolder folder_;
  std::unique_ptr<TVaultStorage> storage_;
  // The attached container file's name; empty when none is attached.
  std::string docName_;
  // Whether a load or save runs, and whether the project changed since.
  std::atomic<TDocStatus> status_{dsReady};
  std::atomic<bool> changed_{true};

private:
  struct WriteErrorState;
  struct DamageState;
  enum class Op : uint8_t { Read, Write, Delete };
  // The page's fields and content read whole and checked (ReadCheckedPage);
  // with States, only a page found as locateIn finds it.
  bool readWhole(const std::u16string& URL, std::optional<TNimbLinkStates> States, TFileContentInfo& Info);

  // Reads field F into Info; false when the page is stored nowhere.
  bool runRead(const std::u16string& URL, TDocField F, TFileContentInfo& Info);
  using TPendingStep = std::function<void(TFileContentInfo&)>;
  void runWrite(const std::u16string& URL, Op Kind, TDocField F, std::function<void(TFileContentInfo&)> Set);
  // The write itself; raises when the record could not be written. With
  // KeepUnwritten a change the disk refused is kept for the page's next
  // write and the save.
  void writeRecord(const std::u16string& URL, Op Kind, std::function<void(TFileContentInfo&)> Set,
                   bool KeepUnwritten);
  // A run's record of a page stored nowhere, without kept changes, appended
  // to the journal under the document's write lock (the run holds it); false,
  // having written nothing, for any other page: it goes the common way.
  struct NewRecord;
  bool appendNewRecord(const std::u16string& URL, const NewRecord& Made);
  // Writes the state into the fields of the record file that holds URL's
  // page, in place, under a read hold of the document lock and the store
  // turn of its storage name; false, having written nothing, when the write
  // needs the common way (a journal record or none, kept changes, another
  // spelling of the URL, a load or save running, a failure).
  bool setStateInPlace(const std::u16string& URL, TNimbLinkState Value);
  // A run's record as far as it is made without the document: its names (those
  // PrepareFieldsRun made, else made now) and fields.
  NewRecord newRecord(const std::u16string& URL, const TLinkFields& Fields);
  // Writes the record of slot Name with its kept changes and Step (may be
  // null), under the document's write lock; the kept changes go once
  // written. Known: the record's fields, when the caller has just read
  // them; NoRecord: the caller has just found no record. Whether the page is
  // now deleted.
  bool writeSteps(const std::u16string& Name, TPendingStep* Step, const TFileContentInfo* Known = nullptr,
                  bool NoRecord = false);
  // The stored fields of URL's page (no content) with its kept changes, under
  // the document lock; the defaults when it is stored nowhere. Its slot;
  // InJournal, when given: whether the slot's record is a journal record.
  std::u16string readFields(const std::u16string& URL, TFileContentInfo& Info, bool* InJournal = nullptr);
  // The same, with the URL's storage name already known.
  std::u16string readFields(const std::u16string& URL, const std::u16string& Base, TFileContentInfo& Info,
                            bool* InJournal = nullptr);
  // A fetched content and the fields Set gives, written as one record;
  // raises when it could not be.
  void storeFetched(const std::u16string& URL, const FetchContent& Content,
                    const std::function<void(TFileContentInfo&)>& Set);
  void writeFailed(const std::string& Error);
  // Raises when a project file is attached but not open.
  void requireContainer() const;
  // Where URL's page lies: the slots of its storage name Base (project_file.h)
  // in turn, until one is free or holds its page. Info gets the page's fields
  // (with its content when asked), or is left empty when the slot is free.
  struct Located {
    std::u16string Name;      // the slot: where the page is, or is to be written
    int Slot = 1;
    bool Exists = false;
    bool FromRecord = false;  // a work-folder record, else the container's file
    bool InJournal = false;   // the record is the work folder journal's (no file)
    bool NoRecord = false;    // the slot has no work-folder record
    uint32_t Tags = 0;        // the container file's link tags (TTagSet)
    std::optional<uint32_t> Digest;  // the container file's digest tag
  };
  // A slot whose record deletes another page's is free: the deletion has
  // emptied it (see fillSlot). Pages of the same path on another host that
  // shares the name ("site.test", "www.site.test") are other pages; with
  // OrHostTwin (reads) the first of them is taken when URL's own is nowhere,
  // as a URL made from the storage name spells the host as the name does.
  Located locate(const std::u16string& URL, const std::u16string& Base, TFileContentInfo& Info, bool WithContent,
                 bool OrHostTwin = false);
  // Locates URL's page, reading its fields (and content when asked) into
  // Info, under a read hold of the document lock the caller takes; whether it
  // is there in one of States. Raises when it cannot be read.
  bool locateIn(const std::u16string& URL, TNimbLinkStates States, TFileContentInfo& Info, bool WithContent,
                Located& At);
  // The content of the container file Name of Size bytes, read at each read.
  class ContainerContent;
  // After the page of slot Freed was deleted: the page of the last slot that
  // holds one moves there, so that no free slot ever lies before a page.
  void fillSlot(const std::u16string& Base, const Located& Freed);
  // The kept changes of slot Name, however another URL of its storage name
  // spells it (null when none are kept).
  std::vector<TPendingStep>* keptAt(const std::u16string& Name);
  // Whether slot Name's kept changes are another page's than URL's.
  bool keptForOther(const std::u16string& Name, const std::u16string& URL);
  // Drops the page state of the page with the URL tag URL.
  void dropPage(const std::string& URL);
  // What Contains learnt of a page, by its storage name and page key. A write of
  // the page drops its entry; a new file, a load or a save drops them all. Kept in
  // shards of their own lock beside the storage names of the URLs asked, both
  // bounded.
  struct PageStateCache;
  struct PageState {
    bool Exists = false;
    bool FromRecord = false;  // a work-folder record, else the container's copy
    bool Deleted = false;
    bool HasState = false;
    int State = 0;
    size_t Host = 0;  // of the URL whose look-up found it (PageNames::Host)
  };
  PageState pageState(const std::u16string& URL);
  static PageState stateAt(const Located& At, const TFileContentInfo& Info);
  static bool pageIn(const PageState& Page, TNimbLinkStates States);

  std::unique_ptr<PageStateCache> pageStates_;
  // The stores that need the document's write lock (a record taking its first
  // content in place, kept changes, a store without content) take it in
  // turn: it lets one writer in at a time anyway, and a thread waiting here
  // is the only one woken per store.
  mv::Mutex storeTurn_;
  std::atomic<uint64_t> revision_{0};
  // Records a store has moved into place under a read hold of the document
  // lock: a page state read while one moved is not kept.
  std::atomic<uint64_t> recordMoves_{0};
  // The turns of the stores of one storage name, by its hash.
  static constexpr size_t kStoreNames = 64;
  mv::Mutex storeNames_[kStoreNames];
  // The store turn of a storage name.
  mv::Mutex& storeTurnOf(const std::u16string& Name) {
    return storeNames_[std::hash<std::u16string>()(Name) % kStoreNames];
  }
  std::shared_ptr<WriteErrorState> writeErrors_;
  std::shared_ptr<DamageState> damage_;
  // Changes of pages whose record writes the disk refused, by slot name,
  // in order: written with the page's next write or by the save. Under the
  // document lock.
  std::unordered_map<std::u16string, std::vector<TPendingStep>> pending_;
  // The records whose fields were written in place while a save runs, by
  // path: the save keeps them, as it cannot tell them by their files. Under
  // the document lock.
  std::unordered_set<std::string> fieldsWrittenInSave_;
};

}  // namespace mv
