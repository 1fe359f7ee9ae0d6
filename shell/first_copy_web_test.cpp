// A newcomer's first copy through the main window: the project wizard with its
// defaults on a site whose start page sits in /en/ while its pictures, style
// sheet and script sit elsewhere; the copy browsed offline with the live site
// stopped; the project tree and the lists opening what they show; the status
// bar counting what the tabs count, also after save and reopen.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeView>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dialogs/integration_forms.h"
#include "document/nimb_document.h"
#include "document/tree_updater.h"
#include "engine/fetch_test_servers.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/message_dlg.h"
#include "foundation/temp_folder_test_support.h"
#include "foundation/ui/ui_test_support.h"
#include "platform/test_support.h"
#include "shell/browse_panel.h"
#include "shell/browser_page.h"
#include "shell/image_browser.h"
#include "shell/image_list.h"
#include "shell/link_views.h"
#include "shell/main_actions.h"
#include "shell/main_form.h"
#include "shell/main_window_test_home.h"
#include "shell/shell_test_support.h"
#include "shell/www_doc_form.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  return mv::test::pumpEventsUntil(done, limit);
}

std::string pngBytes() {
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// A transparent GIF of one pixel.
const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                       "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                       43);

class FirstCopy : public ::testing::Test {
protected:
  void SetUp() override {
    mv::setMessageDlgPresenter([this](const std::string& text, uint8_t, uint16_t, int32_t,
                                      const std::string& caption, bool&) -> uint16_t {
      messages.push_back(caption + ": " + text);
      return mv::mrNo;
    });
    startLive();
  }
  void TearDown() override {
    delete main;
    main = nullptr;
    mv::setMessageDlgPresenter({});
  }

  void startLive() {
    live = std::make_unique<mv::test::TestHttpServer>();
    auto& s = live->server();
    s.set_logger([this](const httplib::Request& req, const httplib::Response&) {
      std::lock_guard lock(mutex);
      requests.push_back(req.path);
    });
    const std::map<std::string, std::pair<std::string, std::string>> files = {
        {"/en/index.html",
         {"<html><head><title>Start</title><link rel=\"stylesheet\" href=\"/style/site.css\">"
          "<script src=\"/js/app.js\"></script></head><body>"
          "<img id=\"a\" src=\"/images/a.png\"><img id=\"b\" src=\"../images/b.gif\">"
          "<img id=\"c\" src=\"/nostore/c.png\">"
          "<a href=\"page2.html\">two</a> <a href=\"/other/far.html\">far</a> "
          "<a href=\"missing.html\">missing</a> <a href=\"gone/\">gone</a> <a href=\"gone/index.html\">gone</a> "
          "<a href=\"Missing.html\">missing</a> <a href=\"missing.html?x=1\">missing</a> <a href=\"mailto:me@site.test\">mail</a></body></html>",
          "text/html"}},
        {"/en/page2.html", {"<html><head><title>Two</title></head><body><img src=\"/images/a.png\"></body></html>",
                            "text/html"}},
        {"/other/far.html", {"<html><head><title>Far</title></head><body>far</body></html>", "text/html"}},
        {"/style/site.css", {"body { background-color: rgb(1, 2, 3); }", "text/css"}},
        {"/js/app.js", {"window.appLoaded = true;", "application/javascript"}},
        {"/images/a.png", {pngBytes(), "image/png"}},
        {"/images/b.gif", {kGif, "image/gif"}},
    };
    s.Get(R"(/.*)", [files](const httplib::Request& req, httplib::Response& res) {
      const auto it = files.find(req.path);
      if (it == files.end()) {
        res.status = 404;
        res.set_content("<html><body>not here</body></html>", "text/html");
        return;
      }
      res.set_content(it->second.first, it->second.second);
    });
    live->start();
    base = live->url("");
  }
  std::vector<std::string> takeRequests() {
    std::lock_guard lock(mutex);
    return std::exchange(requests, {});
  }

  TMainFormEnvironment environment() {
    TMainFormEnvironment e = mv::test::mainWindowEnvironment(dir.path(), 28000);
    e.ExecDialog = [this](QDialog& d) {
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
    return e;
  }

  TWWWDocForm* project() { return main->Documents().Count() ? main->Documents().Items(0) : nullptr; }
  TNimbDownload& download() { return project()->NimbDownload(); }
  std::u16string url(const std::string& Path) { return mv::utf8ToUtf16(base + Path); }

  // The status bar's count items and the tabs' counts: Ready, Failed, Queue,
  // Ignored, Emails.
  std::vector<std::string> statusCounts() {
    std::vector<std::string> out;
    for (const char* name : {"ReadyLbl", "FailedLbl", "QueueLbl", "IgnoredLbl", "EmailsLbl"}) {
      auto* l = main->statusBar()->findChild<QLabel*>(name);
      out.push_back(l ? l->text().toStdString() : std::string("none"));
    }
    return out;
  }
  std::vector<std::string> tabCounts() {
    QTabWidget* tabs = project()->DownloadInfoTabs;
    auto number = [](const QString& text) {
      const int colon = text.indexOf(':');
      return text.mid(colon + 1).trimmed().section(' ', 0, 0).toStdString();
    };
    const QString downloaded = tabs->tabText(1);  // "Downloaded - N files(s), ..."
    const std::string ready = downloaded.section(' ', 2, 2).toStdString();
    return {"Ready : " + ready, "Failed : " + number(tabs->tabText(3)), "Queue : " + number(tabs->tabText(2)),
            "Ignored : " + number(tabs->tabText(4)), "Emails : " + number(tabs->tabText(5))};
  }
  void expectCountsAgree(const char* When) {
    download().Events().Flush();  // the list events on their way
    project()->LinkViews->FlushAll();
    EXPECT_EQ(statusCounts(), tabCounts()) << When;
  }
  bool downloadEnded() { return download().State() == edsReady && !download().Admitting(); }

  QVariant eval(const QString& Script) {
    QVariant result;
    bool done = false;
    project()->BrowsePanel->Page->runJavaScript(Script, [&](const QVariant& v) {
      result = v;
      done = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return done; }));
    return result;
  }
  void browseOffline(const std::string& Path) {
    TBrowsePanel* p = project()->BrowsePanel;
    int finished = 0;
    const std::string target = project()->NimbServer().GetBaseURL() + base + Path;
    // A load of the blank page before it may finish first: wait for this one.
    auto c = QObject::connect(p->Page, &QWebEnginePage::loadFinished, [&] {
      if (p->Page->url() == QUrl(QString::fromStdString(target))) ++finished;
    });
    p->NavigateTo(target, false);
    EXPECT_TRUE(pumpUntil([&] { return finished > 0 && !p->Page->isLoading(); }));
    QObject::disconnect(c);
  }

  // The README's step 2: the start URL, a name and a file, the rest as the
  // wizard offers it, download now. Whether the wizard offered to load only
  // within the starting URL.
  bool makeProjectWithTheWizard() {
    fs::create_directories(dir / "Documents");
    main = new TMainForm(environment());
    main->resize(1200, 800);
    main->show();
    bool defaults = false;
    onDialog = [&](QDialog& d) {
      auto* w = qobject_cast<TNimbOptionsIntegrationForm*>(&d);
      if (!w) return int(mv::mrCancel);
      w->setPage(TNimbOptionsIntegrationForm::pgUrl);
      w->ProjectUrl->setText(QString::fromStdString(base + "/en/index.html"));
      w->next();
      w->ProjectNameEdt->setText("First copy");
      w->FileNameEdt->setText(QString::fromStdString(projectFile));
      while (w->page() < TNimbOptionsIntegrationForm::pgFinish) w->next();
      defaults = w->LoadStartingUrlChk->isChecked();
      w->DownloadNowChk->setChecked(true);
      w->FinishBtn->click();
      return w->result();
    };
    main->Actions().FileNewProjectWizard->trigger();
    return defaults;
  }

  mv::test::TempFolder dir;
  mv::test::TestHome home{dir.path(), false};
  std::unique_ptr<mv::test::TestHttpServer> live;
  std::string base;
  std::mutex mutex;
  std::vector<std::string> requests;
  TMainForm* main = nullptr;
  std::string projectFile = dir / "Documents/First copy.mrv";
  std::function<int(QDialog&)> onDialog;
  std::vector<std::string> messages;
};

TEST_F(FirstCopy, TheWizardsDefaultsCopyThePicturesAndStylesAndTheOfflinePageShowsThem) {
  EXPECT_TRUE(makeProjectWithTheWizard());
  TMainActions& a = main->Actions();
  ASSERT_EQ(main->Documents().Count(), 1);
  EXPECT_TRUE(download().Settings().System.BuildIgnored());

  // While it runs the status bar counts what the tabs count.
  ASSERT_TRUE(pumpUntil([&] { return download().Ready.Count() >= 1 || downloadEnded(); }));
  expectCountsAgree("during the download");
  ASSERT_TRUE(pumpUntil([&] { return downloadEnded(); }, 30s));
  expectCountsAgree("after the download");

  for (const char* path : {"/en/index.html", "/en/page2.html", "/images/a.png", "/images/b.gif", "/style/site.css",
                           "/js/app.js"})
    EXPECT_GE(download().Ready.IndexOf(url(path)), 0) << path;
  // The page outside the starting folder is ignored with its reason.
  const int far = download().Ignored.IndexOf(url("/other/far.html"));
  ASSERT_GE(far, 0);
  EXPECT_EQ(mv::utf16ToUtf8(download().Ignored.Items(far)->Reason()), "text not on starting directory or below");
  EXPECT_TRUE(project()->DownloadInfoTabs->isTabVisible(4));

  // Widened after the download: Resume fetches what the rules now admit.
  download().Settings().FilterTextFiles.SetFileLocation(fflStartingServer);
  download().Settings().DirectoryRules.SetDirectoryRules(edrAll);
  ASSERT_TRUE(pumpUntil([&] { return a.DownloadResume->isEnabled(); }, 3s));
  a.DownloadResume->trigger();
  ASSERT_TRUE(pumpUntil([&] { return download().Ready.IndexOf(url("/other/far.html")) >= 0 && downloadEnded(); }, 30s));
  EXPECT_LT(download().Ignored.IndexOf(url("/other/far.html")), 0);
  expectCountsAgree("after the resumed download");

  // Offline: the stored page loads nothing from the live site, not even what
  // the project does not hold.
  takeRequests();
  browseOffline("/en/index.html");
  EXPECT_EQ(project()->BrowsePanel->Page->title().toStdString(), "Start");
  EXPECT_EQ(takeRequests(), std::vector<std::string>{});

  // With the live site stopped the pictures decode and the style and script apply.
  live.reset();
  browseOffline("/en/index.html");
  EXPECT_GT(eval("document.getElementById('a').naturalWidth").toInt(), 0);
  EXPECT_GT(eval("document.getElementById('b').naturalWidth").toInt(), 0);
  EXPECT_EQ(eval("getComputedStyle(document.body).backgroundColor").toString().toStdString(), "rgb(1, 2, 3)");
  EXPECT_TRUE(eval("window.appLoaded === true").toBool());

  // Saved and reopened: the same counts in the lists, the tabs and the status bar.
  const std::vector<std::string> before = tabCounts();
  a.FileSave->trigger();
  ASSERT_TRUE(pumpUntil([&] { return project()->NimbDocument().Status() == dsReady && !project()->NimbDocument().Changed(); }));
  a.FileClose->trigger();
  ASSERT_TRUE(pumpUntil([&] { return main->Documents().Count() == 0; }));
  EXPECT_EQ(statusCounts(), (std::vector<std::string>{"Ready : 0", "Failed : 0", "Queue : 0", "Ignored : 0",
                                                       "Emails : 0"}));
  main->OpenProject(projectFile);
  ASSERT_TRUE(pumpUntil([&] { return !main->Loading() && project() && project()->NimbDocument().Status() == dsReady; }));
  expectCountsAgree("after the reopen");
  EXPECT_EQ(tabCounts(), before);
  EXPECT_EQ(project()->DownloadInfoTabs->tabText(2).toStdString().substr(0, 8), "Queue : ");
}

TEST_F(FirstCopy, TheProjectTreeOpensPagesAndFoldersAndRoutesTheEditActions) {
  ASSERT_TRUE(makeProjectWithTheWizard());
  ASSERT_TRUE(pumpUntil([&] { return downloadEnded(); }, 30s));
  TWWWDocForm* f = project();
  TMainActions& a = main->Actions();
  TBrowsePanel* p = f->BrowsePanel;
  QTreeView* tree = f->AllTree;
  f->LinkViews->FlushAll();
  const std::string local = f->NimbServer().GetBaseURL();
  // The site tree catches up with the lists a moment after the download ends.
  ASSERT_TRUE(pumpUntil([&] {
    const mv::TNimbTreeUpdater& u = f->AllTreeUpdater();
    return u.Idle() && u.FindNode(url("/en/page2.html")) && u.FindNode(url("/en/index.html")) &&
           u.FindNode(url("/images/a.png"));
  }));

  // Enter on a page of the tree opens it in the Browse tab.
  QApplication::setActiveWindow(main);
  f->BrowseTabContainer->setCurrentIndex(1);
  f->LinkViews->LocateInProjectTree(base + "/en/page2.html");
  ASSERT_EQ(tree->selectionModel()->selectedRows().size(), 1);
  // A selected item with the focus: Delete, Cut and Copy apply to it.
  EXPECT_TRUE(pumpUntil([&] { return a.EditDelete->isEnabled() && a.EditCut->isEnabled() && a.EditCopy->isEnabled(); },
                        2s))
      << tree->hasFocus() << a.EditDelete->isEnabled() << a.EditCut->isEnabled() << a.EditCopy->isEnabled();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(tree, &enter);
  EXPECT_EQ(f->BrowseTabContainer->currentIndex(), 0);
  EXPECT_TRUE(pumpUntil([&] { return p->Page->title() == "Two"; })) << p->LocationURL();
  EXPECT_EQ(p->LocationURL(), local + base + "/en/page2.html");

  // A double-click on another page does the same.
  f->LinkViews->LocateInProjectTree(base + "/en/index.html");
  const QModelIndexList start = tree->selectionModel()->selectedRows();
  ASSERT_EQ(start.size(), 1);
  emit tree->doubleClicked(start.first());
  EXPECT_TRUE(pumpUntil([&] { return p->Page->title() == "Start"; })) << p->LocationURL();

  // Selecting the folder of the pictures fills "Browse images" with them.
  f->LinkViews->LocateInProjectTree(base + "/images/a.png");
  const QModelIndexList image = tree->selectionModel()->selectedRows();
  ASSERT_EQ(image.size(), 1);
  tree->selectionModel()->setCurrentIndex(image.first().parent(),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  f->BrowseTabContainer->setCurrentWidget(f->ImageBrowser);
  EXPECT_TRUE(pumpUntil([&] { return f->MVImageList->Count() == 2; })) << f->MVImageList->Count();
}

}  // namespace
