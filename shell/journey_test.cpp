// The whole program the way a user copies a site: the main window with its
// welcome page, a new project set up through the wizard, the download of a
// generated loopback site, save, close, reopen from the welcome page, offline
// browsing in the embedded browser, a bookmark, a search, folder, ZIP and
// HTML Help exports, and the exported folder opened in a second browser with nothing
// missing. One application with the real browser engine; no network.
//
// With MV_SCREENSHOTS_DIR set, the journey saves the pictures the README shows.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMutex>
#include <QPushButton>
#include <QCheckBox>
#include <QSpinBox>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "dialogs/configure_form.h"
#include "dialogs/export_form.h"
#include "dialogs/integration_forms.h"
#include "document/content_search.h"
#include "document/nimb_bookmarks.h"
#include "document/nimb_document.h"
#include "engine/nimb_download.h"
#include "engine/test_site_test_support.h"
#include "export/zip_check_test_support.h"
#include "foundation/ansi.h"
#include "options/utility_apps.h"
#include "foundation/message_dlg.h"
#include "foundation/temp_folder_test_support.h"
#include "foundation/ui/qt_main_thread_invoker.h"
#include "foundation/ui/ui_test_support.h"
#include "platform/test_support.h"
#include "shell/bookmarks_pane.h"
#include "shell/browse_panel.h"
#include "shell/browser_page.h"
#include "shell/link_views.h"
#include "shell/main_form.h"
#include "shell/search_pane.h"
#include "shell/shell_test_support.h"
#include "shell/welcome_binding.h"
#include "shell/welcome_page.h"
#include "shell/www_doc_form.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The run's home: set before the application starts (the browser engine keeps
// its profile under XDG_DATA_HOME).
mv::test::TempFolder* home = nullptr;

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  return mv::test::pumpEventsUntil(done, limit);
}

// Runs the events for a while: the browser paints after it reports a load.
void settle(int ms) {
  QElapsedTimer t;
  t.start();
  pumpUntil([&] { return t.elapsed() > ms; }, std::chrono::milliseconds(ms + 1000));
}

void screenshot(QWidget& Widget, const char* Name, int SettleMs = 400) {
  const char* dir = std::getenv("MV_SCREENSHOTS_DIR");
  if (!dir || !*dir) return;
  settle(SettleMs);
  fs::create_directories(dir);
  EXPECT_TRUE(Widget.grab().save(QString::fromStdString((fs::path(dir) / Name).string())));
}

// Names the step in the log, with the time since the start.
void step(const QElapsedTimer& Clock, const char* Name) {
  std::fprintf(stderr, "journey %6.2f s: %s\n", double(Clock.elapsed()) / 1000, Name);
}

