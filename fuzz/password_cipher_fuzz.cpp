// Password cipher on arbitrary stored texts and passwords: any text decrypts to some
// password without a zero byte, and every password comes back from its stored form.

#include <string>

#include "foundation/password_cipher.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  static const std::string kPassphrase = mv::kDefaultCipherPassphrase;
  const bool ownPassphrase = in.ConsumeBool();
  mv::setCipherPassphrase(ownPassphrase ? in.ConsumeRandomLengthString(40) : kPassphrase);
  const std::string key = in.ConsumeRandomLengthString(64);
  const std::string text = in.ConsumeRemainingBytesAsString();

  const std::string password = DecryptPassword(text);
  FUZZ_CHECK(password.find('\0') == std::string::npos);
  FUZZ_CHECK(password.size() <= (text.size() + 1) / 2);

  const std::string stored = EncryptPassword(text);
  const std::string expected = text.substr(0, text.find('\0'));
  FUZZ_CHECK(stored.size() == (text.empty() ? 0 : 2 * (text.size() + 1)));
  FUZZ_CHECK(stored.find_first_not_of("0123456789ABCDEF") == std::string::npos);
  FUZZ_CHECK(DecryptPassword(stored) == expected);

  std::string stream = text;
  EncryptStream(stream, key);
  FUZZ_CHECK(stream.size() == text.size());
  DecryptStream(stream, key);
  FUZZ_CHECK(stream == text);
  return 0;
}
