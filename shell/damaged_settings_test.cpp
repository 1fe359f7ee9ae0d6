// The main window's start with settings files that cannot be read or hold
// damaged list counts: it starts, says so once, and writes nothing over them.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/mem_ini.h"
#include "options/image_viewer.h"
#include "options/options.h"
#include "options/utility_apps.h"
#include "shell/main_form_test_support.h"
#include "shell/recent_files.h"
#include "shell/tips_form.h"
#include "shell/welcome_binding.h"

namespace {

namespace fs = std::filesystem;
using mv::test::MainFormTest;

// Adds the options file's path to the main window's fixture, so that a test can put its text there
// before the window is made.
class DamagedSettingsTest : public MainFormTest {
protected:
  std::string configFile() const { return dir / "config/config.dat"; }
};

// Each case makes the hive unreadable in another way, starts the window, changes a setting, closes
// everything and then looks whether the hive is still as it was.
TEST_F(DamagedSettingsTest, AnUnreadableRegistryHiveIsReportedAndTheProgramStartsWithDefaults) {
  // This text turns the tips off, so the ticked box expected below shows that the start used the
  // default and not these values.
  const std::string kept = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Mirravane\\TipsAndTricks]\r\n"
                           "\"ShowOnStartup\"=dword:00000000\r\n";
  struct Case {
    const char* name;
    int error;  // 0: the hive's name is a folder on disk
  };
  for (const Case& c : {Case{"no access", EACCES}, Case{"input/output error", EIO}, Case{"a folder", 0}}) {
    SCOPED_TRACE(c.name);
    mv::FakeFileLayer hiveFiles;
    std::string hive;
    if (c.error) {
      registry = std::make_unique<mv::RegistryStore>("/reg", &hiveFiles);
      hive = registry->hiveFile(mv::RegistryHive::CurrentUser);
      // The bytes are there and only reading them fails, so a write over them would show in the
      // comparison at the end.
      hiveFiles.putFile(hive, kept);
      hiveFiles.fail(mv::FakeFileLayer::Op::Read, hive, c.error);
    } else {
      // This case works on the real disk: a folder in the hive's place cannot be read as a file,
      // and the message is expected to carry the text of EISDIR.
      registry = std::make_unique<mv::RegistryStore>(dir / "folder-registry");
      hive = registry->hiveFile(mv::RegistryHive::CurrentUser);
      fs::create_directories(hive);
    }
    // Emptied for each case, so that the one message counted below belongs to this start.
    shown.clear();
    TMainForm* m = make();
    // Started, with the tips' default, and told once why the hive was not used.
    ASSERT_NE(m->TipsOfDay(), nullptr);
    EXPECT_TRUE(m->TipsOfDay()->ShowOnStartupChk->isChecked());
    ASSERT_EQ(shown.size(), 1u) << ::testing::PrintToString(shown);
    EXPECT_NE(shown[0].find(hive), std::string::npos) << shown[0];
    EXPECT_NE(shown[0].find(std::strerror(c.error ? c.error : EISDIR)), std::string::npos) << shown[0];
    // Closing the tips and the window writes nothing over the hive.
    m->TipsOfDay()->ShowOnStartupChk->setChecked(false);
    // The box was just unticked, so accepting leaves a changed setting to save; without it,
    // finding no writes would prove little.
    m->TipsOfDay()->accept();
    // Deleted before the checks, so that writes made during the close are counted too. The pointer
    // is cleared because the window it named is gone.
    delete main;
    main = nullptr;
    if (c.error) {
      EXPECT_EQ(hiveFiles.writes(hive), 0);
      EXPECT_EQ(hiveFiles.fileBytes(hive), kept);
    } else {
      EXPECT_TRUE(fs::is_directory(hive));
    }
  }
}

TEST_F(DamagedSettingsTest, ListCountsOfTheOptionsFileAreCappedByWhatItHolds) {
  const std::string project = dir / "shop.mrv";
  { std::ofstream(project) << "x"; }
  struct Case {
    const char* name;
    std::string text;
    size_t recent, browsers, filters;
  };
  // A count of 2000000000 must not become that many entries: with only File0 present the recent
  // list holds 1, the programs come to 2 and the filters to 1. Count=5 without any file name must
  // open nothing.
  const Case cases[] = {
      {"recent", "[Recent]\r\nCount=2000000000\r\nFile0=" + project + "\r\n", 1, 0, 0},
      {"auto-saved without files", "[FAutoSaved]\r\nCount=5\r\n", 0, 0, 0},
      {"programs", "[FExtBrowsers]\r\nCount_=2000000000\r\n0FCaption=Lynx\r\n", 0, 2, 0},
      {"image filters", "[FImageViewerFImageFilters]\r\nCount=2000000000\r\n", 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files.putFile(configFile(), c.text);
    shown.clear();
    TMainForm* m = make();
    auto* welcome = new TWelcomeBinding(*m, false);
    EXPECT_EQ(welcome->Recent().Items().size(), c.recent);
    // As size_t, a negative count would turn into a huge number and fail the comparison.
    EXPECT_EQ(size_t(m->NimbOptions().ExtBrowsers->Count()), c.browsers);
    EXPECT_EQ(size_t(m->NimbOptions().ImageViewer->ImageFilters.Count()), c.filters);
    // Nothing was opened, nothing was wrong.
    EXPECT_EQ(m->Documents().Count(), 0);
    // Unlike an unreadable hive, an overstated count is dealt with without a message.
    EXPECT_TRUE(shown.empty()) << ::testing::PrintToString(shown);
    delete main;
    main = nullptr;
  }
}

}  // namespace
