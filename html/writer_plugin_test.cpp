/*
 * Tests THxHtmlWriterPlugin from single tags up to whole pages. The fixture joins one parser and
 * one writer plug-in, and copy runs a page through both and returns the written bytes. Fixed
 * tables check exact output, while the random pages and the self-closing pages are written, parsed
 * again and compared piece by piece through readPieces. Other tests cover the order of plug-ins on
 * a parser, pages stored to a stream in windows-1258, failing streams, and the escapes that keep
 * refused characters in raw text.
 */
#include "html/writer_plugin.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "foundation/ansi.h"
#include "html/charset_plugin.h"
#include "html/charset_registry.h"
#include "html/code_pages.h"
#include "html/html_parser.h"
#include "html/html_test_support.h"
#include "html/title_plugin.h"

namespace {

// Attributes and tag filters are addressed by registry id, so these must be the ids the parser
// gives the names href, content and a.
constexpr std::uint32_t kHref = 52;
constexpr std::uint32_t kContent = 33;
constexpr std::uint32_t kTagA = 1;

// Holds the parser, the writer plug-in and the input text for one test. Names and character sets
// are registered before the test body parses anything.
class WriterPluginTest : public ::testing::Test {
protected:
  void SetUp() override {
    mv::test::registerNames();
    RegisterCharSets();
  }
  void setInput(const std::string& input) {
    // The parser is given a view of the member and not of the argument, so the text stays in place
    // after this call returns and the test can parse piece by piece.
    source = input;
    parser.SetSourceString(std::string_view(source));
    parser.Reset();
  }
  // Copies input through a writer that sees every piece.
  std::string copy(const std::string& input) {
    mv::test::showEverything(writer, fiShowLocal);
    writer.SetHtmlParser(&parser);
    // Drops the result of an earlier copy, so that one test can call this repeatedly and compare
    // whole outputs.
    writer.ClearOutput();
    setInput(input);
    parser.ParseDocument();
    return writer.Writer().GetOutputAsString();
  }
  std::string output() { return writer.Writer().GetOutputAsString(); }

  // Members are destroyed in reverse order, so the writer goes before the parser and its
  // destructor detaches from a parser that still exists.
  THxHtmlParser parser;
  THxHtmlWriterPlugin writer;
  std::string source;
};

// The regular form under the default quoting mode: ID="main" loses its quotes, a value with a
// space or slash gets double quotes, names keep their case and one space parts the attributes. In
// text "<" is escaped and ">" is not. A reference to a character Latin-1 holds becomes its byte,
// so &nbsp; is written as A0, while &#x20AC; stays a reference.
TEST_F(WriterPluginTest, CopiesEveryKindOfPieceInRegularForm) {
  parser.EnableASP = parser.EnablePHP = parser.EnableSSI = parser.EnableCustomTags = true;
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<!DOCTYPE html><html lang=en>", "<!DOCTYPE html><html lang=en>"},
      {"<P CLASS='x y' ID=\"main\">a &amp; b &lt; c > d</p>", "<P CLASS=\"x y\" ID=main>a &amp; b &lt; c > d</p>"},
      {"<a href=a/b.html x>", "<a href=\"a/b.html\" x>"},
      {"<br /><br/><img src=x.gif /><img src='a b'/>", "<br /><br/><img src=x.gif /><img src=\"a b\"/>"},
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
    // The filters were set on the parser and not on the plug-in, so its handlers add nothing and
    // the output is just what this call writes.
    if (parser.PieceType() == ptText) writer.WriteCurrentPiece();
  }
  EXPECT_EQ(output(), "x");
}

TEST_F(WriterPluginTest, TextFilterAloneCopiesTheEscapedText) {
  writer.SetFilterText(fiShow);
  writer.SetHtmlParser(&parser);
  setInput("<p>Fish &amp; chips</p><script>a<b</script><p>&lt;x&gt;</p>");
  parser.ParseDocument();
  // The script's data is a piece of another kind and stays out although it is text to a reader.
  // "&lt;x&gt;" is decoded by the parser and escaped anew, which restores "&lt;" but leaves ">"
  // plain.
  EXPECT_EQ(output(), "Fish &amp; chips&lt;x>");
}

