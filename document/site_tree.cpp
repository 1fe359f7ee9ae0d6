/*
 * Keeps a tree of captioned nodes and reports its changes through the listener callbacks. A node
 * owns its children in an ordered list; from eight children on, AddChild also keeps a hash index
 * beside it, which FindChild uses instead of a scan. AddChild and DeleteNode keep list, index and
 * count_ in step, and the index relies on a caption staying as it was inserted.
 */
#include "document/site_tree.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "foundation/ansi.h"

namespace mv {

const std::vector<std::unique_ptr<TSiteTreeNode>>& TSiteTreeNode::Children() const {
  static const std::vector<std::unique_ptr<TSiteTreeNode>> none;
  return kids_ ? kids_->nodes : none;
}

TSiteTreeNode::Kids& TSiteTreeNode::kids() {
  if (!kids_) kids_ = std::make_unique<Kids>();
  return *kids_;
}

static_assert(sizeof(void*) == 8, "a child's address and a tag share a word");

TSiteTreeNode::ChildIndex::ChildIndex(std::size_t Children) {
  std::size_t size = 16;
  while (size < Children * 2) size *= 2;  // at most half full once made
  slots_.assign(size, kEmpty);
}

void TSiteTreeNode::ChildIndex::Insert(std::size_t Hash, TSiteTreeNode* Child) {
  const std::uint64_t address = std::uint64_t(reinterpret_cast<std::uintptr_t>(Child));
  if ((address >> 48) != 0) std::abort();  // user addresses lie below 2^48
  const std::size_t mask = slots_.size() - 1;
  // Erased slots are not reused. The probe ends because HasRoom, asked before a lone insert, keeps
  // a quarter of the slots empty.
  std::size_t at = Hash & mask;
  while (slots_[at] != kEmpty) at = (at + 1) & mask;
  // With 16 slots, hash 0xABCD000000000013 starts at slot 3 and has tag 0xABCD. A node's address
  // is neither 0 nor 1, so the word cannot pass for kEmpty or kErased.
  slots_[at] = (tagOf(Hash) << 48) | address;
  ++used_;
}

void TSiteTreeNode::ChildIndex::Erase(std::size_t Hash, const TSiteTreeNode* Child) {
  const std::size_t mask = slots_.size() - 1;
  // Compared by address, since siblings may share a caption and so a hash.
  for (std::size_t at = Hash & mask; slots_[at] != kEmpty; at = (at + 1) & mask)
    if (slots_[at] != kErased && nodeOf(slots_[at]) == Child) {
      slots_[at] = kErased;  // a look goes past it
      return;
    }
}

TSiteTree::TSiteTree() = default;

std::string TSiteTree::FoldCaption(std::u16string_view Caption) { return ansiUpper(utf16ToAnsi(Caption)); }

namespace {

// From this many children on, a node keeps an index of them.
constexpr size_t kIndexedChildren = 8;

size_t captionHash(std::string_view Folded) { return std::hash<std::string_view>()(Folded); }

// Whether Caption folds to Folded; an ASCII caption is compared as it is,
// without making its folded copy.
bool foldsTo(std::u16string_view Caption, std::string_view Folded) {
  if (!isAscii(Caption)) return TSiteTree::FoldCaption(Caption) == Folded;
  if (Caption.size() != Folded.size()) return false;
  for (size_t i = 0; i < Caption.size(); ++i) {
    const char16_t c = Caption[i] >= u'a' && Caption[i] <= u'z' ? char16_t(Caption[i] - 32) : Caption[i];
    if (c != char16_t(static_cast<unsigned char>(Folded[i]))) return false;
  }
  return true;
}

}  // namespace

TSiteTreeNode* TSiteTree::AddChild(TSiteTreeNode* Parent, TTreeNodeData Data) {
  TSiteTreeNode::Kids& kids = (Parent ? *Parent : root_).kids();
  auto node = std::make_unique<TSiteTreeNode>();
  node->data_ = std::move(Data);
  // Stays null for a top node, which DeleteNode takes to mean root_.
  node->parent_ = Parent;
  TSiteTreeNode* added = node.get();
  kids.nodes.push_back(std::move(node));
  // The node is already in the list, so a remake covers it. An index made for 8 children has 16
  // slots and takes 12 entries; for the next, 13 * 4 exceeds 48, and 13 living children get 32
  // slots.
  if (kids.index && kids.index->HasRoom())
    kids.index->Insert(captionHash(FoldCaption(added->data_.Caption)), added);
  else if (kids.index || kids.nodes.size() >= kIndexedChildren) {
    // Made (again, bigger and without the erased) from the children.
    kids.index = std::make_unique<TSiteTreeNode::ChildIndex>(kids.nodes.size());
    for (const auto& child : kids.nodes) kids.index->Insert(captionHash(FoldCaption(child->data_.Caption)), child.get());
  }
  ++count_;
  if (OnNodeAdded) OnNodeAdded(*added);
  return added;
}

TSiteTreeNode* TSiteTree::FindChild(const TSiteTreeNode* Parent, std::u16string_view Caption) const {
  const TSiteTreeNode& parent = Parent ? *Parent : root_;
  if (!parent.kids_) return nullptr;
  const TSiteTreeNode::Kids& kids = *parent.kids_;
  const std::string folded = FoldCaption(Caption);
  auto same = [&](const TSiteTreeNode* child) { return foldsTo(child->data_.Caption, folded); };
  // The first child in child order with that caption.
  auto firstSame = [&]() -> TSiteTreeNode* {
    for (const auto& child : kids.nodes)
      if (same(child.get())) return child.get();
    return nullptr;
  };
  if (!kids.index) return firstSame();
  TSiteTreeNode* found = nullptr;
  bool several = false;
  // The index compares only 16 bits of the hash, so captions are checked again. found ends as the
  // last match, hence the scan for the first when there are several.
  kids.index->ForEach(captionHash(folded), [&](TSiteTreeNode* child) {
    if (!same(child)) return;
    several = found != nullptr;
    found = child;
  });
  return several ? firstSame() : found;  // several: rare
}

void TSiteTree::SetIndices(TSiteTreeNode* Node, int32_t ImageIndex, int32_t SelectedIndex) {
  Node->data_.ImageIndex = ImageIndex;
  Node->data_.SelectedIndex = SelectedIndex;
  if (OnNodeChanged) OnNodeChanged(*Node);
}

// A node counts as its own ancestor, so deleting the selected node itself also unselects it.
bool TSiteTree::contains(const TSiteTreeNode* ancestor, const TSiteTreeNode* node) const {
  for (; node; node = node->parent_)
    if (node == ancestor) return true;
  return false;
}

size_t TSiteTree::countBelow(const TSiteTreeNode& node) const {
  size_t n = 1;
  for (const auto& child : node.Children()) n += countBelow(*child);
  return n;
}

void TSiteTree::DeleteNode(TSiteTreeNode* Node) {
  if (!Node) return;
  // Done while the nodes still live; selected_ would otherwise point into the destroyed subtree.
  if (selected_ && contains(Node, selected_)) SetSelected(nullptr);
  if (OnNodeDeleting) OnNodeDeleting(*Node);
  TSiteTreeNode::Kids& kids = (Node->parent_ ? *Node->parent_ : root_).kids();
  // The index entry and the count need Node's caption and children, so both come before the erase
  // below, which destroys them.
  if (kids.index) kids.index->Erase(captionHash(FoldCaption(Node->data_.Caption)), Node);
  count_ -= countBelow(*Node);
  auto it = std::find_if(kids.nodes.begin(), kids.nodes.end(),
                         [&](const std::unique_ptr<TSiteTreeNode>& c) { return c.get() == Node; });
  kids.nodes.erase(it);
}

void TSiteTree::Clear() {
  if (selected_) SetSelected(nullptr);
  // Frees all nodes without OnNodeDeleting; the listener gets OnCleared alone.
  root_.kids_.reset();
  count_ = 0;
  if (OnCleared) OnCleared();
}

void TSiteTree::SetSelected(TSiteTreeNode* Node) {
  // Selecting the same node again is silent, so a listener that sets it back from its handler does
  // not loop.
  if (Node == selected_) return;
  selected_ = Node;
  if (OnSelectionChanged) OnSelectionChanged(Node);
}

}  // namespace mv
