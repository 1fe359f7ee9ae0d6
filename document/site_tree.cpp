#include "document/site_tree.h"

#include <algorithm>

#include "foundation/ansi.h"

namespace mv {

TSiteTree::TSiteTree() = default;

std::string TSiteTree::FoldCaption(std::u16string_view Caption) { return ansiUpper(utf16ToAnsi(Caption)); }

TSiteTreeNode* TSiteTree::AddChild(TSiteTreeNode* Parent, TTreeNodeData Data) {
  TSiteTreeNode& parent = Parent ? *Parent : root_;
  auto node = std::make_unique<TSiteTreeNode>();
  node->data_ = std::move(Data);
  node->parent_ = Parent;
  TSiteTreeNode* added = node.get();
  parent.index_[FoldCaption(added->data_.Caption)].push_back(added);
  parent.children_.push_back(std::move(node));
  ++count_;
  if (OnNodeAdded) OnNodeAdded(*added);
  return added;
}

TSiteTreeNode* TSiteTree::FindChild(const TSiteTreeNode* Parent, std::u16string_view Caption) const {
  const TSiteTreeNode& parent = Parent ? *Parent : root_;
  const auto it = parent.index_.find(FoldCaption(Caption));
  return it == parent.index_.end() || it->second.empty() ? nullptr : it->second.front();
}

void TSiteTree::SetIndices(TSiteTreeNode* Node, int32_t ImageIndex, int32_t SelectedIndex) {
  Node->data_.ImageIndex = ImageIndex;
  Node->data_.SelectedIndex = SelectedIndex;
  if (OnNodeChanged) OnNodeChanged(*Node);
}

bool TSiteTree::contains(const TSiteTreeNode* ancestor, const TSiteTreeNode* node) const {
  for (; node; node = node->parent_)
    if (node == ancestor) return true;
  return false;
}

size_t TSiteTree::countBelow(const TSiteTreeNode& node) const {
  size_t n = 1;
  for (const auto& child : node.children_) n += countBelow(*child);
  return n;
}

void TSiteTree::DeleteNode(TSiteTreeNode* Node) {
  if (!Node) return;
  if (selected_ && contains(Node, selected_)) SetSelected(nullptr);
  if (OnNodeDeleting) OnNodeDeleting(*Node);
  TSiteTreeNode& parent = Node->parent_ ? *Node->parent_ : root_;
  const std::string key = FoldCaption(Node->data_.Caption);
  auto& same = parent.index_[key];
  same.erase(std::find(same.begin(), same.end(), Node));
  if (same.empty()) parent.index_.erase(key);
  count_ -= countBelow(*Node);
  auto it = std::find_if(parent.children_.begin(), parent.children_.end(),
                         [&](const std::unique_ptr<TSiteTreeNode>& c) { return c.get() == Node; });
  parent.children_.erase(it);
}

void TSiteTree::Clear() {
  if (selected_) SetSelected(nullptr);
  root_.children_.clear();
  root_.index_.clear();
  count_ = 0;
  if (OnCleared) OnCleared();
}

void TSiteTree::SetSelected(TSiteTreeNode* Node) {
  if (Node == selected_) return;
  selected_ = Node;
  if (OnSelectionChanged) OnSelectionChanged(Node);
}

}  // namespace mv
