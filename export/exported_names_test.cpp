// The names exported files get: each ends in its stored type's extension, is
// readable, and the page's links reach it, in the folder, the ZIP and the viewer.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "engine/nimb_page.h"
#include "export/export_test_support.h"
#include "export/storage_exe.h"
#include "export/storage_folder.h"
#include "export/storage_zip.h"
#include "export/viewer_book.h"
#include "export/zip_check_test_support.h"

namespace mv {
namespace {

using test::readAll;

// Stores a small site, exports it and reads the exported names back from the hrefs of the exported
// start page rather than from a folder listing. Position ties the steps together: link i of the
// start page belongs to entry i of the case table, so storing, extracting and comparing must keep
// one order. A test stores its pages first and exports afterwards, and one stored site can go
// through several exports. A second suite reuses the fixture with pages of its own, for two URLs
// that want the same name.
struct NameCase {
  std::string url;
  std::string type;
  // Compared with the link after one percent-decoding, so a "%3F" here is literal text in the file
  // name, which the href has to spell "%253F".
  std::string ending;  // what the exported name ends in (UTF-8)
};

class ExportedNamesTest : public test::ExportProject {
protected:
  // Lies at the root of the host, so its relative links start in the host's folder; linkedPaths
  // relies on this when it puts one fixed prefix before each link.
  const std::string kIndex = "http://site.test/index.html";
  // The 300-character query is checked for its extension alone, not for how the rest is shortened.
  // A URL without an extension becomes a folder with an index file: "/styles" ends in
  // "styles/index.css". The escape %E9 is a single-byte character that must come out as two UTF-8
  // bytes, while the %E6%97%A5 name is UTF-8 already.
  const std::vector<NameCase> cases = {
      {"http://site.test/s.css?v=1", "text/css", "s.css%3Fv=1.css"},
      {"http://site.test/long.css?" + std::string(300, 'q'), "text/css", ".css"},
      {"http://site.test/a.js?v=2", "application/javascript", "a.js%3Fv=2.js"},
      {"http://site.test/p.png?x=1", "image/png", "p.png%3Fx=1.png"},
      {"http://site.test/q.html?x=1", "text/html", "q.html%3Fx=1.html"},
      {"http://site.test/styles", "text/css", "styles/index.css"},
      {"http://site.test/caf%E9.html", "text/html", "/caf\xC3\xA9.html"},
      {"http://site.test/%E6%97%A5%E6%9C%AC.html", "text/html", "/\xE6\x97\xA5\xE6\x9C\xAC.html"},
      // Every common web type, under any of its names.
      {"http://site.test/old.js?v=1", "application/x-javascript", "old.js%3Fv=1.js"},
      {"http://site.test/es.js?v=1", "text/ecmascript", "es.js%3Fv=1.js"},
      {"http://site.test/pic.jpg?v=1", "image/jpg", "pic.jpg%3Fv=1.jpg"},
      {"http://site.test/pic2.jpg?v=1", "image/pjpeg", "pic2.jpg%3Fv=1.jpg"},
      {"http://site.test/i.ico?v=1", "image/vnd.microsoft.icon", "i.ico%3Fv=1.ico"},
      {"http://site.test/a.avif?v=1", "image/avif", "a.avif%3Fv=1.avif"},
      {"http://site.test/s.svg?v=1", "image/svg+xml", "s.svg%3Fv=1.svg"},
      {"http://site.test/f.woff2?v=1", "font/woff2", "f.woff2%3Fv=1.woff2"},
      {"http://site.test/f.woff?v=1", "application/font-woff", "f.woff%3Fv=1.woff"},
      {"http://site.test/f.ttf?v=1", "font/ttf", "f.ttf%3Fv=1.ttf"},
      {"http://site.test/f.eot?v=1", "application/vnd.ms-fontobject", "f.eot%3Fv=1.eot"},
      {"http://site.test/a.mp3?v=1", "audio/mpeg", "a.mp3%3Fv=1.mp3"},
      {"http://site.test/a.ogg?v=1", "audio/ogg", "a.ogg%3Fv=1.ogg"},
      {"http://site.test/v.mp4?v=1", "video/mp4", "v.mp4%3Fv=1.mp4"},
      {"http://site.test/v.webm?v=1", "video/webm", "v.webm%3Fv=1.webm"},
      {"http://site.test/d.json?v=1", "application/json", "d.json%3Fv=1.json"},
      {"http://site.test/x.xml?v=1", "text/xml", "x.xml%3Fv=1.xml"},
      {"http://site.test/y.xml?v=1", "application/xml", "y.xml%3Fv=1.xml"},
      {"http://site.test/m.wasm?v=1", "application/wasm", "m.wasm%3Fv=1.wasm"},
      {"http://site.test/api/data", "application/json", "api/data/index.json"},
  };

