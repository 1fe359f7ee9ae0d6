/*
 * Builds and runs the main window: menus, toolbars, tray and status bar around one tab per open
 * project, or a welcome panel when no named project is active. Commands bound to an action's
 * triggered signal run through guarded() and work on the active project or on the whole list. The
 * options, the project windows and their documents call back through hooks set in bindOptions and
 * prepareDocument. The hooks must be set before the options load, and the projects must go before
 * the options and the tray do. Closing the window is decided in FormCloseQuery.
 */
#include "shell/main_form.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QWhatsThis>
#include <algorithm>

#include "dialogs/auth_form.h"
#include "dialogs/configure_form.h"
#include "dialogs/dialog_kit.h"
#include "dialogs/export_form.h"
#include "dialogs/find_file_form.h"
#include "dialogs/options_form.h"
#include "dialogs/small_dialogs.h"
#include "dialogs/stats_form.h"
#include "dialogs/update_on_download.h"
#include "dialogs/wizard_form.h"
#include "document/change_check.h"
#include "document/nimb_bookmarks.h"
#include "document/nimb_document.h"
#include "document/tree_updater.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/message_dlg.h"
#include "foundation/ui/busy_form.h"
#include "foundation/ui/doc_pass_form.h"
#include "foundation/ui/message_dlg_form.h"
#include "foundation/ui/system_helpers_ui.h"
#include "options/confirmations.h"
#include "options/disconnect_and_close.h"
#include "options/file_association.h"
#include "options/integration.h"
#include "options/internet_dial.h"
#include "options/network_adapter.h"
#include "options/ui/countdown_window.h"
#include "options/ui/dial_window.h"
#include "options/ui/file_associate_form.h"
#include "options/ui/troubleshooter_form.h"
#include "platform/registry_store.h"
#include "platform/user_folders.h"
#include "resources/ui/ui_resources.h"
#include "shell/browse_panel.h"
#include "shell/help_window.h"
#include "shell/link_views.h"
#include "shell/maker_site.h"
#include "shell/tips_form.h"
#include "shell/tray_icon.h"

namespace {

// Stands alone in the title and the tray tip while no project is shown, and follows "name - "
// otherwise.
constexpr const char* kCaption = "Corbelwright Mirravane";

// Project names, addresses and balloon texts are held as ANSI bytes. fromStdString expects UTF-8,
// so without the conversion anything beyond ASCII would be garbled.
QString qt(const std::string& ansi) { return QString::fromStdString(mv::ansiToUtf8(ansi)); }

// The options' environment with the main window's pieces where it names none.
mv::OptionsEnvironment optionsEnvironment(mv::OptionsEnvironment e, mv::DropWindow& Drop,
                                          mv::ClipboardSource& Clipboard, mv::TickTimer& Timer) {
  // Pieces the caller has set are kept. The window's own are lent by address, so they must outlive
  // the options object that gets this environment.
  if (!e.DropBoxWindow) e.DropBoxWindow = &Drop;
  if (!e.Clipboard) e.Clipboard = &Clipboard;
  if (!e.ClipboardTimer) e.ClipboardTimer = &Timer;
  if (!e.ShowBusy) e.ShowBusy = [](bool Show) { ::ShowBusy(Show); };
  if (!e.AskAssociate) e.AskAssociate = mv::executeFileAssociateForm;
  return e;
}

void showError(const std::string& Text) { ShowMessageDlg(Text, mv::mtError, mv::mbOk, 0, ""); }

}  // namespace

// Goes in order of need: options object, templates, actions, documents, widgets, then the hooks
// and last the loading of the options. An error while preparing the templates, loading or checking
// the adapter is shown and construction goes on, so the window still comes up.
TMainForm::TMainForm(TMainFormEnvironment Environment, QWidget* parent)
    : QMainWindow(parent), env_(std::move(Environment)) {
  mv::initUiResources();
  setObjectName("MainForm");
  setWindowIcon(QIcon(":/main/mirravane.png"));
  setWindowTitle(kCaption);
  mv::OptionsEnvironment options = optionsEnvironment(env_.Options, dropWindow_, clipboard_, clipboardTimer_);
  // Before the first show the question is only noted, unanswered; the shown
  // window asks it.
  options.AskAssociate = [this, ask = std::move(options.AskAssociate)] {
    // ask is the function taken out of options before this wrapper was put in its place, so the
    // call does not come back here.
    if (shownOnce_) return ask();
    associationAsked_ = true;
    mv::TFileAssociateAnswer later;
    // This interim answer must not count as the user's wish not to be asked again.
    later.DontShowAgain = false;
    return later;
  };
  nimbOptions_ = std::make_unique<mv::TOptions>(std::move(options));
  try {
    std::string user = env_.TemplatesFolder;
    // A folder named by the environment is used as it is; the user's own is first prepared from
    // the Templates folder beside the program.
    if (user.empty()) {
      user = mv::userTemplatesFolder();
      mv::prepareTemplatesFolder(mv::programFolder() + "/Templates/", user);
    }
    nimbTemplates_.SetTemplateFolder(user);
  } catch (const std::exception& e) {
    showError(e.what());
  }

  actions_ = new TMainActions(this);
  // The window is handed over before DocsPageControl exists, so the constructor of TDocuments must
  // not use the tabs yet.
  documents_ = std::make_unique<TDocuments>(*this);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  WelcomePanel = new QWidget(central);
  WelcomePanel->setObjectName("WelcomePanel");
  new QVBoxLayout(WelcomePanel);
  WelcomePanel->layout()->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(WelcomePanel);
  DocsPageControl = new QTabWidget(central);
  DocsPageControl->setObjectName("DocsPageControl");
  DocsPageControl->setTabPosition(QTabWidget::South);
  DocsPageControl->setDocumentMode(true);
  DocsPageControl->tabBar()->setMinimumHeight(27);
  DocsPageControl->hide();
  layout->addWidget(DocsPageControl);
  setCentralWidget(central);
  // Connected after documents_ is made, because the slot begins by asking for its count.
  connect(DocsPageControl, &QTabWidget::currentChanged, this, [this] { DocsPageControlChange(); });

  buildMenus();
  buildToolBars();
  QStatusBar* bar = statusBar();
  // The status bar becomes the parent of these items and takes them out of their hidden holder.
  // TMainActions keeps QPointers to them, which turn null if the bar deletes them first.
  bar->addWidget(actions_->StatusInfo(), 1);
  bar->addWidget(actions_->StatusInfo1());
  for (int i = 0; i < TMainActions::kCountItems; ++i) bar->addPermanentWidget(actions_->CountInfo(i));
  // Removes the "Status : Ready" the label starts with, as no project is open yet.
  actions_->StatusInfo()->clear();
  buildTray();
  bindActions();

  tips_ = new TTipsOfDay(nimbOptions_->Registry(), this);
  help_ = new THelpWindow(this);
  // Both handlers are set for the whole program and hold this window, so the destructor has to
  // clear them.
  mv::setHelpContextHandler([this](int32_t HelpCtx) { help_->ShowContext(HelpCtx); });
  mv::dlg::setHelpTopicHandler([this](const QString& Topic) { help_->ShowTopic(Topic); });

  // The options: their windows, then their file, then the adapter check.
  bindOptions();
  if (env_.InstallOptionWindows) {
    mv::installTroubleShooterForm();
    mv::installCountdownWindow();
    mv::installDialWindow();
  }
  try {
    // The hooks must be in place by now: loading may already name auto-saved projects, which
    // OnDocNeedToOpen collects.
    nimbOptions_->Load();
  } catch (const std::exception& e) {
    showError(e.what());
  }
  if (!nimbOptions_->ReadError().empty()) showError(nimbOptions_->ReadError());
  // A hive that cannot be read is not written over; the program goes on with defaults.
  for (mv::RegistryHive hive :
       {mv::RegistryHive::CurrentUser, mv::RegistryHive::ClassesRoot, mv::RegistryHive::LocalMachine})
    if (const std::string error = nimbOptions_->Registry().readError(hive); !error.empty()) showError(error);
  try {
    mv::CheckNetworkAdapter(*nimbOptions_,
                            env_.AdapterPresent ? env_.AdapterPresent : std::function<bool()>(mv::NetworkAdapterPresent));
  } catch (const std::exception& e) {
    showError(e.what());
  }
  // Shows the loaded values as check marks. setChecked does not emit triggered, so
  // HangUpShutdownClick does not run and write them back.
  actions_->HangUpWhenDownloadsCompleted->setChecked(nimbOptions_->InternetDisconnect->DisconnectWhenDownloadsComplete);
  actions_->ShutdownWhenDownloadCompleted->setChecked(nimbOptions_->InternetDisconnect->ExitWhenDownloadsComplete);
  ApplyStyle(nimbOptions_->GUIStyle());

  // No tab has been added, so currentChanged has not fired. The call sets the first state by hand:
  // the active index is -1 and the tab bar is hidden.
  DocsPageControlChange();
}

