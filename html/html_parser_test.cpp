/*
 * Feeds small documents to the tokenizer and compares the pieces it yields, each written as a
 * string such as "text:a" or "<b>", with expected lists. The fixture's parse sets the grammar
 * switches, the source and the parser state, then collects pieces to the end of the input; check
 * runs it over a table of cases. Later tests drive the parser by hand to look at positions,
 * streams, the data cap, filters, searching and resetting. One parser serves a whole table, so a
 * case also depends on Reset clearing what the case before it left behind.
 */
#include "html/html_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "html/code_pages.h"
#include "html/html_test_support.h"

namespace {

using mv::test::describe;
using mv::test::pieces;
using mv::test::showEverything;
using Pieces = std::vector<std::string>;

// Each value is its own bit, so a case can join several switches with |.
enum Flags : unsigned { kNone = 0, kAsp = 1, kPhp = 2, kSsi = 4, kCustom = 8, kNormalize = 16 };

struct Case {
  const char* input;
  unsigned flags;
  Pieces expected;
};

class ParserTest : public ::testing::Test {
protected:
  // A new parser hides every piece, as the HiddenEverything test shows, so the filters are opened
  // before pieces are compared.
  void SetUp() override {
    mv::test::registerNames();
    showEverything(parser);
  }
  // Assigns all five switches on each call, so a flag from one case cannot leak into the next.
  // Returns after the last piece, which leaves HtmlTag holding the last tag read.
  Pieces parse(const std::string& input, unsigned flags = kNone) {
    parser.EnableASP = flags & kAsp;
    parser.EnablePHP = flags & kPhp;
    parser.EnableSSI = flags & kSsi;
    parser.EnableCustomTags = flags & kCustom;
    parser.NormalizeWhiteSpace = flags & kNormalize;
    // The input may be a temporary made from a literal, while the parser is given a view. Copying
    // into the member keeps the characters alive after parse returns.
    source = input;
    parser.SetSourceString(std::string_view(source));
    parser.Reset();
    return pieces(parser);
  }
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      EXPECT_EQ(parse(c.input, c.flags), c.expected) << "input: " << c.input;
    }
  }
  THxHtmlParser parser;
  std::string source;
};

// A "<" that cannot open a tag stays text: "a<3" is one piece. Where markup is tried and refused,
// the text is split, so "a<!x>" gives "a" and then "<!x>". The end of the input closes an open
// tag, so "<p" still yields a tag.
TEST_F(ParserTest, TextAndTags) {
  check({
      {"", kNone, {}},
      {"plain", kNone, {"text:plain"}},
      {"a<b>c</b>", kNone, {"text:a", "<b>", "text:c", "</b>"}},
      {"<br/>", kNone, {"<br/>"}},  // name "br/", start tag
      {"<br />", kNone, {"<br/>"}},
      {"<BR  CLEAR=all>", kNone, {"<BR CLEAR='all'>"}},
      {"a<3", kNone, {"text:a<3"}},
      {"a< p>", kNone, {"text:a< p>"}},
      {"a<", kNone, {"text:a<"}},
      {"<", kNone, {"text:<"}},
      {"<<p>", kNone, {"text:<", "<p>"}},
      {"a<!x>", kNone, {"text:a", "text:<!x>"}},
      {"a<%x%>", kNone, {"text:a", "text:<%x%>"}},
      {"</ p>", kNone, {"text:</ p>"}},
      {"</p x>", kNone, {"</p>"}},
      {"</p\"x>", kNone, {"text:</p\"x>"}},
      {"<p\"x>", kNone, {"text:<p\"x>"}},
      {"<p/x>", kNone, {"text:<p/x>"}},
      {"<p", kNone, {"<p>"}},
      {"</p", kNone, {"</p>"}},
      {"<a href=x", kNone, {"<a href='x'>"}},
      {"x</>y", kNone, {"text:x</>y"}},
  });
  // Without a space the slash belongs to the name: "br/" has no ID and is a start tag. With a
  // space it marks an empty element. The second tag is the one inspected here, so the 0 from the
  // first must have been replaced by 15.
  parse("<br/><br />");
  EXPECT_EQ(parser.HtmlTag().TagID, 15u);
  EXPECT_EQ(parser.HtmlTag().TagType, ttEmptyElementTag);
  parse("<br/>");
  EXPECT_EQ(parser.HtmlTag().TagName, u"br/");
  EXPECT_EQ(parser.HtmlTag().TagID, 0u);
  EXPECT_EQ(parser.HtmlTag().TagType, ttStartTag);
}

