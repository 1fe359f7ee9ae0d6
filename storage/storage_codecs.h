#pragma once
// The codec layer's side of a storage context: zlib and run-length blocks,
// AES-256 page and data ciphers, and password check values, installed into the
// hooks the page store and the file layer call.

#include "storage/storage_context.h"

namespace mv {

void InstallStorageCodecs(StorageContext& context);

// Re-enciphers the storage from its read slot to its write slot: every used
// page from 3 to the end of the area is read and written back, and every
// free page is overwritten with a zero page (its own index at offset 4), so
// no old plaintext stays behind. The caller holds the transactions lock with
// no other transaction active.
[[nodiscard]] int32_t ReencipherStoragePages(StorageContext& context);

}  // namespace mv
