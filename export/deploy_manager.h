#pragma once
// The export manager: builds the list of files to export from a project's Ready
// list (or its bookmarks), rewrites the links of stored pages for use without the
// program, and runs one export target in a background thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/connection_info.h"
#include "foundation/system_helpers.h"
#include "foundation/text_hash.h"

class TNimbDownload;
class TNimbDeployManager;
namespace mv {
class TNimbDocument;
class TImageFilter;
}  // namespace mv

enum TNimbStorageType : uint8_t { estFolder = 0, estZip = 1, estEbook = 2, estExe = 3 };
enum TNimbWorkMode : uint8_t { ewmAll = 0, ewmSelected = 1, evmBookmarks = 2 };
enum TNimbDeployFileKind : uint8_t {
  edfkArchive = 0,
  edfkAudio = 1,
  edfkImages = 2,
  edfkText = 3,
  edfkVideo = 4
};
using TNimbDeployFilesKind = uint8_t;  // bit n for kind n
inline constexpr TNimbDeployFilesKind KindBit(TNimbDeployFileKind k) { return uint8_t(1u << k); }

// One file to export.
class TNimbDepFile {
public:
  TNimbDepFile(TNimbDeployManager* Manager) : manager_(Manager) {}
  TNimbDepFile& operator=(const TNimbDepFile& Source) = default;
  TNimbDepFile(const TNimbDepFile&) = default;

  std::string ContentType;  // upper case
  double ContentDate = 0;
  int64_t Index = 0;
  int64_t Size = 0;

  const std::u16string& OnlinePath() const { return onlinePath_; }
  // Computes OfflinePath from the stored content type of the URL.
  void SetOnlinePath(const std::u16string& Value);
  // The same with the stored content type already read.
  void SetOnlinePath(const std::u16string& Value, const std::u16string& StoredType);
  // The relative path of the exported file, "\"-separated, 8-bit text.
  const std::string& OfflinePath() const { return offlinePath_; }
  // The same path as UTF-16 (nothing lost to the 8-bit form): what names the file
  // on disk and in an archive.
  const std::u16string& LocalPath() const { return localPath_; }
  // LocalPath as "/"-separated UTF-8 below the export's root; empty when it
  // names no file there.
  const std::string& ConfinedPath() const { return confinedPath_; }
  // The exportable content, built on each call.
  std::string Content() const;

  TNimbDeployManager* DeployManager() const { return manager_; }

private:
  friend class TNimbDepFiles;
  // OfflinePath and ConfinedPath from LocalPath.
  void settlePaths();
  TNimbDeployManager* manager_;
  std::u16string onlinePath_;
  std::u16string localPath_;
  std::string offlinePath_;
  std::string confinedPath_;
};

class TNimbDepFiles {
public:
  // Appends the file. A file whose local path another file of the list has
  // (compared as "/" and "\" alike and ignoring letter case, as on the file
  // systems and archives an export may land on) gets "~2", "~3", ... before
  // its name's extension, unless it is that file's URL again. A stored redirect
  // and its target that share a path: the target keeps the path, the redirect
  // is numbered, and links to the redirect lead to the target.
  int64_t Add(std::unique_ptr<TNimbDepFile> File);
  int64_t Count() const { return static_cast<int64_t>(items_.size()); }
  TNimbDepFile& Items(int64_t Index) const { return *items_[static_cast<size_t>(Index)]; }
  void Clear();
  // Position of the record with this OnlinePath (exact), or -1.
  int64_t IndexOf(const std::u16string& URL) const;
  // Position of the record whose URL a stored page's header line names, or -1.
  int64_t IndexOfStoredLink(std::string_view LinkText) const { return IndexOfStoredLink(LinkText, nullptr); }
  // The same, and that record's ConfinedPath when found (valid until the list
  // changes).
  int64_t IndexOfStoredLink(std::string_view LinkText, std::string_view* ConfinedPath) const;
  // IndexOfStoredLink of each of Links: Found[i] and, when found, Paths[i].
  // The links' slots are fetched side by side (a page's links are looked up
  // together), not one cache miss after another.
  void IndexOfStoredLinks(const std::vector<std::string_view>& Links, std::vector<int64_t>& Found,
                          std::vector<std::string_view>& Paths) const;
  // Lays the stored links out in one block for IndexOfStoredLink once the list
  // is whole, each with its record's ConfinedPath beside it (an export's writers
  // look up every link of every page; the map's scattered nodes and the records
  // cost a cache miss each). Add and Clear drop it.
  void PackStoredLinks();

