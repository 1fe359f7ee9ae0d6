#pragma once
// The storage component: TVaultStorage (one container, open or closed) and
// TVaultStream (one file inside it as a stream). Every call goes through the
// handle interface; failures arrive as EVaultError, EOSError or EFilerError.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/exception.h"
#include "storage/file_handle.h"
#include "storage/search.h"
#include "storage/storage_context.h"
#include "storage/storage_progress.h"
#include "storage/vault_api.h"

namespace mv {

// A failure of the storage engine: "Storage Error: " and the code's text, or
// an event-group error (ErrorCode 0).
class EVaultError : public Exception {
public:
  EVaultError(const std::string& message, int32_t code) : Exception(message), ErrorCode(code) {}
  int32_t ErrorCode;
};

// An operating-system error from the host file: the errno and its text.
class EOSError : public Exception {
public:
  explicit EOSError(int32_t code);
  int32_t ErrorCode;
};

// "File already exists" / "File not found" when opening a container.
class EFilerError : public Exception {
public:
  using Exception::Exception;
};

// A stream transfer that moved fewer bytes than asked.
class EStreamError : public Exception {
public:
  using Exception::Exception;
};

// 0 passes; a negative code raises EVaultError, a positive one EOSError.
void raiseStorageResult(int32_t code);
[[noreturn]] void throwStorageResult(int32_t code);

// Date-times: days since 30 December 1899. The bias is the local zone's
// offset from UTC in minutes (UTC - local) as it stands now.
int32_t localTimeBiasMinutes();
double UtcToLocalDateTime(double utc);
double LocalToUtcDateTime(double local);

class TVaultStorage;
class TVaultStream;

using TVaultCreateFileEvent = std::function<void(TVaultStorage& Sender, const std::u16string& FileName,
                                                 uint32_t& FileHandle, bool Overwrite, bool IsJournalFile,
                                                 int32_t& Result)>;
using TVaultOpenFileEvent = std::function<void(TVaultStorage& Sender, const std::u16string& FileName,
                                               uint32_t& FileHandle, bool& ReadOnly, bool IsJournalFile,
                                               int32_t& Result)>;
using TVaultCloseFileEvent = std::function<void(TVaultStorage& Sender, uint32_t& FileHandle, int32_t& Result)>;
using TVaultFlushFileEvent = std::function<void(TVaultStorage& Sender, uint32_t FileHandle, int32_t& Result)>;
using TVaultDeleteFileEvent =
    std::function<void(TVaultStorage& Sender, const std::u16string& FileName, int32_t& Result)>;
using TVaultGetFileSizeEvent =
    std::function<void(TVaultStorage& Sender, uint32_t FileHandle, int64_t& Size, int32_t& Result)>;
using TVaultSetFileSizeEvent =
    std::function<void(TVaultStorage& Sender, uint32_t FileHandle, int64_t NewSize, int32_t& Result)>;
using TVaultSeekFileEvent = std::function<void(TVaultStorage& Sender, uint32_t FileHandle, int64_t Offset,
                                               uint16_t Origin, int32_t& Result)>;
using TVaultReadFileEvent = std::function<void(TVaultStorage& Sender, uint32_t FileHandle, void* Buffer,
                                               uint32_t Count, int32_t& Result)>;
using TVaultWriteFileEvent = std::function<void(TVaultStorage& Sender, uint32_t FileHandle, const void* Buffer,
                                                uint32_t Count, int32_t& Result)>;
using TVaultValidateHashEvent = std::function<void(TVaultStorage& Sender, const void* Buffer, uint32_t Count,
                                                   const void* HashBuffer, bool& Valid, int32_t& Result)>;
using TVaultCalculateHashEvent = std::function<void(TVaultStorage& Sender, const void* Buffer, uint32_t Count,
                                                    void* HashBuffer, int32_t& Result)>;
using TVaultCryptDataEvent =
    std::function<void(TVaultStorage& Sender, const void* Key, uint32_t KeyLength, void* Data, uint32_t DataSize,
                       uint32_t ObjectID, uint32_t PageIndex, int32_t& Result)>;
using TVaultCompressDataEvent = std::function<void(TVaultStorage& Sender, const void* InData, uint32_t InSize,
                                                   void* OutData, uint32_t& OutSize, int32_t Level,
                                                   int32_t& Result)>;
using TVaultDecompressDataEvent = std::function<void(TVaultStorage& Sender, const void* InData, uint32_t InSize,
                                                     void* OutData, uint32_t& OutSize, int32_t& Result)>;
using TVaultProgressEvent =
    std::function<void(TVaultStorage& Sender, const std::u16string& FileName, TProgressOperation Operation,
                       uint32_t Progress, uint32_t Total, bool CanStop, bool& Stop)>;
using TVaultImportExportEvent =
    std::function<void(TVaultStorage& Sender, bool ToStorage, const std::u16string& DiskFileName,
                       double DiskFileDate, const std::u16string& StorageFileName, double StorageFileDate,
                       bool& Overwrite)>;
using TVaultPasswordEvent = std::function<void(TVaultStorage& Sender, const std::u16string& FileName,
                                               int32_t Attempt, std::u16string& Password, bool& Cancel)>;

class TBaseVaultStorage;

// An event that may only be assigned while its storage is closed (-14).
template <class F>
class ClosedStorageEvent {
public:
  explicit ClosedStorageEvent(const TBaseVaultStorage& owner) : owner_(owner) {}
  ClosedStorageEvent(const ClosedStorageEvent&) = delete;
  ClosedStorageEvent& operator=(const ClosedStorageEvent&) = delete;
  ClosedStorageEvent& operator=(F handler);
  explicit operator bool() const { return bool(handler_); }
  template <class... A>
  void operator()(A&&... args) const {
    handler_(std::forward<A>(args)...);
  }

private:
  const TBaseVaultStorage& owner_;
  F handler_;
};

// Properties with their defaults and the operations of a storage.
class TBaseVaultStorage {
public:
  TBaseVaultStorage();
  virtual ~TBaseVaultStorage() = default;
  TBaseVaultStorage(const TBaseVaultStorage&) = delete;
  TBaseVaultStorage& operator=(const TBaseVaultStorage&) = delete;

