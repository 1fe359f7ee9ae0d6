// Sites that behave like today's servers (UTF-8 paths only, case-sensitive, pages
// without an extension) crawled into a project file, saved and opened again, then
// served offline by the local server and exported to a folder: what each kind of
// link becomes in the stored page, on the local server and in the export, and for
// the whole site that nothing it links is missing.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "document/nimb_document.h"
#include "engine/nimb_download.h"
#include "engine/real_site_test_support.h"
#include "engine/stored_page.h"
#include "export/deploy_manager.h"
#include "export/export_test_support.h"
#include "export/storage_folder.h"
#include "foundation/ansi.h"
#include "foundation/confined_path.h"
#include "server/nimb_server.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::RealSite;

// Every link a browser would follow in an HTML page or a style sheet: href
// (xlink:href too), src, data-src, data, background and poster values, each
// srcset candidate, url() as CSS reads it (one CSS cannot read is "(bad url)"),
// quoted @import and a refresh target. Fragments and links of schemes other than
// http, https and ftp (data:, mailto:, javascript:, news:, tel: ...) aside.
std::vector<std::string> linksIn(const std::string& Text) {
  // The word boundary lets xlink:href match at its href, while srcset does not match as src
  // because an equals sign must follow the name. Values in double quotes are read; other quoting
  // is passed over.
  static const std::regex single(R"RE(\b(?:href|src|data-src|data|background|poster)\s*=\s*"([^"]*)")RE",
                                 std::regex::icase);
  static const std::regex sets(R"RE(\b(?:srcset|data-srcset)\s*=\s*"([^"]*)")RE", std::regex::icase);
  // Takes the quoted form of @import. The form with url() is found by cssUrls further down, so the
  // two do not overlap.
  static const std::regex imports(R"RE(@import\s+['"]([^'"]*)['"])RE", std::regex::icase);
  // The target ends at a quote or a semicolon: "600; url=next.html" gives next.html.
  static const std::regex refresh(R"RE(content\s*=\s*"[^"]*url=([^"';]*))RE", std::regex::icase);
  static const std::regex scheme(R"RE(^([a-z][a-z0-9+.-]*):)RE", std::regex::icase);
  std::vector<std::string> found;
  // Each value found below passes through here. The fragment is cut first, so "#top" becomes empty
  // and is dropped, and "icons.svg#star" is checked as icons.svg. Repeated links are kept; callers
  // that care about repeats filter them.
  auto take = [&](std::string link) {
    link = link.substr(0, link.find('#'));
    std::smatch m;
    if (std::regex_search(link, m, scheme)) {
      const std::string name = asciiLower(m[1].str());
      if (name != "http" && name != "https" && name != "ftp") return;
    }
    if (link.empty()) return;
    found.push_back(link);
  };
  for (std::sregex_iterator it(Text.begin(), Text.end(), single), end; it != end; ++it) take((*it)[1]);
  for (std::sregex_iterator it(Text.begin(), Text.end(), sets), end; it != end; ++it) {
    const std::string value = (*it)[1];
    size_t at = 0;
    while (at < value.size()) {
      // Candidates are split at a comma followed by a blank, because a comma alone may belong to a
      // URL. In "w.gif 800w, n.gif 400w" the comma is at 10, so the first candidate is "w.gif
      // 800w" and the next one starts at 12.
      const size_t comma = value.find(", ", at);
      std::string candidate = value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      while (!candidate.empty() && (candidate.front() == ' ' || candidate.front() == ',')) candidate.erase(0, 1);
      // The URL is the text before the first blank, and the width or density after it is left out.
      // A candidate without a descriptor is taken whole.
      take(candidate.substr(0, candidate.find(' ')));
      if (comma == std::string::npos) break;
      at = comma + 2;
    }
  }
  // Style attributes read as a browser reads them: the quotes they hold as entities.
  std::string css = Text;
  // Works on a copy, so the patterns for attributes still see the text as written. Each pass
  // removes one entity and puts in a character that forms no new one, so the loop ends:
  // url(&quot;a (2).png&quot;) becomes url("a (2).png").
  for (const auto& [entity, c] : {std::pair{"&quot;", "\""}, std::pair{"&apos;", "'"}, std::pair{"&#39;", "'"}})
    for (size_t at; (at = css.find(entity)) != std::string::npos;) css.replace(at, std::string_view(entity).size(), c);
  // The whole text is searched, style blocks and attributes alike. A "(bad url)" has no scheme and
  // is kept as a link, so both link checks below report it as broken.
  for (const std::string& url : test::cssUrls(css)) take(url);
  for (std::sregex_iterator it(Text.begin(), Text.end(), imports), end; it != end; ++it) take((*it)[1]);
  for (std::sregex_iterator it(Text.begin(), Text.end(), refresh), end; it != end; ++it) take((*it)[1]);
  return found;
}

// The reader the checks below parse served and exported CSS with: as lenient as
// CSS, no more.
TEST(CssUrlReader, ReadsUrlReferencesAsCssDoes) {
  // Two levels of escapes meet here: the doubled backslash of C++ is one in the CSS. There \70 is
  // the hexadecimal code of "p" and the blank after it ends the escape, so "\70 ic.gif" reads as
  // pic.gif. An unquoted bracket, blank or apostrophe makes the reference bad, and curl(x) is no
  // url() at all.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"a{b:url(a.png)} c{d:URL( 'p(1).gif' )}", {"a.png", "p(1).gif"}},
      {"a{b:url(\"x\\\"y.gif\")}", {"x\"y.gif"}},
      {"a{b:url(esc\\).gif) c:url(img\\ sp.gif) e:url(\\70 ic.gif)}", {"esc).gif", "img sp.gif", "pic.gif"}},
      {"a{b:url(p(1).gif)}", {"(bad url)"}},
      {"a{b:url(a b.gif)} c{d:url(it's.gif)}", {"(bad url)", "(bad url)"}},
      {"a{b:url( a.gif )} c{d:curl(x)}", {"a.gif"}},
  };
  for (const auto& [css, urls] : cases) EXPECT_EQ(test::cssUrls(css), urls) << css;
}

// copy() must run first, or a test must fill opened itself: stored(), serve() and exportFolder()
// work on that project. The server is made at first need and bound to the project opened at that
// moment, so it has to be dropped whenever opened is replaced.
class RealSiteCopy : public test::LoopbackProjectTest {
protected:
  void TearDown() override {
    // The server holds a plain pointer to the download of the opened project, so it goes first,
    // then the project, then what the base fixture owns.
    server.reset();
    opened = {};
    LoopbackProjectTest::TearDown();
  }

  // Crawls the site from Start into a project file, saves it and opens it again;
  // with Audio, the project downloads sounds too.
  // With Media, videos, subtitles and SVG pictures too.
  void copy(const RealSite& Site, const std::string& Start, bool Audio = false, bool Media = false) {
    // The counter gives each copy its own file, site1.mrv, site2.mrv and so on, so a test can copy
    // many sites without opening an earlier one's project.
    const std::string file = dir / ("site" + std::to_string(++copies_) + ".mrv");
    {
      // The crawling project ends with this block, after saving. What the tests look at later
      // comes from the file alone.
      Project p = project();
      p.doc->SetFileName(file);
      p.dl->Settings().General.SetBaseURL({Start});
      p.dl->Settings().FilterAudioFiles.SetDownload(Audio);
      if (Media) {
        // Extension lists are replaced as a whole, so the usual video extensions are repeated
        // beside mp4, webm and vtt. The settings have to be in place before the download starts.
        p.dl->Settings().FilterVideoFiles.SetDownload(true);
        p.dl->Settings().FilterVideoFiles.SetFileExtensionsText("avi;mpg;mpeg;swf;mp4;webm;vtt;");
        p.dl->Settings().FilterImagesFiles.SetFileExtensionsText("gif;jpg;png;svg;");
      }
      p.dl->StartDownload();
      ASSERT_TRUE(invoker.pumpUntil([&] { return p.dl->State() == edsReady; }, 30s));
      ASSERT_TRUE(p.doc->Save(false));
    }
    // The old server still points into the project that the next line replaces, so it must be gone
    // by then.
    server.reset();
    opened = project();
    ASSERT_TRUE(opened.doc->Open(file));
    ASSERT_TRUE(invoker.pumpUntil([&] { return opened.doc->Status() == dsReady; }, 20s));
    (void)Site;
  }

  // The stored page of a URL (as the site names it) with link n written "[n:URL]".
  std::string stored(const std::string& Url) {
    // Reads the project directly, without the local server. A URL the project lacks gives "(not
    // stored)", which then shows up in the message of a failed comparison.
    const std::optional<std::string> content = opened.doc->GetContent(ansiToUtf16(Url));
    if (!content) return "(not stored)";
    const StoredPage page = readStoredPage(*content);
    std::vector<std::string> marks;
    // A mark is the URL in square brackets without its number, the form the expected texts of
    // LinkCase use. Marks are built in the order of the links, because Render puts mark i in the
    // place of link i.
    for (size_t i = 0; i < page.Links.size(); ++i) marks.push_back("[" + page.Links[i] + "]");
    return page.Render(marks);
  }

  // The local server on the opened project.
  TNimbServer& serve() {
    // Later calls answer the same server, so links and base URL taken from different calls carry
    // the same port.
    if (!server) {
      NimbServerEnvironment e;
      // The process id picks the first port, which lets test processes running side by side mostly
      // start at different ones: id 12345 gives 32345, and id 45000 gives 25000. The server may
      // then choose within the 2000 ports that follow.
      e.FirstPort = 20000 + int(unsigned(::getpid()) % 20000u);
      e.LastPort = e.FirstPort + 2000;
      e.AdapterPresent = [] { return true; };
      e.Threads = 4;
      server = std::make_unique<TNimbServer>(e);
      // The project is attached before the server becomes active, so the first request already
      // finds it.
      server->SetNimbDownload(opened.dl.get());
      server->SetActive(true);
    }
    return *server;
  }
  // A raw request target on the local server: status and body.
  std::pair<int, std::string> get(const std::string& Target) {
    httplib::Client client("127.0.0.1", serve().Port());
    // The target is sent as given. Encoding it again would turn %C3 into %25C3 and ask for another
    // page.
    client.set_url_encode(false);
    const auto r = client.Get(Target.c_str());
    // No answer at all becomes status 0, which the walk below reports like any other status that
    // is not 200.
    if (!r) return {0, ""};
    return {r->status, r->body};
  }
  std::string offline(const std::string& Url) { return get("/" + Url).second; }

  // Walks the pages served offline from the start URL: the links that answer
  // other than 200 or lead to the live site.
  std::vector<std::string> offlineBroken(const std::string& Start, const std::string& SiteBase) {
    const std::string base = serve().GetBaseURL();  // "http://127.0.0.1:port/"
    // The closing "/" is cut from the base, so what remains of a local link after it starts with
    // "/" and has the same form as the first target. With the slash left in, a page would enter
    // the set under two spellings.
    const std::string local = base.substr(0, base.size() - 1);
    std::vector<std::string> bad;
    // A target is queued when it first enters this set, so pages that link each other are
    // requested once and the walk ends.
    std::set<std::string> seen{"/" + Start};
    std::vector<std::string> queue{"/" + Start};
    while (!queue.empty()) {
      const std::string target = queue.back();
      queue.pop_back();
      const auto [status, body] = get(target);
      if (status != 200) {
        bad.push_back(target + ": " + std::to_string(status));
        continue;
      }
      // Pages and style sheets are searched for links. For pictures, sounds and the like the
      // status was the whole check, since their bytes could look like links by accident.
      if (body.find("<html") == std::string::npos && target.find(".css") == std::string::npos) continue;
      for (const std::string& link : linksIn(body)) {
        // A link to the site itself would work online and hide the fault, so it is reported by its
        // prefix without being requested. A correct link starts with the local base and has the
        // site's URL behind it.
        if (link.starts_with(SiteBase)) {
          bad.push_back(target + " links the live " + link);
        } else if (link.starts_with(local)) {
          const std::string next = link.substr(local.size());
          if (seen.insert(next).second) queue.push_back(next);
        } else {
          // Whatever is left counts as broken, relative links too, because the local server is
          // expected to write absolute ones. A "(bad url)" also ends up here.
          bad.push_back(target + " links " + link);
        }
      }
    }
    return bad;
  }

  // Exports the opened project to a folder; its start page's text.
  std::string exportFolder(const std::string& Name) {
    // Each export has its own manager and counter, so the wait is for the first end.
    TNimbDeployManager manager;
    int ends = 0;
    manager.OnEnd = [&](TNimbDeployManager*) { ++ends; };
    manager.SetNimbDownload(opened.dl.get());
    manager.StorageType = estFolder;
    manager.Folder().Destination = dir / (Name + "/");
    manager.Start();
    // EXPECT is used because ASSERT needs a function that returns void. After a failure the
    // function goes on, and the start page it answers may be incomplete.
    EXPECT_TRUE(invoker.pumpUntil([&] { return ends == 1; }, 30s));
    EXPECT_TRUE(manager.Folder().Completed);
    const std::string start = manager.Files().Items(manager.Files().DefaultHTMLPage).OfflinePath();
    return test::readAll(confinedJoinAnsi(dir / Name, start));
  }
  // Every link of every exported page and sheet that names no exported file.
  std::vector<std::string> exportBroken(const std::string& Name) {
    std::vector<std::string> bad;
    const fs::path root = fs::path(dir / Name);
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      const std::string ext = e.path().extension().string();
      // Links are read from HTML pages and style sheets. Other exported files matter as targets of
      // those links, not as sources.
      if (!e.is_regular_file() || (ext != ".html" && ext != ".htm" && ext != ".css")) continue;
      for (const std::string& link : linksIn(test::readAll(e.path().string()))) {
        // The link is decoded once to get the name on disk: "page%253A3.html" names the file
        // "page%3A3.html". weakly_canonical removes dot segments and accepts a path that does not
        // exist, so a missing target is reported below and does not throw here.
        const fs::path target = fs::weakly_canonical(e.path().parent_path() / test::percentDecode(link));
        // A link is broken if it is absolute, names no regular file or leads out of the export.
        // The "/" after the root matters: without it a link from export1 into export10 would pass
        // as inside, and both folders exist in the test of the link kinds.
        if (link.find("://") != std::string::npos || !fs::is_regular_file(target) ||
            target.string().rfind(fs::weakly_canonical(root).string() + "/", 0) != 0)
          bad.push_back(e.path().filename().string() + ": " + link);
      }
    }
    return bad;
  }

  // Declared before the server, so that the server, which points into it, is also destroyed first.
  Project opened;  // the project as saved and opened again
  std::unique_ptr<TNimbServer> server;

private:
  int copies_ = 0;
};

// One small site per kind of link: which paths the crawl stored, what the stored
// start page holds ("{H}" the site, links as "[URL]"), and what the local server
// ("{S}" its base) and the folder export write for it.
struct LinkCase {
  // Shown with each failure of the case, which is how one finds the row of the table that failed.
  const char* name;
  std::map<std::string, RealSite::Resource> site;
  std::set<std::string> fetched;  // decoded request paths, all answered 200
  // Each text is a piece that must occur in the page, not the whole page, so a case states just
  // the part it is about.
  std::string stored, served, exported;
  // The crawl starts at the site's international name ("{H}" is then that one).
  bool international = false;
  // The cases fill these members by position, so their order matters: a case ending in "false,
  // true" downloads sounds, and one ending in "false, false, {}, true" downloads the media types.
  bool audio = false;                // the project downloads sounds
  std::set<std::string> emails = {};  // the e-mail list after the crawl
  bool media = false;                 // the project downloads videos, subtitles and SVG
};

const RealSite::Resource kJpeg{"image/jpeg", test::pictureJpeg()};
const RealSite::Resource kWav{"audio/wav", test::tinyWav()};

std::string filled(std::string Text, const std::string& Site, const std::string& Server) {
  for (const auto& [key, value] : {std::pair{std::string("{H}"), Site}, std::pair{std::string("{S}"), Server}})
    for (size_t at; (at = Text.find(key)) != std::string::npos;) Text.replace(at, key.size(), value);
  return Text;
}

const RealSite::Resource kPng{"image/png", test::tinyPng()};
const RealSite::Resource kGif{"image/gif", test::tinyGif()};
const RealSite::Resource kHtml = RealSite::Page("", "<p>x</p>");

TEST_F(RealSiteCopy, EachKindOfLinkIsFetchedStoredServedAndExported) {
  // A case gives the site, the paths asked for, then the stored, served and exported text. Site
  // paths are UTF-8, stored text has one byte per character: \xc3\xbc in the site is \xfc when
  // stored. Literals are split after some hex escapes because a following letter like "e" or "b"
  // would be read as another hex digit. Exported names with a colon hold it as %3A on disk, so the
  // link has %253A. The marks {BASE} and {ASCII} in page texts are not known to filled(); they go
  // to RealSite as written.
  const LinkCase cases[] = {
      {"non-ASCII names go out as UTF-8 and are exported readable, escaped or not",
       {{"/index.html", RealSite::Page("", "<a href=\"gr\xc3\xbc\xc3\x9f" "e.html\">r</a><a href=\"%C3%BCber.html\">e</a>")},
        {"/gr\xc3\xbc\xc3\x9f" "e.html", kHtml},
        {"/\xc3\xbc" "ber.html", kHtml}},
       {"/index.html", "/gr\xc3\xbc\xc3\x9f" "e.html", "/\xc3\xbc" "ber.html"},
       "<a href=\"[{H}/gr\xfc\xdf" "e.html]\">r</a><a href=\"[{H}/\xfc" "ber.html]\">e</a>",
       "<a href=\"{S}{H}/gr%C3%BC%C3%9Fe.html\">r</a><a href=\"{S}{H}/%C3%BC" "ber.html\">e</a>",
       "<a href=\"gr%C3%BC%C3%9Fe.html\">r</a><a href=\"%C3%BCber.html\">e</a>"},
      {"extensionless names: siblings, requested as written",
       {{"/index.html", RealSite::Page("", "<a href=\"about\">a</a><a href=\"docs/intro\">i</a>")},
        {"/about", kHtml},
        {"/docs/intro", RealSite::Page("", "<a href=\"guide\">g</a>")},
        {"/docs/guide", kHtml}},
       {"/index.html", "/about", "/docs/intro", "/docs/guide"},
       "<a href=\"[{H}/about]\">a</a><a href=\"[{H}/docs/intro]\">i</a>",
       "<a href=\"{S}{H}/about\">a</a><a href=\"{S}{H}/docs/intro\">i</a>",
       "<a href=\"about/index.html\">a</a><a href=\"docs/intro/index.html\">i</a>"},
      {"plus and an escaped hash are characters of the name",
       {{"/index.html", RealSite::Page("", "<a href=\"plus+sign.html\">p</a><a href=\"hash%23name.html\">h</a>")},
        {"/plus+sign.html", kHtml},
        {"/hash#name.html", kHtml}},
       {"/index.html", "/plus+sign.html", "/hash#name.html"},
       "<a href=\"[{H}/plus+sign.html]\">p</a><a href=\"[{H}/hash%23name.html]\">h</a>",
       "<a href=\"{S}{H}/plus+sign.html\">p</a><a href=\"{S}{H}/hash%23name.html\">h</a>",
       "<a href=\"plus%2Bsign.html\">p</a><a href=\"hash%23name.html\">h</a>"},
      {"the first base href is the base of later links",
       {{"/index.html", RealSite::Page("<base href=\"/deep/\">", "<a href=\"t.html\">t</a><img src=\"p.png\">")},
        {"/deep/t.html", kHtml},
        {"/deep/p.png", kPng}},
       {"/index.html", "/deep/t.html", "/deep/p.png"},
       "<base></head><body>\n<a href=\"[{H}/deep/t.html]\">t</a><img src=\"[{H}/deep/p.png]\">",
       "<base></head><body>\n<a href=\"{S}{H}/deep/t.html\">t</a><img src=\"{S}{H}/deep/p.png\">",
       "<base></head><body>\n<a href=\"deep/t.html\">t</a><img src=\"deep/p.png\">"},
      {"srcset, picture and lazy pictures: every candidate, descriptors kept",
       {{"/index.html", RealSite::Page("", "<picture><source srcset=\"w.gif 800w, n.gif 400w\"><img src=\"a.png\" "
                                           "srcset=\"a.png 1x, b.png 2x\" data-src=\"l.png\"></picture>")},
        {"/w.gif", kGif}, {"/n.gif", kGif}, {"/a.png", kPng}, {"/b.png", kPng}, {"/l.png", kPng}},
       {"/index.html", "/w.gif", "/n.gif", "/a.png", "/b.png", "/l.png"},
       "<source srcset=\"[{H}/w.gif] 800w, [{H}/n.gif] 400w\"><img src=\"[{H}/a.png]\" srcset=\"[{H}/a.png] 1x, "
       "[{H}/b.png] 2x\" data-src=\"[{H}/l.png]\">",
       "<source srcset=\"{S}{H}/w.gif 800w, {S}{H}/n.gif 400w\"><img src=\"{S}{H}/a.png\" srcset=\"{S}{H}/a.png 1x, "
       "{S}{H}/b.png 2x\" data-src=\"{S}{H}/l.png\">",
       "<source srcset=\"w.gif 800w, n.gif 400w\"><img src=\"a.png\" srcset=\"a.png 1x, b.png 2x\" data-src=\"l.png\">"},
      {"CSS in style blocks, any element's style and style sheets; data: stays",
       {{"/index.html", RealSite::Page("<style>@import url(\"a.css\"); @import 'b.css'; p{background:url(bg.png)}</style>",
                                       "<div style=\"background:url(d1.png), url('d2.png'), "
                                       "url(data:image/gif;base64,R0lGODlhAQABAAAAACw=)\">d</div>")},
        {"/a.css", {"text/css", "@import \"c.css\";\n.a{background:url(a.gif)}"}},
        {"/b.css", {"text/css", ".b{}"}}, {"/c.css", {"text/css", ".c{}"}},
        {"/bg.png", kPng}, {"/d1.png", kPng}, {"/d2.png", kPng}, {"/a.gif", kGif}},
       {"/index.html", "/a.css", "/b.css", "/c.css", "/bg.png", "/d1.png", "/d2.png", "/a.gif"},
       "<style>@import url([{H}/a.css]); @import '[{H}/b.css]'; p{background:url([{H}/bg.png])}</style>",
       "<div style=\"background:URL({S}{H}/d1.png), URL({S}{H}/d2.png), url(data:image/gif;base64,R0lGODlhAQABAAAAACw=)\">",
       "<style>@import url(a.css); @import 'b.css'; p{background:url(bg.png)}</style>"},
      {"a refresh target, EMBED src and OBJECT data",
       {{"/index.html", RealSite::Page("<meta http-equiv=\"refresh\" content=\"600; url=next.html\">",
                                       "<embed src=\"e.swf\"><object data=\"o.swf\"></object>")},
        {"/next.html", kHtml},
        {"/e.swf", {"application/x-shockwave-flash", "FWS"}},
        {"/o.swf", {"application/x-shockwave-flash", "FWS"}}},
       {"/index.html", "/next.html", "/e.swf", "/o.swf"},
       "content=\"600; url=[{H}/next.html]\">",
       "<embed src=\"{S}{H}/e.swf\"><object data=\"{S}{H}/o.swf\">",
       "<embed src=\"e.swf\"><object data=\"o.swf\">"},
      {"an international host: asked for by its ASCII name, kept by the name given",
       {{"/index.html", RealSite::Page("", "<a href=\"p.html\">p</a><img src=\"/i.png\">")},
        {"/p.html", kHtml},
        {"/i.png", kPng}},
       {"/index.html", "/p.html", "/i.png"},
       "<a href=\"[{H}/p.html]\">p</a><img src=\"[{H}/i.png]\">",
       "<a href=\"{S}{H}/p.html\">p</a><img src=\"{S}{H}/i.png\">",
       "<a href=\"p.html\">p</a><img src=\"i.png\">",
       true},
      {"CSS: a quoted name with brackets keeps its quotes; escapes read as CSS reads them",
       {{"/index.html", RealSite::Page("<link rel=\"stylesheet\" href=\"s.css\"><style>p{background:url('p(1).gif')}</style>",
                                       "<div style=\"background:url(&quot;a (2).png&quot;)\">d</div>")},
        {"/s.css", {"text/css", ".a{background:url(img\\ sp.gif)} .b{background:url(esc\\).gif)} "
                                ".c{background:url('it\\'s.gif')} .d{background:url(\\70 lain.gif)}"}},
        {"/p(1).gif", kGif}, {"/a (2).png", kPng}, {"/img sp.gif", kGif}, {"/esc).gif", kGif},
        {"/it's.gif", kGif}, {"/plain.gif", kGif}},
       {"/index.html", "/s.css", "/p(1).gif", "/a (2).png", "/img sp.gif", "/esc).gif", "/it's.gif", "/plain.gif"},
       "<style>p{background:url('[{H}/p(1).gif]')}</style>",
       "<style>p{background:url('{S}{H}/p(1).gif')}</style>",
       "<style>p{background:url('p%281%29.gif')}</style>"},
      {"media and SVG pictures: a poster, an AUDIO and SVG IMAGE href and xlink:href",
       {{"/index.html", RealSite::Page("", "<video poster=\"v.jpg\"></video><audio src=\"a.wav\"></audio>"
                                           "<svg><image href=\"s.png\"/><image xlink:href=\"x.gif\"/></svg>")},
        {"/v.jpg", kJpeg}, {"/a.wav", kWav}, {"/s.png", kPng}, {"/x.gif", kGif}},
       {"/index.html", "/v.jpg", "/a.wav", "/s.png", "/x.gif"},
       "<video poster=\"[{H}/v.jpg]\"></video><audio src=\"[{H}/a.wav]\"></audio><svg><image href=\"[{H}/s.png]\"/>"
       "<image xlink:href=\"[{H}/x.gif]\"/></svg>",
       "<video poster=\"{S}{H}/v.jpg\"></video><audio src=\"{S}{H}/a.wav\"></audio><svg><image href=\"{S}{H}/s.png\"/>"
       "<image xlink:href=\"{S}{H}/x.gif\"/></svg>",
       "<video poster=\"v.jpg\"></video><audio src=\"a.wav\"></audio><svg><image href=\"s.png\"/>"
       "<image xlink:href=\"x.gif\"/></svg>",
       false, true},
      {"a \"%\" that starts no escape goes as %25, as a browser sends it",
       {{"/index.html", RealSite::Page("", "<a href=\"50%off.html\">o</a>")}, {"/50%off.html", kHtml}},
       {"/index.html", "/50%off.html"},
       "<a href=\"[{H}/50%25off.html]\">o</a>",
       "<a href=\"{S}{H}/50%25off.html\">o</a>",
       "<a href=\"50%25off.html\">o</a>"},
      {"other schemes are never fetched; mailto: goes to the e-mail list",
       {{"/index.html", RealSite::Page("", "<a href=\"news:comp.www\">n</a><a href=\"tel:+15550100\">t</a>"
                                           "<a href=\"irc://irc.test/x\">i</a><a href=\"sms:+15550100\">s</a>"
                                           "<a href=\"mailto:joe@site.test\">m</a>")}},
       {"/index.html"},
       "<a href=news:comp.www>n</a><a href=\"tel:+15550100\">t</a><a href=\"irc://irc.test/x\">i</a>"
       "<a href=\"sms:+15550100\">s</a><a href=\"[mailto:joe@site.test]\">m</a>",
       "<a href=news:comp.www>n</a><a href=\"tel:+15550100\">t</a><a href=\"irc://irc.test/x\">i</a>"
       "<a href=\"sms:+15550100\">s</a><a href=\"mailto:joe@site.test\">m</a>",
       "<a href=news:comp.www>n</a><a href=\"tel:+15550100\">t</a><a href=\"irc://irc.test/x\">i</a>"
       "<a href=\"sms:+15550100\">s</a><a href=\"mailto:joe@site.test\">m</a>",
       false, false, {"joe@site.test"}},
      {"dot segments as RFC 3986 removes them: a//. is a//",
       {{"/index.html", RealSite::Page("", "<a href=\"d/a//.\">a</a>")}, {"/d/a//", kHtml}},
       {"/index.html", "/d/a//"},
       "<a href=\"[{H}/d/a//]\">a</a>",
       "<a href=\"{S}{H}/d/a//\">a</a>",
       "<a href=\"d/a/index.html\">a</a>"},
      {"names with a colon: after \"./\", escaped, a wiki's talk page",
       {{"/index.html", RealSite::Page("", "<a href=\"./page:3.html\">p</a><a href=\"colon%3Aname.html\">c</a>"
                                           "<a href=\"Help%3AContents.html\">h</a><a href=\"/wiki/Talk:Main_Page\">t</a>")},
        {"/page:3.html", kHtml}, {"/colon:name.html", kHtml}, {"/Help:Contents.html", kHtml},
        {"/wiki/Talk:Main_Page", kHtml}},
       {"/index.html", "/page:3.html", "/colon:name.html", "/Help:Contents.html", "/wiki/Talk:Main_Page"},
       "<a href=\"[{H}/page:3.html]\">p</a><a href=\"[{H}/colon:name.html]\">c</a>"
       "<a href=\"[{H}/Help:Contents.html]\">h</a><a href=\"[{H}/wiki/Talk:Main_Page]\">t</a>",
       "<a href=\"{S}{H}/page:3.html\">p</a><a href=\"{S}{H}/colon:name.html\">c</a>"
       "<a href=\"{S}{H}/Help:Contents.html\">h</a><a href=\"{S}{H}/wiki/Talk:Main_Page\">t</a>",
       "<a href=\"page%253A3.html\">p</a><a href=\"colon%253Aname.html\">c</a>"
       "<a href=\"Help%253AContents.html\">h</a><a href=\"wiki/Talk%253AMain_Page/index.html\">t</a>"},
      {"video sources, subtitles and SVG sprites",
       {{"/index.html", RealSite::Page("", "<video src=\"v.mp4\"><source src=\"s.webm\"><track src=\"sub.vtt\">"
                                           "</video><svg><use href=\"icons.svg#star\"/><use xlink:href=\"more.svg#dot\"/>"
                                           "</svg>")},
        {"/v.mp4", {"video/mp4", "mp4 bytes"}}, {"/s.webm", {"video/webm", "webm bytes"}},
        {"/sub.vtt", {"text/vtt", "WEBVTT\n"}},
        {"/icons.svg", {"image/svg+xml", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"}},
        {"/more.svg", {"image/svg+xml", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"}}},
       {"/index.html", "/v.mp4", "/s.webm", "/sub.vtt", "/icons.svg", "/more.svg"},
       "<video src=\"[{H}/v.mp4]\"><source src=\"[{H}/s.webm]\"><track src=\"[{H}/sub.vtt]\"></video><svg>"
       "<use href=\"[{H}/icons.svg]#star\"/><use xlink:href=\"[{H}/more.svg]#dot\"/></svg>",
       "<video src=\"{S}{H}/v.mp4\"><source src=\"{S}{H}/s.webm\"><track src=\"{S}{H}/sub.vtt\"></video><svg>"
       "<use href=\"{S}{H}/icons.svg#star\"/><use xlink:href=\"{S}{H}/more.svg#dot\"/></svg>",
       "<video src=\"v.mp4\"><source src=\"s.webm\"><track src=\"sub.vtt\"></video><svg>"
       "<use href=\"icons.svg#star\"/><use xlink:href=\"more.svg#dot\"/></svg>",
       false, false, {}, true},
      {"absolute links with dot segments: fetched, stored and linked without them",
       {{"/index.html", RealSite::Page("", "<a href=\"{BASE}/a/x/../p.html\">p</a><img src=\"{BASE}/./b/../i.png\">")},
        {"/a/p.html", kHtml}, {"/i.png", kPng}},
       {"/index.html", "/a/p.html", "/i.png"},
       "<a href=\"[{H}/a/p.html]\">p</a><img src=\"[{H}/i.png]\">",
       "<a href=\"{S}{H}/a/p.html\">p</a><img src=\"{S}{H}/i.png\">",
       "<a href=\"a/p.html\">p</a><img src=\"i.png\">"},
      {"one server under two spellings: its host's ASCII form is the name given",
       {{"/index.html", RealSite::Page("", "<a href=\"{ASCII}/p.html\">a</a><a href=\"p.html\">u</a>")},
        {"/p.html", kHtml}},
       {"/index.html", "/p.html"},
       "<a href=\"[{H}/p.html]\">a</a><a href=\"[{H}/p.html]\">u</a>",
       "<a href=\"{S}{H}/p.html\">a</a><a href=\"{S}{H}/p.html\">u</a>",
       "<a href=\"p.html\">a</a><a href=\"p.html\">u</a>",
       true},
      {"a tab, a CSS escaped line end and a backslash read as a browser reads them",
       {{"/index.html", RealSite::Page("", "<style>p{background:url('a\\\nb.gif')}</style>"
                                           "<a href=\"tab\tbed.html\">t</a><a href=\"sub\\back.html\">b</a>")},
        {"/tabbed.html", kHtml}, {"/sub/back.html", kHtml}, {"/ab.gif", kGif}},
       {"/index.html", "/tabbed.html", "/sub/back.html", "/ab.gif"},
       "<style>p{background:url([{H}/ab.gif])}</style><a href=\"[{H}/tabbed.html]\">t</a>"
       "<a href=\"[{H}/sub/back.html]\">b</a>",
       "<style>p{background:url({S}{H}/ab.gif)}</style><a href=\"{S}{H}/tabbed.html\">t</a>"
       "<a href=\"{S}{H}/sub/back.html\">b</a>",
       "<style>p{background:url(ab.gif)}</style><a href=\"tabbed.html\">t</a><a href=\"sub/back.html\">b</a>"},
  };
  // Each case gets its own site, project file and export folder, so one case cannot satisfy
  // another's checks.
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The site has to outlive the crawl and the questions about its requests, so it lives until
    // the end of the pass.
    RealSite site(c.site);
    // The international base is UTF-8 text. It is converted to 8-bit text for the settings and the
    // stored page, and to escapes for the local server, so the three comparisons below use three
    // forms of it.
    const std::string base = c.international ? site.InternationalBase() : site.Base();
    const std::string start = base + "/index.html";
    copy(site, utf8ToAnsi(start), c.audio, c.media);  // settings hold 8-bit text
    std::set<std::string> asked;
    // Only the paths are compared, not how often each was asked for. The sets must be equal, so a
    // request too many fails the case just as a missing one does.
    for (const auto& [path, times] : site.Requests()) asked.insert(path);
    EXPECT_EQ(asked, c.fetched);
    EXPECT_EQ(site.Missing(), (std::map<std::string, int>{}));
    // On the wire the host is in the form the resolver takes.
    const std::string wireHost = (c.international ? test::kInternationalAsciiHost : "127.0.0.1") +
                                 std::string(":") + std::to_string(site.Port());
    // One host in one spelling is expected, also for the page that links its own server by both
    // the international and the ASCII name.
    EXPECT_EQ(site.Hosts(), std::set<std::string>{wireHost});
    std::set<std::string> emails;
    for (int i = 0; i < opened.dl->Emails.Count(); ++i) emails.insert(utf16ToUtf8(opened.dl->Emails.Items(i)->URL()));
    EXPECT_EQ(emails, c.emails);
    // The stored page is 8-bit text; the local server's links are UTF-8 escapes.
    const std::string page = stored(utf8ToAnsi(start));
    // The base is converted the same way as the start URL, because the stored text is compared
    // byte by byte and a UTF-8 host name would not match.
    EXPECT_NE(page.find(filled(c.stored, utf8ToAnsi(base), "")), std::string::npos) << page;
    // This asks for the page the way a browser would, with bytes outside ASCII escaped. The
    // expected text takes its base from the same running server.
    const std::string served = offline(test::wireEscapedPath(start));
    EXPECT_NE(served.find(filled(c.served, test::wireEscapedPath(base), serve().GetBaseURL())), std::string::npos)
        << served;
    // The comparison above sees one piece of the start page; this walk covers the pages and sheets
    // reached from it.
    EXPECT_EQ(offlineBroken(test::wireEscapedPath(start), test::wireEscapedPath(base)), std::vector<std::string>{});
    // The reference points into the table, so the difference is the case's index: the first case
    // goes to export0, the next to export1.
    const std::string name = "export" + std::to_string(&c - cases);
    const std::string exported = exportFolder(name);
    // The exported texts hold no marks, since links between exported files are relative, so this
    // is a plain comparison.
    EXPECT_NE(exported.find(filled(c.exported, site.Base(), "")), std::string::npos) << exported;
    EXPECT_EQ(exportBroken(name), std::vector<std::string>{});
    // Ends serving together with the case. The next call of serve() then builds a server on the
    // next project.
    server.reset();
  }
  EXPECT_TRUE(told.empty()) << told.front();
}

TEST_F(RealSiteCopy, TheWholeSiteIsStoredAndNothingItLinksIsMissingOfflineOrExported) {
  RealSite site;
  // Sounds are switched on because the comparison below asks for every resource of the site. The
  // other media types keep their default settings.
  copy(site, site.StartURL(), true);
  std::set<std::string> asked, all;
  for (const auto& [path, times] : site.Requests()) asked.insert(path);
  // The expected set comes from the site itself, so a resource added there is covered here without
  // a change, provided something links it.
  for (const auto& [path, resource] : site.Resources()) all.insert(path);
  EXPECT_EQ(asked, all);
  EXPECT_EQ(site.Missing(), (std::map<std::string, int>{}));
  // The picture under the international name: asked for by its ASCII form, kept
  // by the name the page gives.
  const std::string port = std::to_string(site.Port());
  // Both names carry the same port: it is one server, asked under its address and under the ASCII
  // form of the international name.
  EXPECT_EQ(site.Hosts(), (std::set<std::string>{"127.0.0.1:" + port, test::kInternationalAsciiHost + (":" + port)}));
  EXPECT_GE(opened.dl->Ready.IndexOfURL(erAggresive, utf8ToUtf16(site.InternationalBase() + RealSite::kInternationalPath)),
            0);
  // Ready: every resource (the picture under the international name only).
  EXPECT_EQ(opened.dl->Ready.Count(), int(all.size()));
  // Together with the count of Ready this shows that no link was put aside: an unwanted extra URL
  // would appear in one of these lists even if it was never asked for.
  EXPECT_EQ(opened.dl->Failed.Count(), 0);
  EXPECT_EQ(opened.dl->Ignored.Count(), 0);
  // ASSERT, because the next line reads item 0 and needs the list to have one.
  ASSERT_EQ(opened.dl->Emails.Count(), 1);
  EXPECT_EQ(opened.dl->Emails.Items(0)->URL(), u"keeper@harbour.test");
  EXPECT_EQ(offlineBroken(site.StartURL(), site.Base()), std::vector<std::string>{});
  // The start page's text is not needed here; the call is made for the files it writes, which the
  // next line checks.
  exportFolder("folder");
  EXPECT_EQ(exportBroken("folder"), std::vector<std::string>{});
  EXPECT_TRUE(told.empty()) << told.front();
}

// A project made under the former rules holds URLs as they made them: a name
// without an extension with "/" added, "+" read as a blank, an escape that is no
// UTF-8 decoded to its 8-bit character. It opens, browses and exports as before.
TEST_F(RealSiteCopy, AProjectOfTheFormerUrlRulesOpensBrowsesAndExportsAsBefore) {
  // This host is not contacted. The project is filled by hand and no download is started, so the
  // test depends on stored data alone.
  const std::string site = "http://www.old.test";
  const std::string index = site + "/index.html", about = site + "/about/", plus = site + "/plus sign.html",
                    menu = site + "/caf\xE9 menu.html", image = site + "/img/a.png";
  const std::string file = dir / "old.mrv";
  {
    Project p = project();
    p.doc->SetFileName(file);
    // Does by hand what a crawl leaves behind for one URL: content, type and state in the
    // document, and a link with the same URL in the Ready list. Both sides use the same UTF-16
    // form of the URL, by which they belong together.
    auto keep = [&](const std::string& url, const std::string& type, const std::string& content) {
      const std::u16string u = ansiToUtf16(url);
      p.doc->SetContent(u, std::string_view(content));
      p.doc->SetContentType(u, ansiToUtf16(type));
      p.doc->SetLinkState(u, lsReady);
      PNimbLink link = TNimbLink::Create(u);
      link->SetStoredLinkText(u);
      link->SetContentType(ansiToUtf16(type));
      // The size is the number of stored bytes, which for a page includes what writeStoredPage
      // adds to the HTML.
      link->Size = std::int64_t(content.size());
      p.dl->Ready.Add(link);
    };
    const std::string html(kStoredHtmlContentType);
    // The place of a URL in the list is the number of its placeholder: 0 is about, 1 plus, 2 menu
    // and 3 the image. Changing the order of one without the other would swap the links.
    keep(index, html,
         writeStoredPage({about, plus, menu, image}, "<html><body><a href=\"" + placeholderText(0) + "\">a</a><a href=\"" +
                                                         placeholderText(1) + "\">p</a><a href=\"" + placeholderText(2) +
                                                         "\">m</a><img src=\"" + placeholderText(3) + "\"></body></html>"));
    // This page links back to the index, so the offline walk below meets a circle and has to
    // recognise a page it has already seen.
    keep(about, html, writeStoredPage({index}, "<html><body><a href=\"" + placeholderText(0) + "\">i</a></body></html>"));
    keep(plus, html, writeStoredPage({}, "<html><body>plus</body></html>"));
    keep(menu, html, writeStoredPage({}, "<html><body>menu</body></html>"));
    keep(image, "image/png", test::tinyPng());
    // The base URL names the page the project starts from. It is set before saving so that the
    // opened project has it too.
    p.dl->Settings().General.SetBaseURL({index});
    ASSERT_TRUE(p.doc->Save(false));
  }
  opened = project();
  ASSERT_TRUE(opened.doc->Open(file));
  ASSERT_TRUE(invoker.pumpUntil([&] { return opened.doc->Status() == dsReady; }, 20s));
  // One link for each call of keep(): opening the file must neither drop nor rename the old URLs.
  EXPECT_EQ(opened.dl->Ready.Count(), 5);

  const std::string local = serve().GetBaseURL();
  // The old names keep their meaning and get escaped for the wire: the blank becomes %20, and the
  // 8-bit character E9 becomes its UTF-8 bytes C3 A9, written %C3%A9. The "/" at the end of about/
  // stays.
  EXPECT_EQ(offline(index), "<html><body><a href=\"" + local + site + "/about/\">a</a><a href=\"" + local + site +
                                "/plus%20sign.html\">p</a><a href=\"" + local + site +
                                "/caf%C3%A9%20menu.html\">m</a><img src=\"" + local + site + "/img/a.png\"></body></html>");
  // A link that starts with the old site's address would count as leading to the live site. The
  // served links contain that address, but behind the local base, so they pass.
  EXPECT_EQ(offlineBroken(index, site), std::vector<std::string>{});

  // Exported under readable names.
  EXPECT_EQ(exportFolder("old"), "<html><body><a href=\"about/index.html\">a</a><a href=\"plus%20sign.html\">p</a>"
                                 "<a href=\"caf%C3%A9%20menu.html\">m</a><img src=\"img/a.png\"></body></html>");
  EXPECT_EQ(exportBroken("old"), std::vector<std::string>{});
  // On disk the names are plain UTF-8 without escapes, so the menu page is looked up with the
  // bytes C3 A9. The site's folder has no port in its name because the URL gives none.
  for (const char* name : {"about/index.html", "plus sign.html", "caf\xC3\xA9 menu.html", "img/a.png"})
    EXPECT_TRUE(fs::is_regular_file(fs::path(dir / "old/http-www.old.test") / name)) << name;
  EXPECT_TRUE(told.empty()) << told.front();
}

}  // namespace
}  // namespace mv