TMainForm::~TMainForm() {
  destroying_ = true;
  // Tabs that vanish while the projects are freed would otherwise emit currentChanged into a
  // window already being taken apart.
  DocsPageControl->disconnect(this);
  mv::setHelpContextHandler({});
  mv::dlg::setHelpTopicHandler({});
  // The project windows hold hooks that use the tray and the options, so they go while both still
  // exist.
  documents_.reset();
  tray_.reset();
  // The options go before the drop window, the clipboard and its timer.
  nimbOptions_.reset();
}

// Lets the environment answer a dialog without a modal loop; callers compare the result with mrOk
// or mrCancel either way. The options and export windows are run by their own functions and do not
// pass through here.
int TMainForm::ExecDialog(QDialog& Dialog) { return env_.ExecDialog ? env_.ExecDialog(Dialog) : Dialog.exec(); }

void TMainForm::openURL(const QString& URL) {
  if (env_.OpenURL)
    env_.OpenURL(URL);
  else
    QDesktopServices::openUrl(QUrl(URL));
}

void TMainForm::guarded(const std::function<void()>& Handler) {
  // Handlers are called from Qt's event loop, which an exception must not cross. What follows a
  // throw inside the handler is skipped. Handlers have to throw types derived from std::exception,
  // as nothing else is caught.
  try {
    Handler();
  } catch (const std::exception& e) {
    showError(e.what());
  }
}

// ---- options ----

void TMainForm::bindOptions() {
  // The options know a project by position or as a void pointer; these hooks translate both to the
  // window's project list. They capture this, so the options object has to be freed before the
  // window is gone, as the destructor does.
  mv::TOptions& o = *nimbOptions_;
  o.OnDocCount = [this](void*, int32_t& Count) { Count = documents_->Count(); };
  o.OnDocInfoNeeded = [this](void*, int32_t Index, void*& Document) { Document = documents_->Items(Index); };
  o.OnDocNeedToClose = [this](void*, void* Document) {
    // Document must be a pointer given out by OnDocInfoNeeded, since the way back from void* is
    // unchecked. A project that has been closed meanwhile is not found, and nothing happens.
    const int i = documents_->IndexOf(static_cast<TWWWDocForm*>(Document));
    if (i < 0) return;
    // Stopped first, so that no download is running for a project that is being closed.
    documents_->Items(i)->NimbDownload().Stop(CrNone);
    documents_->Close(i);
  };
  o.OnAskIfDownloads = [this](void*, bool& InProgress) { InProgress = documents_->DownloadingCount() > 0; };
  o.OnStopDownloads = [this](void*) {
    for (int i = 0; i < documents_->Count(); ++i) documents_->Items(i)->NimbDownload().Stop(CrNone);
  };
  o.OnAutoSave = [this](void*, mv::TAutoSavedDocs& Saved) {
    for (int i = 0; i < documents_->Count(); ++i) {
      mv::TNimbDocument& doc = documents_->Items(i)->NimbDocument();
      // A project is listed when its save reports success. The name is read afterwards, so a name
      // given during the save is the one recorded.
      if (doc.Save(true)) Saved.Add()->FileName = doc.GetDocName();
    }
  };
  o.OnShutDown = [this](void*) { NimbOptionsShutDown(); };
  o.OnToolbarStyle = [this](void*) { ApplyStyle(nimbOptions_->GUIStyle()); };
  o.IntegrationOnClipboardLink = [this](void*, const std::u16string& Text, bool AddSelTemplate,
                                        bool AddStartDownload) {
    guarded([&] { NimbOptionsIntegrationOnClipboardLink(Text, AddSelTemplate, AddStartDownload); });
  };
  o.IntegrationOnIELinks = [this](void*, const mv::TLinkLines& Links, bool AddSelTemplate, bool AddStartDownload) {
    guarded([&] { NimbOptionsIntegrationOnIELinks(Links, AddSelTemplate, AddStartDownload); });
  };
  // Projects named while the options load (the auto-saved ones) open once the
  // window stands, one after the other.
  o.OnDocNeedToOpen = [this](void*, const std::string& FileName) {
    // Names are collected and one call of openPending is scheduled for each. The timer belongs to
    // the window, so a window destroyed before then drops the call.
    pendingOpens_.push_back(FileName);
    QTimer::singleShot(0, this, [this] { openPending(); });
  };
  // A project handed over by a second instance: the window comes forward (the
  // second process cannot raise it), then the project opens.
  o.OnIntegrationOpenFile = [this](void*, const std::string& FileName) {
    // FileName is copied into the timer's function below, because the reference ends with this
    // call.
    ForceForegroundWindow(this);
    QTimer::singleShot(0, this, [this, FileName] { guarded([&] { OpenProject(FileName); }); });
  };
}

void TMainForm::NimbOptionsShutDown() {
  // A failed save is thrown to the scheduled exit, which shows it and stops.
  nimbOptions_->Save();
  // Reached when Save has not thrown, and tells FormCloseQuery not to save a second time.
  // shuttingDown_ then makes it skip the question and the check for running downloads. After a
  // failed save neither flag is set and the window stays open.
  optionsSaved_ = true;
  shuttingDown_ = true;
  close();
}

void TMainForm::ApplyStyle(uint8_t Style) {
  // Styles 2, 3 and 4 have a sheet; 3, for example, loads :/main/style_3.qss. Any other number
  // leaves the present look as it is.
  if (Style < 2 || Style > 4) return;
  QFile sheet(QStringLiteral(":/main/style_%1.qss").arg(Style));
  if (sheet.open(QIODevice::ReadOnly)) setStyleSheet(QString::fromUtf8(sheet.readAll()));
  labeledBarsWidth_ = 0;  // the bars' sizes follow the style
  fitToolBarLabels();
}

// ---- layout ----