TEST_F(WriterPluginTest, TagWritersFollowTheQuotingModes) {
  THxHtmlTag tag;
  tag.TagName = u"a";
  tag.AddAttribute(u"href", kHref).Value = u"a/b.html";
  tag.AddAttribute(u"x", 0);
  // The slash makes the default mode quote a/b.html; x has an empty value and is written as a bare
  // name.
  writer.WriteHtmlTag(&tag);
  writer.QuoteHtmlTags = qtAlways;
  tag[0].Value = u"page.html";
  writer.WriteHtmlTag(&tag);
  writer.QuoteHtmlTags = qtWhiteSpace;
  tag.TagType = ttEmptyElementTag;
  writer.WriteHtmlTag(&tag);  // the empty value leaves the tag closed: no space
  tag.ClearAttributes();
  // Now an unquoted value stands last, so the slash gets a space before it. The end tag written
  // from the same object drops the attribute.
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
  // With qtAlways the value ends in a quote, which closes it, so "/>" follows without a space.
  custom.ClearAttributes();
  custom.AddAttribute(u"id", 56).Value = u"x";
  writer.WriteCustomTag(&custom);
  custom.TagType = ttEndTag;
  writer.WriteCustomTag(&custom);
  EXPECT_EQ(output(), "<#field id=\"a b\" flag /><#field id=\"x\"/><#/field>");

  writer.ClearOutput();
  THxSsiTag ssi;
  ssi.TagName = u"include";
  // An unquoted value ending in "-" stands next to the closing dashes and is kept off them by a
  // space; the plain "a" after it needs none.
  ssi.AddAttribute(u"file", 0).Value = u"a-";
  writer.WriteSsiTag(&ssi);
  ssi[0].Value = u"a";
  writer.WriteSsiTag(&ssi);
  // With the value empty, the name ends the tag and its dash decides about the space.
  ssi[0].Value = u"";
  ssi[0].Name = u"x-";
  writer.WriteSsiTag(&ssi);
  writer.QuoteSsiTags = qtAlways;
  ssi[0].Name = u"file";
  // The closing quote now stands between the value's dash and the end, so neither this tag nor the
  // empty-element one after it gets a space.
  ssi[0].Value = u"b-";
  writer.WriteSsiTag(&ssi);
  ssi.TagType = ttEmptyElementTag;
  writer.WriteSsiTag(&ssi);
  ssi.ClearAttributes();
  writer.WriteSsiTag(&ssi);
  // A name ending in "-" gets the space in both forms that follow: before "/-->" and, as an end
  // tag, before "-->".
  ssi.TagName = u"x-";
  writer.WriteSsiTag(&ssi);
  ssi.TagType = ttEndTag;
  writer.WriteSsiTag(&ssi);
  EXPECT_EQ(output(),
            "<!--#include file=a- --><!--#include file=a--><!--#include x- --><!--#include file=\"b-\"-->"
            "<!--#include file=\"b-\"/--><!--#include/--><!--#x- /--><!--#/x- -->");
}

// The tokenizer ends a comment or an SSI tag at the first "-->" and takes any dashes
// before it as part of the end, so a written "-" must not touch the closing dashes.
TEST_F(WriterPluginTest, DashBeforeTheEndSurvivesReadingBack) {
  parser.EnableSSI = true;
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<!--#/p-", "<!--#/p- -->"},
      {"<!--#/p- -->", "<!--#/p- -->"},
      {"<!--#/p-->", "<!--#/p-->"},
      {"<!--?>-", "<!--?>- -->"},
      {"<!--a--", "<!--a-- -->"},
      {"<!--a- -->", "<!--a- -->"},
      {"<!---", "<!--- -->"},
  };
  for (const Case& c : cases) {
    // The second copy must change nothing. Were the space left out, data "a--" would be written as
    // "<!--a---->", read back as "a" and then written as "<!--a-->".
    const std::string once = copy(c.in);
    EXPECT_EQ(once, c.out) << c.in;
    EXPECT_EQ(copy(once), once) << c.in;
  }
}

