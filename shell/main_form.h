#pragma once
// The application's main window: it owns the options and the project templates,
// shows every open project window as a tab, carries the menus, toolbars, status
// bar and tray icon, and drives the active project through its actions.

#include <QMainWindow>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "foundation/templates.h"
#include "options/options.h"
#include "options/ui/drop_window.h"
#include "options/ui/qt_clipboard.h"
#include "shell/documents.h"
#include "shell/main_actions.h"
#include "shell/open_project.h"
#include "shell/tray_icon.h"
#include "shell/www_doc_form.h"

class QDialog;
class QMenu;
class QTabWidget;
class QToolBar;
class THelpWindow;
class TNewProjectForm;
class TTipsOfDay;

// What the main window takes from its surroundings; tests narrow it.
struct TMainFormEnvironment {
  // The options' environment; the main window adds the DDE server, the invoker,
  // the drop window, the clipboard and its timer, the busy window and the
  // association dialog (each only where left empty here).
  mv::OptionsEnvironment Options;
  // Every project window's environment.
  TWWWDocFormEnvironment Documents;
  // The templates folder; empty: the user's (prepared from the shipped ones).
  std::string TemplatesFolder;
  // Whether a network adapter is present; empty: the system's answer.
  std::function<bool()> AdapterPresent;
  // The tray icon; none: the system's.
  std::unique_ptr<TTrayIcon> Tray;
  // Runs a modal dialog and returns its result; empty: exec().
  std::function<int(QDialog& Dialog)> ExecDialog;
  // The file to open; empty: a file dialog. An empty answer cancels.
  std::function<std::string()> AskOpenFile;
  // The file name a Save As writes; empty: a file dialog.
  std::function<bool(const std::string& Proposed, const std::string& Folder, std::string& Chosen)> AskSaveFile;
  // Opens an address in the default browser or mail program; empty: the desktop's.
  std::function<void(const QString& URL)> OpenURL;
  // The change check's scheduling timer; empty: its own.
  std::function<std::unique_ptr<mv::RepeatingTimer>()> ChangeCheckTimer;
  // The windows of the options (troubleshooter, countdown, dial) are installed.
  bool InstallOptionWindows = true;
};

class TMainForm : public QMainWindow {
  Q_OBJECT
public:
  explicit TMainForm(TMainFormEnvironment Environment = {}, QWidget* parent = nullptr);
  ~TMainForm() override;

  mv::TOptions& NimbOptions() { return *nimbOptions_; }
  TNimbTemplates& NimbTemplates() { return nimbTemplates_; }
  TMainActions& Actions() { return *actions_; }
  TDocuments& Documents() { return *documents_; }
  QTabWidget* DocsPageControl = nullptr;
  // The welcome page's place, shown while no project is open.
  QWidget* WelcomePanel = nullptr;
  QToolBar* ToolBars[6] = {};  // File, Edit, View, Download, Export, Help
  TTrayIcon& TrayIcon() { return *tray_; }
  TTipsOfDay* TipsOfDay() const { return tips_; }
  THelpWindow* HelpWindow() const { return help_; }
  const TMainFormEnvironment& Environment() const { return env_; }

  // Refreshes the tabs, the active project and the captions.
  void DocsPageControlChange();
  // Docks a project window as a new tab and makes it the active one.
  void ShowDocument(TWWWDocForm* Form);
  // A new blank project in a tab: "Untitled.mrv", with the ignored list and
  // without the e-mail list.
  TWWWDocForm* NewBlankProject();
  // Opens a project file in a new tab, or activates its tab when it is open.
  // The load runs in the document's thread; Event (a TWebDocLoadEvent when
  // none is given) runs when it ends. Nothing while another project loads.
  // False when nothing was started (a load runs, the password prompt was
  // cancelled, or the file could not be opened, which has been shown).
  bool OpenProject(const std::string& FileName, std::unique_ptr<TWebDocEvent> Event = nullptr);
  // A project is being opened (FLoading).
  bool Loading() const { return loading_; }
  // The window is being freed.
  bool Destroying() const { return destroying_; }
  // Where Open and Save As start: the options' download folder, else
  // "Mirravane Websites" in the documents folder.
  std::string ProjectsFolder() const;
  // The first instance's parameter: opened as a project about half a second
  // after start-up, when the main window shows.
  void HandleCommandLine(const std::string& S);
  // The end of a load: the next open may start.
  void EndLoading();
  // The new-project flows of the File menu.
  void FileNewProjectOtherExecute();
  void FileNewTemplateProjectExecute();
  void FileNewProjectWizardExecute();
  void FileOpenProjectExecute();
  // A new project through the new-project wizard, from a link list.
  void NewProjectFromList(const mv::TLinkLines& List, bool ShowTemplates, bool StartNow, bool BuildIgnored,
                          bool BuildEmails);
  // Links handed in from outside (browser scripts, drop window, browse panel)
  // and from the clipboard: the user chooses where they go.
  void NimbOptionsIntegrationOnIELinks(const mv::TLinkLines& List, bool AddSelTemplate, bool AddStartDownload);
  void NimbOptionsIntegrationOnClipboardLink(const std::u16string& Text, bool AddSelTemplate,
                                             bool AddStartDownload);
  // Resume, Pause, Resume All, Pause All, Update by the action that asks.
  void DownloadAction(QAction* Sender);
  // The properties dialog on Engine at Page.
  void ShowProjectProperties(TNimbDownload& Engine, int Page);
  // The look of the bars, docks and tabs: 2, 3 or 4.
  void ApplyStyle(uint8_t Style);
  // The tray balloon (without a tray: the status bar for the same time).
  void ShowBalloon(const QString& Title, const QString& Text, bool Warning);

