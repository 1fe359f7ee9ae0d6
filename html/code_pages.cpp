/*
 * Converts bytes of the supported character sets to UTF-16 units, and units back to single bytes.
 * A set decoded here has two forms: a ReadChar function that takes one character from the reader,
 * which refills its source as needed, and a block function that works on one buffer and stops
 * before a character that may be cut off. Both forms must consume the same bytes and give the same
 * units, so they share the helpers that judge a complete sequence. FindBulkDecoder links the forms
 * by function pointer. For a surrogate pair the block form writes both units at once, while the
 * ReadChar form returns the high one and parks the low one in the reader for the next call.
 */
#include "html/code_pages.h"

#include "html/code_page_tables.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool isLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// ---------------------------------------------------------------- single bytes

uint32_t decodeLatin1Block(const char16_t*, const uint8_t* src, uint32_t size, uint32_t& pos, char16_t* dst,
                           uint32_t cap) {
  // The test keeps size - pos from wrapping round when pos is at or past the end. With size 10,
  // pos 7 and cap 2 this gives 2.
  const uint32_t n = pos < size ? std::min(size - pos, cap) : 0;
  // Latin-1 byte values are the code points U+0000 to U+00FF, so widening the byte is the whole
  // conversion.
  for (uint32_t i = 0; i < n; ++i) dst[i] = src[pos + i];
  pos += n;
  return n;
}

// A byte indexes a table of 256 units directly, so no range test is needed, and since each byte is
// a whole character nothing can be cut off at the buffer's end.
uint32_t decodeTableBlock(const char16_t* table, const uint8_t* src, uint32_t size, uint32_t& pos, char16_t* dst,
                          uint32_t cap) {
  const uint32_t n = pos < size ? std::min(size - pos, cap) : 0;
  for (uint32_t i = 0; i < n; ++i) dst[i] = table[src[pos + i]];
  pos += n;
  return n;
}

// Leaves ch unchanged when the input has ended.
bool readByTable(THxUnicodeReader& reader, char16_t& ch, const char16_t* table) {
  uint8_t b;
  if (!reader.TakeByte(b)) return false;
  ch = table[b];
  return true;
}

// Computed at compile time. Bytes from 0x80 up are not ASCII and become U+FFFD, which lets
// US-ASCII use the same table code as the other single-byte sets.
constexpr auto kUsAsciiTable = [] {
  std::array<char16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) t[i] = i < 0x80 ? static_cast<char16_t>(i) : kReplacement;
  return t;
}();

// ---------------------------------------------------------------- UTF-8

// Continuation bytes a lead byte from 0xC0 up expects, and the bits it carries.
int utf8Continuations(uint8_t b) { return b < 0xE0 ? 1 : b < 0xF0 ? 2 : b < 0xF8 ? 3 : b < 0xFC ? 4 : 5; }
// The mask shrinks by one bit per continuation byte: 0xE2 expects two, so 0x3F becomes 0x0F and
// the lead gives 2.
uint32_t utf8LeadBits(uint8_t b, int continuations) { return b & (0x3Fu >> continuations); }

// The two units of a code point from U+10000 to U+10FFFF.
int surrogatePair(uint32_t codePoint, char16_t* out) {
  // U+1F600 leaves 0xF600 here; its top ten bits are 0x3D and its low ten 0x200, giving D83D DE00.
  codePoint -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (codePoint >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
  return 2;
}

// Copies the ASCII bytes from src[p] on: sixteen at a time with SSE2 (storing all
// sixteen units and keeping those before the first non-ASCII byte), else eight.
void asciiRun(const uint8_t* src, uint32_t size, uint32_t& p, char16_t* dst, uint32_t cap, uint32_t& n) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // Room for sixteen units is required even if fewer are kept, because both stores below write in
  // full.
  while (size - p >= 16 && cap - n >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + p));
    // Interleaving with zero bytes widens each byte to a 16-bit unit, the byte being the low half.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n + 8), _mm_unpackhi_epi8(bytes, zero));
    const int high = _mm_movemask_epi8(bytes);
    // Bit i of the mask is the top bit of byte i, so the lowest set bit gives the number of ASCII
    // bytes in front. The count of trailing zeros is undefined for 0, hence the test first.
    if (high != 0) {
      const auto ascii = static_cast<uint32_t>(__builtin_ctz(static_cast<unsigned>(high)));
      p += ascii;
      n += ascii;
      return;
    }
    p += 16;
    n += 16;
  }
