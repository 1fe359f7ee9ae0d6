/*
 * Moves storage pages between the host file and the page cache, and keeps the page map that tells
 * which pages are free. A caller pins a page with GetStoragePage or NewStoragePage, reports
 * changes through MarkPageModified and lets go with ReleaseStoragePage, which may evict other
 * pages. Reads are deciphered and then byte-swapped; writes take the reverse order. mapLock guards
 * the cache index, the recency list and the map counters and may be taken again by its holder;
 * ioLock guards the host file and the header, and is taken inside mapLock. Changed map pages stay
 * in the cache until FlushPageMap or an eviction writes them.
 */
#include "storage/page_store.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "storage/byte_order.h"
#include "storage/page_format.h"
#include "storage/result_codes.h"
#include "storage/storage_object.h"
#include "storage/storage_transaction.h"

namespace mv {

using Lock = StorageLock;

// Cache entries are dropped without being written, so changes that matter have to be flushed
// before the context goes away.
StorageContext::~StorageContext() {
  DestroyAllCacheEntries(*this);
  FreeRootObjects(*this);
}

uint16_t StorageContext::headerU16(uint32_t off) const { return loadLE16(header.data() + off); }
uint32_t StorageContext::headerU32(uint32_t off) const { return loadLE32(header.data() + off); }
// Fields change under the I/O lock, which a header write holds while the
// page is copied out.
void StorageContext::setHeaderU16(uint32_t off, uint16_t v) {
  Lock io(ioLock);
  storeLE16(header.data() + off, v);
}
void StorageContext::setHeaderU32(uint32_t off, uint32_t v) {
  Lock io(ioLock);
  storeLE32(header.data() + off, v);
}

// ---------------------------------------------------------------- page I/O

namespace {

// Works in place on the payload behind the page header. Custom mode calls the user's handlers, and
// the other modes go through context.pageCipher; when the needed one is not set, the data stays as
// it was and the caller gets vrNoEncryptionHandlers.
int32_t cipherPayload(StorageContext& c, const CipherSlot& slot, bool encrypt, uint8_t* data, uint32_t pageIndex) {
  if (slot.mode == ecCustom256) {
    auto& handler = encrypt ? c.cipherHandlers.encrypt : c.cipherHandlers.decrypt;
    if (!handler) return vrNoEncryptionHandlers;
    return handler(c.cipherHandlers.user, slot.key.data(), uint32_t(slot.key.size()), data, c.payloadSize,
                   c.pageSize, pageIndex);
  }
  if (!c.pageCipher) return vrNoEncryptionHandlers;
  return c.pageCipher(c, slot, encrypt, data, c.payloadSize, c.pageSize, pageIndex);
}

// The page number is widened before the multiplication: page 2,000,000 of 4096 bytes starts at
// 8,192,000,000, which does not fit in 32 bits. startOffset counts pages in front of page 0.
uint64_t bytePosition(const StorageContext& c, uint32_t page) {
  return (uint64_t(page) + c.startOffset) * c.pageSize;
}

}  // namespace

// The decision rests on header fields that are never enciphered, so it can be made before
// deciphering. A page from disk is judged by the read slot and in disk byte order, a page from the
// cache by the write slot and in engine order. Map pages are recognised by their first word, which
// is the page shift.
bool IsEncryptedPage(StorageContext& context, const uint8_t* page, bool onDisk) {
  const CipherSlot& slot = onDisk ? context.readSlot : context.writeSlot;
  if (slot.mode == ecNoEncryption) return false;
  bool swap = onDisk && context.bigEndian;
  uint16_t type = swap ? loadBE16(page) : loadLE16(page);
  if (type == ptFree || type == ptHeader || type == context.pageShift || type == ptRootStream ||
      type >= ptTransactionList)
    return false;
  if (type == ptObjectHeader) {
    uint32_t owner = swap ? loadBE32(page + phOwner) : loadLE32(page + phOwner);
    // Object headers with owner 0 or 1 stay readable without a key; those of higher owners are
    // enciphered.
    return owner > 1;
  }
  return true;
}

namespace {

// A page as read from the host file made as the engine keeps it: payload
// deciphered, byte order converted.
int32_t decodeReadPage(StorageContext& context, uint8_t* buffer) {
  int32_t rc = 0;
  if (IsEncryptedPage(context, buffer, true)) {
    // The failure is only noted here: the page is still deciphered and converted, and
    // vrInvalidPassword wins over a cipher error.
    if (!context.passwordAccepted) rc = vrInvalidPassword;
    // The cipher gets the index stored in the page, not the place it was read from. A page written
    // to a shadow keeps its own index there and so deciphers the same way.
    uint32_t own = context.bigEndian ? loadBE32(buffer + phOwnIndex) : loadLE32(buffer + phOwnIndex);
    int32_t ciphered = cipherPayload(context, context.readSlot, false, buffer + kPageHeaderSize, own);
    if (rc == 0) rc = ciphered;
  }
  if (context.bigEndian) ConvertPageByteOrder(buffer, context.pageSize, false);
  return rc;
}

}  // namespace

int32_t ReadStoragePage(StorageContext& context, uint8_t* buffer, uint32_t page) {
  Lock io(context.ioLock);
  if (!context.hostFile) return vrStorageNotActive;
  // The host file ends at the page count: a page beyond it is a damaged link.
  if (page >= context.pageCount) return Corrupted(context);
  int32_t rc = context.hostFile->read(buffer, context.pageSize, bytePosition(context, page));
  if (rc != 0) return rc;
  return decodeReadPage(context, buffer);
}

// Reads raw pages, neither deciphered nor converted. The caller gets the write count from before
// the read and compares it with context.hostWrites afterwards: equal values mean that no page was
// written meanwhile.
int32_t ReadHostPages(StorageContext& context, uint8_t* buffer, uint32_t page, uint32_t count, uint64_t& writes,
                      bool readAhead) {
  const size_t bytes = size_t(count) * context.pageSize;
  HostFile* file = nullptr;
  {
    Lock io(context.ioLock);
    if (!context.hostFile) return vrStorageNotActive;
    // The sum is formed in 64 bits, so a large page number cannot wrap past the check.
    if (uint64_t(page) + count > context.pageCount) return vrStorageCorrupted;
    // Every write counts itself and writes under the I/O lock: none is under way now.
    writes = context.hostWrites;
    if (!context.hostFile->sharesReads()) return context.hostFile->read(buffer, bytes, bytePosition(context, page));
    // The read runs on this pointer after ioLock is let go, so the file must stay open until it
    // returns.
    file = context.hostFile.get();
  }
  return readAhead ? file->readAheadOrShared(buffer, bytes, bytePosition(context, page))
                   : file->readShared(buffer, bytes, bytePosition(context, page));
}

// Each thread has one run, shared by all storages it works with; the serial in the run tells which
// opened file it came from.
HostRun& ThisThreadHostRun() {
  thread_local HostRun run;
  return run;
}

void NoteHostFileOpened(StorageContext& context) {
  static std::atomic<uint64_t> serials{0};
  // Serials start at 1, which leaves 0 to mean that a run holds nothing. A file opened later gets
  // a new serial, so runs read from an earlier one no longer match.
  context.hostSerial = ++serials;
}

// Reads span pages into this thread's run; room may ask for a larger buffer than this read needs,
// and the buffer never shrinks. The serial is cleared first and set last, so a failed allocation
// or read leaves an empty run, not a half-filled one.
int32_t ReadHostRun(StorageContext& context, uint32_t page, uint32_t span, uint32_t room) {
  HostRun& run = ThisThreadHostRun();
  run.serial = 0;
  const size_t P = context.pageSize;
  try {
    if (run.bytes.size() < std::max(span, room) * P) run.bytes.resize(std::max(span, room) * P);
  } catch (const std::bad_alloc&) {
    return vrOutOfMemory;
  }
  uint64_t writes = 0;
  // Taken before the read: if another file is opened meanwhile, the run carries the old serial and
  // is not used.
  const uint64_t serial = context.hostSerial;
  const int32_t rc = ReadHostPages(context, run.bytes.data(), page, span, writes);
  if (rc != 0) return rc;
  run.serial = serial;
  run.from = page;
  run.span = span;
  run.writes = writes;
  return 0;
}

// The pointer leads into this thread's run and holds until the thread reads its next run. The
// pages are in disk form, and the caller still has to compare writes with context.hostWrites. With
// a run of 8 pages from 100, pages 106 and 107 are served, but three pages from 106 are not.
const uint8_t* HostRunPages(const StorageContext& context, uint32_t page, uint32_t count, uint64_t& writes) {
  const HostRun& run = ThisThreadHostRun();
  if (run.serial == 0 || run.serial != context.hostSerial || page < run.from ||
      uint64_t(page) + count > uint64_t(run.from) + run.span)
    return nullptr;
  writes = run.writes;
  return run.bytes.data() + size_t(page - run.from) * context.pageSize;
}

// Counts the pages the run holds from this one on, itself included: for a run of 8 pages from 100,
// page 106 gives 2.
uint32_t HostRunPagesFrom(const StorageContext& context, uint32_t page) {
  const HostRun& run = ThisThreadHostRun();
  if (run.serial == 0 || run.serial != context.hostSerial || page < run.from || page - run.from >= run.span) return 0;
  return run.span - (page - run.from);
}

// Only a hint: it does nothing for pages 0 and 1, for a page already in the run or the cache, or
// past the end, and a failed read is ignored. mapLock is let go before the read starts.
void ReadAheadHostRun(StorageContext& context, uint32_t page, uint32_t count) {
  uint64_t writes = 0;
  if (page < 2 || HostRunPages(context, page, 1, writes)) return;
  {
    Lock g(context.mapLock);
    if (!context.open || context.cacheIndex.contains(page) || page >= context.pageCount) return;
    count = std::min<uint32_t>(count, context.pageCount - page);
  }
  (void)ReadHostRun(context, page, count, count);
}

namespace {

// The page as it goes to disk, in out: byte order converted, payload enciphered.
int32_t diskForm(StorageContext& context, const uint8_t* buffer, uint8_t* out) {
  std::memcpy(out, buffer, context.pageSize);
  if (context.bigEndian) ConvertPageByteOrder(out, context.pageSize, true);
  if (!IsEncryptedPage(context, buffer, false)) return 0;
  return cipherPayload(context, context.writeSlot, true, out + kPageHeaderSize, loadLE32(buffer + phOwnIndex));
}

}  // namespace

int32_t WriteStoragePage(StorageContext& context, const uint8_t* buffer, uint32_t page) {
  Lock io(context.ioLock);
  if (!context.hostFile) return vrStorageNotActive;
  if (context.readOnly) return vrReadOnlyStorage;
  // Counted before the write and under the same lock, so even a failed write makes earlier
  // unlocked reads and runs count as outdated.
  ++context.hostWrites;
  if (!IsEncryptedPage(context, buffer, false) && !context.bigEndian)
    return context.hostFile->write(buffer, context.pageSize, bytePosition(context, page));
  // One scratch page serves all writes; ioLock, held until the write is done, keeps them apart.
  uint8_t* copy = context.ioScratch.data();
  if (int32_t rc = diskForm(context, buffer, copy)) return rc;
  return context.hostFile->write(copy, context.pageSize, bytePosition(context, page));
}

// A fixed-size storage keeps its journal at its own end, counted backwards: with 1000 pages, slot
// 0 is page 999 and slot 2 is page 997. Otherwise the slots follow each other from the start of
// the separate journal file.
int32_t ReadJournalSlot(StorageContext& context, HostFile* journal, uint8_t* buffer, uint32_t slot) {
  if (context.fixedSize) {
    if (slot >= context.pageCount) return vrStorageCorrupted;
    return ReadStoragePage(context, buffer, context.pageCount - 1 - slot);
  }
  Lock io(context.ioLock);
  if (!journal) return vrInvalidParameter;
  int32_t rc = journal->read(buffer, context.pageSize, uint64_t(slot) * context.pageSize);
  if (rc != 0) return rc;
  if (IsEncryptedPage(context, buffer, true)) {
    if (!context.passwordAccepted) rc = vrInvalidPassword;
    // In the journal file the slot number goes to the cipher, where decodeReadPage passes the
    // index stored in the page.
    int32_t ciphered = cipherPayload(context, context.readSlot, false, buffer + kPageHeaderSize, slot);
    if (rc == 0) rc = ciphered;
  }
  if (context.bigEndian) ConvertPageByteOrder(buffer, context.pageSize, false);
  return rc;
}

int32_t WriteHeaderPage(StorageContext& context) { return WriteStoragePage(context, context.header.data(), 1); }

// Does nothing and answers 0 when the storage is closed or read-only. The flag is added to those
// already set and the header is written at once.
int32_t MarkStorageCorrupted(StorageContext& context) {
  if (!context.open || context.readOnly || context.header.empty()) return 0;
  context.setHeaderU32(hoFlags, context.headerU32(hoFlags) | hfCorrupted);
  return WriteHeaderPage(context);
}

// Only the page's own index is stored; the zero type makes it a free page, which is written
// without enciphering.
int32_t WriteZeroPage(StorageContext& context, uint32_t page) {
  std::vector<uint8_t> zero(context.pageSize, 0);
  storeLE32(zero.data() + phOwnIndex, page);
  return WriteStoragePage(context, zero.data(), page);
}

int32_t FlushHostFile(StorageContext& context) {
  Lock io(context.ioLock);
  if (!context.hostFile) return vrStorageNotActive;
  return context.hostFile->flush();
}

// file_ stays null when batching is off or no file is open, and end() then has nothing to do.
HostWriteBatch::HostWriteBatch(StorageContext& context, bool on) : context_(context) {
  Lock io(context.ioLock);
  if (!on || !context.hostFile) return;
  file_ = context.hostFile.get();
  file_->beginWriteBatch();
}

int32_t HostWriteBatch::end() {
  if (!file_) return 0;
  Lock io(context_.ioLock);
  // Clearing file_ makes a second call harmless. The pointer is only compared with the current
  // host file, so a file closed since the batch began is not touched.
  HostFile* file = std::exchange(file_, nullptr);
  return context_.hostFile.get() == file ? file->endWriteBatch() : 0;
}

// ---------------------------------------------------------------- page map

namespace {

// As upTo in ScanPageMap, this says that no particular map page is wanted.
constexpr uint32_t kNoLimit = 0xFFFFFFFF;

// lowestFree and highestFree are hints for where a search starts. They do not promise that the
// page they name is still free.
void noteFree(StorageContext& c, uint32_t page) MV_REQUIRES(c.mapLock) {
  if (c.lowestFree == 0xFFFFFFFF || page < c.lowestFree) c.lowestFree = page;
  if (page > c.highestFree) c.highestFree = page;
}

// Setting areaEnd also records that the whole map is scanned; until then it is 0xFFFFFFFF. In a
// fixed-size storage the area ends behind the last used page, otherwise at the end of the file.
void setAreaEndFromScan(StorageContext& c) MV_REQUIRES(c.mapLock) { c.areaEnd = c.fixedSize ? c.lastUsedPage + 1 : c.pageCount.load(); }

// Map page n is page n * entriesPerMapPage. It comes back pinned, and a blank one is accepted as
// well; the caller has to release it.
int32_t loadMapPage(StorageContext& c, uint32_t mapNumber, PageCacheEntry*& entry) {
  return GetStoragePage(c, mapNumber * c.entriesPerMapPage(), int32_t(c.pageShift), entry, true, false, kAnyOwner,
                        nullptr);
}

// In a blank map page, whose first word is 0, every entry counts as 0, that is, free. Entry 0 is
// the page shift and describes no page.
uint16_t mapEntry(const PageCacheEntry* e, uint32_t i) {
  const uint8_t* d = e->buffer.get();
  return loadLE16(d) == 0 ? 0 : loadLE16(d + MapEntryOffset(i));
}

}  // namespace

// Pages of the journal types hold nothing of use once transactions are off, so they may then be
// handed out again.
bool IsFreePageType(const StorageContext& context, uint16_t type) {
  return type == ptFree || (type >= ptTransactionList && !TransactionsInUse(context));
}

// Continues where the last scan stopped, one map page a round. With upTo given it stops once that
// map page is counted; without it, at the first free page found or, with scanAll, at the end. With
// 1024-byte pages and 1200 pages in all, the third map page is 1024, and its entries 1 to 175 are
// counted before page 1200 ends the scan.
int32_t ScanPageMap(StorageContext& context, bool scanAll, uint32_t upTo) {
  Lock g(context.mapLock);
  const uint32_t half = context.entriesPerMapPage();
  for (;;) {
    uint32_t mapIndex = context.mapPagesScanned * half;
    if (mapIndex >= context.pageCount) {
      setAreaEndFromScan(context);
      return 0;
    }
    PageCacheEntry* e = nullptr;
    int32_t rc = loadMapPage(context, context.mapPagesScanned, e);
    if (rc != 0) return rc;
    bool blank = loadLE16(e->data()) == 0;
    // In a fixed-size storage a blank map page marks space not used so far: the area ends here,
    // and the map page is not counted as scanned.
    if (blank && context.fixedSize) {
      setAreaEndFromScan(context);
      ReleaseStoragePage(context, e, rc);
      return rc;
    }
    context.lastUsedPage = std::max(context.lastUsedPage, mapIndex);
    uint32_t count = 0;
    bool ended = false;
    for (uint32_t i = 1; i < half; ++i) {
      uint32_t page = mapIndex + i;
      if (page >= context.pageCount) {
        ended = true;
        break;
      }
      if (IsFreePageType(context, mapEntry(e, i))) {
        ++count;
        noteFree(context, page);
      } else {
        context.lastUsedPage = std::max(context.lastUsedPage, page);
      }
    }
    // mapFreeCounts has one element for each scanned map page, so both grow together. They are
    // updated before the release, whose failure then leaves the scan state consistent.
    context.mapFreeCounts.push_back(count);
    context.freeTotal += count;
    ++context.mapPagesScanned;
    ReleaseStoragePage(context, e, rc);
    if (rc != 0) return rc;
    if (ended) {
      setAreaEndFromScan(context);
      return 0;
    }
    if (upTo == kNoLimit ? (!scanAll && context.freeTotal > 0) : context.mapPagesScanned > upTo) return 0;
  }
}

int32_t EnsurePageMapScanned(StorageContext& context) {
  Lock g(context.mapLock);
  if (context.areaEnd != 0xFFFFFFFF) return 0;
  return ScanPageMap(context, true, kNoLimit);
}

namespace {

// Makes sure the map page that describes the page is scanned; -3 when the
// page lies beyond the storage.
int32_t scanForPage(StorageContext& c, uint32_t page, uint32_t& mapNumber) MV_REQUIRES(c.mapLock) {
  mapNumber = page / c.entriesPerMapPage();
  if (mapNumber >= c.mapPagesScanned && c.areaEnd == 0xFFFFFFFF) {
    int32_t rc = ScanPageMap(c, false, mapNumber);
    if (rc != 0) return rc;
  }
  if (mapNumber >= c.mapPagesScanned) return Corrupted(c);
  return 0;
}

}  // namespace

int32_t GetPageType(StorageContext& context, uint32_t page, uint16_t& type) {
  Lock g(context.mapLock);
  type = 0;
  uint32_t m = 0;
  int32_t rc = scanForPage(context, page, m);
  if (rc != 0) return rc;
  PageCacheEntry* e = nullptr;
  rc = loadMapPage(context, m, e);
  if (rc != 0) return rc;
  type = mapEntry(e, page % context.entriesPerMapPage());
  ReleaseStoragePage(context, e, rc);
  return rc;
}

// free is false when the type could not be read, so a failure never looks like a free page.
int32_t IsPageFree(StorageContext& context, uint32_t page, bool& free) {
  uint16_t type = 0;
  int32_t rc = GetPageType(context, page, type);
  free = rc == 0 && IsFreePageType(context, type);
  return rc;
}

// Changes the entry in the cached map page and keeps the free counts, the hints and the area end
// in step. force is for pages just added by growth, whose old entry was never counted. Nothing is
// written here: the map page is queued in changedMapPages.
int32_t SetPageType(StorageContext& context, uint32_t page, uint16_t type, bool force) {
  if (context.readOnly) return vrReadOnlyStorage;
  Lock g(context.mapLock);
  uint32_t m = 0;
  int32_t rc = scanForPage(context, page, m);
  if (rc != 0) return rc;
  PageCacheEntry* e = nullptr;
  rc = loadMapPage(context, m, e);
  if (rc != 0) return rc;
  uint32_t i = page % context.entriesPerMapPage();
  uint16_t old = mapEntry(e, i);
  if (old != type || force) {
    uint8_t* d = e->data();
    // The first change to a blank map page stamps it with the page shift; without that, mapEntry
    // would go on reading all its entries as free.
    if (loadLE16(d) == 0) storeLE16(d, uint16_t(context.pageShift));
    storeLE16(d + MapEntryOffset(i), type);
    if (std::find(context.changedMapPages.begin(), context.changedMapPages.end(), e) == context.changedMapPages.end())
      context.changedMapPages.push_back(e);
    e->flags |= cfModified | cfDirty;
    bool newFree = IsFreePageType(context, type);
    // With force the old state counts as not free: a new free page raises the counts, and a new
    // taken page takes nothing off them.
    bool oldFree = !force && IsFreePageType(context, old);
    // A fixed-size storage's area ends after its last used page: keep that
    // end in step with pages taken beyond it, so growth never reuses them.
    if (!newFree && context.fixedSize && page > context.lastUsedPage) {
      context.lastUsedPage = page;
      if (context.areaEnd != 0xFFFFFFFF && context.areaEnd <= page) context.areaEnd = page + 1;
    }
    if (newFree && !oldFree) {
      ++context.mapFreeCounts[m];
      ++context.freeTotal;
      noteFree(context, page);
    } else if (!newFree && oldFree && context.mapFreeCounts[m] > 0) {
      --context.mapFreeCounts[m];
      --context.freeTotal;
    }
  }
  ReleaseStoragePage(context, e, rc);
  return rc;
}

// Starts at the lowestFree hint and skips map pages whose count is 0. The page found is not marked
// as taken; the caller does that with SetPageType. vrStorageFull means that nothing is free below
// the area end in the scanned part, which need not be the whole map.
int32_t FindLowestFreePage(StorageContext& context, uint32_t& page) {
  Lock g(context.mapLock);
  const uint32_t half = context.entriesPerMapPage();
  uint32_t start = context.lowestFree == 0xFFFFFFFF ? 0 : context.lowestFree;
  uint32_t limit = std::min<uint64_t>(context.areaEnd, uint64_t(context.mapPagesScanned) * half);
  for (uint32_t m = start / half; m < context.mapPagesScanned && uint64_t(m) * half < limit; ++m) {
    if (context.mapFreeCounts[m] == 0) continue;
    PageCacheEntry* e = nullptr;
    int32_t rc = loadMapPage(context, m, e);
    if (rc != 0) return rc;
    // Only the first map page starts in its middle: for lowestFree 700 and 512 entries, that is
    // map page 1, entry 188. Entry 0 is skipped because it stands for the map page itself.
    uint32_t first = m == start / half ? std::max<uint32_t>(start % half, 1) : 1;
    for (uint32_t i = first; i < half && m * half + i < limit; ++i) {
      if (IsFreePageType(context, mapEntry(e, i))) {
        page = m * half + i;
        context.lowestFree = page + 1;
        ReleaseStoragePage(context, e, rc);
        return rc;
      }
    }
    ReleaseStoragePage(context, e, rc);
    if (rc != 0) return rc;
  }
  return vrStorageFull;
}

// The mirror image of FindLowestFreePage: it walks down from just under below, or from the
// highestFree hint, and leaves the page unmarked too.
int32_t FindHighestFreePage(StorageContext& context, uint32_t below, uint32_t& page) {
  Lock g(context.mapLock);
  const uint32_t half = context.entriesPerMapPage();
  uint32_t top = std::min<uint64_t>(below, uint64_t(context.mapPagesScanned) * half);
  if (context.areaEnd != 0xFFFFFFFF) top = std::min(top, context.areaEnd);
  auto search = [&](uint32_t from, bool& found) MV_REQUIRES(context.mapLock) -> int32_t {
    found = false;
    // Signed and 64 bits wide, because stepping under map page 0 gives -1, which ends the loop.
    for (int64_t p = from; p >= 1;) {
      uint32_t m = uint32_t(p / half);
      if (m >= context.mapPagesScanned || context.mapFreeCounts[m] == 0) {
        // Jumps to the last page of the map page before: from map page 2 with 512 entries to page
        // 1023.
        p = int64_t(m) * half - 1;
        continue;
      }
      PageCacheEntry* e = nullptr;
      int32_t rc = loadMapPage(context, m, e);
      if (rc != 0) return rc;
      for (; p > int64_t(m) * half; --p) {
        if (IsFreePageType(context, mapEntry(e, uint32_t(p % half)))) {
          page = uint32_t(p);
          context.highestFree = page - 1;
          found = true;
          break;
        }
      }
      ReleaseStoragePage(context, e, rc);
      if (rc != 0 || found) return rc;
      p = int64_t(m) * half - 1;
    }
    return 0;
  };
  if (top == 0) return vrStorageFull;
  uint32_t from = (context.highestFree == 0 || context.highestFree >= top) ? top - 1 : context.highestFree;
  bool found = false;
  int32_t rc = search(from, found);
  // The hint may lie under a free page. When the first walk finds nothing although free pages are
  // counted, a second one starts from the very top.
  if (rc == 0 && !found && context.freeTotal > 0 && from != top - 1) rc = search(top - 1, found);
  if (rc != 0) return rc;
  return found ? 0 : vrStorageFull;
}

// A result of 0 with page 0 means that no free page exists and the storage has to grow. The page
// returned is still marked free, so the caller must keep mapLock until it has set the type.
int32_t TakeFreePage(StorageContext& context, uint32_t& page) {
  Lock g(context.mapLock);
  for (;;) {
    page = 0;
    // Each call scans exactly one more map page, so the map is read only as far as the first free
    // page.
    while (context.freeTotal == 0 && context.areaEnd == 0xFFFFFFFF) {
      int32_t rc = ScanPageMap(context, false, context.mapPagesScanned);
      if (rc != 0) return rc;
    }
    if (context.freeTotal == 0) return 0;  // the storage grows
    int32_t rc = FindLowestFreePage(context, page);
    if (rc != vrStorageFull) return rc;
    // Nothing free below the end of the area: loading a map page evicted a
    // page whose shadow took the last free one, or the free pages of a
    // fixed-size storage lie beyond its area. The area grows.
    if (context.areaEnd == 0xFFFFFFFF) {
      rc = ScanPageMap(context, false, context.mapPagesScanned);
      if (rc != 0) return rc;
      continue;
    }
    page = 0;
    return 0;
  }
}

// Walks backwards because written pages are erased from the list on the way. A page that fails
// stays queued for the next flush, and the others are still tried.
int32_t FlushPageMap(StorageContext& context) {
  Lock g(context.mapLock);
  int32_t result = 0;
  for (size_t i = context.changedMapPages.size(); i-- > 0;) {
    PageCacheEntry* e = context.changedMapPages[i];
    if (e->buffer) storeLE16(e->data(), uint16_t(context.pageShift));
    int32_t rc = WriteCachePage(context, e);
    if (rc == 0) {
      e->flags &= uint16_t(~cfModified);
      context.changedMapPages.erase(context.changedMapPages.begin() + ptrdiff_t(i));
    }
    keepFirstFailure(result, rc);
  }
  return result;
}

// Needs areaEnd to be known. With transactions, a fixed-size storage keeps five pages in reserve
// and must end strictly below its limit: of 1000 pages, an area end of 993 allows one more (993 +
// 1 + 5 = 999), while 994 does not. Other storages are bound only by their page limit, where 0
// means none.
int32_t CheckStorageGrowth(StorageContext& context, uint32_t pagesWanted, bool noReserve) {
  uint64_t wanted = uint64_t(context.areaEnd) + pagesWanted;
  if (context.fixedSize) {
    bool transactions = TransactionsInUse(context);
    if (transactions && !noReserve) wanted += 5;
    // A page limit keeps the storage off what follows its area in the image.
    uint32_t limit = context.headerU32(hoPageLimit);
    const uint32_t count = context.pageCount;
    uint64_t pages = limit != 0 && limit < count ? limit : count;
    bool fits = transactions ? wanted < pages : wanted <= pages;
    return fits ? 0 : vrStorageFull;
  }
  uint32_t limit = context.headerU32(hoPageLimit);
  if (limit != 0 && wanted > limit) return vrStorageFull;
  return 0;
}

namespace {

// The pages a growth from `end` by `add` pages writes (a map page on the way
// adds one more; a page limit stops it), written in one go: the first page
// that is not a map page holds content when given, the others are zero pages
// carrying their own index. Returns the pages written, 0 when the write failed
// (the growth then writes page by page).
uint32_t writeGrowth(StorageContext& context, uint32_t end, uint32_t add, uint32_t limit, const uint8_t* content) {
  const uint32_t size = context.pageSize;
  const bool plainForm = !context.bigEndian;  // a zero page is never enciphered
  std::vector<uint8_t> run, zero(plainForm ? 0 : size);
  run.reserve(size_t(add + 2) * size);
  bool placed = false;
  uint32_t n = 0;
  for (; n < add; ++n) {
    const uint32_t i = end + n;
    if (limit != 0 && uint64_t(i) + 1 > limit) break;
    const bool mapPage = IsMapPageIndex(i, size);
    // A map page on the way does not count towards the pages asked for. From page 510 with
    // 1024-byte pages, a growth by 3 writes 510, 511, the map page 512 and 513.
    if (mapPage) ++add;
    run.resize(size_t(n + 1) * size);  // zero-filled
    uint8_t* out = run.data() + size_t(n) * size;
    if (!mapPage && !placed) {
      placed = true;
      if (content) {
        if (diskForm(context, content, out) != 0) return 0;
        continue;
      }
    }
    // Without a byte-order conversion the zero page can be built straight in the run. A map page
    // is left blank here; its entries reach the disk later with the cached map page.
    if (plainForm) {
      if (!mapPage) storeLE32(out + phOwnIndex, i);
      continue;
    }
    std::fill(zero.begin(), zero.end(), 0);
    if (!mapPage) storeLE32(zero.data() + phOwnIndex, i);
    if (diskForm(context, zero.data(), out) != 0) return 0;
  }
  if (n == 0) return 0;
  Lock io(context.ioLock);
  ++context.hostWrites;
  if (!context.hostFile || context.hostFile->write(run.data(), run.size(), bytePosition(context, end)) != 0) return 0;
  return n;
}

}  // namespace

// Hands out one page: a free one if the map has any, else the first new one that is not a map
// page. Growth adds more pages than asked for and enters the rest as free, so that following calls
// need not grow. In a fixed-size storage only areaEnd moves, one usable page at a time.
int32_t AllocatePages(StorageContext& context, uint16_t type, uint32_t& page, const uint8_t* content,
                      bool noReserve) {
  if (context.readOnly) return vrReadOnlyStorage;
  Lock g(context.mapLock);
  page = 0;
  uint32_t found = 0;
  int32_t rc = TakeFreePage(context, found);
  if (rc != 0) return rc;
  if (found != 0) {
    // The content goes to disk before the map names the page as taken, so a failed write leaves it
    // free.
    if (content) rc = WriteStoragePage(context, content, found);
    if (rc == 0) rc = SetPageType(context, found, type, false);
    if (rc == 0) page = found;
    return rc;
  }
  uint32_t end = context.areaEnd;
  // A small storage grows by about a quarter, a larger one by 64 pages: an area end of 100 gives
  // 26.
  uint32_t add = context.fixedSize ? 1 : (end < 256 ? end / 4 + 1 : 64);
  uint32_t limit = context.headerU32(hoPageLimit);
  // The step is cut to the page limit. At the limit it becomes 0, the loop below does not run, and
  // the result is vrStorageFull.
  if (!context.fixedSize && limit != 0 && uint64_t(end) + add > limit) add = limit > end ? limit - end : 0;
  bool skipReserve = noReserve || type == ptJournalIndex || type == ptTransactionList;
  uint32_t result = 0;
  uint8_t* scratch = context.scratch.data();
  // Pages already on disk from the combined write. The loop writes only those from this count on,
  // but does the bookkeeping for all.
  const uint32_t written = context.fixedSize ? 0 : writeGrowth(context, end, add, limit, content);
  for (uint32_t n = 0; n < add; ++n) {
    uint32_t i = context.areaEnd;
    rc = CheckStorageGrowth(context, 1, skipReserve);
    if (rc != 0) break;
    bool mapPage = IsMapPageIndex(i, context.pageSize);
    uint16_t t = 0;
    if (mapPage) {
      t = uint16_t(context.pageShift);
      ++add;
    } else if (result == 0) {
      t = type;
      result = i;
    }
    const uint8_t* source = scratch;
    if (!mapPage && i == result && content) {
      source = content;
    } else {
      std::memset(scratch, 0, context.pageSize);
      if (!mapPage) storeLE32(scratch + phOwnIndex, i);
    }
    if (i - end >= written && (!context.fixedSize || i == result)) {
      rc = WriteStoragePage(context, source, i);
      if (rc != 0) {
        if (i == result) result = 0;
        break;
      }
    }
    // The count must rise before SetPageType: for a new map page that call loads the page itself,
    // and ReadStoragePage refuses pages at or beyond the count.
    if (!context.fixedSize && i >= context.pageCount) context.pageCount = i + 1;
    ++context.areaEnd;
    // The map page has to count as scanned before its own entry is set, or scanForPage would
    // report a damaged storage.
    if (mapPage) {
      context.mapFreeCounts.push_back(0);
      ++context.mapPagesScanned;
    }
    // The pages of a fixed-size area were counted by the scan, unless their
    // map page was blank (then its count is 0 and nothing is taken off).
    rc = SetPageType(context, i, t, !context.fixedSize);
    if (rc != 0) {
      // A page the map does not name as taken is no page to hand out.
      if (i == result) result = 0;
      break;
    }
  }
  // Once the wanted page is secured, a failure while adding further pages is not reported; the
  // growth just ends earlier.
  if (result == 0) return rc != 0 ? rc : vrStorageFull;
  page = result;
  return 0;
}

// ---------------------------------------------------------------- cache

void AddToLru(StorageContext& context, PageCacheEntry* e) {
  if (e->has(cfInLru)) return;
  e->lruPrev = context.lruTail;
  e->lruNext = nullptr;
  if (context.lruTail) context.lruTail->lruNext = e;
  else context.lruHead = e;
  context.lruTail = e;
  e->flags |= cfInLru;
}

namespace {
void addToLruFront(StorageContext& context, PageCacheEntry* e) MV_REQUIRES(context.mapLock) {
  if (e->has(cfInLru)) return;
  e->lruNext = context.lruHead;
  e->lruPrev = nullptr;
  if (context.lruHead) context.lruHead->lruPrev = e;
  else context.lruTail = e;
  context.lruHead = e;
  e->flags |= cfInLru;
}
}  // namespace

void RemoveFromLru(StorageContext& context, PageCacheEntry* e) {
  if (!e->has(cfInLru)) return;
  if (e->lruPrev) e->lruPrev->lruNext = e->lruNext;
  else context.lruHead = e->lruNext;
  if (e->lruNext) e->lruNext->lruPrev = e->lruPrev;
  else context.lruTail = e->lruPrev;
  e->lruPrev = e->lruNext = nullptr;
  e->flags &= uint16_t(~cfInLru);
}

// Writes nothing, so the entry must be unpinned and its changes no longer needed. It also has to
// leave changedMapPages, or FlushPageMap would follow a dangling pointer.
void DestroyCacheEntry(StorageContext& context, PageCacheEntry* e) {
  RemoveFromLru(context, e);
  if (e->has(cfOwnsBuffer)) context.bufferCount--;
  auto& changed = context.changedMapPages;
  changed.erase(std::remove(changed.begin(), changed.end(), e), changed.end());
  context.cacheIndex.erase(e->page, e);
  delete e;
}

// Deletes entries whether pinned, changed or part of a transaction; no pointer to an entry may be
// used afterwards.
void DestroyAllCacheEntries(StorageContext& context) {
  Lock g(context.mapLock);
  for (PageCacheEntry* e : context.cacheIndex.entries()) delete e;
  context.cacheIndex.clear();
  context.lruHead = context.lruTail = nullptr;
  context.changedMapPages.clear();
  context.journalIndexPages.clear();
  context.bufferCount = 0;
}

// An unpinned entry with a buffer becomes evictable. One without a buffer is deleted unless a
// transaction holds it: the entry then still records that transaction's shadow page.
void SettleCacheEntry(StorageContext& context, PageCacheEntry* e) {
  if (e->refs > 0) return;
  if (e->has(cfOwnsBuffer)) {
    AddToLru(context, e);
  } else if (!e->transaction) {
    DestroyCacheEntry(context, e);
  }
}

namespace {

std::unique_ptr<uint8_t[]> newPageBuffer(const StorageContext& c) {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[c.pageSize]());
}

// bufferCount has to match the number of entries with cfOwnsBuffer, because eviction compares it
// with the capacity. Every place that drops a buffer takes one off.
void giveBuffer(StorageContext& c, PageCacheEntry* e, std::unique_ptr<uint8_t[]> buffer) {
  e->buffer = std::move(buffer);
  e->flags |= cfOwnsBuffer;
  c.bufferCount++;
}

// A pre-existing page changed by a transaction that writes in place may not
// reach the disk before the commit: a rollback could not take it back.
bool mustWaitForCommit(const StorageContext& c, const PageCacheEntry* e) {
  // cfInPlace marks pages made by NewStoragePage. They were free before, so writing them early
  // overwrites nothing that a rollback needs.
  if (!e->transaction || !e->has(cfDirty) || e->has(cfInPlace)) return false;
  if (IsMapPageIndex(e->page, c.pageSize) || c.compacting) return false;
  return !TransactionsInUse(c) || (e->transaction->flags & tfInPlace) != 0;
}

// Reads the entry's page into buffer with mapLock let go meanwhile (held
// once by this thread on entry and again on return). Answers whether the
// page read holds: no page of the host file written meanwhile, and the entry
// still read from the same place. Else the caller reads under the lock,
// which also meets any failure.
bool readPageUnlocked(StorageContext& context, PageCacheEntry* e, uint8_t* buffer) MV_REQUIRES(context.mapLock) {
  const uint32_t from = e->shadow ? e->shadow : e->page;
  if (from >= context.pageCount) return false;
  uint64_t writes = 0;
  // The entry must be pinned here, since other threads may evict or delete unpinned ones while the
  // lock is open.
  context.mapLock.unlock();
  bool read = ReadHostPages(context, buffer, from, 1, writes, true) == 0 && decodeReadPage(context, buffer) == 0;
  context.mapLock.lock();
  // A buffer that another thread gave the entry meanwhile also counts as success; the caller then
  // drops its own copy.
  return read && context.hostWrites == writes && (e->buffer || (e->shadow ? e->shadow : e->page) == from);
}

}  // namespace

