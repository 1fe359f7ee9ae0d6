#include "html/html_text_writer.h"

#include <algorithm>
#include <array>

#include "html/char_classes.h"
#include "html/code_pages.h"

namespace {

using mv::html::isNameChar;
using mv::html::isWhite;

constexpr bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// ASCII characters that need more than a copy, per kind of output.
constexpr std::array<bool, 128> marks(std::u16string_view chars) {
  std::array<bool, 128> table{};
  for (char16_t c : chars) table[c] = true;
  return table;
}
constexpr auto kTextMarks = marks(u"&<");
constexpr auto kValueMarks = marks(u"&\"'");
constexpr auto kRawMarks = marks(u"");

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

bool THxUnicodeHtmlWriter::asciiAsIs() const {
  return WriteChar() == WriteCharLatin1 || WriteChar() == WriteCharWindows1258;
}

uint32_t THxUnicodeHtmlWriter::copyAsciiRun(const char16_t* s, uint32_t i, uint32_t n, const bool* marked) {
  while (i < n) {
    if (OutputLength >= OutputCapacity) FlushOrGrow();
    uint8_t* out = OutputBuffer + OutputLength;
    const uint32_t limit = std::min(n - i, OutputCapacity - OutputLength);
    uint32_t k = 0;
    while (k < limit) {
      const char16_t c = s[i + k];
      if (c >= 0x80 || marked[c]) break;
      out[k] = static_cast<uint8_t>(c);
      ++k;
    }
    OutputLength += k;
    i += k;
    if (k < limit) break;
  }
  return i;
}

template <class Slow>
void THxUnicodeHtmlWriter::writeRuns(const char16_t* s, uint32_t n, const bool* marked, Slow slow) {
  const bool fast = asciiAsIs();
  uint32_t i = 0;
  while (i < n) {
    if (fast) {
      i = copyAsciiRun(s, i, n, marked);
      if (i >= n) break;
    }
    i += slow(i);
  }
}

void THxUnicodeHtmlWriter::writeAscii(std::string_view S) {
  for (char c : S) WriteWideChar(static_cast<char16_t>(c));
}

void THxUnicodeHtmlWriter::writeCharRef(std::uint32_t codePoint) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char digits[8];
  int count = 0;
  do {
    digits[count++] = kHex[codePoint & 0xF];
    codePoint >>= 4;
  } while (codePoint != 0);
  writeAscii("&#x");
  while (count > 0) WriteWideChar(static_cast<char16_t>(digits[--count]));
  WriteWideChar(u';');
}

uint32_t THxUnicodeHtmlWriter::writeOrReference(const char16_t* s, uint32_t i, uint32_t n) {
  const char16_t c = s[i];
  const THxUnicodeWriteCharFunc encode = WriteChar();
  if (isHighSurrogate(c) && i + 1 < n && isLowSurrogate(s[i + 1])) {
    // A pair is one character: one reference to its code point, which a browser
    // reads back (references to the two halves would each read as U+FFFD).
    if (encode(*this, c)) {
      if (!encode(*this, s[i + 1])) writeCharRef(s[i + 1]);
    } else {
      writeCharRef(0x10000 + ((std::uint32_t(c) - 0xD800) << 10) + (std::uint32_t(s[i + 1]) - 0xDC00));
    }
    return 2;
  }
  if (!encode(*this, c)) writeCharRef(c);
  return 1;
}

uint32_t THxUnicodeHtmlWriter::writeOther(const char16_t* s, uint32_t i, uint32_t n) {
  const char16_t c = s[i];
  if (c == 0xFFFD) {
    WriteInvalidChar();
  } else if (c == 0xA4 && EscapeCurrencySign) {
    writeCharRef(c);
  } else {
    return writeOrReference(s, i, n);
  }
  return 1;
}

void THxUnicodeHtmlWriter::WriteHtmlText(const char16_t* Chars, uint32_t Count) {
  writeRuns(Chars, Count, kTextMarks.data(), [&](uint32_t i) -> uint32_t {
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

void THxUnicodeHtmlWriter::writeRaw(const char16_t* Chars, uint32_t Count) {
  if (!asciiAsIs()) {
    WriteBuffer(Chars, Count);
    return;
  }
  writeRuns(Chars, Count, kRawMarks.data(), [&](uint32_t i) -> uint32_t {
    uint32_t end = i + 1;
    while (end < Count && Chars[end] >= 0x80) ++end;
    WriteBuffer(Chars + i, end - i);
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
  writeRuns(s, n, kValueMarks.data(), [&](uint32_t i) -> uint32_t {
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
      bare = std::all_of(value.begin(), value.end(), isNameChar);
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
  const auto quotes = std::count(value.begin(), value.end(), u'"');
  const auto apostrophes = std::count(value.begin(), value.end(), u'\'');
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