TEST_F(WriterPluginTest, ErrorsWriteNothing) {
  try {
    // The fixture's writer starts without a parser, so these calls have to come before
    // SetHtmlParser below.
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
  // The tag checks come before the opening characters are written, so the failed calls leave not
  // even a "<" behind.
  EXPECT_EQ(output(), "");
  // Before the first piece nothing is written.
  writer.SetHtmlParser(&parser);
  // A parser is attached but has parsed nothing yet, so the piece type is ptNone and the switch
  // writes nothing.
  writer.WriteCurrentPiece();
  EXPECT_EQ(output(), "");
}

TEST_F(WriterPluginTest, ClearOutputEmptiesMemoryButParserResetDoesNot) {
  EXPECT_EQ(copy("<b>x</b>"), "<b>x</b>");
  // The output belongs to the plug-in's writer; starting the parser over does not touch it.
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
  // For HTML tags the plug-in now writes those that are hidden from the caller. With the setting
  // from showEverything the link tags would be written by the plug-in and again by the loop.
  writer.FilterHtmlTags().SetFilter(fiShowHidden);
  writer.SetHtmlParser(&parser);
  setInput("<p>See <a href=x.html>x</a> and <A HREF='y.html'>y</A>.</p>");
  while (parser.ParseNextPiece()) {
    THxHtmlTag& tag = parser.HtmlTag();
    // Changes the parser's own tag, which WriteCurrentTag then writes. The new value contains a
    // slash, so it comes out quoted although the source had href=x.html bare.
    tag.SetAttributeValue(kHref, u"local/" + tag.GetAttributeValue(kHref));
    writer.WriteCurrentTag();
  }
  EXPECT_EQ(output(), "<p>See <a href=\"local/x.html\">x</a> and <A HREF=\"local/y.html\">y</A>.</p>");
  // The filter set is a local of this test while the parser is a member of the fixture, so the
  // parser has to let go of it before the test body ends.
  parser.SetTagFilters(nullptr);
}

// The page rewriter's handler: the stored page declares the set it is written in.
void rewriteDeclaration(THxHtmlCharSetPlugin& sender, std::u16string_view, THxUnicodeReadCharFunc&, bool&) {
  // Edits the parser's tag in place, so plug-ins that get the tag later see the new value. The
  // decoder and the flag are left as they came, so the page is still read as the utf-8 it was
  // declared to be.
  sender.HtmlParser()->HtmlTag().SetAttributeValue(kContent, u"text/html;charset=Windows_1258");
}

TEST_F(WriterPluginTest, ChainOrderDecidesWhetherTheWriterSeesTheRewrittenTag) {
  THxHtmlCharSetPlugin charset;
  charset.OnCharSetChange = rewriteDeclaration;
  charset.SetHtmlParser(&parser);  // before the writer in the chain
  const std::string page = "<meta http-equiv=Content-Type content='text/html; charset=utf-8'>\xC3\xA9";
  // The writer keeps its Latin-1 default here.
  const std::string rewritten = "<meta http-equiv=Content-Type content=\"text/html;charset=Windows_1258\">\xE9";
  // Both expected pages end in E9, since the decoder switches to utf-8 in either order; they
  // differ in the declaration alone.
  const std::string original = "<meta http-equiv=Content-Type content=\"text/html; charset=utf-8\">\xE9";
  EXPECT_EQ(copy(page), rewritten);

  // With no switch to utf-8 the bytes C3 A9 are read as two Latin-1 characters and written back as
  // the same two bytes.
  charset.SetEnabled(false);  // out of the chain: no switch, no rewrite
  EXPECT_EQ(copy(page), "<meta http-equiv=Content-Type content=\"text/html; charset=utf-8\">\xC3\xA9");

  charset.SetEnabled(true);  // back in its place, before the writer
  EXPECT_EQ(copy(page), rewritten);

  // Attached after the writer, the handler changes the tag once it is written.
  charset.SetHtmlParser(nullptr);
  // Detaching and attaching again moves the plug-in to the end of the chain. The writer has then
  // already written the old declaration when the handler changes it, though the text after it is
  // still decoded as utf-8.
  charset.SetHtmlParser(&parser);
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
  // One paragraph is written as 18 bytes, so 400 of them make 7200. That is more than the 4096
  // bytes of the stream buffer, and the page reaches the stream in several writes.
  for (int i = 0; i < 400; ++i) page += "<p>l\xC3\xA0 \xE4\xB8\xAD</p>";
  setInput(page);
  parser.ParseDocument();
  // Flush comes first and by itself because it is the call that reports a failed write; detaching
  // then frees the buffer.
  writer.Writer().Flush();
  writer.Writer().SetOutputStream(nullptr);

  // Refused characters in text and attribute values become references. The script's data is raw
  // and EscapeRawText is off, so U+4E2D is a plain "?" there.
  std::string expected =
      "<html><head><meta http-equiv=Content-Type content=\"text/html;charset=Windows_1258\">"
      "<title>Caf\xE9 \x80 &#x1EA0;</title></head>"
      "<body class=\"&#xC3;\"><p title=\"&#x4E2D; &#x2192;\">\x8Cuvre a\xCC &#x1F600;"
      " &#xA4;&#xA4;12&#xA4;&#xA4; &amp; 1 &lt; 2</p>"
      "<script>var s = \"\xE9?\";</script></body></html>";
  for (int i = 0; i < 400; ++i) expected += "<p>l\xE0 &#x4E2D;</p>";
  EXPECT_EQ(stored.bytes(), expected);
  // The title plug-in collects decoded characters, so U+1EA0 is intact here although the stored
  // page holds it as a reference.
  EXPECT_EQ(title.Title(), u"Caf\u00E9 \u20AC \u1EA0");

  // Read back with the windows-1258 decoder, the stored page gives the same text.
  THxHtmlParser reader;
  reader.SetFilterText(fiShow);
  reader.SetSourceString(std::string_view(stored.bytes()));
  reader.SetReadChar(ReadCharWindows1258);
  // With just the text filter on, the page's title is passed over, being a kind of its own, and
  // the first piece shown is the text of the first paragraph.
  ASSERT_TRUE(reader.ParseNextPiece());
  EXPECT_EQ(reader.DataAsString(), u"\u0152uvre a\u0300 \U0001F600 \u00A4\u00A412\u00A4\u00A4 & 1 < 2");
}

class FailingStream : public mv::MemoryByteStream {
public:
  void Write(const void*, uint32_t) override { throw Exception("disk full"); }
};

TEST_F(WriterPluginTest, FailedWriteOfAStoredPageIsReported) {
  // Declared outside the block so that it outlives the plug-in, whose writer still tries to write
  // to it on destruction.
  FailingStream disk;
  {
    THxHtmlWriterPlugin plugin;
    mv::test::showEverything(plugin, fiShowLocal);
    plugin.SetHtmlParser(&parser);
    plugin.Writer().SetOutputStream(&disk);
    setInput("<p>short page</p>");
    parser.ParseDocument();
    // The 17 bytes of this page fit in the buffer, so parsing succeeds and the error appears when
    // they are flushed.
    EXPECT_THROW(plugin.Writer().Flush(), Exception);
    // A page longer than the buffer fails while it is written.
    setInput(std::string(5000, 'x'));
    // Those 17 bytes are still pending after the failed flush. Together with 5000 more they
    // overrun the 4096-byte buffer, so the write, and its exception, come in the middle of
    // parsing.
    EXPECT_THROW(parser.ParseDocument(), Exception);
  }  // destroyed with bytes pending: no exception
}

}  // namespace