  bool Active() const { return Active_; }
  bool ReadOnly() const { return ReadOnly_; }
  void SetReadOnly(bool value);
  const std::u16string& FileName() const { return FileName_; }
  void SetFileName(const std::u16string& value);
  bool UseTransactions() const { return UseTransactions_; }
  void SetUseTransactions(bool value);
  bool UseAccessTime() const { return UseAccessTime_; }
  void SetUseAccessTime(bool value);
  uint32_t AutoCompact() const { return AutoCompact_; }
  virtual void SetAutoCompact(uint32_t value) { AutoCompact_ = value; }
  uint32_t PageSize() const { return PageSize_; }
  void SetPageSize(uint32_t value);
  virtual uint32_t GetBuffering() { return Buffering_; }
  virtual void SetBuffering(uint32_t value) { Buffering_ = value; }
  char16_t PathSeparator() const { return PathSeparator_; }
  void SetPathSeparator(char16_t value);
  const std::u16string& Logo() const { return Logo_; }
  virtual void SetLogo(const std::u16string& value) { Logo_ = value; }
  bool CaseSensitive() const { return CaseSensitive_; }
  void SetCaseSensitive(bool value);
  TVaultEncryption FilesEncryption() const { return FilesEncryption_; }
  void SetFilesEncryption(TVaultEncryption value) { FilesEncryption_ = value; }
  const std::u16string& FilesPassword() const { return FilesPassword_; }
  void SetFilesPassword(const std::u16string& value) { FilesPassword_ = value; }
  TVaultEncryption StorageEncryption() const { return StorageEncryption_; }
  void SetStorageEncryption(TVaultEncryption value) { StorageEncryption_ = value; }
  const std::u16string& StoragePassword() const { return StoragePassword_; }
  virtual void SetStoragePassword(const std::u16string& value) { StoragePassword_ = value; }
  uint32_t CompressionLevel() const { return CompressionLevel_; }
  void SetCompressionLevel(uint32_t value) { CompressionLevel_ = value; }
  TVaultCompression Compression() const { return Compression_; }
  void SetCompression(TVaultCompression value) { Compression_ = value; }
  bool FixedSize() const { return FixedSize_; }

