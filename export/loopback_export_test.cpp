// A site on loopback crawled into a project file and saved, the project opened
// again and exported to a folder and to a ZIP archive: every link of every
// exported page works offline or stays absolute. Pages whose URLs the local path
// rule gives one name stay two pages in the project and in every export.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "document/nimb_document.h"
#include "engine/admission.h"
#include "engine/crawl_test_fakes.h"
#include "engine/download_thread_manager.h"
#include "engine/fetch_test_servers.h"
#include "engine/nimb_download.h"
#include "export/deploy_manager.h"
#include "export/export_test_support.h"
#include "export/storage_exe.h"
#include "export/storage_folder.h"
#include "export/storage_zip.h"
#include "export/viewer_book.h"
#include "export/zip_check_test_support.h"
#include "foundation/confined_path.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/message_dlg.h"
#include "foundation/temp_folder_test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// These tests crawl small HTTP sites on loopback, save the project, open it again and export it,
// then follow the exported links to see that they reach the right content. The first project goes
// out of scope before the saved file is opened, so the exports work from what was stored.
// Crawling, opening and exporting finish later than the calls that start them, so the tests pump
// the invoker until a state or a counter changes. The two derived fixtures reuse this
// crawl-and-reopen step but start from a second server of their own. Routes are registered before
// a server starts.
class LoopbackExportTest : public test::LoopbackProjectTest {
protected:
  void SetUp() override {
    LoopbackProjectTest::SetUp();
    auto& s = server.server();
    // The start page holds one link of each sort the export must tell apart: a folder, an escaped
    // blank with a fragment, a query, a mail address, a page no route answers, a host that cannot
    // be reached, a style sheet and a picture.
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><link rel=stylesheet href=\"css/site.css\"></head><body>"
                      "<a href=\"docs/\">docs</a> <a href=\"a%20b.html#part\">space</a> "
                      "<a href=\"list.html?page=2\">query</a> <a href=\"mailto:me@site.test\">mail</a> "
                      "<a href=\"missing.html\">gone</a> <a href=\"http://unreachable.invalid/x\">out</a> "
                      "<img src=\"img/logo.png\"></body></html>",
                      "text/html");
    });
    s.Get("/docs/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><a href=\"../\">home</a><a href=\"intro.html\">intro</a>"
                      "<img src=\"/img/logo.png\"></body></html>",
                      "text/html");
    });
    s.Get("/docs/intro.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body style=\"background:url('../img/bg.png')\"><a href=\"../docs/\">up</a></body></html>",
                      "text/html");
    });
    // The route holds a real blank although the link says a%20b.html, because httplib decodes the
    // path before it matches routes.
    s.Get("/a b.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><p id=part><a href=\"/\">home</a></p></body></html>", "text/html");
    });
    // The query is no part of the route. For list.html?page=2 the handler reads the parameter and
    // answers "page 2".
    s.Get("/list.html", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("<html><body>page " + req.get_param_value("page") + "<a href=\"/\">home</a></body></html>",
                      "text/html");
    });
    // The picture is named relative to the sheet, not to the page: ../img/bg.png seen from /css/
    // is /img/bg.png, which the pattern route below answers.
    s.Get("/css/site.css", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("body{background:url(../img/bg.png)}", "text/css");
    });
    // One route answers both pictures. The captured name follows the eight signature bytes, so
    // logo.png and bg.png have different contents and a mix-up would show.
    s.Get(R"(/img/(\w+)\.png)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string("\x89PNG\r\n\x1a\n", 8) + req.matches[1].str(), "image/png");
    });
    server.start();
  }
  // Crawls from Start into the project file, saves it and opens it in Reopened.
  void crawlAndReopen(const std::string& Start, Project& Reopened) {
    {
      // The inner block ends this project before Reopened opens the same file. The file name and
      // the base URL must be set before the download starts.
      Project p = project();
      p.doc->SetFileName(file);
      p.dl->Settings().General.SetBaseURL({Start});
      p.dl->StartDownload();
      // A failed ASSERT returns from this helper alone, not from the test. Callers therefore wrap
      // the call in ASSERT_NO_FATAL_FAILURE, or they would go on with a project that was not
      // opened.
      ASSERT_TRUE(invoker.pumpUntil([&] { return p.dl->State() == edsReady; }, 30s));
      ASSERT_TRUE(p.doc->Save(false));
    }
    ASSERT_TRUE(Reopened.doc->Open(file));
    // Open returning true is not enough to read the project; its lists are used after the status
    // has become dsReady.
    ASSERT_TRUE(invoker.pumpUntil([&] { return Reopened.doc->Status() == dsReady; }, 20s));
  }

  std::string file = dir / "site.mrv";
  test::TestHttpServer server;
};