std::string readAll(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct NoTray : TTrayIcon {
  bool Available() const override { return false; }
  void SetVisible(bool) override {}
  void SetToolTip(const QString&) override {}
  void SetMenu(QMenu*) override {}
  void ShowMessage(const QString&, const QString&, bool, int) override {}
};

// Every request a page makes, for the exported copy.
class RequestLog : public QWebEngineUrlRequestInterceptor {
public:
  void interceptRequest(QWebEngineUrlRequestInfo& Info) override {
    QMutexLocker lock(&mutex_);
    urls_.push_back(Info.requestUrl());
  }
  std::vector<QUrl> urls() {
    QMutexLocker lock(&mutex_);
    return urls_;
  }

private:
  QMutex mutex_;
  std::vector<QUrl> urls_;
};

// A small site: sections, images, a style sheet, non-ASCII names, a redirect,
// missing pages and a maze deeper than the project's three levels.
mv::test::SiteShape journeyShape() {
  mv::test::SiteShape s;
  s.Sections = 2;
  s.PagesPerSection = 3;
  s.LeavesPerPage = 1;
  s.Images = 6;
  s.MazeDepth = 5;
  s.RedirectChains = 1;
  s.RedirectHops = 1;
  s.Missing = 2;
  s.LevelLimit = 3;
  return s;
}

class Journey : public ::testing::Test {
protected:
  void SetUp() override {
    mv::setMessageDlgPresenter([this](const std::string& text, uint8_t, uint16_t, int32_t,
                                      const std::string& caption, bool&) -> uint16_t {
      messages.push_back(caption + ": " + text);
      return mv::mrNo;
    });
  }
  void TearDown() override {
    delete main;
    main = nullptr;
    mv::setMessageDlgPresenter({});
  }

  TMainFormEnvironment environment() {
    TMainFormEnvironment e;
    e.Options.ConfigFolder = *home / "config/Mirravane";
    e.Options.ServeDde = false;
    // The offer of the ".mrv" association at the first start: not now.
    e.Options.AskAssociate = [this] {
      dialogs.push_back("associate");
      return mv::TFileAssociateAnswer{false, true};
    };
    e.Documents = mv::test::projectEnvironment(*home / "config/Mirravane/controls.dat", 26000);
    e.Documents.AttachDocument = true;
    e.AdapterPresent = [] { return true; };
    e.Tray = std::make_unique<NoTray>();
    // The dialogs the main window runs go to the step that waits for them.
    e.ExecDialog = [this](QDialog& d) {
      dialogs.push_back(d.metaObject()->className());
      if (!onDialog) return int(mv::mrCancel);
      auto run = std::move(onDialog);
      onDialog = nullptr;
      return run(d);
    };
    e.AskSaveFile = [this](const std::string&, const std::string&, std::string& Chosen) {
      Chosen = projectFile;
      return true;
    };
    e.AskOpenFile = [this] { return projectFile; };
    e.OpenURL = [](const QString&) {};
    e.InstallOptionWindows = false;
    return e;
  }

  TWWWDocForm* project() { return main->Documents().Count() ? main->Documents().Items(0) : nullptr; }
  TBrowsePanel* panel() { return project()->BrowsePanel; }
  TNimbDownload& download() { return project()->NimbDownload(); }

  // The browser loads what Fn starts and ends its load.
  void andWait(const std::function<void()>& Fn) {
    TBrowsePanel* p = panel();
    int finished = 0;
    auto c = QObject::connect(p->Page, &QWebEnginePage::loadFinished, [&] { ++finished; });
    Fn();
    EXPECT_TRUE(pumpUntil([&] { return finished > 0 && !p->Page->isLoading(); })) << p->LocationURL();
    QObject::disconnect(c);
  }
  QVariant eval(QWebEnginePage* Page, const QString& Script) {
    QVariant result;
    bool done = false;
    Page->runJavaScript(Script, [&](const QVariant& v) {
      result = v;
      done = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return done; }));
    return result;
  }
  QVariant eval(const QString& Script) { return eval(panel()->Page, Script); }
  std::string title() { return panel()->Page->title().toStdString(); }
  std::string liveURL(const std::string& Path) { return site->base(0) + Path; }
  // The stored resources the live site served since the last look (in mixed
  // mode, what the project does not hold comes from the live site).
  std::vector<std::string> liveRequestsOfStored() {
    std::vector<std::string> out;
    for (const auto& [key, count] : site->Requests()) {
      const int n = site->Site().Find(key.first, key.second);
      if (n >= 0 && download().Ready.IndexOfURL(erAggresive, site->Site().Nodes()[size_t(n)].Url) >= 0)
        out.push_back(key.second);
    }
    site->ClearRequests();
    return out;
  }
  std::string tab(int Index) { return project()->DownloadInfoTabs->tabText(Index).toStdString(); }

  // Drives the export wizard the action opens: the destination, then Finish.
  void exportTo(QAction* Action, const std::string& Destination, const char* Shot) {
    bool driven = false;
    std::string task;
    auto* poll = new QTimer(main);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, main, [&, poll] {
      TExportForm* f = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* x = qobject_cast<TExportForm*>(w); x && x->isVisible()) f = x;
      if (!f) return;
      if (f->page() == TExportForm::pgAllSaveSelectDestination) {
        f->DestinationEdt->setText(QString::fromStdString(Destination));
        if (Shot) screenshot(*f, Shot);
        f->next();
      } else if (f->page() == TExportForm::pgReady) {
        poll->stop();
        poll->deleteLater();
        task = f->TaskLbl->text().toStdString();
        f->OpenResultChk->setChecked(false);
        f->FinishBtn->click();
        driven = true;
      }
    });
    poll->start();
    Action->trigger();
    EXPECT_TRUE(driven);
    EXPECT_EQ(task, "Done.");
  }

  std::unique_ptr<mv::test::SiteServers> site;
  TMainForm* main = nullptr;
  TWelcomeBinding* welcome = nullptr;
  std::string projectFile = *home / "Documents/Generated site.mrv";
  std::function<int(QDialog&)> onDialog;
  std::vector<std::string> dialogs;
  std::vector<std::string> messages;
};

