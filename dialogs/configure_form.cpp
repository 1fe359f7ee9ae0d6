/*
 * Builds the project properties dialog, loads it from the engine's settings and writes it back
 * when the user accepts. The constructor creates the stacked pages and the tree, then calls fill()
 * and after it buildTree(), which reads states that fill() has set. Tree ticks switch controls on
 * the pages and reach the settings only through writeBack(), which done() calls after the start
 * URLs have passed validation. The flags filling_ and buildingTree_ mark the periods when widgets
 * change because of loading, not user input. A separate function at the end reloads the engine's
 * list of deleted links from edited lines.
 */
#include "dialogs/configure_form.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "dialogs/dialog_kit.h"
#include "dialogs/screen_fit.h"
#include "dialogs/page_tree.h"
#include "engine/nimb_download.h"
#include "engine/start_url_requeue.h"
#include "foundation/ansi.h"
#include "foundation/message_dlg.h"
#include "foundation/ui/busy_form.h"

using namespace mv::dlg;

namespace {

// Indexed by page number, so the order has to match the page constants and the stack. Entry 13 is
// blank because that page has no content and no tree node, but it must stay to keep 14 and 15 in
// place.
const PageText kPageTexts[TConfigureForm::kPages] = {
    {"Project - General", "Project name, start Urls and level"},
    {"Project - Threading and resources", "Tune Mirravane to use properly system resources"},
    {"File filters - Archive", "Configure download of archive file types"},
    {"File filters - Audio", "Configure download of audio file types"},
    {"File filters - Images", "Configure download of images file types"},
    {"File filters - Text", "Configure download of text file types"},
    {"File filters - Video", "Configure download of video file types"},
    {"Tags sensibility", "Inner file tags sensibilty"},
    {"URL filters - Server filters", "Server name filters"},
    {"URL filters - Folder filters", "Folder name filters"},
    {"URL filters - File filters", "File name filters"},
    {"Advanced - Links translation", "Links translation"},
    {"Advanced - Password", "HTTP(s), FTP passwords and servers"},
    {"", ""},
    {"Project - Save and security", "Configure password protection and autosave options"},
    {"URL filters - Deleted files", "Files deleted from download"},
};

// What a node's tick stands for.
enum Tick { NoTick = -1, LinkTick = TConfigureForm::kFilters, PasswordsTick };

// One row of the navigation tree. Several rows may share a page number, as a group heading opens
// the same page as one of its children.
struct NodeSpec {
  const char* caption;
  // buildTree() tests this only for null and hangs the node under the latest top-level one, so a
  // child has to follow its own parent in the table.
  const char* parent;  // nullptr: top level
  int page;
  int tick;  // a filter index, LinkTick, PasswordsTick or NoTick
};

// "File Filters" occurs twice, at top level and under "Url Filters", so a caption identifies a
// node only together with its parent. The numbers are positions in kPageTexts: "Save & Security"
// opens page 14, although it is listed third under "Project".
const NodeSpec kNodes[] = {
    {"Project", nullptr, 0, NoTick},
    {"General", "Project", 0, NoTick},
    {"Threading & Resources", "Project", 1, NoTick},
    {"Save & Security", "Project", 14, NoTick},
    {"File Filters", nullptr, 2, NoTick},
    {"Archive", "File Filters", 2, TConfigureForm::Archive},
    {"Audio", "File Filters", 3, TConfigureForm::Audio},
    {"Images", "File Filters", 4, TConfigureForm::Images},
    {"Text", "File Filters", 5, TConfigureForm::Text},
    {"Video", "File Filters", 6, TConfigureForm::Video},
    {"Tags Sensibility", nullptr, 7, NoTick},
    {"Url Filters", nullptr, 15, NoTick},
    {"Deleted files", "Url Filters", 15, NoTick},
    {"Server Filters", "Url Filters", 8, NoTick},
    {"Folder Filters", "Url Filters", 9, NoTick},
    {"File Filters", "Url Filters", 10, NoTick},
    {"Advanced", nullptr, 11, NoTick},
    {"Link Translation", "Advanced", 11, LinkTick},
    {"Passwords", "Advanced", 12, PasswordsTick},
};

// Must differ from kPageRole, because each node stores both its page and its tick kind in column
// 0.
constexpr int kTickRole = Qt::UserRole + 1;

// The position of a text is the numeric value of the thread priority: fill() selects by that value
// and writeBack() casts the index back. Inserting or moving a line would change the meaning of
// stored priorities; index 3 is the normal one.
const char* const kPriorities[] = {
    "The thread executes only when the system is idle. ",
    "The thread's priority is two points below normal.",
    "The thread's priority is one point below normal.",
    "The thread has normal priority.",
    "The thread's priority is one point above normal.",
    "The thread's priority is two points above normal.",
    "The thread gets highest priority.",
};

QSpinBox* spin(QWidget* parent, const char* name, int low, int high) {
  auto* s = new QSpinBox(parent);
  s->setObjectName(name);
  s->setRange(low, high);
  return s;
}

// Empty text gives no lines at all, whereas split alone would give one empty line. Blank lines
// inside the text are kept: "a\n\nb" becomes three entries.
std::vector<std::string> toLines(const QString& text) {
  std::vector<std::string> lines;
  if (text.isEmpty()) return lines;
  for (const QString& line : text.split('\n')) lines.push_back(toAnsi(line));
  return lines;
}

// The way back is not exact: an empty list and a list holding one empty line both become an empty
// string. This is why writeBack() keeps the original lines when the text is unchanged.
QString fromLines(const std::vector<std::string>& lines) {
  QStringList out;
  for (const std::string& line : lines) out << fromAnsi(line);
  return out.join('\n');
}

}  // namespace

