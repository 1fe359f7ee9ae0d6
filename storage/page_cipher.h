#pragma once
// Encryption of storage pages and file data: password check values, key variants,
// the key of each unit (a storage page or one data page of a file) and the two
// chainings over AES-256.
//
// Result codes are the engine's: 0 success, -16 wrong password, -18 no crypt or hash
// callbacks, -19 out of memory (a failing libcrypto call), -24 invalid parameter.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mv {

// Encryption modes as stored (the values of TVaultEncryption).
namespace cipher_mode {
inline constexpr uint32_t None = 0;          // ecNoEncryption
inline constexpr uint32_t Aes256Sha256 = 1;  // ecAES256_SHA256
inline constexpr uint32_t Custom256 = 2;     // ecCustom256
inline constexpr uint32_t Aes256Hmac256 = 3; // ecAES256_HMAC256
}  // namespace cipher_mode

inline constexpr size_t kCheckValueSize = 32;
// Lengths handed to the ciphers are whole multiples of this.
inline constexpr uint32_t kCipherUnitAlign = 32;

// Bytes that are overwritten with zeros before their memory is released.
class SecretBytes {
public:
  SecretBytes() = default;
  SecretBytes(const uint8_t* Data, size_t Size);
  SecretBytes(const SecretBytes& Other);
  SecretBytes(SecretBytes&& Other) noexcept;
  SecretBytes& operator=(const SecretBytes& Other);
  SecretBytes& operator=(SecretBytes&& Other) noexcept;
  ~SecretBytes();

  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  void clear();
  bool operator==(const SecretBytes& Other) const { return bytes_ == Other.bytes_; }

private:
  std::vector<uint8_t> bytes_;
};

// A password as the engine keeps it: its UTF-16 text, little-endian, no terminator.
SecretBytes PasswordBytes(const std::u16string& Password);

// One key slot: the mode, the password bytes and the key variant they were accepted with.
struct CipherKey {
  uint32_t Mode = cipher_mode::None;
  SecretBytes Password;
  uint32_t Variant = 0;
};

// The host's crypt and hash callbacks for the custom mode. Each returns 0 on success.
struct CipherHandlers {
  // OnDataEncrypt / OnDataDecrypt: DataSize bytes in place; ObjectID and PageIndex are a and b.
  std::function<int32_t(const uint8_t* Key, uint32_t KeyLength, uint8_t* Data, uint32_t DataSize,
                        uint32_t ObjectID, uint32_t PageIndex)>
      OnDataEncrypt, OnDataDecrypt;
  // OnHashCalculate: fills the 32 bytes of HashBuffer.
  std::function<int32_t(const uint8_t* Buffer, uint32_t Count, uint8_t* HashBuffer)> OnHashCalculate;
  // OnHashValidate: Valid starts false.
  std::function<int32_t(const uint8_t* Buffer, uint32_t Count, const uint8_t* HashBuffer, bool& Valid)>
      OnHashValidate;
};

// Mode-1 digest of a password for a key variant: SHA-256 of the password bytes (or
// their first half) zero-padded to a multiple of 8. With variant 0 or 3 it is the
// mode-1 check value.
[[nodiscard]] int32_t PasswordDigest(const uint8_t* Password, size_t Length, uint32_t Variant,
                                     uint8_t Out[kCheckValueSize]);

// Check value of a new password (always key variant 0). `K` is the page size for the
// storage's record and the object id for a file's record (mode 3 only). An empty
// password is refused with -24 in every mode but None: make the check value before
// re-keying any data. Mode None writes 32 zero bytes.
[[nodiscard]] int32_t MakeCheckValue(uint32_t Mode, const uint8_t* Password, size_t Length, uint32_t K,
                                     const CipherHandlers* Handlers, uint8_t Out[kCheckValueSize]);

struct PasswordCheck {
  bool Valid = false;
  uint32_t Variant = 0;  // the key variant to keep with the password when valid
};

// Checks a password against a stored check value of the given mode. Older key
// variants are tried after variant 0. A missing or failing validation callback and an
// unknown mode count as invalid.
PasswordCheck CheckPassword(uint32_t Mode, const uint8_t* Password, size_t Length,
                            const uint8_t Stored[kCheckValueSize], uint32_t K, const CipherHandlers* Handlers);

// The AES-256 key of one unit: HMAC-SHA256 keyed with the password bytes (or their
// first half, by mode and variant) over a then b, each as 4 bytes low byte first.
[[nodiscard]] int32_t DeriveUnitKey(uint32_t Mode, const uint8_t* Password, size_t Length, uint32_t Variant, uint32_t A,
                                    uint32_t B, uint8_t Out[32]);

// Encipher or decipher one unit in place. For a storage page a = the page size and
// b = the page index; for file data a = the object id and b = the data page index
// (the caller reverses their bytes in a big-endian storage). Mode None leaves the data
// alone; a length that is not a whole number of chunks (32 bytes in mode 1, 16 in
// mode 3) is -24; custom mode without callbacks -18.
[[nodiscard]] int32_t EncryptData(const CipherKey& Key, uint8_t* Data, uint32_t Length, uint32_t A, uint32_t B,
                                  const CipherHandlers* Handlers);
[[nodiscard]] int32_t DecryptData(const CipherKey& Key, uint8_t* Data, uint32_t Length, uint32_t A, uint32_t B,
                                  const CipherHandlers* Handlers);

}  // namespace mv
