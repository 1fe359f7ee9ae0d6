#pragma once
// How the "Project Tree" view shows the site tree: nodes with children first,
// then by caption (byte order), long queries cut short, the starting URLs in
// bold with their own image, and a hint with the node's state.

#include <QSortFilterProxyModel>
#include <functional>
#include <string>

#include "shell/site_tree_model.h"

class TSiteTreeProxy : public QSortFilterProxyModel {
  Q_OBJECT
public:
  // The node's own caption (the display text may be shortened).
  static constexpr int CaptionRole = Qt::UserRole + 1;

  explicit TSiteTreeProxy(TSiteTreeModel& Source, QObject* parent = nullptr);

  mv::TSiteTreeNode* nodeAt(const QModelIndex& index) const;
  QModelIndex indexOf(const mv::TSiteTreeNode* Node) const;
  // The node's path (captions joined with "/", a node with children ending with
  // "/").
  std::u16string NodePath(const QModelIndex& index) const;

  // Whether a path is one of the project's starting URLs; unset: none is.
  std::function<bool(const std::u16string& Path)> IsStartingURL;

  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  // The caption shown for a node's caption.
  static QString DisplayCaption(const std::u16string& Caption);

protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
  TSiteTreeModel& source_;
};