TConfigureForm::TConfigureForm(TNimbDownload& Engine, QWidget* Parent) : QDialog(Parent), Engine(Engine) {
  auto* layout = formLayout(this, "ConfigureForm", Header, kPageTexts[0].caption, kPageTexts[0].comment);
  setWindowFlag(Qt::WindowContextHelpButtonHint, true);

  auto* body = new QHBoxLayout;
  body->setContentsMargins(8, 4, 8, 4);
  SelectTree = makePageTree(this, "SelectTree");
  SelectTree->setFixedWidth(150);
  NoteBook = new QStackedWidget(this);
  NoteBook->setObjectName("NoteBook");
  body->addWidget(SelectTree);
  body->addWidget(scrollable(NoteBook), 1);
  layout->addLayout(body, 1);

  // Collects the pages by number so that the later builders and the naming loop can reach them
  // whatever their class.
  std::array<QWidget*, kPages> pages{};
  // Widgets are added in page order, which makes the stack index equal the page number. The tree,
  // the header texts and showPage() all rely on that.
  for (int i = 0; i < kPages; ++i) {
    switch (i) {
      case FILEFILTERSARCHIVE: pages[i] = FilterPages[Archive] = new FileFilterPage("FFAr_", NoteBook); break;
      case FILEFILTERSAUDIO: pages[i] = FilterPages[Audio] = new FileFilterPage("FFAu_", NoteBook); break;
      case FILEFILTERSIMAGES: pages[i] = FilterPages[Images] = new FileFilterPage("FFIm_", NoteBook); break;
      case FILEFILTERSTEXT: pages[i] = FilterPages[Text] = new FileFilterPage("FFTx_", NoteBook); break;
      case FILEFILTERSVIDEO: pages[i] = FilterPages[Video] = new FileFilterPage("FFVd_", NoteBook); break;
      case TAGSSENSIBILITY: pages[i] = Tags = new TagsPage(NoteBook); break;
      case URLFILTERSSERVER: pages[i] = ServerPage = new RulePage(RulePage::Server, NoteBook); break;
      case URLFILTERSDIRECTORY: pages[i] = FolderPage = new RulePage(RulePage::Directory, NoteBook); break;
      case URLFILTERFILE: pages[i] = FilePage = new RulePage(RulePage::File, NoteBook); break;
      case ADVANCEDLINKTRANSLATION: pages[i] = LinkPage = new LinkTranslationPage(NoteBook); break;
      case ADVANCEDPASSWORDS: pages[i] = PasswordPage = new PasswordsPage(filling_, NoteBook); break;
      // Plain widgets for the four pages that are laid out by the builders below, and for page 13,
      // which stays blank.
      default: pages[i] = new QWidget(NoteBook); break;
    }
    NoteBook->addWidget(pages[i]);
  }
  buildGeneralPage(pages[PROJECTGENERAL]);
  buildSystemPage(pages[PROJECTSYSTEMPERFORMANCE]);
  buildSecurityPage(pages[GENERALAUTOSAVE]);
  buildDeletedPage(pages[DELETEDLINKS]);
  // Object names in page order, with an empty one at 13. They are listed apart from the page
  // texts, so a new page needs an entry in both tables.
  static const char* const pageNames[kPages] = {
      "PROJECTGENERAL",   "PROJECTSYSTEMPERFORMANCE", "FILEFILTERSARCHIVE",  "FILEFILTERSAUDIO",
      "FILEFILTERSIMAGES", "FILEFILTERSTEXT",         "FILEFILTERSVIDEO",    "TAGSSENSIBILITY",
      "URLFILTERSSERVER", "URLFILTERSDIRECTORY",      "URLFILTERFILE",       "ADVANCEDLINKTRANSLATION",
      "ADVANCEDPASSWORDS", "",                        "GENERALAUTOSAVE",     "DELETEDLINKS"};
  for (int i = 0; i < kPages; ++i) pages[i]->setObjectName(pageNames[i]);

  OkBtn = makeButton("&OK", this, "OkBtn");
  OkBtn->setDefault(true);
  CancelBtn = makeButton("&Cancel", this, "CancelBtn");
  HelpBtn = makeButton("&Help", this, "HelpBtn");
  addButtonRow(layout, {}, {OkBtn, CancelBtn, HelpBtn});

  // accept() and reject() both end in the overridden done(), where an accepted dialog may still be
  // kept open.
  connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(HelpBtn, &QPushButton::clicked, this, [] { showHelpTopic("Properties.html"); });
  // Ties the header to the stack itself, so the title also follows page changes that do not come
  // from the tree. The range check covers index -1, which the stack reports when it has no page.
  connect(NoteBook, &QStackedWidget::currentChanged, this, [this](int page) {
    if (page >= 0 && page < kPages) {
      Header->setTitle(kPageTexts[page].caption);
      Header->setComment(kPageTexts[page].comment);
    }
  });
  // The item is null when the tree loses its current node, for instance when it is cleared.
  connect(SelectTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (item) showPage(item->data(0, kPageRole).toInt());
  });
  connect(SelectTree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { nodeToggled(item); });

  // The order matters: buildTree() takes the link and password ticks from the enabled state of
  // their groups, so the pages must be filled first.
  fill();
  buildTree();
  showPage(PROJECTGENERAL);
  // 535 by 418 is the least starting size. A larger size hint wins in either direction, and the
  // result is then fitted to the screen.
  resize(std::max(535, sizeHint().width()), std::max(418, sizeHint().height()));
  keepOnScreen(this);
}

