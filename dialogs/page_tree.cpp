/*
 * Builds the caption tree that stands beside a stacked book of pages. Nodes are added parents
 * first, and the finishing step comes last because it unfolds and measures the nodes present at
 * that moment. Each node carries its page index as item data, and that index ties the node to the
 * book.
 */
#include "dialogs/page_tree.h"

#include <algorithm>

#include "foundation/ui/wizard_header.h"

namespace mv::dlg {

QTreeWidget* makePageTree(QWidget* parent, const char* objectName) {
  auto* tree = new QTreeWidget(parent);
  tree->setObjectName(objectName);
  tree->setHeaderHidden(true);
  tree->setRootIsDecorated(false);
  tree->setItemsExpandable(false);
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  return tree;
}

QTreeWidgetItem* addPageNode(QTreeWidget* tree, QTreeWidgetItem* parent, const QString& caption, int page) {
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
  if (!parent) {
    QFont bold = item->font(0);
    bold.setBold(true);
    item->setFont(0, bold);
  }
  item->setText(0, caption);
  item->setData(0, kPageRole, page);
  return item;
}

// An empty parentCaption searches the top level alone, so a caption found only among children
// gives null. The first match in tree order wins.
QTreeWidgetItem* findPageNode(const QTreeWidget* tree, const QString& caption, const QString& parentCaption) {
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* top = tree->topLevelItem(i);
    if (parentCaption.isEmpty()) {
      if (top->text(0) == caption) return top;
      continue;
    }
    if (top->text(0) != parentCaption) continue;
    for (int j = 0; j < top->childCount(); ++j)
      if (top->child(j)->text(0) == caption) return top->child(j);
  }
  return nullptr;
}

void finishPageTree(QTreeWidget* tree) {
  tree->expandAll();
  // Wide enough for the longest caption in the desktop's font.
  tree->resizeColumnToContents(0);
  // A 100 pixel column with a 1 pixel frame asks for 110 and gets 150; a 200 pixel column gets
  // 210.
  tree->setFixedWidth(std::max(150, tree->columnWidth(0) + 2 * tree->frameWidth() + 8));
}

void showBookPage(QStackedWidget* book, WizardHeader* header, const PageText& text, int page) {
  header->setTitle(text.caption);
  header->setComment(text.comment);
  book->setCurrentIndex(page);
}

}  // namespace mv::dlg
