/*
 * Builds the welcome panel and carries commands from its buttons and its web page to the main
 * window through the functions in the host struct. The page's script calls the browser object,
 * which accepts file names of its snapshot and passes them to the panel or the host. Choosing a
 * project there goes to ShowPropertiesPanel, which reads the file's details and remembers its name
 * in infoFile_; the project tasks then act on that name. Renaming or deleting a listed project
 * changes the recent list, whose Changed signal takes a new snapshot and loads the page again.
 */
#include "shell/welcome_page.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <filesystem>

#include "dialogs/small_dialogs.h"
#include "document/quick_doc_reader.h"
#include "foundation/ansi.h"
#include "resources/ui/ui_resources.h"
#include "shell/project_tasks.h"
#include "shell/recent_files.h"

namespace {

QString qt(const std::string& ansi) { return QString::fromStdString(mv::ansiToUtf8(ansi)); }

// The reader's "<Link>url</link>" marks as links of the label (the URL is escaped).
QString linkMarks(QString html) {
  // The lazy group ends at the nearest closing mark, so two marks in one text give two links
  // instead of one that spans both.
  static const QRegularExpression mark("<link>(.*?)</link>", QRegularExpression::CaseInsensitiveOption);
  return html.replace(mark, "<a href=\"\\1\">\\1</a>");
}

bool isWebAddress(const QString& link) {
  const QUrl url(link);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == "http" || scheme == "https" || scheme == "ftp");
}

// The welcome page's own browser page: it stays on our pages and opens no window.
class TWelcomeWebPage : public QWebEnginePage {
public:
  TWelcomeWebPage(int& Refused, QObject* parent) : QWebEnginePage(parent), refused_(Refused) {}

protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    const QString u = url.toString();
    // The main frame may show the welcome pages and a frame inside it the quick help, but not the
    // other way round. The slash that ends each prefix keeps out a folder whose name merely starts
    // alike.
    const bool ours = isMainFrame ? u.startsWith("qrc:/welcome/") : u.startsWith("qrc:/help/quickhelp/");
    if (!ours) ++refused_;
    return ours;
  }
  QWebEnginePage* createWindow(WebWindowType) override {
    ++refused_;
    return nullptr;
  }

private:
  int& refused_;
};

}  // namespace

TTTBrowserToHost::TTTBrowserToHost(TWelcomePanel& Panel, QObject* parent) : QObject(parent), panel_(Panel) {}

void TTTBrowserToHost::TakeSnapshot(const std::vector<std::string>& Files) {
  snapshot_.clear();
  for (const std::string& f : Files) {
    std::error_code ec;
    // The overload with an error code returns false instead of throwing, so a path that cannot be
    // examined is left out like a missing one.
    if (std::filesystem::is_regular_file(f, ec)) snapshot_ << QString::fromStdString(f);
  }
}

void TTTBrowserToHost::NewBlankProject() {
  // Calling an empty std::function throws, and a host may leave any member empty; hence the test
  // before this call and the like ones below.
  if (panel_.Host().NewBlankProject) panel_.Host().NewBlankProject();
}
void TTTBrowserToHost::NewWizardProject() {
  if (panel_.Host().NewWizardProject) panel_.Host().NewWizardProject();
}
void TTTBrowserToHost::NewTemplateProject() {
  if (panel_.Host().NewTemplateProject) panel_.Host().NewTemplateProject();
}
void TTTBrowserToHost::OpenProject() {
  if (panel_.Host().OpenProject) panel_.Host().OpenProject();
}

void TTTBrowserToHost::ShowPropertiesPanel(bool Show, const QString& FileName) {
  // The name must match a snapshot entry exactly, also when Show is false; any other name from the
  // script is ignored.
  if (!snapshot_.contains(FileName)) return;
  panel_.ShowPropertiesPanel(Show, FileName.toStdString());
}

void TTTBrowserToHost::LoadProject(const QString& FileName) {
  if (!snapshot_.contains(FileName)) return;
  // False: opened from the page, without the load event that the Open and Resume tasks ask for.
  if (panel_.Host().LoadProject) panel_.Host().LoadProject(FileName.toStdString(), false);
}

QString TTTBrowserToHost::QuickHelp() const { return TWelcomePanel::kQuickHelpURL; }