// The URL widgets belong to the UrlListEditor. The PG_ members are shortcuts to its parts, renamed
// so that they can be found under this dialog's names.
void TConfigureForm::buildGeneralPage(QWidget* page) {
  auto* layout = new QGridLayout(page);
  layout->addWidget(new QLabel("Project name", page), 0, 0);
  PG_ProjectName = named(new QLineEdit(page), "PG_ProjectName");
  layout->addWidget(PG_ProjectName, 1, 0);
  layout->addWidget(new QLabel("Level", page), 0, 1);
  PG_LevelLimitSpin = spin(page, "PG_LevelLimitSpin", 0, 100);
  layout->addWidget(PG_LevelLimitSpin, 1, 1);

  auto* urls = new QGroupBox("Start Url(s)", page);
  auto* ul = new QVBoxLayout(urls);
  PG_BaseUrlEditor = named(new UrlListEditor(urls), "PG_BaseUrlEditor");
  PG_BaseUrl = PG_BaseUrlEditor->UrlEdt;
  PG_BaseUrl->setObjectName("PG_BaseUrl");
  PG_BaseUrlAdd = PG_BaseUrlEditor->AddButton;
  PG_BaseUrlAdd->setObjectName("PG_BaseUrlAdd");
  PG_ChangeBtn = PG_BaseUrlEditor->ChangeBtn;
  PG_ChangeBtn->setObjectName("PG_ChangeBtn");
  PG_BaseUrlRemove = PG_BaseUrlEditor->RemoveButton;
  PG_BaseUrlRemove->setObjectName("PG_BaseUrlRemove");
  PG_BaseUrlList = PG_BaseUrlEditor->UrlList;
  PG_BaseUrlList->setObjectName("PG_BaseUrlList");
  QFont link = PG_BaseUrl->font();
  link.setUnderline(true);
  PG_BaseUrl->setFont(link);
  PG_BaseUrl->setStyleSheet("color: blue");
  // The editor cannot know which page is in front, so it gets a condition that holds only while
  // the general page is the current one.
  PG_BaseUrlEditor->directInputAllowed = [this] { return NoteBook->currentIndex() == PROJECTGENERAL; };
  auto* f11 = new QLabel(urls);
  setPlainText(f11, "(Press F11 for direct input mode)");
  QFont bold = f11->font();
  bold.setBold(true);
  f11->setFont(bold);
  f11->setStyleSheet("color: green");
  ul->addWidget(PG_BaseUrlEditor, 1);
  ul->addWidget(f11);
  layout->addWidget(urls, 2, 0, 1, 2);

  auto* description = new QGroupBox("&Description", page);
  auto* dl = new QVBoxLayout(description);
  PG_Description = named(new QPlainTextEdit(description), "PG_Description");
  PG_Description->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  dl->addWidget(PG_Description);
  layout->addWidget(description, 3, 0, 1, 2);
  // Spare height is shared two to one between the URL group and the description.
  layout->setRowStretch(2, 2);
  layout->setRowStretch(3, 1);
  connect(PG_Description, &QPlainTextEdit::textChanged, this, [this] { limitDescription(); });
}

