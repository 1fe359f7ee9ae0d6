/*
 * Edits a list of start URLs through a line edit, three buttons and a multi-line input dialog.
 * Typed text passes an acceptance test, is normalized and is then looked up among the existing
 * rows, so that equal URLs share one row. Selecting a row copies it into the edit and enables
 * Change and Remove. Operations that move the selection in code block the list's signals
 * meanwhile. The owner hears of edits through afterChange.
 */
#include "dialogs/url_list_editor.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include "dialogs/url_select_form.h"
#include "foundation/ansi.h"
#include "foundation/ui/busy_form.h"
#include "foundation/url_toolbox.h"

namespace mv::dlg {

namespace {

// For ClassifyLink and IndexOfUrl, which are given ANSI bytes; the Libraries functions get UTF-16
// instead.
std::string ansi(const QString& s) { return utf8ToAnsi(s.toStdString()); }

}  // namespace

bool isAbsoluteOrFtp(const QString& text) {
  const TNimbLinkKind k = ClassifyLink(ansi(text), "");
  return k == lkAbsolute || k == lkFTP;
}

// A check that throws counts as invalid. The delegate calls this while rows are drawn, where an
// exception must not escape into Qt's event handling.
bool isValidStartUrl(const QString& url) {
  try {
    return Libraries.IsValidUrl(url.toStdU16String(), true);
  } catch (...) {
    return false;
  }
}

bool acceptableUrl(const QString& text) {
  if (!isAbsoluteOrFtp(text)) return false;
  const int slashes = text.indexOf("//");
  const QString rest = slashes < 0 ? text : text.mid(slashes + 2);
  const int dot = rest.indexOf('.');
  return dot > 0 && dot < rest.size() - 1;
}

// Callers treat the empty string as a refusal, so a failed normalization never becomes a row.
QString normalizedUrl(const QString& url) {
  try {
    return QString::fromStdU16String(Libraries.NormalizeUrl(url.toStdU16String()));
  } catch (...) {
    return {};
  }
}

// Converts the whole list on each call, so the cost grows with its length; a negative result means
// not found.
int indexOfUrl(const QString& url, const QStringList& list) {
  std::vector<std::string> rows;
  rows.reserve(list.size());
  for (const QString& r : list) rows.push_back(ansi(r));
  return IndexOfUrl(ansi(url), rows);
}

QString urlHost(const QString& url, bool dropScheme) {
  try {
    return QString::fromStdU16String(Libraries.UrlHost(url.toStdU16String(), dropScheme, true)).toLower();
  } catch (...) {
    return {};
  }
}

}  // namespace mv::dlg

using namespace mv::dlg;

// --- TUrlsListBox ---

TUrlsListBox::TUrlsListBox(QWidget* parent) : QListWidget(parent) {
  // A view doesn't own its delegate; the parent passed here is what deletes it.
  setItemDelegate(new TUrlsListDelegate(this));
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
}

// An empty list counts as not valid, so an owner can't take "no URLs" for a good answer.
bool TUrlsListBox::AllValid() const {
  if (count() == 0) return false;
  for (int i = 0; i < count(); ++i)
    if (!isValidStartUrl(item(i)->text())) return false;
  return true;
}

QStringList TUrlsListBox::urls() const {
  QStringList out;
  for (int i = 0; i < count(); ++i) out << item(i)->text();
  return out;
}

void TUrlsListBox::setUrls(const QStringList& urls) {
  clear();
  addItems(urls);
}

void TUrlsListDelegate::rowStyle(const QString& url, QColor& color, bool& underline) {
  const bool valid = isValidStartUrl(url);
  color = valid ? QColor(Qt::blue) : QColor(255, 0, 0);
  underline = valid;
}

void TUrlsListDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  // The base fills the font and palette from the model first; run later, it could overwrite the
  // settings below.
  QStyledItemDelegate::initStyleOption(option, index);
  QColor color;
  bool underline = false;
  rowStyle(index.data().toString(), color, underline);
  option->font.setUnderline(underline);
  option->font.setBold(false);
  option->font.setItalic(false);
  if (!(option->state & QStyle::State_Selected)) {
    option->palette.setColor(QPalette::Text, color);
  }
  // Selected rows are drawn with HighlightedText. A valid one keeps the theme's colour there,
  // while an invalid one stays red even when selected.
  if (!underline) option->palette.setColor(QPalette::HighlightedText, color);
}

// --- TDirectInputForm ---

