#include "shell/www_doc_form.h"

#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>

#include "document/content_search.h"
#include "document/nimb_bookmarks.h"
#include "document/nimb_document.h"
#include "document/tree_updater.h"
#include "engine/admission.h"
#include "engine/download_thread_manager.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/mem_ini.h"
#include "foundation/message_dlg.h"
#include "foundation/url_toolbox.h"
#include "options/options.h"
#include "options/typed_urls.h"
#include "resources/data/program_resources.h"
#include "shell/edit_routing.h"
#include "shell/bookmarks_pane.h"
#include "shell/browse_panel.h"
#include "shell/browser_page.h"
#include "shell/link_views.h"
#include "shell/image_browser.h"
#include "shell/image_list.h"
#include "shell/load_form.h"
#include "shell/main_form.h"
#include "shell/search_pane.h"
#include "shell/site_tree_model.h"
#include "shell/window_controls.h"

namespace {

constexpr std::string_view kOffline = "\xA4\xA4OFFLINE\xA4\xA4";
constexpr const char* kBlank = "about:blank";

QString qt(const std::string& ansi) { return QString::fromStdString(mv::ansiToUtf8(ansi)); }

// A page of a tab container; the views that fill it come later.
QWidget* placeholder(QWidget* parent) {
  auto* w = new QWidget(parent);
  new QVBoxLayout(w);
  return w;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// Only web addresses and the empty page may be opened from a project file.
bool openableAddress(std::string_view URL) {
  if (URL == kBlank) return true;
  for (std::string_view scheme : {"http://", "https://", "ftp://"})
    if (startsWithNoCase(URL, scheme) && URL.size() > scheme.size()) return true;
  return false;
}

}  // namespace

namespace {
// The height the left pane's list keeps however small the screen.
constexpr int kLeastListHeight = 40;
// The lists' height below the browser where there is room for it.
constexpr int kInfoPaneHeight = 182;
}  // namespace

TWWWDocForm::TWWWDocForm(mv::TOptions& Options, TNimbTemplates& Templates, QWidget* parent,
                         TWWWDocFormEnvironment Environment)
    : QMainWindow(parent), nimbOptions_(Options), templates_(Templates), env_(std::move(Environment)) {
  setWindowFlags(Qt::Widget);  // a page of the main window, not a window of its own
  controlsFile_ = env_.ControlsFile.empty() ? mv::TWindowControls::FileNameBeside(Options.ConfigFileName())
                                            : env_.ControlsFile;
  // The components, each wired to those made before it.
  const mv::CrawlTiming timing = env_.Timing;
  TNimbDownload::PoolFactory makePool = env_.MakePool;
  if (!makePool)
    makePool = [timing](TNimbDownload& owner) { return std::make_unique<TDownloadThreadManager>(owner, timing); };
  nimbDownload_ = std::make_unique<TNimbDownload>(makePool, timing,
                                                  env_.MakeAutoSaveTimer ? env_.MakeAutoSaveTimer() : nullptr);
  mv::InstallAdmission(*nimbDownload_, timing);
  nimbDownload_->NimbOptions = &nimbOptions_;

  nimbDocument_ = std::make_unique<mv::TNimbDocument>(env_.AttachDocument);
  nimbDocument_->NimbOptions = &nimbOptions_;
  nimbDocument_->Templates = &templates_;
  nimbDownload_->SetNimbDocument(nimbDocument_.get());

  nimbServer_ = std::make_unique<TNimbServer>(env_.Server);
  nimbServer_->SetNimbDownload(nimbDownload_.get());

  siteTree_ = std::make_unique<mv::TSiteTree>();
  allTreeUpdater_ = std::make_unique<mv::TNimbTreeUpdater>();
  allTreeUpdater_->SetTree(siteTree_.get());
  nimbDownload_->AllTreeUpdater = allTreeUpdater_.get();

  bookmarks_ = std::make_unique<mv::TNimbBookmarks>();
  bookmarks_->NimbDownload = nimbDownload_.get();
  bookmarks_->Resources = &mv::ProgramResources();
  nimbDownload_->Bookmarks = bookmarks_.get();

  searchListBox_ = std::make_unique<mv::TContentSearch>();
  searchListBox_->NimbDownload = nimbDownload_.get();

  buildLayout();
  wireComponents();
  makeViews();
  nimbDocument_->SetChanged(false);

  // The window's own fields.
  currentURL_.clear();
  highlightText_.clear();
  nimbDownload_->Settings().System.SetThreadsCount(5);
  nimbServer_->SetActive(true);
}

TWWWDocForm::~TWWWDocForm() {
  // The download status stops following the controller, which still reports
  // states while it shuts down; the views still send focus events.
  nimbDownload_->Events().OnStateChange = nullptr;
  // Nor do the views reach the routing, the browser or the status bar.
  LinkViews->CountsChanged = nullptr;
  LinkViews->SiteTreeSelectionChanged = nullptr;
  LinkViews->ShowImageFolder = nullptr;
  LinkViews->Navigate = nullptr;
  LinkViews->ClearHighlight = nullptr;
  delete EditRouting;
  EditRouting = nullptr;
  BrowsePanel->Detach();
  options_.Apply(nullptr);
  writeControls();
  // The shut-down below serves queued work; a main window already being
  // destroyed must not get its pending events then. One that stays keeps them:
  // without its pending repaint it would not be drawn again until resized.
  if (auto* main = qobject_cast<TMainForm*>(MainWindow); main && main->Destroying())
    for (QWidget* p = parentWidget(); p; p = p->parentWidget()) QCoreApplication::removePostedEvents(p);
  // Server first, then the workers, then the controller; the document last.
  nimbServer_->SetActive(false);
  searchListBox_->Stop();
  ProjectTreePopup->Shutdown();
  MVImageList->SetActive(false);  // joins the image loader
  ImageBrowser->SetDownload(nullptr);
  allTreeUpdater_->SetEnabled(false);
  closeLoadForm();
  nimbDownload_.reset();
  ProjectTreePopup->NimbDownload = nullptr;
  delete LinkViews;
  LinkViews = nullptr;
  bookmarks_.reset();
  nimbDocument_.reset();
  searchListBox_.reset();
  allTreeUpdater_.reset();
  delete AllTree;  // the view and its model go before the tree they show
  AllTree = nullptr;
  siteTreeModel_ = nullptr;
  siteTree_.reset();
  nimbServer_.reset();
}

void TWWWDocForm::buildLayout() {
  setDockOptions(QMainWindow::AnimatedDocks);
  BrowseTabContainer = new QTabWidget(this);
  BrowseTabContainer->setObjectName("BrowseTabContainer");
  BrowsePanel = new TBrowsePanel({nimbDownload_.get(), nimbDocument_.get(), nimbServer_.get(), bookmarks_.get(),
                                  searchListBox_.get(), &nimbOptions_, &visitedURLs_, &options_},
                                 BrowseTabContainer);
  BrowsePanel->TabContainer = BrowseTabContainer;
  BrowsePanel->OnCurrentURL = [this](const std::string& URL) { currentURL_ = URL; };
  AddressCombo = BrowsePanel->AddressCombo;
  BrowseTabContainer->addTab(BrowsePanel, "Browse");
  ImageBrowser = new TImageBrowser(nimbOptions_, BrowseTabContainer);
  ImageBrowser->SetDownload(nimbDownload_.get());
  MVImageList = ImageBrowser->MVImageList;
  BrowseTabContainer->addTab(ImageBrowser, "Browse images");
  connect(BrowseTabContainer, &QTabWidget::currentChanged, this,
          [this](int) { MVImageList->SetActive(BrowseTabContainer->currentWidget() == ImageBrowser); });
  setCentralWidget(BrowseTabContainer);

  ViewTabContainer = new QDockWidget(this);
  ViewTabContainer->setObjectName("ViewTabContainer");
  ViewTabContainer->setAllowedAreas(Qt::LeftDockWidgetArea);
  ViewTabContainer->setFeatures(QDockWidget::DockWidgetClosable);
  ViewTabs = new QTabWidget(ViewTabContainer);
  AllTree = new QTreeView(ViewTabs);
  AllTree->setObjectName("AllTree");
  AllTree->setHeaderHidden(true);
  // Every row is one line: a change far down a big open folder needs no walk
  // over the rows above it.
  AllTree->setUniformRowHeights(true);
  siteTreeModel_ = new TSiteTreeModel(*siteTree_, AllTree);
  AllTree->setModel(siteTreeModel_);
  ViewTabs->addTab(AllTree, "Project Tree");
  SearchEdt = BrowsePanel->SearchPane->SearchEdt;
  SearchBtn = BrowsePanel->SearchPane->SearchBtn;
  ViewTabs->addTab(BrowsePanel->SearchPane, "Find");
  ViewTabs->addTab(BrowsePanel->BookmarksPane, "Bookmarks");
  ViewTabContainer->setWidget(ViewTabs);
  // On a small screen the panes give up height: their tabs and a few lines stay.
  ViewTabs->setMinimumHeight(ViewTabs->tabBar()->sizeHint().height() + 2 * kLeastListHeight +
                             2 * ViewTabs->style()->pixelMetric(QStyle::PM_DefaultFrameWidth));
  // Never narrower than its tabs: a narrower pane cuts their captions.
  ViewTabContainer->setMinimumWidth(ViewTabs->tabBar()->sizeHint().width() + 2 * ViewTabs->style()->pixelMetric(QStyle::PM_DefaultFrameWidth));
  addDockWidget(Qt::LeftDockWidgetArea, ViewTabContainer);

  DownloadInfoTab = new QDockWidget(this);
  DownloadInfoTab->setObjectName("DownloadInfoTab");
  DownloadInfoTab->setAllowedAreas(Qt::BottomDockWidgetArea);
  DownloadInfoTab->setFeatures(QDockWidget::DockWidgetClosable);
  DownloadInfoTabs = new QTabWidget(DownloadInfoTab);
  for (QWidget** panel : {&LinksReadyPanel, &InProgressPanel, &QueuedPanel, &FailedPanel, &IgnoredPanel, &EmailsPanel})
    *panel = placeholder(DownloadInfoTabs);
  DownloadInfoTabs->addTab(LinksReadyPanel, TabText("Links Ready : 0"));
  DownloadInfoTabs->addTab(InProgressPanel, TabText("Downloaded - 0 files(s), 5 threads"));
  DownloadInfoTabs->addTab(QueuedPanel, TabText("Queue : 0"));
  DownloadInfoTabs->addTab(FailedPanel, TabText("Failed : 0"));
  DownloadInfoTabs->addTab(IgnoredPanel, TabText("Ignored : 0"));
  DownloadInfoTabs->addTab(EmailsPanel, TabText("Emails : 0"));
  DownloadInfoTabs->setTabVisible(0, false);
  DownloadInfoTabs->setCurrentIndex(1);
  DownloadInfoTab->setWidget(DownloadInfoTabs);
  // On a small screen the lists give up height before the browser does, down
  // to the least their pages ask: a list's bar, its header and a few rows.
  // Its height is given once the window has one (resizeEvent).
  addDockWidget(Qt::BottomDockWidgetArea, DownloadInfoTab);
  BrowsePanel->ViewTabContainer = ViewTabContainer;
  BrowsePanel->DownloadInfoTab = DownloadInfoTab;

  connect(ViewTabContainer, &QDockWidget::dockLocationChanged, this,
          [this] { resizeDocks({ViewTabContainer}, {240}, Qt::Horizontal); });
  connect(ViewTabContainer, &QDockWidget::visibilityChanged, this, [this](bool visible) {
    if (!visible && !ViewTabContainer->isVisible()) options_.SetProjectTreeVisible(false);
  });
  connect(DownloadInfoTab, &QDockWidget::visibilityChanged, this, [this](bool visible) {
    if (!visible && !DownloadInfoTab->isVisible()) options_.SetDownloadInfoVisible(false);
  });
}

QString TWWWDocForm::TabText(const std::string& Caption) { return qt(Caption).replace("&", "&&"); }

void TWWWDocForm::inMainThread(std::function<void()> Fn) {
  if (QThread::currentThread() == thread())
    Fn();
  else
    QMetaObject::invokeMethod(this, std::move(Fn), Qt::QueuedConnection);
}

void TWWWDocForm::wireComponents() {
  TNimbDownload& dl = *nimbDownload_;
  dl.OnProjectNameChange = [this](TGeneral&, const std::string& Name) {
    inMainThread([this, Name] { NimbDownloadProjectNameChange(Name); });
  };
  dl.OnAutoSaveEvent = [this](TAutoSave&, int32_t& ModalResult, bool& Disable, bool& Confirm) {
    // Disable carries the group's Enabled, Confirm its Confirmation.
    NimbDownloadAutoSaveEvent(ModalResult, Disable, Confirm);
  };
  dl.Events().OnThreadsCountChanged = [this](void*) { NimbDownloadThreadsCountChanged(); };

  mv::TNimbDocument& doc = *nimbDocument_;
  doc.OnLoadBegin = [this](mv::TNimbDocument&) { NimbDocumentLoadBegin(); };
  doc.OnLoadProgress = [this](mv::TNimbDocument&, const std::string& Text, uint8_t Percent) {
    NimbDocumentLoadProgress(Text, Percent);
  };
  doc.OnLoadError = [this](mv::TNimbDocument&, const std::string& Error) { NimbDocumentLoadError(Error, 1); };
  doc.OnLoadEnd = [this](mv::TNimbDocument&) { NimbDocumentLoadEnd(); };
  doc.OnLoadExtra = [this](mv::TNimbDocument&, const mv::MemIni& Ini) { NimbDocumentLoadExtra(Ini); };
  doc.OnSaveBegin = [this](mv::TNimbDocument&) { NimbDocumentSaveBegin(); };
  doc.OnSaveProgress = [this](mv::TNimbDocument&, const std::string& Text, uint8_t Percent) {
    NimbDocOnSaveProgress(Text, Percent);
  };
  doc.OnSaveEnd = [this](mv::TNimbDocument&, bool Succeeded) {
    NimbDocumentSaveEnd();
    if (!Succeeded) NimbDocumentWriteError(nimbDocument_->SaveError());
  };
  doc.OnWriteError = [this](mv::TNimbDocument&, const std::string& Error) {
    // Once per run of the download: it pauses, the pages still being fetched
    // end with it.
    if (nimbDownload_->State() == edsDownload) nimbDownload_->Stop(CRUser);
    NimbDocumentWriteError(Error);
  };
  doc.OnSaveExtra = [this](mv::TNimbDocument&, mv::MemIni& Ini) { NimbDocumentSaveExtra(Ini); };

  nimbServer_->OnError = [this](TNimbServer&, int ErrorCode) { inMainThread([this, ErrorCode] { NimbServerError(ErrorCode); }); };

  // The download status and the routing of the main window's Edit actions.
  dl.Events().OnStateChange = [this](void*, TNimbState State, const PNimbLink&) { NimbDownloadStateChange(State); };
  EditRouting = new TEditRouting(options_, this);
  EditRouting->WatchAddressBox(AddressCombo);
}

void TWWWDocForm::NimbDownloadStateChange(TNimbState State) {
  TDownloadOutcome outcome;
  outcome.Canceled = nimbDownload_->Canceled();
  outcome.CancelReason = nimbDownload_->CanceledReason();
  outcome.ProjectName = nimbDownload_->Settings().General.ProjectName();
  outcome.DocumentReady = nimbDocument_->Status() == dsReady;
  if (State == edsReady) nimbDocument_->SetChanged(true);
  // A new run tells of the next failed write again.
  if (State == edsDownload) {
    (void)nimbDocument_->TakeWriteErrors();
    toldWriteError_.clear();
  }
  const std::optional<TDownloadBalloon> balloon = ApplyDownloadState(options_, State, outcome);
  // The "Downloaded" panel while a download runs, the first one after it.
  if (State == edsDownload) DownloadInfoTabs->setCurrentIndex(1);
  if (State == edsReady) {
    for (int i = 0; i < DownloadInfoTabs->count(); ++i)
      if (DownloadInfoTabs->isTabVisible(i)) {
        DownloadInfoTabs->setCurrentIndex(i);
        break;
      }
  }
  if (balloon && OnBalloon) OnBalloon(*this, *balloon);
  if (State <= edsCancel && OnTabImage) OnTabImage(*this, static_cast<int>(State));
}

void TWWWDocForm::makeViews() {
  LinkViews = new TLinkViews(*this, *siteTreeModel_, env_.Views);
  ProjectTreePopup = new TNimbOptionsPopupMenu(this, env_.Popup);
  ProjectTreePopup->setObjectName("ProjectTreePopup");
  ProjectTreePopup->NimbDownload = nimbDownload_.get();
  ProjectTreePopup->NimbServer = nimbServer_.get();
  ProjectTreePopup->SiteTree = AllTree;
  LinkViews->DeleteURLs = [this](std::vector<std::string> URLs) { ProjectTreePopup->DeleteURLs(std::move(URLs)); };
  LinkViews->SiteTreePopup = [this](const QPoint& At) { ProjectTreePopup->Popup(AllTree, At); };
  // The site tree's menu opens its pages in the browser.
  ProjectTreePopup->OnBrowse = [this](TNimbOptionsPopupMenu&, const std::string& Path) {
    BrowsePanel->ProjectTreePopupBrowse(Path);
  };
  // Its long runs show their progress windows over the browse panel.
  ProjectTreePopup->OnBuildIndexStart = [this](TNimbOptionsPopupMenu&) { BrowsePanel->ProjectTreePopupBuildIndexStart(); };
  ProjectTreePopup->OnBuildIndexDone = [this](TNimbOptionsPopupMenu&) { BrowsePanel->ProjectTreePopupBuildIndexDone(); };
  ProjectTreePopup->OnDeleteStart = [this](TNimbOptionsPopupMenu&) { BrowsePanel->ProjectTreePopupDeleteStart(); };
  ProjectTreePopup->OnDeleteProgress = [this](TNimbOptionsPopupMenu&, int Percent, bool& Cancel) {
    BrowsePanel->ProjectTreePopupDeleteProgress(Percent, Cancel);
  };
  ProjectTreePopup->OnDeleteDone = [this](TNimbOptionsPopupMenu&) { BrowsePanel->ProjectTreePopupDeleteDone(); };

  // The main window's status bar counts what the tabs count.
  LinkViews->CountsChanged = [this] { options_.SetListCounts(LinkViews->Counts()); };
  // The views open pages in the browser and folders in the image browser.
  LinkViews->Navigate = [this](const std::string& URL) { BrowsePanel->NavigateTo(URL, false); };
  LinkViews->ClearHighlight = [this] { BrowsePanel->ClearHighlight(); };
  LinkViews->ShowImageFolder = [this](const std::string& Folder) { MVImageList->SetFolder(mv::ansiToUtf16(Folder)); };
  // The Edit actions follow the site tree's selection and the browser.
  EditRouting->WatchSiteTree(
      AllTree,
      [this]() -> TEditRouting::Allowed {
        return {ProjectTreePopup->CanDelete(AllTree), ProjectTreePopup->CanCut(AllTree),
                ProjectTreePopup->CanCopy(AllTree), ProjectTreePopup->CanPaste(AllTree)};
      },
      [this](int Which) {
        ProjectTreePopup->SetTree(AllTree);
        switch (Which) {
          case 0: ProjectTreePopup->DeleteSelection(AllTree); break;
          case 1: ProjectTreePopup->CutSelection(AllTree); break;
          case 2: ProjectTreePopup->CopySelection(AllTree); break;
          case 3: ProjectTreePopup->PasteSelection(AllTree); break;
          default: break;
        }
      });
  LinkViews->SiteTreeSelectionChanged = [this] {
    if (AllTree->hasFocus()) EditRouting->AddressComboEnter(AllTree);
  };
  EditRouting->WatchBrowser(BrowsePanel->WebBrowser, [this] { BrowsePanel->Page->triggerAction(QWebEnginePage::Copy); },
                            [this](bool On) { BrowsePanel->BrowseCopy->setEnabled(On); });
}

void TWWWDocForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  sizeInfoPane();
}

