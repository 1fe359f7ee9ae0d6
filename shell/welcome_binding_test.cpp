/*
 * Drives a real main window with a welcome binding in a temporary folder and checks the recent
 * files, the about box and the quick-help window. A test that needs projects or an options file
 * writes them first and then calls make(), since the list is expected to be filled once make()
 * returns. After that it works through menu actions and the document list, and compares three
 * views of one state: the list in memory, the Recent menu and config.dat read again from disk.
 * Projects load asynchronously, so events are pumped before the result is looked at.
 */
#include "shell/welcome_binding.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QGroupBox>
#include <QMenu>
#include <filesystem>
#include <fstream>

#include "document/project_file.h"
#include "document/project_format.h"
#include "engine/crawl_test_fakes.h"
#include "foundation/ansi.h"
#include "foundation/mem_ini.h"
#include "foundation/message_dlg.h"
#include "foundation/temp_folder_test_support.h"
#include "foundation/ui/ui_test_support.h"
#include "platform/registry_store.h"
#include "platform/test_support.h"
#include "shell/about_form.h"
#include "shell/main_form.h"
#include "shell/quick_help.h"
#include "shell/recent_files.h"
#include "shell/welcome_page.h"
#include "shell/welcome_test_support.h"
#include "storage/vault_storage.h"

namespace {

// make() is called by the test itself, after the files it wants the window to find. The binding
// belongs to the window, so the fixture deletes main alone.
class WelcomeBindingTest : public mv::test::UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    for (const char* var : {"XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR", "XDG_STATE_HOME", "XDG_DATA_HOME"})
      env.push_back(std::make_unique<mv::test::EnvGuard>(var, (dir / var).c_str()));
    // Message boxes are answered with OK at once, so that no test stops to wait for a click.
    mv::setMessageDlgPresenter([](const std::string&, uint8_t, uint16_t, int32_t, const std::string&, bool&) {
      return uint16_t(mv::mrOk);
    });
    registry = std::make_unique<mv::RegistryStore>(dir / "registry");
  }
  void TearDown() override {
    // The window goes first: it was given a plain pointer to registry, which is a member and lives
    // until the fixture is destroyed. After a test that deleted the window itself, main is null
    // and this does nothing.
    delete main;
    mv::setMessageDlgPresenter({});
    UiTest::TearDown();
  }
  std::string project(const std::string& name) {
    mv::MemIni ini;
    ini.writeString("FGeneral", "FProjectName", name);
    return mv::test::writeTestProject(dir / name, ini);
  }
  // Attach: new projects get their numbered Untitled file, as in the program.
  TMainForm* make(bool Attach = false) {
    TMainFormEnvironment e;
    e.Options.ConfigFolder = dir / "config";
    e.Options.Registry = registry.get();
    e.Options.IsAdministrator = [] { return false; };
    auto& d = e.Documents;
    // The process id spreads parallel runs over different ports: id 45678 gives 26000 + 5678 =
    // 31678 as the first port and 33678 as the last. The highest possible pair is 45999 and 47999.
    d.Server.FirstPort = 26000 + int(getpid() % 20000);
    d.Server.LastPort = d.Server.FirstPort + 2000;
    d.Server.AdapterPresent = [] { return true; };
    d.MakeAutoSaveTimer = [] { return std::make_unique<mv::test::NullTimer>(); };
    d.ControlsFile = dir / "controls.dat";
    d.AttachDocument = Attach;
    e.TemplatesFolder = dir / "templates/";
    e.AdapterPresent = [] { return true; };
    // No dialog is shown: its class name is noted and the answer is Accepted, which lets a test
    // check which box was asked for.
    e.ExecDialog = [this](QDialog& dialog) {
      dialogs.push_back(dialog.metaObject()->className());
      return int(QDialog::Accepted);
    };
    e.InstallOptionWindows = false;
    main = new TMainForm(std::move(e));
    binding = new TWelcomeBinding(*main, false);
    return main;
  }
  mv::MemIni savedConfig() const {
    mv::MemIni ini;
    ini.loadFromBytes(mv::test::readFile(dir / "config/config.dat"));
    return ini;
  }

  mv::test::TempFolder dir;
  std::vector<std::unique_ptr<mv::test::EnvGuard>> env;
  std::unique_ptr<mv::RegistryStore> registry;
  std::vector<std::string> dialogs;
  TMainForm* main = nullptr;
  TWelcomeBinding* binding = nullptr;
};