TEST_F(Journey, CopyASiteBrowseItOfflineAndExportIt) {
  QElapsedTimer clock;
  clock.start();
  site = std::make_unique<mv::test::SiteServers>(journeyShape());
  const mv::test::GeneratedSite& g = site->Site();
  const std::string start = g.StartURL();

  step(clock, "the main window");
  // The program starts to its main window and the welcome page.
  main = new TMainForm(environment());
  welcome = InstallWelcome(*main);
  main->resize(1200, 800);
  main->show();
  TMainActions& a = main->Actions();
  EXPECT_EQ(main->windowTitle().toStdString(), "Corbelwright Mirravane");
  ASSERT_NE(welcome->Panel(), nullptr);
  ASSERT_NE(welcome->Panel()->Welcome, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return !welcome->Panel()->Welcome->page()->isLoading() &&
                                     welcome->Panel()->Welcome->url().toString() == TWelcomePanel::kPageURL; }));
  screenshot(*main, "main-window.png");

  // A new project through the project wizard: the start URL typed, a file,
  // three levels, images on, audio, video and archives off, download now.
  step(clock, "the wizard");
  onDialog = [&](QDialog& d) {
    auto* w = qobject_cast<TNimbOptionsIntegrationForm*>(&d);
    if (!w) return int(mv::mrCancel);
    EXPECT_TRUE(w->StartNow);
    w->setPage(TNimbOptionsIntegrationForm::pgUrl);
    w->ProjectUrl->setText(QString::fromStdString(start));
    w->next();
    EXPECT_EQ(w->ProjectUrlList->urls(), QStringList{QString::fromStdString(start)});
    // Named after the address at first; the user names the project and its file.
    w->back();
    w->ProjectNameEdt->setText("Generated site");
    w->FileNameEdt->setText(QString::fromStdString(projectFile));
    w->next();
    EXPECT_EQ(w->page(), int(TNimbOptionsIntegrationForm::pgTemplate));
    w->LevelSpin->setValue(3);
    w->SkipLoadingChk->setChecked(true);
    w->GraphicsChk->setChecked(true);
    w->AudioChk->setChecked(false);
    w->VideoChk->setChecked(false);
    w->ArchiveChk->setChecked(false);
    w->LoadStartingUrlChk->setChecked(true);
    while (w->page() < TNimbOptionsIntegrationForm::pgFinish) w->next();
    w->DownloadNowChk->setChecked(true);
    w->FinishBtn->click();
    return w->result();
  };
  a.FileNewProjectWizard->trigger();
  ASSERT_EQ(main->Documents().Count(), 1);
  EXPECT_EQ(project()->NimbDocument().GetDocName(), projectFile);
  EXPECT_EQ(download().Settings().General.ProjectName(), "Generated site");
  EXPECT_EQ(download().Settings().General.LevelLimit(), 3);
  EXPECT_TRUE(download().Settings().FilterImagesFiles.Download());
  EXPECT_FALSE(download().Settings().FilterArchiveFiles.Download());
  // The caption and the tab follow within the main window's refresh.
  EXPECT_TRUE(pumpUntil([&] { return main->windowTitle() == "Generated site - Corbelwright Mirravane"; }, 2s))
      << main->windowTitle().toStdString();
  EXPECT_EQ(main->DocsPageControl->tabText(0).toStdString(), "Generated site");

  step(clock, "the download");
  // The download: the lists fill while it runs, then it ends.
  ASSERT_TRUE(pumpUntil([&] { return download().Ready.Count() >= 8 || download().State() == edsReady; }));
  screenshot(*main, "project-download.png", 0);  // while it runs
  ASSERT_TRUE(pumpUntil([&] { return download().State() == edsReady && !download().Admitting(); }, 30s));
  project()->LinkViews->FlushAll();

  // What the site holds within three levels; the image on the other host is
  // left to the server rules, which keep to the starting server.
  const std::set<std::string> expectedReady = g.Expected(mv::test::GeneratedSite::Outcome::Ready);
  std::set<std::string> ready;
  for (int i = 0; i < download().Ready.Count(); ++i) ready.insert(mv::utf16ToUtf8(download().Ready.Items(i)->URL()));
  std::vector<std::string> extra, missing;
  std::set_difference(ready.begin(), ready.end(), expectedReady.begin(), expectedReady.end(), std::back_inserter(extra));
  std::set_difference(expectedReady.begin(), expectedReady.end(), ready.begin(), ready.end(),
                      std::back_inserter(missing));
  EXPECT_EQ(extra, std::vector<std::string>{});
  EXPECT_EQ(missing, std::vector<std::string>{});

  const auto failed = g.Expected(mv::test::GeneratedSite::Outcome::Failed);
  EXPECT_EQ(download().Failed.Count(), int(failed.size()));
  EXPECT_EQ(download().Queue.Count(), 0);
  // The lists show what the controller holds once its last events are in.
  const std::string downloaded = "Downloaded - " + std::to_string(ready.size()) + " files(s), 5 threads";
  const std::string failedTab = "Failed : " + std::to_string(failed.size());
  EXPECT_TRUE(pumpUntil([&] {
    project()->LinkViews->FlushAll();
    return tab(1) == downloaded && tab(3) == failedTab && tab(2) == "Queue : 0";
  }, 3s)) << tab(1) << " | " << tab(2) << " | " << tab(3);

  step(clock, "save and close");
  // Save, close: the welcome page comes back and lists the project.
  a.FileSave->trigger();
  EXPECT_EQ(project()->NimbDocument().GetDocName(), projectFile);
  ASSERT_TRUE(fs::exists(projectFile));
  EXPECT_GT(fs::file_size(projectFile), 0u);
  EXPECT_FALSE(project()->NimbDocument().Changed());
  a.FileClose->trigger();
  ASSERT_EQ(main->Documents().Count(), 0);
  EXPECT_EQ(main->windowTitle().toStdString(), "Corbelwright Mirravane");
  TWelcomePanel& wp = *welcome->Panel();
  EXPECT_TRUE(wp.isVisible());
  ASSERT_TRUE(pumpUntil([&] { return wp.External->RecentFiles().contains(QString::fromStdString(projectFile)); }));
  // The quick header of the file on the welcome page.
  wp.External->ShowPropertiesPanel(true, QString::fromStdString(projectFile));
  EXPECT_EQ(wp.DownloadedLbl->text().toStdString(), std::to_string(ready.size()));
  EXPECT_EQ(wp.FailedLbl->text().toStdString(), std::to_string(failed.size()));
  EXPECT_TRUE(wp.ProjectDescLbl->text().contains("Generated site"));

  step(clock, "reopen");
  // Reopened from the welcome page, with what it held.
  wp.External->LoadProject(QString::fromStdString(projectFile));
  ASSERT_TRUE(pumpUntil([&] { return project() && project()->NimbDocument().Status() == dsReady; }, 20s));
  EXPECT_EQ(main->windowTitle().toStdString(), "Generated site - Corbelwright Mirravane");
  EXPECT_EQ(download().Ready.Count(), int(ready.size()));
  EXPECT_EQ(download().Failed.Count(), int(failed.size()));
  project()->LinkViews->FlushAll();
  EXPECT_TRUE(pumpUntil([&] { return tab(3) == failedTab && (tab(2) == "Queued : 0" || tab(2) == "Queue : 0"); },
                        3s))
      << tab(2) << " | " << tab(3);
  EXPECT_EQ(download().Queue.Count(), 0);

  step(clock, "offline browsing");
  // Offline browsing through the project's local server: the live site sees
  // no request.
  liveRequestsOfStored();
  TBrowsePanel& p = *panel();
  const std::string base = project()->NimbServer().GetBaseURL();
  andWait([&] { p.NavigateTo(base + start, false); });
  EXPECT_EQ(title(), "/site/index.html");
  EXPECT_EQ(p.StatusPanel->text(), "Done");
  EXPECT_EQ(project()->BrowseTabContainer->tabText(0).toStdString(), "Offline Browse (/site/index.html)");
  // Its style sheet applied and its image served.
  EXPECT_TRUE(pumpUntil([&] {
    return eval("document.styleSheets.length > 0 && document.styleSheets[0].cssRules.length > 0").toBool();
  }));
  EXPECT_TRUE(eval("performance.getEntriesByType('resource').some(function(e) {"
                   " return e.name.indexOf('/site/img/i0.png') >= 0; })")
                  .toBool());
  screenshot(*main, "offline-browsing.png");

  // A non-ASCII name (kept as UTF-8 escapes), followed from its index page.
  andWait([&] { p.NavigateTo(base + liveURL("/site/uni/index.html"), false); });
  andWait([&] { eval("document.querySelector('a[href*=\"%E6%97%A5\"]').click()"); });
  EXPECT_EQ(title(), "/site/uni/%E6%97%A5%E6%9C%AC.html");
  EXPECT_EQ(p.Page->url().toString(QUrl::FullyEncoded).toStdString(), base + liveURL("/site/uni/%E6%97%A5%E6%9C%AC.html"));

  // An accented name stored as 8-bit text: the browser asks for it in UTF-8
  // escapes and gets the stored page, not the offline one.
  andWait([&] { p.NavigateTo(base + liveURL("/site/uni/index.html"), false); });
  andWait([&] { eval("document.querySelector('a[href*=\"menu\"]').click()"); });
  EXPECT_NE(title().find("menu"), std::string::npos) << title();
  EXPECT_EQ(p.StatusPanel->text(), "Done");

  // A redirect, followed from the start page to the page it leads to.
  andWait([&] { p.NavigateTo(base + start, false); });
  andWait([&] { eval("document.querySelector('a[href*=\"hop0\"]').click()"); });
  // The server's own "Redirecting" page moves on to the stored target.
  EXPECT_TRUE(pumpUntil([&] { return title() == "/site/moved/c0/end.html" && !p.Page->isLoading(); })) << title();
  EXPECT_EQ(p.LocationURL(), base + liveURL("/site/moved/c0/end.html"));
  EXPECT_EQ(liveRequestsOfStored(), std::vector<std::string>{});

  step(clock, "bookmark");
  // A bookmark of the page shown.
  p.BookmarksPane->RunDialog = [](QDialog& d) {
    d.accept();
    return int(QDialog::Accepted);
  };
  p.BookmarkCurrentPage->trigger();
  ASSERT_EQ(project()->Bookmarks().Root().Children.size(), 1u);
  EXPECT_EQ(project()->Bookmarks().Root().Children[0]->Name, "/site/moved/c0/end.html");

  step(clock, "search");
  // A word searched in the stored pages; a hit opens its page.
  TSearchPane& search = *p.SearchPane;
  search.SearchEdt->setText("generated");
  ASSERT_TRUE(search.SearchBtn->isEnabled());
  search.SearchBtn->click();
  int pages = 0;
  for (const std::string& url : ready)
    if (const int n = g.FindURL(mv::utf8ToUtf16(url)); n >= 0 && g.Parsed(n) &&
                                                       g.Nodes()[size_t(n)].What == mv::test::GeneratedSite::Kind::Html)
      ++pages;
  ASSERT_TRUE(pumpUntil([&] { return search.SearchListBox->count() == pages; })) << search.SearchListBox->count();
  andWait([&] { search.SearchListBox->itemActivated(search.SearchListBox->item(0)); });
  EXPECT_NE(p.LocationURL().rfind(base, 0), std::string::npos);
  EXPECT_EQ(liveRequestsOfStored(), std::vector<std::string>{});

  step(clock, "properties");
  // The properties of the project.
  onDialog = [&](QDialog& d) {
    d.show();
    screenshot(d, "project-properties.png");
    d.hide();
    return int(mv::mrCancel);
  };
  a.ViewProperties->trigger();
  EXPECT_NE(dialogs.back().find("TConfigureForm"), std::string::npos) << dialogs.back();

  step(clock, "exports");
  // Exports: a folder and a ZIP archive.
  const fs::path out = *home / "Documents/export";
  exportTo(a.ExportFolder, out.string(), "export-wizard.png");
  const std::string autorun = readAll(out / "autorun.inf");
  ASSERT_EQ(autorun.rfind("[AutoRun]\r\nOpen=", 0), 0u) << autorun;
  std::string startPage = autorun.substr(16, autorun.find("\r\n", 16) - 16);
  std::replace(startPage.begin(), startPage.end(), '\\', '/');
  ASSERT_TRUE(fs::exists(out / startPage)) << startPage;
  const std::string zip = *home / "Documents/site.zip";
  exportTo(a.ExportArchive, zip, nullptr);
  EXPECT_EQ(readAll(zip).rfind("PK\x03\x04", 0), 0u);
  EXPECT_TRUE(mv::test::unzipTests(zip));
  // HTML Help through the compiler adapter (chmcmd), where chmcmd is installed.
