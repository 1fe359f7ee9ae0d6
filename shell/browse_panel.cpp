/*
 * Builds one browser panel around a web view and connects it to the project's local server,
 * download, search, bookmarks and visited pages. Addresses from the address box, bookmarks, search
 * hits and the project tree go through NavigateTo(), which may send them to the local server; the
 * page's signals then update the address colour, status line, tab text and history menus. Page
 * scripts answer later, so the callbacks that use the panel first check that it still exists and
 * is not detached. Detach() removes the handlers set on the project's download and search, and
 * must run while those objects still exist.
 */
#include "shell/browse_panel.h"

#include <QAction>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <utility>

#include "dialogs/progress_forms.h"
#include "dialogs/small_dialogs.h"
#include "document/content_search.h"
#include "document/nimb_document.h"
#include "document/visited_urls.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/check_strings.h"
#include "foundation/mem_ini.h"
#include "foundation/message_dlg.h"
#include "foundation/ui/busy_form.h"
#include "options/internet_connection.h"
#include "options/options.h"
#include "options/typed_urls.h"
#include "resources/ui/ui_resources.h"
#include "server/nimb_server.h"
#include "shell/bookmarks_pane.h"
#include "shell/browser_page.h"
#include "shell/search_pane.h"
#include "shell/www_doc_form.h"
#include "shell/www_options.h"

namespace {

// The most entries a Back or Forward menu lists.
constexpr int kTravelLogEntries = 11;
// The frames are the icons logo_0.png to logo_9.png, so this has to match the number of pictures
// in the resources.
constexpr int kAnimationFrames = 10;
constexpr int kAddressChars = 24;  // the address box's least width, in characters
constexpr const char* kHomePage = "https://www.mirravane.example/";

QString qt(const std::string& ansi) { return QString::fromStdString(mv::ansiToUtf8(ansi)); }
std::string ansi(const QString& text) { return mv::utf8ToAnsi(text.toStdString()); }
// Menu and tab texts show "&" as it is.
QString menuText(const std::string& text) { return qt(text).replace("&", "&&"); }

// Arguments for our scripts: one JSON array, spread into the function.
QString scriptCall(const char* function, const QJsonArray& arguments) {
  // JSON quotes the arguments, so a quote or line break in a search text cannot end the script's
  // string early. Both markers are filled by one arg() call, because chained calls would also
  // replace a "%1" occurring inside the inserted text.
  return QString("(%1).apply(null, %2)")
      .arg(function, QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact)));
}

// The "href" of every link of the document, in collection order (null where
// there is none).
constexpr const char* kLinkHrefs = R"(function() {
  var out = [];
  var links = document.links;
  for (var i = 0; i < links.length; i++) out.push(links[i].getAttribute('href'));
  return out;
})";

// The cursor "no-drop" for the links at the given positions.
constexpr const char* kMarkLinks = R"(function(indexes) {
  var links = document.links;
  indexes.forEach(function(i) { if (i < links.length) links[i].style.cursor = 'no-drop'; });
  return indexes.length;
})";

// The address attributes of the six collections of a page.
constexpr const char* kSnapshot = R"(function() {
  function attrs(coll, name) {
    var out = [];
    if (!coll) return out;
    for (var i = 0; i < coll.length; i++) {
      var v = coll[i].getAttribute(name);
      out.push(v === null ? null : String(v));
    }
    return out;
  }
  return [attrs(document.links, 'href'), attrs(document.anchors, 'href'), attrs(document.images, 'src'),
          attrs(document.applets, 'src'), attrs(document.scripts, 'src'), attrs(document.embeds, 'src')];
})";

// Wraps every occurrence of text (any case) in the page's text nodes in a
// marked span, scrolls the first one into view, and answers the count.
constexpr const char* kHighlight = R"(function(text) {
  if (!text || !document.body) return 0;
  var needle = text.toLowerCase();
  var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT, null);
  var nodes = [];
  while (walker.nextNode()) {
    var p = walker.currentNode.parentNode;
    if (p && /^(SCRIPT|STYLE|TEXTAREA|NOSCRIPT)$/.test(p.nodeName)) continue;
    nodes.push(walker.currentNode);
  }
  var count = 0, first = null;
  nodes.forEach(function(node) {
    var value = node.nodeValue;
    var lower = value.toLowerCase();
    if (lower.length !== value.length) lower = value;
    var at = lower.indexOf(needle);
    if (at < 0) return;
    var frag = document.createDocumentFragment();
    var pos = 0;
    while (at >= 0) {
      frag.appendChild(document.createTextNode(value.substring(pos, at)));
      var span = document.createElement('span');
      span.setAttribute('style', 'color:black; background-color: #FCF925;');
      span.textContent = value.substr(at, needle.length);
      frag.appendChild(span);
      if (!first) first = span;
      count++;
      pos = at + needle.length;
      at = lower.indexOf(needle, pos);
    }
    frag.appendChild(document.createTextNode(value.substring(pos)));
    node.parentNode.replaceChild(frag, node);
  });
  if (first) first.scrollIntoView();
  return count;
})";

// Holds each panel from the end of its constructor to its destructor, detached ones included. The
// list is a static local, so it exists by the time the first panel is added.
std::vector<TBrowsePanel*>& openPanels() {
  static std::vector<TBrowsePanel*> panels;
  return panels;
}

// A label that reports double-clicks.
class TClickLabel : public QLabel {
public:
  using QLabel::QLabel;
  std::function<void()> OnDoubleClick;

protected:
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (OnDoubleClick) OnDoubleClick();
    QLabel::mouseDoubleClickEvent(e);
  }
};

// A button of a fixed size, its size following the style: a new icon asks for
// no new layout. (A layout request climbs to the tab pages, which then draw the
// whole window again: for an animation, at every frame.)
class TFixedToolButton : public QToolButton {
public:
  using QToolButton::QToolButton;

protected:
  void changeEvent(QEvent* e) override {
    QToolButton::changeEvent(e);
    // The base class has handled the event first, so sizeHint() already reflects the new style or
    // font.
    if (e->type() == QEvent::StyleChange || e->type() == QEvent::FontChange) setFixedSize(sizeHint());
  }
};

// A toolbar that never moves its widgets into the overflow menu: its least
// width shows them all.
class TWholeToolBar : public QToolBar {
public:
  using QToolBar::QToolBar;
  QSize minimumSizeHint() const override { return sizeHint(); }
};

// Enter in the address box navigates; the key goes no further.
class TAddressKeys : public QObject {
public:
  TAddressKeys(QObject* parent, std::function<void()> onEnter) : QObject(parent), onEnter_(std::move(onEnter)) {}

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      // Key_Return is the main key and Key_Enter the one on the number pad.
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        onEnter_();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

private:
  std::function<void()> onEnter_;
};

}  // namespace

