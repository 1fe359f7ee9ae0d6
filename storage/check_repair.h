#pragma once
// Check and repair of a closed storage: every page's header and every link
// between pages is examined without trusting the page map; references that do
// not hold are dropped, pages nothing reaches any more are freed, the page map
// is rebuilt from the pages' own types and the header is reset. A check-only
// run opens the file read-only and writes nothing: it only reports. Besides
// the dropped references (poPageCorrupted) and orphans (poPageOrphaned) it
// reports a page in use that the map calls free and a last object id below
// one in use as poPageCorrupted, and a page the map keeps that holds no tree
// page and that nothing reaches as poPageOrphaned.

#include <cstdint>
#include <string>
#include <vector>

#include "storage/storage_context.h"
#include "storage/storage_progress.h"

namespace mv {

struct RepairOptions {
  uint32_t pageSize = 1024;      // as the caller knows it; must be a valid page size
  bool repair = true;            // off: check only
  bool readAllPages = false;     // also the pages the page map marks free
  uint32_t encryptionMode = 0;   // TVaultEncryption of the key below
  std::vector<uint8_t> key;      // empty: no key
  uint32_t keyVariant = 0;
  void* progressUser = nullptr;
  StorageProgressHandler progress;  // poChecking1..4, poPageCorrupted, poPageOrphaned
};

// The context must be closed (-14). Results: 0, -1 no storage (fewer than 3
// pages, no root directory), -2 page size, -16 an encrypted storage without
// key, -17 repairing a file that only opens read-only, -26 stopped, -19, or a
// host error.
[[nodiscard]] int32_t RepairStorage(StorageContext& context, const std::u16string& name, const RepairOptions& options);

}  // namespace mv
