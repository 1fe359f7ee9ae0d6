#pragma once
// The flat handle interface of the storage engine: every operation takes a
// storage handle or a file handle first, refuses a null one with -24 before
// anything else, performs one engine action and returns its result code.
//
// Conventions:
// - strings are zero-terminated UTF-16; a password comes with its length in
//   bytes (twice its characters); a null password or length 0 is none;
// - out arguments that must be given are references, optional ones pointers;
// - times are date-times (days since 1899-12-30, fractions of a day) in UTC;
// - file times have one getter and one setter per time (creation: mask 1,
//   last access: mask 2, last modification: mask 4).

#include <cstdint>
#include <string_view>
#include <vector>

#include "storage/file_handle.h"
#include "storage/search.h"
#include "storage/storage_context.h"
#include "storage/storage_progress.h"

namespace mv {

using VaultStorageHandle = StorageContext*;
using VaultFileHandle = FileHandle*;

// Host-file functions of the caller in place of the platform's. Each gets the
// data word first and returns 0 or the failure to report; fileHandle is the
// handler's own value, handed back on every later call. Origin: 0 beginning,
// 1 current, 2 end. Read and write move exactly count bytes at the position
// the last seek set. A missing remove reports a failure when called.
struct VaultFileCallbacks {
  void* data = nullptr;
  int32_t (*create)(void* data, const char16_t* fileName, uint32_t& fileHandle, bool overwrite,
                    bool isJournalFile) = nullptr;
  int32_t (*open)(void* data, const char16_t* fileName, uint32_t& fileHandle, bool& readOnly,
                  bool isJournalFile) = nullptr;
  int32_t (*close)(void* data, uint32_t& fileHandle) = nullptr;
  int32_t (*flush)(void* data, uint32_t fileHandle) = nullptr;
  int32_t (*remove)(void* data, const char16_t* fileName) = nullptr;
  int32_t (*getSize)(void* data, uint32_t fileHandle, int64_t& size) = nullptr;
  int32_t (*setSize)(void* data, uint32_t fileHandle, int64_t newSize) = nullptr;
  int32_t (*seek)(void* data, uint32_t fileHandle, int64_t offset, uint16_t origin) = nullptr;
  int32_t (*read)(void* data, uint32_t fileHandle, void* buffer, uint32_t count) = nullptr;
  int32_t (*write)(void* data, uint32_t fileHandle, const void* buffer, uint32_t count) = nullptr;
};

// Encryption (mode ecCustom256) and password hashing of the caller; the data
// word replaces the user value of both.
struct VaultCryptCallbacks {
  void* data = nullptr;
  StorageCipherCallbacks cipher;
  StorageHashCallbacks hash;
};

// Block compression of the caller (crCustom); the data word replaces the user
// value.
struct VaultCompressCallbacks {
  void* data = nullptr;
  StorageCompressionCallbacks codec;
};

// VaultCheckAndRepair options.
constexpr uint8_t kRepairCheckOnly = 0x01;
constexpr uint8_t kRepairAllPages = 0x02;

// Storage lifecycle.
[[nodiscard]] int32_t VaultCreateStorage(const char16_t* fileName, bool overwrite, uint32_t pageSize,
                                         const char16_t* logo, VaultStorageHandle& storage, char16_t pathSeparator,
                                         bool useTransactions, bool useAccessTime,
                                         const VaultFileCallbacks* files = nullptr);
[[nodiscard]] int32_t VaultOpenStorage(const char16_t* fileName, VaultStorageHandle& storage, char16_t pathSeparator,
                                       bool useTransactions, bool useAccessTime, bool readOnly = false,
                                       const VaultFileCallbacks* files = nullptr);
[[nodiscard]] int32_t VaultCloseStorage(VaultStorageHandle storage);
// logoBuffer (when given) needs logoBufferSize >= 64 characters, else -24.
[[nodiscard]] int32_t VaultCheckStorageFile(const char16_t* fileName, bool* corrupted = nullptr,
                                            uint32_t* storageId = nullptr, uint32_t* pageSize = nullptr,
                                            char16_t* logoBuffer = nullptr, uint32_t logoBufferSize = 0,
                                            const VaultFileCallbacks* files = nullptr);
[[nodiscard]] int32_t VaultCheckAndRepair(const char16_t* fileName, uint32_t pageSize, uint8_t options,
                                          const char16_t* password, uint32_t passwordLength, void* progressData,
                                          const StorageProgressHandler& progress,
                                          const VaultFileCallbacks* files = nullptr,
                                          const VaultCryptCallbacks* crypt = nullptr,
                                          const VaultCompressCallbacks* compress = nullptr);
// imageSize 0 formats the existing file as it is; formatOptions are the
// layout flags of disk_image.h.
[[nodiscard]] int32_t VaultFormatStorage(const char16_t* fileName, uint64_t imageSize, uint32_t pageSize,
                                         const char16_t* logo, uint32_t formatOptions, void* progressData,
                                         const StorageProgressHandler& progress,
                                         const VaultFileCallbacks* files = nullptr);
[[nodiscard]] int32_t VaultReopenHostFile(VaultStorageHandle storage, const char16_t* fileName,
                                          const VaultFileCallbacks* files = nullptr);
[[nodiscard]] int32_t VaultSetCryptCallbacks(VaultStorageHandle storage, const VaultCryptCallbacks& callbacks);
[[nodiscard]] int32_t VaultSetCompressCallbacks(VaultStorageHandle storage, const VaultCompressCallbacks& callbacks);
[[nodiscard]] int32_t VaultSetStorageSize(VaultStorageHandle storage, uint64_t newSize, void* progressData,
                                          const StorageProgressHandler& progress);
[[nodiscard]] int32_t VaultGetSizes(VaultStorageHandle storage, bool& fixedSize, uint64_t& totalSize,
                                    uint64_t& freeSpace);
// done is false when active transactions kept compaction from running.
[[nodiscard]] int32_t VaultCompact(VaultStorageHandle storage, bool& done);

// Properties of an open storage.
[[nodiscard]] int32_t VaultSetLogo(VaultStorageHandle storage, const char16_t* logo);
[[nodiscard]] int32_t VaultGetCorrupted(VaultStorageHandle storage, bool& corrupted);
[[nodiscard]] int32_t VaultGetReadOnly(VaultStorageHandle storage, bool& readOnly);
// logo points into the storage's header page; valid until the next change of
// the logo or the close.
[[nodiscard]] int32_t VaultGetPageSizeAndLogo(VaultStorageHandle storage, uint32_t& pageSize, const char16_t*& logo);
[[nodiscard]] int32_t VaultGetFixedSize(VaultStorageHandle storage, bool& fixedSize);
[[nodiscard]] int32_t VaultGetMaxPageCount(VaultStorageHandle storage, uint32_t& maxPageCount);
[[nodiscard]] int32_t VaultSetMaxPageCount(VaultStorageHandle storage, uint32_t maxPageCount);
[[nodiscard]] int32_t VaultSetCaseSensitive(VaultStorageHandle storage, bool caseSensitive);
[[nodiscard]] int32_t VaultSetAutoCompact(VaultStorageHandle storage, uint32_t percentage);
// 0 and values above 65535 are refused with -24.
[[nodiscard]] int32_t VaultSetBuffering(VaultStorageHandle storage, uint32_t buffering);
[[nodiscard]] int32_t VaultGetStorageAccessTime(VaultStorageHandle storage, double& time);
// Between these two (they nest, per thread) the storage may hold the calling
// thread's page writes back and pass them on together, a page written again
// and again once; the end passes them on and returns the first failure among
// them. A close passes them on too.
[[nodiscard]] int32_t VaultBeginWriteBatch(VaultStorageHandle storage);
[[nodiscard]] int32_t VaultEndWriteBatch(VaultStorageHandle storage);
[[nodiscard]] int32_t VaultGetStorageChangeTime(VaultStorageHandle storage, double& time);

// Storage password and encryption.
[[nodiscard]] int32_t VaultGetEncryption(VaultStorageHandle storage, uint32_t& mode);
[[nodiscard]] int32_t VaultCheckPassword(VaultStorageHandle storage, const char16_t* password, uint32_t passwordLength,
                                         bool& valid, uint32_t& mode);
[[nodiscard]] int32_t VaultSetPassword(VaultStorageHandle storage, const char16_t* password, uint32_t passwordLength);
[[nodiscard]] int32_t VaultSetEncryption(VaultStorageHandle storage, uint32_t mode, const char16_t* oldPassword,
                                         uint32_t oldPasswordLength, const char16_t* newPassword,
                                         uint32_t newPasswordLength);

// File-system operations; paths in the storage's separator convention.
[[nodiscard]] int32_t VaultFileExists(VaultStorageHandle storage, const char16_t* path, bool& exists);
[[nodiscard]] int32_t VaultCreateDirectory(VaultStorageHandle storage, const char16_t* path);
[[nodiscard]] int32_t VaultForceDirectories(VaultStorageHandle storage, const char16_t* path);
[[nodiscard]] int32_t VaultRemoveDirectory(VaultStorageHandle storage, const char16_t* path);
[[nodiscard]] int32_t VaultIsDirectoryEmpty(VaultStorageHandle storage, const char16_t* path, bool& empty);
[[nodiscard]] int32_t VaultDeleteFile(VaultStorageHandle storage, const char16_t* path);
[[nodiscard]] int32_t VaultMoveFile(VaultStorageHandle storage, const char16_t* oldPath, const char16_t* newPath);
[[nodiscard]] int32_t VaultMoveFileReplace(VaultStorageHandle storage, const char16_t* oldPath,
                                           const char16_t* newPath);
[[nodiscard]] int32_t VaultGetFileCreationTime(VaultStorageHandle storage, const char16_t* path, double& time);
[[nodiscard]] int32_t VaultGetFileLastAccessTime(VaultStorageHandle storage, const char16_t* path, double& time);
[[nodiscard]] int32_t VaultGetFileModificationTime(VaultStorageHandle storage, const char16_t* path, double& time);
[[nodiscard]] int32_t VaultSetFileCreationTime(VaultStorageHandle storage, const char16_t* path, double time);
[[nodiscard]] int32_t VaultSetFileLastAccessTime(VaultStorageHandle storage, const char16_t* path, double time);
[[nodiscard]] int32_t VaultSetFileModificationTime(VaultStorageHandle storage, const char16_t* path, double time);
struct VaultFileTag;
// The tags of the file at path, set with one lookup (see SetFileTags).
[[nodiscard]] int32_t VaultSetFileTags(VaultStorageHandle storage, const char16_t* path,
                                       const std::vector<VaultFileTag>& tags);
[[nodiscard]] int32_t VaultSetFileTag(VaultStorageHandle storage, const char16_t* path, uint16_t tag, const void* data,
                                      uint32_t size);
[[nodiscard]] int32_t VaultGetFileTagSize(VaultStorageHandle storage, const char16_t* path, uint16_t tag, bool& exists,
                                          uint32_t& size);
// size: the buffer's room in, the tag's size out (-22 with the size needed).
[[nodiscard]] int32_t VaultGetFileTag(VaultStorageHandle storage, const char16_t* path, uint16_t tag, void* buffer,
                                      uint32_t& size);
[[nodiscard]] int32_t VaultDeleteFileTag(VaultStorageHandle storage, const char16_t* path, uint16_t tag);
[[nodiscard]] int32_t VaultGetFileAttributes(VaultStorageHandle storage, const char16_t* path, uint32_t& attributes);
[[nodiscard]] int32_t VaultSetFileAttributes(VaultStorageHandle storage, const char16_t* path, uint32_t attributes);
[[nodiscard]] int32_t VaultGetFileEncryption(VaultStorageHandle storage, const char16_t* path, uint32_t& mode);
[[nodiscard]] int32_t VaultSetFileEncryption(VaultStorageHandle storage, const char16_t* path, uint32_t mode,
                                             const char16_t* oldPassword, uint32_t oldPasswordLength,
                                             const char16_t* newPassword, uint32_t newPasswordLength);
// mode 255 or ownMode set: the file's recorded mode is used.
[[nodiscard]] int32_t VaultCheckFilePassword(VaultStorageHandle storage, const char16_t* path, const char16_t* password,
                                             uint32_t passwordLength, uint8_t mode, uint8_t ownMode, bool& valid);
[[nodiscard]] int32_t VaultSetFilePassword(VaultStorageHandle storage, const char16_t* path, const char16_t* password,
                                           uint32_t passwordLength);
[[nodiscard]] int32_t VaultGetFileCompression(VaultStorageHandle storage, const char16_t* path, uint32_t& compression,
                                              uint32_t& level, uint32_t& pagesPerBlock);
[[nodiscard]] int32_t VaultSetFileCompression(VaultStorageHandle storage, const char16_t* path, uint32_t compression,
                                              uint32_t level, uint16_t pagesPerBlock, const char16_t* password,
                                              uint32_t passwordLength);
[[nodiscard]] int32_t VaultCreateSymbolicLink(VaultStorageHandle storage, const char16_t* linkPath,
                                              const char16_t* destination);
// size in bytes, in and out (-22 with the size needed).
[[nodiscard]] int32_t VaultGetSymbolicLinkDestination(VaultStorageHandle storage, const char16_t* path,
                                                      char16_t* buffer, uint32_t& size);
// size in characters with the terminator, in and out (-22 with the size
// needed; a null buffer with size 0 asks the size).
[[nodiscard]] int32_t VaultGetResolvedPath(VaultStorageHandle storage, const char16_t* path, char16_t* buffer,
                                           uint32_t& size);
[[nodiscard]] int32_t VaultFindFirst(VaultStorageHandle storage, TVaultSearchRec& record, const char16_t* mask,
                                     uint32_t attributeMask, uint32_t options);
[[nodiscard]] int32_t VaultFindNext(TVaultSearchRec& record);
int32_t VaultFindClose(TVaultSearchRec& record);
[[nodiscard]] int32_t VaultOpenRootFile(VaultStorageHandle storage, VaultFileHandle& file);

// Open files.
[[nodiscard]] int32_t VaultOpenFile(VaultStorageHandle storage, const char16_t* path, bool read, bool write,
                                    bool denyRead, bool denyWrite, uint32_t encryption, const char16_t* password,
                                    uint32_t passwordLength, VaultFileHandle& file, bool acceptExisting, bool truncate);
[[nodiscard]] int32_t VaultOpenFileEx(VaultStorageHandle storage, const char16_t* path, bool read, bool write,
                                      bool denyRead, bool denyWrite, uint32_t encryption, const char16_t* password,
                                      uint32_t passwordLength, VaultFileHandle& file, bool acceptExisting,
                                      bool truncate, uint32_t compression, uint32_t level, uint16_t pagesPerBlock);
[[nodiscard]] int32_t VaultOpenExistingFile(VaultStorageHandle storage, const char16_t* path, bool read, bool write,
                                            bool denyRead, bool denyWrite, bool truncate, const char16_t* password,
                                            uint32_t passwordLength, VaultFileHandle& file);
[[nodiscard]] int32_t VaultCloseFile(VaultFileHandle file);
[[nodiscard]] int32_t VaultFlushFile(VaultFileHandle file, uint32_t flags);
[[nodiscard]] int32_t VaultGetFileSize(VaultFileHandle file, uint64_t& size);
[[nodiscard]] int32_t VaultSetFileSize(VaultFileHandle file, uint32_t size);
[[nodiscard]] int32_t VaultSetFileSize64(VaultFileHandle file, uint64_t size);
// origin: 0 beginning, 1 current, 2 end. The 32-bit form sign-extends the
// offset and returns the low 32 bits of the new position.
[[nodiscard]] int32_t VaultSeekFile(VaultFileHandle file, int32_t offset, uint32_t origin, uint32_t& position);
[[nodiscard]] int32_t VaultSeekFile64(VaultFileHandle file, int64_t offset, uint32_t origin, uint64_t& position);
[[nodiscard]] int32_t VaultGetFilePosition(VaultFileHandle file, uint64_t& position);
[[nodiscard]] int32_t VaultReadFile(VaultFileHandle file, void* buffer, uint32_t count, uint32_t& done);
[[nodiscard]] int32_t VaultWriteFile(VaultFileHandle file, const void* buffer, uint32_t count, uint32_t& done);
[[nodiscard]] int32_t VaultReadFileAt(VaultFileHandle file, uint64_t position, void* buffer, uint32_t count,
                                      uint32_t& done);
[[nodiscard]] int32_t VaultWriteFileAt(VaultFileHandle file, uint64_t position, const void* buffer, uint32_t count,
                                       uint32_t& done);

// One file tag as VaultGetFileTags hands it out.
struct VaultFileTag {
  uint16_t tag = 0;
  std::vector<uint8_t> data;
  bool operator==(const VaultFileTag&) const = default;
};

// Every tag of the file at path whose id lies from firstTag to lastTag, in id
// order, read with one path lookup and one walk of the file's header pages. Read-only; tags is emptied
// first and filled only on success. -24 for a range outside 0x8000..0xCFFF or
// reversed.
[[nodiscard]] int32_t VaultGetFileTags(VaultStorageHandle storage, const char16_t* path, uint16_t firstTag,
                                       uint16_t lastTag, std::vector<VaultFileTag>& tags);

// The same for an open file, without a path lookup: -24 as above, -29 for a
// handle closed by force.
[[nodiscard]] int32_t VaultGetOpenFileTags(VaultFileHandle file, uint16_t firstTag, uint16_t lastTag,
                                           std::vector<VaultFileTag>& tags);

// Sets tags on an open file, without a path lookup (see SetOpenFileTags):
// its last block is written first, the tags go with the commit of its close.
[[nodiscard]] int32_t VaultSetOpenFileTags(VaultFileHandle file, const std::vector<VaultFileTag>& tags);

// Whether the folder at path (the root for an empty path) has the entries
// names (no separator in them), and their attributes, with one lookup of the
// folder: found[i] false (attributes[i] 0) where it has no entry names[i],
// all of them when the folder is not there (a missing folder on the way, or
// a file in its place). Symbolic links are not followed at the names; -24
// for an empty name or one with a separator.
[[nodiscard]] int32_t VaultGetFolderEntryAttributes(VaultStorageHandle storage, const char16_t* path,
                                                    const std::u16string_view* names, size_t count, bool* found,
                                                    uint32_t* attributes);

// The entries of the folder (the root for an empty path) that a search with
// the mask "*" and attributeMask finds, and each file's tags from firstTag to
// lastTag (none when firstTag > lastTag), in one call: see ListFolder
// (search.h). -24 for a tag range outside 0x8000..0xCFFF.
[[nodiscard]] int32_t VaultListFolder(VaultStorageHandle storage, const char16_t* path, uint32_t attributeMask,
                                      uint16_t firstTag, uint16_t lastTag, VaultFolderListing& listing);

}  // namespace mv