TEST_F(LoopbackExportTest, TheCrawledSiteWorksOfflineFromAFolderAndFromAZip) {
  {
    Project p = project();
    p.doc->SetFileName(file);
    p.dl->Settings().General.SetBaseURL({server.url("/")});
    p.dl->StartDownload();
    ASSERT_TRUE(invoker.pumpUntil([&] { return p.dl->State() == edsReady; }, 30s));
    // Eight URLs have a route and are linked: the start page, docs/, intro.html, the page with a
    // blank, the query page, the style sheet and two pictures.
    ASSERT_GE(p.dl->Ready.Count(), 8);
    ASSERT_TRUE(p.doc->Save(false));
  }
  // A fresh project reads the file back, so the export below cannot lean on anything the crawl
  // left in memory.
  Project p = project();
  ASSERT_TRUE(p.doc->Open(file));
  ASSERT_TRUE(invoker.pumpUntil([&] { return p.doc->Status() == dsReady; }, 20s));
  ASSERT_GE(p.dl->Ready.Count(), 8);

  // One manager runs both exports. OnEnd adds to the counter, so the folder export is awaited as 1
  // and the ZIP export as 2; the counter is not set back between them.
  TNimbDeployManager manager;
  int ends = 0;
  manager.OnEnd = [&](TNimbDeployManager*) { ++ends; };
  manager.SetNimbDownload(p.dl.get());
  manager.StorageType = estFolder;
  manager.Folder().Destination = dir / "folder/";
  manager.Start();
  ASSERT_TRUE(invoker.pumpUntil([&] { return ends == 1; }, 30s));
  // The counter tells that the run has ended. Whether the storage was written to its end is asked
  // separately, before its files are read.
  ASSERT_TRUE(manager.Folder().Completed);
  EXPECT_EQ(test::brokenLinks(dir / "folder"), std::vector<std::string>{});
  // The start page links the pages it linked online.
  EXPECT_FALSE(fs::exists(dir / "folder/autorun.inf"));
  // DefaultHTMLPage is an index into the manager's files, and OfflinePath is relative to the
  // export folder, so it is joined to that folder before reading.
  const std::string start = manager.Files().Items(manager.Files().DefaultHTMLPage).OfflinePath();
  const std::string index = test::readAll(confinedJoinAnsi(dir / "folder", start));
  // The closing quote in the searched text pins the end of the link: docs/ must have become
  // docs/index.html with nothing after it, and the fragment must still end its link. The mail link
  // and the unreachable link keep their text.
  EXPECT_NE(index.find("docs/index.html\""), std::string::npos) << index;
  EXPECT_NE(index.find("#part\""), std::string::npos) << index;
  EXPECT_NE(index.find("mailto:me@site.test"), std::string::npos) << index;
  EXPECT_NE(index.find("http://unreachable.invalid/x"), std::string::npos) << index;

  manager.StorageType = estZip;
  manager.Zip().Destination = dir / "site.zip";
  manager.Start();
  ASSERT_TRUE(invoker.pumpUntil([&] { return ends == 2; }, 30s));
  ASSERT_TRUE(manager.Zip().Completed);
  EXPECT_TRUE(test::unzipTests(dir / "site.zip"));
  // The archive is unpacked into its own folder x, so the link check cannot find files left by the
  // folder export.
  ASSERT_EQ(test::runQuiet("unzip -q " + test::shellQuote(dir / "site.zip") + " -d " + test::shellQuote(dir / "x")), 0);
  EXPECT_EQ(test::brokenLinks(dir / "x"), std::vector<std::string>{});
  EXPECT_TRUE(test::pythonMatches(dir / "site.zip", dir / "folder"));
  EXPECT_TRUE(told.empty()) << told.front();
}

// The hrefs of a page, in order.
std::vector<std::string> hrefsOf(const std::string& page) {
  // The pattern takes double-quoted, lower-case href values, the form these test pages are written
  // in. Fragments stay in the result.
  static const std::regex href("href=\"([^\"]*)\"");
  std::vector<std::string> out;
  for (std::sregex_iterator it(page.begin(), page.end(), href), end; it != end; ++it) out.push_back((*it)[1].str());
  return out;
}