TBrowsePanel::TBrowsePanel(TBrowseProject Project, QWidget* parent) : QWidget(parent), project_(Project) {
  // Must come before buildToolbars(), which loads its icons from these resources.
  mv::initUiResources();
  setObjectName("BrowsePanel");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  WebBrowser = new QWebEngineView(this);
  WebBrowser->setObjectName("WebBrowser");
  // The view is the page's parent, so deleting the view in the destructor deletes the page with
  // it.
  Page = new TBrowserPage(WebBrowser);
  WebBrowser->setPage(Page);
  // The view now only reports the click, and wirePage() opens BrowserPopup in place of the
  // built-in menu.
  WebBrowser->setContextMenuPolicy(Qt::CustomContextMenu);

  // The order of these calls matters: the actions connect to WebBrowser, made just above, and the
  // toolbars then use the actions and the two history menus.
  buildActions();
  buildToolbars();
  buildFindBar();
  buildStatusBar();

  // The navigation toolbar above, the address and the third toolbar below it.
  auto* bars = new QWidget(this);
  auto* barsLayout = new QHBoxLayout(bars);
  barsLayout->setContentsMargins(0, 0, 0, 0);
  barsLayout->setSpacing(0);
  barsLayout->addWidget(AddressBar, 1);
  barsLayout->addWidget(ThirdBar);
  layout->addWidget(NavigationBar);
  layout->addWidget(bars);
  layout->addWidget(WebBrowser, 1);
  layout->addWidget(FindBar);
  layout->addWidget(IEStatusBar);

  // Both panes are made without a parent and are not in this panel's layout, so the panel's own
  // end does not delete them. Search and Bookmarks are dereferenced here and must be set.
  SearchPane = new TSearchPane(*project_.Search);
  BookmarksPane = new TBookmarksPane(*project_.Bookmarks);
  wirePage();
  wireProject();
  // Added last, so that OpenPanels() hands out only finished panels.
  openPanels().push_back(this);
}

// The project's parts go before the window's widgets and take their handlers
// with them.
TBrowsePanel::~TBrowsePanel() {
  // Pending script answers run when the page goes: they find the panel detached.
  detached_ = true;
  // Deleting the view can still change the page's state and emit signals. Cutting them first keeps
  // the handlers from running on a panel that is half gone.
  Page->disconnect(this);
  WebBrowser->pageAction(QWebEnginePage::Back)->disconnect(this);
  WebBrowser->pageAction(QWebEnginePage::Forward)->disconnect(this);
  // Deleted here and not left to the base class, which would do it after this class's members are
  // destroyed. Script answers that arrive now still find detached_ and turn back.
  delete WebBrowser;
  auto& panels = openPanels();
  panels.erase(std::remove(panels.begin(), panels.end(), this), panels.end());
}

std::vector<TBrowsePanel*> TBrowsePanel::OpenPanels() {
  // A detached panel's project is going or gone: its parts are not to be reached.
  std::vector<TBrowsePanel*> open;
  for (TBrowsePanel* panel : openPanels())
    if (!panel->detached_) open.push_back(panel);
  return open;
}

void TBrowsePanel::Detach() {
  // May be called again, for instance by two owners closing down; the handlers are cleared the
  // first time only.
  if (detached_) return;
  detached_ = true;
  // The handler captured this panel, so it must be gone before either side is destroyed. The same
  // holds for the search handlers below.
  if (project_.Download) project_.Download->OnLinkTranslation = nullptr;
  if (project_.Search) {
    project_.Search->OnSearchBegin = nullptr;
    project_.Search->OnSearchProgress = nullptr;
    project_.Search->OnSearchEnd = nullptr;
    project_.Search->OnFound = nullptr;
  }
  Page->triggerAction(QWebEnginePage::Stop);
  // Drops calls still waiting in the event queue, among them the label updates that wireProject()
  // queues from other threads.
  QCoreApplication::removePostedEvents(this);
}

void TBrowsePanel::buildActions() {
  auto action = [this](const QString& text, const char* name) {
    auto* a = new QAction(text, this);
    a->setObjectName(name);
    return a;
  };
  NavFullScreen = action("Full screen", "NavFullScreen");
  NavFullScreen->setCheckable(true);
  NavFullScreen->setShortcut(Qt::Key_F11);
  // F11 acts only while the focus is in this panel or one of its children, so other panels do not
  // answer it. For that the action must belong to the panel, which the addAction() call sees to.
  NavFullScreen->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  addAction(NavFullScreen);
  NavBack = action("Back", "NavBack");
  // Back and Forward stay off until WebBrowserCommandStateChange() reports that the history has
  // somewhere to go.
  NavBack->setEnabled(false);
  NavFwd = action("Forward", "NavFwd");
  NavFwd->setEnabled(false);
  NavStop = action("Stop", "NavStop");
  NavRefresh = action("Refresh", "NavRefresh");
  NavSearch = action("Find in page", "NavSearch");
  NavPrint = action("Print", "NavPrint");
  NavViewSource = action("View Source...", "NavViewSource");
  NavProperties = action("Properties...", "NavProperties");
  NavGo = action("&Go", "NavGo");
  NavDownload = action("Add &current page link to any project ...", "NavDownload");
  NavDownloadToThisProject = action("Add this page link to current project", "NavDownloadToThisProject");
  DownloadVisitedPages = action("Add recent visited page links to any project ...", "DownloadVisitedPages");
  BrowseCopy = action("Copy", "BrowseCopy");
  BookmarkCurrentPage = action("Bookmark", "BookmarkCurrentPage");
  BackList = new QMenu(this);
  FwdList = new QMenu(this);

  connect(NavFullScreen, &QAction::triggered, this, [this] { NavFullScreenExecute(); });
  // Back has a handler of its own since it also shortens the list of visited pages; Forward goes
  // straight to the view.
  connect(NavBack, &QAction::triggered, this, [this] { NavBackExecute(); });
  connect(NavFwd, &QAction::triggered, WebBrowser, &QWebEngineView::forward);
  connect(NavStop, &QAction::triggered, WebBrowser, &QWebEngineView::stop);
  connect(NavRefresh, &QAction::triggered, WebBrowser, &QWebEngineView::reload);
  connect(NavSearch, &QAction::triggered, this, [this] {
    FindBar->show();
    FindEdit->setFocus();
    // Selecting the old text lets the next typing replace it.
    FindEdit->selectAll();
  });
  connect(NavPrint, &QAction::triggered, this, [this] { NavPrintExecute(); });
  connect(NavViewSource, &QAction::triggered, this, [this] { NavViewSourceExecute(); });
  connect(NavProperties, &QAction::triggered, this, [this] { NavPropertiesExecute(); });
  connect(NavGo, &QAction::triggered, this, [this] { GoBtnClick(); });
  connect(NavDownload, &QAction::triggered, this, [this] { TBItem5Click(); });
  connect(NavDownloadToThisProject, &QAction::triggered, this, [this] { NavDownloadToThisProjectExecute(); });
  connect(DownloadVisitedPages, &QAction::triggered, this, [this] { DownloadVisitedPagesBtnClick(); });
  connect(BrowseCopy, &QAction::triggered, this, [this] { BrowseCopyBtnClick(); });
  connect(BookmarkCurrentPage, &QAction::triggered, this, [this] { BookmarkCurrentPageItemClick(); });
}