#endif
  for (;;) {
    while (size - p >= 8 && cap - n >= 8) {
      uint64_t word;
      std::memcpy(&word, src + p, 8);
      // A set top bit in one of the eight bytes means non-ASCII, whatever the byte order of the
      // machine. The loop then ends and the bytes before it are copied singly below.
      if ((word & 0x8080808080808080ull) != 0) break;
      for (int i = 0; i < 8; ++i) dst[n + i] = src[p + i];
      p += 8;
      n += 8;
    }
    if (p >= size || n >= cap || src[p] >= 0x80) return;
    dst[n++] = src[p++];
  }
}

// The units of a complete sequence: 1, or 2 for a pair.
int utf8Units(int continuations, uint32_t value, char16_t* out) {
  switch (continuations) {
    // Two bytes can carry values below 0x80, as in C0 80, but that form is over-long and gives one
    // U+FFFD.
    case 1:
      out[0] = value < 0x80 ? kReplacement : static_cast<char16_t>(value);
      return 1;
    case 2:  // over-long forms and encoded surrogates are malformed
      out[0] = value < 0x800 || (value >= 0xD800 && value <= 0xDFFF) ? kReplacement : static_cast<char16_t>(value);
      return 1;
    case 3:
      // F4 90 80 80 yields 0x110000 and F0 8F BF BF yields 0xFFFF; both are out of range and fall
      // through to U+FFFD.
      if (value >= 0x10000 && value <= 0x10FFFF) return surrogatePair(value, out);
      [[fallthrough]];
    // Five- and six-byte forms end here: they are read to their full length and count as one
    // malformed character.
    default:
      out[0] = kReplacement;
      return 1;
  }
}

uint32_t decodeUtf8Block(const char16_t*, const uint8_t* src, uint32_t size, uint32_t& pos, char16_t* dst,
                         uint32_t cap) {
  uint32_t n = 0;
  uint32_t p = pos;
  while (n < cap && p < size) {
    const uint8_t b = src[p];
    if (b < 0x80) {
      // Skips the set-up of asciiRun when the run is just this byte.
      if (size - p >= 2 && src[p + 1] >= 0x80) {
        dst[n++] = b;  // one ASCII character between others, a space between words
        ++p;
      } else {
        asciiRun(src, size, p, dst, cap, n);
      }
      continue;
    }
    // Well-formed two- and three-byte sequences wholly in the buffer, directly.
    if (b >= 0xC2 && b < 0xE0 && size - p >= 2 && (src[p + 1] & 0xC0) == 0x80) {
      dst[n++] = static_cast<char16_t>((b & 0x1Fu) << 6 | (src[p + 1] & 0x3Fu));
      p += 2;
      continue;
    }
    if (b >= 0xE0 && b < 0xF0 && size - p >= 3 && (src[p + 1] & 0xC0) == 0x80 && (src[p + 2] & 0xC0) == 0x80) {
      const uint32_t value = (b & 0x0Fu) << 12 | (src[p + 1] & 0x3Fu) << 6 | (src[p + 2] & 0x3Fu);
      // A value refused here is not handled on the spot: control goes on to the general path,
      // which reads the same three bytes again and lets utf8Units make one U+FFFD of them.
      if (value >= 0x800 && (value < 0xD800 || value > 0xDFFF)) {
        dst[n++] = static_cast<char16_t>(value);
        p += 3;
        continue;
      }
    }
    // A continuation byte with no lead before it is malformed by itself, so 80 BF gives two
    // U+FFFD.
    if (b < 0xC0) {
      dst[n++] = kReplacement;
      ++p;
      continue;
    }
    const int continuations = utf8Continuations(b);
    uint32_t value = utf8LeadBits(b, continuations);
    uint32_t q = p + 1;
    bool malformed = false;
    for (int k = 0; k < continuations; ++k, ++q) {
      if (q >= size) {
        // Goes back to the lead byte, not to q, so that the per-character decoder sees the
        // sequence from its start. For 78 E2 82 the x is written and pos ends at 1.
        pos = p;  // the sequence may go on past the buffer: left to ReadCharUtf8
        return n;
      }
      // q stays on the offending byte: C3 28 gives U+FFFD and then the parenthesis.
      if ((src[q] & 0xC0) != 0x80) {
        malformed = true;
        break;
      }
      value = (value << 6) | (src[q] & 0x3F);
    }
    if (malformed) {
      dst[n++] = kReplacement;  // the byte that broke the sequence starts the next one
    } else {
      char16_t units[2];
      const int count = utf8Units(continuations, value, units);
      // A pair that does not fit leaves p at its lead byte, to be decoded again by a later call.
      // With one unit of room the result can therefore be 0 although input remains.
      if (cap - n < static_cast<uint32_t>(count)) break;
      dst[n++] = units[0];
      if (count == 2) dst[n++] = units[1];
    }
    p = q;
  }
  pos = p;
  return n;
}

