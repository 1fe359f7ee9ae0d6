/*
 * Builds two dialogs for turning captured links into downloads: one chooses between a new project
 * and an existing one, the other is a step-by-step wizard for a new project. Both constructors
 * build the widgets and connect them. Each showing then resets part of the state in showEvent,
 * later clicks derive visibility and enabling from the radios or the page number, and closing goes
 * through an overridden done. The first dialog carries its answers between showings in static
 * members. The wizard takes Options, StartNow, ShowTemplates and Templates from its owner and
 * leaves URL, title and file name handling to its Naming helper.
 */
#include "dialogs/integration_forms.h"

#include <algorithm>

#include <QAction>
#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "dialogs/dialog_icons.h"
#include "dialogs/dialog_kit.h"
#include "dialogs/screen_fit.h"
#include "foundation/templates.h"
#include "options/options.h"

using namespace mv::dlg;

namespace {

// Returns the pointer it was given, with its type kept, so a widget can be created, named and
// stored in its field in one expression.
template <class T>
T* named(T* w, const char* name) {
  w->setObjectName(name);
  return w;
}

// Shared tooltip for the URL box of both dialogs, so a wording change shows up in each.
const char* const kUrlHint =
    "Please enter the full base url including the protocol (http, https, ftp) \n"
    "Press the button below to quickly access your Internet Explorer windows, typed URLs and favorites";

}  // namespace

// --- TIntegrationActForm ---

bool TIntegrationActForm::RememberDownloadNow = true;
// The three Remember values are static, so they outlive a dialog instance and are shared by all
// instances in the process. done() writes them and showEvent() reads them; nothing here stores
// them on disk.
bool TIntegrationActForm::RememberAddToStart = true;
bool TIntegrationActForm::RememberCreateNew = true;

