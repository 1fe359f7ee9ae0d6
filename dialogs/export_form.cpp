/*
 * Runs the export wizard, a stack of sixteen numbered pages: next() and back() pick a page,
 * setPage() shows it, sets the buttons and starts the page's work. E-mail addresses and templates
 * are saved on the spot, a separate thread writes the links list, and pages or whole projects go
 * through DeployManager, whose events wireManager() ties to the widgets. Other threads reach the
 * widgets through post(), which drops calls once the form is being destroyed. The remembered
 * choices outlive the form in g_choices, loaded at the first show and stored in done().
 */
#include "dialogs/export_form.h"

#include "dialogs/desktop_open.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QUrl>
#include <QVBoxLayout>
#include <QShowEvent>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "dialogs/default_page_form.h"
#include "dialogs/dialog_kit.h"
#include "dialogs/screen_fit.h"
#include "dialogs/image_filter_forms.h"
#include "dialogs/project_naming.h"
#include "document/nimb_bookmarks.h"
#include "document/nimb_document.h"
#include "engine/nimb_download.h"
#include "export/storage_ebook.h"
#include "export/storage_exe.h"
#include "export/storage_folder.h"
#include "export/storage_zip.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/mem_ini.h"
#include "foundation/message_dlg.h"
#include "foundation/named_thread.h"
#include "foundation/system_helpers.h"
#include "foundation/templates.h"
#include "foundation/ui/picture_factory.h"
#include "foundation/ui/system_helpers_ui.h"
#include "options/confirmations.h"
#include "options/directories.h"
#include "options/utility_apps.h"
#include "options/image_viewer.h"
#include "options/options.h"
#include "resources/ui/ui_resources.h"

using namespace mv::dlg;

namespace {

// The checked state of the twenty remembered controls, kept for the program run.
struct TRememberedChoices {
  // One default is true in each group of radio buttons: SelectedObjects, Pages and Folder.
  bool EntireProject = false, SelectedObjects = true, Settings = false, Bookmarks = false;
  bool Links = false, Emails = false, Pages = true;
  bool Ready = true, Queue = true, Failed = true, Ignored = true;
  bool Archive = true, Audio = true, Images = true, Text = true, Video = true;
  bool Folder = true, HtmlHelp = false, Zip = false, Ebook = false;
};
// Shared by the wizards opened one after another in the same run.
TRememberedChoices g_choices;

// Indexed by page number in setPage, so the sixteen texts must stay in the order of the pg
// constants. The welcome page has an empty one because its header is hidden.
const char* const kComments[] = {
    "",
    "Select what do you want to export",
    "Select project Objects that you want to export",
    "Select the links that you want to export",
    "Select where do you want to save the results",
    "Please wait while the links are being processed",
    "Check the addresses that you want to export",
    "Select where do you want to save the selected emails",
    "Select what file types do you want to export",
    "Select where do you want to save selected pages",
    "The wizard is now completing the job",
    "Choose destination type",
    "Select where do you want to save",
    "The wizard is now completing the job",
    "Select the teplate name",
    "Mirravane has finished your request",
};

const QString kNone = "[none]";

QLabel* label(const QString& text, QWidget* parent, const char* name = nullptr) {
  auto* l = new QLabel(parent);
  setPlainText(l, text);
  if (name) l->setObjectName(name);
  return l;
}

QLineEdit* edit(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  return e;
}

// A progress bar in percent.
QProgressBar* percentBar(QWidget* parent, const char* name) {
  auto* b = new QProgressBar(parent);
  b->setObjectName(name);
  b->setRange(0, 100);
  return b;
}

// The three animation labels share one QMovie, so a single start() or stop() acts on all of them.
QLabel* animationLabel(QWidget* parent, const char* name, QMovie* movie) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setMovie(movie);
  l->setAlignment(Qt::AlignCenter);
  return l;
}

// For text that leaves as ANSI, such as addresses and passwords; file paths are passed on as UTF-8
// through toStdString() instead.
std::string ansi(const QString& s) { return mv::utf8ToAnsi(s.toStdString()); }
QString fromAnsi(const std::string& s) { return QString::fromStdString(mv::ansiToUtf8(s)); }

// "/tmp/out" becomes "/tmp/out/" and a path that already ends in "/" stays. An empty one stays
// empty too, so that it does not turn into the root folder.
std::string withSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// The first page of an export kind.
int firstPage(uint8_t kind) {
  // A wizard opened for one kind skips the pages that would ask for it, and setPage turns Back off
  // on its first page, so the user cannot step into the skipped ones. A kind not listed here
  // starts at the welcome page.
  switch (kind) {
    case ekLinks: return TExportForm::pgLinksSelect;
    case ekEmails: return TExportForm::pgEmailsSelect;
    case ekPages: return TExportForm::pgPagesSelect;
    case ekHtmlHelp:
    case ekFolder:
    case ekArchive:
    case ekViewer: return TExportForm::pgAllSaveSelectDestination;
    case ekTemplate: return TExportForm::pgSettings;
    default: return TExportForm::pgWelcome;
  }
}

// The text of one links list: its header, then its links in list order.
struct TLinksSection {
  const char* Header;
  // Belongs to the project's TNimbDownload, which must outlive the thread that startLinks hands
  // this pointer to.
  TNimbBaseLinks* List;
};

}  // namespace

// An open form is not affected: it reads g_choices only at its first show and writes it back when
// it closes.
void TExportForm::ResetRememberedChoices() { g_choices = TRememberedChoices(); }

// Builds the widgets first, then the manager, and fills in values only after that, because setting
// a text or filling the filter box fires handlers that use NextBtn and DeployManager. The first
// page is set last, as entering it may already read the storages and the project's links.
TExportForm::TExportForm(const TExportProject& Project, uint8_t Kind, QWidget* parent)
    : QDialog(parent), project_(Project), kind_(Kind) {
  // Comes before the animation and the pictures are loaded from their ":/" paths.
  mv::initUiResources();
  // No close item in the window menu: the wizard closes through its buttons.
  setWindowFlags((windowFlags() | Qt::CustomizeWindowHint) & ~Qt::WindowCloseButtonHint);
  Animation = new QMovie(":/export/working.gif", QByteArray(), this);
  buildPages();

  // The dialogs and the desktop are reached through functions that can be replaced. This one turns
  // an empty answer into false and then leaves Folder as it was.
  BrowseFolder = [](const QString& Title, QString& Folder) {
    QString chosen;
    BrowseForFolder(Title, 0, chosen);
    if (chosen.isEmpty()) return false;
    Folder = chosen;
    return true;
  };
  ConfigureImageFilters = [](QWidget* Parent, mv::TOptions& Options) {
    TImageFiltersSettingsForm settings(Options, Parent);
    return settings.exec() == mv::mrOk;
  };
  OpenPath = [](const std::string& Path, std::function<void(bool)> Answered) {
    openInDesktop(QString::fromStdString(Path), std::move(Answered));
  };

  DeployManager = std::make_unique<TNimbDeployManager>();
  // Only a start value: the pages that lead to an export set the type they need.
  DeployManager->StorageType = estZip;
  DeployManager->ProgramFolder =
      project_.ProgramFolder.empty() ? QCoreApplication::applicationDirPath().toStdString() : project_.ProgramFolder;
  wireManager();
  DeployManager->SetNimbDownload(&project_.Download);

  // Template name: the project file's name before its first dot, or the whole
  // name, then ".template".
  std::string name = QFileInfo(QString::fromStdString(project_.Document.GetDocName())).fileName().toStdString();
  // "site.mrv" gives "site.template" and "my.site.mrv" gives "my.template". A name without ".mrv",
  // such as "notes.txt", is kept whole and gives "notes.txt.template".
  if (name.find(".mrv") != std::string::npos) name = name.substr(0, name.find('.'));
  TemplateNameEdt->setText(QString::fromStdString(name + ".template"));
  const std::string down = withSlash(project_.Options.Directories->DownDirectory());
  LinksFileEdt->setText(QString::fromStdString(down + "links.txt"));
  EmailsFileEdt->setText(QString::fromStdString(down + "emails.txt"));
  fillImageFilters();

  setPage(firstPage(kind_));
}

// The order matters. The flag goes down first, so calls already queued by post() do nothing; then
// the links thread is told to stop, and the main thread keeps serving its queue until that thread
// is through. The manager is destroyed by hand at the end, while the widgets still exist.
TExportForm::~TExportForm() {
  alive_->store(false);
  linksTerminate_ = true;
  if (linksThread_.joinable()) {
    // Waits for linksBusy_, which the thread clears as its last act, so the join that follows is
    // short.
    mv::pumpingWait([this] { return !linksBusy_.load(); }, std::chrono::hours(24));
    linksThread_.join();
  }
  // Stops an export still running and serves what it waits for.
  DeployManager.reset();
}

