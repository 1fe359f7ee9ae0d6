/*
 * Manages the objects of a storage in memory and the records that describe them on disk. An
 * object's records lie back to back in a chain of header pages, and the functions here find, add,
 * resize and delete them, moving bulky data into pages of its own when a header page gets full. A
 * search hands back a position that holds its page until ReleaseRecord; writers change the bytes
 * in place, mark the page modified and then release it. Where an object has a transaction of its
 * own, that one is used in place of the one passed in. Creating an object returns it locked with
 * one reference, which ReleaseStorageObject gives back together.
 */
#include "storage/storage_object.h"

#include <algorithm>
#include <cstring>

#include "storage/byte_order.h"
#include "storage/directory.h"
#include "storage/file_data.h"
#include "storage/file_handle.h"
#include "storage/host_services.h"
#include "storage/page_format.h"
#include "storage/page_store.h"
#include "storage/path_cache.h"
#include "storage/path_resolution.h"
#include "storage/result_codes.h"
#include "storage/storage_transaction.h"

namespace mv {

using Lock = StorageLock;

namespace {

// The count includes the page header, so a header page without records has ohRecords bytes in use,
// not 0.
uint32_t inUseOf(const PageCacheEntry* e) { return loadLE16(e->buffer.get() + ohInUse); }
// The field has 16 bits and a larger value would wrap. Callers keep within capacity() before they
// grow a page.
void setInUse(PageCacheEntry* e, uint32_t v) { storeLE16(e->data() + ohInUse, uint16_t(v)); }

// The most bytes a header page may have in use (its 16-bit field never
// reaches 65536).
uint32_t capacity(const StorageContext& c) { return MaxHeaderInUse(c.pageSize); }

// The kinds whose data MakeRoomInHeaderPage may move to a page of its own; records of other kinds
// stay in the header page.
bool isMovable(uint16_t kind) { return kind == rkEntryTable || kind == rkFileData || kind == rkLinkData; }

// The object's own transaction comes first, so that its changes end together whatever the caller
// passes.
StorageTransaction* txFor(StorageObject& o, StorageTransaction* t) { return o.transaction ? o.transaction : t; }

// Inserts (delta > 0) or removes (delta < 0) bytes at an offset of a header
// page, moving the later records and zeroing what is freed.
void shiftRecords(StorageContext& c, PageCacheEntry* e, uint32_t at, int64_t delta) {
  // Checks no bounds and does not mark the page modified; both are left to the caller. For
  // example, with 100 bytes in use, a delta of 8 at offset 60 moves 40 bytes up to 68, clears 60
  // to 67 and leaves 108 in use. A delta of -8 there moves the 32 bytes from 68 down to 60, clears
  // 92 to 99 and leaves 92.
  uint8_t* d = e->data();
  uint32_t inUse = inUseOf(e);
  if (delta > 0) {
    std::memmove(d + at + delta, d + at, inUse - at);
    std::memset(d + at, 0, size_t(delta));
  } else if (delta < 0) {
    uint32_t cut = uint32_t(-delta);
    std::memmove(d + at, d + at + cut, inUse - at - cut);
    std::memset(d + inUse - cut, 0, cut);
  }
  (void)c;
  setInUse(e, uint32_t(int64_t(inUse) + delta));
}

// Fetches a header page and checks its count of bytes in use. Other functions subtract that count
// from capacity() unsigned, which would wrap if a damaged count got past this point. On success
// the caller holds the page and must release it; after a failed check e is null.
int32_t getHeaderPage(StorageObject& o, uint32_t page, StorageTransaction* t, PageCacheEntry*& e) {
  StorageContext& c = *o.context;
  int32_t rc = GetStoragePage(c, page, ptObjectHeader, e, true, false, o.id, t);
  if (rc != 0) return rc;
  uint32_t inUse = inUseOf(e);
  if (inUse < ohRecords || inUse > capacity(c)) {
    ReleaseStoragePage(c, e, rc);
    e = nullptr;
    return Corrupted(c);
  }
  return 0;
}

// Walks the records of one header page; -3 for a record that does not fit.
template <typename Visit>
int32_t walkRecords(StorageContext& c, PageCacheEntry* e, Visit visit) {
  const uint8_t* d = e->data();
  uint32_t inUse = inUseOf(e);
  // Kind and size fill the first 4 bytes of a record, so fewer than that cannot start one, and a
  // size of 0 ends the list as well. The count is read once, so a visitor must not insert or
  // remove bytes during the walk.
  for (uint32_t off = ohRecords; off + 4 <= inUse;) {
    uint32_t size = RecordSize(d + off);
    if (size == 0) break;
    // Checked before the visitor runs, since visitors read the record's fields and data without
    // checks of their own.
    if (size < kRecordHeaderSize || size > c.pageSize || off + size > inUse) return Corrupted(c);
    // A visitor stops the walk by returning true. The result is 0 either way, so it has to note by
    // itself what it found.
    if (visit(off)) break;
    off += size;
  }
  return 0;
}

// Moves a record's data into a new page and leaves only the record header behind, which then names
// that page. If no page can be had, the record is unchanged. The caller keeps its hold on the
// header page, but offsets of later records in it are no longer right.
int32_t moveRecordAt(StorageObject& o, PageCacheEntry* header, uint32_t off, StorageTransaction* t) {
  StorageContext& c = *o.context;
  uint8_t* r = header->data() + off;
  uint16_t kind = RecordKind(r);
  uint32_t length = RecordSize(r) - kRecordHeaderSize;
  PageCacheEntry* e = nullptr;
  // The type of the new page is derived from the record kind, by adding it to ptObjectHeader.
  int32_t rc = NewStoragePage(c, uint16_t(ptObjectHeader + kind), e, t);
  if (rc != 0) return rc;
  uint8_t* d = e->data();
  storeLE32(d + phPrevious, header->page);
  storeLE32(d + phNext, 0);
  storeLE32(d + phOwner, o.id);
  storeLE32(d + phPosition, 0);
  storeLE16(d + phRecordKind, kind);
  // For the object's own data the record's value is the number of bytes stored, which the page now
  // has to know itself.
  if (kind == o.dataKind) SetPageStoredBytes(d, uint16_t(RecordValue(r)));
  std::memcpy(d + kPageHeaderSize, RecordData(r), std::min(length, c.payloadSize));
  SetRecordSize(r, kRecordHeaderSize);
  SetRecordOutOfLine(r, e->page);
  if (kind == o.dataKind) {
    // Data kept inline is the file's first page now: the object's page index
    // is read again and its inline block knows its page, as when a write
    // moves the data.
    o.flags &= ~ofPageIndexComplete;
    for (FileBlock* b : o.blockPool)
      if (b->flags & fbInline) {
        b->flags &= ~fbInline;
        b->pages.assign(1, e->page);
      }
  }
  // Comes after the copy, because closing the gap overwrites the old data. The record's header
  // stays where it is; just the records after it move down.
  shiftRecords(c, header, off + kRecordHeaderSize, -int64_t(length));
  rc = MarkPageModified(c, header, t);
  if (rc == 0) rc = MarkPageModified(c, e, t);
  ReleaseStoragePage(c, e, rc);
  return rc;
}

}  // namespace

// Does nothing for an empty position, and clearing the page makes a second call harmless.
void ReleaseRecord(StorageContext& context, RecordPosition& position, int32_t& result) {
  if (position.page) ReleaseStoragePage(context, position.page, result);
  position.page = nullptr;
}

// ---------------------------------------------------------------- objects

StorageObject* CreateStorageObject(StorageContext& context, StorageObject* parent, EntryItem* entry, uint32_t id,
                                   uint32_t firstHeaderPage) {
  // Returns null if memory runs out. Otherwise the new object is locked by the calling thread and
  // has one reference.
  auto* o = new (std::nothrow) StorageObject;
  if (!o) return nullptr;
  o->context = &context;
  o->parent = parent;
  o->entry = entry;
  o->id = id;
  o->firstHeaderPage = firstHeaderPage;
  o->depth = parent ? parent->depth + 1 : 1;
  // The record kind under which this object's own data is kept: id 1 is the root, symbolic links
  // have a kind of their own, and the rest are file data.
  o->dataKind = id == 1 ? rkRootStream : entry && (entry->attributes & faSymbolicLink) ? rkLinkData : rkFileData;
  if (entry) entry->openObject = o;
  // Locked before it is entered in openObjects, so a thread that finds it there cannot get its
  // lock until the creator lets go.
  LockStorageObject(*o);
  o->refs = 1;
  Lock g(context.objectLock);
  context.openObjects[id] = o;
  return o;
}

void FreeStorageObject(StorageObject* object) {
  if (!object) return;
  StorageContext& c = *object->context;
  // Deletes the object whatever its reference count, so no one may use it any more. The context is
  // fetched beforehand because it is still needed on the way.
  ForgetFreedObject(*object);
  {
    Lock g(c.objectLock);
    auto found = c.openObjects.find(object->id);
    // Another object may have been entered under the same id since, as creation simply overwrites
    // the slot. Comparing the pointers keeps that one in the map.
    if (found != c.openObjects.end() && found->second == object) c.openObjects.erase(found);
  }
  if (object->entry && object->entry->openObject == object) object->entry->openObject = nullptr;
  FreeObjectDirectory(*object);
  delete object;
}

// The lock outlives the function that takes it and is released by another, which the thread-safety
// check cannot follow; hence it is turned off for these three.
void LockStorageObject(StorageObject& object) MV_NO_THREAD_SAFETY_ANALYSIS { object.lock.lock(); }
bool TryLockStorageObject(StorageObject& object) MV_NO_THREAD_SAFETY_ANALYSIS { return object.lock.try_lock(); }
void UnlockStorageObject(StorageObject& object) MV_NO_THREAD_SAFETY_ANALYSIS { object.lock.unlock(); }
// Touches only the count and the idle state. Unlike ReleaseStorageObject it leaves the lock as it
// is.
void AddStorageObjectRef(StorageObject& object) {
  object.refs++;
  UnidleObject(object);
}

// Gives back a reference and the lock in one call, the two things CreateStorageObject returns
// with. The caller must hold the lock and should not use the object afterwards without another
// reference.
void ReleaseStorageObject(StorageObject& object) {
  AssertStorageObjectLocked(object);
  object.refs--;
  MakeObjectIdle(object);
  UnlockStorageObject(object);
}

// Clears the transaction pointer, which CommitObjectTransaction leaves alone, and does so before
// reporting the end to ObjectTransactionEnded.
void StorageObject::transactionCommitted() {
  flags &= ~(ofCreated | ofNameChanged | ofLinkCached);
  transaction = nullptr;
  ObjectTransactionEnded(*this, true);
}

void StorageObject::transactionRolledBack() {
  // What the object cached may have come from the dropped changes; no block
  // is written back into the transaction being retired.
  for (FileHandle* h : handles)
    if (h->block) h->block->flags &= ~fbDirty;
  for (FileHandle* h : handles) (void)ReleaseFileBlock(h->block);  // clean now: nothing is written
  for (FileBlock* b : std::vector<FileBlock*>(blockPool)) {
    b->flags &= ~(fbDirty | fbInPool);
    // A block that still has references is only taken out of the pool and not deleted here.
    if (b->refs <= 0) delete b;
  }
  blockPool.clear();
  pageIndex.clear();
  indexPages.clear();
  // No file is this large, so the value marks both sizes as not known.
  fileSize = UINT64_MAX;
  dataEnd = UINT64_MAX;
  // Unlike a commit, this leaves ofCreated and ofNameChanged as they were.
  flags &= ~(ofPageIndexComplete | ofLinkCached);
  transaction = nullptr;
  ObjectTransactionEnded(*this, false);
}

int32_t BeginObjectTransaction(StorageObject& object) {
  // An object takes part in one transaction at a time; a second begin is refused, not nested.
  if (object.transaction) return vrSharingViolation;
  StorageTransaction* t = nullptr;
  int32_t rc = BeginStorageTransaction(*object.context, t, tkChange);
  if (rc != 0) return rc;
  JoinTransactionObject(*t, &object);
  object.transaction = t;
  return 0;
}

// The flag tells the caller whether the transaction is its own to finish. It is false when one was
// already running, which then stays with whoever began it, and also when the begin fails.
int32_t EnsureObjectTransaction(StorageObject& object, bool& started) {
  started = false;
  if (object.transaction) return 0;
  int32_t rc = BeginObjectTransaction(object);
  started = rc == 0;
  return rc;
}

int32_t CommitObjectTransaction(StorageObject& object) {
  // Having no transaction counts as success, so callers need not ask first.
  if (!object.transaction) return 0;
  return CommitStorageTransaction(*object.context, object.transaction);
}

void RollbackObjectTransaction(StorageObject& object) {
  if (object.transaction) RollbackStorageTransaction(*object.context, object.transaction);
}

int32_t MakeRootObjects(StorageContext& context) {
  FreeRootObjects(context);
  DropPathCache(context);
  auto* entry = new (std::nothrow) EntryItem;
  if (!entry) return vrOutOfMemory;
  // The root has no directory entry on a page; its entry is kept in the storage header and read
  // from the context's copy of it.
  const uint8_t* e = context.header.data() + hoRootEntry;
  entry->objectId = EntryObjectId(e);
  entry->attributes = EntryAttributes(e);
  entry->flags = 2;  // the root's name, empty, is complete
  // Handed to the context before the object is created, so that if creation fails, FreeRootObjects
  // still finds the entry and deletes it.
  context.rootEntry = entry;
  StorageObject* root = CreateStorageObject(context, nullptr, entry, 1, EntryFirstHeaderPage(e));
  if (!root) return vrOutOfMemory;
  // Creation returned the root locked. Only the lock is let go; the reference stays, and the root
  // lives until FreeRootObjects.
  UnlockStorageObject(*root);
  context.rootObject = root;
  return 0;
}

void FreeRootObjects(StorageContext& context) {
  DropPathCache(context);
  FreePendingObjects(context, true);
  // The object goes before its entry, because FreeStorageObject still reads and writes through
  // object->entry.
  if (context.rootObject) FreeStorageObject(context.rootObject);
  context.rootObject = nullptr;
  delete context.rootEntry;
  context.rootEntry = nullptr;
}

// ---------------------------------------------------------------- records

int32_t FindObjectRecord(StorageObject& o, uint16_t kind, uint32_t startPage, bool mustExist,
                         StorageTransaction* t, RecordPosition& found) {
  // Finds the first record of a kind, in the whole chain if startPage is 0 and otherwise in that
  // page alone. Not finding it gives 0 with found.page null, or corruption if mustExist is set.
  // When it is found, the caller holds the page and has to call ReleaseRecord.
  StorageContext& c = *o.context;
  t = txFor(o, t);
  found = RecordPosition{};
  uint32_t page = startPage ? startPage : o.firstHeaderPage;
  for (uint32_t steps = 0; page != 0; ++steps) {
    // A sound chain cannot have more pages than the storage, so a longer one must run in a circle.
    // With a page count of 3, four pages are read and a fifth is refused.
    if (steps > c.pageCount) return Corrupted(c);
    PageCacheEntry* e = nullptr;
    int32_t rc = getHeaderPage(o, page, t, e);
    if (rc != 0) return rc;
    // 0 can stand for "none", as no record starts before ohRecords.
    uint32_t at = 0;
    rc = walkRecords(c, e, [&](uint32_t off) {
      if (RecordKind(e->data() + off) != kind) return false;
      at = off;
      return true;
    });
    if (rc == 0 && at != 0) {
      found.page = e;
      found.offset = at;
      return 0;
    }
    uint32_t next = loadLE32(e->data() + phNext);
    ReleaseStoragePage(c, e, rc);
    if (rc != 0) return rc;
    page = startPage ? 0 : next;
  }
  return mustExist ? Corrupted(c) : 0;
}

int32_t CollectObjectRecords(StorageObject& o, uint16_t firstKind, uint16_t lastKind, StorageTransaction* t,
                             CallableRef<int32_t(uint16_t, const uint8_t*, uint32_t)> take) {
  // Hands over the first record of each kind in the range during a single pass along the chain, in
  // the order they lie on the pages. Kinds that are absent are passed over without an error, and
  // an empty range is a success.
  if (firstKind > lastKind) return 0;
  StorageContext& c = *o.context;
  t = txFor(o, t);
  // The kinds found so far, one bit each; a narrow range needs no room.
  const uint32_t range = uint32_t(lastKind) - firstKind + 1;
  uint64_t few = 0;
  std::vector<uint64_t> many;
  // Rounds up to whole 64-bit words: a range of 100 kinds gives 163 / 64 = 2 words.
  if (range > 64) many.assign((range + 63) / 64, 0);
  uint64_t* seen = many.empty() ? &few : many.data();
  uint32_t missing = range;
  uint32_t page = o.firstHeaderPage;
  for (uint32_t steps = 0; page != 0 && missing > 0; ++steps) {
    if (steps > c.pageCount) return Corrupted(c);
    PageCacheEntry* e = nullptr;
    int32_t rc = getHeaderPage(o, page, t, e);
    if (rc != 0) return rc;
    int32_t taken = 0;
    rc = walkRecords(c, e, [&](uint32_t off) {
      const uint8_t* r = e->data() + off;
      const uint16_t kind = RecordKind(r);
      if (kind < firstKind || kind > lastKind) return false;
      const uint32_t bit = kind - firstKind;
      // For example, a kind 70 above firstKind has bit 6 of word 1.
      uint64_t& word = seen[bit / 64];
      const uint64_t mask = uint64_t(1) << (bit % 64);
      // A later record of the same kind is ignored, so the result agrees with FindObjectRecord,
      // which also takes the first.
      if (word & mask) return false;
      word |= mask;
      --missing;
      // The pointer leads into the page, which is released after the walk, so the callee must copy
      // what it wants to keep. The length is 0 for a record whose data was moved out. A result
      // other than 0 ends the pass and is returned.
      taken = take(kind, RecordData(r), RecordSize(r) - kRecordHeaderSize);
      return taken != 0 || missing == 0;
    });
    if (rc == 0) rc = taken;
    const uint32_t next = loadLE32(e->data() + phNext);
    ReleaseStoragePage(c, e, rc);
    if (rc != 0) return rc;
    page = next;
  }
  return 0;
}

int32_t MakeRoomInHeaderPage(StorageObject& o, PageCacheEntry* page, uint32_t bytes, uint16_t sparedKind,
                             StorageTransaction* t, bool& room) {
  // Works in two steps: it adds up what moving records out could gain, and moves something only if
  // that is enough. Otherwise it returns 0 with room false and the page unchanged. With 100 bytes
  // free and 300 wanted, inline file data of 250 bytes is moved, since 350 would then be free.
  StorageContext& c = *o.context;
  t = txFor(o, t);
  room = false;
  uint64_t free = capacity(c) - inUseOf(page);
  // A record already out of line or without data would free nothing and still cost a page.
  auto candidate = [&](const uint8_t* r) {
    return isMovable(RecordKind(r)) && RecordKind(r) != sparedKind && RecordOutOfLine(r) == 0 &&
           RecordSize(r) > kRecordHeaderSize;
  };
  int32_t rc = walkRecords(c, page, [&](uint32_t off) {
    const uint8_t* r = page->data() + off;
    if (candidate(r)) free += RecordSize(r) - kRecordHeaderSize;
    return false;
  });
  if (rc != 0 || free < bytes) return rc;
  // Moves one record at a time and stops as soon as there is room. Each round walks the page anew,
  // because the last move shifted the records behind it.
  while (capacity(c) - inUseOf(page) < bytes) {
    uint32_t at = 0;
    rc = walkRecords(c, page, [&](uint32_t off) {
      if (!candidate(page->data() + off)) return false;
      at = off;
      return true;
    });
    if (rc != 0) return rc;
    if (at == 0) return Corrupted(c);
    rc = moveRecordAt(o, page, at, t);
    if (rc != 0) return rc;
  }
  room = true;
  return 0;
}

int32_t MoveRecordOutOfLine(StorageObject& o, uint16_t kind, StorageTransaction* t) {
  StorageContext& c = *o.context;
  t = txFor(o, t);
  RecordPosition at;
  int32_t rc = FindObjectRecord(o, kind, 0, false, t, at);
  if (rc != 0) return rc;
  if (!at.page) return vrTagNotFound;
  // A record that is already out of line is left alone and counts as success.
  if (RecordOutOfLine(at.record()) == 0) rc = moveRecordAt(o, at.page, at.offset, t);
  ReleaseRecord(c, at, rc);
  return rc;
}

int32_t AddObjectRecord(StorageObject& o, uint16_t kind, const uint8_t* data, uint32_t length,
                        StorageTransaction* t, uint32_t& pageOut) {
  StorageContext& c = *o.context;
  t = txFor(o, t);
  // Too long a record is refused before a page is read or changed.
  if (length > MaxRecordData(c)) return vrInvalidParameter;
  const uint32_t need = kRecordHeaderSize + length;
  RecordPosition existing;
  int32_t rc = FindObjectRecord(o, kind, 0, false, t, existing);
  if (rc != 0) return rc;
  // A kind occurs once in an object, so the whole chain is searched before anything is added.
  if (existing.page) {
    ReleaseRecord(c, existing, rc);
    return vrTagExists;
  }
  PageCacheEntry* target = nullptr;
  PageCacheEntry* last = nullptr;
  for (uint32_t page = o.firstHeaderPage, steps = 0; page != 0 && !target; ++steps) {
    if (steps > c.pageCount) rc = Corrupted(c);
    PageCacheEntry* e = nullptr;
    if (rc == 0) rc = getHeaderPage(o, page, t, e);
    if (rc != 0) break;
    bool room = capacity(c) - inUseOf(e) >= need;
    // Tried page by page, so the record goes into the first page that has room or can be given
    // room, and the chain grows only when none can.
    if (!room) rc = MakeRoomInHeaderPage(o, e, need, kind, t, room);
    page = loadLE32(e->data() + phNext);
    if (room && rc == 0) {
      // The page stays held, here as the target and below as the end of the chain, and is released
      // near the end of the function.
      target = e;
    } else if (rc == 0 && page == 0) {
      last = e;
    } else {
      ReleaseStoragePage(c, e, rc);
    }
  }
  if (rc == 0 && !target) {
    // The loop ended without an error and without a last page, so the object has no header page at
    // all.
    if (!last) return Corrupted(c);
    rc = NewStoragePage(c, ptObjectHeader, target, t);
    if (rc == 0) {
      uint8_t* d = target->data();
      // Links the new page to the end of the chain in both directions, numbers it one higher than
      // the last and copies the parent id. Its count starts at ohRecords, where the first record
      // goes.
      storeLE32(d + phPrevious, last->page);
      storeLE32(d + phOwner, o.id);
      storeLE32(d + phPosition, loadLE32(last->data() + phPosition) + 1);
      storeLE32(d + phParentId, loadLE32(last->data() + phParentId));
      setInUse(target, ohRecords);
      storeLE32(last->data() + phNext, target->page);
      rc = MarkPageModified(c, last, t);
    }
  }
  if (last) ReleaseStoragePage(c, last, rc);
  if (rc == 0 && target) {
    // New records go behind the last one, so nothing has to be shifted.
    uint8_t* r = target->data() + inUseOf(target);
    SetRecordKind(r, kind);
    SetRecordSize(r, need);
    SetRecordValue(r, length);
    SetRecordOutOfLine(r, 0);
    if (length) std::memcpy(RecordData(r), data, length);
    setInUse(target, inUseOf(target) + need);
    rc = MarkPageModified(c, target, t);
    // The caller can pass this page as a hint later and spare a walk along the chain.
    pageOut = target->page;
  }
  if (target) ReleaseStoragePage(c, target, rc);
  return rc;
}

namespace {
// The hinted page first, then the whole chain.
int32_t findFromHint(StorageObject& o, uint16_t kind, uint32_t pageHint, StorageTransaction* t, RecordPosition& at) {
  // A hint to a page that no longer has the record costs one extra read and nothing else. An error
  // from the hinted page, however, is returned without trying the chain.
  int32_t rc = pageHint ? FindObjectRecord(o, kind, pageHint, false, t, at) : 0;
  if (rc == 0 && !at.page) rc = FindObjectRecord(o, kind, 0, false, t, at);
  return rc;
}
}  // namespace

int32_t WriteObjectRecord(StorageObject& o, uint16_t kind, const uint8_t* data, uint32_t length,
                          StorageTransaction* t, uint32_t& pageHint) {
  // Replaces a record in its place if it fits or room can be made, adds it if it is missing, and
  // otherwise deletes it and adds it again elsewhere in the chain. The hint is updated with the
  // page it ends up on.
  StorageContext& c = *o.context;
  t = txFor(o, t);
  if (length > MaxRecordData(c)) return vrInvalidParameter;
  RecordPosition at;
  int32_t rc = findFromHint(o, kind, pageHint, t, at);
  if (rc != 0) return rc;
  if (!at.page) return AddObjectRecord(o, kind, data, length, t, pageHint);
  if (RecordOutOfLine(at.record()) != 0) {
    ReleaseRecord(c, at, rc);
    return vrInvalidParameter;  // its data lives in pages its owner keeps
  }
  uint32_t current = RecordSize(at.record()) - kRecordHeaderSize;
  // The first comparison also guards the second: for a shorter record, length - current would
  // wrap.
  bool room = length <= current || capacity(c) - inUseOf(at.page) >= length - current;
  // The record's own kind is spared, or its data could be moved out just as it is about to be
  // rewritten.
  if (!room) rc = MakeRoomInHeaderPage(o, at.page, length - current, kind, t, room);
  if (rc == 0 && room) {
    // Making room may have moved other records: find this one again.
    uint32_t page = at.page->page;
    ReleaseRecord(c, at, rc);
    if (rc == 0) rc = FindObjectRecord(o, kind, page, true, t, at);
    if (rc != 0) return rc;
    uint32_t off = at.offset;
    // Cuts or opens the gap at the end of the shorter of the two lengths. From 20 bytes to 8, the
    // 12 bytes after the new end are removed; from 8 to 20, 12 bytes are opened behind the old
    // data. Either way the record's start stays put.
    shiftRecords(c, at.page, off + kRecordHeaderSize + std::min(length, current), int64_t(length) - int64_t(current));
    uint8_t* r = at.page->data() + off;
    SetRecordSize(r, kRecordHeaderSize + length);
    SetRecordValue(r, length);
    if (length) std::memcpy(RecordData(r), data, length);
    rc = MarkPageModified(c, at.page, t);
    pageHint = page;
    ReleaseRecord(c, at, rc);
    return rc;
  }
  ReleaseRecord(c, at, rc);
  // The old record must go first, since AddObjectRecord refuses a kind that is already there.
  if (rc == 0) rc = DeleteObjectRecord(o, kind, 0, true, t);
  if (rc == 0) rc = AddObjectRecord(o, kind, data, length, t, pageHint);
  return rc;
}

int32_t ReadObjectRecord(StorageObject& o, uint16_t kind, uint32_t pageHint, std::vector<uint8_t>& data) {
  StorageContext& c = *o.context;
  // Cleared at once, so the caller gets an empty vector on an error too.
  data.clear();
  RecordPosition at;
  int32_t rc = findFromHint(o, kind, pageHint, nullptr, at);
  if (rc != 0) return rc;
  if (!at.page) return vrTagNotFound;
  const uint8_t* r = at.record();
  // Copies the data without the record header. A record whose data was moved out gives an empty
  // vector and no error.
  data.assign(RecordData(r), r + RecordSize(r));
  ReleaseRecord(c, at, rc);
  return rc;
}

int32_t DeleteObjectRecord(StorageObject& o, uint16_t kind, uint32_t pageHint, bool mustExist,
                           StorageTransaction* t) {
  StorageContext& c = *o.context;
  t = txFor(o, t);
  RecordPosition at;
  int32_t rc = findFromHint(o, kind, pageHint, t, at);
  if (rc != 0) return rc;
  // Unlike FindObjectRecord, a missing record is reported here as vrTagNotFound and not as
  // corruption.
  if (!at.page) return mustExist ? vrTagNotFound : 0;
  // Removes header and data together. A page that the record names out of line is not freed here,
  // and the header page stays in the chain even if it is now empty.
  shiftRecords(c, at.page, at.offset, -int64_t(RecordSize(at.record())));
  rc = MarkPageModified(c, at.page, t);
  ReleaseRecord(c, at, rc);
  return rc;
}

// Neither a directory without such a record nor a target that already has one is an error; the
// target then keeps what it has.
int32_t CopyCompressionRecords(StorageObject& to, StorageObject& fromDirectory, StorageTransaction* t) {
  std::vector<uint8_t> record;
  int32_t rc = ReadObjectRecord(fromDirectory, rkCompression, 0, record);
  if (rc == vrTagNotFound) return 0;
  if (rc != 0) return rc;
  uint32_t page = 0;
  rc = AddObjectRecord(to, rkCompression, record.data(), uint32_t(record.size()), t, page);
  return rc == vrTagExists ? 0 : rc;
}

// ---------------------------------------------------------------- times

namespace {

// The info record must exist in an object. One shorter than kInfoRecordSize counts as corruption,
// since the times are read at fixed places inside it.
int32_t findInfo(StorageObject& o, StorageTransaction* t, RecordPosition& at) {
  int32_t rc = FindObjectRecord(o, rkInfo, 0, true, t, at);
  if (rc == 0 && RecordSize(at.record()) < kInfoRecordSize) {
    ReleaseRecord(*o.context, at, rc);
    return Corrupted(*o.context);
  }
  return rc;
}

}  // namespace

int32_t GetObjectTimes(StorageObject& o, uint32_t mask, double* creation, double* lastAccess,
                       double* modification) {
  // Bit i of the mask selects entry i of this array, so a mask of 5 asks for creation and
  // modification. Null pointers are skipped.
  double* outs[3] = {creation, lastAccess, modification};
  for (int i = 0; i < 3; ++i)
    if ((mask & (1u << i)) && outs[i]) *outs[i] = 0;
  RecordPosition at;
  int32_t rc = findInfo(o, nullptr, at);
  if (rc != 0) return rc;
  for (int i = 0; i < 3; ++i)
    if ((mask & (1u << i)) && outs[i]) *outs[i] = InfoTime(at.record(), uint32_t(i));
  ReleaseRecord(*o.context, at, rc);
  return rc;
}

int32_t SetObjectTimes(StorageObject& o, uint32_t mask, double creation, double lastAccess, double modification,
                       StorageTransaction* t) {
  t = txFor(o, t);
  RecordPosition at;
  int32_t rc = findInfo(o, t, at);
  if (rc != 0) return rc;
  double values[3] = {creation, lastAccess, modification};
  // The times are overwritten in place and the record keeps its size, so no other record moves.
  // Times outside the mask keep their value.
  for (int i = 0; i < 3; ++i)
    if (mask & (1u << i)) SetInfoTime(at.record(), uint32_t(i), values[i]);
  rc = MarkPageModified(*o.context, at.page, t);
  ReleaseRecord(*o.context, at, rc);
  return rc;
}

int32_t TouchObjectTimes(StorageObject& o, StorageTransaction* t) {
  // The clock is read once, so that both times and the context's last change agree exactly.
  double now = CurrentUtcDateTime();
  o.context->lastChange = now;
  // The 0 for the creation time is not used, as the mask does not select it.
  return SetObjectTimes(o, tmLastAccess | tmModification, 0, now, now, t);
}

}  // namespace mv