  // Raise -14 while open, -15 while closed.
  void RequireClosed() const;
  void RequireOpen() const;

  virtual bool GetCorrupted() = 0;
  virtual uint32_t GetMaxPageCount() = 0;
  virtual void SetMaxPageCount(uint32_t value) = 0;
  virtual double GetStorageAccessTime() = 0;
  virtual double GetStorageChangeTime() = 0;
  virtual int64_t GetStorageSize() = 0;
  virtual void SetStorageSize(int64_t value) = 0;
  virtual void Open(uint32_t Mode) = 0;
  virtual void Close() = 0;
  virtual void ReopenHostFile() = 0;
  virtual TVaultEncryption GetEncryption() = 0;
  virtual bool CheckPassword(const std::u16string& Password) = 0;
  virtual void SetPassword(const std::u16string& Password) = 0;
  virtual void SetEncryption(TVaultEncryption Mode, const std::u16string& OldPassword,
                             const std::u16string& NewPassword) = 0;
  virtual bool IsValidStorage() = 0;
  virtual void CheckAndRepair(uint8_t Options) = 0;
  virtual void Format(uint32_t Options, int64_t ImageSize) = 0;
  virtual bool Compact() = 0;
  virtual std::unique_ptr<TVaultStream> OpenRootStream() = 0;
  virtual int64_t GetFreeSpace() = 0;
  virtual bool FileExists(const std::u16string& FileName) = 0;
  virtual void DeleteFile(const std::u16string& FileName) = 0;
  virtual void MoveFile(const std::u16string& OldName, const std::u16string& NewName) = 0;
  virtual void MoveFileReplacing(const std::u16string& OldName, const std::u16string& NewName) = 0;
  virtual bool FindFirst(TVaultSearchRec& Rec, const std::u16string& Mask, uint32_t Attributes) = 0;
  virtual bool FindFirst(TVaultSearchRec& Rec, const std::u16string& Mask, uint32_t Attributes,
                         uint32_t Options) = 0;
  virtual bool FindNext(TVaultSearchRec& Rec) = 0;
  virtual void FindClose(TVaultSearchRec& Rec) = 0;
  virtual void CreateDirectory(const std::u16string& Path) = 0;
  virtual void ForceDirectories(const std::u16string& Path) = 0;
  virtual bool IsDirectoryEmpty(const std::u16string& Path) = 0;
  virtual void RemoveDirectory(const std::u16string& Path) = 0;
  virtual double GetFileCreationTime(const std::u16string& FileName) = 0;
  virtual void SetFileCreationTime(const std::u16string& FileName, double Value) = 0;
  virtual double GetFileAccessTime(const std::u16string& FileName) = 0;
  virtual void SetFileAccessTime(const std::u16string& FileName, double Value) = 0;
  virtual double GetFileModificationTime(const std::u16string& FileName) = 0;
  virtual void SetFileModificationTime(const std::u16string& FileName, double Value) = 0;
  virtual void SetFileTag(const std::u16string& FileName, uint16_t TagId, const void* Data, uint32_t Size) = 0;
  virtual uint32_t GetFileTagSize(const std::u16string& FileName, uint16_t TagId, bool& Exists) = 0;
  virtual uint32_t GetFileTag(const std::u16string& FileName, uint16_t TagId, void* Buffer, uint32_t Size) = 0;
  virtual void DeleteFileTag(const std::u16string& FileName, uint16_t TagId) = 0;
  virtual TVaultEncryption GetFileEncryption(const std::u16string& FileName) = 0;
  virtual void SetFileEncryption(const std::u16string& FileName, TVaultEncryption Mode,
                                 const std::u16string& OldPassword, const std::u16string& NewPassword) = 0;
  virtual bool CheckFilePassword(const std::u16string& FileName, const std::u16string& Password,
                                 TVaultEncryption Mode, uint8_t UseFileMode) = 0;
  virtual void SetFilePassword(const std::u16string& FileName, const std::u16string& Password) = 0;
  virtual void GetFileCompression(const std::u16string& FileName, TVaultCompression& Compression,
                                  uint32_t& Level, uint32_t& PagesPerBlock) = 0;
  virtual void SetFileCompression(const std::u16string& FileName, TVaultCompression Compression, uint32_t Level,
                                  uint32_t PagesPerBlock, const std::u16string& Password) = 0;
  virtual uint32_t GetFileAttributes(const std::u16string& FileName) = 0;
  virtual void SetFileAttributes(const std::u16string& FileName, uint32_t Value) = 0;
  virtual void CreateSymbolicLink(const std::u16string& LinkName, const std::u16string& Destination) = 0;
  virtual std::u16string GetSymbolicLinkDestination(const std::u16string& LinkName) = 0;
  virtual std::u16string GetResolvedPath(const std::u16string& Path) = 0;

protected:
  bool Active_ = false;
  bool FixedSize_ = false;
  bool ReadOnly_ = false;
  std::u16string FileName_;
  bool UseTransactions_ = false;
  bool UseAccessTime_ = false;
  uint32_t AutoCompact_ = 25;
  uint32_t PageSize_ = 512;
  uint32_t Buffering_ = 1;
  char16_t PathSeparator_ = u'\\';
  std::u16string Logo_;
  bool CaseSensitive_ = true;
  TVaultEncryption FilesEncryption_ = ecNoEncryption;
  std::u16string FilesPassword_;
  TVaultEncryption StorageEncryption_ = ecNoEncryption;
  std::u16string StoragePassword_;
  uint32_t CompressionLevel_ = 0;
  TVaultCompression Compression_ = crNoCompression;
};

template <class F>
ClosedStorageEvent<F>& ClosedStorageEvent<F>::operator=(F handler) {
  owner_.RequireClosed();
  handler_ = std::move(handler);
  return *this;
}

// A container opened through the handle interface.
class TVaultStorage : public TBaseVaultStorage {
public:
  TVaultStorage();
  // Closes the storage first; a failed close is not raised here.
  ~TVaultStorage() override;

