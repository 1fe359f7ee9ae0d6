#pragma once
// The storage context's life and a storage's: format, open, check, close,
// and the small operations on the header page.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "storage/storage_context.h"

namespace mv {

std::unique_ptr<StorageContext> CreateStorageContext();
// Closes the storage when open, then frees the context; key material is
// overwritten first.
void FreeStorageContext(std::unique_ptr<StorageContext>& context);

// Each refused with -14 while the storage is open.
[[nodiscard]] int32_t SetStoragePathSeparator(StorageContext& context, char16_t separator);
[[nodiscard]] int32_t SetStorageUseTransactions(StorageContext& context, bool use);
[[nodiscard]] int32_t SetStorageUseAccessTime(StorageContext& context, bool use);
// Host-file handlers: a file system of the caller's; nullptr returns to the
// platform's.
int32_t SetStorageFileSystem(StorageContext& context, HostFileSystem* fileSystem);
void SetStorageCaseSensitive(StorageContext& context, bool caseSensitive);
void SetStorageAutoCompact(StorageContext& context, uint32_t percentage);

// An empty journal name means the one derived from the storage's name.
[[nodiscard]] int32_t FormatStorageFile(StorageContext& context, const std::u16string& name,
                                        const std::u16string& journalName, bool overwrite, uint32_t pageSize,
                                        std::u16string_view logo);
[[nodiscard]] int32_t OpenStorageFile(StorageContext& context, const std::u16string& name,
                                      const std::u16string& journalName, bool readOnly, uint32_t blockSize);

struct StorageFileInfo {
  bool corrupted = false;
  uint32_t storageId = 0;
  uint32_t pageSize = 0;
  std::u16string logo;
};
// Whether the file holds a storage; opens it read-only and never writes.
[[nodiscard]] int32_t CheckStorageFile(StorageContext& context, const std::u16string& name, uint32_t blockSize,
                                       StorageFileInfo& info);
int32_t CloseStorageFile(StorageContext& context);
[[nodiscard]] int32_t CloseHostFile(StorageContext& context);

[[nodiscard]] int32_t SetStorageLogo(StorageContext& context, std::u16string_view logo);
[[nodiscard]] int32_t GetStorageLogo(StorageContext& context, uint32_t& pageSize, std::u16string& logo);
[[nodiscard]] int32_t GetStorageReadOnly(StorageContext& context, bool& readOnly);
[[nodiscard]] int32_t IsStorageFixedSize(StorageContext& context, bool& fixedSize);
[[nodiscard]] int32_t GetStorageCorrupted(StorageContext& context, bool* corrupted);
[[nodiscard]] int32_t GetStorageSizes(StorageContext& context, bool& fixedSize, uint64_t& total, uint64_t* free);
[[nodiscard]] int32_t GetStoragePageLimit(StorageContext& context, uint32_t& limit);
[[nodiscard]] int32_t SetStoragePageLimit(StorageContext& context, uint32_t limit);
[[nodiscard]] int32_t NextStorageObjectId(StorageContext& context, uint32_t& id);

}  // namespace mv
