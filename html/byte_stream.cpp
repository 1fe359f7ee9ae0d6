/*
 * Reads and writes a growing buffer through one shared position.
 */
#include "html/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace mv {

uint32_t MemoryByteStream::Read(void* Buffer, uint32_t Count) {
  if (position_ >= bytes_.size()) return 0;
  const size_t n = std::min<size_t>(Count, bytes_.size() - position_);
  std::memcpy(Buffer, bytes_.data() + position_, n);
  position_ += n;
  return static_cast<uint32_t>(n);
}

void MemoryByteStream::Write(const void* Buffer, uint32_t Count) {
  if (Count == 0) return;
  if (position_ > bytes_.size()) bytes_.resize(position_);
  // Replaces what lies ahead and appends the rest: 4 bytes at position 3 of 5 replace 2 and add 2.
  bytes_.replace(position_, std::min<size_t>(Count, bytes_.size() - position_),
                 static_cast<const char*>(Buffer), Count);
  position_ += Count;
}

}  // namespace mv