  StorageContext* Handle() const { return Handle_; }

  void SetAutoCompact(uint32_t value) override;
  void SetLogo(const std::u16string& value) override;
  void SetStoragePassword(const std::u16string& value) override;
  void SetBuffering(uint32_t value) override;
  // See VaultBeginWriteBatch: each begin needs its end; the end raises the
  // first failure of the writes held back.
  void BeginWriteBatch();
  void EndWriteBatch();

  bool GetCorrupted() override;
  uint32_t GetMaxPageCount() override;
  void SetMaxPageCount(uint32_t value) override;
  double GetStorageAccessTime() override;
  double GetStorageChangeTime() override;
  int64_t GetStorageSize() override;
  void SetStorageSize(int64_t value) override;
  // 0 create a new storage, 1 create always, 2 open an existing one, 3 open
  // or create.
  void Open(uint32_t Mode) override;
  // Raises the close's failure after the component is closed.
  void Close() override;
  void ReopenHostFile() override;
  TVaultEncryption GetEncryption() override;
  bool CheckPassword(const std::u16string& Password) override;
  void SetPassword(const std::u16string& Password) override;
  void SetEncryption(TVaultEncryption Mode, const std::u16string& OldPassword,
                     const std::u16string& NewPassword) override;
  bool IsValidStorage() override;
  void CheckAndRepair(uint8_t Options) override;
  void Format(uint32_t Options, int64_t ImageSize) override;
  bool Compact() override;
  std::unique_ptr<TVaultStream> OpenRootStream() override;
  int64_t GetFreeSpace() override;
  bool FileExists(const std::u16string& FileName) override;
  void DeleteFile(const std::u16string& FileName) override;
  void MoveFile(const std::u16string& OldName, const std::u16string& NewName) override;
  void MoveFileReplacing(const std::u16string& OldName, const std::u16string& NewName) override;
  bool FindFirst(TVaultSearchRec& Rec, const std::u16string& Mask, uint32_t Attributes) override;
  bool FindFirst(TVaultSearchRec& Rec, const std::u16string& Mask, uint32_t Attributes, uint32_t Options) override;
  bool FindNext(TVaultSearchRec& Rec) override;
  void FindClose(TVaultSearchRec& Rec) override;
  void CreateDirectory(const std::u16string& Path) override;
  void ForceDirectories(const std::u16string& Path) override;
  bool IsDirectoryEmpty(const std::u16string& Path) override;
  void RemoveDirectory(const std::u16string& Path) override;
  double GetFileCreationTime(const std::u16string& FileName) override;
  void SetFileCreationTime(const std::u16string& FileName, double Value) override;
  double GetFileAccessTime(const std::u16string& FileName) override;
  void SetFileAccessTime(const std::u16string& FileName, double Value) override;
  double GetFileModificationTime(const std::u16string& FileName) override;
  void SetFileModificationTime(const std::u16string& FileName, double Value) override;
  void SetFileTag(const std::u16string& FileName, uint16_t TagId, const void* Data, uint32_t Size) override;
  // Several tags with one lookup (see VaultSetFileTags).
  void SetFileTags(const std::u16string& FileName, const std::vector<VaultFileTag>& Tags);
  uint32_t GetFileTagSize(const std::u16string& FileName, uint16_t TagId, bool& Exists) override;
  // A buffer too small for the tag gets nothing; the size needed is returned.
  uint32_t GetFileTag(const std::u16string& FileName, uint16_t TagId, void* Buffer, uint32_t Size) override;
  void DeleteFileTag(const std::u16string& FileName, uint16_t TagId) override;
  TVaultEncryption GetFileEncryption(const std::u16string& FileName) override;
  void SetFileEncryption(const std::u16string& FileName, TVaultEncryption Mode, const std::u16string& OldPassword,
                         const std::u16string& NewPassword) override;
  bool CheckFilePassword(const std::u16string& FileName, const std::u16string& Password, TVaultEncryption Mode,
                         uint8_t UseFileMode) override;
  void SetFilePassword(const std::u16string& FileName, const std::u16string& Password) override;
  void GetFileCompression(const std::u16string& FileName, TVaultCompression& Compression, uint32_t& Level,
                          uint32_t& PagesPerBlock) override;
  void SetFileCompression(const std::u16string& FileName, TVaultCompression Compression, uint32_t Level,
                          uint32_t PagesPerBlock, const std::u16string& Password) override;
  uint32_t GetFileAttributes(const std::u16string& FileName) override;
  void SetFileAttributes(const std::u16string& FileName, uint32_t Value) override;
  void CreateSymbolicLink(const std::u16string& LinkName, const std::u16string& Destination) override;
  std::u16string GetSymbolicLinkDestination(const std::u16string& LinkName) override;
  std::u16string GetResolvedPath(const std::u16string& Path) override;

