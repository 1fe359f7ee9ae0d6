#include "html/writer_plugin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/charset_plugin.h"
#include "html/charset_registry.h"
#include "html/code_pages.h"
#include "html/html_parser.h"
#include "html/html_test_support.h"
#include "html/title_plugin.h"

namespace {

constexpr std::uint32_t kHref = 52;
constexpr std::uint32_t kContent = 33;
constexpr std::uint32_t kTagA = 1;

class WriterPluginTest : public ::testing::Test {
protected:
  void SetUp() override {
    mv::test::registerNames();
    RegisterCharSets();
  }
  void setInput(const std::string& input) {
    source = input;
    parser.SetSourceString(std::string_view(source));
    parser.Reset();
  }
  // Copies input through a writer that sees every piece.
  std::string copy(const std::string& input) {
    mv::test::showEverything(writer, fiShowLocal);
    writer.SetHtmlParser(&parser);
    writer.ClearOutput();
    setInput(input);
    parser.ParseDocument();
    return writer.Writer().GetOutputAsString();
  }
  std::string output() { return writer.Writer().GetOutputAsString(); }

  THxHtmlParser parser;
  THxHtmlWriterPlugin writer;
  std::string source;
};

TEST_F(WriterPluginTest, CopiesEveryKindOfPieceInRegularForm) {
  parser.EnableASP = parser.EnablePHP = parser.EnableSSI = parser.EnableCustomTags = true;
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<!DOCTYPE html><html lang=en>", "<!DOCTYPE html><html lang=en>"},
      {"<P CLASS='x y' ID=\"main\">a &amp; b &lt; c > d</p>", "<P CLASS=\"x y\" ID=main>a &amp; b &lt; c > d</p>"},
      {"<a href=a/b.html x>", "<a href=\"a/b.html\" x>"},
      {"<br /><br/><img src=x.gif /><img src='a b'/>", "<br/><br/><img src=x.gif /><img src=\"a b\"/>"},
      {"<!-- c --><!-- a --->", "<!-- c --><!-- a -->"},
      {"<![CDATA[x]]]><?xml version='1.0'?><?pi x?>", "<![CDATA[x]]]><?xml version='1.0'?><?pi x?>"},
      {"<% a < b %><?php echo '<'; ?>", "<% a < b %><?php echo '<'; ?>"},
      {"<script>if (a < b && c) x = '</script>';</script>", "<script>if (a < b && c) x = '</script>';</script>"},
      {"<style>p > a { x: '&amp;' }</style>", "<style>p > a { x: '&amp;' }</style>"},
      {"<title> A  &amp; B </title>", "<title> A &amp; B </title>"},
      {"<#field name='x'/><#/field>", "<#field name=x /><#/field>"},
      {"<!--#include file=\"a.inc\"--><!--#echo var=x --><!--#/block-->",
       "<!--#include file=a.inc--><!--#echo var=x--><!--#/block-->"},
      {"<!--#include file=a- --><!--#x- --><!--#y a=\"1\" /-->",
       "<!--#include file=a- --><!--#x- --><!--#y a=1 /-->"},
      {"a<3 &#x20AC; &nbsp; \xFF", "a&lt;3 &#x20AC; \xA0 \xFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(copy(c.in), c.out) << c.in;
}

TEST_F(WriterPluginTest, NewPluginWritesOnlyWhatItsOwnerWrites) {
  writer.SetHtmlParser(&parser);
  parser.SetFilterText(fiShow);
  parser.FilterHtmlTags().SetFilter(fiShow);
  setInput("<p>x</p><!-- c -->");
  while (parser.ParseNextPiece()) {
    if (parser.PieceType() == ptText) writer.WriteCurrentPiece();
  }
  EXPECT_EQ(output(), "x");
}

TEST_F(WriterPluginTest, TextFilterAloneCopiesTheEscapedText) {
  writer.SetFilterText(fiShow);
  writer.SetHtmlParser(&parser);
  setInput("<p>Fish &amp; chips</p><script>a<b</script><p>&lt;x&gt;</p>");
  parser.ParseDocument();
  EXPECT_EQ(output(), "Fish &amp; chips&lt;x>");
}

TEST_F(WriterPluginTest, TagWritersFollowTheQuotingModes) {
  THxHtmlTag tag;
  tag.TagName = u"a";
  tag.AddAttribute(u"href", kHref).Value = u"a/b.html";
  tag.AddAttribute(u"x", 0);
  writer.WriteHtmlTag(&tag);
  writer.QuoteHtmlTags = qtAlways;
  tag[0].Value = u"page.html";
  writer.WriteHtmlTag(&tag);
  writer.QuoteHtmlTags = qtWhiteSpace;
  tag.TagType = ttEmptyElementTag;
  writer.WriteHtmlTag(&tag);  // the empty value leaves the tag closed: no space
  tag.ClearAttributes();
  tag.AddAttribute(u"clear", 24).Value = u"all";
  tag.TagName = u"br";
  writer.WriteHtmlTag(&tag);
  tag.TagType = ttEndTag;
  writer.WriteHtmlTag(&tag);
  EXPECT_EQ(output(), "<a href=\"a/b.html\" x><a href=\"page.html\" x><a href=page.html x/><br clear=all /></br>");

  writer.ClearOutput();
  THxCustomTag custom;
  custom.TagName = u"field";
  custom.AddAttribute(u"id", 56).Value = u"a b";
  custom.AddAttribute(u"flag", 0);
  custom.TagType = ttEmptyElementTag;
  writer.WriteCustomTag(&custom);  // an empty custom value counts as open
  writer.QuoteCustomTags = qtAlways;
  custom.ClearAttributes();
  custom.AddAttribute(u"id", 56).Value = u"x";
  writer.WriteCustomTag(&custom);
  custom.TagType = ttEndTag;
  writer.WriteCustomTag(&custom);
  EXPECT_EQ(output(), "<#field id=\"a b\" flag /><#field id=\"x\"/><#/field>");

  writer.ClearOutput();
  THxSsiTag ssi;
  ssi.TagName = u"include";
  ssi.AddAttribute(u"file", 0).Value = u"a-";
  writer.WriteSsiTag(&ssi);
  ssi[0].Value = u"a";
  writer.WriteSsiTag(&ssi);
  ssi[0].Value = u"";
  ssi[0].Name = u"x-";
  writer.WriteSsiTag(&ssi);
  writer.QuoteSsiTags = qtAlways;
  ssi[0].Name = u"file";
  ssi[0].Value = u"b-";
  writer.WriteSsiTag(&ssi);
  ssi.TagType = ttEmptyElementTag;
  writer.WriteSsiTag(&ssi);
  ssi.ClearAttributes();
  writer.WriteSsiTag(&ssi);
  ssi.TagName = u"x-";
  writer.WriteSsiTag(&ssi);
  ssi.TagType = ttEndTag;
  writer.WriteSsiTag(&ssi);
  EXPECT_EQ(output(),
            "<!--#include file=a- --><!--#include file=a--><!--#include x- --><!--#include file=\"b-\"-->"
            "<!--#include file=\"b-\"/--><!--#include/--><!--#x- /--><!--#/x--->");
}

TEST_F(WriterPluginTest, ErrorsWriteNothing) {
  try {
    writer.WriteCurrentPiece();
    FAIL();
  } catch (const EHxError& e) {
    EXPECT_STREQ(e.what(), "Class THxHtmlWriterPlugin: HtmlParser is not assigned");
  }
  EXPECT_THROW(writer.WriteCurrentText(), EHxError);
  EXPECT_THROW(writer.WriteCurrentComment(), EHxError);
  try {
    writer.WriteSsiTag(nullptr);
    FAIL();
  } catch (const EHxError& e) {
    EXPECT_STREQ(e.what(), "Class THxHtmlWriterPlugin: Tag is not assigned");
  }
  EXPECT_THROW(writer.WriteHtmlTag(nullptr), EHxError);
  EXPECT_THROW(writer.WriteCustomTag(nullptr), EHxError);
  EXPECT_EQ(output(), "");
  // Before the first piece nothing is written.
  writer.SetHtmlParser(&parser);
  writer.WriteCurrentPiece();
  EXPECT_EQ(output(), "");
}

TEST_F(WriterPluginTest, ClearOutputEmptiesMemoryButParserResetDoesNot) {
  EXPECT_EQ(copy("<b>x</b>"), "<b>x</b>");
  parser.Reset();
  EXPECT_EQ(output(), "<b>x</b>");
  writer.ClearOutput();
  EXPECT_EQ(output(), "");
}

TEST_F(WriterPluginTest, CrawlEngineWritesShownTagsItself) {
  // The caller is shown the link tags and rewrites them; the plug-in copies the rest.
  THxTagFilters links;
  links.SetTagFilter(kTagA, fiShow);
  parser.SetTagFilters(&links);
  mv::test::showEverything(writer, fiShowLocal);
  writer.FilterHtmlTags().SetFilter(fiShowHidden);
  writer.SetHtmlParser(&parser);
  setInput("<p>See <a href=x.html>x</a> and <A HREF='y.html'>y</A>.</p>");
  while (parser.ParseNextPiece()) {
    THxHtmlTag& tag = parser.HtmlTag();
    tag.SetAttributeValue(kHref, u"local/" + tag.GetAttributeValue(kHref));
    writer.WriteCurrentTag();
  }
  EXPECT_EQ(output(), "<p>See <a href=\"local/x.html\">x</a> and <A HREF=\"local/y.html\">y</A>.</p>");
  parser.SetTagFilters(nullptr);
}

// The page rewriter's handler: the stored page declares the set it is written in.
void rewriteDeclaration(THxHtmlCharSetPlugin& sender, std::u16string_view, THxUnicodeReadCharFunc&, bool&) {
  sender.HtmlParser()->HtmlTag().SetAttributeValue(kContent, u"text/html;charset=Windows_1258");
}

TEST_F(WriterPluginTest, ChainOrderDecidesWhetherTheWriterSeesTheRewrittenTag) {
  THxHtmlCharSetPlugin charset;
  charset.OnCharSetChange = rewriteDeclaration;
  charset.SetHtmlParser(&parser);  // before the writer in the chain
  const std::string page = "<meta http-equiv=Content-Type content='text/html; charset=utf-8'>\xC3\xA9";
  // The writer keeps its Latin-1 default here.
  const std::string rewritten = "<meta http-equiv=Content-Type content=\"text/html;charset=Windows_1258\">\xE9";
  const std::string original = "<meta http-equiv=Content-Type content=\"text/html; charset=utf-8\">\xE9";
  EXPECT_EQ(copy(page), rewritten);

  charset.SetEnabled(false);  // out of the chain: no switch, no rewrite
  EXPECT_EQ(copy(page), "<meta http-equiv=Content-Type content=\"text/html; charset=utf-8\">\xC3\xA9");

  charset.SetEnabled(true);  // back in its place, before the writer
  EXPECT_EQ(copy(page), rewritten);

  // Attached after the writer, the handler changes the tag once it is written.
  charset.SetHtmlParser(nullptr);
  charset.SetHtmlParser(&parser);
  parser.SetReadChar(nullptr);
  EXPECT_EQ(copy(page), original);
}

TEST_F(WriterPluginTest, Utf8PageCopiedIntoWindows1258Bytes) {
  THxHtmlCharSetPlugin charset;
  charset.OnCharSetChange = rewriteDeclaration;
  charset.SetHtmlParser(&parser);
  THxHtmlTitlePlugin title;
  title.SetHtmlParser(&parser);
  mv::test::showEverything(writer, fiShowLocal);
  writer.SetHtmlParser(&parser);
  writer.Writer().SetWriteChar(WriteCharWindows1258);
  writer.Writer().EscapeCurrencySign = true;
  mv::MemoryByteStream stored;
  writer.Writer().SetOutputStream(&stored);

  // U+00E9, U+20AC, U+0300 and U+0152 are in windows-1258; U+00C3, U+1EA0, U+4E2D,
  // U+2192 and U+1F600 are not; U+00A4 is, but is written as a reference on request.
  std::string page =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
      "<title>Caf\xC3\xA9 \xE2\x82\xAC \xE1\xBA\xA0</title></head>"
      "<body class=\"\xC3\x83\"><p title='\xE4\xB8\xAD \xE2\x86\x92'>\xC5\x92uvre a\xCC\x80 \xF0\x9F\x98\x80"
      " \xC2\xA4\xC2\xA4" "12\xC2\xA4\xC2\xA4 &amp; 1 &lt; 2</p>"
      "<script>var s = \"\xC3\xA9\xE4\xB8\xAD\";</script></body></html>";
  for (int i = 0; i < 400; ++i) page += "<p>l\xC3\xA0 \xE4\xB8\xAD</p>";
  setInput(page);
  parser.ParseDocument();
  writer.Writer().Flush();
  writer.Writer().SetOutputStream(nullptr);

  std::string expected =
      "<html><head><meta http-equiv=Content-Type content=\"text/html;charset=Windows_1258\">"
      "<title>Caf\xE9 \x80 &#x1EA0;</title></head>"
      "<body class=\"&#xC3;\"><p title=\"&#x4E2D; &#x2192;\">\x8Cuvre a\xCC &#x1F600;"
      " &#xA4;&#xA4;12&#xA4;&#xA4; &amp; 1 &lt; 2</p>"
      "<script>var s = \"\xE9?\";</script></body></html>";
  for (int i = 0; i < 400; ++i) expected += "<p>l\xE0 &#x4E2D;</p>";
  EXPECT_EQ(stored.bytes(), expected);
  EXPECT_EQ(title.Title(), u"Caf\u00E9 \u20AC \u1EA0");

  // Read back with the windows-1258 decoder, the stored page gives the same text.
  THxHtmlParser reader;
  reader.SetFilterText(fiShow);
  reader.SetSourceString(std::string_view(stored.bytes()));
  reader.SetReadChar(ReadCharWindows1258);
  ASSERT_TRUE(reader.ParseNextPiece());
  EXPECT_EQ(reader.DataAsString(), u"\u0152uvre a\u0300 \U0001F600 \u00A4\u00A412\u00A4\u00A4 & 1 < 2");
}

class FailingStream : public mv::MemoryByteStream {
public:
  void Write(const void*, uint32_t) override { throw Exception("disk full"); }
};

TEST_F(WriterPluginTest, FailedWriteOfAStoredPageIsReported) {
  FailingStream disk;
  {
    THxHtmlWriterPlugin plugin;
    mv::test::showEverything(plugin, fiShowLocal);
    plugin.SetHtmlParser(&parser);
    plugin.Writer().SetOutputStream(&disk);
    setInput("<p>short page</p>");
    parser.ParseDocument();
    EXPECT_THROW(plugin.Writer().Flush(), Exception);
    // A page longer than the buffer fails while it is written.
    setInput(std::string(5000, 'x'));
    EXPECT_THROW(parser.ParseDocument(), Exception);
  }  // destroyed with bytes pending: no exception
}

}  // namespace