// Captures a copy of alive_ and not the form, so the test still works when the form is gone. The
// functions passed in capture this and depend on that test.
void TExportForm::post(std::function<void()> Fn) {
  mv::mainThreadInvoker().post([alive = alive_, Fn = std::move(Fn)] {
    if (alive->load()) Fn();
  });
}

void TExportForm::buildPages() {
  auto* layout = formLayout(this, "ExportForm", Header, "Export wizard", "");
  resize(520, 380);
  Notebook = new QStackedWidget(this);
  Notebook->setObjectName("Notebook");
  layout->addWidget(scrollable(Notebook), 1);
  keepOnScreen(this);
  // The pages in the order of their numbers.
  buildWelcomePage();
  buildChoicePages();
  buildLinksPages();
  buildEmailsPages();
  buildFilesPages();
  buildTargetPage();
  buildDestinationPage();
  buildExportRunningPage();
  buildTemplatePage();
  buildFinishedPage();
  // The buttons come after the pages but before anything calls setPage or updateNext, which both
  // use them.
  buildButtons(*layout);
}

// A page's number is its place in the stack, given by the order of the calls. Moving or inserting
// a page without changing the pg constants and kComments would make them point at the wrong pages.
QWidget* TExportForm::addPage(QLayout* PageLayout) {
  auto* w = new QWidget(Notebook);
  w->setLayout(PageLayout);
  Notebook->addWidget(w);
  return w;
}

// Make creates the controls as children of the new page and returns them in the order in which
// they are stacked. The stretch at the end keeps them at the top.
void TExportForm::addColumnPage(const std::function<std::vector<QWidget*>(QWidget*)>& Make) {
  auto* l = new QVBoxLayout;
  auto* w = addPage(l);
  for (QWidget* c : Make(w)) l->addWidget(c);
  l->addStretch(1);
}

// Box and Browse refer to members of the form and are filled in before this returns, since the
// callers connect them right afterwards.
void TExportForm::addFilePage(const QString& Caption, const char* Name, QLineEdit*& Box, QAction*& Browse) {
  addColumnPage([&](QWidget* w) {
    Box = edit(w, Name);
    Browse = addBrowseAction(Box);
    return std::vector<QWidget*>{label(Caption, w), Box};
  });
}

// Page 0: the welcome.
void TExportForm::buildWelcomePage() {
  auto* l = new QHBoxLayout;
  auto* w = addPage(l);
  WelcomePicture = new QLabel(w);
  WelcomePicture->setObjectName("WelcomePicture");
  WelcomePicture->setPixmap(QPixmap(":/export/welcome.png"));
  WelcomePicture->setAlignment(Qt::AlignTop);
  auto* t = new QVBoxLayout;
  auto* title = label("Welcome to the Export  Wizard", w, "WelcomeLbl");
  QFont f = title->font();
  f.setBold(true);
  title->setFont(f);
  t->addWidget(title);
  auto* summary = new QLabel(w);
  summary->setObjectName("SummaryLbl");
  summary->setWordWrap(true);
  summary->setTextFormat(Qt::RichText);
  summary->setText(
      "This wizard will help you to:<ul><li>export the links or the e-mail addresses of the project to a text "
      "file, or save its settings as a template;</li><li>copy selected kinds of pages and media files to a "
      "folder;</li><li>export the whole project, or its bookmarked pages, to a folder, a ZIP archive, an HTML "
      "Help file or an ebook.</li></ul>");
  t->addWidget(summary);
  t->addStretch(1);
  t->addWidget(label("To continue press next", w));
  l->addWidget(WelcomePicture);
  l->addLayout(t, 1);
}

// Pages 1 to 3: what to export, which objects, which link lists.
void TExportForm::buildChoicePages() {
  // 1: what to export
  addColumnPage([this](QWidget* w) {
    // Radio buttons under one parent exclude one another by themselves, so the buttons of a page
    // form a group without a QButtonGroup.
    EntireProjectRb = makeRadio("Entire project", w, "EntireProjectRb");
    SelectedObjectsRb = makeRadio("Selected project objects", w, "SelectedObjectsRb");
    SettingsRb = makeRadio("Settings (Template)", w, "SettingsRb");
    BookmarksRb = makeRadio("Bookmarks", w, "BookmarksRb");
    return std::vector<QWidget*>{EntireProjectRb, SelectedObjectsRb, SettingsRb, BookmarksRb};
  });
  // 2: which objects
  addColumnPage([this](QWidget* w) {
    LinksRb = makeRadio("Links", w, "LinksRb");
    EmailsRb = makeRadio("Emails", w, "EmailsRb");
    PagesRb = makeRadio("Pages and Media Files", w, "PagesRb");
    return std::vector<QWidget*>{LinksRb, EmailsRb, PagesRb};
  });
  // 3: link lists
  addColumnPage([this](QWidget* w) {
    ReadyChk = makeCheck("Ready", w, "ReadyChk");
    QueueChk = makeCheck("Queue", w, "QueueChk");
    FailedChk = makeCheck("Failed", w, "FailedChk");
    IgnoredChk = makeCheck("Ignored", w, "IgnoredChk");
    return std::vector<QWidget*>{ReadyChk, QueueChk, FailedChk, IgnoredChk};
  });
}

// Pages 4 and 5: the links file, and the links being written.
void TExportForm::buildLinksPages() {
  // 4: links file
  addFilePage("Destination file :", "LinksFileEdt", LinksFileEdt, LinksFileBrowse);
  connect(LinksFileBrowse, &QAction::triggered, this, [this] { chooseLinksFile(); });
  // 5: links being written
  {
    auto* l = new QVBoxLayout;
    auto* w = addPage(l);
    LinksAnimation = animationLabel(w, "LinksAnimation", Animation);
    LinksProgress = percentBar(w, "LinksProgress");
    l->addStretch(1);
    l->addWidget(LinksAnimation);
    l->addWidget(LinksProgress);
    l->addStretch(1);
  }
}

// Pages 6 and 7: the e-mail addresses, and their file.
void TExportForm::buildEmailsPages() {
  // 6: e-mail addresses
  {
    auto* l = new QGridLayout;
    auto* w = addPage(l);
    EmailsList = new QTreeWidget(w);
    EmailsList->setObjectName("EmailsList");
    EmailsList->setColumnCount(3);
    EmailsList->setHeaderLabels({"Email", "Level", "Page"});
    EmailsList->setRootIsDecorated(false);
    EmailsList->header()->resizeSection(0, 200);
    CheckAllBtn = makeButton("&Check All", w, "CheckAllBtn");
    UncheckAllBtn = makeButton("&Uncheck All", w, "UncheckAllBtn");
    // The list spans three rows; the stretch on the third keeps the two buttons together at the
    // top beside it.
    l->addWidget(EmailsList, 0, 0, 3, 1);
    l->addWidget(CheckAllBtn, 0, 1);
    l->addWidget(UncheckAllBtn, 1, 1);
    l->setRowStretch(2, 1);
    auto setAll = [this](Qt::CheckState s) {
      for (int i = 0; i < EmailsList->topLevelItemCount(); ++i) EmailsList->topLevelItem(i)->setCheckState(0, s);
    };
    connect(CheckAllBtn, &QPushButton::clicked, this, [setAll] { setAll(Qt::Checked); });
    connect(UncheckAllBtn, &QPushButton::clicked, this, [setAll] { setAll(Qt::Unchecked); });
  }
  // 7: e-mails file
  addFilePage("Destination file :", "EmailsFileEdt", EmailsFileEdt, EmailsFileBrowse);
  connect(EmailsFileBrowse, &QAction::triggered, this, [this] { chooseEmailsFile(); });
}