  // The start page links to every case.
  void storeSite() {
    std::vector<std::string> links;
    std::string body = "<html><body>";
    // Link i and placeholder i are added in the same step because ph(i) refers to entry i of the
    // list given to page().
    for (std::size_t i = 0; i < cases.size(); ++i) {
      links.push_back(cases[i].url);
      body += "<a href=\"" + ph(int(i)) + "\">" + std::to_string(i) + "</a>\n";
    }
    store(kIndex, std::string(kStoredHtmlContentType), page(links, body + "</body></html>"));
    for (const NameCase& c : cases) {
      // CSS and HTML go in as stored pages with an empty link list; the other types, scripts and
      // XML included, go in as plain bytes. The URL in the content makes each file distinct.
      const bool text = c.type == "text/css" || c.type == "text/html";
      store(c.url, c.type, text ? page({}, "/* " + c.url + " */") : "bytes of " + c.url);
    }
  }
  // Fills in the destinations of all three storages and lets StorageType choose, with a new
  // manager for each call. Where comes without a trailing "/": the folder export gets one added,
  // the ZIP and the viewer take it as the path of the file to write.
  void exportTo(TNimbStorageType Type, const std::string& Where) {
    makeManager();
    manager->StorageType = Type;
    manager->Folder().Destination = Where + "/";
    manager->Zip().Destination = Where;
    manager->ProgramFolder = dir / "prog";
    manager->Exe().Destination = Where;
    run();
  }
  // The start page's links in order, below the export's root, percent-decoded
  // (the file names) or as written (the viewer's URL paths).
  std::vector<std::string> linkedPaths(const std::string& Page, bool Decoded = true) {
    static const std::regex href(R"RE(href="([^"]*)")RE");
    std::vector<std::string> out;
    for (std::sregex_iterator it(Page.begin(), Page.end(), href), end; it != end; ++it)
      out.push_back("http-www.site.test/" + (Decoded ? test::percentDecode((*it)[1].str()) : (*it)[1].str()));
    return out;
  }
  void expectNames(const std::vector<std::string>& Paths) {
    // Guards the indexing below, but a failure leaves only this function; the caller goes on, so
    // its own loops are bounded by both sizes.
    ASSERT_EQ(Paths.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const NameCase& c = cases[i];
      EXPECT_TRUE(Paths[i].ends_with(c.ending)) << c.url << " -> " << Paths[i];
    }
  }
};

TEST_F(ExportedNamesTest, EachNameEndsInItsTypeAndThePageReachesIt) {
  storeSite();
  // Must exist before the estExe export, whose ProgramFolder is this folder. The text is not
  // runnable: the book is opened through ViewerBook, not started.
  dir.write("prog/mirravane-viewer", "VIEWER TEMPLATE");

  const std::string folder = dir / "folder";
  exportTo(estFolder, folder);
  const std::vector<std::string> paths = linkedPaths(readAll(folder + "/http-www.site.test/index.html"));
  expectNames(paths);
  for (std::size_t i = 0; i < paths.size() && i < cases.size(); ++i)
    EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/" + paths[i])) << cases[i].url << " -> " << paths[i];
  EXPECT_TRUE(test::brokenLinks(folder).empty()) << ::testing::PrintToString(test::brokenLinks(folder));

  // The archive holds the same names; extracted, the links reach them.
  const std::string zip = dir / "site.zip";
  exportTo(estZip, zip);
  ASSERT_EQ(test::runQuiet("unzip -q " + test::shellQuote(zip) + " -d " + test::shellQuote(dir / "x")), 0);
  expectNames(linkedPaths(readAll(dir / "x/http-www.site.test/index.html")));
  // Uses the paths taken from the folder export, so the archive must match those names in full,
  // not just in their endings.
  for (const std::string& path : paths) EXPECT_TRUE(std::filesystem::is_regular_file(dir / ("x/" + path))) << path;

  // The viewer finds each file by the link and serves it with its stored type.
  exportTo(estExe, dir / "book.exe");
  ViewerBook book(dir / "book.exe");
  const ViewerBook::Reply start = book.Serve(book.StartPath());
  ASSERT_TRUE(start.Found);
  expectNames(linkedPaths(start.Bytes));
  const std::vector<std::string> viewed = linkedPaths(start.Bytes, false);
  for (std::size_t i = 0; i < viewed.size() && i < cases.size(); ++i) {
    const ViewerBook::Reply r = book.Serve("/" + viewed[i]);
    EXPECT_TRUE(r.Found) << viewed[i];
    // The other types must come back exactly as stored, so an alias such as "image/pjpeg" may not
    // turn into "image/jpeg".
    if (cases[i].type != "text/html") {
      EXPECT_EQ(r.MimeType, cases[i].type) << viewed[i];
    }
  }
}


// A folder's URL without its "/" answers a redirect to the folder, and both name
// "es/howto/index.html". In either list order the folder's page takes that
// name, stored once; links to either URL reach it; the redirect page, numbered,
// refreshes to it with a well-formed tag, one stored with the malformed tag of
// earlier versions as well.
struct FolderRedirectCase {
  // The order of the store() calls is the order of the Ready list, since each call adds its link
  // there.
  bool redirectFirst;
  bool malformedTag;
};

class FolderRedirectNamesTest : public ExportedNamesTest,
                                public ::testing::WithParamInterface<FolderRedirectCase> {};

TEST_P(FolderRedirectNamesTest, TheFolderPageTakesTheNameAndEveryLinkReachesIt) {
  const FolderRedirectCase c = GetParam();
  const std::string redirect = "http://site.test/es/howto", target = "http://site.test/es/howto/";
  const std::string html(kStoredHtmlContentType);
  store("http://site.test/es/index.html", html,
        page({redirect, target}, "<html><body><a href=\"" + ph(0) + "\">a</a><a href=\"" + ph(1) +
                                     "\">b</a></body></html>"));
  std::string stub = redirectPageText(ansiToUtf16(target));
  if (c.malformedTag) {
    // Moves the single quote from before the closing "> to after it. If the stub lacked the
    // expected sequence, find would return npos and replace would throw, so the case cannot pass
    // with an unaltered stub.
    const std::string wellFormed = ph(0) + "'\">", malformed = ph(0) + "\">'";
    stub.replace(stub.find(wellFormed), wellFormed.size(), malformed);
  }
  const auto storeTarget = [&] { store(target, html, page({}, "<html><body>the howto page</body></html>")); };
  if (!c.redirectFirst) storeTarget();
  store(redirect, html, stub);
  if (c.redirectFirst) storeTarget();

  const std::string root = dir / "folder/http-www.site.test/es/";
  exportTo(estFolder, dir / "folder");
  EXPECT_EQ(readAll(root + "howto/index.html"), "<html><body>the howto page</body></html>");
  // This page lies in "es/", but linkedPaths adds just the host's folder, so the right relative
  // link "howto/index.html" shows up here without "es/".
  for (const std::string& link : linkedPaths(readAll(root + "index.html")))
    EXPECT_EQ(link, "http-www.site.test/howto/index.html");
  int copies = 0, stubs = 0;
  // Accepts only a URL closed by '"> and free of quotes, so a malformed tag copied through
  // unchanged does not match.
  static const std::regex refresh(R"RE(<META HTTP-EQUIV ="refresh" content="0; URL='([^'"]*)'">)RE");
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "folder")) {
    if (!e.is_regular_file()) continue;
    const std::string text = readAll(e.path());
    copies += text.find("the howto page") != std::string::npos;
    if (text.find("Redirecting") == std::string::npos) continue;
    ++stubs;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, refresh)) << text;
    // Resolves the URL from the stub's own folder and compares the files themselves, so the
    // spelling of the relative path does not matter.
    EXPECT_TRUE(std::filesystem::equivalent(e.path().parent_path() / test::percentDecode(m[1].str()),
                                            root + "howto/index.html"))
        << m[1].str();
  }
  EXPECT_EQ(copies, 1);
  // An export without the redirect page passes too; the refresh check above applies only where one
  // was written.
  EXPECT_LE(stubs, 1);
  EXPECT_TRUE(test::brokenLinks(dir / "folder").empty())
      << ::testing::PrintToString(test::brokenLinks(dir / "folder"));
}

// The malformed tag runs with the redirect listed first only; the well-formed one runs in both
// orders.
INSTANTIATE_TEST_SUITE_P(Orders, FolderRedirectNamesTest,
                         ::testing::Values(FolderRedirectCase{true, false}, FolderRedirectCase{false, false},
                                           FolderRedirectCase{true, true}));

}  // namespace
}  // namespace mv
