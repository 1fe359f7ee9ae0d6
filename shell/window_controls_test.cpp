/*
 * Checks that column and tab widths survive a save and a reload, and that a missing, damaged or
 * unreadable file costs no more than the values it spoils. The tests work on real files in
 * temporary folders and take view names and defaults from ControlsViews(), as callers of the class
 * do. The last test is separate and checks the starting state of a new project's options.
 */
#include "shell/window_controls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "foundation/temp_folder_test_support.h"
#include "shell/www_options.h"

namespace mv {
namespace {

// Reads a view's widths with the defaults listed for it; a name that is not in the table gives an
// empty vector.
std::vector<int> widthsOf(const TWindowControls& c, const char* tree) {
  for (const auto& v : ControlsViews())
    if (std::string_view(v.TreeName) == tree) return c.ColumnWidths(v.TreeName, v.Widths);
  return {};
}

TEST(WindowControls, LivesBesideTheConfigFile) {
  EXPECT_EQ(TWindowControls::FileNameBeside("/home/u/.config/Mirravane/config.dat"),
            "/home/u/.config/Mirravane/controls.dat");
}

TEST(WindowControls, AMissingFileGivesTheDefaults) {
  test::TempFolder dir;
  TWindowControls c(dir / "controls.dat");
  EXPECT_EQ(widthsOf(c, "ReadyTree"), (std::vector<int>{400, 70, 70, 300}));
  EXPECT_EQ(widthsOf(c, "InProgressTree"), (std::vector<int>{400, 70, 70, 70, 70, 70, 70, 150}));
  EXPECT_EQ(widthsOf(c, "QueueTree"), (std::vector<int>{400, 70, 300}));
  EXPECT_EQ(widthsOf(c, "FailedTree"), (std::vector<int>{400, 70, 70, 150}));
  EXPECT_EQ(widthsOf(c, "IgnoredTree"), (std::vector<int>{400, 150, 70, 150}));
  EXPECT_EQ(c.ViewTabWidth(), 300);
}

TEST(WindowControls, SavedWidthsHoldAllTwentyFourKeysAndReadBack) {
  test::TempFolder dir;
  // The folder "sub" does not exist yet, so Save has to create it.
  const std::string file = dir / "sub/controls.dat";
  {
    TWindowControls c(file);
    // Counts on across the views so that no two columns share a width and a mixed-up key would
    // show: ReadyTree gets 10 to 13, InProgressTree 14 to 21 and QueueTree 22 to 24.
    int w = 10;
    for (const auto& v : ControlsViews()) {
      std::vector<int> widths;
      for (size_t i = 0; i < v.Widths.size(); ++i) widths.push_back(w++);
      c.SetColumnWidths(v.TreeName, widths);
    }
    c.SetViewTabWidth(240);
    ASSERT_TRUE(c.Save());
  }
  TWindowControls c(file);
  // 4 + 8 + 3 + 4 + 4 columns make 23 keys, and the tab width is the last.
  EXPECT_EQ(c.Ini().keyCount("Controls"), 24u);
  EXPECT_EQ(c.Ini().readInteger("Controls", "ReadyTree0", 0), 10);
  EXPECT_EQ(widthsOf(c, "QueueTree"), (std::vector<int>{22, 23, 24}));
  EXPECT_EQ(c.ViewTabWidth(), 240);
}

TEST(WindowControls, DamagedValuesFallBackToTheirDefaults) {
  test::TempFolder dir;
  const std::string file = dir / "controls.dat";
  // One bad value of each kind: a word, a number with a tail, nothing and a lone sign. ReadyTree3
  // is good and must survive among them, despite the stray line before the section and the bytes
  // after it that are not UTF-8.
  std::ofstream(file) << "garbage line\n[Controls]\nReadyTree0=wide\nReadyTree1=12x\nReadyTree2=\n"
                         "ReadyTree3=55\nViewTabContainer=-\n\xff\xfe";
  TWindowControls c(file);
  EXPECT_EQ(widthsOf(c, "ReadyTree"), (std::vector<int>{400, 70, 70, 55}));
  EXPECT_EQ(c.ViewTabWidth(), 300);
}

TEST(WindowControls, AnUnreadableFileGivesTheDefaultsAndAFailedSaveIsReported) {
  test::TempFolder dir;
  std::filesystem::create_directories(dir / "controls.dat");  // a folder in its place
  TWindowControls c(dir / "controls.dat");
  EXPECT_EQ(c.ViewTabWidth(), 300);
  // The folder that holds the name can't be replaced by a file, and Save turns the failure into
  // false instead of an exception.
  EXPECT_FALSE(c.Save());
}

TEST(WWWOptions, ANewProjectStartsReadyWithSavingAndClosingAllowed) {
  TWWWOptions o;
  const std::vector<std::pair<const char*, bool>> flags = {
      {"FileSave", o.FileSave()},
      {"FileSaveAs", o.FileSaveAs()},
      {"FileClose", o.FileClose()},
      {"EditDelete", o.EditDelete()},
      {"FilePassProtect", o.FilePassProtect()},
      {"EditCut", o.EditCut()},
      {"EditCopy", o.EditCopy()},
      {"EditPaste", o.EditPaste()},
      {"EditFindContent", o.EditFindContent()},
      {"EditFindFilesAndFolder", o.EditFindFilesAndFolder()},
      {"ViewProperties", o.ViewProperties()},
      {"ViewStatus", o.ViewStatus()},
      {"DownloadResume", o.DownloadResume()},
      {"Export", o.Export()},
      {"DownloadPause", o.DownloadPause()},
      {"ViewWizard", o.ViewWizard()},
      {"ProgressVisible", o.ProgressVisible()},
      {"ProjectTreeVisible", o.ProjectTreeVisible()},
      {"DownloadInfoVisible", o.DownloadInfoVisible()},
  };
  // Lists the flags that start switched off; a flag missing here is expected to be on.
  const std::set<std::string> off = {"EditDelete", "EditCut",       "EditCopy",
                                     "EditPaste",  "DownloadPause", "ProgressVisible"};
  for (const auto& [name, value] : flags) EXPECT_EQ(value, !off.count(name)) << name;
  EXPECT_EQ(o.StatusText(), "Status : Ready");
  EXPECT_EQ(o.ProgressText(), "");
  EXPECT_EQ(o.ProgressPosition(), 0);
  EXPECT_EQ(o.MainForm(), nullptr);
  EXPECT_FALSE(o.OnEditExecute());
}

}  // namespace
}  // namespace mv
