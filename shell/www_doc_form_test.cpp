/*
 * Runs real project windows against a loopback web site and checks what they show, store and
 * restore. The fixture records message boxes instead of showing them, and serves a small site
 * whose crawl ends at a known number of files. Tests about reopening first call crawlAndSave,
 * which crawls that site, writes a project file and closes its window, and then load the file in a
 * second window. Loading goes on after OpenDocument returns, so these tests wait with pumpUntil
 * until the document is ready and the load window is gone.
 */
#include "shell/www_doc_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QProgressBar>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "document/content_search.h"
#include "document/nimb_document.h"
#include "document/project_file.h"
#include "document/project_format.h"
#include "foundation/ansi.h"
#include "storage/vault_storage.h"
#include "engine/crawl_test_fakes.h"
#include "engine/fetch_test_servers.h"
#include "engine/nimb_download.h"
#include "foundation/message_dlg.h"
#include "foundation/mem_ini.h"
#include "foundation/templates.h"
#include "foundation/temp_folder_test_support.h"
#include "foundation/ui/ui_test_support.h"
#include "options/options.h"
#include "options/typed_urls.h"
#include "platform/registry_store.h"
#include "platform/test_support.h"
#include "shell/load_form.h"
#include "shell/project_window_test_support.h"
#include "shell/window_controls.h"

namespace {

using namespace std::chrono_literals;

// One message box as the presenter received it; caption holds the presenter's comment argument.
struct Shown {
  std::string text, caption;
};

class WWWDocFormTest : public mv::test::ProjectWindowTest {
protected:
  // The base fixture is set up first, and the page handler is registered before the server starts
  // to listen.
  void SetUp() override {
    ProjectWindowTest::SetUp();
    // Answers every box with OK at once, so no test waits for a user.
    mv::setMessageDlgPresenter([this](const std::string& text, uint8_t, uint16_t, int32_t,
                                      const std::string& comment, bool&) -> uint16_t {
      shown.push_back({text, comment});
      // Notes whether the load window was still on screen when the box came up. Without a load
      // window the flag keeps its earlier value.
      if (auto* f = form ? form->LoadForm() : nullptr) loadFormVisibleAtBox = f->isVisible();
      return mv::mrOk;
    });
    server.server().Get(R"(/site/(\w+)\.html)", [](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.matches[1];
      std::string body = "<html><head><title>" + name + "</title></head><body>";
      // Only the index has links, p0 to p11, and those pages link nowhere, so a crawl from the
      // index ends at 1 + 12 = 13 files.
      if (name == "index")
        for (int i = 0; i < 12; ++i) body += "<a href=\"p" + std::to_string(i) + ".html\">p</a> ";
      res.set_content(body + "</body></html>", "text/html");
    });
    server.start();
  }

  TWWWDocFormEnvironment environment() { return ProjectWindowTest::environment(20000); }

  // Crawls the loopback site into file and saves it with the browser at address().
  void crawlAndSave(const std::string& file) {
    TWWWDocForm* f = open(environment());
    f->NimbDocument().SetFileName(file);
    f->NimbDownload().Settings().General.SetBaseURL({server.url("/site/index.html")});
    f->NimbDownload().StartDownload();
    // A failed ASSERT in this helper returns from the helper alone; the calling test goes on with
    // its next line.
    ASSERT_TRUE(pumpUntil([&] { return f->NimbDownload().State() == edsReady; }, 20s));
    EXPECT_EQ(f->NimbDownload().Ready.Count(), 13);
    // One host: one top node in the site tree.
    EXPECT_TRUE(pumpUntil([&] { return f->AllTree->model()->rowCount() == 1; }, 5s));
    // The address is asked for after the crawl and before the save, so the callback can read the
    // running server's base address or change settings that must go into the file.
    f->SetCurrentURL(address(f));
    ASSERT_TRUE(f->NimbDocument().Save(false));
    EXPECT_TRUE(f->Options().FileSave());
    EXPECT_TRUE(f->Options().FileClose());
    EXPECT_TRUE(f->Options().EditFindContent());
    EXPECT_FALSE(f->Options().ProgressVisible());
    EXPECT_EQ(f->Options().ProgressText(), "");
    close();
  }
  // Gives the browser address to save. It must be set before crawlAndSave, since calling an empty
  // std::function throws.
  std::function<std::string(TWWWDocForm*)> address;

