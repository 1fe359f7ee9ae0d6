#pragma once
// The project document: the open project file (a container) and the work
// folder of its changed pages. Every read or write of one stored link's field
// is a job run in the calling thread under the document lock, which all
// documents share: reads, Contains and ListFiles hold it shared, write jobs
// alone (Contains answers what it learnt before without it). Any thread may
// read or write fields.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <thread>
#include <vector>

#include "document/page_record.h"
#include "document/project_guid.h"
#include "document/work_folder.h"
#include "engine/document_interface.h"
#include "engine/links_lock.h"
#include "engine/nimb_link.h"

class TNimbTemplates;

namespace mv {

class TVaultStorage;
class MemIni;
class TOptions;

// The caller's end event of a load: run in the main thread when it ends.
class TDocEvent {
public:
  virtual ~TDocEvent() = default;
  virtual void Execute() = 0;
};

// Fixed delays of the document: the main thread's step while it waits for a
// save (it runs pending main-thread work between steps).
struct TDocTiming {
  std::chrono::milliseconds SaveWaitStep{100};
};

// The process-wide document lock (re-entrant, many readers or one writer).
LinksLock& DocumentLock();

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

class TNimbDocument : public IDocument {
public:
  // A new document: a new GUID and its work folder, attached to the first
  // free "Untitled0.mrv", "Untitled1.mrv", ... (letter case aside) in
  // "Mirravane Websites" below the documents folder. With Attach false no
  // file is attached. A container the document made and never saved into
  // is removed when another name is attached or the document goes.
  explicit TNimbDocument(bool Attach = true);
  ~TNimbDocument() override;
  TNimbDocument(const TNimbDocument&) = delete;
  TNimbDocument& operator=(const TNimbDocument&) = delete;

  TDocStatus Status() const override { return status_.load(); }
  // Saves in a worker thread while the calling main thread runs pending
  // main-thread work; OnSaveEnd and EndEvent have run when it returns. A
  // document attached to exactly "Untitled.mrv" is first named: an
  // "autosave<number>.mrv" with AutoSave, else through SaveAs. False when a
  // load or save runs, the naming was cancelled or failed, or the save
  // failed (SaveError tells why; Changed then stays set).
  [[nodiscard]] bool Save(bool AutoSave) override { return Save(AutoSave, nullptr); }
  [[nodiscard]] bool Save(bool AutoSave, std::unique_ptr<TDocEvent> EndEvent);
  // Asks for a file name, copies the project file there (with a GUID of its
  // own) and attaches the copy; unless FromSave, then saves. True when a name
  // was chosen and the copy was made; false at once while a load or save runs.
  [[nodiscard]] bool SaveAs(bool FromSave, std::unique_ptr<TDocEvent> EndEvent = nullptr);
  // Writes the project settings into a new template file Name (no folder
  // part). True without Templates.
  [[nodiscard]] bool SaveAsTemplate(const std::string& Name);
  // Reads the project settings from the template Name; raises EListError
  // when there is none of that name.
  void ApplyTemplate(const std::string& Name);
  // Folder + "/" + Prefix + a number below 1000000 + Ext, for which no file
  // exists yet.
  static void MakeUniqueFileName(const std::string& Folder, const std::string& Prefix, const std::string& Ext,
                                 std::string& Name);
  // Why the last save failed; empty after a save that ran through.
  std::string SaveError() const;

  // Attaches a container file (UTF-8 path), opening or creating it; a
  // surrounding pair of double quotes is dropped. The same name (letter case
  // aside) does nothing. When the file holds "settings.dat", the project's
  // GUID is read from it and OnLoadSettings and OnLoadExtra run. Raises the
  // storage engine's error, or Exception for a GUID that is no GUID.
  void SetFileName(const std::string& FileName);