// A bare value runs to white space or ">", so "href=x/>" keeps the slash while "href=x />" gives
// an empty element. Quoted values are trimmed, and an unclosed quote takes the rest of the input.
// White space after "=" is skipped, which makes "b= c=d" one attribute with the value "c=d".
// Characters that cannot start a name are dropped: "1x" becomes "x".
TEST_F(ParserTest, Attributes) {
  check({
      {"<a href=x/>", kNone, {"<a href='x/'>"}},
      {"<a href=x />", kNone, {"<a href='x'/>"}},
      {"<a title=' x '>", kNone, {"<a title='x'>"}},
      {"<a title='&amp;&#65;&#x42;&foo;&amp'>", kNone, {"<a title='&AB&foo;&amp'>"}},
      {"<input checked disabled>", kNone, {"<input checked='' disabled=''>"}},
      {"<a b= c=d>", kNone, {"<a b='c=d'>"}},
      {"<a x=\"\">", kNone, {"<a x=''>"}},
      {"<a x=\"multi\nline\">", kNone, {"<a x='multi\nline'>"}},
      {"<a x='1\"2'>", kNone, {"<a x='1\"2'>"}},
      {"<a 1x=2 _y z>", kNone, {"<a x='2' y='' z=''>"}},
      {"<a x=1 X=2>", kNone, {"<a x='1' X='2'>"}},
      {"<a href=a&amp;b>", kNone, {"<a href='a&b'>"}},
      {"<a x='unclosed>text", kNone, {"<a x='unclosed>text'>"}},
      {"<p / >", kNone, {"<p>"}},
      {"</p x=1/>", kNone, {"</p>"}},
  });
  // Names match their IDs whatever the case. The lookup by ID stops at the first match, so the
  // duplicate href with "y" does not win.
  parse("<A HREF='x' href='y'>");
  EXPECT_EQ(parser.HtmlTag().TagID, 1u);
  EXPECT_EQ(parser.HtmlTag()[0].AttribID, 52u);
  EXPECT_EQ(parser.HtmlTag().GetAttributeValue(52), u"x");
}

// A comment ends at two or more dashes directly followed by ">", and the whole run is dropped: " a
// --->" leaves " a ". CDATA and ASP drop just their own closing characters, so "x]]]>" leaves "x]"
// and "%%>" leaves one "%". Keywords ignore case and need no separator after them. With EnablePHP
// off, "<?php" is an ordinary instruction that ends at the first ">" and keeps its "?".
TEST_F(ParserTest, CommentsDeclarationsAndInstructions) {
  check({
      {"<!---->", kNone, {"comment:"}},
      {"<!-- a -- b -->", kNone, {"comment: a -- b "}},
      {"<!-- a --->", kNone, {"comment: a "}},
      {"<!-- a -- >b-->", kNone, {"comment: a -- >b"}},
      {"<!--", kNone, {"comment:<!--"}},
      {"<!-- open--", kNone, {"comment: open--"}},
      {"<!-x>", kNone, {"text:<!-x>"}},
      {"<!DOCTYPE html>", kNone, {"dtd: html"}},
      {"<!doctypex>", kNone, {"dtd:x"}},
      {"<!DOCTYP>", kNone, {"text:<!DOCTYP>"}},
      {"<![CDATA[x]]]>", kNone, {"cdata:x]"}},
      {"<![cdata[a]b]]>", kNone, {"cdata:a]b"}},
      {"<![CDAT>", kNone, {"text:<![CDAT>"}},
      {"<?xml version=\"1.0\"?>", kNone, {"xml: version=\"1.0\""}},
      {"<?XML?x?>", kNone, {"xml:?x"}},
      {"<?php echo 1; ?>", kNone, {"pi:php echo 1; ?"}},
      {"<?php echo 1; ?>", kPhp, {"php: echo 1; "}},
      {"<?ph x>", kPhp, {"pi:ph x"}},
      {"<?xm>", kNone, {"pi:xm"}},
      {"<?>", kNone, {"pi:"}},
      {"<?", kNone, {"pi:"}},
      {"<%= a %%>", kAsp, {"asp:= a %"}},
      {"<%x", kAsp, {"asp:x"}},
  });
}