// Twins are pairs of URLs that want one local name: two differ in the case of a letter, and a
// folder and its index.html meet in the same file. Their distinct texts show which page a link
// really reaches.
class NameTwinsExportTest : public LoopbackExportTest {
protected:
  // Each twin's text, in the order the start page links them.
  const std::vector<std::pair<std::string, std::string>> twins = {
      {"/case.html", "small case twin"},
      {"/Case.html", "capital case twin"},
      {"/d/", "folder page twin"},
      {"/d/index.html", "index page twin"},
  };

  void SetUp() override {
    LoopbackExportTest::SetUp();
    test::TestHttpServer& site = twinServer;
    std::string start = "<html><body>";
    for (const auto& [path, text] : twins) {
      start += "<a href=\"" + path + "\">" + text + "</a> ";
      // The handler outlives this loop pass, so it captures the page by value; a reference to this
      // local would dangle when the request comes.
      const std::string body = "<html><body><p>" + text + "</p><a href=\"/\">home</a></body></html>";
      site.server().Get(path, [body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "text/html");
      });
    }
    start += "</body></html>";
    // The start page is copied into its handler, so the route is added after the loop has put in
    // the last link.
    site.server().Get("/", [start](const httplib::Request&, httplib::Response& res) {
      res.set_content(start, "text/html");
    });
    site.start();
  }

  // Follows each link of the exported start page (read through Read, from the
  // start page's folder Folder) and answers the text of the page it reaches.
  template <class ReadFn>
  std::vector<std::string> reached(const std::string& startPage, const std::string& folder, ReadFn Read) {
    // Answers one text per link, in link order. A link that reaches no page with a paragraph
    // answers itself in angle brackets, such as "<case.html>", so a failed comparison names the
    // link at fault.
    std::vector<std::string> texts;
    for (const std::string& href : hrefsOf(startPage)) {
      // The link is decoded and put straight behind the folder, so Folder must end with "/" or be
      // empty, and links must be relative to the start page.
      const std::string page = Read(folder + test::percentDecode(href));
      std::smatch m;
      texts.push_back(std::regex_search(page, m, std::regex("<p>([^<]*)</p>")) ? m[1].str() : "<" + href + ">");
    }
    return texts;
  }
  std::vector<std::string> expected() const {
    std::vector<std::string> texts;
    // The start page was built from the same list, so this order equals the order in which
    // reached() answers.
    for (const auto& twin : twins) texts.push_back(twin.second);
    return texts;
  }

  test::TestHttpServer twinServer;
};

TEST_F(NameTwinsExportTest, TwinsThatShareAStoredNameStayTwoPagesInTheProjectAndEveryExport) {
  Project p = project();
  ASSERT_NO_FATAL_FAILURE(crawlAndReopen(twinServer.url("/"), p));
  // The crawl kept every twin, each with its own content.
  EXPECT_EQ(p.dl->Ready.Count(), 5);
  for (const auto& [path, text] : twins) {
    // A URL without stored content becomes an empty text, which fails the search below and is
    // reported with its path instead of ending the test.
    const std::string content = p.doc->GetContent(ansiToUtf16(twinServer.url(path))).value_or("");
    EXPECT_NE(content.find(text), std::string::npos) << path << ": " << content;
  }

  TNimbDeployManager manager;
  int ends = 0;
  manager.OnEnd = [&](TNimbDeployManager*) { ++ends; };
  manager.SetNimbDownload(p.dl.get());
  // Remembers the count before the start and waits for exactly one more end, so the same manager
  // can be run three times. The result is false after 30 seconds without an end.
  auto run = [&] {
    const int before = ends;
    manager.Start();
    return invoker.pumpUntil([&] { return ends == before + 1; }, 30s);
  };
  auto fileReader = [](const std::string& path) { return test::readAll(path); };

  // A folder.
  manager.StorageType = estFolder;
  manager.Folder().Destination = dir / "folder/";
  ASSERT_TRUE(run());
  ASSERT_TRUE(manager.Folder().Completed);
  const std::string startPath = manager.Files().Items(manager.Files().DefaultHTMLPage).OfflinePath();
  const std::string startFile = confinedJoinAnsi(dir / "folder", startPath);
  const std::string startFolder = fs::path(startFile).parent_path().string() + "/";
  EXPECT_EQ(reached(test::readAll(startFile), startFolder, fileReader), expected());
  int files = 0;
  // Adds one for each .html file. Five, the start page and four twins, shows that no twin
  // overwrote another.
  for (const auto& e : fs::recursive_directory_iterator(dir / "folder")) files += e.path().extension() == ".html";
  EXPECT_EQ(files, 5);

  // A ZIP archive: one entry per page.
  manager.StorageType = estZip;
  manager.Zip().Destination = dir / "site.zip";
  ASSERT_TRUE(run());
  ASSERT_TRUE(manager.Zip().Completed);
  ASSERT_EQ(test::runQuiet("unzip -q " + test::shellQuote(dir / "site.zip") + " -d " + test::shellQuote(dir / "x")), 0);
  files = 0;
  // Here any regular file counts, whatever its extension, so the archive may hold nothing besides
  // the five pages.
  for (const auto& e : fs::recursive_directory_iterator(dir / "x")) files += e.is_regular_file();
  EXPECT_EQ(files, 5);
  // The start path of the folder export is used again, so both exports must give the start page
  // the same name.
  const std::string zipStart = confinedJoinAnsi(dir / "x", startPath);
  EXPECT_EQ(reached(test::readAll(zipStart), fs::path(zipStart).parent_path().string() + "/", fileReader),
            expected());

  // A viewer program.
  dir.write("prog/mirravane-viewer", "VIEWER TEMPLATE");
  manager.StorageType = estExe;
  // The template written above must be in the program folder before the run, since the viewer
  // export gets its program from there.
  manager.ProgramFolder = dir / "prog";
  manager.Exe().Destination = dir / "book.exe";
  ASSERT_TRUE(run());
  ASSERT_TRUE(manager.Exe().Completed);
  const ViewerBook book(dir / "book.exe");
  const std::string viewerStart = book.StartPath();
  // Keeps the path up to its last "/": "a/b.html" gives "a/". Without a slash, npos + 1 wraps to 0
  // and the folder is empty.
  const std::string viewerFolder = viewerStart.substr(0, viewerStart.rfind('/') + 1);
  const std::string viewerPage = book.Serve(viewerStart).Bytes;
  EXPECT_EQ(reached(viewerPage, viewerFolder, [&](const std::string& path) { return book.Serve(path).Bytes; }),
            expected());
  EXPECT_TRUE(told.empty()) << told.front();
}