// Returns the entry pinned, to be given back through ReleaseStoragePage. A missing page is taken
// from this thread's run if that is current, else read without mapLock, and at last under it. With
// load false the entry may come back without a buffer.
int32_t GetCachePage(StorageContext& context, uint32_t page, PageCacheEntry*& entry, bool load,
                     StorageTransaction* transaction) {
  entry = nullptr;
  PageCacheEntry* e = nullptr;
  bool made = false;
  int32_t rc = 0;
  {
    Lock g(context.mapLock);
    e = context.cacheIndex.find(page);
    if (!e) {
      e = new (std::nothrow) PageCacheEntry;
      if (!e) return vrOutOfMemory;
      e->page = page;
      // Entered before the page is read, so a thread asking for the same page meanwhile finds this
      // entry and makes no second one.
      context.cacheIndex.insert(page, e);
      made = true;
    }
    RemoveFromLru(context, e);
    e->refs++;
    if (load && !e->buffer) {
      auto buffer = newPageBuffer(context);
      if (!buffer) rc = vrOutOfMemory;
      // This thread's run may hold the page as the host file does now; else
      // it is read without the lock where nothing else of this thread holds
      // it (a page another thread gave the entry meanwhile is the newer one).
      uint64_t runWrites = 0;
      // The run is no use for an entry with a shadow, whose current content is at another place in
      // the file.
      const uint8_t* kept = rc == 0 && !e->shadow ? HostRunPages(context, page, 1, runWrites) : nullptr;
      bool read = false;
      if (kept && runWrites == context.hostWrites) {
        std::memcpy(buffer.get(), kept, context.pageSize);
        read = decodeReadPage(context, buffer.get()) == 0;
      }
      // Unlocking lets others in only when this thread holds the lock exactly once, so nested
      // callers read under the lock.
      if (!read) read = rc == 0 && context.mapLock.heldOnceHere() && readPageUnlocked(context, e, buffer.get());
      if (rc == 0 && e->buffer) buffer.reset();
      else if (rc == 0 && !read) rc = ReadStoragePage(context, buffer.get(), e->shadow ? e->shadow : page);
      if (rc == 0 && buffer) {
        e->cachedType = loadLE16(buffer.get());
        giveBuffer(context, e, std::move(buffer));
        rc = EvictCachePages(context);
      }
    }
  }
  // Joining happens after mapLock is let go, as the transaction's lock must not be taken inside
  // it.
  if (rc == 0 && transaction) rc = JoinTransactionPage(*transaction, e);
  if (rc != 0) {
    Lock g(context.mapLock);
    e->refs--;
    // An entry made by this call is removed again, buffer included. One that existed before goes
    // back to the state its remaining users need.
    if (made && e->refs == 0 && !e->transaction) DestroyCacheEntry(context, e);
    else SettleCacheEntry(context, e);
    return rc;
  }
  entry = e;
  return 0;
}

