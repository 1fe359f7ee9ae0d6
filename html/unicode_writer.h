#pragma once
// THxUnicodeWriter: turns UTF-16 characters into bytes through a pluggable encoder.
// The bytes go into a memory buffer that grows as needed (memory mode) or, 4096
// bytes at a time, into an output stream (stream mode). A character the encoder
// refuses is replaced by InvalidChar.

#include <cstdint>
#include <string>
#include <string_view>

#include "html/byte_stream.h"
#include "html/unicode_base.h"

class THxUnicodeWriter;

// An encoder: appends the character's bytes with AppendByte and returns true, or
// appends nothing and returns false when the character has no encoding.
using THxUnicodeWriteCharFunc = bool (*)(THxUnicodeWriter& Writer, char16_t Ch);

// The Latin-1 encoder: a character below U+0100 as one byte of the same value.
bool WriteCharLatin1(THxUnicodeWriter& Writer, char16_t Ch);

class THxUnicodeWriter : public THxUnicodeBase {
public:
  static constexpr uint32_t StreamBufferSize = 4096;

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

  mv::ByteStream* OutputStream() const { return FOutputStream; }
  // Starts a fresh output. A stream that was attached gets its pending bytes first.
  void SetOutputStream(mv::ByteStream* Stream);

  // Encodes Ch, or InvalidChar when the encoder refuses Ch.
  void WriteWideChar(char16_t Ch) {
    if (Ch < 0x80 && FAsciiAsIs)
      AppendByte(static_cast<uint8_t>(Ch));
    else if (!FWriteChar(*this, Ch))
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

private:
  void WritePending();

  THxUnicodeWriteCharFunc FWriteChar = WriteCharLatin1;
  bool FAsciiAsIs = true;  // the encoder writes ASCII as the same byte: skip the call
  mv::ByteStream* FOutputStream = nullptr;
};