  std::vector<Shown> shown;
  // Starts as true, so a false proves that a box came up while a load window existed and was
  // already hidden.
  bool loadFormVisibleAtBox = true;
  mv::test::TestHttpServer server;
};

TEST_F(WWWDocFormTest, ANewWindowHasFiveIdleSlotsAndTheLayoutOfANewProject) {
  TWWWDocForm* f = open(environment());
  main->show();
  EXPECT_EQ(f->DownloadInfoTabs->tabText(1), "Downloaded - 0 files(s), 5 threads");
  EXPECT_EQ(f->DownloadInfoTabs->currentIndex(), 1);
  EXPECT_FALSE(f->DownloadInfoTabs->isTabVisible(0));
  EXPECT_EQ(f->NimbDownload().Settings().System.ThreadsCount(), 5);
  EXPECT_TRUE(f->NimbServer().Active());
  EXPECT_FALSE(f->NimbDocument().Changed());
  EXPECT_EQ(f->AddressCombo->currentText(), "about:blank");
  EXPECT_EQ(f->dockWidgetArea(f->ViewTabContainer), Qt::LeftDockWidgetArea);
  EXPECT_EQ(f->dockWidgetArea(f->DownloadInfoTab), Qt::BottomDockWidgetArea);
  EXPECT_FALSE(f->ViewTabContainer->features() & QDockWidget::DockWidgetFloatable);
  EXPECT_EQ(f->ViewTabs->tabText(0), "Project Tree");
  EXPECT_EQ(f->BrowseTabContainer->tabText(1), "Browse images");
  EXPECT_EQ(f->AllTree->model()->rowCount(), 0);
  // The caption is checked with no event loop run in between, so a changed thread count has to
  // reach the tab text within the setter call.
  f->NimbDownload().Settings().System.SetThreadsCount(7);
  EXPECT_EQ(f->DownloadInfoTabs->tabText(1), "Downloaded - 0 files(s), 7 threads");
  f->NimbDownload().Settings().System.SetThreadsCount(5);

  const QImage shot = f->grab().toImage();
  EXPECT_FALSE(shot.isNull());
  shot.save("www_doc_form.png");

  close();
  // The widths are read back after close(), when the window has written them.
  mv::TWindowControls controls(dir / "config/controls.dat");
  EXPECT_EQ(controls.Ini().keyCount("Controls"), 24u);
  // The widths passed in are all 1, unlike the expected ones, so the check cannot pass on the
  // passed values alone.
  EXPECT_EQ(controls.ColumnWidths("ReadyTree", {1, 1, 1, 1}), (std::vector<int>{400, 70, 70, 300}));
}

TEST_F(WWWDocFormTest, TheAddressBoxStartsWithTheTypedAddresses) {
  mv::RegistryStore registry(dir / "registry");
  registry.writeString(mv::RegistryHive::CurrentUser, mv::kTypedURLsKey, "url1", "http://one.test/");
  // The empty entry between two filled ones must leave no row, which is why three values give a
  // count of 2.
  registry.writeString(mv::RegistryHive::CurrentUser, mv::kTypedURLsKey, "url2", "");
  registry.writeString(mv::RegistryHive::CurrentUser, mv::kTypedURLsKey, "url3", "http://three.test/a&b");
  mv::OptionsEnvironment oe;
  oe.ConfigFolder = dir / "config2";
  oe.Registry = &registry;
  // The window keeps a reference to the options, so they are replaced before it opens and released
  // after it has closed.
  options = std::make_unique<mv::TOptions>(oe);
  TWWWDocForm* f = open(environment());
  ASSERT_EQ(f->AddressCombo->count(), 2);
  EXPECT_EQ(f->AddressCombo->itemText(0), "http://one.test/");
  EXPECT_EQ(f->AddressCombo->itemText(1), "http://three.test/a&b");
  EXPECT_EQ(f->AddressCombo->currentText(), "about:blank");
  close();
  options.reset();  // before the registry it reads
}

TEST_F(WWWDocFormTest, TheProjectNameBecomesTheCaption) {
  TWWWDocForm* f = open(environment());
  // The name is 8-bit text with \xe9 as a single byte. ProjectName() must return the same bytes,
  // while the window title holds the Unicode letters.
  f->NimbDownload().Settings().General.SetProjectName("Shop & \xe9t\xe9");
  EXPECT_EQ(f->ProjectName(), "Shop & \xe9t\xe9");
  EXPECT_EQ(f->windowTitle(), QString::fromUtf8("Shop & \u00e9t\u00e9"));
}

TEST_F(WWWDocFormTest, HostileWebAddressesOpenTheEmptyPage) {
  TNimbServer server;
  const std::string base = server.GetBaseURL();
  struct Case {
    std::string stored, start;
  };
  // This mark stands in a stored address where the local server's base address was, and is
  // replaced by the current base when the project is opened.
  const std::string off = "\xA4\xA4OFFLINE\xA4\xA4";
  const std::vector<Case> cases = {
      {"http://example.com/a.html", "http://example.com/a.html"},
      {"HTTPS://example.com/", "HTTPS://example.com/"},
      {"ftp://example.com/f.zip", "ftp://example.com/f.zip"},
      {"about:blank", "about:blank"},
      {"", "about:blank"},
      {"file:///etc/passwd", "about:blank"},
      {"javascript:alert(1)", "about:blank"},
      {"data:text/html,<script>x</script>", "about:blank"},
      {"view-source:http://example.com/", "about:blank"},
      {"http://", "about:blank"},
      {" http://example.com/", "about:blank"},
      {off + "http://example.com/p.html", base + "http://example.com/p.html"},
      {off + "file:///etc/passwd", "about:blank"},
      {off + "javascript:alert(1)", "about:blank"},
      {off, "about:blank"},
  };
  for (const Case& c : cases) EXPECT_EQ(TWWWDocForm::StartAddress(server, c.stored), c.start) << c.stored;
}

TEST_F(WWWDocFormTest, ACrawledProjectReopensWithRisingProgressAndItsOfflineAddress) {
  const std::string file = dir / "site.mrv";
  std::string page;
  // Runs inside crawlAndSave and fills page, which the last checks compare with the reopened
  // address.
  address = [&](TWWWDocForm* f) {
    page = server.url("/site/p3.html");
    return f->NimbServer().GetBaseURL() + page;  // a page of the local server
  };
  crawlAndSave(file);

  // Reopened while the server listens on another port.
  TWWWDocFormEnvironment e = environment();
  // With the port range moved up by 7 the base address differs, so a start address saved with the
  // old port would not match the check below.
  e.Server.FirstPort += 7;
  TWWWDocForm* f = open(e);
  std::vector<int> progress;
  main->show();
  ASSERT_TRUE(f->OpenDocument(file));
  // A true result means that loading has begun: the load window is up and the main window stays
  // disabled until the end.
  ASSERT_NE(f->LoadForm(), nullptr);
  EXPECT_TRUE(f->LoadForm()->isVisible());
  EXPECT_FALSE(main->isEnabled());
  // The bar belongs to the load window that OpenDocument made, so it can be connected only now,
  // and values set earlier are not recorded.
  QObject::connect(f->LoadForm()->Progress, &QProgressBar::valueChanged, [&](int v) { progress.push_back(v); });
  // Both conditions are needed, because the checks below rely on the ready document and on the
  // closed load window.
  ASSERT_TRUE(pumpUntil([&] { return f->NimbDocument().Status() == dsReady && !f->LoadForm(); }, 20s));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(main->isEnabled());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(f->NimbDownload().Ready.Count(), 13);
  EXPECT_EQ(f->DownloadInfoTabs->tabText(1), "Downloaded - 13 files(s), 5 threads");
  EXPECT_EQ(f->StartURL(), f->NimbServer().GetBaseURL() + page);
  EXPECT_TRUE(f->Options().FileSave());
  EXPECT_TRUE(f->Options().FileClose());
  EXPECT_EQ(f->Options().ProgressText(), "");
}

TEST_F(WWWDocFormTest, AnOnlineAddressIsStoredAndReopenedUnchanged) {
  const std::string file = dir / "online.mrv";
  // This address does not begin with the local server's base, so it must come back unchanged,
  // query included.
  address = [](TWWWDocForm*) { return std::string("http://example.com/x?y=1"); };
  crawlAndSave(file);
  TWWWDocForm* f = open(environment());
  ASSERT_TRUE(f->OpenDocument(file));
  ASSERT_TRUE(pumpUntil([&] { return f->NimbDocument().Status() == dsReady && !f->LoadForm(); }, 20s));
  EXPECT_EQ(f->StartURL(), "http://example.com/x?y=1");
}

TEST_F(WWWDocFormTest, AWindowClosedMidCrawlOrMidSearchShutsDownCleanly) {
  TWWWDocForm* f = open(environment());
  f->NimbDownload().Settings().General.SetBaseURL({server.url("/site/index.html")});
  f->NimbDownload().StartDownload();
  // Two of the 13 files are enough to know that the crawl is running; closing now normally falls
  // in the middle of it.
  ASSERT_TRUE(pumpUntil([&] { return f->NimbDownload().Ready.Count() >= 2; }, 10s));
  close();

  const std::string file = dir / "search.mrv";
  address = [](TWWWDocForm*) { return std::string(); };
  crawlAndSave(file);
  f = open(environment());
  ASSERT_TRUE(f->OpenDocument(file));
  ASSERT_TRUE(pumpUntil([&] { return f->NimbDocument().Status() == dsReady && !f->LoadForm(); }, 20s));
  // No wait follows, so the window is closed right after the search was started.
  f->SearchListBox().Search(u"p");
  close();
}

TEST_F(WWWDocFormTest, AFileThatCannotBeReadIsReportedAndTheMainWindowEnabledAgain) {
  const std::string file = dir / "junk.mrv";
  // The temporary stream is destroyed at the end of this statement, which writes and closes the
  // file before the window opens it.
  std::ofstream(file) << "this is no project file";
  TWWWDocForm* f = open(environment());
  main->show();
  // An unreadable file fails inside OpenDocument itself, so the box and the enabled main window
  // are checked without waiting.
  EXPECT_FALSE(f->OpenDocument(file));
  ASSERT_EQ(shown.size() >= 1, true);
  EXPECT_EQ(shown.back().text, "Unable to load \"" + file + "\"");
  EXPECT_EQ(shown.back().caption, "Can not read");
  EXPECT_FALSE(loadFormVisibleAtBox);
  EXPECT_EQ(f->LoadForm(), nullptr);
  EXPECT_TRUE(main->isEnabled());
}

TEST_F(WWWDocFormTest, ADamagedProjectIsReportedAsInvalidAndACancelledPasswordLoadsNothing) {
  const std::string file = dir / "damaged.mrv";
  // Uses the callback's place just before the save to set a password, so the file is written with
  // it.
  address = [](TWWWDocForm* f) {
    f->NimbDownload().Settings().General.SetPassword("pw");
    return std::string();
  };
  crawlAndSave(file);
  {
    // Replaces one entry of the saved project with text that is no bookmark tree and leaves the
    // other entries as they were.
    mv::TVaultStorage s;
    mv::SetupProjectStorage(s);
    s.SetFileName(mv::utf8ToUtf16(file));
    s.Open(mv::project::kOpenOrCreate);
    mv::WriteStorageFile(s, "not a bookmark tree", u"Bookmarks.dat", false);
    s.Close();
  }
  struct Case {
    const char* name;
    bool answer;
    bool opened;
    size_t boxes;
  };
  // In both rounds the callback fills in the right password, so its return value alone decides.
  // "cancelled" returns false: nothing opens and no box appears. "damaged" returns true:
  // OpenDocument succeeds, and the bad entry is reported later, during loading, in one box.
  for (const Case& c : {Case{"cancelled", false, false, 0}, Case{"damaged", true, true, 1}}) {
    SCOPED_TRACE(c.name);
    shown.clear();
    TWWWDocForm* f = open(environment());
    main->show();
    // Must be set before OpenDocument, which asks for the password.
    f->NimbDocument().AskPassword = [&](std::string& password) {
      password = "pw";
      return c.answer;
    };
    EXPECT_EQ(f->OpenDocument(file), c.opened);
    ASSERT_TRUE(pumpUntil([&] { return f->NimbDocument().Status() == dsReady && !f->LoadForm(); }, 20s));
    ASSERT_EQ(shown.size(), c.boxes);
    if (c.boxes) {
      EXPECT_EQ(shown[0].caption, "Invalid Document");
      EXPECT_EQ(shown[0].text, "Unable to load \"" + file + "\"");
      EXPECT_FALSE(loadFormVisibleAtBox);
    }
    EXPECT_TRUE(main->isEnabled());
    close();
  }
}

TEST_F(WWWDocFormTest, ServerErrorsAreToldOnce) {
  TWWWDocFormEnvironment e = environment();
  e.Server.AdapterPresent = [] { return false; };
  open(e);
  // The error arrives after the window has opened, so the test waits for the first box before it
  // reads the list.
  ASSERT_TRUE(pumpUntil([&] { return !shown.empty(); }, 2s));
  EXPECT_EQ(shown[0].caption, "No network adapter");
  EXPECT_EQ(shown[0].text,
            "There is no default Network Adapter on this computer !\n\rWant to launch the tutorial to help you "
            "install the Microsoft Loopback Adapter ?");
  EXPECT_EQ(shown.size(), 1u);
}

TEST_F(WWWDocFormTest, ALongPathIsShortenedInItsMiddle) {
  QFontMetrics m(QApplication::font());
  const std::string path = "/home/someone/Documents/Mirravane Websites/a very long folder name/project.mrv";
  EXPECT_EQ(TWWWDocForm::ShortenPathToFit("short.mrv", 1000, m), "short.mrv");
  // The limit is 30 times the width of "x" in the current font. The exact cut depends on that
  // font, so the checks below look at its form and not at a fixed text.
  const std::string cut = TWWWDocForm::ShortenPathToFit(path, m.horizontalAdvance("x") * 30, m);
  const size_t dots = cut.find("..");
  // Must stop the test on failure: npos + 2 wraps round to 1, and the tail would then be taken
  // from the wrong place.
  ASSERT_NE(dots, std::string::npos);
  EXPECT_LT(cut.size(), path.size());
  // The part before the dots must begin the path and the part after them must end it, so only the
  // middle may be lost.
  EXPECT_EQ(path.compare(0, dots, cut, 0, dots), 0);
  const std::string tail = cut.substr(dots + 2);
  EXPECT_EQ(path.compare(path.size() - tail.size(), tail.size(), tail), 0);
}

}  // namespace