TWelcomePanel::TWelcomePanel(TBMRUList& Recent, TWelcomeHost Host, QWidget* parent, bool WithBrowser)
    : QWidget(parent), recent_(Recent), host_(std::move(Host)) {
  mv::initUiResources();
  setObjectName("WelcomePanel");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The navigation bar.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("nbMain");
  scroll->setWidgetResizable(true);
  scroll->setFixedWidth(250);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* bar = new QWidget(scroll);
  auto* barLayout = new QVBoxLayout(bar);
  scroll->setWidget(bar);
  layout->addWidget(scroll);

  // The button keeps a pointer to the member, not a copy of the function, so the function is
  // looked up at each click: one set through Host() after the panel was built still works, and an
  // empty one does nothing.
  auto call = [this](std::function<void()> TWelcomeHost::*member) {
    return [this, member] {
      if (host_.*member) (host_.*member)();
    };
  };
  QuickStartPanel = group("Quick start");
  link(QuickStartPanel, "New project", call(&TWelcomeHost::NewBlankProject));
  link(QuickStartPanel, "Project wizard", call(&TWelcomeHost::NewWizardProject));
  link(QuickStartPanel, "Using Template", call(&TWelcomeHost::NewTemplateProject));
  link(QuickStartPanel, "&Open Project", call(&TWelcomeHost::OpenProject));

  TasksPanel = group("Project tasks");
  PTOpenAct = link(TasksPanel, "Open", [this] { PTTasksOnExecute(0); });
  PTResumeAct = link(TasksPanel, "Resume download", [this] { PTTasksOnExecute(1); });
  PTRenameAct = link(TasksPanel, "Rename project", [this] { PTTasksOnExecute(2); });
  PTCopyAct = link(TasksPanel, "Copy this project", [this] { PTTasksOnExecute(3); });
  PTDeleteAct = link(TasksPanel, "Delete this project", [this] { PTTasksOnExecute(4); });

  PropertiesPanel = group("Project properties");
  ProjectInfoNotebook = new QStackedWidget(PropertiesPanel);
  PropertiesPanel->layout()->addWidget(ProjectInfoNotebook);
  InfoPage = new QWidget(ProjectInfoNotebook);
  auto* info = new QVBoxLayout(InfoPage);
  info->setContentsMargins(0, 0, 0, 0);
  ProjectDescLbl = new QLabel(InfoPage);
  ProjectDescLbl->setObjectName("ProjectDescLbl");
  ProjectDescLbl->setTextFormat(Qt::RichText);
  ProjectDescLbl->setWordWrap(true);
  ProjectDescLbl->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  connect(ProjectDescLbl, &QLabel::linkActivated, this, [this](const QString& l) { ProjectDescLblLinkClick(l); });
  info->addWidget(ProjectDescLbl);
  auto* status = new QGroupBox("Current download status", InfoPage);
  auto* grid = new QGridLayout(status);
  const std::tuple<const char*, QProgressBar**, QLabel**> rows[] = {
      {"Downloaded", &DownloadedPrg, &DownloadedLbl},
      {"Queued", &QueuedPrg, &QueuedLbl},
      {"Failed", &FailedPrg, &FailedLbl},
      {"Ignored", &IgnoredPrg, &IgnoredLbl}};
  int row = 0;
  for (const auto& [caption, bar, count] : rows) {
    grid->addWidget(new QLabel(caption, status), row, 0);
    *bar = new QProgressBar(status);
    (*bar)->setTextVisible(false);
    (*bar)->setFixedHeight(8);
    (*bar)->setRange(0, 100);
    (*bar)->setValue(0);
    grid->addWidget(*bar, row, 1);
    *count = new QLabel("0", status);
    (*count)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(*count, row, 2);
    ++row;
  }
  // The loop leaves row at 4, so the total stands below the four counted rows 0 to 3.
  grid->addWidget(new QLabel("Links", status), row, 0);
  grid->addWidget(new QLabel("Total ", status), row, 1, Qt::AlignRight);
  LinksFoundLbl = new QLabel("0", status);
  LinksFoundLbl->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  grid->addWidget(LinksFoundLbl, row, 2);
  info->addWidget(status);
  ProjectInfoNotebook->addWidget(InfoPage);
  auto textPage = [this](const char* html) {
    auto* label = new QLabel(html, ProjectInfoNotebook);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    ProjectInfoNotebook->addWidget(label);
    return label;
  };
  LogonPage = textPage(
      "<b>Information not available</b><p>\r\nThis download file archive is password protected. The project "
      "details are not available. ");
  ErrorPage = textPage(
      "<b>Unable to read file</b><p>\r\nThis download file archive seems to be corrupted, unavailable or empty. "
      "You may consider to delete the download from Mirravane's downloads history");

  CustomerCarePanel = group("Customer care");
  link(CustomerCarePanel, "Quick Help", call(&TWelcomeHost::QuickHelp));
  link(CustomerCarePanel, "&Help", call(&TWelcomeHost::Help));
  link(CustomerCarePanel, "Homepage", call(&TWelcomeHost::HomePage));
  link(CustomerCarePanel, "Support", call(&TWelcomeHost::Support));
  barLayout->addWidget(QuickStartPanel);
  barLayout->addWidget(TasksPanel);
  barLayout->addWidget(PropertiesPanel);
  barLayout->addWidget(CustomerCarePanel);
  barLayout->addStretch(1);
  TasksPanel->hide();
  PropertiesPanel->hide();

  External = new TTTBrowserToHost(*this, this);
  External->TakeSnapshot(recent_.Items());
  if (WithBrowser) {
    Welcome = new QWebEngineView(this);
    Welcome->setObjectName("Welcome");
    Welcome->setContextMenuPolicy(Qt::NoContextMenu);  // the page shows no context menu
    auto* page = new TWelcomeWebPage(RefusedNavigations, Welcome);
    QWebEngineSettings* s = page->settings();
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    auto* channel = new QWebChannel(page);
    // The script finds the object by this name, so it must match the one used in the page. The
    // channel is in place before setUrl starts the load.
    channel->registerObject("external", External);
    page->setWebChannel(channel);
    Welcome->setPage(page);
    layout->addWidget(Welcome, 1);
    Welcome->setUrl(QUrl(kPageURL));
  } else {
    layout->addStretch(1);
  }
  connect(&recent_, &TBMRUList::Changed, this, [this] { recentChanged(); });
}

