#pragma once
// The site tree: one top node per scheme and host, one node per directory
// level, one per file. The window's tree view mirrors it through the
// listener calls; it is touched in the main thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mv {

struct TTreeNodeData {
  std::u16string Caption;
  int32_t ImageIndex = 0;
  int32_t SelectedIndex = 0;
  int32_t StateIndex = 0;
  bool operator==(const TTreeNodeData&) const = default;
};

class TSiteTreeNode {
public:
  const TTreeNodeData& Data() const { return data_; }
  const std::u16string& Caption() const { return data_.Caption; }
  TSiteTreeNode* Parent() const { return parent_; }  // null for a top node
  const std::vector<std::unique_ptr<TSiteTreeNode>>& Children() const;
  bool HasChildren() const { return kids_ && !kids_->nodes.empty(); }

private:
  friend class TSiteTree;
  // Children by the hash of their folded caption, kept once a node has more
  // than a few (fewer are looked through).
  using ChildIndex = std::unordered_multimap<std::size_t, TSiteTreeNode*>;
  // Made for a node's first child: most nodes are files, without any.
  struct Kids {
    std::vector<std::unique_ptr<TSiteTreeNode>> nodes;
    std::unique_ptr<ChildIndex> index;
  };
  Kids& kids();

  TTreeNodeData data_;
  TSiteTreeNode* parent_ = nullptr;
  std::unique_ptr<Kids> kids_;
};

class TSiteTree {
public:
  TSiteTree();
  TSiteTree(const TSiteTree&) = delete;
  TSiteTree& operator=(const TSiteTree&) = delete;

  // The top nodes are the children of this invisible root.
  const std::vector<std::unique_ptr<TSiteTreeNode>>& TopNodes() const { return root_.Children(); }
  // Adds a last child of Parent (a top node for null).
  TSiteTreeNode* AddChild(TSiteTreeNode* Parent, TTreeNodeData Data);
  // The first child of Parent (top level for null) whose caption equals
  // Caption, letter case aside as the 8-bit upper case has it.
  TSiteTreeNode* FindChild(const TSiteTreeNode* Parent, std::u16string_view Caption) const;
  // Sets the image indices of Node and tells the listener.
  void SetIndices(TSiteTreeNode* Node, int32_t ImageIndex, int32_t SelectedIndex);
  // Deletes Node with everything below it; a selected node is unselected
  // first.
  void DeleteNode(TSiteTreeNode* Node);
  void Clear();
  // Every node, top nodes included.
  size_t Count() const { return count_; }

  TSiteTreeNode* Selected() const { return selected_; }
  void SetSelected(TSiteTreeNode* Node);

  // The listener (a view mirroring the tree).
  std::function<void(TSiteTreeNode& Node)> OnNodeAdded;
  std::function<void(TSiteTreeNode& Node)> OnNodeDeleting;  // before it goes
  std::function<void(TSiteTreeNode& Node)> OnNodeChanged;
  std::function<void()> OnCleared;
  std::function<void(TSiteTreeNode* Node)> OnSelectionChanged;

  static std::string FoldCaption(std::u16string_view Caption);

private:
  bool contains(const TSiteTreeNode* ancestor, const TSiteTreeNode* node) const;
  size_t countBelow(const TSiteTreeNode& node) const;

  TSiteTreeNode root_;
  TSiteTreeNode* selected_ = nullptr;
  size_t count_ = 0;
};

}  // namespace mv
