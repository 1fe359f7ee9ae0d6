/*
 * Pins the conversions and case rules to literal byte values, covering both code pages, malformed
 * UTF-8 and characters that have no byte in the target page.
 */
#include "foundation/ansi.h"

#include <gtest/gtest.h>

using namespace mv;

TEST(Ansi, Windows1252TableBothWays) {
  // Every byte maps to one UTF-16 unit and back to itself.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::u16string u = ansiToUtf16(all);
  ASSERT_EQ(u.size(), 256u);
  for (int b = 0; b < 0x80; ++b) EXPECT_EQ(u[b], b);
  for (int b = 0xA0; b < 256; ++b) EXPECT_EQ(u[b], b);
  // This is a second copy of the table, so a changed entry in the converter fails here even if the
  // round trip below still holds.
  const char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                             0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                             0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                             0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  for (int b = 0; b < 32; ++b) EXPECT_EQ(u[0x80 + b], high[b]) << b;
  EXPECT_EQ(utf16ToAnsi(u), all);
}

TEST(Ansi, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  EXPECT_EQ(utf16ToAnsi(u"a\u0416b\u00A4"), std::string("a?b\xA4"));
  EXPECT_EQ(utf16CharToAnsi(0x20AC), 0x80);
  EXPECT_EQ(utf16CharToAnsi(0x0080), -1);  // C1 control 0x80 is the euro sign's byte
  EXPECT_EQ(utf16CharToAnsi(0x0081), 0x81);
}

TEST(Ansi, Utf8RoundTrips) {
  // The samples reach each UTF-8 length from one to four bytes; U+1F600 also needs a surrogate
  // pair, and U+FFFF is the last value before pairs begin.
  const std::u16string samples[] = {
      u"", u"plain", u"caf\u00E9 \u20AC", u"\u4E2D\u6587", u"\U0001F600 smile", u"\uFFFF"};
  for (const auto& s : samples) EXPECT_EQ(utf8ToUtf16(utf16ToUtf8(s)), s);
  EXPECT_EQ(utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(ansiToUtf8("\xA4\x80"), "\xC2\xA4\xE2\x82\xAC");
  EXPECT_EQ(utf8ToAnsi("\xC2\xA4\xE2\x82\xAC"), "\xA4\x80");
}

TEST(Ansi, MalformedUtf8GivesReplacementCharacters) {
  struct Case {
    const char* in;
    std::u16string out;
  } cases[] = {
      {"\xC0\xAF", u"\uFFFD\uFFFD"},        // overlong lead byte
      {"\xE2\x82", u"\uFFFD"},              // truncated
      {"\xED\xA0\x80", u"\uFFFD"},          // encoded surrogate
      {"a\x80z", u"a\uFFFDz"},              // stray continuation
      {"\xF4\x90\x80\x80", u"\uFFFD"},      // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(utf8ToUtf16(c.in), c.out) << c.in;
  // A high surrogate with nothing after it must not make the encoder read past the end.
  EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Ansi, Cp437) {
  EXPECT_EQ(oemToUtf16("\x80\xE1\xFF"), u"\u00C7\u00DF\u00A0");
  // The euro sign is in windows-1252 but not in CP437, so it becomes a question mark here.
  EXPECT_EQ(utf16ToOem(u"\u00C7\u20AC"), "\x80?");
}

TEST(Ansi, CaseRules) {
  // 0xFF and 0x9A take the irregular mappings, while 0xDF has no capital and stays.
  EXPECT_EQ(ansiUpper("abc\xE9\xFF\x9A\xDF"), "ABC\xC9\x9F\x8A\xDF");
  EXPECT_EQ(ansiLower("ABC\xC9\x9F"), "abc\xE9\xFF");
  EXPECT_TRUE(sameText("Caf\xC9", "caf\xE9"));
  EXPECT_FALSE(sameText("a", "ab"));
  // The third letters decide, 0x43 against 0x44. Without folding, "a" (0x61) against "A" (0x41)
  // would give the opposite sign.
  EXPECT_LT(compareText("abc", "ABD"), 0);
  EXPECT_EQ(asciiUpper("caf\xE9"), "CAF\xE9");
  EXPECT_TRUE(sameTextAscii("HTTP", "http"));
  EXPECT_FALSE(sameTextAscii("\xC9", "\xE9"));
}
