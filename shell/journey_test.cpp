// The whole program the way a user copies a site: the main window with its
// welcome page, a new project set up through the wizard and its properties (an
// FTP server admitted, a site login), the download of a loopback site that
// behaves like today's servers (UTF-8 paths only, case-sensitive, pages without
// an extension, srcset and picture, CSS in every place, base href, refresh, real
// pictures) with a picture on a second server, a folder on an FTP server and a
// page behind the login, save, close, reopen from the welcome page, every page
// browsed offline in the embedded browser with its pictures decoded and nothing
// it links missing, a bookmark, a search, a check for changes after the site
// changed two pages, folder, ZIP and HTML Help exports, and the exported folder
// opened in a second browser with nothing missing. One application with the
// real browser engine; no network.
//
// With MV_SCREENSHOTS_DIR set, the journey saves the pictures the README shows.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QJsonArray>
#include <QJsonDocument>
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
#include "engine/real_site_test_support.h"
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

// The percent escapes of a URL decoded: the form the site keys its paths by.
std::string decoded(const std::string& Url) {
  return QUrl::fromPercentEncoding(QByteArray::fromStdString(Url)).toStdString();
}

// The journey's site: the real-server-like site, whose start page also links a
// page behind a login, an old address that redirects, two addresses the site
// does not have, a maze deeper than the project's three levels, a picture on a
// second server and, with an FTP server, pictures in its folder /pub/.
class JourneySite {
public:
  static constexpr const char* kMembersText = "For members only";
  static constexpr const char* kMissing[] = {"/gone.html", "/docs/old"};
  static constexpr int kMazeDepth = 5;

  JourneySite(const mv::test::TestFtpServer* Ftp, const fs::path& FtpRoot) {
    cdn = std::make_unique<mv::test::RealSite>(std::map<std::string, mv::test::RealSite::Resource>{
        {"/cdn/lamp.jpg", {"image/jpeg", mv::test::pictureJpeg()}}});
    auto resources = mv::test::RealSite::Standard();
    std::string more = "<h2>More</h2>\n<p><a href=\"members/index.html\">Members</a> <a href=\"hop\">Old address</a> "
                       "<a href=\"gone.html\">Gone</a> <a href=\"docs/old\">Old docs</a> <a href=\"maze/1\">Maze</a></p>\n"
                       "<p><img src=\"" + cdn->Base() + "/cdn/lamp.jpg\" alt=\"lamp\"></p>\n";
    if (Ftp) {
      fs::create_directories(FtpRoot / "pub");
      for (const auto& [name, body] : {std::pair{"buoy.png", mv::test::picturePng()},
                                       std::pair{"flag bunting.gif", mv::test::pictureGif()},
                                       std::pair{"boat.jpg", mv::test::pictureJpeg()}}) {
        std::ofstream(FtpRoot / "pub" / name, std::ios::binary) << body;
        const std::string url = Ftp->url(mv::test::wireEscapedPath(std::string("/pub/") + name));
        ftpFiles[url] = body;
        more += "<img src=\"" + url + "\" alt=\"ftp\">\n";
      }
    }
    std::string& index = resources.at("/index.html").Body;
    index.insert(index.rfind("\n</body>"), "\n" + more);
    resources["/members/index.html"] = mv::test::RealSite::Page("Members", "", std::string("<p>") + kMembersText + "</p>");
    resources["/moved/end"] = mv::test::RealSite::Page("Moved here", "", "<p>The page at its new address.</p>");
    for (int i = 1; i <= kMazeDepth; ++i)
      resources["/maze/" + std::to_string(i)] = mv::test::RealSite::Page(
          "Maze " + std::to_string(i), "", "<p><a href=\"" + std::to_string(i + 1) + "\">deeper</a></p>");
    site = std::make_unique<mv::test::RealSite>(std::move(resources));
    site->Protect("/members/", "member", "members-only");
    site->Redirect("/hop", "/moved/end");
  }

