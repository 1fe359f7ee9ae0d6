// Saved site trees on arbitrary bytes. A blob either reads or raises
// ETreeBlobError; the nodes it gives write to a blob that reads back to the
// same nodes, and a site tree filled from them writes the same blob.

#include <string>
#include <vector>

#include "document/site_tree.h"
#include "document/tree_blob.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<mv::TTreeBlobNode> nodes;
  try {
    nodes = mv::ReadTreeBlob(bytes);
  } catch (const mv::ETreeBlobError&) {
    return 0;
  }
  const std::string written = mv::WriteTreeBlob(nodes);
  FUZZ_CHECK(mv::ReadTreeBlob(written) == nodes);
  mv::TSiteTree tree;
  mv::LoadTreeBlob(tree, nodes);
  FUZZ_CHECK(mv::WriteTreeBlob(tree) == written);
  return 0;
}