TWelcomePanel::~TWelcomePanel() = default;

QGroupBox* TWelcomePanel::group(const QString& Title) {
  auto* box = new QGroupBox(Title, this);
  auto* l = new QVBoxLayout(box);
  l->setSpacing(2);
  return box;
}

QPushButton* TWelcomePanel::link(QGroupBox* Group, const QString& Text, std::function<void()> Run) {
  auto* button = new QPushButton(Text, Group);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet("text-align: left; color: #1f4fb4;");
  connect(button, &QPushButton::clicked, this, [Run = std::move(Run)] { Run(); });
  Group->layout()->addWidget(button);
  return button;
}

void TWelcomePanel::recentChanged() { RefreshWelcome(); }

void TWelcomePanel::RefreshWelcome() {
  // The snapshot comes first: the page loaded next may ask for it, and names missing from it would
  // be refused.
  External->TakeSnapshot(recent_.Items());
  if (Welcome) Welcome->setUrl(QUrl(kPageURL));
}

void TWelcomePanel::ShowPropertiesPanel(bool Show, const std::string& FileName) {
  // The file is read when its name differs from the one in infoFile_; that is why infoFile_ is set
  // last, after this comparison.
  if (Show && FileName != infoFile_) ShowProjectInfo(FileName);
  QuickStartPanel->setVisible(!Show);
  PropertiesPanel->setVisible(Show);
  TasksPanel->setVisible(Show);
  infoFile_ = FileName;
}

