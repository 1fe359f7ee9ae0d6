/*
 * Runs a wildcard search over a project's stored files in a worker thread and lists the matches in
 * a tree. startSearch creates a shared Run and passes it to searchStep, which posts batches of
 * rows to addRows and one last call to endSearch, both executed on the main thread. A non-null
 * run_ marks a search in progress, and the buttons, the Enter key and the double click depend on
 * it. The posted calls can outlive the form, so they reach it through the Run's Form pointer,
 * which endSearch sets to null.
 */
#include "dialogs/find_file_form.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <exception>
#include <system_error>

#include "dialogs/dialog_kit.h"
#include "document/nimb_document.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/message_dlg.h"
#include "foundation/named_thread.h"
#include "resources/ui/ui_resources.h"

using namespace mv::dlg;

namespace {

// Also sizes the icon array in addRows, so an eighth name here needs a state_7.png resource as
// well.
constexpr int kStateCount = 7;
const char* const kStateNames[kStateCount] = {"Ready", "Queue", "Failed", "Ignored", "Email", "Working", "Deleted"};
// Rows handed to the main thread at once.
constexpr size_t kBatchRows = 100;

}  // namespace

struct TFindFileForm::Row {
  QString URL;
  int State = 0;
  int32_t Level = 0;
};

// Shared by the form and its search thread.
struct TFindFileForm::Run {
  // Set by the main thread and read by the search thread before each row; a listing already under
  // way is not interrupted.
  std::atomic<bool> Cancel{false};
  std::atomic<bool> Finished{false};  // the thread has posted its last work
  std::string Error;                  // written by the thread before Finished
  // Main thread only: the form while the run is its own.
  TFindFileForm* Form = nullptr;
};

TFindFileForm::TFindFileForm(QWidget* parent, TNimbDownload& Download_) : QDialog(parent), Download(Download_) {
  mv::initUiResources();
  setObjectName("FindFileForm");
  setWindowTitle("Mirravane");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Header = makeHeader(this, "Search for files",
                      "Enter the file name you are searching for. To search parts of the file name use wildcards.");
  Header->setTitle("Searching for files in \"" +
                   QString::fromStdString(mv::ansiToUtf8(Download.Settings().General.ProjectName())) + "\"");
  layout->addWidget(Header);

  auto* body = new QWidget(this);
  auto* bl = new QVBoxLayout(body);
  layout->addWidget(body, 1);
  auto* hint = new QLabel("Use wildcards to specify the filename. Ex: *partoffilename*", body);
  hint->setObjectName("HintLbl");
  bl->addWidget(hint);
  auto* row = new QHBoxLayout;
  SearchEdt = new QLineEdit(kKeywordPrompt, body);
  SearchEdt->setObjectName("SearchEdt");
  SearchEdt->installEventFilter(this);
  SearchBtn = makeButton("&Search", body, "SearchBtn");
  row->addWidget(SearchEdt, 1);
  row->addWidget(SearchBtn);
  bl->addLayout(row);

  SearchTree = new QTreeWidget(body);
  SearchTree->setObjectName("SearchTree");
  SearchTree->setRootIsDecorated(false);
  SearchTree->setSelectionMode(QAbstractItemView::SingleSelection);
  SearchTree->setHeaderLabels({"URL", "Status", "Level"});
  SearchTree->setColumnWidth(colURL, 400);
  SearchTree->installEventFilter(this);
  bl->addWidget(SearchTree, 1);

  GoToBtn = makeButton("Go to file", this, "GoToBtn");
  GoToBtn->setEnabled(false);
  CloseBtn = makeButton("&Close", this, "CloseBtn");
  addButtonRow(bl, {}, {GoToBtn, CloseBtn});

  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName("StatusBar");
  StatusBar->setSizeGripEnabled(false);
  StatusLbl = new QLabel("0 Records found", StatusBar);
  StatusLbl->setObjectName("StatusLbl");
  StatusBar->addWidget(StatusLbl, 1);
  layout->addWidget(StatusBar);

  connect(SearchBtn, &QPushButton::clicked, this, [this] { searchClicked(); });
  // Enter in the mask runs the find; a running one goes on.
  connect(SearchEdt, &QLineEdit::returnPressed, this, [this] {
    if (Ready()) startSearch();
  });
  connect(GoToBtn, &QPushButton::clicked, this, [this] { goToFile(); });
  connect(CloseBtn, &QPushButton::clicked, this, [this] { done(mv::mrCancel); });
  connect(SearchTree, &QTreeWidget::itemSelectionChanged, this, [this] { updateGoTo(); });
  connect(SearchTree, &QTreeWidget::itemDoubleClicked, this, [this] { goToFile(); });
  resize(560, 420);
}

TFindFileForm::~TFindFileForm() {
  // Stays true, so that endSearch opens no message box from a destructor. The thread must be
  // joined here, because destroying a joinable std::thread terminates the program.
  closing_ = true;
  stopSearch();
}

QString TFindFileForm::StateName(int State) {
  if (State >= 0 && State < kStateCount) return kStateNames[State];
  return QString::number(State);
}

bool TFindFileForm::eventFilter(QObject* watched, QEvent* event) {
  // Enter on a found row goes to it.
  if (watched == SearchTree && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      goToFile();
      // Consumes the key, so it does not travel on to the dialog and press a default button there.
      return true;
    }
  }
  if (watched == SearchEdt) {
    if (event->type() == QEvent::FocusIn && SearchEdt->text() == kKeywordPrompt)
      SearchEdt->clear();
    else if (event->type() == QEvent::FocusOut && SearchEdt->text().isEmpty())
      SearchEdt->setText(kKeywordPrompt);
  }
  return QDialog::eventFilter(watched, event);
}