// The limits given to the spin boxes here are repeated in the setSpin() calls of fill(), so the
// two places have to be changed together.
void TConfigureForm::buildSystemPage(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  auto* threads = new QGroupBox("Threads Parameters", page);
  auto* tl = new QGridLayout(threads);
  PS_ProcessPriority = named(new QComboBox(threads), "PS_ProcessPriority");
  for (const char* text : kPriorities) PS_ProcessPriority->addItem(text);
  PS_ThreadsNumberSpin = spin(threads, "PS_ThreadsNumberSpin", 1, 100);
  tl->addWidget(new QLabel("Process Priority", threads), 0, 0);
  tl->addWidget(PS_ProcessPriority, 0, 1, 1, 2);
  tl->addWidget(new QLabel("Threads Number", threads), 1, 0);
  tl->addWidget(PS_ThreadsNumberSpin, 1, 1);
  layout->addWidget(threads);

  auto* advanced = new QGroupBox("Advanced", page);
  auto* al = new QGridLayout(advanced);
  PS_ConnectionTimeOutSpin = spin(advanced, "PS_ConnectionTimeOutSpin", 30, 300);
  // The step affects the arrows and not typed input: from 30 the arrows go to 40, but 35 can still
  // be entered.
  PS_ConnectionTimeOutSpin->setSingleStep(10);
  PS_RetriesOnFailedSpin = spin(advanced, "PS_RetriesOnFailedSpin", 0, 10);
  PS_BuildIgnoredList = named(new QCheckBox("Build Ignored Links List", advanced), "PS_BuildIgnoredList");
  PS_BuildEmailList = named(new QCheckBox("Build Emails List", advanced), "PS_BuildEmailList");
  al->addWidget(new QLabel("Connection Timeout", advanced), 0, 0);
  al->addWidget(PS_ConnectionTimeOutSpin, 0, 1);
  al->addWidget(new QLabel("sec", advanced), 0, 2);
  al->addWidget(new QLabel("Retries on Failed", advanced), 1, 0);
  al->addWidget(PS_RetriesOnFailedSpin, 1, 1);
  al->addWidget(PS_BuildIgnoredList, 2, 0, 1, 3);
  al->addWidget(PS_BuildEmailList, 3, 0, 1, 3);
  layout->addWidget(advanced);
  layout->addStretch(1);
}