// ---------------------------------------------------------------- UTF-16

template <bool BigEndian>
uint32_t unitAt(const uint8_t* s) {
  return BigEndian ? (uint32_t{s[0]} << 8 | s[1]) : (uint32_t{s[1]} << 8 | s[0]);
}

template <bool BigEndian>
uint32_t decodeUtf16Block(const char16_t*, const uint8_t* src, uint32_t size, uint32_t& pos, char16_t* dst,
                          uint32_t cap) {
  uint32_t n = 0;
  uint32_t p = pos;
  // Asks for a whole unit; an odd last byte is left to the per-character decoder, which can tell
  // whether more input follows.
  while (n < cap && p + 2 <= size) {
    const uint32_t unit = unitAt<BigEndian>(src + p);
    if (unit < 0xD800 || unit > 0xDFFF) {
      dst[n++] = static_cast<char16_t>(unit);
      p += 2;
    } else if (unit >= 0xDC00) {
      // A low surrogate reached here has no high one before it, as the branch below consumes both
      // halves of a pair.
      dst[n++] = kReplacement;
      p += 2;
    } else {
      if (size - p < 4) break;  // its partner may lie past the buffer
      const uint32_t low = unitAt<BigEndian>(src + p + 2);
      if (isLowSurrogate(low)) {
        // Both halves or neither: p still points at the high surrogate, so the pair is decoded
        // later.
        if (cap - n < 2) break;
        dst[n++] = static_cast<char16_t>(unit);
        dst[n++] = static_cast<char16_t>(low);
        p += 4;
      } else {
        dst[n++] = kReplacement;  // the unit after a lone high surrogate is a character of its own
        p += 2;
      }
    }
  }
  pos = p;
  return n;
}

template <bool BigEndian>
bool takeUnit(THxUnicodeReader& reader, uint32_t& unit) {
  uint8_t b[2];
  // The first byte stays consumed when the second is missing, so an input ending in half a unit
  // gives no character for it.
  if (!reader.TakeByte(b[0]) || !reader.TakeByte(b[1])) return false;
  unit = unitAt<BigEndian>(b);
  return true;
}

// After a high surrogate: takes the next unit when it is a low surrogate and parks
// it as the pending unit; any other unit stays in place to start the next character.
// Returns 1 for a pair, 0 for a lone high surrogate, -1 when the input ends before
// a whole unit follows (then the high surrogate gives nothing, in either byte order).
template <bool BigEndian>
int takeLowSurrogate(THxUnicodeReader& reader) {
  // Peeking brings both bytes into the source buffer before either is consumed, so the unit can be
  // read in place even when a refill falls between them.
  const uint32_t have = reader.PeekBytes(2);
  if (have == 0) return -1;
  if (have == 1) {
    ++reader.SourceBufferPos;  // an odd final byte
    return -1;
  }
  const uint32_t unit = unitAt<BigEndian>(reader.SourceBuffer + reader.SourceBufferPos);
  if (!isLowSurrogate(unit)) return 0;
  reader.SourceBufferPos += 2;
  reader.SetPendingUnit(static_cast<char16_t>(unit));
  return 1;
}

template <bool BigEndian>
bool readUtf16(THxUnicodeReader& reader, char16_t& ch) {
  // Must come before any new input is read, or the low half of the previous pair would be
  // delivered out of order.
  if (reader.TakePendingUnit(ch)) return true;
  uint32_t unit;
  if (!takeUnit<BigEndian>(reader, unit)) return false;
  if (unit < 0xD800 || unit > 0xDFFF) {
    ch = static_cast<char16_t>(unit);
  } else if (unit >= 0xDC00) {
    ch = kReplacement;
  } else {
    const int pair = takeLowSurrogate<BigEndian>(reader);
    // The high surrogate has already been consumed, but the input ended after it, so it is dropped
    // without a U+FFFD.
    if (pair < 0) return false;
    ch = pair != 0 ? static_cast<char16_t>(unit) : kReplacement;
  }
  return true;
}