void TWelcomePanel::ShowProjectInfo(const std::string& FileName) {
  if (host_.StatusText) host_.StatusText("Loading project information...");
  // Lets the status text be painted before the read below holds up the event loop. User input
  // stays out, so that no click can start a task halfway through.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  ProjectInfoNotebook->setCurrentWidget(InfoPage);
  mv::TQuickDocReader reader;
  try {
    reader.Read(FileName, "");
    PropertiesPanel->show();
    TasksPanel->show();
    // Cut to 30 characters before escaping; cutting afterwards could split an entity and would
    // count its letters.
    const QString title = qt(reader.ProjectName).left(30).toHtmlEscaped();
    ProjectDescLbl->setText("<B>Project Title : </B><BR>" + title + "<BR><BR><B>Project URL(s) : </B>" +
                            linkMarks(qt(reader.StartURLs)) + "<BR><BR><B>Date Modified: </B>" + qt(reader.FileDate) +
                            "<BR><BR><B>Size : </B>" + qt(reader.FileSize));
    // A range of 0 to 0 would make the bars show a busy animation, so a project without links gets
    // 100, and a count of 0 leaves the bar empty. With 200 links and 50 ready, the range is 0 to
    // 200 and the bar a quarter full.
    const int64_t m = reader.TotalLinks == 0 ? 100 : reader.TotalLinks;
    LinksFoundLbl->setText(QString::number(reader.TotalLinks));
    const std::tuple<QProgressBar*, QLabel*, int32_t> bars[] = {{DownloadedPrg, DownloadedLbl, reader.ReadyLinks},
                                                                 {QueuedPrg, QueuedLbl, reader.QueueLinks},
                                                                 {FailedPrg, FailedLbl, reader.FailedLinks},
                                                                 {IgnoredPrg, IgnoredLbl, reader.IgnoredLinks}};
    for (const auto& [bar, label, count] : bars) {
      bar->setRange(0, int(std::min<int64_t>(m, INT32_MAX)));
      // QProgressBar ignores a value outside its range, so a count above the total is cut to it:
      // 12 of 10 fills the bar at 10, while the label still says 12.
      bar->setValue(int(std::min<int64_t>(count, bar->maximum())));
      label->setText(QString::number(count));
    }
  } catch (const std::exception& e) {
    // Both boxes appear after a failure too, so that the tasks, deleting among them, can still be
    // reached. The exception's text alone tells a password-protected project from any other
    // failure.
    TasksPanel->show();
    PropertiesPanel->show();
    ProjectInfoNotebook->setCurrentWidget(std::string(e.what()) == mv::kPasswordRequired ? LogonPage : ErrorPage);
  }
  if (host_.StatusText) host_.StatusText("");
}

void TWelcomePanel::ProjectDescLblLinkClick(const QString& Link) {
  // The label does not open links itself: its text comes from the project file, so the address is
  // checked here first.
  if (isWebAddress(Link) && host_.OpenURL) host_.OpenURL(Link);
}

void TWelcomePanel::PTTasksOnExecute(int Tag) {
  if (infoFile_.empty()) return;
  // The task keeps working on this copy, whatever becomes of infoFile_ while a dialog is open.
  const std::string f = infoFile_;
  const std::filesystem::path path(f);
  const std::string name = ProjectNameOfFile(f);
  const std::string folder = path.parent_path().string() + "/";
  // The list refreshes the page itself.
  auto listChanged = [this] {
    if (host_.SaveOptions) host_.SaveOptions();
  };
  switch (Tag) {
    case 0:
    case 1:
      if (host_.LoadProject) host_.LoadProject(f, true);
      break;
    case 2: {
      TRenameProjectForm form(this);
      form.PathEdt->setText(QString::fromStdString(folder));
      form.OldNameEdt->setText(QString::fromStdString(name));
      form.NewNameEdt->setText(QString::fromStdString(name));
      const int result = host_.ExecRename ? host_.ExecRename(form) : form.exec();
      if (result != QDialog::Accepted) break;
      const std::string renamed = RenameProjectFile(f, form.NewName().toStdString(), host_.IsOpen);
      // An empty name means that nothing was renamed; the list, infoFile_ and the options then
      // stay as they are.
      if (renamed.empty()) break;
      const int i = recent_.IndexOf(f);
      // Replaced in place, so the project keeps its position; a negative index means it is not
      // listed, and then just infoFile_ follows the new name.
      if (i >= 0) recent_.Replace(i, renamed);
      infoFile_ = renamed;
      listChanged();
      break;
    }
    case 3: {
      const QString status = QString("Select the place where you want to copy \"%1\". Then click the OK button")
                                 .arg(QString::fromStdString(name));
      const QString chosen = host_.AskFolder ? host_.AskFolder(QString::fromStdString(folder), status)
                                             : QFileDialog::getExistingDirectory(this, status,
                                                                                 QString::fromStdString(folder));
      // An empty string is a cancelled folder choice. The copy is not entered in the recent list
      // here.
      if (!chosen.isEmpty()) CopyProjectFile(f, chosen.toStdString(), host_.IsOpen);
      break;
    }
    case 4:
      // The file goes first: if it could not be deleted, panel, list and options are left as they
      // were.
      if (!DeleteProjectFile(f, host_.IsOpen)) break;
      QuickStartPanel->show();
      PropertiesPanel->hide();
      TasksPanel->hide();
      recent_.Remove(f);
      // With no name left, a later task returns at once, and ShowPropertiesPanel reads the next
      // file even if it has the same name.
      infoFile_.clear();
      listChanged();
      break;
  }
}
