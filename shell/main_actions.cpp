/*
 * Creates the main window's actions in one place, together with the labels and the progress bar
 * meant for a status bar. The constructor sends each action through make(), which names it, gives
 * it an icon and records it for Find(), and then sets the starting checked and enabled states.
 * Delete, cut, copy and paste are routed to one replaceable handler, editExecute_. The status
 * widgets begin under a hidden holder widget until a status bar takes them, and SetCounts()
 * refreshes the count labels. A QApplication must exist before construction, because widgets are
 * created here.
 */
#include "shell/main_actions.h"

#include <QAction>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include "resources/ui/ui_resources.h"

namespace {

// Name of the dynamic property that holds a menu text differing from the action's own text. The
// constructor writes it and MenuCaption() reads it back.
constexpr const char* kMenuCaption = "mvMenuCaption";

}  // namespace

// Name does double duty: it is the object name that Find() compares and the base name of the icon,
// so "FileSave" looks for ":/main/FileSave.png". Renaming an action therefore also means renaming
// its picture. An action with no such picture simply stays without an icon. The new action is a
// child of this object, which deletes it.
QAction* TMainActions::make(const char* Name, const QString& Caption, const QString& ShortCut) {
  auto* a = new QAction(Caption, this);
  a->setObjectName(Name);
  if (!ShortCut.isEmpty()) a->setShortcut(QKeySequence(ShortCut));
  const QString icon = QStringLiteral(":/main/%1.png").arg(QLatin1String(Name));
  if (QFile::exists(icon)) a->setIcon(QIcon(icon));
  all_.push_back(a);
  return a;
}

