#pragma once
// The project document: the project file (a container) with its name, its
// load and its save, around the crawl's stored pages (stored_pages.h): the
// container's files and the work folder of the pages changed since the last
// save.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "document/page_record.h"
#include "document/project_file_hold.h"
#include "document/project_guid.h"
#include "document/stored_pages.h"
#include "engine/document_interface.h"
#include "engine/nimb_link.h"
#include "foundation/work_queue.h"

class TNimbTemplates;

namespace mv {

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

class TNimbDocument : public TStoredPages {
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
  // Keeps the project's settings as they are now (OnSaveSettings and
  // OnSaveExtra) in the work folder until a save has written them into the
  // file: an open after a crash takes them back from there. Main thread; a
  // failed write is told through OnWriteError.
  void KeepSettings() override;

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
  // Tests: how many parts a load lists the project file's folders in, each
  // on a thread of its own; 0 (the default) by the machine's processors.
  static void SetLoadPartsForTest(size_t Parts);
  // Tests: how many bytes of Ready pages' contents a load checks against
  // their digests; 0 (the default) the program's own budget.
  static void SetVerifyBudgetForTest(int64_t Bytes);
  // After a load that found damage and checked only some of the Ready pages,
  // the others are checked in the background (ReadCheckedPage): whether that
  // check still runs.
  bool CheckingPages() const { return pageCheck_.Pending() != 0; }
  // True from creation until the first load or save has ended.
  bool NewFile() const { return newFile_.load(); }
  // The attached file was made by this document and never saved into: it is
  // deleted with the document.
  bool FileGoesWithDocument() const { return newFile_.load() && createdFile_; }

  // Sets the hooks below from the crawl controller's; the save hooks are kept for
  // the save.
  void SetHooks(TDocumentHooks Hooks) override;
  TNimbDocument* ProjectDocument() override { return this; }

  // Hooks the crawl controller fills; an empty one is skipped.
  std::function<void(TNimbDocument& Sender, const MemIni& Ini, bool Template)> OnLoadSettings;
  std::function<void(TNimbDocument& Sender, const PNimbLink& Link, TNimbLinkState State)> OnRestoreLink;
  // Links of the project file of one state, in order, with their index
  // entries (taken by the list); unset: OnRestoreLink takes each.
  std::function<void(TNimbDocument& Sender, const std::vector<PNimbLink>& Links,
                     std::vector<PreparedLinkEntry>& Entries, TNimbLinkState State)>
      OnRestoreLinks;
  std::function<void(const std::string& FileName, TNimbDocument& Sender, TVaultStorage& Storage)> OnLoadFiles;
  std::function<void(TNimbDocument& Sender, MemIni& Ini, bool Template)> OnSaveSettings;
  std::function<void(TNimbDocument& Sender, TVaultStorage& Storage)> OnSaveFiles;
  // Asked just before OnSaveFiles: pages whose queued records the save writes
  // as Ready (their found links are in the files OnSaveFiles writes).
  std::function<std::vector<std::u16string>(TNimbDocument& Sender)> OnSaveReadyPages;
  // A link of a work-folder record; unset: OnRestoreLink takes it.
  std::function<void(TNimbDocument& Sender, const PNimbLink& Link, TNimbLinkState State)> OnRestoreRecord;
  // Events, run in the main thread.
  std::function<void(TNimbDocument& Sender)> OnLoadBegin;
  std::function<void(TNimbDocument& Sender, const std::string& Info, uint8_t Percent)> OnLoadProgress;
  std::function<void(TNimbDocument& Sender)> OnLoadEnd;
  // A load that could not read everything: raised before OnLoadEnd.
  std::function<void(TNimbDocument& Sender, const std::string& Error)> OnLoadError;
  std::function<void(TNimbDocument& Sender, const MemIni& Ini)> OnLoadExtra;
  // Pages a read found damaged after the load, already back in the Queue
  // when they were Ready; run in the main thread before the user is told.
  std::function<void(TNimbDocument& Sender, const std::vector<std::u16string>& URLs)> OnPagesDamaged;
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
  const TGUID& Guid() const { return guid_; }
  bool Changed() const { return changed_.load(); }
  void SetChanged(bool Value) { changed_.store(Value); }

  // The first failed write of an interval (TakeWriteErrors), posted to the
  // main thread.
  std::function<void(TNimbDocument& Sender, const std::string& Error)> OnWriteError;

private:
  TNimbDocument(const TGUID& Guid, bool Attach);
  void writeErrorRaised(const std::string& Error) override;
  void pagesDamaged(const std::vector<std::u16string>& URLs) override;
  // The Ready pages the load did not check, checked in the background; a
  // damaged one is told as pagesDamaged tells it.
  void startPageCheck();
  void stopPageCheck();

