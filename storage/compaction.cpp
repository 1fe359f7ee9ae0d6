#include "storage/compaction.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "storage/byte_order.h"
#include "storage/file_data.h"
#include "storage/file_handle.h"
#include "storage/page_format.h"
#include "storage/page_store.h"
#include "storage/result_codes.h"
#include "storage/storage_lifecycle.h"
#include "storage/storage_object.h"
#include "storage/storage_transaction.h"

namespace mv {

using Lock = StorageLock;

namespace {

constexpr uint32_t kUnknown = 0xFFFFFFFF;

// Every open object and the open-object table, taken all at once or not at
// all: nobody reads a page list that a move is rewriting, and no object is
// opened from a reference that is about to change.
class OpenObjectLocks {
public:
  explicit OpenObjectLocks(StorageContext& c) : c_(c) {}
  ~OpenObjectLocks() { release(); }
  OpenObjectLocks(const OpenObjectLocks&) = delete;
  OpenObjectLocks& operator=(const OpenObjectLocks&) = delete;

  // settled: no transaction is active, and none begins while the caller holds
  // transactionsLock. An idle object nobody references is then left alone:
  // whoever takes it up either marks it in use under objectLock
  // (UnidleObject), which is held here, before reading it, or holds its
  // directory, which is in use and so locked here.
  // Outside the compiler's check: objectLock stays held from here to
  // release(), as owns_ says, which it cannot follow.
  bool tryAcquire(bool settled = false) MV_NO_THREAD_SAFETY_ANALYSIS {
    if (!c_.objectLock.try_lock()) return false;
    for (auto& [id, o] : c_.openObjects) {
      if (settled && unused(*o)) continue;
      if (!TryLockStorageObject(*o)) {
        unlockObjects();
        c_.objectLock.unlock();
        return false;
      }
      held_.push_back(o);
    }
    owns_ = true;
    return true;
  }
  void release() MV_NO_THREAD_SAFETY_ANALYSIS {
    if (!owns_) return;
    unlockObjects();
    c_.objectLock.unlock();
    owns_ = false;
  }

private:
  static bool unused(const StorageObject& o) { return o.refs == 0 && !o.transaction && (o.flags & ofIdle); }
  void unlockObjects() {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) UnlockStorageObject(**it);
    held_.clear();
  }
  StorageContext& c_;
  std::vector<StorageObject*> held_;
  bool owns_ = false;
};

// Whether no open object's lock is held: each is tried and let go at once.
bool openObjectsFree(StorageContext& c) {
  if (!c.objectLock.try_lock()) return false;
  bool free = true;
  for (auto& [id, o] : c.openObjects) {
    if (!TryLockStorageObject(*o)) {
      free = false;
      break;
    }
    UnlockStorageObject(*o);
  }
  c.objectLock.unlock();
  return free;
}

// With transactions in use every barrier reaches the disk; without them the
// storage promises nothing across a power loss, and writes only keep their
// order.
int32_t barrier(StorageContext& c) { return TransactionsInUse(c) ? FlushHostFile(c) : 0; }

// One match of a reference to the moved page inside a page, or a corruption.
struct PatchScan {
  uint32_t matches = 0;
  uint32_t offset = 0;
  bool wrong = false;  // a match the moved type does not allow, or a broken page
  void match(uint32_t at, bool allowed) {
    if (!allowed) wrong = true;
    ++matches;
    offset = at;
  }
  bool corrupted() const { return wrong || matches != 1; }
};

// Entries of a directory entry table (a page's payload or an inline record):
// the child's first header page and its first name page.
void scanEntries(const uint8_t* entries, uint32_t count, uint32_t oldIndex, uint16_t movedType, uint32_t base,
                 PatchScan& scan) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = entries + i * kEntrySize;
    if (EntryObjectId(e) == 0) continue;
    if (EntryFirstHeaderPage(e) == oldIndex)
      scan.match(base + i * kEntrySize + deFirstHeaderPage, movedType == ptObjectHeader);
    if (EntryFirstNamePage(e) == oldIndex) scan.match(base + i * kEntrySize + deFirstNamePage, movedType == ptNamePage);
  }
}

