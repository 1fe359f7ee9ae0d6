/*
 * Implements Blowfish with 64-bit blocks in CBC mode, keyed directly or from the hash of a
 * passphrase. Init checks the key size, builds the key tables and sets the start vector fIV, which
 * Reset copies to the running vector fCV. Encrypt and Decrypt then advance fCV, so a cipher must
 * be keyed first and Reset before each separate message. Burn overwrites tables and vectors and
 * marks the cipher as not keyed.
 */
#include "foundation/blowfish.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/blowfish_pi.h"
#include "foundation/secure_wipe.h"

namespace {

// Blocks are read high byte first whatever the host's byte order, so the same key and data give
// the same bytes on any machine.
inline uint32_t loadBE(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline void storeBE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

inline void xorBlock(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    out[i] = a[i] ^ b[i];
}

}  // namespace

// --- TCph_cipher

void TCph_cipher::Init(const void* Key, int Size, const void* InitVector) {
  (void)Key, (void)InitVector;
  // Burn is virtual, so the tables and vectors of the derived cipher are wiped as well. Since it
  // runs before the size check, a refused size leaves the cipher without a key.
  if (fInitialized)
    Burn();
  if (Size <= 0 || Size % 4 != 0 || Size > GetMaxKeySize())
    throw ECph_cipher("Invalid key size");
  fInitialized = true;
}

// Hashes the passphrase and uses the digest as the key. The digest lives outside the try block so
// that each way out, normal or by exception, can wipe it.
void TCph_cipher::initStr(const std::string& Key, TCph_hash& Hash) {
  if (fInitialized)
    Burn();
  // A hash without a whole positive size keys nothing: Init reports the key size.
  const int hashBits = Hash.GetHashSize();
  std::vector<uint8_t> digest;
  try {
    digest.resize(hashBits > 0 ? size_t(hashBits / 8) : 0);
  } catch (const std::bad_alloc&) {
    throw ECph_cipher("Unable to allocate sufficient memory for hash digest");
  }
  try {
    Hash.Init();
    Hash.Update(Key.data(), Key.size());
    Hash.Final(digest.data());
    // Sizes are in bits: a 160-bit hash keys Blowfish with 160 bits, while a digest above its
    // limit of 448 is cut to its first 448 bits.
    Init(digest.data(), std::min(GetMaxKeySize(), hashBits), nullptr);
  } catch (const std::bad_alloc&) {
    mv::secureWipe(digest.data(), digest.size(), 0xFF);
    throw ECph_cipher("Unable to allocate sufficient memory for hash digest");
  } catch (...) {
    // Any other failure (a key size Init refuses, a hash error) keeps its own text.
    mv::secureWipe(digest.data(), digest.size(), 0xFF);
    throw;
  }
  mv::secureWipe(digest.data(), digest.size(), 0xFF);
}

// --- TCph_blockcipher

void TCph_blockcipher::Encrypt(const void* Indata, void* Outdata, size_t Size) {
  if (CipherMode != cmCBC)
    throw ECph_blockcipher("Cipher mode not supported");
  EncryptCBC(Indata, Outdata, Size);
}

void TCph_blockcipher::Decrypt(const void* Indata, void* Outdata, size_t Size) {
  if (CipherMode != cmCBC)
    throw ECph_blockcipher("Cipher mode not supported");
  DecryptCBC(Indata, Outdata, Size);
}

// --- TCph_blockcipher64

void TCph_blockcipher64::checkInitialized() const {
  if (!fInitialized)
    throw ECph_blockcipher("Cipher not initialized");
}

void TCph_blockcipher64::Init(const void* Key, int Size, const void* InitVector) {
  // Must come first: it sets fInitialized, which EncryptECB below and Reset both check.
  TCph_cipher::Init(Key, Size, InitVector);
  InitKey(Key, Size);
  if (InitVector == nullptr) {
    // Without a given vector, the start vector is the encryption of a zero block. It depends on
    // the key alone, so both sides arrive at the same one.
    std::memset(fIV, 0, sizeof fIV);
    EncryptECB(fIV, fIV);
  } else {
    std::memcpy(fIV, InitVector, sizeof fIV);
  }
  Reset();
}

void TCph_blockcipher64::Burn() {
  mv::secureWipe(fIV, sizeof fIV, 0xFF);
  mv::secureWipe(fCV, sizeof fCV, 0xFF);
  TCph_blockcipher::Burn();
}

void TCph_blockcipher64::Reset() {
  checkInitialized();
  std::memcpy(fCV, fIV, sizeof fCV);
}

void TCph_blockcipher64::SetIV(const void* Value) {
  checkInitialized();
  std::memcpy(fIV, Value, sizeof fIV);
  Reset();
}

// Returns the running vector, not the start vector set by SetIV; the two are equal only until data
// has been processed.
void TCph_blockcipher64::GetIV(void* Value) {
  checkInitialized();
  std::memcpy(Value, fCV, sizeof fCV);
}

// Each full block is XORed with the previous cipher block before encryption. fCV persists between
// calls, so a message may be passed in pieces as long as each piece but the last is a multiple of
// 8 bytes.
void TCph_blockcipher64::EncryptCBC(const void* Indata, void* Outdata, size_t Size) {
  checkInitialized();
  const auto* in = static_cast<const uint8_t*>(Indata);
  auto* out = static_cast<uint8_t*>(Outdata);
  size_t full = Size / 8 * 8;
  for (size_t i = 0; i < full; i += 8) {
    xorBlock(out + i, in + i, fCV, 8);
    EncryptECB(out + i, out + i);
    std::memcpy(fCV, out + i, 8);
  }
  // A tail shorter than a block is XORed with the encrypted running vector, so the output is as
  // long as the input: 20 bytes are two blocks and a tail of 4.
  if (size_t r = Size % 8) {
    EncryptECB(fCV, fCV);
    xorBlock(out + full, in + full, fCV, r);
  }
}

void TCph_blockcipher64::DecryptCBC(const void* Indata, void* Outdata, size_t Size) {
  checkInitialized();
  const auto* in = static_cast<const uint8_t*>(Indata);
  auto* out = static_cast<uint8_t*>(Outdata);
  size_t full = Size / 8 * 8;
  uint8_t kept[8];
  for (size_t i = 0; i < full; i += 8) {
    std::memcpy(kept, in + i, 8);  // in and out may be the same memory
    // Decrypts from the saved copy, because the cipher block is still needed as the next running
    // vector after out has been overwritten.
    DecryptECB(kept, out + i);
    xorBlock(out + i, out + i, fCV, 8);
    std::memcpy(fCV, kept, 8);
  }
  if (size_t r = Size % 8) {
    // Encryption is right here too: the tail was only XORed, so the same key stream must be
    // produced again to undo it.
    EncryptECB(fCV, fCV);
    xorBlock(out + full, in + full, fCV, r);
  }
}

// --- TCph_blowfish

TCph_blowfish::TCph_blowfish() { Burn(); }

// The wipe has to run here, since in a base destructor the virtual call would no longer reach this
// class's tables.
TCph_blowfish::~TCph_blowfish() {
  if (fInitialized)
    Burn();
}

void TCph_blowfish::Burn() {
  mv::secureWipe(fS, sizeof fS, 0xFF);
  mv::secureWipe(fP, sizeof fP, 0xFF);
  TCph_blockcipher64::Burn();
}

// Runs 16 rounds, two per pass, with the halves trading roles instead of being swapped each time.
// The swap at the end puts them where decryptBlock expects them.
void TCph_blowfish::encryptBlock(uint32_t& l, uint32_t& r) const {
  for (int i = 0; i < 16; i += 2) {
    l ^= fP[i];
    r ^= f(l);
    r ^= fP[i + 1];
    l ^= f(r);
  }
  l ^= fP[16];
  r ^= fP[17];
  std::swap(l, r);
}

// The same network with fP taken from 17 down to 0. Its first step XORs l with fP[17], which
// undoes the last XOR of encryption, as that half has since been swapped into l.
void TCph_blowfish::decryptBlock(uint32_t& l, uint32_t& r) const {
  for (int i = 17; i > 1; i -= 2) {
    l ^= fP[i];
    r ^= f(l);
    r ^= fP[i - 1];
    l ^= f(r);
  }
  l ^= fP[1];
  r ^= fP[0];
  std::swap(l, r);
}

void TCph_blowfish::InitKey(const void* Key, int Size) {
  const auto* key = static_cast<const uint8_t*>(Key);
  size_t len = size_t(Size / 8);
  // Starts from the fixed initial tables each time, so nothing of an earlier key or of the wipe
  // pattern enters the new schedule.
  std::memcpy(fS, mv::blowfish_init::S, sizeof fS);
  std::memcpy(fP, mv::blowfish_init::P, sizeof fP);
  if (len > 0) {
    size_t k = 0;
    // The key bytes repeat until all 18 words are filled: a 20-byte key covers five words, and the
    // sixth starts again at byte 0.
    for (uint32_t& p : fP) {
      uint32_t word = 0;
      for (int j = 0; j < 4; ++j) {
        word = word << 8 | key[k];
        k = (k + 1) % len;
      }
      p ^= word;
    }
  }
  // The pair is carried from one encryption to the next, and each encryption already uses the
  // entries replaced so far. The order, fP first and then the four boxes, therefore decides the
  // result. It takes 9 + 512 block encryptions, which makes keying far slower than encrypting one
  // block.
  uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    encryptBlock(l, r);
    fP[i] = l;
    fP[i + 1] = r;
  }
  for (auto& box : fS)
    for (int i = 0; i < 256; i += 2) {
      encryptBlock(l, r);
      box[i] = l;
      box[i + 1] = r;
    }
}

void TCph_blowfish::cryptECB(const void* Indata, void* Outdata, bool encrypt) {
  checkInitialized();
  const auto* in = static_cast<const uint8_t*>(Indata);
  // Both halves are read before anything is written, so Indata and Outdata may be the same block,
  // as the CBC code requires.
  uint32_t l = loadBE(in), r = loadBE(in + 4);
  if (encrypt)
    encryptBlock(l, r);
  else
    decryptBlock(l, r);
  auto* out = static_cast<uint8_t*>(Outdata);
  storeBE(out, l);
  storeBE(out + 4, r);
}

void TCph_blowfish::EncryptECB(const void* Indata, void* Outdata) { cryptECB(Indata, Outdata, true); }

void TCph_blowfish::DecryptECB(const void* Indata, void* Outdata) { cryptECB(Indata, Outdata, false); }
