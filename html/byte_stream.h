#pragma once
// The byte streams the character reader reads from and the writer writes to.
// The reader needs Read and SeekToBeginning, the writer needs Write.

#include <cstdint>
#include <string>

namespace mv {

class ByteStream {
public:
  virtual ~ByteStream() = default;
  // Reads up to Count bytes; returns the number read, 0 at the end of the stream.
  virtual uint32_t Read(void* Buffer, uint32_t Count) = 0;
  // Writes all Count bytes or throws.
  virtual void Write(const void* Buffer, uint32_t Count) = 0;
  // Moves to offset 0.
  virtual void SeekToBeginning() = 0;
};

// A stream over bytes held in memory.
class MemoryByteStream : public ByteStream {
public:
  MemoryByteStream() = default;
  explicit MemoryByteStream(std::string Bytes) : bytes_(std::move(Bytes)) {}

  uint32_t Read(void* Buffer, uint32_t Count) override;
  void Write(const void* Buffer, uint32_t Count) override;
  void SeekToBeginning() override { position_ = 0; }

  const std::string& bytes() const { return bytes_; }
  size_t position() const { return position_; }

private:
  std::string bytes_;
  size_t position_ = 0;
};

}  // namespace mv