void TBrowsePanel::buildToolbars() {
  NavigationBar = new QToolBar(this);
  NavigationBar->setObjectName("NavigationBar");
  NavigationBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  NavigationBar->addAction(NavFullScreen);
  NavigationBar->addAction(NavBack);
  NavigationBar->addAction(NavFwd);
  for (auto [a, menu] : {std::pair{NavBack, BackList}, std::pair{NavFwd, FwdList}}) {
    // The toolbar makes this button when the action is added, so both actions had to be added
    // before the loop.
    auto* button = qobject_cast<QToolButton*>(NavigationBar->widgetForAction(a));
    button->setMenu(menu);
    // The button itself goes one page, and the arrow beside it opens the list of pages.
    button->setPopupMode(QToolButton::MenuButtonPopup);
  }
  NavigationBar->addAction(NavStop);
  NavigationBar->addAction(NavRefresh);
  NavigationBar->addAction(NavSearch);
  NavigationBar->addAction(NavPrint);
  BlockPopupBtn = new QToolButton(NavigationBar);
  BlockPopupBtn->setObjectName("BlockPopupBtn");
  BlockPopupBtn->setCheckable(true);
  // The text counts the windows blocked so far. The pressed state is the switch, which the page
  // asks for through BlockNewWindows.
  BlockPopupBtn->setText("(0)");
  BlockPopupBtn->setToolTip("Block new popup windows");
  NavigationBar->addWidget(BlockPopupBtn);
  BrowseMenu = new QMenu("Browse", this);
  StartUrlMenu = BrowseMenu->addMenu("Start URL");
  // Filled at each opening, because the project's start addresses may have changed since the last
  // one.
  connect(BrowseMenu, &QMenu::aboutToShow, this, [this] { dxBarSubItem1Popup(); });
  NavigationBar->addAction(BrowseMenu->menuAction());
  if (auto* b = qobject_cast<QToolButton*>(NavigationBar->widgetForAction(BrowseMenu->menuAction())))
    b->setPopupMode(QToolButton::InstantPopup);

  AddressBar = new TWholeToolBar(this);
  AddressBar->setObjectName("AddressBar");
  AddressBar->addWidget(new QLabel("Address :", AddressBar));
  AddressCombo = new QComboBox(AddressBar);
  AddressCombo->setObjectName("AddressCombo");
  AddressCombo->setEditable(true);
  // Otherwise Enter would put the typed text into the list as well.
  AddressCombo->setInsertPolicy(QComboBox::NoInsert);
  AddressCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Sized for an address, not for the longest typed one: a long history would
  // push the box into the toolbar's overflow.
  AddressCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  AddressCombo->setMinimumContentsLength(kAddressChars);
  // Pre-filled once with the typed addresses; the list is not read again.
  try {
    if (project_.Options)
      for (const std::string& url : mv::ReadTypedURLs(project_.Options->Registry())) AddressCombo->addItem(qt(url));
  } catch (const std::exception&) {
    // An unreadable history leaves the box empty.
  }
  // Set after the list is filled, since the first item added to an empty box becomes current and
  // puts its text in the edit.
  AddressCombo->setEditText(mv::browse::kBlank);
  // The key reaches the box, which holds the focus for its edit and hands the
  // key to the edit directly: the box is where it is seen.
  AddressCombo->installEventFilter(new TAddressKeys(AddressCombo, [this] { GoBtnClick(); }));
  // activated comes only from a choice made by the user, so the setEditText() calls elsewhere do
  // not start a navigation.
  connect(AddressCombo, qOverload<int>(&QComboBox::activated), this, [this](int index) {
    AddressCombo->setEditText(AddressCombo->itemText(index));
    GoBtnClick();
  });
  AddressBar->addWidget(AddressCombo);

  ThirdBar = new QToolBar(this);
  ThirdBar->setObjectName("ThirdBar");
  GoBtn = new QToolButton(ThirdBar);
  GoBtn->setObjectName("GoBtn");
  // The button takes its text, state and click from NavGo, while its arrow opens GoMenu.
  GoBtn->setDefaultAction(NavGo);
  GoMenu = new QMenu(GoBtn);
  GoBtn->setMenu(GoMenu);
  GoBtn->setPopupMode(QToolButton::MenuButtonPopup);
  connect(GoMenu, &QMenu::aboutToShow, this, [this] { GoBtnPopup(); });
  TranslateMenu = new QMenu("Translate", this);
  ThirdBar->addWidget(GoBtn);
  TasksMenu = new QMenu("&Tasks", this);
  TasksMenu->addAction(NavDownloadToThisProject);
  TasksMenu->addAction(NavDownload);
  TasksMenu->addAction(DownloadVisitedPages);
  ThirdBar->addAction(TasksMenu->menuAction());
  if (auto* b = qobject_cast<QToolButton*>(ThirdBar->widgetForAction(TasksMenu->menuAction())))
    b->setPopupMode(QToolButton::InstantPopup);
  BmpAnimator1 = new TFixedToolButton(ThirdBar);
  BmpAnimator1->setObjectName("BmpAnimator1");
  BmpAnimator1->setToolTip("Go home");
  BmpAnimator1->setIconSize(QSize(19, 19));
  BmpAnimator1->setIcon(QIcon(":/browser/logo_0.png"));
  BmpAnimator1->setAutoRaise(true);
  // The size is set once here; TFixedToolButton sets it again when style or font change.
  BmpAnimator1->setFixedSize(BmpAnimator1->sizeHint());
  connect(BmpAnimator1, &QToolButton::clicked, this, [this] { BmpAnimator1Click(); });
  ThirdBar->addWidget(BmpAnimator1);
  animation_ = new QTimer(this);
  // Ten frames at 80 ms make one round of the logo last 0.8 seconds.
  animation_->setInterval(80);
  connect(animation_, &QTimer::timeout, this, [this] {
    // After frame 9 comes 0, which keeps the number within the icon names.
    frame_ = (frame_ + 1) % kAnimationFrames;
    BmpAnimator1->setIcon(QIcon(QString(":/browser/logo_%1.png").arg(frame_)));
  });

  BrowserPopup = new QMenu(this);
  BrowserPopup->setObjectName("BrowserPopup");
  BrowserPopup->addAction(BrowseCopy);
  BrowserPopup->addSeparator();
  // The menu shares the toolbar's actions, so an action that is switched off is off in both
  // places.
  for (QAction* a : {NavBack, NavFwd, NavStop, NavRefresh}) BrowserPopup->addAction(a);
  BrowserPopup->addSeparator();
  for (QAction* a : {NavSearch, NavViewSource, NavProperties, NavPrint}) BrowserPopup->addAction(a);
  BrowserPopup->addSeparator();
  BrowserPopup->addAction(BookmarkCurrentPage);
  BrowserPopup->addMenu(TasksMenu);
}