// ---------------------------------------------------------------- GB 18030

constexpr uint32_t kGbTwoByteTrails = 190;
constexpr uint32_t kGbBmpFourByteCodes = 39420;     // 81 30 81 30 .. 84 31 A4 39
constexpr uint32_t kGbSupplementaryFirst = 189000;  // 90 30 81 30 = U+10000

bool isDigit(uint8_t b) { return b >= 0x30 && b <= 0x39; }
bool isGbTwoByteTrail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE); }

char16_t gbTwoByte(uint8_t b1, uint8_t b2) {
  // There are 190 trails per lead byte: 63 from 40 to 7E and 127 from 80 to FE. Trails above the
  // gap at 7F move down by one, so B0 A1 is entry 47 * 190 + 97 - 1 = 9026. The caller has checked
  // that b1 lies in 81 to FE and b2 is a trail.
  return mv::kGb18030TwoByteTable[(b1 - 0x81u) * kGbTwoByteTrails + (b2 - 0x40u) - (b2 > 0x7F ? 1 : 0)];
}

// The four-byte codes of the BMP take, in order, the code points from U+0080 that
// are neither surrogates nor reached by a two-byte code.
const char16_t* gbFourByteTable() {
  // Built on the first four-byte code of the BMP and kept from then on; initialisation of a local
  // static is thread-safe.
  static const auto table = [] {
    // Static storage keeps these 65536 flags off the stack.
    static bool twoByte[0x10000] = {};
    for (char16_t c : mv::kGb18030TwoByteTable) twoByte[c] = true;
    std::array<char16_t, kGbBmpFourByteCodes> t{};
    uint32_t n = 0;
    // The counts fit: 65536 less 128 ASCII characters, 2048 surrogates and 126 * 190 = 23940
    // two-byte characters leaves the 39420 entries of the table.
    for (uint32_t c = 0x80; c <= 0xFFFF && n < t.size(); ++c)
      if (!twoByte[c] && (c < 0xD800 || c > 0xDFFF)) t[n++] = static_cast<char16_t>(c);
    return t;
  }();
  return table.data();
}

int gbFourByte(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, char16_t* out) {
  // A mixed-radix number whose second and fourth digits run to 10 and whose third runs to 126. For
  // 81 35 F4 37 it is ((0 * 10 + 5) * 126 + 115) * 10 + 7 = 7457. The bytes must have been
  // range-checked, since the subtractions are unsigned.
  const uint32_t index = (((b1 - 0x81u) * 10 + (b2 - 0x30u)) * 126 + (b3 - 0x81u)) * 10 + (b4 - 0x30u);
  if (index < kGbBmpFourByteCodes) {
    out[0] = gbFourByteTable()[index];
    return 1;
  }
  // The last code accepted is E3 32 9A 35, index 1237575, which lies 0xFFFFF past the first and
  // gives U+10FFFF. Indexes between the two ranges or above the second become U+FFFD.
  if (index >= kGbSupplementaryFirst && index - kGbSupplementaryFirst <= 0xFFFFF)
    return surrogatePair(0x10000 + index - kGbSupplementaryFirst, out);
  out[0] = kReplacement;
  return 1;
}

