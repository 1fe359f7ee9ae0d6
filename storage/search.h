#pragma once
// Searches: the entries of one directory that match a name mask and an
// attribute filter, one per call, in name order.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/storage_object.h"

namespace mv {

struct StorageSearch;

struct TVaultSearchRec {
  StorageSearch* search = nullptr;
  std::u16string fullPath;  // only with sfFullPath
  std::u16string name;
  uint32_t attributes = 0;
  double creationTime = 0;
  double lastAccessTime = 0;
  double modificationTime = 0;
  uint64_t size = 0;
};

struct StorageSearch {
  StorageContext* context = nullptr;
  StorageTransaction* transaction = nullptr;
  StorageObject* directory = nullptr;  // none once released
  std::u16string path;                 // the directory part, ending with a separator
  std::u16string mask;
  uint32_t attributeFilter = 0;
  uint32_t flags = 0;
  // -2: "." next, -1: ".." next, 0 and up: index in the name index, below -2:
  // exhausted. The entry there, to find the place again after changes.
  int32_t position = 0;
  uint32_t objectId = 0;
  std::u16string name;
};

// 0 with the record filled, -12 when nothing matches (the search is closed
// then), or another failure.
[[nodiscard]] int32_t FindFirst(StorageContext& context, TVaultSearchRec& record, std::u16string_view path,
                                uint32_t attributeFilter, uint32_t flags);
[[nodiscard]] int32_t FindNext(StorageContext& context, TVaultSearchRec& record);
// May be called at any time, also after -12 and after the storage closed.
void FindClose(StorageContext& context, TVaultSearchRec& record);
// The same two without the storage: a search outlives the storage's close.
[[nodiscard]] int32_t FindNextRecord(TVaultSearchRec& record);
void CloseSearchRecord(TVaultSearchRec& record);

// One folder's entries in name order, each file with its tags of a range of
// ids, as ListFolder gives them. Names and tag bytes lie in shared buffers:
// a listing reused from folder to folder allocates next to nothing.
struct VaultFolderListing {
  struct Entry {
    uint32_t nameStart = 0;
    uint32_t nameLength = 0;
    uint32_t attributes = 0;
    // 0, or why the file's tags could not be read (it then has none).
    int32_t result = 0;
    uint32_t tagStart = 0;
    uint32_t tagCount = 0;
  };
  struct Tag {
    uint16_t id = 0;
    uint32_t start = 0;
    uint32_t length = 0;
  };
  std::vector<Entry> entries;
  std::vector<Tag> tags;  // each entry's in id order
  std::u16string names;
  std::vector<uint8_t> bytes;

  std::u16string_view name(const Entry& e) const { return std::u16string_view(names).substr(e.nameStart, e.nameLength); }
  const Tag* tagsBegin(const Entry& e) const { return tags.data() + e.tagStart; }
  const Tag* tagsEnd(const Entry& e) const { return tags.data() + e.tagStart + e.tagCount; }
  const uint8_t* data(const Tag& t) const { return bytes.data() + t.start; }
  void clear() {
    entries.clear();
    tags.clear();
    names.clear();
    bytes.clear();
  }
};

// Lists the folder at path (the root for an empty one) into listing, which
// is cleared first: the entries that a search with the mask "*" and
// attributeFilter finds, without "." and "..", and for each file (not a
// folder) its tags from firstTag to lastTag (none when firstTag > lastTag):
// what VaultGetFileTags gives for the file's path, without walking the path
// for each file. -9 (path not found) when the folder is missing or a file.
[[nodiscard]] int32_t ListFolder(StorageContext& context, std::u16string_view path, uint32_t attributeFilter,
                                 uint16_t firstTag, uint16_t lastTag, VaultFolderListing& listing);

[[nodiscard]] int32_t SearchNext(StorageSearch& search, TVaultSearchRec& record);
void SetSearchPosition(StorageSearch& search, int32_t position);
// Releases the directory and the transaction of every running search; their
// records then answer -29 until closed.
void CloseStorageSearches(StorageContext& context);

}  // namespace mv
