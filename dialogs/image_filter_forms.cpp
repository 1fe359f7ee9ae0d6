/*
 * Edits the image viewer's filters and thumbnail settings. TImageFilterForm edits one filter and
 * writes it back on OK; ImageFilterListEditor opens it to add or change entries, and keeps its
 * list rows in step with a filter collection it does not own. ThumbnailPreview turns slider
 * positions into thumbnail settings and draws a sample from them. TImageFiltersSettingsForm puts
 * the editor and the preview on two tabs, lets the editor work on a copy of the filters and copies
 * both results into the options on OK. executeImageFiltersSettingsForm then saves the options.
 */
#include "dialogs/image_filter_forms.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLocale>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>
#include <cstdint>
#include <memory>

#include "dialogs/configure_filter_pages.h"
#include "dialogs/dialog_kit.h"
#include "foundation/ansi.h"
#include "foundation/exception.h"
#include "foundation/message_dlg.h"
#include "foundation/system_helpers.h"
#include "foundation/ui/picture_factory.h"
#include "foundation/ui/thumb_rect.h"
#include "options/options.h"
#include "resources/data/program_resources.h"

using namespace mv::dlg;
using mv::mrCancel;
using mv::mrOk;

namespace {

QString fromU16(const std::u16string& s) { return QString::fromStdU16String(s); }

// Drops the time of day; withDate puts it back when the filter is stored.
QDate dateOf(mv::TDateTime value) {
  const mv::DateTimeParts p = mv::DecodeDateTime(value);
  return QDate(p.year, p.month, p.day);
}

// The date of the edit with the time of day of Stored; Stored itself while the
// edit still shows the date it was given.
mv::TDateTime withDate(mv::TDateTime Stored, const QDate& shown, const QDate& date) {
  // An untouched edit must not alter the stored value: the rebuild below keeps nothing finer than
  // a second, and the edit may show a clamped date. When the date did change, a stored 14:30:15 on
  // the 5th with the edit moved to the 9th gives 14:30:15 on the 9th.
  if (date == shown) return Stored;
  const mv::DateTimeParts p = mv::DecodeDateTime(Stored);
  return mv::EncodeDateTime(date.year(), date.month(), date.day(), p.hour, p.minute, p.second);
}

QDateEdit* dateEdit(QWidget* parent, const char* name) {
  auto* e = named(new QDateEdit(parent), name);
  e->setCalendarPopup(true);
  // Lowers QDateEdit's default minimum, so that old stored dates are shown as they are and not
  // moved up to that limit.
  e->setMinimumDate(QDate(100, 1, 1));
  e->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
  // Starts disabled to match its unticked check box, whose toggled signal enables it later.
  e->setEnabled(false);
  return e;
}

QSlider* track(Qt::Orientation o, int low, int high, int position, QWidget* parent, const char* name) {
  auto* t = named(new QSlider(o, parent), name);
  // The range goes in before the value, because QSlider clamps a value to the range in force.
  t->setRange(low, high);
  t->setValue(position);
  // The default page step of 10 would cross most of a range such as 2 to 15 in one jump.
  t->setPageStep(1);
  t->setTickPosition(o == Qt::Horizontal ? QSlider::TicksBelow : QSlider::TicksRight);
  return t;
}

}  // namespace

// --- TImageFilterForm ---

const char* const TImageFilterForm::kTypeNames[mv::TImageFilter::kImageKinds] = {
    "Tiff images (*.tif, *tiff)",
    "GFI fax images (*.fax)",
    "SGI images (*.bw, *.rgb, *.rgba, *.sgi)",
    "Autodesk images files (*.cel; *.pic) old style only",
    "Truevision images (*.tga; *.vst; *.icb; *.vda; *.win)",
    "ZSoft Paintbrush images (*.pcx, *.pcc)",
    "Word 5.x screen capture files (*.scr)",
    "Kodak Photo-CD images (*.pcd)",
    "Portable pixel/gray map images (*.ppm, *.pgm, *.pbm)",
    "Dr. Halo images (*.cut, *.pal)",
    "CompuServe images (*.gif)",
    "SGI Wavefront images (*.rla, *.rpf)",
    "Standard Windows bitmap images (*.bmp, *.rle, *.dib)",
    "Photoshop images (*.psd, *.pdd)",
    "Paintshop Pro images (*.psp)",
    "Portable network graphic images (*.png)",
    "NeroMix File (*.ani)",
    "Cursor (*.cur)",
    "Windows Metafile Format (*.emf, *.wmf)",
    "Icon (*.ico)",
    "JPEG/JIFF Image (*.jpg, *.jpeg)",
};

