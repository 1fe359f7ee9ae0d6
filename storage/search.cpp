#include "storage/search.h"

#include <algorithm>

#include "storage/byte_order.h"
#include "storage/directory.h"
#include "storage/host_services.h"
#include "storage/names.h"
#include "storage/page_format.h"
#include "storage/path_resolution.h"
#include "storage/result_codes.h"
#include "storage/storage_transaction.h"

namespace mv {

using Lock = std::lock_guard<StorageMutex>;

namespace {

constexpr int32_t kExhausted = -3;

// Times and size from the kind-0 record of an object (all 0 without one).
int32_t readInfo(StorageObject& o, TVaultSearchRec& record) {
  RecordPosition at;
  int32_t rc = FindObjectRecord(o, rkInfo, 0, false, o.transaction, at);
  if (rc != 0 || !at.page) return rc;
  const uint8_t* r = at.record();
  if (RecordSize(r) >= kInfoRecordSize) {
    record.creationTime = InfoTime(r, 0);
    record.lastAccessTime = InfoTime(r, 1);
    record.modificationTime = InfoTime(r, 2);
    record.size = InfoFileSize(r);
  }
  ReleaseRecord(*o.context, at, rc);
  return rc;
}

int32_t fillRecord(StorageSearch& s, EntryItem* item, std::u16string_view name, uint32_t attributes,
                   TVaultSearchRec& record) {
  record.name.assign(name);
  record.fullPath.clear();
  if (s.flags & sfFullPath) record.fullPath = s.path + record.name;
  record.attributes = attributes;
  record.creationTime = record.lastAccessTime = record.modificationTime = 0;
  record.size = 0;
  if (!(s.flags & (sfTimes | sfSize))) return 0;
  int32_t rc = 0;
  if (!item) {
    rc = readInfo(*s.directory, record);
  } else if (StorageObject* open = item->openObject) {
    Lock g(open->lock);
    rc = readInfo(*open, record);
  } else {
    // A stub stands for the entry's object without opening it.
    uint8_t entry[kEntrySize];
    uint32_t page = 0;
    rc = ReadDirectoryEntry(*s.directory, *item, entry, page);
    if (rc == 0) {
      StorageObject stub;
      stub.context = s.context;
      stub.id = item->objectId;
      stub.firstHeaderPage = EntryFirstHeaderPage(entry);
      stub.refs = 1;
      Lock g(stub.lock);
      rc = readInfo(stub, record);
    }
  }
  if (rc != 0) {
    record.name.clear();
    record.fullPath.clear();
  }
  return rc;
}

void releaseSearch(StorageSearch& s) {
  StorageContext& c = *s.context;
  if (s.directory) ReleaseObjectChain(c, s.directory, false);
  s.directory = nullptr;
  if (s.transaction) EndStorageTransaction(c, s.transaction);
  s.transaction = nullptr;
  Lock g(c.objectLock);
  c.searches.erase(std::remove(c.searches.begin(), c.searches.end(), &s), c.searches.end());
}

bool hasWildcards(std::u16string_view mask) { return mask.find_first_of(u"?*") != std::u16string_view::npos; }

}  // namespace

void SetSearchPosition(StorageSearch& s, int32_t position) {
  s.name.clear();
  s.objectId = 0;
  s.position = position;
  if (position >= 0 && s.directory && size_t(position) < s.directory->nameIndex.size()) {
    const EntryItem* item = s.directory->nameIndex[size_t(position)];
    s.objectId = item->objectId;
    s.name = item->name;
  }
}

int32_t SearchNext(StorageSearch& s, TVaultSearchRec& record) {
  if (!s.directory) return vrFileClosed;
  if (s.position < -2) return vrNoMoreFiles;
  StorageObject& d = *s.directory;
  const bool cs = s.context->CaseSensitive;
  Lock g(d.lock);
  int32_t rc = LoadAllEntryNames(d);
  if (rc != 0) return rc;
  int32_t position = s.position;
  if (position >= 0) {
    const auto& index = d.nameIndex;
    bool same = size_t(position) < index.size() && index[size_t(position)]->objectId == s.objectId;
    if (!same && !s.name.empty()) {
      // The directory changed: go on from the remembered name's place.
      EntryItem* item = nullptr;
      size_t at = 0;
      rc = FindEntryByName(d, s.name, item, at);
      if (rc != 0) return rc;
      position = int32_t(at);
    }
  }
  for (;; ++position) {
    EntryItem* item = nullptr;
    std::u16string_view name;
    uint32_t attributes = faDirectory;
    if (position == -2) {
      name = u".";
    } else if (position == -1) {
      name = u"..";
    } else {
      if (size_t(position) >= d.nameIndex.size()) {
        s.position = kExhausted;
        return vrNoMoreFiles;
      }
      item = d.nameIndex[size_t(position)];
      name = item->name;
      attributes = item->attributes;
    }
    if ((attributes & faHidden) || !(attributes & s.attributeFilter) || !MatchesMask(name, s.mask, NameFold(cs)))
      continue;
    rc = fillRecord(s, item, name, attributes, record);
    if (rc != 0) return rc;
    SetSearchPosition(s, position + 1);
    return 0;
  }
}

int32_t FindFirst(StorageContext& c, TVaultSearchRec& record, std::u16string_view path, uint32_t attributeFilter,
                  uint32_t flags) {
  if (!c.open) return vrStorageNotActive;
  if (c.passwordAccepted == 0) return vrInvalidPassword;
  StorageTransaction* t = nullptr;
  int32_t rc = BeginStorageTransaction(c, t, tkReadOnly);
  if (rc != 0) return rc;
  record = TVaultSearchRec{};
  std::u16string mask, directoryPart;
  StorageObject* d = nullptr;
  rc = ResolveStoragePath(c, path, d, &mask, &directoryPart, true, false, t);
  if (rc != 0) {
    EndStorageTransaction(c, t);
    return rc;
  }
  rc = LoadDirectoryEntries(*d);
  if (rc == 0 && d->nameIndex.empty() && !(flags & sfDotEntries)) rc = vrNoMoreFiles;
  EntryItem* exact = nullptr;
  size_t exactAt = 0;
  if (rc == 0 && !hasWildcards(mask)) {
    rc = FindEntryByName(*d, mask, exact, exactAt);
    if (rc == 0 && !exact) rc = vrNoMoreFiles;
  }
  if (rc == 0) rc = LoadAllEntryNames(*d);
  auto* s = rc == 0 ? new (std::nothrow) StorageSearch : nullptr;
  if (rc == 0 && !s) rc = vrOutOfMemory;
  if (rc != 0) {
    ReleaseObjectChain(c, d, true);
    EndStorageTransaction(c, t);
    return rc;
  }
  s->context = &c;
  s->transaction = t;
  s->directory = d;
  s->path = directoryPart;
  s->mask = mask;
  s->attributeFilter = attributeFilter;
  s->flags = flags;
  {
    Lock g(c.objectLock);
    c.searches.push_back(s);
  }
  record.search = s;
  if (exact) {
    // Lookups loaded names: the index may have been sorted again.
    EntryItem* again = nullptr;
    rc = FindEntryByName(*d, mask, again, exactAt);
    SetSearchPosition(*s, int32_t(exactAt));
    if (rc == 0) rc = SearchNext(*s, record);
    SetSearchPosition(*s, kExhausted);
  } else {
    SetSearchPosition(*s, (flags & sfDotEntries) && d != c.rootObject ? -2 : 0);
    rc = SearchNext(*s, record);
  }
  UnlockStorageObject(*d);
  if (rc != 0) FindClose(c, record);
  return rc;
}

int32_t FindNext(StorageContext& c, TVaultSearchRec& record) {
  (void)c;
  return FindNextRecord(record);
}

int32_t FindNextRecord(TVaultSearchRec& record) {
  if (!record.search) return vrNoMoreFiles;
  int32_t rc = SearchNext(*record.search, record);
  if (rc == vrNoMoreFiles) CloseSearchRecord(record);
  return rc;
}

void FindClose(StorageContext& c, TVaultSearchRec& record) {
  (void)c;
  CloseSearchRecord(record);
}

void CloseSearchRecord(TVaultSearchRec& record) {
  if (StorageSearch* s = record.search) {
    if (s->directory || s->transaction) releaseSearch(*s);
    delete s;
  }
  record.search = nullptr;
  record.name.clear();
  record.fullPath.clear();
}

void CloseStorageSearches(StorageContext& c) {
  std::vector<StorageSearch*> running;
  {
    Lock g(c.objectLock);
    running = c.searches;
  }
  for (StorageSearch* s : running) releaseSearch(*s);
}

}  // namespace mv
