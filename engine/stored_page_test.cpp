/*
 * Checks the stored page format in both directions, with bytes written out in full so that a
 * change to the format fails here even when writer and reader still agree with each other. Writing
 * and reading are first tested apart against literal text, then joined in a round trip over
 * several line ends. Rendering and the charset label have their own tables, which mix texts to be
 * replaced with near misses that must come through unchanged. The tests share no state and can run
 * in any order.
 */
#include "engine/stored_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Links = std::vector<std::string>;

TEST(StoredPage, WrittenByteForByte) {
  // The literals are split after \xA4 because a hex escape takes in every hex digit that follows:
  // "\xA40" would be read as one escape, not as the sign and a zero.
  EXPECT_EQ(mv::writeStoredPage({"http://a.com/x.gif", "mailto:joe@a.com"}, "<p>\xA4\xA4" "0\xA4\xA4</p>"),
            "<MIRRAVANE DOCUMENT LINKS>\r<http://a.com/x.gif>\r<mailto:joe@a.com>\r"
            "<MIRRAVANE DOCUMENT CONTENT>\r<p>\xA4\xA4" "0\xA4\xA4</p>");
  // Without links both marker lines are still written, which keeps an empty page distinct from
  // text without a header.
  EXPECT_EQ(mv::writeStoredPage({}, "", "\r\n"), "<MIRRAVANE DOCUMENT LINKS>\r\n<MIRRAVANE DOCUMENT CONTENT>\r\n");
  EXPECT_EQ(mv::placeholderText(0), "\xA4\xA4" "0\xA4\xA4");
  EXPECT_EQ(mv::placeholderText(12), "\xA4\xA4" "12\xA4\xA4");
}

// A character that windows-1252 lacks goes in as its escaped UTF-8 bytes, so U+0436 gives %D0%B6.
// Only bytes below 0x20 are escaped as control characters: 0x1F becomes %1F, while the space
// (0x20) and 0x7F stay.
TEST(StoredPage, LinkTextsKeepEveryCharacterOnOneLine) {
  struct Case {
    std::u16string url;
    std::string text;
  } cases[] = {
      {u"http://a.com/caf\u00E9.html", "http://a.com/caf\xE9.html"},        // windows-1252 as its byte
      {u"http://a.com/\u0436.html", "http://a.com/%D0%B6.html"},            // not "?", which starts a query
      {u"http://a.com/a\nb\r.html", "http://a.com/a%0Ab%0D.html"},          // never a line break
      {u"http://a.com/\x01\x1F\x20\x7F", "http://a.com/%01%1F \x7F"},
      {u"http://a.com/\u00A4\u00A4", "http://a.com/\xA4\xA4"},
  };
  for (const Case& c : cases) EXPECT_EQ(mv::storedLinkText(c.url), c.text);
}

