#pragma once
// The "Browse" panel of a project window: the embedded browser with its
// toolbars, address box, status bar, travel log and context menu. The user
// browses the project's stored copy through its local server, or the live site;
// the panel offers the stored copy of a live page the project holds, keeps the
// pages visited online, fills the address templates of "address.ini", and opens
// what the bookmark, search and site-tree panes choose.

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "shell/browser_rules.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QStatusBar;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;
class QWebEngineView;
class TBookmarksPane;
class TBrowserPage;
class TBuildLinksIndexForm;
class TDeleteLinksForm;
class TNimbDownload;
class TNimbServer;
class TSearchContentForm;
class TSearchPane;
class TVisitedURLS;
class TWWWOptions;

namespace mv {
class TContentSearch;
class TNimbBookmarks;
class TNimbDocument;
class TOptions;
}  // namespace mv

// The project's parts the panel works with; all outlive it.
struct TBrowseProject {
  TNimbDownload* Download = nullptr;
  mv::TNimbDocument* Document = nullptr;
  TNimbServer* Server = nullptr;
  mv::TNimbBookmarks* Bookmarks = nullptr;
  mv::TContentSearch* Search = nullptr;
  mv::TOptions* Options = nullptr;
  TVisitedURLS* VisitedURLs = nullptr;
  TWWWOptions* WWWOptions = nullptr;
};

class TBrowsePanel : public QWidget {
  Q_OBJECT
public:
  explicit TBrowsePanel(TBrowseProject Project, QWidget* parent = nullptr);
  ~TBrowsePanel() override;

  // Every navigation of the window: with OfferOffline, a live page the project
  // holds as Ready is offered from the local server.
  void NavigateTo(const std::string& URL, bool OfferOffline);
  // A navigation to an address from the project (bookmark, start URL, search
  // hit, site tree): only web addresses and the empty page are opened.
  void NavigateToProjectAddress(const std::string& URL, bool OfferOffline);
  // The project's parts are about to go: their handlers are dropped and the
  // page's pending work is left unanswered. The window calls it first when it goes.
  void Detach();
  // The window shows: the user agent is set and StartURL opened.
  void FormShow(const std::string& StartURL);

  const std::string& CurrentURL() const { return currentURL_; }
  const std::string& PageTitle() const { return pageTitle_; }
  const std::string& HighlightText() const { return highlightText_; }
  // The next loaded page is shown without a search highlight.
  void ClearHighlight() { highlightText_.clear(); }
  // The browser's location, 8-bit.
  std::string LocationURL() const;
  int BlockedWindows() const { return blockedWindows_; }
  const TBrowseProject& Project() const { return project_; }
  // The program's project windows' panels, oldest first.
  static std::vector<TBrowsePanel*> OpenPanels();

  // Site-tree menu handlers.
  void ProjectTreePopupBrowse(const std::string& Path);
  void ProjectTreePopupBuildIndexStart();
  void ProjectTreePopupBuildIndexDone();
  void ProjectTreePopupDeleteStart();
  void ProjectTreePopupDeleteProgress(int Percent, bool& Cancel);
  void ProjectTreePopupDeleteDone();

  // Marks every occurrence of Text in the loaded page; Done gets the count.
  void HighlightText(const std::string& Text, std::function<void(int)> Done = {});

  // The main window's handler of received links (name=value lines).
  std::function<void(const std::vector<std::string>& Links)> OnIELinks;
  // Opens the project properties dialog at a page.
  std::function<void(int Page)> OnShowProjectProperties;
  // Opens an address or a file with the desktop's "open"; unset: QDesktopServices.
  std::function<void(const QUrl& URL)> OpenExternal;
  // The window's current URL follows every top-level navigation.
  std::function<void(const std::string& URL)> OnCurrentURL;
  // A document is complete (after its own handling): the location.
  std::function<void(const std::string& URL)> OnDocumentComplete;

  // Set by the project window.
  QTabWidget* TabContainer = nullptr;  // the tab holding this panel
  QWidget* ViewTabContainer = nullptr;
  QWidget* DownloadInfoTab = nullptr;

