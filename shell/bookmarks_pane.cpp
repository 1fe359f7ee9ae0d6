/*
 * Shows a project's bookmark tree in a Qt view and lets the user add, rename, delete and drag its
 * nodes. The model keeps no copy of the tree: an index carries a raw node pointer, so every edit
 * made here runs inside change(), which resets the model around it and so drops the view's indexes
 * and selection. The dialogs collect a name and a folder but edit nothing themselves; the pane
 * runs them, reads their fields after acceptance and then changes the tree. Strings are ANSI in
 * the tree and Unicode in the widgets, and are converted where the two meet.
 */
#include "shell/bookmarks_pane.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "dialogs/dialog_kit.h"
#include "document/nimb_bookmarks.h"
#include "foundation/ansi.h"
#include "foundation/message_dlg.h"
#include "foundation/ui/wizard_header.h"

using mv::TNimbBookmarkNode;

namespace {

// Both conversions pass through UTF-8, which is what fromStdString() and toStdString() work with.
// A tree string given to Qt without this step would show its non-ASCII letters wrongly.
QString qt(const std::string& ansi) { return QString::fromStdString(mv::ansiToUtf8(ansi)); }
std::string ansi(const QString& text) { return mv::utf8ToAnsi(text.toStdString()); }

}  // namespace

// --- model

TBookmarksModel::TBookmarksModel(mv::TNimbBookmarks& Bookmarks, QObject* parent)
    : QAbstractItemModel(parent), bookmarks_(Bookmarks) {}

// An invalid index stands for the root, as Qt does for a top-level parent, so callers always get a
// node and need no null test. Where the root must not count as an item, the caller checks
// isValid() itself.
TNimbBookmarkNode* TBookmarksModel::node(const QModelIndex& index) const {
  return index.isValid() ? static_cast<TNimbBookmarkNode*>(index.internalPointer()) : &bookmarks_.Root();
}

// The reverse of node(): null and the root, which has no Parent, give the invalid index. The row
// from Index() has to match the node's place in its parent's Children, because index() finds nodes
// by that place.
QModelIndex TBookmarksModel::indexOf(const TNimbBookmarkNode* n) const {
  if (!n || !n->Parent) return {};
  return createIndex(int(n->Index()), 0, const_cast<TNimbBookmarkNode*>(n));
}

// A full reset rather than row signals, since one change may move or delete several nodes in
// different folders. Any index, selection or expanded state from before is gone afterwards, so
// take new indexes from indexOf() once this returns.
void TBookmarksModel::change(const std::function<void()>& fn) {
  beginResetModel();
  try {
    fn();
  } catch (...) {
    // The reset must be closed even when fn throws, otherwise attached views would stay in the
    // middle of it. The exception then goes on to the caller.
    endResetModel();
    throw;
  }
  endResetModel();
}

QModelIndex TBookmarksModel::index(int row, int column, const QModelIndex& parent) const {
  const TNimbBookmarkNode* p = node(parent);
  // With two children, rows 0 and 1 are valid while row 2 and row -1 give the invalid index.
  if (column != 0 || row < 0 || row >= int(p->Children.size())) return {};
  // The index only borrows the node, which stays owned by its parent's Children. Deleting the node
  // leaves the index dangling, hence the reset in change().
  return createIndex(row, 0, p->Children[row].get());
}

QModelIndex TBookmarksModel::parent(const QModelIndex& child) const {
  const TNimbBookmarkNode* n = node(child);
  // For an invalid child node() has answered the root, so validity is tested before its Parent is
  // used. A top-level node's Parent is the root, which indexOf() turns into the invalid index Qt
  // expects there.
  return child.isValid() ? indexOf(n->Parent) : QModelIndex();
}

int TBookmarksModel::rowCount(const QModelIndex& parent) const {
  // By Qt's convention for trees only the first column has children.
  if (parent.column() > 0) return 0;
  return int(node(parent)->Children.size());
}

int TBookmarksModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TBookmarksModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const TNimbBookmarkNode* n = node(index);
  switch (role) {
    case Qt::DisplayRole:
      return qt(n->Name);
    case Qt::ToolTipRole:
      return n->IsFolder ? QVariant() : QVariant(qt(n->URL));
    case Qt::DecorationRole:
      return QApplication::style()->standardIcon(n->IsFolder ? QStyle::SP_DirIcon : QStyle::SP_FileLinkIcon);
    default:
      return {};
  }
}

