/*
 * Turns a site tree into one binary string and back. Writing is generic over the node type: both
 * WriteTreeBlob overloads pass accessors for children and data to writeBlob, which recurses
 * through writeNode. Reading goes through Reader, which checks each chunk against the chunk around
 * it and hands every node to a callback that either builds TTreeBlobNode values or adds straight
 * to a TSiteTree. A parent is handed over before its children, because the handle the callback
 * returns is what they are attached to.
 */
#include "document/tree_blob.h"

#include <cstring>

#include "foundation/ansi.h"
#include "storage/byte_order.h"

namespace mv {

namespace {

using namespace treeblob;

constexpr uint8_t kMarker[12] = {0x45, 0x00, 0x56, 0x00, 0x54, 0x00, 0x02, 0x00, 0x20, 0x00, 0x46, 0x20};

void put32(std::string& out, uint32_t v) {
  uint8_t b[4];
  storeLE32(b, v);
  out.append(reinterpret_cast<const char*>(b), 4);
}
void put16(std::string& out, uint16_t v) {
  out += char(v & 0xFF);
  out += char(v >> 8);
}
// Takes an offset, not a pointer, because the string's buffer may move while children are appended
// between placeholder and patch.
void patch32(std::string& out, size_t at, uint32_t v) { storeLE32(reinterpret_cast<uint8_t*>(&out[at]), v); }

// Sizes are known only after the children are written, so both size fields start as 0 and are
// patched. A leaf captioned "ab" has a base chunk of 17 and a user chunk of 4 + 2 + 1 + 12 = 19,
// which makes its node size 8 + 17 + 8 + 19 = 52.
template <class Node, class ChildrenOf, class DataOf>
void writeNode(std::string& out, const Node& node, const ChildrenOf& children, const DataOf& data) {
  const auto& kids = children(node);
  put32(out, kNodeChunk);
  const size_t nodeSize = out.size();
  put32(out, 0);
  put32(out, kBaseChunk);
  const size_t baseSize = out.size();
  put32(out, 0);
  const size_t baseStart = out.size();
  put32(out, uint32_t(kids.size()));
  put32(out, kNodeHeight);
  put16(out, kNodeStates);
  out += '\0';  // alignment
  out += '\0';  // check state
  out += '\0';  // check type
  put32(out, 0);
  for (const auto& child : kids) writeNode(out, child, children, data);
  patch32(out, baseSize, uint32_t(out.size() - baseStart));
  const TTreeNodeData& d = data(node);
  const std::string caption = utf16ToAnsi(d.Caption);
  put32(out, kUserChunk);
  put32(out, uint32_t(4 + caption.size() + 1 + 12));
  put32(out, uint32_t(caption.size() + 1));
  out += caption;
  out += '\0';
  put32(out, uint32_t(d.ImageIndex));
  put32(out, uint32_t(d.SelectedIndex));
  put32(out, uint32_t(d.StateIndex));
  // nodeSize is the offset of the size field itself; the 4 takes that field out of the count.
  patch32(out, nodeSize, uint32_t(out.size() - nodeSize - 4));
}

// A node's chunks without its caption's bytes.
constexpr size_t kNodeFixedBytes = 8 + 8 + kBaseChunkFields + 8 + 4 + 1 + 12;

// At most the bytes the nodes take (a caption's code page bytes are at most
// its UTF-16 units): the blob is made in one piece, not grown by doubling,
// which held nearly three times a large tree's bytes at once.
template <class Nodes, class ChildrenOf, class DataOf>
size_t blobBound(const Nodes& nodes, const ChildrenOf& children, const DataOf& data) {
  // For the leaf "ab" this gives 58 + 2 = 60: its 52 bytes and the 8 of its node header.
  size_t total = 0;
  for (const auto& node : nodes)
    total += kNodeFixedBytes + data(node).Caption.size() + blobBound(children(node), children, data);
  return total;
}

template <class Nodes, class ChildrenOf, class DataOf>
std::string writeBlob(const Nodes& top, const ChildrenOf& children, const DataOf& data) {
  std::string out;
  out.reserve(sizeof kMarker + 4 + blobBound(top, children, data));
  out.append(reinterpret_cast<const char*>(kMarker), sizeof kMarker);
  put32(out, uint32_t(top.size()));
  for (const auto& node : top) writeNode(out, node, children, data);
  return out;
}

// Walks a blob's nodes, each before its children (its caption, which
// follows them in the blob, is read first): Add(Parent, Data) makes a node
// under Parent and gives its handle.
template <class Handle, class AddNode>
class Reader {
public:
  Reader(std::string_view blob, AddNode& add) : blob_(blob), add_(add) {}

  void read(Handle top) {
    if (blob_.size() < sizeof kMarker) fail("The saved tree is too short");
    const auto* p = reinterpret_cast<const uint8_t*>(blob_.data());
    const bool first = loadLE16(p) == 0x0045 || loadLE16(p) == 0x2045;
    // The version bytes 6 and 7 are left out of the comparison so that another version gets its
    // own error below.
    if (!first || std::memcmp(p + 2, kMarker + 2, 4) != 0 || std::memcmp(p + 8, kMarker + 8, 4) != 0)
      fail("The saved tree has no tree marker");
    if (loadLE16(p + 6) != kVersion) fail("The saved tree has an unknown version");
    size_t at = sizeof kMarker;
    const uint32_t count = u32(at, blob_.size());
    // Bytes after the last counted top node are ignored; a count larger than the nodes present
    // fails in u32 or chunk.
    for (uint32_t i = 0; i < count; ++i) node(at, blob_.size(), 0, top);
  }

private:
  [[noreturn]] static void fail(const char* what) { throw ETreeBlobError(what); }