namespace {

// Random pages of every piece kind, with the characters writing has to care about.
class PageGenerator {
public:
  // A given seed repeats the same pages from run to run with the same standard library, so a
  // failing page can be produced again.
  explicit PageGenerator(unsigned seed) : random_(seed) {}

  std::u16string page() {
    std::u16string out;
    const int count = pick(12) + 1;
    for (int i = 0; i < count; ++i) out += piece();
    return out;
  }

private:
  // Gives 0 to n - 1, so n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  std::u16string chars(std::initializer_list<std::u16string_view> alphabet, int maxLength) {
    std::u16string out;
    const std::vector<std::u16string_view> letters(alphabet);
    // The length is drawn once, as the loop starts. It counts letters of the alphabet and not
    // characters: "&amp;" is one letter, so the result can be longer than maxLength.
    for (int i = pick(maxLength + 1); i > 0; --i) out += letters[pick(int(letters.size()))];
    return out;
  }
  std::u16string text() {
    // Mixes characters that must be escaped, pieces that look like references, and characters
    // missing from one or both output sets, such as U+4E2D and U+1F600.
    return chars({u"a", u"b", u" ", u"&", u"<", u">", u"\"", u"'", u"-", u";", u"#", u"\u00E9", u"\u20AC",
                  u"\u1EA0", u"\u4E2D", u"\U0001F600", u"\u00A4", u"\n", u"&amp;", u"&lt;", u"&#x41;", u"&{", u"/",
                  u"=", u"\uFFFD"},
                 8);
  }
  std::u16string value() {
    return chars({u"a", u"b", u" ", u"&", u">", u"\"", u"'", u"-", u"-->", u"/", u"\\", u"\u00E9", u"\u4E2D", u"&amp;",
                  u"&{", u"%", u"\u00A4"},
                 6);
  }
  std::u16string quoted(const std::u16string& v) {
    // Source values the tokenizer reads back unchanged: bare, or quoted without the
    // quote character inside and without white space at either end.
    std::u16string s = v;
    if (!s.empty() && s.find_first_not_of(u"ab\\/%\u00E9\u4E2D") == std::u16string::npos && pick(2) == 0)
      return s;  // a bare value
    while (!s.empty() && s.front() <= u' ') s.erase(0, 1);
    while (!s.empty() && s.back() <= u' ') s.pop_back();
    // Double quotes are used when the value has none of its own. Otherwise single quotes go around
    // it and are removed from inside: a"b'c becomes 'a"bc'.
    if (s.find(u'"') == std::u16string::npos) return u"\"" + s + u"\"";
    std::erase(s, u'\'');
    return u"'" + s + u"'";
  }
  std::u16string attributes() {
    std::u16string out;
    static const std::u16string_view names[] = {u"href", u"title", u"class", u"data-x", u"x"};
    // Up to two attributes, possibly with the same name twice; about one in four has no value.
    for (int i = pick(3); i > 0; --i) {
      out += u" ";
      out += names[pick(5)];
      if (pick(4) != 0) out += u"=" + quoted(value());
    }
    return out;
  }
  std::u16string piece() {
    static const std::u16string_view tags[] = {u"p", u"a", u"div", u"br", u"x-y"};
    const std::u16string name(tags[pick(5)]);
    switch (pick(13)) {
      case 0: return u"<" + name + attributes() + (pick(2) ? u">" : u" />");
      case 1: return u"</" + name + u">";
      // The fixed "x" keeps the random characters off the closing mark. A "-" directly before
      // "-->" would be taken as part of the end, and the same trick serves the other framed kinds
      // below.
      case 2: return u"<!--" + chars({u"a", u" ", u"-", u"<", u"\u4E2D", u"&"}, 6) + u"x-->";
      // The alphabet has no "<", so the random script text cannot form an end tag of its own.
      case 3: return u"<script>" + chars({u"a", u" ", u"&", u"'x'", u"\u4E2D", u">"}, 6) + u"</script>";
      case 4: return u"<title>" + text() + u"</title>";
      case 5: return u"<!--#echo" + attributes() + u" -->";
      case 6: return u"<#field" + attributes() + u">";
      case 7: return u"<![CDATA[" + chars({u"a", u"<", u"]", u"\u4E2D"}, 5) + u"x]]>";
      case 8: return u"<%" + chars({u"a", u"%", u">", u"?", u"\u4E2D"}, 5) + u"x%>";
      // A refused character written as "?" could end these two early: none here.
      case 9: return u"<?php" + chars({u"a", u"%", u">", u"?", u"\u00E9"}, 5) + u"x?>";
      case 10: return u"<?xml" + chars({u" a", u"%", u">", u"?", u"\u00E9"}, 5) + u"x?>";
      case 11: return (pick(2) ? u"<!DOCTYPE" : u"<?pi") + chars({u" a", u"%", u"?", u"\u4E2D", u"'"}, 5) + u">";
      default: return text();
    }
  }
  std::mt19937 random_;
};

}  // namespace

