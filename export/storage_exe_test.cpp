/*
 * Exports small sites as viewer programs into a test folder and reads them back, first as numbered
 * resources and then through ViewerBook. A test stores its pages, adjusts the manager if it needs
 * to and calls exportExe, which makes a manager only when there is none yet. Write failures are
 * provoked with a file size limit and a preset dialog answer. The checks then look at Completed,
 * the destination file and any temporary folder left behind.
 */
#include "export/storage_exe.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <regex>

#include "export/export_test_support.h"
#include "export/viewer_book.h"
#include "foundation/system_helpers.h"

namespace mv {
namespace {

using test::ExportProject;
using test::readAll;

class StorageExeTest : public ExportProject {
protected:
  // Save starts from a copy of ProgramFolder + "/mirravane-viewer"; without this file it would end
  // before adding a single resource.
  void SetUp() override {
    ExportProject::SetUp();
    dir.write("prog/mirravane-viewer", kTemplate);
  }
  void storeSite(int pages = 3) {
    for (int i = 0; i < pages; ++i)
      store("http://site.test/p" + std::to_string(i) + ".html", "text/html", "<p>page " + std::to_string(i) + "</p>");
  }
  // A manager made earlier is reused, so a password or start page set on it applies to this run,
  // and a second call can export again under another name. An empty programFolder selects the one
  // SetUp filled.
  TNimbStorageExe& exportExe(const std::string& name = "book.exe", const std::string& programFolder = "") {
    if (!manager) makeManager();
    manager->StorageType = estExe;
    manager->ProgramFolder = programFolder.empty() ? dir / "prog" : programFolder;
    manager->Exe().Destination = dir / name;
    run();
    return manager->Exe();
  }
  std::string resource(uint32_t number, const std::string& name = "book.exe") {
    return ResourceFile(dir / name).Read(restable::kRtHtml, number).value_or("<none>");
  }
  // Save draws its temporary folder with this ending, so an empty list shows that the folder was
  // deleted again.
  std::vector<std::string> leftTemps() { return test::entriesEndingIn(dir / "cache", ".~exe"); }

  const std::string kTemplate = "VIEWER TEMPLATE";
};

TEST_F(StorageExeTest, TheIndexTextOfAProjectWithoutPassword) {
  storeSite();
  download->Settings().General.SetProjectName("News");
  TNimbStorageExe& exe = exportExe();
  EXPECT_TRUE(exe.Completed);
  EXPECT_EQ(resource(kResIndexText), "StartPage=http-www.site.test\\p0.html\r\nTitle=News\r\n");
  EXPECT_EQ(readAll(dir / "book.exe").substr(0, kTemplate.size()), kTemplate);
  struct stat st{};
  ASSERT_EQ(stat((dir / "book.exe").c_str(), &st), 0);
  // The temporary copy is made with mode 0700; 0755 is what CopyToDestination asks for in the last
  // step.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(leftTemps().empty());
  // The streamed message is evaluated only when the check fails, so dialogs[0] is not read from an
  // empty list.
  EXPECT_TRUE(dialogs.empty()) << dialogs[0];
}

// The password holds the 8-bit byte E9, and its signature must differ from that of plain "sesame".
// The pattern wants the signature on a line of its own, as the last one of the index text.
TEST_F(StorageExeTest, APasswordAddsItsSignature) {
  storeSite(1);
  makeManager();
  manager->Exe().UsePassword = true;
  manager->Exe().Password = "s\xe9same";
  exportExe();
  const std::string text = resource(kResIndexText);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("\r\nSignature=([0-9A-F]{32})\r\n$"))) << text;
  EXPECT_EQ(m[1].str(), ViewerSignature("s\xe9same"));
  EXPECT_EQ(ViewerSignature("s\xe9same"), ViewerSignature("s\xe9same"));
  EXPECT_NE(ViewerSignature("s\xe9same"), ViewerSignature("sesame"));
  EXPECT_NE(ViewerSignature(""), ViewerSignature(" "));
}

// A resource number is 2000 plus the list index. The search for entry 7 includes the line break
// before it, so "17=" could not match, and rfind with position 0 tests that the text begins with
// "0=".
TEST_F(StorageExeTest, RecordsAreNumberedFromTwoThousandAndIndexed) {
  storeSite(9);
  exportExe();
  EXPECT_EQ(resource(2007), "<p>page 7</p>");
  const std::string idx = resource(kResFileIndex);
  EXPECT_NE(idx.find("\r\n7=http-www.site.test\\p7.html\r\n"), std::string::npos) << idx;
  EXPECT_EQ(idx.rfind("0=", 0), 0u);
  EXPECT_EQ(resource(kResBookmarks), "<none>");
}