// Pages 8 to 10: the kinds of files, their folder, and the copy running.
void TExportForm::buildFilesPages() {
  // 8: file kinds and image filter
  {
    auto* l = new QGridLayout;
    auto* w = addPage(l);
    ArchiveChk = makeCheck("Archive", w, "ArchiveChk");
    AudioChk = makeCheck("Audio", w, "AudioChk");
    ImagesChk = makeCheck("Images", w, "ImagesChk");
    TextChk = makeCheck("Text", w, "TextChk");
    VideoChk = makeCheck("Video", w, "VideoChk");
    int row = 0;
    // Fills rows 0 to 4. Images lands in row 2, which is why the filter controls are placed in row
    // 2 by number; row ends as 5 for the stretch.
    for (QWidget* c : {ArchiveChk, AudioChk, ImagesChk, TextChk, VideoChk}) l->addWidget(c, row++, 0);
    l->addWidget(label("Filter :", w), 2, 1);
    FilterCombo = new QComboBox(w);
    FilterCombo->setObjectName("FilterCombo");
    l->addWidget(FilterCombo, 2, 2);
    ConfigureBtn = makeButton("Configure...", w, "ConfigureBtn");
    l->addWidget(ConfigureBtn, 2, 3);
    l->setRowStretch(row, 1);
    l->setColumnStretch(2, 1);
    // The filter matters only for images, so its controls are open only while images are checked.
    connect(ImagesChk, &QCheckBox::toggled, this, [this](bool on) {
      FilterCombo->setEnabled(on);
      ConfigureBtn->setEnabled(on && bool(ConfigureImageFilters));
    });
    connect(FilterCombo, &QComboBox::currentIndexChanged, this, [this](int i) {
      const mv::TViewerImageFilters& filters = project_.Options.ImageViewer->ImageFilters;
      // An index of -1, as after the selection is cleared, gives no filter. Otherwise the manager
      // gets a pointer into the options' list, which fillImageFilters drops again when that list
      // may have changed.
      DeployManager->ImageFilter = i >= 0 && i < filters.Count() ? filters.GetItem(i) : nullptr;
    });
    connect(ConfigureBtn, &QPushButton::clicked, this, [this] {
      // Without a hook, or when the settings dialog is not confirmed, the filters and the present
      // selection stay as they are.
      if (!ConfigureImageFilters || !ConfigureImageFilters(this, project_.Options)) return;
      try {
        // A failed save is only reported: the options in memory may still have changed, so the box
        // is filled again either way.
        project_.Options.Save();
      } catch (const std::exception& e) {
        ShowMessageDlg(mv::utf8ToAnsi(e.what()), mv::mtError, mv::mbOk, 0, "");
      }
      fillImageFilters();
    });
  }
  // 9: destination folder
  addFilePage("Destination folder :", "PagesFolderEdt", PagesFolderEdt, PagesFolderBrowse);
  connect(PagesFolderBrowse, &QAction::triggered, this, [this] { chooseDestination(); });
  // Typing and choosing a folder both end in textChanged, so Next follows the box whichever way it
  // is filled.
  connect(PagesFolderEdt, &QLineEdit::textChanged, this, [this] { updateNext(); });
  // 10: pages being copied
  {
    auto* l = new QVBoxLayout;
    auto* w = addPage(l);
    PagesTaskLbl = label("", w, "PagesTaskLbl");
    PagesAnimation = animationLabel(w, "PagesAnimation", Animation);
    l->addWidget(PagesTaskLbl);
    l->addWidget(PagesAnimation);
    l->addStretch(1);
  }
}

// Page 11: the kind of export.
void TExportForm::buildTargetPage() {
  auto* l = new QGridLayout;
  auto* w = addPage(l);
  FolderRb = makeRadio("Folder", w, "FolderRb");
  HtmlHelpRb = makeRadio("Microsoft HTML Help", w, "HtmlHelpRb");
  ZipRb = makeRadio("Zip file", w, "ZipRb");
  EbookRb = makeRadio("Ebook (exe)", w, "EbookRb");
  const QString favorites = "Generate a Favorites HTML file from bookmarks ";
  const QString topics = "Create topics from bookmarks";
  FolderBookmarksChk = makeCheck(favorites, w, "FolderBookmarksChk");
  HtmlHelpBookmarksChk = makeCheck(topics, w, "HtmlHelpBookmarksChk");
  ZipBookmarksChk = makeCheck(favorites, w, "ZipBookmarksChk");
  EbookBookmarksChk = makeCheck(topics, w, "EbookBookmarksChk");
  NtNoteLbl = label("- available on WinNT, 2000, XP, 2003  platforms only", w, "NtNoteLbl");
  // Two rows per target, the button and its indented box: Folder takes 0 and 1, HTML Help 2 and 3,
  // Zip 4 and 5, Ebook 6 and 7. row ends as 8, so the note placed at row - 2 stands beside Ebook.
  int row = 0;
  for (auto [r, c] : {std::pair{FolderRb, FolderBookmarksChk}, std::pair{HtmlHelpRb, HtmlHelpBookmarksChk},
                      std::pair{ZipRb, ZipBookmarksChk}, std::pair{EbookRb, EbookBookmarksChk}}) {
    l->addWidget(r, row++, 0);
    auto* indented = new QHBoxLayout;
    indented->setContentsMargins(20, 0, 0, 6);
    indented->addWidget(c);
    l->addLayout(indented, row++, 0);
    // A change of target fires toggled twice, off for the old button and on for the new one; only
    // the second counts.
    connect(r, &QRadioButton::toggled, this, [this](bool on) {
      if (on) targetChosen();
    });
    // clicked answers to the user alone. When the target changes instead, targetChosen passes on
    // the tick of the new target's box.
    connect(c, &QCheckBox::clicked, this, [this](bool on) { DeployManager->SetIncludeBookmarks(on); });
  }
  l->addWidget(NtNoteLbl, row - 2, 1);
  l->setRowStretch(row, 1);
  l->setColumnStretch(1, 1);
  // The viewer program runs on every system here.
  NtNoteLbl->setVisible(!IsWinNT());
  EbookRb->setEnabled(IsWinNT());
}

// Page 12: the destination, the default page and the password.
void TExportForm::buildDestinationPage() {
  auto* l = new QGridLayout;
  auto* w = addPage(l);
  l->addWidget(label("Destination", w), 0, 0);
  DestinationEdt = edit(w, "DestinationEdt");
  DestinationBrowse = addBrowseAction(DestinationEdt);
  l->addWidget(DestinationEdt, 0, 1, 1, 2);
  l->addWidget(label("Default page", w), 1, 0);
  DefaultPageEdt = edit(w, "DefaultPageEdt");
  // Read-only because the text is set by enterPage and the page picker, which also give the
  // manager the matching position.
  DefaultPageEdt->setReadOnly(true);
  l->addWidget(DefaultPageEdt, 1, 1);
  DefaultPageBtn = makeButton("...", w, "DefaultPageBtn");
  l->addWidget(DefaultPageBtn, 1, 2);
  // A panel of its own, so that the whole password group can be hidden for targets that take none.
  PasswordPanel = new QWidget(w);
  PasswordPanel->setObjectName("PasswordPanel");
  auto* p = new QGridLayout(PasswordPanel);
  p->setContentsMargins(0, 8, 0, 0);
  PasswordChk = makeCheck("Password protection", PasswordPanel, "PasswordChk");
  PasswordEdt = edit(PasswordPanel, "PasswordEdt");
  Password2Edt = edit(PasswordPanel, "Password2Edt");
  for (QLineEdit* e : {PasswordEdt, Password2Edt}) e->setEchoMode(QLineEdit::Password);
  p->addWidget(PasswordChk, 0, 0, 1, 2);
  p->addWidget(label("Password :", PasswordPanel), 1, 0);
  p->addWidget(PasswordEdt, 1, 1);
  p->addWidget(label("Confirm password :", PasswordPanel), 2, 0);
  p->addWidget(Password2Edt, 2, 1);
  l->addWidget(PasswordPanel, 2, 0, 1, 3);
  l->setRowStretch(3, 1);
  l->setColumnStretch(1, 1);
  connect(DestinationBrowse, &QAction::triggered, this, [this] { chooseDestination(); });
  connect(DestinationEdt, &QLineEdit::textChanged, this, [this] { updateNext(); });
  connect(DefaultPageBtn, &QPushButton::clicked, this, [this] { pickDefaultPage(); });
  connect(PasswordChk, &QCheckBox::toggled, this, [this] { passwordToggled(); });
  // The box starts unchecked and sends no signal for that, so the edits get their disabled look by
  // hand here.
  passwordToggled();
}

// Page 13: the export running.
void TExportForm::buildExportRunningPage() {
  auto* l = new QVBoxLayout;
  auto* w = addPage(l);
  TaskLbl = label("", w, "TaskLbl");
  SaveProgress = percentBar(w, "SaveProgress");
  auto* file = new QHBoxLayout;
  DestTitleLbl = label("", w, "DestTitleLbl");
  CurrentFileLbl = label("", w, "CurrentFileLbl");
  file->addWidget(DestTitleLbl);
  file->addWidget(CurrentFileLbl, 1);
  TimeLeftLbl = label("", w, "TimeLeftLbl");
  // Shown by OnBeginSave and hidden again by OnEndSave.
  TimeLeftLbl->hide();
  SaveAnimation = animationLabel(w, "SaveAnimation", Animation);
  // Appears only when a step reports no percentage, in OnCustomAction.
  SaveAnimation->hide();
  l->addWidget(TaskLbl);
  l->addWidget(SaveProgress);
  l->addLayout(file);
  l->addWidget(TimeLeftLbl);
  l->addWidget(SaveAnimation);
  l->addStretch(1);
}