void TWWWDocForm::sizeInfoPane() {
  // Laid out while the window was still small, the lists got the least
  // height, and a window that grows gives its growth to the browser: the
  // lists get theirs once, when the window first has room for it. After that
  // the height is the user's.
  if (infoPaneSized_ || !isVisible()) return;
  // What the rest of the window needs at the least.
  const int others = minimumSizeHint().height() - DownloadInfoTab->minimumSizeHint().height();
  if (height() - others < kInfoPaneHeight) return;
  infoPaneSized_ = true;
  resizeDocks({DownloadInfoTab}, {kInfoPaneHeight}, Qt::Vertical);
}

void TWWWDocForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  sizeInfoPane();
  if (shownOnce_) return;
  shownOnce_ = true;
  const mv::ProjectSettings& s = nimbDownload_->Settings();
  LinkViews->SetPanelVisible(EmailsPanel, s.System.BuildEmails());
  LinkViews->SetPanelVisible(IgnoredPanel, s.System.BuildIgnored());
  readControls();
  BrowsePanel->FormShow(startURL_);
}

void TWWWDocForm::readControls() {
  mv::TWindowControls controls(controlsFile_);
  LinkViews->LoadColumnWidths(controls);
  // A width kept on a larger screen leaves the browser most of a smaller one.
  // The window's own width may not be laid out yet when it shows as a further
  // tab: the main window's is.
  const int widest = std::max(window()->width() * 2 / 5, mv::kViewTabDefaultWidth / 2);
  resizeDocks({ViewTabContainer}, {std::min(controls.ViewTabWidth(), widest)}, Qt::Horizontal);
}

