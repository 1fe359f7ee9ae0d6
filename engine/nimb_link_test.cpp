#include "engine/nimb_link.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/base_links.h"
#include "foundation/ansi.h"

namespace {

const std::u16string kPage = u"http://www.site.com/dir/page.htm?x=1#f";

std::string narrow(const std::u16string& text) { return mv::utf16ToUtf8(text); }

struct LinkCase {
  std::u16string base, text;
  std::u16string linkText;
  TNimbLinkKind kind;
  std::u16string url, relativeLink, serverPath;
};

TEST(NimbLink, LinkTextsAgainstBaseURLs) {
  const LinkCase cases[] = {
      {kPage, u"page2.htm", u"page2.htm", lkRelative, u"http://www.site.com/dir/page2.htm", u"page2.htm",
       u"/dir/page2.htm"},
      {kPage, u"./sub/x.htm", u"sub/x.htm", lkRelative, u"http://www.site.com/dir/sub/x.htm", u"sub/x.htm",
       u"/dir/sub/x.htm"},
      {kPage, u"../up.htm", u"../up.htm", lkRelative, u"http://www.site.com/up.htm", u"../up.htm", u"/up.htm"},
      {kPage, u"\"q.htm\"", u"q.htm", lkRelative, u"http://www.site.com/dir/q.htm", u"q.htm", u"/dir/q.htm"},
      {kPage, u"'s.htm'", u"s.htm", lkRelative, u"http://www.site.com/dir/s.htm", u"s.htm", u"/dir/s.htm"},
      {kPage, u"x.htm#frag", u"x.htm#frag", lkRelative, u"http://www.site.com/dir/x.htm", u"x.htm#frag",
       u"/dir/x.htm"},
      {kPage, u"./", u"", lkRelative, u"", u"", u""},
      {kPage, u"", u"", lkRelative, u"", u"", u""},
      {u"http://site.com", u"page2.htm", u"page2.htm", lkRelative, u"http://www.site.com/page2.htm",
       u"page2.htm", u"/page2.htm"},
      // Rooted at the server.
      {kPage, u"/root/r.htm", u"/root/r.htm", lkRooted, u"http://www.site.com/root/r.htm", u"../root/r.htm",
       u"/root/r.htm"},
      {kPage, u"/", u"/", lkRooted, u"http://www.site.com/", u"../index.htm", u"/"},
      // Network paths keep the page's scheme and name their own host.
      {kPage, u"//cdn.other.com/lib.js", u"//cdn.other.com/lib.js", lkAbsolute, u"http://cdn.other.com/lib.js",
       u"", u"/lib.js"},
      {u"https://site.com/a/b/", u"//cdn.other.com/lib.js", u"//cdn.other.com/lib.js", lkAbsolute,
       u"https://cdn.other.com/lib.js", u"", u"/lib.js"},
      {u"ftp://ftp.site.com/pub/", u"//cdn.other.com/lib.js", u"//cdn.other.com/lib.js", lkFTP,
       u"ftp://cdn.other.com/lib.js", u"", u""},
      {kPage, u"//www.site.com/dir/z.htm", u"//www.site.com/dir/z.htm", lkAbsolute,
       u"http://www.site.com/dir/z.htm", u"z.htm", u"/dir/z.htm"},
      // Absolute and FTP URLs stay as written.
      {kPage, u"http://www.site.com/dir/sub/y.htm", u"http://www.site.com/dir/sub/y.htm", lkAbsolute,
       u"http://www.site.com/dir/sub/y.htm", u"sub/y.htm", u"/dir/sub/y.htm"},
      {kPage, u"http://Other.com/A.htm", u"http://Other.com/A.htm", lkAbsolute, u"http://Other.com/A.htm", u"",
       u"/A.htm"},
      {kPage, u"ftp://f.com/a.zip", u"ftp://f.com/a.zip", lkFTP, u"ftp://f.com/a.zip", u"", u""},
      // A server named without a path means its root, as "/" does.
      {kPage, u"http://Other.com", u"http://Other.com/", lkAbsolute, u"http://Other.com/", u"", u"/"},
      {kPage, u"HTTPS://other.com?q=1", u"HTTPS://other.com/?q=1", lkAbsolute, u"HTTPS://other.com/?q=1", u"",
       u"/?q=1"},
      {kPage, u"ftp.f.com/a.zip", u"ftp.f.com/a.zip", lkFTP, u"ftp.f.com/a.zip", u"", u""},
      // E-mail addresses, scripts, anchors.
      {kPage, u"mailto:Me@Site.com?subject=hi", u"mailto:Me@Site.com?subject=hi", lkMail, u"Me@Site.com", u"",
       u""},
      {kPage, u"MaIlTo:a@b.c", u"MaIlTo:a@b.c", lkMail, u"a@b.c", u"", u""},
      {kPage, u"javascript:go()", u"javascript:go()", lkScript, u"", u"", u""},
      {kPage, u"#top", u"#top", lkAnchor, kPage, u"", u"/dir/page.htm?x=1#f"},
      {u"http://site.com", u"#top", u"#top", lkAnchor, u"http://site.com", u"", u""},
      // Escapes are decoded as a browser reads them: plain ASCII and UTF-8 characters;
      // "+" and escapes of characters with a meaning in a URL stay as written.
      {kPage, u"%2e%2e/x.htm", u"../x.htm", lkRelative, u"http://www.site.com/x.htm", u"../x.htm", u"/x.htm"},
      {kPage, u"a+b%26c.htm", u"a+b%26c.htm", lkRelative, u"http://www.site.com/dir/a+b%26c.htm", u"a+b%26c.htm",
       u"/dir/a+b%26c.htm"},
      {kPage, u"d%C3%A9j%C3%A0.htm", u"d\u00e9j\u00e0.htm", lkRelative, u"http://www.site.com/dir/d\u00e9j\u00e0.htm",
       u"d\u00e9j\u00e0.htm", u"/dir/d\u00e9j\u00e0.htm"},
      {kPage, u"d%E9j%E0.htm", u"d%E9j%E0.htm", lkRelative, u"http://www.site.com/dir/d%E9j%E0.htm",
       u"d%E9j%E0.htm", u"/dir/d%E9j%E0.htm"},
      // Windows-1252 characters stay; others take their "%XX" UTF-8 form in the URL.
      {kPage, u"\u00e9t\u00e9.htm", u"\u00e9t\u00e9.htm", lkRelative, u"http://www.site.com/dir/\u00e9t\u00e9.htm",
       u"\u00e9t\u00e9.htm", u"/dir/\u00e9t\u00e9.htm"},
      {kPage, u"\u0436/\u4e2d.htm", u"\u0436/\u4e2d.htm", lkRelative,
       u"http://www.site.com/dir/%D0%B6/%E4%B8%AD.htm", u"\u0436/\u4e2d.htm", u"/dir/%D0%B6/%E4%B8%AD.htm"},
      // Read as a browser reads them: tabs and line ends out, a backslash a "/"
      // (an escaped one stays escaped).
      {kPage, u"tab\tbed.htm", u"tabbed.htm", lkRelative, u"http://www.site.com/dir/tabbed.htm", u"tabbed.htm",
       u"/dir/tabbed.htm"},
      {kPage, u"sub\\back.htm?a\\b", u"sub/back.htm?a\\b", lkRelative, u"http://www.site.com/dir/sub/back.htm?a\\b",
       u"sub/back.htm?a\\b", u"/dir/sub/back.htm?a\\b"},
      {kPage, u"a%5Cb.htm", u"a%5Cb.htm", lkRelative, u"http://www.site.com/dir/a%5Cb.htm", u"a%5Cb.htm",
       u"/dir/a%5Cb.htm"},
      // An absolute URL in the one spelling of its server and path: no dot
      // segments, no default port, a host's ASCII form as its characters.
      {kPage, u"http://www.site.com/a/x/../p.htm", u"http://www.site.com/a/p.htm", lkAbsolute,
       u"http://www.site.com/a/p.htm", u"../a/p.htm", u"/a/p.htm"},
      {kPage, u"http://www.site.com:80/dir/./q.htm?a/../b", u"http://www.site.com/dir/q.htm?a/../b", lkAbsolute,
       u"http://www.site.com/dir/q.htm?a/../b", u"q.htm", u"/dir/q.htm?a/../b"},
      {kPage, u"https://s.com:443/x.htm", u"https://s.com/x.htm", lkAbsolute, u"https://s.com/x.htm", u"",
       u"/x.htm"},
      {kPage, u"http://s.com:8080/x.htm", u"http://s.com:8080/x.htm", lkAbsolute, u"http://s.com:8080/x.htm", u"",
       u"/x.htm"},
      {kPage, u"http://www.xn--bcher-kva.com/b.htm", u"http://www.b\u00fccher.com/b.htm", lkAbsolute,
       u"http://www.b\u00fccher.com/b.htm", u"", u"/b.htm"},
      {kPage, u"//www.site.com:80/dir/../z.htm", u"//www.site.com/z.htm", lkAbsolute, u"http://www.site.com/z.htm",
       u"../z.htm", u"/z.htm"},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(narrow(c.base) + " + " + narrow(c.text));
    PNimbLink link = TNimbLink::Create(c.base);
    link->SetLinkText(c.text);
    EXPECT_EQ(link->LinkText(), c.linkText);
    EXPECT_EQ(int(link->LinkKind()), int(c.kind));
    EXPECT_EQ(link->URL(), c.url);
    EXPECT_EQ(link->RelativeLink(), c.relativeLink);
    EXPECT_EQ(link->ServerPath(), c.serverPath);
    EXPECT_EQ(link->URL(), c.url);  // kept

    // A copy has its source's text, kind and URL.
    PNimbLink copy = TNimbLink::CreateFrom(*link);
    copy->Assign(*link);
    EXPECT_EQ(copy->LinkText(), c.linkText);
    EXPECT_EQ(int(copy->LinkKind()), int(c.kind));
    EXPECT_EQ(copy->URL(), c.url);
  }
}

// A scheme is what a link begins with as written, before its escapes are read
// and before "./" is taken off: a name with a ":" is a name.
TEST(NimbLink, ASchemeIsWhatTheLinkBeginsWithAsWritten) {
  const struct {
    const char16_t* text;
    TNimbLinkKind kind;
    const char16_t* url;
  } cases[] = {
      {u"./a:b.html", lkRelative, u"http://www.site.com/dir/a:b.html"},
      {u"colon%3Aname.html", lkRelative, u"http://www.site.com/dir/colon:name.html"},
      {u"Help%3AContents", lkRelative, u"http://www.site.com/dir/Help:Contents"},
      {u"http%3A//x.htm", lkRelative, u"http://www.site.com/dir/http://x.htm"},
      {u"/wiki/Talk:Main_Page", lkRooted, u"http://www.site.com/wiki/Talk:Main_Page"},
      {u"news:x", lkScript, u""},
      {u"tel:1", lkScript, u""},
      {u"Help:Contents", lkScript, u""},
      {u"mailto:a@b", lkMail, u"a@b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.text));
    PNimbLink link = TNimbLink::Create(kPage);
    link->SetLinkText(c.text);
    EXPECT_EQ(int(link->LinkKind()), int(c.kind));
    EXPECT_EQ(link->URL(), c.url);
    // A copy, and a link of the text as stored, read it alike.
    PNimbLink copy = TNimbLink::CreateFrom(*link);
    copy->Assign(*link);
    EXPECT_EQ(int(copy->LinkKind()), int(c.kind));
    EXPECT_EQ(copy->URL(), c.url);
    PNimbLink stored = TNimbLink::Create(kPage);
    stored->SetStoredLinkText(link->LinkText());
    EXPECT_EQ(int(stored->LinkKind()), int(c.kind));
    EXPECT_EQ(stored->URL(), c.url);
  }
}

TEST(NimbLink, APercentThatStartsNoEscapeIsACharacterOfTheName) {
  TNimbBaseLinks list(true);
  PNimbLink link = TNimbLink::Create(kPage);
  link->SetLinkText(u"a.htm");
  list.Add(link);
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"b%zz.htm", u"b%25zz.htm"}, {u"b%4.htm", u"b%254.htm"}, {u"b.htm%", u"b.htm%25"}, {u"%G1", u"%25G1"}};
  for (const auto& [text, stored] : cases) {
    SCOPED_TRACE(narrow(text));
    link->SetLinkText(text);
    EXPECT_EQ(link->LinkText(), stored);
    EXPECT_EQ(link->URL(), u"http://www.site.com/dir/" + std::u16string(stored));
    EXPECT_EQ(list.IndexOf(link->URL()), 0);
  }
}

