#pragma once
// The export wizard of one open project: its links or e-mail addresses to a text
// file, pages and media of chosen kinds to a folder, the whole project (or its
// bookmarked pages) to a folder, a ZIP archive, an HTML Help file or a viewer
// program, or its settings to a template.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QTreeWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "export/deploy_manager.h"
#include "foundation/ui/wizard_header.h"

class TNimbDownload;
class TNimbTemplates;
namespace mv {
class TNimbBookmarks;
class TNimbDocument;
class TOptions;
class TSiteTree;
}  // namespace mv

// The export kinds: the main window's action tags.
enum TExportKind : uint8_t {
  ekWizard = 0,
  ekLinks = 1,
  ekEmails = 2,
  ekPages = 3,
  ekHtmlHelp = 4,
  ekFolder = 5,
  ekArchive = 6,
  ekTemplate = 7,
  ekViewer = 9,
};

// What the wizard works on: the pieces of one project window, and the main
// window's options and templates.
struct TExportProject {
  TExportProject(TNimbDownload& Download, mv::TNimbDocument& Document, mv::TOptions& Options,
                 TNimbTemplates& Templates)
      : Download(Download), Document(Document), Options(Options), Templates(Templates) {}

  TNimbDownload& Download;
  mv::TNimbDocument& Document;
  mv::TOptions& Options;
  TNimbTemplates& Templates;
  // The project's bookmarks (none: no bookmark export) and the tree of its
  // Ready pages the default page is picked from (none: an empty tree).
  mv::TNimbBookmarks* Bookmarks = nullptr;
  const mv::TSiteTree* ReadyTree = nullptr;
  // The information balloon of the main window's tray icon (title, text,
  // milliseconds); none: not shown.
  std::function<void(const QString& Title, const QString& Text, int Ms)> ShowTrayMessage;
  // The program's folder: its "icon.ico", the viewer program and the HTML Help
  // compiler's adapter. Empty: the running program's.
  std::string ProgramFolder;
};

class TExportForm : public QDialog {
  Q_OBJECT
public:
  enum Page {
    pgWelcome = 0,
    pgLinkDocument,
    pgObjects,
    pgLinksSelect,
    pgLinksDestFile,
    pgLinksWorking,
    pgEmailsSelect,
    pgEmailsDestination,
    pgPagesSelect,
    pgPagesDestination,
    pgPagesWorking,
    pgAllSaveType,
    pgAllSaveSelectDestination,
    pgAllSaveTypeWorking,
    pgSettings,
    pgReady,
  };

  TExportForm(const TExportProject& Project, uint8_t Kind, QWidget* parent = nullptr);
  // Stops a worker still running and waits for it.
  ~TExportForm() override;

  std::unique_ptr<TNimbDeployManager> DeployManager;

  mv::WizardHeader* Header;
  QStackedWidget* Notebook;
  // 0
  QLabel* WelcomePicture;
  // 1
  QRadioButton* EntireProjectRb;
  QRadioButton* SelectedObjectsRb;
  QRadioButton* SettingsRb;
  QRadioButton* BookmarksRb;
  // 2
  QRadioButton* LinksRb;
  QRadioButton* EmailsRb;
  QRadioButton* PagesRb;
  // 3
  QCheckBox* ReadyChk;
  QCheckBox* QueueChk;
  QCheckBox* FailedChk;
  QCheckBox* IgnoredChk;
  // 4
  QLineEdit* LinksFileEdt;
  QAction* LinksFileBrowse;
  // 5
  QLabel* LinksAnimation;
  QProgressBar* LinksProgress;
  // 6
  QTreeWidget* EmailsList;
  QPushButton* CheckAllBtn;
  QPushButton* UncheckAllBtn;
  // 7
  QLineEdit* EmailsFileEdt;
  QAction* EmailsFileBrowse;
  // 8
  QCheckBox* ArchiveChk;
  QCheckBox* AudioChk;
  QCheckBox* ImagesChk;
  QCheckBox* TextChk;
  QCheckBox* VideoChk;
  QComboBox* FilterCombo;
  QPushButton* ConfigureBtn;
  // 9
  QLineEdit* PagesFolderEdt;
  QAction* PagesFolderBrowse;
  // 10
  QLabel* PagesTaskLbl;
  QLabel* PagesAnimation;
  // 11
  QRadioButton* FolderRb;
  QRadioButton* HtmlHelpRb;
  QRadioButton* ZipRb;
  QRadioButton* EbookRb;
  QCheckBox* FolderBookmarksChk;
  QCheckBox* HtmlHelpBookmarksChk;
  QCheckBox* ZipBookmarksChk;
  QCheckBox* EbookBookmarksChk;
  QLabel* NtNoteLbl;
  // 12
  QLineEdit* DestinationEdt;
  QAction* DestinationBrowse;
  QLineEdit* DefaultPageEdt;
  QPushButton* DefaultPageBtn;
  QWidget* PasswordPanel;
  QCheckBox* PasswordChk;
  QLineEdit* PasswordEdt;
  QLineEdit* Password2Edt;
  // 13
  QLabel* TaskLbl;
  QProgressBar* SaveProgress;
  QLabel* DestTitleLbl;
  QLabel* CurrentFileLbl;
  QLabel* TimeLeftLbl;
  QLabel* SaveAnimation;
  // 14
  QLineEdit* TemplateNameEdt;
  QListWidget* TemplatesList;
  QToolButton* DeleteTemplateBtn;
  // 15
  QLabel* ReadyLbl;
  QWidget* FinishPanel;
  QCheckBox* OpenResultChk;

