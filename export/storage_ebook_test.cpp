/*
 * Exports small stored sites as help books and checks the project text, the dialogs, the resulting
 * file and that no temporary folder stays behind. Most tests run a shell script in place of the
 * compiler, which makes the project text readable and failures repeatable; those that need a real
 * chmcmd are skipped where it is not installed. The fixture's compiler object is handed to the
 * manager by pointer, so a test changes it before exportChm. The last tests drive the adapter
 * alone, first as a function, then as a program.
 */
#include "export/storage_ebook.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "export/chm_adapter.h"
#include "export/export_test_support.h"
#include "export/storage_folder.h"
#include "export/zip_check_test_support.h"
#include "options/utility_apps.h"

namespace mv {
namespace {

using test::ExportProject;
using test::readAll;
using test::shellQuote;

// The shell's own lookup along PATH decides, so a chmcmd outside PATH counts as not installed.
bool haveChmcmd() { return test::runQuiet("command -v chmcmd") == 0; }

class StorageEbookTest : public ExportProject {
protected:
  // The script copies the project to seen.hhp because Save deletes its temporary folder before a
  // test can look. Its output is just "ITSF....", which is enough since Save checks only the first
  // four bytes.
  void SetUp() override {
    ExportProject::SetUp();
    // A compiler that keeps the project it was given and makes a help file.
    dir.write("fake/compile", "#!/bin/sh\ncp \"$1\" " + shellQuote(dir / "seen.hhp") +
                                  "\nprintf 'ITSF....' > \"$(dirname \"$1\")/temp.chm\"\n");
    ::chmod((dir / "fake/compile").c_str(), 0755);
    compiler.FileName = dir / "fake/compile";
  }
  void storeSite(int pages = 3) {
    for (int i = 0; i < pages; ++i)
      store("http://site.test/p" + std::to_string(i) + ".html", "text/html", "<p>page " + std::to_string(i) + "</p>");
  }
  // A manager is made only when the test has not made one, so options set on it beforehand
  // survive. The export settings are applied anew on each call, which lets a test export twice or
  // under another compiler.
  TNimbStorageEbook& exportChm(const std::string& name = "book.chm") {
    if (!manager) makeManager();
    manager->StorageType = estEbook;
    manager->ProgramFolder = MV_APP_DIR;
    manager->Ebook().HTMLCompiler = &compiler;
    manager->Ebook().Destination = dir / name;
    run();
    return manager->Ebook();
  }
  // The suffix is the one Save gives its temporary folder; an empty result means the folder was
  // removed.
  std::vector<std::string> leftTemps() { return test::entriesEndingIn(dir / "cache", ".~chm"); }

