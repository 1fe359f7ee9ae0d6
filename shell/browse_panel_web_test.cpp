// The browse panel with a real browser: a project crawled from a loopback "live"
// site, shown through the project's own local server. Qt WebEngine starts once
// per process, so this binary has one application for all of its tests.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTabWidget>
#include <QThread>
#include <QToolButton>
#include <QTreeView>
#include <QWebEngineView>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>
#include <utility>

#include "dialogs/progress_forms.h"
#include "document/content_search.h"
#include "document/nimb_bookmarks.h"
#include "document/visited_urls.h"
#include "engine/crawl_test_fakes.h"
#include "engine/fetch_test_servers.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/message_dlg.h"
#include "foundation/temp_folder_test_support.h"
#include "foundation/templates.h"
#include "foundation/ui/qt_main_thread_invoker.h"
#include "foundation/ui/ui_test_support.h"
#include "options/options.h"
#include "options/typed_urls.h"
#include "platform/test_support.h"
#include "shell/bookmarks_pane.h"
#include "shell/browse_panel.h"
#include "shell/browser_page.h"
#include "shell/main_window_test_home.h"
#include "shell/search_pane.h"
#include "shell/www_doc_form.h"
#include "shell/www_doc_form_test_support.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kLiveHost = "127.0.0.2";

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  return mv::test::pumpEventsUntil(done, limit);
}

std::string pageHtml(const std::string& title, const std::string& body) {
  return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

class BrowserTest : public ::testing::Test {
protected:
  void SetUp() override {
    mv::OptionsEnvironment oe;
    oe.ConfigFolder = dir / "config";
    options = std::make_unique<mv::TOptions>(oe);
    mv::setMessageDlgPresenter([this](const std::string& text, uint8_t, uint16_t, int32_t,
                                      const std::string& caption, bool&) -> uint16_t {
      shown.push_back({text, caption});
      return answer;
    });
    auto& s = live.server();
    s.set_logger([this](const httplib::Request& req, const httplib::Response&) {
      std::lock_guard lock(logMutex);
      liveLog.push_back(req.target);
    });
    s.Get(R"(/site/(\w+)\.html)", [](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.matches[1];
      std::string body;
      if (name == "index")
        for (int i = 0; i < 4; ++i) body += "<a href=\"p" + std::to_string(i) + ".html\">p" + std::to_string(i) + "</a> ";
      body += "<p>A needle in the hay, and a NEEDLE again.</p><a href=\"http://elsewhere.test/x.html\">out</a>";
      res.set_content(pageHtml("Page " + name, body), "text/html");
    });
    s.Get(R"(/live/(\d+)\.html)", [](const httplib::Request& req, httplib::Response& res) {
      const std::string n = req.matches[1];
      res.set_content(pageHtml("Live " + n, "<a href=\"a.html\">a</a> <a href=\"./a.html\">again</a> "
                                            "<a href=\"mailto:me@example.com\">mail</a> <img src=\"/img/i.png\">"),
                      "text/html");
    });
    s.Get("/popups.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(pageHtml("Popups", "<script>for (var i = 0; i < 3; i++) window.open('/live/7.html');</script>"),
                      "text/html");
    });
    s.Get("/patched.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          pageHtml("Patched",
                   "<a href=\"real.html\">real</a><script>"
                   "Element.prototype.getAttribute = function() { return 'http://evil.test/'; };"
                   "document.getElementsByTagName = function() { return []; };</script>"),
          "text/html");
    });
    s.Get("/echo", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(pageHtml("Echo", "echo"), "text/html");
    });
    live.start(kLiveHost);
  }
  void TearDown() override {
    close();
    for (TBrowserWindow* w : TBrowserWindow::OpenWindows()) delete w;
    mv::setMessageDlgPresenter({});
    options.reset();
  }

  // A project window, shown, with the loopback site crawled into it.
  TBrowsePanel* crawled() {
    main = std::make_unique<QWidget>();
    main->resize(1000, 700);
    form = new TWWWDocForm(*options, templates, main.get(), mv::test::TestWindowEnvironment(dir / "config/controls.dat"));
    form->resize(1000, 700);
    main->show();
    panel = form->BrowsePanel;
    EXPECT_TRUE(pumpUntil([&] { return loads() >= 1; }));  // the empty page of a new project
    form->NimbDownload().Settings().General.SetBaseURL({liveUrl("/site/index.html")});
    form->NimbDownload().StartDownload();
    EXPECT_TRUE(pumpUntil([&] { return form->NimbDownload().State() == edsReady; }, 20s));
    EXPECT_EQ(form->NimbDownload().Ready.Count(), 5);
    return panel;
  }
  void close() {
    delete form;
    form = nullptr;
    panel = nullptr;
    main.reset();
  }
  int loads() {
    if (!counting) {
      counting = true;
      QObject::connect(panel->Page, &QWebEnginePage::loadFinished, [this] { ++finished; });
      QObject::connect(panel->Page, &QWebEnginePage::loadStarted, [this] { ++started; });
    }
    return finished;
  }
  // Runs Fn, which starts a navigation, and waits until the page has loaded.
  void andWait(const std::function<void()>& fn) {
    const int before = loads();
    fn();
    ASSERT_TRUE(pumpUntil([&] { return loads() > before && !panel->WebBrowser->page()->isLoading(); }))
        << panel->LocationURL();
  }
  void go(const std::string& url, bool offer = false) { andWait([&] { panel->NavigateTo(url, offer); }); }
  // A script's answer in the page's own world.
  QVariant eval(const QString& script) {
    QVariant result;
    bool done = false;
    panel->Page->runJavaScript(script, [&](const QVariant& v) {
      result = v;
      done = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return done; }));
    return result;
  }
  int liveRequests(const std::string& target) {
    std::lock_guard lock(logMutex);
    return int(std::count(liveLog.begin(), liveLog.end(), target));
  }
  std::string base() { return form->NimbServer().GetBaseURL(); }
  // The live site listens on another loopback address: the local server takes
  // every address on 127.0.0.1 as its own.
  std::string liveUrl(const std::string& path) { return live.url(path, kLiveHost); }
  std::string url() { return panel->LocationURL(); }

  struct Shown {
    std::string text, caption;
  };
  mv::test::TempFolder dir;
  mv::test::TestHome home{dir.path(), false};
  std::unique_ptr<mv::TOptions> options;
  TNimbTemplates templates;
  std::unique_ptr<QWidget> main;
  TWWWDocForm* form = nullptr;
  TBrowsePanel* panel = nullptr;
  std::vector<Shown> shown;
  uint16_t answer = mv::mrOk;
  mv::test::TestHttpServer live;
  std::mutex logMutex;
  std::vector<std::string> liveLog;
  bool counting = false;
  int finished = 0, started = 0;
};

