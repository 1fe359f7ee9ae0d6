#pragma once
// Unicode simple case folding for the Basic Multilingual Plane.

#include <cstdint>

namespace mv {

extern const std::uint8_t kCaseFoldBlockIndex[256];
extern const std::int32_t kCaseFoldDeltas[][256];

// Simple case folding of one UTF-16 code unit (surrogates fold to themselves).
inline char16_t foldCase(char16_t c) {
  if (c < 0x80) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
  }
  return char16_t(c + kCaseFoldDeltas[kCaseFoldBlockIndex[c >> 8]][c & 0xFF]);
}

}  // namespace mv
