/*
 * Drives a real parser with the plug-in attached and judges the result by the parser's decoder or
 * by the text it returns. The fixture asks for text pieces, so META tags act on the decoder
 * without turning up in the results. The bytes C3 A9 serve as a probe in several tests: read as
 * UTF-8 they are one character, read as Latin-1 two, which come out as C3 83 C2 A9 in the UTF-8
 * results.
 */
#include "html/charset_plugin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/charset_registry.h"
#include "html/code_pages.h"
#include "html/multi_byte_sets.h"
#include "html/html_parser.h"
#include "html/html_test_support.h"

namespace {

using Texts = std::vector<std::string>;

class CharSetPluginTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The names must be registered before a page is parsed, or each lookup finds no decoder and
    // selects Latin-1.
    mv::test::registerNames();
    RegisterCharSets();
    parser.SetFilterText(fiShow);
    plugin.SetHtmlParser(&parser);
  }
  void setInput(const std::string& bytes) {
    // The parser gets a view of source, so the member keeps the bytes alive while pieces are read.
    source = bytes;
    parser.SetSourceString(std::string_view(source));
    // Brings the decoder back to Latin-1 through the plug-in's Reset, so one page's set does not
    // carry over to the next.
    parser.Reset();
  }
  // The text pieces of the input, as UTF-8.
  Texts texts() {
    Texts out;
    while (parser.ParseNextPiece()) out.push_back(mv::test::utf8(parser.DataAsString()));
    return out;
  }
  THxHtmlParser parser;
  THxHtmlCharSetPlugin plugin;
  std::string source;
};

TEST_F(CharSetPluginTest, DetectionTable) {
  // No case names this set and it is not the Latin-1 that unknown names select, so a missing
  // switch and a switch to Latin-1 can be told apart.
  const THxUnicodeReadCharFunc unchanged = &ReadCharIbm437;  // set before each parse
  struct Case {
    const char* tag;
    THxUnicodeReadCharFunc expected;
  } cases[] = {
      {"<meta http-equiv=Content-Type content='text/html; charset=UTF-8'>", &ReadCharUtf8},
      {"<META HTTP-EQUIV=\"content-type\" CONTENT=\"text/html;charset = windows-1251 ; x\">", &ReadCharWindows1251},
      {"<meta http-equiv=Content-Type content='text/html; charset=Shift_JIS'>", &ReadCharShiftJis},
      {"<meta http-equiv=Content-Type content='text/html; charset=x-unknown'>", &ReadCharLatin1},
      // The name the page rewriter writes into stored pages.
      {"<meta http-equiv=Content-Type content='text/html;charset=Windows_1258'>", &ReadCharWindows1258},
      {"<meta http-equiv=Content-Type content='text/html'>", unchanged},
      {"<meta http-equiv=Content-Type content='text/html; charset: utf-8'>", unchanged},
      {"<meta http-equiv=Content-Type content='text/html; charset= '>", unchanged},
      {"<meta http-equiv=Content-Type content=\"text/html; charset='utf-8'\">", &ReadCharLatin1},
      {"<meta http-equiv=Content-Type>", unchanged},
      {"<meta http-equiv=refresh content='0; charset=utf-8'>", unchanged},
      {"<meta content='text/html; charset=utf-8'>", unchanged},
      {"<meta http-equiv=Content-Type content='text/html; CHARSET=ISO_8859-7:1987'>", &ReadCharIso8859_7},
      {"<meta http-equiv=Content-Type content='text/html; charset=hebrew'>", &ReadCharIso8859_8},
      {"<meta http-equiv=Content-Type content='text/html; charset=LATIN1'>", &ReadCharLatin1},
      // Only the first "charset" counts.
      {"<meta http-equiv=Content-Type content='charset; charset=utf-8'>", unchanged},
      // The HTML5 form.
      {"<meta charset=\"utf-8\">", &ReadCharUtf8},
      {"<META CHARSET=KOI8-R />", &ReadCharKoi8R},
      {"<meta charset='x-unknown'>", &ReadCharLatin1},
      {"<meta charset=''>", unchanged},
      {"<meta http-equiv=Content-Type content='text/html' charset=windows-1251>", &ReadCharWindows1251},
      {"<meta http-equiv=Content-Type content='text/html; charset=utf-8' charset=koi8-r>", &ReadCharUtf8},
      {"<script charset=utf-8></script>", unchanged},
  };
  for (const Case& c : cases) {
    setInput(c.tag);
    // Has to follow setInput, whose Reset would overwrite it.
    parser.SetReadChar(unchanged);
    texts();
    EXPECT_EQ(parser.ReadChar(), c.expected) << c.tag;
  }
}

