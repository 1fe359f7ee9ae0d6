#include "html/html_text_writer.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "html/char_classes.h"
#include "html/code_pages.h"

namespace {

using mv::html::isNameChar;
using mv::html::isWhite;

constexpr bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

// ASCII characters that need more than a copy, per kind of output (at most three,
// repeated to fill).
struct mv::html::AsciiMarks {
  std::array<bool, 128> table{};
  char16_t chars[3];
};

namespace {

using Marks = mv::html::AsciiMarks;

constexpr Marks marks(char16_t a, char16_t b, char16_t c) {
  Marks m{{}, {a, b, c}};
  m.table[a] = m.table[b] = m.table[c] = true;
  return m;
}
constexpr Marks kTextMarks = marks(u'&', u'<', u'<');
constexpr Marks kValueMarks = marks(u'&', u'"', u'\'');
// Nothing is marked: U+0080, which is no ASCII, stands in for the three.
constexpr Marks kRawMarks = [] {
  Marks m{{}, {0x80, 0x80, 0x80}};
  return m;
}();

// How many of s[0, limit) from the start are ASCII and not marked; with SSE2 whole
// groups of eight are stored to out as bytes along the way (a group's bytes past
// the count are left there too, inside limit).
uint32_t asciiPrefix(const char16_t* s, uint32_t limit, uint8_t* out, const Marks& m) {
  uint32_t k = 0;
#if defined(__SSE2__)
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  const __m128i ma = _mm_set1_epi16(static_cast<short>(m.chars[0]));
  const __m128i mb = _mm_set1_epi16(static_cast<short>(m.chars[1]));
  const __m128i mc = _mm_set1_epi16(static_cast<short>(m.chars[2]));
  // Stores the eight units at from as bytes; a bit pair per unit that needs more
  // than a copy.
  const auto group = [&](uint32_t from) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + from));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + from), _mm_packus_epi16(v, v));
    __m128i copy = _mm_cmpeq_epi16(_mm_and_si128(v, high), zero);  // ASCII lanes
    copy = _mm_andnot_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, ma), _mm_cmpeq_epi16(v, mb)),
                                         _mm_cmpeq_epi16(v, mc)),
                            copy);
    return static_cast<unsigned>(_mm_movemask_epi8(copy)) ^ 0xFFFFu;
  };
  for (; k + 8 <= limit; k += 8) {
    const unsigned mask = group(k);
    if (mask != 0) return k + static_cast<uint32_t>(__builtin_ctz(mask)) / 2;
  }
  if (k < limit && limit >= 8) {
    // The last group overlaps the one before: its first units, already copied,
    // are stored again as the same bytes and left out of the mask.
    const uint32_t from = limit - 8;
    const unsigned mask = group(from) & ~((1u << (2 * (k - from))) - 1);
    return mask != 0 ? from + static_cast<uint32_t>(__builtin_ctz(mask)) / 2 : limit;
  }
#endif
  for (; k < limit; ++k) {
    const char16_t c = s[k];
    if (c >= 0x80 || m.table[c]) break;
    out[k] = static_cast<uint8_t>(c);
  }
  return k;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The two digits of each byte as they lie in memory, the high one first.
constexpr auto kHexPairs = [] {
  std::array<std::uint16_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) t[b] = std::uint16_t(kHexDigits[b >> 4] | kHexDigits[b & 0xF] << 8);
  return t;
}();
#endif

// The reference to c as writeCharRef writes it, into out (8 bytes at most); its
// length.
inline uint32_t bmpCharRef(uint8_t* out, char16_t c) {
  const uint32_t digits = (35 - static_cast<uint32_t>(__builtin_clz(c | 1u))) / 4;
  out[0] = '&';
  out[1] = '#';
  out[2] = 'x';
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // All four digits in one word, most significant first in memory, then the
  // leading zeros shifted out; ";" overwrites the byte after the last digit.
  const std::uint32_t word = std::uint32_t(kHexPairs[c >> 8]) | std::uint32_t(kHexPairs[c & 0xFF]) << 16;
  const std::uint32_t shifted = word >> (8 * (4 - digits));
  std::memcpy(out + 3, &shifted, 4);
#else
  uint32_t v = c;
  for (uint32_t i = digits; i > 0; --i, v >>= 4) out[2 + i] = static_cast<uint8_t>(kHexDigits[v & 0xF]);
#endif
  out[3 + digits] = ';';
  return 4 + digits;
}

