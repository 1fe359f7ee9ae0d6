/*
 * Makes check values and keys from a password and enciphers or deciphers buffers in place.
 * EncryptData and DecryptData both go through crypt, which picks the work by mode; the two AES
 * modes derive a key for each call from the password and the pair a, b, so both directions need
 * the same pair. The variant decides how much of the password is used, and CheckPassword finds it
 * by trying the candidates against the stored value. Custom256 leaves the work to the caller's
 * handlers. Derived keys, digests and vectors live in Wiped objects, and password bytes in
 * SecretBytes.
 */
#include "storage/page_cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace mv {

namespace {

// The engine's result codes (they match the engine's table).
constexpr int32_t kResultNoCryptHandlers = -18;
// In the functions that return a code, a failed OpenSSL call ends in this one, whatever its cause.
constexpr int32_t kResultOutOfMemory = -19;
constexpr int32_t kResultInvalidParameter = -24;

constexpr size_t kAesBlock = 16;
constexpr size_t kPadUnit = 8;

using Digest = std::array<uint8_t, kCheckValueSize>;

// Wipes a derived secret when it goes out of scope.
struct Wiped : Digest {
  Wiped() : Digest{} {}
  // A copy would be one more place holding the secret, so these can only be passed by reference or
  // pointer.
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  // A compiler may drop a plain memset on an object about to die; OPENSSL_cleanse is made to
  // survive that.
  ~Wiped() { OPENSSL_cleanse(data(), size()); }
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Counts bytes, not characters, and rounds down. A password of three UTF-16 units has 6 bytes, so
// its half is 3 and ends in the middle of the second unit.
size_t half(size_t length) { return length >> 1; }

// Algorithms are fetched once for the process; an HMAC context is kept per thread and
// keyed afresh on every call.
const EVP_MD* sha256() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}
const EVP_CIPHER* aes256Ecb() {
  static const EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
  return cipher;
}
const EVP_CIPHER* aes256Cbc() {
  static const EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  return cipher;
}

EVP_MAC_CTX* threadHmac() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  // One context per thread needs no lock, as a context cannot serve two threads at once. If
  // setting it up fails it stays null, and hmacSha256 returns false on that thread.
  thread_local const MacCtx ctx = [] {
    MacCtx c(mac ? EVP_MAC_CTX_new(mac) : nullptr);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    if (c && !EVP_MAC_CTX_set_params(c.get(), params)) c.reset();
    return c;
  }();
  return ctx.get();
}

bool hmacSha256(const uint8_t* key, size_t keyLen, const uint8_t* msg, size_t msgLen, uint8_t* out) {
  // OpenSSL takes a null key to mean that the earlier key stays in use, so an empty key needs a
  // real address with length 0.
  static const uint8_t kNoKey = 0;
  EVP_MAC_CTX* ctx = threadHmac();
  if (!ctx) return false;
  size_t outLen = 0;
  const bool ok = EVP_MAC_init(ctx, keyLen ? key : &kNoKey, keyLen, nullptr) && EVP_MAC_update(ctx, msg, msgLen) &&
                  EVP_MAC_final(ctx, out, &outLen, kCheckValueSize) && outLen == kCheckValueSize;
  // Leave no state derived from the key in the kept context.
  EVP_MAC_init(ctx, &kNoKey, 0, nullptr);
  // The result was stored before the context was keyed again, so that last step runs after a
  // failure too and does not change the answer.
  return ok;
}

// SHA-256 of `len` bytes followed by `pad` zero bytes.
bool sha256Padded(const uint8_t* data, size_t len, size_t pad, uint8_t* out) {
  static const uint8_t kZeros[kPadUnit] = {};
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || !EVP_DigestInit_ex(ctx.get(), sha256(), nullptr)) return false;
  if (len && !EVP_DigestUpdate(ctx.get(), data, len)) return false;
  if (pad && !EVP_DigestUpdate(ctx.get(), kZeros, pad)) return false;
  unsigned int outLen = 0;
  return EVP_DigestFinal_ex(ctx.get(), out, &outLen) && outLen == kCheckValueSize;
}

// The outer remainder turns 8 into 0 for lengths already on a boundary: 5 gives 3, 8 gives 0.
size_t padTo8(size_t len) { return (kPadUnit - len % kPadUnit) % kPadUnit; }

