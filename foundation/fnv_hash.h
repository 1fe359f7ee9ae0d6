#pragma once
// FNV-1a, 64 bits: a quick hash of bytes that keeps nearby texts apart.

#include <cstddef>
#include <cstdint>

namespace mv {

inline uint64_t Fnv1a64(const void* Data, size_t Size) {
  const auto* p = static_cast<const unsigned char*>(Data);
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < Size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

}  // namespace mv