  std::string StartURL() const { return site->StartURL(); }
  std::string URL(const std::string& Path) const { return site->Base() + mv::test::wireEscapedPath(Path); }
  // The site's paths deeper than three levels from the start page.
  static bool TooDeep(const std::string& Path) {
    return Path.rfind("/maze/", 0) == 0 && std::stoi(Path.substr(6)) > 3;
  }
  // What a crawl of three levels stores, decoded: every resource of the site
  // within them but its sound (the project takes no audio), the old address, the
  // picture under the site's international name, the one on the other server and
  // the FTP files.
  std::set<std::string> ExpectedReady() const {
    std::set<std::string> out{site->Base() + "/hop", cdn->Base() + "/cdn/lamp.jpg",
                              site->InternationalBase() + mv::test::RealSite::kInternationalPath};
    for (const auto& [path, resource] : site->Resources())
      if (!TooDeep(path) && path != mv::test::RealSite::kAudioPath && path != mv::test::RealSite::kInternationalPath)
        out.insert(site->Base() + path);
    for (const auto& [url, body] : ftpFiles) out.insert(decoded(url));
    return out;
  }
  // What it cannot store, decoded: the missing addresses, the maze beyond the
  // levels and the sound.
  std::set<std::string> NotStored() const {
    std::set<std::string> out{site->Base() + mv::test::RealSite::kAudioPath};
    for (const char* path : kMissing) out.insert(site->Base() + path);
    for (int i = 4; i <= kMazeDepth + 1; ++i) out.insert(site->Base() + "/maze/" + std::to_string(i));
    return out;
  }
  // The pages of the site that a crawl stores.
  std::vector<std::string> StoredPages() const {
    std::vector<std::string> out;
    for (const auto& [path, resource] : site->Resources())
      if (resource.Type.rfind("text/html", 0) == 0 && !TooDeep(path)) out.push_back(path);
    return out;
  }