void TBrowsePanel::buildFindBar() {
  FindBar = new QWidget(this);
  FindBar->setObjectName("FindBar");
  auto* row = new QHBoxLayout(FindBar);
  row->setContentsMargins(4, 2, 4, 2);
  row->addWidget(new QLabel("Find :", FindBar));
  FindEdit = new QLineEdit(FindBar);
  row->addWidget(FindEdit, 1);
  auto* next = new QPushButton("Next", FindBar);
  auto* previous = new QPushButton("Previous", FindBar);
  auto* close = new QPushButton("Close", FindBar);
  row->addWidget(next);
  row->addWidget(previous);
  row->addWidget(close);
  connect(FindEdit, &QLineEdit::returnPressed, this, [this] { Page->findText(FindEdit->text()); });
  connect(next, &QPushButton::clicked, this, [this] { Page->findText(FindEdit->text()); });
  connect(previous, &QPushButton::clicked, this,
          [this] { Page->findText(FindEdit->text(), QWebEnginePage::FindBackward); });
  connect(close, &QPushButton::clicked, this, [this] {
    // Searching for an empty string makes the web engine drop the marks of the last search.
    Page->findText(QString());
    FindBar->hide();
  });
  FindBar->hide();
}

void TBrowsePanel::buildStatusBar() {
  IEStatusBar = new QStatusBar(this);
  IEStatusBar->setObjectName("IEStatusBar");
  IEStatusBar->setSizeGripEnabled(false);
  StatusPanel = new QLabel("Done", IEStatusBar);
  // The text can be an address taken from a page, so it is shown literally and not read as rich
  // text.
  StatusPanel->setTextFormat(Qt::PlainText);
  // Without this a long address would raise the label's least width and with it that of the
  // window.
  StatusPanel->setMinimumWidth(1);
  IEStatusBar->addWidget(StatusPanel, 1);
  auto* mode = new TClickLabel("Mixed Mode", IEStatusBar);
  mode->setFixedWidth(100);
  mode->OnDoubleClick = [this] {
    if (OnShowProjectProperties) OnShowProjectProperties(11);
  };
  ModePanel = mode;
  IEStatusBar->addPermanentWidget(ModePanel);
}

void TBrowsePanel::wirePage() {
  Page->OnBeforeNavigate = [this](const QUrl& url) {
    // This is a plain callback and no Qt connection, so disconnect() does not remove it and the
    // flag has to stop it.
    if (detached_) return;
    // The server's address may change between two navigations (a new port).
    if (project_.Server) Page->SetOfflineOrigin(QUrl(qt(project_.Server->GetBaseURL())));
    WebBrowserBeforeNavigate2(ansi(url.toString()));
  };
  // Asked anew for each window, so pressing the button takes effect at the next one.
  Page->BlockNewWindows = [this] { return BlockPopupBtn->isChecked(); };
  Page->OnNewWindowBlocked = [this] { WebBrowserNewWindow2(); };
  connect(Page, &QWebEnginePage::loadStarted, this, [this] { WebBrowserDownloadBegin(); });
  connect(Page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    // Runs for the first page too, before a waiting address is loaded, so that page is completed
    // in full.
    WebBrowserDocumentComplete(ok);
    if (firstLoadDone_) return;
    firstLoadDone_ = true;
    // exchange() empties queuedLoad_ as it hands the address over, so it is loaded once. A failed
    // first load releases it just as well, because ok is not looked at.
    if (!queuedLoad_.isEmpty()) WebBrowser->load(std::exchange(queuedLoad_, QUrl()));
  });
  connect(Page, &QWebEnginePage::linkHovered, this,
          [this](const QString& url) { WebBrowserStatusTextChange(ansi(url)); });
  connect(Page, &QWebEnginePage::titleChanged, this,
          [this](const QString& title) { WebBrowserTitleChange(ansi(title)); });
  // The view's action is the source of the state: whenever the web engine switches it on or off,
  // the panel's own button follows.
  connect(WebBrowser->pageAction(QWebEnginePage::Back), &QAction::changed, this,
          [this] { WebBrowserCommandStateChange(true); });
  connect(WebBrowser->pageAction(QWebEnginePage::Forward), &QAction::changed, this,
          [this] { WebBrowserCommandStateChange(false); });
  // The history changes with every navigation, the commands' states only now and then.
  connect(Page, &QWebEnginePage::urlChanged, this, [this] {
    // Both directions are refreshed, because one navigation can lengthen the Back list and shorten
    // the Forward list.
    WebBrowserCommandStateChange(true);
    WebBrowserCommandStateChange(false);
    // The title may come before the address: the caption's "Offline" follows
    // the address the page now has.
    WebBrowserTitleChange(pageTitle_);
  });
  connect(WebBrowser, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { BrowserPopup->popup(WebBrowser->mapToGlobal(pos)); });
}

void TBrowsePanel::wireProject() {
  if (project_.Download) {
    project_.Download->OnLinkTranslation = [this](TNimbDownload&) {
      // The download may report from a thread of its own, while the label may be touched only in
      // the panel's thread. A call from elsewhere is therefore queued, and checks detached_ again
      // when it finally runs.
      if (QThread::currentThread() == thread())
        NimbDownloadLinkTranslation();
      else
        QMetaObject::invokeMethod(this, [this] {
          if (!detached_) NimbDownloadLinkTranslation();
        }, Qt::QueuedConnection);
    };
    // Shows the present mode at once, without waiting for the first change.
    NimbDownloadLinkTranslation();
  }
  if (project_.Search) {
    project_.Search->OnSearchBegin = [this](mv::TContentSearch&) { SearchListBoxSearchBegin(); };
    // Stop is passed on by reference, which is how a cancel in the progress window gets back to
    // the search.
    project_.Search->OnSearchProgress = [this](mv::TContentSearch&, int Percent, bool& Stop, const std::string& URL) {
      SearchListBoxSearchProgress(URL, Percent, Stop);
    };
    project_.Search->OnSearchEnd = [this](mv::TContentSearch&) { SearchListBoxSearchEnd(); };
  }
  SearchPane->OnNavigateLink = [this](const std::string& URL) { SearchListBoxNavigateLink(URL); };
  BookmarksPane->OnNavigate = [this](const std::string& URL) { BookmarksNavigate(URL); };
  BookmarksPane->OnBookmarkCurrentPage = [this] { BookmarkCurrentPageItemClick(); };
}