// Page 14: the template.
void TExportForm::buildTemplatePage() {
  auto* l = new QGridLayout;
  auto* w = addPage(l);
  l->addWidget(label("Template name :", w), 0, 0);
  TemplateNameEdt = edit(w, "TemplateNameEdt");
  l->addWidget(TemplateNameEdt, 0, 1, 1, 2);
  l->addWidget(label("Existing Templates :", w), 1, 0, 1, 2);
  DeleteTemplateBtn = new QToolButton(w);
  DeleteTemplateBtn->setObjectName("DeleteTemplateBtn");
  DeleteTemplateBtn->setText("Delete");
  l->addWidget(DeleteTemplateBtn, 1, 2, Qt::AlignRight);
  TemplatesList = makeIconList(w, "TemplatesList");
  l->addWidget(TemplatesList, 2, 0, 1, 3);
  l->setRowStretch(2, 1);
  l->setColumnStretch(1, 1);
  connect(TemplateNameEdt, &QLineEdit::textChanged, this, [this] { updateNext(); });
  connect(TemplatesList, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { TemplateNameEdt->setText(item->text()); });
  connect(DeleteTemplateBtn, &QToolButton::clicked, this, [this] { deleteTemplate(); });
}

// Page 15: finished.
void TExportForm::buildFinishedPage() {
  auto* l = new QVBoxLayout;
  auto* w = addPage(l);
  ReadyLbl = label("The Export wizard has finished the requested operation. Press Finish to close this window.",
                   w, "ReadyLbl");
  ReadyLbl->setWordWrap(true);
  FinishPanel = new QWidget(w);
  FinishPanel->setObjectName("FinishPanel");
  auto* f = new QVBoxLayout(FinishPanel);
  // The caption comes from the storage and may be long, hence the wrapping box; enterPage fills it
  // in on the last page.
  OpenResultChk = makeWrappingCheck("", FinishPanel, "OpenResultChk");
  f->addWidget(OpenResultChk);
  // Hidden until an export has completed. finish() reads this visibility to decide whether there
  // is a result to open.
  FinishPanel->hide();
  l->addWidget(ReadyLbl);
  l->addWidget(FinishPanel);
  l->addStretch(1);
}

// The buttons below the pages.
void TExportForm::buildButtons(QVBoxLayout& Layout) {
  HelpBtn = makeButton("&Help", this, "HelpBtn");
  BackBtn = makeButton("< &Back", this, "BackBtn");
  NextBtn = makeButton("&Next >", this, "NextBtn");
  // Enter presses Next until setPage hands the default to Finish on the last page.
  NextBtn->setDefault(true);
  CancelBtn = makeButton("&Cancel", this, "CancelBtn");
  FinishBtn = makeButton("&Finish", this, "FinishBtn");
  FinishBtn->hide();
  addButtonRow(&Layout, {HelpBtn}, {BackBtn, NextBtn, FinishBtn, CancelBtn});
  connect(HelpBtn, &QPushButton::clicked, this, [] { showHelpTopic("export.html"); });
  connect(BackBtn, &QPushButton::clicked, this, [this] { back(); });
  connect(NextBtn, &QPushButton::clicked, this, [this] { next(); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { cancel(); });
  connect(FinishBtn, &QPushButton::clicked, this, [this] { finish(); });
}

// Gives the storages what they need from the program, such as folder and file dialogs, opening a
// result, image sizes and bookmarks, and ties the manager's events to the page of the running
// export. The constructor calls it once, before the manager is given the project.
void TExportForm::wireManager() {
  TNimbDeployManager& m = *DeployManager;
  TNimbStorageFolder& folder = m.Folder();
  TNimbStorageZip& zip = m.Zip();
  const std::string projectFile = project_.Document.GetDocName();
  folder.ProjectFileName = zip.ProjectFileName = projectFile;
  folder.BrowseForFolder = [this](const std::string& Title, std::string& Folder) {
    // The present folder goes in as the start value and is replaced only after a choice; false
    // reports that nothing was chosen.
    QString chosen = QString::fromStdString(Folder);
    if (!BrowseFolder || !BrowseFolder(QString::fromStdString(Title), chosen)) return false;
    Folder = chosen.toStdString();
    return true;
  };
  // Said when nothing opens it: the export is there all the same. The answer
  // may come after the wizard closed.
  auto openFolder = [this](const std::string& Folder) {
    if (!OpenPath) return;
    // For that reason the folder's name is captured here and not the form.
    OpenPath(Folder, [Folder](bool Opened) {
      if (!Opened)
        ShowMessageDlg("No program could open \"" + mv::utf8ToAnsi(Folder) +
                           "\". The export is there: open it from your file manager.",
                       mv::mtWarning, mv::mbOk, 0, "Open");
    });
  };
  folder.OpenFolder = openFolder;
  zip.OpenFolder = openFolder;
  auto saveDialog = [this](const std::string& Filter, const std::string& DefaultExt, std::string& FileName) {
    FileRequest r;
    r.filter = QString::fromStdString(Filter);
    // "*.zip" becomes "zip", the form FileRequest asks for.
    r.defaultSuffix = QString::fromStdString(DefaultExt).remove("*.");
    r.initial = QString::fromStdString(FileName);
    const std::optional<QString> chosen = chooseFile(this, r);
    // Cancelled: FileName keeps the value it came with.
    if (!chosen) return false;
    FileName = chosen->toStdString();
    return true;
  };
  zip.SaveFileDialog = saveDialog;
  // Exe and Ebook take the same hooks through their common base. A file is opened the same way as
  // a folder, since the desktop picks the program for either.
  for (TNimbStorageFileTarget* t : {static_cast<TNimbStorageFileTarget*>(&m.Exe()),
                                    static_cast<TNimbStorageFileTarget*>(&m.Ebook())}) {
    t->ProjectFileName = projectFile;
    t->SaveFileDialog = saveDialog;
    t->OpenFile = openFolder;
  }
  // Lent and not handed over: the options keep owning the compiler.
  m.Ebook().HTMLCompiler = project_.Options.HTMLCompiler.get();
  m.MeasureImage = [](const std::string& Subtype, const std::string& Content, int32_t& Width, int32_t& Height) {
    // The picture is loaded to learn its size. An unknown type or unreadable content gives false,
    // and Width and Height are then left untouched.
    std::unique_ptr<TGraphic> picture = CreateGraphicForExt(mv::ansiLower(Subtype));
    if (!picture) return false;
    try {
      picture->LoadFromBytes(QByteArray::fromStdString(Content));
    } catch (const std::exception&) {
      return false;
    }
    Width = picture->Width();
    Height = picture->Height();
    return true;
  };
  if (mv::TNimbBookmarks* bookmarks = project_.Bookmarks) {
    // The bookmark tree belongs to the main thread: the export thread reads it there.
    // The page sits at the export's root: its links are relative to it.
    auto page = [bookmarks](const TNimbDepFiles& Files, bool ScriptMode) {
      std::vector<std::string> lines;
      // The lambda fills lines and reads Files by reference, so it must have run to its end before
      // invoke returns.
      mv::mainThreadInvoker().invoke([&] {
        mv::TBookmarkPageExport exp;
        exp.NumberedImages = Files.IsExe;
        // No value means that the address is not among the exported files or that no relative link
        // to it can be made.
        exp.LocalName = [&Files](const std::string& Site) -> std::optional<std::string> {
          const int64_t at = Files.IndexOf(mv::ansiToUtf16(Site));
          if (at < 0) return std::nullopt;
          const std::string link = TNimbDeployManager::RelativeLink(u"Bookmarks.html", Files.Items(at).LocalPath());
          if (link.empty()) return std::nullopt;
          return link;
        };
        bookmarks->WriteBookmarkPage(lines, exp, ScriptMode);
      });
      std::string text;
      for (const std::string& line : lines) text += line + "\r\n";
      return text;
    };
    // One builder serves both outputs: ScriptMode is on for the bookmark page and off for the
    // sitemap.
    m.Bookmarks.WriteBookmarkPage = [page](const TNimbDepFiles& Files) { return page(Files, true); };
    m.Bookmarks.WriteSitemap = [page](const TNimbDepFiles& Files) { return page(Files, false); };
    m.Bookmarks.ExportURLs = [bookmarks] {
      std::vector<std::string> urls;
      mv::mainThreadInvoker().invoke([&] { bookmarks->CollectOfflineURLs(urls, true); });
      std::vector<std::u16string> out;
      out.reserve(urls.size());
      for (const std::string& u : urls) out.push_back(mv::ansiToUtf16(u));
      return out;
    };
  }

  // The export thread's events reach the widgets in the main thread.
  m.OnBegin = [this](TNimbDeployManager*) {
    post([this] {
      setPlainText(TaskLbl, "Working ...");
      SaveProgress->setValue(0);
      BackBtn->setEnabled(false);
      NextBtn->setEnabled(false);
    });
  };
  m.OnBeginIndex = [this](TNimbDeployManager*) {
    post([this] {
      setPlainText(TaskLbl, "Creating files index ...");
      SaveProgress->setValue(0);
    });
  };
  m.OnProgressIndex = [this](TNimbDeployManager*, uint8_t Percent) {
    post([this, Percent] { SaveProgress->setValue(Percent); });
  };
  m.OnEndIndex = [this](TNimbDeployManager*) { post([this] { setPlainText(TaskLbl, "Files index ready."); }); };
  m.OnBeginSave = [this](TNimbDeployManager*) {
    post([this] {
      setPlainText(TaskLbl, "Saving files ....");
      SaveProgress->setValue(0);
      setPlainText(DestTitleLbl, "File :");
      TimeLeftLbl->show();
    });
  };
  // Raised in the main thread while the export thread waits.
  m.OnSaveProgress = [this, alive = alive_](TNimbDeployManager*, const TNimbDepFile& File,
                                             const TNimbConnectionInfo& Progress) {
    // Called directly and not through post(), so it has to test the flag itself before it touches
    // a widget.
    if (!alive->load()) return;
    // With a total of 0 no share can be worked out: the bar and the time stay as they are, while
    // the file name below still changes.
    if (Progress.Total != 0) {
      SaveProgress->setValue(int(std::lround(Progress.Done / Progress.Total * 100)));
      setPlainText(TimeLeftLbl, "Estimated time left : " + QString::fromStdU16String(Progress.RemainingText));
    }
    setPlainText(CurrentFileLbl, fromAnsi(File.OfflinePath()));
  };
  m.OnCustomAction = [this](void*, const std::string& Description, int8_t Percent) {
    post([this, Description, Percent] {
      setPlainText(TaskLbl, fromAnsi(Description));
      DestTitleLbl->clear();
      CurrentFileLbl->clear();
      // From 0 upwards Percent moves the bar and Cancel is available. A negative value marks a
      // step without a known share: Cancel is blocked and the animation runs to show that work
      // goes on.
      if (Percent >= 0) {
        SaveProgress->setValue(Percent);
        CancelBtn->setEnabled(true);
      } else {
        CancelBtn->setEnabled(false);
        SaveAnimation->show();
        Animation->start();
        TimeLeftLbl->clear();
      }
    });
  };
  m.OnEndSave = [this](TNimbDeployManager*) {
    post([this] {
      setPlainText(TaskLbl, "Files copied. Finishing all tasks");
      TimeLeftLbl->hide();
    });
  };
  // Posted to the main thread by the manager.
  m.OnEnd = [this, alive = alive_](TNimbDeployManager*) {
    if (alive->load()) exportEnded();
  };
}

// Reached by a finished and by a stopped export; Completed tells them apart. Entering pgReady
// reads it once more to decide whether to offer opening the result.
void TExportForm::exportEnded() {
  TNimbStorageBase* s = storage();
  const bool completed = s && s->Completed;
  setPlainText(TaskLbl, completed ? "Done." : "Cancelled.");
  setPage(pgReady);
}

void TExportForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // A show event also comes when a minimized window returns. Loading the choices again would then
  // undo what the user has set since.
  if (shown_) return;
  shown_ = true;
  restoreChoices();
}

