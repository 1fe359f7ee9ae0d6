#pragma once
// The page store: single pages read and written at their place in the host
// file (byte order converted, payload enciphered where asked), the page map
// (free pages found, allocated, freed; the storage grown when full) and the
// cache of page buffers in least-recently-used order. Every call returns 0,
// an engine code or a host system error code.

#include <cstdint>
#include <vector>

#include "storage/storage_context.h"

namespace mv {

constexpr int32_t kAnyPageType = -1;
constexpr uint32_t kAnyOwner = 0xFFFFFFFF;

// Page input and output.
[[nodiscard]] int32_t ReadStoragePage(StorageContext& context, uint8_t* buffer, uint32_t page);
[[nodiscard]] int32_t WriteStoragePage(StorageContext& context, const uint8_t* buffer, uint32_t page);
// Reads count pages from the page on as the host file holds them (no byte
// order converted, nothing deciphered), beside other readers where the host
// file lets it: the I/O lock is held only while writes is taken, the count of
// page writes before the read. The bytes hold while that count stays the
// same; a caller checks it before it uses them. With readAhead the read goes
// through the host file's read-ahead when no other reader is inside it, else
// straight from the file (a reader never waits for another's read).
[[nodiscard]] int32_t ReadHostPages(StorageContext& context, uint8_t* buffer, uint32_t page, uint32_t count,
                                    uint64_t& writes, bool readAhead = false);
// Pages of the host file that this thread read in one run, kept for the
// reads that follow (a record's open, its page index and its first data pages
// lie in a row): as ReadHostPages gives them. They hold only for the host
// file they came from (its serial) while its count of page writes has not
// moved; a caller checks the count under mapLock before it uses them, as
// after a read of its own. The next run read replaces them.
struct HostRun {
  std::vector<uint8_t> bytes;
  uint64_t serial = 0;  // 0: nothing kept
  uint32_t from = 0;
  uint32_t span = 0;
  uint64_t writes = 0;
};
HostRun& ThisThreadHostRun();
// A new serial for the host file just opened for the context.
void NoteHostFileOpened(StorageContext& context);
// Reads span pages from page on into this thread's run (room for at least
// room pages). On failure nothing is kept.
[[nodiscard]] int32_t ReadHostRun(StorageContext& context, uint32_t page, uint32_t span, uint32_t room);
// The bytes of the pages from page on (count of them) in this thread's run,
// or null; writes: the count of page writes they hold for.
const uint8_t* HostRunPages(const StorageContext& context, uint32_t page, uint32_t count, uint64_t& writes);
// How many pages from page on this thread's run holds (0: not page).
uint32_t HostRunPagesFrom(const StorageContext& context, uint32_t page);
// Reads count pages from page on (an object's first header page) into this
// thread's run unless the cache holds that page or the run does: a miss of
// a page among them then takes it from there instead of the host file. Only
// a hint.
void ReadAheadHostRun(StorageContext& context, uint32_t page, uint32_t count);
[[nodiscard]] int32_t ReadJournalSlot(StorageContext& context, HostFile* journal, uint8_t* buffer, uint32_t slot);
bool IsEncryptedPage(StorageContext& context, const uint8_t* page, bool onDisk);
// Writes the header page (page 1) from the context's header buffer.
[[nodiscard]] int32_t WriteHeaderPage(StorageContext& context);

// Page map.
bool IsFreePageType(const StorageContext& context, uint16_t type);
[[nodiscard]] int32_t ScanPageMap(StorageContext& context, bool scanAll, uint32_t upTo);
[[nodiscard]] int32_t EnsurePageMapScanned(StorageContext& context);
[[nodiscard]] int32_t GetPageType(StorageContext& context, uint32_t page, uint16_t& type);
[[nodiscard]] int32_t SetPageType(StorageContext& context, uint32_t page, uint16_t type, bool force);
[[nodiscard]] int32_t IsPageFree(StorageContext& context, uint32_t page, bool& free);
[[nodiscard]] int32_t FindLowestFreePage(StorageContext& context, uint32_t& page);
[[nodiscard]] int32_t FindHighestFreePage(StorageContext& context, uint32_t below, uint32_t& page);
[[nodiscard]] int32_t TakeFreePage(StorageContext& context, uint32_t& page);
[[nodiscard]] int32_t FlushPageMap(StorageContext& context);
[[nodiscard]] int32_t CheckStorageGrowth(StorageContext& context, uint32_t pagesWanted, bool noReserve);
[[nodiscard]] int32_t AllocatePages(StorageContext& context, uint16_t type, uint32_t& page, const uint8_t* content,
                                    bool noReserve);

// Cache.
[[nodiscard]] int32_t GetCachePage(StorageContext& context, uint32_t page, PageCacheEntry*& entry, bool load,
                                   StorageTransaction* transaction);
[[nodiscard]] int32_t GetStoragePage(StorageContext& context, uint32_t page, int32_t expectedType,
                                     PageCacheEntry*& entry, bool load, bool makeBuffer, uint32_t owner,
                                     StorageTransaction* transaction);
// Reads those of the pages that are not cached into the cache, as
// GetStoragePage would one by one, with one host read for each run of pages
// that lie close together; at most a quarter of the cache's room is taken.
// Only a hint: pages it cannot read are left for the reads that need them.
void PrefetchStoragePages(StorageContext& context, std::vector<uint32_t>& pages);
// Whether the cache holds the page (a hint: it may leave at once).
bool IsStoragePageCached(StorageContext& context, uint32_t page);
[[nodiscard]] int32_t NewStoragePage(StorageContext& context, uint16_t type, PageCacheEntry*& entry,
                                     StorageTransaction* transaction);
[[nodiscard]] int32_t MarkPageModified(StorageContext& context, PageCacheEntry* entry, StorageTransaction* transaction);
void ReleaseStoragePage(StorageContext& context, PageCacheEntry* entry, int32_t& result);
[[nodiscard]] int32_t FreeStoragePage(StorageContext& context, PageCacheEntry* entry, StorageTransaction* transaction);
[[nodiscard]] int32_t FreePageChain(StorageContext& context, uint32_t firstPage, uint16_t type, uint32_t owner,
                                    StorageTransaction* transaction);
[[nodiscard]] int32_t WriteCachePage(StorageContext& context, PageCacheEntry* entry);
// Writes a cached page now when it is changed and may leave before the commit
// (as an eviction would); nothing when it is not cached.
[[nodiscard]] int32_t WritePageEarly(StorageContext& context, uint32_t page);
[[nodiscard]] int32_t EvictCachePages(StorageContext& context);
[[nodiscard]] int32_t FlushPageCache(StorageContext& context);
void AddToLru(StorageContext& context, PageCacheEntry* entry) MV_REQUIRES(context.mapLock);
void RemoveFromLru(StorageContext& context, PageCacheEntry* entry) MV_REQUIRES(context.mapLock);
// Drops an unpinned entry that holds nothing worth keeping (no buffer, no
// transaction) from the index; an unpinned entry with a buffer joins the
// least-recently-used list.
void SettleCacheEntry(StorageContext& context, PageCacheEntry* entry) MV_REQUIRES(context.mapLock);
void DestroyCacheEntry(StorageContext& context, PageCacheEntry* entry) MV_REQUIRES(context.mapLock);
// Destroys every entry (close, failed open).
void DestroyAllCacheEntries(StorageContext& context);

// Sets bit 0 of the header flags and writes the header page, unless the
// storage is closed or read-only. Every -3 of the engine goes through it.
[[nodiscard]] int32_t MarkStorageCorrupted(StorageContext& context);
[[nodiscard]] inline int32_t Corrupted(StorageContext& context) {
  // -3 is the result; a flag that cannot be written is found again later.
  (void)MarkStorageCorrupted(context);
  return -3;
}

// A zero page carrying its own index, written at its place.
[[nodiscard]] int32_t WriteZeroPage(StorageContext& context, uint32_t page);

// Flushes the host file's buffers.
[[nodiscard]] int32_t FlushHostFile(StorageContext& context);

// While it lives (when on), the host file may hold page writes back and pass
// them on together; end (or the destructor, quietly) passes them on.
class HostWriteBatch {
public:
  HostWriteBatch(StorageContext& context, bool on);
  // Quietly: code that needs the result calls end().
  ~HostWriteBatch() { (void)end(); }
  HostWriteBatch(const HostWriteBatch&) = delete;
  HostWriteBatch& operator=(const HostWriteBatch&) = delete;
  // The first failure of the writes held back.
  [[nodiscard]] int32_t end();

 private:
  StorageContext& context_;
  HostFile* file_ = nullptr;
};

}  // namespace mv

namespace mv {
inline bool TransactionsInUse(const StorageContext& context) { return context.UseTransactions && !context.readOnly; }
}  // namespace mv