// Where page r (its content d, engine order) names the moved page.
PatchScan findReference(const StorageContext& c, const uint8_t* d, uint32_t oldIndex, uint16_t movedType) {
  PatchScan scan;
  const uint16_t type = loadLE16(d + phType);
  if (loadLE32(d + phPrevious) == oldIndex) {
    bool allowed = movedType == type;
    if (!allowed && loadLE32(d + phPosition) == 0)
      allowed = movedType == ptObjectHeader ||
                (movedType == ptEntryTable && (type == ptObjectHeader || type == ptNamePage));
    scan.match(phPrevious, allowed);
  }
  if (loadLE32(d + phNext) == oldIndex) scan.match(phNext, movedType == type);
  if (loadLE32(d + phLink) == oldIndex) scan.match(phLink, movedType == ptPageIndex);
  if (type == ptObjectHeader) {
    uint32_t inUse = loadLE16(d + ohInUse);
    if (inUse > c.pageSize) {
      scan.wrong = true;
      return scan;
    }
    for (uint32_t off = ohRecords; off + kRecordHeaderSize <= inUse;) {
      const uint8_t* r = d + off;
      uint32_t size = RecordSize(r);
      if (size == 0) break;
      if (size < kRecordHeaderSize || off + size > inUse) {
        scan.wrong = true;
        break;
      }
      uint16_t kind = RecordKind(r);
      if (RecordOutOfLine(r) == oldIndex) scan.match(off + rhOutOfLine, movedType == uint16_t(ptObjectHeader + kind));
      // An older storage may keep a directory's entries inline.
      if (kind == rkEntryTable && RecordOutOfLine(r) == 0)
        scanEntries(RecordData(r), (size - kRecordHeaderSize) / kEntrySize, oldIndex, movedType,
                    off + kRecordHeaderSize, scan);
      off += size;
    }
  } else if (type == ptEntryTable) {
    scanEntries(d + kPageHeaderSize, c.payloadSize / kEntrySize, oldIndex, movedType, kPageHeaderSize, scan);
  } else if (type == ptPageIndex) {
    for (uint32_t off = kPageHeaderSize; off + 4 <= c.pageSize; off += 4)
      if (loadLE32(d + off) == oldIndex) scan.match(off, movedType == ptFileData);
  }
  return scan;
}

// The pages a page names, each of which names it back.
int32_t namedPages(StorageContext& c, const uint8_t* d, uint16_t type, std::vector<uint32_t>& pages) {
  pages.clear();
  auto add = [&](uint32_t page) {
    if (page != 0) pages.push_back(page);
  };
  add(loadLE32(d + phPrevious));
  add(loadLE32(d + phNext));
  add(loadLE32(d + phLink));
  auto entries = [&](const uint8_t* e, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, e += kEntrySize) {
      if (EntryObjectId(e) == 0) continue;
      add(EntryFirstHeaderPage(e));
      add(EntryFirstNamePage(e));
    }
  };
  if (type == ptObjectHeader) {
    uint32_t inUse = loadLE16(d + ohInUse);
    if (inUse > c.pageSize) return Corrupted(c);
    for (uint32_t off = ohRecords; off + kRecordHeaderSize <= inUse;) {
      const uint8_t* r = d + off;
      uint32_t size = RecordSize(r);
      if (size == 0) break;
      if (size < kRecordHeaderSize || off + size > inUse) return Corrupted(c);
      add(RecordOutOfLine(r));
      if (RecordKind(r) == rkEntryTable && RecordOutOfLine(r) == 0)
        entries(RecordData(r), (size - kRecordHeaderSize) / kEntrySize);
      off += size;
    }
  } else if (type == ptEntryTable) {
    entries(d + kPageHeaderSize, c.payloadSize / kEntrySize);
  } else if (type == ptPageIndex) {
    for (uint32_t off = kPageHeaderSize; off + 4 <= c.pageSize; off += 4) add(loadLE32(d + off));
  }
  return 0;
}

// A reference found and checked, not yet rewritten; page 1 (the header, which
// names the root's first header page) has no cache entry.
struct PendingPatch {
  uint32_t page = 0;
  PageCacheEntry* entry = nullptr;
  uint32_t offset = 0;
};

// The header page names the root directory's first header page in its root
// entry.
bool headerNames(const StorageContext& c, uint32_t oldIndex, uint16_t movedType) {
  return movedType == ptObjectHeader && c.headerU32(hoRootEntry + deFirstHeaderPage) == oldIndex;
}

