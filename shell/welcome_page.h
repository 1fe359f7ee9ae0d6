#pragma once
// The main window's welcome panel, shown while no project is open: a
// navigation bar (quick start, project tasks, project properties, customer
// care) and the welcome page, our own HTML page in a browser whose script
// reaches the program through one QWebChannel object.

#include <QObject>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <string>

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QWebEngineView;
class TBMRUList;
class TRenameProjectForm;
class TWelcomePanel;

// What the welcome panel asks of the main window. Every member may stay empty.
struct TWelcomeHost {
  std::function<void()> NewBlankProject;     // the new-project dialog
  std::function<void()> NewWizardProject;
  std::function<void()> NewTemplateProject;
  std::function<void()> OpenProject;         // the open dialog
  // Opens a project file; WithEvent: with the load event of a project task.
  std::function<void(const std::string& FileName, bool WithEvent)> LoadProject;
  std::function<bool(const std::string& FileName)> IsOpen;  // a project window has it
  std::function<void()> QuickHelp, Help, HomePage, Support;
  std::function<void(const QString& Text)> StatusText;       // the main status bar
  std::function<void(const QString& URL)> OpenURL;           // the default browser
  std::function<void()> SaveOptions;         // after the recent list changed
  // Dialogs; empty: shown modally.
  std::function<int(TRenameProjectForm& Form)> ExecRename;
  std::function<QString(const QString& Start, const QString& Status)> AskFolder;
};

// The page's `window.external`: the recent files as they were when the page
// was last loaded, and the commands the page may give.
class TTTBrowserToHost : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString QuickHelp READ QuickHelp CONSTANT)
public:
  explicit TTTBrowserToHost(TWelcomePanel& Panel, QObject* parent = nullptr);

  // The recent files that exist, in list order (taken by the panel).
  void TakeSnapshot(const std::vector<std::string>& Files);
  const QStringList& Snapshot() const { return snapshot_; }

  Q_INVOKABLE void NewBlankProject();
  Q_INVOKABLE void NewWizardProject();
  Q_INVOKABLE void NewTemplateProject();
  Q_INVOKABLE void OpenProject();
  // The snapshot in one call (channel calls are asynchronous).
  Q_INVOKABLE QStringList RecentFiles() const { return snapshot_; }
  // Both act only on names of the snapshot.
  Q_INVOKABLE void ShowPropertiesPanel(bool Show, const QString& FileName);
  Q_INVOKABLE void LoadProject(const QString& FileName);
  QString QuickHelp() const;

private:
  TWelcomePanel& panel_;
  QStringList snapshot_;
};

class TWelcomePanel : public QWidget {
  Q_OBJECT
public:
  static constexpr const char* kPageURL = "qrc:/welcome/index.html";
  static constexpr const char* kQuickHelpURL = "qrc:/help/quickhelp/index.html";

  // WithBrowser false: the navigation bar alone (no page is shown).
  TWelcomePanel(TBMRUList& Recent, TWelcomeHost Host, QWidget* parent = nullptr, bool WithBrowser = true);
  ~TWelcomePanel() override;

  TWelcomeHost& Host() { return host_; }
  TBMRUList& Recent() { return recent_; }
  QWebEngineView* Welcome = nullptr;  // none without the browser
  TTTBrowserToHost* External = nullptr;
  // Navigations and new windows the page asked for and did not get.
  int RefusedNavigations = 0;

  QGroupBox* QuickStartPanel = nullptr;
  QGroupBox* TasksPanel = nullptr;
  QGroupBox* PropertiesPanel = nullptr;
  QGroupBox* CustomerCarePanel = nullptr;
  QPushButton *PTOpenAct = nullptr, *PTResumeAct = nullptr, *PTRenameAct = nullptr, *PTCopyAct = nullptr,
              *PTDeleteAct = nullptr;
  QStackedWidget* ProjectInfoNotebook = nullptr;  // pages info, logon, error
  QWidget *InfoPage = nullptr, *LogonPage = nullptr, *ErrorPage = nullptr;
  QLabel* ProjectDescLbl = nullptr;
  QProgressBar *DownloadedPrg = nullptr, *QueuedPrg = nullptr, *FailedPrg = nullptr, *IgnoredPrg = nullptr;
  QLabel *DownloadedLbl = nullptr, *QueuedLbl = nullptr, *FailedLbl = nullptr, *IgnoredLbl = nullptr;
  QLabel* LinksFoundLbl = nullptr;

  // The project file the properties show.
  const std::string& InfoFile() const { return infoFile_; }
  void ShowPropertiesPanel(bool Show, const std::string& FileName);
  void ShowProjectInfo(const std::string& FileName);
  // The project tasks by tag: 0 open, 1 resume, 2 rename, 3 copy, 4 delete.
  void PTTasksOnExecute(int Tag);
  // Loads the page again with a fresh snapshot of the recent files.
  void RefreshWelcome();
  // Opens a link of the project description: web addresses only.
  void ProjectDescLblLinkClick(const QString& Link);

private:
  QGroupBox* group(const QString& Title);
  QPushButton* link(QGroupBox* Group, const QString& Text, std::function<void()> Run);
  void recentChanged();

  TBMRUList& recent_;
  TWelcomeHost host_;
  std::string infoFile_;
};
