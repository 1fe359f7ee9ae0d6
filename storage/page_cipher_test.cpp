/*
 * Checks password check values, key variants, unit keys and both chainings against fixed reference
 * values, and one page-sized payload against a live openssl run. The tests follow the order a
 * caller uses: password text becomes bytes, MakeCheckValue turns them into a stored value,
 * CheckPassword returns the variant that matches it, and that variant goes into the CipherKey
 * given to EncryptData and DecryptData. Custom mode is driven by small lambdas in place of host
 * callbacks. The tests share only constants and can run in any order.
 */
#include "storage/page_cipher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace mv {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes two digits per step, so "47cc" gives the bytes 0x47 and 0xcc. A lone last digit is dropped
// by the i + 1 bound.
Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Writes the high half of each byte first and in lower case. The expected values are compared as
// strings, so they must be in lower case too.
std::string toHex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
std::string toHex(const Bytes& b) { return toHex(b.data(), b.size()); }

CipherKey keyOf(uint32_t mode, const std::u16string& password, uint32_t variant = 0) {
  return CipherKey{mode, PasswordBytes(password), variant};
}

// The byte type wraps after 255. At the lengths used here, 32 and 64, every byte is different, so
// swapped or repeated bytes would show in the result.
Bytes counting(size_t n) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), uint8_t{0});
  return b;
}

// Reference values below were produced with the openssl command line, for instance:
//   printf 's\0e\0c\0r\0e\0t\0\0\0\0\0' | openssl dgst -sha256
//   printf 's\0e\0c\0r\0e\0t\0' | openssl dgst -sha256 -mac HMAC -macopt hexkey:00040000
//   printf '\0\4\0\0\7\0\0\0' | openssl dgst -sha256 -mac HMAC -macopt hexkey:730065006300720065007400
//   openssl enc -aes-256-cbc -K <unit key> -iv <first 16 bytes of the check value> -nopad
//   openssl enc -aes-256-ecb -K <unit key> -nopad        (each 32-byte chunk, XOR-chained)
const std::u16string kSecret = u"secret";
// The length matters: ten characters are 20 bytes, and the half of 10 is no multiple of 8. With
// eight characters the half would be 8 bytes, and variants 2 and 4 would give the same digest.
const std::u16string kLong = u"abcdefghij";
const char* kSecretMode1Check = "47c0aff66a85c8d0c94f2cde888654dc457116ce3edde831742bbd5d38b3299a";
// In a mode 3 check value K is the HMAC key and the password is the message, so 1024 enters as the
// key bytes 00 04 00 00. The unit key swaps these roles: there the password is the HMAC key.
const char* kSecretMode3Check1024 = "91bfa8d7081aee9c571f2670d7b904d5bde670263961c7a83e7a77af61b9ef66";
const char* kSecretMode3Check512 = "3f5eb046adc53b3ae82f0159b21cf9c3541622aa77fb816b2a18d1d721faeec4";
const char* kSecretMode3CheckObject5 = "edf6a48d84121ce6b6b644da11af4283366582a72e0f3efe522e7a5fc0c5f691";
const char* kLongMode1Variant2 = "5853dca2993b8cc094f73a74a962ee9cc733a8f6b44cc771735c643b34634c2b";
const char* kLongMode1Variant4 = "0c1d6003d8362adca5036496686e385c6a9551719d6d9becf677ec3c59eb1bdd";
const char* kLongMode3Variant3 = "a4e433b9392caf9758e3ccbfd42eb416e295c8d82b9180d5fda5f63e58465c6a";
const char* kSecretUnitKey1024_7 = "0191deba769ad09c2643ef24a78680456962f650d250e31384a4afaa1ce43175";
// Also the expected key for mode 1 variant 4 and mode 3 variant 3, since all three key the HMAC
// with the first 10 bytes of kLong.
const char* kLongVariant2UnitKey1024_3 = "320f53191c31b426a23dfdf31bdcdb2be232663a7b98dd1b75edbb6837052142";
// Cipher text of the 64 bytes 0 to 63 under the unit key for a = 1024 and b = 7. The same plain
// bytes and unit key give kMode1Cipher, so the two differ by chaining alone.
const char* kMode3Cipher =
    "9c742c0e69f9b99366f3798670ae42cd3708b97c536e3665712b601b11670c96"
    "07bd0e4e113206459649c5aa811562bce76feb91c44e36f529f0f9e6e1fbf22d";