// IndexText takes the default page when it is a valid list index and entry 0 otherwise, so 2 gives
// p2.html and -1 gives p0.html.
TEST_F(StorageExeTest, TheStartPageIsTheDefaultPageElseTheFirst) {
  storeSite();
  makeManager();
  manager->SetDefaultHTMLPage(2);
  exportExe();
  EXPECT_EQ(resource(kResIndexText).rfind("StartPage=http-www.site.test\\p2.html\r\n", 0), 0u);
  manager->SetDefaultHTMLPage(-1);
  exportExe("b.exe");
  EXPECT_EQ(resource(kResIndexText, "b.exe").rfind("StartPage=http-www.site.test\\p0.html\r\n", 0), 0u);
}

// CR, LF and tab each become one space, which is why two spaces follow the "a". Left as they were,
// they would let a project name add a Signature line to the index text.
TEST_F(StorageExeTest, ANameWithLineBreaksStaysOneLine) {
  storeSite(1);
  download->Settings().General.SetProjectName("a\r\nSignature=00\tb");
  exportExe();
  EXPECT_EQ(resource(kResIndexText), "StartPage=http-www.site.test\\p0.html\r\nTitle=a  Signature=00 b\r\n");
}

// The 300000-byte page cannot be added under a limit of 100000. With OK the export goes on, and as
// an index line is written only after a successful add, entry 3 directly follows entry 1.
TEST_F(StorageExeTest, ASkippedRecordLeavesAGapInTheIndex) {
  storeSite(5);
  doc->SetContent(u"http://site.test/p2.html", std::string(300000, 'x'));  // too big below
  makeManager();
  answer = mrOk;
  {
    test::FileSizeLimit limit(100000);
    exportExe();
  }
  EXPECT_TRUE(manager->Exe().Completed);
  ASSERT_EQ(dialogs.size(), 1u) << ::testing::PrintToString(dialogs);
  EXPECT_EQ(dialogs[0], "Write error: Unable to write \"" + (dir / "book.exe") +
                            "/http-www.site.test\\p2.html\". Press OK if you want to continue or Cancel to abort");
  const std::string idx = resource(kResFileIndex);
  EXPECT_EQ(idx.find("2="), std::string::npos) << idx;
  EXPECT_NE(idx.find("1=http-www.site.test\\p1.html\r\n3=http-www.site.test\\p3.html\r\n"), std::string::npos);
  EXPECT_EQ(resource(2002), "<none>");
  EXPECT_EQ(resource(2003), "<p>page 3</p>");
}

// Cancel sets Stopped, so Save discards the update and skips the copy to the destination. The
// older book.exe therefore keeps its content.
TEST_F(StorageExeTest, CancelInTheDialogDiscardsTheWholeUpdate) {
  storeSite(3);
  doc->SetContent(u"http://site.test/p1.html", std::string(300000, 'x'));  // too big below
  dir.write("book.exe", "older");
  makeManager();
  answer = mrCancel;
  {
    test::FileSizeLimit limit(100000);
    exportExe();
  }
  EXPECT_FALSE(manager->Exe().Completed);
  EXPECT_EQ(readAll(dir / "book.exe"), "older");
  EXPECT_TRUE(leftTemps().empty());
}

// OK does not rescue a fixed resource: FixedFailed stays set and the update is discarded.
// "types.idx" is then not tried, hence exactly one dialog.
TEST_F(StorageExeTest, AFailedFileIndexFailsTheExport) {
  storeSite(3);
  makeManager();
  // Room for the template, "index.dat" (55 bytes) and the records (3 x 13), not
  // for "index.idx" (3 x 30).
  const rlim_t room = kTemplate.size() + 55 + 3 * 13 + 20;
  answer = mrOk;
  {
    // Only 20 spare bytes remain for an index of 3 x 30 = 90.
    test::FileSizeLimit limit(room);
    exportExe();
  }
  EXPECT_FALSE(manager->Exe().Completed);
  EXPECT_FALSE(std::filesystem::exists(dir / "book.exe"));
  ASSERT_EQ(dialogs.size(), 1u) << ::testing::PrintToString(dialogs);
  EXPECT_NE(dialogs[0].find("index.idx"), std::string::npos) << dialogs[0];
  EXPECT_TRUE(leftTemps().empty());
}