void TWWWDocForm::writeControls() {
  mv::TWindowControls controls(controlsFile_);
  // A window never shown keeps the stored widths.
  if (shownOnce_) {
    LinkViews->SaveColumnWidths(controls);
  } else {
    for (const auto& view : mv::ControlsViews())
      controls.SetColumnWidths(view.TreeName, controls.ColumnWidths(view.TreeName, view.Widths));
  }
  controls.SetViewTabWidth(ViewTabContainer->width());
  (void)controls.Save();
}

void TWWWDocForm::NimbDownloadProjectNameChange(const std::string& Name) {
  projectName_ = Name;
  setWindowTitle(qt(Name));
}

void TWWWDocForm::NimbDownloadAutoSaveEvent(int32_t& ModalResult, bool& AutoSaveOn, bool& AskAgain) {
  // The question does not hold the tick: the crawl goes on while it shows, and
  // the answer saves. One question at a time.
  ModalResult = mv::mrCancel;
  if (!AutoSaveDialog || autoSaveAsked_) return;
  autoSaveAsked_ = true;
  struct Pending {
    bool answered = false;
    bool on = true, ask = true;
  };
  auto pending = std::make_shared<Pending>();
  QPointer<TWWWDocForm> self(this);
  const auto asking = [&](TAutoSaveAnswer Answer) {
    try {
      AutoSaveDialog(*this, std::move(Answer));
    } catch (...) {
      autoSaveAsked_ = false;  // the next tick asks again
      throw;
    }
  };
  asking([self, pending](int32_t Result, bool On, bool Ask) {
    *pending = {true, On, Ask};
    if (!self) return;
    self->autoSaveAsked_ = false;
    TAutoSave& autoSave = self->nimbDownload_->Settings().AutoSave;
    autoSave.SetEnabled(On);
    autoSave.SetConfirmation(Ask);
    if (Result != mv::mrYes || self->nimbDocument_->Status() != dsReady) return;
    if (self->nimbDocument_->Save(true)) autoSave.RecordSave();
  });
  // Answered at once: the tick stores these back.
  if (pending->answered) {
    AutoSaveOn = pending->on;
    AskAgain = pending->ask;
  }
}

