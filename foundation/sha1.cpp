/*
 * Computes SHA-1 over data given in pieces. Init comes first, then any number of Update calls,
 * then Final, which writes the digest and wipes the state, so the next message needs Init again.
 * Update gathers bytes in a 64-byte buffer and compress folds each full block into the five hash
 * words; Final sends padding and length through the same buffer.
 */
#include "foundation/sha1.h"

#include <algorithm>
#include <cstring>

#include "foundation/secure_wipe.h"

namespace {

inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

TCph_sha1::~TCph_sha1() {
  if (fInitialized)
    Burn();
}

void TCph_sha1::Init() {
  Burn();
  fHash[0] = 0x67452301;
  fHash[1] = 0xEFCDAB89;
  fHash[2] = 0x98BADCFE;
  fHash[3] = 0x10325476;
  fHash[4] = 0xC3D2E1F0;
  fInitialized = true;
}

void TCph_sha1::Burn() {
  fLenHi = fLenLo = 0;
  fIndex = 0;
  mv::secureWipe(fHash, sizeof fHash);
  mv::secureWipe(fBuffer, sizeof fBuffer);
  fInitialized = false;
}

void TCph_sha1::compress() {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t(fBuffer[4 * i]) << 24 | uint32_t(fBuffer[4 * i + 1]) << 16 |
           uint32_t(fBuffer[4 * i + 2]) << 8 | uint32_t(fBuffer[4 * i + 3]);
  for (int i = 16; i < 80; ++i)
    w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = fHash[0], b = fHash[1], c = fHash[2], d = fHash[3], e = fHash[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t t = rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = t;
  }
  fHash[0] += a;
  fHash[1] += b;
  fHash[2] += c;
  fHash[3] += d;
  fHash[4] += e;
  // The schedule is computed from the message, so it is wiped like the rest of the state.
  mv::secureWipe(w, sizeof w);
  std::memset(fBuffer, 0, sizeof fBuffer);
  fIndex = 0;
}

void TCph_sha1::Update(const void* Buffer, size_t Size) {
  if (!fInitialized)
    throw ECph_hash("Hash not initialized");
  const auto* p = static_cast<const uint8_t*>(Buffer);
  // Joins both halves so that a carry out of the low word is kept; 3 bytes add 24 bits.
  uint64_t bits = (uint64_t(fLenHi) << 32 | fLenLo) + uint64_t(Size) * 8;
  fLenHi = uint32_t(bits >> 32);
  fLenLo = uint32_t(bits);
  while (Size > 0) {
    size_t n = std::min<size_t>(Size, 64 - fIndex);
    std::memcpy(fBuffer + fIndex, p, n);
    fIndex += uint32_t(n);
    p += n;
    Size -= n;
    if (fIndex == 64)
      compress();
  }
}

void TCph_sha1::Final(void* Digest) {
  if (!fInitialized)
    throw ECph_hash("Hash not initialized");
  // Update empties a full buffer at once, so there is always room for this byte.
  fBuffer[fIndex++] = 0x80;
  // The length needs the last 8 bytes. With 55 bytes pending fIndex is now 56 and one block is
  // enough; with 56 it is 57, so this block is filled with zeros and the length goes into another.
  if (fIndex > 56) {
    std::memset(fBuffer + fIndex, 0, 64 - fIndex);
    compress();
  }
  std::memset(fBuffer + fIndex, 0, 56 - fIndex);
  for (int i = 0; i < 4; ++i) {
    fBuffer[56 + i] = uint8_t(fLenHi >> (24 - 8 * i));
    fBuffer[60 + i] = uint8_t(fLenLo >> (24 - 8 * i));
  }
  compress();
  auto* out = static_cast<uint8_t*>(Digest);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j)
      out[4 * i + j] = uint8_t(fHash[i] >> (24 - 8 * j));
  Burn();
}