bool IsStoragePageCached(StorageContext& context, uint32_t page) {
  Lock g(context.mapLock);
  const PageCacheEntry* e = context.cacheIndex.find(page);
  return e && e->buffer;
}

// Fills the cache ahead of use and reports no failure, since a page left out is simply read when
// it is asked for. The caller's list is sorted, and pages that are cached, out of range or not
// ordinary pages are removed from it.
void PrefetchStoragePages(StorageContext& context, std::vector<uint32_t>& pages) {
  // A run: pages no further apart than kMaxGap, spanning at most kMaxRun.
  constexpr uint32_t kMaxGap = 16, kMaxRun = 64;
  if (!context.open || pages.empty()) return;
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  {
    Lock g(context.mapLock);
    if (!context.hostFile) return;
    const uint32_t count = context.pageCount;
    pages.erase(std::remove_if(pages.begin(), pages.end(),
                               [&](uint32_t p) MV_REQUIRES(context.mapLock) {
                                 return p < 2 || p >= count || IsMapPageIndex(p, context.pageSize) ||
                                        context.cacheIndex.contains(p);
                               }),
                pages.end());
    // A prefetch may take at most a quarter of the cache, so it cannot push out everything else.
    if (pages.size() > context.cacheCapacity / 4) pages.resize(context.cacheCapacity / 4);
  }
  if (pages.empty()) return;
  // The pages are read and deciphered without mapLock, so the cache serves
  // other threads meanwhile; they join it only when no page of the host file
  // changed since the first read and no other read cached them first.
  const uint32_t size = context.pageSize;
  thread_local std::vector<uint8_t> run;
  std::vector<std::unique_ptr<uint8_t[]>> read(pages.size());
  uint64_t writesBefore = 0;
  bool first = true;
  for (size_t from = 0; from < pages.size();) {
    // Pages 10, 20, 40 and 45 give two runs: 10 to 20, read as 11 pages, and 40 to 45, because the
    // gap of 20 in between exceeds kMaxGap.
    size_t last = from;
    while (last + 1 < pages.size() && pages[last + 1] - pages[last] <= kMaxGap &&
           pages[last + 1] - pages[from] < kMaxRun)
      ++last;
    const uint32_t start = pages[from], span = pages[last] - start + 1;
    const size_t bytes = size_t(span) * size;
    for (size_t i = from; i <= last; ++i) {
      read[i].reset(new (std::nothrow) uint8_t[size]);
      if (!read[i]) return;
    }
    // One page is read straight into its buffer.
    uint8_t* into = read[from].get();
    if (span > 1) {
      try {
        if (run.size() < bytes) run.resize(size_t(kMaxRun) * size);
      } catch (const std::bad_alloc&) {
        return;
      }
      into = run.data();
    }
    uint64_t writes = 0;
    if (ReadHostPages(context, into, start, span, writes) != 0) return;
    // The count of the first read covers all later ones: any write after it, even between two
    // runs, makes the final comparison fail.
    if (first) writesBefore = writes;
    first = false;
    for (size_t i = from; i <= last; ++i) {
      uint8_t* buffer = read[i].get();
      if (span > 1) std::memcpy(buffer, run.data() + size_t(pages[i] - start) * size, size);
      // As ReadStoragePage gives it.
      if (decodeReadPage(context, buffer) != 0) read[i].reset();
    }
    from = last + 1;
  }
  Lock g(context.mapLock);
  if (!context.hostFile || context.hostWrites != writesBefore) return;
  for (size_t i = 0; i < pages.size(); ++i) {
    if (!read[i] || context.cacheIndex.contains(pages[i])) continue;
    auto* e = new (std::nothrow) PageCacheEntry;
    if (!e) break;
    e->page = pages[i];
    e->cachedType = loadLE16(read[i].get());
    if (!context.cacheIndex.insert(pages[i], e)) {
      delete e;
      break;
    }
    giveBuffer(context, e, std::move(read[i]));
    SettleCacheEntry(context, e);
  }
  // A changed page that cannot be written out stays changed in the cache:
  // the write that needs it meets the failure.
  (void)EvictCachePages(context);
}

