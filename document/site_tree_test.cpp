#include "document/site_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ansi.h"

namespace mv {
namespace {

std::u16string name(int i) { return ansiToUtf16("Page" + std::to_string(i) + ".html"); }

// A folder of many children finds each by its caption, the letter case aside,
// through additions, deletions and additions again; where two children fold
// to one caption the first in child order is found.
TEST(SiteTreeTest, ManyChildrenAreFoundThroughAdditionsAndDeletions) {
  TSiteTree tree;
  TSiteTreeNode* folder = tree.AddChild(nullptr, {u"http://www.s.test", 5, 5, 0});
  std::vector<TSiteTreeNode*> nodes;
  constexpr int kChildren = 3000;
  for (int i = 0; i < kChildren; ++i) nodes.push_back(tree.AddChild(folder, {name(i), 0, 0, 0}));
  for (int i = 0; i < kChildren; ++i) {
    ASSERT_EQ(tree.FindChild(folder, name(i)), nodes[size_t(i)]) << i;
    ASSERT_EQ(tree.FindChild(folder, ansiToUtf16(ansiUpper(utf16ToAnsi(name(i))))), nodes[size_t(i)]) << i;
  }
  EXPECT_EQ(tree.FindChild(folder, u"page3000.html"), nullptr);
  EXPECT_EQ(tree.FindChild(nullptr, u"HTTP://WWW.S.TEST"), folder);

  // Every other one deleted, then added again (a new node).
  for (int i = 0; i < kChildren; i += 2) tree.DeleteNode(nodes[size_t(i)]);
  for (int i = 0; i < kChildren; ++i) ASSERT_EQ(tree.FindChild(folder, name(i)), i % 2 ? nodes[size_t(i)] : nullptr) << i;
  for (int i = 0; i < kChildren; i += 2) nodes[size_t(i)] = tree.AddChild(folder, {name(i), 0, 0, 0});
  for (int i = 0; i < kChildren; ++i) ASSERT_EQ(tree.FindChild(folder, name(i)), nodes[size_t(i)]) << i;
  EXPECT_EQ(tree.Count(), size_t(kChildren) + 1);

  // Two spellings of one caption: the first in child order.
  TSiteTreeNode* lower = tree.AddChild(folder, {u"twice.html", 0, 0, 0});
  TSiteTreeNode* upper = tree.AddChild(folder, {u"TWICE.html", 0, 0, 0});
  EXPECT_EQ(tree.FindChild(folder, u"Twice.HTML"), lower);
  tree.DeleteNode(lower);
  EXPECT_EQ(tree.FindChild(folder, u"twice.html"), upper);
}

}  // namespace
}  // namespace mv
