// The whole program the way a user copies a site: the main window with its
// welcome page, a new project set up through the wizard and its properties (an
// FTP server admitted, a site login), the download of a generated loopback site
// with a folder on an FTP server and a page behind the login, save, close, reopen
// from the welcome page, offline browsing in the embedded browser, a bookmark, a
// search, a check for changes after the site changed two pages, folder, ZIP and
// HTML Help exports, and the exported folder opened in a second browser with
// nothing missing. One application with the real browser engine; no network.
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
#include <QStatusBar>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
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

#include "dialogs/configure_filter_pages.h"
#include "dialogs/configure_form.h"
#include "dialogs/configure_login_pages.h"
#include "dialogs/export_form.h"
#include "dialogs/integration_forms.h"
#include "dialogs/update_on_download.h"
#include "document/content_search.h"
#include "document/nimb_bookmarks.h"
#include "document/nimb_document.h"
#include "engine/fetch_test_servers.h"
#include "engine/nimb_download.h"
#include "engine/test_site_test_support.h"
#include "export/zip_check_test_support.h"
#include "foundation/ansi.h"
#include "options/schedule.h"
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

// Whether the view shows anything yet: its first frame comes a while after the
// page reports its load, later still under load.
bool painted(QWebEngineView& View) {
  const QImage image = View.grab().toImage();
  if (image.isNull()) return false;
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); y += 5)
    for (int x = 0; x < image.width(); x += 5)
      if (image.pixel(x, y) != first) return true;
  return false;
}