void TMainForm::buildMenus() {
  TMainActions& a = *actions_;
  QMenuBar* bar = menuBar();
  // An action whose menu caption differs gets a menu item of its own.
  auto add = [this](QMenu* Menu, QAction* Action) {
    // For example, FileNewProjectOther reads "Other ..." on the action and "&New" in the menu.
    // Changing the action's text instead would change its toolbar button too.
    const QString caption = TMainActions::MenuCaption(Action);
    if (caption.isEmpty()) {
      Menu->addAction(Action);
      return;
    }
    QAction* item = Menu->addAction(Action->icon(), caption);
    // Set so that the menu shows the key. If it also acted window-wide, the item and the action
    // would both claim Ctrl+N, and Qt would trigger neither.
    item->setShortcut(Action->shortcut());
    item->setShortcutContext(Qt::WidgetShortcut);  // the action's own short-cut acts
    // changed reports later changes, so the state at this moment is copied by hand.
    item->setEnabled(Action->isEnabled());
    connect(Action, &QAction::changed, item, [item, Action] { item->setEnabled(Action->isEnabled()); });
    // Passes the click on to the action, whose own triggered signal then runs the handler bound in
    // bindActions.
    connect(item, &QAction::triggered, Action, &QAction::trigger);
  };

  QMenu* file = bar->addMenu("&File");
  QMenu* newMenu = file->addMenu("&New Project...");
  newMenu->addAction(a.FileNewProjectBlank);
  newMenu->addAction(a.FileNewProjectWizard);
  newMenu->addSeparator();
  add(newMenu, a.FileNewProjectOther);
  add(file, a.FileOpenProject);
  file->addMenu("&Open Recent")->setObjectName("RecentMenu");
  file->addSeparator();
  for (QAction* x : {a.FileSave, a.FileSaveAs, a.FileSaveAll}) file->addAction(x);
  file->addSeparator();
  file->addAction(a.FileClose);
  file->addAction(a.FileCloseAll);
  file->addSeparator();
  file->addAction(a.FilePassProtectAct);
  file->addSeparator();
  file->addAction(a.FileExit);

  QMenu* edit = bar->addMenu("&Edit");
  edit->addAction(a.EditDelete);
  edit->addSeparator();
  for (QAction* x : {a.EditCut, a.EditCopy, a.EditPaste}) edit->addAction(x);
  edit->addSeparator();
  edit->addAction(a.EditFindContent);
  add(edit, a.EditFindFilesAndFolder);

  QMenu* view = bar->addMenu("&View");
  QMenu* toolbar = view->addMenu("Toolbar");
  toolbar->addAction(a.ViewStandardButtons);
  toolbar->addAction(a.ViewTextLabels);
  view->addAction(a.ViewStatusBar);
  explorerBars_ = view->addMenu("Explorer Bars");
  explorerBars_->addAction(a.ViewProjectTree);
  explorerBars_->addAction(a.ViewDownloadInfo);
  // Refreshed at each opening, since another project with other panes may have become active.
  connect(explorerBars_, &QMenu::aboutToShow, this, [this] { updateExplorerBars(); });
  view->addSeparator();
  add(view, a.ViewWizard);
  view->addAction(a.ViewProperties);
  view->addAction(a.ViewStatus);
  view->addSeparator();
  view->addAction(a.ViewDropBox);

  QMenu* download = bar->addMenu("&Download");
  download->addAction(a.DownloadResume);
  download->addAction(a.DownloadPause);
  download->addSeparator();
  download->addAction(a.DownloadStartAll);
  download->addAction(a.DownloadPauseAll);
  download->addSeparator();
  download->addAction(a.DownloadUpdate);

  QMenu* tools = bar->addMenu("&Tools");
  tools->addAction(a.ToolsOptions);
  tools->addSeparator();
  QMenu* elements = tools->addMenu("Export Elements");
  for (QAction* x : {a.ExportLinks, a.ExportEmails, a.ExportPages}) elements->addAction(x);
  QMenu* project = tools->addMenu("Export Project");
  for (QAction* x : {a.ExportCHM, a.ExportFolder, a.ExportArchive}) project->addAction(x);
  tools->addAction(a.SaveProjSettings);
  tools->addAction(a.ToolsExport);
  tools->addSeparator();
  // The doubled & shows as a plain one; the single & marks the u as the menu letter.
  QMenu* hangShut = tools->addMenu("Hangup && Sh&utdown");
  QMenu* hang = hangShut->addMenu("&Hangup");
  hang->addAction(a.HangUpNow);
  hang->addAction(a.HangUpWhenDownloadsCompleted);
  QMenu* shut = hangShut->addMenu("&Shutdown");
  shut->addAction(a.ShutdownNow);
  shut->addAction(a.ShutdownWhenDownloadCompleted);

  QMenu* help = bar->addMenu("&Help");
  help->addAction(a.HelpHelp);
  help->addSeparator();
  help->addAction(a.TipsAction);
  help->addAction(a.WhatsthisAct);
  help->addSeparator();
  for (QAction* x : {a.HelpHomePage, a.HelpsupportViaEmailAct, a.TehnicalsupportAction, a.HelpFeedbackAct})
    help->addAction(x);
  help->addSeparator();
  help->addAction(a.HelpCheckForUpdateAct);
  help->addAction(a.HelpQuickHelp);
  help->addSeparator();
  help->addAction(a.HelpAbout);

  // The right end of the menu bar: "What's this ?" and the project's close button.
  auto* corner = new QWidget(bar);
  auto* row = new QHBoxLayout(corner);
  row->setContentsMargins(0, 0, 0, 0);
  auto* whatsThis = new QToolButton(corner);
  whatsThis->setDefaultAction(a.WhatsthisAct);
  whatsThis->setAutoRaise(true);
  row->addWidget(whatsThis);
  auto* closeButton = new QToolButton(corner);
  // DocsPageControlChange finds the button by this name and shows it while a project is open.
  closeButton->setObjectName("CloseButton");
  closeButton->setText(QString::fromUtf8("\u2715"));
  closeButton->setToolTip("Close");
  closeButton->setAutoRaise(true);
  closeButton->hide();
  connect(closeButton, &QToolButton::clicked, this, [this] {
    if (actions_->FileClose->isEnabled()) actions_->FileClose->trigger();
  });
  row->addWidget(closeButton);
  // Keeps the caption from being squeezed when the corner is laid out with or without the close
  // button.
  whatsThis->setMinimumWidth(whatsThis->sizeHint().width());
  bar->setCornerWidget(corner, Qt::TopRightCorner);
}

void TMainForm::buildToolBars() {
  TMainActions& a = *actions_;
  // One row per bar, in the order they stand on screen; an action may also appear in a menu or the
  // tray. ToolBars is filled by index, so a new row needs room there too.
  const std::vector<std::pair<const char*, std::vector<QAction*>>> bars = {
      {"File", {a.FileNewProjectOther, a.FileOpenProject, a.FileSave, a.FileClose}},
      {"Edit", {a.EditDelete, a.EditCut, a.EditCopy, a.EditPaste, a.EditFindContent}},
      {"View", {a.ViewWizard, a.ToolsOptions, a.ViewProperties, a.ViewStatus}},
      {"Download", {a.DownloadPause, a.DownloadResume, a.DownloadUpdate, a.DownloadPauseAll, a.DownloadStartAll}},
      {"Export", {a.ToolsExport}},
      {"Help", {a.HelpHelp}},
  };
  int i = 0;
  for (const auto& [name, actions] : bars) {
    QToolBar* bar = addToolBar(name);
    bar->setObjectName(QString(name) + "Bar");
    bar->setIconSize(QSize(24, 24));
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    for (QAction* x : actions) bar->addAction(x);
    ToolBars[i++] = bar;
  }
}

