#pragma once
// Open files: handles with sharing rules and a password, reading, writing,
// seeking, flushing and closing.

#include <cstdint>
#include <string>

#include "storage/storage_object.h"

namespace mv {

struct FileBlock;

struct FileHandle {
  StorageObject* object = nullptr;  // none once closed by force
  StorageContext* context = nullptr;
  StorageTransaction* transaction = nullptr;
  std::u16string path;
  bool canRead = false;
  bool canWrite = false;
  bool deniesRead = false;
  bool deniesWrite = false;
  uint64_t position = 0;
  FileBlock* block = nullptr;
};

// mode: the encryption mode the caller expects (0 accepts whatever the file
// has when it is not encrypted).
[[nodiscard]] int32_t OpenObjectHandle(StorageObject& object, StorageTransaction* transaction,
                                       const std::u16string& path, bool canRead, bool canWrite, bool denyRead,
                                       bool denyWrite, uint32_t mode, const uint8_t* key, uint32_t keyLength,
                                       FileHandle*& handle);
// done counts the bytes moved; any failure is reported as such, never as a
// short count.
[[nodiscard]] int32_t ReadStorageFileData(FileHandle& handle, void* buffer, uint32_t count, uint32_t& done);
[[nodiscard]] int32_t WriteStorageFileData(FileHandle& handle, const void* data, uint32_t count, uint32_t& done);
[[nodiscard]] int32_t SeekStorageFileData(FileHandle& handle, int64_t offset, int origin, uint64_t& position);
// The file's size becomes the handle's position.
[[nodiscard]] int32_t TruncateAtPosition(FileHandle& handle);
[[nodiscard]] int32_t FlushFileHandle(FileHandle& handle, uint32_t flags);
[[nodiscard]] int32_t CloseFileHandle(FileHandle& handle, bool releaseObject);
void FreeFileHandle(FileHandle* handle);

[[nodiscard]] int32_t GetFileEncryptionMode(StorageObject& object, uint32_t& mode);
// mode -1 accepts any stored mode. Gives the stored mode and the key variant.
[[nodiscard]] int32_t CheckObjectPassword(StorageObject& object, int64_t mode, const uint8_t* key, uint32_t keyLength,
                                          bool& ok, uint32_t* storedMode = nullptr, uint32_t* variant = nullptr);
// Checks the password and installs its keys for the next open.
[[nodiscard]] int32_t SetObjectPassword(StorageObject& object, const uint8_t* key, uint32_t keyLength);
// Re-enciphers the file under the new mode and password and stores the
// record. An encryption mode with an empty password is refused (-24): the
// data could never be opened again.
[[nodiscard]] int32_t SetObjectEncryption(StorageObject& object, bool updateAttribute, uint32_t mode,
                                          const uint8_t* oldKey, uint32_t oldKeyLength, const uint8_t* newKey,
                                          uint32_t newKeyLength);

}  // namespace mv

namespace mv {

// TVaultCompression values.
enum TVaultCompression : uint32_t {
  crNoCompression = 0,
  crDefault = 1,
  crCustom = 2,
  crZLib = 3,
  crRLE = 4,
};

// Kind, level and pages per block of the file (0, 0, 1 without a record).
[[nodiscard]] int32_t GetObjectCompression(StorageObject& object, uint32_t& kind, uint32_t& level,
                                           uint32_t& pagesPerBlock);
// Rewrites the file with the new compression and stores the record. The
// caller holds the object's lock; the object's transaction takes the changes.
[[nodiscard]] int32_t SetObjectCompression(StorageObject& object, bool updateAttribute, uint32_t kind, uint32_t level,
                                           uint32_t pagesPerBlock, const uint8_t* key, uint32_t keyLength);
// Reads every block up to the data end with the read setting and writes it
// with the write setting.
[[nodiscard]] int32_t RewriteAllBlocks(StorageObject& object);

}  // namespace mv