  // Runs a modal dialog as the environment says.
  int ExecDialog(QDialog& Dialog);

  // The welcome page; unset: an empty panel.
  std::function<QWidget*(TMainForm& Sender)> MakeWelcomePage;

  // The bars' menu, with "Text Labels".
  QMenu* createPopupMenu() override;

protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void bindOptions();
  void buildMenus();
  void buildToolBars();
  void buildTray();
  void bindActions();
  // Runs an action handler; an exception is shown, as for any command.
  void guarded(const std::function<void()>& Handler);
  // Moves a shown drop box where it hides none of the window's controls; with
  // OnlyIfHiding, only when it hides one now.
  void placeDropBox(bool OnlyIfHiding = false);
  // The toolbars show their labels when "Text Labels" is on and the window is
  // wide enough for them; else only their icons.
  void fitToolBarLabels();
  void FileAction(QAction* Sender);
  void ViewAction(QAction* Sender);
  void ViewHideControls(QAction* Sender);
  void ToolsActionExecute(QAction* Sender);
  void HangUpShutdownClick(QAction* Sender);
  void EditFindContentExecute();
  void EditFindFilesAndFolderExecute();
  void DownloadUpdate(TWWWDocForm& Doc);
  void ShowMirravaneExecute();
  void NimbOptionsShutDown();
  bool FormCloseQuery();
  void prepareDocument(TWWWDocForm& Form);
  // A new project window, prepared, not docked yet.
  TWWWDocForm* newDocument();
  // Closes a window whose project did not load, without a question.
  void closeUnloaded(TWWWDocForm* Form);
  // The new-project dialog's branches.
  TWWWDocForm* newFromDialog(TNewProjectForm& Dialog, bool FromTemplate);
  void newBlankFromDialog(TNewProjectForm& Dialog);
  void runNewProjectDialog(bool TemplatesOnly);
  // Opens the next project that waited for a load to end.
  void openPending();
  void updateExplorerBars();
  void openURL(const QString& URL);

  TMainFormEnvironment env_;
  // The Qt pieces of the options first, so that they outlive the options.
  mv::QtDropWindow dropWindow_;
  mv::QtClipboard clipboard_;
  mv::QtTickTimer clipboardTimer_;
  std::unique_ptr<mv::TOptions> nimbOptions_;
  TNimbTemplates nimbTemplates_;
  TMainActions* actions_ = nullptr;
  std::unique_ptr<TDocuments> documents_;
  std::unique_ptr<TTrayIcon> tray_;
  TTipsOfDay* tips_ = nullptr;
  THelpWindow* help_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  QMenu* explorerBars_ = nullptr;
  bool shuttingDown_ = false;  // FShuttingDown
  bool loading_ = false;       // FLoading
  bool destroying_ = false;
  // Projects named by the options (the auto-saved ones) that wait for a load to end.
  std::deque<std::string> pendingOpens_;
  bool updatingExplorerBars_ = false;
  bool optionsSaved_ = false;  // by the scheduled exit, before the close
  // The file association question waits until the window shows: the options
  // load under the busy window, before the main window exists on screen.
  bool shownOnce_ = false;
  bool associationAsked_ = false;
  // The toolbars' width with their labels, measured while they showed them.
  int labeledBarsWidth_ = 0;
  // Runs placeDropBox(true) once the window's geometry settles.
  QTimer* dropBoxCheck_ = nullptr;
};