// An end tag inside a script's string, line comment or block comment is content, and a backslash
// keeps a quote from closing the string. "-->" ends a line comment early, so the end tag after it
// counts. White space may stand before the ">" of the end tag, but "</script foo>" is content. An
// empty script still yields a piece, whereas "<script src=x />" has no body. Titles collapse white
// space even without kNormalize, including a tab written as a reference, but not the no-break
// space.
TEST_F(ParserTest, ScriptStyleAndTitleContent) {
  check({
      {"<script>if (a < b) x = '</script>';</script>", kNone,
       {"<script>", "script:if (a < b) x = '</script>';", "</script>"}},
      {"<script>// note </script>\nx</script>", kNone,
       {"<script>", "script:// note </script>\nx", "</script>"}},
      {"<script>a // c --></script>", kNone, {"<script>", "script:a // c -->", "</script>"}},
      {"<script><!-- x </script>\n</script>", kNone, {"<script>", "script:<!-- x </script>\n", "</script>"}},
      {"<script>/* </script> */</script>", kNone, {"<script>", "script:/* </script> */", "</script>"}},
      {"<script>s = \"\\\"</script>\"</script>", kNone,
       {"<script>", "script:s = \"\\\"</script>\"", "</script>"}},
      {"<script>a/b</SCRIPT >", kNone, {"<script>", "script:a/b", "</SCRIPT>"}},
      {"<script>x</script foo></script>", kNone, {"<script>", "script:x</script foo>", "</script>"}},
      {"<script></script>", kNone, {"<script>", "script:", "</script>"}},
      {"<script src=x />y", kNone, {"<script src='x'/>", "text:y"}},
      {"<script>unterminated '", kNone, {"<script>", "script:unterminated '"}},
      {"<style>p > a { x: '</p>' }</style>", kNone, {"<style>", "style:p > a { x: '</p>' }", "</style>"}},
      {"<style>a</style\n>", kNone, {"<style>", "style:a", "</style>"}},
      {"<title>  Home &amp; Away </title>", kNone, {"<title>", "title: Home & Away ", "</title>"}},
      {"<title> My  Page <b>x</b></title>", kNone, {"<title>", "title: My Page <b>x</b>", "</title>"}},
      {"<title>a&#9;b&nbsp;c</title>", kNone, {"<title>", "title:a b\u00a0c", "</title>"}},
  });
}

// A reference is decoded if it is complete and known; otherwise its characters stay as they are.
// The semicolon is required and names are case-sensitive, so "&AMP;" stays. The number limit is
// 0x10FFFF, so 1114112, one more, stays text. A decoded "&lt;" does not open a tag.
TEST_F(ParserTest, CharacterReferencesInText) {
  check({
      {"&#65535;", kNone, {"text:\uffff"}},
      {"&#;&#x;&AMP;&amp", kNone, {"text:&#;&#x;&AMP;&amp"}},
      {"&foo; &lt;&gt;", kNone, {"text:&foo; <>"}},
      {"&#1114112;", kNone, {"text:&#1114112;"}},
      {"&#x110000;", kNone, {"text:&#x110000;"}},
      {"&#65", kNone, {"text:&#65"}},
      {"&", kNone, {"text:&"}},
      {"&#", kNone, {"text:&#"}},
      {"&euro;&#x20ac;&#8364;", kNone, {"text:\u20ac\u20ac\u20ac"}},
  });
}

