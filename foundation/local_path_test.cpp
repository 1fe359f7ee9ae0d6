/*
 * Pins down the local path a URL is stored under, mostly through Libraries.UrlToLocalPath, with
 * some direct calls to the mv function, the 8-bit form and EscapeFileName. Expected paths and MD5
 * texts are spelled out in full because they are a stored format: an expectation that has to
 * change means that resources already stored would be looked up under another path. Length limits
 * are tried on both sides of the boundary, and one group of URLs is judged only by where the path
 * lands on disk.
 */
#include "foundation/local_path.h"

#include <gtest/gtest.h>

#include "foundation/ansi.h"
#include "foundation/confined_path.h"
#include "foundation/url_toolbox.h"

namespace {

std::u16string W(std::string_view utf8) { return mv::utf8ToUtf16(utf8); }
std::string N(std::u16string_view text) { return mv::utf16ToUtf8(text); }

// Takes and returns UTF-8, so expectations can be plain literals. Flag is false and the content
// type empty, which leaves the URL and the default name to decide the result.
std::string localPath(const std::string& urlUtf8, const char* defaultName = "$$default$$") {
  return N(Libraries.UrlToLocalPath(W(urlUtf8), false, u"", W(defaultName)));
}

const std::string kSite = "http://site.example/";
const std::string kDir = "http-www.site.example\\";

// Each part of a URL has its own spelling: a space is %20 in a directory but + in a file name, and
// a query has its ? escaped while = and & stay. The port's colon becomes _, but a mail link
// returns before that step and keeps its colon. A last piece without a dot, such as dir, counts as
// a directory and gets the default name.
TEST(LocalPath, Table) {
  // Empty segments differ by position. In a//b the doubled backslash is collapsed to one, but a
  // directory made of a single empty segment is written as two double quotes, so //page.html does
  // not share a path with /page.html. A quote or a tab puts the segment in quotes, with inner
  // quotes doubled.
  const std::pair<const char*, const char*> cases[] = {
      {"http://www.site.example/dir/page.html", "http-www.site.example\\dir\\page.html"},
      {"http://site.example/", "http-www.site.example\\$$default$$"},
      {"http://site.example", "http-www.site.example\\$$default$$"},
      {"ftp://ftp.site.example/pub/", "ftp-ftp.site.example\\pub\\$$default$$"},
      {"http://site.example/a b/c d.html?x=1&y=2", "http-www.site.example\\a%20b\\c+d.html%3Fx=1&y=2"},
      {"https://site.example:8443/x/y.htm", "https-www.site.example_8443\\x\\y.htm"},
      {"http://site.example/dir/a.php?s=1", "http-www.site.example\\dir\\a.php%3Fs=1"},
      {"http://site.example/dir", "http-www.site.example\\dir\\$$default$$"},
      {"http://site.example/a//b/c.htm", "http-www.site.example\\a\\b\\c.htm"},
      {"http://site.example//page.html", "http-www.site.example\\\"\"\\page.html"},
      {"http://site.example/page.php?a=1#f", "http-www.site.example\\page.php%3Fa=1#f"},
      {"http://site.example/a\"b/x.html", "http-www.site.example\\\"a\"\"b\"\\x.html"},
      {"http://site.example/a\tb/x.html", "http-www.site.example\\\"a\tb\"\\x.html"},
      {"http://site.example/d/caf\xc3\xa9 \xe2\x82\xac.html", "http-www.site.example\\d\\caf%E9+%20AC.html"},
      {"mailto:joe@site.example", "$$email$$\\mailto:joe@site.example"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(localPath(url), path) << url;
  EXPECT_EQ(localPath("http://site.example/d/", "index.html"), "http-www.site.example\\d\\index.html");
  // An empty default name gives the prefix of a directory's listing.
  EXPECT_EQ(localPath("http://site.example/d/", ""), "http-www.site.example\\d\\");
  EXPECT_EQ(localPath("http://site.example/", ""), "http-www.site.example\\");
}

// The calls differ only in flag and type. The URL names a file with an extension, so no default
// name comes into play here.
TEST(LocalPath, FlagAndContentTypeTakeNoPart) {
  std::u16string url = u"http://site.example/a/b.php?x=1";
  std::u16string path = Libraries.UrlToLocalPath(url, false, u"", u"$$default$$");
  EXPECT_EQ(Libraries.UrlToLocalPath(url, true, u"text/html", u"$$default$$"), path);
  EXPECT_EQ(Libraries.UrlToLocalPath(url, false, u"image/gif", u"$$default$$"), path);
}

// The type matters only where the last piece has neither a dot nor a slash after it: styles
// becomes a folder whose default file is index.css instead of index.html. Parameters after the
// semicolon are ignored, a query follows the new name, and a type without a known extension leaves
// the default as given. The closing check calls localPathOf, which receives no type and so keeps
// index.html.
TEST(LocalPath, ANameWithoutAnExtensionTakesOneFromItsContentType) {
  const std::u16string root = u"http-www.site.example\\";
  const struct {
    const char16_t* url;
    const char16_t* type;
    const char16_t* path;
  } cases[] = {
      {u"http://site.example/styles", u"text/css; charset=utf-8", u"styles\\index.css"},
      {u"http://site.example/img/photo?s=2", u"image/png", u"img\\photo\\index.png%3Fs=2"},
      {u"http://site.example/about", u"text/html", u"about\\index.html"},
      {u"http://site.example/about", u"", u"about\\index.html"},
      {u"http://site.example/dir/", u"text/css", u"dir\\index.html"},     // a folder: its default page
      {u"http://site.example/a.php", u"text/css", u"a.php"},               // a name keeps its own
      {u"http://site.example/data", u"application/octet-stream", u"data\\index.html"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Libraries.UrlToLocalPath(c.url, false, c.type, u"index.html"), root + c.path)
        << mv::utf16ToUtf8(c.url) << " " << mv::utf16ToUtf8(c.type);
  // The rule of stored names is unchanged.
  EXPECT_EQ(mv::localPathOf(u"http://site.example/styles", u"index.html"), root + u"styles\\index.html");
}

// A segment is escaped first and measured afterwards, and the MD5 is taken over the escaped text.
// Both segments with spaces have 60 characters, yet only the one that grows to 66 is hashed;
// exactly 64 is still kept.
TEST(LocalPath, DirectorySegmentLimitCountsAfterEscaping) {
  std::string s64(64, 's'), s65(65, 's');
  std::string twoSpaces = std::string(58, 's') + "  ";   // 60 -> 64 escaped
  std::string threeSpaces = std::string(57, 's') + "   ";  // 60 -> 66 escaped
  EXPECT_EQ(localPath(kSite + s64 + "/x.htm"), kDir + s64 + "\\x.htm");
  EXPECT_EQ(localPath(kSite + s65 + "/x.htm"), kDir + "8579FB9A38D0D70696F3F72DA5EC0686\\x.htm");
  EXPECT_EQ(localPath(kSite + twoSpaces + "/x.htm"), kDir + std::string(58, 's') + "%20%20\\x.htm");
  EXPECT_EQ(localPath(kSite + threeSpaces + "/x.htm"), kDir + "27DFB3CACB65B60705BCF1809AA28689\\x.htm");
}

// The limit covers the whole encoded name, extension included: 59 + 5 = 64 is kept, 60 + 5 = 65 is
// hashed. The extension is then put back after the digest, so the file type stays visible.
TEST(LocalPath, FileNameLimitCountsAfterEncoding) {
  std::string name64 = std::string(59, 'x') + ".html";
  std::string name65 = std::string(60, 'x') + ".html";
  EXPECT_EQ(localPath(kSite + name64), kDir + name64);
  EXPECT_EQ(localPath(kSite + name65), kDir + "D76775657A14D6A4476F6AB36851E194.html");
  EXPECT_EQ(localPath(kSite + std::string(70, 'a') + ".html"), kDir + "8566D66FD3901A7D45B958622D38F060.html");
  // "é" is written %E9: 62 characters make 64, 63 make 65 and are hashed (encoded).
  EXPECT_EQ(localPath(kSite + "\xc3\xa9" + std::string(57, 'n') + ".htm"),
            kDir + "%E9" + std::string(57, 'n') + ".htm");
  EXPECT_EQ(localPath(kSite + "\xc3\xa9" + std::string(58, 'n') + ".htm"),
            kDir + "8CF81679B59885ABC44FB5973EBBF0C2.htm");
  // A long name without extension ends with ".".
  EXPECT_EQ(localPath(kSite + std::string(70, 'x') + "."), kDir + "AC4E2C433C9CD65B5CB4B2FBC9594DA6.");
}

// Unlike segments, a query is measured before escaping and with its ? counted. The 32 characters
// of q32 are kept although they take 34 once the ? is written %3F. One more and the digest,
// introduced by @h=, replaces the query together with its ?.
TEST(LocalPath, QueryLimit) {
  std::string q32 = "?" + std::string(31, 'q');
  std::string q33 = "?" + std::string(32, 'q');
  EXPECT_EQ(localPath(kSite + "p.php" + q32), kDir + "p.php%3F" + std::string(31, 'q'));
  EXPECT_EQ(localPath(kSite + "p.php" + q33), kDir + "p.php@h=8F0CA94079F8FD9AB19F59B2F2188FCD");
  EXPECT_EQ(localPath(kSite + "page.php?" + std::string(39, 'k')),
            kDir + "page.php@h=D7BA9C53E978A1B5884709F22E096A39");
}

// The percent sign is copied, so text that is already escaped is not escaped twice, but a space
// and a literal %20 end up alike. Quotes are left for the step that joins the segments.
TEST(LocalPath, EscapeFileName) {
  EXPECT_EQ(EscapeFileName("*/:<>?\\| "), "%2A%2F%3A%3C%3E%3F%5C%7C%20");
  EXPECT_EQ(EscapeFileName("a%\"\xe9.b"), "a%\"\xe9.b");
  EXPECT_EQ(EscapeFileName(""), "");
}

TEST(LocalPath, DotComponentsAreEscaped) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://site.example/a/../../../etc/x.html",
       "http-www.site.example\\a\\%2E%2E\\%2E%2E\\%2E%2E\\etc\\x.html"},
      {"http://site.example/./x.html", "http-www.site.example\\%2E\\x.html"},
      {"http://site.example/a/..", "http-www.site.example\\a\\%2E%2E"},
      {"http://evil.example\\..\\..\\x/y.html", "http-evil.example\\%2E%2E\\%2E%2E\\x\\y.html"},
      {"mailto:a@b\\..\\..\\x", "$$email$$\\mailto:a@b\\%2E%2E\\%2E%2E\\x"},
      {"mailto:a@b/../x", "$$email$$\\mailto:a@b/%2E%2E/x"},
      // Dots that are only part of a name stay.
      {"http://site.example/.../..x/.htaccess", "http-www.site.example\\...\\..x\\.htaccess"},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(localPath(url), path) << url;
}

// The exact spelling does not matter here, only that confinedJoin accepts the path and the result
// lies below /root/. The slash at the end of the prefix counts, since a sibling such as /rootx
// would otherwise pass.
TEST(LocalPath, HostileUrlsStayInsideTheirFolder) {
  const char* urls[] = {
      "http://site.example/a/../../../etc/x.html", "http://site.example/../../x",
      "http://..\\..\\..\\tmp/x",                  "ftp://ftp.site.example/../../../x/",
      "mailto:x@y\\..\\..\\..\\..\\etc",           "http://site.example/%2e%2e/%2E%2E/x",
      "http://u:p@site.example/../../x.html",      "http://site.example/a/..",
  };
  for (const char* url : urls) {
    std::u16string path = Libraries.UrlToLocalPath(W(url), false, u"", u"$$default$$");
    std::string joined;
    EXPECT_NO_THROW(joined = mv::confinedJoin("/root", path)) << url;
    EXPECT_TRUE(joined.starts_with("/root/")) << url << " -> " << joined;
  }
}

// Only the first colon of the path is turned into _. The login must therefore be cut off before
// that step, or its colon would be replaced and the port's would remain.
TEST(LocalPath, LoginStaysOutOfThePath) {
  EXPECT_EQ(localPath("http://user:pw@site.example:81/a.htm"), "http-www.site.example_81\\a.htm");
  EXPECT_EQ(localPath("http://user:pw@site.example/a.htm"), "http-www.site.example\\a.htm");
  EXPECT_EQ(localPath("https://joe@www.site.example/d/"), "https-www.site.example\\d\\$$default$$");
}

// The same character is spelled differently by position: as escaped UTF-8 bytes in a directory or
// query, as its UTF-16 value 4E2D in a file name. The inequality guards against a common
// substitute character, which would give two URLs one path.
TEST(LocalPath, CharactersOutsideWindows1252) {
  EXPECT_EQ(localPath("http://site.example/\xe4\xb8\xad/a.html"), kDir + "%E4%B8%AD\\a.html");
  EXPECT_NE(localPath("http://site.example/\xe4\xb8\xad/a.html"),
            localPath("http://site.example/\xe6\x96\x87/a.html"));
  EXPECT_EQ(localPath("http://site.example/\xe4\xb8\xad.html"), kDir + "%4E2D.html");
  EXPECT_EQ(localPath("http://site.example/p.php?q=\xe4\xb8\xad"), kDir + "p.php%3Fq=%E4%B8%AD");
}

// Here \xe9 is a single windows-1252 byte, not UTF-8, so the URLs are widened with ansiToUtf16
// instead of W.
TEST(LocalPath, EightBitFormAgreesWithUtf16) {
  const char* urls[] = {"http://site.example/a b/caf\xe9.html?x=1", "https://site.example:8443/x/",
                        "mailto:joe@site.example", ""};
  for (const char* url : urls)
    EXPECT_EQ(UrlToLocalPath(url, false, "", "$$default$$"),
              mv::utf16ToAnsi(Libraries.UrlToLocalPath(mv::ansiToUtf16(url), false, u"", u"$$default$$")))
        << url;
  // A literal expectation backs up the comparison above, which would also hold if both forms were
  // wrong in the same way.
  EXPECT_EQ(UrlToLocalPath("http://site.example/caf\xe9.html", false, "", "x"),
            "http-www.site.example\\caf%E9.html");
}

}  // namespace