  bool IsExe = false;
  int64_t DefaultHTMLPage = -1;

private:
  // File's path with the first free "~N"; the name is held for record At.
  void takeNumberedPath(TNimbDepFile& File, int64_t At);
  std::vector<std::unique_ptr<TNimbDepFile>> items_;
  std::unordered_map<std::u16string, int64_t> byUrl_;
  // Looked up by a part of a header line, not copied.
  std::unordered_map<std::string, int64_t, mv::TextHash, std::equal_to<>> byStoredLink_;
  std::unordered_map<std::u16string, int64_t> byLocalPath_;  // by exportNameKey
  // byStoredLink_ packed: open addressing over a power of two of slots (Index
  // -1: free), each text followed by its record's ConfinedPath (PathLength
  // bytes) in packedText_. Empty: not packed.
  struct TPackedLink {
    uint64_t Hash = 0;
    uint32_t At = 0;
    uint32_t Length = 0;
    int64_t Index = -1;
    uint32_t PathLength = 0;
  };
  std::vector<TPackedLink> packedLinks_;
  std::string packedText_;
};

// Progress and custom-action events of the targets and the manager.
using TNimbStorageProgress =
    std::function<void(void* Sender, const TNimbDepFile& File, const TNimbConnectionInfo* Info)>;
using TEdCustomAction =
    std::function<void(void* Sender, const std::string& Description, int8_t Percent)>;

// The bookmark steps of an export, bound by the project window.
struct TExportBookmarks {
  // The bookmarks page over the export list (scripted tree form; IsExe as the
  // list says).
  std::function<std::string(const TNimbDepFiles& Files)> WriteBookmarkPage;
  // The bookmarked URLs for export: each bookmarked Ready page followed by the
  // Ready links of its header that are not HTML.
  std::function<std::vector<std::u16string>()> ExportURLs;
  // The HTML Help contents (sitemap form) over the export list.
  std::function<std::string(const TNimbDepFiles& Files)> WriteSitemap;
};

// Base of the export targets.
class TNimbStorageBase {
public:
  explicit TNimbStorageBase(TNimbDeployManager* Manager) : Manager(Manager) {}
  virtual ~TNimbStorageBase() = default;

  TNimbDeployManager* Manager;
  TNimbStorageProgress OnProgress;
  // The same report relayed where it is called, in the main thread: targets
  // that hand their reports to the main thread in batches run it there. Empty:
  // reports run through OnProgress.
  TNimbStorageProgress OnProgressInMainThread;
  TEdCustomAction OnCustomAction;
  std::atomic<bool> Cancelled{false};
  bool IncludeBookmarks = false;
  std::atomic<bool> Completed{false};
  TNimbDepFiles* Files = nullptr;

  virtual void GetDefaultDestination(std::string& Value) { Value.clear(); }
  virtual void GetOpenCaption(std::string& Value) { Value.clear(); }
  virtual void OpenResult() {}
  // Runs in the export thread.
  virtual void Save() = 0;

protected:
  // The error dialog in the main thread; the modal result (1 OK, 2 Cancel).
  uint16_t ShowError(const std::string& Text, uint8_t DlgType, uint16_t Buttons,
                     const std::string& Caption);
  // The write-error question of a file: true to go on, false to stop.
  bool AskWriteError(const std::string& Where);
  // The progress report of file i (a snapshot only when the percentage changes).
  void ReportProgress(int64_t i, int64_t BytesDone, int64_t StartMs, uint8_t& LastPercent);
  // The snapshot of that report: none while the percentage stays.
  std::optional<TNimbConnectionInfo> ProgressSnapshot(int64_t i, int64_t BytesDone, int64_t StartMs,
                                                      uint8_t& LastPercent) const;