// The pieces of a page, as text; neighbouring text pieces are joined (a "<" that
// starts no tag ends a text piece in the page but is written as "&lt;").
std::vector<std::string> readPieces(const std::string& bytes, THxUnicodeReadCharFunc decoder) {
  // Has the optional syntaxes switched on as the writing parser does; otherwise the same bytes
  // would split into other pieces and the comparison would mean nothing.
  THxHtmlParser reader;
  reader.EnableSSI = reader.EnableCustomTags = reader.EnableASP = reader.EnablePHP = true;
  mv::test::showEverything(reader);
  reader.SetSourceString(std::string_view(bytes));
  reader.SetReadChar(decoder);
  std::vector<std::string> out;
  while (reader.ParseNextPiece()) {
    const std::string piece = mv::test::describeWithIds(reader);
    // The five characters of "text:" are dropped from the second piece, so "text:a" and "text:b"
    // join to "text:ab".
    if (piece.starts_with("text:") && !out.empty() && out.back().starts_with("text:"))
      out.back() += piece.substr(5);
    else
      out.push_back(piece);
  }
  return out;
}

// What writing does to the characters of a piece: U+FFFD becomes "?", and so, in
// data written as it is (comments, scripts, CDATA, ...), does every character the
// output character set lacks.
std::string expectedAfterWriting(const std::string& piece, THxUnicodeWriteCharFunc encoder) {
  // Tells raw data by elimination: the kinds listed here are written with escapes, so refused
  // characters in them return from their references unchanged.
  const bool data = !piece.starts_with("text:") && !piece.starts_with("title:") && !piece.starts_with("<") &&
                    !piece.starts_with("ssi:") && !piece.starts_with("custom:");
  const std::u16string in = mv::utf8ToUtf16(piece);
  std::u16string out;
  // Exists because an encoder needs a writer to append to. Its output is not read; what counts is
  // whether the encoder accepts the character.
  THxUnicodeWriter probe;
  probe.SetWriteChar(encoder);
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char16_t c = in[i];
    const bool pair = c >= 0xD800 && c <= 0xDBFF;
    // In raw data a surrogate pair gives one "?", so its low half is skipped below; elsewhere both
    // halves are kept. The label at the start of the piece passes through the same loop.
    if (c == 0xFFFD || (data && (pair || !encoder(probe, c)))) {
      out += u'?';
      i += pair ? 1 : 0;
    } else {
      out += c;
    }
  }
  return mv::utf16ToUtf8(out);
}