bool TBrowsePanel::isLocal(const std::string& URL) const { return project_.Server->IsLocalURL(URL); }

std::string TBrowsePanel::LocationURL() const { return ansi(Page->url().toString()); }

void TBrowsePanel::openExternal(const QUrl& URL) {
  // A handler set from outside replaces the desktop's own way of opening an address.
  if (OpenExternal)
    OpenExternal(URL);
  else
    QDesktopServices::openUrl(URL);
}

void TBrowsePanel::FormShow(const std::string& StartURL) {
  // Set before the first load, so that page is already asked for under the configured name.
  if (project_.Options && project_.Options->InternetConnection)
    mv::browse::SetUserAgent(QString::fromStdU16String(project_.Options->InternetConnection->GetAgentString()));
  NavigateTo(StartURL.empty() ? std::string(mv::browse::kBlank) : StartURL, false);
}

void TBrowsePanel::NavigateTo(const std::string& URL, bool OfferOffline) {
  std::string target = URL;
  const std::string base = project_.Server->GetBaseURL();
  // The question makes sense only for a live address whose page is in the Ready list. An address
  // already containing the server's base is offline and skips it.
  if (OfferOffline && URL.find(base) == std::string::npos && project_.Download &&
      project_.Download->Ready.IndexOf(mv::ansiToUtf16(URL)) >= 0) {
    const uint16_t answer = ShowMessageDlg(
        " The page you are about to load is already available offline. Would you like to go offline istead ?",
        mv::mtConfirmation, mv::mbYes | mv::mbNo, 0, "No network adapter");
    // The base goes in front of the whole live address, its scheme included. StartUrlMRUClick()
    // and the search hits form their addresses in the same way.
    if (answer == mv::mrYes) target = base + URL;
  }
  // A stored page's URL too long to be asked for goes by its short alias.
  if (target.starts_with(base)) target = project_.Server->LocalURL(target.substr(base.size()));
  const QString text = qt(target);
  QUrl url(text, QUrl::TolerantMode);
  // Text without a scheme, such as "example.com", is completed by Qt to a web address.
  if (url.scheme().isEmpty()) url = QUrl::fromUserInput(text);
  // A page asked for while the browser's first page is still loading would be
  // shown without ever completing: it is loaded once that first page is in.
  if (!firstLoadDone_ && Page->isLoading()) {
    // There is one waiting place: a second request during the first load replaces the earlier one,
    // and the last one asked for wins.
    queuedLoad_ = url;
    return;
  }
  WebBrowser->load(url);
}

void TBrowsePanel::NavigateToProjectAddress(const std::string& URL, bool OfferOffline) {
  // Addresses from the project that are no web addresses are dropped without a message.
  if (!mv::browse::IsWebAddress(URL)) return;
  NavigateTo(URL, OfferOffline);
}

void TBrowsePanel::GoBtnClick() {
  const std::string text = ansi(AddressCombo->currentText());
  // The text enters the typed history as it stands in the box, before it is completed or sent
  // offline.
  if (project_.Options) {
    try {
      mv::AddTypedURL(project_.Options->Registry(), text);
    } catch (const std::exception&) {
      // The history is a convenience; the page still opens.
    }
  }
  NavigateTo(text, true);
}

void TBrowsePanel::WebBrowserBeforeNavigate2(const std::string& URL) {
  const bool local = isLocal(URL);
  NavDownload->setEnabled(!local);
  // Both download commands make sense for a live page only, so they share one state.
  NavDownloadToThisProject->setEnabled(NavDownload->isEnabled());
  AddressCombo->setEditText(qt(URL));
  QPalette palette = AddressCombo->lineEdit()->palette();
  // Red marks a live address. The normal colour is taken from the box and not from its edit, whose
  // palette may still hold the red of the last page.
  palette.setColor(QPalette::Text, local ? AddressCombo->palette().color(QPalette::WindowText) : QColor(255, 0, 0));
  AddressCombo->lineEdit()->setPalette(palette);
  currentURL_ = URL;
  if (OnCurrentURL) OnCurrentURL(URL);
}

void TBrowsePanel::WebBrowserDownloadBegin() {
  setAnimation(true);
  // At this point url() may still be the page being left, so the requested address is shown.
  WebBrowserStatusTextChange(ansi(Page->requestedUrl().toString()));
}

void TBrowsePanel::setAnimation(bool Running) {
  if (Running) {
    animation_->start();
  } else {
    animation_->stop();
    // The next run starts at the first picture, which is also the one shown at rest.
    frame_ = 0;
    BmpAnimator1->setIcon(QIcon(":/browser/logo_0.png"));
  }
}

// The success flag is ignored, so a failed load also stops the animation and clears the status
// line.
void TBrowsePanel::WebBrowserDocumentComplete(bool) {
  if (detached_) return;
  const std::string location = LocationURL();
  // A page from the local server gets its outside links marked, and a live one is recorded if it
  // is not in the visited list yet. The blank page gets neither.
  if (isLocal(location))
    markForeignLinks();
  else if (location != mv::browse::kBlank && project_.VisitedURLs && project_.VisitedURLs->IndexOf(location) < 0)
    recordVisitedPage(location);
  if (!highlightText_.empty()) {
    HighlightText(highlightText_);
    // Used once: without clearing, the next page would be marked with the old search text too. The
    // script already holds its own copy.
    highlightText_.clear();
  }
  setAnimation(false);
  WebBrowserStatusTextChange("");
  if (OnDocumentComplete) OnDocumentComplete(location);
}

