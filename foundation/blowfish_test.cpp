/*
 * Checks TCph_blowfish from two sides: single blocks against fixed hex vectors, and whole CBC
 * messages against oracleEncrypt, which rebuilds the same keying and chaining on OpenSSL. The
 * later tests cover the refusals (bad key sizes, use before Init or after Burn, an unsupported
 * mode, hashes that fail) and the way the chain value moves. Each test makes its own cipher
 * object, so nothing carries over between them.
 */
#include "foundation/blowfish.h"
#include "foundation/cipher_oracle_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

using mv::test::Bytes;
using mv::test::oracleEncrypt;

// Two digits make one byte, so "4EF9" gives 4E and F9. Testing i + 1 against the size drops an odd
// last digit and stays right for an empty text, which gives no bytes.
Bytes fromHex(const std::string& h) {
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}

TEST(Blowfish, PublishedEcbVectors) {
  struct Case {
    const char *key, *plain, *cipher;
  } cases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
  };
  for (const auto& c : cases) {
    Bytes key = fromHex(c.key), plain = fromHex(c.plain), expect = fromHex(c.cipher);
    TCph_blowfish bf;
    // The key size counts bits: 64 stands for the 8 bytes in key.
    bf.Init(key.data(), 64, nullptr);
    Bytes out(8), back(8);
    bf.EncryptECB(plain.data(), out.data());
    EXPECT_EQ(out, expect) << c.key;
    bf.DecryptECB(out.data(), back.data());
    EXPECT_EQ(back, plain) << c.key;
  }
}

TEST(Blowfish, CbcWithShortTailMatchesOracle) {
  Bytes data;
  for (int i = 0; i < 70; ++i)
    data.push_back(static_cast<unsigned char>(i * 29 + 3));
  // Lengths sit on and beside the 8-byte block edges. 70 bytes are eight full blocks and a 6-byte
  // tail, while 1 and 7 are a tail alone.
  for (size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 64u, 70u}) {
    Bytes in(data.begin(), data.begin() + long(len));
    for (const char* key : {"K5193Q", "", "a much longer passphrase than twenty bytes"}) {
      TCph_blowfish bf;
      bf.InitStr<TCph_sha1>(key);
      Bytes out(len), back(len);
      bf.Encrypt(in.data(), out.data(), len);
      EXPECT_EQ(out, oracleEncrypt(key, in)) << len << " " << key;
      // Encrypting has moved the chain value on; decryption must start from the same first value,
      // or the first block would not come back.
      bf.Reset();
      bf.Decrypt(out.data(), back.data(), len);
      EXPECT_EQ(back, in) << len << " " << key;
    }
  }
}

TEST(Blowfish, InPlaceDecryption) {
  Bytes in(20, 0x5A), buf;
  TCph_blowfish bf;
  bf.InitStr<TCph_sha1>("key");
  buf = oracleEncrypt("key", in);
  // Source and destination are the same buffer. CBC needs each ciphertext block again to decode
  // the one after it, so the cipher has to keep that block before overwriting it. The 20 bytes
  // cover two full blocks and a 4-byte tail.
  bf.Decrypt(buf.data(), buf.data(), buf.size());
  EXPECT_EQ(buf, in);
}