// Whether the unit key and the mode-3 initial vector use only the password's first half.
bool keyUsesHalf(uint32_t mode, uint32_t variant) {
  if (mode == cipher_mode::Aes256Sha256) return variant == 2 || variant == 4;
  if (mode == cipher_mode::Aes256Hmac256) return variant == 3;
  return false;
}

bool knownVariant(uint32_t mode, uint32_t variant) {
  if (mode == cipher_mode::Aes256Sha256) return variant == 0 || variant == 2 || variant == 3 || variant == 4;
  if (mode == cipher_mode::Aes256Hmac256) return variant == 0 || variant == 3;
  // Other modes have no variants to check here. For enciphering, crypt turns unknown modes away
  // before a key is derived.
  return true;
}

// HMAC-SHA256 keyed with K as 4 bytes, low byte first, over the message.
bool hmacOverK(uint32_t k, const uint8_t* msg, size_t msgLen, uint8_t* out) {
  uint8_t key[4];
  putLe32(key, k);
  return hmacSha256(key, sizeof key, msg, msgLen, out);
}

CipherCtx newAesCtx(const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv, bool encrypt) {
  CipherCtx ctx(cipher ? EVP_CIPHER_CTX_new() : nullptr);
  // Padding must be off: the output has to fill exactly the input's length, and no final call is
  // made, so a padded decipher would hold back its last block.
  if (!ctx || !EVP_CipherInit_ex2(ctx.get(), cipher, key, iv, encrypt ? 1 : 0, nullptr) ||
      !EVP_CIPHER_CTX_set_padding(ctx.get(), 0))
    return nullptr;
  return ctx;
}

// Mode 1: each 32-byte chunk is XORed with the previous cipher chunk (the password
// digest for the first) and its two halves enciphered with AES-256 on their own.
int32_t chainMode1(const CipherKey& key, uint8_t* data, uint32_t length, uint32_t a, uint32_t b, bool encrypt) {
  if (length % kCheckValueSize) return kResultInvalidParameter;
  Wiped unitKey, chain, work;
  if (int32_t r = DeriveUnitKey(key.Mode, key.Password.data(), key.Password.size(), key.Variant, a, b, unitKey.data()))
    return r;
  // The chain starts from a digest that depends on the password and variant only; a and b make
  // their difference through the unit key.
  if (int32_t r = PasswordDigest(key.Password.data(), key.Password.size(), key.Variant, chain.data())) return r;
  CipherCtx ctx = newAesCtx(aes256Ecb(), unitKey.data(), nullptr, encrypt);
  if (!ctx) return kResultOutOfMemory;
  for (uint32_t off = 0; off < length; off += kCheckValueSize) {
    uint8_t* chunk = data + off;
    int outLen = 0;
    if (encrypt) {
      for (size_t i = 0; i < kCheckValueSize; ++i) work[i] = chunk[i] ^ chain[i];
      if (!EVP_CipherUpdate(ctx.get(), chunk, &outLen, work.data(), kCheckValueSize)) return kResultOutOfMemory;
      std::memcpy(chain.data(), chunk, kCheckValueSize);
    } else {
      // Deciphering overwrites the chunk, yet its cipher bytes are needed afterwards as the chain
      // value for the next one, so they are kept in work.
      std::memcpy(work.data(), chunk, kCheckValueSize);
      if (!EVP_CipherUpdate(ctx.get(), chunk, &outLen, work.data(), kCheckValueSize)) return kResultOutOfMemory;
      for (size_t i = 0; i < kCheckValueSize; ++i) chunk[i] ^= chain[i];
      std::memcpy(chain.data(), work.data(), kCheckValueSize);
    }
    if (outLen != static_cast<int>(kCheckValueSize)) return kResultOutOfMemory;
  }
  return 0;
}

