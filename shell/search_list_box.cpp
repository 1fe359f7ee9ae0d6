/*
 * Shows search hits as rows of three lines (title, snippet, URL) and opens one by mouse or
 * keyboard. AddFound keeps the texts and the URL colour in the item's data roles. From these,
 * layout works out shortened strings and rectangles each time they are needed; painting, hit
 * testing and Item all go through it, so the area that reacts to a click is the text as drawn.
 * Mouse clicks and keyboard activation both end in OpenRow, which stores the visited colour and
 * then calls OnNavigateLink.
 */
#include "shell/search_list_box.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "document/content_search.h"
#include "foundation/ansi.h"
#include "foundation/ui/system_helpers_ui.h"
#include "shell/view_icons.h"

namespace {

// Search results carry 8-bit text, which is converted here for display; OpenRow converts the URL
// back the same way before handing it out.
QString qt(const std::string& ansi) { return QString::fromStdString(mv::ansiToUtf8(ansi)); }

// A blue-green-red value as a colour.
QColor bgr(uint32_t Value) { return QColor(int(Value & 0xFF), int((Value >> 8) & 0xFF), int((Value >> 16) & 0xFF)); }

// A snippet is drawn on one line.
QString oneLine(QString Text) {
  // Each character is replaced one for one, so a CR LF pair becomes two spaces and the length
  // stays the same.
  for (QChar& c : Text)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  return Text;
}

// The URL must be measured in layout and drawn in paint with this same font, or its rectangle
// would not match the text.
QFont underlined(QFont Font) {
  Font.setUnderline(true);
  return Font;
}

constexpr int kIconSize = 16;

}  // namespace

class TSearchRowDelegate : public QStyledItemDelegate {
public:
  explicit TSearchRowDelegate(TSearchListBox* View) : QStyledItemDelegate(View), view_(View) {}

  // The height follows layout: 2 above the title, three lines, two gaps of 2, and 8 left below.
  // With a line of 16 that is 2 + 48 + 4 + 8 = 62. It depends on the font alone, which is what
  // setUniformItemSizes relies on.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    const int line = option.fontMetrics.height();
    return {option.rect.width(), 2 + 3 * line + 2 * 2 + 8};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const TSearchListBoxItem row = view_->layout(index, option.rect);
    const QPalette& pal = view_->palette();
    painter->save();
    // The base class paint is not called, so a selected row gets no highlight; this frame is the
    // only mark of the current row.
    if (option.state & QStyle::State_HasFocus) {
      QStyleOptionFocusRect focus;
      focus.initFrom(view_);
      focus.rect = option.rect.adjusted(1, 1, -1, -1);
      view_->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, view_);
    }
    // The icon covers 2 to 18 from the left of ItemRect, and layout starts the title at 20.
    ViewIcon("list_0").paint(painter, QRect(row.ItemRect.topLeft() + QPoint(2, 2), QSize(kIconSize, kIconSize)));
    painter->setFont(view_->font());
    painter->setPen(pal.color(QPalette::WindowText));
    painter->drawText(row.TitleRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, row.Title);
    painter->setPen(view_->VisitedColor());
    painter->drawText(row.SnippetRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, row.Snippet);
    painter->setFont(underlined(view_->font()));
    painter->setPen(row.Color);
    painter->drawText(row.URLRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, row.URL);
    painter->restore();
  }

private:
  TSearchListBox* view_;
};

TSearchListBox::TSearchListBox(QWidget* parent) : QListWidget(parent) {
  setObjectName("SearchListBox");
  setItemDelegate(new TSearchRowDelegate(this));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setUniformItemSizes(true);
  // Without tracking, move events arrive only while a button is held, and the hand cursor would
  // not follow a plain hover.
  setMouseTracking(true);
  // Enter on the current row opens it; a mouse opens only through a title or URL.
  connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    if (!inMouse_) OpenRow(row(item));
  });
}

void TSearchListBox::AddFound(const mv::TSearchFound& Found) {
  auto* item = new QListWidgetItem(qt(Found.Title));
  item->setData(Qt::UserRole, qt(Found.URL));
  item->setData(kTitleRole, qt(Found.Title));
  item->setData(kSnippetRole, oneLine(qt(Found.Snippet)));
  item->setData(kColorRole, bgr(Found.Color));
  item->setToolTip(qt(Found.URL));
  addItem(item);
}

QColor TSearchListBox::VisitedColor() const { return palette().color(QPalette::Dark); }