TEST_F(BrowserTest, TheOfflineOfferLoadsFromTheServerTheUserChose) {
  crawled();
  const std::string page = liveUrl("/site/p1.html");
  struct Case {
    const char* name;
    uint16_t answer;
    bool offline;
  };
  for (const Case& c : {Case{"yes", mv::mrYes, true}, Case{"no", mv::mrNo, false}}) {
    SCOPED_TRACE(c.name);
    shown.clear();
    answer = c.answer;
    const int before = liveRequests("/site/p1.html");
    panel->AddressCombo->setEditText(QString::fromStdString(page));
    // Enter as the user presses it: the box has the focus, not its edit.
    mv::test::focusAsUser(main.get(), panel->AddressCombo->lineEdit());
    ASSERT_EQ(QApplication::focusWidget(), panel->AddressCombo);
    andWait([&] { mv::test::pressAtFocus(Qt::Key_Return); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "No network adapter");
    EXPECT_EQ(shown[0].text,
              " The page you are about to load is already available offline. Would you like to go offline istead ?");
    EXPECT_EQ(url(), c.offline ? base() + page : page);
    EXPECT_EQ(panel->Page->title(), "Page p1");
    EXPECT_EQ(liveRequests("/site/p1.html") - before, c.offline ? 0 : 1);
    EXPECT_EQ(form->CurrentURL(), url());
    // Red for a live page, the window text colour for a page of the local server.
    const QColor text = panel->AddressCombo->lineEdit()->palette().color(QPalette::Text);
    EXPECT_EQ(text == QColor(255, 0, 0), !c.offline);
    EXPECT_EQ(panel->NavDownload->isEnabled(), !c.offline);
    EXPECT_EQ(panel->NavDownloadToThisProject->isEnabled(), !c.offline);
    EXPECT_EQ(form->BrowseTabContainer->tabText(0).toStdString(), c.offline ? "Offline Browse (Page p1)" : "Browse (Page p1)");
  }
  // Each entered address went first into the typed-URL history.
  EXPECT_EQ(mv::ReadTypedURLs(options->Registry()).front(), page);

  // A page of the project's server or one that the project does not hold is not offered.
  shown.clear();
  go(base() + page, true);
  go(liveUrl("/live/1.html"), true);
  EXPECT_TRUE(shown.empty());

  // From an offline page to a live one with the same title, then to a live
  // folder that gives no page: the caption follows the address.
  const auto caption = [&] { return form->BrowseTabContainer->tabText(0).toStdString(); };
  go(base() + page);
  EXPECT_EQ(caption(), "Offline Browse (Page p1)");
  go(page);
  EXPECT_EQ(caption(), "Browse (Page p1)");
  go(base() + page);
  go(liveUrl("/site/missing-folder/"));
  EXPECT_EQ(caption().rfind("Browse ", 0), 0u) << caption();
}

// A window's first empty page can still be loading when the user asks for a
// page: that page loads, completes and is recorded all the same.
TEST_F(BrowserTest, APageAskedForWhileTheFirstEmptyPageLoadsCompletes) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    main = std::make_unique<QWidget>();
    form = new TWWWDocForm(*options, templates, main.get(), mv::test::TestWindowEnvironment(dir / "config/controls.dat"));
    panel = form->BrowsePanel;
    bool started = false;
    QObject::connect(panel->Page, &QWebEnginePage::loadStarted, [&] { started = true; });
    main->show();
    ASSERT_TRUE(pumpUntil([&] { return started; }));
    const std::string page = liveUrl("/live/" + std::to_string(round) + ".html");
    int completed = 0;
    QObject::connect(panel->Page, &QWebEnginePage::loadFinished, [&] { completed += url() == page; });
    panel->NavigateTo(page, false);
    ASSERT_TRUE(pumpUntil([&] { return completed > 0 && !panel->Page->isLoading(); }, 10s)) << url();
    EXPECT_EQ(panel->Page->title().toStdString(), "Live " + std::to_string(round));
    ASSERT_TRUE(pumpUntil([&] { return form->VisitedURLs().Count() == 1; }));
    EXPECT_EQ(form->VisitedURLs().Items(0).URL, page);
    close();
  }
}