  std::unique_ptr<mv::test::RealSite> cdn;
  std::unique_ptr<mv::test::RealSite> site;
  std::map<std::string, std::string> ftpFiles;  // by URL
};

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
  std::string liveURL(const std::string& Path) { return site->URL(Path); }
  // The Ready list's URLs, decoded.
  std::set<std::string> readyURLs() {
    std::set<std::string> out;
    for (int i = 0; i < download().Ready.Count(); ++i)
      out.insert(decoded(mv::utf16ToUtf8(download().Ready.Items(i)->URL())));
    return out;
  }
  // The stored resources the live servers served since the last look (in mixed
  // mode, what the project does not hold comes from the live site).
  std::vector<std::string> liveRequestsOfStored() {
    std::vector<std::string> out;
    const std::set<std::string> ready = readyURLs();
    for (mv::test::RealSite* server : {site->site.get(), site->cdn.get()}) {
      for (const auto& [path, count] : server->Requests())
        if (ready.count(server->Base() + path) || ready.count(server->InternationalBase() + path)) out.push_back(path);
      server->ClearRequests();
    }
    return out;
  }

  // A page of the site browsed offline in the project's browser; what is wrong
  // with it: a picture that does not decode, a link to a resource the project
  // holds that does not lead to the local server or that it does not answer, a
  // link to something the site neither has stored nor is known to lack.
  std::vector<std::string> offlineProblems(const std::string& Path) {
    TBrowsePanel& p = *panel();
    const std::string base = project()->NimbServer().GetBaseURL();
    andWait([&] { p.NavigateTo(base + liveURL(Path), false); });
    std::vector<std::string> problems;
    const std::string shownURL = p.Page->url().toString(QUrl::FullyEncoded).toStdString();
    if (shownURL != base + liveURL(Path)) problems.push_back(Path + " shown as " + shownURL);
    for (const QString& img : eval("Array.prototype.filter.call(document.images, function(i) {"
                                   " return !(i.complete && i.naturalWidth > 0); })"
                                   ".map(function(i) { return i.currentSrc || i.src; })")
                                  .toStringList())
      problems.push_back(Path + ": the picture " + img.toStdString() + " does not decode");
    // Every link of the page, its style attributes, style blocks and style
    // sheets, resolved as the browser resolves it.
    const QStringList links = eval(R"JS((function() {
      var urls = [];
      function add(u, base) {
        if (u) urls.push(new URL(u.trim(), base || document.baseURI).href.split('#')[0]);
      }
      function set(v) { (v || '').split(',').forEach(function(c) { add(c.trim().split(/\s+/)[0]); }); }
      function css(text, base) {
        var re = /url\(\s*(?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)'|([^'"()\s]+))\s*\)/g, m;
        while ((m = re.exec(text))) add((m[1] || m[2] || m[3]).replace(/\\(.)/g, '$1'), base);
      }
      document.querySelectorAll('a[href], link[href]').forEach(function(e) { add(e.getAttribute('href')); });
      document.querySelectorAll('[src]').forEach(function(e) { add(e.getAttribute('src')); });
      document.querySelectorAll('video[poster]').forEach(function(e) { add(e.getAttribute('poster')); });
      document.querySelectorAll('image').forEach(function(e) {
        add(e.getAttribute('href') || e.getAttributeNS('http://www.w3.org/1999/xlink', 'href'));
      });
      // The pictures of every element as the browser read its rules.
      document.querySelectorAll('*').forEach(function(e) { css(getComputedStyle(e).backgroundImage); });
      document.querySelectorAll('[data-src]').forEach(function(e) { add(e.getAttribute('data-src')); });
      document.querySelectorAll('object[data]').forEach(function(e) { add(e.getAttribute('data')); });
      document.querySelectorAll('[srcset]').forEach(function(e) { set(e.getAttribute('srcset')); });
      document.querySelectorAll('[data-srcset]').forEach(function(e) { set(e.getAttribute('data-srcset')); });
      document.querySelectorAll('[style]').forEach(function(e) { css(e.getAttribute('style')); });
      document.querySelectorAll('meta[http-equiv]').forEach(function(e) {
        var m = /url=(.*)$/i.exec(e.getAttribute('content') || '');
        if (m) add(m[1]);
      });
      function sheet(s) {
        var base = s.href || document.baseURI;
        for (var i = 0; i < s.cssRules.length; ++i) {
          var r = s.cssRules[i];
          if (r.styleSheet) { add(r.href, base); sheet(r.styleSheet); } else css(r.cssText, base);
        }
      }
      for (var i = 0; i < document.styleSheets.length; ++i) sheet(document.styleSheets[i]);
      return urls.filter(function(u) { return /^(https?|ftp):/.test(u); });
    })())JS").toStringList();
    const std::set<std::string> ready = site->ExpectedReady(), lacking = site->NotStored();
    QStringList local;
    for (const QString& link : links) {
      const std::string url = link.toStdString();
      const bool onServer = url.rfind(base, 0) == 0;
      const std::string live = decoded(onServer ? url.substr(base.size()) : url);
      if (ready.count(live) && onServer) local.push_back(link);
      else if (ready.count(live)) problems.push_back(Path + " links the live " + url);
      else if (!lacking.count(live)) problems.push_back(Path + " links the unknown " + url);
    }
    // What the local server answers for each, asked by the page.
    eval("window.mvStatus = null; Promise.all(" +
         QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(local)).toJson(QJsonDocument::Compact)) +
         ".map(function(u) { return fetch(u).then(function(r) { return r.status; }, function() { return 0; }); }))"
         ".then(function(s) { window.mvStatus = s; }); true");
    EXPECT_TRUE(pumpUntil([&] { return eval("window.mvStatus !== null").toBool(); }));
    const QVariantList status = eval("window.mvStatus").toList();
    for (int i = 0; i < local.size(); ++i)
      if (i >= status.size() || status[i].toInt() != 200)
        problems.push_back(Path + ": " + local[i].toStdString() + " answers " +
                           (i < status.size() ? status[i].toString().toStdString() : "nothing"));
    return problems;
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

  std::unique_ptr<JourneySite> site;
  TMainForm* main = nullptr;
  TWelcomeBinding* welcome = nullptr;
  std::string projectFile = *home / "Documents/Harbour Lights.mrv";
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
  site = std::make_unique<JourneySite>(ftp.get(), ftpRoot);
  const std::string start = site->StartURL();
  const std::u16string membersURL = mv::utf8ToUtf16(site->URL("/members/index.html"));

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
    http.Address->setText(QString::fromStdString(site->site->Base()));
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
    w->ProjectNameEdt->setText("Harbour Lights");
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
  EXPECT_EQ(download().Settings().General.ProjectName(), "Harbour Lights");
  EXPECT_EQ(download().Settings().General.LevelLimit(), 3);
  EXPECT_TRUE(download().Settings().FilterImagesFiles.Download());
  EXPECT_FALSE(download().Settings().FilterArchiveFiles.Download());
  EXPECT_EQ(download().Settings().Passwords.GetLogin(membersURL, false).User, "member");
  if (ftp) {
    EXPECT_EQ(download().Settings().ServerRules.ServerRules(), esrStartingProtocolAnd);
    EXPECT_TRUE(download().Settings().ServerRules.FTP());
  }
  // The caption and the tab follow within the main window's refresh.
  EXPECT_TRUE(pumpUntil([&] { return main->windowTitle() == "Harbour Lights - Corbelwright Mirravane"; }, 2s))
      << main->windowTitle().toStdString();
  EXPECT_EQ(main->DocsPageControl->tabText(0).toStdString(), "Harbour Lights");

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
           "Download completed - Mirravane finished the download of project \"Harbour Lights\"";
  }, 5s)) << main->statusBar()->currentMessage().toStdString();
  project()->LinkViews->FlushAll();

  // Every resource the site links within three levels is stored, the picture
  // on the other server with them: images come from any location. The site was
  // asked for nothing it does not have but the two missing addresses.
  const std::set<std::string> expectedReady = site->ExpectedReady();
  const std::set<std::string> ready = readyURLs();
  std::vector<std::string> extra, missing;
  std::set_difference(ready.begin(), ready.end(), expectedReady.begin(), expectedReady.end(), std::back_inserter(extra));
  std::set_difference(expectedReady.begin(), expectedReady.end(), ready.begin(), ready.end(),
                      std::back_inserter(missing));
  EXPECT_EQ(extra, std::vector<std::string>{});
  EXPECT_EQ(missing, std::vector<std::string>{});

  std::map<std::string, int> lacking;
  for (const char* path : JourneySite::kMissing) lacking[path] = 1;
  EXPECT_EQ(site->site->Missing(), lacking);
  EXPECT_EQ(site->cdn->Missing(), (std::map<std::string, int>{}));
  const std::vector<std::string> failed(std::begin(JourneySite::kMissing), std::end(JourneySite::kMissing));
  EXPECT_EQ(download().Failed.Count(), int(failed.size()));
  EXPECT_EQ(download().Queue.Count(), 0);
  // The maze stops at the levels limit, with its reason.
  std::vector<std::string> ignored;
  for (int i = 0; i < download().Ignored.Count(); ++i)
    ignored.push_back(decoded(mv::utf16ToUtf8(download().Ignored.Items(i)->URL())) + ": " +
                      mv::utf16ToUtf8(download().Ignored.Items(i)->Reason()));
  std::sort(ignored.begin(), ignored.end());
  EXPECT_EQ(ignored, (std::vector<std::string>{site->URL("/maze/4") + ": Level exceeds the level limit",
                                               site->URL(mv::test::RealSite::kAudioPath) +
                                                   ": This file type is not listed into one of the filters area"}));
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
  EXPECT_TRUE(wp.ProjectDescLbl->text().contains("Harbour Lights"));

  step(clock, "reopen");
  // Reopened from the welcome page, with what it held.
  wp.External->LoadProject(QString::fromStdString(projectFile));
  ASSERT_TRUE(pumpUntil([&] { return project() && project()->NimbDocument().Status() == dsReady; }, 20s));
  EXPECT_EQ(main->windowTitle().toStdString(), "Harbour Lights - Corbelwright Mirravane");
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
  for (const auto& [url, body] : site->ftpFiles) {
    // The Ready list names the file as the project holds it.
    std::u16string held;
    for (int i = 0; i < download().Ready.Count(); ++i)
      if (decoded(mv::utf16ToUtf8(download().Ready.Items(i)->URL())) == decoded(url)) held = download().Ready.Items(i)->URL();
    EXPECT_FALSE(held.empty()) << url;
    EXPECT_EQ(doc.GetContent(held).value_or(""), body) << url;
  }
  EXPECT_NE(doc.GetContent(membersURL).value_or("").find(JourneySite::kMembersText), std::string::npos);
  // The stored login went with the first request: no refusal, no login window.
  EXPECT_EQ(site->site->LoginRefusals(), 0);
  EXPECT_EQ(std::count(dialogs.begin(), dialogs.end(), "TAuthForm"), 0);
  {
    // Without the login the site refuses the page.
    httplib::Client anonymous(site->site->Base());
    const auto refused = anonymous.Get("/members/index.html");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(refused->body.find(JourneySite::kMembersText), std::string::npos);
  }

  step(clock, "offline browsing");
  // Offline browsing through the project's local server: the live site sees
  // no request.
  liveRequestsOfStored();
  TBrowsePanel& p = *panel();
  const std::string base = project()->NimbServer().GetBaseURL();
  andWait([&] { p.NavigateTo(base + start, false); });
  EXPECT_EQ(title(), "Harbour Lights");
  EXPECT_EQ(p.StatusPanel->text(), "Done");
  EXPECT_EQ(project()->BrowseTabContainer->tabText(0).toStdString(), "Offline Browse (Harbour Lights)");
  // Its style sheets applied and its pictures shown, each decoded: PNG, GIF
  // (the picture's source) and JPEG, the one from the other server too.
  EXPECT_TRUE(pumpUntil([&] {
    return eval("document.styleSheets.length > 0 && document.styleSheets[0].cssRules.length > 0").toBool();
  }));
  const QStringList shown =
      eval("Array.prototype.map.call(document.images, function(i) {"
           " return i.alt + ' ' + (i.complete && i.naturalWidth > 0 ? 'shown' : 'broken') + ' ' +"
           " (/^data:/.test(i.currentSrc) ? 'data' : i.currentSrc.split('.').pop()); })")
          .toStringList();
  EXPECT_EQ(shown.join(" | ").toStdString(),
            std::string("a shown png | p shown gif | photo shown jpg | lazy shown data | intl shown png | lamp shown jpg") +
                (ftp ? " | ftp shown png | ftp shown gif | ftp shown jpg" : ""));
  EXPECT_EQ(eval("document.querySelector('img[alt=photo]').naturalWidth").toInt(), 96);
  // The rule whose picture's name holds brackets, as the browser read it.
  EXPECT_NE(eval("getComputedStyle(document.querySelector('.w')).backgroundImage").toString().toStdString().find(
                "photo%20(1).png"),
            std::string::npos)
      << eval("getComputedStyle(document.querySelector('.w')).backgroundImage").toString().toStdString();
  screenshot(*main, "offline-browsing.png", 400, p.WebBrowser);

  step(clock, "every page offline");
  // Every page the site has, browsed offline: its pictures decode, and what it
  // links is served by the local server, but for what the site does not have.
  for (const std::string& page : site->StoredPages()) EXPECT_EQ(offlineProblems(page), std::vector<std::string>{});

  // A name in UTF-8 and one escaped in the page, followed from the start page.
  andWait([&] { p.NavigateTo(base + start, false); });
  andWait([&] { eval("document.querySelector('a[href*=\"gr%C3%BC%C3%9Fe\"]').click()"); });
  EXPECT_EQ(title(), "Gr\xc3\xbc\xc3\x9f" "e");
  EXPECT_EQ(p.Page->url().toString(QUrl::FullyEncoded).toStdString(), base + liveURL("/gr\xc3\xbc\xc3\x9f" "e.html"));
  andWait([&] { p.NavigateTo(base + start, false); });
  andWait([&] { eval("document.querySelector('a[href$=\"%C3%BCber.html\"]').click()"); });
  EXPECT_EQ(title(), "\xc3\x9c" "ber");
  EXPECT_EQ(p.StatusPanel->text(), "Done");

  // A redirect, followed from the start page to the page it leads to.
  andWait([&] { p.NavigateTo(base + start, false); });
  andWait([&] { eval("document.querySelector('a[href$=\"/hop\"]').click()"); });
  // The server's own "Redirecting" page moves on to the stored target.
  EXPECT_TRUE(pumpUntil([&] { return title() == "Moved here" && !p.Page->isLoading(); })) << title();
  EXPECT_EQ(p.LocationURL(), base + liveURL("/moved/end"));
  EXPECT_EQ(liveRequestsOfStored(), std::vector<std::string>{});

  step(clock, "bookmark");
  // A bookmark of the page shown.
  p.BookmarksPane->RunDialog = [](QDialog& d) {
    d.accept();
    return int(QDialog::Accepted);
  };
  p.BookmarkCurrentPage->trigger();
  ASSERT_EQ(project()->Bookmarks().Root().Children.size(), 1u);
  EXPECT_EQ(project()->Bookmarks().Root().Children[0]->Name, "Moved here");

  step(clock, "search");
  // A word searched in the stored pages; a hit opens its page.
  TSearchPane& search = *p.SearchPane;
  search.SearchEdt->setText("harbour");
  ASSERT_TRUE(search.SearchBtn->isEnabled());
  search.SearchBtn->click();
  int pages = 0;
  for (const std::string& page : site->StoredPages())
    if (QString::fromStdString(site->site->Resources().at(page).Body).contains("harbour", Qt::CaseInsensitive)) ++pages;
  EXPECT_EQ(pages, 3);
  ASSERT_TRUE(pumpUntil([&] { return search.SearchListBox->count() == pages; })) << search.SearchListBox->count();
  andWait([&] { search.SearchListBox->itemActivated(search.SearchListBox->item(0)); });
  EXPECT_NE(p.LocationURL().rfind(base, 0), std::string::npos);
  EXPECT_EQ(liveRequestsOfStored(), std::vector<std::string>{});

  step(clock, "check for changes");
  // The site changes two pages; the check finds exactly those two modified
  // (the page behind the login cannot be checked: the check sends no login),
  // and the update downloads them again.
  const std::string changed[] = {"/about", "/docs/guide"};
  std::set<std::string> expectedResults = {"\"" + mv::utf16ToUtf8(membersURL) + "\" (error checking file)"};
  for (const std::string& path : changed) {
    ASSERT_GE(download().Ready.IndexOfURL(erAggresive, mv::utf8ToUtf16(liveURL(path))), 0) << path;
    site->site->Change(path, mv::test::RealSite::Page("Changed", "", "<p>Changed 1 times</p>").Body);
    expectedResults.insert("\"" + liveURL(path) + "\" (modified)");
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
  auto storedChanged = [&](const std::string& Path) {
    return doc.GetContent(mv::utf8ToUtf16(liveURL(Path))).value_or("").find("Changed 1 times") != std::string::npos;
  };
  ASSERT_TRUE(pumpUntil([&] {
    return download().State() == edsReady && !download().Admitting() && download().Queue.Count() == 0 &&
           download().Ready.Count() == int(ready.size()) && storedChanged(changed[0]) && storedChanged(changed[1]);
  }, 20s)) << download().Ready.Count();
  EXPECT_EQ(download().Failed.Count(), int(failed.size()));
  liveRequestsOfStored();  // the check asked the live site, as it must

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
    EXPECT_EQ(page.title().toStdString(), "Harbour Lights");
    const QStringList links =
        eval(&page, "Array.prototype.map.call(document.querySelectorAll('a[href], img[src], link[href], script[src]'),"
                    " function(e) { return e.href || e.src; })")
            .toStringList();
    EXPECT_GT(links.size(), 5);
    // Its pictures, read from the folder, decode.
    EXPECT_EQ(eval(&page, "Array.prototype.filter.call(document.images, function(i) {"
                          " return !(i.complete && i.naturalWidth > 0); }).map(function(i) { return i.src; })")
                  .toStringList(),
              QStringList{});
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
