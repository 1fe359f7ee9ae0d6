/*
 * Runs whole exports into ZIP archives and lets unzip, 7-Zip and Python judge what comes out, with
 * a folder export of the same site as the reference for names and bytes. exportTo builds a
 * manager, points it at a target and runs it; the Completed flag checked afterwards is read from
 * that manager. Tests that hook a callback or set more options call makeManager themselves and do
 * so before run.
 */
#include "export/storage_zip.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "export/export_test_support.h"
#include "export/storage_folder.h"
#include "export/zip_check_test_support.h"

namespace mv {
namespace {

using test::ExportProject;
using test::readAll;

class StorageZipTest : public ExportProject {
protected:
  // Stores four files, the number the archive checks count on: a page, a sheet, an image whose
  // name holds the 8-bit byte E9, and 300000 bytes of one letter. The number given to ph picks a
  // link from the list passed to page.
  void storeSite() {
    store("http://site.test/index.html", std::string(kStoredHtmlContentType),
          page({"http://site.test/s/style.css", "http://site.test/caf\xe9.png", "mailto:x@y.test"},
               "<link href=\"" + ph(0) + "\"><img src=\"" + ph(1) + "\"><a href=\"" + ph(2) + "\">m</a>"));
    store("http://site.test/s/style.css", "text/css",
          page({"http://site.test/caf\xe9.png"}, "b{background:url('" + ph(0) + "')}"));
    // The length is given because the fifth of the six bytes is zero, where a plain C string would
    // end.
    store("http://site.test/caf\xe9.png", "image/png", std::string("\x89PNG\0\xA4", 6));
    store("http://site.test/big.bin", "application/octet-stream", std::string(300000, 'z'));
  }
  std::string exportTo(TNimbStorageType type, const std::string& where, const std::string& password = "") {
    makeManager();
    manager->StorageType = type;
    manager->Folder().Destination = where + "/";
    manager->Zip().Destination = where;
    manager->Zip().UsePassword = !password.empty();
    manager->Zip().Password = password;
    run();
    return where;
  }
};

TEST_F(StorageZipTest, TheArchiveHoldsTheSameBytesAsTheFolderExport) {
  storeSite();
  const std::string folder = exportTo(estFolder, dir / "folder");
  EXPECT_TRUE(test::brokenLinks(folder).empty()) << ::testing::PrintToString(test::brokenLinks(folder));
  // The password's size goes into the archive's name: 0 gives site0.zip, which is extracted after
  // the loop, and the four bytes with an 8-bit letter give site4.zip.
  for (const std::string password : {"", "p\xe4ss"}) {
    const std::string zip = exportTo(estZip, dir / ("site" + std::to_string(password.size()) + ".zip"), password);
    EXPECT_TRUE(manager->Zip().Completed);
    EXPECT_TRUE(test::unzipTests(zip, password));
    EXPECT_TRUE(test::sevenZipTests(zip, password));
    EXPECT_TRUE(test::pythonMatches(zip, folder, password, 4));
    download->Ready.Clear();
    storeSite();
  }
  // Extracted, the archive's pages link to each other (a UTF-8 name read as
  // such).
  const std::string zip = dir / "site0.zip";
  ASSERT_EQ(test::runQuiet("unzip -q " + test::shellQuote(zip) + " -d " + test::shellQuote(dir / "x")), 0);
  EXPECT_TRUE(test::brokenLinks(dir / "x").empty()) << ::testing::PrintToString(test::brokenLinks(dir / "x"));
}

TEST_F(StorageZipTest, AnEmptyExportIsTheTwentyTwoByteArchive) {
  const std::string zip = exportTo(estZip, dir / "empty.zip");
  EXPECT_TRUE(manager->Zip().Completed);
  // Without entries the archive is its end record alone, 22 bytes (kEndSize).
  EXPECT_EQ(readAll(zip).size(), 22u);
}

TEST_F(StorageZipTest, AnArchiveThatCannotBeMadeIsNotReportedDone) {
  storeSite();
  dir.write("old.zip", "old");
  exportTo(estZip, dir / "no/such/folder/a.zip");
  EXPECT_FALSE(manager->Zip().Completed);
  ASSERT_EQ(dialogs.size(), 1u);
  // rfind from position 0 can match at the very start only, so this checks the prefix and leaves
  // the rest of the message open.
  EXPECT_EQ(dialogs[0].rfind("Write error: ", 0), 0u);
}

TEST_F(StorageZipTest, CancelKeepsAValidArchiveOfTheEntriesSoFar) {
  for (int i = 0; i < 30; ++i) store("http://site.test/p" + std::to_string(i) + ".html", "text/html", "page");
  makeManager();
  answer = mrYes;
  int reports = 0;
  manager->OnSaveProgress = [&](TNimbDeployManager* m, const TNimbDepFile&, const TNimbConnectionInfo&) {
    // Cancel is called from inside the fifth report, and the entry being reported still counts:
    // five of the thirty pages are expected below.
    if (++reports == 5) m->Cancel();
  };
  manager->StorageType = estZip;
  manager->Zip().Destination = dir / "c.zip";
  run();
  EXPECT_FALSE(manager->Zip().Completed);
  EXPECT_TRUE(test::unzipTests(dir / "c.zip"));
  EXPECT_TRUE(test::pythonMatches(dir / "c.zip", "", "", 5));
}

TEST_F(StorageZipTest, BookmarksAndIconsComeFirst) {
  storeSite();
  makeManager();
  manager->SetIncludeBookmarks(true);
  manager->Bookmarks.WriteBookmarkPage = [](const TNimbDepFiles&) { return std::string("<html>b</html>"); };
  manager->StorageType = estZip;
  manager->Zip().Destination = dir / "b.zip";
  run();
  EXPECT_TRUE(manager->Zip().Completed);
  // Ten entries: the four stored files, the bookmarks page and its five icons.
  EXPECT_TRUE(test::pythonMatches(dir / "b.zip", "", "", 10));
  EXPECT_TRUE(test::unzipTests(dir / "b.zip"));
}

TEST_F(StorageZipTest, TheDefaultDestinationAndCaption) {
  makeManager();
  std::string value, caption;
  manager->Zip().ProjectFileName = "/home/u/Sites/news.mrv";
  manager->Zip().GetDefaultDestination(value);
  EXPECT_EQ(value, "/home/u/Sites/news.zip");
  manager->Zip().GetOpenCaption(caption);
  EXPECT_EQ(caption, "Open \"/home/u/Sites/\" folder");
}

}  // namespace
}  // namespace mv