TDirectInputForm::TDirectInputForm(QWidget* parent) : QDialog(parent) {
  setObjectName("DirectInputForm");
  setWindowTitle("Url(s) input");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  ToolBar = new QToolBar(this);
  ToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  OkAct = ToolBar->addAction("Ok", this, &QDialog::accept);
  CancelAct = ToolBar->addAction("Cancel", this, &QDialog::reject);
  ToolBar->addSeparator();
  Memo = new QPlainTextEdit(this);
  Memo->setObjectName("Memo");
  Memo->setFrameShape(QFrame::NoFrame);
  Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // These actions connect to Memo, so they can't be added before it is created.
  CutAct = ToolBar->addAction("Cut", Memo, &QPlainTextEdit::cut);
  CopyAct = ToolBar->addAction("Copy", Memo, &QPlainTextEdit::copy);
  PasteAct = ToolBar->addAction("Paste", Memo, &QPlainTextEdit::paste);
  StatusBar = new QStatusBar(this);
  layout->addWidget(ToolBar);
  layout->addWidget(Memo, 1);
  layout->addWidget(StatusBar);
  resize(480, 320);
  // Must follow resize(), since rect() supplies half the size. On a 1920 by 1080 screen at the
  // origin, (959, 539) minus (239, 159) puts the corner at (720, 380).
  if (QScreen* s = QApplication::primaryScreen()) move(s->geometry().center() - rect().center());
  Memo->setFocus();
}

// --- UrlListEditor ---

UrlListEditor::UrlListEditor(QWidget* parent) : QWidget(parent) {
  UrlEdt = new QLineEdit("http://", this);
  UrlEdt->setObjectName("UrlEdt");
  QPixmap pm(16, 16);
  // A new pixmap has undefined content, so it is cleared before the dots are drawn.
  pm.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the pixmap is used for the icon.
    QPainter p(&pm);
    p.setPen(palette().color(QPalette::Text));
    for (int x : {3, 7, 11}) p.drawPoint(x, 11);
  }
  BrowseAct = UrlEdt->addAction(QIcon(pm), QLineEdit::TrailingPosition);
  BrowseAct->setObjectName("BrowseAct");
  AddButton = new QPushButton("< &Add", this);
  AddButton->setObjectName("AddButton");
  ChangeBtn = new QPushButton("&Change", this);
  ChangeBtn->setObjectName("ChangeBtn");
  RemoveButton = new QPushButton("&Remove >", this);
  RemoveButton->setObjectName("RemoveButton");
  // Buttons in a dialog are auto-default otherwise, and Enter could then press one of them.
  for (QPushButton* b : {AddButton, ChangeBtn, RemoveButton}) b->setAutoDefault(false);
  UrlList = new TUrlsListBox(this);
  UrlList->setObjectName("UrlList");

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(UrlEdt, 0, 0);
  grid->addWidget(AddButton, 0, 1);
  // The list spans rows 1 to 3. The stretch on the otherwise empty row 3 takes the spare height
  // and keeps the buttons at the top.
  grid->addWidget(UrlList, 1, 0, 3, 1);
  grid->addWidget(ChangeBtn, 1, 1);
  grid->addWidget(RemoveButton, 2, 1);
  grid->setRowStretch(3, 1);

  DirectInputKey = new QShortcut(QKeySequence(Qt::Key_F11), this);
  // The key works wherever the focus is in the window, which is why directInputAllowed is asked
  // first.
  DirectInputKey->setContext(Qt::WindowShortcut);
  connect(DirectInputKey, &QShortcut::activated, this, [this] {
    if (!directInputAllowed || directInputAllowed()) directInput();
  });
  connect(AddButton, &QPushButton::clicked, this, [this] { add(); });
  connect(ChangeBtn, &QPushButton::clicked, this, [this] { change(); });
  connect(RemoveButton, &QPushButton::clicked, this, [this] { remove(); });
  connect(BrowseAct, &QAction::triggered, this, [this] { browse(); });
  connect(UrlList, &QListWidget::itemSelectionChanged, this, [this] { selectionChanged(); });
  UrlEdt->installEventFilter(this);
  // Sets the starting state: nothing selected, so Change and Remove are disabled.
  selectionChanged();
}

bool UrlListEditor::eventFilter(QObject* o, QEvent* e) {
  if (o == UrlEdt && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    // Return is the main key and Enter the one on the keypad. Either is swallowed even when add()
    // refuses the text.
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
      add();
      return true;  // swallowed: the dialog's default button stays untouched
    }
  }
  return QWidget::eventFilter(o, e);
}

