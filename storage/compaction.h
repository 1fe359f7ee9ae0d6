#pragma once
// Compaction and resizing: used pages at the end of the storage area move
// into free pages lower down, every reference to a moved page is rewritten,
// and the host file is cut behind the last used page. Resizing sets the host
// file to a given size.

#include <cstdint>

#include "storage/storage_context.h"
#include "storage/storage_progress.h"

namespace mv {

// ran (when given) becomes 255 when compaction ran and 0 when active
// transactions kept it from running (the result is then 0).
[[nodiscard]] int32_t CompactStorage(StorageContext& context, uint8_t* ran);

// Rewrites the one reference to the moved page (oldIndex, type movedType) that
// page holds so that it names newIndex; anything but exactly one match is a
// corruption (-3).
[[nodiscard]] int32_t PatchPageReference(StorageContext& context, uint32_t page, uint32_t oldIndex, uint32_t newIndex,
                                         StorageTransaction* transaction, uint16_t movedType);

// newSize in bytes, a multiple of the page size (else -24). Shrinking
// compacts first (-6 while transactions are active) and refuses to cut used
// pages (-25). Progress goes to the handler with poFormating; resizing does
// not read its stop flag.
[[nodiscard]] int32_t ResizeStorage(StorageContext& context, uint64_t newSize, void* user,
                                    const StorageProgressHandler& progress);

// After a successful commit: compacts when the share of free pages exceeds
// the AutoCompact percentage. The commit's result stands either way.
void AutoCompactStorage(StorageContext& context);

}  // namespace mv
