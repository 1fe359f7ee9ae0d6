/*
 * Runs the content parser over small HTML pages and style sheets and compares the stored page it
 * writes, and the link list it fills, with hand-written expectations. The tables go through parse,
 * which sets up a fresh parser, walks one input and reads the output back with readStoredPage;
 * expectParsed then holds body, list and header against the expected values. The later tests drive
 * TNimbContent directly, to watch its events, failed writes, threads, reuse for many pages and the
 * large-page route. Base URL and level have to be set before Parse, since links take them while
 * the page is walked. Placeholder numbers count distinct links in the order the walk makes them,
 * which can differ from the order in the markup.
 */
#include "engine/nimb_content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/link_unit.h"
#include "engine/stored_page.h"
#include "foundation/ansi.h"
#include "foundation/engine_enums.h"

namespace {

// The base has both a folder and a file name, so a relative link has to lose "page.html" and keep
// "/dir/": "a.html" becomes kDir + "a.html".
const std::u16string kPage = u"http://www.example.com/dir/page.html";
const std::string kDir = "http://www.example.com/dir/";

// Expected bodies take their placeholders from the stored-page code, so the tables depend on the
// numbering but not on how a placeholder is spelled.
std::string P(int n) { return mv::placeholderText(std::size_t(n)); }

// One expected link. Equality covers the kind as well as the URL, so a link found at the right
// address but credited to the wrong tag still fails.
struct Found {
  std::string url;
  TNimbPublishedTagsKind kind = eptUnknown;
  bool operator==(const Found&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Found. With it a failed vector comparison shows URLs and kind names instead of raw object
// bytes.
void PrintTo(const Found& f, std::ostream* os) { *os << f.url << " (" << mv::enumName(f.kind) << ")"; }

// Holds the two records a parse leaves of the same links, the live list and the header of the
// stored page, so that expectParsed can check that they agree.
struct Parsed {
  std::vector<Found> links;  // the content parser's list
  mv::StoredPage stored;     // its output read back
};

// Parses one input on a parser of its own, so numbering starts at 0 and nothing learnt from an
// earlier input can affect the result. The page pointer is null because no events are set here to
// receive it.
Parsed parse(const std::string& kind, const std::string& input, const std::u16string& charset = u"",
             const std::u16string& base = kPage) {
  TNimbContent content(nullptr);
  content.Kind = kind;
  content.ResponseCharSet = charset;
  // Base and level go in before Parse because links are given them as they are made; a later call
  // would come too late for this page's links.
  content.SetURL(base);
  content.SetLevel(3);
  content.Parse(input);
  Parsed parsed;
  for (int i = 0; i < content.Links.Count(); ++i) {
    const PNimbLink link = content.Links.Items(i);
    // The 3 set above has to arrive on each link of the list, whichever tag or attribute it came
    // from.
    EXPECT_EQ(link->Level.load(), 3);
    const std::string url = mv::storedLinkText(link->URL());
    parsed.links.push_back({link->LinkKind() == lkMail ? "mailto:" + url : url, link->ElementKind});
  }
  parsed.stored = mv::readStoredPage(content.Output);
  // Checked for pages without links too: HTML and CSS get a header even when it lists nothing.
  EXPECT_TRUE(parsed.stored.HasHeader);
  return parsed;
}

// The fields are filled by position in the tables, in the order name, input, expected body,
// expected links, so reordering them would silently swap input and expectation, which are both
// strings. The name serves only to label a failure.
struct HtmlCase {
  const char* name;
  std::string page;
  std::string content;
  std::vector<Found> links;
};

// The header holds the links in the order of their numbers, as the list does.
void expectParsed(const Parsed& parsed, const std::string& content, const std::vector<Found>& links) {
  EXPECT_EQ(parsed.stored.Content, content);
  EXPECT_EQ(parsed.links, links);
  // ASSERT rather than EXPECT: on a size mismatch it returns from this function, so the loop
  // cannot index past the shorter vector. It works only in a function returning void.
  ASSERT_EQ(parsed.stored.Links.size(), links.size());
  for (std::size_t i = 0; i < links.size(); ++i) EXPECT_EQ(parsed.stored.Links[i], links[i].url);
}

// Runs a table with one response character set for all its rows; the default, an empty one, stands
// for a response that names none.
void runHtmlCases(const std::vector<HtmlCase>& cases, const std::u16string& charset = u"") {
  for (const HtmlCase& c : cases) {
    SCOPED_TRACE(c.name);
    expectParsed(parse("TEXT/HTML", c.page, charset), c.content, c.links);
  }
}

// Fixes which attributes of which tag are links and what kind they get. Numbers follow the order
// in which the walk looks at a tag's attributes: APPLET written as code, codebase, src still gives
// src 0, code 1 and codebase 2. Attributes without a rule, such as TR background or DIV src, keep
// their text.
TEST(NimbContent, TagsAndTheAttributesTheirLinksAreIn) {
  // The expected markup also pins the writer's habits. A replaced value comes out in double
  // quotes, while values of tags nothing was replaced in keep their form. A base href is taken out
  // of its tag but the tag and its other attributes remain, and a fragment stays behind the
  // placeholder because it is not part of the link.
  runHtmlCases({
      {"A href", "<a href=a.html>x</a>", "<a href=\"" + P(0) + "\">x</a>", {{kDir + "a.html", eptAnchor}}},
      {"APPLET src, code, codebase in that order", "<applet code=A.class codebase=cls/ src=s.jar>",
       "<applet code=\"" + P(1) + "\" codebase=\"" + P(2) + "\" src=\"" + P(0) + "\">",
       {{kDir + "s.jar", eptApplet}, {kDir + "A.class", eptApplet}, {kDir + "cls/", eptApplet}}},
      {"AREA href", "<area href=m.html>", "<area href=\"" + P(0) + "\">", {{kDir + "m.html", eptArea}}},
      {"BASE href: the base of later links, not a link, and gone from the copy",
       "<base href=http://other.com/ target=_top><a href=x.html>", "<base target=_top><a href=\"" + P(0) + "\">",
       {{"http://www.other.com/x.html", eptAnchor}}},
      {"BGSOUND src", "<bgsound src=s.wav>", "<bgsound src=\"" + P(0) + "\">", {{kDir + "s.wav", eptBgSound}}},
      {"BODY background", "<body background=bg.gif>", "<body background=\"" + P(0) + "\">",
       {{kDir + "bg.gif", eptBody}}},
      {"EM src", "<em src=e.swf>", "<em src=\"" + P(0) + "\">", {{kDir + "e.swf", eptEmbed}}},
      {"FORM action", "<form action=post.cgi method=post>", "<form action=\"" + P(0) + "\" method=post>",
       {{kDir + "post.cgi", eptUnknown}}},
      {"FRAME src", "<frame src=f.html>", "<frame src=\"" + P(0) + "\">", {{kDir + "f.html", eptFrame}}},
      {"IFRAME src", "<iframe src=f.html></iframe>", "<iframe src=\"" + P(0) + "\"></iframe>",
       {{kDir + "f.html", eptIFrame}}},
      {"IMG src", "<img alt=x src=i.gif>", "<img alt=x src=\"" + P(0) + "\">", {{kDir + "i.gif", eptImage}}},
      {"INPUT img, then src", "<input src=s.gif img=i.gif>", "<input src=\"" + P(1) + "\" img=\"" + P(0) + "\">",
       {{kDir + "i.gif", eptInput}, {kDir + "s.gif", eptInput}}},
      {"LINK href", "<link rel=stylesheet href=s.css>", "<link rel=stylesheet href=\"" + P(0) + "\">",
       {{kDir + "s.css", eptLink}}},
      {"META url", "<meta url=m.html>", "<meta url=\"" + P(0) + "\">", {{kDir + "m.html", eptUnknown}}},
      {"OBJECT codebase and data", "<object codebase=o.cab data=d.swf>",
       "<object codebase=\"" + P(0) + "\" data=\"" + P(1) + "\">",
       {{kDir + "o.cab", eptObject}, {kDir + "d.swf", eptObject}}},
      {"EMBED src", "<embed src=e.swf>", "<embed src=\"" + P(0) + "\">", {{kDir + "e.swf", eptEmbed}}},
      {"PARAM value", "<param name=movie value=m.swf>", "<param name=movie value=\"" + P(0) + "\">",
       {{kDir + "m.swf", eptEmbed}}},
      {"SCRIPT src; its content is not searched", "<script src=j.js>go('x.html')</script>",
       "<script src=\"" + P(0) + "\">go('x.html')</script>", {{kDir + "j.js", eptScript}}},
      {"TABLE background", "<table background=t.gif>", "<table background=\"" + P(0) + "\">",
       {{kDir + "t.gif", eptTable}}},
      {"TD background", "<td background=t.gif>", "<td background=\"" + P(0) + "\">", {{kDir + "t.gif", eptTD}}},
      {"TH background", "<th background=t.gif>", "<th background=\"" + P(0) + "\">", {{kDir + "t.gif", eptTH}}},
      {"TR: style and events only", "<tr background=x.gif style=\"background:url(r.gif)\" onclick=\"go('r.html')\">",
       "<tr background=x.gif style=\"background:URL(" + P(0) + ")\" onclick=\"go('" + P(1) + "')\">",
       {{kDir + "r.gif", eptTR}, {kDir + "r.html", eptTR}}},
      {"other tags: their style only, its pictures as images",
       "<div src=d.gif style=\"background:url(d.gif)\" onclick=\"go('d.html')\"><span src=v.mp4>",
       "<div src=d.gif style=\"background:URL(" + P(0) + ")\" onclick=\"go('d.html')\"><span src=v.mp4>",
       {{kDir + "d.gif", eptImage}}},
      {"VIDEO poster, a picture, and src", "<video src=v.mp4 poster=p.jpg>",
       "<video src=\"" + P(1) + "\" poster=\"" + P(0) + "\">", {{kDir + "p.jpg", eptImage}, {kDir + "v.mp4", eptEmbed}}},
      {"VIDEO's SOURCE and TRACK src", "<video><source src=v.webm type=video/webm><track src=s.vtt></video>",
       "<video><source src=\"" + P(0) + "\" type=\"video/webm\"><track src=\"" + P(1) + "\"></video>",
       {{kDir + "v.webm", eptEmbed}, {kDir + "s.vtt", eptEmbed}}},
      {"SVG USE href and xlink:href, their fragments kept",
       "<svg><use href=i.svg#a /><use xlink:href=\"j.svg#b\" /><use href=#c /></svg>",
       "<svg><use href=\"" + P(0) + "#a\"/><use xlink:href=\"" + P(1) + "#b\"/><use href=\"#c\"/></svg>",
       {{kDir + "i.svg", eptImage}, {kDir + "j.svg", eptImage}}},
      {"AUDIO src, a sound", "<audio controls src=s.mp3></audio>", "<audio controls src=\"" + P(0) + "\"></audio>",
       {{kDir + "s.mp3", eptSound}}},
      {"SVG IMAGE href and xlink:href, pictures",
       "<svg><image href=a.png width=9 /><image xlink:href=\"b.png\" /></svg>",
       "<svg><image href=\"" + P(0) + "\" width=9 /><image xlink:href=\"" + P(1) + "\"/></svg>",
       {{kDir + "a.png", eptImage}, {kDir + "b.png", eptImage}}},
      {"other tags without links stay as they are", "<div title=\"a\xA4" "b\" class=c><span>t</span></div>",
       "<div title=\"a&#xA4;b\" class=c><span>t</span></div>", {}},
      {"end tags and text around", "<p>a <b>b</b></p><a href=\"x.html\" class=c>t</a>",
       "<p>a <b>b</b></p><a href=\"" + P(0) + "\" class=c>t</a>", {{kDir + "x.html", eptAnchor}}},
  });
}

// A PARAM value is a link only when its name is "movie" or "src", in any letter case. With another
// name, or none, the whole tag is passed over, so even a file name in its onclick stays. For the
// accepted names the events are searched but the style is not.
TEST(NimbContent, ParamTagsByName) {
  runHtmlCases({
      {"movie", "<param name=movie value=m.swf>", "<param name=movie value=\"" + P(0) + "\">",
       {{kDir + "m.swf", eptEmbed}}},
      {"MOVIE", "<param name=MOVIE value=m.swf>", "<param name=MOVIE value=\"" + P(0) + "\">",
       {{kDir + "m.swf", eptEmbed}}},
      {"Src, with events but no style",
       "<param name=Src value=m.swf style=\"background:url(s.gif)\" onclick=\"go('e.html')\">",
       "<param name=Src value=\"" + P(0) + "\" style=\"background:url(s.gif)\" onclick=\"go('" + P(1) + "')\">",
       {{kDir + "m.swf", eptEmbed}, {kDir + "e.html", eptEmbed}}},
      {"another name: written unchanged", "<param name=flashvars value=a.swf onclick=\"go('e.html')\">",
       "<param name=flashvars value=a.swf onclick=\"go('e.html')\">", {}},
      {"no name", "<param value=a.swf>", "<param value=a.swf>", {}},
  });
}

// A script names a link only through a single-quoted word that has a dot, no blank and no
// "document" in it. Numbers follow the fixed order of the event names: with onunload written
// before onload, "l.html" of onload still gets 0 and "u.html" gets 1. The rest of the script has
// to keep its blanks and line breaks, since joining lines would pull code into a "//" comment.
TEST(NimbContent, EventAttributesAndScriptTokens) {
  const auto a = [](const std::string& attributes) { return "<a " + attributes + ">"; };
  // Shared by the rows whose single link is e.html. Links found in an event attribute take the
  // kind of the tag that holds it, here the anchor.
  const Found e{kDir + "e.html", eptAnchor};
  runHtmlCases({
      {"a quoted file name", a("onclick=\"window.open('e.html')\""), a("onclick=\"window.open('" + P(0) + "')\""), {e}},
      {"a word without a dot", a("onclick=\"show('word')\""), a("onclick=\"show('word')\""), {}},
      {"a blank inside", a("onclick=\"go('my e.html')\""), a("onclick=\"go('my e.html')\""), {}},
      {"\"document\" in any case", a("onclick=\"go('Document.html')\""), a("onclick=\"go('Document.html')\""), {}},
      {"document outside the quotes", a("onclick=\"document.location='e.html'\""),
       a("onclick=\"document.location='" + P(0) + "'\""), {e}},
      {"a # part stays after the placeholder", a("onclick=\"go('e.html#part')\""),
       a("onclick=\"go('" + P(0) + "#part')\""), {e}},
      {"escapes decoded", a("onclick=\"go('%65.html')\""), a("onclick=\"go('" + P(0) + "')\""), {e}},
      {"file URLs", a("onclick=\"go('file://c/e.html')\""), a("onclick=\"go('file://c/e.html')\""), {}},
      {"double quotes do not count", a("onclick='go(\"e.html\")'"), a("onclick='go(\"e.html\")'"), {}},
      {"two names, one number each", a("onmouseover=\"a('x.gif');b('y.gif');c('x.gif')\""),
       a("onmouseover=\"a('" + P(0) + "');b('" + P(1) + "');c('" + P(0) + "')\""),
       {{kDir + "x.gif", eptAnchor}, {kDir + "y.gif", eptAnchor}}},
      {"onclick to onunload, in order", a("onunload=\"go('u.html')\" onload=\"go('l.html')\""),
       a("onunload=\"go('" + P(1) + "')\" onload=\"go('" + P(0) + "')\""),
       {{kDir + "l.html", eptAnchor}, {kDir + "u.html", eptAnchor}}},
      {"onblur and onchange are not looked at", a("onblur=\"go('e.html')\" onchange=\"go('e.html')\""),
       a("onblur=\"go('e.html')\" onchange=\"go('e.html')\""), {}},
      {"javascript: links", a("href=\"javascript:go('e.html')\""), a("href=\"javascript:go('" + P(0) + "')\""), {e}},
      {"javascript: without a name", a("href=\"JavaScript:void(0)\""), a("href=\"JavaScript:void(0)\""), {}},
      {"a script URL is no link", a("onclick=\"go('javascript:x.y')\""), a("onclick=\"go('javascript:x.y')\""), {}},
      {"line breaks and blanks of the script stay", a("onclick=\"go('e.html')\n//  note\nx()\""),
       a("onclick=\"go('" + P(0) + "')\n//  note\nx()\""), {e}},
      {"a script without links is not cleaned", a("onclick=\"a(1,  2)\nb()\""), a("onclick=\"a(1,  2)\nb()\""), {}},
  });
}

TEST(NimbContent, AnchorsMailAndRepeatedLinks) {
  // Some texts are reduced on the way: a mailto link loses its query, surrounding blanks and line
  // breaks are dropped, and a value left empty is written as a bare attribute. The writer also
  // decides about quotes itself, so "news:comp.infosystems.www" loses them while "tel:+15550100"
  // keeps them.
  runHtmlCases({
      {"only an anchor", "<a href=#top>", "<a href=\"#top\">", {}},
      {"a page and an anchor", "<a href=b.html#s>", "<a href=\"" + P(0) + "#s\">", {{kDir + "b.html", eptAnchor}}},
      {"mailto", "<a href=mailto:joe@example.com>", "<a href=\"" + P(0) + "\">",
       {{"mailto:joe@example.com", eptAnchor}}},
      {"mailto with a query", "<a href=\"mailto:joe@example.com?subject=Hi\">", "<a href=\"" + P(0) + "\">",
       {{"mailto:joe@example.com", eptAnchor}}},
      {"other schemes are no links and keep their text",
       "<a href=\"news:comp.infosystems.www\"><a href=\"tel:+15550100\"><a href=\"irc://irc.example.net/x\">"
       "<a href=\"sms:+15550100\"><a href=\"javascript:void(0)\"><img src=\"cid:part1\">",
       "<a href=news:comp.infosystems.www><a href=\"tel:+15550100\"><a href=\"irc://irc.example.net/x\">"
       "<a href=\"sms:+15550100\"><a href=\"javascript:void(0)\"><img src=cid:part1>",
       {}},
      {"one image, three references",
       "<img src=i.gif><a href=x.html><img src=HTTP://WWW.EXAMPLE.COM/dir/i.gif><img src=\"./i.gif\">",
       "<img src=\"" + P(0) + "\"><a href=\"" + P(1) + "\"><img src=\"" + P(0) + "\"><img src=\"" + P(0) + "\">",
       {{kDir + "i.gif", eptImage}, {kDir + "x.html", eptAnchor}}},
      {"values are cleaned", "<a href=\"  c.html\r\n \">", "<a href=\"" + P(0) + "\">",
       {{kDir + "c.html", eptAnchor}}},
      {"empty values", "<a href=\"\"><a href=\"  \">", "<a href><a href>", {}},
      {"file URLs stay", "<a href=\"file://C:/x.html\">", "<a href=\"file://C:/x.html\">", {}},
  });
}

// In style attributes a replaced reference is written with "URL(" in capitals and without its
// quotes, while a reference that makes no link keeps its spelling. That difference shows in one
// value: with a data: URI beside c.gif only the second turns into "URL(".
TEST(NimbContent, StyleAttributes) {
  const auto img = [](const std::string& style) { return "<img style=\"" + style + "\">"; };
  // Quotes stay where the file name holds a bracket. The placeholder itself would not need them,
  // but the name put back at rendering would, since an unquoted "a(1).gif" would end the reference
  // too early. A reference without its closing bracket is left alone.
  runHtmlCases({
      {"no reference", img("color:  red;\nmargin:0"), img("color:  red;\nmargin:0"), {}},
      {"one quoted reference", img("background: url('b.gif') no-repeat"),
       img("background: URL(" + P(0) + ") no-repeat"), {{kDir + "b.gif", eptImage}}},
      {"two references and the text between",
       img("background:url(a.gif); list-style-image:url( 'b.gif' ); color:red"),
       img("background:URL(" + P(0) + "); list-style-image:URL(" + P(1) + "); color:red"),
       {{kDir + "a.gif", eptImage}, {kDir + "b.gif", eptImage}}},
      {"a data: URI keeps its text", img("background:url(data:image/png;base64,AAAA)"),
       img("background:url(data:image/png;base64,AAAA)"), {}},
      {"a data: URI beside a link", img("background:url(data:image/gif;base64,R0lG), url(c.gif)"),
       img("background:url(data:image/gif;base64,R0lG), URL(" + P(0) + ")"), {{kDir + "c.gif", eptImage}}},
      {"a fragment reference", img("filter:url(#f)"), img("filter:url(#f)"), {}},
      {"a parenthesis inside quotes keeps them", img("background:url('a(1).gif')"),
       img("background:URL('" + P(0) + "')"), {{kDir + "a(1).gif", eptImage}}},
      {"no closing parenthesis", img("background:url(a.gif"), img("background:url(a.gif"), {}},
  });
}

// Each srcset candidate is a link of its own and its descriptor ("2x", "480w") stays behind the
// placeholder. Splitting cannot simply go by commas: "data:image/png;base64,AA,BB 1x, b.png 2x"
// holds two candidates, not four, and only b.png becomes a link. The src is numbered before the
// srcset, so a.png in both gets 0 in both places.
TEST(NimbContent, SrcsetCandidatesAndLazyPictures) {
  const Found a{kDir + "a.png", eptImage}, b{kDir + "b.png", eptImage}, c{kDir + "c.png", eptImage};
  runHtmlCases({
      {"IMG srcset: every candidate, descriptors kept", "<img src=a.png srcset=\"a.png 1x, b.png 2x,c.png 3x\">",
       "<img src=\"" + P(0) + "\" srcset=\"" + P(0) + " 1x, " + P(1) + " 2x," + P(2) + " 3x\">", {a, b, c}},
      {"widths and a candidate without descriptor", "<img srcset=\"b.png 480w, c.png\" sizes=\"50vw\">",
       "<img srcset=\"" + P(0) + " 480w, " + P(1) + "\" sizes=50vw>", {b, c}},
      {"PICTURE SOURCE srcset before the IMG",
       "<picture><source srcset=\"b.png 800w, c.png 400w\" media=\"(min-width: 600px)\"><img src=a.png></picture>",
       "<picture><source srcset=\"" + P(0) + " 800w, " + P(1) + " 400w\" media=\"(min-width: 600px)\"><img src=\"" +
           P(2) + "\"></picture>",
       {b, c, a}},
      {"data-src and data-srcset", "<img src=\"data:image/gif;base64,R0lG\" data-src=a.png data-srcset=\"b.png 2x\">",
       "<img src=\"data:image/gif;base64,R0lG\" data-src=\"" + P(0) + "\" data-srcset=\"" + P(1) + " 2x\">", {a, b}},
      {"a data: candidate with its commas stays", "<img srcset=\"data:image/png;base64,AA,BB 1x, b.png 2x\">",
       "<img srcset=\"data:image/png;base64,AA,BB 1x, " + P(0) + " 2x\">", {b}},
      {"VIDEO SOURCE src is media", "<video><source src=v.swf></video>", "<video><source src=\"" + P(0) + "\"></video>",
       {{kDir + "v.swf", eptEmbed}}},
  });
}

// The first BASE href changes the base from where it stands: "x.html" before it stays in /dir/,
// "y.html" after it lands in /deep/, and "../p.png" then resolves to /p.png. A relative base is
// itself resolved against the page, so "a/" means /dir/a/.
TEST(NimbContent, BaseHrefIsTheBaseOfLaterLinks) {
  runHtmlCases({
      {"a rooted base", "<a href=x.html><base href=\"/deep/\"><a href=y.html><img src=\"../p.png\">",
       "<a href=\"" + P(0) + "\"><base><a href=\"" + P(1) + "\"><img src=\"" + P(2) + "\">",
       {{kDir + "x.html", eptAnchor},
        {"http://www.example.com/deep/y.html", eptAnchor},
        {"http://www.example.com/p.png", eptImage}}},
      {"only the first base counts", "<base href=\"a/\"><base href=\"/b/\"><a href=y.html>",
       "<base><base><a href=\"" + P(0) + "\">", {{kDir + "a/y.html", eptAnchor}}},
      {"a base without a folder", "<base href=\"http://other.com/q\"><a href=y.html>",
       "<base><a href=\"" + P(0) + "\">", {{"http://www.other.com/y.html", eptAnchor}}},
      {"style sheets and srcset follow it", "<base href=\"/s/\"><div style=\"background:url(b.gif)\"></div>",
       "<base><div style=\"background:URL(" + P(0) + ")\"></div>", {{"http://www.example.com/s/b.gif", eptImage}}},
      {"a text met before and after it names two links",
       "<a href=y.html><img src=y.html><base href=\"/deep/\"><a href=y.html><img src=y.html><a href=\"http://a|b/\">"
       "<a href=\"http://a|b/\">",
       "<a href=\"" + P(0) + "\"><img src=\"" + P(0) + "\"><base><a href=\"" + P(1) + "\"><img src=\"" + P(1) +
           "\"><a href=\"http://a|b/\"><a href=\"http://a|b/\">",
       {{kDir + "y.html", eptAnchor}, {"http://www.example.com/deep/y.html", eptAnchor}}},
  });
}

// A refresh target is credited as an anchor, a page to go to, unlike the url attribute of a META,
// which gets the unknown kind.
TEST(NimbContent, MetaRefreshTargetIsAPageLink) {
  const auto meta = [](const std::string& content) {
    return "<meta http-equiv=Refresh content=\"" + content + "\">";
  };
  const Found n{kDir + "next.html", eptAnchor};
  // The target follows "url=", or comes straight after a delay and its separator. So "0;url.html"
  // names the file url.html, because no "=" follows "url", and "next.html" alone has neither delay
  // nor "url=" and is no refresh. Without http-equiv=refresh the content is not looked at.
  runHtmlCases({
      {"seconds and url", meta("5; url=next.html"), meta("5; url=" + P(0)), {n}},
      {"quoted, any case, a fragment", meta("0;URL='next.html#top'"), meta("0;URL='" + P(0) + "#top'"), {n}},
      {"without url=: the text after the delay", meta("0; next.html"), meta("0; " + P(0)), {n}},
      {"without url=, after a comma, quoted", meta("1,'next.html#top'"), meta("1,'" + P(0) + "#top'"), {n}},
      {"a name that starts with url", meta("0;url.html"), meta("0;" + P(0)), {{kDir + "url.html", eptAnchor}}},
      {"url= without a delay", meta("url=next.html"), meta("url=" + P(0)), {n}},
      {"no url", meta("30"), "<meta http-equiv=Refresh content=30>", {}},
      {"no delay and no url=: not a refresh", meta("next.html"), "<meta http-equiv=Refresh content=next.html>", {}},
      {"another http-equiv", "<meta http-equiv=expires content=\"url=next.html\">",
       "<meta http-equiv=expires content=\"url=next.html\">", {}},
  });
}

// Different spellings of one address have to make one link. "%C3%BC%C3%9F" decodes to the same two
// letters as the raw UTF-8 bytes, so both anchors get number 0.
TEST(NimbContent, LinkTextsAsABrowserSendsThem) {
  const auto a = [](const std::string& href) { return "<a href=\"" + href + "\">"; };
  // For the "../up" row, whose target lies above /dir/.
  const std::string root = "http://www.example.com/";
  // Decoding stops where it would change the address: "%E9" alone is no valid UTF-8 and stays
  // escaped, and "%23" stays because a bare "#" would start a fragment. The response's utf-8
  // matters to the raw bytes in the rows; the escapes are ASCII in any case.
  runHtmlCases(
      {
          {"raw UTF-8", a("gr\xC3\xBC\xC3\x9F" "e.html"), a(P(0)), {{kDir + "gr\xFC\xDF" "e.html", eptAnchor}}},
          {"UTF-8 escapes: the same page", a("gr%C3%BC%C3%9Fe.html") + a("gr\xC3\xBC\xC3\x9F" "e.html"),
           a(P(0)) + a(P(0)), {{kDir + "gr\xFC\xDF" "e.html", eptAnchor}}},
          {"an escape that is no UTF-8 stays", a("caf%E9.html"), a(P(0)), {{kDir + "caf%E9.html", eptAnchor}}},
          {"plus is a plain character", a("plus+sign.html"), a(P(0)), {{kDir + "plus+sign.html", eptAnchor}}},
          {"an escaped hash is part of the name", a("hash%23name.html"), a(P(0)),
           {{kDir + "hash%23name.html", eptAnchor}}},
          {"a name without an extension is a sibling", a("about") + a("docs/intro") + a("../up"),
           a(P(0)) + a(P(1)) + a(P(2)),
           {{kDir + "about", eptAnchor}, {kDir + "docs/intro", eptAnchor}, {root + "up", eptAnchor}}},
      },
      u"utf-8");
}

// Style blocks report their links as the body kind and, unlike style attributes, keep the letters
// of "url(" as written. Without url(), a quoted string counts only directly after @import; a
// quoted font name later in the block is no sheet even if it holds a dot, as "x.y" does.
TEST(NimbContent, ImportsInStyleBlocks) {
  const auto style = [](const std::string& text) { return "<style>" + text + "</style>"; };
  const Found a{kDir + "a.css", eptBody}, b{kDir + "b.css", eptBody};
  // An import that is not closed or that makes no link has to come back unchanged. In "50%off.css"
  // the "%" begins no escape, so the link carries it as "%25", and rendering then yields a valid
  // address.
  runHtmlCases({
      {"two double-quoted imports", style("@import \"a.css\";\n@import \"b.css\";"),
       style("@import \"" + P(0) + "\";\n@import \"" + P(1) + "\";"), {a, b}},
      {"blanks and any case", style("@IMPORT   \"a.css\";"), style("@IMPORT   \"" + P(0) + "\";"), {a}},
      {"a later quoted font name is no sheet", style("@import \"a.css\"; p { font-family: \"Serif Sample\" }"),
       style("@import \"" + P(0) + "\"; p { font-family: \"Serif Sample\" }"), {a}},
      {"url() and single-quoted forms", style("@import url(\"a.css\"); @import 'b.css'; p{font:\"x.y\"}"),
       style("@import url(" + P(0) + "); @import '" + P(1) + "'; p{font:\"x.y\"}"), {a, b}},
      {"url() references", style("body{background:url(bg.gif)} p{background:URL( 'b.css' )}"),
       style("body{background:url(" + P(0) + ")} p{background:URL(" + P(1) + ")}"), {{kDir + "bg.gif", eptBody}, b}},
      {"data: URLs stay", style("p{background:url(data:image/gif;base64,R0lG)}"),
       style("p{background:url(data:image/gif;base64,R0lG)}"), {}},
      {"no closing quote", style("@import \"a.css"), style("@import \"a.css"), {}},
      {"an import that makes no link keeps its text", style("@import \"http://a|b.com/x.css\";"),
       style("@import \"http://a|b.com/x.css\";"), {}},
      {"a \"%\" that starts no escape is a character", style("@import \"50%off.css\";"),
       style("@import \"" + P(0) + "\";"), {{kDir + "50%25off.css", eptBody}}},
      {"a reference with a bracket keeps its quotes", style("p{background:url('p(1).gif')}"),
       style("p{background:url('" + P(0) + "')}"), {{kDir + "p(1).gif", eptBody}}},
  });
}

// A style sheet does not go through the HTML engine, so escapes, quoting and character sets are
// tested on their own here. What leaves is ASCII where the sheet's set is known: "\xE2\x86\x92" in
// UTF-8 is U+2192 and is stored as "\2192 ", whose blank ends the escape so that a following digit
// or letter is not read into it.
TEST(NimbContent, StyleSheets) {
  // References resolve against the sheet's own address, not that of a page using it: "../i/y.gif"
  // from /css/ is /i/y.gif.
  const std::u16string sheet = u"http://www.example.com/css/site.css";
  const std::string css = "http://www.example.com/css/";
  // Inputs are std::string because one row holds NUL bytes and gives its length explicitly. After
  // the mark FF FE its 8 bytes are the four little-endian units a, {, } and 0x2192, so the
  // expected text is "a{}\2192 ".
  struct Case {
    const char* name;
    std::string input, content;
    std::vector<Found> links;
  } cases[] = {
      {"lower case keeps its letters", "body{background:url(bg.gif)}", "body{background:url(" + P(0) + ")}",
       {{css + "bg.gif", eptBody}}},
      {"quotes and blanks go", "a{b:URL( 'x.gif' )}\np{q:Url(\"../i/y.gif\")}",
       "a{b:URL(" + P(0) + ")}\np{q:Url(" + P(1) + ")}",
       {{css + "x.gif", eptBody}, {"http://www.example.com/i/y.gif", eptBody}}},
      {"a parenthesis inside quotes keeps them", "a{b:url(\"a(1).gif\")} c{d:url('photo (2).jpg')}",
       "a{b:url(\"" + P(0) + "\")} c{d:url('" + P(1) + "')}",
       {{css + "a(1).gif", eptBody}, {css + "photo (2).jpg", eptBody}}},
      // CSS escapes read as CSS reads them; what unquoted CSS cannot hold is quoted.
      {"escapes in unquoted references", "a{b:url(img\\ sp.gif)} c{d:url(esc\\).gif)} e{f:url(\\70 ic.gif)}",
       "a{b:url(\"" + P(0) + "\")} c{d:url(\"" + P(1) + "\")} e{f:url(" + P(2) + ")}",
       {{css + "img sp.gif", eptBody}, {css + "esc).gif", eptBody}, {css + "pic.gif", eptBody}}},
      {"escapes in quoted references", "a{b:url('it\\'s.gif')} c{d:url(\"\\28 x\\29.gif\")}",
       "a{b:url(\"" + P(0) + "\")} c{d:url(\"" + P(1) + "\")}", {{css + "it's.gif", eptBody}, {css + "(x).gif", eptBody}}},
      {"an escaped quote in an import", "@import 'it\\'s.css';", "@import '" + P(0) + "';", {{css + "it's.css", eptBody}}},
      {"one number for a repeated reference", "a{b:url(x.gif)} c{d:url(HTTP://WWW.Example.COM/css/x.gif)}",
       "a{b:url(" + P(0) + ")} c{d:url(" + P(0) + ")}", {{css + "x.gif", eptBody}}},
      {"letter case twins of a path are two references", "a{b:url(x.gif)} c{d:url(X.GIF)}",
       "a{b:url(" + P(0) + ")} c{d:url(" + P(1) + ")}", {{css + "x.gif", eptBody}, {css + "X.GIF", eptBody}}},
      {"data: URIs and fragments keep their text", "a{b:url(data:image/png;base64,AA)} c{filter:url(#f)}",
       "a{b:url(data:image/png;base64,AA)} c{filter:url(#f)}", {}},
      {"a host with \"|\" keeps its text", "a{b:url(http://a|b.com/x.gif)}", "a{b:url(http://a|b.com/x.gif)}", {}},
      {"no closing parenthesis", "a{b:url(x.gif}", "a{b:url(x.gif}", {}},
      {"@import without url(), either quote", "@import \"x.css\";\n@import 'y.css' screen;",
       "@import \"" + P(0) + "\";\n@import '" + P(1) + "' screen;", {{css + "x.css", eptBody}, {css + "y.css", eptBody}}},
      {"the sheet's own placeholder-like bytes are broken",
       "/* \xA4\xA4" "0\xA4\xA4\xA4\xA4" "1\xA4\xA4 \xA4\xA4x */ a{b:url(x.gif)}",
       "/* \\A4 \\A4 0\\A4 \\A4 \\A4 \\A4 1\\A4 \\A4  \\A4 \\A4 x */ a{b:url(" + P(0) + ")}",
       {{css + "x.gif", eptBody}}},
      {"in a set nothing reads the sheet keeps its bytes, its placeholder-like bytes broken",
       "@charset \"x-bogus\"; /* \xA4\xA4" "0\xA4\xA4 \xE9 */ a{b:url(x.gif)}",
       "@charset \"x-bogus\"; /* \xA4\\A4 0\xA4\xA4 \xE9 */ a{b:url(" + P(0) + ")}", {{css + "x.gif", eptBody}}},
      // Characters beyond ASCII are stored as CSS escapes, in ASCII.
      {"UTF-8 as escapes", "a:after{content:\"\xE2\x86\x92\xE6\x97\xA5\xEF\xBF\xBD\"} .\\\xC3\xA9{b:url(\xC3\xA9.gif)}",
       "a:after{content:\"\\2192 \\65E5 \\FFFD \"} .\\E9 {b:url(" + P(0) + ")}", {{css + "\xE9.gif", eptBody}}},
      {"windows-1252 when not UTF-8", "a:after{content:\"caf\xE9 \x80\"}", "a:after{content:\"caf\\E9  \\20AC \"}", {}},
      {"@charset names the set", "@charset \"Shift_JIS\"; a:after{content:\"\x93\xFA\"}",
       "@charset \"Shift_JIS\"; a:after{content:\"\\65E5 \"}", {}},
      {"a byte-order mark decides", "\xFF\xFE" + std::string("a\0{\0}\0\x92\x21", 8), "a{}\\2192 ", {}},
  };
  // Two rows hold bytes that look like placeholders. In a readable set each A4 becomes "\A4 "; in
  // a set nothing reads the sheet keeps its bytes, E9 included, and only the second A4 of the
  // opening pair is escaped, which is enough to stop it from reading back as a link number.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sheet's address replaces the default base, and no response set is given, so the set
    // comes from a byte-order mark, the @charset rule or the bytes themselves.
    const Parsed parsed = parse("TEXT/CSS", c.input, u"", sheet);
    expectParsed(parsed, c.content, c.links);
  }
}

// Decides which odd addresses still make a link. A "|" in the host, a port with a letter or a
// second colon before the path refuses it; the same characters later on, as in "/a:b/" or "?a=|",
// are accepted.
TEST(NimbContent, HostsPortsAndBadEscapes) {
  const auto a = [](const std::string& href) { return "<a href=\"" + href + "\">"; };
  runHtmlCases({
      {"a host with \"|\"", a("http://a|b.com/x.html"), a("http://a|b.com/x.html"), {}},
      // The stored name escapes what a path on disk cannot hold.
      {"a directory with \"*\"", a("http://h.com/a*b/c.html"), a(P(0)), {{"http://h.com/a*b/c.html", eptAnchor}}},
      // A login in a link is not kept: the page is the host's.
      {"a user name and password", a("http://u:pw@h.com/x.html"), a(P(0)), {{"http://h.com/x.html", eptAnchor}}},
      {"a user name, a port", a("https://u@h.com:8443/x.html"), a(P(0)), {{"https://h.com:8443/x.html", eptAnchor}}},
      {"an FTP login", a("ftp://u:pw@ftp.h.com/f.zip"), a(P(0)), {{"ftp://ftp.h.com/f.zip", eptAnchor}}},
      {"a login without a scheme", a("//u:pw@h.com/x.html"), a(P(0)), {{"http://h.com/x.html", eptAnchor}}},
      {"an \"@\" in the path or query stays", a("http://h.com/a@b.html?to=u:p@h"), a(P(0)),
       {{"http://h.com/a@b.html?to=u:p@h", eptAnchor}}},
      {"a port", a("http://localhost:8080/x.html"), a(P(0)), {{"http://localhost:8080/x.html", eptAnchor}}},
      {"an address and a port", a("http://127.0.0.1:61234/"), a(P(0)), {{"http://127.0.0.1:61234/", eptAnchor}}},
      {"a port with a letter", a("http://h.com:8a/x.html"), a("http://h.com:8a/x.html"), {}},
      {"two colons before the path", a("http://h.com:80:81/x.html"), a("http://h.com:80:81/x.html"), {}},
      {"a colon in a folder", a("http://h.com/a:b/x.html"), a(P(0)), {{"http://h.com/a:b/x.html", eptAnchor}}},
      {"a colon in a name without an extension", a("/wiki/Talk:Main_Page"), a(P(0)),
       {{"http://www.example.com/wiki/Talk:Main_Page", eptAnchor}}},
      {"a colon in the file name", a("HTTPS://h.com/a/b:c.html"), a(P(0)), {{"HTTPS://h.com/a/b:c.html", eptAnchor}}},
      {"a \"|\" or \"<\" in the query", a("http://h.com/x.html?a=|&b=<"), a(P(0)),
       {{"http://h.com/x.html?a=|&b=<", eptAnchor}}},
      {"a \"*\" after the fragment sign", a("http://h.com/x.html#a*b"), a(P(0) + "#a*b"),
       {{"http://h.com/x.html", eptAnchor}}},
      {"a \"%\" that starts no escape is sent as %25", a("50%off.html") + "<a href=ok.html>" + a("50%25off.html"),
       a(P(0)) + "<a href=\"" + P(1) + "\">" + a(P(0)),
       {{kDir + "50%25off.html", eptAnchor}, {kDir + "ok.html", eptAnchor}}},
      {"a good escape", a("a%20b.html"), a(P(0)), {{kDir + "a b.html", eptAnchor}}},
  });
}

TEST(NimbContent, CharacterSetsAndTheMetaDeclaration) {
  struct Case {
    const char* name;
    std::u16string responseCharSet;
    // The UTF-16 rows pass their length, 10, since the text holds NULs and would otherwise end at
    // the first one. After the mark come the four units "<", "p", ">" and 0x2192.
    std::string page, content;
  } cases[] = {
      {"UTF-8 by META", u"",
       "<meta http-equiv=Content-Type content=\"text/html; charset=utf-8\"><p>caf\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD</p>",
       "<meta http-equiv=Content-Type content=\"text/html;charset=Windows_1258\"><p>caf\xE9 \x80 &#x4E2D;</p>"},
      {"UTF-8 by the HTML5 META", u"", "<meta charset=\"utf-8\"><p>caf\xC3\xA9</p>",
       "<meta charset=Windows_1258><p>caf\xE9</p>"},
      {"UTF-8 by the HTTP header", u"UTF-8", "<p>caf\xC3\xA9</p>", "<p>caf\xE9</p>"},
      {"neither: windows-1252", u"", "<p>\x93" "caf\xE9\x94</p>", "<p>\x93" "caf\xE9\x94</p>"},
      {"an unknown header charset: windows-1252", u"x-unknown", "<p>\x93</p>", "<p>\x93</p>"},
      {"the header wins over a META", u"utf-8",
       "<meta http-equiv=content-type content=\"text/html; charset=iso-8859-1\"><p>caf\xC3\xA9</p>",
       "<meta http-equiv=content-type content=\"text/html;charset=Windows_1258\"><p>caf\xE9</p>"},
      {"windows-1251 by META", u"", "<meta charset=windows-1251><p>\xE6</p>", "<meta charset=Windows_1258><p>&#x436;</p>"},
      {"a META read before the text it follows", u"", "<title>\xE6\x97\xA5</title><meta charset=utf-8>",
       "<title>&#x65E5;</title><meta charset=Windows_1258>"},
      {"a META past the first 64 KiB switches where it stands", u"",
       "<p>\xE9" + std::string(70000, ' ') + "<meta charset=utf-8><p>\xC3\xA9",
       "<p>\xE9" + std::string(70000, ' ') + "<meta charset=Windows_1258><p>\xE9"},
      {"EUC-KR by META", u"", "<meta charset=euc-kr><p>\xC1\xD6\xBC\xD2</p>",
       "<meta charset=Windows_1258><p>&#xC8FC;&#xC18C;</p>"},
      {"Shift_JIS by the HTTP header", u"Shift_JIS", "<p>\x93\xFA\x96\x7B</p>", "<p>&#x65E5;&#x672C;</p>"},
      {"Big5 by META", u"",
       "<meta http-equiv=Content-Type content=\"text/html; charset=big5\"><p>\xA4\xA4\xA4\xE5</p>",
       "<meta http-equiv=Content-Type content=\"text/html;charset=Windows_1258\"><p>&#x4E2D;&#x6587;</p>"},
      {"UTF-16 with a little-endian mark", u"utf-16", std::string("\xFF\xFE<\0p\0>\0\x92\x21", 10),
       "<p>&#x2192;"},
      {"UTF-16 with a big-endian mark", u"utf-16", std::string("\xFE\xFF\0<\0p\0>\x21\x92", 10),
       "<p>&#x2192;"},
      // A set nothing here reads: the page keeps its bytes and its declaration.
      {"an unknown META set keeps the bytes", u"",
       "<meta charset=x-bogus><p title=\"\xE9\xA4\">\x93 &eacute; &#x2192;</p><script>s='\x93'</script>",
       "<meta charset=x-bogus><p title=\"\xE9\xA4\">\x93 &#xE9; &#x2192;</p><script>s='\x93'</script>"},
      {"scripts and styles keep their characters", u"utf-8",
       "<script>var s = \"\xE2\x86\x92 \xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9\xEF\xBF\xBD\";</script>"
       "<style>p:before{content:\"\xE2\x86\x92\"}</style><p>\xEF\xBF\xBD</p>",
       "<script>var s = \"\\u2192 \\u65E5\\u672C \xE9\\uFFFD\";</script>"
       "<style>p:before{content:\"\\2192 \"}</style><p>&#xFFFD;</p>"},
  };
  // The row with 70000 blanks lies past the 65536 bytes searched ahead for a META, so the decoder
  // changes in mid-page: the E9 before it is read as windows-1252, the C3 A9 after it as UTF-8,
  // and both come out as E9. The title row is the opposite: its META follows the text yet already
  // applies to it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the body is compared, as these pages hold no links.
    EXPECT_EQ(parse("TEXT/HTML", c.page, c.responseCharSet).stored.Content, c.content);
  }
}

// With an unreadable set the byte E9 has no known meaning, so it has to come through both in the
// link's address in the header and in the fragment left in the markup, without being turned into
// an escape or a reference.
TEST(NimbContent, APageInASetNothingReadsKeepsItsBytesInItsLinks) {
  const Parsed parsed = parse("TEXT/HTML", "<meta charset=x-bogus><a href=\"caf\xE9.html#\xE9\">\xE9</a>");
  EXPECT_EQ(parsed.stored.Content, "<meta charset=x-bogus><a href=\"" + P(0) + "#\xE9\">\xE9</a>");
  EXPECT_EQ(parsed.stored.Links, std::vector<std::string>{kDir + "caf\xE9.html"});
}

// A page may itself contain text that looks like a placeholder or like the line that parts header
// and content. The stored form has to keep such text apart from real links, or rendering would put
// an address into the page's prose.
TEST(NimbContent, ThePagesOwnPlaceholdersAndMarkersReadBackAsText) {
  // The literals are broken after "\xA4" because a hex escape takes in all hex digits that follow;
  // written in one piece, "\xA4" and "0" would become a single number too large for a char.
  const std::string page =
      "<p>\xA4\xA4" "0\xA4\xA4</p><!-- \xA4\xA4" "1\xA4\xA4 --><script>var s='\xA4\xA4" "0\xA4\xA4';</script>"
      "<a title=\"\xA4\xA4" "1\xA4\xA4\" href=a.html>\r<MIRRAVANE DOCUMENT CONTENT>\r"
      "<div title=\"&#xE0A4;&#xE0A4;0&#xE0A4;&#xE0A4;\">&#xE0A4;&#xE0A4;1&#xE0A4;&#xE0A4;</div>"
      "<img src=b.gif alt=\"&#xE0A4;&#xE0A4;0&#xE0A4;&#xE0A4;\">";
  const Parsed parsed = parse("TEXT/HTML", page);
  // How a look-alike is broken depends on where it stands: in text and attributes each A4 becomes
  // a reference, in comments and scripts the second of each pair. The references to U+E0A4 stay as
  // written in the DIV, but in the IMG, which is written anew for its src, they come out as
  // U+FFFD.
  expectParsed(parsed,
               "<p>&#xA4;&#xA4;0&#xA4;&#xA4;</p><!-- \xA4&#xA4;1\xA4&#xA4; --><script>var s='\xA4&#xA4;0\xA4&#xA4;';</script>"
               "<a title=\"&#xA4;&#xA4;1&#xA4;&#xA4;\" href=\"" + P(0) + "\">\r<MIRRAVANE DOCUMENT CONTENT>\r"
               "<div title=\"&#xE0A4;&#xE0A4;0&#xE0A4;&#xE0A4;\">&#xE0A4;&#xE0A4;1&#xE0A4;&#xE0A4;</div>"
               "<img src=\"" + P(1) + "\" alt=\"&#xFFFD;&#xFFFD;0&#xFFFD;&#xFFFD;\">",
               {{kDir + "a.html", eptAnchor}, {kDir + "b.gif", eptImage}});
  // Renders with two marks that cannot occur in the page. Equal results of find and rfind mean at
  // most one occurrence, and the two searches after them show that this one stands in the real
  // href and src, so no look-alike was filled in.
  const std::string rendered = parsed.stored.Render({"[A]", "[B]"});
  EXPECT_EQ(rendered.find("[A]"), rendered.rfind("[A]"));
  EXPECT_EQ(rendered.find("[B]"), rendered.rfind("[B]"));
  EXPECT_NE(rendered.find("href=\"[A]\""), std::string::npos);
  EXPECT_NE(rendered.find("src=\"[B]\""), std::string::npos);
}

// The stored header lists links by line, so a decoded "%0A" would split one entry in two and shift
// the numbers after it. Such escapes therefore stay; a character beyond windows-1258 is written as
// UTF-8 escapes, and an "é", which that set has, as the byte E9.
TEST(NimbContent, NonAsciiAndLineBreakLinksKeepEveryNumber) {
  const std::string page =
      "<a href=\"\xE6\x97\xA5.html\">1</a><a href=\"a%0Ab.html\">2</a><a href=\"c%0D%0A.html\">3</a>"
      "<a href=\"caf\xC3\xA9.html\">4</a><a href=\"z.html\">5</a><a href=\"\xE6\x97\xA5.html\">6</a>";
  const Parsed parsed = parse("TEXT/HTML", page, u"utf-8");
  // Five entries for six anchors: the last repeats the first and shares its number 0.
  const std::vector<std::string> expected = {kDir + "%E6%97%A5.html", kDir + "a%0Ab.html", kDir + "c%0D%0A.html",
                                             kDir + "caf\xE9.html", kDir + "z.html"};
  EXPECT_EQ(parsed.stored.Links, expected);
  // Rendering the page with its own header has to put each address back at its anchor. A shift by
  // one entry would show here from the second or third link on.
  EXPECT_EQ(parsed.stored.Render(parsed.stored.Links),
            "<a href=\"" + expected[0] + "\">1</a><a href=\"" + expected[1] + "\">2</a><a href=\"" + expected[2] +
                "\">3</a><a href=\"" + expected[3] + "\">4</a><a href=\"" + expected[4] + "\">5</a><a href=\"" +
                expected[0] + "\">6</a>");
}

// A page without links still gets a header with an empty list, while content that is neither HTML
// nor CSS gets none and is passed through byte for byte.
TEST(NimbContent, PagesWithoutLinksAndOtherContent) {
  const Parsed none = parse("TEXT/HTML", "<p>plain</p>");
  EXPECT_EQ(none.stored.Content, "<p>plain</p>");
  EXPECT_TRUE(none.stored.Links.empty());

  TNimbContent content(nullptr);
  content.Kind = "image/gif";
  content.SetURL(kPage);
  const char raw[] = "GIF89a\0\xA4\xA4" "0\xA4\xA4<a href=x.html>";
  // The array holds a NUL after "GIF89a", so the length comes from sizeof, less the terminator;
  // building the string from the pointer alone would cut it to six bytes. The bytes behind the NUL
  // look like a placeholder and an anchor and have to stay untouched.
  const std::string gif(raw, sizeof raw - 1);
  content.Parse(gif);
  EXPECT_EQ(content.Output, gif);  // no header, nothing parsed
  EXPECT_EQ(content.Links.Count(), 0);
}

// Checks the order of the three events, what each one is handed, and that a second parse on the
// same object carries nothing over from the first.
TEST(NimbContent, EventsRunOutsideThePageParsingLockAndEachParseStartsAfresh) {
  // A made-up address that stands for the owning page. The handlers only compare it, so it need
  // not point to an object; reading through it would crash.
  TNimbPage* const page = reinterpret_cast<TNimbPage*>(0x10);
  TNimbContent content(page);
  content.Kind = "TEXT/HTML";
  content.SetURL(kPage);
  content.SetLevel(2);
  content.Link = TNimbLink::Create(kPage);
  std::vector<std::string> events;
  // Asked from another thread: the handlers' own thread may not try a lock it holds.
  const auto lockIsFree = [] {
    bool free = false;
    // The attempt runs on a helper thread because calling try_to_lock on a std::mutex the calling
    // thread already owns is undefined. The lock is given back when the lambda ends, and join
    // comes before free is read, so the two threads do not race for it.
    std::thread([&] {
      std::unique_lock<std::mutex> lock(mv::pageParsingLock(), std::try_to_lock);
      free = lock.owns_lock();
    }).join();
    return free;
  };
  // Logs the size of the list at this moment. The 0 of the second parse shows that the two links
  // of the first were emptied before the event was raised.
  content.OnAnalyze = [&](TNimbPage* sender, const PNimbLink& link) {
    EXPECT_EQ(sender, page);
    EXPECT_EQ(link, content.Link);
    events.push_back("analyze " + std::to_string(content.Links.Count()));
  };
  // The list is complete by now, so its size and the first link's level can be logged. Items(0)
  // relies on both pages having at least one link.
  content.OnLinksFound = [&](TNimbPage* sender, TNimbLevelLinks& links, const PNimbLink& link) {
    EXPECT_EQ(sender, page);
    EXPECT_EQ(link, content.Link);
    EXPECT_TRUE(lockIsFree());
    events.push_back("links " + std::to_string(links.Count()) + " level " + std::to_string(links.Items(0)->Level.load()));
  };
  // Reads the output back inside the handler, which shows that it is finished when the job end is
  // raised and has not yet been taken away.
  content.OnJobEnd = [&](TNimbPage* sender, std::string& output) {
    EXPECT_EQ(sender, page);
    EXPECT_TRUE(lockIsFree());
    events.push_back("end " + mv::readStoredPage(output).Content);
  };
  content.Parse("<meta charset=utf-8><a href=a.html>\xC3\xA9</a><img src=b.gif>");
  content.SetLevel(5);
  content.Parse("<a href=c.html>\xC3\xA9</a>");
  // Three events per parse. The second page's link is number 0 again and carries level 5, set
  // between the two parses.
  const std::vector<std::string> expected = {
      "analyze 0", "links 2 level 2",
      "end <meta charset=Windows_1258><a href=\"" + P(0) + "\">\xE9</a><img src=\"" + P(1) + "\">",
      "analyze 0", "links 1 level 5",
      "end <a href=\"" + P(0) + "\">&#xC3;\xA9</a>"};
  EXPECT_EQ(events, expected);
}

// A parse that fails must not raise OnLinksFound or OnJobEnd, since a listener would take a
// cut-off page for a whole one, and it must leave the object fit for the next page.
TEST(NimbContent, AFailedWriteHandsNothingOnAndTheNextParseWorks) {
  TNimbContent content(nullptr);
  content.Kind = "TEXT/HTML";
  // Needed for the sum below: only when read as UTF-8 do three bytes make one character and so one
  // reference.
  content.ResponseCharSet = u"utf-8";
  content.SetURL(kPage);
  int ended = 0;
  content.OnLinksFound = [&](TNimbPage*, TNimbLevelLinks&, const PNimbLink&) { ++ended; };
  content.OnJobEnd = [&](TNimbPage*, std::string&) { ++ended; };
  // 30 characters of 3 bytes each come out as 8-byte references: the output
  // outgrows the limit the input is below, at the final flush.
  std::string page = "<a href=a.html>";
  for (int i = 0; i < 30; ++i) page += "\xE4\xB8\xAD";
  // The input has 15 + 90 = 105 bytes and the limit is 115, so it is accepted. The 30 references
  // alone take 240 bytes, so it is the output that goes over.
  content.MaxPageSize = page.size() + 10;
  EXPECT_THROW(content.Parse(page), Exception);
  content.MaxPageSize = 10;  // the input itself is too large
  EXPECT_THROW(content.Parse(page), Exception);
  // Style sheets are written by another route than HTML pages, so the limit, still 10, is tried on
  // that one too.
  content.Kind = "TEXT/CSS";
  EXPECT_THROW(content.Parse("a{b:url(x.gif)} /* long enough */"), Exception);
  // Neither handler ran in any of the three failed parses; the counter serves both events.
  EXPECT_EQ(ended, 0);

  content.Kind = "TEXT/HTML";
  content.MaxPageSize = mv::kMaxStoredPageSize;
  // The page that failed twice now succeeds on the same parser. The count of 2 is one OnLinksFound
  // plus one OnJobEnd, and the single link in the header shows that nothing is left from the
  // broken attempts.
  content.Parse(page);
  EXPECT_EQ(ended, 2);
  EXPECT_EQ(mv::readStoredPage(content.Output).Links, std::vector<std::string>{kDir + "a.html"});
}

// Parsers on several threads have to give the same bytes as one parser working alone, which would
// not hold if walks shared state that one of them could change under another.
TEST(NimbContent, PagesParseSideBySide) {
  // Each page names 40 of 50 files from a start that moves with i: page 0 has p0 to p39, page 19
  // has p19 to p49 and then p0 to p8. The pages overlap, so their texts recur, but with different
  // numbers, and a number carried over from another page would show.
  const auto pageOf = [](int i) {
    std::string page = "<html><body background=bg.gif>";
    for (int k = 0; k < 40; ++k) page += "<a href=p" + std::to_string((i + k) % 50) + ".html>x</a> caf\xE9 ";
    return page;
  };
  std::vector<std::string> expected;
  {
    TNimbContent content(nullptr);
    content.Kind = "TEXT/HTML";
    content.SetURL(kPage);
    // The expected outputs are made before the threads start and are only read afterwards, so they
    // need no lock.
    for (int i = 0; i < 20; ++i) {
      content.Parse(pageOf(i));
      expected.push_back(content.Output);
    }
  }
  std::vector<std::thread> threads;
  // One counter per thread, so no two threads write the same element; the results are read after
  // the joins.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while earlier threads are running. What
    // is captured by reference outlives them, as they are joined below.
    threads.emplace_back([&, t] {
      // One parser serves the thread's 60 parses, so reuse between pages is tried along with
      // running side by side.
      TNimbContent content(nullptr);
      content.Kind = "TEXT/HTML";
      content.SetURL(kPage);
      for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 20; ++i) {
          content.Parse(pageOf(i));
          mismatches[std::size_t(t)] += content.Output != expected[std::size_t(i)];
        }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace

namespace {

// Two pages walked side by side: a walk waits for no other thread, even one
// that holds the process-wide page-parsing lock.
TEST(NimbContent, PagesAreWalkedSideBySideWithNoSharedLock) {
  std::string page = "<html><body>";
  for (int i = 0; i < 200; ++i) page += "<a href=\"p" + std::to_string(i) + ".html\">" + std::to_string(i) + "</a>";
  page += "</body></html>";
  // Taken before the walkers start, so a walk that needs this lock could not finish until it is
  // released below.
  std::unique_lock<std::mutex> held(mv::pageParsingLock());
  // Atomic because both walkers raise it while this thread polls it.
  std::atomic<int> walked{0};
  std::vector<std::thread> walkers;
  for (int t = 0; t < 2; ++t)
    walkers.emplace_back([&] {
      const Parsed parsed = parse("TEXT/HTML", page);
      if (parsed.links.size() == 200) ++walked;
    });
  // The wait is bounded: if a walk did block on the held lock, the counter would never reach 2,
  // and the test has to fail rather than hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (walked < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The count is read while the lock is still held. Read after the unlock, it could include a walk
  // that had been waiting for the lock and got through only then.
  const int seen = walked.load();
  held.unlock();  // a walk that waited for the lock ends now
  // Joined before the expectation and before the vector goes, as destroying a thread that is still
  // joinable ends the program.
  for (std::thread& w : walkers) w.join();
  EXPECT_EQ(seen, 2);
}

}  // namespace

namespace {

// A fetch thread walks page after page with one content parser, and the texts
// its pages share are read once: each page still gets the links it gets walked
// alone on a fresh thread, whatever folder, host, scheme, query or BASE its base
// has, in whatever character set.
TEST(NimbContent, PagesWalkedOneAfterAnotherReadTheirLinksAsPagesWalkedAlone) {
  // One link text for each way a result can depend on the base: its folder, its host, its scheme,
  // its file name for "?page=2", or nothing at all for a full address. Anchors and foreign schemes
  // are in it too, since refusals are remembered like links.
  const std::string links =
      "<a href=\"x.html\">1</a><a href=\"../up.html\">2</a><a href=\"?page=2\">3</a><a href=\"#top\">4</a>"
      "<a href=\"/root.html\">5</a><a href=\"//cdn.example.net/lib.js\">6</a><a href=\"./sub/y.html\">7</a>"
      "<a href=\"\xE9t\xE9.html\">8</a><a href=\"%41b.html\">9</a><a href=\"http://Other.example.com/o.html\">10</a>"
      "<img src=\"img/a.gif\"><a href=\"mailto:me@example.com\">11</a><a href=\"javascript:go()\">12</a>"
      "<a href=\"www.example.com/w.html\">13</a><a href=\"example.com/e.html\">14</a>"
      "<a href=\"../?up\">15</a><a href=\"./#here\">16</a><a href=\".\">17</a><a href=\"..\">18</a>"
      "<a href=\".?dot\">19</a><a href=\" x.html\">20</a><a href=\"%3Fq\">21</a><a href=\"./%3Fr\">22</a>"
      "<a href=\"news:x.y\">23</a><a href=\"tel:1\">24</a><a href=\"50%off.html\">25</a>";
  // 3000 texts named once each, well above the 512 results a parser keeps, so what was remembered
  // has to be given up in the middle of a page. The shared links come last and have to be right
  // after that.
  std::string many = "<html><body>";
  for (int i = 0; i < 3000; ++i) many += "<a href=\"m" + std::to_string(i) + ".html\">m</a>";
  many += links + "</body></html>";
  // Neighbouring entries differ in one part of the address or page. "?q=/b/c/" and "#f/g/" hold
  // slashes that are no folders, so mistaking them for some would resolve "x.html" to the wrong
  // place. The indexes used at the end of the test refer to this order.
  const std::vector<std::pair<std::u16string, std::string>> first = {
      {u"http://www.example.com/a/x.html", links},
      {u"http://www.example.com/a/z.html", links},
      {u"http://www.example.com/b/c/y.html", links},
      {u"http://www.example.com/a/x.html?q=/b/c/", links},
      {u"http://www.example.com/a/x.html#f/g/", links},
      {u"https://www.example.com/a/x.html", links},
      {u"ftp://ftp.example.com/a/x.html", links},
      {u"http://example.com/a/x.html", links},
      {u"http://WWW.Example.COM/a/x.html", links},
      {u"http://www.example.com:8080/a/x.html", links},
      {u"http://www.example.com/a/", links},
      {u"http://www.example.com/d\u00e9j\u00e0/x.html", links},
      {u"http://www.example.com/a/x.html", "<base href=\"http://other.example.org/b/c/\">" + links},
      {u"http://www.example.com/a/x.html", links + "<base href=\"/b/\"><a href=\"x.html\">x</a>"},
      {u"http://www.example.com/a/x.html", "<meta charset=x-bogus>" + links + "<a href=\"caf\xE9.html\">c</a>"},
      {u"http://www.example.com/a/x.html", links + "<a href=\"caf\xE9.html\">c</a><a href=\"50%off.html\">o</a>"},
      {u"http://www.example.com/a/x.html", "<a href='\"?x\"'>q</a><a href=\"./?y\">y</a><a href='\"#z\"'>z</a>"},
      {u"http://www.example.com/a/y.html", "<a href='\"?x\"'>q</a><a href=\"./?y\">y</a><a href='\"#z\"'>z</a>"},
  };
  // Those, pages of many folders with the first one of those now and then,
  // pages of many links each named once, and the first ones again.
  std::vector<std::pair<std::u16string, std::string>> pages = first;
  // Fills the parser's memory of folders and texts with 2100 folders, all naming the same "x.html"
  // with a different result. The first page returns 42 times among them, at i = 0, 50, up to 2050,
  // so its results are asked for at many stages of that memory.
  for (int i = 0; i < 2100; ++i) {
    pages.push_back({u"http://www.example.com/f" + mv::utf8ToUtf16(std::to_string(i)) + u"/p.html",
                     "<a href=x.html>x</a><a href=/r.html>r</a>"});
    if (i % 50 == 0) pages.push_back(first[0]);
  }
  pages.push_back({u"http://www.example.com/a/x.html", many});
  pages.push_back({u"http://www.example.com/a/z.html", many});
  // The first pages once more, now after everything else, when their earlier results may have been
  // kept or dropped; the links have to be the same either way.
  pages.insert(pages.end(), first.begin(), first.end());
  // Walks one page and returns a line for each link, then the output, as strings that can be
  // compared as a whole. The parser comes from the caller, who thereby decides what is carried
  // over from page to page.
  auto walkWith = [](TNimbContent& content, const std::u16string& base, const std::string& page) {
    content.Kind = "TEXT/HTML";
    content.SetURL(base);
    content.Parse(page);
    // As the fetcher does: the output leaves with the page, its buffer and all.
    std::string taken;
    // A set OnJobEnd serves as the sign that the output is to be taken. The swap removes the
    // buffer as well, so the next parse starts with a fresh Output, while the other mode leaves
    // the old buffer in place.
    if (content.OnJobEnd) taken.swap(content.Output);
    const std::string& output = content.OnJobEnd ? taken : content.Output;
    std::vector<std::string> out;
    for (int i = 0; i < content.Links.Count(); ++i) {
      const PNimbLink link = content.Links.Items(i);
      // URL, kind of tag, kind of link and stored text, parted by blanks. The lambda has below
      // relies on the URL coming first with the tag's kind behind it.
      out.push_back(mv::storedLinkText(link->URL()) + " " + std::string(mv::enumName(link->ElementKind)) + " " +
                    std::to_string(int(link->LinkKind())) + " " + mv::storedLinkText(link->LinkText()));
    }
    out.push_back(output);
    return out;
  };
  auto walk = [&](const std::u16string& base, const std::string& page) {
    TNimbContent content(nullptr);
    return walkWith(content, base, page);
  };
  // Sized in advance so that the threads fill existing elements and never resize a vector. The
  // four hold the same pages walked with less and less starting afresh.
  std::vector<std::vector<std::string>> alone(pages.size()), inTurn(pages.size()), inOne(pages.size()),
      inOneTaken(pages.size());
  // A new thread and a new parser for each page, so neither per-thread nor per-parser state can
  // reach it. This is the yardstick for the other three runs.
  for (std::size_t i = 0; i < pages.size(); ++i)
    std::thread([&, i] { alone[i] = walk(pages[i].first, pages[i].second); }).join();
  // One thread but a new parser for each page, which would bring out state kept by the thread.
  std::thread([&] {
    for (std::size_t i = 0; i < pages.size(); ++i) inTurn[i] = walk(pages[i].first, pages[i].second);
  }).join();
  // One thread and one parser for all the pages, so the kept link results and buffers are in full
  // use.
  std::thread([&] {
    TNimbContent content(nullptr);
    for (std::size_t i = 0; i < pages.size(); ++i) inOne[i] = walkWith(content, pages[i].first, pages[i].second);
  }).join();
  std::thread([&] {
    TNimbContent content(nullptr);
    // Does nothing itself; being set makes walkWith take the output away after each parse.
    content.OnJobEnd = [](TNimbPage*, std::string&) {};
    for (std::size_t i = 0; i < pages.size(); ++i)
      inOneTaken[i] = walkWith(content, pages[i].first, pages[i].second);
  }).join();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(mv::storedLinkText(pages[i].first));
    EXPECT_EQ(inTurn[i], alone[i]);
    EXPECT_EQ(inOne[i], alone[i]);
    EXPECT_EQ(inOneTaken[i], alone[i]);
  }
  // A few of them spelled out: a query and a folder are the page's own.
  auto has = [&](std::size_t page, const std::string& url) {
    // Searching for the URL with " eptAnchor " behind it demands a whole address: one that merely
    // begins with the wanted text does not match.
    return std::any_of(inTurn[page].begin(), inTurn[page].end(),
                       [&](const std::string& line) { return line.starts_with(url + " eptAnchor "); });
  };
  // Comparing the runs with each other would miss an error common to all of them, so some results
  // are spelled out. Pages 0 and 1 share a folder, yet "?page=2" has to keep x.html in one and
  // z.html in the other. Page 2 lies in /b/c/, which makes "../up.html" /b/up.html.
  EXPECT_TRUE(has(0, "http://www.example.com/a/x.html?page=2"));
  EXPECT_TRUE(has(1, "http://www.example.com/a/z.html?page=2"));
  EXPECT_TRUE(has(2, "http://www.example.com/b/c/x.html"));
  EXPECT_TRUE(has(2, "http://www.example.com/b/up.html"));
  EXPECT_TRUE(has(3, "http://www.example.com/a/x.html"));
  EXPECT_TRUE(has(5, "https://www.example.com/a/x.html"));
  EXPECT_TRUE(has(9, "http://www.example.com:8080/root.html"));
}

}  // namespace

// A large page's stored form goes to the content it is given, written through a
// temporary file: byte for byte what the page's output holds when walked in memory.
TEST(NimbContent, ALargePageIsStoredThroughItsContentAsInMemory) {
  const std::u16string base = u"http://site.example/dir/page.html";
  // A stock of text cut to a different length for each link, so that element boundaries fall at
  // changing offsets of the writer's buffers.
  const std::string filler(3000, 'f');
  std::string page = "<html><head><base href=\"http://site.example/dir/\"><style>p{background:url(bg.png)}</style>"
                     "</head><body>";
  // Makes 400 images but only 37 different page links, because of i % 37, so most anchors repeat a
  // number. The text lengths rise from 0 to 399 * 7 = 2793 and add up to 558600 bytes, far above
  // the 64 KiB the content below is given.
  for (int i = 0; i < 400; ++i)
    page += "<p><a href=\"p" + std::to_string(i % 37) + ".html\">" + filler.substr(0, size_t(i) * 7 % 3000) +
            "</a><img src=\"i" + std::to_string(i) + ".png\"></p>\n";
  page += "</body></html>";
  // The same page by either route: with a content to write into, or with null, when Output takes
  // the page whatever its size.
  auto walk = [&](mv::FetchContent* Large) {
    TNimbContent content(nullptr);
    content.Kind = "TEXT/HTML";
    content.SetURL(base);
    content.LargeOutput = Large;
    // One byte is enough to count as large, so the route depends on LargeOutput alone.
    content.LargePageAt = 1;
    content.Parse(page);
    EXPECT_EQ(content.WroteLargeOutput(), Large != nullptr);
    return std::make_pair(Large ? Large->ReadAll() : content.Output, content.Links.Count());
  };
  const auto inMemory = walk(nullptr);
  mv::FetchContent large(std::size_t(64) << 10);  // spills, as a large page's does
  // Bytes already in the content have to be replaced, not added to; if they stayed in front, size
  // and text would both differ.
  large.Append("left from the fetch");
  const auto throughContent = walk(&large);
  EXPECT_TRUE(large.Spilled());
  // The page has 438 distinct links: 37 pages, 400 images and the background picture of the style
  // block.
  EXPECT_GT(inMemory.second, 400);
  EXPECT_EQ(throughContent.second, inMemory.second);
  EXPECT_EQ(throughContent.first.size(), inMemory.first.size());
  // A plain comparison inside EXPECT_TRUE, so a failure does not print two texts of more than half
  // a megabyte; the size check before it gives a first hint.
  EXPECT_TRUE(throughContent.first == inMemory.first);
}