// Unchecking a radio button that is already off does nothing, and checking one turns off its
// neighbours, so the order of the lines within a group does not matter.
void TExportForm::restoreChoices() {
  const TRememberedChoices& c = g_choices;
  EntireProjectRb->setChecked(c.EntireProject);
  SelectedObjectsRb->setChecked(c.SelectedObjects);
  SettingsRb->setChecked(c.Settings);
  BookmarksRb->setChecked(c.Bookmarks);
  LinksRb->setChecked(c.Links);
  EmailsRb->setChecked(c.Emails);
  PagesRb->setChecked(c.Pages);
  ReadyChk->setChecked(c.Ready);
  QueueChk->setChecked(c.Queue);
  FailedChk->setChecked(c.Failed);
  IgnoredChk->setChecked(c.Ignored);
  ArchiveChk->setChecked(c.Archive);
  AudioChk->setChecked(c.Audio);
  ImagesChk->setChecked(c.Images);
  TextChk->setChecked(c.Text);
  VideoChk->setChecked(c.Video);
  FolderRb->setChecked(c.Folder);
  HtmlHelpRb->setChecked(c.HtmlHelp);
  ZipRb->setChecked(c.Zip);
  EbookRb->setChecked(c.Ebook);
  // Set by hand: with Images remembered as off, the box does not change, toggled does not fire and
  // the filter would stay open.
  FilterCombo->setEnabled(ImagesChk->isChecked());
  ConfigureBtn->setEnabled(ImagesChk->isChecked() && bool(ConfigureImageFilters));
  // Brings the bookmark boxes and the manager in line with the restored target, whether or not a
  // signal was sent.
  targetChosen();
}

// The counterpart of restoreChoices. A further remembered control needs a field with a default, a
// line here and a line there.
void TExportForm::saveChoices() {
  TRememberedChoices& c = g_choices;
  c.EntireProject = EntireProjectRb->isChecked();
  c.SelectedObjects = SelectedObjectsRb->isChecked();
  c.Settings = SettingsRb->isChecked();
  c.Bookmarks = BookmarksRb->isChecked();
  c.Links = LinksRb->isChecked();
  c.Emails = EmailsRb->isChecked();
  c.Pages = PagesRb->isChecked();
  c.Ready = ReadyChk->isChecked();
  c.Queue = QueueChk->isChecked();
  c.Failed = FailedChk->isChecked();
  c.Ignored = IgnoredChk->isChecked();
  c.Archive = ArchiveChk->isChecked();
  c.Audio = AudioChk->isChecked();
  c.Images = ImagesChk->isChecked();
  c.Text = TextChk->isChecked();
  c.Video = VideoChk->isChecked();
  c.Folder = FolderRb->isChecked();
  c.HtmlHelp = HtmlHelpRb->isChecked();
  c.Zip = ZipRb->isChecked();
  c.Ebook = EbookRb->isChecked();
}

// The order counts: the fixed button states of the page come first, then enterPage prepares the
// page and may fill its edits, and updateNext comes last because it reads those edits. index must
// be a valid page number, as it also selects the text in kComments.
void TExportForm::setPage(int index) {
  Notebook->setCurrentIndex(index);
  Header->setVisible(index != pgWelcome);
  Header->setComment(kComments[index]);
  const bool last = index == pgReady;
  for (QPushButton* b : {BackBtn, NextBtn, CancelBtn}) b->setVisible(!last);
  FinishBtn->setVisible(last);
  // Next is hidden here, so Enter has to go to Finish instead.
  if (last) FinishBtn->setDefault(true);
  bool back = true, nxt = true, cancel = true;
  switch (index) {
    case pgWelcome: back = false; break;
    // Back is off when this page was the first one of a direct export, since the pages before it
    // were skipped. The same holds for the other tests of kind_ below.
    case pgLinksSelect: back = kind_ != ekLinks; break;
    // No button works while the links thread runs, but Esc and a close request still reach
    // cancel().
    case pgLinksWorking: back = nxt = cancel = false; break;
    case pgEmailsSelect: back = kind_ != ekEmails; break;
    case pgPagesSelect: back = kind_ != ekPages; break;
    case pgPagesWorking:
    // Cancel stays on: it is the way to stop a running export.
    case pgAllSaveTypeWorking: back = nxt = false; break;
    case pgAllSaveSelectDestination:
      back = !(kind_ == ekHtmlHelp || kind_ == ekFolder || kind_ == ekArchive || kind_ == ekViewer);
      break;
    case pgSettings: back = kind_ != ekTemplate; break;
    default: break;
  }
  BackBtn->setEnabled(back);
  NextBtn->setEnabled(nxt);
  CancelBtn->setEnabled(cancel);
  enterPage(index);
  updateNext();
}

