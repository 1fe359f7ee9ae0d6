/*
 * Presents a live tree to Qt views without copying it: an index carries the node's pointer, and
 * rows and counts are looked up in the tree. Counting a folder's children through rowCount marks
 * it as asked, and from then on its additions and changes are announced. A deletion or clear
 * starts a reset that ends from the event loop; until then the model answers as if empty.
 */
#include "shell/site_tree_model.h"

#include <QTimer>

#include "foundation/ansi.h"

TSiteTreeModel::TSiteTreeModel(mv::TSiteTree& Tree, QObject* parent) : QAbstractItemModel(parent), tree_(Tree) {
  tree_.OnNodeAdded = [this](mv::TSiteTreeNode& Node) {
    if (resetting_ || !asked(Node.Parent())) return;
    // The node is already the last child of its parent; until the insertion is
    // announced the parent counts as it was.
    const int row = int(siblings(Node.Parent()).size()) - 1;
    // With a fourth child just added, row is 3: rowCount answers 3 until beginInsertRows has
    // returned, then 4.
    rows_[&Node] = row;
    shown_[Node.Parent()] = row;
    beginInsertRows(indexOf(Node.Parent()), row, row);
    shown_[Node.Parent()] = row + 1;
    endInsertRows();
  };
  tree_.OnNodeChanged = [this](mv::TSiteTreeNode& Node) {
    if (resetting_ || !asked(Node.Parent())) return;
    const QModelIndex i = indexOf(&Node);
    emit dataChanged(i, i);
  };
  tree_.OnNodeDeleting = [this](mv::TSiteTreeNode&) { resetLater(); };
  tree_.OnCleared = [this] { resetLater(); };
}

// The tree outlives the model, and its callbacks hold this pointer.
TSiteTreeModel::~TSiteTreeModel() {
  tree_.OnNodeAdded = nullptr;
  tree_.OnNodeChanged = nullptr;
  tree_.OnNodeDeleting = nullptr;
  tree_.OnCleared = nullptr;
}

void TSiteTreeModel::resetLater() {
  // Further deletions before the timer fires share the one reset.
  if (resetting_) return;
  resetting_ = true;
  beginResetModel();
  // The tree finishes its deletion before the event loop runs again.
  QTimer::singleShot(0, this, [this] {
    // Views ask again during endResetModel, so the flag and the old records must be gone by then.
    resetting_ = false;
    shown_.clear();
    asked_.clear();
    rows_.clear();
    endResetModel();
  });
}

const std::vector<std::unique_ptr<mv::TSiteTreeNode>>& TSiteTreeModel::siblings(
    const mv::TSiteTreeNode* Parent) const {
  return Parent ? Parent->Children() : tree_.TopNodes();
}

mv::TSiteTreeNode* TSiteTreeModel::nodeAt(const QModelIndex& index) const {
  return index.isValid() ? static_cast<mv::TSiteTreeNode*>(index.internalPointer()) : nullptr;
}

QModelIndex TSiteTreeModel::indexOf(const mv::TSiteTreeNode* Node) const {
  if (!Node) return {};
  const auto& list = siblings(Node->Parent());
  auto* node = const_cast<mv::TSiteTreeNode*>(Node);
  if (const auto it = rows_.find(Node); it != rows_.end()) {
    const size_t row = size_t(it->second);
    if (row < list.size() && list[row].get() == Node) return createIndex(int(row), 0, node);
  }
  // Under an asked parent the scan runs to the end, recording every sibling's row for later
  // lookups; otherwise it stops at the node and records nothing.
  const bool keep = !resetting_ && asked(Node->Parent());
  int found = -1;
  for (size_t i = 0; i < list.size(); ++i) {
    if (keep) rows_[list[i].get()] = int(i);
    if (list[i].get() == Node) {
      found = int(i);
      if (!keep) break;
    }
  }
  return found < 0 ? QModelIndex() : createIndex(found, 0, node);
}

QModelIndex TSiteTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (resetting_ || column != 0 || row < 0) return {};
  const auto& list = siblings(nodeAt(parent));
  // The limit is the announced count, which during an insertion is one less than the list's size.
  if (row >= rowCount(parent)) return {};
  return createIndex(row, 0, list[size_t(row)].get());
}

QModelIndex TSiteTreeModel::parent(const QModelIndex& child) const {
  const mv::TSiteTreeNode* node = nodeAt(child);
  return node && !resetting_ ? indexOf(node->Parent()) : QModelIndex();
}

int TSiteTreeModel::rowCount(const QModelIndex& parent) const {
  if (resetting_ || parent.column() > 0) return 0;
  const mv::TSiteTreeNode* node = nodeAt(parent);
  // The top needs no mark, since asked() accepts null.
  if (node != nullptr) asked_.insert(node);
  if (auto it = shown_.find(node); it != shown_.end()) return it->second;
  return int(siblings(node).size());
}

int TSiteTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TSiteTreeModel::data(const QModelIndex& index, int role) const {
  const mv::TSiteTreeNode* node = nodeAt(index);
  if (!node || resetting_) return {};
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
    return QString::fromStdU16String(node->Caption());
  return {};
}
