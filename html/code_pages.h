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
