#pragma once
// Searches: the entries of one directory that match a name mask and an
// attribute filter, one per call, in name order.

#include <cstdint>
#include <string>
#include <string_view>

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

[[nodiscard]] int32_t SearchNext(StorageSearch& search, TVaultSearchRec& record);
void SetSearchPosition(StorageSearch& search, int32_t position);
// Releases the directory and the transaction of every running search; their
// records then answer -29 until closed.
void CloseStorageSearches(StorageContext& context);

}  // namespace mv
