/*
 * Builds the property pages for file-type filters, tag recognition and URL rules, and moves values
 * between their controls and the engine's settings objects. A page's fill() loads the controls and
 * its store() writes them back, with keyword and extension lists passing through CheckListEdit and
 * a temporary TCheckStrings. What the user may touch is worked out by small rule methods that run
 * again when a mode, a tick or the panel changes. Disabling a control doesn't clear it, so values
 * behind an inactive mode are still stored. Several lists rely on their row or index order
 * matching an engine enum or the order of stacked pages.
 */
#include "dialogs/configure_filter_pages.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "dialogs/dialog_kit.h"
#include "engine/file_filters.h"
#include "engine/rules.h"
#include "engine/settings_groups.h"
#include "foundation/ansi.h"
#include "foundation/check_strings.h"

namespace mv::dlg {

// Settings text is 8-bit while Qt holds Unicode, so text is converted through UTF-8 here on its
// way in and by toAnsi() on its way out.
QString fromAnsi(const std::string& text) { return QString::fromStdString(ansiToUtf8(text)); }

std::string toAnsi(const QString& text) { return utf8ToAnsi(text.toStdString()); }

void setSpin(QSpinBox* Spin, int Low, int High, int Value) {
  // The range must be set before the value, since a spin box clamps to its current range. With 0,
  // 100 and a stored 250 the range becomes 0 to 250 and 250 survives; a later call with 40 brings
  // it back to 0 to 100.
  Spin->setRange(std::min(Low, Value), std::max(High, Value));
  Spin->setValue(Value);
}

QListWidgetItem* addCheckRow(QListWidget* List, const QString& Text, bool Checked) {
  // Constructing the item with the list as its parent appends it, and the list then owns it.
  auto* item = new QListWidgetItem(Text, List);
  // The editable flag is left out, so a row's text can't be edited in place and changes go through
  // the edit, where blanks are refused.
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  item->setCheckState(Checked ? Qt::Checked : Qt::Unchecked);
  return item;
}

namespace {

QPushButton* button(const QString& text, QWidget* parent, const QString& name) {
  auto* b = makeButton(text, parent, "");
  b->setObjectName(name);
  return b;
}

}  // namespace

// --- CheckListEdit ---

CheckListEdit::CheckListEdit(QLineEdit* Edit, QListWidget* List, QPushButton* Add, QPushButton* Change,
                             QPushButton* Remove, const QString& BlankText, QObject* Parent)
    : QObject(Parent), Edit(Edit), List(List), AddBtn(Add), ChangeBtn(Change), RemoveBtn(Remove),
      blankText_(BlankText) {
  List->setSelectionMode(QAbstractItemView::SingleSelection);
  // Selection drives the edit and the buttons, so code that alters the list either lets this
  // signal through or blocks it and calls selectionChanged() itself.
  connect(List, &QListWidget::itemSelectionChanged, this, [this] { selectionChanged(); });
  connect(AddBtn, &QPushButton::clicked, this, [this] { add(); });
  connect(ChangeBtn, &QPushButton::clicked, this, [this] { change(); });
  connect(RemoveBtn, &QPushButton::clicked, this, [this] { remove(); });
  // Nothing is selected yet, so this starts with an empty edit and with Change and Remove
  // disabled.
  selectionChanged();
}

void CheckListEdit::fill(const TCheckStrings& Source) {
  // Blocked so that clearing a list with a selected row doesn't update the edit halfway; the call
  // at the end does it once, on the finished list.
  QSignalBlocker block(List);
  List->clear();
  for (int i = 0; i < Source.Count(); ++i)
    addCheckRow(List, fromAnsi(Source.Items(i)->Value), Source.Items(i)->Checked);
  selectionChanged();
}

void CheckListEdit::store(TCheckStrings& Dest) const {
  // Dest is emptied first, so the list replaces its content, in row order. An empty list leaves
  // Dest empty.
  Dest.Clear();
  for (int i = 0; i < List->count(); ++i) {
    TCheckString* s = Dest.Add();
    s->Value = toAnsi(List->item(i)->text());
    s->Checked = List->item(i)->checkState() == Qt::Checked;
  }
}

int CheckListEdit::selectedRow() const {
  // Asks for the selection and not the current row, because a list can have a current row that
  // isn't selected.
  const auto sel = List->selectedItems();
  return sel.isEmpty() ? -1 : List->row(sel.first());
}

void CheckListEdit::selectionChanged() {
  const int row = selectedRow();
  Edit->setText(row < 0 ? QString() : List->item(row)->text());
  // Both buttons act on a selected row, so they need one as well as an active list.
  ChangeBtn->setEnabled(active_ && row >= 0);
  RemoveBtn->setEnabled(active_ && row >= 0);
}

void CheckListEdit::clearSelection() {
  {
    QSignalBlocker block(List);
    List->clearSelection();
    // The current row is dropped together with the selection, so keyboard focus doesn't keep
    // pointing at the old row.
    List->setCurrentRow(-1);
  }
  selectionChanged();
}

bool CheckListEdit::add() {
  if (Edit->text().isEmpty()) {
    showMissingField(Edit, blankText_);
    return false;
  }
  // The text has to be read before clearSelection(), which empties the edit for the next entry.
  // Duplicates aren't checked for: adding the same text twice gives two rows.
  addCheckRow(List, Edit->text(), true);
  clearSelection();
  return true;
}

bool CheckListEdit::change() {
  const int row = selectedRow();
  // Without a selected row there is nothing to replace, and this returns without a balloon; the
  // balloon is for blank text.
  if (row < 0) return false;
  if (Edit->text().isEmpty()) {
    showMissingField(Edit, blankText_);
    return false;
  }
  // Changing the text leaves the row selected and its tick as it was.
  List->item(row)->setText(Edit->text());
  return true;
}

void CheckListEdit::remove() {
  const int row = selectedRow();
  if (row >= 0) {
    // Taking out the selected row can move the selection to a neighbour. That signal is held back,
    // and clearSelection() then leaves no row selected.
    QSignalBlocker block(List);
    // takeItem() hands the item over to the caller, so it has to be deleted here.
    delete List->takeItem(row);
  }
  clearSelection();
}

void CheckListEdit::setActive(bool On) {
  // Set before selectionChanged() runs, which reads it to decide on Change and Remove. That call
  // also rewrites the edit from the selected row.
  active_ = On;
  List->setEnabled(On);
  Edit->setEnabled(On);
  AddBtn->setEnabled(On);
  selectionChanged();
}

// --- FileFilterPage ---

FileFilterPage::FileFilterPage(const QString& Prefix, QWidget* Parent) : QWidget(Parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // All the controls sit on this inner panel, so it can be disabled while the page itself stays
  // enabled; its state also serves as the filter's download flag.
  Panel = named(new QWidget(this), Prefix + "Panel");
  outer->addWidget(Panel);
  auto* layout = new QVBoxLayout(Panel);

  auto* locations = new QGroupBox("Locations", Panel);
  auto* ll = new QVBoxLayout(locations);
  Location = named(new QComboBox(locations), Prefix + "Location");
  // fill() and store() cast between this index and TFileFiltersLocation, so the entries must stay
  // in the enum's order.
  Location->addItems({"Load only from starting server (using Folder and File filters)",
                      "Load only from starting directory (using File filters)",
                      "Load from any site (using Servers and File filters)"});
  ll->addWidget(Location);
  layout->addWidget(locations);

  auto* sizes = new QGroupBox("Sizes", Panel);
  auto* sl = new QGridLayout(sizes);
  LoadAllSizes = named(new QRadioButton("Load all sizes", sizes), Prefix + "LoadAllSizes");
  LoadOnlySelected = named(new QRadioButton("Load only selected files sizes", sizes), Prefix + "LoadOnlySelected");
  MinSizeCheck = named(new QCheckBox("Minimun Size", sizes), Prefix + "MinSizeCheck");
  MinSizeSpin = named(new QSpinBox(sizes), Prefix + "MinSizeSpin");
  MaxSizeCheck = named(new QCheckBox("Maximum Size", sizes), Prefix + "MaxSizeCheck");
  MaxSizeSpin = named(new QSpinBox(sizes), Prefix + "MaxSizeSpin");
  for (QSpinBox* s : {MinSizeSpin, MaxSizeSpin}) s->setRange(0, 100);
  sl->addWidget(LoadAllSizes, 0, 0);
  sl->addWidget(LoadOnlySelected, 1, 0);
  sl->addWidget(MinSizeCheck, 0, 1);
  sl->addWidget(MinSizeSpin, 0, 2);
  sl->addWidget(new QLabel("Kb", sizes), 0, 3);
  sl->addWidget(MaxSizeCheck, 1, 1);
  sl->addWidget(MaxSizeSpin, 1, 2);
  sl->addWidget(new QLabel("Kb", sizes), 1, 3);
  layout->addWidget(sizes);

  auto* exts = new QGroupBox("Extensions", Panel);
  auto* el = new QGridLayout(exts);
  AllFilesExt = named(new QRadioButton("Load all files listed below", exts), Prefix + "AllFilesExt");
  SelectedFilesExt = named(new QRadioButton("Load only selected files types", exts), Prefix + "SelectedFilesExt");
  ExtListBox = named(new QListWidget(exts), Prefix + "ExtListBox");
  Edit = named(new QLineEdit(exts), Prefix + "Edit");
  Add = button("<< &Add", exts, Prefix + "Add");
  Change = button("&Change", exts, Prefix + "Change");
  Rem = button("&Remove >>", exts, Prefix + "Rem");
  el->addWidget(AllFilesExt, 0, 0);
  el->addWidget(SelectedFilesExt, 0, 1);
  el->addWidget(ExtListBox, 1, 0, 5, 1);
  // The list spans rows 1 to 5 and the spare height goes to the empty row 5, which keeps the edit
  // and the buttons together at the top.
  el->setRowStretch(5, 1);
  el->addWidget(Edit, 1, 1);
  el->addWidget(Add, 2, 1);
  el->addWidget(Change, 3, 1);
  el->addWidget(Rem, 4, 1);
  layout->addWidget(exts, 1);

  // Each pair is a group of its own: they share one parent.
  for (auto pair : {std::pair{LoadAllSizes, LoadOnlySelected}, std::pair{AllFilesExt, SelectedFilesExt}}) {
    auto* g = new QButtonGroup(this);
    g->addButton(pair.first);
    g->addButton(pair.second);
  }

  Extensions = new CheckListEdit(Edit, ExtListBox, Add, Change, Rem, "The file extension can't be blank !", this);
  // clicked is sent for the user's clicks but not for setChecked(), so fill() has to call
  // sizeChecksRule() itself.
  connect(LoadAllSizes, &QRadioButton::clicked, this, [this] { sizeChecksRule(); });
  connect(LoadOnlySelected, &QRadioButton::clicked, this, [this] { sizeChecksRule(); });
  // A disabled box can't be clicked, so the size mode and the panel needn't be tested again here.
  connect(MinSizeCheck, &QCheckBox::clicked, this, [this] { MinSizeSpin->setEnabled(MinSizeCheck->isChecked()); });
  connect(MaxSizeCheck, &QCheckBox::clicked, this, [this] { MaxSizeSpin->setEnabled(MaxSizeCheck->isChecked()); });
}

void FileFilterPage::fill(const TNimbFileFilters& Filter) {
  Location->setCurrentIndex(int(Filter.FileLocation()));
  (Filter.FileSizeUsage() == ffsAll ? LoadAllSizes : LoadOnlySelected)->setChecked(true);
  sizeChecksRule();
  const TNimbFileSize minSize = Filter.FileMinSize(), maxSize = Filter.FileMaxSize();
  MinSizeCheck->setChecked(minSize.Enabled);
  // A stored size above 100 widens the spin box, so opening and saving the page doesn't cut it
  // down.
  setSpin(MinSizeSpin, 0, 100, minSize.Size);
  MaxSizeCheck->setChecked(maxSize.Enabled);
  setSpin(MaxSizeSpin, 0, 100, maxSize.Size);
  (Filter.FileExtensionsUsage() == ffeAll ? AllFilesExt : SelectedFilesExt)->setChecked(true);
  TCheckStrings exts;
  Filter.GetFileExtensions(exts);
  Extensions->fill(exts);
}

void FileFilterPage::store(TNimbFileFilters& Filter) const {
  // The combo box reports -1 when nothing is selected; that is stored as the first location and
  // not cast to an invalid one.
  Filter.SetFileLocation(TFileFiltersLocation(std::max(0, Location->currentIndex())));
  Filter.SetFileSizeUsage(LoadAllSizes->isChecked() ? ffsAll : ffsSelected);
  // The number is stored even when its box is unticked, so it is still there when the limit is
  // switched on again.
  Filter.SetFileMinSize({MinSizeSpin->value(), MinSizeCheck->isChecked()});
  Filter.SetFileMaxSize({MaxSizeSpin->value(), MaxSizeCheck->isChecked()});
  Filter.SetFileExtensionsUsage(AllFilesExt->isChecked() ? ffeAll : ffeSelected);
  TCheckStrings exts;
  Extensions->store(exts);
  Filter.SetFileExtensions(exts);
  // fill() doesn't read this flag; it reaches the page through setDownloads() and is saved from
  // the panel's state.
  Filter.SetDownload(downloads());
}

// Measured relative to this page, so a disabled page or dialog around it doesn't make the filter
// look switched off and get stored that way.
bool FileFilterPage::downloads() const { return Panel->isEnabledTo(this); }

void FileFilterPage::setDownloads(bool On) {
  // The panel has to change first, because applyEnabling() reads the new state back through
  // downloads().
  Panel->setEnabled(On);
  applyEnabling();
}

void FileFilterPage::sizeChecksRule() {
  // The size boxes need a downloading filter and the selected-sizes mode; a spin box needs its own
  // tick besides. With that mode on, the minimum ticked and the maximum not, both boxes are usable
  // but just the minimum's number can be edited.
  const bool selected = downloads() && LoadOnlySelected->isChecked();
  MinSizeCheck->setEnabled(selected);
  MaxSizeCheck->setEnabled(selected);
  MinSizeSpin->setEnabled(selected && MinSizeCheck->isChecked());
  MaxSizeSpin->setEnabled(selected && MaxSizeCheck->isChecked());
}

void FileFilterPage::applyEnabling() {
  const bool on = downloads();
  for (QWidget* w : std::initializer_list<QWidget*>{Location, LoadAllSizes, LoadOnlySelected, AllFilesExt,
                                                    SelectedFilesExt})
    w->setEnabled(on);
  // Goes through setActive() and not plain setEnabled(), since Change and Remove also depend on
  // the selected row.
  Extensions->setActive(on);
  sizeChecksRule();
}

// --- TagsPage ---

namespace {

// The position of a caption is its row number, which rowKind() turns into an element kind, so
// reordering this table changes what a tick means. A list shorter than kRows would compile and
// leave null captions at the end.
const char* const kTagRows[TagsPage::kRows] = {
    "Anchor", "Applet", "Area",   "Base",     "BgSound", "Body",   "Comment", "Embedded",
    "Form",   "Frame",  "IFrame", "Image",    "Input",   "Layer",  "Link",    "Meta",
    "Object", "Redirect", "Script", "Sound",  "Table",   "TD",     "TH",      "TR"};

}  // namespace

TNimbPublishedTagsKind TagsPage::rowKind(int Row) {
  // The kinds run ..., eptTR, eptTH while the rows are alphabetical: "TH", "TR".
  if (Row == 22) return eptTH;
  if (Row == 23) return eptTR;
  // Rows 0 to 21, "Anchor" to "TD", equal the number of their kind. A caption inserted among them
  // shifts the rows after it, so the enum or this mapping must change with it.
  return TNimbPublishedTagsKind(Row);
}

TagsPage::TagsPage(QWidget* Parent) : QWidget(Parent) {
  auto* layout = new QGridLayout(this);
  auto* mode = new QGroupBox("Tags recognition mode", this);
  auto* ml = new QVBoxLayout(mode);
  // The two mode buttons are alone in their group box, and radio buttons with the same parent
  // exclude each other, so no button group is needed.
  TagsBasicMode = named(new QRadioButton("Basic mode", mode), "TagsBasicMode");
  TagsAgresiveMode = named(new QRadioButton("Aggresive Mode", mode), "TagsAgresiveMode");
  ml->addWidget(TagsBasicMode);
  ml->addWidget(TagsAgresiveMode);
  auto* extra = new QGroupBox("Extra HTML Tags", this);
  auto* xl = new QVBoxLayout(extra);
  TagsJava = named(new QCheckBox("JAVA", extra), "TagsJava");
  TagsCSS = named(new QCheckBox("CSS", extra), "TagsCSS");
  xl->addWidget(TagsJava);
  xl->addWidget(TagsCSS);
  auto* tags = new QGroupBox("Html Tags", this);
  auto* tl = new QVBoxLayout(tags);
  TagsListView = named(new QListWidget(tags), "TagsListView");
  TagsListView->setFlow(QListView::TopToBottom);
  TagsListView->setWrapping(true);
  TagsListView->setResizeMode(QListView::Adjust);
  // The rows are created once here and later addressed by number in fill() and store(), so the
  // list must not be sorted or lose rows.
  for (const char* caption : kTagRows) addCheckRow(TagsListView, caption, false);
  tl->addWidget(TagsListView);
  layout->addWidget(mode, 0, 0);
  layout->addWidget(extra, 0, 1);
  layout->addWidget(tags, 1, 0, 1, 2);
  layout->setRowStretch(1, 1);
}

void TagsPage::fill(const TNimbTagsRecognition& Tags) {
  const TNimbTagSensibility set = Tags.TagsSensibility();
  for (int row = 0; row < kRows; ++row)
    TagsListView->item(row)->setCheckState(set.contains(rowKind(row)) ? Qt::Checked : Qt::Unchecked);
  (Tags.RecognitionMode() == erBasic ? TagsBasicMode : TagsAgresiveMode)->setChecked(true);
  const TNimbRecognition recognition = Tags.Recognition();
  TagsCSS->setChecked(recognition.contains(ertCSS));
  TagsJava->setChecked(recognition.contains(ertJava));
}

void TagsPage::store(TNimbTagsRecognition& Tags) const {
  // Built from an empty set, so a row that is no longer ticked drops out of the stored tags.
  TNimbTagSensibility set;
  for (int row = 0; row < kRows; ++row)
    if (TagsListView->item(row)->checkState() == Qt::Checked) set.include(rowKind(row));
  Tags.SetTagsSensibility(set);
  Tags.SetRecognitionMode(TagsBasicMode->isChecked() ? erBasic : erAggresive);
  TNimbRecognition recognition;
  if (TagsCSS->isChecked()) recognition.include(ertCSS);
  if (TagsJava->isChecked()) recognition.include(ertJava);
  Tags.SetRecognition(recognition);
}

// --- RulePage ---

RulePage::RulePage(Kind Which, QWidget* Parent) : QWidget(Parent), Which(Which) {
  // The prefix keeps object names apart, since the three kinds of page have controls with the same
  // roles, such as US_All and UF_All.
  const QString p = Which == Server ? "US_" : Which == Directory ? "UD_" : "UF_";
  auto* layout = new QVBoxLayout(this);
  auto* modes = new QGroupBox(this);
  auto* ml = new QGridLayout(modes);
  auto* group = new QButtonGroup(this);
  // Makes a mode button on the next free grid row, spanning the four columns that the protocol
  // boxes need further down. The mode buttons fill() and store() use are made here, so they all
  // belong to one exclusive group.
  auto radio = [&](const QString& text, const QString& name) {
    auto* r = named(new QRadioButton(text, modes), p + name);
    group->addButton(r);
    ml->addWidget(r, ml->rowCount(), 0, 1, 4);
    // toggled also fires when fill() selects a mode, and it comes from the button going off too;
    // testing on runs the rule for the newly chosen one. modeRule() uses the keyword controls
    // created further down, so no mode may be checked before they exist.
    connect(r, &QRadioButton::toggled, this, [this](bool on) {
      if (on) modeRule();
    });
    return r;
  };
  QString explanation;
  switch (Which) {
    case Server: {
      OnlyStarting = radio("Load only starting protocol", "OnlyStarting");
      All = radio("Load all protocols", "All");
      StartingAnd = radio("Load the starting protocol and ", "StartingAnd");
      // Taken once after the three mode buttons, so that the protocol boxes share one row in
      // columns 1 to 3 and the domain box goes on the row below.
      const int row = ml->rowCount();
      HTTP = named(new QCheckBox("HTTP", modes), "US_HTTP");
      HTTPS = named(new QCheckBox("HTTPS", modes), "US_HTTPS");
      FTP = named(new QCheckBox("FTP", modes), "US_FTP");
      ml->addWidget(HTTP, row, 1);
      ml->addWidget(HTTPS, row, 2);
      ml->addWidget(FTP, row, 3);
      FollowApropiateDomains =
          named(new QCheckBox("Follow appropiate domains only", modes), "US_FollowApropiateDomains");
      ml->addWidget(FollowApropiateDomains, row + 1, 0, 1, 4);
      explanation = "The server filter is matched against the host part of a location only. "
                    "Wildcards of the form \"*partofname*\" may be used.";
      break;
    }
    case Directory:
      Only = radio("Load files only from starting directory and below", "Only");
      All = radio("Load files from all directories", "All");
      Custom = radio("Load using custom configuration (keywords)", "Custom");
      explanation = "The folder filter is matched against the folder part of a location. "
                    "Wildcards of the form \"*partofname*\" may be used.";
      break;
    case File:
      All = radio("Load all files", "All");
      Custom = radio("Load files using custom configuration (keywords)", "Custom");
      explanation = "The file filter is matched against the file name with its query. "
                    "Wildcards of the form \"*partofname*\" may be used.";
      break;
  }
  layout->addWidget(modes);

  auto* kw = new QHBoxLayout;
  Keywords = named(new QCheckBox("Keywords : ", this), p + "Keywords");
  Combo = named(new QComboBox(this), p + "Combo");
  // The index picks the page of Notebook directly: 0 must be the included list and 1 the excluded
  // one, the order in which page() is called below.
  Combo->addItems({"Show included Keywords", "Show excluded Keywords"});
  kw->addWidget(Keywords);
  kw->addWidget(Combo, 1);
  layout->addLayout(kw);

  Notebook = named(new QStackedWidget(this), p + (Which == File ? "NoteBook" : "Notebook"));
  // Builds one keyword page with its list, edit and buttons, and returns the CheckListEdit that
  // runs them. The page's widgets belong to Notebook and the CheckListEdit to this RulePage.
  auto page = [&](const QString& part) {
    auto* w = new QWidget(Notebook);
    w->setObjectName(part == "Incl" ? "INCLUDED" : "EXCLUDED");
    auto* g = new QGridLayout(w);
    g->setContentsMargins(0, 0, 0, 0);
    auto* edit = named(new QLineEdit(w), p + part + "Edt");
    auto* list = named(new QListWidget(w), p + part + "List");
    auto* add = button("&Add >>", w, p + part + "Add");
    auto* change = button("&Change", w, p + part + "Change");
    auto* rem = button("&Remove <<", w, p + part + "Rem");
    g->addWidget(edit, 0, 0);
    g->addWidget(add, 1, 0);
    g->addWidget(change, 2, 0);
    g->addWidget(rem, 3, 0);
    g->setRowStretch(4, 1);
    g->addWidget(list, 0, 1, 5, 1);
    Notebook->addWidget(w);
    return new CheckListEdit(edit, list, add, change, rem, "Please enter the filter!", this);
  };
  Included = page("Incl");
  Excluded = page("Excl");
  layout->addWidget(Notebook, 1);
  layout->addWidget(makeNote(explanation, this, 0));

  connect(Combo, &QComboBox::currentIndexChanged, Notebook, &QStackedWidget::setCurrentIndex);
  connect(Keywords, &QCheckBox::toggled, this, [this] { keywordsRule(); });
  // No mode is checked at this point, so on directory and file pages the keywords box starts
  // disabled, and on all three pages the lists start inactive.
  modeRule();
}

void RulePage::modeRule() {
  // Custom is null on the server page, where the keywords box therefore stays enabled in all
  // modes.
  if (Custom) Keywords->setEnabled(Custom->isChecked());
  // Called directly because enabling or disabling the box doesn't emit toggled.
  keywordsRule();
}

void RulePage::keywordsRule() {
  // A tick counts only while the box is usable: with Keywords ticked and "Load all files" chosen,
  // the lists go inactive but the tick stays. Testing relative to the page keeps a disabled dialog
  // from affecting the result.
  const bool on = Keywords->isChecked() && Keywords->isEnabledTo(this);
  Combo->setEnabled(on);
  Notebook->setEnabled(on);
  Included->setActive(on);
  Excluded->setActive(on);
}

void RulePage::fillKeywords(const TCheckStrings& In, const TCheckStrings& Ex, bool Enabled) {
  Keywords->setChecked(Enabled);
  // A freshly filled page shows the included list, whichever one was on view before.
  Combo->setCurrentIndex(0);
  Included->fill(In);
  Excluded->fill(Ex);
  // setChecked() emits nothing when the tick doesn't change, so the rule is applied here in any
  // case.
  keywordsRule();
}

void RulePage::fill(const TNimbServerRules& Rule) {
  // For a page built as Server: the mode buttons and protocol boxes used here are null on the
  // other kinds. The switch has no default, so a value outside the three cases leaves the mode
  // buttons as they were.
  switch (Rule.ServerRules()) {
    case esrStartingProtocol: OnlyStarting->setChecked(true); break;
    case esrAll: All->setChecked(true); break;
    case esrStartingProtocolAnd: StartingAnd->setChecked(true); break;
  }
  FollowApropiateDomains->setChecked(Rule.FollowApropiateDomains());
  HTTP->setChecked(Rule.HTTP());
  HTTPS->setChecked(Rule.HTTPS());
  FTP->setChecked(Rule.FTP());
  TCheckStrings in, ex;
  Rule.GetIncludedKeywords(in);
  Rule.GetExcludedKeywords(ex);
  fillKeywords(in, ex, Rule.Enabled());
}

void RulePage::fill(const TNimbDirectoryRules& Rule) {
  // Needs a page built as Directory, the one kind that creates Only. Choosing edrKeywords checks
  // Custom, which makes the keywords box usable through modeRule().
  switch (Rule.DirectoryRules()) {
    case edrOnlyStartingDirectory: Only->setChecked(true); break;
    case edrAll: All->setChecked(true); break;
    case edrKeywords: Custom->setChecked(true); break;
  }
  TCheckStrings in, ex;
  Rule.GetIncludedKeywords(in);
  Rule.GetExcludedKeywords(ex);
  fillKeywords(in, ex, Rule.Enabled());
}

void RulePage::fill(const TNimbFileRules& Rule) {
  (Rule.FileRules() == efrAll ? All : Custom)->setChecked(true);
  // File rules have two modes on this page, so a value other than efrAll has been shown as the
  // custom one.
  TCheckStrings in, ex;
  Rule.GetIncludedKeywords(in);
  Rule.GetExcludedKeywords(ex);
  fillKeywords(in, ex, Rule.Enabled());
}

namespace {

void storeKeywords(const RulePage& page, TNimbRules& rule) {
  // The tick is saved as it stands, even when the mode makes the box unusable, and both lists are
  // saved along with it. Switching to "All" and back later therefore loses no keywords.
  rule.SetEnabled(page.Keywords->isChecked());
  TCheckStrings in, ex;
  page.Included->store(in);
  page.Excluded->store(ex);
  rule.SetIncludedKeywords(in);
  rule.SetExcludedKeywords(ex);
}

}  // namespace

void RulePage::store(TNimbServerRules& Rule) const {
  // The last mode is the fallback: with none of the buttons checked, esrStartingProtocolAnd is
  // stored.
  Rule.SetServerRules(All->isChecked() ? esrAll : OnlyStarting->isChecked() ? esrStartingProtocol
                                                                             : esrStartingProtocolAnd);
  storeKeywords(*this, Rule);
  Rule.SetFollowApropiateDomains(FollowApropiateDomains->isChecked());
  // The protocol ticks are stored in all modes, not just with "Load the starting protocol and", so
  // they survive a change of mode.
  Rule.SetHTTP(HTTP->isChecked());
  Rule.SetHTTPS(HTTPS->isChecked());
  Rule.SetFTP(FTP->isChecked());
}

void RulePage::store(TNimbDirectoryRules& Rule) const {
  // As on the server page, the last choice also covers the case of no checked button, here
  // edrKeywords.
  Rule.SetDirectoryRules(Only->isChecked() ? edrOnlyStartingDirectory : All->isChecked() ? edrAll : edrKeywords);
  storeKeywords(*this, Rule);
}

void RulePage::store(TNimbFileRules& Rule) const {
  // Mirrors fill(): anything but a checked All is stored as efrKeywords.
  Rule.SetFileRules(All->isChecked() ? efrAll : efrKeywords);
  storeKeywords(*this, Rule);
}

}  // namespace mv::dlg