Qt::ItemFlags TBookmarksModel::flags(const QModelIndex& index) const {
  // The invalid index takes drops as well, so nodes can be dropped on the empty area below the
  // tree. Bookmarks take them too, and dropMimeData() then places the nodes after the bookmark.
  Qt::ItemFlags f = Qt::ItemIsDropEnabled;
  if (index.isValid()) f |= Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
  return f;
}

// Copy is offered beside move so that holding Ctrl can turn a drag into a copy.
Qt::DropActions TBookmarksModel::supportedDropActions() const { return Qt::CopyAction | Qt::MoveAction; }
Qt::DropActions TBookmarksModel::supportedDragActions() const { return Qt::CopyAction | Qt::MoveAction; }

QStringList TBookmarksModel::mimeTypes() const { return {kMimeType}; }

QMimeData* TBookmarksModel::mimeData(const QModelIndexList& indexes) const {
  // The nodes by their depth-first positions, read back on the drop.
  const std::vector<TNimbBookmarkNode*> all = bookmarks_.AllNodes();
  QStringList positions;
  for (const QModelIndex& i : indexes) {
    auto it = std::find(all.begin(), all.end(), node(i));
    // The position is the distance from the start of the list, so dragging its first and third
    // node gives "0,2". The numbers hold only while the tree keeps its order, and NodeAt() must
    // count the way AllNodes() does.
    if (it != all.end()) positions << QString::number(it - all.begin());
  }
  // The caller takes ownership of the returned object.
  auto* data = new QMimeData;
  data->setData(kMimeType, positions.join(',').toUtf8());
  return data;
}

bool TBookmarksModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                   const QModelIndex& parent) {
  // Refuses data of other kinds, such as text dragged in from another program, and any action but
  // copy or move.
  if (!data->hasFormat(kMimeType) || (action != Qt::CopyAction && action != Qt::MoveAction)) return false;
  std::vector<TNimbBookmarkNode*> nodes;
  for (const QString& p : QString::fromUtf8(data->data(kMimeType)).split(',', Qt::SkipEmptyParts))
    if (TNimbBookmarkNode* n = bookmarks_.NodeAt(p.toULongLong())) nodes.push_back(n);
  // Positions that no longer lead to a node were left out above. If none is left, the drop is
  // refused before the model is reset for nothing.
  if (nodes.empty()) return false;
  TNimbBookmarkNode* target = node(parent);
  mv::TBookmarkAttach attach = mv::TBookmarkAttach::LastChild;
  // A valid row means the gap above that child; row -1 means the parent itself, and a row equal to
  // the child count the gap below the last one. In a folder of two, row 1 inserts before the
  // second child, while rows -1 and 2 append. A bookmark cannot take children, so a drop on it
  // goes after it.
  if (row >= 0 && row < int(target->Children.size())) {
    target = target->Children[row].get();
    attach = mv::TBookmarkAttach::Before;
  } else if (!target->IsFolder) {
    attach = mv::TBookmarkAttach::After;
  }
  const auto effect = action == Qt::CopyAction ? mv::TBookmarkDropEffect::Copy : mv::TBookmarkDropEffect::Move;
  // The nodes and the target are plain pointers by now, so the reset that makes the drop's indexes
  // useless does not affect them.
  change([&] { bookmarks_.CopyOrMove(nodes, *target, attach, effect); });
  // The tree moved the nodes itself: the view must not remove the dragged rows.
  return false;
}

// --- add-bookmark dialog