// Numeric references beyond the BMP become surrogate pairs instead of staying text.
TEST_F(ParserTest, ReferencesAboveTheBmpGiveSurrogatePairs) {
  // 128512 is 0x1F600. Less 0x10000 that leaves 0xF600, whose upper and lower ten bits give the
  // pair D83D DE00.
  for (const char* input : {"&#128512;", "&#x1F600;", "&#x1f600;"}) {
    parse(input);
    EXPECT_EQ(parser.DataAsString(), u"\U0001F600") << input;
  }
  // Attribute values decode references too; this is the highest code point, and 118 is the ID of
  // title.
  parse("<a title='&#x10FFFF;'>");
  EXPECT_EQ(parser.HtmlTag().GetAttributeValue(118), u"\U0010FFFF");
}

// A run of white space becomes one space, even at the start of a text and across a decoded
// "&#32;". Inside pre it is kept. "<pre/>" does not open such a region, and an unmatched "</pre>"
// must not push the nesting depth below zero, or the text after it would count as preformatted.
TEST_F(ParserTest, NormalizedWhiteSpace) {
  check({
      {"a \r\n  b", kNormalize, {"text:a b"}},
      {" \t a", kNormalize, {"text: a"}},
      {"a &#32; b", kNormalize, {"text:a b"}},
      {"<pre>a  b</pre>c  d", kNormalize, {"<pre>", "text:a  b", "</pre>", "text:c d"}},
      {"<pre/>a  b", kNormalize, {"<pre/>", "text:a b"}},
      {"</pre>a  b", kNormalize, {"</pre>", "text:a b"}},
      {"a  b", kNone, {"text:a  b"}},
  });
}

// The name must follow "#" or "#/" at once; otherwise "<!--# x-->" is a comment and "<#/ x>" is
// text. Single dashes belong to SSI names and values, and "--" without ">" after it does not end
// the tag. A backslash is dropped before a quote but kept in "a\b".
TEST_F(ParserTest, ServerSideAndCustomPieces) {
  check({
      {"<!--#include file=\"x.inc\" -->", kSsi, {"ssi:<include file='x.inc'>"}},
      {"<!--#include file=\"x.inc\" -->", kNone, {"comment:#include file=\"x.inc\" "}},
      {"<!--# x-->", kSsi, {"comment:# x"}},
      {"<!--#echo-->", kSsi, {"ssi:<echo>"}},
      {"<!--#/block-->", kSsi, {"ssi:</block>"}},
      {"<!--#a-b x=1-2 y=3-->", kSsi, {"ssi:<a-b x='1-2' y='3'>"}},
      {"<!--#a x='it\\'s' y=`b` /-->", kSsi, {"ssi:<a x='it's' y='b'/>"}},
      {"<!--#a k --->", kSsi, {"ssi:<a k=''>"}},
      {"<!--#a k=v -- x-->", kSsi, {"ssi:<a k='v' x=''>"}},
      {"<!--#a x=\"a\\b\"-->", kSsi, {"ssi:<a x='a\\b'>"}},
      // A reference's name takes the "--", so the tag goes on.
      {"<!--#a x=s&s-->b-->", kSsi, {"ssi:<a x='s&s-->b'>"}},
      {"<#box a=1>x<#/box>", kCustom, {"custom:<box a='1'>", "text:x", "custom:</box>"}},
      {"<#box/>", kCustom, {"custom:<box/>"}},
      {"a<#box>", kNone, {"text:a<#box>"}},
      {"<#/ x>", kCustom, {"text:<#/ x>"}},
      {"<#", kCustom, {"text:<#"}},
  });
}