// With MV_SCREENSHOTS_DIR set, saves a picture of the widget once the events ran
// for a while and the browser view in it (if any) shows its page.
void screenshot(QWidget& Widget, const char* Name, int SettleMs = 400, QWebEngineView* View = nullptr) {
  const char* dir = std::getenv("MV_SCREENSHOTS_DIR");
  if (!dir || !*dir) return;
  if (View) {
    EXPECT_TRUE(pumpUntil([&] { return painted(*View); })) << Name;
  }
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

// The change check's timer ticking every 10 ms in place of its 100 ms: the same
// steps, one check started per tick, in less time.
class QuickTimer : public mv::RepeatingTimer {
public:
  void Start(std::chrono::milliseconds, std::function<void()> Tick) override { timer_.Start(10ms, std::move(Tick)); }
  void Stop() override { timer_.Stop(); }

private:
  mv::PostingTimer timer_;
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
// missing pages, a maze deeper than the project's three levels, a page behind a
// login and, with an FTP server, a folder of files there.
mv::test::SiteShape journeyShape(const mv::test::TestFtpServer* Ftp) {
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
  s.LoginPage = true;
  if (Ftp) {
    s.FtpFiles = 3;
    s.FtpBase = Ftp->url("");
  }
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
    e.ChangeCheckTimer = [] { return std::make_unique<QuickTimer>(); };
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
  // Returns the start page's path in the export.
  std::string exportTo(QAction* Action, const std::string& Destination, const char* Shot) {
    bool driven = false;
    std::string task, startPage;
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
        const TNimbDepFiles& files = f->DeployManager->Files();
        if (files.DefaultHTMLPage >= 0) startPage = files.Items(files.DefaultHTMLPage).OfflinePath();
        f->OpenResultChk->setChecked(false);
        f->FinishBtn->click();
        driven = true;
      }
    });
    poll->start();
    Action->trigger();
    EXPECT_TRUE(driven);
    EXPECT_EQ(task, "Done.");
    return startPage;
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
  // An FTP server of its own (pyftpdlib), anonymous, where Python has it.
  const fs::path ftpRoot = fs::path(*home / "ftp");
  fs::create_directories(ftpRoot / "pub");
  fs::create_directories(ftpRoot / "private");
  std::unique_ptr<mv::test::TestFtpServer> ftp;
  if (mv::test::TestFtpServer::available()) {
    ftp = std::make_unique<mv::test::TestFtpServer>(ftpRoot.string(), true);
    ASSERT_GT(ftp->port(), 0);
  } else {
    std::fprintf(stderr, "journey: no Python 3 with pyftpdlib, so no FTP folder\n");
  }
  site = std::make_unique<mv::test::SiteServers>(journeyShape(ftp.get()));
  const mv::test::GeneratedSite& g = site->Site();
  const std::string start = g.StartURL();
  // The files of the FTP folder the site links to.
  std::vector<int> ftpFiles;
  for (int i = 0; i < int(g.Nodes().size()); ++i) {
    if (g.Nodes()[size_t(i)].Host != 2) continue;
    ftpFiles.push_back(i);
    std::ofstream(ftpRoot / g.Nodes()[size_t(i)].Path.substr(1), std::ios::binary) << g.Body(i);
  }
  EXPECT_EQ(ftpFiles.size(), ftp ? 3u : 0u);
  const int members = g.Find(0, "/site/members/index.html");
  ASSERT_GE(members, 0);
  const std::u16string membersURL = g.Nodes()[size_t(members)].Url;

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
  screenshot(*main, "main-window.png", 400, welcome->Panel()->Welcome);

  // The project's properties before its download: the server filter takes the
  // starting protocol and FTP, and the FTP server by name; the site's login on
  // the HTTP login page.
  const std::string ftpServer = ftp ? "127.0.0.1:" + std::to_string(ftp->port()) : "";
  auto properties = [&](QDialog& d) {
    auto* f = qobject_cast<TConfigureForm*>(&d);
    if (!f) return int(mv::mrCancel);
    if (ftp) {
      f->showPage(TConfigureForm::URLFILTERSSERVER);
      mv::dlg::RulePage& servers = *f->ServerPage;
      servers.StartingAnd->setChecked(true);
      servers.FTP->setChecked(true);
      servers.Keywords->setChecked(true);
      EXPECT_TRUE(servers.Included->Edit->isEnabled());
      servers.Included->Edit->setText(QString::fromStdString(ftpServer));
      servers.Included->AddBtn->click();
      EXPECT_EQ(servers.Included->List->count(), 1);
    }
    f->showPage(TConfigureForm::ADVANCEDPASSWORDS);
    mv::dlg::LoginListPage& http = *f->PasswordPage->Logins[mv::dlg::PasswordsPage::HttpPage];
    http.Address->setText(QString::fromStdString(site->base(0)));
    http.User->setText("member");
    http.Pass->setText("members-only");
    http.Add->click();
    EXPECT_EQ(http.List->count(), 1);
    f->OkBtn->click();
    return f->result();
  };

  // A new project through the project wizard: the start URL typed, a file,
  // three levels, images on, audio, video and archives off, then the advanced
  // properties, and the download started from the toolbar.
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
    w->SetupAdvancedChk->setChecked(true);
    onDialog = properties;
    w->FinishBtn->click();
    return w->result();
  };
  a.FileNewProjectWizard->trigger();
  ASSERT_EQ(main->Documents().Count(), 1);
  EXPECT_NE(std::find(dialogs.begin(), dialogs.end(), "TConfigureForm"), dialogs.end());
  EXPECT_EQ(download().State(), edsReady);  // not started yet
  EXPECT_EQ(project()->NimbDocument().GetDocName(), projectFile);
  EXPECT_EQ(download().Settings().General.ProjectName(), "Generated site");
  EXPECT_EQ(download().Settings().General.LevelLimit(), 3);
  EXPECT_TRUE(download().Settings().FilterImagesFiles.Download());
  EXPECT_FALSE(download().Settings().FilterArchiveFiles.Download());
  EXPECT_EQ(download().Settings().Passwords.GetLogin(membersURL, false).User, "member");
  if (ftp) {
    EXPECT_EQ(download().Settings().ServerRules.ServerRules(), esrStartingProtocolAnd);
    EXPECT_TRUE(download().Settings().ServerRules.FTP());
  }
  // The caption and the tab follow within the main window's refresh.
  EXPECT_TRUE(pumpUntil([&] { return main->windowTitle() == "Generated site - Corbelwright Mirravane"; }, 2s))
      << main->windowTitle().toStdString();
  EXPECT_EQ(main->DocsPageControl->tabText(0).toStdString(), "Generated site");

  step(clock, "the download");
  // The download: the lists fill while it runs, then it ends.
  ASSERT_TRUE(pumpUntil([&] { return a.DownloadResume->isEnabled(); }, 3s));
  a.DownloadResume->trigger();
  ASSERT_TRUE(pumpUntil([&] { return download().Ready.Count() >= 8 || download().State() == edsReady; }));
  screenshot(*main, "project-download.png", 0);  // while it runs
  ASSERT_TRUE(pumpUntil([&] { return download().State() == edsReady && !download().Admitting(); }, 30s));
  // The main window says so once the end reached it.
  EXPECT_TRUE(pumpUntil([&] {
    return main->statusBar()->currentMessage() ==
           "Download completed - Mirravane finished the download of project \"Generated site\"";
  }, 5s)) << main->statusBar()->currentMessage().toStdString();
  project()->LinkViews->FlushAll();

  // What the site holds within three levels, the image on the other host with
  // it: images come from any location.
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
  EXPECT_TRUE(pumpUntil([&] { return tab(3) == failedTab && tab(2) == "Queue : 0"; },
                        3s))
      << tab(2) << " | " << tab(3);
  EXPECT_EQ(download().Queue.Count(), 0);

  // The project tree shows both servers: the site's and the FTP server.
  auto treeRoots = [&] {
    std::set<std::string> out;
    const QAbstractItemModel* m = project()->AllTree->model();
    for (int i = 0; m && i < m->rowCount(); ++i) out.insert(m->index(i, 0).data().toString().toStdString());
    return out;
  };
  // One root per host that served a stored file.
  std::set<std::string> servers;
  for (const std::string& url : expectedReady) servers.insert(url.substr(0, url.find('/', url.find("//") + 2)));
  EXPECT_TRUE(pumpUntil([&] { return treeRoots() == servers; }, 3s)) << treeRoots().size();

  // The FTP folder's files and the page behind the login, read back from the
  // project file: the same bytes, and the members' page, not the refusal.
  mv::TNimbDocument& doc = project()->NimbDocument();
  for (int n : ftpFiles) {
    const std::u16string url = g.Nodes()[size_t(n)].Url;
    EXPECT_GE(download().Ready.IndexOfURL(erAggresive, url), 0) << mv::utf16ToUtf8(url);
    EXPECT_EQ(doc.GetContent(url).value_or(""), g.Body(n)) << mv::utf16ToUtf8(url);
  }
  EXPECT_NE(doc.GetContent(membersURL).value_or("").find(mv::test::GeneratedSite::kMembersText), std::string::npos);
  // The stored login went with the first request: no refusal, no login window.
  EXPECT_EQ(site->LoginRefusals(), 0);
  EXPECT_EQ(std::count(dialogs.begin(), dialogs.end(), "TAuthForm"), 0);
  {
    // Without the login the site refuses the page.
    httplib::Client anonymous(site->base(0));
    const auto refused = anonymous.Get("/site/members/index.html");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(refused->body.find(mv::test::GeneratedSite::kMembersText), std::string::npos);
  }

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
  screenshot(*main, "offline-browsing.png", 400, p.WebBrowser);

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

  step(clock, "check for changes");
  // The site changes two pages; the check finds exactly those two modified
  // (the page behind the login cannot be checked: the check sends no login),
  // and the update downloads them again.
  const int changed[] = {g.Find(0, "/site/s0/p1.html"), g.Find(0, "/site/s1/index.html")};
  std::set<std::string> expectedResults = {
      "\"" + mv::utf16ToUtf8(membersURL) + "\" (error checking file)"};
  for (int n : changed) {
    ASSERT_GE(n, 0);
    ASSERT_GE(download().Ready.IndexOfURL(erAggresive, g.Nodes()[size_t(n)].Url), 0);
    site->ChangePage(n);
    expectedResults.insert("\"" + mv::utf16ToUtf8(g.Nodes()[size_t(n)].Url) + "\" (modified)");
  }
  std::set<std::string> results;
  std::string progress;
  onDialog = [&](QDialog& d) {
    auto* u = qobject_cast<TUpdateOnDownloadForm*>(&d);
    if (!u) return int(mv::mrCancel);
    d.show();  // the check starts when the window shows and closes it when done
    EXPECT_TRUE(pumpUntil([&] { return !d.isVisible(); }, 20s));
    for (int i = 0; i < u->ResultsView->count(); ++i) results.insert(u->ResultsView->item(i)->text().toStdString());
    progress = u->ProgressLbl->text().toStdString();
    return d.result();
  };
  a.DownloadUpdate->trigger();
  EXPECT_NE(dialogs.back().find("TUpdateOnDownloadForm"), std::string::npos) << dialogs.back();
  EXPECT_EQ(results, expectedResults);
  const std::string all = std::to_string(ready.size());
  EXPECT_EQ(progress, all + " of " + all + " items are completed");
  // The two pages come again, with their new content; the lists end as before.
  auto storedChanged = [&](int n) {
    return doc.GetContent(g.Nodes()[size_t(n)].Url).value_or("").find("Changed 1 times") != std::string::npos;
  };
  ASSERT_TRUE(pumpUntil([&] {
    return download().State() == edsReady && !download().Admitting() && download().Queue.Count() == 0 &&
           download().Ready.Count() == int(ready.size()) && storedChanged(changed[0]) && storedChanged(changed[1]);
  }, 20s)) << download().Ready.Count();
  EXPECT_EQ(download().Failed.Count(), int(failed.size()));
  site->ClearRequests();  // the check asked the live site, as it must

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
  std::string startPage = exportTo(a.ExportFolder, out.string(), "export-wizard.png");
  EXPECT_FALSE(fs::exists(out / "autorun.inf"));  // nothing on Linux runs it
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