// Pins a page through GetCachePage and checks its type and, if asked, its owner; a mismatch
// releases it and reports a damaged storage. makeBuffer gives an entry without a buffer a zeroed
// one, without reading the disk. When there is no buffer, nothing is checked.
int32_t GetStoragePage(StorageContext& context, uint32_t page, int32_t expectedType, PageCacheEntry*& entry,
                       bool load, bool makeBuffer, uint32_t owner, StorageTransaction* transaction) {
  entry = nullptr;
  if (!context.open) return vrStorageNotActive;
  PageCacheEntry* e = nullptr;
  int32_t rc = GetCachePage(context, page, e, load, transaction);
  if (rc != 0) return rc;
  if (makeBuffer && !e->buffer) {
    Lock g(context.mapLock);
    auto buffer = newPageBuffer(context);
    if (!buffer) {
      ReleaseStoragePage(context, e, rc);
      return vrOutOfMemory;
    }
    giveBuffer(context, e, std::move(buffer));
  }
  if (expectedType != kAnyPageType && e->buffer) {
    const uint8_t* d = e->data();
    uint16_t type = PageType(d);
    bool ok = uint32_t(expectedType) == context.pageShift
                  ? (type == context.pageShift || type == 0)
                  : type == uint32_t(expectedType) && (owner == kAnyOwner || loadLE32(d + phOwner) == owner);
    if (!ok) {
      ReleaseStoragePage(context, e, rc);
      return Corrupted(context);
    }
    e->cachedType = uint16_t(expectedType);
  }
  entry = e;
  return 0;
}