// Position, line and column count from 1. The "<" is the fourth character because the line break
// counts as the third, and "cd" starts three columns after it.
TEST_F(ParserTest, PiecePositions) {
  source = "ab\n<p>cd";
  parser.SetSourceString(std::string_view(source));
  parser.Reset();
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> positions;
  while (parser.ParseNextPiece()) {
    positions.emplace_back(parser.PieceCharPosition, parser.PieceLine, parser.PieceColumn);
  }
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> expected = {
      {1, 1, 1}, {4, 2, 1}, {7, 2, 4}};
  EXPECT_EQ(positions, expected);
}

// An unfinished piece is still shown at the end of the input. The extra call after the loop checks
// that the parser keeps answering false.
TEST_F(ParserTest, EndOfInputInsideAPieceThenFalse) {
  for (const char* input : {"<a href='x", "<!-- never closed", "<script>var a = 1;"}) {
    source = input;
    parser.SetSourceString(std::string_view(source));
    parser.Reset();
    int shown = 0;
    while (parser.ParseNextPiece()) {
      ++shown;
    }
    EXPECT_GE(shown, 1) << input;
    EXPECT_FALSE(parser.ParseNextPiece()) << input;
  }
}

TEST_F(ParserTest, Utf16InputAndRewind) {
  std::u16string text = u"<p title='\u00e9t\u00e9'>\u4e2d\u6587";
  parser.SetSourceString(std::u16string_view(text));
  parser.SetReadChar(ReadCharUtf16LE);
  parser.Reset();
  EXPECT_EQ(pieces(parser), (Pieces{"<p title='\u00e9t\u00e9'>", "text:\u4e2d\u6587"}));
  // Both calls are needed: Rewind returns to the start of the source, while Reset clears the
  // parser's state and does not move the read position.
  parser.Rewind();
  parser.Reset();
  ASSERT_TRUE(parser.ParseNextPiece());
  EXPECT_EQ(parser.HtmlTag().TagName, u"p");
}

// A stream that hands out a few bytes per read, so buffer edges fall inside pieces.
class TrickleStream : public mv::MemoryByteStream {
public:
  using MemoryByteStream::MemoryByteStream;
  // A short read must not be taken for the end of the stream. In the test below, the second
  // accented letter occupies bytes 17 and 18, so reads of three bytes split it.
  uint32_t Read(void* buffer, uint32_t count) override {
    return MemoryByteStream::Read(buffer, std::min<uint32_t>(count, 3));
  }
};

TEST_F(ParserTest, StreamInputGivesTheSamePieces) {
  const std::string input =
      "<p title='\xc3\xa9'>caf\xc3\xa9 &#x1F600;</p><script>a='</script>'</script >"
      "<title> a  b </title><!-- c --><style>x</style  >";
  parser.SetReadChar(ReadCharUtf8);
  const Pieces fromBuffer = parse(input, kNormalize);
  // Fixing the count keeps the comparison from passing on two equally empty or truncated lists.
  ASSERT_EQ(fromBuffer.size(), 13u);
  TrickleStream stream(input);
  parser.SetSourceStream(&stream);
  parser.Rewind();
  parser.Reset();
  EXPECT_EQ(pieces(parser), fromBuffer);
  // The stream is a local object and the fixture's parser outlives it, so it is detached before it
  // goes out of scope.
  parser.SetSourceStream(nullptr);
}

