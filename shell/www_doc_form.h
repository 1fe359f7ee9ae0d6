#pragma once
// The window of one open project: it owns and wires the project's crawl
// controller, document, local server, site-tree updater, bookmarks and full-text
// search, shows the load window while the document loads, keeps the browser's
// address in the project and the view widths in "controls.dat". It is shown as a
// page of the main window's tabs.

#include <QMainWindow>
#include <functional>
#include <memory>
#include <string>

#include "document/visited_urls.h"
#include "engine/crawl_timing.h"
#include "server/nimb_server.h"
#include "shell/link_list_models.h"
#include "shell/tree_popup_menu.h"
#include "shell/www_options.h"

class QComboBox;
class QFontMetrics;
class QDockWidget;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTreeView;
class TBrowsePanel;
class IConnectionPool;
class TLinkViews;
class TEditRouting;
class TImageBrowser;
class TLoadForm;
class TMVImageList;
class TNimbDownload;
class TNimbServer;
class TNimbTemplates;
class TSiteTreeModel;

namespace mv {
class MemIni;
class RepeatingTimer;
class TContentSearch;
class TNimbBookmarks;
class TNimbDocument;
class TNimbTreeUpdater;
class TOptions;
class TSiteTree;
}  // namespace mv

// What a project window takes from its surroundings; tests narrow it.
struct TWWWDocFormEnvironment {
  mv::CrawlTiming Timing;
  mv::NimbServerEnvironment Server;
  // The controller's connection pool; none: the fetchers of the program.
  std::function<std::unique_ptr<IConnectionPool>(TNimbDownload& Owner)> MakePool;
  // The controller's auto-save timer; none: the controller's own.
  std::function<std::unique_ptr<mv::RepeatingTimer>()> MakeAutoSaveTimer;
  // Whether the new document attaches the first free "Untitled.mrv".
  bool AttachDocument = true;
  // "controls.dat"; empty: beside the options' config.dat.
  std::string ControlsFile;
  TViewsTiming Views;
  TPopupTiming Popup;
};

class TWWWDocForm : public QMainWindow {
  Q_OBJECT
public:
  // Options and Templates are the main window's and outlive the window.
  TWWWDocForm(mv::TOptions& Options, TNimbTemplates& Templates, QWidget* parent = nullptr,
              TWWWDocFormEnvironment Environment = {});
  ~TWWWDocForm() override;

  // The project's components, made and wired in this order.
  TNimbDownload& NimbDownload() { return *nimbDownload_; }
  mv::TNimbDocument& NimbDocument() { return *nimbDocument_; }
  TNimbServer& NimbServer() { return *nimbServer_; }
  mv::TNimbTreeUpdater& AllTreeUpdater() { return *allTreeUpdater_; }
  mv::TSiteTree& SiteTree() { return *siteTree_; }
  mv::TNimbBookmarks& Bookmarks() { return *bookmarks_; }
  mv::TContentSearch& SearchListBox() { return *searchListBox_; }
  TWWWOptions& Options() { return options_; }
  TVisitedURLS& VisitedURLs() { return visitedURLs_; }

  // Opens the project file into the window; false when it was not loaded (a
  // cancelled password or an error, which has been shown).
  bool OpenDocument(const std::string& FileName);

  const std::string& ProjectName() const { return projectName_; }
  const std::string& StartURL() const { return startURL_; }
  const std::string& CurrentURL() const { return currentURL_; }
  // The browser's last top-level address (the browser sets it).
  void SetCurrentURL(const std::string& URL) { currentURL_ = URL; }
  TLoadForm* LoadForm() const { return loadForm_; }
  // The window disabled while a project loads; none: the top-level window.
  QWidget* MainWindow = nullptr;

  // The answer to the auto-save question: the modal result (Yes saves), and
  // whether to keep auto-saving and to ask again.
  using TAutoSaveAnswer = std::function<void(int32_t ModalResult, bool AutoSaveOn, bool AskAgain)>;
  // Asks the controller's auto-save question and hands the answer to Answer,
  // at once or once the user gave it; the download goes on meanwhile. Unset:
  // nothing is saved.
  std::function<void(TWWWDocForm& Sender, TAutoSaveAnswer Answer)> AutoSaveDialog;

