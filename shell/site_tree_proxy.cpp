/*
 * Sits between the site tree model and its view, ordering siblings and giving each node its text,
 * hint, image and font. The view hands in proxy indexes, which are mapped back to the source
 * before a node is read. Paths are built from CaptionRole, since the display text may be shortened
 * and would give a wrong URL.
 */
#include "shell/site_tree_proxy.h"

#include <QApplication>
#include <QFont>

#include "foundation/ansi.h"
#include "foundation/ui/system_helpers_ui.h"
#include "foundation/url_toolbox.h"
#include "shell/view_icons.h"

namespace {

bool isFolder(const mv::TSiteTreeNode* Node) {
  // Hosts (5) and folders (6) sort as nodes with children even before their
  // first child shows.
  return Node && (Node->HasChildren() || Node->Data().ImageIndex == 5 || Node->Data().ImageIndex == 6);
}

// Byte by byte, as the 8-bit captions compare. ASCII is one byte a character,
// the same in both: such captions compare as they are, without a copy each.
bool captionLess(const std::u16string& A, const std::u16string& B) {
  if (mv::isAscii(A) && mv::isAscii(B)) return A < B;
  return mv::utf16ToAnsi(A) < mv::utf16ToAnsi(B);
}

}  // namespace

TSiteTreeProxy::TSiteTreeProxy(TSiteTreeModel& Source, QObject* parent)
    : QSortFilterProxyModel(parent), source_(Source) {
  setSourceModel(&Source);
  // Keeps rows in order as the source changes, so lessThan runs again during a crawl and not just
  // at the sort below.
  setDynamicSortFilter(true);
  sort(0, Qt::AscendingOrder);
}

mv::TSiteTreeNode* TSiteTreeProxy::nodeAt(const QModelIndex& index) const {
  return source_.nodeAt(mapToSource(index));
}

QModelIndex TSiteTreeProxy::indexOf(const mv::TSiteTreeNode* Node) const {
  return mapFromSource(source_.indexOf(Node));
}

std::u16string TSiteTreeProxy::NodePath(const QModelIndex& index) const {
  return TreeNodePath(this, index, CaptionRole);
}

QString TSiteTreeProxy::DisplayCaption(const std::u16string& Caption) {
  TLibraries lib;
  const std::u16string query = lib.UrlQuery(Caption);
  // A query of 20 characters stays whole; one of 25 keeps its first 20 and gains "..".
  if (query.size() <= 20) return QString::fromStdU16String(Caption);
  return QString::fromStdU16String(lib.StripQueryAndFragment(Caption) + query.substr(0, 20) + u"..");
}

QVariant TSiteTreeProxy::data(const QModelIndex& index, int role) const {
  const mv::TSiteTreeNode* node = nodeAt(index);
  if (!node) return {};
  // Called just for the image and the font, so other roles build no path. An unset IsStartingURL
  // answers no.
  auto start = [&] { return IsStartingURL && IsStartingURL(NodePath(index)); };
  switch (role) {
    case CaptionRole: return QString::fromStdU16String(node->Caption());
    case Qt::DisplayRole: return DisplayCaption(node->Caption());
    case Qt::ToolTipRole: {
      static const char* const states[] = {"Status : Ready", "Status : Downloading ..", "Status : Queued",
                                           "Status : Failed", "Status : Ignored"};
      const int image = node->Data().ImageIndex;
      QString hint = QString::fromStdU16String(node->Caption());
      // Image 2 adds "Status : Queued"; the folder images 5 and 6 lie past the table and add no
      // state.
      if (image >= 0 && image <= 4) hint += QStringLiteral("\r\n") + states[image];
      return hint;
    }
    case Qt::DecorationRole: return ViewIcon(QStringLiteral("tree_%1").arg(start() ? 8 : node->Data().ImageIndex));
    case Qt::FontRole:
      if (start()) {
        QFont bold = QApplication::font();
        bold.setBold(true);
        return bold;
      }
      // An empty value leaves the view's own font in use.
      return {};
    default: return QSortFilterProxyModel::data(index, role);
  }
}

bool TSiteTreeProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  // Both indexes already belong to the source here, so nodeAt of this class, which maps first,
  // would be wrong.
  const mv::TSiteTreeNode* a = source_.nodeAt(left);
  const mv::TSiteTreeNode* b = source_.nodeAt(right);
  if (!a || !b) return false;
  const bool fa = isFolder(a), fb = isFolder(b);
  if (fa != fb) return fa;
  return captionLess(a->Caption(), b->Caption());
}
