#pragma once
// The site tree as a Qt item model, for the "Project Tree" view. Additions and
// caption or image changes are passed on as they come; a deletion or a clear
// resets the model once the tree is done changing.

#include <QAbstractItemModel>
#include <unordered_map>

#include "document/site_tree.h"

class TSiteTreeModel : public QAbstractItemModel {
  Q_OBJECT
public:
  // Becomes the tree's listener; Tree outlives the model.
  explicit TSiteTreeModel(mv::TSiteTree& Tree, QObject* parent = nullptr);
  ~TSiteTreeModel() override;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  mv::TSiteTreeNode* nodeAt(const QModelIndex& index) const;
  QModelIndex indexOf(const mv::TSiteTreeNode* Node) const;

private:
  const std::vector<std::unique_ptr<mv::TSiteTreeNode>>& siblings(const mv::TSiteTreeNode* Parent) const;
  void resetLater();

  mv::TSiteTree& tree_;
  bool resetting_ = false;
  // Children counts announced so far, where they may differ from the tree's.
  std::unordered_map<const mv::TSiteTreeNode*, int> shown_;
};
