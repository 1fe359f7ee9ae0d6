#pragma once
// Cipher components: the cipher base, the block-cipher bases and Blowfish. The program
// keys them from a passphrase through a hash (InitStr) and runs them in CBC mode.

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/exception.h"
#include "foundation/sha1.h"

class ECph_cipher : public Exception {
public:
  using Exception::Exception;
};

class ECph_blockcipher : public ECph_cipher {
public:
  using ECph_cipher::ECph_cipher;
};

enum TCph_ciphermode : uint8_t { cmCBC, cmCFB8bit, cmCFBblock, cmOFB, cmCTR };

class TCph_cipher {
public:
  TCph_cipher() = default;
  TCph_cipher(const TCph_cipher&) = delete;
  TCph_cipher& operator=(const TCph_cipher&) = delete;
  virtual ~TCph_cipher() = default;

  virtual int GetId() const { return -1; }
  virtual std::string GetAlgorithm() const { return {}; }
  virtual int GetMaxKeySize() const { return -1; }  // in bits

  // Size in bits; InitVector may be null.
  virtual void Init(const void* Key, int Size, const void* InitVector);
  virtual void Burn() { fInitialized = false; }
  virtual void Reset() {}
  virtual void Encrypt(const void* Indata, void* Outdata, size_t Size) {
    (void)Indata, (void)Outdata, (void)Size;
  }
  virtual void Decrypt(const void* Indata, void* Outdata, size_t Size) {
    (void)Indata, (void)Outdata, (void)Size;
  }

  // Keys the cipher with the digest of Key under the hash THash. Running out of
  // memory throws ECph_cipher "Unable to allocate sufficient memory for hash digest";
  // any other failure keeps its own exception ("Invalid key size" from Init for a
  // digest size Init refuses, a hash's own error).
  template <class THash>
  void InitStr(const std::string& Key) {
    THash hash;
    initStr(Key, hash);
  }

  int Id() const { return GetId(); }
  std::string Algorithm() const { return GetAlgorithm(); }
  int MaxKeySize() const { return GetMaxKeySize(); }
  bool Initialized() const { return fInitialized; }

protected:
  void initStr(const std::string& Key, TCph_hash& Hash);

  bool fInitialized = false;
};

class TCph_blockcipher : public TCph_cipher {
public:
  TCph_blockcipher() = default;

  virtual void InitKey(const void* Key, int Size) = 0;
  virtual int GetBlockSize() const = 0;  // in bits
  virtual void SetIV(const void* Value) = 0;
  virtual void GetIV(void* Value) = 0;
  virtual void EncryptECB(const void* Indata, void* Outdata) = 0;
  virtual void DecryptECB(const void* Indata, void* Outdata) = 0;
  virtual void EncryptCBC(const void* Indata, void* Outdata, size_t Size) = 0;
  virtual void DecryptCBC(const void* Indata, void* Outdata, size_t Size) = 0;

  // Runs the pair of CipherMode; only CBC is built.
  void Encrypt(const void* Indata, void* Outdata, size_t Size) override;
  void Decrypt(const void* Indata, void* Outdata, size_t Size) override;

  int BlockSize() const { return GetBlockSize(); }
  TCph_ciphermode CipherMode = cmCBC;
};

class TCph_blockcipher64 : public TCph_blockcipher {
public:
  TCph_blockcipher64() = default;

  int GetBlockSize() const override { return 64; }
  void Init(const void* Key, int Size, const void* InitVector) override;
  void Burn() override;
  void Reset() override;
  void SetIV(const void* Value) override;
  void GetIV(void* Value) override;
  void EncryptCBC(const void* Indata, void* Outdata, size_t Size) override;
  void DecryptCBC(const void* Indata, void* Outdata, size_t Size) override;

protected:
  void checkInitialized() const;

  uint8_t fIV[8];
  uint8_t fCV[8];
};

class TCph_blowfish : public TCph_blockcipher64 {
public:
  TCph_blowfish();
  ~TCph_blowfish() override;

  int GetId() const override { return 5; }
  std::string GetAlgorithm() const override { return "Blowfish"; }
  int GetMaxKeySize() const override { return 448; }

  void InitKey(const void* Key, int Size) override;
  void Burn() override;
  void EncryptECB(const void* Indata, void* Outdata) override;
  void DecryptECB(const void* Indata, void* Outdata) override;

private:
  void encryptBlock(uint32_t& l, uint32_t& r) const;
  void decryptBlock(uint32_t& l, uint32_t& r) const;
  void cryptECB(const void* Indata, void* Outdata, bool encrypt);
  uint32_t f(uint32_t x) const {
    return ((fS[0][x >> 24] + fS[1][(x >> 16) & 0xFF]) ^ fS[2][(x >> 8) & 0xFF]) + fS[3][x & 0xFF];
  }

  uint32_t fS[4][256];
  uint32_t fP[18];
};