// Allocates a page and returns it pinned once, zeroed except for its type and index, and marked as
// changed. Its content reaches the disk only when the cache writes it. If joining the transaction
// fails, the page is given back to the map.
int32_t NewStoragePage(StorageContext& context, uint16_t type, PageCacheEntry*& entry,
                       StorageTransaction* transaction) {
  entry = nullptr;
  if (context.readOnly) return vrReadOnlyStorage;
  if (!context.open) return vrStorageNotActive;
  PageCacheEntry* e = nullptr;
  {
    Lock g(context.mapLock);
    uint32_t page = 0;
    int32_t rc = AllocatePages(context, type, page, nullptr, false);
    if (rc != 0) return rc;
    // A page the map called free must not have an entry in the cache; if it has one, map and cache
    // disagree.
    if (context.cacheIndex.contains(page)) return Corrupted(context);
    auto buffer = newPageBuffer(context);
    e = new (std::nothrow) PageCacheEntry;
    if (!buffer || !e) {
      delete e;
      // Out of memory is the result; a page the map keeps is found by repair.
      (void)SetPageType(context, page, ptFree, false);
      return vrOutOfMemory;
    }
    storeLE16(buffer.get() + phType, type);
    storeLE32(buffer.get() + phOwnIndex, page);
    e->page = page;
    e->refs = 1;
    e->cachedType = type;
    e->flags = cfDirty | cfInPlace | cfModified;
    giveBuffer(context, e, std::move(buffer));
    context.cacheIndex.insert(page, e);
    // A page the eviction could not write stays changed in the cache: the
    // next eviction or its commit writes it and reports the failure.
    (void)EvictCachePages(context);
  }
  if (transaction) {
    int32_t rc = JoinTransactionPage(*transaction, e);
    if (rc != 0) {
      Lock g(context.mapLock);
      (void)SetPageType(context, e->page, ptFree, false);  // the join's failure is the result
      e->refs = 0;
      DestroyCacheEntry(context, e);
      return rc;
    }
  }
  entry = e;
  return 0;
}