// Keeps a reference to Filter, which must therefore outlive the form. The widgets are built and
// connected first and filled by load() at the end, so that loading a ticked box also enables the
// field beside it.
TImageFilterForm::TImageFilterForm(mv::TImageFilter& Filter, QWidget* parent)
    : QDialog(parent), Filter_(Filter) {
  setObjectName("ImageFilterForm");
  setWindowTitle("Mirravane");
  auto* layout = new QVBoxLayout(this);

  auto* nameRow = new QHBoxLayout;
  layout->addLayout(nameRow);
  nameRow->addWidget(new QLabel("Filter name", this));
  NameEdt = named(new QLineEdit(this), "NameEdt");
  nameRow->addWidget(NameEdt, 1);

  auto* limits = new QGridLayout;
  layout->addLayout(limits);
  // A group of two bounds, "Smaller" over "Greater".
  auto group = [this](const QString& title, Bound& smaller, int smallerHigh, Bound& larger, int largerHigh,
                      const QString& unit, const QString& name) {
    auto* box = new QGroupBox(title, this);
    auto* grid = new QGridLayout(box);
    // Object names are put together from the group and the part: "FileSize", "Smaller" and "Chk"
    // give "FileSizeSmallerChk".
    auto bound = [&](Bound& b, const QString& text, int high, int row, const QString& part) {
      b.Chk = named(new QCheckBox(text, box), name + part + "Chk");
      b.Spin = named(new QSpinBox(box), name + part + "Spin");
      b.Spin->setRange(0, high);
      b.Spin->setValue(0);
      // A check box emits toggled only when its state changes, so a limit loaded as off sends
      // nothing, and the spin has to start disabled.
      b.Spin->setEnabled(false);
      grid->addWidget(b.Chk, row, 0);
      grid->addWidget(b.Spin, row, 1);
      grid->addWidget(new QLabel(unit, box), row, 2);
      connect(b.Chk, &QCheckBox::toggled, b.Spin, &QWidget::setEnabled);
    };
    bound(smaller, "Smaller", smallerHigh, 0, "Smaller");
    bound(larger, "Greater", largerHigh, 1, "Larger");
    return box;
  };
  limits->addWidget(group("File size", FileSizeSmaller, 10000, FileSizeLarger, 10000, "Kb", "FileSize"), 0, 0);
  limits->addWidget(group("Image width", FileWidthSmaller, 100, FileWidthLarger, 2046, "px", "FileWidth"), 0, 1);
  limits->addWidget(group("Image height", FileHeightSmaller, 100, FileHeightLarger, 100, "px", "FileHeight"), 1,
                    0);
  auto* dates = new QGroupBox("File date", this);
  auto* dateGrid = new QGridLayout(dates);
  NewerChk = named(new QCheckBox("Newer", dates), "NewerChk");
  NewerDate = dateEdit(dates, "NewerDate");
  OlderChk = named(new QCheckBox("Older", dates), "OlderChk");
  OlderDate = dateEdit(dates, "OlderDate");
  dateGrid->addWidget(NewerChk, 0, 0);
  dateGrid->addWidget(NewerDate, 0, 1);
  dateGrid->addWidget(OlderChk, 1, 0);
  dateGrid->addWidget(OlderDate, 1, 1);
  connect(NewerChk, &QCheckBox::toggled, NewerDate, &QWidget::setEnabled);
  connect(OlderChk, &QCheckBox::toggled, OlderDate, &QWidget::setEnabled);
  limits->addWidget(dates, 1, 1);

  auto* types = new QGroupBox("Image types", this);
  auto* typesLayout = new QGridLayout(types);
  AllTypesRadio = named(new QRadioButton("All supported images", types), "AllTypesRadio");
  SelectedTypesRadio = named(new QRadioButton("Selected only", types), "SelectedTypesRadio");
  SupportedTypesList = named(new QListWidget(types), "SupportedTypesList");
  // Row i stands for bit i of ImageTypes in load() and store(), so the order of kTypeNames is part
  // of the stored format. Inserting a name in the middle would shift the meaning of saved filters.
  for (const char* line : kTypeNames) addCheckRow(SupportedTypesList, line, false);
  CheckAllBtn = makeButton("&Check all", types, "CheckAllBtn");
  UncheckAllBtn = makeButton("&Uncheck all", types, "UncheckAllBtn");
  typesLayout->addWidget(AllTypesRadio, 0, 0);
  typesLayout->addWidget(SelectedTypesRadio, 0, 1);
  typesLayout->addWidget(SupportedTypesList, 1, 0, 1, 3);
  typesLayout->addWidget(CheckAllBtn, 2, 1);
  typesLayout->addWidget(UncheckAllBtn, 2, 2);
  layout->addWidget(types, 1);
  // Switching between the two radios fires both signals. The handler just reads the current state,
  // so running it twice does no harm.
  connect(AllTypesRadio, &QRadioButton::toggled, this, [this] { typesChoiceChanged(); });
  connect(SelectedTypesRadio, &QRadioButton::toggled, this, [this] { typesChoiceChanged(); });
  auto tickAll = [this](bool on) {
    for (int i = 0; i < SupportedTypesList->count(); ++i)
      SupportedTypesList->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
  };
  connect(CheckAllBtn, &QPushButton::clicked, this, [tickAll] { tickAll(true); });
  connect(UncheckAllBtn, &QPushButton::clicked, this, [tickAll] { tickAll(false); });

  OkBtn = makeButton("&Ok", this, "OkBtn");
  OkBtn->setDefault(true);
  CancelBtn = makeButton("&Cancel", this, "CancelBtn");
  addButtonRow(layout, {}, {OkBtn, CancelBtn});
  // Both buttons go through done(), where the name check and the storing happen.
  connect(OkBtn, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { done(mrCancel); });

  // Needs the widgets and connections above, because it sets widgets directly and relies on
  // toggled to enable the fields.
  load();
  NameEdt->setFocus();
}