TAddBoorkmarkForm::TAddBoorkmarkForm(mv::TNimbBookmarks& Bookmarks, bool FolderMode, const QString& Name,
                                     const QString& URL, QWidget* parent)
    : QDialog(parent), bookmarks_(Bookmarks) {
  QVBoxLayout* layout = mv::dlg::formLayout(this, "AddBoorkmarkForm", Header, "Add bookmark", "Bookmark selected page");
  auto* body = new QWidget(this);
  auto* grid = new QGridLayout(body);
  grid->addWidget(new QLabel("Name :", body), 0, 0);
  NameEdt = new QLineEdit(Name, body);
  grid->addWidget(NameEdt, 0, 1);
  UrlPanel = new QWidget(body);
  auto* urlRow = new QHBoxLayout(UrlPanel);
  urlRow->setContentsMargins(0, 0, 0, 0);
  urlRow->addWidget(new QLabel("Url :", UrlPanel));
  UrlEdt = new QLineEdit(URL, UrlPanel);
  // The address is only shown: AddBookmark() stores the URL it was given, not this field's text.
  UrlEdt->setReadOnly(true);
  urlRow->addWidget(UrlEdt, 1);
  grid->addWidget(UrlPanel, 1, 0, 1, 2);
  grid->addWidget(new QLabel("Create in :", body), 2, 0, 1, 2);
  FoldersTree = new QTreeWidget(body);
  FoldersTree->setHeaderHidden(true);
  grid->addWidget(FoldersTree, 3, 0, 1, 2);
  layout->addWidget(body, 1);
  Button1 = mv::dlg::makeButton("New Folder..", this, "Button1");
  OkBtn = mv::dlg::makeButton("&Ok", this, "OkBtn");
  OkBtn->setDefault(true);
  OkBtn->setEnabled(false);
  CancelBtn = mv::dlg::makeButton("&Cancel", this, "CancelBtn");
  HelpBtn = mv::dlg::makeButton("&Help", this, "HelpBtn");
  mv::dlg::addButtonRow(layout, {Button1}, {OkBtn, CancelBtn, HelpBtn});
  // The same form asks for a new folder. The preset replaces the Name argument, and hiding the
  // "New Folder.." button keeps folder dialogs from opening further ones.
  if (FolderMode) {
    setWindowTitle("Create Folder");
    Header->setTitle("Create Folder");
    NameEdt->setText("New Folder");
    UrlPanel->hide();
    Button1->hide();
  }
  connect(NameEdt, &QLineEdit::textChanged, this, [this] { updateOk(); });
  connect(FoldersTree, &QTreeWidget::itemSelectionChanged, this, [this] { updateOk(); });
  connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(Button1, &QPushButton::clicked, this, [this] {
    // A folder made from here has changed the tree, so the list is built anew. That also puts the
    // selection back on the root instead of on the new folder.
    if (MakeFolder && MakeFolder()) FillFolders();
  });
  // Comes after the buttons are made, because filling the list ends in updateOk(), which touches
  // OkBtn.
  FillFolders();
  resize(360, 380);
}

void TAddBoorkmarkForm::FillFolders() {
  FoldersTree->clear();
  auto* root = new QTreeWidgetItem(FoldersTree, {"Bookmarks"});
  // Each item keeps the raw pointer of its folder, read back by ChosenFolder(). The pointers hold
  // as long as no folder is deleted while the dialog is open.
  root->setData(0, Qt::UserRole, QVariant::fromValue<void*>(&bookmarks_.Root()));
  root->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_DirHomeIcon));
  // A std::function because the lambda has to call itself by name to go down into subfolders.
  std::function<void(QTreeWidgetItem*, TNimbBookmarkNode&)> add = [&](QTreeWidgetItem* item, TNimbBookmarkNode& n) {
    for (auto& child : n.Children) {
      if (!child->IsFolder) continue;
      auto* c = new QTreeWidgetItem(item, {qt(child->Name)});
      c->setData(0, Qt::UserRole, QVariant::fromValue<void*>(child.get()));
      c->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_DirIcon));
      add(c, *child);
    }
  };
  add(root, bookmarks_.Root());
  FoldersTree->expandAll();
  // With the root chosen from the start, OK depends on the name alone until the user changes the
  // selection.
  FoldersTree->setCurrentItem(root);
  updateOk();
}

TNimbBookmarkNode* TAddBoorkmarkForm::ChosenFolder() const {
  QTreeWidgetItem* item = FoldersTree->currentItem();
  // The current item can be unselected, for instance after a Ctrl+click on it, so being current is
  // not enough. Without a selected item the folder is the root.
  if (!item || !item->isSelected()) return &bookmarks_.Root();
  return static_cast<TNimbBookmarkNode*>(item->data(0, Qt::UserRole).value<void*>());
}

