/*
 * Converts text between windows-1252, CP437, UTF-16 and UTF-8, and folds or compares 8-bit text
 * without regard to case. Each code page has a forward table of 256 UTF-16 units and a reverse
 * table derived from it, both built on first use and then shared. Conversions between windows-1252
 * and UTF-8 go through UTF-16 unless the text is pure ASCII. Case folding works directly on bytes,
 * either through the accented letters of windows-1252 or, in the ASCII helpers, on A to Z alone.
 */
#include "foundation/ansi.h"

#include <array>

namespace mv {
namespace {

// Entry i belongs to byte 0x80 + i, so entry 0 gives byte 0x80 the euro sign, 0x20AC. Only 0x80 to
// 0x9F need a table, because the other bytes equal their UTF-16 value. All 256 resulting units
// must stay distinct, or the reverse table would lose a byte.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Entry i belongs to byte 0x80 + i, so byte 0xE1 takes entry 0x61, which is 0x00DF. The lower half
// is plain ASCII, control codes included.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

std::array<char16_t, 256> makeCp1252() {
  std::array<char16_t, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = static_cast<char16_t>(b);
  for (int b = 0; b < 32; ++b) t[0x80 + b] = kCp1252High[b];
  return t;
}
std::array<char16_t, 256> makeCp437() {
  std::array<char16_t, 256> t{};
  for (int b = 0; b < 128; ++b) t[b] = static_cast<char16_t>(b);
  for (int b = 0; b < 128; ++b) t[0x80 + b] = kCp437High[b];
  return t;
}

using Reverse = std::array<int, 65536>;

// Inverts a forward table. The array has a slot for each possible char16_t, so lookups need no
// bounds check. If two bytes shared a character, the higher byte would win.
Reverse makeReverse(const std::array<char16_t, 256>& table) {
  Reverse r;
  // Zero is a valid byte, so an empty slot needs a value outside 0 to 255; this is also why the
  // elements are int.
  r.fill(-1);
  for (int b = 0; b < 256; ++b) r[table[b]] = b;
  return r;
}

const std::array<char16_t, 256>& cp1252() {
  static const auto t = makeCp1252();
  return t;
}
const std::array<char16_t, 256>& cp437() {
  static const auto t = makeCp437();
  return t;
}
// The static is built once, on the first call, and calls cp1252() itself, so it does not depend on
// the initialisation order of globals.
const Reverse& cp1252Reverse() {
  static const Reverse r = makeReverse(cp1252());
  return r;
}
const Reverse& cp437Reverse() {
  static const Reverse r = makeReverse(cp437());
  return r;
}

std::u16string decodeBytes(const std::array<char16_t, 256>& t, std::string_view bytes) {
  std::u16string out;
  out.resize(bytes.size());
  // Where char is signed, byte 0x80 would be a negative index without the cast.
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = t[static_cast<unsigned char>(bytes[i])];
  return out;
}

// Writes one byte per UTF-16 unit, so a surrogate pair comes out as two question marks.
std::string encodeBytes(const Reverse& r, std::u16string_view text) {
  std::string out;
  out.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    int b = r[text[i]];
    out[i] = b < 0 ? '?' : static_cast<char>(b);
  }
  return out;
}

// Writes 1 to 4 bytes, with 6 payload bits in each continuation byte. For 0x20AC these are 0xE0 |
// 2, 0x80 | 2 and 0x80 | 0x2C, that is E2 82 AC. The caller must have replaced surrogates and kept
// cp within 0x10FFFF, as nothing is checked here.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

unsigned char upperByte(unsigned char c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  // Accented small letters lie 32 above their capitals. 0xF7 is the division sign and its partner
  // 0xD7 the multiplication sign, so neither is folded.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  // These letters have capitals outside the regular offset. Small letters without a capital in the
  // code page, such as 0xDF, fall through unchanged.
  switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
    default: return c;
  }
}
unsigned char lowerByte(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // The range ends at 0xDE because 0xDF is already a small letter; adding 32 would turn it into
  // 0xFF.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  switch (c) {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
    default: return c;
  }
}

}  // namespace

char16_t ansiCharToUtf16(unsigned char c) { return cp1252()[c]; }

int utf16CharToAnsi(char16_t c) { return cp1252Reverse()[c]; }

std::u16string ansiToUtf16(std::string_view ansi) { return decodeBytes(cp1252(), ansi); }

std::string utf16ToAnsi(std::u16string_view text) { return encodeBytes(cp1252Reverse(), text); }

std::u16string oemToUtf16(std::string_view oem) { return decodeBytes(cp437(), oem); }

std::string utf16ToOem(std::u16string_view text) { return encodeBytes(cp437Reverse(), text); }

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // The length test comes before the read of the next unit, so a high surrogate at the end of
    // the text counts as a lone one.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return out;
}

// Decodes one sequence per pass and consumes at least one byte each time, so the loop ends on any
// input.
std::u16string utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte sets the length, its payload bits and the smallest value that needs that
    // length. C0, C1, F5 and above, and stray continuation bytes match no range and leave len at
    // 0.
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
    if (len == 0) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    int k = 1;
    // On exit k is the number of bytes that fit the sequence, whether it was complete, cut off by
    // the end of the text or broken by a wrong byte.
    for (; k < len && i + k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) break;
      cp = (cp << 6) | (d & 0x3F);
    }
    // The min test rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
    if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      // The byte that broke the sequence is not skipped but decoded on its own, so E2 82 41 gives
      // U+FFFD and then "A".
      i += k;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string ansiToUtf8(std::string_view ansi) {
  // ASCII bytes are the same in both encodings, so such text is copied without the detour through
  // UTF-16.
  bool ascii = true;
  for (char c : ansi)
    if (static_cast<unsigned char>(c) >= 0x80) { ascii = false; break; }
  if (ascii) return std::string(ansi);
  return utf16ToUtf8(ansiToUtf16(ansi));
}

std::string utf8ToAnsi(std::string_view utf8) {
  bool ascii = true;
  for (char c : utf8)
    if (static_cast<unsigned char>(c) >= 0x80) { ascii = false; break; }
  if (ascii) return std::string(utf8);
  return utf16ToAnsi(utf8ToUtf16(utf8));
}

bool isAscii(std::u16string_view text) {
  for (char16_t c : text)
    if (c >= 0x80) return false;
  return true;
}

bool isAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool sameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string ansiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(upperByte(static_cast<unsigned char>(c)));
  return out;
}

std::string ansiLower(std::string_view s) {
  std::string out(s);
  ansiLowerInPlace(out);
  return out;
}

void ansiLowerInPlace(std::string& s) {
  for (char& c : s) c = static_cast<char>(lowerByte(static_cast<unsigned char>(c)));
}

// Orders by folded byte value, not by the alphabet of a language; when one text is a prefix of the
// other, the shorter comes first. Folding to capitals matters for the order: "_" (0x5F) sorts
// after the letters A to Z, but would sort before them if they were folded to small letters.
int compareText(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = upperByte(static_cast<unsigned char>(a[i]));
    unsigned char y = upperByte(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool sameText(std::string_view a, std::string_view b) {
  // Folding maps one byte to one byte, so texts of different length cannot match and the scan can
  // be skipped.
  return a.size() == b.size() && compareText(a, b) == 0;
}

}  // namespace mv