// Lays out the autosave and password groups. Each has a check box that governs the fields
// belonging to it.
void TConfigureForm::buildSecurityPage(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  auto* autosave = new QGroupBox("Autosave ", page);
  auto* al = new QGridLayout(autosave);
  GP_AutoSaveChk = named(new QCheckBox("Enable Autosave", autosave), "GP_AutoSaveChk");
  GP_AutoSaveSpin = spin(autosave, "GP_AutoSaveSpin", 1, 60);
  PG_ShowConfirmationChk =
      named(new QCheckBox("&Show confirmation dialog before save", autosave), "PG_ShowConfirmationChk");
  al->addWidget(GP_AutoSaveChk, 0, 0, 1, 3);
  al->addWidget(new QLabel("Interval ", autosave), 1, 0);
  al->addWidget(GP_AutoSaveSpin, 1, 1);
  al->addWidget(new QLabel("(minutes)", autosave), 1, 2);
  al->addWidget(PG_ShowConfirmationChk, 2, 0, 1, 3);
  layout->addWidget(autosave);

  auto* protection = new QGroupBox("Password Protection", page);
  auto* pl = new QVBoxLayout(protection);
  pl->addWidget(makeNote("Use this option if you want to protect you web archive using a password. To open the "
                         "web archive you have to use selected password.",
                         protection, 0));
  PassChk = named(new QCheckBox("Password protect web archive", protection), "PassChk");
  PassEdt = named(new QLineEdit(protection), "PassEdt");
  PassEdt->setEchoMode(QLineEdit::Password);
  pl->addWidget(PassChk);
  pl->addWidget(new QLabel("Type the password :", protection));
  pl->addWidget(PassEdt);
  pl->addWidget(makeNote("(Please save the document in order to apply the password protection setting.)",
                         protection, 0));
  layout->addWidget(protection);
  layout->addStretch(1);

  // clicked is emitted for clicks and not for setChecked(), so loading does not run these rules.
  // fill() therefore has to apply both itself.
  connect(GP_AutoSaveChk, &QCheckBox::clicked, this, [this] { autoSaveRule(); });
  connect(PassChk, &QCheckBox::clicked, this, [this] { PassEdt->setEnabled(PassChk->isChecked()); });
}

void TConfigureForm::buildDeletedPage(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  auto* group = new QGroupBox("Skip the following files while downloading", page);
  auto* gl = new QVBoxLayout(group);
  gl->addWidget(makeNote("List of files that will be ignored when downloading. It contains the full name of the "
                         "files. Also deleted files goes in this list to avoid downloading a deleted file again.",
                         group, 0));
  DeletedMemo = named(new QPlainTextEdit(group), "DeletedMemo");
  // Without wrapping, one visible line is one entry, which matches how DeletedLines() splits the
  // text.
  DeletedMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  DeletedMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  DeletedMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  gl->addWidget(DeletedMemo, 1);
  layout->addWidget(group);
  // Also fires when fill() loads the text, which is why fill() resets the flag as its last step.
  connect(DeletedMemo, &QPlainTextEdit::textChanged, this, [this] { deletedChanged_ = true; });
}