// The logo turning while a page loads asks for no new layout: a layout request
// climbing to the project's tabs would have the whole window drawn again at
// every frame.
TEST_F(BrowserTest, TheTurningLogoAsksTheTabsForNoLayout) {
  struct LayoutCounter : QObject {
    int requests = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      requests += e->type() == QEvent::LayoutRequest;
      return false;
    }
  };
  main = std::make_unique<QWidget>();
  main->resize(1000, 700);
  form = new TWWWDocForm(*options, templates, main.get(), mv::test::TestWindowEnvironment(dir / "config/controls.dat"));
  form->resize(1000, 700);
  main->show();
  panel = form->BrowsePanel;
  ASSERT_TRUE(pumpUntil([&] { return loads() >= 1 && !panel->Page->isLoading(); }));
  QApplication::processEvents();
  int frames = 0;
  qint64 icon = panel->BmpAnimator1->icon().cacheKey();
  auto turned = [&](int n) {
    return pumpUntil([&] {
      if (panel->BmpAnimator1->icon().cacheKey() != std::exchange(icon, panel->BmpAnimator1->icon().cacheKey()))
        ++frames;
      return frames >= n;
    });
  };
  emit panel->Page->loadStarted();  // the logo turns until the page ends
  ASSERT_TRUE(turned(1));
  QApplication::processEvents();  // the status line's new text has had its layout
  LayoutCounter counter;
  form->BrowseTabContainer->installEventFilter(&counter);
  EXPECT_TRUE(turned(6));
  QApplication::processEvents();
  EXPECT_EQ(counter.requests, 0);
  form->BrowseTabContainer->removeEventFilter(&counter);
  close();
}

