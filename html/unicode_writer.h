#pragma once
// THxUnicodeWriter: turns UTF-16 characters into bytes through a pluggable encoder.
// The bytes go into a memory buffer that grows as needed (memory mode) or, 4096
// bytes at a time, into an output stream (stream mode). A character the encoder
// refuses is replaced by InvalidChar. The memory buffer has a cap, OutputLimit bytes
// (DefaultOutputLimit unless set): an output that would grow past it raises
// EHxError "Output longer than <OutputLimit> bytes".

#include <cstdint>
#include <string>
#include <string_view>

#include "html/byte_stream.h"
#include "html/unicode_base.h"

class THxUnicodeWriter;

namespace mv {
// The byte of every character for an encoder that writes each character it knows
// as one byte: 0 for a character without one (U+0000 aside).
struct ByteEncodeTable {
  const uint8_t* Pages[256];  // by the high byte of the character
  uint8_t operator()(char16_t Ch) const { return Pages[Ch >> 8][Ch & 0xFF]; }
};
}  // namespace mv

// An encoder: appends the character's bytes with AppendByte and returns true, or
// appends nothing and returns false when the character has no encoding.
using THxUnicodeWriteCharFunc = bool (*)(THxUnicodeWriter& Writer, char16_t Ch);

// The Latin-1 encoder: a character below U+0100 as one byte of the same value.
bool WriteCharLatin1(THxUnicodeWriter& Writer, char16_t Ch);

namespace mv {
// The byte table of a built-in single-byte encoder, or nullptr.
const ByteEncodeTable* FindByteEncodeTable(THxUnicodeWriteCharFunc Func);
}  // namespace mv

class THxUnicodeWriter : public THxUnicodeBase {
public:
  static constexpr uint32_t StreamBufferSize = 4096;
  static constexpr uint32_t DefaultOutputLimit = 0xFFFFFFF0u;

  THxUnicodeWriter() = default;
  // In stream mode writes the pending bytes first (errors are swallowed here:
  // callers that need the result call Flush).
  ~THxUnicodeWriter() override;
  std::string ClassName() const override { return "THxUnicodeWriter"; }

  // --- Fields ---
  uint8_t* OutputBuffer = nullptr;  // pending bytes, or the whole output in memory mode
  uint32_t OutputCapacity = 0;
  uint32_t OutputLength = 0;
  char16_t InvalidChar = u'?';      // written in place of a refused character

  THxUnicodeWriteCharFunc WriteChar() const { return FWriteChar; }
  // nullptr selects WriteCharLatin1.
  void SetWriteChar(THxUnicodeWriteCharFunc Func);

  uint32_t OutputLimit() const { return FOutputLimit; }
  void SetOutputLimit(uint32_t Limit) { FOutputLimit = Limit; }

  mv::ByteStream* OutputStream() const { return FOutputStream; }
  // Starts a fresh output. A stream that was attached gets its pending bytes first.
  void SetOutputStream(mv::ByteStream* Stream);

  // Encodes Ch, or InvalidChar when the encoder refuses Ch.
  void WriteWideChar(char16_t Ch) {
    if (Ch < 0x80 && FAsciiAsIs)
      AppendByte(static_cast<uint8_t>(Ch));
    else if (!EncodeOne(Ch))
      WriteInvalidChar();
  }
  // Encodes InvalidChar; nothing is written when it has no encoding either.
  void WriteInvalidChar() { FWriteChar(*this, InvalidChar); }
  // Write each character in order. A valid surrogate pair is one character: when
  // the encoder refuses its high half, one InvalidChar stands for the pair.
  void WriteBuffer(const char16_t* Chars, uint32_t Count);
  void WriteString(std::u16string_view S) { WriteBuffer(S.data(), static_cast<uint32_t>(S.size())); }

  // Stream mode: hands the pending bytes to the stream. Memory mode: nothing.
  void Flush();
  // Stream mode: as Flush. Memory mode: frees the buffer.
  void Clear();
  // The first OutputLength bytes of OutputBuffer (the whole output in memory mode).
  std::string GetOutputAsString() const;
  // For encoders: called when OutputLength has reached OutputCapacity. Stream mode
  // writes the full buffer out; memory mode grows it.
  void FlushOrGrow();
  void AppendByte(uint8_t B) {
    while (OutputLength >= OutputCapacity) FlushOrGrow();
    OutputBuffer[OutputLength++] = B;
  }
  // Appends Count bytes as that many AppendByte calls would (the same stream
  // writes, the same growth), copying as much at a time as fits.
  void AppendBytes(const void* Bytes, uint32_t Count) {
    if (Count <= 16 && OutputCapacity - OutputLength >= Count) {
      const auto* from = static_cast<const uint8_t*>(Bytes);
      uint8_t* to = OutputBuffer + OutputLength;
      for (uint32_t i = 0; i < Count; ++i) to[i] = from[i];
      OutputLength += Count;
    } else {
      AppendBytesSlow(Bytes, Count);
    }
  }

protected:
  // The encoder writes ASCII as the same byte, so ASCII may be copied.
  bool AsciiAsIs() const { return FAsciiAsIs; }
  // The byte table of a built-in single-byte encoder, or nullptr.
  const mv::ByteEncodeTable* ByteTable() const { return FByteTable; }
  // Calls the encoder for Ch, or writes its byte straight from the table of a
  // built-in single-byte encoder; false when Ch has no encoding.
  bool EncodeOne(char16_t Ch) {
    if (FByteTable == nullptr) return FWriteChar(*this, Ch);
    const uint8_t b = (*FByteTable)(Ch);
    if (b == 0 && Ch != 0) return false;
    AppendByte(b);
    return true;
  }

private:
  void WritePending();
  void AppendBytesSlow(const void* Bytes, uint32_t Count);

  THxUnicodeWriteCharFunc FWriteChar = WriteCharLatin1;
  const mv::ByteEncodeTable* FByteTable = mv::FindByteEncodeTable(WriteCharLatin1);
  bool FAsciiAsIs = true;  // the encoder writes ASCII as the same byte: skip the call
  uint32_t FAllocated = 0;  // bytes allocated for OutputBuffer (at least OutputCapacity)
  uint32_t FOutputLimit = DefaultOutputLimit;
  mv::ByteStream* FOutputStream = nullptr;
};
