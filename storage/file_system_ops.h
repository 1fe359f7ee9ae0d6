#pragma once
// The bodies behind the file-system operations of the handle interface: each
// begins its own transaction, resolves its path, changes what it must, commits
// or rolls back, and frees the objects its transaction left pending.

#include <cstdint>
#include <string_view>

#include "storage/file_handle.h"
#include "storage/search.h"
#include "storage/storage_context.h"

namespace mv {

[[nodiscard]] int32_t StorageFileExists(StorageContext& context, std::u16string_view path, bool& exists);
// Whether the folder at path has each entry of names, and its attributes,
// with one lookup of the folder; none found when it is missing or no folder.
[[nodiscard]] int32_t GetFolderEntryAttributes(StorageContext& context, std::u16string_view path,
                                               const std::u16string_view* names, size_t count, bool* found,
                                               uint32_t* attributes);
[[nodiscard]] int32_t CreateStorageDirectory(StorageContext& context, std::u16string_view path);
// Makes every missing directory of the path in turn; existing levels pass.
[[nodiscard]] int32_t ForceStorageDirectories(StorageContext& context, std::u16string_view path);
[[nodiscard]] int32_t IsStorageDirectoryEmpty(StorageContext& context, std::u16string_view path, bool& empty);
[[nodiscard]] int32_t MoveStorageEntry(StorageContext& context, std::u16string_view oldPath,
                                       std::u16string_view newPath, bool replace);

// mask: tmCreation, tmLastAccess, tmModification.
[[nodiscard]] int32_t GetStorageFileTimes(StorageContext& context, std::u16string_view path, uint32_t mask,
                                          double* creation, double* lastAccess, double* modification);
[[nodiscard]] int32_t SetStorageFileTimes(StorageContext& context, std::u16string_view path, uint32_t mask,
                                          double creation, double lastAccess, double modification);

[[nodiscard]] int32_t GetStorageFileEncryption(StorageContext& context, std::u16string_view path, uint32_t& mode);
[[nodiscard]] int32_t SetStorageFileEncryption(StorageContext& context, std::u16string_view path, uint32_t mode,
                                               const uint8_t* oldKey, uint32_t oldKeyLength, const uint8_t* newKey,
                                               uint32_t newKeyLength);
// mode 255 or ownMode: the file's recorded mode is used.
[[nodiscard]] int32_t CheckStorageFilePassword(StorageContext& context, std::u16string_view path, const uint8_t* key,
                                               uint32_t keyLength, uint8_t mode, bool ownMode, bool& valid);
[[nodiscard]] int32_t SetStorageFilePassword(StorageContext& context, std::u16string_view path, const uint8_t* key,
                                             uint32_t keyLength);
[[nodiscard]] int32_t GetStorageFileCompression(StorageContext& context, std::u16string_view path, uint32_t& kind,
                                                uint32_t& level, uint32_t& pagesPerBlock);
[[nodiscard]] int32_t SetStorageFileCompression(StorageContext& context, std::u16string_view path, uint32_t kind,
                                                uint32_t level, uint32_t pagesPerBlock, const uint8_t* key,
                                                uint32_t keyLength);
// size in characters with the terminator, in and out.
[[nodiscard]] int32_t GetStorageResolvedPath(StorageContext& context, std::u16string_view path, char16_t* buffer,
                                             uint32_t& size);

// The storage's password and encryption (the root's record of kind 7).
[[nodiscard]] int32_t GetStorageEncryption(StorageContext& context, uint32_t& mode);
[[nodiscard]] int32_t CheckStoragePassword(StorageContext& context, const uint8_t* key, uint32_t keyLength, bool& valid,
                                           uint32_t& mode, uint32_t& variant);
[[nodiscard]] int32_t SetStoragePassword(StorageContext& context, const uint8_t* key, uint32_t keyLength);
// Re-enciphers every page under the new mode and password; -6 while any
// transaction is active, -16 for a wrong old password.
[[nodiscard]] int32_t SetStorageEncryption(StorageContext& context, uint32_t mode, const uint8_t* oldKey,
                                           uint32_t oldKeyLength, const uint8_t* newKey, uint32_t newKeyLength);

struct OpenFileRequest {
  bool read = false;
  bool write = false;
  bool denyRead = false;
  bool denyWrite = false;
  uint32_t encryption = 0;
  const uint8_t* key = nullptr;
  uint32_t keyLength = 0;
  uint32_t compression = 0;
  uint32_t level = 0;
  uint32_t pagesPerBlock = 0;
  bool acceptExisting = false;
  bool truncate = false;
};
// Creates the file (or opens it when accepted) and stores its entry and
// settings before returning the handle.
[[nodiscard]] int32_t CreateStorageFileHandle(StorageContext& context, std::u16string_view path,
                                              const OpenFileRequest& request, FileHandle*& handle);
[[nodiscard]] int32_t OpenExistingFileHandle(StorageContext& context, std::u16string_view path,
                                             const OpenFileRequest& request, FileHandle*& handle);
[[nodiscard]] int32_t OpenRootFileHandle(StorageContext& context, FileHandle*& handle);
// Closes the handle, releases its object with the directories above it, and
// frees the handle.
[[nodiscard]] int32_t CloseStorageFileHandle(FileHandle* handle);
[[nodiscard]] int32_t GetStorageFileSize(FileHandle& handle, uint64_t& size);
[[nodiscard]] int32_t SetStorageFileSize(FileHandle& handle, uint64_t size);
// Seek and transfer under the object's lock, so threads sharing the handle
// keep their positions apart.
[[nodiscard]] int32_t ReadStorageFileAt(FileHandle& handle, uint64_t position, void* buffer, uint32_t count,
                                        uint32_t& done);
[[nodiscard]] int32_t WriteStorageFileAt(FileHandle& handle, uint64_t position, const void* data, uint32_t count,
                                         uint32_t& done);

}  // namespace mv