// Copies the filter into the widgets. It changes nothing in the filter, so cancelling afterwards
// needs no undo.
void TImageFilterForm::load() {
  const mv::TImageFilter& f = Filter_;
  NameEdt->setText(fromU16(f.Name));
  // Pairs each limit's widgets with its flag and value in the filter. store() holds the same table
  // with pointers, and the two must list the same pairs.
  const std::pair<Bound*, std::pair<bool, int32_t>> bounds[] = {
      {&FileSizeSmaller, {f.FileSizeSmaller, f.FileSizeSmallerValue}},
      {&FileSizeLarger, {f.FileSizeLarger, f.FileSizeLargerValue}},
      {&FileWidthSmaller, {f.FileWidthSmaller, f.FileWidthSmallerValue}},
      {&FileWidthLarger, {f.FileWidthLarger, f.FileWidthLargerValue}},
      {&FileHeightSmaller, {f.FileHeightSmaller, f.FileHeightSmallerValue}},
      {&FileHeightLarger, {f.FileHeightLarger, f.FileHeightLargerValue}},
  };
  // A value outside the spin's range comes in clamped to it.
  for (const auto& [b, v] : bounds) {
    b->Chk->setChecked(v.first);
    b->Spin->setValue(v.second);
  }
  NewerChk->setChecked(f.ImageNewer);
  OlderChk->setChecked(f.ImageOlder);
  NewerDate->setDate(dateOf(f.ImageNewerDate));
  OlderDate->setDate(dateOf(f.ImageOlderDate));
  // Read back from the edits and not from the filter, since an edit may have clamped the date.
  // withDate compares against what was really shown, so a clamped but untouched date does not
  // count as a change.
  shownNewer_ = NewerDate->date();
  shownOlder_ = OlderDate->date();
  AllTypesRadio->setChecked(f.AllImagesTypes);
  SelectedTypesRadio->setChecked(!f.AllImagesTypes);
  // Called directly, so that the list and its two buttons are right whichever toggled signals the
  // lines above fired.
  typesChoiceChanged();
  // Unpacks the mask one bit per row: a value of 1024 has bit 10 set and ticks row 10, the gif
  // entry.
  for (int i = 0; i < mv::TImageFilter::kImageKinds; ++i)
    SupportedTypesList->item(i)->setCheckState((f.ImageTypes >> i) & 1u ? Qt::Checked : Qt::Unchecked);
}

