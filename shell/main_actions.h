#pragma once
// The main window's actions (one QAction each, named as the program names them)
// and its two status items. The main window puts them in its menus, toolbars
// and status bar; the active project enables them and installs the Edit
// actions' handler through its TWWWOptions.

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <array>
#include <QProgressBar>
#include <QString>
#include <functional>
#include <vector>

class QAction;
class QWidget;

class TMainActions : public QObject {
  Q_OBJECT
public:
  // Runs an Edit action (Sender is the action) for the project's focused control.
  using EditExecute = std::function<void(QObject* Sender)>;

  explicit TMainActions(QObject* parent = nullptr);
  ~TMainActions() override;

  // File
  QAction* FileNewProjectOther = nullptr;
  QAction* FileNewProjectBlank = nullptr;
  QAction* FileNewProjectUsingTemplateAct = nullptr;
  QAction* FileNewTemplateProject = nullptr;
  QAction* FileNewProjectWizard = nullptr;
  QAction* FileOpenProject = nullptr;
  QAction* FileSave = nullptr;
  QAction* FileSaveAs = nullptr;
  QAction* FileSaveAll = nullptr;
  QAction* FileClose = nullptr;
  QAction* FileCloseAll = nullptr;
  QAction* FilePassProtectAct = nullptr;
  QAction* FileExit = nullptr;
  // Edit
  QAction* EditDelete = nullptr;
  QAction* EditCut = nullptr;
  QAction* EditCopy = nullptr;
  QAction* EditPaste = nullptr;
  QAction* EditFindContent = nullptr;
  QAction* EditFindFilesAndFolder = nullptr;
  // View
  QAction* ViewWizard = nullptr;
  QAction* ViewProperties = nullptr;
  QAction* ViewStatus = nullptr;
  QAction* ViewProjectTree = nullptr;
  QAction* ViewDownloadInfo = nullptr;
  QAction* ViewStandardButtons = nullptr;
  QAction* ViewTextLabels = nullptr;
  QAction* ViewStatusBar = nullptr;
  QAction* ViewDropBox = nullptr;
  // Download
  QAction* DownloadResume = nullptr;
  QAction* DownloadPause = nullptr;
  QAction* DownloadStartAll = nullptr;
  QAction* DownloadPauseAll = nullptr;
  QAction* DownloadUpdate = nullptr;
  // Tools (the export actions carry their wizard start mode as data, 0 to 7)
  QAction* ToolsOptions = nullptr;
  QAction* ToolsExport = nullptr;
  QAction* ExportLinks = nullptr;
  QAction* ExportEmails = nullptr;
  QAction* ExportPages = nullptr;
  QAction* ExportCHM = nullptr;
  QAction* ExportFolder = nullptr;
  QAction* ExportArchive = nullptr;
  QAction* SaveProjSettings = nullptr;
  QAction* HangUpNow = nullptr;
  QAction* HangUpWhenDownloadsCompleted = nullptr;
  QAction* ShutdownNow = nullptr;
  QAction* ShutdownWhenDownloadCompleted = nullptr;
  // Help
  QAction* HelpHelp = nullptr;
  QAction* WhatsthisAct = nullptr;
  QAction* TipsAction = nullptr;
  QAction* HelpQuickHelp = nullptr;
  QAction* HelpAbout = nullptr;
  QAction* HelpHomePage = nullptr;
  QAction* TehnicalsupportAction = nullptr;
  QAction* HelpFeedbackAct = nullptr;
  QAction* HelpsupportViaEmailAct = nullptr;
  QAction* HelpCheckForUpdateAct = nullptr;
  // Tray
  QAction* ShowMirravane = nullptr;
  // Welcome page project tasks
  QAction* PTOpenAct = nullptr;
  QAction* PTResumeAct = nullptr;
  QAction* PTRenameAct = nullptr;
  QAction* PTCopyAct = nullptr;
  QAction* PTDeleteAct = nullptr;

  // The status items: the active project's status text and its progress
  // ("Saving ..."). Kept in a hidden holder here until a status bar takes them.
  QLabel* StatusInfo() const { return statusInfo_; }
  QProgressBar* StatusInfo1() const { return statusInfo1_; }
  // The count items "Ready : N", "Failed : N", "Queue : N", "Ignored : N" and
  // "Emails : N" of the active project.
  static constexpr int kCountItems = 5;
  QLabel* CountInfo(int Item) const { return countInfo_[size_t(Item)]; }
  void SetCounts(const std::array<int, kCountItems>& Counts);

  // Every action, in the order above.
  const std::vector<QAction*>& All() const { return all_; }
  // The action with that name, or null.
  QAction* Find(const QString& Name) const;
  // The caption a menu shows where it differs from the action's ("&New" for
  // "Other ..."); empty when the menu shows the action's own.
  static QString MenuCaption(const QAction* Action);

  // The handler the four Edit actions run; none: they do nothing.
  void SetEditExecute(EditExecute Handler) { editExecute_ = std::move(Handler); }
  bool HasEditExecute() const { return static_cast<bool>(editExecute_); }

private:
  QAction* make(const char* Name, const QString& Caption, const QString& ShortCut = {});

  std::vector<QAction*> all_;
  QWidget* statusHolder_ = nullptr;
  QPointer<QLabel> statusInfo_;
  QPointer<QProgressBar> statusInfo1_;
  std::array<QPointer<QLabel>, kCountItems> countInfo_;
  EditExecute editExecute_;
};