QMenu* TMainForm::createPopupMenu() {
  // Qt returns null when the window has no bars or docks to list; an empty menu then still offers
  // the text labels entry. The caller owns the result.
  QMenu* menu = QMainWindow::createPopupMenu();
  if (!menu) menu = new QMenu(this);
  menu->addSeparator();
  menu->addAction(actions_->ViewTextLabels);
  return menu;
}

void TMainForm::buildTray() {
  TMainActions& a = *actions_;
  trayMenu_ = new QMenu(this);
  trayMenu_->setObjectName("SysTrayPopup");
  trayMenu_->addAction(a.ShowMirravane);
  trayMenu_->setDefaultAction(a.ShowMirravane);
  trayMenu_->addAction(a.ViewDropBox);
  QMenu* download = trayMenu_->addMenu("&Download");
  for (QAction* x : {a.DownloadResume, a.DownloadPause, a.DownloadStartAll, a.DownloadPauseAll}) download->addAction(x);
  trayMenu_->addAction(a.ToolsOptions);
  trayMenu_->addAction(a.HelpAbout);
  trayMenu_->addAction(a.FileExit);
  // Takes the environment's tray away from env_, or makes the system's. tray_ is used without a
  // null check from here on; whether the desktop really shows a tray is asked through Available().
  tray_ = env_.Tray ? std::move(env_.Tray) : makeSystemTrayIcon();
  tray_->SetMenu(trayMenu_);
  tray_->SetToolTip(kCaption);
  tray_->OnActivate = [this] { ShowMirravaneExecute(); };
  tray_->SetVisible(true);
}

// ---- tabs ----

void TMainForm::DocsPageControlChange() {
  if (documents_->Count() != DocsPageControl->count()) return;  // a window is being docked or undocked
  auto* close = menuBar()->findChild<QToolButton*>("CloseButton");
  // isVisibleTo gives the button's own state even before the window is shown, when isVisible would
  // be false for it in any case.
  if (close && close->isVisibleTo(menuBar()) != (documents_->Count() > 0)) {
    close->setVisible(documents_->Count() > 0);
    // The menu bar places its corner again.
    menuBar()->cornerWidget()->adjustSize();
    // Old and new size are equal: the event makes the bar lay itself out with nothing resized.
    // sendEvent delivers it before returning, so it can live on the stack.
    QResizeEvent relayout(menuBar()->size(), menuBar()->size());
    QCoreApplication::sendEvent(menuBar(), &relayout);
  }
  // Must come before ActiveDoc is asked below, so that the caption belongs to the tab now in
  // front.
  documents_->SetDocIndex(DocsPageControl->currentIndex());
  DocsPageControl->tabBar()->setVisible(DocsPageControl->count() > 1);
  // Project i and tab i are taken as the same project. The count check at the top turns away the
  // moments when the two lists are out of step.
  for (int i = 0; i < documents_->Count(); ++i) {
    TWWWDocForm* form = documents_->Items(i);
    const QString text = TWWWDocForm::TabText(form->NimbDownload().Settings().General.ProjectName());
    // This method runs on each title change, so equal texts are left alone and the tabs are not
    // laid out again for nothing.
    if (DocsPageControl->tabText(i) != text) DocsPageControl->setTabText(i, text);
  }
  TWWWDocForm* active = documents_->ActiveDoc();
  const std::string name = active ? active->NimbDownload().Settings().General.ProjectName() : std::string();
  QString caption = kCaption;
  // A project without a name yet keeps the welcome panel up. When it gets one, its title changes
  // and this method runs again.
  const bool showDocs = active && !name.empty();
  if (showDocs) caption = qt(name) + " - " + kCaption;
  // Equal means the wrong one is up: a project to show while the tabs are hidden, or none to show
  // while they are not. Unequal needs no change.
  if (showDocs == DocsPageControl->isHidden()) {
    // The one going first: the other then takes the whole place at once.
    (showDocs ? static_cast<QWidget*>(WelcomePanel) : DocsPageControl)->hide();
    (showDocs ? static_cast<QWidget*>(DocsPageControl) : WelcomePanel)->show();
    // Other controls now lie where the drop box is.
    if (dropBoxCheck_) dropBoxCheck_->start();
  }
  // The tray tip is changed along with the title, so both carry the same text.
  if (windowTitle() != caption) {
    setWindowTitle(caption);
    tray_->SetToolTip(caption);
  }
}

// Gives a project window and its document their ways back into the main window. The hooks capture
// this, so the projects must be freed before the main window; the destructor does so with
// documents_.reset().
void TMainForm::prepareDocument(TWWWDocForm& Form) {
  Form.MainWindow = this;
  // A project window's title is its project name: the tabs and the caption
  // follow it.
  connect(&Form, &QWidget::windowTitleChanged, this, [this] { DocsPageControlChange(); });
  Form.OnBalloon = [this](TWWWDocForm&, const TDownloadBalloon& B) {
    ShowBalloon(qt(B.Title), qt(B.Text), B.Warning);
  };
  Form.OnTabImage = [this](TWWWDocForm& Sender, int Image) {
    // A project may be without a tab or out of the list while it is docked or closed; the image is
    // then dropped. An image number of 0 gives tab_0.png, the one a new tab starts with.
    const int i = DocsPageControl->indexOf(&Sender);
    if (i >= 0 && documents_->IndexOf(&Sender) >= 0)
      DocsPageControl->setTabIcon(i, QIcon(QStringLiteral(":/main/tab_%1.png").arg(Image)));
  };
  // A site asking for a login the project does not hold: the login window.
  Form.NimbDownload().Settings().Passwords.Prompt = [this](const mv::LoginPromptRequest& Request) {
    TNimbAuthForm window(this, Request.Logins, Request);
    // A dialog answered by the environment has not set its own result, so it is stored here before
    // Answer is asked.
    window.setResult(ExecDialog(window));
    return window.Answer();
  };
  TWWWDocForm* form = &Form;
  Form.BrowsePanel->OnShowProjectProperties = [this, form](int Page) {
    guarded([&] { ShowProjectProperties(form->NimbDownload(), Page); });
  };
  // The browser's "add to any project" commands hand their links in as the
  // browser scripts do.
  Form.BrowsePanel->OnIELinks = [this](const std::vector<std::string>& Links) {
    // Read when the links arrive, not when the hook is set, so a changed option counts at once.
    const mv::TIntegration& i = *nimbOptions_->Integration;
    guarded([&] { NimbOptionsIntegrationOnIELinks(Links, i.WhenAddSelTemplate, i.WhenAddStartDownload); });
  };
  // The auto-save question is modal to the windows, not to the download: it
  // opens and returns, and its answer comes when the user gives it. It goes
  // with the project window.
  Form.AutoSaveDialog = [this](TWWWDocForm& Sender, TWWWDocForm::TAutoSaveAnswer Answer) {
    // The project window is the parent, so closing the project also destroys an unanswered
    // question.
    auto* dialog = new TAutoSaveDialog(&Sender);
    const TGeneral& general = Sender.NimbDownload().Settings().General;
    dialog->setProjectName(qt(general.ProjectName()));
    QStringList urls;
    for (const std::string& url : general.BaseURL()) urls << qt(url);
    dialog->setProjectUrls(urls);
    dialog->adjustSize();  // the label's width
    dialog->setDocumentName(qt(TWWWDocForm::ShortenPathToFit(Sender.NimbDocument().GetDocName(),
                                                             dialog->DocumentNameLbl->contentsRect().width(),
                                                             dialog->DocumentNameLbl->fontMetrics())));
    connect(dialog, &QDialog::finished, this, [this, dialog, Answer = std::move(Answer)](int Result) {
      // Deletion waits for the event loop, so the check boxes can still be read below. Asked for
      // first, it also happens when Answer throws.
      dialog->deleteLater();
      guarded([&] {
        // The first box is turned round: the window asks whether to disable auto-save, and Answer
        // is told whether it stays on. Ticked gives false.
        Answer(Result, !dialog->DisableAutosaveChk->isChecked(), dialog->ShowConfirmationChk->isChecked());
      });
    });
    dialog->open();
  };
  mv::TNimbDocument& doc = Form.NimbDocument();
  doc.AskSaveFileName = [this](const std::string& Proposed, const std::string& Folder, std::string& Chosen) {
    if (env_.AskSaveFile) return env_.AskSaveFile(Proposed, Folder, Chosen);
    // The proposed name is a full path; without one the projects folder.
    std::string start = Proposed;
    // A bare name is put into a folder: "site.mrv" with Folder "/data" starts at "/data/site.mrv".
    // An empty name leaves "/data/", which opens the dialog in that folder with no name filled in.
    if (start.empty() || start.front() != '/') start = (Folder.empty() ? ProjectsFolder() : Folder) + "/" + Proposed;
    const QString file =
        QFileDialog::getSaveFileName(this, "Save As", QString::fromStdString(start), "Mirravane Project (*.mrv)");
    // After a cancel Chosen is left as it was, and the false return tells the document that no
    // name was picked.
    if (file.isEmpty()) return false;
    Chosen = file.toStdString();
    return true;
  };
  doc.AskPassword = [this](std::string& Password) {
    TDocPassForm prompt(this);
    prompt.PassEdt->setText(QString::fromStdString(Password));
    // Password is written on acceptance alone, so after a cancel the caller still has the value it
    // passed in, which the prompt was opened with.
    if (ExecDialog(prompt) == mv::mrCancel) return false;
    Password = prompt.PassEdt->text().toStdString();
    return true;
  };
  // Qt stacks override cursors: each call with true needs one with false, or the wait cursor
  // stays.
  doc.SetWaitCursor = [](bool On) {
    if (On)
      QApplication::setOverrideCursor(Qt::WaitCursor);
    else
      QApplication::restoreOverrideCursor();
  };
  doc.ShowBusy = [](bool Show) { ::ShowBusy(Show); };
}