// Writes the widgets back into the filter. done() calls it after checking that the name is not
// empty.
void TImageFilterForm::store() {
  mv::TImageFilter& f = Filter_;
  f.Name = NameEdt->text().toStdU16String();
  const std::pair<const Bound*, std::pair<bool*, int32_t*>> bounds[] = {
      {&FileSizeSmaller, {&f.FileSizeSmaller, &f.FileSizeSmallerValue}},
      {&FileSizeLarger, {&f.FileSizeLarger, &f.FileSizeLargerValue}},
      {&FileWidthSmaller, {&f.FileWidthSmaller, &f.FileWidthSmallerValue}},
      {&FileWidthLarger, {&f.FileWidthLarger, &f.FileWidthLargerValue}},
      {&FileHeightSmaller, {&f.FileHeightSmaller, &f.FileHeightSmallerValue}},
      {&FileHeightLarger, {&f.FileHeightLarger, &f.FileHeightLargerValue}},
  };
  // The highest spin limit is 10000, which fits int16_t; a range above 32767 would be cut by the
  // cast.
  for (const auto& [b, v] : bounds) {
    *v.first = b->Chk->isChecked();
    *v.second = static_cast<int16_t>(b->Spin->value());
  }
  f.ImageNewer = NewerChk->isChecked();
  // Passes the filter's old date in as the base, so the time of day survives a change of the day.
  f.ImageNewerDate = withDate(f.ImageNewerDate, shownNewer_, NewerDate->date());
  f.ImageOlder = OlderChk->isChecked();
  f.ImageOlderDate = withDate(f.ImageOlderDate, shownOlder_, OlderDate->date());
  f.AllImagesTypes = AllTypesRadio->isChecked();
  // Built anew from the ticks, so bits at kImageKinds and above are dropped. The ticks are stored
  // even when all types are chosen, and so come back when the user returns to the selection.
  f.ImageTypes = 0;
  for (int i = 0; i < mv::TImageFilter::kImageKinds; ++i)
    if (SupportedTypesList->item(i)->checkState() == Qt::Checked) f.ImageTypes |= 1u << i;
}

// Enables the list and its buttons for "Selected only". The ticks are left alone, so switching
// back and forth loses nothing.
void TImageFilterForm::typesChoiceChanged() {
  const bool selected = SelectedTypesRadio->isChecked();
  SupportedTypesList->setEnabled(selected);
  CheckAllBtn->setEnabled(selected);
  UncheckAllBtn->setEnabled(selected);
}

// Only mrOk validates and stores. With an empty name it returns before QDialog::done, which keeps
// the form open; any other result closes it and leaves the filter as it was.
void TImageFilterForm::done(int result) {
  if (result == mrOk) {
    if (NameEdt->text().isEmpty()) {
      showMissingField(NameEdt, "Please enter the image filter name !");
      return;
    }
    store();
  }
  QDialog::done(result);
}

// Returns true if the form was accepted, in which case Filter holds the new values; otherwise
// Filter is unchanged.
bool executeImageFilterForm(mv::TImageFilter& Filter, QWidget* parent) {
  TImageFilterForm form(Filter, parent);
  return form.exec() == mrOk;
}

// --- ImageFilterListEditor ---

