/*
 * Keeps a directory's entries in two forms that have to agree: 64-byte entries in a chain of table
 * pages, and EntryItem objects sorted by name in nameIndex. LoadDirectoryEntries builds the second
 * form from the first; lookups search it, and changes write the page before they adjust nameIndex
 * and freeSlots. A name of more than 22 units is known by its first 22 until a search or rename
 * reads the rest from its name pages. Changes belong to a transaction which the directory joins
 * first, and entriesChanged makes ObjectTransactionEnded reload the lists after a rollback. Cached
 * paths are dropped around changes that could make them lead elsewhere.
 */
#include "storage/directory.h"

#include <algorithm>
#include <cstring>

#include "storage/byte_order.h"
#include "storage/file_data.h"
#include "storage/host_services.h"
#include "storage/names.h"
#include "storage/page_format.h"
#include "storage/page_store.h"
#include "storage/path_cache.h"
#include "storage/path_resolution.h"
#include "storage/result_codes.h"
#include "storage/storage_lifecycle.h"
#include "storage/storage_transaction.h"

namespace mv {

using Lock = StorageLock;

namespace {

// An object already in a transaction stays in it, whatever the caller passes; t counts only when
// it has none. The result may be null, which JoinObjectTransaction refuses with
// vrInvalidParameter.
StorageTransaction* txFor(StorageObject& o, StorageTransaction* t) { return o.transaction ? o.transaction : t; }

// The length of the held name cannot tell this: 22 units may be a whole name or the start of a
// longer one.
bool isFull(const EntryItem* item) { return (item->flags & efFullName) != 0; }

// The view points into the item's own string, so it must not be used after the name has been
// changed.
std::u16string_view inlinePart(const std::u16string& name) {
  return std::u16string_view(name).substr(0, std::min<size_t>(name.size(), kEntryInlineUnits));
}

// Order of two items: by the first 22 units, then by the full names when
// both are known; a full name of at most 22 units precedes the longer names
// that share its units; two partial names by object id, the larger first.
int compareItems(bool caseSensitive, const EntryItem* a, const EntryItem* b) {
  if (isFull(a) && isFull(b)) return CompareNames(a->name, b->name, caseSensitive);
  int r = CompareNames(inlinePart(a->name), inlinePart(b->name), caseSensitive);
  if (r != 0) return r;
  // sortLoaded compares items fresh from makeItem, where a full name has at most 22 units. The
  // other item is then the longer name and goes behind.
  if (isFull(a)) return -1;
  if (isFull(b)) return 1;
  // The real order of two partial names is unknown until completeRun loads them; the id only gives
  // a definite order meanwhile. Ids 5 and 9 come out as 9, 5.
  return a->objectId > b->objectId ? -1 : a->objectId < b->objectId ? 1 : 0;
}

// The run of index items whose first 22 units equal those of the name.
std::pair<size_t, size_t> prefixRun(const StorageObject& d, std::u16string_view name) {
  const bool cs = d.context->CaseSensitive;
  // A shorter name is its own key, so for "abc" the run holds just the items of that name. A key
  // of 22 units also gathers the longer names that begin with it. Both searches need nameIndex
  // sorted on the first 22 units, which holds for partial names too.
  std::u16string_view key = name.substr(0, std::min<size_t>(name.size(), kEntryInlineUnits));
  auto& index = d.nameIndex;
  auto lo = std::partition_point(index.begin(), index.end(),
                                 [&](const EntryItem* i) { return CompareNames(inlinePart(i->name), key, cs) < 0; });
  auto hi = std::partition_point(lo, index.end(),
                                 [&](const EntryItem* i) { return CompareNames(inlinePart(i->name), key, cs) == 0; });
  // The end is exclusive. When nothing matches, both positions are equal and give the place where
  // the name belongs.
  return {size_t(lo - index.begin()), size_t(hi - index.begin())};
}

// Loads the full names of a run and sorts it on them.
int32_t completeRun(StorageObject& d, size_t lo, size_t hi) {
  bool sorted = true;
  for (size_t i = lo; i < hi; ++i) {
    if (isFull(d.nameIndex[i])) continue;
    // After a failure the names loaded so far stay loaded and the run stays unsorted. The item
    // that failed is still partial, so the next call tries it again and sorts then.
    int32_t rc = LoadFullEntryName(d, *d.nameIndex[i]);
    if (rc != 0) return rc;
    sorted = false;
  }
  if (!sorted && hi - lo > 1) {
    const bool cs = d.context->CaseSensitive;
    // Sorting within the run cannot disturb the rest of nameIndex, because its items share their
    // first 22 units.
    std::stable_sort(d.nameIndex.begin() + ptrdiff_t(lo), d.nameIndex.begin() + ptrdiff_t(hi),
                     [cs](const EntryItem* a, const EntryItem* b) { return CompareNames(a->name, b->name, cs) < 0; });
  }
  return 0;
}

// Reads only what the entry itself holds, so loading a directory touches no name pages. A name of
// 30 units gives an item with 22 units and no efFullName; LoadFullEntryName fetches the other 8
// when needed. Null means out of memory, and the caller owns the item.
EntryItem* makeItem(const uint8_t* entry, uint32_t index) {
  auto* item = new (std::nothrow) EntryItem;
  if (!item) return nullptr;
  uint32_t length = EntryNameLength(entry);
  uint32_t units = std::min(length, kEntryInlineUnits);
  item->name.resize(units);
  for (uint32_t i = 0; i < units; ++i) item->name[i] = EntryNameUnit(entry, i);
  item->objectId = EntryObjectId(entry);
  item->flags = length <= kEntryInlineUnits ? efFullName : 0;
  item->attributes = EntryAttributes(entry);
  item->entryIndex = index;
  return item;
}

// Follows open objects only. An object moved to depth 5 gives its open children depth 6 and theirs
// 7. The recursion ends because no object may be its own descendant, which relinkChildren checks
// before it links.
void setDepth(StorageObject& o, uint32_t depth) {
  o.depth = depth;
  for (EntryItem* item : o.nameIndex)
    if (item->openObject) setDepth(*item->openObject, depth + 1);
}

// Walks up from d, so it takes no more steps than d has ancestors and needs no loaded entries.
// Linking such an object below d would close a ring of parents on which this loop would not end.
bool isAncestorOrSelf(const StorageObject& object, const StorageObject& d) {
  for (const StorageObject* o = &d; o; o = o->parent)
    if (o == &object) return true;
  return false;
}

// The open objects of the entries just loaded are linked to their new items
// (an object moved in a rolled-back transaction comes home), and the old
// items are dropped.

void relinkChildren(StorageObject& d, const std::vector<EntryItem*>& fresh, std::vector<EntryItem*>& old) {
  // The old items are deleted here, so a pointer to an EntryItem of d must not be kept across a
  // reload.
  StorageContext& c = *d.context;
  bool relinked = false;
  for (EntryItem* item : fresh) {
    StorageObject* child = nullptr;
    {
      Lock g(c.objectLock);
      // The search goes by object id, not by name or place, since a rolled-back rename or move may
      // have changed both.
      auto found = c.openObjects.find(item->objectId);
      if (found != c.openObjects.end()) child = found->second;
    }
    // A damaged table may name a directory above this one: it stays where it is.
    if (!child || child == c.rootObject || isAncestorOrSelf(*child, d)) continue;
    // Paths may lead elsewhere now: the cache goes before any parent changes.
    if (!relinked) DropPathCache(c);
    // One drop before the first link is enough; the one at the end removes paths learnt while the
    // children were being moved.
    relinked = true;
    // The child may still hang on an item of another directory. That item has to let go of it, or
    // FreeObjectDirectory would later free the child through it as well.
    if (child->entry && child->entry != item && child->entry->openObject == child)
      child->entry->openObject = nullptr;
    child->entry = item;
    item->openObject = child;
    child->parent = &d;
    setDepth(*child, d.depth + 1);
  }
  for (EntryItem* item : old) {
    // A child that was linked above points to its fresh item by now. What still points here is an
    // object whose entry did not come back; it loses its entry but keeps its parent.
    if (item->openObject && item->openObject->entry == item) item->openObject->entry = nullptr;
    delete item;
  }
  old.clear();
  if (relinked) DropPathCache(c);
}

void sortLoaded(StorageObject& d, std::vector<EntryItem*>& items) {
  const bool cs = d.context->CaseSensitive;
  // std::sort does not keep the order of equal items, so compareItems has to settle ties between
  // partial names itself.
  std::sort(items.begin(), items.end(),
            [cs](const EntryItem* a, const EntryItem* b) { return compareItems(cs, a, b) < 0; });
}

// Keeps the list ascending and without duplicates: freeing slot 4 with {2, 7} free gives {2, 4,
// 7}, and freeing it again changes nothing. A slot listed twice would be handed to two entries.
void addFreeSlot(StorageObject& d, uint32_t index) {
  auto at = std::lower_bound(d.freeSlots.begin(), d.freeSlots.end(), index);
  if (at == d.freeSlots.end() || *at != index) d.freeSlots.insert(at, index);
}

// Reads the 64-byte entry of any object (the root's lives in the header page).
int32_t readEntryOf(StorageObject& o, uint8_t* entry, uint32_t& page) {
  StorageContext& c = *o.context;
  // Having no parent is not enough to be the root: ClearDirectoryEntry and DeleteStorageObject
  // also leave an object without one, and such an object has no entry to read.
  if (!o.parent) {
    if (&o != c.rootObject) return vrInvalidParameter;
    std::memcpy(entry, c.header.data() + hoRootEntry, kEntrySize);
    page = 1;
    return 0;
  }
  if (!o.entry) return vrInvalidParameter;
  return ReadDirectoryEntry(*o.parent, *o.entry, entry, page);
}

// The root's entry goes out with the header page and t plays no part. Other entries are written in
// the transaction of their directory, or in t when it has none.
int32_t writeEntryOf(StorageObject& o, const uint8_t* entry, StorageTransaction* t) {
  StorageContext& c = *o.context;
  if (!o.parent) {
    if (&o != c.rootObject) return vrInvalidParameter;
    if (c.readOnly) return vrReadOnlyStorage;
    {
      Lock io(c.ioLock);
      std::memcpy(c.header.data() + hoRootEntry, entry, kEntrySize);
    }
    return WriteHeaderPage(c);
  }
  if (!o.entry) return vrInvalidParameter;
  StorageObject& d = *o.parent;
  StorageTransaction* tx = txFor(d, t);
  int32_t rc = JoinObjectTransaction(d, tx);
  if (rc == 0) rc = WriteDirectoryEntry(d, entry, o.entry->entryIndex, tx);
  // A rollback then reloads the directory. Without the mark, the item would keep attributes that
  // were never committed.
  if (rc == 0) d.entriesChanged = true;
  return rc;
}

// An object stands in the list once at most; FreePendingObjects would free it twice otherwise.
void addPending(StorageObject& o) {
  StorageContext& c = *o.context;
  Lock g(c.objectLock);
  if (std::find(c.pendingObjects.begin(), c.pendingObjects.end(), &o) == c.pendingObjects.end())
    c.pendingObjects.push_back(&o);
}

// Changes one 32-bit link field of a page: next, previous or parent id. It has to run in the same
// transaction as the change the link belongs to, so that both are rolled back together.
int32_t linkPage(StorageContext& c, uint32_t page, uint16_t type, uint32_t owner, uint32_t field, uint32_t value,
                 StorageTransaction* t) {
  PageCacheEntry* e = nullptr;
  int32_t rc = GetStoragePage(c, page, type, e, true, false, owner, t);
  if (rc != 0) return rc;
  storeLE32(e->data() + field, value);
  rc = MarkPageModified(c, e, t);
  ReleaseStoragePage(c, e, rc);
  return rc;
}

}  // namespace

// Joining the same transaction again does nothing, while an object that is in another one is
// refused with vrSharingViolation. Changes join the directory before they write its pages, so that
// it is told when the transaction ends.
int32_t JoinObjectTransaction(StorageObject& o, StorageTransaction* t) {
  if (!t) return vrInvalidParameter;
  if (o.transaction == t) return 0;
  if (o.transaction) return vrSharingViolation;
  o.transaction = t;
  JoinTransactionObject(*t, &o);
  UnidleObject(o);
  return 0;
}

// ---------------------------------------------------------------- loading

int32_t LoadDirectoryEntries(StorageObject& d) {
  // Collects pages, slots and items in local lists and puts them in place at the end. A failure
  // thus leaves the directory's lists as they were and ofEntriesLoaded unset, so the next call
  // tries again.
  if (d.flags & ofEntriesLoaded) return 0;
  StorageContext& c = *d.context;
  Lock g(d.lock);
  RecordPosition at;
  int32_t rc = FindObjectRecord(d, rkEntryTable, 0, false, d.transaction, at);
  if (rc != 0) return rc;
  std::vector<EntryItem*> items;
  std::vector<uint32_t> pages, slots;
  // Until the swap below, the items belong to this function, so each way out after the first
  // take() has to pass through here.
  auto fail = [&](int32_t code) {
    for (EntryItem* i : items) delete i;
    return code;
  };
  auto take = [&](const uint8_t* entry, uint32_t index) {
    // Object id 0 marks a free slot. The index only grows during the load, so slots comes out
    // ascending, as addFreeSlot needs it. An entry with an id but no header page is damage.
    if (EntryObjectId(entry) == 0) {
      slots.push_back(index);
      return 0;
    }
    if (EntryFirstHeaderPage(entry) == 0) return Corrupted(c);
    EntryItem* item = makeItem(entry, index);
    if (!item) return int32_t(vrOutOfMemory);
    items.push_back(item);
    return 0;
  };
  uint32_t first = 0;
  // Without a record there are no entries: first stays 0, the page loop does not run and the lists
  // come out empty.
  if (at.page) {
    first = RecordOutOfLine(at.record());
    if (first == 0 && c.readOnly) {
      // A table kept inline is read where it stands.
      const uint8_t* r = at.record();
      // 192 bytes of entries after the record header give a count of 3. pages stays empty in this
      // case, which tells ReadDirectoryEntry to look in the record.
      uint32_t count = (RecordSize(r) - kRecordHeaderSize) / kEntrySize;
      for (uint32_t i = 0; i < count && rc == 0; ++i) rc = take(RecordData(r) + i * kEntrySize, i);
      ReleaseRecord(c, at, rc);
      if (rc != 0) return fail(rc);
    } else if (first == 0) {
      // The position is given back before the move and looked up again afterwards, because the
      // move changes the record it points to.
      ReleaseRecord(c, at, rc);
      bool started = false;
      // WriteDirectoryEntry can write to table pages only, so a storage that may be written gets
      // them now. A transaction started here is also ended here; one that was already running is
      // left to its owner.
      rc = EnsureObjectTransaction(d, started);
      if (rc == 0) rc = MoveRecordOutOfLine(d, rkEntryTable, d.transaction);
      if (started) {
        if (rc == 0) rc = CommitObjectTransaction(d);
        else RollbackObjectTransaction(d);
      }
      if (rc == 0) rc = FindObjectRecord(d, rkEntryTable, 0, true, d.transaction, at);
      if (rc != 0) return rc;
      first = RecordOutOfLine(at.record());
      ReleaseRecord(c, at, rc);
      if (first == 0) return Corrupted(c);
    } else {
      ReleaseRecord(c, at, rc);
    }
  }
  if (rc != 0) return rc;
  const uint32_t perPage = EntriesPerTablePage(c);
  for (uint32_t page = first; page != 0;) {
    // No sound chain has more pages than the storage, so this ends the walk when damaged links
    // form a ring.
    if (pages.size() > c.pageCount) return fail(Corrupted(c));
    PageCacheEntry* e = nullptr;
    rc = GetStoragePage(c, page, ptEntryTable, e, true, false, d.id, d.transaction);
    if (rc != 0) return fail(rc);
    // The page's place in the chain times the entries per page. With 60 per page, slot 3 of the
    // third page gets index 2 * 60 + 3 = 123, which ReadDirectoryEntry and WriteDirectoryEntry
    // divide back into page and slot.
    const uint32_t base = uint32_t(pages.size()) * perPage;
    pages.push_back(page);
    for (uint32_t s = 0; s < perPage && rc == 0; ++s) rc = take(e->data() + kPageHeaderSize + s * kEntrySize, base + s);
    page = loadLE32(e->data() + phNext);
    ReleaseStoragePage(c, e, rc);
    if (rc != 0) return fail(rc);
  }
  sortLoaded(d, items);
  // The old items live on until relinkChildren has handed their open objects to the new ones.
  std::vector<EntryItem*> old;
  old.swap(d.nameIndex);
  d.nameIndex = std::move(items);
  d.tablePages = std::move(pages);
  d.freeSlots = std::move(slots);
  relinkChildren(d, d.nameIndex, old);
  d.flags |= ofEntriesLoaded;
  // Long names are partial again in the new items, so LoadAllEntryNames has to run anew.
  d.flags &= ~ofAllNamesLoaded;
  return 0;
}

// Copies the entry out, so no page stays held for the caller. The page number it reports serves as
// the back link of the entry's first name page.
int32_t ReadDirectoryEntry(StorageObject& d, const EntryItem& item, uint8_t* entry, uint32_t& page) {
  StorageContext& c = *d.context;
  if (&item == c.rootEntry) {
    std::memcpy(entry, c.header.data() + hoRootEntry, kEntrySize);
    page = 1;
    return 0;
  }
  int32_t rc = 0;
  // With the entries loaded, an empty list means the table still stands inside its record, as it
  // may in a read-only storage.
  if (d.tablePages.empty()) {
    RecordPosition at;
    rc = FindObjectRecord(d, rkEntryTable, 0, true, d.transaction, at);
    if (rc != 0) return rc;
    const uint8_t* r = at.record();
    uint64_t offset = kRecordHeaderSize + uint64_t(item.entryIndex) * kEntrySize;
    // The entry with index 2 starts 128 bytes after the record header and needs 64 more. The sum
    // has 64 bits, so a large index cannot wrap round and pass the test.
    if (RecordOutOfLine(r) != 0 || offset + kEntrySize > RecordSize(r)) {
      ReleaseRecord(c, at, rc);
      return Corrupted(c);
    }
    std::memcpy(entry, r + offset, kEntrySize);
    page = at.page->page;
    ReleaseRecord(c, at, rc);
    return rc;
  }
  const uint32_t perPage = EntriesPerTablePage(c);
  if (item.entryIndex / perPage >= d.tablePages.size()) return Corrupted(c);
  page = d.tablePages[item.entryIndex / perPage];
  PageCacheEntry* e = nullptr;
  rc = GetStoragePage(c, page, ptEntryTable, e, true, false, d.id, d.transaction);
  if (rc != 0) return rc;
  std::memcpy(entry, e->data() + kPageHeaderSize + (item.entryIndex % perPage) * kEntrySize, kEntrySize);
  ReleaseStoragePage(c, e, rc);
  return rc;
}

// Changes the page alone. Callers join d to the transaction beforehand and keep the item,
// nameIndex and freeSlots in step themselves. A directory without table pages fails here for any
// index.
int32_t WriteDirectoryEntry(StorageObject& d, const uint8_t* entry, uint32_t index, StorageTransaction* t) {
  StorageContext& c = *d.context;
  if (c.readOnly) return vrReadOnlyStorage;
  StorageTransaction* tx = txFor(d, t);
  const uint32_t perPage = EntriesPerTablePage(c);
  if (index / perPage >= d.tablePages.size()) return Corrupted(c);
  PageCacheEntry* e = nullptr;
  int32_t rc = GetStoragePage(c, d.tablePages[index / perPage], ptEntryTable, e, true, false, d.id, tx);
  if (rc != 0) return rc;
  std::memcpy(e->data() + kPageHeaderSize + (index % perPage) * kEntrySize, entry, kEntrySize);
  rc = MarkPageModified(c, e, tx);
  ReleaseStoragePage(c, e, rc);
  return rc;
}

// The item changes only after the whole chain has been read, so a failure leaves its partial name
// usable. nameIndex is not sorted again here; completeRun and LoadAllEntryNames do that after
// their loads.
int32_t LoadFullEntryName(StorageObject& d, EntryItem& item) {
  if (isFull(&item)) return 0;
  StorageContext& c = *d.context;
  uint8_t entry[kEntrySize];
  uint32_t at = 0;
  int32_t rc = ReadDirectoryEntry(d, item, entry, at);
  if (rc != 0) return rc;
  const uint32_t length = EntryNameLength(entry);
  const uint32_t perPage = UnitsPerNamePage(c);
  if (length <= kEntryInlineUnits) return Corrupted(c);  // the item said it was longer
  // Tested before the reserve below: a damaged length of 4 billion units would ask for 8 GB. The
  // product is taken in 64 bits so that it cannot overflow.
  if (uint64_t(length - kEntryInlineUnits) > uint64_t(c.pageCount) * perPage) return Corrupted(c);
  std::u16string name;
  name.reserve(length);
  for (uint32_t i = 0; i < kEntryInlineUnits; ++i) name.push_back(EntryNameUnit(entry, i));
  uint32_t page = EntryFirstNamePage(entry);
  while (name.size() < length) {
    if (page == 0) return Corrupted(c);
    PageCacheEntry* e = nullptr;
    rc = GetStoragePage(c, page, ptNamePage, e, true, false, item.objectId, d.transaction);
    if (rc != 0) return rc;
    // With 1000 units per page, a name of 1522 units takes 22 from the entry, 1000 from the first
    // page and 500 from the second.
    uint32_t n = std::min<uint32_t>(length - uint32_t(name.size()), perPage);
    for (uint32_t i = 0; i < n; ++i) name.push_back(char16_t(loadLE16(e->data() + kPageHeaderSize + 2 * i)));
    page = loadLE32(e->data() + phNext);
    ReleaseStoragePage(c, e, rc);
    if (rc != 0) return rc;
  }
  // The chain must end where the length does; a page too many is damage just as a missing one is.
  if (page != 0) return Corrupted(c);
  item.name = std::move(name);
  item.flags |= efFullName;
  return 0;
}

int32_t LoadAllEntryNames(StorageObject& d) {
  if (d.flags & ofAllNamesLoaded) return 0;
  int32_t rc = LoadDirectoryEntries(d);
  // The first failure ends the loop. Names loaded by then are kept, and a later call passes over
  // them.
  for (size_t i = 0; rc == 0 && i < d.nameIndex.size(); ++i) rc = LoadFullEntryName(d, *d.nameIndex[i]);
  if (rc != 0) return rc;
  const bool cs = d.context->CaseSensitive;
  // From here on the whole index follows the full names, where long names sharing their first 22
  // units may have stood in a provisional order.
  std::stable_sort(d.nameIndex.begin(), d.nameIndex.end(),
                   [cs](const EntryItem* a, const EntryItem* b) { return CompareNames(a->name, b->name, cs) < 0; });
  d.flags |= ofAllNamesLoaded;
  return 0;
}

// ---------------------------------------------------------------- name index

int32_t FindEntryByName(StorageObject& d, std::u16string_view name, EntryItem*& item, size_t& position) {
  // Needs loaded entries. A missing name is no failure: the result is 0, item is null and position
  // is where the name would go.
  item = nullptr;
  const bool cs = d.context->CaseSensitive;
  auto [lo, hi] = prefixRun(d, name);
  position = lo;
  // A partial item is longer than 22 units and cannot match, so a short name is found or missed
  // without reading a name page.
  if (name.size() <= kEntryInlineUnits) {
    // Only a full name of at most 22 units can equal it; it leads the run.
    for (size_t i = lo; i < hi; ++i) {
      EntryItem* candidate = d.nameIndex[i];
      if (isFull(candidate) && candidate->name.size() <= kEntryInlineUnits && SameName(candidate->name, name, cs)) {
        item = candidate;
        position = i;
        return 0;
      }
    }
    return 0;
  }
  // Long names with the same first 22 units differ only in their name pages, so the run is
  // completed and sorted before it can be searched. This reads the pages of the neighbours too,
  // but only until they are loaded.
  int32_t rc = completeRun(d, lo, hi);
  if (rc != 0) return rc;
  auto first = d.nameIndex.begin() + ptrdiff_t(lo), last = d.nameIndex.begin() + ptrdiff_t(hi);
  auto found = std::partition_point(first, last, [&](const EntryItem* i) { return CompareNames(i->name, name, cs) < 0; });
  position = size_t(found - d.nameIndex.begin());
  if (found != last && CompareNames((*found)->name, name, cs) == 0) item = *found;
  return 0;
}

// The item must carry its full name. A failure leaves it out of the index; with allowDuplicate it
// goes behind the items of the same name.
int32_t AddToNameIndex(StorageObject& d, EntryItem* item, bool allowDuplicate) {
  const bool cs = d.context->CaseSensitive;
  auto [lo, hi] = prefixRun(d, item->name);
  size_t at = lo;
  if (item->name.size() <= kEntryInlineUnits) {
    // Within the run, a full name of at most 22 units can only be the same name, so the length
    // test stands in for a comparison.
    while (at < hi && isFull(d.nameIndex[at]) && d.nameIndex[at]->name.size() <= kEntryInlineUnits) {
      if (!allowDuplicate) return vrAlreadyExists;
      ++at;
    }
  } else {
    int32_t rc = completeRun(d, lo, hi);
    if (rc != 0) return rc;
    auto first = d.nameIndex.begin() + ptrdiff_t(lo), last = d.nameIndex.begin() + ptrdiff_t(hi);
    // The <= places the item after equal names, so a duplicate, if there is one, stands just
    // before this place.
    auto place = std::partition_point(first, last, [&](const EntryItem* i) { return CompareNames(i->name, item->name, cs) <= 0; });
    if (!allowDuplicate && place != first && CompareNames((*(place - 1))->name, item->name, cs) == 0)
      return vrAlreadyExists;
    at = size_t(place - d.nameIndex.begin());
  }
  d.nameIndex.insert(d.nameIndex.begin() + ptrdiff_t(at), item);
  return 0;
}

// Looks for the item itself, since a name may occur twice, and does not delete it. The run found
// by name is a short cut with a search of the whole index behind it. RenameStorageObject calls
// this before it changes the name, because the run is found by the old one.
void RemoveFromNameIndex(StorageObject& d, EntryItem* item) {
  auto [lo, hi] = prefixRun(d, item->name);
  auto first = d.nameIndex.begin() + ptrdiff_t(lo), last = d.nameIndex.begin() + ptrdiff_t(hi);
  auto found = std::find(first, last, item);
  if (found == last) found = std::find(d.nameIndex.begin(), d.nameIndex.end(), item);
  if (found != d.nameIndex.end()) d.nameIndex.erase(found);
}

// ---------------------------------------------------------------- children

int32_t OpenChildItem(StorageObject& d, EntryItem& item, StorageObject*& child, StorageTransaction* t) {
  child = nullptr;
  StorageContext& c = *d.context;
  // An open object is shared: the same one is handed out with one more reference, which the caller
  // gives back through ReleaseStorageObject.
  if (StorageObject* open = item.openObject) {
    LockStorageObject(*open);
    AddStorageObjectRef(*open);
    child = open;
    return 0;
  }
  uint8_t entry[kEntrySize];
  uint32_t page = 0;
  (void)t;
  int32_t rc = ReadDirectoryEntry(d, item, entry, page);
  if (rc != 0) return rc;
  uint32_t header = EntryFirstHeaderPage(entry);
  // Page 0 stands for none and valid numbers lie below pageCount, so a damaged entry is stopped
  // before an object is made from it.
  if (header == 0 || header >= c.pageCount) return Corrupted(c);
  child = CreateStorageObject(c, &d, &item, item.objectId, header);
  return child ? 0 : vrOutOfMemory;
}

int32_t OpenChildObject(StorageObject& d, std::u16string_view name, int32_t absentResult, StorageObject*& child,
                        StorageTransaction* t) {
  child = nullptr;
  if (name.empty()) return vrInvalidParameter;
  // The lock spans both the lookup and the opening, because item points to something that
  // nameIndex owns.
  Lock g(d.lock);
  int32_t rc = LoadDirectoryEntries(d);
  if (rc != 0) return rc;
  EntryItem* item = nullptr;
  size_t position = 0;
  rc = FindEntryByName(d, name, item, position);
  if (rc != 0) return rc;
  // The caller decides what absence means: CreateDirectoryEntry passes 0 and tests the child for
  // null instead.
  if (!item) return absentResult;
  return OpenChildItem(d, *item, child, t);
}

// ---------------------------------------------------------------- changes

int32_t CreateDirectoryEntry(StorageObject& d, std::u16string_view name, uint32_t attributes, StorageObject*& object,
                             const uint8_t* oldEntry, bool openExisting, bool& created, bool touchParent,
                             StorageTransaction* t) {
  created = false;
  StorageContext& c = *d.context;
  // A non-null object is moved into d, and oldEntry is the entry it had at its old place. With
  // null, a new object is made, or an existing one opened when openExisting allows it; created
  // tells the last two apart.
  const bool moving = object != nullptr;
  if (moving && !oldEntry) return vrInvalidParameter;
  // OpenChildObject and RenameStorageObject take this lock again further down, so it has to admit
  // the thread that already holds it.
  Lock g(d.lock);
  StorageObject* existing = nullptr;
  int32_t rc = OpenChildObject(d, name, 0, existing, t);
  if (rc != 0) return rc;
  if (existing) {
    if (moving || !openExisting) {
      // The lookup opened the object, so its reference goes back before the refusal.
      ReleaseStorageObject(*existing);
      return vrAlreadyExists;
    }
    object = existing;
    return 0;
  }
  if (c.readOnly) return vrReadOnlyStorage;
  StorageTransaction* tx = txFor(d, t);
  rc = JoinObjectTransaction(d, tx);
  if (rc != 0) return rc;
  // Set before any page is touched, so a failure halfway still makes a rollback reload the lists.
  d.entriesChanged = true;
  const uint32_t perPage = EntriesPerTablePage(c);

  // The first entry-table page, then one more whenever no slot is free.
  if (d.tablePages.empty() && d.freeSlots.empty()) {
    RecordPosition at;
    rc = FindObjectRecord(d, rkEntryTable, 0, false, tx, at);
    // A directory may have the record already; an empty one is added only when it is missing.
    bool have = at.page != nullptr;
    ReleaseRecord(c, at, rc);
    uint32_t hint = 0;
    if (rc == 0 && !have) rc = AddObjectRecord(d, rkEntryTable, nullptr, 0, tx, hint);
    if (rc == 0) rc = MoveRecordOutOfLine(d, rkEntryTable, tx);
    if (rc == 0) rc = FindObjectRecord(d, rkEntryTable, 0, true, tx, at);
    if (rc != 0) return rc;
    uint32_t first = RecordOutOfLine(at.record());
    ReleaseRecord(c, at, rc);
    if (rc != 0) return rc;
    d.tablePages.assign(1, first);
    for (uint32_t s = 0; s < perPage; ++s) d.freeSlots.push_back(s);
  }
  if (d.freeSlots.empty()) {
    PageCacheEntry* e = nullptr;
    rc = NewStoragePage(c, ptEntryTable, e, tx);
    if (rc != 0) return rc;
    uint8_t* p = e->data();
    const uint32_t last = d.tablePages.back();
    storeLE32(p + phPrevious, last);
    storeLE32(p + phNext, 0);
    storeLE32(p + phOwner, d.id);
    storeLE32(p + phPosition, uint32_t(d.tablePages.size()));
    storeLE16(p + phRecordKind, rkEntryTable);
    const uint32_t page = e->page;
    ReleaseStoragePage(c, e, rc);
    // The new page points back at the old last page already. The old one is linked forward only
    // now, so a failure before this leaves the chain ending where it did.
    if (rc == 0) rc = linkPage(c, last, ptEntryTable, d.id, phNext, page, tx);
    if (rc != 0) return rc;
    const uint32_t base = uint32_t(d.tablePages.size()) * perPage;
    d.tablePages.push_back(page);
    // With 60 entries per page, a third page adds slots 120 to 179. The list was empty, so it
    // stays ascending.
    for (uint32_t s = 0; s < perPage; ++s) d.freeSlots.push_back(base + s);
  }
  const uint32_t slot = d.freeSlots.front();
  const uint32_t tablePage = d.tablePages[slot / perPage];

  // The object: the one moved here, or a new one with its header page.
  uint32_t id = 0, headerPage = 0;
  StorageTransaction* objectTx = tx;
  if (moving) {
    id = object->id;
    headerPage = object->firstHeaderPage;
    // The moved object's own pages change in its transaction if it has one, while the entry is
    // written in the directory's.
    objectTx = txFor(*object, tx);
    // The header page and the first name page point back at the table page that holds the entry,
    // and a move changes that page.
    uint32_t namePage = EntryFirstNamePage(oldEntry);
    if (namePage) rc = linkPage(c, namePage, ptNamePage, id, phPrevious, tablePage, objectTx);
    if (rc == 0) rc = linkPage(c, headerPage, ptObjectHeader, id, phPrevious, tablePage, objectTx);
  } else {
    rc = NextStorageObjectId(c, id);
    PageCacheEntry* e = nullptr;
    if (rc == 0) rc = NewStoragePage(c, ptObjectHeader, e, tx);
    if (rc != 0) return rc;
    uint8_t* p = e->data();
    storeLE32(p + phPrevious, tablePage);
    storeLE32(p + phNext, 0);
    storeLE32(p + phOwner, id);
    storeLE32(p + phPosition, 0);
    // The page starts with a single record, the info record, so the space in use ends right behind
    // it. Its three times all start as now.
    storeLE16(p + ohInUse, uint16_t(ohRecords + kInfoRecordSize));
    uint8_t* r = p + ohRecords;
    SetRecordKind(r, rkInfo);
    SetRecordSize(r, kInfoRecordSize);
    const double now = CurrentUtcDateTime();
    for (uint32_t i = 0; i < 3; ++i) SetInfoTime(r, i, now);
    headerPage = e->page;
    ReleaseStoragePage(c, e, rc);
  }
  if (rc == 0) rc = linkPage(c, headerPage, ptObjectHeader, id, phParentId, d.id, objectTx);
  if (rc != 0) return rc;

  // The entry, its item and, for a new entry, its object.
  uint8_t entry[kEntrySize] = {};
  // The old name length and first name page have to come along: the rename below reads them back
  // to reuse or free the old name chain.
  if (moving) std::memcpy(entry, oldEntry, kEntrySize);
  const uint32_t inherited = d.entry ? (d.entry->attributes & faCompressed) : 0;
  SetEntryObjectId(entry, id);
  SetEntryFirstHeaderPage(entry, headerPage);
  SetEntryAttributes(entry, attributes | inherited);
  rc = WriteDirectoryEntry(d, entry, slot, tx);
  if (rc != 0) return rc;
  // The slot leaves the list only after the entry was written, so a failure up to there leaves it
  // free.
  d.freeSlots.erase(d.freeSlots.begin());
  auto* item = new (std::nothrow) EntryItem;
  if (!item) return vrOutOfMemory;
  item->objectId = id;
  // The name is still empty but counts as full, so that the index can place the item. The rename
  // below takes it out again and puts it back under its real name.
  item->flags = efFullName;
  item->attributes = attributes | inherited;
  item->entryIndex = slot;
  if (moving) {
    object->entry = item;
    item->openObject = object;
    object->parent = &d;
    setDepth(*object, d.depth + 1);
  } else {
    object = CreateStorageObject(c, &d, item, id, headerPage);
    if (!object) {
      // The item is not in nameIndex yet, so nothing else would delete it.
      delete item;
      return vrOutOfMemory;
    }
    // Tells a rollback that the object's pages vanish with the transaction, so its entries are
    // dropped and not read again.
    object->flags |= ofCreated;
    object->transaction = tx;
    JoinTransactionObject(*tx, object);
  }
  // Duplicates are allowed because this is only the empty name. The forced rename does not look
  // for a taken name either; the lookup at the top has done that.
  rc = AddToNameIndex(d, item, true);
  if (rc == 0) rc = RenameStorageObject(*object, name, true, touchParent, tx);
  if (rc == 0) rc = CopyCompressionRecords(*object, d, tx);
  if (rc == 0 && touchParent) rc = TouchObjectTimes(d, tx);
  // The entry and the items changed above stay as they are; putting them back is left to a
  // rollback of the transaction. A new object is given back here, while a moved one remains the
  // caller's.
  if (rc != 0) {
    if (!moving) {
      ReleaseStorageObject(*object);
      object = nullptr;
    }
    return rc;
  }
  created = true;
  return 0;
}

int32_t RenameStorageObject(StorageObject& o, std::u16string_view name, bool force, bool touch,
                            StorageTransaction* t) {
  // The root has neither parent nor item and cannot be renamed, nor can an object already taken
  // out of its directory.
  if (!o.parent || !o.entry) return vrInvalidParameter;
  StorageObject& d = *o.parent;
  StorageContext& c = *o.context;
  if (c.readOnly) return vrReadOnlyStorage;
  Lock g(d.lock);
  EntryItem& item = *o.entry;
  int32_t rc = 0;
  if (!force) {
    rc = LoadFullEntryName(d, item);
    if (rc != 0) return rc;
    if (item.name == name) return 0;
    EntryItem* other = nullptr;
    size_t position = 0;
    rc = FindEntryByName(d, name, other, position);
    if (rc != 0) return rc;
    // A change of case alone passes the exact comparison above, and where case is ignored the
    // lookup then finds this very item, which is no conflict.
    if (other && other != &item) return vrAlreadyExists;
  }
  StorageTransaction* tx = txFor(d, t);
  rc = JoinObjectTransaction(d, tx);
  if (rc != 0) return rc;
  d.entriesChanged = true;
  // A new or moved entry is named here too; its paths went already. Others
  // lose theirs before the change and once more after it (walks that saw the
  // old name meanwhile).
  if (!force) ForgetObjectPaths(o);
  if (touch) rc = TouchObjectTimes(o, txFor(o, tx));
  uint8_t entry[kEntrySize];
  uint32_t tablePage = 0;
  if (rc == 0) rc = ReadDirectoryEntry(d, item, entry, tablePage);
  if (rc != 0) return rc;
  const uint32_t newLength = uint32_t(name.size());
  // Units past the end of the new name become 0, so nothing of a longer old name is left in the
  // entry.
  for (uint32_t i = 0; i < kEntryInlineUnits; ++i) SetEntryNameUnit(entry, i, i < newLength ? name[i] : 0);

  // Name pages: kept while the old chain reaches, made beyond it, freed past
  // the new name's end.
  const uint32_t oldLength = EntryNameLength(entry);
  const uint32_t perPage = UnitsPerNamePage(c);
  const uint32_t objectId = o.id;
  StorageTransaction* nameTx = txFor(o, tx);
  uint32_t page = EntryFirstNamePage(entry);
  uint32_t previous = 0, previousPosition = 0;
  // pos is the offset in the name where a page's units begin. With 1000 units per page, going from
  // 1500 to 2500 units reuses the pages at 22 and 1022 and makes one at 2022; going back keeps the
  // first two and frees the third.
  for (uint64_t pos = kEntryInlineUnits; rc == 0 && pos < std::max(oldLength, newLength); pos += perPage) {
    PageCacheEntry* e = nullptr;
    if (pos < oldLength) {
      if (page == 0) return Corrupted(c);
      rc = GetStoragePage(c, page, ptNamePage, e, true, false, objectId, nameTx);
    } else {
      if (page != 0) return Corrupted(c);
      rc = NewStoragePage(c, ptNamePage, e, nameTx);
      if (rc == 0) {
        uint8_t* p = e->data();
        // The first name page points back at the table page with the entry, each later one at the
        // name page before it.
        storeLE32(p + phPrevious, previous ? previous : tablePage);
        storeLE32(p + phOwner, objectId);
        storeLE32(p + phPosition, previous ? previousPosition + 1 : 0);
        if (previous) rc = linkPage(c, previous, ptNamePage, objectId, phNext, e->page, nameTx);
        else SetEntryFirstNamePage(entry, e->page);
      }
    }
    if (rc != 0) {
      ReleaseStoragePage(c, e, rc);
      return rc;
    }
    // A page made here has no follower yet; it is linked when the loop makes the next one.
    const uint32_t next = pos < oldLength ? loadLE32(e->data() + phNext) : 0;
    if (pos < newLength) {
      uint8_t* payload = e->data() + kPageHeaderSize;
      const uint32_t n = uint32_t(std::min<uint64_t>(perPage, newLength - pos));
      // The whole payload is cleared first, because a shorter name would otherwise leave old units
      // behind its end.
      std::memset(payload, 0, c.payloadSize);
      for (uint32_t i = 0; i < n; ++i) storeLE16(payload + 2 * i, name[size_t(pos) + i]);
      rc = MarkPageModified(c, e, nameTx);
      previous = e->page;
      previousPosition = loadLE32(e->data() + phPosition);
      ReleaseStoragePage(c, e, rc);
      page = next;
      continue;
    }
    // This page and the rest of the old chain are no longer needed.
    const uint32_t surplus = e->page;
    ReleaseStoragePage(c, e, rc);
    if (rc == 0) {
      // The last page kept, or the entry itself when the new name fits into 22 units, is cut off
      // from the chain before the rest is freed, so no link leads to a freed page.
      if (previous) rc = linkPage(c, previous, ptNamePage, objectId, phNext, 0, nameTx);
      else SetEntryFirstNamePage(entry, 0);
    }
    if (rc == 0) rc = FreePageChain(c, surplus, ptNamePage, objectId, nameTx);
    break;
  }
  if (rc != 0) return rc;
  SetEntryNameLength(entry, newLength);
  // The new length, the first 22 units and the first name page are written together once the chain
  // is complete.
  rc = WriteDirectoryEntry(d, entry, item.entryIndex, tx);
  if (rc != 0) return rc;
  RemoveFromNameIndex(d, &item);
  item.name.assign(name);
  item.flags |= efFullName;
  // Makes a rollback drop the cached paths, which may have been learnt under the new name.
  o.flags |= ofNameChanged;
  rc = AddToNameIndex(d, &item, true);
  if (!force) ForgetObjectPaths(o);
  return rc;
}

// Takes the object out of its directory but frees neither its pages nor its name chain. To move
// it, the entry has to be read before this call, because CreateDirectoryEntry needs it as
// oldEntry. The object is left without entry and parent.
int32_t ClearDirectoryEntry(StorageObject& o, StorageTransaction* t) {
  if (!o.parent || !o.entry) return vrInvalidParameter;
  StorageObject& d = *o.parent;
  Lock g(d.lock);
  StorageTransaction* tx = txFor(d, t);
  int32_t rc = JoinObjectTransaction(d, tx);
  if (rc != 0) return rc;
  d.entriesChanged = true;
  ForgetObjectPaths(o);
  // All zeros means object id 0, which LoadDirectoryEntries reads as a free slot.
  uint8_t entry[kEntrySize] = {};
  EntryItem* item = o.entry;
  rc = WriteDirectoryEntry(d, entry, item->entryIndex, tx);
  if (rc != 0) return rc;
  addFreeSlot(d, item->entryIndex);
  RemoveFromNameIndex(d, item);
  delete item;
  o.entry = nullptr;
  o.parent = nullptr;
  // A second time, for paths that lookups cached between the first call and the removal.
  ForgetObjectPaths(o);
  return 0;
}

namespace {

// Whether anyone but the deleting caller (one reference on the top object)
// holds the object or an object below it.
int32_t checkDeletable(StorageObject& o, StorageTransaction* tx, bool top) {
  // The caller's own reference on the top object is allowed for; objects below may be open but not
  // referenced. An open handle refuses the deletion in either case.
  if (o.refs > (top ? 1 : 0) || !o.handles.empty()) return vrSharingViolation;
  if (o.transaction && o.transaction != tx) return vrSharingViolation;
  // A held object is an open one, and open ones hang on loaded items, so nothing has to be read
  // from the storage here.
  for (EntryItem* item : o.nameIndex) {
    if (!item->openObject) continue;
    int32_t rc = checkDeletable(*item->openObject, tx, false);
    if (rc != 0) return rc;
  }
  return 0;
}

// Goes along the header pages, frees the chains their records lead to, then each page itself.
// Failures on the way are noted and the walk goes on, except when a page cannot be read, as its
// next link is then unknown, or when the links run in a ring.
int32_t freeRecordPages(StorageObject& o, StorageTransaction* tx) {
  StorageContext& c = *o.context;
  int32_t result = 0;
  uint32_t page = o.firstHeaderPage;
  for (uint32_t steps = 0; page != 0; ++steps) {
    if (steps > c.pageCount) return Corrupted(c);
    PageCacheEntry* e = nullptr;
    int32_t rc = GetStoragePage(c, page, ptObjectHeader, e, true, false, o.id, tx);
    if (rc != 0) return rc;
    const uint8_t* d = e->data();
    // Capped at what a page can hold, so that a damaged count does not lead the record walk past
    // its end.
    const uint32_t inUse = std::min<uint32_t>(loadLE16(d + ohInUse), MaxHeaderInUse(c.pageSize));
    std::vector<std::pair<uint32_t, uint16_t>> chains;
    for (uint32_t off = ohRecords; off + kRecordHeaderSize <= inUse;) {
      uint32_t size = RecordSize(d + off);
      // A record of size 0 would keep the walk on the same spot for ever.
      if (size == 0) break;
      if (size < kRecordHeaderSize || off + size > inUse) {
        keepFirstFailure(result, Corrupted(c));
        break;
      }
      // A record's own pages have the type ptObjectHeader plus the record kind, so the chain is
      // freed under the type it was made with.
      if (RecordOutOfLine(d + off))
        chains.emplace_back(RecordOutOfLine(d + off), uint16_t(ptObjectHeader + RecordKind(d + off)));
      off += size;
    }
    // The next page and the chains are copied out first, since the page's data must not be read
    // once it has been freed.
    page = loadLE32(d + phNext);
    for (auto [first, type] : chains) keepFirstFailure(result, FreePageChain(c, first, type, o.id, tx));
    keepFirstFailure(result, FreeStoragePage(c, e, tx));
  }
  return result;
}

}  // namespace

// Deletes the object with everything below it. Refusals come first, before any page is changed.
// After that a failure no longer stops the work: the first one is kept for the result and the rest
// is still taken down. The object itself stays in memory, marked ofDeleted, until the transaction
// ends and FreePendingObjects finds it unused.
int32_t DeleteStorageObject(StorageObject& o, StorageTransaction* t) {
  StorageContext& c = *o.context;
  if (!o.parent || !o.entry) return vrInvalidParameter;
  if (c.readOnly) return vrReadOnlyStorage;
  StorageTransaction* tx = txFor(o, t);
  if (!tx) return vrInvalidParameter;
  Lock g(o.lock);
  // Its paths go before the holders are counted: a lookup from the cache has
  // taken its references by then or finds nothing.
  ForgetObjectPaths(o);
  int32_t result = checkDeletable(o, tx, true);
  if (result != 0) return result;
  result = JoinObjectTransaction(o, tx);
  if (result != 0) return result;
  StorageObject& parent = *o.parent;
  result = JoinObjectTransaction(parent, tx);
  if (result != 0) return result;

  // Everything below it, from the last name to the first.
  keepFirstFailure(result, LoadDirectoryEntries(o));
  if (!o.nameIndex.empty()) o.entriesChanged = true;
  // Each deletion takes its item out of nameIndex, so going from the end leaves the lower
  // positions valid.
  for (size_t i = o.nameIndex.size(); i-- > 0;) {
    if (i >= o.nameIndex.size()) continue;
    StorageObject* child = nullptr;
    // Gives the one reference that checkDeletable allows for the top object of the nested call.
    int32_t rc = OpenChildItem(o, *o.nameIndex[i], child, tx);
    if (rc == 0) rc = JoinObjectTransaction(*child, tx);
    if (rc == 0) rc = DeleteStorageObject(*child, tx);
    keepFirstFailure(result, rc);
    if (child) ReleaseStorageObject(*child);
  }

  RecordPosition index;
  int32_t rc = FindObjectRecord(o, rkPageIndex, 0, false, tx, index);
  bool paged = index.page != nullptr;
  ReleaseRecord(c, index, rc);
  bool dropped = false;
  // The data pages are reached through the page index record, so they have to go before
  // freeRecordPages frees that record.
  if (rc == 0 && paged) rc = DropObjectData(o, dropped);
  keepFirstFailure(result, rc);
  keepFirstFailure(result, freeRecordPages(o, tx));

  uint8_t entry[kEntrySize];
  uint32_t page = 0;
  rc = ReadDirectoryEntry(parent, *o.entry, entry, page);
  if (rc == 0 && EntryFirstNamePage(entry))
    keepFirstFailure(result, FreePageChain(c, EntryFirstNamePage(entry), ptNamePage, o.id, tx));
  // An object id of 0 makes the slot free for the next load.
  SetEntryObjectId(entry, 0);
  SetEntryFirstHeaderPage(entry, 0);
  SetEntryFirstNamePage(entry, 0);
  if (rc == 0) rc = WriteDirectoryEntry(parent, entry, o.entry->entryIndex, tx);
  keepFirstFailure(result, rc);
  // Only when the cleared entry was written; otherwise the slot still holds the old one.
  if (rc == 0) addFreeSlot(parent, o.entry->entryIndex);

  parent.entriesChanged = true;
  EntryItem* item = o.entry;
  RemoveFromNameIndex(parent, item);
  delete item;
  o.entry = nullptr;
  o.parent = nullptr;
  o.flags |= ofDeleted;
  o.tablePages.clear();
  o.freeSlots.clear();
  ForgetObjectPaths(o);
  return result;
}

// The item takes the new attributes only after the entry was written, so both agree when the write
// fails.
int32_t SetEntryAttributes(StorageObject& o, uint32_t attributes, StorageTransaction* t) {
  uint8_t entry[kEntrySize];
  uint32_t page = 0;
  int32_t rc = readEntryOf(o, entry, page);
  if (rc != 0) return rc;
  SetEntryAttributes(entry, attributes);
  rc = writeEntryOf(o, entry, t);
  if (rc == 0 && o.entry) {
    // Whether a walk passes through the entry, or follows it, may change.
    const bool kindChanged = (o.entry->attributes ^ attributes) & (faDirectory | faSymbolicLink);
    // The exclusive or leaves the bits that differ: adding faCompressed to a directory changes
    // neither of these two, and the cache stays.
    o.entry->attributes = attributes;
    if (kindChanged) DropPathCache(*o.context);
  }
  return rc;
}

// ---------------------------------------------------------------- object hooks

void FreeObjectDirectory(StorageObject& o) {
  // Takes down the in-memory side only; no storage page is touched. Open children are freed along
  // with their items.
  StorageContext& c = *o.context;
  RemoveFromIdleList(o);
  {
    Lock g(c.objectLock);
    auto& pending = c.pendingObjects;
    pending.erase(std::remove(pending.begin(), pending.end(), &o), pending.end());
    // An object waiting to be freed may still name o as its parent, and would keep a pointer to
    // freed memory.
    for (StorageObject* p : pending)
      if (p->parent == &o) p->parent = nullptr;
  }
  std::vector<EntryItem*> items;
  // The list is emptied before any child is freed, so nothing reached from there sees a
  // half-deleted index.
  items.swap(o.nameIndex);
  for (EntryItem* item : items) {
    if (StorageObject* child = item->openObject) {
      child->parent = nullptr;
      FreeStorageObject(child);
    }
    delete item;
  }
  o.tablePages.clear();
  o.freeSlots.clear();
}

// After a commit the lists already match the storage. After a rollback they are read again, so the
// pages must have their old contents back before this is called.
void ObjectTransactionEnded(StorageObject& o, bool committed) {
  if (committed) {
    o.entriesChanged = false;
    if (o.flags & ofDeleted) {
      // Somebody may still hold the deleted object, so it is queued and not freed here.
      addPending(o);
      return;
    }
    MakeObjectIdle(o);
    return;
  }
  // Names, places and entries return to what the storage holds: paths
  // learnt meanwhile may lead elsewhere (dropped before and after).
  const bool reshaped = (o.flags & (ofCreated | ofDeleted | ofNameChanged)) || o.entriesChanged;
  if (reshaped) DropPathCache(*o.context);
  // The destructor makes the second drop happen on both ways out below, including the early return
  // for a created object. With nothing reshaped, c is null and it does nothing.
  struct DropAfter {
    StorageContext* c;
    ~DropAfter() {
      if (c) DropPathCache(*c);
    }
  } dropAfter{reshaped ? o.context : nullptr};
  o.linkDestination.clear();
  o.flags &= ~ofDeleted;
  if (o.flags & ofCreated) {
    // Its pages are gone: its entries (all made in the transaction too, or
    // moved here and taken home by their own directories) are dropped.
    o.entriesChanged = false;
    for (EntryItem* item : o.nameIndex) {
      if (StorageObject* child = item->openObject) {
        // Only links that still lead here are cut: a moved child may have been taken home by its
        // own directory already.
        if (child->entry == item) child->entry = nullptr;
        if (child->parent == &o) child->parent = nullptr;
      }
      delete item;
    }
    o.nameIndex.clear();
    o.tablePages.clear();
    o.freeSlots.clear();
    addPending(o);
    return;
  }
  if (o.entriesChanged) {
    o.entriesChanged = false;
    // The entries are read again as the storage holds them now.
    o.flags &= ~(ofEntriesLoaded | ofAllNamesLoaded);
    // nameIndex is kept on purpose: the reload needs the old items to carry their open objects
    // over to the new ones.
    o.tablePages.clear();
    o.freeSlots.clear();
    // Entries that fail to load now are loaded by the next use, which
    // reports the failure.
    (void)LoadDirectoryEntries(o);
  }
  MakeObjectIdle(o);
}

// Frees the queued objects that have neither a reference nor a transaction, or all of them with
// force. They are chosen under objectLock and freed after it is released; the others stay queued
// for a later call.
void FreePendingObjects(StorageContext& c, bool force) {
  std::vector<StorageObject*> ready;
  {
    Lock g(c.objectLock);
    auto& pending = c.pendingObjects;
    for (auto it = pending.begin(); it != pending.end();) {
      StorageObject* p = *it;
      // Its keys go before the count is read (see path_cache.h).
      ForgetFreedObject(*p);
      if (force || (p->refs <= 0 && !p->transaction)) {
        ready.push_back(p);
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (StorageObject* p : ready) {
    // Its last holder may still be leaving its lock.
    LockStorageObject(*p);
    // The lock is given back at once, since waiting for it was the purpose.
    UnlockStorageObject(*p);
    // The item can outlive the object and must not go on pointing at it.
    if (p->entry && p->entry->openObject == p) p->entry->openObject = nullptr;
    p->entry = nullptr;
    FreeStorageObject(p);
  }
}

}  // namespace mv
