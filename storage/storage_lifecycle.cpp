/*
 * Takes a storage from a fresh context through format or open to close, and serves its settings
 * and header fields in between. A format writes the first three pages itself, while an open
 * locates and reads the header; both then make the root objects, start the journal index when
 * transactions are used, and fall back on abandonOpen when one of these later steps fails. The
 * open flag steers the rest: several settings are refused while it is set, and the header
 * operations, apart from reading the page limit, need it. A close writes pages and map before the
 * header that declares them complete.
 */
#include "storage/storage_lifecycle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "storage/byte_order.h"
#include "storage/file_handle.h"
#include "storage/host_services.h"
#include "storage/page_format.h"
#include "storage/page_store.h"
#include "storage/result_codes.h"
#include "storage/search.h"
#include "storage/storage_codecs.h"
#include "storage/storage_object.h"
#include "storage/storage_transaction.h"

namespace mv {

using Lock = StorageLock;

// Returns null when the context cannot be allocated, so the caller has to check. Both times come
// from one reading of the clock and start out equal.
std::unique_ptr<StorageContext> CreateStorageContext() {
  std::unique_ptr<StorageContext> context(new (std::nothrow) StorageContext);
  if (context) {
    InstallStorageCodecs(*context);
    SeedSharedRandomFromClock(context.get());
    double now = CurrentUtcDateTime();
    context->lastAccess = now;
    context->lastChange = now;
  }
  return context;
}

namespace {
// The key is overwritten before clear, which drops the size but does not erase the bytes.
void wipe(CipherSlot& slot) {
  std::fill(slot.key.begin(), slot.key.end(), uint8_t(0));
  slot.key.clear();
}
}  // namespace

// The close comes first because it still writes cached pages through the context. A null pointer
// is accepted, and the pointer is null afterwards.
void FreeStorageContext(std::unique_ptr<StorageContext>& context) {
  if (!context) return;
  (void)CloseStorageFile(*context);  // callers that need the close's result close first
  wipe(context->readSlot);
  wipe(context->writeSlot);
  context.reset();
}

int32_t SetStoragePathSeparator(StorageContext& context, char16_t separator) {
  if (context.open) return vrStorageActive;
  context.pathSeparator = separator;
  return 0;
}

// Format and open decide by this setting whether a journal index is started, so it has to stay the
// same until the close.
int32_t SetStorageUseTransactions(StorageContext& context, bool use) {
  if (context.open) return vrStorageActive;
  context.UseTransactions = use;
  return 0;
}

int32_t SetStorageUseAccessTime(StorageContext& context, bool use) {
  if (context.open) return vrStorageActive;
  context.UseAccessTime = use;
  return 0;
}

// Only the pointer is kept, so a file system of the caller's must live as long as the context uses
// it.
int32_t SetStorageFileSystem(StorageContext& context, HostFileSystem* fileSystem) {
  if (context.open) return vrStorageActive;
  context.fileSystem = fileSystem ? fileSystem : &posixHostFileSystem();
  return 0;
}

// This setting and the next may also change while a storage is open.
void SetStorageCaseSensitive(StorageContext& context, bool caseSensitive) { context.CaseSensitive = caseSensitive; }
void SetStorageAutoCompact(StorageContext& context, uint32_t percentage) { context.AutoCompact = percentage; }

namespace {

// Everything the page layer keeps about an open storage goes back to the
// state of a fresh context.
void resetPageLayer(StorageContext& c) {
  DestroyAllCacheEntries(c);
  {
    Lock g(c.mapLock);
    c.mapFreeCounts.clear();
    c.mapPagesScanned = 0;
    c.freeTotal = 0;
    // The range of free pages starts out empty, with its low end at the maximum and its high end
    // at 0.
    c.lowestFree = 0xFFFFFFFF;
    c.highestFree = 0;
    c.lastUsedPage = 0;
  }
  // Marks the end as not yet known; GetStorageSizes and the invariant checks test for this value.
  c.areaEnd = 0xFFFFFFFF;
  c.pageCount = 0;
  c.startOffset = 0;
  c.unfinishedCommit = false;
}

// The page buffers of the page map's growth and of the writes: room for a
// page each, or none.
void sizeScratch(StorageContext& c, uint32_t pageSize) {
  {
    // Each buffer is resized under its own lock, and the inner scope lets go of this one before
    // the I/O lock is taken, so the two are not nested here.
    Lock g(c.mapLock);
    c.scratch.assign(pageSize, 0);
  }
  Lock io(c.ioLock);
  c.ioScratch.assign(pageSize, 0);
}

// Derives every size from the shift: 10 gives pages of 1024 bytes and a payload of 1024 less the
// page header. The header buffer is zeroed as well, so this must run before a header is built or
// read.
void setPageSize(StorageContext& c, uint32_t shift) {
  c.pageShift = shift;
  c.pageSize = 1u << shift;
  c.payloadSize = c.pageSize - kPageHeaderSize;
  sizeScratch(c, c.pageSize);
  c.header.assign(c.pageSize, 0);
}

// Leaves the context closed after a failed format or open; that failure is
// the result.
void abandonOpen(StorageContext& c) {
  (void)FlushPageCache(c);
  // The flush above still needs the cached pages and the host file, so they are given up only
  // after it.
  FreeRootObjects(c);
  resetPageLayer(c);
  c.open = false;
  c.header.clear();
  (void)CloseHostFile(c);
  sizeScratch(c, 0);
}

// Reads the storage's encryption record (kind 7 of the root directory)
// inside a read-only transaction.
int32_t readStorageEncryptionMode(StorageContext& c, bool& found, uint32_t& mode) {
  // Stays false when the search succeeds without a page, which means there is no such record and
  // is no error. mode is then left as the caller set it.
  found = false;
  StorageTransaction* t = nullptr;
  int32_t rc = BeginStorageTransaction(c, t, tkReadOnly);
  if (rc != 0) return rc;
  RecordPosition at;
  rc = FindObjectRecord(*c.rootObject, rkStorageEncryption, 0, false, t, at);
  if (rc == 0 && at.page) {
    // The length is checked before the mode is read, so that a short record counts as corruption
    // and nothing is read past its end.
    if (RecordSize(at.record()) < kRecordHeaderSize + kPlainEncryptionData) {
      rc = Corrupted(c);
    } else {
      mode = loadLE32(RecordData(at.record()) + edMode);
      found = true;
    }
    // Also reached for a short record, so the position found is released on both paths.
    ReleaseRecord(c, at, rc);
  }
  EndStorageTransaction(c, t);
  return rc;
}

}  // namespace

// Lays out three pages: the map at 0, the header at 1 and the root directory at 2. State and page
// size are checked before the context is touched; once the create has been tried, every failure
// ends in abandonOpen.
int32_t FormatStorageFile(StorageContext& context, const std::u16string& name, const std::u16string& journalName,
                          bool overwrite, uint32_t pageSize, std::u16string_view logo) {
  if (context.open) return vrStorageActive;
  // The shift is the power of two, 10 for a size of 1024; 0 means that the size is not accepted.
  uint32_t shift = PageShiftOf(pageSize);
  if (shift == 0) return vrInvalidPageSize;
  // No other call uses a closed context, so no lock is held across the run:
  // holding the page I/O lock here would order it before the map lock.
  resetPageLayer(context);
  // May still be set from an earlier read-only open, since neither a close nor the reset above
  // clears it.
  context.readOnly = false;
  setPageSize(context, shift);
  context.hostName = name;
  context.journalName = journalName;
  int32_t rc = context.fileSystem->create(name, overwrite, false, context.hostFile);
  NoteHostFileOpened(context);
  if (rc != 0) {
    abandonOpen(context);
    return rc;
  }
  const bool transactions = TransactionsInUse(context);
  std::vector<uint8_t> page(context.pageSize);
  BuildMapPageZero(page.data(), context.pageSize);
  rc = WriteStoragePage(context, page.data(), 0);
  {
    Lock g(context.mapLock);
    // The new map is known without a scan: one map page with no free pages counted.
    context.mapFreeCounts.assign(1, 0);
    context.mapPagesScanned = 1;
  }
  context.fixedSize = false;
  if (rc == 0) {
    BuildHeaderPage(context.header.data(), context.pageSize, transactions, logo, MakeStorageId());
    rc = WriteHeaderPage(context);
  }
  double now = CurrentUtcDateTime();
  if (rc == 0) {
    BuildRootDirectoryPage(page.data(), context.pageSize, now);
    rc = WriteStoragePage(context, page.data(), 2);
  }
  if (rc == 0) {
    Lock g(context.mapLock);
    // Both allocations are made before anything is registered, so if one fails the other is freed
    // and the cache is unchanged.
    std::unique_ptr<PageCacheEntry> root(new (std::nothrow) PageCacheEntry);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[context.pageSize]);
    if (root && buffer) {
      root->page = 2;
      root->buffer = std::move(buffer);
      std::memcpy(root->buffer.get(), page.data(), context.pageSize);
      root->flags = cfOwnsBuffer;
      root->cachedType = ptObjectHeader;
      // Goes up together with cfOwnsBuffer, because C4 compares this count with the number of
      // entries that carry the flag.
      context.bufferCount++;
      context.cacheIndex.insert(2, root.get());
      // release ends the local ownership; from here on the entry belongs to the cache.
      AddToLru(context, root.release());
    } else {
      rc = vrOutOfMemory;
    }
  }
  // Pages 0, 1 and 2 are taken, so the count and the area end are both 3 and the last used page is
  // 2.
  context.pageCount = 3;
  context.areaEnd = 3;
  {
    Lock g(context.mapLock);
    context.lastUsedPage = 2;
  }
  context.lastAccess = context.lastChange = now;
  if (rc == 0) rc = MakeRootObjects(context);
  if (rc == 0) {
    // Set before the journal index is started; if that fails, abandonOpen clears it again.
    context.open = true;
    if (transactions) rc = StartJournalIndex(context);
  }
  if (rc != 0) abandonOpen(context);
  return rc;
}