ImageFilterListEditor::ImageFilterListEditor(QWidget* parent) : QWidget(parent) {
  setObjectName("ImageFilterListEditor");
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  ImageFiltersList = named(new QListWidget(this), "ImageFiltersList");
  AddBtn = makeButton("&Add", this, "AddBtn");
  ChangeBtn = makeButton("&Change", this, "ChangeBtn");
  RemoveBtn = makeButton("&Remove", this, "RemoveBtn");
  auto toolButton = [this](const QString& text, const char* theme, QStyle::StandardPixmap fallback,
                           const char* name) {
    auto* b = named(new QToolButton(this), name);
    b->setText(text);
    b->setToolTip(text);
    // The style's standard arrow is used where the icon theme does not have the named icon.
    b->setIcon(QIcon::fromTheme(theme, style()->standardIcon(fallback)));
    b->setAutoRaise(true);
    return b;
  };
  MoveUpBtn = toolButton("Move up", "go-up", QStyle::SP_ArrowUp, "MoveUpBtn");
  MoveDownBtn = toolButton("Move down", "go-down", QStyle::SP_ArrowDown, "MoveDownBtn");
  QuickInfoBox = new QGroupBox("Quick Info", this);
  QuickInfoBox->setObjectName("QuickInfoBox");
  auto* infoLayout = new QVBoxLayout(QuickInfoBox);
  QuickInfoLbl = named(new QLabel(QuickInfoBox), "QuickInfoLbl");
  // The text from QuickInfo is treated as markup, which is why that method escapes the filter
  // name.
  QuickInfoLbl->setTextFormat(Qt::RichText);
  QuickInfoLbl->setWordWrap(true);
  QuickInfoLbl->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QuickInfoLbl->setTextInteractionFlags(Qt::TextSelectableByMouse);
  infoLayout->addWidget(QuickInfoLbl, 1);

  auto* buttons = new QVBoxLayout;
  buttons->addWidget(AddBtn);
  buttons->addWidget(ChangeBtn);
  buttons->addWidget(RemoveBtn);
  auto* moves = new QHBoxLayout;
  moves->addWidget(MoveUpBtn);
  moves->addWidget(MoveDownBtn);
  moves->addStretch(1);
  buttons->addLayout(moves);
  buttons->addStretch(1);
  layout->addWidget(ImageFiltersList, 0, 0);
  layout->addLayout(buttons, 0, 1);
  layout->addWidget(QuickInfoBox, 1, 0, 1, 2);
  layout->setRowStretch(0, 1);

  // The same state Refresh gives when no row is selected.
  for (QWidget* b : {static_cast<QWidget*>(ChangeBtn), static_cast<QWidget*>(RemoveBtn),
                     static_cast<QWidget*>(MoveUpBtn), static_cast<QWidget*>(MoveDownBtn)})
    b->setEnabled(false);

  // While selecting_ is set, the code itself is changing the list, and a refresh could meet rows
  // and filters that do not match yet.
  connect(ImageFiltersList, &QListWidget::itemSelectionChanged, this, [this] {
    if (!selecting_) Refresh();
  });
  // Clicking a row that is already selected changes no selection, for example after select() chose
  // it with refreshing held back. This signal still brings the buttons and the info up to date.
  connect(ImageFiltersList, &QListWidget::itemClicked, this, [this] { Refresh(); });
  connect(ImageFiltersList, &QListWidget::itemDoubleClicked, this, [this] { Change(); });
  connect(AddBtn, &QPushButton::clicked, this, [this] { Add(); });
  connect(ChangeBtn, &QPushButton::clicked, this, [this] { Change(); });
  connect(RemoveBtn, &QPushButton::clicked, this, [this] { Remove(); });
  connect(MoveUpBtn, &QToolButton::clicked, this, [this] { MoveUp(); });
  connect(MoveDownBtn, &QToolButton::clicked, this, [this] { MoveDown(); });
}

// Keeps the pointer without taking ownership, so the collection must outlive its use here; null
// empties the list. Rows are added in collection order, and the other methods rely on row i being
// filter i.
void ImageFilterListEditor::setFilters(mv::TViewerImageFilters* Filters) {
  filters_ = Filters;
  selecting_ = true;
  ImageFiltersList->clear();
  if (filters_)
    for (int i = 0; i < filters_->Count(); ++i) ImageFiltersList->addItem(fromU16(filters_->GetItem(i)->Name));
  ImageFiltersList->setCurrentRow(-1);
  selecting_ = false;
}

// Escapes the name on a copy before the description is built, so a filter called "<b>" shows those
// characters and does not turn the text bold. The caller's filter is not modified.
QString ImageFilterListEditor::QuickInfo(const mv::TImageFilter& Filter) {
  mv::TImageFilter shown = Filter;
  shown.Name = fromU16(Filter.Name).toHtmlEscaped().toStdU16String();
  return fromAnsi(shown.GetDescription());
}

// Uses the selection and not the current row, because clearing a selection can leave the current
// row where it was. Returns -1 if nothing is selected.
int ImageFilterListEditor::selectedRow() const {
  const QList<QListWidgetItem*> items = ImageFiltersList->selectedItems();
  return items.isEmpty() ? -1 : ImageFiltersList->row(items.first());
}