void TWWWDocForm::NimbDownloadThreadsCountChanged() { updateInProgressCaption(); }

void TWWWDocForm::updateInProgressCaption() {
  if (LinkViews) {
    LinkViews->UpdateInProgressCaption();
    return;
  }
  const int threads = nimbDownload_->Settings().System.ThreadsCount();
  DownloadInfoTabs->setTabText(1, TabText("Downloaded - " + std::to_string(nimbDownload_->Ready.Count()) +
                                          " files(s), " + std::to_string(threads) + " threads"));
}

void TWWWDocForm::setMainWindowEnabled(bool Enabled) {
  QWidget* main = MainWindow ? MainWindow : window();
  if (main && main != this) main->setEnabled(Enabled);
  if (main == this) setEnabled(Enabled);
}

void TWWWDocForm::closeLoadForm() {
  if (!loadForm_) return;
  loadForm_->CloseLoadWindow();
  delete loadForm_;
  loadForm_ = nullptr;
}

bool TWWWDocForm::OpenDocument(const std::string& FileName) {
  bool started = false;
  try {
    started = nimbDocument_->Open(FileName);
  } catch (const std::exception&) {
    if (!loadForm_) loadForm_ = new TLoadForm(this);
    loadForm_->ShowLoadError("Unable to load \"" + FileName + "\"", 0);
    closeLoadForm();
  }
  if (!started) {
    closeLoadForm();
    QApplication::restoreOverrideCursor();
    setMainWindowEnabled(true);
  }
  return started;
}

