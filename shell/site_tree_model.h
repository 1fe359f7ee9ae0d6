#pragma once
// The site tree as a Qt item model, for the "Project Tree" view. Additions and
// caption or image changes are passed on as they come, under nodes whose
// children were asked for (a view or a proxy holds nothing about the others,
// and a sorting proxy would map every folder it is told of); a deletion or a
// clear resets the model once the tree is done changing.

#include <QAbstractItemModel>
#include <unordered_map>
#include <unordered_set>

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
  // The nodes whose children were counted since the last reset (null: the
  // top); changes below the others go untold.
  mutable std::unordered_set<const mv::TSiteTreeNode*> asked_;
  bool asked(const mv::TSiteTreeNode* Parent) const { return Parent == nullptr || asked_.count(Parent) != 0; }
  // The rows of the children of asked nodes, learnt by a first look through
  // them and kept as they are added: a change in a big open folder finds its
  // row at once.
  mutable std::unordered_map<const mv::TSiteTreeNode*, int> rows_;
};
