#pragma once
// Test oracle: the password cipher's keying and CBC rebuilt from OpenSSL's SHA1 and
// BF_* calls, to check our own SHA-1 and Blowfish code against.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

namespace mv::test {

using Bytes = std::vector<unsigned char>;

// The program's keying (SHA-1 digest of a text, IV = the encrypted zero block) and its
// CBC with a short last block XORed with the next encryption of the chain value,
// rebuilt from OpenSSL's BF_* calls.
inline Bytes oracleEncrypt(const std::string& key, const Bytes& in) {
  unsigned char digest[20];
  SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  BF_KEY k;
  BF_set_key(&k, 20, digest);
  unsigned char cv[8] = {};
  BF_ecb_encrypt(cv, cv, &k, BF_ENCRYPT);
  Bytes out(in.size());
  size_t full = in.size() / 8 * 8;
  if (full)
    BF_cbc_encrypt(in.data(), out.data(), long(full), &k, cv, BF_ENCRYPT);  // cv follows the chain
  if (size_t r = in.size() % 8) {
    BF_ecb_encrypt(cv, cv, &k, BF_ENCRYPT);
    for (size_t i = 0; i < r; ++i)
      out[full + i] = in[full + i] ^ cv[i];
  }
  return out;
}

}  // namespace mv::test