void TAddBoorkmarkForm::updateOk() {
  OkBtn->setEnabled(!FoldersTree->selectedItems().isEmpty() && !NameEdt->text().isEmpty());
}

// --- rename dialog

TRenameBookmarkDialog::TRenameBookmarkDialog(QWidget* parent) : QDialog(parent) {
  QVBoxLayout* layout =
      mv::dlg::formLayout(this, "RenameBookmarkDialog", Header, "Rename", "Pick the new name of selected bookmark");
  auto* body = new QWidget(this);
  auto* grid = new QGridLayout(body);
  grid->addWidget(new QLabel("Current Name :", body), 0, 0);
  NameEdt = new QLineEdit(body);
  NameEdt->setReadOnly(true);
  grid->addWidget(NameEdt, 0, 1);
  grid->addWidget(new QLabel("New Name", body), 1, 0);
  NewNameEdt = new QLineEdit(body);
  grid->addWidget(NewNameEdt, 1, 1);
  layout->addWidget(body);
  OkBtn = mv::dlg::makeButton("&Ok", this, "OkBtn");
  OkBtn->setDefault(true);
  CancelBtn = mv::dlg::makeButton("&Cancel", this, "CancelBtn");
  mv::dlg::addButtonRow(layout, {}, {OkBtn, CancelBtn});
  // Trimming serves the test only: three blanks keep OK off, but an accepted name is used with the
  // blanks it was typed with.
  connect(NewNameEdt, &QLineEdit::textChanged, this,
          [this](const QString& text) { OkBtn->setEnabled(!text.trimmed().isEmpty()); });
  connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  // Off until the first textChanged. RenameSelected() fills in the present name after
  // construction, and that signal turns the button on.
  OkBtn->setEnabled(false);
}

// --- pane

TBookmarksPane::TBookmarksPane(mv::TNimbBookmarks& Bookmarks, QWidget* parent)
    : QWidget(parent), bookmarks_(Bookmarks) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  ToolBar = new QToolBar(this);
  AddCurrentPage = ToolBar->addAction("Add current page to bookmarks");
  AddCategory = ToolBar->addAction("Add new category");
  DeleteAct = ToolBar->addAction("&Delete");
  RenameAct = ToolBar->addAction("&Rename");
  ToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  Tree = new QTreeView(this);
  Tree->setObjectName("Bookmarks");
  Tree->setHeaderHidden(true);
  Tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  Tree->setDragDropMode(QAbstractItemView::DragDrop);
  // Without this Qt would take copy as the default action, because the model offers it.
  Tree->setDefaultDropAction(Qt::MoveAction);
  Tree->setDragEnabled(true);
  Tree->setAcceptDrops(true);
  Tree->setDropIndicatorShown(true);
  Model = new TBookmarksModel(bookmarks_, Tree);
  Tree->setModel(Model);
  // With this policy the tree shows its own action list as the context menu, so the actions added
  // next appear in both the toolbar and the menu.
  Tree->setContextMenuPolicy(Qt::ActionsContextMenu);
  Tree->addActions({AddCurrentPage, AddCategory, DeleteAct, RenameAct});
  layout->addWidget(ToolBar);
  layout->addWidget(Tree, 1);

  connect(AddCurrentPage, &QAction::triggered, this, [this] {
    if (OnBookmarkCurrentPage) OnBookmarkCurrentPage();
  });
  connect(AddCategory, &QAction::triggered, this, [this] { NewFolder(); });
  connect(DeleteAct, &QAction::triggered, this, [this] { DeleteSelected(); });
  connect(RenameAct, &QAction::triggered, this, [this] { RenameSelected(); });
  connect(Tree, &QTreeView::clicked, this, [this](const QModelIndex& index) {
    const TNimbBookmarkNode* n = Model->node(index);
    // The validity test matters because node() answers the root for an invalid index. The URL goes
    // out as stored, with any "(Offline)-" prefix still in front.
    if (index.isValid() && !n->IsFolder && OnNavigate) OnNavigate(n->URL);
  });
}

