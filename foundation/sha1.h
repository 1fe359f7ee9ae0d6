#pragma once
// Hash components: the hash base and the SHA-1 digest that keys the password cipher.

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/exception.h"

class ECph_hash : public Exception {
public:
  using Exception::Exception;
};

class TCph_hash {
public:
  TCph_hash() = default;
  TCph_hash(const TCph_hash&) = delete;
  TCph_hash& operator=(const TCph_hash&) = delete;
  virtual ~TCph_hash() = default;

  virtual int GetId() const { return -1; }
  virtual std::string GetAlgorithm() const { return {}; }
  virtual int GetHashSize() const { return -1; }  // in bits

  virtual void Init() {}
  // Writes GetHashSize() / 8 bytes into Digest.
  virtual void Final(void* Digest) { (void)Digest; }
  virtual void Burn() {}
  virtual void Update(const void* Buffer, size_t Size) { (void)Buffer, (void)Size; }

  int Id() const { return GetId(); }
  std::string Algorithm() const { return GetAlgorithm(); }
  int HashSize() const { return GetHashSize(); }
  bool Initialized() const { return fInitialized; }

protected:
  bool fInitialized = false;
};

class TCph_sha1 : public TCph_hash {
public:
  TCph_sha1() = default;
  ~TCph_sha1() override;

  int GetId() const override { return 2; }
  std::string GetAlgorithm() const override { return "SHA1"; }
  int GetHashSize() const override { return 160; }

  void Init() override;
  void Final(void* Digest) override;  // 20 bytes, big-endian words; burns afterwards
  void Burn() override;
  void Update(const void* Buffer, size_t Size) override;

private:
  void compress();

  uint32_t fLenHi = 0, fLenLo = 0;  // message length in bits
  uint32_t fIndex = 0;              // bytes in fBuffer
  uint32_t fHash[5] = {};
  uint8_t fBuffer[64] = {};
};
