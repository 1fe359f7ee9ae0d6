/*
 * Pins the exact output of the text escapes, the choice of escape for a script, and the
 * conversions to and from UTF-8. Most tests run a table of inputs and expected results through one
 * function.
 */
#include "html/text_escapes.h"

#include <gtest/gtest.h>

#include <string>

#include "html/code_pages.h"

namespace {

using mv::html::appendTextEscape;

TEST(TextEscapes, EachLanguagesFormOfACharacter) {
  // With afterBackslash only the first backslash is left out: the second half of a Script pair
  // keeps its own, and CharRef ignores the flag.
  const struct {
    THxRawTextEscape kind;
    char32_t cp;
    bool afterBackslash;
    const char* out;
  } cases[] = {
      {THxRawTextEscape::Script, 0x2192, false, "\\u2192"},
      {THxRawTextEscape::Script, 0xE9, false, "\\u00E9"},
      {THxRawTextEscape::Script, 0x1F600, false, "\\uD83D\\uDE00"},
      {THxRawTextEscape::Script, 0x1F600, true, "uD83D\\uDE00"},
      {THxRawTextEscape::Script, 0xDC80, false, "\\uDC80"},
      {THxRawTextEscape::Css, 0x65E5, false, "\\65E5 "},
      {THxRawTextEscape::Css, 0x1F600, false, "\\1F600 "},
      {THxRawTextEscape::Css, 0xFFFD, true, "FFFD "},
      {THxRawTextEscape::Css, 0xD800, false, "\\FFFD "},
      {THxRawTextEscape::CharRef, 0x2192, false, "&#x2192;"},
      {THxRawTextEscape::CharRef, 0x1F600, true, "&#x1F600;"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendTextEscape(out, c.kind, c.cp, c.afterBackslash);
    EXPECT_EQ(out, c.out) << int(c.kind) << " " << std::hex << std::uint32_t(c.cp);
  }
}

TEST(TextEscapes, ScriptKindByTypeAndLanguage) {
  using K = THxRawTextEscape;
  // The last row has both attributes: a type that is present decides, and the JavaScript language
  // is not consulted.
  const struct {
    const char16_t* type;
    const char16_t* language;
    K kind;
  } cases[] = {
      {u"", u"", K::Script},
      {u"text/javascript", u"", K::Script},
      {u" Text/JavaScript; charset=utf-8", u"", K::Script},
      {u"module", u"", K::Script},
      {u"application/json", u"", K::Script},
      {u"application/ld+json", u"", K::Script},
      {u"importmap", u"", K::Script},
      {u"", u"JavaScript1.2", K::Script},
      {u"", u"VBScript", K::CharRef},
      {u"text/template", u"", K::CharRef},
      {u"text/x-handlebars-template", u"javascript", K::CharRef},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mv::html::scriptTextEscape(c.type, c.language), c.kind)
        << std::string(c.type, c.type + std::char_traits<char16_t>::length(c.type));
}

TEST(TextEscapes, SheetsInAsciiKeepPlaceholderSigns) {
  // Literals are split before "0" because a C++ hex escape takes in every hex digit that follows.
  // In the third row one backslash is reused, while after two the escape adds its own. In the last
  // row only the C3 is replaced and "(" survives.
  const struct {
    std::string utf8, out;
  } cases[] = {
      {"a{content:\"\xE2\x86\x92\"}", "a{content:\"\\2192 \"}"},
      {"url(\xA4\xA4" "0\xA4\xA4) .\xE6\x97\xA5{}", "url(\xA4\xA4" "0\xA4\xA4) .\\65E5 {}"},
      {".\\\xE6\x97\xA5 .\\\\\xE6\x97\xA5", ".\\65E5  .\\\\\\65E5 "},
      {"x\xF0\x9F\x98\x80\xEF\xBF\xBD", "x\\1F600 \\FFFD "},
      {"bad\xC3(", "bad\\FFFD ("},
  };
  for (const auto& c : cases) EXPECT_EQ(mv::html::utf8ToAsciiCss(c.utf8, '\xA4'), c.out) << c.utf8;
}

TEST(TextEscapes, DecodeToUtf8JoinsPairsAndChecksUtf8) {
  // The length is explicit because the bytes contain zeros: 3D D8 00 DE is the little-endian pair
  // D83D DE00, and 41 00 is "A".
  EXPECT_EQ(mv::html::decodeToUtf8(std::string("\x3D\xD8\x00\xDE" "A\0", 6), ReadCharUtf16LE), "\xF0\x9F\x98\x80" "A");
  EXPECT_EQ(mv::html::decodeToUtf8("caf\xE9", ReadCharWindows1252), "caf\xC3\xA9");
  EXPECT_TRUE(mv::html::isUtf8("caf\xC3\xA9 \xE2\x86\x92"));
  // E9 announces two continuation bytes, but the text ends there.
  EXPECT_FALSE(mv::html::isUtf8("caf\xE9"));
}

}  // namespace
