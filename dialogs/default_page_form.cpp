/*
 * Lets the user pick one page from a snapshot of the site tree. SnapshotSiteTree copies the tree
 * into a model that the form then owns; a proxy sorts it and supplies the pictures, and a delegate
 * draws start pages in bold, both asking IsStartNode. A change of selection rebuilds the path
 * through SelectedURL and decides whether OK is enabled. Accepting stores nothing here; the choice
 * is read from SelectedURL.
 */
#include "dialogs/default_page_form.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <array>
#include <functional>

#include "dialogs/dialog_kit.h"
#include "document/nimb_document.h"
#include "document/site_tree.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/ui/system_helpers_ui.h"
#include "resources/ui/ui_resources.h"

using namespace mv::dlg;

namespace {

// Valid picture indexes run from 0 to 8.
constexpr int kTreeImages = 9;

// Copies the nodes depth first. An item holds values and no pointer to its node, and appendRow
// passes its ownership to the parent item.
void addNodes(QStandardItem* into, const std::vector<std::unique_ptr<mv::TSiteTreeNode>>& nodes) {
  for (const auto& node : nodes) {
    const mv::TTreeNodeData& d = node->Data();
    auto* item = new QStandardItem(QString::fromStdU16String(d.Caption));
    item->setEditable(false);
    item->setData(d.ImageIndex, TreeImageRole);
    item->setData(d.SelectedIndex, TreeSelectedRole);
    item->setData(d.StateIndex, TreeStateRole);
    into->appendRow(item);
    addNodes(item, node->Children());
  }
}

std::string captionBytes(const QModelIndex& i) {
  return mv::utf16ToAnsi(i.data(Qt::DisplayRole).toString().toStdU16String());
}

// Nodes with children first, then captions byte by byte, case-sensitively; the
// pictures of the nodes, a start page's its own.
class TPageTreeProxy : public QSortFilterProxyModel {
public:
  TPageTreeProxy(std::function<bool(const QModelIndex&)> isStart, QObject* parent)
      : QSortFilterProxyModel(parent), isStart_(std::move(isStart)) {}

  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DecorationRole) return QSortFilterProxyModel::data(index, role);
    if (isStart_(index)) return TreeImage(TDefaultPageForm::kStartPageImage);
    QIcon icon;
    // These calls come back into data() with other roles, which go straight to the base class, so
    // there is no endless recursion.
    const int normal = index.data(TreeImageRole).toInt();
    const int selected = index.data(TreeSelectedRole).toInt();
    icon.addPixmap(TreeImage(normal).pixmap(16, 16), QIcon::Normal);
    icon.addPixmap(TreeImage(selected).pixmap(16, 16), QIcon::Selected);
    return icon;
  }

protected:
  // A node with children sorts before one without; equal kinds compare by caption bytes, so "B"
  // (66) comes before "a" (97).
  bool lessThan(const QModelIndex& a, const QModelIndex& b) const override {
    const bool ca = sourceModel()->hasChildren(a), cb = sourceModel()->hasChildren(b);
    if (ca != cb) return ca;
    const std::string sa = captionBytes(a), sb = captionBytes(b);
    // The cast matters where char is signed: byte 0xE4 would count as -28 and sort before the
    // letters, not after them as 228.
    return std::lexicographical_compare(sa.begin(), sa.end(), sb.begin(), sb.end(),
                                        [](char x, char y) { return uint8_t(x) < uint8_t(y); });
  }

private:
  std::function<bool(const QModelIndex&)> isStart_;
};

}  // namespace

void TDefaultPageDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  // The base call fills in the option, font included, so bold has to be set after it.
  QStyledItemDelegate::initStyleOption(option, index);
  if (isStart_(index)) option->font.setBold(true);
}

std::unique_ptr<QStandardItemModel> SnapshotSiteTree(const mv::TSiteTree& Tree) {
  auto model = std::make_unique<QStandardItemModel>();
  addNodes(model->invisibleRootItem(), Tree.TopNodes());
  return model;
}

// Loads a picture on first use and keeps it for later calls. An index out of range gives an empty
// icon.
QIcon TreeImage(int Index) {
  static std::array<QIcon, kTreeImages> icons;
  if (Index < 0 || Index >= kTreeImages) return {};
  if (icons[size_t(Index)].isNull()) {
    // The ":/" path can be read only once the resources are registered.
    mv::initUiResources();
    icons[size_t(Index)] = QIcon(QString(":/export/tree_%1.png").arg(Index));
  }
  return icons[size_t(Index)];
}

TDefaultPageForm::TDefaultPageForm(TNimbDownload& Download, mv::TNimbDocument& Document,
                                   std::unique_ptr<QStandardItemModel> Tree, QWidget* parent)
    : QDialog(parent), download_(Download), document_(Document), tree_(std::move(Tree)) {
  auto* layout = formLayout(this, "DefaultPageForm", Header, "Default page",
                            "The page that will load when the file is opened.");
  resize(420, 400);
  auto* body = new QVBoxLayout;
  body->setContentsMargins(8, 4, 8, 0);
  ChooseLbl = new QLabel("Choose default page :", this);
  body->addWidget(ChooseLbl);
  AllTree = new QTreeView(this);
  AllTree->setObjectName("AllTree");
  AllTree->setHeaderHidden(true);
  AllTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  AllTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  auto isStart = [this](const QModelIndex& i) { return IsStartNode(i); };
  sorted_ = new TPageTreeProxy(isStart, this);
  sorted_->setSourceModel(tree_.get());
  AllTree->setModel(sorted_);
  AllTree->setItemDelegate(new TDefaultPageDelegate(isStart, AllTree));
  sorted_->sort(0);
  body->addWidget(AllTree, 1);
  layout->addLayout(body, 1);

  OkBtn = makeButton("&OK", this, "OkBtn");
  OkBtn->setEnabled(false);
  CancelBtn = makeButton("&Cancel", this, "CancelBtn");
  addButtonRow(layout, {}, {OkBtn, CancelBtn});
  connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  // This must follow setModel, which gives the view a new selection model; an earlier connection
  // would listen to the old one.
  connect(AllTree->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });
}

// Compares the node's path with each base URL after upper-casing both, so letter case does not
// matter. It takes the model from the index, so the proxy's indexes work here.
bool TDefaultPageForm::IsStartNode(const QModelIndex& Node) const {
  const std::u16string path = TreeNodePath(Node.model(), Node);
  if (path.empty()) return false;
  const std::string upper = mv::ansiUpper(mv::utf16ToAnsi(path));
  for (const std::string& base : download_.Settings().General.BaseURL())
    if (mv::ansiUpper(base) == upper) return true;
  return false;
}

// Walks from the selected node up to the root, putting each caption in front: "c.htm", "b/c.htm",
// "a/b/c.htm". The view allows several selected rows, but anything other than exactly one gives an
// empty string.
std::u16string TDefaultPageForm::SelectedURL() const {
  const QModelIndexList rows = AllTree->selectionModel()->selectedRows();
  if (rows.size() != 1) return {};
  std::u16string url;
  for (QModelIndex i = rows.first(); i.isValid(); i = i.parent()) {
    const std::u16string caption = i.data(Qt::DisplayRole).toString().toStdU16String();
    url = url.empty() ? caption : caption + u"/" + url;
  }
  return url;
}

void TDefaultPageForm::selectionChanged() {
  const std::u16string url = SelectedURL();
  // An empty path is ruled out before the document is asked; a path it does not hold in the
  // lsReady state leaves OK disabled.
  OkBtn->setEnabled(!url.empty() && document_.Contains(url, mv::StateBit(lsReady)));
}