  // The widgets.
  QWebEngineView* WebBrowser;
  TBrowserPage* Page;
  QToolBar* NavigationBar;
  QToolBar* AddressBar;
  QToolBar* ThirdBar;
  QComboBox* AddressCombo;
  QAction* NavFullScreen;
  QAction* NavBack;
  QAction* NavFwd;
  QAction* NavStop;
  QAction* NavRefresh;
  QAction* NavSearch;
  QAction* NavPrint;
  QAction* NavViewSource;
  QAction* NavProperties;
  QAction* NavGo;
  QAction* NavDownload;
  QAction* NavDownloadToThisProject;
  QAction* DownloadVisitedPages;
  QAction* BrowseCopy;
  QAction* BookmarkCurrentPage;
  QMenu* BackList;
  QMenu* FwdList;
  QToolButton* BlockPopupBtn;
  QMenu* BrowseMenu;
  QMenu* StartUrlMenu;
  QToolButton* GoBtn;
  QMenu* GoMenu;
  QMenu* TranslateMenu;
  QMenu* TasksMenu;
  QToolButton* BmpAnimator1;
  QMenu* BrowserPopup;
  QStatusBar* IEStatusBar;
  QLabel* StatusPanel;
  QLabel* ModePanel;
  QWidget* FindBar;
  QLineEdit* FindEdit;
  TSearchPane* SearchPane;        // the "Find" pane of the view tabs
  TBookmarksPane* BookmarksPane;  // the "Bookmarks" pane
  TSearchContentForm* SearchForm = nullptr;
  TBuildLinksIndexForm* BuildIndexForm = nullptr;
  TDeleteLinksForm* DeleteForm = nullptr;

  // Handlers, public for the main window's actions and for tests.
  void GoBtnClick();
  void NavBackExecute();
  void NavFullScreenExecute();
  void NavPrintExecute();
  void NavViewSourceExecute();
  void NavPropertiesExecute();
  void BrowseCopyBtnClick();
  void TBItem5Click();
  void NavDownloadToThisProjectExecute();
  void DownloadVisitedPagesBtnClick();
  void GoBtnPopup();
  void GOMruListClick(bool GoList, const std::string& Key);
  void CustomizeGoBtnClick();
  void dxBarSubItem1Popup();
  void StartUrlMRUClick(const std::string& URL);
  void HistoryMRUListItemClick(bool Back, int Index);
  void BmpAnimator1Click();
  void BookmarksNavigate(const std::string& URL);
  void BookmarkCurrentPageItemClick();
  void SearchListBoxNavigateLink(const std::string& URL);
  // The address templates read so far.
  const mv::browse::AddressTemplates& Templates() const { return templates_; }

private:
  void buildActions();
  void buildToolbars();
  void buildStatusBar();
  void buildFindBar();
  void wirePage();
  void wireProject();
  void WebBrowserBeforeNavigate2(const std::string& URL);
  void WebBrowserDownloadBegin();
  void WebBrowserDocumentComplete(bool Ok);
  void WebBrowserStatusTextChange(const std::string& Text);
  void WebBrowserTitleChange(const std::string& Title);
  void WebBrowserCommandStateChange(bool Back);
  void WebBrowserNewWindow2();
  void NimbDownloadLinkTranslation();
  void SearchListBoxSearchBegin();
  void SearchListBoxSearchProgress(const std::string& Text, int Percent, bool& Cancel);
  void SearchListBoxSearchEnd();
  void markForeignLinks();
  void recordVisitedPage(const std::string& Location);
  void setAnimation(bool Running);
  void openExternal(const QUrl& URL);
  bool isLocal(const std::string& URL) const;

  TBrowseProject project_;
  std::string currentURL_;
  bool firstLoadDone_ = false;
  QUrl queuedLoad_;
  std::string pageTitle_;
  std::string highlightText_;
  int blockedWindows_ = 0;
  bool detached_ = false;
  mv::browse::AddressTemplates templates_;
  bool templatesRead_ = false;
  QTimer* animation_;
  int frame_ = 0;
};
