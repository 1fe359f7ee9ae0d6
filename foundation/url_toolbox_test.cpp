#include "foundation/url_toolbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "foundation/ansi.h"

namespace {

std::u16string W(std::string_view utf8) { return mv::utf8ToUtf16(utf8); }
std::string N(std::u16string_view text) { return mv::utf16ToUtf8(text); }

struct HostCase {
  const char* url;
  bool dropScheme;
  bool addWww;
  const char* host;
};

TEST(UrlToolbox, HostForm) {
  const HostCase cases[] = {
      {"HTTP://Site.EXAMPLE:8080/x?y", false, true, "http://www.site.example:8080"},
      {"HTTP://Site.EXAMPLE:8080/x?y", true, true, "www.site.example:8080"},
      {"site.example/x", false, false, "site.example"},
      {"http://10.0.0.1/", false, true, "http://10.0.0.1"},
      {"http://localhost/", false, true, "http://www.localhost"},
      {"http://www.localhost/", false, true, "http://www.www.localhost"},
      {"http://www.site.example/", false, true, "http://www.site.example"},
      {"http://a.b.example/", false, true, "http://a.b.example"},
      {"http://site.example./", false, true, "http://www.site.example."},
      {"https://site.example#x", false, true, "https://www.site.example"},
      {"ftp://ftp.site.example/pub/", false, true, "ftp://ftp.site.example"},
      {"ftp://ftp.site.example/pub/", true, false, "ftp.site.example"},
      {"'http://Site.example/a.html'", false, true, "http://www.site.example"},
      {"", false, true, ""},
      {"?x", false, true, ""},
      // The "www." rule looks at the host after the user information.
      {"http://user:pw@site.example:81/a.htm", false, true, "http://user:pw@www.site.example:81"},
      {"http://User@Site.example", false, true, "http://user@www.site.example"},
      {"http://user@a.b.example/", false, true, "http://user@a.b.example"},
      // Characters outside windows-1252 are percent-encoded, then lower-cased with the rest.
      {"http://\xe4\xb8\xad.example/", false, true, "http://www.%e4%b8%ad.example"},
  };
  for (const auto& c : cases) {
    const std::u16string url = W(c.url);
    EXPECT_EQ(N(Libraries.UrlHost(url, c.dropScheme, c.addWww)), c.host)
        << c.url << " drop=" << c.dropScheme << " www=" << c.addWww;
    // The UTF-16 form gives the same for text of ASCII (the 8-bit form is the same text).
    if (std::all_of(url.begin(), url.end(), [](char16_t ch) { return ch < 0x80; })) {
      EXPECT_EQ(N(mv::url::host(url, c.dropScheme, c.addWww)), c.host) << c.url;
    }
  }
}

TEST(UrlToolbox, NormalForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://Site.example/Dir/Sub/page.html?a=1#top", "http://www.site.example/Dir/Sub/page.html?a=1"},
      {"http://site.example", "http://www.site.example/"},
      {"http://site.example/", "http://www.site.example/"},
      // A name without an extension stays a name, as written (no "/" added).
      {"http://site.example/dir", "http://www.site.example/dir"},
      {"http://site.example/p?a=1#f", "http://www.site.example/p?a=1"},
      {"http://site.example/dir/", "http://www.site.example/dir/"},
      {"http://site.example?q=1", "http://www.site.example/?q=1"},
      {"https://site.example:8443/x/y.htm ", "https://www.site.example:8443/x/y.htm"},
      {"", ""},
      {"?x", ""},
      // The host is found whatever its case (no page named after the host).
      {"http://Site.example", "http://www.site.example/"},
      {"HTTP://SITE.EXAMPLE/Index.HTML", "http://www.site.example/Index.HTML"},
      // Characters outside windows-1252 are percent-encoded as UTF-8, never "?".
      {"http://site.example/\xe4\xb8\xad.html", "http://www.site.example/%E4%B8%AD.html"},
      {"http://site.example/a.php?q=\xe6\x96\x87", "http://www.site.example/a.php?q=%E6%96%87"},
      {"http://site.example/\xf0\x9f\x98\x80/", "http://www.site.example/%F0%9F%98%80/"},
      // windows-1252 text stays as it is.
      {"http://site.example/caf\xc3\xa9.html?p=\xe2\x82\xac", "http://www.site.example/caf\xc3\xa9.html?p=\xe2\x82\xac"},
  };
  for (const auto& [url, normal] : cases) EXPECT_EQ(N(Libraries.NormalizeUrl(W(url))), normal) << url;