// A run of two or more "-" directly followed by ">": it would end an SSI tag.
bool hasDashRunBeforeGt(std::u16string_view value) {
  std::size_t dashes = 0;
  for (char16_t c : value) {
    if (c == u'>' && dashes >= 2) return true;
    dashes = c == u'-' ? dashes + 1 : 0;
  }
  return false;
}

}  // namespace

uint32_t THxUnicodeHtmlWriter::copyAsciiRun(const char16_t* s, uint32_t i, uint32_t n, const Marks& marked) {
  while (i < n) {
    if (OutputLength >= OutputCapacity) FlushOrGrow();
    const uint32_t limit = std::min(n - i, OutputCapacity - OutputLength);
    const uint32_t k = asciiPrefix(s + i, limit, OutputBuffer + OutputLength, marked);
    OutputLength += k;
    i += k;
    if (k < limit) break;
  }
  return i;
}

template <class Slow>
void THxUnicodeHtmlWriter::writeRuns(const char16_t* s, uint32_t n, const Marks& marked, Slow slow) {
  const bool fast = AsciiAsIs();
  uint32_t i = 0;
  while (i < n) {
    if (fast && s[i] < 0x80 && !marked.table[s[i]]) {
      i = copyAsciiRun(s, i, n, marked);
    } else {
      i += slow(i);
    }
  }
}

void THxUnicodeHtmlWriter::writeAscii(std::string_view S) {
  if (AsciiAsIs()) {
    AppendBytes(S.data(), static_cast<uint32_t>(S.size()));
    return;
  }
  for (char c : S) WriteWideChar(static_cast<char16_t>(c));
}

void THxUnicodeHtmlWriter::writeCharRef(std::uint32_t codePoint) {
  const int digits = codePoint == 0 ? 1 : (35 - __builtin_clz(codePoint)) / 4;
  const auto len = static_cast<uint32_t>(4 + digits);
  char text[16] = {'&', '#', 'x'};
  for (int i = digits - 1; i >= 0; --i, codePoint >>= 4) text[3 + i] = kHexDigits[codePoint & 0xF];
  text[3 + digits] = ';';
  writeAscii(std::string_view(text, len));
}

uint32_t THxUnicodeHtmlWriter::writeOrReference(const char16_t* s, uint32_t i, uint32_t n) {
  const char16_t c = s[i];
  if (isHighSurrogate(c) && i + 1 < n && isLowSurrogate(s[i + 1])) {
    // A pair is one character: one reference to its code point, which a browser
    // reads back (references to the two halves would each read as U+FFFD).
    if (EncodeOne(c)) {
      if (!EncodeOne(s[i + 1])) writeCharRef(s[i + 1]);
    } else {
      writeCharRef(0x10000 + ((std::uint32_t(c) - 0xD800) << 10) + (std::uint32_t(s[i + 1]) - 0xDC00));
    }
    return 2;
  }
  if (!EncodeOne(c)) writeCharRef(c);
  return 1;
}

