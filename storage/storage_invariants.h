#pragma once
// The numbered invariants of the page cache, the page map and transactions
// (storage/FORMAT.md), checked on an open storage between operations.
//
// CheckStorageInvariants checks in debug builds and in every file compiled
// with MV_STORAGE_INVARIANTS defined (the storage tests are); elsewhere it is
// an empty inline function and the checks cost nothing. Each file decides by
// its own definitions.

#include <string>
#include <vector>

#include "storage/storage_context.h"

namespace mv {

// The invariants that do not hold, each as its number and what was found
// ("C3 page 12: listed as least recently used while pinned"); empty when all
// hold. Call it while no operation runs on the storage (it takes the cache and
// transaction locks, not the objects' locks). A closed storage has none.
std::vector<std::string> FindStorageInvariantViolations(StorageContext& context);

static inline std::vector<std::string> CheckStorageInvariants(StorageContext& context) {
#if !defined(NDEBUG) || defined(MV_STORAGE_INVARIANTS)
  return FindStorageInvariantViolations(context);
#else
  (void)context;
  return {};
#endif
}

}  // namespace mv
