#pragma once
// The saved site tree ("AllTree.dat" and its sisters), all integers
// little-endian:
//   marker, 12 bytes: "E" "V" "T" (UTF-16LE), version 2, " ", 0x2046
//   4 bytes: the number of top nodes, then one node chunk each.
// Node chunk: type 1, size (bytes after this header), then
//   base chunk: type 2, size (17 + the child chunks); child count, node
//     height, 2 bytes state flags, alignment, check state, check type (1 byte
//     each), 4 reserved bytes; then one node chunk per child;
//   user chunk: type 4, size; caption count N (length + 1), N bytes of 8-bit
//     caption and a zero byte; image, selected and state index (4 bytes each).
// The reader takes only the node data; it accepts a first marker unit of
// 0x0045 or 0x2045.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document/site_tree.h"
#include "foundation/exception.h"

namespace mv {

class ETreeBlobError : public Exception {
public:
  using Exception::Exception;
};

namespace treeblob {
inline constexpr uint16_t kVersion = 2;
inline constexpr uint32_t kNodeChunk = 1;
inline constexpr uint32_t kBaseChunk = 2;
inline constexpr uint32_t kUserChunk = 4;
inline constexpr uint32_t kBaseChunkFields = 17;
inline constexpr uint32_t kNodeHeight = 18;  // what this program writes
inline constexpr uint16_t kNodeStates = 0;
// Deeper nesting is refused (no URL has that many levels).
inline constexpr int kMaxDepth = 1000;
}  // namespace treeblob

struct TTreeBlobNode {
  TTreeNodeData Data;
  std::vector<TTreeBlobNode> Children;
  bool operator==(const TTreeBlobNode&) const = default;
};

std::string WriteTreeBlob(const std::vector<TTreeBlobNode>& TopNodes);
std::string WriteTreeBlob(const TSiteTree& Tree);
// Raises ETreeBlobError for a short blob, another marker or version, or a
// chunk whose size does not fit.
std::vector<TTreeBlobNode> ReadTreeBlob(std::string_view Blob);
// Replaces the tree's nodes by the blob's (the tree is cleared first).
void LoadTreeBlob(TSiteTree& Tree, const std::vector<TTreeBlobNode>& TopNodes);
// The same read straight from the saved blob, with ReadTreeBlob's errors;
// the tree is left empty by one.
void LoadTreeBlob(TSiteTree& Tree, std::string_view Blob);

}  // namespace mv