// A collected piece longer than the data cap refuses the page with an error; one
// that fits is read whole, and pieces passed over have no cap.
TEST_F(ParserTest, PiecesOverTheDataCapRefuseThePage) {
  constexpr uint32_t kCap = 5000;  // more than two decoded blocks
  parser.SetDataLimit(kCap);
  // Each form wraps a long run of one letter, so that the run lands in a different collecting
  // grammar.
  struct Form {
    const char* name;
    const char* open;
    const char* close;
    unsigned flags;
  };
  const Form forms[] = {
      {"text", "<p>", "</p>", kNone},
      {"quoted value", "<a href=\"", "\">", kNone},
      {"bare value", "<a href=", ">", kNone},
      {"comment", "<!--", "-->", kNone},
      {"script", "<script>", "</script>", kNone},
      {"title", "<title>", "</title>", kNormalize},
      {"tag name", "<x", ">", kNone},
      {"cdata", "<![CDATA[", "]]>", kNone},
      {"ssi value", "<!--#echo var=\"", "\"-->", kSsi},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    // The margin of eight leaves room for characters collected along with the run: the tag name
    // form has its own "x", making 4993 characters.
    const std::string fits = std::string(f.open) + std::string(kCap - 8, 'y') + f.close;
    const Pieces read = parse(fits, f.flags);
    EXPECT_TRUE(std::any_of(read.begin(), read.end(),
                            [](const std::string& p) { return p.find(std::string(kCap - 8, 'y')) != std::string::npos; }));
    const std::string over = std::string(f.open) + std::string(kCap + 1, 'y') + f.close;
    // Caught by hand because the message is checked as well as the type. The next form reuses the
    // same parser, so parsing must work again after an error.
    try {
      parse(over, f.flags);
      ADD_FAILURE() << "no error";
    } catch (const EHxError& e) {
      EXPECT_STREQ(e.what(), "Class THxHtmlParser: Piece longer than 5000 characters");
    }
  }
  // Text exactly at the cap, from memory and from a stream.
  const std::string atCap = "<p>" + std::string(kCap, 'z') + "</p>";
  EXPECT_EQ(parse(atCap), (Pieces{"<p>", "text:" + std::string(kCap, 'z'), "</p>"}));
  EXPECT_THROW(parse("<p>" + std::string(kCap + 1, 'z') + "</p>"), EHxError);
  // There is no end tag here, so the text is closed by the end of the stream: 5000 characters pass
  // and 5001 throw.
  for (uint32_t length : {kCap, kCap + 1}) {
    TrickleStream stream("<p>" + std::string(length, 'z'));
    parser.SetSourceStream(&stream);
    parser.Rewind();
    parser.Reset();
    if (length <= kCap) {
      EXPECT_EQ(pieces(parser).size(), 2u);
    } else {
      EXPECT_THROW(pieces(parser), EHxError);
    }
    parser.SetSourceStream(nullptr);
  }

  // Passed over: no cap.
  THxHtmlParser tagsOnly;
  tagsOnly.SetDataLimit(kCap);
  tagsOnly.FilterHtmlTags().SetFilter(fiShow);
  // Each hidden run is three times the cap, so collecting any of them would throw.
  const std::string hidden = "<!--" + std::string(3 * kCap, 'c') + "--><b>" + std::string(3 * kCap, 't') +
                             "<script>" + std::string(3 * kCap, 's') + "</script>";
  tagsOnly.SetSourceString(std::string_view(hidden));
  EXPECT_EQ(pieces(tagsOnly), (Pieces{"<b>", "<script>", "</script>"}));
}

