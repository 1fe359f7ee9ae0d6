#include "shell/site_tree_model.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTreeView>
#include <set>
#include <string>

#include "document/site_tree.h"
#include "foundation/ansi.h"
#include "foundation/ui/ui_test_support.h"
#include "shell/site_tree_proxy.h"

namespace {

std::u16string u16(const std::string& s) { return mv::ansiToUtf16(s); }

QStringList rows(const TSiteTreeProxy& proxy, const QModelIndex& parent) {
  QStringList out;
  for (int i = 0; i < proxy.rowCount(parent); ++i) out << proxy.index(i, 0, parent).data(TSiteTreeProxy::CaptionRole).toString();
  return out;
}

// A folder the view never showed is not told of as its pages come: once it is
// opened, every page is there in order, and those added after it was opened
// are told of as they come.
class SiteTreeModelTest : public mv::test::UiTest {};

TEST_F(SiteTreeModelTest, FoldersNobodyOpenedAreToldOfOnceAsked) {
  mv::TSiteTree tree;
  TSiteTreeModel model(tree);
  TSiteTreeProxy proxy(model);
  QTreeView view;
  view.setModel(&proxy);
  view.resize(400, 600);
  view.show();
  std::set<const mv::TSiteTreeNode*> told;  // parents the model announced rows under
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex& parent, int, int) {
    told.insert(model.nodeAt(parent));
  });
  mv::TSiteTreeNode* host = tree.AddChild(nullptr, {u"http://www.s.test", 5, 5, 0});
  QCoreApplication::processEvents();
  mv::TSiteTreeNode* folder = tree.AddChild(host, {u"docs", 6, 6, 0});
  for (int i = 99; i >= 0; --i) tree.AddChild(folder, {u16("p" + std::to_string(100 + i) + ".html"), 0, 0, 0});
  mv::TSiteTreeNode* sub = tree.AddChild(folder, {u"sub", 6, 6, 0});
  for (int i = 0; i < 30; ++i) tree.AddChild(sub, {u16("s" + std::to_string(i) + ".html"), 0, 0, 0});
  QCoreApplication::processEvents();
  EXPECT_EQ(told.count(folder), 0u);
  EXPECT_EQ(told.count(sub), 0u);

  const QModelIndex hostAt = proxy.index(0, 0);
  ASSERT_EQ(proxy.nodeAt(hostAt), host);
  view.expand(hostAt);
  const QModelIndex folderAt = proxy.indexOf(folder);
  ASSERT_TRUE(folderAt.isValid());
  view.expand(folderAt);
  QCoreApplication::processEvents();
  QStringList expected{"sub"};
  for (int i = 0; i < 100; ++i) expected << QString("p%1.html").arg(100 + i);
  EXPECT_EQ(rows(proxy, folderAt), expected);

  // Added once the folder was opened: told, and in its place.
  tree.AddChild(folder, {u"a.html", 0, 0, 0});
  tree.SetIndices(tree.FindChild(folder, u"p150.html"), 3, 3);
  QCoreApplication::processEvents();
  EXPECT_EQ(told.count(folder), 1u);
  expected.insert(1, "a.html");
  EXPECT_EQ(rows(proxy, folderAt), expected);
  EXPECT_TRUE(proxy.index(52, 0, folderAt).data(Qt::ToolTipRole).toString().endsWith("Status : Failed"));

  // The sub-folder shows all its pages when it is opened.
  const QModelIndex subAt = proxy.index(0, 0, folderAt);
  ASSERT_EQ(proxy.nodeAt(subAt), sub);
  view.expand(subAt);
  EXPECT_EQ(proxy.rowCount(subAt), 30);
  EXPECT_EQ(proxy.indexOf(tree.FindChild(sub, u"s7.html")).data(TSiteTreeProxy::CaptionRole).toString(), "s7.html");
  tree.AddChild(sub, {u"s99.html", 0, 0, 0});
  EXPECT_EQ(proxy.rowCount(subAt), 31);

  // A deletion resets the model: what was asked is asked again.
  tree.DeleteNode(tree.FindChild(folder, u"a.html"));
  QCoreApplication::processEvents();
  told.clear();
  tree.AddChild(sub, {u"s100.html", 0, 0, 0});
  EXPECT_EQ(told.count(sub), 0u);
  const QModelIndex again = proxy.indexOf(sub);
  ASSERT_TRUE(again.isValid());
  EXPECT_EQ(proxy.rowCount(again), 32);
}

// Each change in an open folder of many pages is told on its own row, also
// for pages that were there before the folder was first opened.
TEST_F(SiteTreeModelTest, AChangeInABigOpenFolderIsToldOnItsRow) {
  mv::TSiteTree tree;
  TSiteTreeModel model(tree);
  TSiteTreeProxy proxy(model);
  QTreeView view;
  view.setUniformRowHeights(true);
  view.setModel(&proxy);
  view.resize(400, 600);
  view.show();
  mv::TSiteTreeNode* host = tree.AddChild(nullptr, {u"http://www.s.test", 5, 5, 0});
  std::vector<mv::TSiteTreeNode*> nodes;
  for (int i = 0; i < 1000; ++i) nodes.push_back(tree.AddChild(host, {u16("p" + std::to_string(i) + ".html"), 2, 2, 0}));
  QCoreApplication::processEvents();
  view.expand(proxy.index(0, 0));
  for (int i = 1000; i < 2000; ++i) nodes.push_back(tree.AddChild(host, {u16("p" + std::to_string(i) + ".html"), 2, 2, 0}));
  int wrong = 0, told = 0;
  QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex& to) {
    ++told;
    const mv::TSiteTreeNode* node = model.nodeAt(from);
    if (from != to || !node || host->Children()[size_t(from.row())].get() != node) ++wrong;
  });
  for (size_t i = 0; i < nodes.size(); i += 3) tree.SetIndices(nodes[i], 0, 0);
  EXPECT_EQ(told, 667);
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(proxy.indexOf(nodes[1998]).data(Qt::ToolTipRole).toString().endsWith("Status : Ready"));
  EXPECT_TRUE(proxy.indexOf(nodes[1999]).data(Qt::ToolTipRole).toString().endsWith("Status : Queued"));
}

}  // namespace