const char* kMode1Cipher =
    "cdd19299d4f368622e228d9fc1d3e4432dff3e7447c325a26850e5d76f53ff8a"
    "9fe1b91f19a83885c858b9bf3caa8bbb48539a0b29ecf62de1488da5dc6c8f28";
const char* kMode1Variant2Cipher = "8eee7e04ec24d9b645861a965a05b98552fa5357dbf73d0e99f2375f271b03a4";

// U+20AC is stored as ac 20, low byte first. Four bytes in all for two characters shows that no 00
// 00 follows the text.
TEST(PasswordBytes, Utf16LittleEndianWithoutTerminator) {
  SecretBytes b = PasswordBytes(u"a\u20ac");
  EXPECT_EQ(toHex(b.data(), b.size()), "6100ac20");
  EXPECT_TRUE(PasswordBytes(u"").empty());
}

struct CheckValueCase {
  uint32_t mode;
  uint32_t k;
  const char* expected;
};

TEST(CheckValue, MatchesOpensslForEachModeAndK) {
  const CheckValueCase cases[] = {
      {cipher_mode::Aes256Sha256, 1024, kSecretMode1Check},
      {cipher_mode::Aes256Sha256, 512, kSecretMode1Check},  // mode 1 ignores K
      {cipher_mode::Aes256Hmac256, 1024, kSecretMode3Check1024},
      {cipher_mode::Aes256Hmac256, 512, kSecretMode3Check512},  // storage: changes with the page size
      {cipher_mode::Aes256Hmac256, 5, kSecretMode3CheckObject5},  // file: changes with the object id
  };
  const SecretBytes pw = PasswordBytes(kSecret);
  for (const auto& c : cases) {
    uint8_t out[kCheckValueSize];
    // The null handlers are part of the test: modes 1 and 3 must work without any host callback.
    ASSERT_EQ(MakeCheckValue(c.mode, pw.data(), pw.size(), c.k, nullptr, out), 0);
    EXPECT_EQ(toHex(out, sizeof out), c.expected) << "mode " << c.mode << " K " << c.k;
  }
}

TEST(CheckValue, EmptyPasswordIsRefusedInEveryEncryptionMode) {
  CipherHandlers handlers;
  // This callback reports success, so the -24 for custom mode must come from the empty password
  // and not from a missing callback, which would be -18.
  handlers.OnHashCalculate = [](const uint8_t*, uint32_t, uint8_t*) { return 0; };
  uint8_t out[kCheckValueSize];
  for (uint32_t mode : {cipher_mode::Aes256Sha256, cipher_mode::Custom256, cipher_mode::Aes256Hmac256})
    EXPECT_EQ(MakeCheckValue(mode, nullptr, 0, 1024, &handlers, out), -24) << mode;
  EXPECT_EQ(MakeCheckValue(cipher_mode::None, nullptr, 0, 1024, nullptr, out), 0);
  EXPECT_EQ(toHex(out, sizeof out), std::string(64, '0'));
  const SecretBytes pw = PasswordBytes(kSecret);
  // An unknown mode is refused with -24 even when the password itself is acceptable.
  EXPECT_EQ(MakeCheckValue(7, pw.data(), pw.size(), 1024, nullptr, out), -24);
}

