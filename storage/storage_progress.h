#pragma once
// Progress reports of the engine's long runs (formatting a disk image, check
// and repair): the operation codes and the handler they go to.

#include <cstdint>
#include <functional>

namespace mv {

enum TProgressOperation : uint32_t {
  poFormating = 0,
  poChecking1 = 1,
  poChecking2 = 2,
  poChecking3 = 3,
  poChecking4 = 4,
  poChecking5 = 5,
  poFileToStorage = 6,
  poStorageToFile = 7,
  poPageCorrupted = 8,
  poPageOrphaned = 9,
  poDeleting = 10,
};

// Called with the caller's user value, the operation, the position and the
// total, and a value the operation fixes; setting stop ends the run with -26.
using StorageProgressHandler =
    std::function<void(void* user, uint32_t operation, uint64_t position, uint64_t total, uint32_t extra, bool& stop)>;

}  // namespace mv