TEST(NimbLink, ACopyKeepsItsSourcesTextAsStored) {
  // "./" and quotes go once: stripping the stored text again would name another URL.
  for (const char16_t* text : {u"././a.htm", u"'\"q.htm\"'", u"\"\"r.htm\"\""}) {
    SCOPED_TRACE(narrow(text));
    PNimbLink link = TNimbLink::Create(kPage);
    link->SetLinkText(text);
    PNimbLink copy = TNimbLink::CreateFrom(*link);
    copy->Assign(*link);
    EXPECT_EQ(copy->LinkText(), link->LinkText());
    EXPECT_EQ(copy->URL(), link->URL());
  }
}

TEST(NimbLink, LinksGivenOneTextKeepOneCopyOfIt) {
  std::vector<PNimbLink> links;
  for (int i = 0; i < 3; ++i) {
    links.push_back(TNimbLink::Create(kPage));
    links.back()->SetContentType(u"text/html");
    links.back()->SetReason(i == 2 ? u"other reason" : u"a reason");
  }
  EXPECT_EQ(&links[0]->ContentType(), &links[2]->ContentType());
  EXPECT_EQ(&links[0]->Reason(), &links[1]->Reason());
  EXPECT_EQ(links[2]->Reason(), u"other reason");
  // Setting one link leaves the others as they were; empty is empty.
  links[0]->SetContentType(u"image/png");
  EXPECT_EQ(links[0]->ContentType(), u"image/png");
  EXPECT_EQ(links[1]->ContentType(), u"text/html");
  links[1]->SetReason({});
  EXPECT_EQ(links[1]->Reason(), u"");
  EXPECT_EQ(links[0]->Reason(), u"a reason");
  EXPECT_EQ(links[0]->ErrorText(), u"");
  // Texts set on other threads are the same texts.
  std::thread([&] { links[2]->SetContentType(u"text/html"); }).join();
  EXPECT_EQ(links[2]->ContentType(), links[1]->ContentType());
}