  EXPECT_NE(Libraries.NormalizeUrl(W("http://site.example/\xe4\xb8\xad.html")),
            Libraries.NormalizeUrl(W("http://site.example/\xe6\x96\x87.html")));
}

TEST(UrlToolbox, UrlTextToAnsi) {
  EXPECT_EQ(mv::urlTextToAnsi(u"a\u00e9\u20ac"), "a\xe9\x80");
  EXPECT_EQ(mv::urlTextToAnsi(u"\u4e2d"), "%E4%B8%AD");
  EXPECT_EQ(mv::urlTextToAnsi(u"\u0100"), "%C4%80");
  EXPECT_EQ(mv::urlTextToAnsi(u"\U0001F600"), "%F0%9F%98%80");
  EXPECT_EQ(mv::urlTextToAnsi(std::u16string(1, char16_t(0xD800)) + u"x"), "%EF%BF%BDx");
}

TEST(UrlToolbox, PartsOfUrl) {
  struct Case {
    const char* url;
    const char* name;
    const char* ext;
    const char* dir;
    const char* query;
    const char* serverPath;
  };
  const Case cases[] = {
      {"http://site.example/dir/page.html", "page.html", "html", "dir/", "", "/dir/page.html"},
      {"http://Site.example/Dir/Sub/page.html?x", "page.html", "html", "Dir/Sub/", "?x", "/Dir/Sub/page.html?x"},
      {"http://site.example/dir", "", "", "dir", "", "/dir"},
      {"http://site.example/ver1.2/page", "", "", "ver1.2/page", "", "/ver1.2/page"},
      {"http://site.example/a.b/c", "", "", "a.b/c", "", "/a.b/c"},
      {"http://site.example/", "", "", "", "", "/"},
      {"http://site.example", "", "", "", "", ""},
      {"http://Site.example", "", "", "", "", ""},
      {"page.html?x=1", "page.html?x=1", "html?x=1", "", "?x=1", ""},
      {"http://site.example/Pic.JPG", "Pic.JPG", "jpg", "", "", "/Pic.JPG"},
      {"http://site.example/archive.tar.gz", "archive.tar.gz", "gz", "", "", "/archive.tar.gz"},
      {"http://site.example/p?a=1#f", "", "", "p", "?a=1#f", "/p?a=1#f"},
      {"http://site.example/d/page.html?a=1#top", "page.html", "html", "d/", "?a=1#top", "/d/page.html?a=1#top"},
      {"http://site.example/a/b?c", "", "", "a/b", "?c", "/a/b?c"},
      {"site.example/a", "", "", "a", "", ""},
      {"http://site.example/\xc3\x89T\xc3\x89.HTM", "\xc3\x89T\xc3\x89.HTM", "htm", "", "", "/\xc3\x89T\xc3\x89.HTM"},
      {"http://site.example/d/\xe4\xb8\xad.html", "\xe4\xb8\xad.html", "html", "d/", "", "/d/\xe4\xb8\xad.html"},
      {"http://site.example/\xe4\xb8\xad/x.html", "x.html", "html", "%E4%B8%AD/", "", "/\xe4\xb8\xad/x.html"},
      {"", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    std::u16string url = W(c.url);
    EXPECT_EQ(N(Libraries.UrlFileName(url)), c.name) << c.url;
    EXPECT_EQ(N(Libraries.UrlFileExt(url)), c.ext) << c.url;
    EXPECT_EQ(N(Libraries.UrlDirectory(url)), c.dir) << c.url;
    // The UTF-16 form gives the same for text of ASCII (the 8-bit form is the same text).
    if (std::all_of(url.begin(), url.end(), [](char16_t ch) { return ch < 0x80; })) {
      EXPECT_EQ(mv::url::directory(url), Libraries.UrlDirectory(url)) << c.url;
    }
    EXPECT_EQ(N(Libraries.UrlQuery(url)), c.query) << c.url;
    EXPECT_EQ(N(Libraries.UrlServerPath(url)), c.serverPath) << c.url;
  }
}

TEST(UrlToolbox, StripAndProtocol) {
  EXPECT_EQ(Libraries.StripQueryAndFragment(u"a/b?c#d"), u"a/b");
  EXPECT_EQ(Libraries.StripQueryAndFragment(u"a/b#c?d"), u"a/b");
  EXPECT_EQ(Libraries.StripQueryAndFragment(u""), u"");

  const std::pair<const char16_t*, TUrlProtocolKind> cases[] = {
      {u"http://x", upkHttp},           {u"HTTPS://x", upkHttps},
      {u"ftp://x/", upkFtp},            {u"mailto:joe@site.example", upkMail},
      {u"gopher://x", upkHttp},         {u"//cdn.site.example/x", upkHttp},
      {u"site.example", upkHttp},       {u"//joe@site.example", upkMail},
      {u"", upkHttp},
  };
  for (const auto& [url, kind] : cases) EXPECT_EQ(Libraries.UrlProtocol(url), kind) << N(url);
}

TEST(UrlToolbox, ResolveLinkTable) {
  const std::u16string base = u"http://www.site.example/dir/page.html";
  const std::u16string host = u"http://www.site.example";
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"img/a.gif", u"http://www.site.example/dir/img/a.gif"},
      {u"../b.html", u"http://www.site.example/b.html"},
      {u"../../c.html", u"http://www.site.example/c.html"},
      {u"sub/foo", u"http://www.site.example/dir/sub/foo"},
      {u"sub/", u"http://www.site.example/dir/sub/"},
      {u"foo", u"http://www.site.example/dir/foo"},
      {u"..", u"http://www.site.example/"},
      {u"?id=2", u"http://www.site.example/dir/page.html?id=2"},
      {u"x.php?a=1", u"http://www.site.example/dir/x.php?a=1"},
      {u"/root/x.htm", u"http://www.site.example/root/x.htm"},
      {u"./x.html", u"http://www.site.example/dir/x.html"},
      {u"", u"http://www.site.example/dir/page.html"},
      {u"a//b.html", u"http://www.site.example/dir/a//b.html"},
      {u"a/mailto:joe@x", u"http://www.site.example/dir/a/mailto:joe@x"},
      // A last "." ends the path with its "/", the empty segment before it kept.
      {u"a//.", u"http://www.site.example/dir/a//"},
      {u"a//..", u"http://www.site.example/dir/a/"},
      {u"#f", u"http://www.site.example/dir/page.html#f"},
      {u"http://othersite.example/x", u"othersite.example/x"},
      {u"https://othersite.example/x", u"othersite.example/x"},
  };
  for (const auto& [link, result] : cases)
    EXPECT_EQ(N(Libraries.ResolveLink(base, link, host)), N(result)) << N(link);

  // An empty reference and a fragment keep the base's query; a query replaces it.
  const std::u16string queried = u"http://www.site.example/dir/list.php?page=2";
  EXPECT_EQ(Libraries.ResolveLink(queried, u"", host), queried);
  EXPECT_EQ(Libraries.ResolveLink(queried, u"#f", host), queried + u"#f");
  EXPECT_EQ(Libraries.ResolveLink(queried, u"?page=3", host), u"http://www.site.example/dir/list.php?page=3");
  EXPECT_EQ(Libraries.ResolveLink(queried, u".", host), u"http://www.site.example/dir/");
  // A directory page keeps its own directory.
  EXPECT_EQ(Libraries.ResolveLink(u"http://www.site.example/dir/", u"x.html", host),
            u"http://www.site.example/dir/x.html");
  // Climbing above the root stops at the root.
  EXPECT_EQ(Libraries.ResolveLink(u"http://www.site.example/a.html", u"../../x.html", host),
            u"http://www.site.example/x.html");
  // A page without an extension is a name in its folder: its siblings are beside it.
  EXPECT_EQ(Libraries.ResolveLink(u"http://www.site.example/docs/intro", u"guide", host),
            u"http://www.site.example/docs/guide");
  EXPECT_EQ(Libraries.ResolveLink(u"http://www.site.example/about", u"docs/intro", host),
            u"http://www.site.example/docs/intro");
  // A single-label host gets "www." again, so the host does not match the base.
  EXPECT_EQ(Libraries.ResolveLink(u"http://www.localhost/dir/page.html", u"x.html",
                                  Libraries.UrlHost(u"http://www.localhost/dir/page.html", false, true)),
            u"http://www.www.localhost/x.html");
  // Characters outside windows-1252 in the parts are percent-encoded.
  EXPECT_EQ(Libraries.ResolveLink(base, u"\u4e2d/a.html", host),
            u"http://www.site.example/dir/%E4%B8%AD/a.html");
}