uint32_t decodeGb18030Block(const char16_t*, const uint8_t* src, uint32_t size, uint32_t& pos, char16_t* dst,
                            uint32_t cap) {
  uint32_t n = 0;
  uint32_t p = pos;
  while (n < cap && p < size) {
    const uint8_t b1 = src[p];
    if (b1 < 0x80) {
      asciiRun(src, size, p, dst, cap, n);
      continue;
    }
    if (b1 == 0x80 || b1 == 0xFF) {
      dst[n++] = kReplacement;
      ++p;
      continue;
    }
    if (size - p < 2) break;  // the rest may lie past the buffer
    const uint8_t b2 = src[p + 1];
    if (isGbTwoByteTrail(b2)) {
      dst[n++] = gbTwoByte(b1, b2);
      p += 2;
    } else if (!isDigit(b2)) {
      // A bad second byte is consumed together with the lead: 81 7F 61 gives U+FFFD and a.
      // ReadCharGB18030 has to take the same number of bytes in each malformed case.
      dst[n++] = kReplacement;
      p += 2;
    } else {
      if (size - p < 3) break;
      const uint8_t b3 = src[p + 2];
      if (b3 < 0x81 || b3 > 0xFE) {
        dst[n++] = kReplacement;
        p += 3;
        continue;
      }
      if (size - p < 4) break;
      const uint8_t b4 = src[p + 3];
      // The default stands when the fourth byte is not a digit; all four bytes then count as one
      // malformed character.
      char16_t units[2] = {kReplacement, 0};
      const int count = isDigit(b4) ? gbFourByte(b1, b2, b3, b4, units) : 1;
      if (cap - n < static_cast<uint32_t>(count)) break;
      dst[n++] = units[0];
      if (count == 2) dst[n++] = units[1];
      p += 4;
    }
  }
  pos = p;
  return n;
}

}  // namespace

// ---------------------------------------------------------------- decoders

bool ReadCharUsAscii(THxUnicodeReader& Reader, char16_t& Ch) { return readByTable(Reader, Ch, kUsAsciiTable.data()); }

bool ReadCharUtf8(THxUnicodeReader& Reader, char16_t& Ch) {
  if (Reader.TakePendingUnit(Ch)) return true;
  uint8_t b;
  if (!Reader.TakeByte(b)) return false;
  if (b < 0x80) {
    Ch = b;
    return true;
  }
  if (b < 0xC0) {
    Ch = kReplacement;
    return true;
  }
  const int continuations = utf8Continuations(b);
  uint32_t value = utf8LeadBits(b, continuations);
  for (int k = 0; k < continuations; ++k) {
    uint8_t c;
    // Peeks instead of taking, so a byte that breaks the sequence remains for the next call. If
    // the input ends here the partial sequence gives no character at all.
    if (!Reader.PeekByte(c)) return false;
    if ((c & 0xC0) != 0x80) {
      Ch = kReplacement;
      return true;
    }
    ++Reader.SourceBufferPos;
    value = (value << 6) | (c & 0x3F);
  }
  char16_t units[2];
  if (utf8Units(continuations, value, units) == 2) Reader.SetPendingUnit(units[1]);
  Ch = units[0];
  return true;
}

bool ReadCharUtf16BE(THxUnicodeReader& Reader, char16_t& Ch) { return readUtf16<true>(Reader, Ch); }
bool ReadCharUtf16LE(THxUnicodeReader& Reader, char16_t& Ch) { return readUtf16<false>(Reader, Ch); }

bool ReadCharGB18030(THxUnicodeReader& Reader, char16_t& Ch) {
  if (Reader.TakePendingUnit(Ch)) return true;
  uint8_t b1, b2, b3, b4;
  if (!Reader.TakeByte(b1)) return false;
  if (b1 < 0x80) {
    Ch = b1;
    return true;
  }
  // Set in advance so that the early returns of true below deliver U+FFFD for malformed codes.
  Ch = kReplacement;
  if (b1 == 0x80 || b1 == 0xFF) return true;
  if (!Reader.TakeByte(b2)) return false;
  if (isGbTwoByteTrail(b2)) {
    Ch = gbTwoByte(b1, b2);
    return true;
  }
  if (!isDigit(b2)) return true;
  if (!Reader.TakeByte(b3)) return false;
  if (b3 < 0x81 || b3 > 0xFE) return true;
  if (!Reader.TakeByte(b4)) return false;
  if (!isDigit(b4)) return true;
  char16_t units[2];
  if (gbFourByte(b1, b2, b3, b4, units) == 2) Reader.SetPendingUnit(units[1]);
  Ch = units[0];
  return true;
}

// The same list of names drives the declarations, these definitions and the rows of kBulkDecoders,
// so a new page needs an entry in the list and a table named to match.
#define MV_DEFINE_SINGLE_BYTE_DECODER(Name) \
  bool ReadChar##Name(THxUnicodeReader& Reader, char16_t& Ch) { return readByTable(Reader, Ch, mv::k##Name##Table); }