// To be called after changing a pinned page. cfDirty lasts until the buffer is written, while
// cfModified outlives that write and keeps the page with its transaction on release.
int32_t MarkPageModified(StorageContext& context, PageCacheEntry* entry, StorageTransaction* transaction) {
  if (context.readOnly) {
    // The caller has changed the page already: it is read again as the host
    // file holds it. A page changed before goes back with its transaction.
    if (!entry->has(cfModified) && entry->buffer) (void)ReadStoragePage(context, entry->data(), entry->page);
    return vrReadOnlyStorage;
  }
  if (transaction && !entry->transaction) {
    int32_t rc = JoinTransactionPage(*transaction, entry);
    if (rc != 0) return rc;
  }
  if (entry->transaction) RejoinSettledPage(*entry->transaction, entry);
  entry->flags |= cfModified | cfDirty;
  return 0;
}

// result is passed in and out: an eviction failure is noted there without replacing an earlier
// one. A page its transaction did not change leaves the transaction when the last pin goes.
void ReleaseStoragePage(StorageContext& context, PageCacheEntry* entry, int32_t& result) {
  if (!entry) return;
  if (--entry->refs > 0) return;
  // A transaction's lock is never taken inside the map and cache lock.
  StorageTransaction* t = entry->transaction;
  if (t && !entry->has(cfModified)) LeaveTransactionPage(*t, entry);
  Lock g(context.mapLock);
  // Another thread may have pinned the entry again between the count reaching 0 and the lock being
  // taken.
  if (entry->refs > 0) return;
  if (entry->has(cfOwnsBuffer)) {
    AddToLru(context, entry);
    keepFirstFailure(result, EvictCachePages(context));
  } else if (!entry->transaction) {
    DestroyCacheEntry(context, entry);
  }
}