// The normal examples of RFC 3986 5.4.1.
TEST(UrlToolbox, ResolveLinkFollowsTheReferenceResolutionOfUris) {
  const std::u16string base = u"http://a.example.com/b/c/d;p?q", host = u"http://a.example.com";
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"g", u"/b/c/g"},        {u"./g", u"/b/c/g"},     {u"g/", u"/b/c/g/"},     {u"/g", u"/g"},
      {u"?y", u"/b/c/d;p?y"},   {u"g?y", u"/b/c/g?y"},   {u"g#s", u"/b/c/g#s"},   {u";x", u"/b/c/;x"},
      {u"g;x", u"/b/c/g;x"},    {u".", u"/b/c/"},        {u"./", u"/b/c/"},       {u"..", u"/b/"},
      {u"../", u"/b/"},         {u"../g", u"/b/g"},      {u"../..", u"/"},        {u"../../", u"/"},
      {u"../../g", u"/g"},      {u"../../../g", u"/g"},  {u"/./g", u"/g"},        {u"/../g", u"/g"},
      {u"g.", u"/b/c/g."},      {u"..g", u"/b/c/..g"},   {u"./../g", u"/b/g"},    {u"g/./h", u"/b/c/g/h"},
      {u"g/../h", u"/b/c/h"},   {u"g;x=1/./y", u"/b/c/g;x=1/y"},                  {u"g?y/./x", u"/b/c/g?y/./x"},
      {u"", u"/b/c/d;p?q"},     {u"#s", u"/b/c/d;p?q#s"},
  };
  for (const auto& [link, path] : cases)
    EXPECT_EQ(N(Libraries.ResolveLink(base, link, host)), N(host + path)) << N(link);
}