void releaseAll(StorageContext& c, std::vector<PendingPatch>& patches, int32_t& rc) {
  for (PendingPatch& p : patches) ReleaseStoragePage(c, p.entry, rc);
  patches.clear();
}

// unreferenced: no page that the moved page names names it back; by the
// format's rule that every link is returned, nothing reaches it (a copy left
// by a run cut off before it wrote the copy's first reference).
int32_t findPatches(StorageContext& c, const std::vector<uint32_t>& pages, uint32_t oldIndex, uint16_t movedType,
                    std::vector<PendingPatch>& patches, bool& unreferenced) {
  unreferenced = false;
  int32_t rc = 0;
  bool wrong = false, matched = false, unmatched = false;
  for (uint32_t page : pages) {
    bool repeated = std::any_of(patches.begin(), patches.end(), [&](const PendingPatch& p) { return p.page == page; });
    if (repeated || page == oldIndex || page >= c.areaEnd) {
      wrong = true;
      break;
    }
    if (page == 1) {
      (headerNames(c, oldIndex, movedType) ? matched : unmatched) = true;
      patches.push_back({1, nullptr, hoRootEntry + deFirstHeaderPage});
      continue;
    }
    PageCacheEntry* e = nullptr;
    rc = GetStoragePage(c, page, kAnyPageType, e, true, false, kAnyOwner, nullptr);
    if (rc != 0) break;
    PatchScan scan = findReference(c, e->data(), oldIndex, movedType);
    patches.push_back({page, e, scan.offset});
    wrong = wrong || scan.wrong || scan.matches > 1;
    (scan.matches == 1 ? matched : unmatched) = true;
  }
  unreferenced = rc == 0 && !wrong && !matched;
  if (rc == 0 && !unreferenced && (wrong || unmatched)) rc = Corrupted(c);
  if (rc != 0 || unreferenced) {
    int32_t ignored = 0;
    releaseAll(c, patches, ignored);
  }
  return rc;
}

// The open object of the moved page follows it in its page lists.
void followInOpenObject(StorageContext& c, const uint8_t* moved, uint16_t type, uint32_t from, uint32_t to) {
  Lock g(c.objectLock);
  auto found = c.openObjects.find(loadLE32(moved + phOwner));
  if (found == c.openObjects.end()) return;
  StorageObject& o = *found->second;
  auto follow = [&](std::vector<uint32_t>& pages) { std::replace(pages.begin(), pages.end(), from, to); };
  if (type == ptObjectHeader && loadLE32(moved + phPosition) == 0 && o.firstHeaderPage == from)
    o.firstHeaderPage = to;
  if (type == uint16_t(ptObjectHeader + o.dataKind)) {
    // A data page's position is its place in the page index: a big file's
    // index is not searched for every page moved.
    const uint32_t position = loadLE32(moved + phPosition);
    if (position < o.pageIndex.size() && o.pageIndex[position] == from)
      o.pageIndex[position] = to;
    else
      follow(o.pageIndex);
    for (FileBlock* b : o.blockPool) follow(b->pages);
    for (FileHandle* h : o.handles)
      if (h->block && !(h->block->flags & fbInPool)) follow(h->block->pages);
  }
  if (type == ptPageIndex) follow(o.indexPages);
  if (type == ptEntryTable) follow(o.tablePages);
}

// Drops this run's pin of an entry whose page is gone or was never written.
void discardEntry(StorageContext& c, PageCacheEntry* e) MV_REQUIRES(c.mapLock) {
  if (--e->refs > 0 || e->transaction) return;
  DestroyCacheEntry(c, e);
}

// With a journal the references change in one committed transaction, which
// also frees the old page: a run cut off leaves them all old or all new.
// consumed: the caller's pin of the old page went with it.
int32_t patchJournaled(StorageContext& c, std::vector<PendingPatch>& patches, PageCacheEntry* source,
                       PageCacheEntry* target, bool& consumed) {
  consumed = false;
  const uint32_t to = target->page;
  StorageTransaction* t = nullptr;
  int32_t rc = BeginStorageTransaction(c, t, tkChange);
  if (rc != 0) return rc;
  // The copy joins as a page the step made: recovery frees it unless the
  // step reached its commit point.
  target->flags |= cfInPlace;
  rc = MarkPageModified(c, target, t);
  for (PendingPatch& p : patches) {
    if (!p.entry || rc != 0) continue;
    storeLE32(p.entry->data() + p.offset, to);
    rc = MarkPageModified(c, p.entry, t);
    if (rc != 0) break;
  }
  if (rc == 0) {
    consumed = true;
    rc = FreeStoragePage(c, source, t);
  }
  if (rc != 0) {
    RollbackStorageTransaction(c, t);
    return rc;
  }
  // The step's pages go through shadows and the journal like any commit.
  c.compacting = false;
  rc = CommitStorageTransaction(c, t);
  c.compacting = true;
  for (PendingPatch& p : patches) {
    if (p.entry || rc != 0) continue;
    c.setHeaderU32(p.offset, to);
    rc = WriteHeaderPage(c);
  }
  return rc;
}