// Uses up the caller's pin and fails with vrSharingViolation when others remain. The page map is
// not changed here: the entry stays with its transaction, marked cfFreed. Dropping the buffer and
// cfDirty keeps its old content from being written.
int32_t FreeStoragePage(StorageContext& context, PageCacheEntry* entry, StorageTransaction* transaction) {
  if (context.readOnly) return vrReadOnlyStorage;
  if (--entry->refs > 0) return vrSharingViolation;
  if (!transaction) transaction = entry->transaction;
  int32_t rc = transaction ? 0 : vrInvalidParameter;
  if (rc == 0 && entry->transaction != transaction) rc = JoinTransactionPage(*transaction, entry);
  Lock g(context.mapLock);
  if (rc != 0) {
    SettleCacheEntry(context, entry);
    return rc;
  }
  entry->flags |= cfModified | cfFreed;
  entry->flags &= uint16_t(~cfDirty);
  entry->cachedType = 0;
  RemoveFromLru(context, entry);
  if (entry->has(cfOwnsBuffer)) {
    entry->buffer.reset();
    entry->flags &= uint16_t(~cfOwnsBuffer);
    context.bufferCount--;
  }
  return 0;
}

// Pages freed before a failure stay freed within the transaction, so the caller has to roll back
// to restore the chain.
int32_t FreePageChain(StorageContext& context, uint32_t firstPage, uint16_t type, uint32_t owner,
                      StorageTransaction* transaction) {
  uint32_t page = firstPage;
  for (uint32_t steps = 0; page != 0; ++steps) {
    // A chain cannot be longer than the storage; more steps mean that its links form a loop.
    if (steps > context.pageCount) return Corrupted(context);
    PageCacheEntry* e = nullptr;
    int32_t rc = GetStoragePage(context, page, type, e, true, false, owner, transaction);
    if (rc != 0) return rc;
    // Read before the page is freed, because freeing drops the buffer that holds the link.
    uint32_t next = loadLE32(e->data() + phNext);
    rc = FreeStoragePage(context, e, transaction);
    if (rc != 0) return rc;
    page = next;
  }
  return 0;
}