void TFindFileForm::done(int result) {
  closing_ = true;
  stopSearch();
  // Lowered again because the form object lives on after closing, and a later search has to be
  // able to show its error.
  closing_ = false;
  QDialog::done(result);
}

void TFindFileForm::searchClicked() {
  if (Ready())
    startSearch();
  else
    run_->Cancel.store(true);
}

// Needs Ready() to hold, which both callers check: assigning to thread_ while it is joinable would
// terminate the program. The tree is not cleared, so results of successive searches add up.
void TFindFileForm::startSearch() {
  CloseBtn->setEnabled(false);
  StatusLbl->setText("Searching ...");
  // Repainting stays off until endSearch turns it on again, so each way out of a search has to
  // pass through there.
  SearchTree->setUpdatesEnabled(false);
  auto R = std::make_shared<Run>();
  R->Form = this;
  // Set before the thread starts, since endSearch ignores a run that is not run_, and the catch
  // below relies on it.
  run_ = R;
  try {
    thread_ = mv::startNamedThread("mv-find-file", searchStep, R, Download.ProjectDocument(),
                                   SearchEdt->text().toStdU16String());
  } catch (const std::system_error& e) {
    R->Error = e.what();
    endSearch(R);
    return;
  }
  SearchBtn->setText("&Cancel");
  updateGoTo();
}

// Touches no widget; results leave through posted calls, and R->Form is read inside those calls
// alone. With 250 matches the batches hold 100, 100 and 50 rows.
void TFindFileForm::searchStep(std::shared_ptr<Run> R, mv::TNimbDocument* Doc, std::u16string Mask) {
  mv::MainThreadInvoker& main = mv::mainThreadInvoker();
  std::vector<Row> batch;
  auto flush = [&] {
    if (batch.empty()) return;
    main.post([R, rows = std::move(batch)] {
      if (R->Form) R->Form->addRows(rows);
    });
    // A moved-from vector has unspecified contents; clearing it makes it a fresh batch.
    batch.clear();
  };
  try {
    std::vector<std::u16string> urls;
    // Without a document urls stays empty, so the loop below never dereferences Doc.
    if (Doc) Doc->ListFiles(urls, u"", Mask, true, false);
    for (const std::u16string& url : urls) {
      if (R->Cancel.load()) break;
      Row row;
      row.URL = QString::fromStdU16String(url);
      // Drops the high bit of the state byte: 130 becomes 2, shown as "Failed".
      row.State = int(uint8_t(Doc->GetLinkState(url)) % 128);
      row.Level = Doc->GetLevel(url);
      batch.push_back(std::move(row));
      if (batch.size() >= kBatchRows) flush();
    }
  } catch (const std::exception& e) {
    // An exception leaving a thread function would terminate the program. Rows gathered before the
    // failure are still flushed below.
    R->Error = e.what();
  }
  flush();
  main.post([R] {
    if (R->Form) R->Form->endSearch(R);
  });
  // Comes after the last post, so stopSearch can take Finished to mean that nothing more will be
  // queued.
  R->Finished.store(true);
}

void TFindFileForm::addRows(const std::vector<Row>& Rows) {
  QIcon icons[kStateCount];
  for (int i = 0; i < kStateCount; ++i) icons[i] = QIcon(QString(":/dialogs/state_%1.png").arg(i));
  for (const Row& r : Rows) {
    auto* item = new QTreeWidgetItem(SearchTree, {r.URL, StateName(r.State), QString::number(r.Level)});
    // The state is 0 to 127 after the modulo, so the upper bound is the one to test.
    if (r.State < kStateCount) item->setIcon(colURL, icons[r.State]);
  }
  updateGoTo();
}

void TFindFileForm::endSearch(const std::shared_ptr<Run>& R) {
  if (run_ != R) return;
  if (thread_.joinable()) thread_.join();  // it has posted its last work
  R->Form = nullptr;
  // R must not be a reference to run_ itself, or this reset would empty it before Error is read.
  // It also precedes updateGoTo, which asks Ready().
  run_.reset();
  CloseBtn->setEnabled(true);
  SearchBtn->setText("&Search");
  StatusLbl->setText(QString::number(SearchTree->topLevelItemCount()) + " records found");
  SearchTree->setUpdatesEnabled(true);
  updateGoTo();
  // Comes last because the message box runs its own event loop, in which the form must already be
  // usable again.
  if (!R->Error.empty() && !closing_) ShowMessageDlg(R->Error, mv::mtError, mv::mbOk, 0, "");
}

void TFindFileForm::stopSearch() {
  const std::shared_ptr<Run> R = run_;
  if (!R) return;
  R->Cancel.store(true);
  // The thread never waits for the main thread; the rows it posts meanwhile
  // still reach the list.
  while (!mv::pumpingWait([&] { return R->Finished.load(); }, std::chrono::seconds(1))) {
  }
  // The pumping above may already have run the posted endSearch; this second call then finds run_
  // changed and returns.
  endSearch(R);
}

void TFindFileForm::updateGoTo() { GoToBtn->setEnabled(Ready() && !SearchTree->selectedItems().isEmpty()); }

void TFindFileForm::goToFile() {
  if (Ready() && !SearchTree->selectedItems().isEmpty()) done(mv::mrOk);
}