  uint32_t u32(size_t& at, size_t end) {
    // Needs at <= end, or the unsigned difference wraps; chunk keeps this true by refusing sizes
    // that overrun.
    if (end - at < 4) fail("The saved tree ends inside a chunk");
    const uint32_t v = loadLE32(reinterpret_cast<const uint8_t*>(blob_.data()) + at);
    at += 4;
    return v;
  }
  // A chunk header; the chunk's end, checked against the enclosing end.
  size_t chunk(size_t& at, size_t end, uint32_t& type) {
    type = u32(at, end);
    const uint32_t size = u32(at, end);
    // Compares with the bytes left instead of adding first, so a huge size cannot wrap around.
    if (size > end - at) fail("A chunk of the saved tree is larger than what holds it");
    return at + size;
  }

  // Goes over the node's chunks twice: first for its data, jumping over the base chunk by its
  // size, then back to the start for the children. On return, at stands at the node's end. Chunks
  // of other types are skipped, and of several user chunks the last one wins.
  void node(size_t& at, size_t end, int depth, Handle parent) {
    if (depth > kMaxDepth) fail("The saved tree is nested too deeply");
    uint32_t type = 0;
    const size_t nodeEnd = chunk(at, end, type);
    if (type != kNodeChunk) fail("The saved tree has no node chunk where one belongs");
    const size_t chunks = at;
    TTreeNodeData data;
    while (at < nodeEnd) {
      const size_t chunkEnd = chunk(at, nodeEnd, type);
      if (type == kBaseChunk) {
        if (chunkEnd - at < kBaseChunkFields) fail("A base chunk of the saved tree is too small");
      } else if (type == kUserChunk) {
        const uint32_t n = u32(at, chunkEnd);
        // The first test must come first: it keeps the subtraction in the second from wrapping.
        // The 12 bytes are the three indices.
        if (n > chunkEnd - at || chunkEnd - at - n < 12) fail("A user chunk of the saved tree is too small");
        const std::string_view text = blob_.substr(at, n);
        // The caption ends at its first zero byte, or takes all n bytes when there is none.
        data.Caption = ansiToUtf16(text.substr(0, std::min(text.find('\0'), text.size())));
        at += n;
        data.ImageIndex = int32_t(u32(at, chunkEnd));
        data.SelectedIndex = int32_t(u32(at, chunkEnd));
        data.StateIndex = int32_t(u32(at, chunkEnd));
      }
      at = chunkEnd;
    }
    const Handle self = add_(parent, std::move(data));
    size_t children = 0;
    for (at = chunks; at < nodeEnd;) {
      const size_t chunkEnd = chunk(at, nodeEnd, type);
      if (type == kBaseChunk) {
        const uint32_t counted = u32(at, chunkEnd);
        // Stays inside the chunk only because the first pass refused base chunks under 17 bytes.
        at += kBaseChunkFields - 4;
        for (; at < chunkEnd; ++children) node(at, chunkEnd, depth + 1, self);
        // Fewer children than counted are accepted. The surplus child has already been added when
        // this raises, so a caller that fills a live tree must clear it.
        if (children > counted) fail("A node of the saved tree has more children than it counts");
      }
      at = chunkEnd;
    }
  }

  std::string_view blob_;
  AddNode& add_;
};

template <class Handle, class AddNode>
void readBlob(std::string_view blob, Handle top, AddNode add) {
  Reader<Handle, AddNode>(blob, add).read(top);
}

// Depth first, in list order; a null parent adds top nodes.
void addAll(TSiteTree& tree, TSiteTreeNode* parent, const std::vector<TTreeBlobNode>& nodes) {
  for (const TTreeBlobNode& n : nodes) addAll(tree, tree.AddChild(parent, n.Data), n.Children);
}

}  // namespace

// The accessors spell out reference return types; a deduced one would copy the child list at every
// call.
std::string WriteTreeBlob(const std::vector<TTreeBlobNode>& TopNodes) {
  return writeBlob(
      TopNodes, [](const TTreeBlobNode& n) -> const std::vector<TTreeBlobNode>& { return n.Children; },
      [](const TTreeBlobNode& n) -> const TTreeNodeData& { return n.Data; });
}

std::string WriteTreeBlob(const TSiteTree& Tree) {
  using Ptr = std::unique_ptr<TSiteTreeNode>;
  return writeBlob(
      Tree.TopNodes(), [](const Ptr& n) -> const std::vector<Ptr>& { return n->Children(); },
      [](const Ptr& n) -> const TTreeNodeData& { return n->Data(); });
}

// The local root only collects the top nodes and is never part of the result.
std::vector<TTreeBlobNode> ReadTreeBlob(std::string_view Blob) {
  TTreeBlobNode root;
  // A node's address holds while its children are read: only they are added
  // to its list, and its own list stays as it is meanwhile.
  readBlob(Blob, &root, [](TTreeBlobNode* parent, TTreeNodeData&& data) {
    TTreeBlobNode& child = parent->Children.emplace_back();
    child.Data = std::move(data);
    return &child;
  });
  return std::move(root.Children);
}

void LoadTreeBlob(TSiteTree& Tree, const std::vector<TTreeBlobNode>& TopNodes) {
  Tree.Clear();
  addAll(Tree, nullptr, TopNodes);
}

// Nodes enter the tree while the blob is still being read, so an error midway would leave a
// partial tree without the second Clear. The exception is passed on unchanged.
void LoadTreeBlob(TSiteTree& Tree, std::string_view Blob) {
  Tree.Clear();
  try {
    readBlob(Blob, static_cast<TSiteTreeNode*>(nullptr),
             [&](TSiteTreeNode* parent, TTreeNodeData&& data) { return Tree.AddChild(parent, std::move(data)); });
  } catch (...) {
    Tree.Clear();
    throw;
  }
}

}  // namespace mv
