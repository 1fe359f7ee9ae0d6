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
void patch32(std::string& out, size_t at, uint32_t v) { storeLE32(reinterpret_cast<uint8_t*>(&out[at]), v); }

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
  patch32(out, nodeSize, uint32_t(out.size() - nodeSize - 4));
}

// A node's chunks without its caption's bytes.
constexpr size_t kNodeFixedBytes = 8 + 8 + kBaseChunkFields + 8 + 4 + 1 + 12;

// At most the bytes the nodes take (a caption's code page bytes are at most
// its UTF-16 units): the blob is made in one piece, not grown by doubling,
// which held nearly three times a large tree's bytes at once.
template <class Nodes, class ChildrenOf, class DataOf>
size_t blobBound(const Nodes& nodes, const ChildrenOf& children, const DataOf& data) {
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

class Reader {
public:
  explicit Reader(std::string_view blob) : blob_(blob) {}

  std::vector<TTreeBlobNode> read() {
    if (blob_.size() < sizeof kMarker) fail("The saved tree is too short");
    const auto* p = reinterpret_cast<const uint8_t*>(blob_.data());
    const bool first = loadLE16(p) == 0x0045 || loadLE16(p) == 0x2045;
    if (!first || std::memcmp(p + 2, kMarker + 2, 4) != 0 || std::memcmp(p + 8, kMarker + 8, 4) != 0)
      fail("The saved tree has no tree marker");
    if (loadLE16(p + 6) != kVersion) fail("The saved tree has an unknown version");
    size_t at = sizeof kMarker;
    const uint32_t count = u32(at, blob_.size());
    std::vector<TTreeBlobNode> top;
    for (uint32_t i = 0; i < count; ++i) top.push_back(node(at, blob_.size(), 0));
    return top;
  }

private:
  [[noreturn]] static void fail(const char* what) { throw ETreeBlobError(what); }

  uint32_t u32(size_t& at, size_t end) {
    if (end - at < 4) fail("The saved tree ends inside a chunk");
    const uint32_t v = loadLE32(reinterpret_cast<const uint8_t*>(blob_.data()) + at);
    at += 4;
    return v;
  }
  // A chunk header; the chunk's end, checked against the enclosing end.
  size_t chunk(size_t& at, size_t end, uint32_t& type) {
    type = u32(at, end);
    const uint32_t size = u32(at, end);
    if (size > end - at) fail("A chunk of the saved tree is larger than what holds it");
    return at + size;
  }

  TTreeBlobNode node(size_t& at, size_t end, int depth) {
    if (depth > kMaxDepth) fail("The saved tree is nested too deeply");
    uint32_t type = 0;
    const size_t nodeEnd = chunk(at, end, type);
    if (type != kNodeChunk) fail("The saved tree has no node chunk where one belongs");
    TTreeBlobNode out;
    while (at < nodeEnd) {
      const size_t chunkEnd = chunk(at, nodeEnd, type);
      if (type == kBaseChunk) {
        if (chunkEnd - at < kBaseChunkFields) fail("A base chunk of the saved tree is too small");
        const uint32_t children = u32(at, chunkEnd);
        at += kBaseChunkFields - 4;
        while (at < chunkEnd) out.Children.push_back(node(at, chunkEnd, depth + 1));
        if (out.Children.size() > children) fail("A node of the saved tree has more children than it counts");
      } else if (type == kUserChunk) {
        const uint32_t n = u32(at, chunkEnd);
        if (n > chunkEnd - at || chunkEnd - at - n < 12) fail("A user chunk of the saved tree is too small");
        const std::string_view text = blob_.substr(at, n);
        out.Data.Caption = ansiToUtf16(text.substr(0, std::min(text.find('\0'), text.size())));
        at += n;
        out.Data.ImageIndex = int32_t(u32(at, chunkEnd));
        out.Data.SelectedIndex = int32_t(u32(at, chunkEnd));
        out.Data.StateIndex = int32_t(u32(at, chunkEnd));
      }
      at = chunkEnd;
    }
    return out;
  }

  std::string_view blob_;
};

void addAll(TSiteTree& tree, TSiteTreeNode* parent, const std::vector<TTreeBlobNode>& nodes) {
  for (const TTreeBlobNode& n : nodes) addAll(tree, tree.AddChild(parent, n.Data), n.Children);
}

}  // namespace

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

std::vector<TTreeBlobNode> ReadTreeBlob(std::string_view Blob) { return Reader(Blob).read(); }

void LoadTreeBlob(TSiteTree& Tree, const std::vector<TTreeBlobNode>& TopNodes) {
  Tree.Clear();
  addAll(Tree, nullptr, TopNodes);
}

}  // namespace mv