void TMainForm::ShowDocument(TWWWDocForm* Form) {
  Form->AllTreeUpdater().SetEnabled(true);
  const int i = DocsPageControl->addTab(Form, QIcon(":/main/tab_0.png"),
                                        TWWWDocForm::TabText(Form->NimbDownload().Settings().General.ProjectName()));
  Form->show();
  DocsPageControl->setCurrentIndex(i);
  // Called outright because currentChanged stays silent when the new tab is already in front, and
  // may have come while the tab and project counts still differed.
  DocsPageControlChange();
  // The project's bars settle after it shows (its browser starts late): the
  // drop box is checked again when one of them moves or resizes.
  for (QWidget* bar : Form->findChildren<QWidget*>())
    if (qobject_cast<QStatusBar*>(bar) || qobject_cast<QToolBar*>(bar) || qobject_cast<QTabBar*>(bar))
      bar->installEventFilter(this);
  if (dropBoxCheck_) dropBoxCheck_->start();
}

void TMainForm::HandleCommandLine(const std::string& S) {
  // Opened once the main window shows, without a box repeating the path.
  QTimer::singleShot(500, this, [this, S] { guarded([&] { OpenProject(S); }); });
}

// Without a tray the text goes to the status bar for the same five seconds, as "Title - Text"; the
// warning mark is lost there.
void TMainForm::ShowBalloon(const QString& Title, const QString& Text, bool Warning) {
  if (tray_->Available())
    tray_->ShowMessage(Title, Text, Warning, 5000);
  else
    statusBar()->showMessage(Title + " - " + Text, 5000);
}

// ---- actions ----

void TMainForm::bindActions() {
  TMainActions& a = *actions_;
  // Binds to triggered, which a user's click or trigger() emits and setChecked does not. Code can
  // therefore set a check mark without running the command. The View switches further down use
  // toggled, so they follow both.
  auto on = [this](QAction* Action, std::function<void()> Handler) {
    connect(Action, &QAction::triggered, this, [this, Handler] { guarded(Handler); });
  };
  on(a.FileNewProjectBlank, [this] { NewBlankProject(); });
  on(a.FileNewProjectOther, [this] { FileNewProjectOtherExecute(); });
  on(a.FileOpenProject, [this] { FileOpenProjectExecute(); });
  on(a.FileNewProjectUsingTemplateAct, [this] { FileNewTemplateProjectExecute(); });
  on(a.FileNewTemplateProject, [this] { FileNewTemplateProjectExecute(); });
  on(a.FileNewProjectWizard, [this] { FileNewProjectWizardExecute(); });
  for (QAction* x : {a.FileSave, a.FileSaveAs, a.FileSaveAll, a.FileClose, a.FileCloseAll, a.FilePassProtectAct,
                     a.FileExit})
    on(x, [this, x] { FileAction(x); });
  on(a.EditFindContent, [this] { EditFindContentExecute(); });
  on(a.EditFindFilesAndFolder, [this] { EditFindFilesAndFolderExecute(); });
  for (QAction* x : {a.ViewWizard, a.ViewProperties, a.ViewStatus}) on(x, [this, x] { ViewAction(x); });
  for (QAction* x : {a.ViewProjectTree, a.ViewDownloadInfo}) on(x, [this, x] { ViewHideControls(x); });
  connect(a.ViewStandardButtons, &QAction::toggled, this, [this](bool On) {
    for (QToolBar* bar : ToolBars) bar->setVisible(On);
    // The stored width counts the bars that are not hidden, so it no longer holds once they are
    // switched; 0 asks for a new measurement.
    labeledBarsWidth_ = 0;
    fitToolBarLabels();
  });
  connect(a.ViewTextLabels, &QAction::toggled, this, [this] { fitToolBarLabels(); });
  connect(a.ViewStatusBar, &QAction::toggled, this, [this](bool On) { statusBar()->setVisible(On); });
  on(a.ViewDropBox, [this] {
    nimbOptions_->DropBox->SetVisible(!nimbOptions_->DropBox->Visible());
    // Called without OnlyIfHiding, so a box just shown gets a place right away. When it has just
    // been hidden, the call returns at once.
    placeDropBox();
  });
  for (QAction* x : {a.DownloadResume, a.DownloadPause, a.DownloadStartAll, a.DownloadPauseAll, a.DownloadUpdate})
    on(x, [this, x] { DownloadAction(x); });
  for (QAction* x : {a.ToolsOptions, a.ToolsExport, a.ExportLinks, a.ExportEmails, a.ExportPages, a.ExportCHM,
                     a.ExportFolder, a.ExportArchive, a.SaveProjSettings})
    on(x, [this, x] { ToolsActionExecute(x); });
  for (QAction* x : {a.HangUpNow, a.HangUpWhenDownloadsCompleted, a.ShutdownNow, a.ShutdownWhenDownloadCompleted})
    on(x, [this, x] { HangUpShutdownClick(x); });
  on(a.HelpHelp, [this] { help_->ShowTopic("index.html"); });
  on(a.WhatsthisAct, [] { QWhatsThis::enterWhatsThisMode(); });
  on(a.TipsAction, [this] { ExecDialog(*tips_); });
  // Binding point: the quick help and the about box come with the welcome page.
  a.HelpQuickHelp->setEnabled(false);
  a.HelpAbout->setEnabled(false);
  on(a.HelpHomePage, [this] { openURL(mv::maker::kHomePage); });
  on(a.TehnicalsupportAction, [this] { openURL(mv::maker::kSupport); });
  on(a.HelpFeedbackAct, [this] { openURL(mv::maker::kFeedback); });
  on(a.HelpsupportViaEmailAct, [this] { openURL(mv::maker::kSupportMail); });
  on(a.HelpCheckForUpdateAct, [this] { openURL(mv::maker::kDownloads); });
  on(a.ShowMirravane, [this] { ShowMirravaneExecute(); });
}

