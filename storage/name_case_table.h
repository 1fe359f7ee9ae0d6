#pragma once
// The lower-case table of storage names (Unicode 3.2 simple mappings of the
// ranges 0000-05FF, 1E00-1FFF, 2100-21FF, 2400-24FF and FF00-FFFF), made by
// scripts/gen-name-case-table. Every storage's name collisions depend on it.

#include <cstdint>

namespace mv {

extern const std::uint8_t kNameCaseBlockIndex[256];
extern const char16_t kNameCaseBlocks[][256];

inline char16_t NameLowerCase(char16_t c) {
  std::uint8_t block = kNameCaseBlockIndex[c >> 8];
  return block == 255 ? c : kNameCaseBlocks[block][c & 0xFF];
}

}  // namespace mv