// A failure before the page size is known only closes the host file, since no buffers have been
// sized yet. Once the sizes are set, failures go through abandonOpen.
int32_t OpenStorageFile(StorageContext& context, const std::u16string& name, const std::u16string& journalName,
                        bool readOnly, uint32_t blockSize) {
  if (context.open) return vrStorageActive;
  resetPageLayer(context);
  context.hostName = name;
  context.journalName = journalName;
  bool onlyRead = readOnly;
  int32_t rc = context.fileSystem->open(name, onlyRead, false, context.hostFile);
  NoteHostFileOpened(context);
  if (rc != 0) {
    (void)CloseHostFile(context);  // the open's failure is the result
    return rc;
  }
  context.readOnly = onlyRead;
  PageZeroLocation where;
  rc = FindPageZero(*context.hostFile, blockSize, where);
  uint64_t size = 0;
  if (rc == 0) rc = context.hostFile->getSize(size);
  if (rc != 0) {
    (void)CloseHostFile(context);  // the open's failure is the result
    return rc;
  }
  context.bigEndian = where.bigEndian;
  setPageSize(context, where.pageShift);
  context.startOffset = where.startOffset;
  // Counts whole pages from the start offset on and ignores a partial one at the end. A file of 10
  // pages with an offset of 2 has 8; an offset at or past the end gives 0 where a plain
  // subtraction would wrap. The cap keeps the count within 32 bits.
  uint64_t pages = size / context.pageSize;
  context.pageCount = uint32_t(std::min<uint64_t>(pages > where.startOffset ? pages - where.startOffset : 0,
                                                  0xFFFFFFFF));
  rc = ReadStoragePage(context, context.header.data(), 1);
  if (rc != 0) {
    abandonOpen(context);
    return rc;
  }
  context.open = true;
  context.areaEnd = 0xFFFFFFFF;
  context.fixedSize = context.headerU16(hoFixedSize) != 0;
  // The flag is still set when the last journaled use did not reach the end of its close, or when
  // that close found an unfinished commit. A read-only open skips the recovery.
  if (context.headerU16(hoTransactionsFlag) != 0 && !context.readOnly) rc = RecoverStorage(context);
  if (rc == 0) rc = MakeRootObjects(context);
  if (rc == 0 && !context.readOnly && context.UseTransactions) {
    // The flag is written before the journal index is started, so an interruption from here on
    // leaves a header that calls for recovery at the next writable open.
    context.setHeaderU16(hoTransactionsFlag, 1);
    rc = WriteHeaderPage(context);
    if (rc == 0) rc = StartJournalIndex(context);
  }
  if (rc == 0) {
    bool found = false;
    uint32_t mode = 0;
    rc = readStorageEncryptionMode(context, found, mode);
    // The two tests are joined before the choice is made: 255 for a storage with no encryption
    // record or with the mode for none, 0 for an encrypted one.
    if (rc == 0) context.passwordAccepted = !found || mode == ecNoEncryption ? 255 : 0;
  }
  if (rc != 0) abandonOpen(context);
  return rc;
}