// Loads every page from the engine's settings. Nothing is written to the engine here, so a
// cancelled dialog leaves the settings as they were.
void TConfigureForm::fill() {
  mv::ProjectSettings& s = Engine.Settings();
  filling_ = true;

  PG_ProjectName->setText(fromAnsi(s.General.ProjectName()));
  QStringList urls;
  for (const std::string& url : s.General.BaseURL()) urls << fromAnsi(url);
  {
    // Keeps the list silent while its rows are replaced. The editor is then brought up to date by
    // the single selectionChanged() call below.
    QSignalBlocker block(PG_BaseUrlList);
    PG_BaseUrlList->setUrls(urls);
  }
  PG_BaseUrlEditor->selectionChanged();
  setSpin(PG_LevelLimitSpin, 0, 100, s.General.LevelLimit());
  // Both the stored lines and the text made from them are kept, so writeBack() can tell an edited
  // description from one that was merely shown.
  description_ = s.General.Description();
  descriptionText_ = fromLines(description_);
  // Has to be set before setPlainText(), whose textChanged signal runs limitDescription(). A
  // stored text longer than the usual limit raises it: with a limit of 100 and 130 stored
  // characters, the user may keep 130 but not go beyond.
  descriptionLimit_ = std::max<int>(kDescriptionLength, descriptionText_.size());
  PG_Description->setPlainText(descriptionText_);
  const std::string password = s.General.Password();
  // There is no separate flag for protection: a password that is not empty means it is on.
  PassChk->setChecked(!password.empty());
  PassEdt->setText(fromAnsi(password));
  PassEdt->setEnabled(PassChk->isChecked());

  PS_ProcessPriority->setCurrentIndex(int(s.System.ThreadsPriority()));
  setSpin(PS_ThreadsNumberSpin, 1, 100, s.System.ThreadsCount());
  setSpin(PS_ConnectionTimeOutSpin, 30, 300, s.System.ConnectionTimeout());
  setSpin(PS_RetriesOnFailedSpin, 0, 10, s.System.RetriesOnFailed());
  PS_BuildIgnoredList->setChecked(s.System.BuildIgnored());
  PS_BuildEmailList->setChecked(s.System.BuildEmails());

  FilterPages[Archive]->fill(s.FilterArchiveFiles);
  FilterPages[Audio]->fill(s.FilterAudioFiles);
  FilterPages[Images]->fill(s.FilterImagesFiles);
  FilterPages[Text]->fill(s.FilterTextFiles);
  FilterPages[Video]->fill(s.FilterVideoFiles);
  Tags->fill(s.TagsRecognition);
  FolderPage->fill(s.DirectoryRules);
  FilePage->fill(s.FileRules);
  ServerPage->fill(s.ServerRules);

  GP_AutoSaveChk->setChecked(s.AutoSave.Enabled());
  setSpin(GP_AutoSaveSpin, 1, 60, s.AutoSave.Interval());
  PG_ShowConfirmationChk->setChecked(s.AutoSave.Confirmation());
  // Needed because setting the box in code emits no click, and the interval and confirmation
  // fields would otherwise keep their old enabled state.
  autoSaveRule();

  PasswordPage->fill(s.Passwords);
  LinkPage->fill(s.LinksTranslation);
  filling_ = false;

  QStringList deleted;
  for (const std::u16string& url : Engine.Deleted.GetNames(2)) deleted << QString::fromStdU16String(url);
  DeletedMemo->setPlainText(deleted.join('\n'));
  // Must come after setPlainText(), which has just set the flag through textChanged. From here on
  // a true value means the memo has changed since loading.
  deletedChanged_ = false;
}

// Rebuilds the tree from kNodes and takes the ticks from the filled pages and the settings. It can
// run again, since it clears the old nodes first.
void TConfigureForm::buildTree() {
  // Every setData(), setFlags() and setCheckState() below can emit itemChanged. The flag makes
  // nodeToggled() ignore them until the tree is complete.
  buildingTree_ = true;
  SelectTree->clear();
  QTreeWidgetItem* top = nullptr;
  for (const NodeSpec& spec : kNodes) {
    QTreeWidgetItem* item = addPageNode(SelectTree, spec.parent ? top : nullptr, spec.caption, spec.page);
    if (!spec.parent) top = item;
    item->setData(0, kTickRole, spec.tick);
    // Replaces the default flags, which include user checking, so nodes without a tick cannot be
    // toggled. The nodes with a tick get that flag back below.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    if (spec.tick == NoTick) continue;
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    bool on = false;
    // Asks for the group's state relative to its page, so a disabled dialog or parent further up
    // does not make the tick look off.
    if (spec.tick == LinkTick) on = LinkPage->AdvLnk->isEnabledTo(LinkPage);
    else if (spec.tick == PasswordsTick) on = PasswordPage->AdvPassGroup1->isEnabledTo(PasswordPage);
    else on = Engine.Settings().FiltersByPosition()[spec.tick]->Download();
    item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
  }
  // nodeToggled() is muted during the build, so the filter pages have to be told their download
  // state directly.
  for (int i = 0; i < kFilters; ++i)
    FilterPages[i]->setDownloads(Engine.Settings().FiltersByPosition()[i]->Download());
  GP_AutoSaveChk->setChecked(Engine.Settings().AutoSave.Enabled());
  finishPageTree(SelectTree);
  buildingTree_ = false;
}