// Exit, save all and close all work without an active project and are tested first. The test for a
// missing project stands between them and the rest, so the branches after it may use doc freely; a
// new command that needs a project belongs below it.
void TMainForm::FileAction(QAction* Sender) {
  TMainActions& a = *actions_;
  TWWWDocForm* doc = documents_->ActiveDoc();
  if (Sender == a.FileExit) {
    close();
  } else if (Sender == a.FileSaveAll) {
    for (int i = 0; i < documents_->Count(); ++i) (void)documents_->Items(i)->NimbDocument().Save(false);
  } else if (Sender == a.FileCloseAll) {
    // A pass of its own: all downloads are told to stop before the first project closes.
    for (int i = 0; i < documents_->Count(); ++i) documents_->Items(i)->NimbDownload().Stop(CrNone);
    documents_->CloseAll();
  } else if (!doc) {
    return;
  } else if (Sender == a.FileSave) {
    if (!doc->NimbDocument().Save(false))
      ShowMessageDlg("Unable to save to save file \"" + doc->NimbDocument().GetDocName() +
                         "\".Check if you have enough space or if drive is ready then try again.",
                     mv::mtError, mv::mbOk, 0, "Write Error");
  } else if (Sender == a.FileSaveAs) {
    (void)doc->NimbDocument().SaveAs(false);
  } else if (Sender == a.FileClose) {
    doc->NimbDownload().Stop(CrNone);
    // doc may be gone after this call and must not be used any more.
    documents_->Close(documents_->DocIndex());
  } else if (Sender == a.FilePassProtectAct) {
    TSetPasswordForm form(this);
    TGeneral& general = doc->NimbDownload().Settings().General;
    form.setPassword(QString::fromStdString(general.Password()));
    // The window opens with the present password. The new one goes into the settings, and marking
    // the document changed lets the next save write it.
    if (ExecDialog(form) == mv::mrOk) {
      general.SetPassword(form.Password().toStdString());
      doc->NimbDocument().SetChanged(true);
    }
  }
}

void TMainForm::DownloadAction(QAction* Sender) {
  TMainActions& a = *actions_;
  if (Sender == a.DownloadStartAll) {
    for (int i = 0; i < documents_->Count(); ++i) documents_->Items(i)->NimbDownload().StartDownload();
    return;
  }
  if (Sender == a.DownloadPauseAll) {
    // A pause asked for by the user passes CRUser, while the stops before closing or exit pass
    // CrNone.
    for (int i = 0; i < documents_->Count(); ++i) documents_->Items(i)->NimbDownload().Stop(CRUser);
    return;
  }
  TWWWDocForm* doc = documents_->ActiveDoc();
  if (!doc) return;
  if (Sender == a.DownloadPause)
    doc->NimbDownload().Stop(CRUser);
  else if (Sender == a.DownloadResume)
    doc->NimbDownload().StartDownload();
  else if (Sender == a.DownloadUpdate)
    DownloadUpdate(*doc);
}

void TMainForm::DownloadUpdate(TWWWDocForm& Doc) {
  TNimbDownload& dl = Doc.NimbDownload();
  // With nothing downloaded there is nothing to compare with the site.
  if (dl.Ready.Count() == 0) return;
  Doc.Options().SetDownloadResume(false);
  // Switches resuming on again on each way out, a throw included. It always sets true and does not
  // restore an earlier value. The flag is still off when StartDownload runs at the end, as the
  // destructor comes after it.
  struct ResumeFlag {
    TWWWDocForm& doc;
    ~ResumeFlag() { doc.Options().SetDownloadResume(true); }
  } resumeFlag{Doc};
  TUpdateOnDownloadForm form(this, env_.ChangeCheckTimer ? env_.ChangeCheckTimer() : nullptr);
  form.OnMinimize = [this] { showMinimized(); };
  form.DocumentUpdater->SetDownload(&dl);
  const int result = ExecDialog(form);
  // A cancelled check changes neither list, even if some links were already found.
  if (result == mv::mrCancel) return;
  TCheckedLinks& checked = form.DocumentUpdater->Checked;
  if (checked.Count() == 0) {
    // With nothing found the message comes for mrOk alone; any other result ends quietly.
    if (result == mv::mrOk)
      ShowMessageDlg(
          "Mirravane has found no files that were modified since last download or update operation.\r\nYour copy "
          "of the website is up to date.",
          mv::mtInformation, mv::mbOk, 0, "Update ready");
    return;
  }
  // Found and deleted under one write lock: the position cannot change between.
  auto deleteFromReady = [&dl](const PNimbLink& Link) {
    const std::u16string url = Link->URL();
    const TLinksWriteGuard lock(dl.Ready);
    // A link that has left the list since it was checked gives -1 and is passed over.
    const int i = dl.Ready.IndexOfURL(erAggresive, url);
    if (i >= 0) dl.Ready.Delete(i);
  };
  // Works from the front until Get(0) returns null. Each pass must reach Delete(0), or the loop
  // would not end, and result0 must not be used after it.
  while (TCheckedLink* result0 = checked.Get(0)) {
    const PNimbLink link = result0->Link();
    // Action 0 fetches the page again: it leaves Ready and a copy joins Queue. Action 1 just
    // removes it, and any other value leaves it in Ready. Three entries with actions 0, 1 and 2
    // thus take two links out of Ready and add one to Queue.
    if (link && result0->Action() == 0) {
      // Taken out of Ready before the copy is queued, so the page does not stand in both lists at
      // once.
      deleteFromReady(link);
      PNimbLink copy = TNimbLink::CreateFrom(*link);
      copy->Assign(*link);
      dl.Queue.Add(copy);
    } else if (link && result0->Action() == 1) {
      deleteFromReady(link);
    }
    checked.Delete(0);
  }
  dl.StartDownload();
}

void TMainForm::ShowProjectProperties(TNimbDownload& Engine, int Page) {
  ::ShowBusy(true);
  // Building the form and its first page happens under the busy sign, which is taken down before
  // the dialog waits for the user.
  TConfigureForm form(Engine, this);
  form.showPage(Page);
  ::ShowBusy(false);
  if (ExecDialog(form) != mv::mrOk) return;
  // The deleted links are loaded anew when the user has edited their list; otherwise this step is
  // saved.
  if (form.DeletedLinksChanged()) {
    ::ShowBusy(true);
    mv::dlg::reloadDeletedLinks(Engine, form.DeletedLines());
    ::ShowBusy(false);
  }
  // The caller names just the engine, so the document to mark is found by comparing addresses. If
  // the project is no longer in the list, no document is marked.
  for (int i = 0; i < documents_->Count(); ++i) {
    if (&documents_->Items(i)->NimbDownload() != &Engine) continue;
    mv::TNimbDocument& doc = documents_->Items(i)->NimbDocument();
    doc.SetChanged(true);
    // The new settings outlive a crash before the next save.
    doc.KeepSettings();
  }
}