TEST_F(WriterPluginTest, WrittenPagesReadBackToTheSamePieces) {
  // A page written and read back has the pieces of the page, and is written again
  // byte for byte the same.
  parser.EnableSSI = parser.EnableCustomTags = parser.EnableASP = parser.EnablePHP = true;
  mv::test::showEverything(writer, fiShowLocal);
  writer.SetHtmlParser(&parser);
  // The seed is fixed, so the rounds see the same pages on each run.
  PageGenerator generate(20261213);
  const THxQuoteTags modes[] = {qtAlways, qtSpecialChars, qtWhiteSpace};
  for (int round = 0; round < 1500; ++round) {
    const std::u16string page = generate.page();
    const THxUnicodeWriteCharFunc encoder = round % 2 == 0 ? WriteCharWindows1258 : WriteCharLatin1;
    const THxUnicodeReadCharFunc decoder = round % 2 == 0 ? ReadCharWindows1258 : ReadCharLatin1;
    writer.Writer().SetWriteChar(encoder);
    writer.Writer().EscapeCurrencySign = round % 3 == 0;
    // The three modes are picked from the base-3 digits of round, so 27 rounds meet the 27
    // combinations, and 54 rounds meet them with both encoders.
    writer.QuoteHtmlTags = modes[round % 3];
    writer.QuoteCustomTags = modes[(round / 3) % 3];
    writer.QuoteSsiTags = modes[(round / 9) % 3];

    std::string generations[2];
    std::string input = mv::utf16ToUtf8(page);
    for (int g = 0; g < 2; ++g) {
      writer.ClearOutput();
      setInput(input);
      // The generated page is UTF-8, but the second pass reads what the first one wrote and needs
      // the decoder that matches the encoder.
      parser.SetReadChar(g == 0 ? ReadCharUtf8 : decoder);
      parser.ParseDocument();
      // The output becomes the next input: generations[0] is the page written once, generations[1]
      // that result read and written again.
      generations[g] = input = writer.Writer().GetOutputAsString();
    }
    const std::string utf8Page = mv::utf16ToUtf8(page);
    std::vector<std::string> expected = readPieces(utf8Page, ReadCharUtf8);
    // The expected pieces come from the unwritten page, adjusted for the characters this encoder
    // is bound to lose.
    for (std::string& piece : expected) piece = expectedAfterWriting(piece, encoder);
    ASSERT_EQ(readPieces(generations[0], decoder), expected) << "page: " << utf8Page;
    ASSERT_EQ(generations[1], generations[0]) << "page: " << utf8Page;
  }
}

