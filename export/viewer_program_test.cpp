// The exported viewer program itself, started offscreen in its self-test mode.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "export/export_test_support.h"
#include "export/storage_exe.h"
#include "export/zip_check_test_support.h"
#include "foundation/system_helpers.h"

namespace mv {
namespace {

using test::ExportProject;

// code stays -1 when the program could not be started or did not exit normally.
struct RunResult {
  int code = -1;
  std::string out;
};

// Runs the viewer through the shell with the self-test switched on, so the password comes from the
// environment and no dialog waits for input. stderr is dropped, which leaves only the report lines
// in out.
RunResult runViewer(const std::string& program, const std::string& password) {
  const std::string cmd = "MIRRAVANE_VIEWER_SELFTEST=1 MIRRAVANE_VIEWER_PASSWORD=" + test::shellQuote(password) +
                          " QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1"
                          " QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu " +
                          test::shellQuote(program) + " 2>/dev/null";
  RunResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The exit status is known only after pclose has waited for the program; the output has been
  // read to its end before that.
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class ViewerProgramTest : public ExportProject {
protected:
  // Exports a small book whose parts each leave a line in the self-test's report: a page with a
  // sheet and an image, and a bookmarks page with one icon. An empty password exports it without
  // protection.
  std::string exportBook(const std::string& password) {
    store("http://site.test/index.html", std::string(kStoredHtmlContentType),
          page({"http://site.test/css/s.css", "http://site.test/img/a b.png"},
               "<html><head><title>Front caf\xe9</title><link rel=\"stylesheet\" href=\"" + ph(0) +
                   "\"></head><body><img src=\"" + ph(1) + "\"></body></html>"));
    store("http://site.test/css/s.css", "text/css", "body{color:red}");
    // Real image bytes taken from the source tree; the blank in the name makes the request arrive
    // percent-encoded.
    store("http://site.test/img/a b.png", "image/png",
          readAll(std::string(MV_SOURCE_DIR) + "/resources/export_icons/book.gif"));
    download->Settings().General.SetProjectName("My Book");
    makeManager();
    manager->SetIncludeBookmarks(true);
    manager->Bookmarks.WriteBookmarkPage = [](const TNimbDepFiles&) {
      return std::string("<html><body><img src=\"/995\"><a href=\"http-www.site.test/index.html\">i</a></body></html>");
    };
    manager->StorageType = estExe;
    // The folder that holds the plain viewer program, the one the last test starts directly.
    manager->ProgramFolder = MV_APP_DIR;
    manager->Exe().UsePassword = !password.empty();
    manager->Exe().Password = password;
    manager->Exe().Destination = dir / "book.exe";
    run();
    EXPECT_TRUE(manager->Exe().Completed);
    return dir / "book.exe";
  }
  static std::string readAll(const std::string& p) { return test::readAll(p); }
};

// One start of the program (WebEngine is slow to start): a wrong password is
// refused before anything is served, the right one shows the book.
TEST_F(ViewerProgramTest, APasswordThenTheStartPageItsSheetItsImageAndTheBookmarks) {
  const std::string book = exportBook("open sesame");
  // "open" is the beginning of the right password, so a partial match has to be refused as well.
  // Comparing the whole output shows that no path was served before the refusal.
  const RunResult wrong = runViewer(book, "open");
  EXPECT_EQ(wrong.code, 3);
  EXPECT_EQ(wrong.out, "password refused\n");
  const RunResult r = runViewer(book, "open sesame");
  // Exit code 0 means that both panes reported a successful load.
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("served /http-www.site.test/index.html\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("served /http-www.site.test/css/s.css\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("served /http-www.site.test/img/a b.png\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("served /Topic.htm\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("served /995\n"), std::string::npos) << r.out;
  // The page stores the letter as the single byte E9; read in the charset Serve names and printed
  // as UTF-8 it becomes C3 A9.
  EXPECT_NE(r.out.find("title Front caf\xc3\xa9\n"), std::string::npos) << r.out;
  // The window's title is the project name given to the export, not the title of the page.
  EXPECT_NE(r.out.find("window My Book\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("missing "), std::string::npos) << r.out;
}

// Without appended pages the book's constructor raises an error, so main returns 1 before any
// window is made. Its message goes to stderr, hence the empty output.
TEST_F(ViewerProgramTest, TheTemplateAloneRefusesToStart) {
  const RunResult r = runViewer(std::string(MV_APP_DIR) + "/mirravane-viewer", "");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace mv
