// "Bookmarks.dat": the identifier, the number of top-level nodes and one node
// record per node. A node record is a node chunk (type 1) holding a base chunk
// (type 2, its size counting the child records that follow its fields) and a
// user chunk (type 4) with the node's data. Integers are little-endian.


#include "document/nimb_bookmarks.h"

namespace mv {
namespace {

constexpr uint32_t kNodeChunk = 1;
constexpr uint32_t kBaseChunk = 2;
constexpr uint32_t kUserChunk = 4;
constexpr size_t kChunkHeaderSize = 8;
// Child count, height, states, align, check state, check type, reserved.
constexpr size_t kBaseFieldsSize = 17;
constexpr char16_t kIdentifier[6] = {0x2045, u'V', u'T', 0x0002, u' ', 0x2046};
// The saved site trees start with "E" in place of the first unit.
constexpr char16_t kOldFirstUnit = 0x0045;
constexpr char16_t kLastReadableVersion = 2;
// Deeper nesting than any tree a user builds: refused before the stack runs out.
constexpr int kMaxDepth = 512;

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}
void put16(std::string& out, uint16_t v) {
  out += char(v & 0xFF);
  out += char(v >> 8);
}
void putText(std::string& out, const std::string& text) {
  put32(out, uint32_t(text.size() + 1));
  out += text;
  out += '\0';
}

void writeNode(std::string& out, const TNimbBookmarkNode& node) {
  const size_t nodeHeader = out.size();
  put32(out, kNodeChunk);
  put32(out, 0);
  const size_t baseHeader = out.size();
  put32(out, kBaseChunk);
  put32(out, 0);
  put32(out, uint32_t(node.Children.size()));
  put32(out, uint32_t(node.Height));
  uint16_t states = uint16_t((node.States & ~kBookmarkStatesNotSaved) | bnsInitialized);
  states = node.Children.empty() ? uint16_t(states & ~bnsHasChildren) : uint16_t(states | bnsHasChildren);
  put16(out, states);
  out += char(node.Align);
  out += char(node.CheckState);
  out += char(node.CheckType);
  put32(out, 0);
  for (const auto& child : node.Children) writeNode(out, *child);
  const size_t baseSize = out.size() - baseHeader - kChunkHeaderSize;
  std::string user;
  user += char(node.IsFolder ? 1 : 0);
  putText(user, node.Name);
  putText(user, node.URL);
  put32(out, kUserChunk);
  put32(out, uint32_t(user.size()));
  out += user;
  const size_t nodeSize = out.size() - nodeHeader - kChunkHeaderSize;
  auto patch = [&](size_t at, size_t value) {
    for (int i = 0; i < 4; ++i) out[at + 4 + size_t(i)] = char((value >> (8 * i)) & 0xFF);
  };
  patch(baseHeader, baseSize);
  patch(nodeHeader, nodeSize);
}

// Reads within [pos, end) of the stream; every size is checked against end.
class Reader {
public:
  explicit Reader(std::string_view bytes) : b_(bytes) {}

  [[noreturn]] static void fail(const std::string& what) {
    throw EBookmarksError("The bookmarks are damaged: " + what);
  }
  uint32_t u32(size_t& pos, size_t end) {
    need(pos, end, 4);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(b_[pos + size_t(i)])) << (8 * i);
    pos += 4;
    return v;
  }
  uint16_t u16(size_t& pos, size_t end) {
    need(pos, end, 2);
    const uint16_t v = uint16_t(uint8_t(b_[pos]) | (uint8_t(b_[pos + 1]) << 8));
    pos += 2;
    return v;
  }
  uint8_t u8(size_t& pos, size_t end) {
    need(pos, end, 1);
    return uint8_t(b_[pos++]);
  }
  // The end of a chunk of Size bytes starting at pos.
  static size_t chunkEnd(size_t pos, uint32_t size, size_t end) {
    if (uint64_t(pos) + size > end) fail("a chunk runs past its end");
    return pos + size;
  }
  std::string text(size_t& pos, size_t end) {
    const uint32_t length = u32(pos, end);  // with its zero byte
    if (length == 0) fail("a text without its end");
    need(pos, end, length);
    std::string value(b_.substr(pos, length - 1));
    if (b_[pos + length - 1] != '\0') fail("a text without its end");
    pos += length;
    return value;
  }