namespace {

// Pages in the forms self-closing tags take in the wild: with and without
// attributes, with and without a space or a line break before "/>", in either
// case, and in custom and SSI tags.
struct FixturePage {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores, as GoogleTest requires.
  const char* name;
  const char* html;
};

const FixturePage kSelfClosingPages[] = {
    {"xhtml_strict", R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="en" lang="en">
<head>
<meta http-equiv="Content-Type" content="text/html; charset=utf-8" />
<title>Opening hours &amp; directions</title>
<link rel="stylesheet" type="text/css" href="/css/site.css" />
<link rel="icon" href="/favicon.ico"/>
<base target="_self" />
</head>
<body>
<div id="header"><a href="/"><img src="/img/logo.png" alt="Caf&eacute; M&uuml;ller" width="120" height="40" /></a></div>
<hr />
<p>Monday to Friday<br />8:00 &ndash; 18:00<br/>Saturday<BR />9:00 &ndash; 14:00<br
/>Sunday closed</p>
<hr/>
<form action="/subscribe" method="post">
<p><input type="text" name="email" size="30" /><input type="checkbox" name="news" checked="checked" /><input type="submit" value="Send" /></p>
</form>
<p>Tel. 030 123&nbsp;456<br/>Price: 3,50 &euro;</p>
</body>
</html>
)"},
    {"html5_gallery", "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n"
                      "<title>Galerie</title>\n<link rel=stylesheet href=gallery.css />\n"
                      "<style>figure > img { max-width: 100%; }</style>\n</head>\n<body>\n"
                      "<nav><a href=\"index.html\">Start</a> | <a href=\"galerie.html\" class=\"active\">Galerie</a></nav>\n"
                      "<main>\n<h1>Sommer&shy;fest 2023</h1>\n"
                      "<figure><img src=\"photos/1.jpg\" alt=\"\" loading=lazy/><figcaption>B&uuml;hne</figcaption></figure>\n"
                      "<figure><img src='photos/2 klein.jpg' alt='G\xC3\xA4ste'><figcaption>G&auml;ste</figcaption></figure>\n"
                      "<p>Erste Zeile<br>Zweite<br/>Dritte<br />Vierte<br\t/>F\xC3\xBCnfte<br  />Ende</p>\n"
                      "<p><wbr/><wbr /></p>\n"
                      "<video controls><source src=\"film.mp4\" type=\"video/mp4\" /><track kind=captions src=de.vtt /></video>\n"
                      "<hr>\n<table><colgroup><col span=2 /><col /></colgroup><tr><td>1</td><td>2</td></tr></table>\n"
                      "<input disabled/><input readonly />\n</main>\n<script src=\"app.js\"></script>\n"
                      "<script>if (a < b) document.write('<br />');</script>\n</body>\n</html>\n"},
    {"ssi_template", R"(<!--#include virtual="/inc/head.html" -->
<div class="content">
<#field name="title" /><#field name="teaser"/><#pagebreak /><#pagebreak/>
<!--#if expr="$QUERY_STRING" -->
<p>Search: <!--#echo var="QUERY_STRING" --></p>
<!--#else /-->
<p>No search<br /></p>
<!--#endif -->
<#/field>
</div>
<!-- footer -->
<!--#include virtual="/inc/foot.html" -->
)"},
};

// Empty-element HTML tags without attributes whose name the tag registry knows.
int knownBareEmptyElements(const std::string& page) {
  // Shows that a page really contains the case under test. A bare tag whose slash had run into its
  // name would not be counted, because it would be neither an empty element nor a registered name.
  THxHtmlParser p;
  p.FilterHtmlTags().SetFilter(fiShow);
  p.SetSourceString(std::string_view(page));
  p.SetReadChar(ReadCharUtf8);
  int count = 0;
  while (p.ParseNextPiece()) {
    const THxHtmlTag& tag = p.HtmlTag();
    if (tag.TagType == ttEmptyElementTag && tag.Count() == 0 && tag.TagID != 0) ++count;
  }
  return count;
}

// Found by GoogleTest through the type's namespace; it makes a failure print the page's name
// instead of the raw struct.
void PrintTo(const FixturePage& page, std::ostream* os) { *os << page.name; }

class SelfClosingRoundTrip : public WriterPluginTest, public ::testing::WithParamInterface<FixturePage> {};

// A stored page parsed again gives the pieces of the page it was written from:
// the same kinds, tag types, names, tag ids, attributes and attribute ids.
TEST_P(SelfClosingRoundTrip, StoredPageReadsBackToTheSamePieces) {
  const std::string page = GetParam().html;
  parser.EnableSSI = parser.EnableCustomTags = parser.EnableASP = parser.EnablePHP = true;
  writer.Writer().SetWriteChar(WriteCharWindows1258);
  // Compared without expectedAfterWriting: the raw pieces of these pages are plain ASCII, and
  // characters of text and attribute values come back as bytes or references.
  const std::vector<std::string> expected = readPieces(page, ReadCharUtf8);
  EXPECT_GT(knownBareEmptyElements(page), 0);
  // Each mode leaves other values unquoted, and with them changes where the closing slash needs a
  // space.
  for (THxQuoteTags mode : {qtAlways, qtSpecialChars, qtWhiteSpace}) {
    SCOPED_TRACE(int(mode));
    writer.QuoteHtmlTags = writer.QuoteCustomTags = writer.QuoteSsiTags = mode;
    parser.SetReadChar(ReadCharUtf8);
    const std::string stored = copy(page);
    EXPECT_EQ(readPieces(stored, ReadCharWindows1258), expected) << stored;
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, SelfClosingRoundTrip, ::testing::ValuesIn(kSelfClosingPages),
                         [](const ::testing::TestParamInfo<FixturePage>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// One page and the exact bytes it must be written as; the name goes into the test's name.
struct RawTextCase {
  const char* name;
  const char* in;   // UTF-8
  const char* out;  // windows-1258
};

void PrintTo(const RawTextCase& c, std::ostream* os) { *os << c.name; }

class WriterPluginRawText : public WriterPluginTest, public ::testing::WithParamInterface<RawTextCase> {};

// Scripts, styles and text keep the characters windows-1258 lacks, each in the
// form its language reads as the same character.
TEST_P(WriterPluginRawText, KeepsEveryCharacter) {
  mv::test::showEverything(writer, fiShowLocal);
  writer.SetHtmlParser(&parser);
  writer.EscapeRawText = true;
  // U+FFFD would otherwise be written as "?"; here it has to come out as an escape like the
  // refused characters.
  writer.Writer().KeepReplacementChar = true;
  writer.Writer().SetWriteChar(WriteCharWindows1258);
  writer.ClearOutput();
  setInput(GetParam().in);
  parser.SetReadChar(ReadCharUtf8);
  parser.ParseDocument();
  EXPECT_EQ(output(), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriterPluginRawText,
    ::testing::Values(
        RawTextCase{"ScriptString", "<script>var s = \"\xE2\x86\x92 \xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9\";</script>",
                    "<script>var s = \"\\u2192 \\u65E5\\u672C \xE9\";</script>"},
        RawTextCase{"ScriptPairAndReplacement", "<script type=module>'\xF0\x9F\x98\x80\xEF\xBF\xBD'</script>",
                    "<script type=module>'\\uD83D\\uDE00\\uFFFD'</script>"},
        RawTextCase{"ScriptIdentifierAndRegex", "<script>var \xE6\x97\xA5 = /\xE2\x86\x92+/;</script>",
                    "<script>var \\u65E5 = /\\u2192+/;</script>"},
        // "\→" is the character itself; "\\→" a backslash and the character.
        RawTextCase{"ScriptAfterBackslashes", "<script>a='\\\xE2\x86\x92'; b='\\\\\xE2\x86\x92'</script>",
                    "<script>a='\\u2192'; b='\\\\\\u2192'</script>"},
        RawTextCase{"JsonData", "<script type=\"application/ld+json\">{\"n\":\"\xE6\x97\xA5\"}</script>",
                    "<script type=\"application/ld+json\">{\"n\":\"\\u65E5\"}</script>"},
        RawTextCase{"TemplateAsReferences", "<script type=text/template><b>\xE2\x86\x92</b></script>",
                    "<script type=\"text/template\"><b>&#x2192;</b></script>"},
        RawTextCase{"VbScriptAsReferences", "<script language=vbscript>s = \"\xE6\x97\xA5\"</script>",
                    "<script language=vbscript>s = \"&#x65E5;\"</script>"},
        RawTextCase{"StyleString", "<style>p:before{content:\"\xE2\x86\x92\xEF\xBF\xBD\"}</style>",
                    "<style>p:before{content:\"\\2192 \\FFFD \"}</style>"},
        RawTextCase{"StyleIdentifierAfterBackslash", "<style>.\\\xE6\x97\xA5 .x\xF0\x9F\x98\x80{}</style>",
                    "<style>.\\65E5  .x\\1F600 {}</style>"},
        RawTextCase{"CommentAsReferences", "<!-- \xE2\x86\x92 -->", "<!-- &#x2192; -->"},
        RawTextCase{"TextAndValuesKeepReplacement", "<p title=\"\xEF\xBF\xBD\">a\xEF\xBF\xBD\xE2\x86\x92</p>",
                    "<p title=\"&#xFFFD;\">a&#xFFFD;&#x2192;</p>"}),
    [](const ::testing::TestParamInfo<RawTextCase>& info) { return std::string(info.param.name); });

}  // namespace