  THTMLCompiler compiler;
};

// Compares the whole text, so the order of the lines and their CRLF ends are fixed too. With
// bookmarks and full search left off, neither of their lines may appear.
TEST_F(StorageEbookTest, TheProjectFileOfASmallProject) {
  storeSite(2);
  download->Settings().General.SetProjectName("Docs");
  EXPECT_TRUE(exportChm().Completed);
  EXPECT_EQ(readAll(dir / "seen.hhp"),
            "[OPTIONS]\r\nCompatibility=1.1 or later\r\nTITLE=Docs\r\nLanguage=0x409 English (United States)\r\n"
            "Default topic=http-www.site.test\\p0.html\r\n[Files]\r\nhttp-www.site.test\\p0.html\r\n"
            "http-www.site.test\\p1.html\r\n");
  EXPECT_EQ(readAll(dir / "book.chm"), "ITSF....");
  EXPECT_TRUE(leftTemps().empty());
}

// The options belong to the manager, so it is made before they are set. A rfind from position 0
// that gives 0 means the text starts with the expected lines. Page 2 names p2.html, and -1 falls
// back to p0.html in the second export.
TEST_F(StorageEbookTest, BookmarksFullSearchAndTheDefaultTopic) {
  storeSite(3);
  makeManager();
  manager->SetIncludeBookmarks(true);
  manager->Bookmarks.WriteSitemap = [](const TNimbDepFiles&) { return std::string("<ul></ul>"); };
  manager->SetDefaultHTMLPage(2);
  compiler.FullSearch = true;
  exportChm();
  EXPECT_EQ(readAll(dir / "seen.hhp")
                .rfind("[OPTIONS]\r\nCompatibility=1.1 or later\r\nContents file=Topic.hhc\r\nTITLE=Untitled\r\n"
                       "Full-text search=Yes\r\n",
                       0),
            0u);
  EXPECT_NE(readAll(dir / "seen.hhp").find("Default topic=http-www.site.test\\p2.html\r\n"), std::string::npos);
  manager->SetDefaultHTMLPage(-1);
  exportChm();
  EXPECT_NE(readAll(dir / "seen.hhp").find("Default topic=http-www.site.test\\p0.html\r\n"), std::string::npos);
}

// A count of 0 skips both the default topic and the file section, yet the compiler still runs, or
// there would be no seen.hhp. The CR and the LF in the project name each become a blank, so the
// rest of the name stays within the title and does not become an option of its own.
TEST_F(StorageEbookTest, AnEmptyListHasNoTopicAndNoFiles) {
  download->Settings().General.SetProjectName("a\r\nCompiled file=/x.chm");
  exportChm();
  EXPECT_EQ(readAll(dir / "seen.hhp"),
            "[OPTIONS]\r\nCompatibility=1.1 or later\r\nTITLE=a  Compiled file=/x.chm\r\n"
            "Language=0x409 English (United States)\r\n");
}

// The compiler object is set but its file name is empty, which counts as no compiler. Only the one
// dialog appears, with no compile error after it.
TEST_F(StorageEbookTest, NoCompilerChosen) {
  storeSite(1);
  compiler.FileName.clear();
  EXPECT_FALSE(exportChm().Completed);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0],
            "Missing Compiler: There is no HTML Help compiler selected. Please go to Options > Export and follow the "
            "wizard that will guide you through the configuration process.");
  EXPECT_FALSE(std::filesystem::exists(dir / "book.chm"));
  EXPECT_TRUE(leftTemps().empty());
}

TEST_F(StorageEbookTest, AFailingCompilerIsACompileError) {
  storeSite(1);
  // Exit code 217 and an empty file, as chmcmd leaves one; then a missing program.
  dir.write("fake/fail", "#!/bin/sh\n: > \"$(dirname \"$1\")/temp.chm\"\nexit 217\n");
  ::chmod((dir / "fake/fail").c_str(), 0755);
  dir.write("fake/empty", "#!/bin/sh\n: > \"$(dirname \"$1\")/temp.chm\"\n");
  ::chmod((dir / "fake/empty").c_str(), 0755);
  // Each program fails a different check: the first by its exit code, the second by an empty file
  // despite exit code 0, the third because there is nothing to run. All must end in the same
  // dialog. The dialogs are cleared each round because the whole list is compared.
  for (const std::string program : {"fake/fail", "fake/empty", "fake/none"}) {
    SCOPED_TRACE(program);
    dialogs.clear();
    compiler.FileName = dir / program;
    EXPECT_FALSE(exportChm().Completed);
    EXPECT_EQ(dialogs, std::vector<std::string>{"Compile Error: Error compiling the HTML Help. Please go to Options "
                                                "dialog and select other compiler."});
    EXPECT_FALSE(std::filesystem::exists(dir / "book.chm"));
    EXPECT_TRUE(leftTemps().empty());
  }
}

TEST_F(StorageEbookTest, AFailingChmcmdBehindTheAdapterIsACompileError) {
  storeSite(1);
  dir.write("bin/chmcmd", "#!/bin/sh\n: > temp.chm\nexit 217\n");
  ::chmod((dir / "bin/chmcmd").c_str(), 0755);
  // Kept as a string of its own, since the pointer from getenv may not outlive the setenv below.
  const std::string oldPath = getenv("PATH");
  setenv("PATH", ((dir / "bin") + ":" + oldPath).c_str(), 1);
  // This path only selects the adapter by its last part. The adapter, a child process, inherits
  // PATH and so meets the failing script first.
  compiler.FileName = "/usr/bin/chmcmd";
  const bool completed = exportChm().Completed;
  // PATH is put back before the checks, so the later tests find the usual programs whatever the
  // outcome here.
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_FALSE(completed);
  EXPECT_EQ(dialogs, std::vector<std::string>{"Compile Error: Error compiling the HTML Help. Please go to Options "
                                              "dialog and select other compiler."});
  EXPECT_FALSE(std::filesystem::exists(dir / "book.chm"));
  EXPECT_TRUE(leftTemps().empty());
}