TEST_F(CharSetPluginTest, SwitchesMidDocumentAndTheLastDeclarationWins) {
  setInput(
      "\xC3\xA9<meta http-equiv=Content-Type content='text/html; charset=utf-8'>\xC3\xA9\xE2\x82\xAC"
      "<meta charset=windows-1251>\xE9"
      "<meta http-equiv=Content-Type content='text/html;charset=ISO-8859-5'>\xC3\xA9");
  // Before any declaration C3 A9 is two Latin-1 characters; under UTF-8 five bytes make two; under
  // windows-1251 E9 is U+0439. ISO-8859-5 is not registered, so the last C3 A9 is read as Latin-1
  // again.
  EXPECT_EQ(texts(), (Texts{"\xC3\x83\xC2\xA9", "\xC3\xA9\xE2\x82\xAC", "\xD0\xB9", "\xC3\x83\xC2\xA9"}));
  // The META tags were not shown to the caller.
  parser.FilterHtmlTags().SetFilter(fiShow);
  parser.Rewind();
  parser.Reset();
  // Four texts and three tags.
  EXPECT_EQ(mv::test::pieces(parser).size(), 7u);
}

TEST_F(CharSetPluginTest, SwitchAcrossStreamBlocks) {
  // The declaration ends near the end of the reader's first 4096-byte block.
  const std::string meta = "<meta charset=utf-8>";
  // The tag is 20 bytes long, so pads of 4075, 4076 and 4077 end it one byte before the block's
  // end, exactly on it and one byte past it.
  for (std::size_t pad : {4096 - meta.size() - 1, 4096 - meta.size(), 4096 - meta.size() + 1}) {
    std::string page(pad, 'a');
    page += meta;
    // 6000 bytes of text, enough to run on through the next block and into a third.
    for (int i = 0; i < 3000; ++i) page += "\xC3\xA9";
    mv::MemoryByteStream stream(page);
    parser.SetSourceStream(&stream);
    parser.Rewind();
    parser.Reset();
    const Texts got = texts();
    ASSERT_EQ(got.size(), 2u);
    std::string expected;
    for (int i = 0; i < 3000; ++i) expected += "\xC3\xA9";
    EXPECT_EQ(got[1], expected) << pad;
    // The stream dies with this round of the loop, so the parser lets go of it first.
    parser.SetSourceStream(nullptr);
  }
}

TEST_F(CharSetPluginTest, HandlerVetoesOrSubstitutes) {
  std::vector<std::string> names;
  plugin.OnCharSetChange = [&](THxHtmlCharSetPlugin& sender, std::u16string_view name,
                               THxUnicodeReadCharFunc& decoder, bool& allow) {
    EXPECT_EQ(&sender, &plugin);
    EXPECT_TRUE(allow);
    names.push_back(mv::test::utf8(name));
    if (name == u"windows-1251") {
      EXPECT_EQ(decoder, &ReadCharWindows1251);
      allow = false;
    } else if (name == u"x-utf8") {
      EXPECT_EQ(decoder, nullptr);
      decoder = &ReadCharUtf8;
    }
  };
  setInput("<meta charset=x-utf8>\xC3\xA9<meta charset=windows-1251>\xC3\xA9<meta charset=bogus>\xC3\xA9");
  // The veto leaves UTF-8 in force for the second text; bogus has no decoder and goes to Latin-1.
  EXPECT_EQ(texts(), (Texts{"\xC3\xA9", "\xC3\xA9", "\xC3\x83\xC2\xA9"}));
  EXPECT_EQ(names, (std::vector<std::string>{"x-utf8", "windows-1251", "bogus"}));
}

TEST_F(CharSetPluginTest, ResetAndAttachmentReturnToLatin1) {
  setInput("<meta charset=utf-8>x");
  texts();
  EXPECT_EQ(parser.ReadChar(), &ReadCharUtf8);
  parser.Reset();
  EXPECT_EQ(parser.ReadChar(), &ReadCharLatin1);

  THxHtmlParser other;
  other.SetReadChar(&ReadCharUtf8);
  plugin.SetHtmlParser(&other);
  EXPECT_EQ(other.ReadChar(), &ReadCharLatin1);
  // Attaching to another parser took the plug-in off the first.
  EXPECT_EQ(parser.PluginCount(), 0);
  // Detached, the plug-in switches nothing.
  plugin.SetHtmlParser(nullptr);
  setInput("<meta charset=utf-8>x");
  texts();
  EXPECT_EQ(parser.ReadChar(), &ReadCharLatin1);
}

TEST_F(CharSetPluginTest, DisabledPluginSwitchesNothing) {
  plugin.SetEnabled(false);
  setInput("<meta charset=utf-8>\xC3\xA9");
  EXPECT_EQ(texts(), (Texts{"\xC3\x83\xC2\xA9"}));
  plugin.SetEnabled(true);
  setInput("<meta charset=utf-8>\xC3\xA9");
  EXPECT_EQ(texts(), (Texts{"\xC3\xA9"}));
}

}  // namespace