int TBookmarksPane::run(QDialog& dialog) { return RunDialog ? RunDialog(dialog) : dialog.exec(); }

std::vector<TNimbBookmarkNode*> TBookmarksPane::selectedNodes() const {
  std::vector<TNimbBookmarkNode*> nodes;
  // With a single column each selected item counts as one row. The pointers are good until the
  // next change that deletes nodes.
  for (const QModelIndex& i : Tree->selectionModel()->selectedRows()) nodes.push_back(Model->node(i));
  return nodes;
}

TNimbBookmarkNode* TBookmarksPane::AddBookmark(const std::string& Caption, const std::string& URL) {
  TAddBoorkmarkForm form(bookmarks_, false, qt(Caption), qt(URL), this);
  // Opens a second dialog over this one, starting in the folder chosen here. Capturing form by
  // reference works since the callback is used only while form is being run.
  form.MakeFolder = [this, &form] { return NewFolder(form.ChosenFolder()); };
  // A cancel adds no bookmark, but folders made meanwhile with "New Folder.." stay in the tree.
  if (run(form) != QDialog::Accepted) return nullptr;
  TNimbBookmarkNode* added = nullptr;
  Model->change([&] { added = bookmarks_.AddBookmark(form.ChosenFolder(), ansi(form.NameEdt->text()), URL); });
  return added;
}

bool TBookmarksPane::NewFolder(TNimbBookmarkNode* Folder) {
  if (!Folder) {
    const auto selected = selectedNodes();
    // Only the first selected node counts: if it is a folder the new one starts there, and if it
    // is a bookmark or nothing is selected, in the root.
    Folder = !selected.empty() && selected.front()->IsFolder ? selected.front() : &bookmarks_.Root();
  }
  TAddBoorkmarkForm form(bookmarks_, true, {}, {}, this);
  // Start in the given folder.
  for (QTreeWidgetItemIterator it(form.FoldersTree); *it; ++it)
    if ((*it)->data(0, Qt::UserRole).value<void*>() == Folder) form.FoldersTree->setCurrentItem(*it);
  if (run(form) != QDialog::Accepted) return false;
  TNimbBookmarkNode* made = nullptr;
  // Folder was only the starting selection. The user may have picked another one in the dialog, so
  // the form is asked again.
  Model->change([&] { made = bookmarks_.NewFolder(form.ChosenFolder(), ansi(form.NameEdt->text())); });
  return made != nullptr;
}

void TBookmarksPane::DeleteSelected() {
  const auto nodes = selectedNodes();
  if (nodes.empty()) return;
  std::string text, caption = "Delete Bookmark";
  if (nodes.size() > 1) {
    // Counts the selected nodes, not what their folders contain.
    text = "Are you sure you want to remove these " + std::to_string(nodes.size()) + " items ?";
  } else {
    const TNimbBookmarkNode& n = *nodes.front();
    text = "Are you sure you want to remove \"" + n.Name + "\"" + (n.IsFolder ? " folder ?" : " bookmark ?");
    if (n.IsFolder) caption = "Delete Category";
  }
  // Anything but Yes leaves the tree alone.
  if (ShowMessageDlg(text, mv::mtConfirmation, mv::mbYes | mv::mbNo, 0, caption) != mv::mrYes) return;
  // The pointers in nodes must not be used after this call.
  Model->change([&] { bookmarks_.Delete(nodes); });
}

void TBookmarksPane::RenameSelected() {
  // Works on the current item, not on the selection: with several nodes selected, the one with the
  // keyboard focus is renamed. A model reset clears the current item, so until another is picked
  // the action does nothing.
  const QModelIndex current = Tree->currentIndex();
  if (!current.isValid()) return;
  TNimbBookmarkNode* n = Model->node(current);
  TRenameBookmarkDialog dialog(this);
  dialog.Header->setComment(qt("Rename \"" + n->Name + "\"" + (n->IsFolder ? " Category" : " Bookmark")));
  dialog.NameEdt->setText(qt(n->Name));
  dialog.NewNameEdt->setText(qt(n->Name));
  if (run(dialog) != QDialog::Accepted) return;
  Model->change([&] { bookmarks_.Rename(*n, ansi(dialog.NewNameEdt->text())); });
}