TEST(CheckPassword, AcceptsTheSetPasswordAndRejectsAnOtherOne) {
  for (uint32_t mode : {cipher_mode::Aes256Sha256, cipher_mode::Aes256Hmac256}) {
    const SecretBytes pw = PasswordBytes(u"Tr0ub4dor&3");
    uint8_t stored[kCheckValueSize];
    ASSERT_EQ(MakeCheckValue(mode, pw.data(), pw.size(), 4096, nullptr, stored), 0);
    const PasswordCheck ok = CheckPassword(mode, pw.data(), pw.size(), stored, 4096, nullptr);
    EXPECT_TRUE(ok.Valid) << mode;
    // A mode 1 password made with variant 0 is reported as variant 3, because both give the same
    // digest. Data stays readable, since mode 1 derives the same unit key for 0 and 3; the UnitKey
    // test holds that rule.
    EXPECT_EQ(ok.Variant, mode == cipher_mode::Aes256Sha256 ? 3u : 0u);
    // Differs only in the last character, which lies beyond the first half of the password, so a
    // check that looked at the half alone would miss it.
    const SecretBytes other = PasswordBytes(u"Tr0ub4dor&4");
    EXPECT_FALSE(CheckPassword(mode, other.data(), other.size(), stored, 4096, nullptr).Valid) << mode;
    EXPECT_FALSE(CheckPassword(mode, pw.data(), 0, stored, 4096, nullptr).Valid) << mode;
    // K is the HMAC key in mode 3, so a value made for page size 4096 must fail at 1024. Mode 1
    // ignores K and would still accept, hence the condition.
    if (mode == cipher_mode::Aes256Hmac256) {
      EXPECT_FALSE(CheckPassword(mode, pw.data(), pw.size(), stored, 1024, nullptr).Valid);
    }
  }
  // Mode None accepts whatever is stored and needs no password, while an unknown mode is invalid
  // and not treated as unencrypted.
  uint8_t anything[kCheckValueSize] = {};
  EXPECT_TRUE(CheckPassword(cipher_mode::None, nullptr, 0, anything, 0, nullptr).Valid);
  EXPECT_FALSE(CheckPassword(9, nullptr, 0, anything, 0, nullptr).Valid);
}

struct VariantCase {
  uint32_t mode;
  const char* stored;
  uint32_t variant;
};

TEST(CheckPassword, FindsOlderKeyVariants) {
  // Check values made the older ways from "abcdefghij" (20 bytes, half = 10 bytes).
  const VariantCase cases[] = {
      {cipher_mode::Aes256Sha256, kLongMode1Variant2, 2},  // first 8 bytes of the half, as 10 % 8 != 0
      {cipher_mode::Aes256Sha256, kLongMode1Variant4, 4},  // the half zero-padded to 16
      {cipher_mode::Aes256Hmac256, kLongMode3Variant3, 3},  // HMAC over the half
  };
  const SecretBytes pw = PasswordBytes(kLong);
  for (const auto& c : cases) {
    const Bytes stored = fromHex(c.stored);
    const PasswordCheck r = CheckPassword(c.mode, pw.data(), pw.size(), stored.data(), 1024, nullptr);
    EXPECT_TRUE(r.Valid) << c.stored;
    EXPECT_EQ(r.Variant, c.variant) << c.stored;
    uint8_t digest[kCheckValueSize];
    // Ties the two functions together: the digest for the variant that CheckPassword reports must
    // reproduce the stored value. PasswordDigest covers mode 1 only, so the mode 3 case is left
    // out.
    if (c.mode == cipher_mode::Aes256Sha256) {
      ASSERT_EQ(PasswordDigest(pw.data(), pw.size(), c.variant, digest), 0);
      EXPECT_EQ(toHex(digest, sizeof digest), c.stored);
    }
  }
  // A half that is a whole number of 8-byte groups is used whole in variant 2.
  const SecretBytes p16 = PasswordBytes(u"abcdefgh");  // 16 bytes, half 8
  uint8_t v2[kCheckValueSize], v4[kCheckValueSize];
  ASSERT_EQ(PasswordDigest(p16.data(), p16.size(), 2, v2), 0);
  ASSERT_EQ(PasswordDigest(p16.data(), p16.size(), 4, v4), 0);
  EXPECT_EQ(toHex(v2, 32), toHex(v4, 32));
  // Variant 1 has no digest and is an invalid parameter, not another name for variant 0.
  EXPECT_EQ(PasswordDigest(p16.data(), p16.size(), 1, v2), -24);
}

