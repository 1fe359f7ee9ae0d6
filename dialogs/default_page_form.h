#pragma once
// The default page picker of a whole-project export: a copy of the project's
// Ready tree from which the user picks one stored page.

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <functional>
#include <memory>

#include "foundation/ui/wizard_header.h"

class TNimbDownload;
namespace mv {
class TNimbDocument;
class TSiteTree;
}  // namespace mv

// The image indices a tree node carries besides its caption (the display text).
enum TTreeNodeRole : int {
  TreeImageRole = Qt::UserRole + 1,
  TreeSelectedRole,
  TreeStateRole,
};

// A copy of a site tree: one item per node, its caption and its three image
// indices.
std::unique_ptr<QStandardItemModel> SnapshotSiteTree(const mv::TSiteTree& Tree);

// The picture of an image index of the picker's tree (0 to 8).
QIcon TreeImage(int Index);

// Draws a start page's node in bold.
class TDefaultPageDelegate : public QStyledItemDelegate {
public:
  TDefaultPageDelegate(std::function<bool(const QModelIndex&)> IsStart, QObject* parent)
      : QStyledItemDelegate(parent), isStart_(std::move(IsStart)) {}
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
  std::function<bool(const QModelIndex&)> isStart_;
};

class TDefaultPageForm : public QDialog {
  Q_OBJECT
public:
  // The image a start page shows.
  static constexpr int kStartPageImage = 8;

  // Takes the tree over. Download gives the start URLs, Document what is stored.
  TDefaultPageForm(TNimbDownload& Download, mv::TNimbDocument& Document, std::unique_ptr<QStandardItemModel> Tree,
                   QWidget* parent = nullptr);

  mv::WizardHeader* Header;
  QLabel* ChooseLbl;
  QTreeView* AllTree;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;

  // The captions from the root down to the one selected node joined with "/";
  // empty unless exactly one node is selected.
  std::u16string SelectedURL() const;
  // Whether the node (of AllTree's model) is a start URL's.
  bool IsStartNode(const QModelIndex& Node) const;
  QStandardItemModel* Source() const { return tree_.get(); }

private:
  void selectionChanged();

  TNimbDownload& download_;
  mv::TNimbDocument& document_;
  std::unique_ptr<QStandardItemModel> tree_;
  QSortFilterProxyModel* sorted_;
};
