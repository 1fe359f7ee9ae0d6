// Text conversions on arbitrary bytes and 16-bit units: UTF-8 out is always valid,
// valid text survives every round trip, and 8-bit text survives its own.

#include <string>

#include "foundation/ansi.h"
#include "fuzz/fuzz_support.h"

namespace {

// Strict UTF-8: shortest forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    char32_t cp, min;
    if (c < 0x80) { ++i; continue; }
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
    else return false;
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

bool hasLoneSurrogate(std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
      ++i;
    else if (s[i] >= 0xD800 && s[i] <= 0xDFFF)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // Bytes taken as UTF-8.
  const std::u16string wide = mv::utf8ToUtf16(bytes);
  FUZZ_CHECK(!hasLoneSurrogate(wide));
  const std::string utf8 = mv::utf16ToUtf8(wide);
  FUZZ_CHECK(isValidUtf8(utf8));
  if (isValidUtf8(bytes)) FUZZ_CHECK(utf8 == bytes);
  FUZZ_CHECK(mv::utf8ToUtf16(utf8) == wide);

  // Bytes taken as 16-bit units (lone surrogates included).
  std::u16string units;
  for (size_t i = 0; i + 1 < size; i += 2) units += char16_t(data[i] | data[i + 1] << 8);
  const std::string units8 = mv::utf16ToUtf8(units);
  FUZZ_CHECK(isValidUtf8(units8));
  const std::u16string back = mv::utf8ToUtf16(units8);
  if (!hasLoneSurrogate(units)) FUZZ_CHECK(back == units);
  FUZZ_CHECK(back.size() == units.size());
  FUZZ_CHECK(mv::utf16ToUtf8(back) == units8);

  // Bytes taken as windows-1252 and CP437.
  FUZZ_CHECK(mv::utf16ToAnsi(mv::ansiToUtf16(bytes)) == bytes);
  FUZZ_CHECK(mv::utf8ToAnsi(mv::ansiToUtf8(bytes)) == bytes);
  FUZZ_CHECK(mv::utf16ToOem(mv::oemToUtf16(bytes)) == bytes);
  FUZZ_CHECK(mv::utf16ToAnsi(units).size() == units.size());
  FUZZ_CHECK(mv::ansiUpper(bytes).size() == bytes.size() && mv::sameText(bytes, mv::ansiLower(bytes)));
  FUZZ_CHECK(mv::compareText(bytes, mv::ansiUpper(bytes)) == 0);
  return 0;
}