// Uses only the file system of the context and keeps file and header in locals, so a storage open
// in the context is left alone. info is filled only when every check has passed.
int32_t CheckStorageFile(StorageContext& context, const std::u16string& name, uint32_t blockSize,
                         StorageFileInfo& info) {
  std::unique_ptr<HostFile> file;
  bool readOnly = true;
  int32_t rc = context.fileSystem->open(name, readOnly, false, file);
  if (rc != 0) return rc;
  PageZeroLocation where;
  rc = FindPageZero(*file, blockSize, where);
  std::vector<uint8_t> header;
  if (rc == 0) {
    header.resize(where.pageSize);
    // The header is page 1 counted from the start offset: with an offset of 3 and pages of 1024
    // bytes it begins at byte 4096. The sum is widened first so that the product cannot wrap at 32
    // bits.
    rc = file->read(header.data(), where.pageSize, (uint64_t(where.startOffset) + 1) * where.pageSize);
    // A file that ends too early is reported as no storage and not as a read error.
    if (rc == ENODATA) rc = vrInvalidStorageFile;
  }
  // Must come before the fields are looked at, because they are loaded as little-endian.
  if (rc == 0 && where.bigEndian) ConvertPageByteOrder(header.data(), where.pageSize, false);
  if (rc == 0 && (loadLE16(header.data()) != ptHeader || loadLE32(header.data() + phOwnIndex) != 1))
    rc = vrInvalidStorageFile;
  if (rc == 0) {
    info.corrupted = (loadLE32(header.data() + hoFlags) & hfCorrupted) != 0;
    info.storageId = loadLE32(header.data() + hoStorageId);
    info.pageSize = where.pageSize;
    info.logo = ReadLogo(header.data());
  }
  int32_t closed = file->close();
  // The file is closed either way, but the close's own result counts only when the check
  // succeeded.
  return rc != 0 ? rc : closed;
}