  // Host-file events (one group; OnFileDelete stands apart).
  ClosedStorageEvent<TVaultCreateFileEvent> OnFileCreate{*this};
  ClosedStorageEvent<TVaultOpenFileEvent> OnFileOpen{*this};
  ClosedStorageEvent<TVaultCloseFileEvent> OnFileClose{*this};
  ClosedStorageEvent<TVaultFlushFileEvent> OnFileFlush{*this};
  ClosedStorageEvent<TVaultDeleteFileEvent> OnFileDelete{*this};
  ClosedStorageEvent<TVaultGetFileSizeEvent> OnFileGetSize{*this};
  ClosedStorageEvent<TVaultSetFileSizeEvent> OnFileSetSize{*this};
  ClosedStorageEvent<TVaultSeekFileEvent> OnFileSeek{*this};
  ClosedStorageEvent<TVaultReadFileEvent> OnFileRead{*this};
  ClosedStorageEvent<TVaultWriteFileEvent> OnFileWrite{*this};
  // Encryption and hashing (ecCustom256).
  ClosedStorageEvent<TVaultCryptDataEvent> OnDataEncrypt{*this};
  ClosedStorageEvent<TVaultCryptDataEvent> OnDataDecrypt{*this};
  ClosedStorageEvent<TVaultCalculateHashEvent> OnHashCalculate{*this};
  ClosedStorageEvent<TVaultValidateHashEvent> OnHashValidate{*this};
  TVaultProgressEvent OnProgress;
  TVaultImportExportEvent OnImportExport;
  TVaultPasswordEvent OnPasswordNeeded;
  // Compression (crCustom).
  TVaultCompressDataEvent OnCompress;
  TVaultDecompressDataEvent OnDecompress;