// Mode 3: AES-256-CBC; the initial vector is the start of the HMAC of the password
// keyed with a.
int32_t chainMode3(const CipherKey& key, uint8_t* data, uint32_t length, uint32_t a, uint32_t b, bool encrypt) {
  if (length % kAesBlock) return kResultInvalidParameter;
  Wiped unitKey, iv;
  if (int32_t r = DeriveUnitKey(key.Mode, key.Password.data(), key.Password.size(), key.Variant, a, b, unitKey.data()))
    return r;
  const size_t msgLen = keyUsesHalf(key.Mode, key.Variant) ? half(key.Password.size()) : key.Password.size();
  // The HMAC gives 32 bytes and CBC reads the first 16 as its vector. Here the password is the
  // message and a is the key, the reverse of DeriveUnitKey; b does not enter the vector.
  if (!hmacOverK(a, key.Password.data(), msgLen, iv.data())) return kResultOutOfMemory;
  CipherCtx ctx = newAesCtx(aes256Cbc(), unitKey.data(), iv.data(), encrypt);
  if (!ctx) return kResultOutOfMemory;
  int outLen = 0;
  // With padding off, one update returns all the whole blocks, so outLen must equal length. An
  // empty buffer skips the call and succeeds.
  if (length && (!EVP_CipherUpdate(ctx.get(), data, &outLen, data, static_cast<int>(length)) ||
                 outLen != static_cast<int>(length)))
    return kResultOutOfMemory;
  return 0;
}

int32_t crypt(const CipherKey& key, uint8_t* data, uint32_t length, uint32_t a, uint32_t b,
              const CipherHandlers* handlers, bool encrypt) {
  switch (key.Mode) {
    case cipher_mode::None:
      return 0;
    case cipher_mode::Aes256Sha256:
      return chainMode1(key, data, length, a, b, encrypt);
    case cipher_mode::Aes256Hmac256:
      return chainMode3(key, data, length, a, b, encrypt);
    case cipher_mode::Custom256: {
      if (!handlers) return kResultNoCryptHandlers;
      const auto& handler = encrypt ? handlers->OnDataEncrypt : handlers->OnDataDecrypt;
      if (!handler) return kResultNoCryptHandlers;
      return handler(key.Password.data(), static_cast<uint32_t>(key.Password.size()), data, length, a, b);
    }
    default:
      return kResultInvalidParameter;
  }
}

}  // namespace

SecretBytes::SecretBytes(const uint8_t* Data, size_t Size) : bytes_(Data, Data + Size) {}
SecretBytes::SecretBytes(const SecretBytes& Other) : bytes_(Other.bytes_) {}
SecretBytes::SecretBytes(SecretBytes&& Other) noexcept : bytes_(std::move(Other.bytes_)) { Other.bytes_.clear(); }

SecretBytes& SecretBytes::operator=(const SecretBytes& Other) {
  if (this != &Other) {
    // The old bytes must be wiped before the assignment can reuse or release their storage. The
    // self-assignment test comes first because this would otherwise erase the bytes about to be
    // copied.
    clear();
    bytes_ = Other.bytes_;
  }
  return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& Other) noexcept {
  if (this != &Other) {
    clear();
    bytes_.swap(Other.bytes_);
  }
  return *this;
}

SecretBytes::~SecretBytes() { clear(); }

void SecretBytes::clear() {
  // Wiping has to come before the container is emptied, since clearing it drops the size without
  // overwriting the bytes.
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
}

