/*
 * Checks the export manager from the file list to the files on disk. Most tests store pages in a
 * small project, make a manager over it, and then either build the list and read paths and
 * contents from it or run a whole folder export and look at the result. Dialogs are recorded and
 * answered from a value set beforehand, so a test can choose OK, Cancel, Yes or No before the
 * export asks. The remaining tests need no project: they drive the file list, the staging of
 * records and the icons directly.
 */
#include "export/deploy_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "export/export_test_support.h"
#include "export/export_icons.h"
#include "export/staging_pick.h"
#include "export/storage_folder.h"
#include "foundation/system_helpers.h"
#include "options/image_viewer.h"

namespace mv {
namespace {

using test::ExportProject;
using test::readAll;

const std::string kIndex = "http://site.test/index.html";
const std::string kSheet = "http://site.test/css/style.css";
const std::string kImage = "http://site.test/img/bg.png";
// Ends in "/" and so has no file name of its own: the list has to give it one (index.html), and
// the kind test has to decide without an extension.
const std::string kNews = "http://site.test/news/";
// Stored with the state lsQueue, so it is known to the project but not Ready: it stays out of the
// list, and links to it stay absolute.
const std::string kQueued = "http://site.test/queued.html";
const std::string kMail = "mailto:a@b.test";
const std::string kOther = "http://elsewhere.test/x.html";

// Fixture whose order of calls matters: store the links first, then makeManager(), then
// BuildFileList() or exportFolder(). A test that changes the working mode or the kinds does so
// between the last two, because the list is built from them.
class DeployManagerTest : public ExportProject {
protected:
  // A small site: a start page linking a sheet, an image, a directory page, a
  // queued page, an e-mail address and another site; the sheet with the image.
  void storeSite() {
    // The order of the link list fixes the placeholder numbers: ph(0) is the sheet, ph(1) the
    // image, ph(2) the directory page, up to ph(6), the directory page with "#top". Reordering the
    // list without the body makes the link checks fail.
    store(kIndex, std::string(kStoredHtmlContentType),
          page({kSheet, kImage, kNews, kQueued, kMail, kOther, kNews + "#top"},
               "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html;charset=Windows_1258\">"
               "<link href=\"" + ph(0) + "\"></head><body><img src=\"" + ph(1) + "\"><a href=\"" + ph(2) +
                   "\">n</a><a href=\"" + ph(3) + "\">q</a><a href=\"" + ph(4) + "\">m</a><a href=\"" +
                   ph(5) + "\">o</a><a href=\"" + ph(6) + "\">t</a>caf\xE9</body></html>"));
    store(kSheet, "text/css", page({kImage}, "body{background:url(" + ph(0) + ")}\n"));
    // The length 14 is given because the bytes hold a zero, at which a plain C string would end.
    // The literal is split before "0" because a hex escape takes every hex digit after it, so \xA4
    // followed directly by 0 would be read as one escape.
    store(kImage, "image/png", std::string("\x89PNG\r\n\x1a\n\0\xA4\xA4" "0\xA4\xA4", 14));
    // Links back to the start page from one folder deeper, which gives a link that has to climb:
    // "../index.html".
    store(kNews, std::string(kStoredHtmlContentType), page({kIndex}, "<a href=\"" + ph(0) + "\">home</a>"));
    store(kQueued, "text/html", "not fetched", lsQueue);
  }
  // Needs a manager made before it. The export goes to "out/" below the fixture's folder; the
  // returned path has no trailing slash, so callers append "/name".
  std::string exportFolder() {
    TNimbDeployManager& m = *manager;
    m.StorageType = estFolder;
    m.Folder().Destination = dir / "out/";
    run();
    return dir / "out";
  }
};

// Five links are stored and four are Ready, in the order sheet 1, image 2, directory page 3 after
// the start page 0. Later tests rely on these positions.
TEST_F(DeployManagerTest, TheFileListHoldsTheReadyLinksWithTheirOfflinePaths) {
  storeSite();
  TNimbDeployManager& m = makeManager();
  m.BuildFileList();
  ASSERT_EQ(m.Files().Count(), 4);
  EXPECT_EQ(m.Files().Items(0).OfflinePath(), "http-www.site.test\\index.html");
  // The stored type is kept whole, parameters included, and only turned to upper case.
  EXPECT_EQ(m.Files().Items(0).ContentType, "TEXT/HTML;CHARSET=WINDOWS_1258");
  EXPECT_EQ(m.Files().Items(1).OfflinePath(), "http-www.site.test\\css\\style.css");
  EXPECT_EQ(m.Files().Items(2).Index, 2);
  // A directory URL stored as HTML exports as its folder's index page.
  const std::string news = m.Files().Items(3).OfflinePath();
  // Only the last 10 characters, the length of "index.html", are compared.
  EXPECT_EQ(news.substr(news.size() - 10), "index.html") << news;
  EXPECT_EQ(m.TotalSize(), [&] {
    int64_t sum = 0;
    for (int i = 0; i < 4; ++i) sum += m.Files().Items(i).Size;
    return sum;
  }());
  EXPECT_EQ(m.Files().IndexOf(ansiToUtf16(kSheet)), 1);
  // A link that is in the project but not Ready answers -1, just like an unknown one.
  EXPECT_EQ(m.Files().IndexOf(ansiToUtf16(kQueued)), -1);
}

// The positions are a.png 0, b.html 1, c.html 2. The test walks down the order of choice: no start
// URL in the list gives the first HTML page (1, as the image is passed over), and a listed start
// URL gives 2.
TEST_F(DeployManagerTest, TheDefaultPageIsAStartUrlElseTheFirstHtmlPageElseZero) {
  store("http://site.test/a.png", "image/png", "png");
  store("http://site.test/b.html", "text/html", "b");
  store("http://site.test/c.html", "text/html", "c");
  EXPECT_EQ(makeManager().DefaultHTMLPage(), 1);
  // The first start URL is not in the list, so the search must go on to the second instead of
  // falling back to the first HTML page.
  download->Settings().General.SetBaseURL({"http://nowhere.test/", "http://site.test/c.html"});
  EXPECT_EQ(makeManager().DefaultHTMLPage(), 2);
  EXPECT_EQ(makeManager().Files().DefaultHTMLPage, 2);
  // A start URL written with its server's default port or dot segments names the page too.
  download->Settings().General.SetBaseURL({"http://site.test:80/x/../c.html"});
  EXPECT_EQ(makeManager().DefaultHTMLPage(), 2);
  download->Ready.Clear();
  // With a project but no files the answer is 0, not -1, so 0 does not prove that a record exists.
  // Only a manager without a project, as below, answers -1.
  EXPECT_EQ(makeManager().DefaultHTMLPage(), 0);
  TNimbDeployManager none;
  EXPECT_EQ(none.DefaultHTMLPage(), -1);
}

TEST_F(DeployManagerTest, LinksToExportedFilesBecomeRelativeAndOthersStayAbsolute) {
  storeSite();
  TNimbDeployManager& m = makeManager();
  m.BuildFileList();
  const std::string index = m.Files().Items(0).Content();
  EXPECT_NE(index.find("href=\"css/style.css\""), std::string::npos) << index;
  EXPECT_NE(index.find("src=\"img/bg.png\""), std::string::npos) << index;
  EXPECT_NE(index.find("href=\"news/index.html\""), std::string::npos) << index;
  // The fragment is no part of the exported file's name: the link is looked up without "#top", and
  // the fragment is put back after the relative path.
  EXPECT_NE(index.find("href=\"news/index.html#top\""), std::string::npos) << index;
  // The next three stay absolute for one reason: their targets are not in the export list, be it a
  // queued page, a mail address or another site.
  EXPECT_NE(index.find("href=\"" + kQueued + "\""), std::string::npos) << index;
  EXPECT_NE(index.find("href=\"" + kMail + "\""), std::string::npos) << index;
  EXPECT_NE(index.find("href=\"" + kOther + "\""), std::string::npos) << index;
  // The stored charset label is one browsers know.
  EXPECT_NE(index.find("charset=windows-1258"), std::string::npos) << index;
  EXPECT_EQ(index.find("MIRRAVANE"), std::string::npos);
  // A link is relative to the file that holds it: from css/style.css the image is one folder up
  // and then in img, while the start page names the same image "img/bg.png".
  EXPECT_EQ(m.Files().Items(1).Content(), "body{background:url(../img/bg.png)}\n");
  EXPECT_EQ(m.Files().Items(3).Content(), "<a href=\"../index.html\">home</a>");
  // Binary content is copied unchanged.
  EXPECT_EQ(m.Files().Items(2).Content(), std::string("\x89PNG\r\n\x1a\n\0\xA4\xA4" "0\xA4\xA4", 14));
}

TEST_F(DeployManagerTest, WithoutLinkTranslationEveryLinkStaysAbsolute) {
  storeSite();
  // Switches off the rewriting to relative links only. The placeholders must still be filled, now
  // with the full URLs, also for targets that are exported.
  download->Settings().LinksTranslation.SetEnabled(false);
  TNimbDeployManager& m = makeManager();
  m.BuildFileList();
  const std::string index = m.Files().Items(0).Content();
  EXPECT_NE(index.find("href=\"" + kSheet + "\""), std::string::npos) << index;
  EXPECT_EQ(m.Files().Items(1).Content(), "body{background:url(" + kImage + ")}\n");
}

// Eleven links make 10 the first index with two digits. Replacing link 1 must not touch the
// placeholder of link 10, or that link would come out as link 1's URL followed by leftover
// characters.
TEST_F(DeployManagerTest, TheTenthPlaceholderIsNotTakenForTheFirst) {
  std::vector<std::string> links;
  std::string body;
  for (int i = 0; i < 11; ++i) {
    links.push_back("http://far.test/" + std::to_string(i));
    body += "[" + ph(i) + "]";
  }
  store(kIndex, "text/html", page(links, body));
  TNimbDeployManager& m = makeManager();
  m.BuildFileList();
  std::string want;
  for (int i = 0; i < 11; ++i) want += "[http://far.test/" + std::to_string(i) + "]";
  EXPECT_EQ(m.Files().Items(0).Content(), want);
  // The same on a single line: both placeholders of link 1, in the middle and at the end, become
  // X, and the one of link 10 between them is left as it was.
  std::vector<std::string> lines = {"a" + ph(1) + "b" + ph(10) + ph(1)};
  ReplaceLinkPlaceholder("X", 1, lines);
  EXPECT_EQ(lines[0], "aXb" + ph(10) + "X");
}

TEST_F(DeployManagerTest, RelativeLinksEncodeTheirSegments) {
  struct Row {
    std::u16string from, to;
    std::string want;
  } rows[] = {
      {u"h\\a.html", u"h\\b.html", "b.html"},
      {u"h\\d\\a.html", u"h\\b.html", "../b.html"},
      {u"h\\a.html", u"h\\d\\e\\b.html", "d/e/b.html"},
      {u"h\\a.html", u"g\\b.html", "../g/b.html"},
      {u"h\\a.html", u"h\\100% caf\u00e9 #?.html", "100%25%20caf%C3%A9%20%23%3F.html"},
      {u"h\\a.html", u"h:80\\x.html", "../h%3A80/x.html"},
      {u"h\\a.html", u"..\\..\\x.html", ""},
      {u"h\\b\\c.html", u"h\\b", "../b"},
      {u"ab\\x.html", u"a\\y.html", "../a/y.html"},
      {u"h\\a.html", u"h\\a.html\\x", "a.html/x"},
      {u"h\\d\\a.html", u"h\\d\\", "../d"},
  };
  // An empty result means that no relative link exists because the target climbs out of the export
  // root, as "..\..\x.html" does.
  for (const Row& r : rows)
    EXPECT_EQ(TNimbDeployManager::RelativeLink(r.from, r.to), r.want) << r.want;
}

TEST_F(DeployManagerTest, AFolderExportWritesWorkingPagesAndNoAutorunFile) {
  storeSite();
  makeManager();
  std::vector<std::string> events;
  manager->OnBegin = [&](TNimbDeployManager*) { events.push_back("begin"); };
  manager->OnEndSave = [&](TNimbDeployManager*) { events.push_back("endsave"); };
  int progress = 0;
  manager->OnSaveProgress = [&](TNimbDeployManager*, const TNimbDepFile&, const TNimbConnectionInfo&) {
    // The export runs in its own thread, yet the handler must be called in the main one, where a
    // window could be updated from it.
    EXPECT_TRUE(invoker.isMainThread());
    ++progress;
  };
  const std::string out = exportFolder();
  EXPECT_TRUE(manager->Folder().Completed);
  EXPECT_EQ(progress, 4);
  EXPECT_EQ(events, (std::vector<std::string>{"begin", "endsave"}));
  EXPECT_TRUE(test::brokenLinks(out).empty()) << ::testing::PrintToString(test::brokenLinks(out));
  // Nothing runs the Windows AutoRun file on Linux; the start page is where
  // the file list puts it.
  EXPECT_FALSE(std::filesystem::exists(out + "/autorun.inf"));
  const TNimbDepFiles& files = manager->Files();
  // Stops the test on -1, which as an index in the next line would read outside the list.
  ASSERT_GE(files.DefaultHTMLPage, 0);
  EXPECT_EQ(files.Items(files.DefaultHTMLPage).OfflinePath(), "http-www.site.test\\index.html");
  EXPECT_TRUE(std::filesystem::is_regular_file(out + "/http-www.site.test/index.html"));
  EXPECT_EQ(readAll(out + "/http-www.site.test/img/bg.png").size(), 14u);
  // ProgramFolder is empty here, so there is no icon to copy and its absence is not an error: no
  // dialog is shown.
  EXPECT_FALSE(std::filesystem::exists(out + "/mirravane.ico"));
  EXPECT_TRUE(dialogs.empty());
}

// An export without a single record still completes and still writes the fixed files. The icon
// changes its name on the way, from icon.ico in the program's folder to mirravane.ico in the
// export.
TEST_F(DeployManagerTest, TheProgramIconIsCopiedWithoutFiles) {
  makeManager();
  test::TempFolder program;
  program.write("icon.ico", "ICON");
  manager->ProgramFolder = program.path();
  const std::string out = exportFolder();
  EXPECT_TRUE(manager->Folder().Completed);
  EXPECT_EQ(readAll(out + "/mirravane.ico"), "ICON");
  EXPECT_FALSE(std::filesystem::exists(out + "/autorun.inf"));
}

TEST_F(DeployManagerTest, BookmarksGoThroughTheBoundPageWriterWithTheirIcons) {
  storeSite();
  makeManager();
  ResourceModule res;
  // Only this icon is supplied by the test, so its bytes can be followed to book.gif. For the
  // other four only their presence on disk is checked. The manager keeps a bare pointer to the
  // module, which therefore has to live until the run is over.
  res.add("GIF", "book", "GIF89a-book");
  manager->Resources = &res;
  manager->SetIncludeBookmarks(true);
  int64_t listed = -1;
  manager->Bookmarks.WriteBookmarkPage = [&](const TNimbDepFiles& Files) {
    listed = Files.Count();
    return std::string("<html>bookmarks</html>");
  };
  manager->Bookmarks.ExportURLs = [] {
    return std::vector<std::u16string>{ansiToUtf16(kNews), ansiToUtf16(kIndex)};
  };
  // Set after makeManager(), so the count of 2 seen by the page writer shows that the run builds
  // its list from the bookmarks and not from all Ready links.
  manager->WorkingMode = evmBookmarks;
  const std::string out = exportFolder();
  EXPECT_EQ(listed, 2);
  EXPECT_EQ(readAll(out + "/Bookmarks.html"), "<html>bookmarks</html>");
  EXPECT_EQ(readAll(out + "/book.gif"), "GIF89a-book");
  for (const char* icon : {"bookopen.gif", "minus.gif", "page.gif", "plus.gif"})
    EXPECT_TRUE(std::filesystem::exists(out + "/" + icon)) << icon;
  EXPECT_TRUE(std::filesystem::exists(out + "/http-www.site.test/index.html"));
  // The exported start page links the sheet, but in this mode the list is what ExportURLs
  // returned: linked files are not pulled in by the manager.
  EXPECT_FALSE(std::filesystem::exists(out + "/http-www.site.test/css/style.css"));
}

TEST_F(DeployManagerTest, SelectedKindsKeepDirectoryPagesForText) {
  storeSite();
  makeManager();
  manager->WorkingMode = ewmSelected;
  // KindBit(edfkText) is 1 << 3, that is 8; the bit for images (4) is not set, so bg.png is left
  // out.
  manager->FilesKind = KindBit(edfkText);
  manager->BuildFileList();
  std::vector<std::string> paths;
  for (int64_t i = 0; i < manager->Files().Count(); ++i) paths.push_back(manager->Files().Items(i).OfflinePath());
  // The directory page has no file name: it passes as text; the image does not.
  EXPECT_NE(std::find_if(paths.begin(), paths.end(), [](const std::string& p) { return p.find("news") != std::string::npos; }),
            paths.end());
  EXPECT_EQ(std::find_if(paths.begin(), paths.end(), [](const std::string& p) { return p.find(".png") != std::string::npos; }),
            paths.end());
}

// The limit is 100: "W" measures 200 and passes, "N" measures 50 and does not, and "B" cannot be
// loaded, which also leaves it out.
TEST_F(DeployManagerTest, TheImageFilterOfSelectedKindsMeasuresPictures) {
  store("http://site.test/wide.png", "image/png", "W");
  store("http://site.test/narrow.png", "image/png", "N");
  store("http://site.test/broken.png", "image/png", "B");
  store("http://site.test/photo.jpg", "image/jpeg; q=1", "W");
  store("http://site.test/page.html", "text/html", "p");
  makeManager();
  TImageFilter filter;
  filter.FileWidthLarger = true;
  filter.FileWidthLargerValue = 100;
  manager->ImageFilter = &filter;
  std::vector<std::string> measured;
  // Stands in for the picture decoder. Returning false leaves W and H unset, so the caller must
  // not use them then.
  manager->MeasureImage = [&](const std::string& Subtype, const std::string& Content, int32_t& W, int32_t& H) {
    measured.push_back(Subtype);
    if (Content == "B") return false;  // cannot be loaded
    W = Content == "W" ? 200 : 50;
    H = 10;
    return true;
  };
  manager->WorkingMode = ewmSelected;
  manager->FilesKind = KindBit(edfkImages) | KindBit(edfkText);
  const std::string out = exportFolder();
  EXPECT_TRUE(manager->Folder().Completed);
  const std::string site = out + "/http-www.site.test/";
  EXPECT_TRUE(std::filesystem::exists(site + "wide.png"));
  EXPECT_TRUE(std::filesystem::exists(site + "photo.jpg"));
  EXPECT_FALSE(std::filesystem::exists(site + "narrow.png"));
  EXPECT_FALSE(std::filesystem::exists(site + "broken.png"));
  // The bit for text is set in FilesKind, but with an image filter in place the page is still not
  // exported.
  EXPECT_FALSE(std::filesystem::exists(site + "page.html"));
  // One measurement for each picture, in list order, and none for the page. The subtype comes in
  // upper case without parameters: "image/jpeg; q=1" is asked about as "JPEG".
  EXPECT_EQ(measured, (std::vector<std::string>{"PNG", "PNG", "PNG", "JPEG"}));

  // A date condition alone measures nothing and passes every image.
  TImageFilter dated;
  dated.ImageNewer = true;
  dated.ImageNewerDate = 1e9;
  manager->ImageFilter = &dated;
  measured.clear();
  // Removes the first export, so that a file found below was written by the second run.
  std::filesystem::remove_all(out);
  exportFolder();
  EXPECT_TRUE(std::filesystem::exists(site + "narrow.png"));
  EXPECT_TRUE(std::filesystem::exists(site + "broken.png"));
  EXPECT_TRUE(measured.empty());
}

// The list order is index.html, style.css, bg.png, news. The sheet fails as number 1, so
// index.html is on disk after either answer, while bg.png is there only if OK let the export go
// on.
TEST_F(DeployManagerTest, AFailedFileAsksAndOkSkipsItWhileCancelStops) {
  for (uint16_t reply : {mrOk, mrCancel}) {
    storeSite();
    answer = reply;
    dialogs.clear();
    makeManager();
    // A file where the page's folder should be: the sheet cannot be written.
    test::TempFolder out;
    out.write("http-www.site.test/css", "in the way");
    manager->StorageType = estFolder;
    manager->Folder().Destination = out.path() + "/";
    run();
    ASSERT_EQ(dialogs.size(), 1u);
    // The text joins the destination as given with the record's OfflinePath, which is why both
    // kinds of separators appear in one path.
    EXPECT_EQ(dialogs[0], "Write error: Unable to write \"" + out.path() +
                              "/http-www.site.test\\css\\style.css\". Press OK if you want to continue or Cancel to abort");
    // A skipped file does not spoil the result: after OK the export counts as completed although
    // the sheet is missing.
    EXPECT_EQ(manager->Folder().Completed, reply == mrOk);
    EXPECT_TRUE(std::filesystem::exists(out / "http-www.site.test/index.html"));
    EXPECT_EQ(std::filesystem::exists(out / "http-www.site.test/img/bg.png"), reply == mrOk);
    EXPECT_FALSE(std::filesystem::exists(out / "autorun.inf"));
    // No temporary file is left behind.
    for (const auto& e : std::filesystem::recursive_directory_iterator(out.path()))
      EXPECT_EQ(e.path().filename().string().find(".mvtmp"), std::string::npos);
    // The site is stored again for the second answer; without this the list would start with the
    // links of the first round.
    download->Ready.Clear();
  }
}

// Many files written by the writer threads: the reports come in list order, one
// failure in the middle asks once, and after Cancel no later file (nor any
// temporary one) is on disk.
TEST_F(DeployManagerTest, AFailureAmongManyFilesAsksOnceInListOrder) {
  // File 40 alone lies in "blocked/", where a plain file takes the folder's place. Files on both
  // sides of it are being staged by other threads when it fails.
  constexpr int kCount = 100, kFailing = 40;
  for (int i = 0; i < kCount; ++i)
    store("http://site.test/" + std::string(i == kFailing ? "blocked/" : "") + "p" + std::to_string(i) + ".html",
          "text/html", "page " + std::to_string(i));
  for (uint16_t reply : {mrOk, mrCancel}) {
    SCOPED_TRACE(reply == mrOk ? "OK" : "Cancel");
    answer = reply;
    dialogs.clear();
    makeManager();
    std::vector<int64_t> reported;
    manager->OnSaveProgress = [&](TNimbDeployManager*, const TNimbDepFile& File, const TNimbConnectionInfo&) {
      reported.push_back(File.Index);
    };
    test::TempFolder out;
    out.write("http-www.site.test/blocked", "in the way");
    manager->StorageType = estFolder;
    manager->Folder().Destination = out.path() + "/";
    run();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_NE(dialogs[0].find("blocked\\p40.html"), std::string::npos) << dialogs[0];
    // The failing file is itself reported before its question is asked: after Cancel there are 41
    // reports (0 to 40), after OK all 100.
    const int last = reply == mrOk ? kCount - 1 : kFailing;
    ASSERT_EQ(reported.size(), size_t(last + 1));
    for (int i = 0; i <= last; ++i) EXPECT_EQ(reported[size_t(i)], i);
    for (int i = 0; i < kCount; ++i) {
      if (i == kFailing) continue;
      const std::string file = out.path() + "/http-www.site.test/p" + std::to_string(i) + ".html";
      // Files 0 to 39 are expected after either answer, 41 to 99 only after OK, even if a worker
      // had staged some of them before Cancel.
      EXPECT_EQ(std::filesystem::exists(file), i < kFailing || reply == mrOk) << i;
    }
    EXPECT_EQ(readAll(out.path() + "/http-www.site.test/p7.html"), "page 7");
    EXPECT_EQ(manager->Folder().Completed, reply == mrOk);
    for (const auto& e : std::filesystem::recursive_directory_iterator(out.path()))
      EXPECT_EQ(e.path().filename().string().find(".mvtmp"), std::string::npos) << e.path();
  }
}

// The stored links packed for the writers answer as the map did: every
// listed URL, and -1 for a missing one, a listed one's prefix, an empty text;
// a file added afterwards is found too. The path handed back with an index is
// that record's, numbered names ("~2") included.
TEST(DepFilesStoredLinks, PackedLookupsAnswerAsTheMap) {
  TNimbDepFiles files;
  auto add = [&](const std::string& url) {
    // No manager is needed, because the content type is handed over and need not be read from a
    // project.
    auto file = std::make_unique<TNimbDepFile>(nullptr);
    file->SetOnlinePath(ansiToUtf16(url), u"text/html");
    return files.Add(std::move(file));
  };
  // The five texts that must not be found. They come first, so the probe of page p<i> is number i
  // + 5 and the four extra names are the last four.
  std::vector<std::string> probes = {"", "http://site.test/missing.html", "http://site.test/p1",
                                     "http://site.test/p1.htm", "http://site.test/q1.html"};
  for (int i = 0; i < 300; ++i) {
    const std::string url = "http://site.test/p" + std::to_string(i) + ".html";
    add(url);
    probes.push_back(storedLinkText(ansiToUtf16(url)));
  }
  // Names the list tells apart only by a number.
  for (const std::string url : {"http://site.test/P7.html", "http://site.test/P7.HTML", "http://site.test/dir/",
                                "http://site.test/dir"}) {
    add(url);
    probes.push_back(storedLinkText(ansiToUtf16(url)));
  }
  // The answers of the map, taken before anything is packed, are what the later lookups are
  // measured against.
  std::vector<int64_t> before;
  for (const std::string& p : probes) before.push_back(files.IndexOfStoredLink(p));
  // Exactly the five missing texts give -1, which also means that each listed URL was found.
  EXPECT_EQ(std::count(before.begin(), before.end(), -1), 5);
  auto pathsAnswer = [&](const char* when) {
    for (size_t i = 0; i < probes.size(); ++i) {
      // A single lookup leaves the caller's path alone on a miss, while the batch form below
      // returns an empty path for it.
      std::string_view path = "untouched";
      const int64_t at = files.IndexOfStoredLink(probes[i], &path);
      EXPECT_EQ(at, before[i]) << when << ' ' << probes[i];
      if (at < 0) EXPECT_EQ(path, "untouched") << when << ' ' << probes[i];
      else EXPECT_EQ(path, files.Items(at).ConfinedPath()) << when << ' ' << probes[i];
    }
    // All at once, each probe twice (a page may name a link again).
    std::vector<std::string_view> links(probes.begin(), probes.end());
    // The second copy runs backwards, so entry i of that half belongs to probe links.size() - 1 -
    // i. With 309 probes there are 618 links: entry 309 is probe 308, and entry 617 is probe 0.
    links.insert(links.end(), probes.rbegin(), probes.rend());
    std::vector<int64_t> found;
    std::vector<std::string_view> paths;
    files.IndexOfStoredLinks(links, found, paths);
    ASSERT_EQ(found.size(), links.size());
    for (size_t i = 0; i < links.size(); ++i) {
      const size_t probe = i < probes.size() ? i : links.size() - 1 - i;
      EXPECT_EQ(found[i], before[probe]) << when << " batch " << links[i];
      EXPECT_EQ(paths[i], found[i] < 0 ? std::string_view() : std::string_view(files.Items(found[i]).ConfinedPath()))
          << when << " batch " << links[i];
    }
  };
  pathsAnswer("map");
  // Compares P7.html (fourth from the end) with p7.html (number 7 + 5). They differ only in letter
  // case, so the list must have numbered the later one.
  EXPECT_NE(files.Items(before[before.size() - 4]).ConfinedPath(), files.Items(before[7 + 5]).ConfinedPath());
  files.PackStoredLinks();
  for (size_t i = 0; i < probes.size(); ++i) EXPECT_EQ(files.IndexOfStoredLink(probes[i]), before[i]) << probes[i];
  pathsAnswer("packed");
  // Add drops the packed block, so this lookup and the next must be answered from the map again,
  // for the new file and for the old ones.
  const int64_t late = add("http://site.test/late.html");
  EXPECT_EQ(files.IndexOfStoredLink(storedLinkText(u"http://site.test/late.html")), late);
  EXPECT_EQ(files.IndexOfStoredLink(probes.back()), before.back());
}

// A worker takes the first free record whose folder nobody stages in, within
// the look-ahead; only when there is none does it share a busy folder.
TEST(StagedRecords, AWorkerTakesTheFirstRecordInAFolderNobodyStagesIn) {
  using mv::TStagingSlot;
  // The first value says whether the record is already taken, the second stands for its folder.
  // Folder 0 means no folder, which is never counted as busy.
  const TStagingSlot a{false, 11}, b{false, 21}, none{false, 0}, taken{true, 31};
  // next and end bound the look-ahead, end excluded; staging holds the folders in which workers
  // are busy. With slots a, a, b, b and folder 11 busy, records 0 and 1 are passed over and 2 is
  // chosen. If end is 2 in a, a, b, the free folder at 2 is out of reach and the answer falls back
  // to 0.
  struct Case {
    const char* what;
    std::vector<TStagingSlot> slots;
    int64_t next, end;
    std::vector<size_t> staging;
    int64_t expected;
  } cases[] = {
      {"nobody stages: the first", {a, a, b}, 0, 3, {}, 0},
      {"its folder busy: the next folder", {a, a, b, b}, 0, 4, {11}, 2},
      {"taken records are passed over", {taken, a, b}, 1, 3, {21}, 1},
      {"a file in no folder never waits", {a, none, b}, 0, 3, {11, 21}, 1},
      {"every folder busy: the first free one", {a, b, a}, 0, 3, {11, 21}, 0},
      {"a free folder past the look-ahead is not seen", {a, a, b}, 0, 2, {11}, 0},
      {"the window starts at next", {a, b, b, a}, 1, 4, {11}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(mv::PickStagingRecord(c.slots, c.next, c.end, c.staging), c.expected) << c.what;
}

// The staging workers of a list sorted by folder stage every record once and
// the commits run in list order. Which folders they share depends on the
// scheduling (a late worker finds every folder in its look-ahead busy): the
// choice itself is checked above.
class StagingTarget : public TNimbStorageBase {
public:
  using TNimbStorageBase::TStaged;
  // Works without a manager, so the test can set the file list itself and call Save directly in
  // its own thread.
  StagingTarget() : TNimbStorageBase(nullptr) {}
  std::function<TStaged(const TNimbDepFile&)> stage;
  std::function<void(const TNimbDepFile&)> commit;
  void Save() override {
    TSaveState state;
    // Stage is called from three worker threads at once, commit only from the thread that called
    // Save. That is why the test locks around what stage collects but not around the list of
    // commits.
    WriteRecordsStaged([&](const TNimbDepFile& File, std::string_view) { return stage(File); },
                       [&](const TNimbDepFile& File, const std::string&) {
                         commit(File);
                         return 0;
                       },
                       [](const std::string&) {}, "", 3, state);
  }
};

TEST(StagedRecords, WorkersStageEveryRecordOnceAndCommitInListOrder) {
  TNimbDepFiles files;
  auto add = [&](const std::string& url) {
    auto file = std::make_unique<TNimbDepFile>(nullptr);
    file->SetOnlinePath(ansiToUtf16(url), u"text/html");
    files.Add(std::move(file));
  };
  // Eight folders of four files in a row, then files each in a folder of its own.
  for (int f = 0; f < 8; ++f)
    for (int k = 0; k < 4; ++k) add("http://site.test/f" + std::to_string(f) + "/p" + std::to_string(k) + ".html");
  // Together with the eight folders of four this makes 56 records in 32 folders.
  for (int k = 0; k < 24; ++k) add("http://site.test/g" + std::to_string(k) + "/p.html");
  auto folderOf = [](const TNimbDepFile& File) {
    const std::string& path = File.ConfinedPath();
    return path.substr(0, path.rfind('/'));
  };
  std::mutex lock;
  std::multiset<std::string> staged;
  std::vector<int64_t> committed;
  StagingTarget target;
  target.Files = &files;
  target.stage = [&](const TNimbDepFile& File) {
    // Keeps each worker busy for a moment, so that the staging of several records overlaps and
    // finishes out of list order.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> guard(lock);
    staged.insert(folderOf(File));
    // The token must not be empty: an empty one means that nothing was staged.
    return StagingTarget::TStaged{0, "token"};
  };
  target.commit = [&](const TNimbDepFile& File) { committed.push_back(File.Index); };
  target.Save();
  EXPECT_EQ(staged.size(), size_t(files.Count()));
  // Each of the 32 folders was visited, and the 56 calls counted above leave no room for a record
  // staged twice unless another was missed, which the commits below would show.
  EXPECT_EQ(std::set<std::string>(staged.begin(), staged.end()).size(), 8u + 24u);
  ASSERT_EQ(committed.size(), size_t(files.Count()));
  for (size_t i = 0; i < committed.size(); ++i) EXPECT_EQ(committed[i], int64_t(i));
}

TEST(ExportIcons, TheFiveIconsArePictures) {
  ResourceModule res;
  AddExportIcons(res);
  for (const char* icon : {"book.gif", "bookopen.gif", "minus.gif", "page.gif", "plus.gif"}) {
    std::string bytes;
    // A GIF begins with "GIF89a" and ends with the trailer byte 0x3B, which is ';', so the two
    // checks also catch a picture that was cut short.
    LoadResourceToStream(res, icon, bytes);
    EXPECT_EQ(bytes.substr(0, 6), "GIF89a") << icon;
    EXPECT_EQ(bytes.back(), ';') << icon;
  }
}

TEST_F(DeployManagerTest, HostilePathsNeverLeaveTheDestination) {
  makeManager();
  test::TempFolder out;
  TNimbStorageFolder& folder = manager->Folder();
  // The destination lies one level below the temporary folder, so a file that climbed out by one
  // step would land where the test can see it.
  folder.Destination = out.path() + "/inner";
  EXPECT_EQ(folder.WriteFile(u"..\\..\\evil.txt", "x"), 2);
  // The first ".." only cancels "a"; the second would leave the destination, so the path is
  // refused with 2 (failed) although it starts with a normal folder.
  EXPECT_EQ(folder.WriteFile(u"a/../../evil.txt", "x"), 2);
  // A leading separator does not make the path absolute: it is dropped, and the file is written
  // below the destination as etc/evil.txt.
  EXPECT_EQ(folder.WriteFile(u"/etc/evil.txt", "x"), 0);
  EXPECT_TRUE(std::filesystem::exists(out / "inner/etc/evil.txt"));
  EXPECT_FALSE(std::filesystem::exists(out / "evil.txt"));
  // The destination was set without a closing slash; writing has added it.
  EXPECT_EQ(folder.Destination, out.path() + "/inner/");
}

// A file is settled under its name while its progress report waits for the
// main thread, not after: the export thread does not wait twice per file.
TEST_F(DeployManagerTest, AFileIsSettledWhileItsReportIsShown) {
  for (int i = 0; i < 6; ++i)
    store("http://site.test/p" + std::to_string(i) + ".html", "text/html", "page " + std::to_string(i));
  makeManager();
  std::vector<bool> seen;
  manager->OnSaveProgress = [&](TNimbDeployManager*, const TNimbDepFile& File, const TNimbConnectionInfo&) {
    const std::filesystem::path file =
        std::filesystem::path(dir / "out") / "http-www.site.test" / ("p" + std::to_string(File.Index) + ".html");
    // The handler holds the main thread until the file appears. If the export thread settled a
    // file only after its report had returned, the wait would run to its two-second limit and
    // record false.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    seen.push_back(std::filesystem::exists(file));
  };
  exportFolder();
  EXPECT_TRUE(manager->Folder().Completed);
  EXPECT_EQ(seen, std::vector<bool>(6, true));
}

TEST_F(DeployManagerTest, CancelDuringAProgressEventReturnsAndStopsTheExport) {
  for (int i = 0; i < 50; ++i)
    store("http://site.test/p" + std::to_string(i) + ".html", "text/html", "page");
  makeManager();
  answer = mrYes;
  std::atomic<int> reports{0};
  manager->OnSaveProgress = [&](TNimbDeployManager* m, const TNimbDepFile&, const TNimbConnectionInfo&) {
    // Cancel waits for the export while the export may be waiting for this very handler, so it has
    // to return from here without a deadlock. No fourth report may follow.
    if (++reports == 3) m->Cancel();
  };
  const std::string out = exportFolder();
  EXPECT_EQ(reports, 3);
  EXPECT_FALSE(manager->Folder().Completed);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0], "Stop: Are you sure you want to cancel this operation");
  EXPECT_FALSE(std::filesystem::exists(out + "/http-www.site.test/p49.html"));
}

// Reports reach the main thread in batches ahead of the files: whenever Cancel
// comes, inside a report or from the main thread's queue after one, the files on
// disk are exactly those reported, with no temporary file beside them.
TEST_F(DeployManagerTest, AfterCancelTheFilesOnDiskAreExactlyTheReportedOnes) {
  constexpr int kCount = 300;
  for (int i = 0; i < kCount; ++i)
    store("http://site.test/p" + std::to_string(i) + ".html", "text/html", "page " + std::to_string(i));
  struct TCase {
    int At;       // the report that cancels
    bool Inside;  // in the report's handler, or queued by it
  };
  // Early, middle and late reports are tried, so that Cancel meets different amounts of staged but
  // uncommitted files. At counts from 1: a cancel inside report 33 leaves p0 to p32 on disk.
  for (const TCase c : {TCase{1, true}, TCase{3, true}, TCase{33, true}, TCase{140, true}, TCase{1, false},
                        TCase{33, false}, TCase{140, false}}) {
    SCOPED_TRACE(std::to_string(c.At) + (c.Inside ? " inside" : " queued"));
    makeManager();
    answer = mrYes;
    dialogs.clear();
    std::vector<int64_t> reported;
    manager->OnSaveProgress = [&](TNimbDeployManager* m, const TNimbDepFile& File, const TNimbConnectionInfo&) {
      reported.push_back(File.Index);
      if (int(reported.size()) != c.At) return;
      if (c.Inside)
        m->Cancel();
      else
        invoker.post([m] { m->Cancel(); });
    };
    test::TempFolder out;
    manager->StorageType = estFolder;
    manager->Folder().Destination = out.path() + "/";
    run();
    EXPECT_FALSE(manager->Folder().Completed);
    EXPECT_EQ(dialogs, std::vector<std::string>{"Stop: Are you sure you want to cancel this operation"});
    // A queued Cancel runs only when the main thread gets to it, and more reports may be shown
    // before that; the exact number is known only for a cancel inside the handler.
    if (c.Inside) {
      EXPECT_EQ(reported.size(), size_t(c.At));
    }
    ASSERT_GE(reported.size(), size_t(c.At));
    // The cancel must have come before the end, or the comparison with the disk below would have
    // no missing files to check.
    ASSERT_LT(reported.size(), size_t(kCount));
    for (size_t i = 0; i < reported.size(); ++i) ASSERT_EQ(reported[i], int64_t(i));
    for (int i = 0; i < kCount; ++i)
      EXPECT_EQ(std::filesystem::exists(out.path() + "/http-www.site.test/p" + std::to_string(i) + ".html"),
                size_t(i) < reported.size())
          << i;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out.path()))
      EXPECT_EQ(e.path().filename().string().find(".mvtmp"), std::string::npos) << e.path();
  }
}

TEST_F(DeployManagerTest, CancelAnsweredNoLetsTheExportFinish) {
  store(kIndex, "text/html", "x");
  makeManager();
  answer = mrNo;
  // Asks during the report of the only file. The answer No must leave the export untouched, so it
  // completes.
  manager->OnSaveProgress = [&](TNimbDeployManager* m, const TNimbDepFile&, const TNimbConnectionInfo&) {
    m->Cancel();
  };
  exportFolder();
  EXPECT_TRUE(manager->Folder().Completed);
}

TEST_F(DeployManagerTest, TheDefaultDestinationIsAFolderBesideTheProject) {
  makeManager();
  std::string value;
  manager->Folder().ProjectFileName = "/home/u/Sites/news.mrv";
  manager->Folder().GetDefaultDestination(value);
  // The project file's extension is dropped and a slash added: news.mrv gives the folder news/
  // beside it.
  EXPECT_EQ(value, "/home/u/Sites/news/");
  std::string caption;
  manager->Folder().GetOpenCaption(caption);
  // No Destination is assigned in this test, so the folder in the caption also comes from the
  // project's file name.
  EXPECT_EQ(caption, "Open \"/home/u/Sites/news/\" folder");
}

}  // namespace
}  // namespace mv
