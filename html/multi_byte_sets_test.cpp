/*
 * Checks each multi-byte reader by running a whole byte string through THxUnicodeReader and
 * comparing the collected text with the expected text. Cases go from the parameter list through
 * one shared test body, so a new case needs only a new entry. A separate test reads two inputs
 * with one reader, because the ISO-2022-JP mode is state kept between characters.
 */
#include "html/multi_byte_sets.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "foundation/ansi.h"

namespace {

// The name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores. bytes and text are built from literals and would stop at an embedded zero.
struct DecodeCase {
  const char* name;
  THxUnicodeReadCharFunc decoder;
  std::string bytes;
  std::u16string text;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// The reader gets a view, so bytes must outlive the loop. A reader that returns false ends the
// text: "a\xC1" as EUC-KR gives just "a".
std::u16string decode(THxUnicodeReadCharFunc decoder, const std::string& bytes) {
  THxUnicodeReader reader;
  reader.SetSourceString(std::string_view(bytes));
  reader.SetReadChar(decoder);
  std::u16string out;
  while (reader.NextChar()) out += reader.Char;
  return out;
}

class MultiByteSets : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(MultiByteSets, Decode) {
  const DecodeCase& c = GetParam();
  // Without a converter the tables would yield U+FFFD, so stopping here tells a missing converter
  // from a wrong mapping.
  ASSERT_TRUE(mv::html::decoderAvailable(c.decoder));
  EXPECT_EQ(mv::utf16ToUtf8(decode(c.decoder, c.bytes)), mv::utf16ToUtf8(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MultiByteSets,
    ::testing::Values(
        // "주소와 포트 지정", the text that came out as "ÁÖ¼Ò¿Í Æ÷Æ® ÁöÁ¤".
        DecodeCase{"EucKr", ReadCharEucKr,
                   "\xC1\xD6\xBC\xD2\xBF\xCD \xC6\xF7\xC6\xAE \xC1\xF6\xC1\xA4",
                   u"\uC8FC\uC18C\uC640 \uD3EC\uD2B8 \uC9C0\uC815"},
        DecodeCase{"Cp949Extension", ReadCharEucKr, "\x81\x41x", u"\uAC02x"},
        // A lead byte whose trail makes nothing: the ASCII trail starts the next character.
        DecodeCase{"EucKrBadTrailKept", ReadCharEucKr, "\xC7" "A", u"\uFFFD" "A"},
        DecodeCase{"EucKrEndsInLead", ReadCharEucKr, "a\xC1", u"a"},
        DecodeCase{"ShiftJis", ReadCharShiftJis, "\x93\xFA\x96\x7B\xB1\\~", u"\u65E5\u672C\uFF71\\~"},
        DecodeCase{"Cp932Extension", ReadCharShiftJis, "\x87\x40", u"\u2460"},
        DecodeCase{"EucJp", ReadCharEucJp, "\xC6\xFC\xCB\xDC\x8E\xB1\x8F\xB0\xA1", u"\u65E5\u672C\uFF71\u4E02"},
        DecodeCase{"Iso2022Jp", ReadCharIso2022Jp, "a\x1B$B\x46\x7C\x4B\x5C\x1B(Bb\x1B(J\\\x1B(I\x31\x1B(B",
                   u"a\u65E5\u672Cb\u00A5\uFF71"},
        DecodeCase{"Iso2022JpUnknownEscape", ReadCharIso2022Jp, "\x1B" "Zx", u"\uFFFDZx"},
        DecodeCase{"Big5", ReadCharBig5, "\xA4\xA4\xA4\xE5 \xA5\x78", u"\u4E2D\u6587 \u53F0"},
        DecodeCase{"Big5HkscsTwoUnits", ReadCharBig5, "\x88\x62", u"\u00CA\u0304"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(MultiByteSetsMode, Iso2022JpModeStartsAgainWithTheInput) {
  THxUnicodeReader reader;
  const std::string bytes = "\x1B$B\x46\x7C";
  reader.SetSourceString(std::string_view(bytes));
  reader.SetReadChar(ReadCharIso2022Jp);
  ASSERT_TRUE(reader.NextChar());
  EXPECT_EQ(reader.Char, u'\u65E5');
  const std::string plain = "\x46\x7C";
  // The decoder is not set again, so SetSourceString alone must bring back ASCII mode. The same
  // bytes 0x46 0x7C that made U+65E5 now start with 'F'.
  reader.SetSourceString(std::string_view(plain));
  ASSERT_TRUE(reader.NextChar());
  EXPECT_EQ(reader.Char, u'F');
}

}  // namespace