  QPushButton* HelpBtn;
  QPushButton* BackBtn;
  QPushButton* NextBtn;
  QPushButton* CancelBtn;
  QPushButton* FinishBtn;
  QMovie* Animation;

  uint8_t Kind() const { return kind_; }
  int page() const { return Notebook->currentIndex(); }
  void next();
  void back();
  void finish();
  // The Cancel button: stops a running export or link list (after asking), or
  // closes the window.
  void cancel();
  // Escape and the close box go through cancel().
  void reject() override;
  // Keeps the remembered choices, then closes.
  void done(int r) override;
  bool linksRunning() const { return linksThread_.joinable(); }

  // The folder chooser of the folder target (title, folder in and out); false
  // when cancelled. Default: the system's folder browser.
  std::function<bool(const QString& Title, QString& Folder)> BrowseFolder;
  // Opens a file or folder in the desktop's program for it and returns at
  // once; Answered(false) comes later when no program took it (the wizard
  // may be gone by then). Default: the desktop's "open".
  std::function<void(const std::string& Path, std::function<void(bool Opened)> Answered)> OpenPath;
  // Shows the image-filter settings window on the options; true on OK (the
  // wizard then saves the options). Default: TImageFiltersSettingsForm.
  std::function<bool(QWidget* Parent, mv::TOptions& Options)> ConfigureImageFilters;

  // The Ready-list position of a URL (exact), or -1.
  int64_t ReadyPosition(const std::u16string& URL) const;
  void pickDefaultPage();
  void fillImageFilters();
  void fillTemplates();
  void deleteTemplate();

  // The remembered choices of the program run, back to their first values.
  static void ResetRememberedChoices();

protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;

private:
  void buildPages();
  // The steps of buildPages, each adding its pages in order.
  void buildWelcomePage();
  void buildChoicePages();
  void buildLinksPages();
  void buildEmailsPages();
  void buildFilesPages();
  void buildTargetPage();
  void buildDestinationPage();
  void buildExportRunningPage();
  void buildTemplatePage();
  void buildFinishedPage();
  void buildButtons(QVBoxLayout& Layout);
  // Adds a page laid out by PageLayout; the page.
  QWidget* addPage(QLayout* PageLayout);
  // Adds a page of the controls Make gives, one below the other.
  void addColumnPage(const std::function<std::vector<QWidget*>(QWidget*)>& Make);
  // Adds a page with a file or folder box and its browse action.
  void addFilePage(const QString& Caption, const char* Name, QLineEdit*& Box, QAction*& Browse);
  void setPage(int index);
  void enterPage(int index);
  void updateNext();
  void startLinks();
  void linksEnded(bool Terminated, bool Written);
  void chooseLinksFile();
  void chooseEmailsFile();
  void chooseDestination();
  void targetChosen();
  void passwordToggled();
  bool saveEmails();
  bool saveTemplate();
  void wireManager();
  void exportEnded();
  // Closes with Cancel unless the cancelling flag is set and the wizard-closing
  // confirmation declines.
  void closeCancelled();
  void saveChoices();
  void restoreChoices();
  TNimbStorageBase* storage() { return DeployManager->GetStorage(); }
  // Runs Fn in the main thread later, unless the window has gone by then.
  void post(std::function<void()> Fn);

  TExportProject project_;
  uint8_t kind_;
  bool cancelling_ = false;
  bool shown_ = false;
  std::thread linksThread_;
  std::atomic<bool> linksTerminate_{false};
  std::atomic<bool> linksBusy_{false};
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

// Creates the wizard on a project with the kind of the chosen action, shows it
// modally and frees it; the modal result.
int executeExportForm(QWidget* Parent, const TExportProject& Project, uint8_t Kind);