  // Every tag of FileName with an id from FirstId to LastId, in id order,
  // read with one path lookup: what probing each id with GetFileTagSize and
  // GetFileTag finds, in one call.
  [[nodiscard]] std::vector<VaultFileTag> GetFileTags(const std::u16string& FileName, uint16_t FirstId,
                                                      uint16_t LastId);
  // The same without raising: false, Tags empty, when they cannot be read (no
  // file FileName among the causes).
  [[nodiscard]] bool TryGetFileTags(const std::u16string& FileName, uint16_t FirstId, uint16_t LastId,
                                    std::vector<VaultFileTag>& Tags);

  // The entries of Folder (the root for an empty one) that FindFirst finds
  // with the mask Folder + separator + "*" and Attributes, without "." and
  // "..", and the tags from FirstId to LastId of each file (none when
  // FirstId > LastId), read without a path lookup per file. Listing is
  // cleared first; reused from folder to folder it keeps its room.
  void ListFolder(const std::u16string& Folder, uint32_t Attributes, uint16_t FirstId, uint16_t LastId,
                  VaultFolderListing& Listing);

private:
  friend class TVaultStream;

  bool hasFileEvents() const;
  bool hasCryptEvents() const;
  bool hasCompressEvents() const;
  void checkFileEvents() const;
  void checkCryptEvents() const;
  void checkCompressEvents() const;
  void checkAssignedGroups() const;
  void openHandle(bool create, bool overwrite, bool fileEvents);
  void afterOpen(bool created);
  StorageContext* handle() const;
  // Before a stream opens an existing file: asks OnPasswordNeeded until the
  // password fits or the handler gives up.
  void passwordLoop(const std::u16string& FileName, std::u16string& Password, TVaultEncryption& Encryption);
  void refreshSizes(uint64_t* total, uint64_t* free);
  double getFileTime(const std::u16string& FileName, uint32_t mask);
  void setFileTime(const std::u16string& FileName, uint32_t mask, double value);
  bool searchResult(int32_t code, TVaultSearchRec& Rec);

  StorageContext* Handle_ = nullptr;
};

// A stream of our own: what callers need of a platform stream.
class TBaseVaultStream {
public:
  virtual ~TBaseVaultStream() = default;
  TBaseVaultStream() = default;
  TBaseVaultStream(const TBaseVaultStream&) = delete;
  TBaseVaultStream& operator=(const TBaseVaultStream&) = delete;

  // Origins of Seek and Seek64.
  static constexpr uint16_t soFromBeginning = 0;
  static constexpr uint16_t soFromCurrent = 1;
  static constexpr uint16_t soFromEnd = 2;

  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  virtual int32_t Seek(int32_t Offset, uint16_t Origin) = 0;
  virtual void SetSize(int32_t NewSize) = 0;
  virtual int64_t GetPosition64() = 0;
  virtual int64_t GetSize64() = 0;
  virtual void SetPosition64(int64_t Value) = 0;
  virtual void SetSize64(int64_t Value) = 0;
  virtual void Flush() = 0;
  virtual int64_t Seek64(int64_t Offset, uint16_t Origin) = 0;
  virtual uint32_t ReadAt(int64_t Position, void* Buffer, uint32_t Count) = 0;
  virtual uint32_t WriteAt(int64_t Position, const void* Buffer, uint32_t Count) = 0;

