#include "storage/storage_transaction.h"

#include "storage/compaction.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "storage/byte_order.h"
#include "storage/host_services.h"
#include "storage/page_format.h"
#include "storage/page_store.h"
#include "storage/result_codes.h"

namespace mv {

using Lock = StorageLock;

namespace {

// The pending type of a page that a journaled commit frees: set on disk
// before the commit point, with the content left as it was.
constexpr uint16_t kPendingFree = ptOldJournalFree;

uint32_t listNumbersPerPage(const StorageContext& c) { return (c.pageSize - kListNumbersOffset) / 4; }
uint32_t pairsPerIndexPage(const StorageContext& c) { return (c.pageSize - kIndexPairsOffset) / kIndexPairSize; }

void unlinkFromChain(StorageTransaction& t, PageCacheEntry* e) {
  if (e->chainPrev) e->chainPrev->chainNext = e->chainNext;
  else if (t.chainHead == e) t.chainHead = e->chainNext;
  if (e->chainNext) e->chainNext->chainPrev = e->chainPrev;
  e->chainPrev = e->chainNext = nullptr;
  --t.pageCount;
  e->transaction = nullptr;
  e->flags &= uint16_t(~cfInTransaction);
}

// Adds page to the settled runs, joining the runs it touches.
void addSettledPage(StorageTransaction& t, uint32_t page) {
  auto& runs = t.settledRuns;
  auto next = runs.upper_bound(page);
  if (next != runs.begin()) {
    auto previous = std::prev(next);
    if (page < previous->second) return;
    if (page == previous->second) {
      previous->second = page + 1;
      if (next != runs.end() && next->first == previous->second) {
        previous->second = next->second;
        runs.erase(next);
      }
      return;
    }
  }
  uint32_t end = page + 1;
  if (next != runs.end() && next->first == end) {
    end = next->second;
    runs.erase(next);
  }
  runs.emplace(page, end);
}

bool isSettledPage(const StorageTransaction& t, uint32_t page) {
  auto next = t.settledRuns.upper_bound(page);
  return next != t.settledRuns.begin() && page < std::prev(next)->second;
}

// Frees the settled pages of a transaction rolled back. A clean copy left in
// the cache goes (its page is free now); one the chain still holds is the
// chain's to settle.
void freeSettledPages(StorageContext& c, StorageTransaction& t) MV_REQUIRES(c.mapLock) {
  for (const auto& [first, end] : t.settledRuns) {
    for (uint32_t page = first; page < end; ++page) {
      (void)SetPageType(c, page, ptFree, false);
      (void)WriteZeroPage(c, page);
      PageCacheEntry* e = c.cacheIndex.find(page);
      if (e && !e->transaction && e->refs == 0) DestroyCacheEntry(c, e);
    }
  }
  t.settledRuns.clear();
}

// Objects are locked root first (equal depths by their order key) and
// released deepest first.
bool locksBefore(const TransactionMember* a, const TransactionMember* b) {
  const auto da = a->transactionDepth(), db = b->transactionDepth();
  return da != db ? da < db : a->transactionOrder() < b->transactionOrder();
}

std::vector<TransactionMember*> objectsByDepth(const StorageTransaction& t) MV_REQUIRES(t.lock) {
  std::vector<TransactionMember*> sorted = t.objects;
  if (sorted.size() > 16) {
    std::sort(sorted.begin(), sorted.end(), locksBefore);
    return sorted;
  }
  // The usual few members: an insertion sort, without a buffer.
  for (size_t i = 1; i < sorted.size(); ++i) {
    TransactionMember* member = sorted[i];
    size_t j = i;
    for (; j > 0 && locksBefore(member, sorted[j - 1]); --j) sorted[j] = sorted[j - 1];
    sorted[j] = member;
  }
  return sorted;
}

// The locks a commit or rollback holds: its objects' locks, then its own.
// An object's lock comes before its transaction's, as where the object joins
// it (under the object's lock). An object that joins while the objects are
// being locked sends the round again.
struct TransactionLocks {
  StorageTransaction& t;
  std::vector<TransactionMember*> order;
  explicit TransactionLocks(StorageTransaction& T) : t(T) {
    for (;;) {
      {
        Lock g(t.lock);
        order = objectsByDepth(t);
      }
      for (auto* o : order) o->lockForTransaction();
      t.lock.lock();
      if (t.objects.size() == order.size()) return;
      t.lock.unlock();
      unlockObjects();
    }
  }
  ~TransactionLocks() {
    t.lock.unlock();
    unlockObjects();
  }
  TransactionLocks(const TransactionLocks&) = delete;
  TransactionLocks& operator=(const TransactionLocks&) = delete;

private:
  void unlockObjects() {
    for (auto it = order.rbegin(); it != order.rend(); ++it) (*it)->unlockForTransaction();
  }
};

void retire(StorageContext& c, StorageTransaction* t) {
  {
    Lock g(c.transactionsLock);
    auto& active = c.activeTransactions;
    active.erase(std::remove(active.begin(), active.end(), t), active.end());
  }
  delete t;
}

// Frees every reserved page (list pages and the shadows queued for freeing);
// the first failure to mark one free.
int32_t freeReserved(StorageContext& c, StorageTransaction& t) {
  int32_t result = 0;
  for (uint32_t page : t.reserved) keepFirstFailure(result, SetPageType(c, page, ptFree, false));
  t.reserved.clear();
  t.reservedLists = 0;
  t.reservedCursor = 0;
  return result;
}

// The next reserved list page, reserving one more when the join could not.
int32_t nextListPage(StorageContext& c, StorageTransaction& t, uint32_t& page) {
  if (t.reservedCursor < t.reservedLists) {
    page = t.reserved[t.reservedCursor++];
    return 0;
  }
  int32_t rc = AllocatePages(c, ptTransactionList, page, nullptr, true);
  if (rc != 0) return rc;
  t.reserved.insert(t.reserved.begin() + t.reservedLists, page);
  ++t.reservedLists;
  ++t.reservedCursor;
  return 0;
}

// Marks a page the commit frees, so that recovery frees it once the commit
// point is passed and keeps it otherwise. A page made in the same commit held
// nothing before: it is zeroed.
int32_t markFreed(StorageContext& c, PageCacheEntry* e, std::vector<uint8_t>& page) {
  if (e->has(cfInPlace)) return WriteZeroPage(c, e->page);
  int32_t rc = ReadStoragePage(c, page.data(), e->page);
  if (rc != 0 || loadLE16(page.data() + phType) == ptFree) return rc;
  storeLE16(page.data() + phPendingType, kPendingFree);
  return WriteStoragePage(c, page.data(), e->page);
}

}  // namespace

int32_t BeginStorageTransaction(StorageContext& context, StorageTransaction*& transaction, uint32_t kind) {
  transaction = nullptr;
  if (!context.open) return vrStorageNotActive;
  auto* t = new (std::nothrow) StorageTransaction;
  if (!t) return vrOutOfMemory;
  t->context = &context;
  t->flags = kind == tkReadOnly ? tfReadOnly : kind == tkFileOwn ? tfFileOwn : 0;
  // A read-only transaction, begun for every lookup, writes nothing.
  if (kind != tkReadOnly) t->scratch.resize(context.pageSize);
  Lock g(context.transactionsLock);
  t->id = context.headerU32(hoTransactionSequence) + 1;
  context.setHeaderU32(hoTransactionSequence, t->id);
  context.activeTransactions.push_back(t);
  transaction = t;
  return 0;
}

int32_t JoinTransactionPage(StorageTransaction& t, PageCacheEntry* e) {
  if (e->transaction == &t) return 0;
  if (e->transaction) return vrSharingViolation;
  StorageContext& c = *t.context;
  Lock g(t.lock);
  e->transaction = &t;
  e->flags |= cfInTransaction;
  e->chainPrev = nullptr;
  e->chainNext = t.chainHead;
  if (t.chainHead) t.chainHead->chainPrev = e;
  t.chainHead = e;
  ++t.pageCount;
  if (TransactionsInUse(c) && !(t.flags & (tfReadOnly | tfInPlace))) {
    uint32_t n = listNumbersPerPage(c);
    if ((uint32_t(t.pageCount) + n - 1) / n > t.reservedLists) {
      uint32_t page = 0;
      int32_t rc = AllocatePages(c, ptTransactionList, page, nullptr, true);
      if (rc == vrStorageFull) {
        t.flags |= tfInPlace;
      } else if (rc != 0) {
        unlinkFromChain(t, e);
        return rc;
      } else {
        t.reserved.insert(t.reserved.begin() + t.reservedLists, page);
        ++t.reservedLists;
      }
    }
  }
  return 0;
}

void LeaveTransactionPage(StorageTransaction& t, PageCacheEntry* e) {
  Lock g(t.lock);
  if (e->transaction == &t) unlinkFromChain(t, e);
}

void JoinTransactionObject(StorageTransaction& t, TransactionMember* member) {
  Lock g(t.lock);
  if (std::find(t.objects.begin(), t.objects.end(), member) == t.objects.end()) t.objects.push_back(member);
}

size_t TransactionObjectCount(StorageTransaction& t) {
  Lock g(t.lock);
  return t.objects.size();
}

void SettleWrittenTransactionPages(StorageContext& c, StorageTransaction& t) {
  constexpr int32_t kLeast = 1024;
  if (TransactionsInUse(c)) return;
  Lock tl(t.lock);
  if (t.pageCount < std::max(kLeast, 2 * t.settledAt)) return;
  Lock g(c.mapLock);
  for (PageCacheEntry* e = t.chainHead; e;) {
    PageCacheEntry* next = e->chainNext;
    if (e->has(cfInPlace) && !e->has(cfFreed | cfDirty | cfWipe) && !e->buffer && e->refs == 0) {
      addSettledPage(t, e->page);
      unlinkFromChain(t, e);
      DestroyCacheEntry(c, e);
    }
    e = next;
  }
  t.settledAt = t.pageCount;
}

void RejoinSettledPage(StorageTransaction& t, PageCacheEntry* e) {
  if (!e->buffer || e->has(cfInPlace)) return;
  // The runs change under both locks; the map lock may be held already.
  Lock g(t.context->mapLock);
  if (e->transaction != &t || t.settledRuns.empty() || !isSettledPage(t, e->page)) return;
  e->flags |= cfInPlace;
  e->cachedType = loadLE16(e->data() + phType);
}

int32_t CommitStorageTransaction(StorageContext& c, StorageTransaction* t) {
  if (!t) return vrInvalidParameter;
  int32_t rc = 0;
  const bool transactions = TransactionsInUse(c);
  // Scratch pages for the journal's lists and the copies home.
  std::vector<uint8_t> list(transactions ? c.pageSize : 0), page(transactions ? c.pageSize : 0);
  {
    // Without the journal, pages go in place in no particular order: the host
    // file may pass them on together by the end of the commit.
    HostWriteBatch batch(c, !transactions);
    auto locks = std::make_unique<TransactionLocks>(*t);
    bool journal = transactions && t->pageCount > 0 && !(t->flags & (tfInPlace | tfReadOnly));

    // Changed pages to their shadows (or in place), their numbers to list pages.
    uint32_t firstList = 0, currentList = 0, used = 0;
    const uint32_t perList = listNumbersPerPage(c);
    if (journal) {
      rc = nextListPage(c, *t, currentList);
      if (rc == vrStorageFull) {
        t->flags |= tfInPlace;
        journal = false;
        rc = 0;
      }
      firstList = currentList;
      storeLE32(list.data() + phOwnIndex, currentList);
    }
    for (PageCacheEntry* e = t->chainHead; e && rc == 0; e = e->chainNext) {
      // Where the page's number in the list points, read with its flags under
      // the map lock: an eviction of the written page changes them meanwhile.
      uint32_t listed = 0;
      {
        Lock g(c.mapLock);
        if (e->has(cfDirty)) rc = WriteCachePage(c, e);
        if (rc == 0 && !transactions && e->has(cfFreed) && e->has(cfWipe)) rc = WriteZeroPage(c, e->page);
        if (rc == 0 && journal && e->has(cfFreed)) rc = markFreed(c, e, page);
        if (rc == 0 && transactions && e->shadow &&
            std::find(t->reserved.begin(), t->reserved.end(), e->shadow) == t->reserved.end())
          t->reserved.push_back(e->shadow);
        listed = !e->shadow || e->has(cfFreed) ? e->page : e->shadow;
      }
      if (rc != 0 || !journal) continue;
      if (used == perList) {
        uint32_t next = 0;
        rc = nextListPage(c, *t, next);
        if (rc != 0) break;
        storeLE32(list.data() + phNext, next);
        rc = WriteStoragePage(c, list.data(), currentList);
        std::fill(list.begin(), list.end(), 0);
        storeLE32(list.data() + phOwnIndex, next);
        storeLE32(list.data() + phPrevious, currentList);
        currentList = next;
        used = 0;
      }
      storeLE32(list.data() + kListNumbersOffset + 4 * used++, listed);
    }
    // A shadow that found no room made the transaction write in place.
    if (journal && (t->flags & tfInPlace)) journal = false;
    if (rc == 0 && journal) {
      rc = WriteStoragePage(c, list.data(), currentList);
      // Shadows, list pages and the map that names them are on disk before
      // the index names them: that write is the commit point.
      if (rc == 0) rc = FlushPageMap(c);
      if (rc == 0) rc = FlushHostFile(c);
      if (rc == 0) rc = RecordTransaction(c, t->recordedSlot, 0, t->id, firstList);
      if (rc == 0) t->recorded = true;
    }
    if (rc != 0) {
      locks.reset();
      (void)batch.end();  // the commit's own failure is the result
      RollbackStorageTransaction(c, t);
      return rc;
    }

    // After the commit point a failure leaves the journal entry for recovery.
    int32_t late = 0;
    if (transactions) {
      for (PageCacheEntry* e = t->chainHead; e; e = e->chainNext) {
        // Another thread's eviction may free the buffer meanwhile.
        Lock g(c.mapLock);
        if (!e->has(cfModified)) continue;
        if (e->has(cfFreed)) {
          if (e->has(cfWipe)) keepFirstFailure(late, WriteZeroPage(c, e->page));
          continue;
        }
        int32_t step = 0;
        if (e->buffer) std::memcpy(page.data(), e->data(), c.pageSize);
        else step = ReadStoragePage(c, page.data(), e->shadow && !e->has(cfInPlace) ? e->shadow : e->page);
        if (step == 0) {
          storeLE16(page.data() + phPendingType, 0);
          storeLE32(page.data() + phOwnIndex, e->page);
          step = WriteStoragePage(c, page.data(), e->page);
        }
        keepFirstFailure(late, step);
      }
      if (late == 0) late = FlushHostFile(c);
      if (late == 0) {
        Lock g(c.mapLock);
        for (PageCacheEntry* e = t->chainHead; e; e = e->chainNext) {
          if (e->shadow) keepFirstFailure(late, WriteZeroPage(c, e->shadow));
          e->shadow = 0;
        }
      }
    }

    {
      // Held to the clearing of the pair, so no other transaction takes the
      // freed shadows while the journal still names them.
      Lock g(c.mapLock);
      for (PageCacheEntry* e = t->chainHead; e; e = e->chainNext)
        if (e->has(cfFreed) || e->has(cfInPlace)) keepFirstFailure(late, SetPageType(c, e->page, e->cachedType, false));
      if (late == 0) late = freeReserved(c, *t);
      keepFirstFailure(late, FlushPageMap(c));
      if (transactions && late == 0) late = FlushHostFile(c);

      while (PageCacheEntry* e = t->chainHead) {
        unlinkFromChain(*t, e);
        e->flags &= uint16_t(~(cfInPlace | cfFreed | cfModified | cfWipe));
        e->shadow = 0;
        if (e->buffer) storeLE16(e->data() + phPendingType, 0);
        if (e->refs == 0 && !e->buffer) DestroyCacheEntry(c, e);
        else SettleCacheEntry(c, e);
      }
      // Still under the transaction's locks: its objects are the ones locked.
      for (TransactionMember* o : locks->order) o->transactionCommitted();
      if (t->recorded && late == 0) late = RecordTransaction(c, t->recordedSlot, t->id, 0, 0);
    }
    rc = late;
    if (late != 0 && t->recorded) c.unfinishedCommit = true;
    // The commit holds either way: a page the eviction could not write stays
    // changed in the cache, and a later eviction or commit reports it.
    (void)EvictCachePages(c);
    keepFirstFailure(rc, batch.end());
  }
  retire(c, t);
  if (rc == 0) AutoCompactStorage(c);
  return rc;
}

void RollbackStorageTransaction(StorageContext& c, StorageTransaction* t) {
  if (!t) return;
  {
    TransactionLocks objects(*t);
    {
      Lock g(c.mapLock);
      // Nothing of the chain may reach the disk (or take a shadow) while the
      // map pages below pass through the cache. A rollback has no result:
      // what it cannot undo on disk, recovery or repair does.
      for (PageCacheEntry* e = t->chainHead; e; e = e->chainNext) {
        e->flags &= uint16_t(~cfDirty);
        RemoveFromLru(c, e);
      }
      for (PageCacheEntry* e = t->chainHead; e; e = e->chainNext) {
        if (e->has(cfInPlace)) {
          (void)SetPageType(c, e->page, ptFree, false);
          (void)WriteZeroPage(c, e->page);
        } else if (e->shadow) {
          (void)WriteZeroPage(c, e->shadow);
          (void)SetPageType(c, e->shadow, ptFree, false);
        }
      }
      freeSettledPages(c, *t);
      while (PageCacheEntry* e = t->chainHead) {
        unlinkFromChain(*t, e);
        e->flags &= uint16_t(~(cfDirty | cfInPlace | cfFreed | cfModified | cfWipe));
        e->shadow = 0;
        if (e->refs == 0) {
          DestroyCacheEntry(c, e);
          continue;
        }
        // Still held: its holder sees the page as it stands on disk again.
        if (!e->buffer) {
          e->buffer.reset(new uint8_t[c.pageSize]());
          e->flags |= cfOwnsBuffer;
          c.bufferCount++;
        }
        if (ReadStoragePage(c, e->data(), e->page) == 0) e->cachedType = loadLE16(e->data());
      }
      (void)freeReserved(c, *t);
      for (TransactionMember* o : objects.order) o->transactionRollingBack();
    }
    if (t->recorded) (void)RecordTransaction(c, t->recordedSlot, t->id, 0, 0);
    for (TransactionMember* o : objects.order) o->transactionRolledBack();
  }
  retire(c, t);
}

void EndStorageTransaction(StorageContext& c, StorageTransaction* t) {
  if (!t) return;
  {
    Lock tl(t->lock);
    Lock g(c.mapLock);
    // Nothing changed: a reserved page the map cannot take back stays taken
    // until a repair frees it.
    (void)freeReserved(c, *t);
    while (PageCacheEntry* e = t->chainHead) {
      unlinkFromChain(*t, e);
      SettleCacheEntry(c, e);
    }
  }
  retire(c, t);
}

// ---------------------------------------------------------------- journal index

int32_t StartJournalIndex(StorageContext& c) {
  if (!TransactionsInUse(c)) return 0;
  Lock g(c.mapLock);
  c.setHeaderU32(hoFlags, c.headerU32(hoFlags) | hfJournalIndex);
  PageCacheEntry* e = nullptr;
  int32_t rc = NewStoragePage(c, ptJournalIndex, e, nullptr);
  if (rc != 0) return rc;
  c.journalIndexPages.push_back(e);
  c.setHeaderU32(hoFirstJournalIndex, e->page);
  // The header names the index before the map claims its page, so a crash
  // in between leaves a journal that recovery clears.
  rc = WriteHeaderPage(c);
  if (rc == 0) rc = FlushHostFile(c);
  if (rc == 0) rc = WriteStoragePage(c, e->data(), e->page);
  if (rc == 0) e->flags &= uint16_t(~cfDirty);
  if (rc == 0) rc = FlushPageMap(c);
  if (rc == 0) rc = FlushHostFile(c);
  return rc;
}

int32_t ReleaseJournalIndex(StorageContext& c) {
  {
    Lock g(c.transactionsLock);
    if (!c.activeTransactions.empty()) return vrActiveTransactions;
  }
  Lock g(c.mapLock);
  int32_t result = 0;
  while (!c.journalIndexPages.empty()) {
    PageCacheEntry* e = c.journalIndexPages.back();
    c.journalIndexPages.pop_back();
    storeLE16(e->data() + phType, ptFree);
    keepFirstFailure(result, WriteStoragePage(c, e->data(), e->page));
    keepFirstFailure(result, SetPageType(c, e->page, ptFree, false));
    e->refs = 0;
    DestroyCacheEntry(c, e);
  }
  c.setHeaderU32(hoFirstJournalIndex, 0);
  return result;
}

int32_t RecordTransaction(StorageContext& c, uint32_t& slot, uint32_t matchId, uint32_t newId,
                          uint32_t firstListPage) {
  Lock g(c.mapLock);
  const uint32_t perPage = pairsPerIndexPage(c);
  const size_t startPage = slot / perPage;
  auto store = [&](PageCacheEntry* e, uint32_t pair) {
    storeLE32(e->data() + IndexPairOffset(pair) + ipTransactionId, newId);
    storeLE32(e->data() + IndexPairOffset(pair) + ipFirstListPage, firstListPage);
    int32_t rc = WriteStoragePage(c, e->data(), e->page);
    return rc == 0 ? FlushHostFile(c) : rc;
  };
  for (size_t p = startPage; p < c.journalIndexPages.size(); ++p) {
    PageCacheEntry* e = c.journalIndexPages[p];
    for (uint32_t j = p == startPage ? slot % perPage : 0; j < perPage; ++j) {
      if (loadLE32(e->data() + IndexPairOffset(j) + ipTransactionId) == matchId) {
        slot = uint32_t(p) * perPage + j;
        return store(e, j);
      }
    }
    if (matchId != 0 && slot != 0) return Corrupted(c);
  }
  if (matchId != 0 || newId == 0) return 0;
  if (c.journalIndexPages.empty()) return vrInvalidParameter;
  PageCacheEntry* e = nullptr;
  int32_t rc = NewStoragePage(c, ptJournalIndex, e, nullptr);
  if (rc != 0) return rc;
  e->flags &= uint16_t(~cfDirty);
  PageCacheEntry* last = c.journalIndexPages.back();
  c.journalIndexPages.push_back(e);
  storeLE32(last->data() + phLink, e->page);
  rc = FlushPageMap(c);
  if (rc == 0) rc = WriteStoragePage(c, e->data(), e->page);
  if (rc == 0) rc = WriteStoragePage(c, last->data(), last->page);
  slot = uint32_t(c.journalIndexPages.size() - 1) * perPage;
  return rc == 0 ? store(e, 0) : rc;
}

// ---------------------------------------------------------------- recovery

namespace {

// Applies one page that a committed transaction listed. Pages that fit none
// of the cases (stale numbers, pages already completed) are left as they are.
int32_t recoverListedPage(StorageContext& c, uint32_t listed, std::vector<uint8_t>& page) {
  if (listed < 2 || listed >= c.pageCount || IsMapPageIndex(listed, c.pageSize)) return 0;
  int32_t rc = ReadStoragePage(c, page.data(), listed);
  if (rc != 0) return rc;
  uint8_t* d = page.data();
  uint16_t type = loadLE16(d + phType), pending = loadLE16(d + phPendingType);
  uint32_t own = loadLE32(d + phOwnIndex);
  if (type == ptFree && own != listed) return 0;
  if (type == ptFree || (pending == kPendingFree && own == listed)) {
    rc = SetPageType(c, listed, ptFree, false);
    return rc == 0 ? WriteZeroPage(c, listed) : rc;
  }
  if (pending != type || type >= ptTransactionList || type == ptHeader || type == c.pageShift) return 0;
  if (own == listed) {
    storeLE16(d + phPendingType, 0);
    rc = SetPageType(c, listed, type, false);
    return rc == 0 ? WriteStoragePage(c, d, listed) : rc;
  }
  if (own < 2 || own >= c.pageCount || IsMapPageIndex(own, c.pageSize)) return 0;
  storeLE16(d + phPendingType, 0);
  rc = SetPageType(c, own, type, false);
  if (rc == 0) rc = WriteStoragePage(c, d, own);
  if (rc == 0) rc = WriteZeroPage(c, listed);
  if (rc == 0) rc = SetPageType(c, listed, ptFree, false);
  return rc;
}

// A page that the index or a list may name: in range, carrying its own
// number and the expected type (and, for list pages, the map's word for it).
int32_t readJournalPage(StorageContext& c, uint32_t number, uint16_t type, std::vector<uint8_t>& page, bool& valid) {
  valid = false;
  if (number < 2 || number >= c.pageCount || IsMapPageIndex(number, c.pageSize)) return 0;
  if (type == ptTransactionList) {
    uint16_t mapType = 0;
    int32_t rc = GetPageType(c, number, mapType);
    if (rc != 0 || mapType != ptTransactionList) return rc;
  }
  int32_t rc = ReadStoragePage(c, page.data(), number);
  if (rc != 0) return rc;
  valid = loadLE32(page.data() + phOwnIndex) == number &&
          (type == ptTransactionList || loadLE16(page.data() + phType) == type);
  return 0;
}

int32_t freeJournalPage(StorageContext& c, uint32_t number) {
  int32_t rc = SetPageType(c, number, ptFree, false);
  return rc == 0 ? WriteZeroPage(c, number) : rc;
}

int32_t recoverFromIndex(StorageContext& c) {
  Lock g(c.mapLock);
  int32_t rc = EnsurePageMapScanned(c);
  if (rc != 0) return rc;
  std::vector<uint8_t> index(c.pageSize), list(c.pageSize), page(c.pageSize);
  std::set<uint32_t> seen;
  const uint32_t perIndex = pairsPerIndexPage(c), perList = listNumbersPerPage(c);
  for (uint32_t indexPage = c.headerU32(hoFirstJournalIndex); indexPage != 0 && seen.insert(indexPage).second;) {
    bool valid = false;
    rc = readJournalPage(c, indexPage, ptJournalIndex, index, valid);
    if (rc != 0 || !valid) break;
    for (uint32_t j = 0; j < perIndex && rc == 0; ++j) {
      uint32_t previous = 0;
      for (uint32_t listPage = loadLE32(index.data() + IndexPairOffset(j) + ipFirstListPage);
           listPage != 0 && seen.insert(listPage).second && rc == 0;) {
        rc = readJournalPage(c, listPage, ptTransactionList, list, valid);
        if (rc != 0 || !valid || loadLE32(list.data() + phPrevious) != previous) break;
        for (uint32_t n = 0; n < perList && rc == 0; ++n) {
          uint32_t listed = loadLE32(list.data() + kListNumbersOffset + 4 * n);
          if (listed == 0) break;
          rc = recoverListedPage(c, listed, page);
        }
        if (rc == 0) rc = freeJournalPage(c, listPage);
        previous = listPage;
        listPage = loadLE32(list.data() + phNext);
      }
    }
    if (rc != 0) break;
    uint32_t next = loadLE32(index.data() + phLink);
    rc = freeJournalPage(c, indexPage);
    if (rc != 0) break;
    indexPage = next;
  }
  // Journal pages that no index names any more (a commit that never reached
  // its commit point) are free now that no transaction is open, and so are
  // the shadow copies of such a commit (typed in the map, pending their type
  // and carrying the number of their home page) and the pages it made
  // (pending their type and carrying their own number): every page of a
  // committed transaction lost its pending type above or in its commit.
  const uint32_t half = c.entriesPerMapPage();
  for (uint32_t m = 0; rc == 0 && m < c.mapPagesScanned; ++m) {
    for (uint32_t i = 1; i < half && rc == 0; ++i) {
      uint32_t number = m * half + i;
      if (number >= c.areaEnd) break;
      uint16_t type = 0;
      rc = GetPageType(c, number, type);
      if (rc != 0 || type == ptFree || number < 2) continue;
      if (type == ptTransactionList || type == ptJournalIndex) {
        rc = SetPageType(c, number, ptFree, false);
        continue;
      }
      rc = ReadStoragePage(c, page.data(), number);
      if (rc != 0) continue;
      uint16_t found = loadLE16(page.data() + phType), pending = loadLE16(page.data() + phPendingType);
      uint32_t home = loadLE32(page.data() + phOwnIndex);
      if (found == ptFree && home == number) {
        rc = SetPageType(c, number, ptFree, false);
        continue;
      }
      if (found != type) continue;
      if (pending == kPendingFree && home == number) {
        storeLE16(page.data() + phPendingType, 0);
        rc = WriteStoragePage(c, page.data(), number);
        continue;
      }
      if (pending != type) continue;
      if (home == number) {
        rc = freeJournalPage(c, number);
        continue;
      }
      if (home < 2 || home >= c.pageCount || IsMapPageIndex(home, c.pageSize)) continue;
      uint16_t homeType = 0;
      rc = GetPageType(c, home, homeType);
      if (rc == 0 && (homeType == type || homeType == ptFree)) rc = freeJournalPage(c, number);
    }
  }
  keepFirstFailure(rc, FlushPageMap(c));
  c.setHeaderU32(hoFirstJournalIndex, 0);
  return rc;
}

struct OldJournal {
  std::unique_ptr<HostFile> file;
  uint32_t slots = 0;
  std::vector<uint32_t> committed;
};

// The ids of slot 0 and every slot up to the end mark, checked before any
// page is touched: a journal that does not parse is left as it is.
int32_t walkOldJournal(StorageContext& c, OldJournal& j, bool apply, bool& valid) {
  valid = false;
  std::vector<uint8_t> slot(c.pageSize), page(c.pageSize);
  for (uint32_t s = 1; s < j.slots; ++s) {
    int32_t rc = ReadJournalSlot(c, j.file.get(), slot.data(), s);
    if (rc != 0) return apply ? rc : 0;
    uint8_t* d = slot.data();
    uint32_t own = loadLE32(d + phOwnIndex);
    uint32_t slotPage = c.pageCount - 1 - s;
    if (own == 0 || (c.fixedSize && own == slotPage)) break;
    uint32_t id = loadLE32(d + phLink);
    bool replay = id != 0 && std::find(j.committed.begin(), j.committed.end(), id) != j.committed.end();
    uint16_t type = loadLE16(d + phType);
    if (replay && (type == ptOldJournalFree || type == ptOldJournalPages)) {
      for (uint32_t off = kOldJournalNumbersOffset; off + 4 <= c.pageSize; off += 4) {
        uint32_t number = loadLE32(d + off);
        if (number == 0) break;
        if (number < 2 || number >= c.pageCount) return 0;
        if (!apply) continue;
        if (type == ptOldJournalFree) {
          rc = WriteZeroPage(c, number);
          if (rc == 0) rc = SetPageType(c, number, ptFree, false);
        } else {
          rc = ReadStoragePage(c, page.data(), number);
          if (rc == 0) rc = SetPageType(c, number, loadLE16(page.data()), false);
          storeLE32(page.data() + phLink, 0);
          if (rc == 0) rc = WriteStoragePage(c, page.data(), number);
        }
        if (rc != 0) return rc;
      }
    } else if (replay) {
      if (own < 2 || own >= c.pageCount) return 0;
      if (apply) {
        storeLE32(d + phLink, 0);
        rc = SetPageType(c, own, type, false);
        if (rc == 0) rc = WriteStoragePage(c, d, own);
        if (rc != 0) return rc;
      }
    }
    if (apply && c.fixedSize) {
      std::vector<uint8_t> zero(c.pageSize, 0);
      rc = WriteStoragePage(c, zero.data(), slotPage);
      if (rc != 0) return rc;
    }
  }
  valid = true;
  return 0;
}

}  // namespace

int32_t ReplayJournalFile(StorageContext& c) {
  OldJournal j;
  std::u16string name;
  if (c.fixedSize) {
    j.slots = c.pageCount;
  } else {
    name = c.journalName.empty() ? VaultJournalFileName(c.hostName) : c.journalName;
    if (!c.fileSystem->exists(name)) return 0;
    bool readOnly = false;
    if (c.fileSystem->open(name, readOnly, true, j.file) != 0 || readOnly) return 0;
    uint64_t size = 0;
    if (j.file->getSize(size) != 0 || size == 0 || size % c.pageSize != 0) {
      (void)j.file->close();  // nothing to replay: the file was only looked at
      return 0;
    }
    j.slots = uint32_t(std::min<uint64_t>(size / c.pageSize, 0xFFFFFFFF));
  }
  std::vector<uint8_t> slot0(c.pageSize);
  if (j.slots == 0 || ReadJournalSlot(c, j.file.get(), slot0.data(), 0) != 0) {
    if (j.file) (void)j.file->close();  // nothing to replay: the file was only read
    return 0;
  }
  uint32_t last = 0;
  for (uint32_t off = kOldJournalIdsOffset; off + 4 <= c.pageSize; off += 4)
    if (loadLE32(slot0.data() + off) != 0) last = off;
  for (uint32_t off = kOldJournalIdsOffset; off <= last; off += 4)
    if (uint32_t id = loadLE32(slot0.data() + off)) j.committed.push_back(id);

  Lock g(c.mapLock);
  int32_t rc = EnsurePageMapScanned(c);
  bool valid = false;
  if (rc == 0) rc = walkOldJournal(c, j, false, valid);
  if (rc != 0 || !valid) {
    if (j.file) (void)j.file->close();  // only read so far
    return rc;
  }
  rc = walkOldJournal(c, j, true, valid);
  keepFirstFailure(rc, FlushPageMap(c));
  if (rc != 0) {
    if (j.file) (void)j.file->close();  // rc is the result; the journal stays for the next open
    return rc;
  }
  if (c.fixedSize) {
    std::vector<uint8_t> zero(c.pageSize, 0);
    return WriteStoragePage(c, zero.data(), c.pageCount - 1);
  }
  rc = j.file->setSize(0);
  keepFirstFailure(rc, j.file->close());
  if (rc == 0) rc = c.fileSystem->remove(name);
  return rc;
}

int32_t RecoverStorage(StorageContext& c) {
  int32_t rc = (c.headerU32(hoFlags) & hfJournalIndex) && c.headerU32(hoFirstJournalIndex) != 0
                   ? recoverFromIndex(c)
                   : ReplayJournalFile(c);
  c.setHeaderU16(hoTransactionsFlag, 0);
  if (rc == 0) rc = WriteHeaderPage(c);
  return rc;
}

}  // namespace mv