TEST(CheckPassword, CustomModeAsksTheCallbacks) {
  const SecretBytes pw = PasswordBytes(kSecret);
  uint8_t stored[kCheckValueSize];
  EXPECT_EQ(MakeCheckValue(cipher_mode::Custom256, pw.data(), pw.size(), 0, nullptr, stored), -18);

  CipherHandlers h;
  // A hash that is easy to predict: byte i is the password byte at i modulo count, plus i. For
  // "secret" byte 1 is 0x00 + 1 = 1, which the check on stored[1] relies on.
  h.OnHashCalculate = [](const uint8_t* buf, uint32_t count, uint8_t* hash) {
    for (uint32_t i = 0; i < kCheckValueSize; ++i) hash[i] = static_cast<uint8_t>(buf[i % count] + i);
    return 0;
  };
  ASSERT_EQ(MakeCheckValue(cipher_mode::Custom256, pw.data(), pw.size(), 0, &h, stored), 0);
  EXPECT_EQ(stored[1], pw.data()[1] + 1);
  EXPECT_FALSE(CheckPassword(cipher_mode::Custom256, pw.data(), pw.size(), stored, 0, &h).Valid);  // no validator

  int calls = 0;
  // Hash byte 0 equals password byte 0 because i is 0 there, so this validator can recognise the
  // value made above. It also checks that the flag starts false and that the whole password length
  // is passed.
  h.OnHashValidate = [&](const uint8_t* buf, uint32_t count, const uint8_t* hash, bool& valid) {
    ++calls;
    EXPECT_FALSE(valid);
    valid = count == pw.size() && hash[0] == buf[0];
    return 0;
  };
  EXPECT_TRUE(CheckPassword(cipher_mode::Custom256, pw.data(), pw.size(), stored, 0, &h).Valid);
  h.OnHashValidate = [](const uint8_t*, uint32_t, const uint8_t*, bool& valid) {
    valid = true;
    return 5;  // a failing callback counts as invalid whatever it set
  };
  EXPECT_FALSE(CheckPassword(cipher_mode::Custom256, pw.data(), pw.size(), stored, 0, &h).Valid);
  // The counting validator ran once for the accepted password, so custom mode does not go on to
  // try older variants. The validator that replaced it does not count.
  EXPECT_EQ(calls, 1);
}

TEST(UnitKey, MatchesOpensslHmacAndUsesTheHalfForOlderVariants) {
  const SecretBytes secret = PasswordBytes(kSecret);
  uint8_t key[32];
  // At variant 0 both modes derive the same unit key; they differ in the check value and the
  // chaining.
  for (uint32_t mode : {cipher_mode::Aes256Sha256, cipher_mode::Aes256Hmac256}) {
    ASSERT_EQ(DeriveUnitKey(mode, secret.data(), secret.size(), 0, 1024, 7, key), 0);
    EXPECT_EQ(toHex(key, 32), kSecretUnitKey1024_7);
  }
  ASSERT_EQ(DeriveUnitKey(cipher_mode::Aes256Sha256, secret.data(), secret.size(), 3, 1024, 7, key), 0);
  EXPECT_EQ(toHex(key, 32), kSecretUnitKey1024_7);  // mode 1 variant 3 keys like variant 0

  const SecretBytes lng = PasswordBytes(kLong);
  // Variants 2 and 4 pad the half differently for the digest, but the unit key uses the same
  // unpadded half for both.
  for (uint32_t variant : {2u, 4u}) {
    ASSERT_EQ(DeriveUnitKey(cipher_mode::Aes256Sha256, lng.data(), lng.size(), variant, 1024, 3, key), 0);
    EXPECT_EQ(toHex(key, 32), kLongVariant2UnitKey1024_3);
  }
  // Variant numbers depend on the mode: 3 means the half of the password here but the whole
  // password in mode 1. A variant must therefore stay with the mode it was found for, and variant
  // 2 is refused in mode 3.
  ASSERT_EQ(DeriveUnitKey(cipher_mode::Aes256Hmac256, lng.data(), lng.size(), 3, 1024, 3, key), 0);
  EXPECT_EQ(toHex(key, 32), kLongVariant2UnitKey1024_3);
  EXPECT_EQ(DeriveUnitKey(cipher_mode::Aes256Hmac256, lng.data(), lng.size(), 2, 1024, 3, key), -24);
}

