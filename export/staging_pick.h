#pragma once
// Which record a staging worker takes next.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mv {

struct TStagingSlot {
  bool Taken = false;
  size_t Folder = 0;  // a hash of the folder of the record's file (0: none)
};

// The first record in [Next, End) not taken whose folder nobody stages in
// (files made at once in one folder wait for each other on its lock); when
// every record there is taken or in a busy folder, Next itself, which must
// not be taken.
inline int64_t PickStagingRecord(const std::vector<TStagingSlot>& Slots, int64_t Next, int64_t End,
                                 const std::vector<size_t>& Staging) {
  for (int64_t k = Next; k < End; ++k) {
    const TStagingSlot& slot = Slots[static_cast<size_t>(k)];
    if (slot.Taken) continue;
    if (slot.Folder == 0 || std::find(Staging.begin(), Staging.end(), slot.Folder) == Staging.end()) return k;
  }
  return Next;
}

}  // namespace mv