// The parent caption separates nodes that share a caption, such as the two named "File Filters".
QTreeWidgetItem* TConfigureForm::node(const QString& Caption, const QString& ParentCaption) const {
  return findPageNode(SelectTree, Caption, ParentCaption);
}

// Passes a changed tick on to the page it stands for: a group is enabled or disabled, or a filter
// page gets a new download state. The engine's settings are untouched until OK.
void TConfigureForm::nodeToggled(QTreeWidgetItem* item) {
  if (buildingTree_) return;
  const int tick = item->data(0, kTickRole).toInt();
  // Must come before the last branch, where the tick is used as an array index and NoTick would be
  // -1.
  if (tick == NoTick) return;
  const bool on = item->checkState(0) == Qt::Checked;
  if (tick == LinkTick) LinkPage->AdvLnk->setEnabled(on);
  else if (tick == PasswordsTick) PasswordPage->AdvPassGroup1->setEnabled(on);
  else FilterPages[tick]->setDownloads(on);
}

// Ignores numbers outside the table, which is indexed here. It does not move the tree's selection,
// so callers that want both in step set the current node themselves.
void TConfigureForm::showPage(int Page) {
  if (Page >= 0 && Page < kPages) showBookPage(NoteBook, Header, kPageTexts[Page], Page);
}

void TConfigureForm::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // Spontaneous show events come from the window system, as when a minimised window is restored,
  // and must not reset the selection.
  if (Event->spontaneous()) return;
  const int page = NoteBook->currentIndex();
  // Stops at the first node with the current page, and a parent comes before its children: for
  // page 0 that is "Project" and not "General".
  QTreeWidgetItemIterator it(SelectTree);
  for (; *it; ++it) {
    if ((*it)->data(0, kPageRole).toInt() != page) continue;
    // With the tree's signals blocked, selecting the node does not run the page handler.
    // showPage() is called once after the loop instead, even if no node matched.
    QSignalBlocker block(SelectTree);
    SelectTree->setCurrentItem(*it);
    break;
  }
  showPage(page);
}

// The interval and the confirmation only matter with autosave on. Disabling them leaves their
// values, and writeBack() still stores them.
void TConfigureForm::autoSaveRule() {
  GP_AutoSaveSpin->setEnabled(GP_AutoSaveChk->isChecked());
  PG_ShowConfirmationChk->setEnabled(GP_AutoSaveChk->isChecked());
}

void TConfigureForm::limitDescription() {
  // characterCount() includes the closing paragraph separator, hence the minus one. With a limit
  // of 100 and 105 characters typed, the count is 106 and the last five are cut. Removing them
  // fires textChanged again, but that call returns here because the length now equals the limit.
  if (PG_Description->document()->characterCount() - 1 <= descriptionLimit_) return;
  QTextCursor cursor(PG_Description->document());
  cursor.setPosition(descriptionLimit_);
  cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
}

// An empty memo gives a list with one empty string, not an empty list. Lines are returned as
// typed, without trimming.
QStringList TConfigureForm::DeletedLines() const { return DeletedMemo->toPlainText().split('\n'); }

// Every way of closing with a result passes through here. Any result other than Accepted skips
// validation and writing.
void TConfigureForm::done(int Result) {
  if (Result == Accepted) {
    // Checked before anything is written, so a refused OK leaves the settings unchanged.
    if (!PG_BaseUrlList->AllValid()) {
      SelectTree->setCurrentItem(node("General", "Project"));
      // Setting the current node turns the page only if that node was not current already. This
      // call covers the case where it was, while another page is in front.
      showPage(PROJECTGENERAL);
      ShowMessageDlg(
          "You have entered an invalid start url. Please go back and make the necessary changes.", mv::mtError,
          mv::mbOk, 0, "Invalid Start URL(s)");
      // Returning without QDialog::done() keeps the dialog open with all entries intact.
      return;
    }
    writeBack();
  }
  QDialog::done(Result);
}

