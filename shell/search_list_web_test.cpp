// The search results of a project window with a real browser: a small site
// crawled from the loopback, saved and opened again, searched through the Find
// pane; the rows are read and clicked the way a user meets them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QWebEngineView>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "document/content_search.h"
#include "document/nimb_document.h"
#include "engine/fetch_test_servers.h"
#include "engine/nimb_download.h"
#include "foundation/message_dlg.h"
#include "foundation/temp_folder_test_support.h"
#include "foundation/templates.h"
#include "foundation/ui/ui_test_support.h"
#include "options/options.h"
#include "platform/test_support.h"
#include "shell/browse_panel.h"
#include "shell/browser_page.h"
#include "shell/main_window_test_home.h"
#include "shell/search_list_box.h"
#include "shell/search_pane.h"
#include "shell/www_doc_form.h"
#include "shell/www_doc_form_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  return mv::test::pumpEventsUntil(done, limit);
}

// Whether the view shows anything yet.
bool painted(QWidget& View) {
  const QImage image = View.grab().toImage();
  if (image.isNull()) return false;
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); y += 5)
    for (int x = 0; x < image.width(); x += 5)
      if (image.pixel(x, y) != first) return true;
  return false;
}

const std::string kLong = "A lantern " + std::string(300, 'x') + " end";

// The site: the keyword stands in the visible text of four pages, and only in
// an attribute and a script of a fifth.
const std::map<std::string, std::string> kPages = {
    {"/site/index.html",
     "<html><head><title>Harbour guide</title></head><body><p>The old lantern keeps watch.</p>"
     "<a href=\"a.html\"></a><a href=\"hidden.html\"></a><a href=\"untitled.html\"></a>"
     "<a href=\"long.html\"></a></body></html>"},
    {"/site/a.html", "<html><head><title>Alpha</title></head><body><p>A lantern by the quay.</p></body></html>"},
    {"/site/hidden.html",
     "<html><head><title>Hidden</title><script>var s = 'lantern';</script></head>"
     "<body><img alt=\"lantern\" src=\"x.gif\"><p>Nothing here.</p></body></html>"},
    {"/site/untitled.html", "<html><body><p>A lantern without a name.</p></body></html>"},
    {"/site/long.html", "<html><head><title>Long</title></head><body><p>" + kLong + "</p></body></html>"},
};

class SearchResultsTest : public ::testing::Test {
protected:
  void SetUp() override {
    mv::OptionsEnvironment oe;
    oe.ConfigFolder = dir / "config";
    options = std::make_unique<mv::TOptions>(oe);
    mv::setMessageDlgPresenter([](const std::string&, uint8_t, uint16_t, int32_t, const std::string&, bool&) {
      return uint16_t(mv::mrNo);
    });
    for (const auto& [path, html] : kPages)
      live.server().Get(path, [html = html](const httplib::Request&, httplib::Response& res) {
        res.set_content(html, "text/html");
      });
    live.start("127.0.0.2");  // the local server takes 127.0.0.1 as its own
  }
  void TearDown() override {
    close();
    mv::setMessageDlgPresenter({});
    options.reset();
  }

