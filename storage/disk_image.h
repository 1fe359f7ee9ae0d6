#pragma once
// A storage laid out as a disk image of fixed size: an optional master boot
// record in front, an optional FAT12/FAT16 volume at the end, the storage in
// between with the fixed-size flag in its header. The storage is left closed.

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/storage_context.h"
#include "storage/storage_progress.h"

namespace mv {

// Layout flags.
constexpr uint32_t lfSparse = 0x01;      // write only the pages that carry structure
constexpr uint32_t lfFatSizeMask = 0x1E; // size of the FAT volume at the end
constexpr uint32_t lfBootRecord = 0x20;  // reserve the start for a master boot record

constexpr uint32_t kBootRecordReserve = 8192;

// The FAT volume's size for the layout flags over an image of imageSize
// bytes with reserved bytes in front; -24 for sizes the flags do not define
// or that do not fit.
[[nodiscard]] int32_t FatVolumeSize(uint32_t layoutFlags, uint64_t imageSize, uint64_t reserved, uint64_t& volumeSize);

// totalSize 0 formats the existing file at its own size; otherwise the file
// is created (overwritten) with totalSize rounded down to whole pages.
[[nodiscard]] int32_t FormatFatImage(StorageContext& context, const std::u16string& name, uint64_t totalSize,
                                     uint32_t pageSize, std::u16string_view logo, uint32_t layoutFlags,
                                     void* progressUser, const StorageProgressHandler& progress);
// The same over a file the caller opened for writing (names are handles).
[[nodiscard]] int32_t FormatFatImage(StorageContext& context, HostFile& file, uint64_t totalSize, uint32_t pageSize,
                                     std::u16string_view logo, uint32_t layoutFlags, void* progressUser,
                                     const StorageProgressHandler& progress);

}  // namespace mv