void TMainForm::ViewAction(QAction* Sender) {
  TWWWDocForm* doc = documents_->ActiveDoc();
  if (!doc) return;
  if (Sender == actions_->ViewProperties) {
    ShowProjectProperties(doc->NimbDownload(), 0);
  } else if (Sender == actions_->ViewStatus) {
    TStatsForm form(this, doc->NimbDownload());
    ExecDialog(form);
  } else if (Sender == actions_->ViewWizard) {
    TWizardForm form(doc->NimbDownload().Settings(), nimbOptions_->Confirmation.get(), this);
    if (ExecDialog(form) != mv::mrOk) return;
    doc->NimbDocument().SetChanged(true);
    // With both boxes ticked the download starts and the properties do not open.
    if (form.DownloadNowChk->isChecked())
      doc->NimbDownload().StartDownload();
    else if (form.SetupAdvancedChk->isChecked())
      ShowProjectProperties(doc->NimbDownload(), 0);
  }
}

void TMainForm::updateExplorerBars() {
  // While this is set ViewHideControls returns at once, so filling in the check marks cannot
  // change the project's options.
  updatingExplorerBars_ = true;
  TWWWDocForm* doc = documents_->ActiveDoc();
  for (QAction* x : {actions_->ViewProjectTree, actions_->ViewDownloadInfo}) x->setEnabled(doc != nullptr);
  // With no project both entries are unchecked as well as disabled.
  actions_->ViewProjectTree->setChecked(doc && doc->Options().ProjectTreeVisible());
  actions_->ViewDownloadInfo->setChecked(doc && doc->Options().DownloadInfoVisible());
  updatingExplorerBars_ = false;
}

void TMainForm::ViewHideControls(QAction* Sender) {
  TWWWDocForm* doc = documents_->ActiveDoc();
  if (updatingExplorerBars_ || !doc) return;
  // The action has toggled already: its checked state is the new one.
  if (Sender == actions_->ViewProjectTree) {
    // Option and pane change together. updateExplorerBars reads the option, so switching the pane
    // alone would leave a wrong check mark.
    doc->Options().SetProjectTreeVisible(Sender->isChecked());
    doc->ViewTabContainer->setVisible(Sender->isChecked());
  } else {
    doc->Options().SetDownloadInfoVisible(Sender->isChecked());
    doc->DownloadInfoTab->setVisible(Sender->isChecked());
  }
}

void TMainForm::ToolsActionExecute(QAction* Sender) {
  if (Sender == actions_->ToolsOptions) {
    // Needs no active project, so it is handled before one is asked for.
    mv::dlg::executeOptionsForm(*nimbOptions_, this);
    return;
  }
  // The export wizard on the active project, its start mode in the action's data.
  TWWWDocForm* doc = documents_->ActiveDoc();
  if (!doc) return;
  // Borrows the project's engine, document, bookmarks and tree for the length of this call, so the
  // project has to stay open until the wizard returns.
  TExportProject project(doc->NimbDownload(), doc->NimbDocument(), *nimbOptions_, nimbTemplates_);
  project.Bookmarks = &doc->Bookmarks();
  project.ReadyTree = &doc->SiteTree();
  project.ShowTrayMessage = [this](const QString& Title, const QString& Text, int) { ShowBalloon(Title, Text, false); };
  // The data runs from 0 to 7 and fits the byte; ExportCHM, for example, opens the wizard in mode
  // 4.
  executeExportForm(this, project, static_cast<uint8_t>(Sender->data().toInt()));
}

void TMainForm::HangUpShutdownClick(QAction* Sender) {
  TMainActions& a = *actions_;
  mv::TDisconnectAndClose& d = *nimbOptions_->InternetDisconnect;
  if (Sender == a.HangUpWhenDownloadsCompleted) {
    // The action has toggled already, so its state is the new value. It is kept in the options
    // object and reaches the disk with their next Save.
    d.DisconnectWhenDownloadsComplete = Sender->isChecked();
  } else if (Sender == a.ShutdownWhenDownloadCompleted) {
    d.ExitWhenDownloadsComplete = Sender->isChecked();
  } else {
    // bindActions sends four actions here and two are handled above, so one that is not HangUpNow
    // is ShutdownNow.
    const bool hangUp = Sender == a.HangUpNow;
    const int n = documents_->DownloadingCount();
    // The question comes when downloads are running; with none the command acts at once. Any
    // answer but Yes leaves everything as it is.
    if (n > 0) {
      const std::string text =
          "There are " + std::to_string(n) +
          (hangUp ? " download(s) in progress. If you close the internet connection now Mirravane may fail to download "
                    "some pages. Press \"Yes\" if you still want to hangup anyway."
                  : " download(s) in progress. Mirravane will save all your download documents based on your "
                    "\"Internet Disconnect\" options. Press \"Yes\" if you still want to hangup anyway.");
      if (ShowMessageDlg(text, mv::mtConfirmation, mv::mbYes | mv::mbNo, 0, hangUp ? "Hangup" : "Shutdown") !=
          mv::mrYes)
        return;
    }
    if (hangUp)
      d.Disconnect(false);
    else
      d.ExitProgram(false);
  }
}

void TMainForm::EditFindContentExecute() {
  TWWWDocForm* doc = documents_->ActiveDoc();
  if (!doc) return;
  doc->ViewTabs->setCurrentIndex(1);
  // A field in a hidden pane could not be typed into, so the pane is opened before the focus is
  // set. The option is set with it to keep the Explorer Bars check mark right.
  if (!doc->Options().ProjectTreeVisible()) {
    doc->Options().SetProjectTreeVisible(true);
    doc->ViewTabContainer->show();
  }
  doc->SearchEdt->setFocus();
}

void TMainForm::EditFindFilesAndFolderExecute() {
  TWWWDocForm* doc = documents_->ActiveDoc();
  if (!doc) return;
  TFindFileForm form(this, doc->NimbDownload());
  if (ExecDialog(form) != mv::mrOk) return;
  // The items belong to the form's tree, so they may be used while form exists. If several are
  // selected, the first is shown.
  const QList<QTreeWidgetItem*> picked = form.SearchTree->selectedItems();
  // The project may have been closed while the dialog was up. IndexOf compares the pointer without
  // following it, so the test comes before doc is used again.
  if (picked.isEmpty() || documents_->IndexOf(doc) < 0) return;
  doc->LinkViews->LocateInProjectTree(mv::utf16ToAnsi(picked.first()->text(TFindFileForm::colURL).toStdU16String()));
}

void TMainForm::ShowMirravaneExecute() {
  // Brings the window back both from the tray, where it is hidden, and from the minimised state;
  // raising it comes after, as a hidden window cannot be raised.
  showNormal();
  ForceForegroundWindow(this);
}

// ---- window ----