  // A file that a save left unfinished (its save marker is there), or whose
  // header cannot be read, is checked first; a damaged one is copied to
  // "<name>.damaged" and repaired, and the user is told. Then Open checks
  // the password (AskPassword asks), attaches the file and starts the
  // load thread; true when the load was started. False when the prompt was
  // cancelled or a load or save runs. Errors are raised as Exception with
  // the same message; the document is then ready again. EndEvent runs in
  // the main thread when the load has ended.
  [[nodiscard]] bool Open(const std::string& FileName, std::unique_ptr<TDocEvent> EndEvent = nullptr);
  static bool IsDocumentFile(const std::string&) { return true; }
  // True from creation until the first load or save has ended.
  bool NewFile() const { return newFile_.load(); }

  // Sets the hooks below from the crawl controller's; the save hooks are kept for
  // the save.
  void SetHooks(TDocumentHooks Hooks) override;

  // Hooks the crawl controller fills; an empty one is skipped.
  std::function<void(TNimbDocument& Sender, const MemIni& Ini, bool Template)> OnLoadSettings;
  std::function<void(TNimbDocument& Sender, const PNimbLink& Link, TNimbLinkState State)> OnRestoreLink;
  std::function<void(const std::string& FileName, TNimbDocument& Sender, TVaultStorage& Storage)> OnLoadFiles;
  std::function<void(MemIni& Ini, bool Template)> OnSaveSettings;
  std::function<void(TVaultStorage& Storage)> OnSaveFiles;
  // Asked just before OnSaveFiles: pages whose queued records the save writes
  // as Ready (their found links are in the files OnSaveFiles writes).
  std::function<std::vector<std::u16string>()> OnSaveReadyPages;
  // A link of a work-folder record; unset: OnRestoreLink takes it.
  std::function<void(TNimbDocument& Sender, const PNimbLink& Link, TNimbLinkState State)> OnRestoreRecord;
  // Events, run in the main thread.
  std::function<void(TNimbDocument& Sender)> OnLoadBegin;
  std::function<void(TNimbDocument& Sender, const std::string& Info, uint8_t Percent)> OnLoadProgress;
  std::function<void(TNimbDocument& Sender)> OnLoadEnd;
  // A load that could not read everything: raised before OnLoadEnd.
  std::function<void(TNimbDocument& Sender, const std::string& Error)> OnLoadError;
  std::function<void(TNimbDocument& Sender, const MemIni& Ini)> OnLoadExtra;
  std::function<void(TNimbDocument& Sender)> OnSaveBegin;
  std::function<void(TNimbDocument& Sender, const std::string& Info, uint8_t Percent)> OnSaveProgress;
  std::function<void(TNimbDocument& Sender, bool Succed)> OnSaveEnd;
  std::function<void(TNimbDocument& Sender, MemIni& Ini)> OnSaveExtra;

  // The application options (their download folder names Save As and
  // auto-save files) and the project templates; either may be null.
  TOptions* NimbOptions = nullptr;
  TNimbTemplates* Templates = nullptr;
  TDocTiming Timing;
  // Called in the save thread before each step of a save ("files",
  // "settings", "record", "compact", "close", "reopen", "delete", "marker").
  std::function<void(const char* Step)> OnSaveStep;
  // The save dialog: Proposed is the name to show (may be empty),
  // InitialFolder where to start; false when cancelled, else Chosen is the
  // file to write (the shell asks before replacing one).
  std::function<bool(const std::string& Proposed, const std::string& InitialFolder, std::string& Chosen)>
      AskSaveFileName;
  // The wait cursor during a save, and the busy window during a Save As copy.
  std::function<void(bool On)> SetWaitCursor;
  std::function<void(bool Show)> ShowBusy;
  // The document password prompt: shows Password, gives the answer; false
  // when cancelled. Without one a project with a password does not open.
  std::function<bool(std::string& Password)> AskPassword;
  // The attached file's name; empty when none is attached.
  std::string GetDocName() const;
  // The work folder (UTF-8, no trailing "/").
  const std::string& Folder() const { return folder_.Path(); }
  const TGUID& Guid() const { return guid_; }
  bool Changed() const { return changed_.load(); }
  void SetChanged(bool Value) { changed_.store(Value); }