void TBrowsePanel::markForeignLinks() {
  // The answer may come after the panel is deleted, when the QPointer is null, or during its
  // destructor, when the pointer still holds but detached_ is set.
  QPointer<TBrowsePanel> self(this);
  // Done in two scripts, because only the panel can tell which addresses are local: the first
  // fetches the links and the second marks the foreign ones. Both run in the application's own
  // script world, apart from the page's scripts but on the same document.
  Page->runJavaScript(scriptCall(kLinkHrefs, {}), QWebEngineScript::ApplicationWorld, [self](const QVariant& v) {
    if (!self || self->detached_) return;
    QJsonArray foreign;
    const QVariantList hrefs = v.toList();
    for (int i = 0; i < hrefs.size(); ++i) {
      // Links without an address keep their place in the list so that the positions still fit
      // document.links. For the links a, none, b with only b foreign, the result is 2.
      if (hrefs[i].isNull()) continue;
      if (!self->isLocal(ansi(hrefs[i].toString()))) foreign.append(i);
    }
    if (foreign.isEmpty()) return;
    QJsonArray arguments;  // not {foreign}: that copies the array
    // The outer array is the argument list and the inner one the single argument: [[2]] calls the
    // function with [2], while [2] would pass the bare number.
    arguments.append(foreign);
    self->Page->runJavaScript(scriptCall(kMarkLinks, arguments), QWebEngineScript::ApplicationWorld);
  });
}

void TBrowsePanel::recordVisitedPage(const std::string& Location) {
  QPointer<TBrowsePanel> self(this);
  // Taken now, since by the time the script answers the page may carry another title.
  const std::string title = ansi(Page->title());
  Page->runJavaScript(scriptCall(kSnapshot, {}), QWebEngineScript::ApplicationWorld,
                      [self, Location, title](const QVariant& v) {
    if (!self || self->detached_ || !self->project_.VisitedURLs) return;
    // The page may have moved on, or a second completion recorded it already.
    if (self->LocationURL() != Location || self->project_.VisitedURLs->IndexOf(Location) >= 0) return;
    try {
      TPageSnapshot snapshot;
      snapshot.Location = Location;
      snapshot.Title = title;
      const QVariantList collections = v.toList();
      // The order is that of the script: links, anchors, images, applets, scripts, embeds. Taking
      // the smaller of the two sizes also covers a script that failed, whose answer is an empty
      // list. A missing attribute stays nullopt and so differs from an empty one.
      for (int c = 0; c < int(snapshot.Collections.size()) && c < collections.size(); ++c)
        for (const QVariant& value : collections[c].toList())
          snapshot.Collections[c].push_back(value.isNull() ? std::nullopt
                                                           : std::optional<std::string>(ansi(value.toString())));
      TNimbServer* server = self->project_.Server;
      self->project_.VisitedURLs->Add(snapshot, [server](const std::string& url) { return server->IsLocalURL(url); });
    } catch (const std::exception&) {
      // A page that cannot be recorded stays shown.
    }
  });
}

void TBrowsePanel::HighlightText(const std::string& Text, std::function<void(int)> Done) {
  // The script gathers the text nodes before it replaces any, as changes would disturb the walk.
  // It goes on behind each match, so "aa" is found twice in "aaaa". Where lowercasing changes a
  // text's length the positions would no longer fit, so that text is compared as written. Done
  // gets the count later, not before this call returns.
  Page->runJavaScript(scriptCall(kHighlight, {qt(Text)}), QWebEngineScript::ApplicationWorld,
                      [Done](const QVariant& v) {
                        if (Done) Done(v.toInt());
                      });
}

void TBrowsePanel::WebBrowserStatusTextChange(const std::string& Text) {
  StatusPanel->setText(qt(mv::browse::StatusText(*project_.Server, Text)));
}

void TBrowsePanel::WebBrowserTitleChange(const std::string& Title) {
  // Kept for other uses: a change of address builds the tab text again from it, and the bookmark
  // and properties commands use it as the page's name.
  pageTitle_ = Title;
  if (TabContainer) {
    const int index = TabContainer->indexOf(this);
    // The index is -1 while the panel is not among the container's tabs.
    if (index >= 0)
      TabContainer->setTabText(index, menuText(mv::browse::BrowseCaption(isLocal(LocationURL()), Title)));
  }
}

void TBrowsePanel::WebBrowserCommandStateChange(bool Back) {
  QAction* command = WebBrowser->pageAction(Back ? QWebEnginePage::Back : QWebEnginePage::Forward);
  QAction* nav = Back ? NavBack : NavFwd;
  QMenu* list = Back ? BackList : FwdList;
  nav->setEnabled(command->isEnabled());
  // The old entries may stay in the list, as the disabled button does not open it.
  if (!command->isEnabled()) return;
  list->clear();
  QWebEngineHistory* history = Page->history();
  QList<QWebEngineHistoryItem> items =
      Back ? history->backItems(kTravelLogEntries) : history->forwardItems(kTravelLogEntries);
  // The web engine gives the pages behind oldest first: A, B, C when the user is on D. Reversed,
  // entry 0 is C, one step back. The pages ahead already come nearest first.
  if (Back) std::reverse(items.begin(), items.end());  // nearest first
  for (int i = 0; i < items.size(); ++i) {
    // A page without a title is listed by its address.
    const QString title = items[i].title().isEmpty() ? items[i].url().toString() : items[i].title();
    QAction* a = list->addAction(QString(title).replace("&", "&&"));
    // Back and i are copied, and i is the distance from the current page less one, which
    // HistoryMRUListItemClick() counts on.
    connect(a, &QAction::triggered, this, [this, Back, i] { HistoryMRUListItemClick(Back, i); });
  }
}

void TBrowsePanel::HistoryMRUListItemClick(bool Back, int Index) {
  QWebEngineHistory* history = Page->history();
  // With the current page at 5, entry 0 of the Back list leads to 4 and entry 2 to 2, while entry
  // 0 of the Forward list leads to 6.
  const int target = history->currentItemIndex() + (Back ? -(Index + 1) : Index + 1);
  // The history may have changed since the menu was filled, so a target outside it is ignored.
  if (target >= 0 && target < history->count()) history->goToItem(history->itemAt(target));
}

void TBrowsePanel::NavBackExecute() {
  WebBrowser->back();
  TVisitedURLS* visited = project_.VisitedURLs;
  if (visited && visited->Count() >= 2) {
    try {
      // Takes out the last two entries. After live pages A and B, going back from B removes both,
      // and A is recorded again once it has loaded. The second call asks for Count() anew, since
      // the first has shortened the list.
      visited->Delete(visited->Count() - 1);
      visited->Delete(visited->Count() - 1);
    } catch (const std::exception&) {
    }
  }
}

void TBrowsePanel::WebBrowserNewWindow2() {
  ++blockedWindows_;
  BlockPopupBtn->setText(QString("(%1)").arg(blockedWindows_));
}