TEST_F(WelcomeBindingTest, RecentFilesFollowTheProjectsAndTheOptionsFile) {
  const std::string shop = project("shop.mrv"), blog = project("blog.mrv");
  std::filesystem::create_directories(dir / "config");
  // gone.mrv is listed but not made, so three entries in the file must give a list of two.
  std::ofstream(dir / "config/config.dat") << "[Recent]\nCount=3\nFile0=" << shop << "\nFile1=" << dir / "gone.mrv"
                                           << "\nFile2=" << blog << "\n";
  make();
  EXPECT_EQ(binding->Recent().Items(), (std::vector<std::string>{shop, blog}));
  QMenu* menu = main->findChild<QMenu*>("RecentMenu");
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_TRUE(binding->Panel()->isVisibleTo(main));

  // Opening from the menu takes the project out of the list; the options file
  // keeps it first, so that a program killed with it open still lists it.
  menu->actions()[0]->trigger();
  ASSERT_TRUE(mv::test::pumpEventsUntil([&] { return !main->Loading(); }, std::chrono::seconds(10)));
  ASSERT_EQ(main->Documents().Count(), 1);
  EXPECT_EQ(binding->Recent().Items(), std::vector<std::string>{blog});
  EXPECT_EQ(menu->actions().size(), 1);
  // One entry in the list, two in the options: the open project counts in the file alone.
  EXPECT_EQ(savedConfig().readInteger("Recent", "Count", -1), 2);
  EXPECT_EQ(savedConfig().readString("Recent", "File0", ""), shop);
  // Read again while it is open, the list still leaves it out.
  binding->Recent().Load(savedConfig());
  EXPECT_EQ(binding->Recent().Items(), std::vector<std::string>{blog});

  // Closing it puts it back first.
  ASSERT_TRUE(main->Documents().Close(0));
  EXPECT_EQ(binding->Recent().Items(), (std::vector<std::string>{shop, blog}));
  EXPECT_EQ(savedConfig().readString("Recent", "File0", ""), shop);
}

// A project closed before its first save takes its file along and leaves no
// entry; an entry whose file went meanwhile is reported when opened and
// leaves the list, and nothing is made in its place.
TEST_F(WelcomeBindingTest, RecentFilesNameOnlyFilesThatAreThere) {
  std::vector<std::string> shown;
  mv::setMessageDlgPresenter([&](const std::string& Text, uint8_t, uint16_t, int32_t, const std::string& Comment,
                                 bool&) {
    shown.push_back(Comment + "|" + Text);
    return uint16_t(mv::mrOk);
  });
  const std::string shop = project("shop.mrv"), gone = project("gone.mrv");
  std::filesystem::create_directories(dir / "config");
  std::ofstream(dir / "config/config.dat") << "[Recent]\nCount=2\nFile0=" << gone << "\nFile1=" << shop << "\n";
  make(true);
  ASSERT_EQ(binding->Recent().Items(), (std::vector<std::string>{gone, shop}));

  // Made, named, never saved, closed.
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named by the user" : "blank");
    TWWWDocForm* blank = main->NewBlankProject();
    ASSERT_NE(blank, nullptr);
    mv::TNimbDocument& doc = blank->NimbDocument();
    if (named) {
      doc.SetFileName(dir / "named.mrv");
      main->Documents().OnNewFile(blank);
    }
    const std::string file = doc.GetDocName();
    ASSERT_TRUE(std::filesystem::exists(file));
    doc.SetChanged(false);
    ASSERT_TRUE(main->Documents().Close(0));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(binding->Recent().Items(), (std::vector<std::string>{gone, shop}));
    const mv::MemIni saved = savedConfig();
    for (int i = 0; i < saved.readInteger("Recent", "Count", 0); ++i)
      EXPECT_NE(saved.readString("Recent", "File" + std::to_string(i), ""), file);
  }

  // The file went after the list was read.
  std::filesystem::remove(gone);
  // Drops whatever the two closings may have shown, so that the size check below counts the
  // messages of this opening alone.
  shown.clear();
  main->findChild<QMenu*>("RecentMenu")->actions()[0]->trigger();
  ASSERT_TRUE(mv::test::pumpEventsUntil([&] { return !main->Loading(); }, std::chrono::seconds(10)));
  EXPECT_EQ(main->Documents().Count(), 0);
  EXPECT_FALSE(std::filesystem::exists(gone));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("Unable to load file|", 0), 0u) << shown[0];
  EXPECT_NE(shown[0].find("\"" + gone + "\" does not exist"), std::string::npos) << shown[0];
  EXPECT_EQ(binding->Recent().Items(), std::vector<std::string>{shop});
  EXPECT_EQ(savedConfig().readInteger("Recent", "Count", -1), 1);
  EXPECT_EQ(savedConfig().readString("Recent", "File0", ""), shop);
}

TEST_F(WelcomeBindingTest, AboutBoxAndOneQuickHelpWindowThatClosesWithTheMainWindow) {
  make();
  TMainActions& a = main->Actions();
  ASSERT_TRUE(a.HelpAbout->isEnabled());
  a.HelpAbout->trigger();
  EXPECT_EQ(dialogs, std::vector<std::string>{"TAboutForm"});
  a.HelpQuickHelp->trigger();
  // A QPointer turns null when its object is destroyed, which makes the last check possible after
  // the window is gone.
  QPointer<TQuickHelpMainForm> help = binding->QuickHelp();
  ASSERT_FALSE(help.isNull());
  a.HelpQuickHelp->trigger();
  EXPECT_EQ(binding->QuickHelp(), help.data());
  EXPECT_EQ(main->findChildren<TQuickHelpMainForm*>().size(), 1);
  delete main;
  // TearDown deletes main as well; null keeps it from deleting the window twice.
  main = nullptr;
  EXPECT_TRUE(help.isNull());
}

}  // namespace