TMainActions::TMainActions(QObject* parent) : QObject(parent) {
  // Has to come before the first make(), which already looks for icons among the resources.
  mv::initUiResources();
  FileNewProjectOther = make("FileNewProjectOther", "Other ...", "Ctrl+N");
  FileNewProjectOther->setProperty(kMenuCaption, "&New");
  // The icon text is what tool buttons show by default. Without it Qt would derive one from the
  // longer caption.
  FileNewProjectOther->setIconText("New");
  FileNewProjectBlank = make("FileNewProjectBlank", "Blank Project");
  FileNewProjectUsingTemplateAct = make("FileNewProjectUsingTemplateAct", "Using Template");
  FileNewTemplateProject = make("FileNewTemplateProject", "Using Template");
  FileNewProjectWizard = make("FileNewProjectWizard", "Project wizard");
  FileOpenProject = make("FileOpenProject", "&Open Project...", "Ctrl+O");
  FileOpenProject->setProperty(kMenuCaption, "&Open");
  FileOpenProject->setIconText("Open");
  FileSave = make("FileSave", "&Save", "Ctrl+S");
  FileSaveAs = make("FileSaveAs", "Save As..");
  FileSaveAll = make("FileSaveAll", "Save all opened projects ", "Ctrl+Shift+S");
  FileClose = make("FileClose", "C&lose", "Ctrl+L");
  FileCloseAll = make("FileCloseAll", "Close All");
  FilePassProtectAct = make("FilePassProtectAct", "Password protect");
  // setShortcuts() below replaces the whole list, including the key make() has just set, so Alt+X
  // is given again there.
  FileExit = make("FileExit", "E&xit", "Alt+X");
  // The desktop's own quit key beside the program's.
  FileExit->setShortcuts({QKeySequence("Alt+X"), QKeySequence("Ctrl+Q")});

  EditDelete = make("EditDelete", "Delete", "Del");
  EditCut = make("EditCut", "Cut", "Ctrl+X");
  EditCopy = make("EditCopy", "Copy", "Ctrl+C");
  EditPaste = make("EditPaste", "Paste", "Ctrl+V");
  EditFindContent = make("EditFindContent", "Find in files", "Ctrl+F");
  EditFindContent->setIconText("Find");
  EditFindFilesAndFolder = make("EditFindFilesAndFolder", "Find Files and Folders");
  EditFindFilesAndFolder->setProperty(kMenuCaption, "Find by name");

  ViewWizard = make("ViewWizard", "Configuration Wizard");
  ViewWizard->setProperty(kMenuCaption, "Wizard");
  ViewWizard->setIconText("Wizard");
  ViewProperties = make("ViewProperties", "P&roperties", "Ctrl+P");
  ViewStatus = make("ViewStatus", "Statistics");
  ViewProjectTree = make("ViewProjectTree", "Project Tree");
  ViewDownloadInfo = make("ViewDownloadInfo", "&Download Info");
  ViewStandardButtons = make("ViewStandardButtons", "Standard Buttons");
  ViewTextLabels = make("ViewTextLabels", "Text Labels");
  ViewStatusBar = make("ViewStatusBar", "StatusBar");
  ViewDropBox = make("ViewDropBox", "Show / Hide Drop Box");
  // These two start unchecked, while the three in the next loop start checked.
  for (QAction* a : {ViewProjectTree, ViewDownloadInfo}) a->setCheckable(true);
  for (QAction* a : {ViewStandardButtons, ViewTextLabels, ViewStatusBar}) {
    a->setCheckable(true);
    a->setChecked(true);
  }

  DownloadResume = make("DownloadResume", "&Resume", "F5");
  DownloadPause = make("DownloadPause", "Pau&se", "Ctrl+F5");
  DownloadStartAll = make("DownloadStartAll", "&Resume All");
  DownloadPauseAll = make("DownloadPauseAll", "Pa&use All");
  DownloadUpdate = make("DownloadUpdate", "&Update");

  ToolsOptions = make("ToolsOptions", "Settin&gs", "Ctrl+0");
  ToolsOptions->setIconText("Settings");
  ToolsExport = make("ToolsExport", "&Export Wizard");
  ToolsExport->setIconText("Export");
  ExportLinks = make("ExportLinks", "Links");
  ExportEmails = make("ExportEmails", "Emails");
  ExportPages = make("ExportPages", "Pages and media files");
  ExportCHM = make("ExportCHM", "Microsoft HTML Help");
  ExportFolder = make("ExportFolder", "Folder");
  ExportArchive = make("ExportArchive", "Archive");
  SaveProjSettings = make("SaveProjSettings", "Save project settings");
  // Numbers the export actions by their place in the list: ToolsExport gets 0, ExportLinks 1, and
  // so on up to SaveProjSettings with 7. Inserting or reordering entries changes the numbers seen
  // by code that reads data().
  int tag = 0;
  for (QAction* a : {ToolsExport, ExportLinks, ExportEmails, ExportPages, ExportCHM, ExportFolder, ExportArchive,
                     SaveProjSettings})
    a->setData(tag++);
  HangUpNow = make("HangUpNow", "HangUp &now");
  HangUpWhenDownloadsCompleted = make("HangUpWhenDownloadsCompleted", "HangUp when all downloads are complete");
  ShutdownNow = make("ShutdownNow", "Shutdown Now");
  ShutdownWhenDownloadCompleted = make("ShutdownWhenDownloadCompleted", "Shutdown when all downloads are complete");
  HangUpWhenDownloadsCompleted->setCheckable(true);
  ShutdownWhenDownloadCompleted->setCheckable(true);

  HelpHelp = make("HelpHelp", "&Help", "F1");
  WhatsthisAct = make("WhatsthisAct", "What's this ?", "Shift+F1");
  TipsAction = make("TipsAction", "&Tips of the day ..");
  HelpQuickHelp = make("HelpQuickHelp", "Quick Help");
  HelpAbout = make("HelpAbout", "About");
  HelpHomePage = make("HelpHomePage", "Homepage");
  TehnicalsupportAction = make("TehnicalsupportAction", "Support");
  HelpFeedbackAct = make("HelpFeedbackAct", "Feedback");
  HelpsupportViaEmailAct = make("HelpsupportViaEmailAct", "Support via email");
  HelpCheckForUpdateAct = make("HelpCheckForUpdateAct", "Check for updates");

  ShowMirravane = make("ShowMirravane", "Show Mirravane");

  PTOpenAct = make("PTOpenAct", "Open");
  PTResumeAct = make("PTResumeAct", "Resume download");
  PTRenameAct = make("PTRenameAct", "Rename project");
  PTCopyAct = make("PTCopyAct", "Copy this project");
  PTDeleteAct = make("PTDeleteAct", "Delete this project");

  // The two all-project actions wait for a second project; the project actions
  // for an active project.
  for (QAction* a : {DownloadStartAll, DownloadPauseAll, FileSave, FileSaveAs, FileClose, EditDelete,
                     FilePassProtectAct, EditCut, EditCopy, EditPaste, EditFindContent, EditFindFilesAndFolder,
                     ViewProperties, ViewStatus, DownloadResume, DownloadUpdate, ToolsExport, ExportLinks,
                     ExportEmails, ExportPages, ExportCHM, ExportFolder, ExportArchive, SaveProjSettings,
                     DownloadPause, ViewWizard})
    a->setEnabled(false);

  // The four edit actions share one handler and pass themselves to it, so it can tell which was
  // triggered. While no handler is set, triggering them does nothing.
  for (QAction* a : {EditDelete, EditCut, EditCopy, EditPaste})
    connect(a, &QAction::triggered, this, [this, a] {
      if (editExecute_) {
        // Running a copy keeps the callable alive until it returns, even if it assigns a new
        // editExecute_ meanwhile.
        EditExecute run = editExecute_;  // the handler may replace itself
        run(a);
      }
    });

  // The holder has no parent and is never shown here; it only owns the status widgets until they
  // are reparented. Whatever is still inside goes with it in the destructor.
  statusHolder_ = new QWidget;
  statusInfo_ = new QLabel("Status : Ready", statusHolder_);
  statusInfo_->setObjectName("StatusInfo");
  statusInfo1_ = new QProgressBar(statusHolder_);
  statusInfo1_->setObjectName("StatusInfo1");
  statusInfo1_->setRange(0, 100);
  // The format has no percent placeholder, so the bar shows this fixed text while its fill shows
  // the progress.
  statusInfo1_->setFormat("Saving ...");
  statusInfo1_->setTextVisible(true);
  statusInfo1_->setMaximumWidth(200);
  statusInfo1_->hide();
  // The order must match the captions in SetCounts(), since both tables and countInfo_ share one
  // index.
  static const char* const names[kCountItems] = {"ReadyLbl", "FailedLbl", "QueueLbl", "IgnoredLbl", "EmailsLbl"};
  for (int i = 0; i < kCountItems; ++i) {
    countInfo_[size_t(i)] = new QLabel(statusHolder_);
    countInfo_[size_t(i)]->setObjectName(names[i]);
  }
  // An empty initializer gives all zeros, so the labels start with texts such as "Ready : 0"
  // instead of blank.
  SetCounts({});
}

// Counts come in the order ready, failed, queue, ignored, emails. With 3 and 1 in the first two
// places the labels read "Ready : 3" and "Failed : 1". A slot that holds no label is skipped.
void TMainActions::SetCounts(const std::array<int, kCountItems>& Counts) {
  static const char* const captions[kCountItems] = {"Ready : ", "Failed : ", "Queue : ", "Ignored : ", "Emails : "};
  for (int i = 0; i < kCountItems; ++i)
    if (countInfo_[size_t(i)]) countInfo_[size_t(i)]->setText(captions[i] + QString::number(Counts[size_t(i)]));
}

TMainActions::~TMainActions() {
  // A status bar that took the items owns them; the holder deletes the rest.
  delete statusHolder_;
}

// Compares the object name exactly, including case, and not the caption, which need not be unique:
// two actions here are both called "Using Template". An unknown name gives nullptr, so callers
// must check the result.
QAction* TMainActions::Find(const QString& Name) const {
  for (QAction* a : all_)
    if (a->objectName() == Name) return a;
  return nullptr;
}

// Gives an empty string for an action on which no menu caption was set, which is the case for most
// of them. Action must not be null.
QString TMainActions::MenuCaption(const QAction* Action) { return Action->property(kMenuCaption).toString(); }