void TBrowsePanel::NavFullScreenExecute() {
  TWWWOptions* o = project_.WWWOptions;
  // Read before anything is hidden, because the panels' visibility may write these settings.
  // Without options both panels count as open.
  const bool treeOpen = !o || o->ProjectTreeVisible();
  const bool infoOpen = !o || o->DownloadInfoVisible();
  const bool show = !NavFullScreen->isChecked() && treeOpen;
  for (QWidget* w : {ViewTabContainer, DownloadInfoTab})
    if (w) w->setVisible(show);
  // Hidden for the full screen is not closed by the user.
  if (o) {
    o->SetProjectTreeVisible(treeOpen);
    o->SetDownloadInfoVisible(infoOpen);
  }
}

void TBrowsePanel::NavPrintExecute() {
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageOrientation(QPageLayout::Portrait);
  QPrintPreviewDialog preview(&printer, this);
  // The preview expects its printer to be painted when the handler returns, but the view prints in
  // the background. A local event loop waits for the end.
  connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* target) {
    QEventLoop loop;
    bool done = false;
    auto finished = connect(WebBrowser, &QWebEngineView::printFinished, &loop, [&](bool) {
      done = true;
      loop.quit();
    });
    WebBrowser->print(target);
    // If printing finished inside print(), quit() came before the loop had started, and entering
    // it now would wait forever. The flag covers that case.
    if (!done) loop.exec();
    disconnect(finished);
  });
  preview.exec();
}

void TBrowsePanel::NavViewSourceExecute() {
  const QUrl location = Page->url();
  // A page that already shows source is left alone, as the prefix would otherwise be put on twice.
  if (location.scheme() == "view-source") return;
  WebBrowser->load(QUrl("view-source:" + location.toString()));
}

void TBrowsePanel::NavPropertiesExecute() {
  const std::string location = LocationURL();
  std::string text = "Title : " + pageTitle_ + "\nAddress : " + location;
  // A local page has two addresses, so the one it was downloaded from is shown as well.
  if (isLocal(location)) text += "\nLive URL : " + project_.Server->ToOriginalURL(location);
  ShowMessageDlg(text, mv::mtInformation, mv::mbOk, 0, "Properties");
}

void TBrowsePanel::BrowseCopyBtnClick() { Page->triggerAction(QWebEnginePage::Copy); }

void TBrowsePanel::TBItem5Click() {
  const std::string text = ansi(AddressCombo->currentText());
  // Tested again although the command is off for local pages, because the user may have typed
  // another address into the box since the page opened.
  if (isLocal(text)) return;
  // The link list has the form of ini lines: numbered addresses from URL0 on, then their count.
  if (OnIELinks) OnIELinks({"URL0=" + text, "URLCount=1"});
}

void TBrowsePanel::NavDownloadToThisProjectExecute() {
  // Takes the address of the page shown, unlike the command for any project, which takes the text
  // in the address box.
  const std::u16string url = mv::ansiToUtf16(LocationURL());
  PNimbLink link = TNimbLink::Create(url);
  link->SetLinkText(url);
  // Checked before queuing, so a link the project already has is reported and not queued a second
  // time.
  if (!project_.Download->IsNewLink(*link, true)) {
    ShowMessageDlg("This page link already exists in your project file", mv::mtInformation, mv::mbOk, 0,
                   "Unable to add link");
    return;
  }
  project_.Download->Queue.Add(link);
}

void TBrowsePanel::DownloadVisitedPagesBtnClick() {
  TVisitedURLS* visited = project_.VisitedURLs;
  if (!visited || visited->Count() == 0) {
    ShowMessageDlg(
        "You can use this option to download the online webpages you have recently visited using the built in "
        "browser. Since you have visited no online webpages so far, there is nothing you can save. Check the help "
        "for more information related to this option.",
        mv::mtInformation, mv::mbOk, 0, "No webpages to download");
    return;
  }
  TRecentVisitedForm dialog(this);
  dialog.Download = project_.Download;
  dialog.LoadVisitedPages(*visited);
  // A cancel ends here, so neither the links are passed on nor the history cleared.
  if (dialog.exec() != QDialog::Accepted) return;
  ShowBusy(true);
  std::unique_ptr<TCheckStrings> urls = dialog.GetCheckedUrls();
  if (urls && urls->Count() > 0) {
    std::vector<std::string> ticked, others;
    // The addresses left unticked are handed over too, as a list of their own.
    for (int i = 0; i < urls->Count(); ++i)
      (urls->Items(i)->Checked ? ticked : others).push_back(urls->Items(i)->Value);
    if (OnIELinks) OnIELinks(mv::browse::VisitedLinkList(ticked, others));
  }
  // Depends on its check box alone: the history is cleared even if the list of links came back
  // empty.
  if (dialog.ClearHistoryChk->isChecked()) visited->Clear();
  ShowBusy(false);
}

void TBrowsePanel::GoBtnPopup() {
  // The menu is built at its first opening and then kept. While both lists are empty the file is
  // read again each time, so templates added later still appear.
  if (!templatesRead_ || (templates_.Go.empty() && templates_.Translate.empty())) {
    templatesRead_ = true;
    try {
      mv::MemIni ini;
      ini.loadFromFile(mv::browse::AddressIniToRead());
      templates_ = mv::browse::ReadAddressTemplates(ini);
    } catch (const std::exception&) {
      // An unreadable file leaves no templates, but the menu still gets its "Customize ..." entry,
      // through which the file can be edited.
      templates_ = {};
    }
    GoMenu->clear();
    QAction* customize = GoMenu->addAction("Customize ...");
    connect(customize, &QAction::triggered, this, [this] { CustomizeGoBtnClick(); });
    GoMenu->addSection("Go");
    for (const std::string& key : templates_.Go) {
      QAction* a = GoMenu->addAction(menuText(key));
      // Only the key is kept. The template is looked up at the click, so an edited one counts at
      // once, while a new key does not appear in a menu already filled.
      connect(a, &QAction::triggered, this, [this, key] { GOMruListClick(true, key); });
    }
    // TranslateMenu belongs to the panel and outlives the clearing of GoMenu, so it has to be
    // emptied on its own.
    TranslateMenu->clear();
    for (const std::string& key : templates_.Translate) {
      QAction* a = TranslateMenu->addAction(menuText(key));
      connect(a, &QAction::triggered, this, [this, key] { GOMruListClick(false, key); });
    }
    GoMenu->addMenu(TranslateMenu);
  }
}

void TBrowsePanel::GOMruListClick(bool GoList, const std::string& Key) {
  std::string templ;
  try {
    mv::MemIni ini;
    ini.loadFromFile(mv::browse::AddressIniToRead());
    templ = ini.readString(GoList ? "GO" : "Translate", Key, "");
  } catch (const std::exception&) {
  }
  std::string address = ansi(AddressCombo->currentText());
  // The template is filled with the address on the web, since one of the local server would mean
  // nothing to an outside site.
  if (isLocal(address)) address = project_.Server->ToOriginalURL(address);
  NavigateTo(mv::browse::FillAddressTemplate(templ, address), false);
}