// A cancelled export still completes with the pages written until then. The test asks only that
// the fourth page is listed and the thirtieth is not, without fixing the exact record at which the
// export ends.
TEST_F(StorageEbookTest, CancelCompilesTheFilesSoFar) {
  storeSite(30);
  makeManager();
  cancelAtFifthReport();
  EXPECT_TRUE(exportChm().Completed);
  const std::string seen = readAll(dir / "seen.hhp");
  EXPECT_NE(seen.find("p3.html\r\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("p29.html"), std::string::npos) << seen;
  EXPECT_TRUE(leftTemps().empty());
}

// Nothing is exported: CompilerProgram reads the file name at each call, so changing it between
// the two calls is enough. A compiler of another name is returned as it stands.
TEST_F(StorageEbookTest, ChmcmdRunsThroughTheAdapter) {
  compiler.FileName = "/usr/bin/chmcmd";
  makeManager();
  manager->ProgramFolder = MV_APP_DIR;
  manager->Ebook().HTMLCompiler = &compiler;
  EXPECT_EQ(manager->Ebook().CompilerProgram(), std::string(MV_APP_DIR) + "/mirravane-chmc");
  compiler.FileName = "/opt/other/hhc";
  EXPECT_EQ(manager->Ebook().CompilerProgram(), "/opt/other/hhc");
}

TEST_F(StorageEbookTest, ARealCompileHoldsThePagesOfTheFolderExport) {
  if (!haveChmcmd()) GTEST_SKIP() << "chmcmd is not installed";
  store("http://site.test/index.html", std::string(kStoredHtmlContentType),
        page({"http://site.test/css/s.css", "http://site.test/img/b.png"},
             "<html><head><title>T</title><link href=\"" + ph(0) + "\"></head><body><img src=\"" + ph(1) +
                 "\">caf\xe9</body></html>"));
  store("http://site.test/css/s.css", "text/css", "body{color:red}");
  // The length is given because the bytes contain a zero, at which a plain C string would end.
  store("http://site.test/img/b.png", "image/png", std::string("\x89PNG\r\n\0\1", 8));
  // The name tries to bring in an output line of its own; were it taken as an option, the book
  // would land in evil.chm.
  download->Settings().General.SetProjectName("Docs\r\nCompiled file=" + (dir / "evil.chm"));
  compiler.FileName = "/usr/bin/chmcmd";
  EXPECT_TRUE(exportChm().Completed) << ::testing::PrintToString(dialogs);
  EXPECT_FALSE(std::filesystem::exists(dir / "evil.chm"));
  EXPECT_TRUE(leftTemps().empty());

  // The same project is exported again as a folder, which serves as the reference: every extracted
  // file must match it byte for byte.
  manager->StorageType = estFolder;
  manager->Folder().Destination = dir / "folder/";
  run();
  ASSERT_EQ(test::runQuiet("extract_chmLib " + shellQuote(dir / "book.chm") + " " + shellQuote(dir / "x")), 0);
  for (const char* file : {"http-www.site.test/index.html", "http-www.site.test/css/s.css",
                           "http-www.site.test/img/b.png"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(readAll(dir / ("x/" + std::string(file))), readAll(dir / ("folder/" + std::string(file))));
  }
  // The script reads title and home page back from the compiled book. The title must hold the line
  // break as two blanks, and the home page has forward slashes although the project file lists
  // backslashes. A failed assert ends Python with a nonzero exit code, which the check below sees.
  const std::string script =
      "import sys, chm.chm as c\nf = c.CHMFile()\nassert f.LoadCHM(sys.argv[1])\n"
      "assert f.title == b'Docs  Compiled file=' + sys.argv[2].encode(), f.title\n"
      "assert f.home == b'/http-www.site.test/index.html', f.home\n";
  EXPECT_EQ(test::runQuiet("/usr/bin/python3 -c " + shellQuote(script) + " " + shellQuote(dir / "book.chm") + " " +
                           shellQuote(dir / "evil.chm")),
            0);
}

TEST_F(StorageEbookTest, PagesWithNonAsciiNamesAreInsideTheChm) {
  if (!haveChmcmd()) GTEST_SKIP() << "chmcmd is not installed";
  // The escapes spell two characters of three UTF-8 bytes each; the exported file name must hold
  // those bytes and not the percent signs.
  const std::string sun = "http://site.test/uni/%E6%97%A5%E6%9C%AC.html";
  store("http://site.test/index.html", std::string(kStoredHtmlContentType),
        page({sun}, "<html><body><a href=\"" + ph(0) + "\">sun</a></body></html>"));
  store(sun, std::string(kStoredHtmlContentType), "<html><body>\xe6\x97\xa5</body></html>");
  compiler.FileName = "/usr/bin/chmcmd";
  EXPECT_TRUE(exportChm().Completed) << ::testing::PrintToString(dialogs);
  manager->StorageType = estFolder;
  manager->Folder().Destination = dir / "folder/";
  run();
  ASSERT_EQ(test::runQuiet("extract_chmLib " + shellQuote(dir / "book.chm") + " " + shellQuote(dir / "x")), 0);
  // The name as the characters it spells.
  const std::string name = "http-www.site.test/uni/\xE6\x97\xA5\xE6\x9C\xAC.html";
  // Makes sure that the folder export produced the page under this name before it serves as the
  // reference.
  ASSERT_TRUE(std::filesystem::exists(dir / ("folder/" + name)));
  EXPECT_EQ(readAll(dir / ("x/" + name)), readAll(dir / ("folder/" + name)));
}

TEST_F(StorageEbookTest, AFileThatCannotBeWrittenIsLeftOutAndTheRestCompiles) {
  if (!haveChmcmd()) GTEST_SKIP() << "chmcmd is not installed";
  storeSite(3);
  doc->SetContent(u"http://site.test/p1.html", std::string(300000, 'x'));  // too big below
  compiler.FileName = "/usr/bin/chmcmd";
  makeManager();
  // Answers the write error's dialog so that the export goes on with the remaining pages.
  answer = mrOk;
  {
    // The page of 300000 bytes exceeds the limit of 100000, while the others are tiny. The limit
    // ends with this block, so the extraction below runs without it.
    test::FileSizeLimit limit(100000);
    exportChm();
  }
  EXPECT_TRUE(manager->Ebook().Completed) << ::testing::PrintToString(dialogs);
  // One dialog means that the write error was reported and no compile error followed: the
  // unwritten page was not listed, so the compiler did not look for it.
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].rfind("Write error: Unable to write \"", 0), 0u) << dialogs[0];
  ASSERT_EQ(test::runQuiet("extract_chmLib " + shellQuote(dir / "book.chm") + " " + shellQuote(dir / "x")), 0);
  EXPECT_EQ(readAll(dir / "x/http-www.site.test/p2.html"), "<p>page 2</p>");
  EXPECT_FALSE(std::filesystem::exists(dir / "x/http-www.site.test/p1.html"));
}

// No export runs and no destination is set. The default keeps the folder and the stem of the
// project file and changes only the extension.
TEST_F(StorageEbookTest, TheDefaultDestinationAndCaption) {
  makeManager();
  std::string value, caption;
  manager->Ebook().ProjectFileName = "/home/u/Sites/news.mrv";
  manager->Ebook().GetDefaultDestination(value);
  EXPECT_EQ(value, "/home/u/Sites/news.chm");
  manager->Ebook().GetOpenCaption(caption);
  EXPECT_EQ(caption, "Open \"news.chm\" ebook");
}

// ---- the adapter ----

TEST(ChmAdapterTest, TheOutputIsTheAdaptersAndEveryFileLiesInside) {
  test::TempFolder dir;
  dir.write("p/a.html", "a");
  dir.write("p/sub/b.html", "b");
  dir.write("p/Topic.hhc", "t");
  dir.write("outside.html", "o");
  // The link lies in the project folder by name, but its target lies outside, so a check of the
  // path's text alone would let it through.
  std::filesystem::create_symlink(dir / "outside.html", dir / "p/link.html");
  const std::string folder = dir / "p";
  // The output line is given in two spellings, to show that neither case nor blanks around the
  // equals sign keep it. The file list mixes two good entries with a parent path, an absolute
  // path, a link, a missing file and a folder.
  const AdaptedHelpProject a = AdaptHelpProject(
      "[OPTIONS]\r\nCompatibility=1.1 or later\r\nCompiled file=/tmp/elsewhere.chm\r\ncompiled FILE = x.chm\r\n"
      "Contents file=Topic.hhc\r\nTITLE=Docs\r\nError log file=/tmp/log\r\nDefault topic=sub\\b.html\r\n"
      "[Files]\r\na.html\r\nsub\\b.html\r\n..\\outside.html\r\n/etc/passwd\r\nlink.html\r\nmissing.html\r\n"
      "sub\r\n[WINDOWS]\r\nmain=x\r\n",
      folder, "/out/temp.chm");
  EXPECT_EQ(a.Text,
            "[OPTIONS]\r\nCompiled file=/out/temp.chm\r\nCompatibility=1.1 or later\r\nContents file=Topic.hhc\r\n"
            "TITLE=Docs\r\nDefault topic=sub/b.html\r\n[FILES]\r\na.html\r\nsub/b.html\r\n");
  // Rejected lines are returned as they were written and in input order, including the header and
  // content of a section that is not kept.
  EXPECT_EQ(a.Dropped,
            (std::vector<std::string>{"Compiled file=/tmp/elsewhere.chm", "compiled FILE = x.chm",
                                      "Error log file=/tmp/log", "..\\outside.html", "/etc/passwd", "link.html",
                                      "missing.html", "sub", "[WINDOWS]", "main=x"}));
  // Without an options section one is still put first, since the output line needs it; bare LF
  // line ends are accepted and become CRLF.
  EXPECT_EQ(AdaptHelpProject("[FILES]\na.html\n", folder, "/o.chm").Text,
            "[OPTIONS]\r\nCompiled file=/o.chm\r\n[FILES]\r\na.html\r\n");
}

TEST(ChmAdapterTest, AFailingChmcmdLeavesNoOutput) {
  test::TempFolder dir;
  dir.write("bin/chmcmd", "#!/bin/sh\n: > temp.chm\nexit 217\n");
  ::chmod((dir / "bin/chmcmd").c_str(), 0755);
  dir.write("p/a.html", "a");
  dir.write("p/temp.hhp", "[OPTIONS]\r\nTITLE=x\r\n[FILES]\r\na.html\r\n");
  const std::string path = (dir / "bin") + ":" + getenv("PATH");
  // PATH is set for this one command only, so the test's own environment stays as it was.
  const std::string run = "PATH=" + shellQuote(path) + " " + shellQuote(std::string(MV_APP_DIR) + "/mirravane-chmc") +
                          " " + shellQuote(dir / "p/temp.hhp");
  // The exit code of chmcmd is passed on unchanged, and the empty file it left must be gone.
  EXPECT_EQ(test::runQuiet(run), 217);
  EXPECT_FALSE(std::filesystem::exists(dir / "p/temp.chm"));
  // Exit code 0 without a help file is a failure too.
  dir.write("bin/chmcmd", "#!/bin/sh\necho nothing > temp.chm\n");
  EXPECT_EQ(test::runQuiet(run), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "p/temp.chm"));
  // Started without a project file, the adapter ends with 2, apart from the 1 for a compile that
  // gave no help file.
  EXPECT_EQ(test::runQuiet(shellQuote(std::string(MV_APP_DIR) + "/mirravane-chmc")), 2);
}

}  // namespace
}  // namespace mv