void TMainForm::placeDropBox(bool OnlyIfHiding) {
  // Finds a place for the drop box in three tries: beside the window on the right or left, then
  // over the window on a spot free of controls, then the lower right corner of the screen. A box
  // the user has placed is left alone. With OnlyIfHiding it also stays where it is as long as it
  // covers no control.
  mv::DropWindowWidget* box = dropWindow_.widget();
  if (!box || !box->isVisible() || !isVisible() || !screen() || box->placedByUser()) return;
  // What the user works with: controls, and the bars and lists as wholes.
  std::vector<QRect> controls;
  // The box is a window of its own, so each control is noted in screen coordinates to compare the
  // two. Controls on tabs behind the front one are not visible and do not count, nor do labels
  // without text.
  for (QWidget* w : findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QMenuBar*>(w) || qobject_cast<QLineEdit*>(w) ||
        qobject_cast<QComboBox*>(w) || qobject_cast<QTabBar*>(w) || qobject_cast<QStatusBar*>(w) ||
        qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QScrollBar*>(w) || qobject_cast<QToolBar*>(w) ||
        qobject_cast<QAbstractItemView*>(w) ||
        (qobject_cast<QLabel*>(w) && !static_cast<QLabel*>(w)->text().isEmpty()))
      controls.push_back(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
  }
  const auto free = [&](const QRect& spot) {
    return std::none_of(controls.begin(), controls.end(), [&](const QRect& c) { return c.intersects(spot); });
  };
  const QRect now = box->frameGeometry();
  if (OnlyIfHiding && free(now)) return;
  const QRect area = screen()->availableGeometry();
  const QSize size = now.size();
  constexpr int kMargin = 24, kStep = 8;
  // Beside the window where the screen has room for it.
  const QRect window = frameGeometry();
  // right() is the last pixel inside, hence the +1. A window at 100 with a width of 800 has
  // right() 899, so the box goes to 899 + 1 + 24 = 924. On the left, a box 60 wide goes to 100 -
  // 24 - 60 = 16.
  for (const int x : {window.right() + 1 + kMargin, window.left() - kMargin - size.width()}) {
    // Level with the top of the window, but at least 24 below the top of the usable screen, for a
    // window that reaches above it.
    const QRect spot(QPoint(x, std::max(area.top() + kMargin, window.top() + kMargin)), size);
    if (area.contains(spot)) {
      box->move(spot.topLeft());
      return;
    }
  }
  // Else over the window, on no control, nearest the corner away from the menu;
  // that corner when nothing is free.
  const QPoint corner(area.right() + 1 - kMargin - size.width(), area.bottom() + 1 - kMargin - size.height());
  // Goes leftwards along a row, then up to the next, in steps of 8. On a 1920 by 1080 area from 0,
  // a 60 by 60 box starts at 1836, 996 and tries 1828, 996 next. The first free spot is thus in
  // the lowest row that has one.
  for (int y = corner.y(); y >= area.top(); y -= kStep)
    for (int x = corner.x(); x >= area.left(); x -= kStep) {
      const QRect spot(QPoint(x, y), size);
      if (free(spot)) {
        box->move(spot.topLeft());
        return;
      }
    }
  box->move(corner);
}

void TMainForm::fitToolBarLabels() {
  bool labels = actions_->ViewTextLabels->isChecked();
  // Labels show when the user wants them and the bars fit. At a measured width of 900, a window
  // 850 wide gets icons alone, and the labels return at 900. 0 means not measured, so whatever
  // changes the bars' sizes must reset the width to 0.
  if (labels) {
    // Measured once with the labels showing; the icons alone are narrower.
    if (labeledBarsWidth_ == 0) {
      // A loop of its own: the bars all carry labels before the first size is asked.
      for (QToolBar* bar : ToolBars) bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
      // Hidden bars take no room. With all of them hidden the sum stays 0 and is measured again
      // next time.
      for (QToolBar* bar : ToolBars)
        if (!bar->isHidden()) labeledBarsWidth_ += bar->sizeHint().width();
    }
    // Compared with the window's present width, so each resize decides anew without measuring
    // again.
    labels = labeledBarsWidth_ <= width();
  }
  for (QToolBar* bar : ToolBars) bar->setToolButtonStyle(labels ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
}

void TMainForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  fitToolBarLabels();
  if (dropBoxCheck_) dropBoxCheck_->start();
}

void TMainForm::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  if (dropBoxCheck_) dropBoxCheck_->start();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // Watches the project's bars that ShowDocument registers. It takes no event away: the answer is
  // the base class's.
  if (dropBoxCheck_ && (type == QEvent::Resize || type == QEvent::Move || type == QEvent::Show))
    dropBoxCheck_->start();
  return QMainWindow::eventFilter(watched, event);
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Show events come again each time the window returns from the tray; the rest is for the first
  // one.
  if (shownOnce_) return;
  // From here on the association question set up in the constructor is really asked instead of
  // noted.
  shownOnce_ = true;
  labeledBarsWidth_ = 0;  // measured again with the polished bars
  fitToolBarLabels();
  // A drop box shown as the options loaded goes where it hides nothing, and
  // moves again when the window, maximised or resized by the window manager,
  // comes to lie under it.
  QTimer::singleShot(0, this, [this] { placeDropBox(); });
  // Made here and not in the constructor, so moves and resizes before the first show schedule
  // nothing. That is why the other users of dropBoxCheck_ test it for null.
  dropBoxCheck_ = new QTimer(this);
  dropBoxCheck_->setSingleShot(true);
  // Starting a running timer begins its wait anew, so during a drag the check comes 300 ms after
  // the last movement, not at each step.
  dropBoxCheck_->setInterval(300);
  connect(dropBoxCheck_, &QTimer::timeout, this, [this] { placeDropBox(true); });
  // Hidden while a dialog was up, the box may come back over what has changed.
  dropWindow_.OnShown = [this] { dropBoxCheck_->start(); };
  if (!associationAsked_) return;
  // Waits until the show event is over, so the question appears over a window that is already up.
  QTimer::singleShot(0, this, [this] {
    guarded([this] {
      mv::TIntegration& integration = *nimbOptions_->Integration;
      if (integration.offerAssociation) integration.offerAssociation(integration);
    });
  });
}

void TMainForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Other changes, and state changes that do not end minimised, need nothing beyond the base
  // class.
  if (event->type() != QEvent::WindowStateChange || !isMinimized()) return;
  // Without a tray the window minimises normally: hidden, it could not come back.
  if (!tray_->Available()) return;
  // Hides after the state change has been handled in full. By then the user may have restored the
  // window, so both states are tested again.
  QTimer::singleShot(0, this, [this] {
    if (isHidden() || !isMinimized()) return;  // one state change may come twice
    hide();
    tray_->ShowMessage("Mirravane is running in background",
                       "To maximize the application please double click on the Mirravane tray icon", false, 5000);
  });
}

bool TMainForm::FormCloseQuery() {
  // An exit ordered by the options asks nothing and closes in any case; an error in the save made
  // here is shown and does not hold it up.
  if (shuttingDown_) {
    if (!optionsSaved_) guarded([this] { nimbOptions_->Save(); });
    return true;
  }
  // One project not in edsReady is enough to refuse. This comes before the quit question, so the
  // user is not asked about something that cannot happen yet.
  for (int i = 0; i < documents_->Count(); ++i)
    if (documents_->Items(i)->NimbDownload().State() != edsReady) {
      ShowMessageDlg("Please stop all the downloads in progress before trying to quit Mirravane", mv::mtWarning,
                     mv::mbOk, 0, "Can not quiting at this time");
      return false;
    }
  if (!nimbOptions_->Confirmation->ConfirmQuit()) return false;
  // Stops and closes the projects just as the menu command does. The options are saved after that,
  // so they hold whatever closing changed.
  FileAction(actions_->FileCloseAll);
  guarded([this] { nimbOptions_->Save(); });
  // A project that stayed open, for instance because closing it was refused, keeps the window open
  // too.
  return documents_->Count() == 0;
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // close() from the Exit action, the title bar button and an exit ordered by the options all
  // arrive here, so the decision to quit is made in one place.
  if (!FormCloseQuery()) {
    event->ignore();
    return;
  }
  event->accept();
  // The drop window, the help or a browser window may still show: the program
  // ends (exit, not quit, which would ask every window to close again).
  QCoreApplication::exit(0);
}