// Selects a row without triggering Refresh. A caller that needs the buttons and the info updated
// calls Refresh afterwards, as move() does.
void ImageFilterListEditor::select(int row) {
  selecting_ = true;
  ImageFiltersList->clearSelection();
  ImageFiltersList->setCurrentRow(row);
  selecting_ = false;
}

// Derives the button states from the selected row. With three rows, row 0 can only move down, row
// 2 only up and row 1 both ways.
void ImageFilterListEditor::Refresh() {
  const int row = selectedRow();
  const bool any = row >= 0;
  ChangeBtn->setEnabled(any);
  RemoveBtn->setEnabled(any);
  MoveUpBtn->setEnabled(row > 0);
  MoveDownBtn->setEnabled(any && row < ImageFiltersList->count() - 1);
  // The row is checked against the collection as well as the list, since GetItem is indexed by the
  // list's row.
  if (any && filters_ && row < filters_->Count()) QuickInfoLbl->setText(QuickInfo(*filters_->GetItem(row)));
}

// Edits a new filter that is not in the collection yet, so on cancel the unique_ptr simply frees
// it.
void ImageFilterListEditor::Add() {
  if (!filters_) return;
  auto filter = std::make_unique<mv::TImageFilter>();
  if (!executeImageFilterForm(*filter, this)) return;
  // Copied first, because the move on the next line hands the filter over and leaves this pointer
  // null.
  const QString name = fromU16(filter->Name);
  filters_->AddFilter(std::move(filter));
  ImageFiltersList->addItem(name);
  select(ImageFiltersList->count() - 1);
}

// Edits the filter in place inside the collection. A double click gets here without passing the
// button's enabled state, so the row is checked again.
void ImageFilterListEditor::Change() {
  const int row = selectedRow();
  if (row < 0 || !filters_ || row >= filters_->Count()) return;
  mv::TImageFilter* filter = filters_->GetItem(row);
  if (executeImageFilterForm(*filter, this)) ImageFiltersList->item(row)->setText(fromU16(filter->Name));
  // Runs after a cancelled edit too, which is harmless, as the form leaves the filter unchanged
  // then.
  Refresh();
}

// Asks first, then deletes the same row from the collection and the list, so that the two keep
// matching. Nothing is selected afterwards.
void ImageFilterListEditor::Remove() {
  const int row = selectedRow();
  if (row < 0 || !filters_ || row >= filters_->Count()) return;
  if (ShowMessageDlg("Are you sure you want to delete selected image filter ?", mv::mtConfirmation,
                     mv::mbOk | mv::mbCancel, 0, "Delete") != mrOk)
    return;
  filters_->Delete(row);
  // Taking out the selected item changes the selection, so refreshing is held back until the list
  // has settled.
  selecting_ = true;
  // takeItem removes the item from the list and passes ownership to the caller, so it has to be
  // deleted here.
  delete ImageFiltersList->takeItem(row);
  ImageFiltersList->clearSelection();
  ImageFiltersList->setCurrentRow(-1);
  selecting_ = false;
}

// Swaps the selected filter with the one delta rows away: row 2 with a delta of -1 exchanges 2 and
// 1 and leaves row 1 selected.
void ImageFilterListEditor::move(int delta) {
  const int row = selectedRow();
  const int to = row + delta;
  // The test on row is needed besides the one on the target: with nothing selected, -1 plus a
  // delta of 1 gives 0, which looks like a valid target.
  if (row < 0 || !filters_ || to < 0 || to >= ImageFiltersList->count() || to >= filters_->Count()) return;
  filters_->Exchange(row, to);
  QListWidgetItem* a = ImageFiltersList->item(row);
  QListWidgetItem* b = ImageFiltersList->item(to);
  // The two items stay in place and swap their texts, so the selection does not follow the filter
  // by itself and select(to) has to move it.
  const QString text = a->text();
  a->setText(b->text());
  b->setText(text);
  select(to);
  Refresh();
}

// --- ThumbnailPreview ---