void TBrowsePanel::CustomizeGoBtnClick() {
  try {
    // The user edits the file in the desktop's own program. If it cannot be prepared, nothing
    // opens.
    openExternal(QUrl::fromLocalFile(QString::fromStdString(mv::browse::PrepareUserAddressIni())));
  } catch (const std::exception&) {
  }
}

void TBrowsePanel::dxBarSubItem1Popup() {
  // Cleared before the test, so the menu is empty and not outdated when there is no download.
  StartUrlMenu->clear();
  if (!project_.Download) return;
  for (const std::string& url : project_.Download->Settings().General.BaseURL()) {
    QAction* a = StartUrlMenu->addAction(menuText(url));
    // The address is copied into the handler, because the loop's variable is gone by the time of
    // the click.
    connect(a, &QAction::triggered, this, [this, url] { StartUrlMRUClick(url); });
  }
}

void TBrowsePanel::StartUrlMRUClick(const std::string& URL) {
  if (!mv::browse::IsWebAddress(URL)) return;
  // The document is asked for the link in any state. If it has it, the page comes from the local
  // server, otherwise from the web; either way the user is not asked again.
  const bool stored = project_.Document && project_.Document->Contains(mv::ansiToUtf16(URL), mv::kAllLinkStates);
  NavigateTo(stored ? project_.Server->GetBaseURL() + URL : URL, false);
}

void TBrowsePanel::NimbDownloadLinkTranslation() {
  ModePanel->setText(qt(mv::browse::LinkTranslationText(project_.Download->Settings().LinksTranslation.Translatation())));
}

void TBrowsePanel::BmpAnimator1Click() { openExternal(QUrl(kHomePage)); }

void TBrowsePanel::BookmarksNavigate(const std::string& URL) {
  const bool offline = URL.compare(0, 9, "(Offline)") == 0;
  const std::string address = offline ? (URL.size() > 10 ? URL.substr(10) : std::string()) : URL;
  if (!mv::browse::IsWebAddress(address)) return;
  // The stripped address served only for the check; BookmarkTarget() gets the bookmark with its
  // prefix.
  NavigateTo(mv::browse::BookmarkTarget(*project_.Server, URL), true);
}

void TBrowsePanel::BookmarkCurrentPageItemClick() {
  BookmarksPane->AddBookmark(pageTitle_, mv::browse::BookmarkAddress(*project_.Server, LocationURL()));
}

void TBrowsePanel::SearchListBoxSearchBegin() {
  if (TWWWOptions* o = project_.WWWOptions) {
    // Saving, closing and a new search are off while this one runs. SearchListBoxSearchEnd() turns
    // them on again.
    o->SetFileSave(false);
    o->SetFileClose(false);
    o->SetEditFindContent(false);
  }
  SearchForm = new TSearchContentForm(this);
  // The call stays here until the dialog closes. Meanwhile the progress and end handlers reach it
  // through SearchForm, so the pointer is set before exec().
  SearchForm->exec();
  delete SearchForm;
  // From here on a late progress or end report finds no form and is ignored.
  SearchForm = nullptr;
}

void TBrowsePanel::SearchListBoxSearchProgress(const std::string& Text, int Percent, bool& Cancel) {
  if (!SearchForm) return;
  SearchForm->Progress->setValue(Percent);
  QLabel* label = SearchForm->SearchInLbl;
  label->setVisible(true);
  SearchForm->InLbl->setVisible(true);
  // The path is shortened to the label's present width, so a long one does not run out of it.
  label->setText(qt(TWWWDocForm::ShortenPathToFit(Text, label->contentsRect().width(), label->fontMetrics())));
  // The search learns of a cancel only at its next progress report.
  Cancel = SearchForm->Cancelled.load();
}

void TBrowsePanel::SearchListBoxSearchEnd() {
  if (TWWWOptions* o = project_.WWWOptions) {
    o->SetFileSave(true);
    o->SetFileClose(true);
    // The commands come back even when no dialog is open, since they do not depend on SearchForm.
    o->SetEditFindContent(true);
  }
  if (SearchForm) SearchForm->Finish();
}

void TBrowsePanel::SearchListBoxNavigateLink(const std::string& URL) {
  if (!mv::browse::IsWebAddress(URL)) return;
  // Remembered before the navigation and used by WebBrowserDocumentComplete() once the page is in,
  // as there is nothing to mark earlier.
  highlightText_ = project_.Search ? mv::utf16ToAnsi(project_.Search->SearchText()) : std::string();
  if (TabContainer) TabContainer->setCurrentWidget(this);
  // Hits are stored pages, so the server's base goes in front and no offline question is put.
  NavigateTo(project_.Server->GetBaseURL() + URL, false);
}

void TBrowsePanel::ProjectTreePopupBrowse(const std::string& Path) {
  // A search hit whose page never completed may have left its text behind, which would otherwise
  // be marked on this page.
  highlightText_.clear();
  if (!mv::browse::IsWebAddress(Path)) return;
  // The address already contains the server's base, so the offline question does not arise in
  // spite of the true.
  NavigateTo(project_.Server->GetBaseURL() + Path, true);
}

void TBrowsePanel::ProjectTreePopupBuildIndexStart() {
  BuildIndexForm = new TBuildLinksIndexForm(this);
  // Blocks until the dialog closes, as for the search. ProjectTreePopupBuildIndexDone() has to
  // arrive while it is open to reach the form.
  BuildIndexForm->exec();
  delete BuildIndexForm;
  BuildIndexForm = nullptr;
}

void TBrowsePanel::ProjectTreePopupBuildIndexDone() {
  if (BuildIndexForm) BuildIndexForm->Finish();
}

void TBrowsePanel::ProjectTreePopupDeleteStart() {
  // Set before exec(), because the progress and done handlers find the dialog through this pointer
  // while exec() is running.
  DeleteForm = new TDeleteLinksForm(this);
  DeleteForm->exec();
  delete DeleteForm;
  DeleteForm = nullptr;
}

void TBrowsePanel::ProjectTreePopupDeleteProgress(int Percent, bool& Cancel) {
  // Reports that come before the dialog is made or after it is closed leave Cancel as the caller
  // set it.
  if (!DeleteForm) return;
  DeleteForm->ProgressBar->setValue(Percent);
  // Carries the user's cancel back to the deletion, which sees it at this report and no sooner.
  Cancel = DeleteForm->Cancelled.load();
}

void TBrowsePanel::ProjectTreePopupDeleteDone() {
  if (DeleteForm) DeleteForm->Finish();
}