// Moves the used page from into the free page to. The copy reaches its place
// (and the map) before any reference names it, and the old page is freed
// only once every reference names the copy, so a run cut off at any write
// leaves every page readable through what refers to it.
int32_t movePage(StorageContext& c, uint32_t from, uint32_t to, bool& moved) MV_REQUIRES(c.mapLock) {
  moved = false;
  PageCacheEntry* source = nullptr;
  int32_t rc = GetCachePage(c, from, source, true, nullptr);
  if (rc != 0) return rc;
  if (source->refs > 1 || source->transaction) {
    ReleaseStoragePage(c, source, rc);
    return vrSharingViolation;
  }
  const uint16_t type = loadLE16(source->data() + phType);
  std::vector<uint32_t> pages;
  if (type == ptFree) rc = Corrupted(c);
  if (rc == 0) rc = namedPages(c, source->data(), type, pages);
  std::vector<PendingPatch> patches;
  bool unreferenced = false;
  if (rc == 0) rc = findPatches(c, pages, from, type, patches, unreferenced);
  if (rc == 0 && unreferenced) {
    rc = SetPageType(c, from, ptFree, false);
    discardEntry(c, source);
    return rc;
  }
  PageCacheEntry* target = nullptr;
  if (rc == 0) {
    rc = GetCachePage(c, to, target, false, nullptr);
    if (rc == 0 && (target->refs > 1 || target->transaction)) {
      ReleaseStoragePage(c, target, rc);
      target = nullptr;
      rc = vrSharingViolation;
    }
  }
  if (rc != 0) {
    releaseAll(c, patches, rc);
    ReleaseStoragePage(c, source, rc);
    return rc;
  }
  if (!target->buffer) {
    target->buffer.reset(new (std::nothrow) uint8_t[c.pageSize]);
    if (!target->buffer) {
      int32_t ignored = 0;
      releaseAll(c, patches, ignored);
      discardEntry(c, target);
      ReleaseStoragePage(c, source, ignored);
      return vrOutOfMemory;
    }
    target->flags |= cfOwnsBuffer;
    c.bufferCount++;
  }
  // Whether the references move through the journal, decided before the
  // copy takes its free page.
  bool toFree = false;
  const bool counted = IsPageFree(c, to, toFree) == 0 && toFree;
  const bool journaled = TransactionsInUse(c) && !c.journalIndexPages.empty() &&
                         c.freeTotal - (counted ? 1 : 0) >= patches.size() + 3;
  std::memcpy(target->data(), source->data(), c.pageSize);
  // A journaled copy is pending its type until the step commits.
  storeLE16(target->data() + phPendingType, journaled ? type : 0);
  storeLE32(target->data() + phOwnIndex, to);
  target->cachedType = type;
  target->flags &= uint16_t(~cfDirty);

  // The copy and its map entry first.
  rc = WriteStoragePage(c, target->data(), to);
  if (rc == 0) rc = barrier(c);
  if (rc == 0) rc = SetPageType(c, to, type, false);
  if (rc == 0) rc = FlushPageMap(c);
  if (rc == 0) rc = barrier(c);
  if (rc != 0) {
    (void)SetPageType(c, to, ptFree, false);  // the copy's failure is the result
    int32_t ignored = 0;
    releaseAll(c, patches, ignored);
    discardEntry(c, target);
    ReleaseStoragePage(c, source, ignored);
    return rc;
  }

  uint8_t header[kPageHeaderSize];
  std::memcpy(header, source->data(), kPageHeaderSize);
  if (journaled) {
    bool consumed = false;
    rc = patchJournaled(c, patches, source, target, consumed);
    int32_t ignored = 0;
    releaseAll(c, patches, ignored);
    ReleaseStoragePage(c, target, ignored);
    if (!consumed) ReleaseStoragePage(c, source, ignored);
    // A commit cut off after its commit point is completed at the next open,
    // and that needs the copy.
    if (rc != 0 && !c.unfinishedCommit) (void)SetPageType(c, to, ptFree, false);  // rc is the result
    if (rc != 0) return rc;
    followInOpenObject(c, header, type, from, to);
    moved = true;
    return 0;
  }

  // Without a journal the references are written one by one (a run cut off
  // in between leaves some naming the copy: both pages stay in use). Whatever
  // fails here, memory names the copy; a page not yet written stays dirty for
  // a later write, and the old page stays in use for the references on disk
  // that still name it.
  int32_t written = 0;
  for (PendingPatch& p : patches) {
    if (!p.entry) {
      c.setHeaderU32(p.offset, to);
      keepFirstFailure(written, WriteHeaderPage(c));
      continue;
    }
    storeLE32(p.entry->data() + p.offset, to);
    p.entry->flags |= cfDirty;
    if (written == 0) {
      written = WriteStoragePage(c, p.entry->data(), p.page);
      if (written == 0) p.entry->flags &= uint16_t(~cfDirty);
    }
  }
  if (written == 0) written = barrier(c);
  followInOpenObject(c, header, type, from, to);
  releaseAll(c, patches, rc);
  ReleaseStoragePage(c, target, rc);
  keepFirstFailure(written, rc);
  rc = 0;
  if (written != 0) {
    ReleaseStoragePage(c, source, rc);
    return written;
  }

  // Last the old page leaves the map and the cache.
  rc = SetPageType(c, from, ptFree, false);
  discardEntry(c, source);
  moved = rc == 0;
  return rc;
}