ThumbnailPreview::ThumbnailPreview(QWidget* parent, const mv::ResourceModule* Resources)
    : QWidget(parent), resources_(Resources ? Resources : &mv::ProgramResources()) {
  setObjectName("ThumbnailPreview");
  auto* grid = new QGridLayout(this);
  // Width and height count in steps of ten pixels, so 2 to 15 means 20 to 150 wide and 2 to 13
  // means 20 to 130 high. The border is in single pixels.
  IT_WidthTrack = track(Qt::Horizontal, 2, 15, 15, this, "IT_WidthTrack");
  IT_HeightTrack = track(Qt::Vertical, 2, 13, 2, this, "IT_HeightTrack");
  IT_BorderTrack = track(Qt::Vertical, 1, 20, 2, this, "IT_BorderTrack");
  // Vertical tracks have their smallest value at the top.
  IT_HeightTrack->setInvertedAppearance(true);
  IT_BorderTrack->setInvertedAppearance(true);
  IT_StretchChk = named(new QCheckBox("Stretch small thumbnails to fit this size", this), "IT_StretchChk");
  PreviewPanel = named(new QWidget(this), "PreviewPanel");
  PreviewPanel->setAutoFillBackground(true);
  // The panel is filled with its palette's window colour, so white has to be set there; a changed
  // copy leaves other widgets alone.
  QPalette white = PreviewPanel->palette();
  white.setColor(QPalette::Window, Qt::white);
  PreviewPanel->setPalette(white);
  // Room for the largest thumbnail, 150 by 130, plus 20 pixels each way, so the layout keeps its
  // size while the sliders move. It has to follow the slider maxima.
  PreviewPanel->setMinimumSize(15 * 10 + 20, 13 * 10 + 20);
  auto* panelLayout = new QVBoxLayout(PreviewPanel);
  PreviewImage = named(new QLabel(PreviewPanel), "PreviewImage");
  PreviewImage->setAlignment(Qt::AlignCenter);
  panelLayout->addWidget(PreviewImage, 0, Qt::AlignCenter);

  grid->addWidget(new QLabel("Width", this), 0, 1, Qt::AlignHCenter);
  grid->addWidget(IT_WidthTrack, 1, 1);
  grid->addWidget(new QLabel("Height", this), 0, 0, Qt::AlignHCenter);
  grid->addWidget(IT_HeightTrack, 2, 0, Qt::AlignHCenter);
  grid->addWidget(PreviewPanel, 2, 1);
  grid->addWidget(new QLabel("Border", this), 0, 2, Qt::AlignHCenter);
  grid->addWidget(IT_BorderTrack, 2, 2, Qt::AlignHCenter);
  grid->addWidget(IT_StretchChk, 3, 0, 1, 3);
  grid->setRowStretch(2, 1);
  grid->setColumnStretch(1, 1);

  // Connected after the sliders got their first values, so building them triggers no drawing; the
  // call below draws the first preview.
  for (QSlider* t : {IT_WidthTrack, IT_HeightTrack, IT_BorderTrack})
    connect(t, &QSlider::valueChanged, this, [this] { DrawPreview(); });
  DrawPreview();
}

// Division by ten drops the remainder and the sliders clamp the result: a width of 95 becomes step
// 9, shown and stored as 90. Each slider that changes redraws the preview through its signal.
void ThumbnailPreview::load(const mv::TViewerThumnails& Thumbnails) {
  IT_WidthTrack->setValue(Thumbnails.Width / 10);
  IT_HeightTrack->setValue(Thumbnails.Height / 10);
  IT_BorderTrack->setValue(Thumbnails.ThumbBorder);
  IT_StretchChk->setChecked(Thumbnails.StretchSmall);
}

// The reverse of load(): step 12 is stored as 120 pixels, and the border goes over unscaled.
void ThumbnailPreview::store(mv::TViewerThumnails& Thumbnails) const {
  Thumbnails.Width = IT_WidthTrack->value() * 10;
  Thumbnails.Height = IT_HeightTrack->value() * 10;
  Thumbnails.ThumbBorder = IT_BorderTrack->value();
  Thumbnails.StretchSmall = IT_StretchChk->isChecked();
}