  // How a save went: Stopped by Cancel in a write-error dialog; FixedFailed when a
  // fixed file (bookmarks page, icon, program icon) was not written; PageUnread
  // when a record's stored page could not be read (its file is not written).
  struct TSaveState {
    bool Stopped = false;
    bool FixedFailed = false;
    bool PageUnread = false;
  };
  using TWriter = std::function<int(const std::u16string& RelativePath, std::string_view Bytes)>;
  // One fixed file through Write; a failure asks (Where + Name).
  void WriteFixed(const TWriter& Write, const std::string& Where, const std::string& Name,
                  std::string_view Bytes, TSaveState& State);
  // The bookmarks page and its five icons, when asked for.
  void WriteBookmarkFiles(const TWriter& Write, const std::string& Where, TSaveState& State);
  // Every record, with progress; Skip (may be empty) leaves a record out as if
  // written. A failed record asks (Where + OfflinePath): OK goes on, Cancel stops.
  void WriteRecords(const TWriter& Write, const std::string& Where,
                    const std::function<bool(const TNimbDepFile&, const std::string&)>& Skip,
                    TSaveState& State);
  // The same with a writer that is given the record itself.
  using TRecordWriter = std::function<int(const TNimbDepFile& File, std::string_view Bytes)>;
  void WriteRecords(const TRecordWriter& Write, const std::string& Where,
                    const std::function<bool(const TNimbDepFile&, const std::string&)>& Skip,
                    TSaveState& State);

  // The same for targets whose files are independent: Workers threads read the
  // records and Stage each one ahead of the list (a file under a temporary name,
  // say). The reports of staged records go to the main thread in batches, in
  // list order, without this thread waiting for each; in list order this thread
  // Commits what was staged (Token) once the record's report has begun, and asks
  // about a failure as WriteRecords does (no report after a failed staging is
  // shown before its question). What is staged but never committed, after Cancel
  // or a stop, goes to Discard: no record after the last one reported is left
  // behind, and every record reported before Cancel is committed.
  // Which worker stages which record, and when reports and commits go, is
  // TStagingSchedule's (export/staging_schedule.h).
  struct TStaged {
    int Result = 0;     // 0 staged (or nothing to write), 2 failed
    std::string Token;  // what Commit and Discard are given; empty: nothing staged
    bool PageUnread = false;  // failed: the record's stored page could not be read
  };
  using TRecordStager = std::function<TStaged(const TNimbDepFile& File, std::string_view Bytes)>;
  using TStagedCommit = std::function<int(const TNimbDepFile& File, const std::string& Token)>;
  using TStagedDiscard = std::function<void(const std::string& Token)>;
  void WriteRecordsStaged(const TRecordStager& Stage, const TStagedCommit& Commit, const TStagedDiscard& Discard,
                          const std::string& Where, int Workers, TSaveState& State);
};

class TNimbDeployManager {
public:
  TNimbDeployManager();
  // Stops an export still running (without asking) and waits for it.
  ~TNimbDeployManager();
  TNimbDeployManager(const TNimbDeployManager&) = delete;
  TNimbDeployManager& operator=(const TNimbDeployManager&) = delete;

  TNimbStorageType StorageType = estZip;
  TNimbWorkMode WorkingMode = ewmAll;
  TNimbDeployFilesKind FilesKind = 0;
  std::string Destination;

  // The project; its document must be a TNimbDocument for anything to export.
  TNimbDownload* NimbDownload() const { return download_; }
  void SetNimbDownload(TNimbDownload* Value);
  mv::TNimbDocument* NimbDocument() const { return document_; }

