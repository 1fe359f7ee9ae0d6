/*
 * Exercises the compiler finder dialog and its folder helpers against temporary folders holding
 * tiny fake programs. A scan is started with the dialog's own button, and the tests then pump
 * events until the scanner reports that it has stopped before they read the list and the buttons.
 * The cases cover which files are listed and accepted, stopping by button or by Escape, and how
 * the folder list is built. One case walks the machine's real folders and is skipped where chmcmd
 * is absent.
 */
#include "dialogs/compiler_finder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>

#include "dialogs/dialogs_test_support.h"
#include "foundation/main_thread_invoker.h"
#include "options/utility_apps.h"

namespace mv::test {
namespace {

using namespace std::chrono_literals;
using mv::dlg::compilerSearchFolders;

class CompilerFinderTest : public DialogTest {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    ASSERT_TRUE(tmp.isValid());
  }
  std::string path(const std::string& name) const { return tmp.path().toStdString() + "/" + name; }
  void program(const std::string& name, mode_t mode = 0755) {
    QDir().mkpath(QFileInfo(QString::fromStdString(path(name))).absolutePath());
    { std::ofstream(path(name)) << "#!/bin/sh\n"; }
    // The inner block above has closed the stream by now. Setting the mode separately makes it
    // exact, whatever the umask took away when the file was created.
    chmod(path(name).c_str(), mode);
  }
  // Runs a scan to its end and returns the list's lines.
  QStringList scan(TFindCompilerForm& f) {
    f.StartStopBtn->click();
    EXPECT_EQ(f.StartStopBtn->text(), "Stop");
    EXPECT_FALSE(f.CancelBtn->isEnabled());
    EXPECT_EQ(f.InfoPages->currentIndex(), 1);
    EXPECT_TRUE(pumpingWait([&] { return !f.Scanner.IsRunning(); }, 5s));
    QStringList lines;
    for (int i = 0; i < f.FilesListBox->count(); ++i) lines << f.FilesListBox->item(i)->text();
    // Sorted so that comparisons don't depend on the order in which the walk reports files.
    lines.sort();
    return lines;
  }