  TWWWDocForm* open() {
    main = std::make_unique<QWidget>();
    main->resize(1100, 720);
    form = new TWWWDocForm(*options, templates, main.get(), mv::test::TestWindowEnvironment(dir / "config/controls.dat"));
    form->resize(1100, 720);
    main->show();
    panel = form->BrowsePanel;
    QObject::connect(panel->Page, &QWebEnginePage::loadFinished, [this] { ++loads; });
    return form;
  }
  void close() {
    delete form;
    form = nullptr;
    panel = nullptr;
    main.reset();
    loads = 0;
  }
  // The site crawled into a project saved as File, then opened in a new window.
  void savedProject(const std::string& File) {
    open();
    form->NimbDocument().SetFileName(File);
    form->NimbDownload().Settings().General.SetBaseURL({url("/site/index.html")});
    form->NimbDownload().StartDownload();
    ASSERT_TRUE(pumpUntil([&] { return form->NimbDownload().State() == edsReady; }, 20s));
    ASSERT_EQ(form->NimbDownload().Ready.Count(), 5);
    ASSERT_TRUE(form->NimbDocument().Save(false));
    close();
    open();
    ASSERT_TRUE(form->OpenDocument(File));
    ASSERT_TRUE(pumpUntil([&] { return form->NimbDocument().Status() == dsReady && !form->LoadForm(); }, 20s));
    ASSERT_EQ(form->NimbDownload().Ready.Count(), 5);
    // The window's first page has loaded.
    ASSERT_TRUE(pumpUntil([&] { return loads >= 1 && !panel->Page->isLoading(); }));
  }
  std::string url(const std::string& Path) { return live.url(Path, "127.0.0.2"); }
  std::string base() { return form->NimbServer().GetBaseURL(); }
  TSearchListBox& list() { return *panel->SearchPane->SearchListBox; }
  int rowOf(const std::string& Path) {
    for (int i = 0; i < list().count(); ++i)
      if (list().Item(i).URL.toStdString() == url(Path)) return i;
    return -1;
  }
  // Whether the row's URL, as drawn, shows Color (its underline is drawn in it).
  bool urlDrawnIn(int Row, const QColor& Color) {
    const QImage image = list().viewport()->grab().toImage();
    const QRect r = list().Item(Row).URLRect;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if (image.pixel(x, y) == Color.rgb()) return true;
    return false;
  }
  void mouse(QEvent::Type Type, const QPoint& At) {
    QMouseEvent e(Type, QPointF(At), list().viewport()->mapToGlobal(QPointF(At)),
                  Type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  Type == QEvent::MouseButtonRelease || Type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(list().viewport(), &e);
  }
  void click(const QPoint& At) {
    mouse(QEvent::MouseMove, At);
    mouse(QEvent::MouseButtonPress, At);
    mouse(QEvent::MouseButtonRelease, At);
  }
  // Waits for the page loaded through Fn.
  void andWait(const std::function<void()>& Fn) {
    const int before = loads;
    Fn();
    ASSERT_TRUE(pumpUntil([&] { return loads > before && !panel->Page->isLoading(); })) << panel->LocationURL();
  }
  int highlights() {
    int count = -1;
    bool done = false;
    panel->Page->runJavaScript(
        "document.querySelectorAll('span[style=\"color:black; background-color: #FCF925;\"]').length",
        [&](const QVariant& v) {
          count = v.toInt();
          done = true;
        });
    EXPECT_TRUE(pumpUntil([&] { return done; }));
    return count;
  }

  mv::test::TempFolder dir;
  mv::test::TestHome home{dir.path(), false};
  std::unique_ptr<mv::TOptions> options;
  TNimbTemplates templates;
  std::unique_ptr<QWidget> main;
  TWWWDocForm* form = nullptr;
  TBrowsePanel* panel = nullptr;
  mv::test::TestHttpServer live;
  int loads = 0;
};

TEST_F(SearchResultsTest, RowsShowTitleSnippetAndURLAndAClickedURLOpensAndGreys) {
  savedProject(dir / "harbour.mrv");
  form->ViewTabs->setCurrentWidget(panel->SearchPane);
  TSearchPane& pane = *panel->SearchPane;
  int navigations = 0;
  const auto navigate = pane.OnNavigateLink;
  pane.OnNavigateLink = [&](const std::string& URL) {
    ++navigations;
    navigate(URL);
  };
  pane.SearchEdt->setText("lantern");
  pane.SearchBtn->click();  // shows the progress window until the search ends
  ASSERT_TRUE(pumpUntil([&] { return form->SearchListBox().Idle() && !panel->SearchForm; }));

  // Only visible text counts: the page with the keyword in an attribute and a
  // script is not listed.
  ASSERT_EQ(list().count(), 4);
  EXPECT_EQ(rowOf("/site/hidden.html"), -1);
  struct Row {
    const char* path;
    std::string title, snippet;
  };
  const Row rows[] = {{"/site/index.html", "Harbour guide", "The old lantern keeps watch."},
                      {"/site/a.html", "Alpha", "A lantern by the quay."},
                      {"/site/untitled.html", "(no title)", "A lantern without a name."},
                      {"/site/long.html", "Long", kLong.substr(0, 250)}};
  const QColor blue(0, 0, 255);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    const int i = rowOf(r.path);
    ASSERT_GE(i, 0);
    const TSearchListBoxItem item = list().Item(i);
    EXPECT_EQ(item.Title.toStdString(), r.title);
    EXPECT_EQ(item.Snippet.toStdString(), r.snippet);
    EXPECT_EQ(item.Color, blue);
    // Three lines, one under the other, the title indented past the icon.
    EXPECT_LT(item.TitleRect.bottom(), item.SnippetRect.top());
    EXPECT_LT(item.SnippetRect.bottom(), item.URLRect.top());
    EXPECT_EQ(item.TitleRect.left(), item.ItemRect.left() + 20);
    EXPECT_EQ(item.URLRect.left(), item.ItemRect.left());
    EXPECT_TRUE(item.ItemRect.contains(item.URLRect));
    EXPECT_TRUE(urlDrawnIn(i, blue));
  }
  const TSearchListBoxItem first = list().Item(0);
  // The long URL is shortened in its middle to the pane's width.
  EXPECT_LE(first.URLRect.width(), first.ItemRect.width());

