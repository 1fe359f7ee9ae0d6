#pragma once
// The navigation of the settings dialogs: a tree of captions beside a book of
// pages, each node leading to a page whose caption and comment the form's
// header band shows.

#include <QStackedWidget>
#include <QString>
#include <QTreeWidget>

namespace mv {
class WizardHeader;
}

namespace mv::dlg {

// The header texts of one page.
struct PageText {
  const char* caption;
  const char* comment;
};

// The page a node leads to is its data under this role.
inline constexpr int kPageRole = Qt::UserRole;

// A tree without header or decoration whose nodes the user cannot fold.
QTreeWidget* makePageTree(QWidget* parent, const char* objectName);
// A node leading to page: at the top level (drawn in bold) when parent is null.
QTreeWidgetItem* addPageNode(QTreeWidget* tree, QTreeWidgetItem* parent, const QString& caption, int page);
// The node with caption, beneath the top-level node parentCaption when given.
QTreeWidgetItem* findPageNode(const QTreeWidget* tree, const QString& caption, const QString& parentCaption);
// Every node unfolded, the tree as wide as its longest caption (150 at least).
void finishPageTree(QTreeWidget* tree);
// Shows page in book and its texts in header (also when it is shown already).
void showBookPage(QStackedWidget* book, WizardHeader* header, const PageText& text, int page);

}  // namespace mv::dlg