  QTemporaryDir tmp;
};

TEST_F(CompilerFinderTest, ListsExecutableCopiesAndAcceptsOnlyTheAdapter) {
  program("a/mirravane-chmc");
  program("a/sub/deeper/chmcmd");
  program("b/mirravane-chmc", 0644);  // not executable
  program("b/other");
  // The link's own name decides here: it must stay out of the list although its target is listed.
  ASSERT_EQ(symlink(path("a/mirravane-chmc").c_str(), path("b/link-to-adapter").c_str()), 0);
  ASSERT_EQ(symlink(path("a/mirravane-chmc").c_str(), path("b/chmcmd").c_str()), 0);  // a link counts as its file
  TFindCompilerForm f;
  f.show();
  // Replaces the folders the dialog filled in when it was shown, which keeps the scan inside the
  // temporary tree.
  f.Folders = {path("a"), path("b")};
  EXPECT_FALSE(f.OKBtn->isEnabled());
  const QStringList lines = scan(f);
  EXPECT_EQ(lines, (QStringList{QString::fromStdString(path("a/mirravane-chmc")),
                                QString::fromStdString(path("a/sub/deeper/chmcmd")),
                                QString::fromStdString(path("b/chmcmd"))}));
  EXPECT_EQ(f.StartStopBtn->text(), "Start");
  EXPECT_TRUE(f.CancelBtn->isEnabled());
  EXPECT_EQ(f.InfoPages->currentIndex(), 0);

  // When the option itself names chmcmd, lines ending in that name are acceptable too, so the
  // expectation below has to follow the option's value.
  const bool adapterIsOption = std::string(THTMLCompiler::CompilerFileName) == "chmcmd";
  for (int i = 0; i < f.FilesListBox->count(); ++i) {
    QListWidgetItem* item = f.FilesListBox->item(i);
    f.FilesListBox->setCurrentItem(item);
    const bool adapter = item->text().endsWith("/mirravane-chmc") || adapterIsOption;
    EXPECT_EQ(f.OKBtn->isEnabled(), adapter) << item->text().toStdString();
    EXPECT_EQ(f.SelectedFile().isEmpty(), !adapter);
  }
  // The loop above leaves the last row current, so the adapter's line is picked again before OK.
  f.FilesListBox->setCurrentRow(f.FilesListBox->row(
      f.FilesListBox->findItems(QString::fromStdString(path("a/mirravane-chmc")), Qt::MatchExactly)[0]));
  f.OKBtn->click();
  EXPECT_EQ(f.result(), QDialog::Accepted);
  EXPECT_EQ(f.SelectedFile().toStdString(), path("a/mirravane-chmc"));
}

TEST_F(CompilerFinderTest, FindsTheInstalledCompilerInTheUsualFolders) {
  if (access("/usr/bin/chmcmd", X_OK) != 0) GTEST_SKIP() << "fp-utils is not installed";
  TFindCompilerForm f;
  f.show();  // the usual folders
  ASSERT_FALSE(f.Folders.empty());
  EXPECT_TRUE(scan(f).contains("/usr/bin/chmcmd"));
}

TEST_F(CompilerFinderTest, ClosingDuringAScanStopsItKeepingTheLinesFound) {
  // With t itself this makes 61 folders, so a count below 61 at the end proves that the walk was
  // cut short.
  for (int i = 0; i < 60; ++i) QDir().mkpath(QString::fromStdString(path("t/f" + std::to_string(i))));
  program("t/mirravane-chmc");
  for (int way = 0; way < 2; ++way) {
    TFindCompilerForm f;
    f.show();
    f.Folders = {path("t")};
    int folders = 0;
    // The dialog's own handler is kept and called from the wrapper, so counting doesn't take its
    // progress display away.
    auto process = f.Scanner.OnProcess;
    f.Scanner.OnProcess = [&](TBaseScanner* s, int64_t c, int64_t z, const std::string& d, int64_t a, int64_t b) {
      ++folders;
      process(s, c, z, d, a, b);
    };
    f.StartStopBtn->click();
    ASSERT_TRUE(pumpingWait([&] { return folders >= 5; }, 5s));
    const auto start = std::chrono::steady_clock::now();
    if (way == 0) {
      f.StartStopBtn->click();  // Stop
      ASSERT_TRUE(pumpingWait([&] { return !f.Scanner.IsRunning(); }, 30s));
      EXPECT_EQ(f.StartStopBtn->text(), "Start");
    } else {
      // No events are pumped between the key and the checks: closing has to wait for the scan
      // itself.
      pressKey(&f, Qt::Key_Escape);
      EXPECT_FALSE(f.Scanner.IsRunning());
      EXPECT_FALSE(f.isVisible());
      EXPECT_EQ(f.result(), QDialog::Rejected);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // a hang
    EXPECT_LT(folders, 61);
  }
}

TEST_F(CompilerFinderTest, SearchFoldersAreRealAndEachOnce) {
  QDir().mkpath(QString::fromStdString(path("prog")));
  QDir().mkpath(QString::fromStdString(path("bin")));
  QDir().mkpath(QString::fromStdString(path("home/.local/bin")));
  ASSERT_EQ(symlink(path("bin").c_str(), path("binlink").c_str()), 0);
  // Of these entries only bin adds a folder: binlink resolves to bin, the relative, missing and
  // empty ones are left out, and prog is already listed as the program's folder.
  const std::string pathVar = path("bin") + ":" + path("binlink") + ":relative:" + path("missing") + "::" + path("prog");
  const std::vector<std::string> folders = compilerSearchFolders(path("prog"), pathVar, path("home"));
  std::vector<std::string> expected = {path("prog"), path("bin")};
  for (const char* fixed : {"/usr/local", "/opt"}) {
    // Resolved here as well, because either folder may be a link or absent on the test machine.
    char* real = realpath(fixed, nullptr);
    if (real) expected.push_back(real);
    free(real);
  }
  expected.push_back(path("home/.local/bin"));
  EXPECT_EQ(folders, expected);

  EXPECT_EQ(mv::dlg::shortFolderText(QString(49, 'a')), QString(49, 'a'));
  // 23 + 4 + 23 is 50 characters, the shortest text that gets cut; the 49 above stay whole.
  const QString longer = QString(23, 'a') + QString(4, 'm') + QString(23, 'z');
  EXPECT_EQ(mv::dlg::shortFolderText(longer), QString(23, 'a') + "...." + QString(23, 'z'));
  EXPECT_NE(mv::dlg::compilerMasks().find("mirravane-chmc"), std::string::npos);
  EXPECT_NE(mv::dlg::compilerMasks().find("chmcmd"), std::string::npos);
}

}  // namespace
}  // namespace mv::test