struct CipherVector {
  CipherKey key;
  uint32_t a, b;
  size_t length;
  // Null when there is no reference value; such a case checks only that the data changes and comes
  // back.
  const char* expected;
};

TEST(Cipher, MatchesOpensslAesForBothChainingsAndRoundTrips) {
  const CipherVector cases[] = {
      {keyOf(cipher_mode::Aes256Hmac256, kSecret), 1024, 7, 64, kMode3Cipher},
      {keyOf(cipher_mode::Aes256Sha256, kSecret), 1024, 7, 64, kMode1Cipher},
      {keyOf(cipher_mode::Aes256Sha256, kSecret, 3), 1024, 7, 64, kMode1Cipher},
      {keyOf(cipher_mode::Aes256Sha256, kLong, 2), 1024, 3, 32, kMode1Variant2Cipher},
      {keyOf(cipher_mode::Aes256Sha256, kLong, 4), 1024, 3, 32, nullptr},
      {keyOf(cipher_mode::Aes256Hmac256, kLong, 3), 1024, 3, 32, nullptr},
      {keyOf(cipher_mode::Aes256Hmac256, u""), 1024, 3, 32, nullptr},  // still a key, though never set so
      {keyOf(cipher_mode::Aes256Sha256, u""), 1024, 3, 32, nullptr},
  };
  for (const auto& c : cases) {
    const Bytes plain = counting(c.length);
    Bytes data = plain;
    ASSERT_EQ(EncryptData(c.key, data.data(), static_cast<uint32_t>(data.size()), c.a, c.b, nullptr), 0);
    if (c.expected) {
      EXPECT_EQ(toHex(data), c.expected) << "mode " << c.key.Mode << " variant " << c.key.Variant;
    } else {
      // Without this a cipher that left the data alone would pass the round trip below.
      EXPECT_NE(data, plain);
    }
    ASSERT_EQ(DecryptData(c.key, data.data(), static_cast<uint32_t>(data.size()), c.a, c.b, nullptr), 0);
    EXPECT_EQ(data, plain);
  }
}

// Runs the openssl command line over `input` and returns its standard output.
std::optional<Bytes> opensslOutput(const std::string& args, const Bytes& input) {
  if (!std::filesystem::exists("/usr/bin/openssl")) return std::nullopt;
  // The process id keeps test processes that run at the same time from overwriting each other's
  // input.
  const auto file = std::filesystem::temp_directory_path() / ("mv_cipher_" + std::to_string(::getpid()));
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the shell opens it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
  FILE* pipe = ::popen(("/usr/bin/openssl " + args + " < " + file.string()).c_str(), "r");
  Bytes out;
  if (pipe) {
    uint8_t buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.insert(out.end(), buf, buf + n);
    // Partial output of a failed command is thrown away. The caller then compares with an empty
    // result and fails, as it also does when the pipe could not be opened.
    if (::pclose(pipe) != 0) out.clear();
  }
  std::filesystem::remove(file);
  return out;
}