  // An existing file is opened read-only: a project only looked at keeps its
  // file untouched, time stamp included. The first save opens it for writing.
  // Keeping: the project moves to another file of its own (Save As) and keeps
  // the settings it has, which the file's are not read over.
  enum class Settings { Read, Keep };
  void attach(const std::string& FileName, uint32_t Mode = 3, Settings Take = Settings::Read);
  void openForWriting();
  // The save thread's body: its phases in turn, over one SaveRun
  // (nimb_document_save.cpp). Each notes the first error in the run.
  struct SaveRun;
  void saveBody();
  // The marker, the controller's files and the project settings.
  void saveFilesAndSettings(SaveRun& Run);
  // The slots of the pages OnSaveReadyPages gives, by record path.
  void collectReadyPages(SaveRun& Run);
  // The work folder's records into the container, in held page writes.
  void moveWorkFolder(SaveRun& Run);
  // Total: the records counted once the count is over (more may be written
  // meanwhile).
  void moveRecords(SaveRun& Run, const std::function<std::optional<size_t>()>& Total);
  // A record too big to be read whole, from its file; a record read whole
  // (Size bytes), parsed, under its container name.
  void moveBigRecord(SaveRun& Run, const TWorkFolder::TEntry& Entry);
  void moveRecord(SaveRun& Run, const TWorkFolder::TEntry& Entry, TFileContentInfo& Fields,
                  const std::u16string& Name, size_t Size);
  // The container file's name for a record: its page's own spelling.
  std::u16string spelledName(const TWorkFolder::TEntry& Entry, const TFileContentInfo& Fields) const;
  // A page of an earlier save still queued in the container, marked Ready.
  void markSavedReady(const std::u16string& Name);
  // The container compacted and on disk.
  void flushSaved(SaveRun& Run);
  // The moved records go from the work folder into its trash, then the save
  // marker; the trash is emptied in the background.
  void deleteMovedRecords(SaveRun& Run);
  void emptyTrash();
  // Stops the trash's emptying and waits for it.
  void stopEmptyingTrash();
  // The save's result and error text.
  void settleSave(SaveRun& Run);
  void saveProgress(const std::string& Info, int Percent);
  // Writes Page into the container as the file Name, in state Ready.
  void writeAsReady(TFileContentInfo& Page, const std::u16string& Name);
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
  // Damaged: the file is known damaged, so it is repaired whatever the check
  // finds.
  bool checkAndRepair(const std::string& FileName, bool Damaged = false);
  // The settings the work folder keeps, read into the controller after an
  // open (OnLoadSettings and OnLoadExtra); true when there were any.
  bool restoreKeptSettings();
  // After a save that wrote the settings of generation Kept: the work
  // folder's copy goes unless newer ones were kept meanwhile.
  void forgetKeptSettings(uint64_t Kept);

  TGUID guid_;
  TGUID fileGuid_;               // the attached file's GUID
  bool createdFile_ = false;     // the attached container was made by this document
  std::atomic<bool> newFile_{true};
  std::thread loadThread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> loadDone_{false};
  std::unique_ptr<TDocEvent> endEvent_;
  std::string loadError_;
  // What the last load found damaged: files it could not read (the next
  // open repairs), and Ready pages not matching their digests (queued).
  bool loadDamageSeen_ = false;
  std::vector<std::u16string> loadDamagedPages_;
  // The last load left Ready pages unchecked (its budget ran out, or they were
  // too big).
  bool loadLeftUnchecked_ = false;
  std::atomic<bool> pageCheckStop_{false};
  bool closing_ = false;  // main thread: the destructor runs
  WorkQueue pageCheck_{"mv-page-check"};
  int folderLock_ = -1;  // flock on "<work folder>/.lock" while a project is open
  TProjectFileHold fileHold_;  // the attached file, held while it is
  // Settings kept in the work folder: counted by KeepSettings, taken by a
  // save; the lock orders a keep's write against a save's delete.
  uint64_t keptSettings_ = 0;
  std::mutex keptSettingsMutex_;
  bool settingsRestored_ = false;  // the last open took them from the work folder

  // The running save.
  std::thread saveThread_;
  std::atomic<bool> saveResult_{false};
  std::atomic<bool> saveEnded_{false};  // the end handler has run
  std::string saveError_;
  // Pages of the file that a refused save damaged, put back in the Queue.
  int64_t damagedBySave_ = 0;
  mutable std::mutex saveMutex_;
  // Empties the work folder's trash after a save; stopped by the next save's
  // delete walk and before the work folder goes.
  std::atomic<bool> trashStop_{false};
  WorkQueue trash_{"mv-trash"};
};

}  // namespace mv