void TWWWDocForm::NimbDocumentLoadBegin() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  options_.SetProgressText("Loading...");
  options_.SetFileSave(false);
  options_.SetFileSaveAs(false);
  options_.SetFileClose(false);
  closeLoadForm();
  loadForm_ = new TLoadForm(this);
  loadForm_->show();
  allTreeUpdater_->SetEnabled(false);
  setMainWindowEnabled(false);
}

void TWWWDocForm::NimbDocumentLoadProgress(const std::string& Text, uint8_t Percent) {
  options_.SetProgressText(Text + " " + std::to_string(Percent) + "%");
  if (loadForm_) loadForm_->SetProgress(Percent);
}

void TWWWDocForm::NimbDocumentLoadExtra(const mv::MemIni& Ini) {
  startURL_ = StartAddress(*nimbServer_, Ini.readString("Extra", "WebAddress", kBlank));
}

std::string TWWWDocForm::StartAddress(const TNimbServer& Server, const std::string& Stored) {
  std::string url = Stored;
  if (url.compare(0, kOffline.size(), kOffline) == 0) {
    const std::string live = url.substr(kOffline.size());
    if (!openableAddress(live) || live == kBlank) return kBlank;
    url = Server.GetBaseURL() + live;
    return url;
  }
  return openableAddress(url) ? url : kBlank;
}

