#pragma once
// Shared by the storage fuzz targets: host files held in memory, none
// growing past 64 MiB (ENOSPC).

#include <cstdint>

#include "storage/memory_host_file_system.h"

namespace mv::fuzz {

inline constexpr uint64_t kMaxHostFileSize = uint64_t{1} << 26;

using MemoryFileSystem = test::MemoryHostFileSystem;

}  // namespace mv::fuzz