// Every kind shown alone yields the same pieces as in the full sequence: the
// passing-over grammars end on the same characters as the collecting ones.
TEST_F(ParserTest, PassedOverPiecesEndWhereCollectedOnesDo) {
  // The tail holds the awkward ends: references whose names take dashes, and a closing run of
  // three dashes. Were a piece passed over one character short or long, the leftover would disturb
  // the pieces after it.
  const std::string input =
      "<!DOCTYPE html><html><head><title>T &amp; t</title><style>a{}</style>"
      "<script>if(a<b&&'</script>'){/* </script> */}// </script>\n</script>"
      "<!-- c -- d --><![CDATA[x]]]><?xml v?><?php p?><%a%><!--#inc f='1'-->"
      "<#ct a=b>z<#/ct></head><body a=1 b='2' c><p>t&lt;x<br/>y<br />&#128512;"
      "<pre> s  s </pre><a href=x/>a< b<!x><%y</body></html><!--#/a!a=s&s-->b<!--#e v=&x-y--->";
  const unsigned allFlags = kAsp | kPhp | kSsi | kCustom | kNormalize;
  Pieces all = parse(input, allFlags);
  ASSERT_GT(all.size(), 30u);
  const std::vector<std::pair<THxHtmlPieceType, std::string>> kinds = {
      {ptText, "text:"},     {ptTitle, "title:"}, {ptScript, "script:"}, {ptStyle, "style:"},
      {ptComment, "comment:"}, {ptCData, "cdata:"}, {ptXmlPI, "xml:"},     {ptPhp, "php:"},
      {ptAsp, "asp:"},       {ptDtd, "dtd:"},     {ptSsiTag, "ssi:"},    {ptCustomTag, "custom:"},
      {ptHtmlPI, "pi:"},
  };
  for (const auto& [kind, prefix] : kinds) {
    THxHtmlParser only;
    // HTML, SSI and custom tags are filtered through objects of their own; the other kinds take a
    // filter by piece type.
    if (kind == ptSsiTag) {
      only.FilterSsiTags().SetFilter(fiShow);
    } else if (kind == ptCustomTag) {
      only.FilterCustomTags().SetFilter(fiShow);
    } else {
      only.SetFilter(kind, fiShow);
    }
    // The switches must match the full run, since they decide which grammar reads a given "<".
    only.EnableASP = only.EnablePHP = only.EnableSSI = only.EnableCustomTags = true;
    only.NormalizeWhiteSpace = true;
    only.SetSourceString(std::string_view(input));
    Pieces expected;
    for (const std::string& p : all) {
      // Searching from position 0 backwards can match at the start alone, so this is a prefix
      // test.
      if (p.rfind(prefix, 0) == 0) {
        expected.push_back(p);
      }
    }
    EXPECT_EQ(pieces(only), expected) << prefix;
  }
  // Tags shown alone: every HTML tag of the full run, in order.
  THxHtmlParser tagsOnly;
  tagsOnly.FilterHtmlTags().SetFilter(fiShow);
  tagsOnly.EnableASP = tagsOnly.EnablePHP = tagsOnly.EnableSSI = tagsOnly.EnableCustomTags = true;
  tagsOnly.SetSourceString(std::string_view(input));
  Pieces expectedTags;
  for (const std::string& p : all) {
    // HTML tags are described without a prefix, so a leading "<" tells them from the other kinds.
    if (p[0] == '<') {
      expectedTags.push_back(p);
    }
  }
  EXPECT_EQ(pieces(tagsOnly), expectedTags);
}

// A hidden HTML tag still records its name, ID and type, but its attributes are passed over.
// HtmlTag therefore ends on "</a>", while the hidden custom and SSI tags leave their objects in
// the cleared state.
TEST_F(ParserTest, HiddenEverythingReadsNothingButHtmlTagNames) {
  THxHtmlParser hidden;
  std::string input = "<a href=x>t<#c y=1><!--#s z=2--></a>";
  hidden.EnableCustomTags = hidden.EnableSSI = true;
  hidden.SetSourceString(std::string_view(input));
  EXPECT_FALSE(hidden.ParseNextPiece());
  EXPECT_EQ(hidden.HtmlTag().TagName, u"a");
  EXPECT_EQ(hidden.HtmlTag().TagID, 1u);
  EXPECT_EQ(hidden.HtmlTag().TagType, ttEndTag);
  EXPECT_EQ(hidden.HtmlTag().Count(), 0u);
  EXPECT_EQ(hidden.CustomTag().TagName, u"");
  EXPECT_EQ(hidden.SsiTag().TagName, u"");
  EXPECT_EQ(hidden.SsiTag().TagType, ttStartTag);
}