SecretBytes PasswordBytes(const std::u16string& Password) {
  std::vector<uint8_t> bytes(Password.size() * 2);
  for (size_t i = 0; i < Password.size(); ++i) {
    // Low byte first on every host, with no terminator: the letter A, 0x0041, becomes 41 00.
    bytes[2 * i] = static_cast<uint8_t>(Password[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(Password[i] >> 8);
  }
  SecretBytes result(bytes.data(), bytes.size());
  // The vector got its full size at once, so it never moved its contents and this is the only
  // temporary copy to wipe.
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  return result;
}

int32_t PasswordDigest(const uint8_t* Password, size_t Length, uint32_t Variant, uint8_t Out[kCheckValueSize]) {
  size_t len = Length;
  switch (Variant) {
    case 0:
    case 3:
      break;
    case 2:
      len = half(Length);
      // A half that is not a multiple of 8 is cut to at most 8 bytes: 12 becomes 8, 6 stays 6 and
      // is then padded with two zeros, 16 stays whole. The unit key for this variant still uses
      // the uncut half.
      if (len % kPadUnit) len = std::min(len, kPadUnit);
      break;
    case 4:
      len = half(Length);
      break;
    default:
      return kResultInvalidParameter;
  }
  return sha256Padded(Password, len, padTo8(len), Out) ? 0 : kResultOutOfMemory;
}

int32_t MakeCheckValue(uint32_t Mode, const uint8_t* Password, size_t Length, uint32_t K,
                       const CipherHandlers* Handlers, uint8_t Out[kCheckValueSize]) {
  std::memset(Out, 0, kCheckValueSize);
  if (Mode == cipher_mode::None) return 0;
  // Relies on the order of the mode numbers: a value that passes and is neither AES mode reaches
  // the handler branch below.
  if (Mode > cipher_mode::Aes256Hmac256) return kResultInvalidParameter;
  // No check value can be made from an empty password: the data could never be opened again.
  if (Length == 0) return kResultInvalidParameter;
  switch (Mode) {
    case cipher_mode::Aes256Sha256:
      // New check values use the whole password, which CheckPassword then reports as variant 3.
      return PasswordDigest(Password, Length, 0, Out);
    case cipher_mode::Aes256Hmac256:
      return hmacOverK(K, Password, Length, Out) ? 0 : kResultOutOfMemory;
    default:
      if (!Handlers || !Handlers->OnHashCalculate) return kResultNoCryptHandlers;
      return Handlers->OnHashCalculate(Password, static_cast<uint32_t>(Length), Out);
  }
}

PasswordCheck CheckPassword(uint32_t Mode, const uint8_t* Password, size_t Length,
                            const uint8_t Stored[kCheckValueSize], uint32_t K, const CipherHandlers* Handlers) {
  Wiped digest;
  // CRYPTO_memcmp takes the same time wherever the first difference lies, unlike memcmp.
  auto matches = [&] { return CRYPTO_memcmp(digest.data(), Stored, kCheckValueSize) == 0; };
  switch (Mode) {
    case cipher_mode::None:
      return {true, 0};
    case cipher_mode::Aes256Sha256:
      if (Length == 0) return {};
      // Variant 0 matching is kept as 3: both derive from the whole password.
      for (uint32_t variant : {0u, 2u, 4u}) {
        // Variants 2 and 4 give the same digest when the half is at most 8 bytes or a multiple of
        // 8. Then 2 is reported, and the unit key is the same for both.
        if (PasswordDigest(Password, Length, variant, digest.data()) == 0 && matches())
          return {true, variant == 0 ? 3u : variant};
      }
      return {};
    case cipher_mode::Aes256Hmac256:
      if (Length == 0) return {};
      if (hmacOverK(K, Password, Length, digest.data()) && matches()) return {true, 0};
      // Half of a single byte is nothing, so the length test keeps an empty message from being
      // compared.
      if (Length >= 2 && hmacOverK(K, Password, half(Length), digest.data()) && matches()) return {true, 3};
      return {};
    case cipher_mode::Custom256: {
      if (!Handlers || !Handlers->OnHashValidate) return {};
      bool valid = false;
      // A code other than 0 from the handler counts as a wrong password and is not passed on.
      if (Handlers->OnHashValidate(Password, static_cast<uint32_t>(Length), Stored, valid) != 0) return {};
      return {valid, 0};
    }
    default:
      return {};
  }
}

int32_t DeriveUnitKey(uint32_t Mode, const uint8_t* Password, size_t Length, uint32_t Variant, uint32_t A,
                      uint32_t B, uint8_t Out[32]) {
  if (!knownVariant(Mode, Variant)) return kResultInvalidParameter;
  uint8_t msg[8];
  // The message is A and then B, each low byte first: A = 1 and B = 2 give 01 00 00 00 02 00 00
  // 00. The password is the HMAC key.
  putLe32(msg, A);
  putLe32(msg + 4, B);
  const size_t keyLen = keyUsesHalf(Mode, Variant) ? half(Length) : Length;
  return hmacSha256(Password, keyLen, msg, sizeof msg, Out) ? 0 : kResultOutOfMemory;
}

int32_t EncryptData(const CipherKey& Key, uint8_t* Data, uint32_t Length, uint32_t A, uint32_t B,
                    const CipherHandlers* Handlers) {
  return crypt(Key, Data, Length, A, B, Handlers, true);
}

// Restores the data only with the key, variant, A and B used to encipher it. In the AES modes a
// result of 0 says that deciphering ran, not that the password was right; CheckPassword answers
// that.
int32_t DecryptData(const CipherKey& Key, uint8_t* Data, uint32_t Length, uint32_t A, uint32_t B,
                    const CipherHandlers* Handlers) {
  return crypt(Key, Data, Length, A, B, Handlers, false);
}

}  // namespace mv
