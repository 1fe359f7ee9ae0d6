// Page ciphers on arbitrary stored pages, check values and key slots: a unit is
// changed only within its length and only when the call succeeds, deciphering undoes
// enciphering, and a fresh check value accepts its own password.

#include <vector>

#include "fuzz/fuzz_support.h"
#include "storage/page_cipher.h"

namespace {

constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0x5A;

// Success, an invalid parameter, or (custom mode, no callbacks given) no callbacks.
bool expectedCode(int32_t rc, uint32_t mode) {
  return rc == 0 || rc == -24 || (mode == mv::cipher_mode::Custom256 && rc == -18);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  mv::CipherKey key;
  key.Mode = in.ConsumeIntegralInRange<uint32_t>(0, 5);
  key.Variant = in.ConsumeIntegralInRange<uint32_t>(0, 5);
  const uint32_t a = in.ConsumeIntegral<uint32_t>();
  const uint32_t b = in.ConsumeIntegral<uint32_t>();
  const std::vector<uint8_t> password = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 64));
  key.Password = mv::SecretBytes(password.data(), password.size());
  std::vector<uint8_t> stored = in.ConsumeBytes<uint8_t>(mv::kCheckValueSize);
  stored.resize(mv::kCheckValueSize);
  const std::vector<uint8_t> page = in.ConsumeRemainingBytes<uint8_t>();
  const uint32_t length = static_cast<uint32_t>(page.size());

  // A stored check value read from a file.
  const mv::PasswordCheck check =
      mv::CheckPassword(key.Mode, password.data(), password.size(), stored.data(), a, nullptr);
  FUZZ_CHECK(!check.Valid || key.Mode == mv::cipher_mode::None || !password.empty());

  // A check value made now accepts the password it was made from.
  uint8_t value[mv::kCheckValueSize];
  const int32_t made = mv::MakeCheckValue(key.Mode, password.data(), password.size(), a, nullptr, value);
  FUZZ_CHECK(expectedCode(made, key.Mode));
  if (made == 0 && key.Mode <= mv::cipher_mode::Aes256Hmac256) {
    const mv::PasswordCheck again = mv::CheckPassword(key.Mode, password.data(), password.size(), value, a, nullptr);
    FUZZ_CHECK(again.Valid);
  }

  // A stored page, deciphered and enciphered again.
  std::vector<uint8_t> unit(page);
  unit.resize(page.size() + kGuard, kGuardByte);
  const int32_t decrypted = mv::DecryptData(key, unit.data(), length, a, b, nullptr);
  FUZZ_CHECK(expectedCode(decrypted, key.Mode));
  for (size_t i = page.size(); i < unit.size(); ++i) FUZZ_CHECK(unit[i] == kGuardByte);
  if (decrypted != 0) {
    FUZZ_CHECK(std::equal(page.begin(), page.end(), unit.begin()));
    return 0;
  }
  FUZZ_CHECK(mv::EncryptData(key, unit.data(), length, a, b, nullptr) == 0);
  FUZZ_CHECK(std::equal(page.begin(), page.end(), unit.begin()));
  for (size_t i = page.size(); i < unit.size(); ++i) FUZZ_CHECK(unit[i] == kGuardByte);
  return 0;
}