uint32_t THxUnicodeHtmlWriter::writeOther(const char16_t* s, uint32_t i, uint32_t n) {
  // The characters from U+0080 up that follow take the same rule: all in one go.
  const mv::ByteEncodeTable* table = AsciiAsIs() ? ByteTable() : nullptr;
  uint32_t j = i;
  do {
    if (table != nullptr) {
      // Bytes and BMP references straight into the output while it has room; the
      // rare characters below take the general way.
      uint8_t* out = OutputBuffer + OutputLength;
      uint8_t* const end = OutputBuffer + OutputCapacity;
      for (; j < n && end - out >= 8; ++j) {
        const char16_t c = s[j];
        if (c < 0x80 || c == 0xFFFD || (c == 0xA4 && EscapeCurrencySign) || (c >= 0xD800 && c <= 0xDFFF) ||
            (c == PlaceholderSign && PlaceholderSigns))
          break;
        const uint8_t b = (*table)(c);
        if (b != 0) {
          *out++ = b;
        } else {
          out += bmpCharRef(out, c);
        }
      }
      OutputLength = static_cast<uint32_t>(out - OutputBuffer);
      if (j > i && (j >= n || s[j] < 0x80)) break;
    }
    const char16_t c = s[j];
    if (c == 0xFFFD) {
      if (KeepReplacementChar)
        writeCharRef(c);
      else
        WriteInvalidChar();
      ++j;
    } else if (c == 0xA4 && EscapeCurrencySign) {
      writeCharRef(c);
      ++j;
    } else if (c == PlaceholderSign && PlaceholderSigns) {
      AppendByte(0xA4);
      ++j;
    } else if (isHighSurrogate(c)) {
      j += writeOrReference(s, j, n);
    } else {
      if (!EncodeOne(c)) writeCharRef(c);
      ++j;
    }
  } while (j < n && s[j] >= 0x80);
  return j - i;
}

void THxUnicodeHtmlWriter::WriteHtmlText(const char16_t* Chars, uint32_t Count) {
  writeRuns(Chars, Count, kTextMarks, [&](uint32_t i) -> uint32_t {
    const char16_t c = Chars[i];
    if (c == u'&') {
      writeAscii("&amp;");
    } else if (c == u'<') {
      writeAscii("&lt;");
    } else {
      return writeOther(Chars, i, Count);
    }
    return 1;
  });
}

void THxUnicodeHtmlWriter::writeRawChars(const char16_t* s, uint32_t n, bool afterBackslash) {
  const bool escape = RawTextEscape != THxRawTextEscape::None;
  if (!PlaceholderSigns && !EscapeCurrencySign && !escape) {
    WriteBuffer(s, n);
    return;
  }
  uint32_t from = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const bool sign = PlaceholderSigns && s[i] == PlaceholderSign;
    const bool pairedCurrency = EscapeCurrencySign && s[i] == 0xA4 && i > 0 && s[i - 1] == 0xA4;
    if (sign || pairedCurrency) {
      WriteBuffer(s + from, i - from);
      if (sign)
        AppendByte(0xA4);
      else
        writeCharRef(0xA4);
      from = i + 1;
    } else if (escape && s[i] >= 0x80) {
      WriteBuffer(s + from, i - from);
      // The backslashes right before the character, back into the text before s.
      uint32_t k = i;
      while (k > 0 && s[k - 1] == u'\\') --k;
      const bool odd = ((i - k) % 2 == 1) != (k == 0 && afterBackslash);
      i += writeRawEscaped(s, i, n, odd) - 1;
      from = i + 1;
    }
  }
  WriteBuffer(s + from, n - from);
}

uint32_t THxUnicodeHtmlWriter::writeRawEscaped(const char16_t* s, uint32_t i, uint32_t n, bool afterBackslash) {
  const char16_t c = s[i];
  char32_t codePoint = c;
  uint32_t used = 1;
  if (isHighSurrogate(c) && i + 1 < n && isLowSurrogate(s[i + 1])) {
    codePoint = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00);
    used = 2;
  } else if (EncodeOne(c)) {
    return 1;
  }
  std::string escaped;
  mv::html::appendTextEscape(escaped, RawTextEscape, codePoint, afterBackslash);
  writeAscii(escaped);
  return used;
}