std::string TWWWDocForm::StoredWebAddress(const TNimbServer& Server, const std::string& URL) {
  if (!URL.empty() && Server.IsLocalURL(URL)) return std::string(kOffline) + Server.ToOriginalURL(URL);
  return URL;
}

void TWWWDocForm::NimbDocumentLoadError(const std::string&, uint8_t Kind) {
  if (loadForm_) {
    loadForm_->ShowLoadError("Unable to load \"" + nimbDocument_->GetDocName() + "\"", Kind);
    closeLoadForm();
  }
  QApplication::restoreOverrideCursor();
  setMainWindowEnabled(true);
}

void TWWWDocForm::NimbDocumentLoadEnd() {
  const bool wasLoading = loadForm_ != nullptr;
  closeLoadForm();
  if (wasLoading) QApplication::restoreOverrideCursor();
  setMainWindowEnabled(true);
  updateInProgressCaption();
  options_.SetProgressText("");
  options_.SetFileSave(true);
  options_.SetFileSaveAs(true);
  if (nimbDownload_->State() == edsReady) options_.SetFileClose(true);
  if (!currentURL_.empty()) BrowsePanel->NavigateTo(currentURL_, false);
}

void TWWWDocForm::NimbDocumentSaveBegin() {
  options_.SetProgressText("Saving...");
  options_.SetFileSave(false);
  options_.SetFileSaveAs(false);
  options_.SetFileClose(false);
  options_.SetEditFindContent(false);
  options_.SetEditFindFilesAndFolder(false);
  options_.SetProgressPosition(0);
  options_.SetProgressVisible(true);
}