// A folder's URL without its closing "/" answers a redirect to the folder, as
// web servers do: crawled, saved and exported, the folder's page takes the name
// the links use, once, and the links to either URL reach it.
class FolderRedirectExportTest : public LoopbackExportTest {
protected:
  void SetUp() override {
    LoopbackExportTest::SetUp();
    auto& s = site.server();
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><a href=\"es/index.html\">es</a></body></html>", "text/html");
    });
    s.Get("/es/index.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><a href=\"howto\">howto</a> <a href=\"howto/\">howto/</a></body></html>",
                      "text/html");
    });
    // The address holds the port, so it is built when the request is answered, after the server
    // has started; the handler captures this to reach the server.
    s.Get("/es/howto", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 301;
      res.set_header("Location", site.url("/es/howto/"));
      res.set_content("<html><body>Moved</body></html>", "text/html");
    });
    s.Get("/es/howto/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><p>the howto page</p><a href=\"../index.html\">up</a></body></html>",
                      "text/html");
    });
    site.start();
  }
  test::TestHttpServer site;
};

TEST_F(FolderRedirectExportTest, TheFolderPageTakesTheNameLinksUse) {
  Project p = project();
  ASSERT_NO_FATAL_FAILURE(crawlAndReopen(site.url("/"), p));
  // Four URLs answer: the start page, es/index.html, howto with its redirect and howto/ with the
  // page.
  ASSERT_EQ(p.dl->Ready.Count(), 4);
  ASSERT_TRUE(test::exportToFolder(*p.dl, invoker, dir / "folder/"));

  const std::string es = dir / ("folder/http-127.0.0.1_" + std::to_string(site.port()) + "/es/");
  const std::string howto = es + "howto/index.html";
  EXPECT_NE(test::readAll(howto).find("the howto page"), std::string::npos) << test::readAll(howto);
  const std::vector<std::string> links = hrefsOf(test::readAll(es + "index.html"));
  ASSERT_EQ(links.size(), 2u);
  // The links were written "howto" and "howto/"; both must come out as the same file.
  for (const std::string& link : links) EXPECT_EQ(link, "howto/index.html");
  // Searches the contents and not the names, so a second copy of the page under any other name
  // would be counted too.
  int copies = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir / "folder"))
    copies += e.is_regular_file() && test::readAll(e.path()).find("the howto page") != std::string::npos;
  EXPECT_EQ(copies, 1);
  EXPECT_EQ(test::brokenLinks(dir / "folder"), std::vector<std::string>{});
  EXPECT_TRUE(told.empty()) << told.front();
}

}  // namespace
}  // namespace mv