void THxUnicodeHtmlWriter::writeRaw(const char16_t* Chars, uint32_t Count) {
  if (!AsciiAsIs()) {
    writeRawChars(Chars, Count, false);
    return;
  }
  if (Count <= 16 && OutputCapacity - OutputLength >= Count) {
    // A name, most likely: all ASCII goes out as it is.
    uint8_t* out = OutputBuffer + OutputLength;
    uint32_t k = 0;
    while (k < Count && Chars[k] < 0x80) {
      out[k] = static_cast<uint8_t>(Chars[k]);
      ++k;
    }
    if (k == Count) {
      OutputLength += Count;
      return;
    }
  }
  writeRuns(Chars, Count, kRawMarks, [&](uint32_t i) -> uint32_t {
    uint32_t end = i + 1;
    while (end < Count && Chars[end] >= 0x80) ++end;
    uint32_t k = i;
    while (k > 0 && Chars[k - 1] == u'\\') --k;
    // A run starts after an ASCII character, so a pair of signs never spans two.
    writeRawChars(Chars + i, end - i, (i - k) % 2 == 1);
    return end - i;
  });
}

void THxUnicodeHtmlWriter::writeValueChars(std::u16string_view value, Family family, bool quoted,
                                           char16_t enclosing) {
  const char16_t* s = value.data();
  auto n = static_cast<uint32_t>(value.size());
  // SSI tags read a backslash before the closing quote as an escaped quote: a
  // final backslash goes out as a reference.
  const bool finalBackslash = quoted && family == Family::Ssi && value.back() == u'\\';
  if (finalBackslash) --n;
  writeRuns(s, n, kValueMarks, [&](uint32_t i) -> uint32_t {
    const char16_t c = s[i];
    if (c == u'&') {
      // In an HTML tag "&{" starts a script entity and stays as written.
      if (family == Family::Html && i + 1 < n && s[i + 1] == u'{')
        WriteWideChar(c);
      else
        writeAscii("&amp;");
    } else if (c != 0 && c == enclosing) {
      writeAscii(c == u'\'' ? "&apos;" : "&quot;");
    } else {
      return writeOther(s, i, n);
    }
    return 1;
  });
  if (finalBackslash) writeCharRef(u'\\');
}

bool THxUnicodeHtmlWriter::writeAttributeValue(std::u16string_view value, THxQuoteTags quoteTags, Family family) {
  if (value.empty()) return family != Family::Html;
  WriteWideChar(u'=');
  bool bare = false;
  switch (quoteTags) {
    case qtAlways:
      break;
    case qtSpecialChars:
      bare = true;
      for (char16_t c : value) {
        if (!isNameChar(c)) {
          bare = false;
          break;
        }
      }
      break;
    case qtWhiteSpace:
      bare = std::none_of(value.begin(), value.end(), isWhite) && value[0] != u'"' && value[0] != u'\'';
      // A bare ">" would end an HTML or custom tag (both read values alike), a
      // bare "-->" an SSI tag.
      if (family == Family::Ssi)
        bare = bare && !hasDashRunBeforeGt(value);
      else
        bare = bare && value.find(u'>') == std::u16string_view::npos;
      break;
  }
  if (bare) {
    writeValueChars(value, family, false, 0);
    return true;
  }
  std::size_t quotes = 0, apostrophes = 0;
  for (char16_t c : value) {
    quotes += c == u'"';
    apostrophes += c == u'\'';
  }
  char16_t enclosing;
  char16_t escaped = 0;
  if (quotes == 0) {
    enclosing = u'"';
  } else if (apostrophes == 0) {
    enclosing = u'\'';
  } else {
    enclosing = quotes > apostrophes ? u'\'' : u'"';
    escaped = enclosing;
  }
  WriteWideChar(enclosing);
  writeValueChars(value, family, true, escaped);
  WriteWideChar(enclosing);
  return false;
}

bool THxUnicodeHtmlWriter::WriteHtmlAttributeValue(std::u16string_view Value, THxQuoteTags QuoteTags) {
  return writeAttributeValue(Value, QuoteTags, Family::Html);
}

bool THxUnicodeHtmlWriter::WriteCustomAttributeValue(std::u16string_view Value, THxQuoteTags QuoteTags) {
  return writeAttributeValue(Value, QuoteTags, Family::Custom);
}

bool THxUnicodeHtmlWriter::WriteSsiAttributeValue(std::u16string_view Value, THxQuoteTags QuoteTags) {
  return writeAttributeValue(Value, QuoteTags, Family::Ssi);
}