// Builds the widgets once and leaves the remembered choices to showEvent(). The URL part and the
// download box stay visible for both choices; only lowerPart_ comes and goes with the append
// radio.
TIntegrationActForm::TIntegrationActForm(QWidget* parent) : QDialog(parent) {
  setObjectName("IntegrationActForm");
  setWindowTitle("Mirravane");
  auto* layout = new QVBoxLayout(this);
  // Stops the layout from imposing its own minimum size on the dialog. applyRadios() sets the
  // height itself and takes the layout's minimum into account there.
  layout->setSizeConstraint(QLayout::SetNoConstraint);
  layout->setContentsMargins(0, 0, 0, 8);
  Header = makeHeader(this, "New page links", "Select destination project");
  layout->addWidget(Header);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(12, 4, 12, 4);
  layout->addLayout(body, 1);
  CreateNewChk = named(new QRadioButton("Create a new download project", this), "CreateNewChk");
  body->addWidget(CreateNewChk);
  body->addWidget(makeNote("Select this to open the \"New Project\" wizard that will create a new download "
                       "using the retrieved item(s) as start URL(s)",
                       this));
  body->addWidget(new QLabel("Select URL(s) :", this));
  UrlEditor = new UrlListEditor(this);
  // UrlEdt and UrlList are shortcuts to widgets that belong to UrlEditor, not second copies, so
  // what is done through either path hits the same widget.
  UrlEdt = UrlEditor->UrlEdt;
  UrlList = UrlEditor->UrlList;
  UrlEdt->setToolTip(kUrlHint);
  body->addWidget(UrlEditor, 1);
  auto* f11 = new QLabel("(Press F11 for direct input mode)", this);
  body->addWidget(f11);
  DownloadNowChk = named(new QCheckBox("Download selected files now", this), "DownloadNowChk");
  body->addWidget(DownloadNowChk);
  AppendChk = named(new QRadioButton("Append to an existing project", this), "AppendChk");
  body->addWidget(AppendChk);
  // An explicit group for the create/append pair. The project source pair gets its own group
  // further down, so choosing a source never unchecks the append radio.
  auto* top = new QButtonGroup(this);
  top->addButton(CreateNewChk);
  top->addButton(AppendChk);

  // Below the append radio: shown only when appending.
  lowerPart_ = new QWidget(this);
  auto* lower = new QVBoxLayout(lowerPart_);
  lower->setContentsMargins(0, 0, 0, 0);
  AppendPanel = named(new QWidget(lowerPart_), "AppendPanel");
  auto* ap = new QGridLayout(AppendPanel);
  ap->setContentsMargins(20, 0, 0, 0);
  AlreadyOpenRadio = named(new QRadioButton("The project is already open:", AppendPanel), "AlreadyOpenRadio");
  // Set before the signals are connected, so no handler runs yet. The source choice is not among
  // the remembered values; a dialog that is shown again keeps its last pick, a newly built one
  // starts here.
  AlreadyOpenRadio->setChecked(true);
  ProjectsCombo = named(new QComboBox(AppendPanel), "ProjectsCombo");
  SelectRadio = named(new QRadioButton("Select the project from my hard drive:", AppendPanel), "SelectRadio");
  DocumentNameEdt = named(new QLineEdit(AppendPanel), "DocumentNameEdt");
  DocumentNameEdt->setReadOnly(true);
  DocumentBrowseAct = addBrowseAction(DocumentNameEdt);
  ap->addWidget(AlreadyOpenRadio, 0, 0);
  ap->addWidget(ProjectsCombo, 0, 1);
  ap->addWidget(SelectRadio, 1, 0);
  ap->addWidget(DocumentNameEdt, 1, 1);
  auto* inner = new QButtonGroup(this);
  inner->addButton(AlreadyOpenRadio);
  inner->addButton(SelectRadio);
  lower->addWidget(AppendPanel);

  // A separate panel so that it can be hidden on its own. applyRadios() picks a different dialog
  // height when it is hidden, so it has to run again after a change to this panel's visibility.
  AddToSelPnl = named(new QWidget(lowerPart_), "AddToSelPnl");
  auto* sp = new QVBoxLayout(AddToSelPnl);
  sp->setContentsMargins(0, 0, 0, 0);
  AddToStartChk = named(new QCheckBox("Add to select project Start URLs", AddToSelPnl), "AddToStartChk");
  sp->addWidget(AddToStartChk);
  sp->addWidget(makeNote("Mirravane can add selected URLs to project Queued list or to Starting URLs. If you plan "
                     "to continue downloading from these Url's it is recomended to leave this box checked",
                     AddToSelPnl));
  lower->addWidget(AddToSelPnl);
  body->addWidget(lowerPart_);

  OkBtn = makeButton("&OK", this, "OkBtn");
  OkBtn->setDefault(true);
  CancelBtn = makeButton("&Cancel", this, "CancelBtn");
  HelpBtn = makeButton("&Help", this, "HelpBtn");
  addButtonRow(layout, {}, {OkBtn, CancelBtn, HelpBtn});

  // A radio and the field it governs share one id, such as 573 for AlreadyOpenRadio and
  // ProjectsCombo. The ids 203 to 208 for the URL controls are used by the wizard too, so a
  // renumbering has to cover both constructors.
  setHelpContext(CreateNewChk, 571);
  setHelpContext(AppendChk, 572);
  setHelpContext(AlreadyOpenRadio, 573);
  setHelpContext(ProjectsCombo, 573);
  setHelpContext(SelectRadio, 574);
  setHelpContext(DocumentNameEdt, 574);
  setHelpContext(AddToStartChk, 575);
  setHelpContext(f11, 203);
  setHelpContext(UrlEdt, 204);
  setHelpContext(UrlEditor->AddButton, 205);
  setHelpContext(UrlEditor->ChangeBtn, 206);
  setHelpContext(UrlEditor->RemoveButton, 207);
  setHelpContext(UrlList, 208);

  // A predicate rather than a stored flag: it reads the radio each time it is called, so it
  // follows the current choice without any update in applyRadios().
  UrlEditor->directInputAllowed = [this] { return !CreateNewChk->isChecked(); };
  // Switching between two grouped radios fires toggled on both, so applyRadios() runs twice for
  // one click. That is harmless because it only derives state from the radios and accumulates
  // nothing.
  connect(CreateNewChk, &QRadioButton::toggled, this, [this] { applyRadios(); });
  connect(AppendChk, &QRadioButton::toggled, this, [this] { applyRadios(); });
  connect(AlreadyOpenRadio, &QRadioButton::toggled, this, [this] { applyRadios(); });
  connect(SelectRadio, &QRadioButton::toggled, this, [this] { applyRadios(); });
  connect(DocumentBrowseAct, &QAction::triggered, this, [this] { chooseDocument(); });
  connect(OkBtn, &QPushButton::clicked, this, [this] { okClicked(); });
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(HelpBtn, &QPushButton::clicked, this, [] { showHelpTopic("new_action.html"); });
  // Only a starting size. Each applyRadios() call fixes the height anew, while the width stays
  // free for the user to change.
  resize(460, kNewHeight);
}