// The area shrinks to end: the page map forgets the map pages behind it and
// the free pages it no longer holds; cached pages behind it go.
void shrinkArea(StorageContext& c, uint32_t end) MV_REQUIRES(c.mapLock) {
  const uint32_t half = c.entriesPerMapPage();
  const uint32_t oldEnd = c.areaEnd;
  const uint32_t mapPages = (end + half - 1) / half;
  for (PageCacheEntry* e : c.cacheIndex.entries())
    if (e->page >= end && e->refs == 0 && !e->transaction) DestroyCacheEntry(c, e);
  if (c.mapFreeCounts.size() > mapPages) c.mapFreeCounts.resize(mapPages);
  c.mapPagesScanned = std::min<uint32_t>(c.mapPagesScanned, mapPages);
  if (mapPages > 0 && mapPages <= c.mapFreeCounts.size()) {
    uint32_t last = mapPages - 1;
    uint32_t cutEnd = std::min<uint64_t>(oldEnd, uint64_t(mapPages) * half);
    uint32_t cut = cutEnd > end ? cutEnd - end : 0;
    c.mapFreeCounts[last] -= std::min(cut, c.mapFreeCounts[last]);
  }
  c.freeTotal = 0;
  for (uint32_t count : c.mapFreeCounts) c.freeTotal += count;
  c.areaEnd = end;
  c.lastUsedPage = std::min(c.lastUsedPage, end - 1);
  if (c.freeTotal == 0) c.lowestFree = kUnknown;
  else if (c.lowestFree != kUnknown && c.lowestFree >= end) c.lowestFree = 0;
  c.highestFree = std::min(c.highestFree, end - 1);
}