// File and names are dropped even when the close fails, so a second call finds nothing to close
// and returns 0.
int32_t CloseHostFile(StorageContext& context) {
  int32_t rc = 0;
  if (context.hostFile) rc = context.hostFile->close();
  context.hostFile.reset();
  context.hostName.clear();
  context.journalName.clear();
  return rc;
}

// Does not stop at a failure: the remaining steps still run, so the context ends up closed while
// the result reports what went wrong. Closing a closed storage succeeds.
int32_t CloseStorageFile(StorageContext& context) {
  if (!context.open) return 0;
  CloseStorageSearches(context);
  int32_t result = 0;
  // Open files are closed by force: their handles stay with their owners and
  // answer -29 from now on.
  for (;;) {
    FileHandle* handle = nullptr;
    {
      Lock g(context.objectLock);
      if (context.fileHandles.empty()) break;
      handle = context.fileHandles.back();
    }
    // Every round has to shorten the list or the loop would not end. A handle without an object
    // has nothing to close and is taken off directly, and the lock is not held while
    // CloseFileHandle runs.
    if (!handle->object) {
      Lock g(context.objectLock);
      context.fileHandles.pop_back();
      continue;
    }
    keepFirstFailure(result, CloseFileHandle(*handle, true));
  }
  // After an unfinished commit the journal index is not released and the header flag is set again
  // below, so that the next writable open runs the recovery.
  const bool unfinished = context.unfinishedCommit;
  if (!unfinished) keepFirstFailure(result, ReleaseJournalIndex(context));
  keepFirstFailure(result, FlushPageCache(context));
  {
    Lock g(context.mapLock);
    if (!context.readOnly) keepFirstFailure(result, FlushPageMap(context));
  }
  // Dropping the entries discards their buffers, so it has to wait until pages and map have been
  // written.
  DestroyAllCacheEntries(context);
  FreeRootObjects(context);
  // A storage opened with the journal: its pages and map are on disk before
  // the header stops calling for recovery, and that header after them.
  // Without it nothing on disk depends on the order.
  const bool journaled = context.headerU16(hoTransactionsFlag) != 0;
  context.setHeaderU16(hoTransactionsFlag, unfinished ? 1 : 0);
  context.unfinishedCommit = false;
  if (!context.readOnly) {
    if (journaled) keepFirstFailure(result, FlushHostFile(context));
    keepFirstFailure(result, WriteHeaderPage(context));
    if (journaled) keepFirstFailure(result, FlushHostFile(context));
  }
  context.header.clear();
  context.open = false;
  resetPageLayer(context);
  keepFirstFailure(result, CloseHostFile(context));
  sizeScratch(context, 0);
  return result;
}

