#pragma once
// The hit list of the full-text search: one owner-drawn row per page found,
// with its title, the text that matched and its URL. A click on the title or
// the URL opens the page and greys the URL as a visited link; Enter opens the
// current row the same way.

#include <QColor>
#include <QListWidget>
#include <QRect>
#include <functional>
#include <QString>
#include <string>

namespace mv {
struct TSearchFound;
}

// The data of one row; the rectangles are where the texts are drawn, in the
// view's viewport.
struct TSearchListBoxItem {
  QString Title;
  QString URL;
  QString Snippet;
  QRect TitleRect, SnippetRect, URLRect, ItemRect;
  QColor Color;  // of the URL
};

class TSearchListBox : public QListWidget {
  Q_OBJECT
public:
  explicit TSearchListBox(QWidget* parent = nullptr);

  // The row's data: Qt::UserRole holds the URL.
  static constexpr int kTitleRole = Qt::UserRole + 1;
  static constexpr int kSnippetRole = Qt::UserRole + 2;
  static constexpr int kColorRole = Qt::UserRole + 3;

  // Adds a row for a page found, its URL in the found colour.
  void AddFound(const mv::TSearchFound& Found);
  TSearchListBoxItem Item(int Row) const;
  // The row under the mouse; -1 for none.
  int HotItem() const { return hotItem_; }
  // The colour of a visited URL (the button-shadow colour).
  QColor VisitedColor() const;
  // Greys the row's URL and raises OnNavigateLink with it.
  void OpenRow(int Row);

  // A row is opened (8-bit site URL).
  std::function<void(const std::string& URL)> OnNavigateLink;

protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  friend class TSearchRowDelegate;
  // The row's data and rectangles when drawn in Rect.
  TSearchListBoxItem layout(const QModelIndex& Index, const QRect& Rect) const;
  // The row whose title or URL lies under Pos; -1 for none.
  int linkAt(const QPoint& Pos) const;

  int hotItem_ = -1;
  int pressedRow_ = -1;
  bool inMouse_ = false;
};