  // The views, for the views' own code.
  QDockWidget* ViewTabContainer = nullptr;
  QTabWidget* ViewTabs = nullptr;
  QTabWidget* BrowseTabContainer = nullptr;
  QDockWidget* DownloadInfoTab = nullptr;
  QTabWidget* DownloadInfoTabs = nullptr;
  QTreeView* AllTree = nullptr;
  QLineEdit* SearchEdt = nullptr;
  QPushButton* SearchBtn = nullptr;
  QComboBox* AddressCombo = nullptr;
  TBrowsePanel* BrowsePanel = nullptr;  // the "Browse" panel
  QWidget* LinksReadyPanel = nullptr;
  QWidget* InProgressPanel = nullptr;
  QWidget* QueuedPanel = nullptr;
  QWidget* FailedPanel = nullptr;
  QWidget* IgnoredPanel = nullptr;
  QWidget* EmailsPanel = nullptr;
  // The link lists, transfer slots and the site tree's display.
  TLinkViews* LinkViews = nullptr;
  // The site tree's context menu.
  TNimbOptionsPopupMenu* ProjectTreePopup = nullptr;
  // The "Browse images" panel and its list; the list is active while its tab shows.
  TImageBrowser* ImageBrowser = nullptr;
  TMVImageList* MVImageList = nullptr;

  // The download status (state handler, Edit routing) and the main window's
  // part in it: the project's tab image (the state, 0 to 2) and the tray
  // balloon. Unset: nothing is shown.
  TEditRouting* EditRouting = nullptr;
  std::function<void(TWWWDocForm& Sender, int ImageIndex)> OnTabImage;
  std::function<void(TWWWDocForm& Sender, const TDownloadBalloon& Balloon)> OnBalloon;
  void NimbDownloadStateChange(TNimbState State);
  // Hands the main window's actions back.
  void DetachOptions() { options_.Apply(nullptr); }

  // The text of Text (8-bit) shortened in its middle with ".." to fit Width
  // pixels of Metrics.
  static std::string ShortenPathToFit(const std::string& Text, int Width, const QFontMetrics& Metrics);
  // The browser address stored for URL in the project; the start address read
  // back from a stored one (only web addresses and "about:blank" are opened).
  static std::string StoredWebAddress(const TNimbServer& Server, const std::string& URL);
  static std::string StartAddress(const TNimbServer& Server, const std::string& Stored);

  // The caption of a link-list panel's tab, "&" doubled.
  static QString TabText(const std::string& Caption);

protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  // Runs Fn in the main thread: at once there, else queued to the window.
  void inMainThread(std::function<void()> Fn);
  void buildLayout();
  void wireComponents();
  void makeViews();
  void readControls();
  void sizeInfoPane();
  void writeControls();
  void updateInProgressCaption();
  void setMainWindowEnabled(bool Enabled);
  void closeLoadForm();

  void NimbDownloadProjectNameChange(const std::string& Name);
  void NimbDownloadAutoSaveEvent(int32_t& ModalResult, bool& AutoSaveOn, bool& AskAgain);
  void NimbDownloadThreadsCountChanged();
  void NimbDocumentLoadBegin();
  void NimbDocumentLoadProgress(const std::string& Text, uint8_t Percent);
  void NimbDocumentLoadError(const std::string& Error, uint8_t Kind);
  void NimbDocumentLoadEnd();
  void NimbDocumentLoadExtra(const mv::MemIni& Ini);
  void NimbDocumentSaveBegin();
  void NimbDocOnSaveProgress(const std::string& Text, uint8_t Percent);
  void NimbDocumentSaveEnd();
  // A page or a save the disk refused.
  void NimbDocumentWriteError(const std::string& Error);
  void NimbDocumentSaveExtra(mv::MemIni& Ini);
  void NimbServerError(int ErrorCode);

  mv::TOptions& nimbOptions_;
  TNimbTemplates& templates_;
  TWWWDocFormEnvironment env_;
  std::string controlsFile_;

  std::unique_ptr<TNimbDownload> nimbDownload_;
  std::unique_ptr<mv::TNimbDocument> nimbDocument_;
  std::unique_ptr<TNimbServer> nimbServer_;
  std::unique_ptr<mv::TSiteTree> siteTree_;
  std::unique_ptr<mv::TNimbTreeUpdater> allTreeUpdater_;
  std::unique_ptr<mv::TNimbBookmarks> bookmarks_;
  std::unique_ptr<mv::TContentSearch> searchListBox_;
  TSiteTreeModel* siteTreeModel_ = nullptr;

  std::string projectName_;
  std::string currentURL_;
  std::string startURL_;
  std::string highlightText_;
  TVisitedURLS visitedURLs_;
  TLoadForm* loadForm_ = nullptr;
  std::string pageTitle_;
  TWWWOptions options_;
  bool shownOnce_ = false;
  bool infoPaneSized_ = false;
  bool autoSaveAsked_ = false;  // the auto-save question waits for its answer
  std::string toldWriteError_;  // the write failure last told
};