// ---------------------------------------------------------------- header operations

namespace {
// Asks about open first, because readOnly can be left over from a storage that has since been
// closed.
int32_t writableOpen(const StorageContext& c) {
  if (!c.open) return vrStorageNotActive;
  if (c.readOnly) return vrReadOnlyStorage;
  return 0;
}
}  // namespace

int32_t SetStorageLogo(StorageContext& context, std::u16string_view logo) {
  int32_t rc = writableOpen(context);
  if (rc != 0) return rc;
  {
    Lock io(context.ioLock);
    WriteLogo(context.header.data(), logo);
  }
  return WriteHeaderPage(context);
}

int32_t GetStorageLogo(StorageContext& context, uint32_t& pageSize, std::u16string& logo) {
  if (!context.open) return vrStorageNotActive;
  context.setHeaderU16(hoLogoEnd, 0);
  pageSize = context.pageSize;
  logo = ReadLogo(context.header.data());
  return 0;
}

int32_t GetStorageReadOnly(StorageContext& context, bool& readOnly) {
  if (!context.open) return vrStorageNotActive;
  readOnly = context.readOnly;
  return 0;
}

int32_t IsStorageFixedSize(StorageContext& context, bool& fixedSize) {
  if (!context.open) return vrStorageNotActive;
  fixedSize = context.headerU16(hoFixedSize) != 0;
  return 0;
}

int32_t GetStorageCorrupted(StorageContext& context, bool* corrupted) {
  if (!context.open) return vrStorageNotActive;
  if (!corrupted) return vrInvalidParameter;
  *corrupted = (context.headerU32(hoFlags) & hfCorrupted) != 0;
  return 0;
}

// free may be null, and then the map scan, which the total does not need, is skipped.
int32_t GetStorageSizes(StorageContext& context, bool& fixedSize, uint64_t& total, uint64_t* free) {
  if (!context.open) return vrStorageNotActive;
  Lock g(context.mapLock);
  int32_t rc = free ? EnsurePageMapScanned(context) : 0;
  if (rc != 0) return rc;
  fixedSize = context.headerU16(hoFixedSize) != 0;
  uint64_t pages = context.pageCount;
  uint32_t limit = context.headerU32(hoPageLimit);
  // A fixed-size storage ends at its page limit even if the file holds more pages, but not before
  // the end of the area. With a limit of 100, an area end of 120 and 200 pages in the file, 120
  // count.
  if (fixedSize && limit > 0 && limit < context.pageCount) {
    uint32_t areaEnd = context.areaEnd == 0xFFFFFFFF ? 0 : context.areaEnd;
    pages = std::max(limit, areaEnd);
  }
  total = pages * context.pageSize;
  // Adds the free pages counted in the map to those between the area end and the end of the
  // storage: 10 in the map, 100 pages and an area end of 80 make 30. The sum is widened to 64 bits
  // so that large sizes do not wrap.
  if (free) *free = (uint64_t(context.freeTotal) + pages - context.areaEnd) * context.pageSize;
  return 0;
}

// Also answers for a closed storage, whose header buffer is empty, with a limit of 0.
int32_t GetStoragePageLimit(StorageContext& context, uint32_t& limit) {
  limit = context.header.empty() ? 0 : context.headerU32(hoPageLimit);
  return 0;
}

int32_t SetStoragePageLimit(StorageContext& context, uint32_t limit) {
  int32_t rc = writableOpen(context);
  if (rc != 0) return rc;
  Lock g(context.mapLock);
  rc = EnsurePageMapScanned(context);
  if (rc != 0) return rc;
  // The area end is reliable only after the scan above, and a limit below it would cut into the
  // area. A limit equal to it is accepted.
  if (limit < context.areaEnd) return vrInvalidParameter;
  context.setHeaderU32(hoPageLimit, limit);
  return WriteHeaderPage(context);
}

// Counts up from the last number in the header, so 41 there gives 42. The header is written before
// the return, which keeps a number from being handed out again after a reopen. If the write fails,
// the raised number stays in memory and the next call goes past it.
int32_t NextStorageObjectId(StorageContext& context, uint32_t& id) {
  if (context.readOnly) return vrReadOnlyStorage;
  if (!context.open) return vrStorageNotActive;
  Lock g(context.objectLock);
  id = context.headerU32(hoLastObjectId) + 1;
  context.setHeaderU32(hoLastObjectId, id);
  return WriteHeaderPage(context);
}

}  // namespace mv
