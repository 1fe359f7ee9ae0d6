/*
 * Writes characters as ASCII escapes for scripts, style sheets and other raw text, and chooses the
 * escape a script needs from its type and language. UTF-8 is read through utf8At, which isUtf8
 * uses to validate and utf8ToAsciiCss to rewrite a sheet through appendTextEscape. decodeToUtf8
 * turns bytes of another encoding into the UTF-8 these two take.
 */
#include "html/text_escapes.h"

#include <array>

#include "foundation/ansi.h"
#include "html/code_pages.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Collects the digits lowest first and writes them backwards, padded with zeros to minDigits,
// which must not exceed 8. 0xE9 with minDigits 4 yields 9, E, 0, 0 and is written "00E9"; zero
// still gives one digit.
void appendHex(std::string& out, std::uint32_t value, int minDigits) {
  char digits[8];
  int n = 0;
  do {
    digits[n++] = kHexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0 || n < minDigits);
  while (n > 0) out += digits[--n];
}

// Trims every unit up to U+0020, control characters included, and lowers ASCII letters only.
std::u16string lowerTrimmed(std::u16string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && s[a] <= 0x20) ++a;
  while (b > a && s[b - 1] <= 0x20) --b;
  std::u16string out(s.substr(a, b - a));
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return out;
}

bool startsWith(std::u16string_view s, std::u16string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The size check comes first because the subtraction would wrap for a shorter s.
bool endsWith(std::u16string_view s, std::u16string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The character at s[i] of well-formed UTF-8 (as decodeToUtf8 writes it), or U+FFFD
// for one malformed byte; its length goes to length.
char32_t utf8At(std::string_view s, std::size_t i, std::size_t& length) {
  const auto b = static_cast<unsigned char>(s[i]);
  length = 1;
  if (b < 0x80) return b;
  // Gives the number of continuation bytes, or -1 for a byte that cannot start a character: 80 to
  // C1 and F5 to FF.
  const int extra = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xC2 && b <= 0xDF ? 1 : -1;
  if (extra < 0 || i + std::size_t(extra) >= s.size()) return 0xFFFD;
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 1, 2 or 3 further bytes. For E2
  // 86 92 it leaves 2, then the loop makes 0x86 and 0x2192.
  char32_t cp = b & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    const auto c = static_cast<unsigned char>(s[i + std::size_t(k)]);
    if ((c & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Least code point for each count of continuation bytes; a smaller value is an overlong form, as
  // E0 80 80 would be for 0.
  static constexpr std::array<char32_t, 4> kLeast = {0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[std::size_t(extra)] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  // Set only on success, so a genuine U+FFFD has length 3 and a malformed byte length 1.
  length = std::size_t(extra) + 1;
  return cp;
}

}  // namespace

namespace mv::html {

void appendTextEscape(std::string& Out, THxRawTextEscape Kind, char32_t CodePoint, bool AfterBackslash) {
  switch (Kind) {
    case THxRawTextEscape::Script:
      if (CodePoint >= 0x10000) {
        // For 0x1F600, v is 0xF600, giving 0xD83D and 0xDE00. A backslash already in the text
        // serves the first half only, so the second writes its own.
        const char32_t v = CodePoint - 0x10000;
        appendTextEscape(Out, Kind, 0xD800 + (v >> 10), AfterBackslash);
        appendTextEscape(Out, Kind, 0xDC00 + (v & 0x3FF), false);
        return;
      }
      if (!AfterBackslash) Out += '\\';
      Out += 'u';
      appendHex(Out, CodePoint, 4);
      return;
    case THxRawTextEscape::Css:
      // CSS reads an escaped surrogate as U+FFFD.
      if (CodePoint >= 0xD800 && CodePoint <= 0xDFFF) CodePoint = 0xFFFD;
      if (!AfterBackslash) Out += '\\';
      appendHex(Out, CodePoint, 1);
      // The space ends the escape; without it a following hex digit would be read as part of the
      // number.
      Out += ' ';
      return;
    case THxRawTextEscape::None:
    case THxRawTextEscape::CharRef:
      Out += "&#x";
      appendHex(Out, CodePoint, 1);
      Out += ';';
      return;
  }
}

THxRawTextEscape scriptTextEscape(std::u16string_view Type, std::u16string_view Language) {
  std::u16string type = lowerTrimmed(Type);
  // Drops parameters such as "; charset=utf-8" and trims again, since a space may stand before the
  // semicolon.
  if (const std::size_t semicolon = type.find(u';'); semicolon != std::u16string::npos)
    type = lowerTrimmed(std::u16string_view(type).substr(0, semicolon));
  if (type.empty()) {
    // No type: the language decides, JavaScript unless it names another.
    const std::u16string language = lowerTrimmed(Language);
    if (language.empty()) return THxRawTextEscape::Script;
    // Prefixes are compared, so a versioned name such as "JavaScript1.2" matches too.
    for (std::u16string_view js : {u"javascript", u"jscript", u"ecmascript", u"livescript"})
      if (startsWith(language, js)) return THxRawTextEscape::Script;
    return THxRawTextEscape::CharRef;
  }
  for (std::u16string_view js :
       {u"module", u"importmap", u"speculationrules", u"text/json", u"application/json", u"text/jscript",
        u"text/livescript", u"application/javascript", u"application/x-javascript", u"application/ecmascript",
        u"application/x-ecmascript", u"text/ecmascript", u"text/x-ecmascript", u"text/x-javascript"})
    if (type == js) return THxRawTextEscape::Script;
  if (startsWith(type, u"text/javascript") || endsWith(type, u"+json")) return THxRawTextEscape::Script;
  return THxRawTextEscape::CharRef;
}

std::string decodeToUtf8(std::string_view Bytes, THxUnicodeReadCharFunc Decoder) {
  THxUnicodeReader reader;
  reader.SetSourceBuffer(Bytes.data(), static_cast<std::uint32_t>(Bytes.size()));
  reader.SetReadChar(Decoder);
  std::u16string text;
  text.reserve(Bytes.size());
  while (reader.NextChar()) text += reader.Char;
  return mv::utf16ToUtf8(text);
}

bool isUtf8(std::string_view Bytes) {
  for (std::size_t i = 0; i < Bytes.size();) {
    std::size_t length = 1;
    // Length 1 marks the malformed case; a U+FFFD properly encoded in the text is accepted.
    if (utf8At(Bytes, i, length) == 0xFFFD && length == 1 && static_cast<unsigned char>(Bytes[i]) >= 0x80) return false;
    i += length;
  }
  return true;
}

std::string utf8ToAsciiCss(std::string_view Utf8, char Keep) {
  std::string out;
  out.reserve(Utf8.size());
  std::size_t backslashes = 0;  // the run of backslashes just written
  for (std::size_t i = 0; i < Utf8.size();) {
    const char b = Utf8[i];
    // Well-formed sequences are passed over whole, so Keep is compared only where a character
    // starts. With Keep 0xA4, the bytes C3 A4 become "\E4 " and the A4 is not taken for a sign.
    if (static_cast<unsigned char>(b) < 0x80 || b == Keep) {
      out += b;
      backslashes = b == '\\' ? backslashes + 1 : 0;
      ++i;
      continue;
    }
    std::size_t length = 1;
    const char32_t cp = utf8At(Utf8, i, length);
    // An odd run means its last backslash already escapes this character; in an even run the
    // backslashes pair up among themselves and the escape needs its own.
    appendTextEscape(out, THxRawTextEscape::Css, cp, backslashes % 2 == 1);
    backslashes = 0;
    i += length;
  }
  return out;
}

}  // namespace mv::html