// Loads the remembered choices at every real showing, so values that a caller puts into these
// boxes before showing the dialog are overwritten.
void TIntegrationActForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (e->spontaneous()) return;  // restored from minimized: not a new showing
  DownloadNowChk->setChecked(RememberDownloadNow);
  AddToStartChk->setChecked(RememberAddToStart);
  (RememberCreateNew ? CreateNewChk : AppendChk)->setChecked(true);
  // Called directly because setChecked() on a radio that is already checked emits no toggled
  // signal, and the height and enabling must still be brought up to date.
  applyRadios();
}

// Derives visibility, enabling and height from the radios alone. It can be called at any time
// after construction and in any number, and gives the same result for the same radio state.
void TIntegrationActForm::applyRadios() {
  const bool append = AppendChk->isChecked();
  AppendPanel->setEnabled(append);
  AlreadyOpenRadio->setEnabled(append);
  SelectRadio->setEnabled(append);
  // The append part is hidden, not cut off, for a new project; a height too small
  // for the shown controls grows to hold them.
  lowerPart_->setVisible(append);
  // Uses isHidden(), which reports the panel's own hidden flag. isVisible() would also be false
  // while the dialog itself is not on screen yet, and would pick the wrong height then.
  const int h = !append ? kNewHeight : (!AddToSelPnl->isHidden() ? kAppendHeight : kAppendNoPanelHeight);
  // Showing or hiding lowerPart_ only marks the layout as outdated. Activating it here makes
  // minimumSize() below count the controls as they are now.
  layout()->activate();
  // The larger value wins: with a wanted height of 300 and a layout that needs 340, say for a
  // bigger font, the dialog becomes 340 high.
  setFixedHeight(std::max(h, layout()->minimumSize().height()));
  // Each source field needs both conditions, so at most one of the two is enabled, and neither is
  // for a new project.
  ProjectsCombo->setEnabled(append && AlreadyOpenRadio->isChecked());
  DocumentNameEdt->setEnabled(append && SelectRadio->isChecked());
}

// Picks an existing document, hence no save mode and no overwrite question. The dialog starts from
// the current text, and when nothing is chosen that text stays as it was.
void TIntegrationActForm::chooseDocument() {
  FileRequest r;
  r.title = "Save website to";
  r.filter = "Mirravane document|*.mrv";
  r.defaultSuffix = "mrv";
  r.save = false;
  r.confirmOverwrite = false;
  r.initial = DocumentNameEdt->text();
  if (auto chosen = mv::dlg::chooseFile(this, r)) DocumentNameEdt->setText(*chosen);
}

// Checks the input for the append case only; with "create new" checked the dialog is accepted at
// once, whatever the URL list holds. Problems are gathered first and shown together, and the
// dialog then stays open.
void TIntegrationActForm::okClicked() {
  if (!CreateNewChk->isChecked()) {
    ErrorLines errors;
    // An index below 0 means that nothing is selected, which includes an empty combo box. As the
    // two source radios exclude each other, at most one of this check and the next can add a line.
    if (AlreadyOpenRadio->isChecked() && ProjectsCombo->currentIndex() < 0)
      errors.add(". You must select an already open project from list.");
    if (SelectRadio->isChecked() && DocumentNameEdt->text().isEmpty())
      errors.add(". You must select a file name for this download project.");
    if (!UrlList->AllValid())
      errors.add(". No Start URL defined or one of the Start URL's is not valid. Please delete or correct "
                 "invalid URL's (marked in red).");
    if (errors.show("Please correct the following errors")) return;
  }
  accept();
}

// accept() and reject() both end up here, as does closing the window, so the choices are
// remembered after Cancel too, not just after OK.
void TIntegrationActForm::done(int result) {
  RememberDownloadNow = DownloadNowChk->isChecked();
  RememberAddToStart = AddToStartChk->isChecked();
  RememberCreateNew = CreateNewChk->isChecked();
  QDialog::done(result);
}