TEST(UrlToolbox, LinkTextDecodesAsABrowserReadsIt) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"plus+sign.html", u"plus+sign.html"},            // "+" is a plain character
      {u"hash%23name.html", u"hash%23name.html"},        // an escaped "#" is part of the name
      {u"a%2Fb%3Fc%25d%26e%3Df%3Bg%2Bh", u"a%2Fb%3Fc%25d%26e%3Df%3Bg%2Bh"},
      {u"a%0Ab%7F%22", u"a%0Ab%7F%22"},                  // control bytes and quotes stay escaped
      {u"a%20b%65.html", u"a be.html"},                  // plain ASCII is decoded
      {u"caf%C3%A9.html", u"café.html"},            // UTF-8 escapes become their character
      {u"%e6%97%a5.html", u"日.html"},
      {u"%F0%9F%98%80", u"😀"},
      {u"caf%E9.html", u"caf%E9.html"},                  // bytes that are no UTF-8 stay as written
      {u"%C3%28%C3", u"%C3(%C3"},
      {u"%ED%A0%80", u"%ED%A0%80"},                      // an encoded surrogate is no character
      {u"grüße.html", u"grüße.html"},
      {u"", u""},
      // A "%" that starts no escape is a character of the name, sent as "%25".
      {u"50%off.html", u"50%25off.html"},
      {u"a%", u"a%25"},
      {u"%4", u"%254"},
      {u"%G1%41", u"%25G1A"},
      {u"%C3%A9%%41", u"é%25A"},
      {u"%%", u"%25%25"},
      {u"50%25off.html", u"50%25off.html"},  // the same name written as its escape
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(N(mv::url::decodeLinkText(text)), N(decoded)) << N(text);
}