TEST(NimbLink, AssignCopiesTheFieldsButNotTheBase) {
  PNimbLink source = TNimbLink::Create(kPage);
  source->SetLinkText(u"a.htm");
  source->ElementKind = eptImage;
  int node = 0;
  source->TreeNode = &node;
  source->Size = std::int64_t(5) << 32;  // beyond 32 bits
  source->SetContentType(u"image/gif");
  source->SetErrorText(u"error");
  source->SetReason(u"reason");
  source->Date = 45000.5;
  source->Level = 7;

  PNimbLink copy = TNimbLink::CreateFrom(*source);
  EXPECT_EQ(copy->BaseURL(), kPage);
  EXPECT_EQ(copy->LinkText(), u"");
  copy->Assign(*source);
  EXPECT_EQ(copy->ElementKind, eptImage);
  EXPECT_EQ(copy->TreeNode.load(), &node);
  EXPECT_EQ(copy->Size.load(), std::int64_t(5) << 32);
  EXPECT_EQ(copy->ContentType(), u"image/gif");
  EXPECT_EQ(copy->ErrorText(), u"error");
  EXPECT_EQ(copy->Reason(), u"reason");
  EXPECT_EQ(copy->Date, 45000.5);
  EXPECT_EQ(copy->Level.load(), 7);

  // Onto a link with another base: the kind follows the copy's own base.
  PNimbLink other = TNimbLink::Create(u"ftp://ftp.site.com/");
  PNimbLink network = TNimbLink::Create(kPage);
  network->SetLinkText(u"//cdn.other.com/x.js");
  other->Assign(*network);
  EXPECT_EQ(int(other->LinkKind()), int(lkFTP));
  EXPECT_EQ(other->URL(), u"ftp://cdn.other.com/x.js");
}

