#include "foundation/ui/system_helpers_ui.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QWidget>

namespace mv {
namespace {

QPointer<QWidget> g_mainForm;

}  // namespace

void setMainForm(QWidget* form) { g_mainForm = form; }
QWidget* mainForm() { return g_mainForm.data(); }

QString fitPathToWidth(const TextWidth& width, const QString& text, int limit) {
  if (width(text) <= limit) return text;
  QString left = text.left(text.size() / 2);
  QString right = text.mid(text.size() / 2);
  while (width(left + ".." + right) > limit && !left.isEmpty() && !right.isEmpty()) {
    left.chop(1);
    right.remove(0, 1);
  }
  return left + ".." + right;
}

QString fitTextToWidth(const TextWidth& width, const QString& text, int limit) {
  if (width(text) <= limit) return text;
  QString s = text;
  QString tail = "...";  // the first measurement takes three dots
  while (width(s + tail) > limit && !s.isEmpty()) {
    s.chop(1);
    tail = "..";
  }
  return s + "..";
}

}  // namespace mv

bool ForceForegroundWindow(QWidget* Window) {
  if (!Window) return false;
  if (Window->isMinimized()) Window->showNormal();
  if (Window->isActiveWindow()) return true;
  Window->raise();
  Window->activateWindow();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  return Window->isActiveWindow();
}

void BrowseForFolder(const QString& Title, int /*Flags*/, QString& Path) {
  Path.clear();
  Path = QFileDialog::getExistingDirectory(QApplication::activeWindow(), Title, QString(),
                                           QFileDialog::ShowDirsOnly);
}

QString FitPathToWidth(const QFontMetrics& Canvas, const QString& Text, const QRect& Rect) {
  return mv::fitPathToWidth([&](const QString& s) { return Canvas.horizontalAdvance(s); }, Text,
                            Rect.width());
}

QString FitTextToWidth(const QFontMetrics& Canvas, const QString& Text, const QRect& Rect) {
  return mv::fitTextToWidth([&](const QString& s) { return Canvas.horizontalAdvance(s); }, Text,
                            Rect.width());
}

std::u16string TreeNodePath(const QAbstractItemModel* Tree, const QModelIndex& Node,
                            int CaptionRole) {
  std::u16string result;
  try {
    QModelIndex node = Node;
    while (Tree && node.isValid()) {
      const QVariant caption = Tree->data(node, CaptionRole);
      if (!caption.isValid()) return {};
      const QString text = caption.toString();
      const std::u16string own(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
      if (!result.empty() || Tree->hasChildren(node)) result = own + u"/" + result;
      else result = own;
      node = node.parent();
    }
  } catch (...) {
    // A failing model ends the walk with what was read so far.
  }
  return result;
}