void UrlListEditor::selectionChanged() {
  const auto sel = UrlList->selectedItems();
  QListWidgetItem* cur = sel.isEmpty() ? nullptr : sel.first();
  UrlEdt->setText(cur ? cur->text() : "http://");
  RemoveButton->setEnabled(cur != nullptr);
  ChangeBtn->setEnabled(cur != nullptr);
}

void UrlListEditor::changed() {
  if (afterChange) afterChange();
}

// A refusal leaves the list and the edit as they were. A URL that is already listed isn't added
// again; its row is selected and the call still returns true.
bool UrlListEditor::add() {
  const QString text = UrlEdt->text();
  if (!acceptableUrl(text)) return false;
  const QString url = normalizedUrl(text);
  if (url.isEmpty()) return false;
  int row = indexOfUrl(url, UrlList->urls());
  if (row < 0) {
    UrlList->addItem(url);
    row = UrlList->count() - 1;
  }
  {
    // Holds back itemSelectionChanged, so the handler runs once, by the direct call below.
    QSignalBlocker block(UrlList);
    UrlList->setCurrentRow(row);
  }
  selectionChanged();
  // Must come after selectionChanged(), which has just put the row's URL into the edit; this
  // clears it for the next entry.
  UrlEdt->setText("http://");
  changed();
  return true;
}

// Goes by the selection and not the current row, since a list can have a current row that isn't
// selected.
int UrlListEditor::selectedRow() const {
  const auto sel = UrlList->selectedItems();
  return sel.isEmpty() ? -1 : UrlList->row(sel.first());
}

bool UrlListEditor::change() {
  const int cur = selectedRow();
  if (cur < 0) return false;
  const QString text = UrlEdt->text();
  if (!acceptableUrl(text)) return false;
  const QString url = normalizedUrl(text);
  if (url.isEmpty()) return false;
  const int row = indexOfUrl(url, UrlList->urls());
  // The new URL already has another row, so that row is selected and the edited one is dropped.
  // With rows A, B, C, changing C to A selects row 0 and deletes row 2, leaving A, B. If the match
  // is the edited row itself, its text stays as it is.
  if (row >= 0 && row != cur) {
    QSignalBlocker block(UrlList);
    UrlList->setCurrentRow(row);
    delete UrlList->takeItem(cur);
  } else if (row < 0) {
    UrlList->item(cur)->setText(url);
  }
  changed();
  return true;
}

void UrlListEditor::remove() {
  const int cur = selectedRow();
  if (cur >= 0) {
    QSignalBlocker block(UrlList);
    // takeItem() hands over ownership, so the item must be deleted here.
    delete UrlList->takeItem(cur);
    UrlList->clearSelection();
    // Removing a row can make Qt move the current row to a neighbour; this leaves none, so a
    // second press of Remove can't delete it.
    UrlList->setCurrentRow(-1);
  }
  selectionChanged();
  changed();
}

// OK replaces the whole list with the memo's lines, so lines deleted there disappear and an empty
// memo empties the list. Cancel leaves the rows alone but still reports through changed().
void UrlListEditor::directInput() {
  TDirectInputForm form(window());
  form.Memo->setPlainText(UrlList->urls().join('\n'));
  if (form.exec() == QDialog::Accepted) {
    ShowBusy(true);
    QStringList rows;
    for (const QString& line : form.Memo->toPlainText().split('\n')) {
      const QString t = line.trimmed();
      // This test is looser than Add's, as it has no rule about dots. Lines that fail it are
      // dropped without a message.
      if (t.isEmpty() || !isAbsoluteOrFtp(t)) continue;
      const QString url = normalizedUrl(t);
      // Compares with the rows collected so far, so the first of several equal URLs is kept and
      // the order of the lines is preserved.
      if (!url.isEmpty() && indexOfUrl(url, rows) < 0) rows << url;
    }
    {
      QSignalBlocker block(UrlList);
      UrlList->setUrls(rows);
    }
    selectionChanged();
    ShowBusy(false);
  }
  changed();
}

void UrlListEditor::browse() {
  TUrlSelectForm form(window());
  // Fills in the edit and nothing more; the link enters the list when the user presses Add or
  // Change.
  if (form.exec() == QDialog::Accepted) UrlEdt->setText(form.UrlEdt->text());
}