// --- TNimbOptionsIntegrationForm ---

namespace {

// Header texts indexed by page number, one for each page in the order in which the constructor
// adds them to Pages. For example, page 3, the level limit, takes the fourth entry. A page that is
// added, removed or moved needs the same change here and in the pg constants, or setPage() reads
// the wrong entry or runs past the end.
const char* const kComments[] = {"",
                                 "Project URL and name",
                                 "Select a project template you want to use",
                                 "Limit pages to download by the depth level",
                                 "File Type Filter",
                                 "File Location Filter",
                                 "You have just set up the basic project properties"};

}  // namespace

// Builds all seven pages up front and adds them to the stack in the order of the pg constants,
// since setPage() uses the constant directly as the stack index. setPage() comes last because it
// touches the header, the URL box and the buttons, which must all exist by then.
TNimbOptionsIntegrationForm::TNimbOptionsIntegrationForm(QWidget* parent) : QDialog(parent) {
  auto* layout = formLayout(this, "NimbOptionsIntegrationForm", Header, "New project wizard", QString());
  Pages = new QStackedWidget(this);
  Pages->setObjectName("Pages");
  layout->addWidget(scrollable(Pages), 1);
  keepOnScreen(this);

  // 0 Welcome
  auto* welcome = new QWidget(Pages);
  auto* wl = new QVBoxLayout(welcome);
  auto* title = new QLabel("Welcome to the New Download Wizard", welcome);
  QFont big = title->font();
  big.setBold(true);
  big.setPointSize(big.pointSize() + 4);
  title->setFont(big);
  wl->addWidget(title);
  wl->addWidget(makeNote("This wizard sets up a new download project in a few steps:\n"
                     "- the starting URL(s), the project title and the project file\n"
                     "- a project template\n"
                     "- the depth level limit\n"
                     "- the file types to download\n"
                     "- where files may be loaded from",
                     welcome, 0));
  wl->addStretch(1);
  wl->addWidget(new QLabel("To continue press next", welcome));
  Pages->addWidget(welcome);

  // 1 Url
  auto* urlPage = new QWidget(Pages);
  auto* ul = new QGridLayout(urlPage);
  ul->addWidget(new QLabel("Start URL(s) :", urlPage), 0, 0, Qt::AlignTop);
  UrlEditor = new UrlListEditor(urlPage);
  // As in the other dialog, these are shortcuts into UrlEditor. The object names are replaced here
  // so that the widgets go by this form's field names.
  ProjectUrl = UrlEditor->UrlEdt;
  ProjectUrl->setObjectName("ProjectUrl");
  ProjectUrl->setToolTip(kUrlHint);
  ProjectUrlList = UrlEditor->UrlList;
  ProjectUrlList->setObjectName("ProjectUrlList");
  ul->addWidget(UrlEditor, 0, 1);
  auto* f11 = new QLabel("(Press F11 for direct input mode)", urlPage);
  ul->addWidget(f11, 1, 1);
  ul->addWidget(new QLabel("Project Title :", urlPage), 2, 0);
  ProjectNameEdt = named(new QLineEdit("Untitled", urlPage), "ProjectNameEdt");
  ul->addWidget(ProjectNameEdt, 2, 1);
  ul->addWidget(new QLabel("Filename :", urlPage), 3, 0);
  FileNameEdt = named(new QLineEdit(urlPage), "FileNameEdt");
  // Read-only, so the name cannot be typed in; it gets there through the browse action or through
  // Naming, which is given this field below.
  FileNameEdt->setReadOnly(true);
  FileBrowseAct = addBrowseAction(FileNameEdt);
  ul->addWidget(FileNameEdt, 3, 1);
  Pages->addWidget(urlPage);

  // 2 Template
  auto* tplPage = new QWidget(Pages);
  auto* tl = new QVBoxLayout(tplPage);
  tl->addWidget(new QLabel("Existing Templates :", tplPage));
  TemplatesListView = makeIconList(tplPage, "TemplatesListView");
  tl->addWidget(TemplatesListView, 1);
  tl->addWidget(new QLabel("Template name :", tplPage));
  TemplateFileName = named(new QLineEdit(tplPage), "TemplateFileName");
  TemplateFileName->setReadOnly(true);
  tl->addWidget(TemplateFileName);
  Pages->addWidget(tplPage);

  // 3 Level limit
  auto* levelPage = new QWidget(Pages);
  auto* ll = new QVBoxLayout(levelPage);
  auto* lrow = new QHBoxLayout;
  lrow->addWidget(new QLabel("Levels limit :", levelPage));
  LevelSpin = named(new QSpinBox(levelPage), "LevelSpin");
  // The range keeps the limit within 0 to 100. By the level count in the note below, 0 covers just
  // the starting URLs and 1 adds the pages they link to.
  LevelSpin->setRange(0, 100);
  LevelSpin->setValue(10);
  lrow->addWidget(LevelSpin);
  lrow->addStretch(1);
  ll->addLayout(lrow);
  ll->addWidget(makeNote("The level of a page is the number of links followed from a starting URL to reach it: "
                     "the starting URLs are on level 0, the pages they link to on level 1, and so on. Pages "
                     "beyond the limit are not downloaded.",
                     levelPage, 0));
  ll->addStretch(1);
  Pages->addWidget(levelPage);

  // 4 Files to download
  auto* filesPage = new QWidget(Pages);
  auto* fl = new QVBoxLayout(filesPage);
  // These two radios have no button group. Qt makes radios with the same parent exclusive, so both
  // must stay direct children of filesPage; the same holds for the radios of the location and
  // finish pages.
  DownloadAllChk = named(new QRadioButton("Download all file types :", filesPage), "DownloadAllChk");
  DownloadAllChk->setChecked(true);
  SkipLoadingChk = named(new QRadioButton("Load only the following file types :", filesPage), "SkipLoadingChk");
  FileTypesPanel = named(new QWidget(filesPage), "FileTypesPanel");
  auto* fp = new QVBoxLayout(FileTypesPanel);
  fp->setContentsMargins(20, 0, 0, 0);
  GraphicsChk = named(new QCheckBox("Graphics (images)", FileTypesPanel), "GraphicsChk");
  GraphicsChk->setChecked(true);
  AudioChk = named(new QCheckBox("Audio (sounds, music)", FileTypesPanel), "AudioChk");
  AudioChk->setChecked(true);
  VideoChk = named(new QCheckBox("Video", FileTypesPanel), "VideoChk");
  ArchiveChk = named(new QCheckBox("Archive (ZIP, RAR, etc)", FileTypesPanel), "ArchiveChk");
  TextChk = named(new QCheckBox("Text  - REQUIRED", FileTypesPanel), "TextChk");
  // The user cannot change this tick, as applyFileTypes keeps the box disabled, so the value set
  // here stands.
  TextChk->setChecked(true);
  for (QCheckBox* c : {GraphicsChk, AudioChk, VideoChk, ArchiveChk, TextChk}) fp->addWidget(c);
  fl->addWidget(DownloadAllChk);
  fl->addWidget(SkipLoadingChk);
  fl->addWidget(FileTypesPanel);
  fl->addStretch(1);
  Pages->addWidget(filesPage);

  // 5 Files location
  auto* locPage = new QWidget(Pages);
  auto* lo = new QVBoxLayout(locPage);
  lo->addWidget(makeNote("Sample starting URL: http://www.example.com/docs/index.html", locPage, 0));
  LoadStartingUrlChk = named(
      new QRadioButton("Load only within the starting URL(s) - images from any location", locPage),
      "LoadStartingUrlChk");
  LoadStartingUrlChk->setChecked(true);
  LoadStartingServerChk = named(
      new QRadioButton("Load only from the starting server(s) - images from any location", locPage),
      "LoadStartingServerChk");
  LoadAnyLocationChk = named(new QRadioButton("Load from any location", locPage), "LoadAnyLocationChk");
  lo->addWidget(LoadStartingUrlChk);
  lo->addWidget(makeNote("Pages below http://www.example.com/docs/ only; images from any server.", locPage));
  lo->addWidget(LoadStartingServerChk);
  lo->addWidget(makeNote("Any page of www.example.com; images from any server.", locPage));
  lo->addWidget(LoadAnyLocationChk);
  lo->addWidget(makeNote("Pages and files of any server the pages link to.", locPage));
  lo->addStretch(1);
  Pages->addWidget(locPage);

  // 6 Finish
  auto* finishPage = new QWidget(Pages);
  auto* nl = new QVBoxLayout(finishPage);
  nl->addWidget(new QLabel("What would you like to do next : ", finishPage));
  DownloadNowChk = named(new QRadioButton("Download the Project now", finishPage), "DownloadNowChk");
  DownloadLaterChk = named(new QRadioButton("Download the Project later", finishPage), "DownloadLaterChk");
  DownloadLaterChk->setChecked(true);
  SetupAdvancedChk = named(new QRadioButton("Setup advanced properties", finishPage), "SetupAdvancedChk");
  nl->addWidget(DownloadNowChk);
  nl->addWidget(DownloadLaterChk);
  nl->addWidget(SetupAdvancedChk);
  nl->addStretch(1);
  Pages->addWidget(finishPage);

  HelpBtn = makeButton("&Help", this, "HelpBtn");
  BackBtn = makeButton("< &Back", this, "BackBtn");
  NextBtn = makeButton("&Next >", this, "NextBtn");
  FinishBtn = makeButton("&Finish", this, "FinishBtn");
  CancelBtn = makeButton("&Cancel", this, "CancelBtn");
  addButtonRow(layout, {HelpBtn}, {BackBtn, NextBtn, FinishBtn, CancelBtn});

  setHelpContext(f11, 203);
  setHelpContext(ProjectUrl, 204);
  setHelpContext(UrlEditor->AddButton, 205);
  setHelpContext(UrlEditor->ChangeBtn, 206);
  setHelpContext(UrlEditor->RemoveButton, 207);
  setHelpContext(ProjectUrlList, 208);

  // Created after the URL page because it is handed that page's editor, title and file name
  // widgets.
  Naming = new ProjectNaming(UrlEditor, ProjectNameEdt, FileNameEdt, this);
  // Asks for the current page at call time, so direct input is allowed on the URL page and nowhere
  // else in the wizard.
  UrlEditor->directInputAllowed = [this] { return page() == pgUrl; };

  // The type boxes matter only with the "only the following" choice, so they are enabled with it.
  // TextChk stays disabled in both modes, which keeps the required type ticked.
  auto applyFileTypes = [this] {
    const bool only = SkipLoadingChk->isChecked();
    FileTypesPanel->setEnabled(only);
    for (QCheckBox* c : {GraphicsChk, AudioChk, VideoChk, ArchiveChk}) c->setEnabled(only);
    TextChk->setEnabled(false);
  };
  // Run once by hand, since toggled reports changes and not the initial state.
  applyFileTypes();
  // Listening to one radio is enough: checking DownloadAllChk unchecks this one, which fires
  // toggled as well.
  connect(SkipLoadingChk, &QRadioButton::toggled, this, applyFileTypes);
  // Mirrors the selected template's text into the read-only box. A cleared selection empties the
  // box; the check also keeps first() from being called on an empty list.
  connect(TemplatesListView, &QListWidget::itemSelectionChanged, this, [this] {
    const auto sel = TemplatesListView->selectedItems();
    TemplateFileName->setText(sel.isEmpty() ? QString() : sel.first()->text());
  });
  connect(FileBrowseAct, &QAction::triggered, this, [this] { chooseFile(); });
  connect(NextBtn, &QPushButton::clicked, this, [this] { next(); });
  connect(BackBtn, &QPushButton::clicked, this, [this] { back(); });
  // commitFolder() runs before accept(), while the dialog is still open, and solely on this path;
  // Cancel and other ways of closing do not call it.
  connect(FinishBtn, &QPushButton::clicked, this, [this] {
    Naming->commitFolder();
    accept();
  });
  // The flag must be set before reject(), because reject() calls done() at once and done() reads
  // the flag to tell this button from Escape or the window's close box.
  connect(CancelBtn, &QPushButton::clicked, this, [this] {
    Cancelling = true;
    reject();
  });
  connect(HelpBtn, &QPushButton::clicked, this, [] { showHelpTopic("HowToCreateNewProject2.html"); });
  resize(520, 440);
  setPage(pgWelcome);
}