void TWWWDocForm::NimbDocumentSaveExtra(mv::MemIni& Ini) {
  Ini.writeString("Extra", "WebAddress", StoredWebAddress(*nimbServer_, currentURL_));
}

void TWWWDocForm::NimbDocOnSaveProgress(const std::string& Text, uint8_t Percent) {
  options_.SetProgressText(Text);
  options_.SetProgressPosition(Percent);
}

void TWWWDocForm::NimbDocumentSaveEnd() {
  options_.SetProgressText("");
  options_.SetFileSave(true);
  options_.SetFileSaveAs(true);
  options_.SetEditFindContent(true);
  options_.SetEditFindFilesAndFolder(true);
  if (nimbDownload_->State() == edsReady) options_.SetFileClose(true);
  options_.SetProgressVisible(false);
  options_.SetProgressPosition(0);
}

void TWWWDocForm::NimbDocumentWriteError(const std::string& Error) {
  // The same failure is told once until the download runs again.
  if (Error.empty() || Error == toldWriteError_) return;
  toldWriteError_ = Error;
  ShowMessageDlg("File Error", mv::mtError, mv::mbOk, 0,
                 "Unable to write the file to sepcified location.\r\nError description :" + Error + ".");
}

void TWWWDocForm::NimbServerError(int ErrorCode) {
  if (ErrorCode == TNimbServer::kErrorNoAdapter) {
    ShowMessageDlg(
        "There is no default Network Adapter on this computer !\n\rWant to launch the tutorial to help you install "
        "the Microsoft Loopback Adapter ?",
        mv::mtWarning, mv::mbYes | mv::mbNo, 0, "No network adapter");
  } else if (ErrorCode == TNimbServer::kErrorNoPort) {
    ShowMessageDlg(
        "You are running out of this system resources !\n\rThere is no port available to start the internal "
        "server. ",
        mv::mtWarning, mv::mbYes | mv::mbNo, 0, "No port available");
  }
}

std::string TWWWDocForm::ShortenPathToFit(const std::string& Text, int Width, const QFontMetrics& Metrics) {
  auto width = [&](const std::string& s) { return Metrics.horizontalAdvance(qt(s)); };
  if (width(Text) <= Width) return Text;
  std::string first = Text.substr(0, Text.size() / 2);
  std::string rest = Text.substr(Text.size() / 2);
  while (width(first + ".." + rest) > Width && !first.empty() && !rest.empty()) {
    first.pop_back();
    rest.erase(0, 1);
  }
  return first + ".." + rest;
}