  int64_t Position() { return GetPosition64(); }
  void SetPosition(int64_t Value) { SetPosition64(Value); }
  int64_t Size() { return GetSize64(); }
  // Raise EStreamError on a short transfer.
  void ReadBuffer(void* Buffer, int32_t Count);
  void WriteBuffer(const void* Buffer, int32_t Count);
  // Copies Count bytes from Source's position; Count 0 copies the whole of
  // Source from its beginning. Returns the bytes copied.
  int64_t CopyFrom(TBaseVaultStream& Source, int64_t Count);
};

// One file of an open TVaultStorage; the storage must stay open while the
// stream lives.
class TVaultStream : public TBaseVaultStream {
public:
  // Mode 0xFFFF creates (an existing file is emptied); any other mode opens
  // an existing file: read always, write with bit 0 or 1, deny-read with
  // 0x10, deny-write with 0x10 or 0x20.
  TVaultStream(TBaseVaultStorage& Storage, const std::u16string& FileName, uint16_t Mode);
  TVaultStream(TBaseVaultStorage& Storage, const std::u16string& FileName, bool CreateNew, bool Read, bool Write,
               bool DenyRead, bool DenyWrite, const std::u16string& Password, TVaultEncryption Encryption,
               uint32_t Unused, TVaultCompression Compression, uint32_t Level, uint32_t PagesPerBlock);
  // Closes best-effort; call Close to learn whether the file was stored.
  ~TVaultStream() override;

  // The existing file FileName opened as the Mode constructor opens it (Mode
  // other than create), with one path lookup when the files' password opens
  // it. Null when the container has no file FileName; other failures raise
  // as the constructor's do.
  static std::unique_ptr<TVaultStream> OpenExisting(TBaseVaultStorage& Storage, const std::u16string& FileName,
                                                    uint16_t Mode);
  // FileName created as the create mode makes it, a failure answered rather
  // than raised: null with Result set (a missing folder on the way is
  // vrPathNotFound or vrFileNotFound).
  static std::unique_ptr<TVaultStream> TryCreate(TBaseVaultStorage& Storage, const std::u16string& FileName,
                                                 int32_t& Result);
  // The file's tags from FirstId to LastId, in id order (as
  // TVaultStorage::GetFileTags).
  std::vector<VaultFileTag> GetTags(uint16_t FirstId, uint16_t LastId);
  // Sets the tags without a path lookup (see VaultSetOpenFileTags): they are
  // stored with the file's close.
  void SetTags(const std::vector<VaultFileTag>& Tags);

  // Closes the file (its last block and its commit); raises the failure. The
  // stream holds no file afterwards.
  void Close();
  bool IsOpen() const { return File_ != nullptr; }

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int32_t Seek(int32_t Offset, uint16_t Origin) override;
  void SetSize(int32_t NewSize) override;
  int64_t GetPosition64() override;
  int64_t GetSize64() override;
  void SetPosition64(int64_t Value) override;
  void SetSize64(int64_t Value) override;
  void Flush() override;
  int64_t Seek64(int64_t Offset, uint16_t Origin) override;
  uint32_t ReadAt(int64_t Position, void* Buffer, uint32_t Count) override;
  uint32_t WriteAt(int64_t Position, const void* Buffer, uint32_t Count) override;

private:
  friend class TVaultStorage;
  explicit TVaultStream(FileHandle* file) : File_(file) {}
  // Opens FileName new for writing (an existing file emptied) with the
  // storage's settings for files.
  static int32_t createFile(TVaultStorage& storage, const std::u16string& FileName, FileHandle*& file);
  FileHandle* file() const;

  FileHandle* File_ = nullptr;
};

}  // namespace mv