// Switches Next by the text box of the page in view; on the other pages the state given by setPage
// stays. It looks at the current page and not at the sender, because the constructor and the pages
// also set texts on boxes that are not in view.
void TExportForm::updateNext() {
  switch (page()) {
    case pgPagesDestination: NextBtn->setEnabled(!PagesFolderEdt->text().isEmpty()); break;
    case pgAllSaveSelectDestination: NextBtn->setEnabled(!DestinationEdt->text().isEmpty()); break;
    case pgSettings: NextBtn->setEnabled(!TemplateNameEdt->text().isEmpty()); break;
    default: break;
  }
}

// Does the work that belongs to arriving on a page. It runs after Back as well as after Next, so
// lists are rebuilt and values refreshed, not added to.
void TExportForm::enterPage(int index) {
  TNimbDeployManager& m = *DeployManager;
  switch (index) {
    case pgLinksWorking:
      // Guards against a second thread while the first one is still writing.
      if (!linksRunning()) startLinks();
      break;
    case pgEmailsSelect: {
      EmailsList->clear();
      TNimbBaseLinks& emails = project_.Download.Emails;
      // Held from the count to the last item, so both see the same list.
      const TLinksReadGuard lock(emails);
      const int count = emails.Count();
      for (int i = 0; i < count; ++i) {
        const PNimbLink link = emails.Items(i);
        if (!link) continue;
        auto* item = new QTreeWidgetItem(EmailsList);
        item->setText(0, QString::fromStdU16String(link->URL()));
        item->setText(1, QString::number(link->Level.load()));
        item->setText(2, QString::fromStdU16String(link->BaseURL()));
        // Each address starts ticked, also when the user returns to this page with Back.
        item->setCheckState(0, Qt::Checked);
        item->setIcon(0, QIcon(":/dialogs/state_4.png"));
      }
      break;
    }
    case pgAllSaveSelectDestination: {
      // This way exports the five kinds, whatever pgPagesSelect may have left in the manager
      // before the user went back and chose another path.
      m.FilesKind = KindBit(edfkArchive) | KindBit(edfkAudio) | KindBit(edfkImages) | KindBit(edfkText) |
                    KindBit(edfkVideo);
      switch (kind_) {
        // The names cross here: the HTML Help choice uses estEbook, while the Ebook (exe) choice
        // uses estExe.
        case ekHtmlHelp: m.StorageType = estEbook; break;
        case ekFolder: m.StorageType = estFolder; break;
        case ekArchive: m.StorageType = estZip; break;
        case ekViewer: m.StorageType = estExe; break;
        default:
          m.StorageType = HtmlHelpRb->isChecked() ? estEbook
                          : FolderRb->isChecked() ? estFolder
                          : ZipRb->isChecked()    ? estZip
                                                  : estExe;
          break;
      }
      std::string destination;
      if (TNimbStorageBase* s = storage()) s->GetDefaultDestination(destination);
      // A project file named before names were kept portable ("host:port.mrv").
      destination = withPortableFileName(destination);
      // Written anew on each entry, so a path typed for one storage type does not carry over to
      // another.
      DestinationEdt->setText(QString::fromStdString(destination));
      PasswordPanel->setVisible(m.StorageType == estZip || m.StorageType == estExe);
      // Zip is the one type here without a default page: its controls are off and the box shows
      // "[none]".
      const bool pageBox = m.StorageType != estZip;
      DefaultPageEdt->setEnabled(pageBox);
      DefaultPageBtn->setEnabled(pageBox);
      if (pageBox) {
        const std::vector<std::string> bases = project_.Download.Settings().General.BaseURL();
        // The project's first start URL is proposed. A project without one gives -1, and so does
        // an empty URL.
        const int64_t at = bases.empty() ? -1 : ReadyPosition(mv::ansiToUtf16(bases.front()));
        m.SetDefaultHTMLPage(at);
        // The position is tested against the list before use, so -1 or a position past the end
        // shows "[none]" and reads no item.
        const PNimbLink link = at >= 0 && at < project_.Download.Ready.Count()
                                   ? project_.Download.Ready.Items(static_cast<int>(at))
                                   : nullptr;
        DefaultPageEdt->setText(link ? QString::fromStdU16String(link->URL()) : kNone);
      } else {
        DefaultPageEdt->setText(kNone);
      }
      break;
    }
    case pgAllSaveTypeWorking:
      setPlainText(TaskLbl, "");
      SaveProgress->setValue(0);
      DestTitleLbl->clear();
      CurrentFileLbl->clear();
      // Starts last, after the labels of an earlier state are cleared, so that the first event
      // does not have its text wiped.
      m.Start();
      break;
    case pgSettings: fillTemplates(); break;
    case pgReady: {
      TNimbStorageBase* s = storage();
      const bool completed = s && s->Completed;
      // After a stopped export Completed is false and the panel stays hidden, so there is no offer
      // to open a result.
      FinishPanel->setVisible(completed);
      if (completed) {
        std::string caption;
        s->GetOpenCaption(caption);
        OpenResultChk->setText(fromAnsi(caption));
        OpenResultChk->setChecked(true);
      }
      Animation->stop();
      // Only for a minimized wizard, since one in view shows the page itself. The hook may be
      // empty.
      if (isMinimized() && project_.ShowTrayMessage)
        project_.ShowTrayMessage("Mirravane Export Wizard", "The export wizard is ready.", 5000);
      break;
    }
    default: break;
  }
}

int64_t TExportForm::ReadyPosition(const std::u16string& URL) const {
  // The page picker gives an empty URL when not exactly one node is selected; -1 then stands for
  // no page and the list is not searched.
  if (URL.empty()) return -1;
  return project_.Download.Ready.IndexOfURL(erAggresive, URL);
}

// Carries out the choice made on the current page and moves on. A return without setPage leaves
// the user on the page after a message. Whatever the manager needs must be stored before
// setPage(pgAllSaveTypeWorking), because entering that page starts the export at once.
void TExportForm::next() {
  TNimbDeployManager& m = *DeployManager;
  switch (page()) {
    case pgWelcome: setPage(pgLinkDocument); break;
    case pgLinkDocument:
      // WorkingMode is fixed here, because the target pages that follow serve both the entire
      // project and the bookmarks and do not ask again.
      if (SelectedObjectsRb->isChecked()) {
        m.WorkingMode = ewmSelected;
        setPage(pgObjects);
      } else if (EntireProjectRb->isChecked()) {
        m.WorkingMode = ewmAll;
        setPage(pgAllSaveType);
      } else if (BookmarksRb->isChecked()) {
        m.WorkingMode = evmBookmarks;
        setPage(pgAllSaveType);
      } else if (SettingsRb->isChecked()) {
        setPage(pgSettings);
      }
      break;
    case pgObjects:
      if (LinksRb->isChecked())
        setPage(pgLinksSelect);
      else if (EmailsRb->isChecked())
        setPage(pgEmailsSelect);
      else if (PagesRb->isChecked())
        setPage(pgPagesSelect);
      break;
    case pgLinksSelect: setPage(pgLinksDestFile); break;
    case pgLinksDestFile: setPage(pgLinksWorking); break;
    case pgEmailsSelect: {
      // One ticked address is enough; the loop ends at the first it finds.
      bool any = false;
      for (int i = 0; i < EmailsList->topLevelItemCount() && !any; ++i)
        any = EmailsList->topLevelItem(i)->checkState(0) == Qt::Checked;
      if (!any) {
        ShowMessageDlg("At least one email address must be selected.", mv::mtWarning, mv::mbOk, 0,
                       "Nothing selected");
        return;
      }
      setPage(pgEmailsDestination);
      break;
    }
    case pgEmailsDestination:
      if (saveEmails()) setPage(pgReady);
      break;
    case pgPagesSelect: {
      // Set already here: the browse button on the next page picks its dialog by StorageType.
      m.StorageType = estFolder;
      // This page only ever exports the chosen kinds, whichever way it was reached.
      m.WorkingMode = ewmSelected;
      // A bit set: with only Images and Text checked it holds the bits of edfkImages and edfkText.
      // 0 means that nothing is checked, and the page stays.
      TNimbDeployFilesKind kinds = 0;
      const std::pair<QCheckBox*, TNimbDeployFileKind> boxes[] = {{ArchiveChk, edfkArchive},
                                                                  {AudioChk, edfkAudio},
                                                                  {ImagesChk, edfkImages},
                                                                  {TextChk, edfkText},
                                                                  {VideoChk, edfkVideo}};
      for (const auto& [box, kind] : boxes)
        if (box->isChecked()) kinds |= KindBit(kind);
      m.FilesKind = kinds;
      if (!kinds) {
        ShowMessageDlg("No file types were selected.", mv::mtWarning, mv::mbOk, 0, "Nothing Selected");
        return;
      }
      // A filter chosen while images were checked does not outlive them.
      if (!ImagesChk->isChecked()) m.ImageFilter = nullptr;
      setPage(pgPagesDestination);
      break;
    }
    case pgPagesDestination:
      // The storage and the manager get the same folder, ending in a slash.
      m.Folder().Destination = withSlash(PagesFolderEdt->text().toStdString());
      m.Destination = m.Folder().Destination;
      setPage(pgAllSaveTypeWorking);
      break;
    case pgAllSaveType: setPage(pgAllSaveSelectDestination); break;
    case pgAllSaveSelectDestination: {
      // isVisibleTo(this) asks whether the panel is shown within the form. It is false for folder
      // and HTML Help exports, so a box checked earlier for a zip file is ignored there.
      if (PasswordPanel->isVisibleTo(this) && PasswordChk->isChecked()) {
        // Two empty boxes ask for a password. With only one empty, "abc" against "" goes on to the
        // comparison below and is reported as not matching.
        if (PasswordEdt->text().isEmpty() && Password2Edt->text().isEmpty()) {
          ShowMessageDlg("Please enter the password you want to use to protect the output file", mv::mtError,
                         mv::mbOk, 0, "Passwords required");
          return;
        }
        if (PasswordEdt->text() != Password2Edt->text()) {
          ShowMessageDlg("The passwords you have entered to protect your output file does not match. Please "
                         "re-type the password.",
                         mv::mtError, mv::mbOk, 0, "Passwords not match");
          return;
        }
      }
      const std::string destination = DestinationEdt->text().toStdString();
      const bool usePassword = PasswordPanel->isVisibleTo(this) && PasswordChk->isChecked();
      // Only the storage in use is filled in. The folder gets its closing slash, and the zip and
      // the exe also take the password, converted to ANSI.
      switch (m.StorageType) {
        case estFolder: m.Folder().Destination = withSlash(destination); break;
        case estZip:
          m.Zip().Destination = destination;
          m.Zip().UsePassword = usePassword;
          m.Zip().Password = ansi(PasswordEdt->text());
          break;
        case estExe:
          m.Exe().Destination = destination;
          m.Exe().UsePassword = usePassword;
          m.Exe().Password = ansi(PasswordEdt->text());
          break;
        case estEbook: m.Ebook().Destination = destination; break;
      }
      m.Destination = destination;
      setPage(pgAllSaveTypeWorking);
      break;
    }
    case pgSettings:
      if (saveTemplate()) setPage(pgReady);
      break;
    default: break;
  }
}