// Cancelling through the manager differs from Cancel in the write-error dialog: the update is
// still committed with its file index, and Completed is true. Only later records, such as 2029,
// are absent.
TEST_F(StorageExeTest, ManagerCancelKeepsTheRecordsSoFar) {
  storeSite(30);
  makeManager();
  cancelAtFifthReport();
  exportExe();
  EXPECT_TRUE(manager->Exe().Completed);
  ResourceFile file(dir / "book.exe");
  EXPECT_TRUE(file.Read(restable::kRtHtml, kResFileIndex));
  EXPECT_FALSE(file.Read(restable::kRtHtml, 2029));
  EXPECT_TRUE(leftTemps().empty());
}

// Copying the template throws, so no update begins; the temporary folder, already made by then,
// must still go.
TEST_F(StorageExeTest, WithoutTheViewerProgramNothingIsMade) {
  storeSite(1);
  exportExe("book.exe", dir / "nowhere");
  EXPECT_FALSE(manager->Exe().Completed);
  EXPECT_FALSE(std::filesystem::exists(dir / "book.exe"));
  EXPECT_TRUE(leftTemps().empty());
}

TEST_F(StorageExeTest, TheBookmarksPageIsResourceOneThousandOne) {
  storeSite(1);
  makeManager();
  manager->SetIncludeBookmarks(true);
  bool exe = false;
  manager->Bookmarks.WriteBookmarkPage = [&](const TNimbDepFiles& Files) {
    exe = Files.IsExe;
    return std::string("<html>marks</html>");
  };
  exportExe();
  EXPECT_TRUE(exe);
  EXPECT_EQ(resource(kResBookmarks), "<html>marks</html>");
}

// GetDefaultDestination also sets Destination, from which GetOpenCaption takes the file name, so
// the calls must stay in this order.
TEST_F(StorageExeTest, TheDefaultDestinationAndCaption) {
  makeManager();
  std::string value, caption;
  manager->Exe().ProjectFileName = "/home/u/Sites/news.mrv";
  manager->Exe().GetDefaultDestination(value);
  EXPECT_EQ(value, "/home/u/Sites/news.exe");
  manager->Exe().GetOpenCaption(caption);
  EXPECT_EQ(caption, "Launch \"news.exe\" ebook");
}

// ---- the viewer's side ----

class ViewerBookTest : public StorageExeTest {};

TEST_F(ViewerBookTest, ServesPathsFromTheFileIndex) {
  store("http://site.test/dir/caf\xe9 1.html", "text/html", "<p>cafe</p>");
  store("http://site.test/s.css", "text/css", "b{}");
  exportExe();
  ViewerBook book(dir / "book.exe");
  EXPECT_FALSE(book.NeedsPassword());
  EXPECT_EQ(book.Title(), "Untitled");
  // The file's name is readable: "caf\xC3\xA9 1.html".
  EXPECT_EQ(book.StartPath(), "/http-www.site.test/dir/caf%C3%A9%201.html");
  struct Case {
    std::string path;
    bool found;
    std::string mime;
  };
  // Slashes and backslashes are interchangeable and the leading slash is optional, but case
  // matters. The bookmarks page and "index.dat" are not reachable by their names.
  const Case cases[] = {
      {book.StartPath(), true, "text/html; charset=windows-1258"},
      {"/http-www.site.test\\dir\\caf%C3%A9%201.html", true, "text/html; charset=windows-1258"},
      {"http-www.site.test/s.css", true, "text/css"},
      {"/http-www.site.test/S.css", false, ""},
      {"/994", true, "image/gif"},
      {"/998", true, "image/gif"},
      {"/999", false, ""},
      {"/Topic.htm", false, ""},
      {"/index.dat", false, ""},
      {"/", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ViewerBook::Reply r = book.Serve(c.path);
    EXPECT_EQ(r.Found, c.found);
    EXPECT_EQ(r.MimeType, c.mime);
  }
  EXPECT_EQ(book.Serve("/http-www.site.test/s.css").Bytes, "b{}");
  EXPECT_EQ(book.Serve("/994").Bytes.substr(0, 3), "GIF");
}

// The lock covers built-in images such as "/994" as well as pages, and a wrong password leaves it
// closed.
TEST_F(ViewerBookTest, NothingIsServedBeforeThePassword) {
  storeSite(1);
  makeManager();
  manager->Exe().UsePassword = true;
  manager->Exe().Password = "right";
  exportExe();
  ViewerBook book(dir / "book.exe");
  EXPECT_TRUE(book.NeedsPassword());
  EXPECT_FALSE(book.Serve(book.StartPath()).Found);
  EXPECT_FALSE(book.Serve("/994").Found);
  EXPECT_FALSE(book.Unlock("wrong"));
  EXPECT_FALSE(book.Serve(book.StartPath()).Found);
  EXPECT_TRUE(book.Unlock("right"));
  EXPECT_TRUE(book.Serve(book.StartPath()).Found);
}

}  // namespace
}  // namespace mv
