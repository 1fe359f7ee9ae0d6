#pragma once
// The codec layer's side of a storage context: zlib and run-length blocks,
// AES-256 page and data ciphers, and password check values, installed into the
// hooks the page store and the file layer call.

#include "storage/storage_context.h"

namespace mv {

void InstallStorageCodecs(StorageContext& context);

}  // namespace mv