// Follows the path from the welcome page backwards. A page without an entry leaves to at -1, and
// nothing happens. Direct exports cannot go back past their first page, because setPage has
// disabled the button there.
void TExportForm::back() {
  int to = -1;
  switch (page()) {
    case pgLinkDocument: to = pgWelcome; break;
    case pgObjects:
    case pgAllSaveType:
    case pgSettings: to = pgLinkDocument; break;
    case pgLinksSelect:
    case pgEmailsSelect:
    case pgPagesSelect: to = pgObjects; break;
    case pgLinksDestFile: to = pgLinksSelect; break;
    case pgLinksWorking: to = pgLinksDestFile; break;
    case pgEmailsDestination: to = pgEmailsSelect; break;
    case pgPagesDestination: to = pgPagesSelect; break;
    case pgPagesWorking: to = pgPagesDestination; break;
    case pgAllSaveSelectDestination: to = pgAllSaveType; break;
    default: break;
  }
  if (to >= 0) setPage(to);
}

// The manager has one bookmark flag for the four targets, so a change of target must pass on the
// tick of the new target's own box: with Folder ticked and Zip not, going from Folder to Zip sets
// the flag to false. The boxes of the other targets are disabled but keep their ticks.
void TExportForm::targetChosen() {
  const std::pair<QRadioButton*, QCheckBox*> targets[] = {{FolderRb, FolderBookmarksChk},
                                                          {HtmlHelpRb, HtmlHelpBookmarksChk},
                                                          {ZipRb, ZipBookmarksChk},
                                                          {EbookRb, EbookBookmarksChk}};
  for (const auto& [r, c] : targets) c->setEnabled(false);
  for (const auto& [r, c] : targets) {
    if (!r->isChecked()) continue;
    c->setEnabled(true);
    DeployManager->SetIncludeBookmarks(c->isChecked());
  }
}

// The two edits follow the check box. Their background is taken from the form's palette and not
// from their own changed one, so switching the box on again brings back the normal colour.
void TExportForm::passwordToggled() {
  const bool on = PasswordChk->isChecked() && PasswordChk->isEnabled();
  for (QLineEdit* e : {PasswordEdt, Password2Edt}) {
    e->setEnabled(on);
    QPalette p = e->palette();
    p.setColor(QPalette::Base, palette().color(on ? QPalette::Base : QPalette::Button));
    e->setPalette(p);
  }
}

void TExportForm::chooseLinksFile() {
  FileRequest r;
  r.filter = "Text file|*.txt|Any file|*.*";
  r.defaultSuffix = "txt";
  r.initial = LinksFileEdt->text();
  // A cancelled dialog gives no value and leaves the path as it was.
  if (const std::optional<QString> f = chooseFile(this, r)) {
    LinksFileEdt->setText(*f);
    NextBtn->setEnabled(!f->isEmpty());
  }
}

void TExportForm::chooseEmailsFile() {
  FileRequest r;
  r.filter = "Text file|*.txt|Any file|*.*";
  r.defaultSuffix = "txt";
  r.initial = EmailsFileEdt->text();
  if (const std::optional<QString> f = chooseFile(this, r)) EmailsFileEdt->setText(*f);
}

// Serves both the folder page and the destination page, so it first picks the box in view. The
// typed text goes into the storage before its dialog opens, the storage's Destination is read
// afterwards, and the result goes to the manager and back into the box, where textChanged updates
// Next.
void TExportForm::chooseDestination() {
  TNimbDeployManager& m = *DeployManager;
  QLineEdit* box = page() == pgPagesDestination ? PagesFolderEdt : DestinationEdt;
  std::string chosen;
  switch (m.StorageType) {
    case estFolder:
      // An empty box does not overwrite the Destination the storage already has.
      if (!box->text().isEmpty()) m.Folder().Destination = withSlash(box->text().toStdString());
      m.Folder().ChooseDestination();
      chosen = m.Folder().Destination;
      break;
    case estZip:
      if (!box->text().isEmpty()) m.Zip().Destination = box->text().toStdString();
      m.Zip().ChooseDestination();
      chosen = m.Zip().Destination;
      break;
    case estExe:
    case estEbook: {
      TNimbStorageFileTarget& t = m.StorageType == estExe ? static_cast<TNimbStorageFileTarget&>(m.Exe())
                                                          : static_cast<TNimbStorageFileTarget&>(m.Ebook());
      if (!box->text().isEmpty()) t.Destination = box->text().toStdString();
      t.ChooseDestination();
      chosen = t.Destination;
      break;
    }
  }
  m.Destination = chosen;
  box->setText(QString::fromStdString(chosen));
}

void TExportForm::pickDefaultPage() {
  // The picker takes over a copy of the tree, so browsing in it does not touch the project's own.
  // Without a Ready tree it opens on an empty model.
  std::unique_ptr<QStandardItemModel> tree =
      project_.ReadyTree ? SnapshotSiteTree(*project_.ReadyTree) : std::make_unique<QStandardItemModel>();
  TDefaultPageForm picker(project_.Download, project_.Document, std::move(tree), this);
  // Closing the picker without Ok keeps the former default page.
  if (picker.exec() != QDialog::Accepted) return;
  const std::u16string url = picker.SelectedURL();
  // The manager works with the position in the Ready list, while the box shows the URL that was
  // picked.
  DeployManager->SetDefaultHTMLPage(ReadyPosition(url));
  DefaultPageEdt->setText(QString::fromStdU16String(url));
}

// Adding the first item to an empty combo box selects it, and the handler then makes it the
// manager's filter, so the selection is cleared at the end. The explicit nullptr does not depend
// on a signal being sent, and it drops any pointer into the former list.
void TExportForm::fillImageFilters() {
  FilterCombo->clear();
  const mv::TViewerImageFilters& filters = project_.Options.ImageViewer->ImageFilters;
  for (int i = 0; i < filters.Count(); ++i) FilterCombo->addItem(QString::fromStdU16String(filters.GetItem(i)->Name));
  FilterCombo->setCurrentIndex(-1);
  DeployManager->ImageFilter = nullptr;
}

void TExportForm::fillTemplates() { fillTemplateList(TemplatesList, &project_.Templates); }