  // Reads: the default (empty, 0, date 0) for an empty URL, a page stored
  // nowhere, or a failed read. GetContent gives nullopt only for an empty URL.
  std::optional<std::string> GetContent(const std::u16string& URL);
  std::u16string GetContentType(const std::u16string& URL);
  // The whole page (content included) in one read; nullopt when it is stored
  // nowhere or cannot be read.
  std::optional<TFileContentInfo> GetPage(const std::u16string& URL);
  // The page (content included) when Contains(URL, States) holds, found and
  // read in one look-up; nullopt otherwise or when it cannot be read.
  std::optional<TFileContentInfo> GetPage(const std::u16string& URL, TNimbLinkStates States);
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
  // nullopt otherwise or when it cannot be read.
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
  // error text. OnWriteError is posted to the main thread at the first
  // failure of each interval.
  struct TWriteErrors {
    int64_t Count = 0;
    std::string FirstError;
  };
  TWriteErrors TakeWriteErrors();
  std::function<void(TNimbDocument& Sender, const std::string& Error)> OnWriteError;

private:
  struct WriteErrorState;
  enum class Op : uint8_t { Read, Write, Delete };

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
  // Writes every kept change; the first error of those still unwritten
  // (empty when none is).
  std::string writeUnwritten();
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
  bool containerHas(const std::u16string& Name);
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
  };
  // A slot whose record deletes another page's is free: the deletion has
  // emptied it (see fillSlot).
  Located locate(const std::u16string& URL, const std::u16string& Base, TFileContentInfo& Info, bool WithContent);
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
  };
  PageState pageState(const std::u16string& URL);
  static PageState stateAt(const Located& At, const TFileContentInfo& Info);
  static bool pageIn(const PageState& Page, TNimbLinkStates States);
  void forgetPageStates();
  void bumpRevision();

  // An existing file is opened read-only: a project only looked at keeps its
  // file untouched, time stamp included. The first save opens it for writing.
  void attach(const std::string& FileName, uint32_t Mode = 3);
  void openForWriting();
  void saveBody();
  // Writes Page into the container as the file Name, in state Ready.
  void writeAsReady(TFileContentInfo& Page, const std::u16string& Name);
  void moveWorkFolder();
  void flushContainer();
  // After a save the container's disk refused: drops what the container
  // holds unwritten, repairs the file as it stands, opens it again.
  void reopenContainer();
  void endSave();
  // Runs Fn in the main thread while the save thread waits; the waiting
  // main thread is woken at once.
  void invokeFromSave(const std::function<void()>& Fn);
  void copyProjectFile(const std::string& Target, TGUID& NewGuid);
  // The load thread's body: one LoadRun (nimb_document.cpp).
  struct LoadRun;
  void loadBody();
  void endLoad();
  void stopLoad();
  bool lockFolder();
  void unlockFolder();
  bool checkAndRepair(const std::string& FileName);

  TGUID guid_;
  TWorkFolder folder_;
  std::unique_ptr<TVaultStorage> storage_;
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
  std::string docName_;
  std::atomic<TDocStatus> status_{dsReady};
  std::atomic<bool> changed_{true};
  std::shared_ptr<WriteErrorState> writeErrors_;
  // Changes of pages whose record writes the disk refused, by slot name,
  // in order: written with the page's next write or by the save. Under the
  // document lock.
  std::unordered_map<std::u16string, std::vector<TPendingStep>> pending_;
  // The records whose fields were written in place while a save runs, by
  // path: the save keeps them, as it cannot tell them by their files. Under
  // the document lock.
  std::unordered_set<std::string> fieldsWrittenInSave_;
  TGUID fileGuid_;               // the attached file's GUID
  bool createdFile_ = false;     // the attached container was made by this document
  std::atomic<bool> newFile_{true};
  std::thread loadThread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> loadDone_{false};
  std::unique_ptr<TDocEvent> endEvent_;
  std::string loadError_;
  int folderLock_ = -1;  // flock on "<work folder>/.lock" while a project is open

  // The running save.
  std::thread saveThread_;
  std::atomic<bool> saveResult_{false};
  std::atomic<bool> saveEnded_{false};  // the end handler has run
  std::string saveError_;
  // Pages of the file that a refused save damaged, put back in the Queue.
  int64_t damagedBySave_ = 0;
  mutable std::mutex saveMutex_;
};

}  // namespace mv