TSearchListBoxItem TSearchListBox::layout(const QModelIndex& Index, const QRect& Rect) const {
  TSearchListBoxItem r;
  r.ItemRect = Rect.adjusted(5, 0, -6, -1);
  const QFontMetrics fm(font());
  const QFontMetrics linkFm(underlined(font()));
  const int line = fm.height();
  // Each text is shortened to its line and its rectangle is the text drawn.
  const QRect titleLine(QPoint(r.ItemRect.left() + 20, r.ItemRect.top() + 2),
                        QPoint(r.ItemRect.right() - 20, r.ItemRect.top() + 1 + line));
  r.Title = FitTextToWidth(fm, Index.data(kTitleRole).toString(), titleLine);
  r.TitleRect = QRect(titleLine.topLeft(), QSize(std::min(fm.horizontalAdvance(r.Title), titleLine.width()), line));
  // QRect::bottom() is the last row inside the rectangle, hence the + 1 before the gap of 2. With
  // a line of 16 and the item at top 0, the title covers 2 to 17, the snippet starts at 20 and the
  // URL at 38.
  const QRect snippetLine(r.ItemRect.left(), r.TitleRect.bottom() + 1 + 2, r.ItemRect.width(), line);
  r.Snippet = FitTextToWidth(fm, Index.data(kSnippetRole).toString(), snippetLine);
  r.SnippetRect = QRect(snippetLine.topLeft(), QSize(std::min(fm.horizontalAdvance(r.Snippet), snippetLine.width()), line));
  const QRect urlLine(r.ItemRect.left(), r.SnippetRect.bottom() + 1 + 2, r.ItemRect.width(), linkFm.height());
  r.URL = FitPathToWidth(linkFm, Index.data(Qt::UserRole).toString(), urlLine);
  r.URLRect = QRect(urlLine.topLeft(), QSize(std::min(linkFm.horizontalAdvance(r.URL), urlLine.width()), urlLine.height()));
  r.Color = Index.data(kColorRole).value<QColor>();
  return r;
}

// The rectangles still belong to the shortened texts, so they can be narrower than the strings
// returned. A row out of range gives an empty item.
TSearchListBoxItem TSearchListBox::Item(int Row) const {
  QListWidgetItem* it = item(Row);
  if (!it) return {};
  const QModelIndex index = indexFromItem(it);
  TSearchListBoxItem r = layout(index, visualRect(index));
  // The whole texts, not the shortened ones.
  r.Title = index.data(kTitleRole).toString();
  r.Snippet = index.data(kSnippetRole).toString();
  r.URL = index.data(Qt::UserRole).toString();
  return r;
}

// The snippet, the icon and the blank space right of a short title count as no link.
int TSearchListBox::linkAt(const QPoint& Pos) const {
  const QModelIndex index = indexAt(Pos);
  if (!index.isValid()) return -1;
  const TSearchListBoxItem r = layout(index, visualRect(index));
  return r.TitleRect.contains(Pos) || r.URLRect.contains(Pos) ? index.row() : -1;
}

void TSearchListBox::OpenRow(int Row) {
  QListWidgetItem* it = item(Row);
  if (!it) return;
  // The colour is stored as it is now, so a later palette change does not reach rows already
  // opened. The URL is copied out before the callback, and the item is not used after it.
  it->setData(kColorRole, VisitedColor());
  viewport()->update(visualItemRect(it));
  const std::string url = mv::utf8ToAnsi(it->data(Qt::UserRole).toString().toStdString());
  if (OnNavigateLink) OnNavigateLink(url);
}

void TSearchListBox::mouseMoveEvent(QMouseEvent* event) {
  QListWidget::mouseMoveEvent(event);
  const QPoint pos = event->position().toPoint();
  hotItem_ = indexAt(pos).row();
  if (linkAt(pos) >= 0)
    viewport()->setCursor(Qt::PointingHandCursor);
  else
    viewport()->unsetCursor();
}

void TSearchListBox::mousePressEvent(QMouseEvent* event) {
  QListWidget::mousePressEvent(event);
  // A press beside the link texts or with another button stores -1, which makes the following
  // release open nothing.
  pressedRow_ = event->button() == Qt::LeftButton ? linkAt(event->position().toPoint()) : -1;
}

void TSearchListBox::mouseReleaseEvent(QMouseEvent* event) {
  inMouse_ = true;  // a style that activates on one click opens nothing here
  QListWidget::mouseReleaseEvent(event);
  inMouse_ = false;
  const int pressed = pressedRow_;
  // Cleared before OpenRow runs the callback, and also so that the second release of a double
  // click, which has no press event of its own, finds no row to open.
  pressedRow_ = -1;
  if (event->button() != Qt::LeftButton || pressed < 0) return;
  // Press and release need only share the row: pressing on the title and releasing on the URL
  // still opens it, while dragging to another row cancels.
  if (linkAt(event->position().toPoint()) == pressed) OpenRow(pressed);
}

void TSearchListBox::mouseDoubleClickEvent(QMouseEvent* event) {
  // The first click of the two opened the link already.
  event->accept();
}

void TSearchListBox::leaveEvent(QEvent* event) {
  hotItem_ = -1;
  viewport()->unsetCursor();
  QListWidget::leaveEvent(event);
}