// A link's number is its position among the header lines, so no line after the first may be
// dropped. In "short lines" the lines "<", "" and "<>" therefore give three empty links; skipping
// one would shift the numbers of all links after it.
TEST(StoredPage, ReadingTable) {
  struct Case {
    const char* name;
    std::string text;
    bool header;
    Links links;
    std::string content;
  } cases[] = {
      {"content parser's CR lines", "<MIRRAVANE DOCUMENT LINKS>\r<http://a/1>\r<mailto:x@y>\r<MIRRAVANE DOCUMENT CONTENT>\rbody",
       true, {"http://a/1", "mailto:x@y"}, "body"},
      {"redirect page's CR LF lines", "<MIRRAVANE DOCUMENT LINKS>\r\n<http://a/1>\r\n<MIRRAVANE DOCUMENT CONTENT>\r\n<html>\r\n",
       true, {"http://a/1"}, "<html>\r\n"},
      {"LF lines", "<MIRRAVANE DOCUMENT LINKS>\n<http://a/1>\n<MIRRAVANE DOCUMENT CONTENT>\nx\ny", true, {"http://a/1"},
       "x\ny"},
      {"no links", "<MIRRAVANE DOCUMENT LINKS>\r<MIRRAVANE DOCUMENT CONTENT>\r", true, {}, ""},
      {"markers in any case", "<mirravane document links>\r<http://a/1>\r<Mirravane Document Content>\rx", true,
       {"http://a/1"}, "x"},
      {"a CR header keeps the LF that starts its content",
       "<MIRRAVANE DOCUMENT LINKS>\r<MIRRAVANE DOCUMENT CONTENT>\r\n<html>", true, {}, "\n<html>"},
      {"no header: the Page Ignored page", "<HTML><TITLE>Page Ignored</TITLE><BODY>\xA4\xA4" "0\xA4\xA4", false, {},
       "<HTML><TITLE>Page Ignored</TITLE><BODY>\xA4\xA4" "0\xA4\xA4"},
      {"a links marker alone is no header", "<MIRRAVANE DOCUMENT LINKS>\r<http://a/1>\rx", false, {},
       "<MIRRAVANE DOCUMENT LINKS>\r<http://a/1>\rx"},
      {"the first content marker ends the header",
       "<MIRRAVANE DOCUMENT LINKS>\r<http://a/1>\r<MIRRAVANE DOCUMENT CONTENT>\rtext\r<MIRRAVANE DOCUMENT CONTENT>\rmore",
       true, {"http://a/1"}, "text\r<MIRRAVANE DOCUMENT CONTENT>\rmore"},
      {"a marker that is not a whole line is content",
       "<MIRRAVANE DOCUMENT LINKS>\r<MIRRAVANE DOCUMENT CONTENT>\r<p><MIRRAVANE DOCUMENT CONTENT></p>", true, {},
       "<p><MIRRAVANE DOCUMENT CONTENT></p>"},
      {"a link line naming the marker keeps its number",
       "<MIRRAVANE DOCUMENT LINKS>\r<http://a/?<MIRRAVANE DOCUMENT>\r<http://a/2>\r<MIRRAVANE DOCUMENT CONTENT>\rx", true,
       {"http://a/?<MIRRAVANE DOCUMENT", "http://a/2"}, "x"},
      {"short lines", "<MIRRAVANE DOCUMENT LINKS>\r<\r\r<>\r<MIRRAVANE DOCUMENT CONTENT>\r", true, {"", "", ""}, ""},
      {"empty text", "", false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const mv::StoredPage page = mv::readStoredPage(c.text);
    EXPECT_EQ(page.HasHeader, c.header);
    EXPECT_EQ(page.Links, c.links);
    EXPECT_EQ(page.Content, c.content);
    // The content-only reader must agree with the full one on every row, also where there is no
    // header and the whole text is the content.
    EXPECT_EQ(mv::storedPageContent(c.text), c.content);
  }
}

TEST(StoredPage, WrittenPagesReadBack) {
  // The third link holds the content marker's text, but its line also has the URL's start and so
  // never equals the marker. The empty last link must survive as "<>".
  const Links links = {"http://a.com/1", "mailto:x@y.com", "http://a.com/%0A?q=<MIRRAVANE DOCUMENT CONTENT>", ""};
  for (const char* lineEnd : {"\r", "\r\n", "\n"}) {
    // With "\r" as line end, the content "\n" puts CR LF after the content marker. Only the first
    // line, which ends in CR alone, tells the reader that the line feed belongs to the content.
    for (const std::string content : {"", "\n", "\r\n<p>", "<MIRRAVANE DOCUMENT CONTENT>\rx"}) {
      const mv::StoredPage page = mv::readStoredPage(mv::writeStoredPage(links, content, lineEnd));
      EXPECT_TRUE(page.HasHeader);
      EXPECT_EQ(page.Links, links);
      // Shown as a character code, 13 or 10, since a raw line end would be unreadable in the
      // message.
      EXPECT_EQ(page.Content, content) << "line end " << int(lineEnd[0]);
    }
  }
}

TEST(StoredPage, RenderingReplacesEachPlaceholderOnce) {
  // Only Content is set, so the URLs must come from the argument and not from the page's own
  // Links.
  const auto render = [](const std::string& content, const Links& urls) {
    mv::StoredPage page;
    page.Content = content;
    return page.Render(urls);
  };
  // U0 to U10: 10 is the last number with a URL and 11 the first without, and the two-digit 10 can
  // be told from 1.
  std::vector<std::string> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back("U" + std::to_string(i));
  // In the row with a third sign, no digit follows the first two signs, so the scan moves on by
  // one byte and finds number 4 there; one sign is left over on each side. In "numbers between
  // placeholders" the signs that close 10 are used up, so the 2 after them is plain text and the
  // result is U10, 2, U3.
  struct Case {
    const char* name;
    std::string content;
    std::string rendered;
  } cases[] = {
      {"one number, three places", "\xA4\xA4" "1\xA4\xA4 \xA4\xA4" "1\xA4\xA4\xA4\xA4" "1\xA4\xA4", "U1 U1U1"},
      {"link 1 is not matched inside link 10", "<\xA4\xA4" "10\xA4\xA4|\xA4\xA4" "1\xA4\xA4>", "<U10|U1>"},
      {"a number without a link stays", "\xA4\xA4" "11\xA4\xA4\xA4\xA4" "2\xA4\xA4", "\xA4\xA4" "11\xA4\xA4U2"},
      {"leading zeros, signs alone, no digits", "\xA4\xA4" "01\xA4\xA4 \xA4 \xA4\xA4\xA4\xA4 \xA4\xA4" "3\xA4",
       "\xA4\xA4" "01\xA4\xA4 \xA4 \xA4\xA4\xA4\xA4 \xA4\xA4" "3\xA4"},
      {"a third sign before a placeholder", "\xA4\xA4\xA4" "4\xA4\xA4\xA4", "\xA4U4\xA4"},
      {"numbers between placeholders", "\xA4\xA4" "10\xA4\xA4" "2\xA4\xA4" "3\xA4\xA4", "U102U3"},
      {"too many digits", "\xA4\xA4" "1234567890123456789\xA4\xA4", "\xA4\xA4" "1234567890123456789\xA4\xA4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(c.content, eleven), c.rendered);
  }
  // A URL put in that reads like a placeholder is not replaced again.
  EXPECT_EQ(render("\xA4\xA4" "0\xA4\xA4|\xA4\xA4" "1\xA4\xA4", {"\xA4\xA4" "1\xA4\xA4", "B"}), "\xA4\xA4" "1\xA4\xA4|B");
}

TEST(StoredPage, BrowsersAreToldWindows1258) {
  // The last row passes its length, 20 + 1 + 20 = 41, because a string built from the bare literal
  // would end at the NUL and never test the second label.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"text/html;charset=windows_1258", "text/html;charset=windows-1258"},
      {"<meta http-equiv=Content-Type content=\"text/html;charset=Windows_1258\">",
       "<meta http-equiv=Content-Type content=\"text/html;charset=windows-1258\">"},
      {"<meta charset=Windows_1258><meta charset='WINDOWS_1258'>",
       "<meta charset=windows-1258><meta charset='windows-1258'>"},
      {"text/css", "text/css"},
      {"charset=windows_125", "charset=windows_125"},
      {"Windows_1258 charset=utf-8", "Windows_1258 charset=utf-8"},
      {"=windows_1258 harset=windows_1258 a=b", "=windows_1258 harset=windows_1258 a=b"},
      {"charset=windows_1258", "charset=windows-1258"},
      {"x=1;CharSet=\"windows_1258\";y=2;charset=", "x=1;CharSet=\"windows-1258\";y=2;charset="},
      {"charset==windows_1258 charset=\"", "charset==windows_1258 charset=\""},
      {std::string("charset=windows_1258\0charset=windows_1258", 41), std::string("charset=windows-1258\0charset=windows-1258", 41)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mv::browserCharsetLabels(c.in), c.out);
    // Works on a copy, as the row's input is const; both forms must give the same text.
    std::string inPlace = c.in;
    mv::browserCharsetLabelsInPlace(inPlace);
    EXPECT_EQ(inPlace, c.out);
  }
}

}  // namespace