#ifdef MV_CHMC
  if (std::system("command -v chmcmd >/dev/null 2>&1") == 0) {
    main->NimbOptions().HTMLCompiler->FileName = MV_CHMC;
    const std::string chm = *home / "Documents/site.chm";
    exportTo(a.ExportCHM, chm, nullptr);
    EXPECT_EQ(readAll(chm).substr(0, 4), "ITSF");
  }
#endif

  step(clock, "the exported copy");
  // The exported folder in a second browser: every request and every link of
  // the start page resolves to a file of the export.
  RequestLog log;
  QWebEngineProfile profile;
  profile.setUrlRequestInterceptor(&log);
  {
    QWebEnginePage page(&profile);
    QWebEngineView view;
    view.setPage(&page);
    view.resize(900, 700);
    view.show();
    bool loaded = false, ok = false;
    QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool Ok) {
      loaded = true;
      ok = Ok;
    });
    page.load(QUrl::fromLocalFile(QString::fromStdString((out / startPage).string())));
    ASSERT_TRUE(pumpUntil([&] { return loaded && !page.isLoading(); }));
    EXPECT_TRUE(ok);
    EXPECT_EQ(page.title().toStdString(), "/site/index.html");
    const QStringList links =
        eval(&page, "Array.prototype.map.call(document.querySelectorAll('a[href], img[src], link[href], script[src]'),"
                    " function(e) { return e.href || e.src; })")
            .toStringList();
    EXPECT_GT(links.size(), 5);
    std::vector<std::string> broken;
    for (const QUrl& u : log.urls())
      if (!u.isLocalFile() || !fs::exists(u.toLocalFile().toStdString())) broken.push_back(u.toString().toStdString());
    for (const QString& l : links) {
      const QUrl u(l);
      if (u.isLocalFile() && !fs::exists(u.toLocalFile().toStdString())) broken.push_back(l.toStdString());
    }
    EXPECT_EQ(broken, std::vector<std::string>{});
    EXPECT_GE(log.urls().size(), 3u);
  }
  EXPECT_EQ(liveRequestsOfStored(), std::vector<std::string>{});

  EXPECT_EQ(messages, std::vector<std::string>{});
  EXPECT_LT(clock.elapsed(), 60000);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();  // no display needed
  // A home of its own, as a new user has it.
  mv::test::TempFolder folder;
  home = &folder;
  std::vector<std::unique_ptr<mv::test::EnvGuard>> env;
  for (const auto& [var, sub] : std::vector<std::pair<const char*, const char*>>{
           {"HOME", ""},
           {"XDG_CONFIG_HOME", "config"},
           {"XDG_DATA_HOME", "data"},
           {"XDG_CACHE_HOME", "cache"},
           {"XDG_STATE_HOME", "state"},
           {"XDG_DOCUMENTS_DIR", "Documents"},
           {"MIRRAVANE_REGISTRY_DIR", "config/Mirravane/registry"}}) {
    fs::create_directories(folder / sub);
    env.push_back(std::make_unique<mv::test::EnvGuard>(var, (folder / sub).c_str()));
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName("Mirravane");
  mv::QtMainThreadInvoker invoker(&app);
  mv::setMainThreadInvoker(&invoker);
  const int rc = RUN_ALL_TESTS();
  mv::setMainThreadInvoker(nullptr);
  return rc;
}
