#include "foundation/password_cipher.h"

#include <mutex>
#include <vector>

#include "foundation/blowfish.h"
#include "foundation/hex_digit.h"
#include "foundation/secure_wipe.h"

namespace mv {
namespace {

std::mutex passphraseMutex;
std::string& passphraseValue() {
  static std::string value = kDefaultCipherPassphrase;
  return value;
}

}  // namespace

void setCipherPassphrase(const std::string& passphrase) {
  std::lock_guard lock(passphraseMutex);
  passphraseValue() = passphrase;
}

std::string cipherPassphrase() {
  std::lock_guard lock(passphraseMutex);
  return passphraseValue();
}

}  // namespace mv

namespace {

// Byte buffer that forgets its content when it goes.
struct WipedBuffer {
  explicit WipedBuffer(size_t size) : bytes(size, 0) {}
  ~WipedBuffer() { mv::secureWipe(bytes.data(), bytes.size()); }
  std::vector<unsigned char> bytes;
};

template <bool encrypt>
void cryptStream(std::string& Stream, const std::string& Key) {
  TCph_blowfish cipher;
  cipher.InitStr<TCph_sha1>(Key);
  WipedBuffer out(Stream.size());
  if (encrypt)
    cipher.Encrypt(Stream.data(), out.bytes.data(), Stream.size());
  else
    cipher.Decrypt(Stream.data(), out.bytes.data(), Stream.size());
  mv::secureWipe(Stream.data(), Stream.size());
  Stream.assign(out.bytes.begin(), out.bytes.end());
  cipher.Burn();
}

}  // namespace

void EncryptStream(std::string& Stream, const std::string& Key) { cryptStream<true>(Stream, Key); }

void DecryptStream(std::string& Stream, const std::string& Key) { cryptStream<false>(Stream, Key); }

std::string EncryptPassword(const std::string& Password) {
  if (Password.empty())
    return {};
  std::string data(Password.data(), Password.size() + 1);  // with the terminating zero
  EncryptStream(data, mv::cipherPassphrase());
  static const char digits[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(data.size() * 2);
  for (unsigned char b : data) {
    result += digits[b >> 4];
    result += digits[b & 15];
  }
  return result;
}

std::string DecryptPassword(const std::string& Text) {
  if (Text.empty())
    return {};
  size_t m = (Text.size() + 1) / 2;
  std::string data(m, '\0');
  // Decoding stops at the first pair that is not two hexadecimal digits (the end of
  // an odd-length text included); the bytes after it stay zero.
  for (size_t i = 0; i < m; ++i) {
    if (2 * i + 1 >= Text.size())
      break;
    int hi = mv::hexDigitValue(Text[2 * i]), lo = mv::hexDigitValue(Text[2 * i + 1]);
    if (hi < 0 || lo < 0)
      break;
    data[i] = char(hi << 4 | lo);
  }
  DecryptStream(data, mv::cipherPassphrase());
  std::string result(data.c_str());  // up to the first zero byte
  mv::secureWipe(data.data(), data.size());
  return result;
}