  // The hand shows over the title and the URL only.
  const int index = rowOf("/site/index.html");
  const TSearchListBoxItem hit = list().Item(index);
  struct Spot {
    const char* name;
    QPoint at;
    Qt::CursorShape shape;
  };
  for (const Spot& s : {Spot{"title", hit.TitleRect.center(), Qt::PointingHandCursor},
                        Spot{"url", hit.URLRect.center(), Qt::PointingHandCursor},
                        Spot{"snippet", hit.SnippetRect.center(), Qt::ArrowCursor},
                        Spot{"icon", hit.ItemRect.topLeft() + QPoint(8, 8), Qt::ArrowCursor}}) {
    mouse(QEvent::MouseMove, s.at);
    EXPECT_EQ(list().viewport()->cursor().shape(), s.shape) << s.name;
    EXPECT_EQ(list().HotItem(), index) << s.name;
  }

  // A click on the snippet or a double click there opens nothing.
  click(hit.SnippetRect.center());
  mouse(QEvent::MouseButtonDblClick, hit.SnippetRect.center());
  mouse(QEvent::MouseButtonRelease, hit.SnippetRect.center());
  EXPECT_EQ(navigations, 0);
  EXPECT_EQ(list().Item(index).Color, blue);

  // A click on the URL opens the page in the Browse tab with the keyword marked,
  // and the URL turns grey.
  andWait([&] { click(hit.URLRect.center()); });
  EXPECT_EQ(navigations, 1);
  EXPECT_EQ(panel->LocationURL(), base() + url("/site/index.html"));
  EXPECT_EQ(form->BrowseTabContainer->currentWidget(), panel);
  EXPECT_TRUE(pumpUntil([&] { return highlights() == 1; }));
  const QColor grey = list().VisitedColor();
  EXPECT_NE(grey, blue);
  EXPECT_EQ(list().Item(index).Color, grey);
  EXPECT_TRUE(urlDrawnIn(index, grey));
  EXPECT_FALSE(urlDrawnIn(index, blue));
  for (const char* other : {"/site/a.html", "/site/untitled.html"}) EXPECT_EQ(list().Item(rowOf(other)).Color, blue);

  // The title opens its page as well.
  const int alpha = rowOf("/site/a.html");
  andWait([&] { click(list().Item(alpha).TitleRect.center()); });
  EXPECT_EQ(panel->LocationURL(), base() + url("/site/a.html"));
  EXPECT_EQ(list().Item(alpha).Color, grey);

  // Enter opens the current row.
  const int untitled = rowOf("/site/untitled.html");
  list().setCurrentRow(untitled);
  andWait([&] {
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&list(), &enter);
  });
  EXPECT_EQ(panel->LocationURL(), base() + url("/site/untitled.html"));
  EXPECT_EQ(list().Item(untitled).Color, grey);
  EXPECT_EQ(navigations, 3);
  EXPECT_EQ(list().Item(rowOf("/site/long.html")).Color, blue);

  // With MV_SCREENSHOTS_DIR set, the picture of the results the README shows.
  if (const char* shots = std::getenv("MV_SCREENSHOTS_DIR"); shots && *shots) {
    list().clearSelection();
    list().setCurrentRow(-1);
    andWait([&] { click(list().Item(index).URLRect.center()); });
    ASSERT_TRUE(pumpUntil([&] { return highlights() == 1; }));
    // The browser paints a while after its load.
    EXPECT_TRUE(pumpUntil([&] { return painted(*panel->WebBrowser); }));
    QElapsedTimer settle;
    settle.start();
    pumpUntil([&] { return settle.elapsed() > 400; }, 2s);
    fs::create_directories(shots);
    EXPECT_TRUE(form->grab().save(QString::fromStdString((fs::path(shots) / "search-results.png").string())));
  }
}

TEST_F(SearchResultsTest, ANewSearchEmptiesTheListAndNoHitLeavesItEmpty) {
  savedProject(dir / "harbour.mrv");
  TSearchPane& pane = *panel->SearchPane;
  pane.SearchEdt->setText("quay");
  pane.SearchBtn->click();
  ASSERT_TRUE(pumpUntil([&] { return form->SearchListBox().Idle() && !panel->SearchForm; }));
  ASSERT_EQ(list().count(), 1);
  EXPECT_EQ(list().Item(0).Title.toStdString(), "Alpha");
  pane.SearchEdt->setText("no such word");
  pane.SearchBtn->click();
  ASSERT_TRUE(pumpUntil([&] { return form->SearchListBox().Idle() && !panel->SearchForm; }));
  EXPECT_EQ(list().count(), 0);
}

}  // namespace
