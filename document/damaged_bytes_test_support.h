#pragma once
// Test helpers that damage a project file on disk where a page's bytes lie:
// found by a marker the test wrote into the page.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace mv::test {

// Reads the file at Path, lets Damage change its bytes, writes it back.
template <typename Fn>
bool changeFileBytes(const std::string& Path, Fn&& Damage) {
  std::fstream f(Path, std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (!Damage(bytes)) return false;
  f.seekp(0);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(f);
}

// Flips one bit in the middle of the first Marker in the file.
inline bool flipBitIn(const std::string& Path, std::string_view Marker) {
  return changeFileBytes(Path, [&](std::string& Bytes) {
    const size_t at = Bytes.find(Marker);
    if (at == std::string::npos) return false;
    Bytes[at + Marker.size() / 2] ^= 0x10;
    return true;
  });
}

// Zeros the 4 KB block of the file that holds the middle of the first Marker.
inline bool zeroBlockAt(const std::string& Path, std::string_view Marker) {
  return changeFileBytes(Path, [&](std::string& Bytes) {
    const size_t at = Bytes.find(Marker);
    if (at == std::string::npos) return false;
    const size_t block = (at + Marker.size() / 2) / 4096 * 4096;
    for (size_t i = block; i < block + 4096 && i < Bytes.size(); ++i) Bytes[i] = '\0';
    return true;
  });
}

}  // namespace mv::test