void TExportForm::deleteTemplate() {
  const auto selected = TemplatesList->selectedItems();
  if (selected.isEmpty()) return;
  const std::string name = selected.first()->text().toStdString();
  if (ShowMessageDlg("Are you sure you want to delete \"" + mv::utf8ToAnsi(name) + "\" ?", mv::mtConfirmation,
                     mv::mbYes | mv::mbNo, 0, "Delete") != mv::mrYes)
    return;
  // Looked up by name after the question, since the list in view can be older than the templates.
  // A negative index skips the deletion, and the list is just filled again.
  const int i = project_.Templates.IndexOf(name);
  if (i >= 0) {
    try {
      // The file goes with it, or the template is back at the next start.
      project_.Templates.Delete(i, true);
    } catch (const std::exception& e) {
      ShowMessageDlg(mv::utf8ToAnsi(e.what()), mv::mtError, mv::mbOk, 0, "Error");
    }
  }
  fillTemplates();
}

// Writes the ticked addresses as ANSI text, one to a line, and returns whether the file was
// written. On false, next() stays on the page, so the user can choose another file.
bool TExportForm::saveEmails() {
  std::string text;
  for (int i = 0; i < EmailsList->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = EmailsList->topLevelItem(i);
    if (item->checkState(0) == Qt::Checked) text += ansi(item->text(0)) + "\r\n";
  }
  const std::string file = EmailsFileEdt->text().toStdString();
  try {
    // An empty name takes the same way as a failed write, so both end in the one message below.
    if (file.empty()) throw std::runtime_error("no file");
    // Through a temporary file: a failure leaves any old file as it was.
    mv::writeFileAtomic(file, text);
    return true;
  } catch (const std::exception&) {
    ShowMessageDlg("Unable to save emails to \"" + mv::utf8ToAnsi(file) + "\" file", mv::mtError, mv::mbOk, 0,
                   "Error");
    return false;
  }
}

bool TExportForm::saveTemplate() {
  QString name = TemplateNameEdt->text();
  // Only the last ending counts, compared without regard to case: "site" becomes "site.template",
  // "my.site" becomes "my.site.template", and "Site.TEMPLATE" stays as it is.
  const int dot = name.lastIndexOf('.');
  const QString ext = dot >= 0 ? name.mid(dot) : QString();
  if (QString::fromStdString(mv::ansiUpper(ansi(ext))) != ".TEMPLATE") {
    name += ".template";
    TemplateNameEdt->setText(name);
  }
  if (project_.Document.SaveAsTemplate(name.toStdString())) return true;
  ShowMessageDlg("Unable to copy the settings to template library.Please try with a different name !", mv::mtError,
                 mv::mbOk, 0, "Error");
  return false;
}

// Writes the ticked lists in a thread, so that long lists do not stall the window. The thread
// works on its own copies of sections and file; widgets are read or set here before it starts, and
// later only through post().
void TExportForm::startLinks() {
  const std::string file = LinksFileEdt->text().toStdString();
  std::vector<TLinksSection> sections;
  TNimbDownload& d = project_.Download;
  if (ReadyChk->isChecked()) sections.push_back({"[Links Ready]", &d.Ready});
  if (QueueChk->isChecked()) sections.push_back({"[Queue Links]", &d.Queue});
  if (FailedChk->isChecked()) sections.push_back({"[Failed Links]", &d.Failed});
  if (IgnoredChk->isChecked()) sections.push_back({"[Ignored Links]", &d.Ignored});
  LinksProgress->setValue(0);
  LinksAnimation->show();
  Animation->start();
  // Both flags are set before the thread starts. It reads the first and clears the second, so
  // setting them afterwards could overwrite what the thread has done.
  linksTerminate_ = false;
  linksBusy_ = true;
  linksThread_ = mv::startNamedThread("mv-export-links", [this, sections, file] {
    std::string text;
    int64_t total = 0, done = 0;
    // Counted over the chosen lists together, so the bar runs through once and not once per list.
    for (const TLinksSection& s : sections) total += s.List->Count();
    int lastPercent = -1;
    for (const TLinksSection& s : sections) {
      if (linksTerminate_) break;
      text += std::string(s.Header) + "\r\n";
      // Only one list is held at a time, from its count to its last link.
      const TLinksReadGuard lock(*s.List);
      const int count = s.List->Count();
      for (int i = 0; i < count && !linksTerminate_; ++i) {
        if (const PNimbLink link = s.List->Items(i)) text += mv::utf16ToAnsi(link->URL()) + "\r\n";
        ++done;
        // With 3 links the steps are 33, 67 and 100. The divisor is at least 1, so a total of 0
        // cannot divide by zero.
        const int percent = int(std::lround(100.0 * double(done) / double(std::max<int64_t>(total, 1))));
        // Posts only when the percentage changes: 1000 links cause 101 calls, for 0 to 100, and
        // not 1000.
        if (percent != lastPercent) {
          lastPercent = percent;
          post([this, percent] { LinksProgress->setValue(percent); });
        }
      }
    }
    // Read once, so that the writing and the report agree even if a stop is asked for in between.
    const bool terminated = linksTerminate_;
    bool written = false;
    // A stopped list writes nothing: the old file stays as it was.
    if (!terminated) {
      try {
        if (file.empty()) throw std::runtime_error("no file");
        mv::writeFileAtomic(file, text);
        written = true;
      } catch (const std::exception&) {
        // Reported in the main thread.
      }
    }
    // Posted before linksBusy_ is cleared, so when the flag is seen cleared the report is already
    // queued.
    post([this, terminated, written] { linksEnded(terminated, written); });
    linksBusy_ = false;
  });
}

void TExportForm::linksEnded(bool Terminated, bool Written) {
  // Waits for the thread's last steps after its report, and frees linksThread_ so that another try
  // can put a new thread there.
  if (linksThread_.joinable()) linksThread_.join();
  Animation->stop();
  if (Terminated) {
    // The user confirmed the stop: the wizard closes.
    cancelling_ = false;
    done(mv::mrCancel);
    return;
  }
  if (!Written) {
    ShowMessageDlg("Unable to save links to \"" + mv::utf8ToAnsi(LinksFileEdt->text().toStdString()) + "\" file",
                   mv::mtError, mv::mbOk, 0, "Error");
    // Back to the file page, where the user can pick another file and start again.
    setPage(pgLinksDestFile);
    return;
  }
  setPage(pgReady);
}

void TExportForm::finish() {
  cancelling_ = false;
  TNimbStorageBase* s = storage();
  // enterPage shows the panel only after a completed export, so a links, e-mail or template export
  // has nothing to open here.
  if (s && FinishPanel->isVisibleTo(this) && OpenResultChk->isChecked()) s->OpenResult();
  done(mv::mrOk);
}

// Three cases, in this order. A running export is asked to stop and the wizard stays open; OnEnd
// then brings up the last page. A running links thread is stopped after a question, and linksEnded
// closes the wizard. With neither at work, closeCancelled may close it right away.
void TExportForm::cancel() {
  cancelling_ = true;
  if (!DeployManager->Idle()) {
    DeployManager->Cancel();
    return;
  }
  if (linksRunning()) {
    if (ShowMessageDlg("Are you sure you want to cancel this operation", mv::mtConfirmation, mv::mbYes | mv::mbNo,
                       0, "Stop") == mv::mrYes)
      linksTerminate_ = true;
    return;
  }
  closeCancelled();
}

void TExportForm::closeCancelled() {
  // A refused question leaves the wizard open. Options without a Confirmation object close it
  // unasked.
  if (cancelling_ && project_.Options.Confirmation && !project_.Options.Confirmation->ConfirmCloseWizard()) return;
  done(mv::mrCancel);
}

// QDialog calls this for Esc; going through cancel() keeps the dialog from closing over running
// work.
void TExportForm::reject() { cancel(); }

void TExportForm::closeEvent(QCloseEvent* e) {
  // The event itself is refused. The wizard then closes, if at all, through done(), after the same
  // questions as the Cancel button.
  e->ignore();
  cancel();
}

// finish(), closeCancelled() and linksEnded() all close through here, so the choices are kept for
// the next wizard whether it ended with Finish or Cancel.
void TExportForm::done(int r) {
  saveChoices();
  QDialog::done(r);
}

// Modal: it returns once done() has run, with mrOk after Finish and mrCancel after a cancel. The
// form lives on the stack, so its destructor has ended any remaining work before the caller goes
// on.
int executeExportForm(QWidget* Parent, const TExportProject& Project, uint8_t Kind) {
  TExportForm form(Project, Kind, Parent);
  return form.exec();
}