TEST_F(BrowserTest, OnlinePagesAreVisitedAndGoingBackDropsTwo) {
  crawled();
  go(liveUrl("/live/1.html"));
  go(liveUrl("/live/2.html"));
  go(base() + liveUrl("/site/p2.html"));  // offline: not visited
  TVisitedURLS& visited = form->VisitedURLs();
  ASSERT_TRUE(pumpUntil([&] { return visited.Count() == 2; }));
  const TVisitedURL& first = visited.Items(0);
  EXPECT_EQ(first.URL, liveUrl("/live/1.html"));
  EXPECT_EQ(first.Title, "Live 1");
  // Both spellings of a.html once, no e-mail address; the image resolved.
  EXPECT_EQ(first.Links, (std::vector<std::string>{liveUrl("/live/a.html"), liveUrl("/img/i.png")}));
  ASSERT_TRUE(panel->NavBack->isEnabled());
  // Back drops both entries; the page shown again is then missing from the list,
  // so its completion records it once more (the snapshot arrives a moment later).
  andWait([&] { panel->NavBack->trigger(); });
  EXPECT_EQ(url(), liveUrl("/live/2.html"));
  ASSERT_TRUE(pumpUntil([&] { return visited.Count() == 1; }));
  EXPECT_EQ(visited.Items(0).URL, liveUrl("/live/2.html"));
  // Going forward removes none, and the offline page is not recorded.
  andWait([&] { panel->NavFwd->trigger(); });
  pumpUntil([&] { return visited.Count() != 1; }, 300ms);
  EXPECT_EQ(visited.Count(), 1);
}

TEST_F(BrowserTest, TheBackListHoldsAtMostElevenEntries) {
  crawled();
  for (int i = 0; i < 14; ++i) go(liveUrl("/live/" + std::to_string(i) + ".html"));
  ASSERT_TRUE(pumpUntil([&] { return panel->BackList->actions().size() == 11; }));
  EXPECT_EQ(panel->BackList->actions().front()->text(), "Live 12");
  EXPECT_FALSE(panel->NavFwd->isEnabled());
  // The third back entry goes three pages back.
  andWait([&] { panel->BackList->actions()[2]->trigger(); });
  EXPECT_EQ(url(), liveUrl("/live/10.html"));
  ASSERT_TRUE(pumpUntil([&] { return panel->FwdList->actions().size() == 3; }));
  EXPECT_EQ(panel->FwdList->actions().front()->text(), "Live 11");
}

TEST_F(BrowserTest, BlockedPopupsAreCountedAndOpenNoWindow) {
  crawled();
  panel->BlockPopupBtn->setChecked(true);
  go(liveUrl("/popups.html"));
  ASSERT_TRUE(pumpUntil([&] { return panel->BlockPopupBtn->text() == "(3)"; })) << panel->BlockPopupBtn->text().toStdString();
  EXPECT_EQ(panel->BlockedWindows(), 3);
  EXPECT_TRUE(TBrowserWindow::OpenWindows().empty());
  // The requested address loads in the embedded browser itself.
  ASSERT_TRUE(pumpUntil([&] { return url() == liveUrl("/live/7.html") && !panel->Page->isLoading(); }));

  panel->BlockPopupBtn->setChecked(false);
  go(liveUrl("/popups.html"));
  ASSERT_TRUE(pumpUntil([&] { return TBrowserWindow::OpenWindows().size() == 3; }));
  EXPECT_EQ(panel->BlockPopupBtn->text(), "(3)");
}

TEST_F(BrowserTest, ATranslateTemplateOnALocalPageUsesTheLiveURL) {
  const std::string user = mv::browse::UserAddressIni();
  std::filesystem::create_directories(std::filesystem::path(user).parent_path());
  std::ofstream(user) << "[Go]\r\nHome=" << liveUrl("/echo") << "?home\r\n[translate]\r\nGerman="
                      << liveUrl("/echo") << "?u={URL}&d={DOMAIN}\r\n";
  crawled();
  const std::string page = liveUrl("/site/p2.html");
  go(base() + page);
  panel->GoBtnPopup();
  EXPECT_EQ(panel->Templates().Go, std::vector<std::string>{"Home"});
  EXPECT_EQ(panel->Templates().Translate, std::vector<std::string>{"German"});
  ASSERT_EQ(panel->TranslateMenu->actions().size(), 1);
  andWait([&] { panel->TranslateMenu->actions()[0]->trigger(); });
  const std::string target = "/echo?u=" + page + "&d=http://" + std::string(kLiveHost) + ":" + std::to_string(live.port());
  EXPECT_EQ(QUrl::fromPercentEncoding(QByteArray::fromStdString(url())).toStdString(), liveUrl(target));
  EXPECT_EQ(liveRequests(target), 1);
}