TEST(UrlToolbox, MakeRelativeUrlTable) {
  struct Case {
    const char16_t* from;
    const char16_t* to;
    bool hash;
    const char16_t* result;
  };
  const Case cases[] = {
      {u"http://site.example/a/b/p.html", u"http://www.site.example/a/c/q.html", false, u"../c/q.html"},
      {u"http://site.example/a/b/p.html", u"http://site.example/a/", false, u"../index.html"},
      {u"http://site.example/a/b/p.html", u"http://othersite.example/a/c/q.html", false, u""},
      {u"http://site.example/a/b/p.html", u"https://site.example/a/b/q.html", false, u""},
      {u"http://site.example/a/b/p.html", u"http://site.example/a/b/q.html?x=1", false, u"q.html"},
      {u"http://site.example/a/b/p.html", u"http://site.example/", false, u"../../index.html"},
      {u"http://site.example/a/b/p.html", u"http://site.example/a/c", false, u"../c/index.html"},
      {u"http://site.example/p.html", u"http://site.example/", false, u"index.html"},
      {u"http://site.example/", u"http://site.example/x/y/z.gif", false, u"x/y/z.gif"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(N(Libraries.MakeRelativeUrl(c.from, c.to, u"index.html", c.hash)), N(c.result))
        << N(c.from) << " -> " << N(c.to);

  // A long name is replaced as the local path rule replaces it.
  std::u16string longName(70, u'a');
  longName += u".html";
  std::u16string to = u"http://site.example/d/" + longName;
  EXPECT_EQ(Libraries.MakeRelativeUrl(u"http://site.example/d/p.html", to, u"index.html", true),
            u"8566D66FD3901A7D45B958622D38F060.html");
  EXPECT_EQ(Libraries.MakeRelativeUrl(u"http://site.example/d/p.html", to, u"index.html", false), longName);
  std::u16string exact(59, u'a');
  exact += u".html";
  EXPECT_EQ(Libraries.MakeRelativeUrl(u"http://site.example/p.html", u"http://site.example/" + exact,
                                      u"index.html", true),
            exact);
}

TEST(UrlToolbox, IsValidUrl) {
  const std::pair<const char16_t*, bool> cases[] = {
      {u"http://site.example", true},        {u"https://site.example/a", true},
      {u"ftp://ftp.site.example/", true},    {u"http://10.0.0.1/", true},
      {u"http://localhost", false},          {u"site.example", false},
      {u"gopher://site.example", false},     {u"", false},
      {u"http://site.example.", false},      {u"http://a.b.c@localhost/", false},
  };
  for (const auto& [url, valid] : cases) EXPECT_EQ(Libraries.IsValidUrl(url, true), valid) << N(url);
}

TEST(UrlToolbox, EncodeAndDecode) {
  EXPECT_EQ(Libraries.UrlEncode(u"a b/c", true), u"a+b%2Fc");
  EXPECT_EQ(Libraries.UrlEncode(u"a b/c", false), u"a%20b%2Fc");
  EXPECT_EQ(Libraries.UrlEncode(u"Az09-._~\u00e9\u20ac\u0abc\x01", true), u"Az09-._%7E%E9%20AC%ABC%01");
  EXPECT_EQ(Libraries.UrlEncode(u"", false), u"");

  EXPECT_EQ(Libraries.UrlDecode(u"a%41+b"), u"aA b");
  EXPECT_EQ(Libraries.UrlDecode(u"%e9%E9%2f"), u"\u00e9\u00e9/");
  for (const char16_t* bad : {u"100%", u"%G1", u"%4", u"%1G", u"a%"})
    EXPECT_THROW(Libraries.UrlDecode(bad), ESafecallException) << N(bad);
}

TEST(UrlToolbox, FailureReachesCallerAsSafecallException) {
  try {
    Libraries.UrlDecode(u"%zz");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_NE(dynamic_cast<const ESafecallException*>(&e), nullptr);
    EXPECT_STREQ(e.what(), "Exception in safecall method");
  }
  // Whatever the body raises, its own message does not reach the caller.
  try {
    mv::safecall([]() -> int { throw std::logic_error("inner"); });
    FAIL() << "no exception";
  } catch (const ESafecallException& e) {
    EXPECT_STREQ(e.what(), "Exception in safecall method");
  }
  EXPECT_EQ(mv::safecall([] { return 7; }), 7);
}

TEST(UrlToolbox, ClassifyLinkTable) {
  struct Case {
    const char* link;
    const char* base;
    TNimbLinkKind kind;
  };
  const Case cases[] = {
      {"", "http://site.example/", lkEmpty},
      {"\"\"", "http://site.example/", lkEmpty},
      {"\"", "http://site.example/", lkEmpty},
      {"#top", "http://site.example/", lkAnchor},
      {"mailto:joe@site.example", "http://site.example/", lkMail},
      {"JavaScript:void(0)", "http://site.example/", lkScript},
      {"ftp.site.example", "http://site.example/", lkFTP},
      {"FTP://ftp.site.example/x", "http://site.example/", lkFTP},
      {"HTTP://x", "http://site.example/", lkAbsolute},
      {"https://x/y", "", lkAbsolute},
      {"//cdn.site.example/x", "http://site.example/", lkRooted},
      {"/a/b.html", "http://site.example/", lkRooted},
      {"\"x.html\"", "http://site.example/", lkRelative},
      {"www.site.example/x", "http://www.site.example/", lkRelative},
      {"WWW.Site.example/x", "site.example/page.html", lkAbsolute},
      {"joe@site.example", "http://site.example/", lkRelative},
      {"x.html", "", lkRelative},
      // Other schemes name nothing to fetch; a ":" after a "/" or a "." start does not make one.
      {"news:comp.infosystems.www", "http://site.example/", lkScript},
      {"tel:+1-555-0100", "http://site.example/", lkScript},
      {"irc://irc.site.example/chan", "http://site.example/", lkScript},
      {"SMS:+15550100", "http://site.example/", lkScript},
      {"data:image/gif;base64,R0l", "http://site.example/", lkScript},
      {"a/b:c.html", "http://site.example/", lkRelative},
      {"./b:c.html", "http://site.example/", lkRelative},
      {"1news:x", "http://site.example/", lkRelative},
      {"news:comp.infosystems.www", "news:comp.infosystems.www", lkScript},  // its own base
      {"www.site.example:8080/x", "www.site.example:8080/page.html", lkAbsolute},
      {"http:x.html", "http://site.example/", lkRelative},
      {"Mailto:joe@site.example?subject=hi", "http://site.example/", lkMail},
      // An escaped ":" ends no scheme.
      {"colon%3Aname.html", "http://site.example/", lkRelative},
      {"Help%3AContents", "http://site.example/", lkRelative},
      {"news:x", "http://site.example/", lkScript},
      {"tel:1", "http://site.example/", lkScript},
      {"mailto:a@b", "http://site.example/", lkMail},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyLink(c.link, c.base), c.kind) << c.link;
    EXPECT_EQ(ClassifyLinkOnHost(c.link, mv::ansiUpper(mv::url::host(c.base, false, true))), c.kind) << c.link;
  }
}

TEST(UrlToolbox, StartsWithSchemeAsWritten) {
  const std::pair<const char16_t*, bool> cases[] = {
      {u"news:x", true},         {u"tel:1", true},          {u"a+b-c.d:x", true},   {u"HTTP://x", true},
      {u"./a:b.html", false},    {u"colon%3Aname", false},  {u"a/b:c", false},      {u"a?b:c", false},
      {u"a#b:c", false},         {u"1a:b", false},          {u":x", false},         {u"", false},
      {u"name", false},
  };
  for (const auto& [text, scheme] : cases) EXPECT_EQ(mv::url::startsWithScheme(text), scheme) << N(text);
}

// One server and path under one spelling: the default port and dot segments
// out, a host's ASCII form as its characters; the rest as written.
TEST(UrlToolbox, ServerSpellingTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://www.site.example:80/a/x/../p.html", "http://www.site.example/a/p.html"},
      {"http://www.site.example:/", "http://www.site.example/"},
      {"http://www.site.example:0080/", "http://www.site.example/"},
      {"http://www.site.example:8080/./a", "http://www.site.example:8080/a"},
      {"https://site.example:443/b/../../c?x=/../#/./", "https://site.example/c?x=/../#/./"},
      {"https://site.example:80/", "https://site.example:80/"},
      {"ftp://user:pw@ftp.site.example:21/pub/./f.zip", "ftp://user:pw@ftp.site.example/pub/f.zip"},
      {"HTTP://WWW.XN--BCHER-KVA.EXAMPLE/b.html", "HTTP://www.b\xc3\xbc" "cher.example/b.html"},
      {"http://www.b\xc3\xbc" "cher.example:80/b.html", "http://www.b\xc3\xbc" "cher.example/b.html"},
      {"http://[::1]:80/a", "http://[::1]/a"},
      {"http://[::1]/a", "http://[::1]/a"},
      {"mailto:a@b", "mailto:a@b"},
      {"a/../b.html", "a/../b.html"},
      {"http://site.example", "http://site.example"},
  };
  for (const auto& [url, spelled] : cases) EXPECT_EQ(N(mv::url::serverSpelling(W(url))), spelled) << url;
}

