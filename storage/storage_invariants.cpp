/*
 * Compares the overlapping records an open storage keeps about its pages and reports each
 * disagreement as text that begins with the invariant's number. FindStorageInvariantViolations
 * takes the transaction lock and then the map lock, lists the cache's entries once and hands that
 * list to the cache and transaction checks, while the map check needs only counters. All three
 * append to one Findings, whose contents become the result. A check goes on after most mismatches,
 * so a single fault can show up under several numbers.
 */
#include "storage/storage_invariants.h"

#include <algorithm>
#include <mutex>
#include <numeric>
#include <set>

#include "storage/container_format.h"

namespace mv {

namespace {

using Lock = StorageLock;

// Keeps the findings in the order they are made. The number always comes first, followed by a
// space when a page is named and by a colon otherwise; the tests recognise a finding by that
// prefix.
class Findings {
public:
  void add(const char* number, uint32_t page, const std::string& what) {
    found_.push_back(std::string(number) + " page " + std::to_string(page) + ": " + what);
  }
  void add(const char* number, const std::string& what) { found_.push_back(std::string(number) + ": " + what); }
  std::vector<std::string> take() { return std::move(found_); }

private:
  std::vector<std::string> found_;
};

// Looks at each entry by itself first and counts buffers and list flags on the way, then holds
// those counts against bufferCount and against a walk of the list.
void checkCache(const StorageContext& c, const std::vector<PageCacheEntry*>& entries, Findings& f)
    MV_REQUIRES(c.mapLock) {
  uint32_t owning = 0;
  size_t flaggedInLru = 0;
  for (PageCacheEntry* e : entries) {
    // The index is searched by the number the entry bears now, so an entry renumbered after its
    // insertion shows up here.
    if (c.cacheIndex.find(e->page) != e) f.add("C1", e->page, "not found under its own page number");
    if (e->page >= c.pageCount) f.add("C1", e->page, "beyond the page count " + std::to_string(c.pageCount));
    if (e->has(cfInLru)) ++flaggedInLru;
    if (e->has(cfInLru) && e->refs > 0) f.add("C3", e->page, "least recently used while pinned");
    if (e->has(cfInLru) && !e->buffer) f.add("C3", e->page, "least recently used without a buffer");
    // The flag and the pointer state the same fact twice, so both must be set or both clear.
    if (e->has(cfOwnsBuffer) != bool(e->buffer)) f.add("C4", e->page, "buffer and its flag disagree");
    if (e->has(cfOwnsBuffer)) ++owning;
    if (e->refs == 0 && !e->buffer && !e->transaction) f.add("C5", e->page, "kept with no pin, buffer or transaction");
    if (e->refs < 0) f.add("C7", e->page, "pinned " + std::to_string(e->refs) + " times");
    if (e->has(cfDirty) && !e->buffer) f.add("C8", e->page, "changed without a buffer");
  }
  if (owning != c.bufferCount)
    f.add("C4", "buffer count " + std::to_string(c.bufferCount) + ", buffers " + std::to_string(owning));

  // C2: the least-recently-used list, both ways.
  size_t listed = 0;
  const PageCacheEntry* previous = nullptr;
  // previous trails one step behind: it is null at the head, whose link back must be null, and
  // after the loop it is the last entry, or null for an empty list, which lruTail has to equal.
  for (const PageCacheEntry* e = c.lruHead; e; previous = e, e = e->lruNext) {
    // Bounds the walk. With 8 cached entries the ninth step ends it, and the return also leaves
    // out the changed map pages below.
    if (++listed > entries.size()) {
      f.add("C2", "the least-recently-used list runs in a loop");
      return;
    }
    if (e->lruPrev != previous) f.add("C2", e->page, "its link back is wrong");
    if (!e->has(cfInLru)) f.add("C2", e->page, "listed as least recently used without its flag");
    if (c.cacheIndex.find(e->page) != e) f.add("C2", e->page, "listed as least recently used but not cached");
  }
  if (c.lruTail != previous) f.add("C2", "the list's tail is not its last entry");
  // Catches entries that carry the flag but were not met on the walk, which by itself sees only
  // the opposite case.
  if (listed != flaggedInLru)
    f.add("C2", std::to_string(flaggedInLru) + " entries flagged, " + std::to_string(listed) + " listed");

  for (const PageCacheEntry* e : c.changedMapPages) {
    if (c.cacheIndex.find(e->page) != e) f.add("C6", e->page, "a changed map page that is not cached");
    if (!IsMapPageIndex(e->page, c.pageSize)) f.add("C6", e->page, "a changed map page at no map page's place");
  }
}

void checkMap(const StorageContext& c, Findings& f) MV_REQUIRES(c.mapLock) {
  if (c.mapFreeCounts.size() != c.mapPagesScanned)
    f.add("M1", std::to_string(c.mapFreeCounts.size()) + " free counts for " + std::to_string(c.mapPagesScanned) +
                    " map pages scanned");
  // accumulate adds in the type of its start value, so a 64-bit zero keeps a large sum from
  // wrapping round to a matching total.
  const uint64_t sum = std::accumulate(c.mapFreeCounts.begin(), c.mapFreeCounts.end(), uint64_t(0));
  if (sum != c.freeTotal)
    f.add("M1", "free total " + std::to_string(c.freeTotal) + ", counts add to " + std::to_string(sum));
  // 0xFFFFFFFF is what a reset leaves while the end is not known, so it is not compared. An end
  // equal to the page count is allowed: a format sets both to 3.
  if (c.areaEnd != 0xFFFFFFFF && c.areaEnd > c.pageCount)
    f.add("M2", "area end " + std::to_string(c.areaEnd) + " beyond the page count " + std::to_string(c.pageCount));
}

// Checks membership from both sides: the chains are walked and their entries collected, then the
// cached entries are searched for any that name a transaction without having been met. A walk
// alone could not notice an entry that fell out of its chain.
void checkTransactions(const StorageContext& c, const std::vector<PageCacheEntry*>& entries, Findings& f)
    MV_REQUIRES(c.transactionsLock, c.mapLock) {
  std::set<const PageCacheEntry*> chained;
  for (const StorageTransaction* t : c.activeTransactions) {
    int32_t length = 0;
    const PageCacheEntry* previous = nullptr;
    for (const PageCacheEntry* e = t->chainHead; e; previous = e, e = e->chainNext) {
      if (++length > int32_t(entries.size())) {
        f.add("T1", "the chain of transaction " + std::to_string(t->id) + " runs in a loop");
        break;
      }
      if (e->chainPrev != previous) f.add("T1", e->page, "its link back in its transaction's chain is wrong");
      if (e->transaction != t) f.add("T1", e->page, "in the chain of a transaction it does not name");
      if (!e->has(cfInTransaction)) f.add("T1", e->page, "in a transaction's chain without its flag");
      chained.insert(e);
    }
    if (length != t->pageCount)
      f.add("T1", "transaction " + std::to_string(t->id) + " counts " + std::to_string(t->pageCount) + " pages, " +
                      std::to_string(length) + " chained");
    // With 5 pages reserved and 2 of them for lists, a cursor from 0 to 2 passes and 3 is
    // reported.
    if (!(t->reservedCursor <= t->reservedLists && t->reservedLists <= t->reserved.size()))
      f.add("T4", "transaction " + std::to_string(t->id) + " reserves " + std::to_string(t->reserved.size()) +
                      " pages, " + std::to_string(t->reservedLists) + " for lists, " +
                      std::to_string(t->reservedCursor) + " used");
  }
  for (const PageCacheEntry* e : entries) {
    if (e->transaction && !chained.count(e)) f.add("T2", e->page, "names a transaction whose chain does not hold it");
    if (!e->transaction && e->has(cfInTransaction)) f.add("T2", e->page, "flagged in a transaction it does not name");
    if (e->shadow != 0) {
      if (!e->transaction) f.add("T3", e->page, "a shadow outside a transaction");
      // Zero means no shadow. Otherwise it must be a different page, inside the storage, and not
      // at a place set aside for a map page.
      if (e->shadow == e->page || e->shadow >= c.pageCount || IsMapPageIndex(e->shadow, c.pageSize))
        f.add("T3", e->page, "shadow " + std::to_string(e->shadow) + " is no page a copy may take");
    }
  }
  const bool journal = c.UseTransactions && !c.readOnly;
  if (!journal && !c.journalIndexPages.empty()) f.add("T5", "journal index pages without the journal");
  // Without journal index pages this is 0, and the header must then name 0 as well.
  const uint32_t first = c.journalIndexPages.empty() ? 0 : c.journalIndexPages.front()->page;
  if (journal && c.headerU32(hoFirstJournalIndex) != first)
    f.add("T5", "the header names journal index page " + std::to_string(c.headerU32(hoFirstJournalIndex)) +
                    ", the first is " + std::to_string(first));
  for (const PageCacheEntry* e : c.journalIndexPages) {
    if (c.cacheIndex.find(e->page) != e) f.add("T5", e->page, "a journal index page that is not cached");
    if (e->refs <= 0) f.add("T5", e->page, "a journal index page that is not pinned");
    if (e->buffer && PageType(e->buffer.get()) != ptJournalIndex)
      f.add("T5", e->page, "a journal index page of another type");
  }
}

}  // namespace

std::vector<std::string> FindStorageInvariantViolations(StorageContext& context) {
  if (!context.open) return {};
  // Both locks are held before the entries are listed, so the list matches the state that all
  // three checks read.
  Lock transactions(context.transactionsLock);
  Lock map(context.mapLock);
  const std::vector<PageCacheEntry*> entries = context.cacheIndex.entries();
  Findings found;
  checkCache(context, entries, found);
  checkMap(context, found);
  checkTransactions(context, entries, found);
  return found.take();
}

}  // namespace mv