TEST(Cipher, WholePageAgreesWithTheOpensslCommandLine) {
  if (!std::filesystem::exists("/usr/bin/openssl")) GTEST_SKIP() << "no openssl command";
  // The fixed seed gives the same plain bytes on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  // 992 bytes are 31 chunks of 32 for mode 1 and 62 AES blocks of 16 for mode 3, so no padding is
  // needed in either.
  Bytes plain(992);
  for (auto& b : plain) b = static_cast<uint8_t>(rng());
  const std::u16string password = u"p\u00e4ss w\u00f6rd";
  const SecretBytes pw = PasswordBytes(password);
  const uint32_t pageSize = 1024, page = 123;

  uint8_t key[32];
  ASSERT_EQ(DeriveUnitKey(cipher_mode::Aes256Hmac256, pw.data(), pw.size(), 0, pageSize, page, key), 0);
  // a = 1024 is 0x400 and becomes 00 04 00 00, followed by b = 123, each low byte first. This is
  // the whole HMAC message.
  const Bytes message = {0x00, 0x04, 0x00, 0x00, 123, 0x00, 0x00, 0x00};
  EXPECT_EQ(opensslOutput("dgst -sha256 -binary -mac HMAC -macopt hexkey:" + toHex(pw.data(), pw.size()), message),
            Bytes(key, key + 32));

  // Mode 3: AES-256-CBC with the start of the check value as initial vector.
  uint8_t check[kCheckValueSize];
  ASSERT_EQ(MakeCheckValue(cipher_mode::Aes256Hmac256, pw.data(), pw.size(), pageSize, nullptr, check), 0);
  Bytes mode3 = plain;
  ASSERT_EQ(EncryptData(keyOf(cipher_mode::Aes256Hmac256, password), mode3.data(), 992, pageSize, page, nullptr), 0);
  // Only 16 of the 32 check value bytes serve as the initial vector. The check value depends on K,
  // so it has to be made with the same number that EncryptData gets as a, here the page size.
  EXPECT_EQ(opensslOutput("enc -aes-256-cbc -nopad -K " + toHex(key, 32) + " -iv " + toHex(check, 16), plain), mode3);

  // Mode 1 (same unit key): every cipher chunk is AES-256-ECB of the plain chunk XOR the chunk before it
  // (the check value for the first), so one ECB run over all XORed chunks gives them all.
  ASSERT_EQ(MakeCheckValue(cipher_mode::Aes256Sha256, pw.data(), pw.size(), pageSize, nullptr, check), 0);
  Bytes mode1 = plain;
  ASSERT_EQ(EncryptData(keyOf(cipher_mode::Aes256Sha256, password), mode1.data(), 992, pageSize, page, nullptr), 0);
  Bytes xored = plain;
  // Byte 5 is XORed with check[5], byte 40 with cipher byte 8. The chain input comes from the
  // result under test, yet a wrong chunk still shows, because openssl's output for that chunk
  // would differ.
  for (size_t i = 0; i < xored.size(); ++i) xored[i] ^= i < 32 ? check[i] : mode1[i - 32];
  EXPECT_EQ(opensslOutput("enc -aes-256-ecb -nopad -K " + toHex(key, 32), xored), mode1);
}

TEST(Cipher, EachUnitHasItsOwnKeyAndAWrongPasswordGivesOtherData) {
  for (uint32_t mode : {cipher_mode::Aes256Sha256, cipher_mode::Aes256Hmac256}) {
    const CipherKey key = keyOf(mode, kSecret);
    // The repeated byte makes all plain chunks equal, so differences between cipher chunks come
    // from the chaining alone.
    const Bytes plain(992, 0x5A);  // a 1024-byte page's payload
    Bytes page7 = plain, page8 = plain, object7 = plain;
    ASSERT_EQ(EncryptData(key, page7.data(), 992, 1024, 7, nullptr), 0);
    ASSERT_EQ(EncryptData(key, page8.data(), 992, 1024, 8, nullptr), 0);
    // The same two numbers with a and b exchanged: their order must count, or page 7 of one unit
    // kind could share a key with another.
    ASSERT_EQ(EncryptData(key, object7.data(), 992, 7, 1024, nullptr), 0);
    EXPECT_NE(page7, plain);
    EXPECT_NE(page7, page8);
    EXPECT_NE(page7, object7);
    // Equal plaintext chunks do not give equal cipher chunks.
    EXPECT_NE(Bytes(page7.begin(), page7.begin() + 32), Bytes(page7.begin() + 32, page7.begin() + 64));

    Bytes wrong = page7;
    // Decrypting with a wrong password still returns 0 and only yields other bytes. The result
    // code says nothing about the password; that is what CheckPassword is for.
    ASSERT_EQ(DecryptData(keyOf(mode, u"secreT"), wrong.data(), 992, 1024, 7, nullptr), 0);
    EXPECT_NE(wrong, plain);
    ASSERT_EQ(DecryptData(key, page7.data(), 992, 1024, 7, nullptr), 0);
    EXPECT_EQ(page7, plain);
  }
}

