/*
 * Searches the disk for the HTML Help compiler and its adapter and lets the user pick one of the
 * adapters found. The free functions build the file masks and the list of start folders; the form
 * passes both to Scanner, whose handlers fill the list and restore the controls at the end. The
 * Start/Stop button's caption doubles as the running state. Closing the form during a scan goes
 * through done, which stops the scan first.
 */
#include "dialogs/compiler_finder.h"

#include <sys/stat.h>

#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>
#include <chrono>
#include <cstdlib>
#include <set>

#include "dialogs/dialog_kit.h"
#include "foundation/main_thread_invoker.h"
#include "options/utility_apps.h"
#include "platform/user_folders.h"

namespace mv::dlg {

// Joins the names with semicolons. A name equal to the list so far, or already standing after a
// semicolon, is left out, so an adapter named like CompilerFileName appears once.
std::string compilerMasks() {
  std::string masks = mv::THTMLCompiler::CompilerFileName;
  for (const char* name : {kCompilerAdapterName, kHelpCompilerName})
    if (masks != name && masks.find(std::string(";") + name) == std::string::npos) masks += std::string(";") + name;
  return masks;
}

bool isAdapterName(const std::string& name) {
  return name == mv::THTMLCompiler::CompilerFileName || name == kCompilerAdapterName;
}

// Keeps the order of the candidates: program folder, PATH entries, then the fixed folders and the
// home one. An empty entry, as in /usr/bin::/bin, is dropped. realpath resolves links before the
// duplicate check, so two names for one directory yield one entry at the earlier place; a folder
// that does not exist gives null and is skipped.
std::vector<std::string> compilerSearchFolders(const std::string& programFolder, const std::string& pathVariable,
                                               const std::string& home) {
  std::vector<std::string> candidates{programFolder};
  size_t start = 0;
  for (;;) {
    const size_t colon = pathVariable.find(':', start);
    candidates.push_back(pathVariable.substr(start, colon == std::string::npos ? colon : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  candidates.push_back("/usr/local");
  candidates.push_back("/opt");
  if (!home.empty()) candidates.push_back(home + "/.local/bin");
  std::vector<std::string> folders;
  std::set<std::string> seen;
  for (const std::string& c : candidates) {
    if (c.empty() || c[0] != '/') continue;  // relative PATH entries name no fixed folder
    char* real = realpath(c.c_str(), nullptr);
    if (!real) continue;
    const std::string path = real;
    free(real);
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && seen.insert(path).second) folders.push_back(path);
  }
  return folders;
}

QString shortFolderText(const QString& folder) {
  if (folder.size() < 50) return folder;
  // 23 + 4 + 23 characters, so a text of 50 or more comes out at exactly 50, with its start and
  // end kept.
  return folder.left(23) + "...." + folder.right(23);
}

}  // namespace mv::dlg

using namespace mv::dlg;

TFindCompilerForm::TFindCompilerForm(QWidget* Parent) : QDialog(Parent) {
  auto* layout = formLayout(this, "FindCompilerForm", Header, "Finding available compilers",
                            "Searching for the HTML Help compiler chmcmd");
  auto* body = new QVBoxLayout;
  body->setContentsMargins(8, 4, 8, 4);
  body->addWidget(new QLabel("Compilers found :", this));
  FilesListBox = new QListWidget(this);
  FilesListBox->setObjectName("FilesListBox");
  FilesListBox->setSelectionMode(QAbstractItemView::SingleSelection);
  body->addWidget(FilesListBox, 1);

  InfoPages = new QStackedWidget(this);
  InfoPages->setObjectName("InfoPages");
  auto* hint = new QWidget(InfoPages);
  auto* hl = new QVBoxLayout(hint);
  hl->setContentsMargins(0, 0, 0, 0);
  hl->addWidget(
      makeNote("Press Start to let Mirravane search your computer for the HTML Help compiler chmcmd.", hint, 0));
  auto* searching = new QWidget(InfoPages);
  auto* sl = new QVBoxLayout(searching);
  sl->setContentsMargins(0, 0, 0, 0);
  sl->addWidget(new QLabel("Searching in :", searching));
  LocationLbl = new QLabel(searching);
  LocationLbl->setObjectName("LocationLbl");
  LocationLbl->setTextFormat(Qt::PlainText);
  sl->addWidget(LocationLbl);
  // The order of adding sets the page numbers: 0 is the hint, 1 the search display, as startStop
  // and scanDone use them.
  InfoPages->addWidget(hint);
  InfoPages->addWidget(searching);
  body->addWidget(InfoPages);
  layout->addLayout(body, 1);

  StartStopBtn = makeButton("Start", this, "StartStopBtn");
  OKBtn = makeButton("OK", this, "OKBtn");
  OKBtn->setEnabled(false);
  CancelBtn = makeButton("Cancel", this, "CancelBtn");
  addButtonRow(layout, {StartStopBtn}, {OKBtn, CancelBtn});

  Scanner.ScanStrategy = mv::ssSpecifiedDir;
  Scanner.Attributes = mv::faArchive;
  Scanner.Recursive = true;
  Scanner.OnProcess = [this](mv::TBaseScanner*, int64_t, int64_t, const std::string& folder, int64_t, int64_t) {
    LocationLbl->setText(shortFolderText(QString::fromStdString(folder)));
  };
  Scanner.OnFileFound = [this](mv::TBaseScanner*, const std::string& name, const std::string& path, uint32_t,
                               int64_t, mv::TDateTime) { fileFound(name, path); };
  Scanner.OnProcessDone = [this](mv::TBaseScanner*, int64_t, int64_t) { scanDone(); };

  connect(StartStopBtn, &QPushButton::clicked, this, [this] { startStop(); });
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(FilesListBox, &QListWidget::itemSelectionChanged, this, [this] { updateOk(); });
  // A click on a row that is already selected changes no selection, so the click reruns the check
  // as well.
  connect(FilesListBox, &QListWidget::itemClicked, this, [this] { updateOk(); });
  resize(420, 360);
}

TFindCompilerForm::~TFindCompilerForm() {
  // The scanner's reports reach the controls: stop it while they still exist.
  Scanner.OnProcess = nullptr;
  Scanner.OnFileFound = nullptr;
  Scanner.OnProcessDone = nullptr;
}

void TFindCompilerForm::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // Spontaneous show events come from the window system, for instance on restoring a minimised
  // window. The folders are worked out once and then kept.
  if (Event->spontaneous() || !Folders.empty()) return;
  const char* path = std::getenv("PATH");
  const char* home = std::getenv("HOME");
  Folders = compilerSearchFolders(mv::programFolder(), path ? path : "", home ? home : "");
}

void TFindCompilerForm::startStop() {
  // A second press only asks the scan to stop; the controls come back when scanDone runs. The
  // caption compared here must match the one scanDone sets.
  if (StartStopBtn->text() != "Start") {
    Scanner.Stop();
    return;
  }
  if (Folders.empty()) {
    const char* path = std::getenv("PATH");
    const char* home = std::getenv("HOME");
    Folders = compilerSearchFolders(mv::programFolder(), path ? path : "", home ? home : "");
  }
  Scanner.Files = compilerMasks();
  Scanner.Directory = Folders.empty() ? std::string() : Folders.front();
  // The first folder went into Directory, so only the rest go here: A, B, C gives A and then B, C.
  // The size test avoids stepping past the end of an empty list.
  Scanner.Directories.assign(Folders.size() > 1 ? Folders.begin() + 1 : Folders.end(), Folders.end());
  StartStopBtn->setText("Stop");
  OKBtn->setEnabled(false);
  CancelBtn->setEnabled(false);
  FilesListBox->clear();
  FilesListBox->setEnabled(false);
  LocationLbl->clear();
  InfoPages->setCurrentIndex(1);
  // Started last, because the handlers write to the list and label that were just cleared.
  Scanner.Start();
}

void TFindCompilerForm::fileFound(const std::string& Name, const std::string& Path) {
  const std::string file = Path + "/" + Name;
  struct stat st;
  // Keeps regular files with at least one execute bit: mode 0755 passes, 0644 does not. stat
  // follows links, so a link to an executable counts.
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return;
  auto* item = new QListWidgetItem(QString::fromStdString(file), FilesListBox);
  // The compiler itself only shows that the adapter has what it runs.
  if (!isAdapterName(Name)) item->setFlags(Qt::NoItemFlags);
}

void TFindCompilerForm::scanDone() {
  StartStopBtn->setText("Start");
  CancelBtn->setEnabled(true);
  FilesListBox->setEnabled(true);
  InfoPages->setCurrentIndex(0);
  updateOk();
}

// The current row may be unselected, and the compiler's own row is not selectable, so both are
// tested before OK is enabled.
void TFindCompilerForm::updateOk() {
  QListWidgetItem* item = FilesListBox->currentItem();
  OKBtn->setEnabled(!Scanner.IsRunning() && item && item->isSelected() && (item->flags() & Qt::ItemIsSelectable));
}

// Gives the full path that fileFound put in the row, or an empty string without a usable row. It
// does not look at how the dialog closed, so the caller has to check that.
QString TFindCompilerForm::SelectedFile() const {
  QListWidgetItem* item = FilesListBox->currentItem();
  return item && (item->flags() & Qt::ItemIsSelectable) ? item->text() : QString();
}

// Accept and reject both end here, also when the window is closed with Escape, which works while
// CancelBtn is disabled. The loop repeats one-second waits until the scanner has stopped, with no
// overall limit.
void TFindCompilerForm::done(int Result) {
  if (Scanner.IsRunning()) {
    Scanner.Stop();
    while (Scanner.IsRunning() && !mv::pumpingWait([this] { return !Scanner.IsRunning(); }, std::chrono::seconds(1))) {
    }
    if (Result == Accepted) Result = Rejected;  // nothing was chosen while it ran
  }
  QDialog::done(Result);
}