TEST_F(ParserTest, FindTextIgnoresCaseAndRestoresFilters) {
  THxHtmlParser p;
  p.SetFilterComments(fiShow);
  // The literal is split after \xdf because the "e" would otherwise be read as another hex digit.
  std::string input = "<p>First line</p><!-- K\u00c9Y -->second <b>Stra\xdf" "e K\xc9Y</b>";
  p.SetSourceString(std::string_view(input));
  // The comment also contains the word but is no text piece, so the search goes on to the b
  // element, where "K" is the eighth character. The filter passed in applies during the search
  // alone.
  EXPECT_EQ(p.FindText(u"k\u00e9y", fiShow), 8);
  EXPECT_EQ(p.DataAsString(), u"Stra\u00dfe K\u00c9Y");
  EXPECT_EQ(p.FilterText(), fiHide);
  // The masks are restored: comments are shown again.
  p.Rewind();
  p.Reset();
  ASSERT_TRUE(p.ParseNextPiece());
  EXPECT_EQ(p.PieceType(), ptComment);
  p.Rewind();
  p.Reset();
  EXPECT_EQ(p.FindText(u"absent", fiShow), 0);
  p.Rewind();
  p.Reset();
  EXPECT_EQ(p.FindText(u"", fiShow), 0);
  p.Rewind();
  p.Reset();
  EXPECT_EQ(p.FindText(u"FIRST", fiHide), 0);  // text hidden: never shown, never found
}

// Reads to the end in one call even though every piece is shown, so the state left behind is that
// of the last tag.
TEST_F(ParserTest, ParseDocumentTellsTheCallerNothing) {
  std::string input = "<p>a</p>";
  parser.SetSourceString(std::string_view(input));
  parser.ParseDocument();
  EXPECT_FALSE(parser.CharValid);
  EXPECT_EQ(parser.HtmlTag().TagType, ttEndTag);
  // Masks restored afterwards.
  parser.Rewind();
  parser.Reset();
  EXPECT_EQ(pieces(parser), (Pieces{"<p>", "text:a", "</p>"}));
}

TEST_F(ParserTest, ResetClearsTagsAndPendingContent) {
  std::string input = "<script>x</script>";
  parser.SetSourceString(std::string_view(input));
  ASSERT_TRUE(parser.ParseNextPiece());
  // The script tag has been read and its body is due next. Reset drops that expectation but leaves
  // the position just after the tag.
  parser.Reset();
  EXPECT_EQ(parser.PieceType(), ptNone);
  EXPECT_EQ(parser.HtmlTag().TagName, u"");
  // The pending script content is forgotten: "x" is now plain text.
  ASSERT_TRUE(parser.ParseNextPiece());
  EXPECT_EQ(describe(parser), "text:x");
}

// One object is reused to show that each call replaces the former content, also when the string
// holds no tag. Text around the tag is ignored.
TEST_F(ParserTest, SetAsStringTakesTheFirstTag) {
  THxHtmlTag tag;
  tag.SetAsString(u"text <A HREF='x'> more");
  EXPECT_EQ(tag.TagName, u"A");
  EXPECT_EQ(tag.TagID, 1u);
  ASSERT_EQ(tag.Count(), 1u);
  EXPECT_EQ(tag.GetAttributeValue(52), u"x");
  tag.SetAsString(u"no tag at all");
  EXPECT_EQ(tag.TagName, u"");
  EXPECT_EQ(tag.Count(), 0u);
  tag.SetAsString(u"</Td>");
  EXPECT_EQ(tag.TagType, ttEndTag);
  EXPECT_EQ(tag.TagID, 94u);
}

}  // namespace