// Copies the pages into the settings, the mirror of fill(). The deleted-files memo has no step
// here; its text is available through DeletedLines().
void TConfigureForm::writeBack() {
  mv::ProjectSettings& s = Engine.Settings();
  s.General.SetProjectName(toAnsi(PG_ProjectName->text()));
  std::vector<std::string> urls;
  for (const QString& url : PG_BaseUrlList->urls()) urls.push_back(toAnsi(url));
  s.General.SetBaseURL(urls);
  // During a running download the new list alone is not enough, so every URL is offered to the
  // engine as well, after SetBaseURL() has stored them all.
  if (Engine.State() == edsDownload) {
    for (const std::string& url : urls) {
      // The try block sits inside the loop so that one URL that throws does not keep the following
      // ones from being offered.
      try {
        (void)mv::offerStartUrl(Engine, url);
      } catch (const std::exception&) {
        // the write-back refuses nothing: the URL waits for the next start
      }
    }
  }
  s.General.SetLevelLimit(PG_LevelLimitSpin->value());
  const QString description = PG_Description->toPlainText();
  // An untouched description goes back as the original lines, not as converted text. A stored list
  // with one empty line is shown as "" and would otherwise return as an empty list.
  s.General.SetDescription(description == descriptionText_ ? description_ : toLines(description));
  // Unticking the box clears the stored password even if the edit still holds text. A ticked box
  // with a blank edit also stores an empty one, which fill() will read as no protection.
  s.General.SetPassword(PassChk->isChecked() ? toAnsi(PassEdt->text()) : std::string());

  // currentIndex() is -1 when nothing is selected, so it is raised to 0, the first priority,
  // before the cast.
  s.System.SetThreadsPriority(TThreadPriority(std::max(0, PS_ProcessPriority->currentIndex())));
  s.System.SetThreadsCount(PS_ThreadsNumberSpin->value());
  s.System.SetConnectionTimeout(PS_ConnectionTimeOutSpin->value());
  s.System.SetRetriesOnFailed(uint8_t(PS_RetriesOnFailedSpin->value()));
  s.System.SetBuildIgnored(PS_BuildIgnoredList->isChecked());
  s.System.SetBuildEmails(PS_BuildEmailList->isChecked());

  s.AutoSave.SetInterval(GP_AutoSaveSpin->value());
  s.AutoSave.SetConfirmation(PG_ShowConfirmationChk->isChecked());
  s.AutoSave.SetEnabled(GP_AutoSaveChk->isChecked());

  FilterPages[Archive]->store(s.FilterArchiveFiles);
  FilterPages[Audio]->store(s.FilterAudioFiles);
  FilterPages[Images]->store(s.FilterImagesFiles);
  FilterPages[Text]->store(s.FilterTextFiles);
  FilterPages[Video]->store(s.FilterVideoFiles);
  Tags->store(s.TagsRecognition);
  FolderPage->store(s.DirectoryRules);
  FilePage->store(s.FileRules);
  ServerPage->store(s.ServerRules);

  PasswordPage->store(s.Passwords);
  LinkPage->store(s.LinksTranslation);
}

namespace mv::dlg {

// Replaces the engine's deleted links with the given lines, trimmed and converted to UTF-16. Blank
// lines are passed on as empty strings, not filtered out here.
void reloadDeletedLinks(TNimbDownload& Engine, const QStringList& Lines) {
  std::vector<std::u16string> urls;
  for (const QString& line : Lines) urls.push_back(line.trimmed().toStdU16String());
  ShowBusy(true);
  try {
    // LoadFromStrings clears the list itself, and leaves it whole when a line
    // cannot be read.
    Engine.Deleted.LoadFromStrings(urls, u"", 0);
  } catch (...) {
    // The busy state has to end on failure too. The exception is then passed on, so the caller
    // must be ready to handle it.
    ShowBusy(false);
    throw;
  }
  ShowBusy(false);
}

}  // namespace mv::dlg