TEST(Cipher, RefusesPartialChunksAndUnknownModes) {
  Bytes data(48, 1);
  // 48 is one and a half chunks of 32 in mode 1. For mode 3 it would be three whole blocks, so
  // that mode is tried with 40, two and a half blocks of 16.
  EXPECT_EQ(EncryptData(keyOf(cipher_mode::Aes256Sha256, kSecret), data.data(), 48, 1024, 1, nullptr), -24);
  EXPECT_EQ(EncryptData(keyOf(cipher_mode::Aes256Hmac256, kSecret), data.data(), 40, 1024, 1, nullptr), -24);
  EXPECT_EQ(EncryptData(keyOf(5, kSecret), data.data(), 32, 1024, 1, nullptr), -24);
  EXPECT_EQ(EncryptData(keyOf(cipher_mode::Aes256Sha256, kSecret, 1), data.data(), 32, 1024, 1, nullptr), -24);
  // Refused calls must leave the buffer as it was, so the checks have to come before the first
  // chunk is written.
  EXPECT_EQ(data, Bytes(48, 1));
  // Mode None does not look at the length, and a zero length succeeds in mode 3.
  EXPECT_EQ(EncryptData(keyOf(cipher_mode::None, kSecret), data.data(), 48, 1024, 1, nullptr), 0);
  EXPECT_EQ(data, Bytes(48, 1));
  EXPECT_EQ(EncryptData(keyOf(cipher_mode::Aes256Hmac256, kSecret), data.data(), 0, 1024, 1, nullptr), 0);
}

TEST(Cipher, CustomModeHandsKeyAndUnitNumbersToTheCallbacks) {
  const CipherKey key = keyOf(cipher_mode::Custom256, kSecret);
  Bytes data(64, 0);
  EXPECT_EQ(EncryptData(key, data.data(), 64, 1024, 9, nullptr), -18);
  CipherHandlers h;
  // Handlers that are present but hold no function count as missing, the same as a null pointer.
  EXPECT_EQ(DecryptData(key, data.data(), 64, 1024, 9, &h), -18);

  struct Seen {
    std::string key;
    uint32_t size = 0, objectId = 0, pageIndex = 0;
  } seen;
  h.OnDataEncrypt = [&](const uint8_t* k, uint32_t kl, uint8_t* d, uint32_t n, uint32_t obj, uint32_t page) {
    seen = {toHex(k, kl), n, obj, page};
    for (uint32_t i = 0; i < n; ++i) d[i] ^= 0xA5;
    return 0;
  };
  h.OnDataDecrypt = [](const uint8_t*, uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t) { return 77; };
  ASSERT_EQ(EncryptData(key, data.data(), 64, 1024, 9, &h), 0);
  // The callback gets the raw password bytes, not a derived unit key, so mixing in the unit
  // numbers is left to the host.
  EXPECT_EQ(seen.key, "730065006300720065007400");
  EXPECT_EQ(seen.size, 64u);
  EXPECT_EQ(seen.objectId, 1024u);
  EXPECT_EQ(seen.pageIndex, 9u);
  EXPECT_EQ(data, Bytes(64, 0xA5));
  EXPECT_EQ(DecryptData(key, data.data(), 64, 1024, 9, &h), 77);  // the callback's result is returned
}

TEST(SecretBytes, CopiesMovesAndClears) {
  SecretBytes a = PasswordBytes(u"pw");
  SecretBytes b = a;
  EXPECT_EQ(a, b);
  SecretBytes c = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): a moved-from secret is left empty
  EXPECT_EQ(c, b);
  // Assigns over a secret of another length: 4 bytes are replaced by 15 characters, which are 30
  // bytes.
  b = PasswordBytes(u"longer password");
  EXPECT_EQ(b.size(), 30u);
  c.clear();
  EXPECT_TRUE(c.empty());
}

}  // namespace
}  // namespace mv