TEST(Blowfish, IdentityKeySizesAndErrors) {
  TCph_blowfish bf;
  EXPECT_EQ(bf.Id(), 5);
  EXPECT_EQ(bf.Algorithm(), "Blowfish");
  EXPECT_EQ(bf.MaxKeySize(), 448);
  EXPECT_EQ(bf.BlockSize(), 64);
  EXPECT_EQ(bf.CipherMode, cmCBC);
  unsigned char key[56] = {1, 2, 3}, block[8] = {};
  // 0 and -8 are not positive, 6 is not a whole number of bytes, and 452 is above the maximum of
  // 448.
  for (int bad : {0, -8, 6, 452}) {
    try {
      bf.Init(key, bad, nullptr);
      FAIL() << bad;
    } catch (const ECph_cipher& e) {
      EXPECT_STREQ(e.what(), "Invalid key size");
    }
  }
  try {
    bf.EncryptECB(block, block);
    FAIL();
  } catch (const ECph_blockcipher& e) {
    EXPECT_STREQ(e.what(), "Cipher not initialized");
  }
  EXPECT_THROW(bf.Encrypt(block, block, 8), ECph_blockcipher);
  EXPECT_THROW(bf.Reset(), ECph_blockcipher);
  EXPECT_THROW(bf.SetIV(block), ECph_blockcipher);
  // The earlier refusals leave the object usable: a valid Init, here with all 56 key bytes, still
  // succeeds.
  bf.Init(key, 448, nullptr);
  EXPECT_TRUE(bf.Initialized());
  bf.CipherMode = cmOFB;  // only CBC is built: other modes refuse rather than pass data through
  EXPECT_THROW(bf.Encrypt(block, block, 8), ECph_blockcipher);
  bf.CipherMode = cmCBC;
  bf.Burn();
  EXPECT_FALSE(bf.Initialized());
  EXPECT_THROW(bf.DecryptECB(block, block), ECph_blockcipher);
}

// Hashes that make InitStr fail in the ways it can.
class SixBitHash : public TCph_hash {
public:
  int GetHashSize() const override { return 6; }
};
class NegativeSizeHash : public TCph_hash {
public:
  // -800 is a multiple of 8, so a check for whole bytes alone would let it through; the sign has
  // to be checked too.
  int GetHashSize() const override { return -800; }
};
class UninitializedHash : public TCph_hash {
public:
  int GetHashSize() const override { return 160; }
  void Update(const void*, size_t) override { throw ECph_hash("Hash not initialized"); }
};
class OutOfMemoryHash : public TCph_hash {
public:
  // 160 is an acceptable key size, so the only failure left is the std::bad_alloc, which InitStr
  // has to turn into an Exception with its own message.
  int GetHashSize() const override { return 160; }
  void Init() override { throw std::bad_alloc(); }
};

TEST(Blowfish, InitStrReportsTheRealCauseOfAFailure) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each one fixes a
    // different hash type for the InitStr template.
    void (*init)(TCph_blowfish&);
    const char* message;
  };
  const Case cases[] = {
      {"base hash", [](TCph_blowfish& bf) { bf.InitStr<TCph_hash>("k"); }, "Invalid key size"},
      {"6-bit digest", [](TCph_blowfish& bf) { bf.InitStr<SixBitHash>("k"); }, "Invalid key size"},
      {"negative size", [](TCph_blowfish& bf) { bf.InitStr<NegativeSizeHash>("k"); }, "Invalid key size"},
      {"hash error", [](TCph_blowfish& bf) { bf.InitStr<UninitializedHash>("k"); }, "Hash not initialized"},
      {"no memory", [](TCph_blowfish& bf) { bf.InitStr<OutOfMemoryHash>("k"); },
       "Unable to allocate sufficient memory for hash digest"},
  };
  for (const Case& c : cases) {
    TCph_blowfish bf;
    try {
      c.init(bf);
      // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the test.
      ADD_FAILURE() << c.name;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
    EXPECT_FALSE(bf.Initialized()) << c.name;
  }
}

TEST(Blowfish, GivenIvAndChainValue) {
  unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8}, iv[8] = {9, 9, 9, 9, 9, 9, 9, 9}, cv[8];
  TCph_blowfish bf;
  bf.Init(key, 64, iv);
  bf.GetIV(cv);
  EXPECT_EQ(0, std::memcmp(cv, iv, 8));
  unsigned char in[8] = {}, out[8];
  bf.Encrypt(in, out, 8);
  bf.GetIV(cv);
  // After one block in CBC the chain value is the ciphertext just written.
  EXPECT_EQ(0, std::memcmp(cv, out, 8));  // the chain value moves on
  bf.SetIV(iv);
  bf.GetIV(cv);
  EXPECT_EQ(0, std::memcmp(cv, iv, 8));
}

}  // namespace