namespace {

// What writing a cached page came to: written (or nothing to write), held
// back until its transaction commits, or failed with a result code. Holding
// back is no result code: it must never be taken for one, nor an error for it.
struct CachePageWrite {
  enum Outcome { kWritten, kWaitsForCommit, kFailed };
  Outcome outcome = kWritten;
  int32_t failure = 0;

  static CachePageWrite from(int32_t rc) { return rc == 0 ? CachePageWrite{} : CachePageWrite{kFailed, rc}; }
  int32_t result() const { return outcome == kFailed ? failure : 0; }
};

// Picks where the page goes. A page that existed before and was changed by a transaction goes to a
// shadow page, so the original stays intact; new pages, map pages and pages outside a transaction
// go to their own place. early marks a write made before the commit, which may be held back.
[[nodiscard]] CachePageWrite writeCachePage(StorageContext& context, PageCacheEntry* e, bool early) {
  if (!e->has(cfDirty) || !e->buffer) return {};
  Lock g(context.mapLock);
  bool wasInLru = e->has(cfInLru);
  // Off the list during the write: allocating a shadow can load map pages and evict others, and
  // this entry must not be among them.
  RemoveFromLru(context, e);
  uint8_t* d = e->data();
  uint32_t target = e->page;
  int32_t rc = 0;
  bool waits = false;
  if (!IsMapPageIndex(e->page, context.pageSize) && !context.compacting) {
    bool transactions = TransactionsInUse(context);
    StorageTransaction* t = e->transaction;
    bool inPlace = !transactions || e->has(cfInPlace) || !t || (t->flags & tfInPlace);
    if (!inPlace && !e->shadow) {
      uint32_t shadow = 0;
      rc = AllocatePages(context, PageType(d), shadow, nullptr, true);
      // No room for a shadow turns the whole transaction to writing in place. An early write of
      // this page is then held back by the check below.
      if (rc == vrStorageFull) {
        t->flags |= tfInPlace;
        inPlace = true;
        rc = 0;
      } else if (rc == 0) {
        e->shadow = shadow;
      }
    }
    waits = rc == 0 && early && mustWaitForCommit(context, e);  // stays until the commit
    // Only the type is copied into the pending field; the buffer in the cache is changed along
    // with the written page.
    if (rc == 0 && !waits && transactions) storeLE16(d + phPendingType, loadLE16(d + phType));
    if (!inPlace) target = e->shadow;
  }
  if (rc == 0 && !waits) rc = WriteStoragePage(context, d, target);
  if (rc == 0 && !waits) e->flags &= uint16_t(~cfDirty);
  if (wasInLru) AddToLru(context, e);
  if (waits) return {CachePageWrite::kWaitsForCommit, 0};
  return CachePageWrite::from(rc);
}

// Writes an unpinned page out of the cache and drops its buffer; a page that
// waits for its commit, or failed to be written, goes back to the front of
// the least-recently-used list.
[[nodiscard]] CachePageWrite releaseCacheEntry(StorageContext& context, PageCacheEntry* e)
    MV_REQUIRES(context.mapLock) {
  CachePageWrite written = writeCachePage(context, e, true);
  if (written.outcome != CachePageWrite::kWritten) {
    addToLruFront(context, e);
    return written;
  }
  RemoveFromLru(context, e);
  if (e->has(cfOwnsBuffer)) {
    e->buffer.reset();
    e->flags &= uint16_t(~cfOwnsBuffer);
    context.bufferCount--;
  }
  // An entry in a transaction survives without its buffer. It keeps the shadow number, from which
  // GetCachePage reads the page again.
  if (!e->transaction && e->refs == 0) DestroyCacheEntry(context, e);
  return written;
}

}  // namespace

// With early false nothing is held back: a page of a transaction that writes in place goes to its
// own place now.
int32_t WriteCachePage(StorageContext& context, PageCacheEntry* entry) {
  return writeCachePage(context, entry, false).result();
}

// Answers 0 without writing when the page is not cached, is unchanged or has to wait for its
// commit. A page in use is written but keeps its buffer.
int32_t WritePageEarly(StorageContext& context, uint32_t page) {
  Lock g(context.mapLock);
  PageCacheEntry* e = context.cacheIndex.find(page);
  if (!e) return 0;
  if (!e->has(cfDirty) || !e->buffer || mustWaitForCommit(context, e)) return 0;
  if (e->has(cfInLru)) {
    // Written, it leaves the cache first: pages that are read again stay.
    RemoveFromLru(context, e);
    return releaseCacheEntry(context, e).result();
  }
  return writeCachePage(context, e, true).result();
}

namespace {

// Writes out the least recently used pages until no more than capacity
// buffers are left.
int32_t evictDownTo(StorageContext& context, uint32_t capacity) {
  Lock g(context.mapLock);
  // Writing a page can allocate a shadow and load map pages, which asks for eviction again; the
  // inner call returns at once.
  if (context.evicting) return 0;
  context.evicting = true;
  int32_t rc = 0;
  PageCacheEntry* e = context.lruHead;
  // Pinned pages are not on the list and waiting ones are passed over, so more buffers than
  // capacity may remain without this being an error.
  while (context.bufferCount > capacity && e) {
    if (mustWaitForCommit(context, e)) {
      e = e->lruNext;
      continue;
    }
    RemoveFromLru(context, e);
    // A page that waits now (its transaction just fell back to writing in
    // place) is passed over from here on; a failure ends the eviction.
    rc = releaseCacheEntry(context, e).result();
    if (rc != 0) break;
    // Starts again from the head, because the write may have changed the list and the entry may be
    // gone.
    e = context.lruHead;
  }
  context.evicting = false;
  return rc;
}

}  // namespace

int32_t EvictCachePages(StorageContext& context) { return evictDownTo(context, context.cacheCapacity); }

// The capacity stays: other threads read it without the map lock.
int32_t FlushPageCache(StorageContext& context) { return evictDownTo(context, 0); }

}  // namespace mv