int32_t compactArea(StorageContext& c) MV_REQUIRES(c.mapLock) {
  int32_t rc = EnsurePageMapScanned(c);
  if (rc != 0) return rc;
  const uint32_t half = c.entriesPerMapPage();
  const uint32_t oldEnd = c.areaEnd;
  uint32_t end = oldEnd;
  uint32_t remaining = c.freeTotal;
  while (remaining > 0 && end > 3) {
    if (end % half == 1) --end;  // a map page leaves with its range
    uint32_t free = 0;
    rc = FindHighestFreePage(c, end, free);
    if (rc == vrStorageFull) {
      rc = 0;
      break;
    }
    if (rc != 0 || free == 0 || free >= end) break;
    const uint32_t last = end - 1;
    if (free == last) {
      --end;
      --remaining;
      continue;
    }
    // The lowest free page takes the content; a hint that ran past it
    // never sends a page upwards.
    uint32_t lowest = 0;
    rc = FindLowestFreePage(c, lowest);
    if (rc != 0) break;
    if (lowest >= last) lowest = free;
    bool moved = false;
    rc = movePage(c, last, lowest, moved);
    if (rc != 0) break;
    if (moved) {
      --remaining;
    } else if (c.lowestFree == kUnknown || c.lowestFree > lowest) {
      c.lowestFree = lowest;  // the page was a copy nothing reached, and was freed: lowest stays free
    }
    --end;
    c.highestFree = end - 1;
  }
  if (rc != 0 || end >= oldEnd) return rc;

  // Everything behind the new end is free; the map and every reference are
  // on disk before the host file is cut.
  rc = FlushPageMap(c);
  if (rc == 0) rc = barrier(c);
  if (rc != 0) return rc;
  if (!c.fixedSize) {
    Lock io(c.ioLock);
    ++c.hostWrites;
    rc = c.hostFile->setSize((uint64_t(end) + c.startOffset) * c.pageSize);
    if (rc != 0) return rc;
    c.pageCount = end;
  }
  shrinkArea(c, end);
  return 0;
}

// The journal index moves to the lowest free page and is never in the way of
// a move: released (no transaction is active), its absence on disk, then
// started again.
int32_t restartJournalIndex(StorageContext& c) {
  int32_t rc = ReleaseJournalIndex(c);
  if (rc == 0) rc = FlushPageMap(c);
  if (rc == 0) rc = WriteHeaderPage(c);
  if (rc == 0) rc = FlushHostFile(c);
  if (rc == 0) rc = StartJournalIndex(c);
  return rc;
}

// The storage this thread is compacting: a step's own commit, which runs with
// the compacting flag down so that its pages go through the journal, never
// starts another run.
thread_local const StorageContext* tCompacting = nullptr;

struct CompactingMark {
  explicit CompactingMark(const StorageContext& c) { tCompacting = &c; }
  ~CompactingMark() { tCompacting = nullptr; }
};

int32_t compactLocked(StorageContext& c, OpenObjectLocks& objects, bool wait, uint8_t* ran) {
  if (tCompacting == &c) return 0;
  // The objects' locks come before the transactions and map locks; they are
  // only tried here, and a wait lets go of all between tries.
  StorageUniqueLock tl(c.transactionsLock, std::defer_lock), ml(c.mapLock, std::defer_lock);
  bool settled = false;
  for (;;) {
    tl.lock();
    ml.lock();
    // A commit left unfinished after its commit point keeps its journal
    // entry for the next open: it counts as active. With a transaction active
    // nothing runs, once the objects are free.
    settled = c.activeTransactions.empty() && !c.unfinishedCommit;
    if (settled ? objects.tryAcquire(true) : openObjectsFree(c)) break;
    ml.unlock();
    tl.unlock();
    if (!wait) return 0;
    std::this_thread::yield();
  }
  if (!settled) return 0;
  if (c.compacting) return 0;
  c.compacting = true;
  CompactingMark mark(c);
  if (ran) *ran = 255;
  int32_t rc = TransactionsInUse(c) && !c.journalIndexPages.empty() ? restartJournalIndex(c) : 0;
  if (rc == 0) {
    // Without the journal there are no barriers: the moves may reach the
    // host file together.
    HostWriteBatch batch(c, !TransactionsInUse(c));
    rc = compactArea(c);
    keepFirstFailure(rc, batch.end());
  }
  c.compacting = false;
  return rc;
}

}  // namespace

int32_t CompactStorage(StorageContext& context, uint8_t* ran) {
  if (ran) *ran = 0;
  if (!context.open) return vrStorageNotActive;
  if (context.readOnly) return vrReadOnlyStorage;
  OpenObjectLocks objects(context);
  return compactLocked(context, objects, true, ran);
}

void AutoCompactStorage(StorageContext& c) {
  if (!c.open || c.readOnly || c.fixedSize || c.AutoCompact == 0 || tCompacting == &c) return;
  {
    Lock tl(c.transactionsLock);
    if (!c.activeTransactions.empty()) return;
    Lock ml(c.mapLock);
    if (c.compacting || EnsurePageMapScanned(c) != 0) return;
    if (uint64_t(c.freeTotal) * 100 <= uint64_t(c.areaEnd) * c.AutoCompact) return;
  }
  // Another thread holding an object this one waits for would never let
  // go: the automatic run only starts when every lock is free at once.
  OpenObjectLocks objects(c);
  uint8_t ran = 0;
  compactLocked(c, objects, false, &ran);
}