MV_SINGLE_BYTE_CODE_PAGES(MV_DEFINE_SINGLE_BYTE_DECODER)
#undef MV_DEFINE_SINGLE_BYTE_DECODER

// ---------------------------------------------------------------- encoders

namespace {

// Two-level byte tables: one page of 256 bytes per high byte that has characters,
// the same empty page for the others.
struct ByteEncodeTables {
  // A 0 in a page means that the character has no byte; U+0000 is the one character for which 0 is
  // the real answer.
  uint8_t empty[256] = {};
  uint8_t latin1[256] = {};
  // One page for each distinct high byte among the page's characters, handed out in order of first
  // use by set below.
  uint8_t windows1258[8][256] = {};
  // Both tables hold pointers into this same object, so it must stay where it was built: a copy
  // would still point at the original's pages.
  mv::ByteEncodeTable latin1Table{};
  mv::ByteEncodeTable windows1258Table{};

  ByteEncodeTables() {
    for (unsigned i = 0; i < 256; ++i) latin1[i] = static_cast<uint8_t>(i);
    // With each entry pointing at some page, a lookup needs no null test.
    std::fill(std::begin(latin1Table.Pages), std::end(latin1Table.Pages), empty);
    latin1Table.Pages[0] = latin1;
    std::fill(std::begin(windows1258Table.Pages), std::end(windows1258Table.Pages), empty);
    uint8_t* pages[256] = {};
    unsigned used = 0;
    const auto set = [&](char16_t c, uint8_t b) {
      // A reference, so that the page chosen below is remembered for later characters with the
      // same high byte. U+20AC goes to page 0x20, offset 0xAC, with the value 0x80.
      uint8_t*& page = pages[c >> 8];
      if (page == nullptr) {
        page = windows1258[used++];
        windows1258Table.Pages[c >> 8] = page;
      }
      page[c & 0xFF] = b;
    };
    for (char16_t c = 0; c < 0x80; ++c) set(c, static_cast<uint8_t>(c));
    for (const mv::CodePageByte& e : mv::kWindows1258Bytes) set(e.Char, e.Byte);
  }
};

const ByteEncodeTables& byteEncodeTables() {
  static const ByteEncodeTables tables;
  return tables;
}

}  // namespace

bool WriteCharWindows1258(THxUnicodeWriter& Writer, char16_t Ch) {
  const uint8_t b = byteEncodeTables().windows1258Table(Ch);
  // Tells a refused character from U+0000, whose byte really is 0. A refusal writes nothing.
  if (b == 0 && Ch != 0) return false;
  Writer.AppendByte(b);
  return true;
}

// ---------------------------------------------------------------- block forms

namespace mv {

namespace {
// Each row pairs a decoder with the block function that must match it; the table is null for block
// functions that ignore it.
const BulkDecoder kBulkDecoders[] = {
    {ReadCharLatin1, decodeLatin1Block, nullptr},
    {ReadCharUtf8, decodeUtf8Block, nullptr},
    {ReadCharUsAscii, decodeTableBlock, kUsAsciiTable.data()},
    {ReadCharUtf16BE, decodeUtf16Block<true>, nullptr},
    {ReadCharUtf16LE, decodeUtf16Block<false>, nullptr},
    {ReadCharGB18030, decodeGb18030Block, nullptr},
#define MV_SINGLE_BYTE_BLOCK(Name) {ReadChar##Name, decodeTableBlock, k##Name##Table},
    MV_SINGLE_BYTE_CODE_PAGES(MV_SINGLE_BYTE_BLOCK)
#undef MV_SINGLE_BYTE_BLOCK
};
}  // namespace

// Compares addresses, so a function that merely forwards to a built-in decoder is not found and
// gets nullptr. The result points into a constant array and stays valid.
const BulkDecoder* FindBulkDecoder(THxUnicodeReadCharFunc Func) {
  for (const BulkDecoder& d : kBulkDecoders)
    if (d.Func == Func) return &d;
  return nullptr;
}

// Whoever uses the table must make the same distinction as WriteCharWindows1258: 0 means refused
// unless the character is U+0000.
const ByteEncodeTable* FindByteEncodeTable(THxUnicodeWriteCharFunc Func) {
  if (Func == WriteCharLatin1) return &byteEncodeTables().latin1Table;
  if (Func == WriteCharWindows1258) return &byteEncodeTables().windows1258Table;
  return nullptr;
}

}  // namespace mv
