/*
 * Tests the choice of a decoder, the search for a declared name and the kept-byte pair. The choice
 * runs as a table of parameters, each case giving the bytes and both names beside the decoder,
 * mark length and unreadable flag they must lead to. The search is repeated on several threads,
 * because its reader lives on between calls and belongs to one thread. The last test sends bytes
 * through reader and writer and compares the result.
 */
#include "html/charset_choice.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "html/charset_registry.h"
#include "html/code_pages.h"
#include "html/html_test_support.h"
#include "html/multi_byte_sets.h"

namespace {

struct ChoiceCase {
  const char* name;
  std::string bytes;
  std::u16string response, declared;
  THxUnicodeReadCharFunc decoder;
  std::uint32_t mark;
  bool unreadable;
};

// GoogleTest finds this by argument type and prints the case name in place of the object's raw
// bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class CharSetChoice : public ::testing::TestWithParam<ChoiceCase> {
protected:
  // FindCharSet knows no names until this runs; repeating it for each case only stores the same
  // entries again. The EUC-KR and Big5 cases hold only where the system's converter reads those
  // sets.
  void SetUp() override { RegisterCharSets(); }
};

TEST_P(CharSetChoice, Decides) {
  const ChoiceCase& c = GetParam();
  const THxCharSetChoice choice = ChooseCharSet(c.bytes, c.response, c.declared);
  EXPECT_EQ(choice.Decoder, c.decoder);
  EXPECT_EQ(choice.MarkLength, c.mark);
  EXPECT_EQ(choice.Unreadable, c.unreadable);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CharSetChoice,
    ::testing::Values(
        // The byte-order mark decides the byte order of "utf-16".
        ChoiceCase{"Utf16WithLittleEndianMark", "\xFF\xFE<\0", u"utf-16", u"", ReadCharUtf16LE, 2, false},
        ChoiceCase{"Utf16WithBigEndianMark", "\xFE\xFF\0<", u"UTF-16", u"", ReadCharUtf16BE, 2, false},
        ChoiceCase{"MarkBeatsTheResponse", "\xEF\xBB\xBFx", u"windows-1251", u"", ReadCharUtf8, 3, false},
        ChoiceCase{"Utf16WithoutMark", "<\0", u"utf-16", u"", ReadCharUtf16LE, 0, false},
        ChoiceCase{"ResponseBeatsTheDocument", "x", u"EUC-KR", u"Shift_JIS", ReadCharEucKr, 0, false},
        ChoiceCase{"UnknownResponseLeavesItToTheDocument", "x", u"x-bogus", u"Big5", ReadCharBig5, 0, false},
        ChoiceCase{"DeclaredUtf16MeansUtf8", "x", u"", u"utf-16le", ReadCharUtf8, 0, false},
        ChoiceCase{"NothingNamed", "x", u"", u"", nullptr, 0, false},
        ChoiceCase{"NothingReadable", "x", u"x-bogus", u"x-other", nullptr, 0, true}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

TEST(DeclaredCharSet, FirstMetaOfThePageOrTheSheetsRule) {
  mv::test::registerNames();
  RegisterCharSets();
  // Names are expected as the page spells them, since the search does not return the registered
  // form.
  const struct {
    std::string page;
    std::u16string name;
  } pages[] = {
      {"<html><head><meta http-equiv=Content-Type content='text/html; charset=EUC-KR'>", u"EUC-KR"},
      {"<meta charset=\"shift_jis\"><meta charset=utf-8>", u"shift_jis"},
      {"<title>x</title><META HTTP-EQUIV=\"content-type\" CONTENT=\"text/html;charset=big5\">", u"big5"},
      {"<meta name=description content='charset=x'><p>no declaration", u""},
      {"", u""},
      // Each page is read afresh after one that ended inside a piece.
      {"<script>var s = '<meta charset=koi8-r>", u""},
      {"<meta charset=gbk>", u"gbk"},
      {"<meta charset=\"big5", u"big5"},
      {"<meta charset=gbk>", u"gbk"},
  };
  for (const auto& p : pages) EXPECT_EQ(DeclaredHtmlCharSet(p.page), p.name) << p.page;
  // Pages read side by side on other threads.
  std::vector<std::thread> threads;
  // Four threads read the nine pages 50 times each, 1800 searches in all, each thread through its
  // own reader.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round)
        for (const auto& p : pages) EXPECT_EQ(DeclaredHtmlCharSet(p.page), p.name) << p.page;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(DeclaredCssCharSet("@charset \"Shift_JIS\";\nbody{}"), u"Shift_JIS");
  // The rule counts only at the very first byte.
  EXPECT_EQ(DeclaredCssCharSet("body{} @charset \"utf-8\";"), u"");
}

TEST(KeptBytes, EveryByteGoesThroughAsItCame) {
  std::string bytes;
  // Covers both halves: 0x41 passes as U+0041, 0x80 as U+DC80 and 0xFF as U+DCFF.
  for (int b = 0; b < 256; ++b) bytes += char(b);
  THxUnicodeReader reader;
  reader.SetSourceString(std::string_view(bytes));
  reader.SetReadChar(ReadCharKeptByte);
  THxUnicodeWriter writer;
  writer.SetWriteChar(WriteCharKeptByte);
  while (reader.NextChar()) writer.WriteWideChar(reader.Char);
  EXPECT_EQ(writer.GetOutputAsString(), bytes);
  // A character that came from a reference has no byte of its own.
  EXPECT_FALSE(WriteCharKeptByte(writer, u'\u00E9'));
}

}  // namespace