// Resolving and normalising in one pass gives what the two steps give, whatever
// the base, the link and the characters in them.
TEST(UrlToolbox, ResolveAndNormalizeIsNormalizeOfResolveLink) {
  const char16_t* bases[] = {
      u"http://www.site.example/dir/page.html", u"http://a.example.com/b/c/d;p?q",
      u"http://Site.Example:8080/A/B/", u"https://www.site.example", u"http://www.site.example/café/x.html",
      u"http://www.site.example/中/x.html?a=../b#f", u"'http://www.site.example/q/'",
  };
  const char16_t* links[] = {
      u"img/a.gif", u"../b.html", u"../../../c.html", u"..", u".", u"./", u"...", u"..g", u".hidden/x",
      u"a/./b/../c", u"?id=2", u"#frag", u"", u"/root/x.htm", u"/Root/../X/./y/", u"a//b.html",
      u"http://Other.example/x#f", u"https://other.example", u"café.html", u"中/a.html",
      u"xy.html", u"g?y/./x", u"g#s/../t", u"x.html", u" x.html",
  };
  for (const char16_t* base : bases) {
    const std::u16string host = Libraries.UrlHost(base, false, true);
    const std::u16string page = Libraries.StripQueryAndFragment(base);
    for (const std::u16string& from : {std::u16string(base), page})
      for (const char16_t* link : links)
        EXPECT_EQ(N(Libraries.ResolveAndNormalize(from, link, host)),
                  N(Libraries.NormalizeUrl(Libraries.ResolveLink(from, link, host))))
            << N(from) << " " << N(link);
  }
}