TEST_F(BrowserTest, AnOfflineBookmarkOpensThroughTheServersNewPort) {
  crawled();
  const std::string page = liveUrl("/site/p3.html");
  go(base() + page);
  panel->BookmarksPane->RunDialog = [](QDialog& d) {
    d.accept();
    return int(QDialog::Accepted);
  };
  panel->BookmarkCurrentPageItemClick();
  ASSERT_EQ(form->Bookmarks().Root().Children.size(), 1u);
  const mv::TNimbBookmarkNode& mark = *form->Bookmarks().Root().Children[0];
  EXPECT_EQ(mark.URL, "(Offline)-" + page);
  EXPECT_EQ(mark.Name, "Page p3");

  // The server comes back on another port while its old one is taken.
  const int oldPort = form->NimbServer().Port();
  form->NimbServer().SetActive(false);
  const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  const int yes = 1;
  ::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(uint16_t(oldPort));
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  form->NimbServer().SetActive(true);
  ::close(blocker);
  ASSERT_NE(form->NimbServer().Port(), oldPort);
  go("about:blank");
  andWait([&] { panel->BookmarksPane->OnNavigate(mark.URL); });
  EXPECT_EQ(url(), base() + page);
  EXPECT_EQ(panel->Page->title(), "Page p3");
}

// A stored page whose URL is too long for a request line opens offline through
// the server's alias of it, and the window still knows it by its own URL.
TEST_F(BrowserTest, APageWithAHundredThousandCharacterUrlOpensOffline) {
  crawled();
  const std::string head = liveUrl("/site/long.html?q=");
  const std::string page = head + std::string(100000 - head.size(), 'x');
  mv::TNimbDocument& doc = form->NimbDocument();
  const std::u16string key = mv::ansiToUtf16(page);
  doc.SetContent(key, std::string_view(pageHtml("Long page", "long")));
  doc.SetContentType(key, u"text/html");
  doc.SetLinkState(key, lsReady);
  go(base() + page);
  EXPECT_EQ(panel->Page->title(), "Long page");
  EXPECT_TRUE(url().starts_with(base())) << url().substr(0, 200);
  EXPECT_EQ(form->NimbServer().ToOriginalURL(url()), page);
}

TEST_F(BrowserTest, ASearchHitIsHighlightedOnceAndGoneAfterReload) {
  crawled();
  form->SearchListBox().Search(u"needle");  // shows its progress window until the end
  EXPECT_EQ(panel->SearchForm, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return panel->SearchPane->SearchListBox->count() == 5; }));
  const std::string hit = panel->SearchPane->SearchListBox->item(0)->data(Qt::UserRole).toString().toStdString();
  andWait([&] { panel->SearchPane->SearchListBox->itemActivated(panel->SearchPane->SearchListBox->item(0)); });
  EXPECT_EQ(url(), base() + hit);
  const QString count = "document.querySelectorAll('span[style=\"color:black; background-color: #FCF925;\"]').length";
  ASSERT_TRUE(pumpUntil([&] { return eval(count).toInt() == 2; }));
  EXPECT_EQ(panel->HighlightText(), "");
  // Highlighting marks each occurrence once: the marked text is not marked again.
  EXPECT_EQ(eval("document.body.innerText.indexOf('needle') >= 0").toBool(), true);
  andWait([&] { panel->NavRefresh->trigger(); });
  EXPECT_EQ(eval(count).toInt(), 0);
}

TEST_F(BrowserTest, HostileProjectAddressesNeverLoad) {
  crawled();
  go("about:blank");
  const int before = started;
  const std::vector<std::string> hostile = {"javascript:document.title='x'", "JAVASCRIPT:alert(1)",
                                            "file:///etc/passwd", "data:text/html,<b>x</b>",
                                            "view-source:http://example.com/", "about:config", "", "http://"};
  for (const std::string& h : hostile) {
    SCOPED_TRACE(h);
    panel->BookmarksNavigate(h);
    panel->BookmarksNavigate("(Offline)-" + h);
    panel->StartUrlMRUClick(h);
    panel->SearchListBoxNavigateLink(h);
    panel->ProjectTreePopupBrowse(h);
    panel->NavigateToProjectAddress(h, true);
  }
  pumpUntil([&] { return started > before; }, 300ms);
  EXPECT_EQ(started, before);
  EXPECT_EQ(url(), "about:blank");
  EXPECT_EQ(panel->Page->title(), "about:blank");
}

