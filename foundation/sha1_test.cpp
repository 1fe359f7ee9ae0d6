/*
 * Checks the SHA-1 class against fixed digests and against OpenSSL, feeding the data in pieces of
 * several sizes to show that the split does not change the result. The last test covers the order
 * of calls: Update and Final throw before Init, and Final ends the use that Init began.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include "foundation/sha1.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>

namespace {

std::string hexOf(const unsigned char* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i)
    s += {d[p[i] >> 4], d[p[i] & 15]};
  return s;
}

std::string sha1Hex(const std::string& data, size_t chunk = 0) {
  TCph_sha1 h;
  h.Init();
  // One byte more than the data, so the loop makes a single Update call, or none for empty data.
  if (chunk == 0)
    chunk = data.size() + 1;
  for (size_t i = 0; i < data.size(); i += chunk)
    h.Update(data.data() + i, std::min(chunk, data.size() - i));
  unsigned char out[20];
  h.Final(out);
  return hexOf(out, 20);
}

TEST(Sha1, PublishedVectors) {
  EXPECT_EQ(sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  // Makes 244 calls of 4096 bytes and a last one of 576.
  EXPECT_EQ(sha1Hex(std::string(1000000, 'a'), 4096), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, MatchesOpenSslAcrossBlockBoundariesAndSplits) {
  std::string data;
  for (int i = 0; i < 300; ++i)
    data += char(i * 37 + 11);
  // 55 bytes is the longest message that shares one block with its padding and length, and 56
  // needs a second block; 119 and 120 are the same edge one block later.
  for (size_t len : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 300u})
    for (size_t chunk : {0u, 1u, 7u, 64u}) {
      std::string part = data.substr(0, len);
      unsigned char ref[20];
      SHA1(reinterpret_cast<const unsigned char*>(part.data()), part.size(), ref);
      EXPECT_EQ(sha1Hex(part, chunk), hexOf(ref, 20)) << len << " / " << chunk;
    }
}

TEST(Sha1, ReportsItselfAndRefusesUseBeforeInit) {
  TCph_sha1 h;
  EXPECT_EQ(h.Id(), 2);
  EXPECT_EQ(h.Algorithm(), "SHA1");
  EXPECT_EQ(h.HashSize(), 160);
  unsigned char out[20];
  try {
    h.Update("x", 1);
    FAIL();
  } catch (const ECph_hash& e) {
    EXPECT_STREQ(e.what(), "Hash not initialized");
  }
  EXPECT_THROW(h.Final(out), ECph_hash);
  h.Init();
  EXPECT_TRUE(h.Initialized());
  h.Final(out);
  EXPECT_FALSE(h.Initialized());  // Final burns
  EXPECT_THROW(h.Update("x", 1), ECph_hash);
}

}  // namespace