// Starts each showing on the welcome page with the download choice taken from StartNow, so the
// owner has to set StartNow and Options before showing the wizard. Level, file type and location
// choices are not touched, so a reused dialog keeps them from the last time.
void TNimbOptionsIntegrationForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (e->spontaneous()) return;  // restored from minimized: not a new showing
  Cancelling = false;
  setPage(pgWelcome);
  (StartNow ? DownloadNowChk : DownloadLaterChk)->setChecked(true);
  // Must come before start(), so that start() works with the options of this showing and not with
  // those of an earlier one.
  Naming->Options = Options;
  Naming->start();
}

// The one place that changes the page, so header and buttons cannot drift from it. p must be a
// valid page number, as it indexes kComments unchecked.
void TNimbOptionsIntegrationForm::setPage(int p) {
  Pages->setCurrentIndex(p);
  Header->setComment(kComments[p]);
  Header->setVisible(p != pgWelcome);
  BackBtn->setEnabled(p > pgWelcome);
  // Back, Next and Cancel are shown up to the location page. On the finish page they give way to
  // Finish, with Help beside it, so from there no button leads back.
  const bool steps = p <= pgLocation;
  BackBtn->setVisible(steps);
  NextBtn->setVisible(steps);
  CancelBtn->setVisible(steps);
  FinishBtn->setVisible(p == pgFinish);
  if (p == pgWelcome) NextBtn->setEnabled(true);
  // Runs at each entry to the page, whether by Next or by Back, so the list reflects the current
  // Templates value every time.
  if (p == pgTemplate) fillTemplates();
  // A URL typed at once goes to its box, not to the button that led here.
  if (p == pgUrl) ProjectUrl->setFocus();
}