TEST_F(BrowserTest, APagePatchingTheDomDoesNotChangeTheVisitedLinks) {
  crawled();
  go(liveUrl("/patched.html"));
  ASSERT_TRUE(pumpUntil([&] { return form->VisitedURLs().Count() == 1; }));
  EXPECT_EQ(form->VisitedURLs().Items(0).Links, std::vector<std::string>{liveUrl("/real.html")});
}

TEST_F(BrowserTest, ALocalPageMarksItsForeignLinksAndIsShownInTheProjectWindow) {
  crawled();
  go(base() + liveUrl("/site/index.html"));
  const QString cursors = "Array.prototype.map.call(document.links, function(a) { return a.style.cursor; }).join(',')";
  ASSERT_TRUE(pumpUntil([&] { return eval(cursors).toString().contains("no-drop"); }))
      << eval("Array.prototype.map.call(document.links, function(a) { return a.getAttribute('href'); }).join(' ')")
             .toString().toStdString() << "|" << eval(cursors).toString().toStdString();
  // Stored pages are rewritten to the server; the foreign link stays live.
  EXPECT_EQ(eval(cursors).toString(), ",,,,no-drop");
  EXPECT_EQ(panel->StatusPanel->text(), "Done");
  EXPECT_EQ(panel->ModePanel->text(), "Mixed Mode");
  form->NimbDownload().Settings().LinksTranslation.SetTranslatation(EltOffline);
  ASSERT_TRUE(pumpUntil([&] { return panel->ModePanel->text() == "Offline Mode"; }));
  EXPECT_TRUE(form->VisitedURLs().Count() == 0);

  // Full screen hides both containers; back again shows them.
  panel->NavFullScreen->trigger();
  EXPECT_FALSE(form->ViewTabContainer->isVisible());
  EXPECT_FALSE(form->DownloadInfoTab->isVisible());
  panel->NavFullScreen->trigger();
  EXPECT_TRUE(form->ViewTabContainer->isVisible());

  QStringList popup;
  for (QAction* a : panel->BrowserPopup->actions())
    if (!a->isSeparator()) popup << a->text();
  EXPECT_EQ(popup.join('|'), "Copy|Back|Forward|Stop|Refresh|Find in page|View Source...|Properties...|Print|"
                             "Bookmark|&Tasks");

  QElapsedTimer settle;
  settle.start();
  pumpUntil([&] { return settle.elapsed() > 300; }, 1s);  // the page paints after loadFinished
  const QImage shot = form->grab().toImage();
  EXPECT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.save("browse_panel_offline_page.png"));

  andWait([&] { panel->NavViewSource->trigger(); });
  EXPECT_EQ(url(), "view-source:" + base() + liveUrl("/site/index.html"));
}

TEST_F(BrowserTest, PagesAreAddedToTheProjectOnce) {
  crawled();
  go(liveUrl("/site/p1.html"));
  panel->NavDownloadToThisProject->trigger();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, "Unable to add link");
  EXPECT_EQ(shown[0].text, "This page link already exists in your project file");
  const int queued = form->NimbDownload().Queue.Count();
  go(liveUrl("/live/3.html"));
  panel->NavDownloadToThisProject->trigger();
  EXPECT_EQ(form->NimbDownload().Queue.Count(), queued + 1);

  std::vector<std::vector<std::string>> handed;
  panel->OnIELinks = [&](const std::vector<std::string>& links) { handed.push_back(links); };
  panel->NavDownload->trigger();
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0], (std::vector<std::string>{"URL0=" + liveUrl("/live/3.html"), "URLCount=1"}));

  form->VisitedURLs().Clear();
  shown.clear();
  panel->DownloadVisitedPages->trigger();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, "No webpages to download");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();  // no display needed
  // The engine's profile keeps its files in a folder of this run.
  mv::test::TempFolder data;
  mv::test::EnvGuard dataHome("XDG_DATA_HOME", (data / "data").c_str());
  // No display, and as root the engine's sandbox must be off.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName("Mirravane");
  mv::QtMainThreadInvoker invoker(&app);
  mv::setMainThreadInvoker(&invoker);
  const int rc = RUN_ALL_TESTS();
  mv::setMainThreadInvoker(nullptr);
  return rc;
}
