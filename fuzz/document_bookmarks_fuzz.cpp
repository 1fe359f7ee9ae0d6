// "Bookmarks.dat" on arbitrary bytes. A stream either reads or raises
// EBookmarksError and leaves the tree as it was; one that reads writes back to
// a stream that reads to the same tree and writes the same bytes again.

#include <string>

#include "document/nimb_bookmarks.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  mv::TNimbBookmarks tree;
  tree.AddBookmark(nullptr, "kept", "u");
  const std::string before = tree.SaveToStream();
  try {
    tree.LoadFromStream(bytes);
  } catch (const mv::EBookmarksError&) {
    FUZZ_CHECK(tree.SaveToStream() == before);
    return 0;
  }
  const std::string written = tree.SaveToStream();
  mv::TNimbBookmarks back;
  back.LoadFromStream(written);
  FUZZ_CHECK(back.SaveToStream() == written);
  FUZZ_CHECK(back.AllNodes().size() == tree.AllNodes().size());
  for (const mv::TNimbBookmarkNode* n : back.AllNodes()) FUZZ_CHECK(n->Parent != nullptr);
  return 0;
}
