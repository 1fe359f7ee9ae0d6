#pragma once
// The "Bookmarks" pane of a project window: a toolbar and a tree view over the
// project's bookmark tree, with drag and drop inside the tree (Ctrl copies),
// and the add-bookmark (also new-folder) and rename dialogs.

#include <QAbstractItemModel>
#include <QDialog>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QLineEdit;
class QPushButton;
class QToolBar;
class QTreeView;
class QTreeWidget;

namespace mv {
class TNimbBookmarks;
class WizardHeader;
struct TNimbBookmarkNode;
}  // namespace mv

// The bookmark tree as an item model: one column, the node in internalPointer.
class TBookmarksModel : public QAbstractItemModel {
  Q_OBJECT
public:
  explicit TBookmarksModel(mv::TNimbBookmarks& Bookmarks, QObject* parent = nullptr);

  static constexpr const char* kMimeType = "application/x-mirravane-bookmarks";

  mv::TNimbBookmarkNode* node(const QModelIndex& index) const;
  QModelIndex indexOf(const mv::TNimbBookmarkNode* node) const;
  // Runs a change of the tree; views see a fresh model afterwards.
  void change(const std::function<void()>& fn);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  Qt::DropActions supportedDropActions() const override;
  Qt::DropActions supportedDragActions() const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

private:
  mv::TNimbBookmarks& bookmarks_;
};

// The add-bookmark dialog, and in folder mode the new-folder dialog.
class TAddBoorkmarkForm : public QDialog {
  Q_OBJECT
public:
  TAddBoorkmarkForm(mv::TNimbBookmarks& Bookmarks, bool FolderMode, const QString& Name, const QString& URL,
                    QWidget* parent = nullptr);

  mv::WizardHeader* Header;
  QLineEdit* NameEdt;
  QWidget* UrlPanel;
  QLineEdit* UrlEdt;
  QTreeWidget* FoldersTree;  // the folders from a root item "Bookmarks"
  QPushButton* Button1;      // "New Folder.."
  QPushButton* OkBtn;
  QPushButton* CancelBtn;
  QPushButton* HelpBtn;

  // The chosen folder: the selected one, the root when none is.
  mv::TNimbBookmarkNode* ChosenFolder() const;
  // Asks for a folder under the chosen one from the same kind of dialog; true
  // when one was made.
  std::function<bool()> MakeFolder;

  void FillFolders();

private:
  void updateOk();
  mv::TNimbBookmarks& bookmarks_;
};

class TRenameBookmarkDialog : public QDialog {
  Q_OBJECT
public:
  explicit TRenameBookmarkDialog(QWidget* parent = nullptr);
  mv::WizardHeader* Header;
  QLineEdit* NameEdt;
  QLineEdit* NewNameEdt;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;
};

class TBookmarksPane : public QWidget {
  Q_OBJECT
public:
  explicit TBookmarksPane(mv::TNimbBookmarks& Bookmarks, QWidget* parent = nullptr);

  QToolBar* ToolBar;
  QAction* AddCurrentPage;  // "Add current page to bookmarks"
  QAction* AddCategory;     // "Add new category"
  QAction* DeleteAct;       // "&Delete"
  QAction* RenameAct;       // "&Rename"
  QTreeView* Tree;
  TBookmarksModel* Model;

  // A bookmark's caption was clicked (its stored URL).
  std::function<void(const std::string& URL)> OnNavigate;
  // "Add current page to bookmarks" asks the browser for the page.
  std::function<void()> OnBookmarkCurrentPage;
  // Runs a dialog modally; tests replace it. Unset: exec().
  std::function<int(QDialog& Dialog)> RunDialog;

  // Asks for folder and name and adds the bookmark; the new node or none.
  mv::TNimbBookmarkNode* AddBookmark(const std::string& Caption, const std::string& URL);
  // Asks for a name and adds a folder under Folder (the selected one, else the
  // root, for none); true when one was made.
  bool NewFolder(mv::TNimbBookmarkNode* Folder = nullptr);
  void DeleteSelected();
  void RenameSelected();

private:
  int run(QDialog& dialog);
  std::vector<mv::TNimbBookmarkNode*> selectedNodes() const;
  mv::TNimbBookmarks& bookmarks_;
};
