/*
 * Walks the entries of one directory, either one match at a time as a search or in one go as a
 * folder listing. FindFirst resolves the path, takes a read-only transaction and the directory,
 * and registers a StorageSearch with the context; SearchNext then moves its position through the
 * directory's name index and fills the caller's record. Directory and transaction stay held until
 * the search is closed or the storage releases its searches. ListFolder holds its directory for a
 * single pass, then reads the tags behind symbolic links by path.
 */
#include "storage/search.h"

#include <algorithm>
#include <new>

#include "storage/byte_order.h"
#include "storage/directory.h"
#include "storage/host_services.h"
#include "storage/names.h"
#include "storage/page_format.h"
#include "storage/page_store.h"
#include "storage/path_resolution.h"
#include "storage/result_codes.h"
#include "storage/storage_transaction.h"

namespace mv {

using Lock = StorageLock;

namespace {

constexpr int32_t kExhausted = -3;

// Times and size from the kind-0 record of an object (all 0 without one).
int32_t readInfo(StorageObject& o, TVaultSearchRec& record) {
  RecordPosition at;
  int32_t rc = FindObjectRecord(o, rkInfo, 0, false, o.transaction, at);
  // A missing record is no error: fillRecord has zeroed the fields, so they stay 0, as they do for
  // a record that is too short.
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

// Fills the record from an index entry, or from the searched directory itself when item is null,
// as for the dot entries. Either of sfTimes and sfSize makes it read both times and size. On
// failure name and path are cleared again.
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

// Gives back what a search holds and takes it off the context's list, but leaves the StorageSearch
// itself to CloseSearchRecord. The null pointers mark it as released: SearchNext then answers
// vrFileClosed, and CloseSearchRecord deletes it without touching the context.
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

namespace {

// The tags of one file of a loaded directory, appended to the listing. An
// entry without an open object is read through a stub, as a search reads
// its times.
int32_t listTags(StorageObject& d, EntryItem& item, uint16_t firstTag, uint16_t lastTag, VaultFolderListing& out) {
  StorageContext& c = *d.context;
  // Tags store offsets into the shared buffer, not pointers, because the buffer may move as it
  // grows. The offsets have 32 bits, which is why the total is limited to UINT32_MAX.
  auto take = [&](uint16_t id, const uint8_t* data, uint32_t length) -> int32_t {
    // The page stays pinned meanwhile: nothing may throw past it.
    if (out.bytes.size() + length > UINT32_MAX) return vrOutOfMemory;
    try {
      out.tags.push_back({id, uint32_t(out.bytes.size()), length});
      out.bytes.insert(out.bytes.end(), data, data + length);
    } catch (const std::bad_alloc&) {
      return vrOutOfMemory;
    }
    return 0;
  };
  if (StorageObject* open = item.openObject) {
    Lock g(open->lock);
    return CollectObjectRecords(*open, firstTag, lastTag, open->transaction, take);
  }
  uint8_t entry[kEntrySize];
  uint32_t page = 0;
  int32_t rc = ReadDirectoryEntry(d, item, entry, page);
  if (rc != 0) return rc;
  const uint32_t header = EntryFirstHeaderPage(entry);
  // The page number comes from the stored entry, so it is checked first: with 100 pages, 1 to 99
  // pass, 0 and 100 do not.
  if (header == 0 || header >= c.pageCount) return Corrupted(c);
  StorageObject stub;
  stub.context = &c;
  stub.id = item.objectId;
  stub.firstHeaderPage = header;
  stub.refs = 1;
  Lock g(stub.lock);
  return CollectObjectRecords(stub, firstTag, lastTag, nullptr, take);
}

// Lists the loaded directory d (locked). Files behind a symbolic link are
// left for the caller (their places in links).
int32_t listLoaded(StorageObject& d, uint32_t attributeFilter, uint16_t firstTag, uint16_t lastTag,
                   VaultFolderListing& out, std::vector<size_t>& links) {
  int32_t rc = LoadAllEntryNames(d);
  if (rc != 0) return rc;
  out.entries.reserve(d.nameIndex.size());
  // The header pages of the next files whose tags are read, read ahead
  // together.
  const bool withTags = firstTag <= lastTag;
  // A batch is a quarter of the cache but at least one page: a capacity of 100 gives 25, a
  // capacity of 3 gives 1.
  const size_t batch = std::max<size_t>(1, d.context->cacheCapacity / 4);
  size_t prefetched = 0;
  std::vector<uint32_t> pages;
  // The entry table gives the header pages: its pages first, read together.
  if (withTags && d.tablePages.size() > 1) {
    pages = d.tablePages;
    PrefetchStoragePages(*d.context, pages);
  }
  for (size_t at = 0; at < d.nameIndex.size(); ++at) {
    EntryItem* item = d.nameIndex[at];
    // The next batch starts when the walk reaches the first entry not yet looked at. Passed-over
    // entries advance prefetched too: with a batch of 2 and the order file, folder, file, file,
    // the first batch covers entries 0 to 2 and the next starts at 3.
    if (withTags && at == prefetched) {
      pages.clear();
      for (; prefetched < d.nameIndex.size() && pages.size() < batch; ++prefetched) {
        const EntryItem& next = *d.nameIndex[prefetched];
        if (next.openObject || (next.attributes & (faDirectory | faSymbolicLink | faHidden))) continue;
        uint8_t entry[kEntrySize];
        uint32_t page = 0;
        // A failed read is passed over here; listTags reads the entry again and reports the
        // failure for that file.
        if (ReadDirectoryEntry(d, next, entry, page) == 0) pages.push_back(EntryFirstHeaderPage(entry));
      }
      PrefetchStoragePages(*d.context, pages);
    }
    const uint32_t attributes = item->attributes;
    if ((attributes & faHidden) || !(attributes & attributeFilter)) continue;
    if (out.names.size() + item->name.size() > UINT32_MAX || out.entries.size() >= UINT32_MAX)
      return vrOutOfMemory;
    VaultFolderListing::Entry e;
    e.nameStart = uint32_t(out.names.size());
    e.nameLength = uint32_t(item->name.size());
    e.attributes = attributes;
    e.tagStart = uint32_t(out.tags.size());
    out.names.append(item->name);
    if (withTags && !(attributes & faDirectory)) {
      if (attributes & faSymbolicLink) {
        links.push_back(out.entries.size());
      } else {
        // A file whose tags fail keeps its place in the listing, with the code in result. Its
        // partial tags are dropped; bytes already copied stay in the buffer with no tag pointing
        // at them.
        e.result = listTags(d, *item, firstTag, lastTag, out);
        if (e.result != 0) out.tags.resize(e.tagStart);
      }
      e.tagCount = uint32_t(out.tags.size()) - e.tagStart;
      std::sort(out.tags.begin() + e.tagStart, out.tags.end(),
                [](const VaultFolderListing::Tag& a, const VaultFolderListing::Tag& b) { return a.id < b.id; });
    }
    out.entries.push_back(e);
  }
  return 0;
}

}  // namespace

// Works in two passes. The first holds the transaction and the directory while listLoaded runs;
// the second, after both are released, walks the path of each link afresh. A failure in the first
// pass empties the listing, while a link that cannot be read sets the result of its own entry.
int32_t ListFolder(StorageContext& c, std::u16string_view path, uint32_t attributeFilter, uint16_t firstTag,
                   uint16_t lastTag, VaultFolderListing& out) {
  out.clear();
  if (!c.open) return vrStorageNotActive;
  if (c.passwordAccepted == 0) return vrInvalidPassword;
  if (firstTag <= lastTag && (firstTag < rkFirstTag || lastTag > rkLastTag)) return vrInvalidParameter;
  StorageTransaction* t = nullptr;
  int32_t rc = BeginStorageTransaction(c, t, tkReadOnly);
  if (rc != 0) return rc;
  StorageObject* d = nullptr;
  rc = ResolveStoragePath(c, path, d, nullptr, nullptr, false, true, t);
  if (rc == vrFileNotFound) rc = vrPathNotFound;
  if (rc == 0 && !IsDirectoryObject(*d) && d != c.rootObject) rc = vrPathNotFound;
  if (rc == 0) rc = LoadDirectoryEntries(*d);
  std::vector<size_t> links;
  if (rc == 0) {
    // The directory is held: nothing may throw past it.
    try {
      rc = listLoaded(*d, attributeFilter, firstTag, lastTag, out, links);
    } catch (const std::bad_alloc&) {
      rc = vrOutOfMemory;
    }
  }
  // d can be set although rc is a failure, for instance when the path names a file, so the release
  // depends on the pointer and not on rc.
  if (d) ReleaseObjectChain(c, d, true);
  EndStorageTransaction(c, t);
  FreePendingObjects(c, false);
  // A walk over many folders lists each once: keep what it leaves bounded.
  TrimIdleObjectsPastBatch(c);
  if (rc != 0) {
    out.clear();
    return rc;
  }
  // A file behind a symbolic link: its tags are the destination's.
  const char16_t sep = c.pathSeparator;
  std::u16string full;
  for (size_t at : links) {
    VaultFolderListing::Entry& e = out.entries[at];
    full.assign(path);
    // With / as separator, /d gives /d/name, /d/ gets no second one, and an empty path gives the
    // bare name.
    if (!full.empty() && full.back() != sep) full += sep;
    full.append(out.name(e));
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> found;
    e.result = RunOnObjectAtPath(c, full, true, false, [&](StorageObject& o) {
      return CollectObjectRecords(o, firstTag, lastTag, o.transaction,
                                  [&](uint16_t id, const uint8_t* data, uint32_t length) -> int32_t {
                                    try {
                                      found.emplace_back(id, std::vector<uint8_t>(data, data + length));
                                    } catch (const std::bad_alloc&) {
                                      return vrOutOfMemory;
                                    }
                                    return 0;
                                  });
    });
    if (e.result != 0) found.clear();
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Appended at the end: the entry's tags need not follow the entry before it.
    e.tagStart = uint32_t(out.tags.size());
    e.tagCount = uint32_t(found.size());
    for (const auto& [id, data] : found) {
      if (out.bytes.size() + data.size() > UINT32_MAX) return vrOutOfMemory;
      out.tags.push_back({id, uint32_t(out.bytes.size()), uint32_t(data.size())});
      out.bytes.insert(out.bytes.end(), data.begin(), data.end());
    }
  }
  return 0;
}

// Remembers a place as its index plus the object id and name found there, so that SearchNext can
// notice changes. The dot entries, the exhausted mark and a place past the end have id 0 and no
// name. It reads the name index, so the directory must be locked.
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

// Starts at the stored position and moves it behind the entry it returns. If filling the record
// fails, the position stays, so the next call starts from the same place.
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
    // The place still holds if the same object is at that index; otherwise the remembered name is
    // looked up. If b at index 1 was deleted from a, b, c, the lookup gives 1 again, which is now
    // c. Without a name the place was past the end, and the number is used as it is.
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
        // Marked so that later calls end at once, even if entries are added meanwhile.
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

// Until the StorageSearch exists, a failure releases the directory and the transaction right here.
// From then on the search owns both, and FindClose releases them.
int32_t FindFirst(StorageContext& c, TVaultSearchRec& record, std::u16string_view path, uint32_t attributeFilter,
                  uint32_t flags) {
  if (!c.open) return vrStorageNotActive;
  if (c.passwordAccepted == 0) return vrInvalidPassword;
  StorageTransaction* t = nullptr;
  int32_t rc = BeginStorageTransaction(c, t, tkReadOnly);
  if (rc != 0) return rc;
  // A record that still runs a search must be closed before it is used again, since its pointer is
  // overwritten here.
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
  // Without ? or * the mask is a single name. It is looked up first, so a missing name ends the
  // call before all names are loaded.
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
    // One name gives one match, so the search is exhausted at once instead of walking the rest of
    // the index.
    SetSearchPosition(*s, kExhausted);
  } else {
    SetSearchPosition(*s, (flags & sfDotEntries) && d != c.rootObject ? -2 : 0);
    rc = SearchNext(*s, record);
  }
  // Unlocked before FindClose, because releaseSearch hands the directory back as an unlocked one.
  UnlockStorageObject(*d);
  if (rc != 0) FindClose(c, record);
  return rc;
}

int32_t FindNext(StorageContext& c, TVaultSearchRec& record) {
  (void)c;
  return FindNextRecord(record);
}

// Closes the search after the last match, so a caller that reads until vrNoMoreFiles needs no
// FindClose. After another failure the search is still there and must be closed.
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

// Works on a copy of the list, because releaseSearch takes objectLock itself and erases from
// c.searches. The StorageSearch objects stay alive for the records that point at them.
void CloseStorageSearches(StorageContext& c) {
  std::vector<StorageSearch*> running;
  {
    Lock g(c.objectLock);
    running = c.searches;
  }
  for (StorageSearch* s : running) releaseSearch(*s);
}

}  // namespace mv