int32_t PatchPageReference(StorageContext& context, uint32_t page, uint32_t oldIndex, uint32_t newIndex,
                           StorageTransaction* transaction, uint16_t movedType) {
  StorageContext& c = context;
  if (page >= c.areaEnd && c.areaEnd != kUnknown) return Corrupted(c);
  PageCacheEntry* e = nullptr;
  int32_t rc = GetStoragePage(c, page, kAnyPageType, e, true, false, kAnyOwner, transaction);
  if (rc != 0) return rc;
  PatchScan scan = findReference(c, e->data(), oldIndex, movedType);
  if (scan.corrupted()) {
    ReleaseStoragePage(c, e, rc);
    return Corrupted(c);
  }
  storeLE32(e->data() + scan.offset, newIndex);
  rc = MarkPageModified(c, e, transaction);
  ReleaseStoragePage(c, e, rc);
  return rc;
}

int32_t ResizeStorage(StorageContext& context, uint64_t newSize, void* user, const StorageProgressHandler& progress) {
  StorageContext& c = context;
  if (!c.open) return vrStorageNotActive;
  if (c.readOnly) return vrReadOnlyStorage;
  if (newSize % c.pageSize != 0) return vrInvalidParameter;
  const uint64_t pages = newSize / c.pageSize;
  if (pages > uint64_t(0xFFFFFFFF) || pages < uint64_t(c.startOffset) + 3) return vrInvalidParameter;
  bool fixed = false;
  uint64_t total = 0, free = 0;
  int32_t rc = GetStorageSizes(c, fixed, total, nullptr);
  if (rc != 0) return rc;
  if (newSize < total) {
    {
      Lock tl(c.transactionsLock);
      if (!c.activeTransactions.empty()) return vrActiveTransactions;
    }
    rc = CompactStorage(c, nullptr);
    if (rc != 0) return rc;
  }
  // The map lock before the objects, as in compactLocked.
  OpenObjectLocks objects(c);
  StorageUniqueLock ml(c.mapLock);
  while (!objects.tryAcquire()) {
    ml.unlock();
    std::this_thread::yield();
    ml.lock();
  }
  rc = GetStorageSizes(c, fixed, total, &free);
  if (rc != 0) return rc;
  const uint32_t newCount = uint32_t(pages - c.startOffset);
  // Every page up to the end of the area stays: the area's free pages were
  // all moved below its end by the compaction.
  if (uint64_t(c.areaEnd) > newCount || total - free > newSize) return vrStorageFull;
  rc = FlushPageMap(c);
  if (rc == 0) rc = barrier(c);
  if (rc != 0) return rc;
  {
    Lock io(c.ioLock);
    ++c.hostWrites;
    rc = c.hostFile->setSize(newSize);
  }
  if (rc != 0) return rc;
  const uint32_t oldCount = c.pageCount;
  c.pageCount = newCount;
  const uint32_t half = c.entriesPerMapPage();
  bool stop = false;
  std::vector<uint8_t> mapPage(c.pageSize, 0);
  for (uint64_t i = (uint64_t(oldCount) + half - 1) / half * half; i < newCount; i += half) {
    std::fill(mapPage.begin(), mapPage.end(), uint8_t(0));
    if (!c.fixedSize) storeLE16(mapPage.data(), uint16_t(c.pageShift));
    rc = WriteStoragePage(c, mapPage.data(), uint32_t(i));
    if (rc != 0) return rc;
    if (progress) progress(user, poFormating, i + half + c.startOffset, pages, 0, stop);
  }
  // The page map learns the new pages by being read again.
  for (PageCacheEntry* e : c.cacheIndex.entries())
    if (IsMapPageIndex(e->page, c.pageSize) && e->refs == 0) DestroyCacheEntry(c, e);
  c.mapFreeCounts.clear();
  c.mapPagesScanned = 0;
  c.freeTotal = 0;
  c.lowestFree = kUnknown;
  c.highestFree = 0;
  c.areaEnd = kUnknown;
  rc = EnsurePageMapScanned(c);
  if (rc != 0) return rc;
  if (progress) progress(user, poFormating, pages, pages, 0, stop);
  return 0;
}

}  // namespace mv