TEST(NimbLink, ANewBaseClearsTheDerivedURLs) {
  PNimbLink link = TNimbLink::Create(kPage);
  link->SetLinkText(u"a.htm");
  EXPECT_EQ(link->URL(), u"http://www.site.com/dir/a.htm");
  link->SetBaseURL(u"http://www.other.com/x/");
  EXPECT_EQ(link->URL(), u"http://www.other.com/x/a.htm");
  EXPECT_EQ(link->ServerPath(), u"/x/a.htm");

  // Without a base the text keeps the kind it had.
  PNimbLink bare = TNimbLink::Create(u"");
  bare->SetLinkKind(lkMail);
  bare->SetLinkText(u"me@site.com");
  EXPECT_EQ(int(bare->LinkKind()), int(lkMail));
  EXPECT_EQ(bare->URL(), u"me@site.com");
}

// A link's text and URL share one block: the URL is kept whole, or as the
// base's start and the text, each in one or two bytes a character.
TEST(LinkTexts, GiveBackTheTextAndTheURLTheyWereMadeWith) {
  struct Case {
    std::u16string text, url, base;
  };
  const Case cases[] = {
      {u"page2.htm", u"http://www.site.com/dir/page2.htm", kPage},  // the base's folder and the text
      {u"/root/r.htm", u"http://www.site.com/root/r.htm", kPage},  // its host and the text
      {u"http://o.com/a", u"http://o.com/a", kPage},                // the text alone
      {u"../up.htm", u"http://www.site.com/up.htm", kPage},         // another URL
      {u"x.htm", u"http://www.site.com/dir/x.htm", u"http://www.site.com/"},  // not the base's start
      {u"", kPage, kPage},                                           // the page itself
      {u"", u"", kPage},
      {u"d\u00e9j\u00e0.htm", u"http://www.site.com/dir/d\u00e9j\u00e0.htm", kPage},
      {u"\u0416\u0416.htm", u"http://www.site.com/dir/\u0416\u0416.htm", kPage},  // two bytes a character
      {u"a.htm", u"http://www.site.com/\u0416/a.htm", u"http://www.site.com/\u0416/"},
      {u"\u0416.htm", u"http://www.site.com/dir/%D0%96.htm", kPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.text) + " " + narrow(c.url));
    const mv::TLinkTexts texts = mv::TLinkTexts::Make(c.text, c.url, c.base);
    EXPECT_EQ(texts.Text(), c.text);
    EXPECT_EQ(texts.TextEmpty(), c.text.empty());
    ASSERT_TRUE(texts.HasURL());
    EXPECT_EQ(texts.URL(c.base), c.url);
    const mv::TLinkTexts copy = texts;
    const mv::TLinkTexts bare = copy.WithoutURL();
    EXPECT_FALSE(bare.HasURL());
    EXPECT_EQ(bare.Text(), c.text);
    EXPECT_EQ(mv::TLinkTexts::Make(c.text).Text(), c.text);
    EXPECT_EQ(copy.URL(c.base), c.url);
  }
}

TEST(NimbLink, ACopyKeepsTheURLOfItsSourceAndItsOwnText) {
  // A URL given with the text (a result of an earlier link of the page) is
  // the copy's too, and a new text of the copy leaves the source's alone.
  PNimbLink link = TNimbLink::Create(kPage);
  link->SetResolvedText(u"\u0416.htm", lkRelative, u"http://www.site.com/dir/%D0%96.htm");
  PNimbLink copy = TNimbLink::CreateFrom(*link);
  copy->Assign(*link);
  EXPECT_EQ(copy->URL(), u"http://www.site.com/dir/%D0%96.htm");
  copy->SetLinkText(u"b.htm");
  EXPECT_EQ(copy->URL(), u"http://www.site.com/dir/b.htm");
  EXPECT_EQ(link->LinkText(), u"\u0416.htm");
  EXPECT_EQ(link->URL(), u"http://www.site.com/dir/%D0%96.htm");
  link->SetLinkKind(lkAbsolute);
  EXPECT_EQ(link->URL(), u"\u0416.htm");
}

}  // namespace
