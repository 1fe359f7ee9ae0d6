#pragma once
// The East Asian multi-byte character sets, decoded through tables that the
// system's converter (iconv) fills on first use. Each set is read as browsers read
// its name: EUC-KR as windows-949, Shift_JIS as windows-31J, Big5 with the HKSCS
// extension. Malformed input decodes to U+FFFD; an ASCII byte after a lead byte
// that makes no character is left to start the next character.

#include "html/unicode_reader.h"

// EUC-KR and windows-949 (CP949).
bool ReadCharEucKr(THxUnicodeReader& Reader, char16_t& Ch);
// Shift_JIS and windows-31J (CP932).
bool ReadCharShiftJis(THxUnicodeReader& Reader, char16_t& Ch);
// EUC-JP, with JIS X 0212 after 0x8F.
bool ReadCharEucJp(THxUnicodeReader& Reader, char16_t& Ch);
// ISO-2022-JP (RFC 1468, with JIS X 0212 and half-width katakana): its mode lives in
// the reader's DecoderState.
bool ReadCharIso2022Jp(THxUnicodeReader& Reader, char16_t& Ch);
// Big5 and Big5-HKSCS.
bool ReadCharBig5(THxUnicodeReader& Reader, char16_t& Ch);

namespace mv::html {
// The system's converter can fill the decoder's tables (always true for a decoder
// that needs none).
bool decoderAvailable(THxUnicodeReadCharFunc Decoder);
}  // namespace mv::html