// Builds the sample at its real pixel size from the current slider values, so it can be called at
// any time after construction. ThumbRect works out where the picture goes, and the picture is then
// drawn into that rectangle.
void ThumbnailPreview::DrawPreview() {
  QImage bitmap(IT_WidthTrack->value() * 10, IT_HeightTrack->value() * 10, QImage::Format_RGB32);
  std::string stream;
  LoadResourceToStream(*resources_, "PREVTHUMB.GIF", stream);
  TGIFImage picture;
  try {
    picture.LoadFromBytes(QByteArray(stream.data(), static_cast<qsizetype>(stream.size())));
  } catch (const Exception&) {
    // Without the picture the frame alone is drawn.
  }
  QRect rect;
  ThumbRect(bitmap, IT_BorderTrack->value(), IT_StretchChk->isChecked(), picture, rect);
  // The picture is empty when loading failed above, and an empty rectangle leaves no room to draw
  // in; either way the picture is skipped.
  if (!picture.Empty() && !rect.isEmpty()) {
    // The painter lives in this block alone, so it has finished with the bitmap before the bitmap
    // is copied below.
    QPainter canvas(&bitmap);
    canvas.setRenderHint(QPainter::SmoothPixmapTransform);
    picture.Draw(canvas, rect);
  }
  preview_ = bitmap;
  PreviewImage->setPixmap(QPixmap::fromImage(preview_));
}

// --- TImageFiltersSettingsForm ---

TImageFiltersSettingsForm::TImageFiltersSettingsForm(mv::TOptions& Options, QWidget* parent,
                                                     const mv::ResourceModule* Resources)
    : QDialog(parent), Options_(Options) {
  auto* layout = formLayout(this, "ImageFiltersSettingsForm", Header, "Image viewer settings",
                            "Customize image filters and thumbnails");
  // The editor changes its collection at once, so it gets this copy; on cancel the copy is dropped
  // and the options keep their filters.
  filters_.Assign(Options_.ImageViewer->ImageFilters);

  PageControl = named(new QTabWidget(this), "PageControl");
  auto* filtersPage = new QWidget(PageControl);
  auto* filtersLayout = new QVBoxLayout(filtersPage);
  InfoLbl = named(new QLabel(filtersPage), "InfoLbl");
  setPlainText(InfoLbl,
               "Please use this dialog if you want to customize filters you can use to filter images in the "
               "Mirravane images viewer");
  InfoLbl->setWordWrap(true);
  FilterEditor = new ImageFilterListEditor(filtersPage);
  filtersLayout->addWidget(InfoLbl);
  filtersLayout->addWidget(FilterEditor, 1);
  PageControl->addTab(filtersPage, "Image filters");
  Thumbnails = new ThumbnailPreview(PageControl, Resources);
  PageControl->addTab(Thumbnails, "Thumbnails");
  auto* body = new QVBoxLayout;
  body->setContentsMargins(8, 8, 8, 0);
  body->addWidget(PageControl);
  layout->addLayout(body, 1);

  OkBtn = makeButton("&Ok", this, "OkBtn");
  OkBtn->setDefault(true);
  CancelBtn = makeButton("&Cancel", this, "CancelBtn");
  addButtonRow(layout, {}, {OkBtn, CancelBtn});
  connect(OkBtn, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { done(mrCancel); });

  Thumbnails->load(Options_.ImageViewer->Thumbnails);
  // Lists the names held in filters_ at this moment, so the Assign above must already have run.
  FilterEditor->setFilters(&filters_);
  // load() sets the stretch box last, and that box triggers no drawing of its own, so one more
  // draw takes its value in.
  Thumbnails->DrawPreview();
}

// Copies the edited filters and thumbnail settings into the options on mrOk only. This changes
// them in memory; writing them out is left to the caller.
void TImageFiltersSettingsForm::done(int result) {
  if (result == mrOk) {
    Options_.ImageViewer->ImageFilters.Assign(filters_);
    Thumbnails->store(Options_.ImageViewer->Thumbnails);
  }
  QDialog::done(result);
}

// Returns true once the form was accepted, even when saving fails: the options in memory have
// already changed, and the failure is reported in a message box.
bool executeImageFiltersSettingsForm(mv::TOptions& Options, QWidget* parent) {
  TImageFiltersSettingsForm form(Options, parent);
  if (form.exec() != mrOk) return false;
  try {
    Options.Save();
  } catch (const mv::EOptionsSaveError& e) {
    ShowMessageDlg(mv::utf8ToAnsi(e.what()), mv::mtError, mv::mbOk, 0, "");
  }
  return true;
}