// Clears the name after filling, so that a selection change fired during the fill cannot leave a
// stale name. A name picked on an earlier visit is gone too.
void TNimbOptionsIntegrationForm::fillTemplates() {
  fillTemplateList(TemplatesListView, Templates);
  TemplateFileName->clear();
}

// Only the URL page can hold the user back; the others simply advance by one. On the finish page
// this does nothing.
void TNimbOptionsIntegrationForm::next() {
  const int p = page();
  if (p == pgUrl) {
    // Comes before the checks, so that they see the URL list and the file name as this call leaves
    // them.
    Naming->pendingUrlAndTitle();
    ErrorLines errors;
    if (!ProjectUrlList->AllValid())
      errors.add(". No Start URL defined / one or more Start URL's not valid. Please delete or correct the "
                 "invalid URL's (marked in red).",
                 "\n\r");
    if (FileNameEdt->text().isEmpty()) errors.add(". You must select a file name for this download project.");
    if (errors.show("Please correct the following errors")) return;
    // Without templates the wizard jumps from page 1 to page 3. back() has the matching exception
    // and must change together with this one.
    setPage(ShowTemplates ? pgTemplate : pgLevel);
  } else if (p < pgFinish) {
    setPage(p + 1);
  }
}

// Undoes the step that next() took: from the level page it returns to the URL page when templates
// are off, otherwise one page back. On the welcome page it does nothing.
void TNimbOptionsIntegrationForm::back() {
  const int p = page();
  if (p == pgLevel && !ShowTemplates)
    setPage(pgUrl);
  else if (p > pgWelcome)
    setPage(p - 1);
}

// Asks for a file to be written, hence save mode and the overwrite question. The request goes
// through Naming, which holds the file name field, so nothing is written to the field here.
void TNimbOptionsIntegrationForm::chooseFile() {
  FileRequest r;
  r.title = "Save website to";
  r.filter = "Mirravane website document|*.mrv";
  r.defaultSuffix = "mrv";
  r.save = true;
  r.confirmOverwrite = true;
  Naming->chooseFile(this, r);
}

// Asks for confirmation when the wizard is closed with its Cancel button; Escape, the window's
// close box and Finish pass straight through. If the user declines, returning without the base
// call keeps the dialog open on its current page.
void TNimbOptionsIntegrationForm::done(int result) {
  if (result == QDialog::Rejected && Cancelling) {
    // Both Options and its Confirmation may be null; in that case there is no one to ask and the
    // wizard closes without a question.
    if (Options && Options->Confirmation && !Options->Confirmation->ConfirmCloseWizard()) {
      Cancelling = false;  // a later close by other means asks nothing
      return;
    }
  }
  QDialog::done(result);
}
