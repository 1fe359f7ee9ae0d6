#pragma once
// Explicit little- and big-endian loads and stores on byte buffers, and the
// swaps that turn a big-endian storage's fields into the engine's order.
// Pages are never read through structure casts.

#include <cstdint>
#include <cstring>

namespace mv {

inline uint16_t loadLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t loadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t loadLE64(const uint8_t* p) { return uint64_t(loadLE32(p)) | (uint64_t(loadLE32(p + 4)) << 32); }
inline uint16_t loadBE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t loadBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void storeLE16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void storeLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void storeLE64(uint8_t* p, uint64_t v) { storeLE32(p, uint32_t(v)); storeLE32(p + 4, uint32_t(v >> 32)); }
inline void storeBE16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void storeBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}

inline double loadLEDouble(const uint8_t* p) {
  uint64_t bits = loadLE64(p);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
inline void storeLEDouble(uint8_t* p, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  storeLE64(p, bits);
}

inline uint16_t swap16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }
inline uint32_t swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
// The two u32 halves exchanged and each reversed: a full 8-byte reversal.
inline uint64_t swap64(uint64_t v) { return (uint64_t(swap32(uint32_t(v))) << 32) | swap32(uint32_t(v >> 32)); }
inline double swapDouble(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  bits = swap64(bits);
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// In-place reversal of a field inside a buffer (pages of big-endian storages).
inline void swapInPlace16(uint8_t* p) { std::swap(p[0], p[1]); }
inline void swapInPlace32(uint8_t* p) { std::swap(p[0], p[3]); std::swap(p[1], p[2]); }
inline void swapInPlace64(uint8_t* p) {
  std::swap(p[0], p[7]); std::swap(p[1], p[6]); std::swap(p[2], p[5]); std::swap(p[3], p[4]);
}

}  // namespace mv