  std::unique_ptr<TNimbBookmarkNode> node(size_t& pos, size_t end, int depth) {
    if (depth > kMaxDepth) fail("the nodes are nested too deep");
    if (u32(pos, end) != kNodeChunk) fail("a node record of another type");
    const uint32_t nodeSize = u32(pos, end);
    const size_t nodeEnd = chunkEnd(pos, nodeSize, end);
    auto result = std::make_unique<TNimbBookmarkNode>();
    TNimbBookmarkNode& n = *result;
    if (u32(pos, nodeEnd) != kBaseChunk) fail("a node without its base chunk");
    const uint32_t baseSize = u32(pos, nodeEnd);
    if (baseSize < kBaseFieldsSize) fail("a base chunk too small");
    const size_t baseEnd = chunkEnd(pos, baseSize, nodeEnd);
    u32(pos, baseEnd);  // the child count: the records that follow are what counts
    n.Height = int32_t(u32(pos, baseEnd));
    n.States = u16(pos, baseEnd);
    n.Align = u8(pos, baseEnd);
    n.CheckState = u8(pos, baseEnd);
    n.CheckType = u8(pos, baseEnd);
    u32(pos, baseEnd);
    while (pos < baseEnd) {
      n.Children.push_back(node(pos, baseEnd, depth + 1));
      n.Children.back()->Parent = &n;
    }
    while (pos < nodeEnd) {
      const uint32_t type = u32(pos, nodeEnd);
      const uint32_t size = u32(pos, nodeEnd);
      const size_t end2 = chunkEnd(pos, size, nodeEnd);
      if (type == kUserChunk) {
        size_t at = pos;
        n.IsFolder = u8(at, end2) != 0;
        n.Name = text(at, end2);
        n.URL = text(at, end2);
      }
      pos = end2;
    }
    return result;
  }

private:
  void need(size_t pos, size_t end, uint64_t count) const {
    if (uint64_t(pos) + count > end) fail("the stream ends too early");
  }
  std::string_view b_;
};

}  // namespace

std::string WriteBookmarksStream(const TNimbBookmarkNode& Root) {
  std::string out;
  for (char16_t unit : kIdentifier) put16(out, uint16_t(unit));
  put32(out, uint32_t(Root.Children.size()));
  for (const auto& child : Root.Children) writeNode(out, *child);
  return out;
}

void ReadBookmarksStream(std::string_view Bytes, TNimbBookmarkNode& Root) {
  Reader r(Bytes);
  if (Bytes.size() < sizeof kIdentifier) Reader::fail("the stream is too short");
  size_t pos = 0;
  const size_t end = Bytes.size();
  char16_t units[6];
  for (char16_t& u : units) u = char16_t(r.u16(pos, end));
  if ((units[0] != kIdentifier[0] && units[0] != kOldFirstUnit) || units[1] != kIdentifier[1] ||
      units[2] != kIdentifier[2] || units[3] > kLastReadableVersion || units[4] != kIdentifier[4] ||
      units[5] != kIdentifier[5])
    Reader::fail("not a bookmark stream");
  const uint32_t count = r.u32(pos, end);
  std::vector<std::unique_ptr<TNimbBookmarkNode>> nodes;
  for (uint32_t i = 0; i < count; ++i) nodes.push_back(r.node(pos, end, 1));
  Root.Children = std::move(nodes);
  for (auto& child : Root.Children) child->Parent = &Root;
}

}  // namespace mv
