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

class WelcomeBindingTest : public mv::test::UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    for (const char* var : {"XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR", "XDG_STATE_HOME", "XDG_DATA_HOME"})
      env.push_back(std::make_unique<mv::test::EnvGuard>(var, (dir / var).c_str()));
    mv::setMessageDlgPresenter([](const std::string&, uint8_t, uint16_t, int32_t, const std::string&, bool&) {
      return uint16_t(mv::mrOk);
    });
    registry = std::make_unique<mv::RegistryStore>(dir / "registry");
  }
  void TearDown() override {
    delete main;
    mv::setMessageDlgPresenter({});
    UiTest::TearDown();
  }
  std::string project(const std::string& name) {
    mv::MemIni ini;
    ini.writeString("FGeneral", "FProjectName", name);
    return mv::test::writeTestProject(dir / name, ini);
  }
  TMainForm* make() {
    TMainFormEnvironment e;
    e.Options.ConfigFolder = dir / "config";
    e.Options.Registry = registry.get();
    e.Options.IsAdministrator = [] { return false; };
    auto& d = e.Documents;
    d.Server.FirstPort = 26000 + int(getpid() % 20000);
    d.Server.LastPort = d.Server.FirstPort + 2000;
    d.Server.AdapterPresent = [] { return true; };
    d.MakeAutoSaveTimer = [] { return std::make_unique<mv::test::NullTimer>(); };
    d.ControlsFile = dir / "controls.dat";
    e.TemplatesFolder = dir / "templates/";
    e.AdapterPresent = [] { return true; };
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

TEST_F(WelcomeBindingTest, AboutBoxAndOneQuickHelpWindowThatClosesWithTheMainWindow) {
  make();
  TMainActions& a = main->Actions();
  ASSERT_TRUE(a.HelpAbout->isEnabled());
  a.HelpAbout->trigger();
  EXPECT_EQ(dialogs, std::vector<std::string>{"TAboutForm"});
  a.HelpQuickHelp->trigger();
  QPointer<TQuickHelpMainForm> help = binding->QuickHelp();
  ASSERT_FALSE(help.isNull());
  a.HelpQuickHelp->trigger();
  EXPECT_EQ(binding->QuickHelp(), help.data());
  EXPECT_EQ(main->findChildren<TQuickHelpMainForm*>().size(), 1);
  delete main;
  main = nullptr;
  EXPECT_TRUE(help.isNull());
}

}  // namespace