  int64_t DefaultHTMLPage() const { return defaultHTMLPage_; }
  void SetDefaultHTMLPage(int64_t Value);
  void SetIncludeBookmarks(bool Value);
  bool Idle() const { return idle_.load(); }
  int64_t TotalSize() const { return totalSize_; }
  TNimbDepFiles& Files() { return files_; }

  TNimbStorageBase* GetStorage();
  class TNimbStorageFolder& Folder() { return *folder_; }
  class TNimbStorageZip& Zip() { return *zip_; }
  class TNimbStorageExe& Exe() { return *exe_; }
  class TNimbStorageEbook& Ebook() { return *ebook_; }

  // Starts the export thread; nothing when an export runs.
  void Start();
  // Asks, and on Yes stops the export and waits for it (serving main-thread work).
  void Cancel();

  // The bookmark steps (bound by the project window) and the icons of the
  // bookmarks page (the program's own unless replaced); the folder of "icon.ico"
  // (empty: none).
  TExportBookmarks Bookmarks;
  // The image filter of the "Pages and media files" export (none: no filter) and
  // the picture measuring the wizard binds (false: the picture cannot be loaded).
  const mv::TImageFilter* ImageFilter = nullptr;
  std::function<bool(const std::string& Subtype, const std::string& Content, int32_t& Width,
                     int32_t& Height)>
      MeasureImage;
  const mv::ResourceModule* Resources = &ownIcons_;
  std::string ProgramFolder;

  std::function<void(TNimbDeployManager* Sender)> OnBegin, OnBeginIndex, OnEndIndex, OnBeginSave,
      OnEndSave, OnEnd;
  std::function<void(TNimbDeployManager* Sender, uint8_t Percent)> OnProgressIndex;
  std::function<void(TNimbDeployManager* Sender, const TNimbDepFile& InProgressFile,
                     const TNimbConnectionInfo& Progress)>
      OnSaveProgress;
  TEdCustomAction OnCustomAction;
  // The HTML Help compiler's console events (passed on from its target).
  std::function<void(TNimbDeployManager* Sender)> OnConsoleAppStarted, OnConsoleEnd, OnBeforeOpenConsole;
  std::function<void(TNimbDeployManager* Sender, const std::string& Line)> OnConsoleOutput;
  std::function<void(TNimbDeployManager* Sender, int ErrorCode, const std::string& ErrorMessage)> OnConsoleError;

  // Building blocks, also used by the targets and the tests.
  void BuildFileList();
  std::string ContentOf(const TNimbDepFile& File) const;
  // The relative link from one exported file to another ("/" between segments,
  // segments percent-encoded), or empty when either path leaves the export root.
  static std::string RelativeLink(const std::u16string& FromLocal, const std::u16string& ToLocal);
  // The same between two files' ConfinedPath.
  static std::string RelativeLinkOf(std::string_view From, std::string_view To);
  // The default page: start URLs first, then the first stored HTML page, else 0.
  int64_t PickDefaultPage() const;
  bool Terminated() const { return terminate_.load(); }

private:
  void Execute();
  bool PassesKindTest(const class TNimbLink& Link) const;

  mv::ResourceModule ownIcons_;
  TNimbDownload* download_ = nullptr;
  mv::TNimbDocument* document_ = nullptr;
  int64_t defaultHTMLPage_ = -1;
  int64_t totalSize_ = 0;
  TNimbDepFiles files_;
  std::unique_ptr<class TNimbStorageFolder> folder_;
  std::unique_ptr<class TNimbStorageZip> zip_;
  std::unique_ptr<class TNimbStorageExe> exe_;
  std::unique_ptr<class TNimbStorageEbook> ebook_;
  std::atomic<bool> idle_{true};
  std::atomic<bool> terminate_{false};
  std::atomic<bool> threadDone_{true};
  bool inProgressEvent_ = false;  // main thread only
  std::thread thread_;
  TNimbDepFile progressFile_{this};
  TNimbConnectionInfo progressInfo_;
};

// Replaces, in every line, every placeholder of link Index by Value.
void ReplaceLinkPlaceholder(const std::string& Value, int64_t Index, std::vector<std::string>& Lines);