TEST(UrlToolbox, IndexOfUrlTable) {
  const std::vector<std::string> list = {"http://other.example/", "HTTP://SITE.EXAMPLE/A",
                                         "http://site.example/a", "#frag"};
  EXPECT_EQ(IndexOfUrl("http://Site.example/a#x", list), 1);
  EXPECT_EQ(IndexOfUrl("http://site.example/a?b", list), -1);
  EXPECT_EQ(IndexOfUrl("http://OTHER.example/#top", list), 0);
  EXPECT_EQ(IndexOfUrl("", list), 3);
  EXPECT_EQ(IndexOfUrl("http://site.example/a", {}), -1);
}

TEST(UrlToolbox, IsSameSiteTable) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"http://www.site.example", "http://blog.site.example", true},
      {"http://www.site.example", "http://www.othersite.example", true},
      {"http://www.abc.example", "http://www.xyz.example", false},
      {"http://www.one.co.example", "http://www.two.co.example", true},
      {"http://www.site.example", "http://www.site.example:8080", true},
      {"http://www.localhost", "http://www.localhost", true},
      {"http://www.othersite.example", "http://www.site.example", false},
      {"", "http://www.site.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSameSite(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(UrlToolbox, UnescapeUrlTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"a%41+b", "aA b"},      {"%e9", "\xe9"},        {"%4H", "\x04"},      {"%4h!", "\x04!"},
      {"%G1x", "%G1x"},        {"ab%4", "ab%4"},       {"ab%", "ab%"},       {"%%41", "%%41"},
      {"%00", "%00"},          {"a%0Hb", "a%0Hb"},     {"", ""},             {"%+1", "%+1"},
  };
  for (const auto& [text, decoded] : cases) {
    EXPECT_EQ(UnescapeUrl(text), decoded) << text;
    // UTF-16 text decodes as its Latin-1 bytes do.
    const std::u16string wide(text.begin(), text.end());
    std::u16string expected;
    for (char c : decoded) expected += char16_t(static_cast<unsigned char>(c));
    EXPECT_EQ(UnescapeUrl(std::u16string_view(wide)), expected) << text;
  }
  // Characters beyond one byte never count as hex digits and pass unchanged.
  EXPECT_EQ(UnescapeUrl(std::u16string_view(u"\u0141%4\u0141%\uFF11\uFF11")),
            u"\u0141%4\u0141%\uFF11\uFF11");
}

TEST(UrlToolbox, UnescapeUrlNeverMakesNul) {
  for (int a = 1; a < 256; ++a)
    for (int b = 1; b < 256; ++b) {
      std::string text = {'%', char(a), char(b)};
      EXPECT_EQ(UnescapeUrl(text).find('\0'), std::string::npos) << a << "," << b;
    }
}

TEST(UrlToolbox, Md5Text) {
  EXPECT_EQ(mv::md5Text(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(mv::md5Text("abc"), "900150983CD24FB0D6963F7D28E17F72");
}

}  // namespace
