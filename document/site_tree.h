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
  // than a few (fewer are looked through): open addressing, a slot a word
  // (the child's address and the top 16 bits of its hash), at most three
  // quarters full counting those erased.
  class ChildIndex {
  public:
    explicit ChildIndex(std::size_t Children);
    // Whether one more fits; else the index is made again, bigger.
    bool HasRoom() const { return (used_ + 1) * 4 <= slots_.size() * 3; }
    void Insert(std::size_t Hash, TSiteTreeNode* Child);
    void Erase(std::size_t Hash, const TSiteTreeNode* Child);
    // Calls Each(child) for every child whose hash may be Hash.
    template <class F>
    void ForEach(std::size_t Hash, F&& Each) const {
      const std::size_t mask = slots_.size() - 1;
      for (std::size_t at = Hash & mask;; at = (at + 1) & mask) {
        const std::uint64_t slot = slots_[at];
        if (slot == kEmpty) return;
        if (slot != kErased && (slot >> 48) == tagOf(Hash)) Each(nodeOf(slot));
      }
    }

  private:
    static constexpr std::uint64_t kEmpty = 0, kErased = 1;
    static std::uint64_t tagOf(std::size_t Hash) { return std::uint64_t(Hash) >> 48; }
    static TSiteTreeNode* nodeOf(std::uint64_t Slot) {
      return reinterpret_cast<TSiteTreeNode*>(std::uintptr_t(Slot & ((std::uint64_t(1) << 48) - 1)));
    }
    std::vector<std::uint64_t> slots_;  // a power of two
    std::size_t used_ = 0;              // slots taken, erased ones too
  };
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
