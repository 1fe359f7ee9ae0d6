#pragma once
// The decoders and encoders of the character sets the HTML engine knows. Each
// decoder is a THxUnicodeReadCharFunc, each encoder a THxUnicodeWriteCharFunc.
// Malformed or unassigned input decodes to U+FFFD; a byte-order mark is an
// ordinary U+FEFF. A character beyond U+FFFF decodes to its surrogate pair.

#include <cstdint>

#include "html/unicode_reader.h"
#include "html/unicode_writer.h"

bool ReadCharUsAscii(THxUnicodeReader& Reader, char16_t& Ch);
bool ReadCharUtf8(THxUnicodeReader& Reader, char16_t& Ch);
bool ReadCharUtf16BE(THxUnicodeReader& Reader, char16_t& Ch);
bool ReadCharUtf16LE(THxUnicodeReader& Reader, char16_t& Ch);
// GB 18030-2000: one-, two- and four-byte codes.
bool ReadCharGB18030(THxUnicodeReader& Reader, char16_t& Ch);

// The single-byte code pages: one table lookup per byte.
#define MV_SINGLE_BYTE_CODE_PAGES(X)                                                                         \
  X(Iso8859_2) X(Iso8859_3) X(Iso8859_4) X(Iso8859_6) X(Iso8859_7) X(Iso8859_8) X(Iso8859_9) X(Iso8859_10) \
  X(Iso8859_13) X(Iso8859_14) X(Iso8859_15) X(Iso8859_16) X(Ibm424) X(Ibm437) X(Ibm850) X(Ibm852)         \
  X(Ibm855) X(Ibm857) X(Ibm860) X(Ibm861) X(Ibm862) X(Ibm863) X(Ibm864) X(Ibm865) X(Ibm866) X(Ibm869)     \
  X(Windows1250) X(Windows1251) X(Windows1252) X(Windows1253) X(Windows1254) X(Windows1255)               \
  X(Windows1256) X(Windows1257) X(Windows1258) X(Koi8R) X(Koi8U)

#define MV_DECLARE_SINGLE_BYTE_DECODER(Name) bool ReadChar##Name(THxUnicodeReader& Reader, char16_t& Ch);
MV_SINGLE_BYTE_CODE_PAGES(MV_DECLARE_SINGLE_BYTE_DECODER)
#undef MV_DECLARE_SINGLE_BYTE_DECODER

// windows-1258: exactly the 247 characters the code page assigns, each to its own
// byte; no decomposition.
bool WriteCharWindows1258(THxUnicodeWriter& Writer, char16_t Ch);

namespace mv {

// The per-buffer form of a built-in decoder: decodes the whole characters of
// Src[Pos, Size) into Dst (at most Cap units), advancing Pos past the bytes taken,
// and returns the number of units written. It stops before a character whose bytes
// may run past Size (the per-character decoder takes that one, refilling the
// source), and never splits a surrogate pair. Decoding the same bytes again gives
// the same units.
struct BulkDecoder {
  THxUnicodeReadCharFunc Func;
  uint32_t (*Decode)(const char16_t* Table, const uint8_t* Src, uint32_t Size, uint32_t& Pos, char16_t* Dst,
                     uint32_t Cap);
  const char16_t* Table;
};

// The per-buffer form of a decoder, or nullptr when it has none.
const BulkDecoder* FindBulkDecoder(THxUnicodeReadCharFunc Func);

}  // namespace mv
