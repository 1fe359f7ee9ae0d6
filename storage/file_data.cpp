/*
 * Moves a stored file's data between blocks in memory and its pages, or the header page record
 * that holds a short file. GetFileBlock finds the data end and takes a block from the pool or has
 * readFileBlock gather, decipher and decompress it; a changed block is marked fbDirty, and
 * WriteFileBlock or the last ReleaseFileBlock stores it the reverse way. SetDataEnd grows and cuts
 * the data block by block. pageIndex maps file pages to storage pages and has to stay in step with
 * the page chain and the stored index. Cached sizes and data ends are UINT64_MAX while unknown.
 */
#include "storage/file_data.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "storage/byte_order.h"
#include "storage/file_handle.h"
#include "storage/host_services.h"
#include "storage/page_format.h"
#include "storage/page_store.h"
#include "storage/result_codes.h"
#include "storage/storage_transaction.h"

namespace mv {

namespace {

// The stored buffer is this much larger than the block. Inline data is rounded up to 32 bytes,
// which can reach 31 bytes past a full block and still lies inside the buffer.
constexpr uint32_t kStoredSlack = 84;
// A stored page index is made once a file has 17 index entries and given up below 8. In between it
// stays as it is, so a file hovering around one size does not make and free index pages over and
// over.
constexpr uint32_t kIndexKeepAt = 17;
constexpr uint32_t kIndexDropBelow = 8;

uint32_t payload(const StorageObject& o) { return o.context->payloadSize; }
uint16_t dataPageType(const StorageObject& o) { return uint16_t(ptObjectHeader + o.dataKind); }
uint32_t indexEntriesPerPage(const StorageObject& o) { return payload(o) / 4; }

// The object id and the file page number go into the cipher along with the data, so reading has to
// pass the same pair as writing; inline data uses 0, as file page 0 does. Unencrypted data returns
// before a handler is looked for and needs none.
int32_t cipherObjectData(StorageObject& o, const CipherSlot& slot, bool encrypt, uint8_t* data, uint32_t length,
                         uint32_t filePageIndex) {
  if (slot.mode == ecNoEncryption || length == 0) return 0;
  StorageContext& c = *o.context;
  uint32_t a = o.id, b = filePageIndex;
  if (c.bigEndian) {
    a = swap32(a);
    b = swap32(b);
  }
  if (slot.mode == ecCustom256) {
    auto& handler = encrypt ? c.cipherHandlers.encrypt : c.cipherHandlers.decrypt;
    if (!handler) return vrNoEncryptionHandlers;
    return handler(c.cipherHandlers.user, slot.key.data(), uint32_t(slot.key.size()), data, length, a, b);
  }
  if (!c.pageCipher) return vrNoEncryptionHandlers;
  return c.pageCipher(c, slot, encrypt, data, length, a, b);
}

int32_t getDataPageEntry(StorageObject& o, uint32_t page, PageCacheEntry*& e) {
  return GetStoragePage(*o.context, page, dataPageType(o), e, true, false, o.id, o.transaction);
}

// A data page that is not cached is read with the file's pages after it, as
// far as a read-ahead goes: a file is mostly read from start to end.
void readAhead(StorageObject& o, uint32_t filePage) {
  StorageContext& c = *o.context;
  const std::vector<uint32_t>& index = o.pageIndex;
  if (filePage >= index.size() || index[filePage] == 0 || IsStoragePageCached(c, index[filePage])) return;
  // Looks at no more index entries than a quarter of the cache holds: 64 with a capacity of 256.
  // Entries of 0 are file pages without a storage page and are skipped.
  const size_t last = std::min<size_t>(index.size(), filePage + std::max<size_t>(1, c.cacheCapacity / 4));
  std::vector<uint32_t> pages;
  for (size_t p = filePage; p < last; ++p)
    if (index[p] != 0) pages.push_back(index[p]);
  if (pages.size() > 1) PrefetchStoragePages(c, pages);
}

// Runs f on a loaded page of the object and marks it modified.
template <typename F>
int32_t changePage(StorageObject& o, uint32_t page, uint16_t type, F f) {
  StorageContext& c = *o.context;
  PageCacheEntry* e = nullptr;
  int32_t rc = GetStoragePage(c, page, type, e, true, false, o.id, o.transaction);
  if (rc != 0) return rc;
  // f has no way to report a failure, so whatever it writes must be settled before the call.
  f(e->data());
  rc = MarkPageModified(c, e, o.transaction);
  ReleaseStoragePage(c, e, rc);
  return rc;
}

// With wipe the page is overwritten with zeros when the transaction commits,
// so a rollback still finds it as it was.
int32_t freePage(StorageObject& o, uint32_t page, uint16_t type, bool wipe = false) {
  StorageContext& c = *o.context;
  PageCacheEntry* e = nullptr;
  int32_t rc = GetStoragePage(c, page, type, e, true, false, o.id, o.transaction);
  if (rc != 0) return rc;
  if (wipe) {
    StorageLock g(c.mapLock);
    e->flags |= cfWipe;
  }
  // The held entry is handed over here; unlike in changePage, no release follows.
  return FreeStoragePage(c, e, o.transaction);
}

// While a plain file is being enciphered, pages it gives up hold its old
// plaintext.
bool dropsPlaintext(const StorageObject& o) {
  return o.readKey.mode == ecNoEncryption && o.writeKey.mode != ecNoEncryption;
}

// Keeps the last entry nonzero. The last block of the file is worked out from the length of the
// index, so zeros left at the end would make the file look longer. Zeros in the middle are normal:
// a compressed block can fill fewer pages than it has places for.
void trimIndex(StorageObject& o) {
  while (!o.pageIndex.empty() && o.pageIndex.back() == 0) o.pageIndex.pop_back();
}

// A binary search for the exact start of a block; it relies on the pool being sorted by offset.
FileBlock* findPooled(StorageObject& o, uint64_t offset) {
  auto it = std::lower_bound(o.blockPool.begin(), o.blockPool.end(), offset,
                             [](const FileBlock* b, uint64_t off) { return b->offset < off; });
  return it != o.blockPool.end() && (*it)->offset == offset ? *it : nullptr;
}

// Inserts in offset order. The pool adds no reference of its own, so a block leaves it when its
// last holder lets go.
void poolInsert(StorageObject& o, FileBlock* b) {
  auto it = std::lower_bound(o.blockPool.begin(), o.blockPool.end(), b->offset,
                             [](const FileBlock* x, uint64_t off) { return x->offset < off; });
  o.blockPool.insert(it, b);
  b->flags |= fbInPool;
}

// Takes the block out without freeing it. Who drops a block frees it when no references are left;
// otherwise the remaining holder's ReleaseFileBlock does.
void poolRemove(StorageObject& o, FileBlock* b) {
  auto& pool = o.blockPool;
  pool.erase(std::remove(pool.begin(), pool.end(), b), pool.end());
  b->flags &= ~fbInPool;
}

// A few freed blocks wait on each thread for the next one it makes: a file
// written block by block reuses one block's buffers throughout.
struct SpareBlocks {
  std::vector<FileBlock*> blocks;
  ~SpareBlocks() {
    for (FileBlock* b : blocks) delete b;
  }
};
thread_local SpareBlocks spareBlocks;
constexpr size_t kMaxSpareBlocks = 4;
constexpr size_t kMaxSpareBlockSize = 64 * 1024;

// The block must be out of the pool by now, since the next newBlock on this thread may take it
// over. One with a data buffer above 64 KB is deleted, so spares do not hold on to large buffers.
void freeBlock(FileBlock* b) {
  auto& spares = spareBlocks.blocks;
  if (spares.size() >= kMaxSpareBlocks || b->data.capacity() > kMaxSpareBlockSize) {
    delete b;
    return;
  }
  spares.push_back(b);
}

// A spare still carries its former content and object, so every field in use is set again; assign
// zeroes the buffers and reuses their memory. The caller owns the one reference, and the block
// cannot be found by others until poolInsert.
FileBlock* newBlock(StorageObject& o, uint64_t offset) {
  FileBlock* b = nullptr;
  auto& spares = spareBlocks.blocks;
  if (!spares.empty()) {
    b = spares.back();
    spares.pop_back();
    b->storedLength = b->dataLength = b->savedLength = 0;
    b->saved.clear();
    b->flags = 0;
    b->pages.clear();
  } else {
    b = new (std::nothrow) FileBlock;
    if (!b) return nullptr;
  }
  b->blockSize = BlockSizeOf(o);
  b->offset = offset;
  b->stored.assign(b->blockSize + kStoredSlack, 0);
  b->data.assign(b->blockSize, 0);
  b->refs = 1;
  b->object = &o;
  return b;
}

// With compression a block keeps the data as last read or written, so a
// failed write can put the last good block back.
void keepSavedCopy(const StorageObject& o, FileBlock& b) {
  // Without compression saved is left empty while savedLength is still set. That mismatch tells
  // WriteFileBlock that there is no copy to go back to.
  b.savedLength = b.dataLength;
  if (o.readCompression != 0 || o.writeCompression != 0) b.saved.assign(b.data.begin(), b.data.begin() + b.dataLength);
  else b.saved.clear();
}

// Gathers the stored bytes in b.stored, deciphers them there and makes b.data from them. Whether
// they are compressed is read from the record or the pages, not from the object's settings, so one
// file can mix plain and compressed blocks.
int32_t readFileBlock(StorageObject& o, FileBlock& b, uint64_t dataEnd) {
  StorageContext& c = *o.context;
  const uint32_t D = payload(o), k = o.pagesPerBlock;
  const uint32_t first = uint32_t(b.offset / D);
  bool plain = true;
  uint32_t running = 0;
  bool paged = first != 0;
  // A block that starts at a later file page cannot be inline; just the first one needs a look at
  // the record.
  if (!paged) {
    RecordPosition at;
    int32_t rc = FindObjectRecord(o, o.dataKind, 0, true, o.transaction, at);
    if (rc != 0) return rc;
    const uint8_t* r = at.record();
    if (RecordOutOfLine(r) == 0) {
      // Cut to the buffer, so an oversized record cannot be copied past its end.
      running = std::min<uint32_t>(RecordSize(r) - kRecordHeaderSize, uint32_t(b.stored.size()));
      plain = RecordValue(r) == 0;
      std::memcpy(b.stored.data(), RecordData(r), running);
      b.flags |= fbInline;
    } else {
      paged = true;
    }
    ReleaseRecord(c, at, rc);
    // Works on the copy, after the header page is released, so the cached page keeps its
    // enciphered bytes.
    if (rc == 0 && !paged) rc = cipherObjectData(o, o.readKey, false, b.stored.data(), running, 0);
    if (rc != 0) return rc;
  }
  if (paged) {
    if (int32_t rc = LoadPageIndex(o)) return rc;
    readAhead(o, first);
    for (uint32_t p = first; p < first + k; ++p) {
      uint32_t page = 0;
      int32_t rc = GetDataPage(o, p, page);
      if (rc != 0) return rc;
      // A block keeps at least one page, so a missing first page is damage. A missing later page
      // ends the block: 8000 compressed bytes at D = 4000 fill two pages exactly, and no short
      // page marks the end.
      if (page == 0) {
        if (p == first) return Corrupted(c);
        break;
      }
      PageCacheEntry* e = nullptr;
      rc = getDataPageEntry(o, page, e);
      if (rc != 0) return rc;
      const uint8_t* d = e->data();
      uint32_t count = PageStoredBytes(d);
      // The page's own number is checked against the place it was looked up at, so an index entry
      // that points to the wrong page is refused.
      bool mismatch = loadLE32(d + phPosition) != p;
      std::memcpy(b.stored.data() + running, d + kPageHeaderSize, D);
      ReleaseStoragePage(c, e, rc);
      if (mismatch) return Corrupted(c);
      if (rc == 0) rc = cipherObjectData(o, o.readKey, false, b.stored.data() + running, D, p);
      if (rc != 0) return rc;
      // A plain page has count 0 and is taken whole; 1 to D are compressed bytes. 9000 of them at
      // D = 4000 come as 4000, 4000 and 1000, and the short third page ends the block.
      if (count == 0 || count > D) count = D;
      else plain = false;
      running += count;
      b.pages.push_back(page);
      if (count < D) break;
    }
  }
  b.storedLength = running;
  if (plain) {
    b.dataLength = std::min<uint32_t>(running, b.blockSize);
    std::memcpy(b.data.data(), b.stored.data(), b.dataLength);
  } else {
    if (!c.blockCodec) return vrNoCompressionHandlers;
    // made goes in as the room in data and comes back as the length produced, hence the check
    // against blockSize afterwards.
    uint32_t made = b.blockSize;
    if (c.blockCodec(o.readCompression, o.compressionLevel, false, b.stored.data(), running, b.data.data(), made) != 0 ||
        made > b.blockSize)
      return vrCompressedCorrupted;
    b.dataLength = made;
  }
  // The block holds the file up to the data end: what it does not store
  // reads as zeros.
  std::memset(b.data.data() + b.dataLength, 0, b.blockSize - b.dataLength);
  // The length follows the data end, not the stored bytes: with blocks of 16000 and a data end of
  // 20000, the block at 16000 gets 4000. Old bytes may remain in data past that length, which is
  // why code that lengthens a block zeroes the gap first.
  uint64_t room = dataEnd > b.offset ? dataEnd - b.offset : 0;
  b.dataLength = uint32_t(std::min<uint64_t>(room, b.blockSize));
  keepSavedCopy(o, b);
  return 0;
}

// The block at an offset on a block boundary, from the pool or read.
int32_t obtainBlock(StorageObject& o, uint64_t offset, FileBlock*& block) {
  // offset must be the start of a block. Either way the caller gets a reference to give back, and
  // a pooled block comes as it stands, unsaved changes included.
  block = findPooled(o, offset);
  if (block) {
    block->refs++;
    return 0;
  }
  uint64_t end = 0;
  int32_t rc = ComputeDataEnd(o, end);
  if (rc != 0) return rc;
  block = newBlock(o, offset);
  if (!block) return vrOutOfMemory;
  rc = readFileBlock(o, *block, end);
  if (rc != 0) {
    freeBlock(block);
    block = nullptr;
    return rc;
  }
  // Pooled after a successful read, so a half-read block cannot be found.
  poolInsert(o, block);
  return 0;
}

int32_t setIndexEntry(StorageObject& o, uint32_t index, uint32_t page) {
  // Places skipped by the resize become 0, meaning no page.
  if (o.pageIndex.size() <= index) o.pageIndex.resize(index + 1, 0);
  o.pageIndex[index] = page;
  return StorePageIndex(o, index, index + 1);
}

// Expects b to be the last block of the data, and hands out next with a reference for the caller.
// b is written first, so that its pages exist and the new page can be linked behind the last of
// them.
int32_t startNextFileBlock(StorageObject& o, FileBlock& b, FileBlock*& next) {
  StorageContext& c = *o.context;
  const uint32_t D = payload(o);
  next = nullptr;
  uint64_t offset = b.offset + b.blockSize;
  int32_t rc = 0;
  // An inline block has no page to link from. fbNeverInline makes the write below move it out of
  // the record, which gives it one.
  if (b.flags & fbInline) {
    std::memset(b.data.data() + b.dataLength, 0, b.blockSize - b.dataLength);
    b.dataLength = b.blockSize;
    b.flags |= fbDirty | fbNeverInline;
  }
  if (b.flags & fbDirty) rc = WriteFileBlock(b);
  if (rc != 0) return rc;
  // A block cut to nothing may still stand at the data end: it is reused.
  uint32_t existing = 0;
  rc = GetDataPage(o, uint32_t(offset / D), existing);
  if (rc != 0) return rc;
  if (existing != 0) {
    // o.dataEnd still holds the old end, so a block read here gets length 0 whatever its pages
    // contain.
    rc = obtainBlock(o, offset, next);
    if (rc == 0) next->flags |= fbDirty;
    return rc;
  }
  if (b.pages.empty()) return Corrupted(c);
  uint32_t last = b.pages.back(), following = 0;
  PageCacheEntry* e = nullptr;
  rc = NewStoragePage(c, dataPageType(o), e, o.transaction);
  if (rc != 0) return rc;
  uint32_t page = e->page;
  uint8_t* d = e->data();
  storeLE32(d + phPrevious, last);
  storeLE32(d + phOwner, o.id);
  storeLE32(d + phPosition, uint32_t(offset / D));
  storeLE16(d + phRecordKind, o.dataKind);
  // Reads the old next link and replaces it in one step. following is 0 if b ended the chain;
  // otherwise that page's back link is turned to the new page too.
  rc = changePage(o, last, dataPageType(o), [&](uint8_t* p) {
    following = loadLE32(p + phNext);
    storeLE32(p + phNext, page);
  });
  storeLE32(d + phNext, following);
  ReleaseStoragePage(c, e, rc);
  if (rc == 0 && following) rc = changePage(o, following, dataPageType(o), [&](uint8_t* p) { storeLE32(p + phPrevious, page); });
  if (rc == 0) rc = setIndexEntry(o, uint32_t(offset / D), page);
  if (rc != 0) return rc;
  next = newBlock(o, offset);
  if (!next) return vrOutOfMemory;
  next->pages.push_back(page);
  // fbFresh tells SetDataEnd that the page is new, so the block need not be written while it is
  // empty.
  next->flags |= fbDirty | fbFresh;
  poolInsert(o, next);
  return 0;
}

// Drops the last block of the data, starting at offset: its pages are freed
// and the page before it ends the chain.
int32_t dropFileBlock(StorageObject& o, uint64_t offset) {
  const uint32_t D = payload(o);
  const uint32_t first = uint32_t(offset / D);
  int32_t rc = LoadPageIndex(o);
  // Frees up to the end of the index, so offset has to be that of the last block; SetDataEnd works
  // from the back for this reason.
  for (uint32_t i = first; rc == 0 && i < o.pageIndex.size(); ++i)
    if (o.pageIndex[i]) rc = freePage(o, o.pageIndex[i], dataPageType(o));
  if (rc != 0) return rc;
  // The old length is kept so that StorePageIndex can zero the stored entries between the new end
  // and the old one.
  uint32_t oldCount = uint32_t(o.pageIndex.size());
  if (o.pageIndex.size() > first) o.pageIndex.resize(first);
  trimIndex(o);
  if (FileBlock* pooled = findPooled(o, offset)) {
    // Keeps a later release from writing to pages that are now freed. If someone still holds the
    // block, that release frees it.
    pooled->flags &= ~fbDirty;
    poolRemove(o, pooled);
    if (pooled->refs <= 0) freeBlock(pooled);
  }
  if (!o.pageIndex.empty())
    rc = changePage(o, o.pageIndex.back(), dataPageType(o), [](uint8_t* p) { storeLE32(p + phNext, 0); });
  if (rc == 0) rc = StorePageIndex(o, uint32_t(o.pageIndex.size()), oldCount);
  return rc;
}

// Follows the data chain of a file without a page index from page on
// through a run of pages read from the host file at once (cached pages as
// the cache holds them), as far as the run holds it: each page of the file's
// type and owner, seen once, its position within the storage. Leaves page at
// the first page it did not take and answers whether it took any; what it
// does not take, the walk page by page takes or refuses.
bool walkChainRun(StorageObject& o, uint32_t& page, std::set<uint32_t>& seen) {
  constexpr uint32_t kMaxRun = 64;
  StorageContext& c = *o.context;
  // The fields are read below as little-endian and straight from the host file, so big-endian
  // storages and objects in a transaction go page by page instead.
  if (o.transaction || c.bigEndian || page < 2 || page >= c.pageCount) return false;
  // As many pages as the file's size asks, whole blocks.
  const uint32_t D = payload(o), per = std::max<uint32_t>(o.pagesPerBlock, 1);
  uint64_t want = kMaxRun;
  // Rounds up to pages, then to blocks: 10000 bytes at D = 4000 need 3 pages, which becomes 4 with
  // 4 pages per block.
  if (o.fileSize != UINT64_MAX) want = ((o.fileSize + D - 1) / D + per - 1) / per * per;
  uint32_t span = uint32_t(std::min<uint64_t>({want, kMaxRun, c.pageCount - page}));
  if (span < 2) return false;
  const uint32_t from = page;
  // This thread's run (the open's read-ahead) may hold the chain's start.
  if (const uint32_t held = HostRunPagesFrom(c, from); held > 0) span = std::min(span, held);
  else if (ReadHostRun(c, from, span, kMaxRun) != 0) return false;
  uint64_t writes = 0;
  const uint8_t* run = HostRunPages(c, from, span, writes);
  if (!run) return false;
  // A page the cache holds may be newer than the host file's: the run ends
  // there, and the walk page by page takes it from the cache. A read-only
  // storage's pages are never written, the cache's nor the host file's.
  uint32_t end = from + span;
  if (!c.readOnly) {
    StorageLock g(c.mapLock);
    // A changed counter means the host file was written since the run was read, so the run may be
    // out of date.
    if (c.hostWrites != writes) return false;
    for (uint32_t p = from; p < end; ++p)
      if (c.cacheIndex.contains(p)) {
        end = p;
        break;
      }
  }
  const uint32_t P = c.pageSize;
  const uint16_t type = dataPageType(o);
  bool took = false;
  while (page >= from && page < end) {
    const uint8_t* d = run + size_t(page - from) * P;
    const uint32_t index = loadLE32(d + phPosition);
    // The bound on index comes before the resize, so a damaged position cannot blow up pageIndex.
    // A page already in seen means the chain loops.
    if (PageType(d) != type || loadLE32(d + phOwner) != o.id || index > c.pageCount || seen.count(page)) break;
    seen.insert(page);
    if (o.pageIndex.size() <= index) o.pageIndex.resize(index + 1, 0);
    o.pageIndex[index] = page;
    // The next page may lie before the run, behind it or be 0; each ends the loop, as from is at
    // least 2.
    page = loadLE32(d + phNext);
    took = true;
  }
  return took;
}

}  // namespace

// 0 pages per block counts as 1, so offsets can be divided by the result.
uint32_t BlockSizeOf(const StorageObject& object) {
  return object.context->payloadSize * std::max<uint32_t>(object.pagesPerBlock, 1);
}

// ---------------------------------------------------------------- sizes

int32_t GetObjectSize(StorageObject& o, uint64_t& size) {
  if (o.fileSize != UINT64_MAX) {
    size = o.fileSize;
    return 0;
  }
  RecordPosition at;
  int32_t rc = FindObjectRecord(o, rkInfo, 0, true, o.transaction, at);
  if (rc != 0) return rc;
  // The length is checked before the size field is read; after a record that is too short,
  // fileSize stays unknown.
  if (RecordSize(at.record()) < kInfoRecordSize) rc = Corrupted(*o.context);
  else o.fileSize = size = InfoFileSize(at.record());
  ReleaseRecord(*o.context, at, rc);
  return rc;
}

int32_t StoreObjectSize(StorageObject& o, uint64_t size, bool touch) {
  RecordPosition at;
  int32_t rc = FindObjectRecord(o, rkInfo, 0, true, o.transaction, at);
  if (rc != 0) return rc;
  uint8_t* r = at.record();
  if (RecordSize(r) < kInfoRecordSize) {
    ReleaseRecord(*o.context, at, rc);
    return Corrupted(*o.context);
  }
  SetInfoFileSize(r, size);
  if (touch) {
    double now = CurrentUtcDateTime();
    SetInfoTime(r, 1, now);
    SetInfoTime(r, 2, now);
    o.context->lastChange = now;
  }
  rc = MarkPageModified(*o.context, at.page, o.transaction);
  ReleaseRecord(*o.context, at, rc);
  // The cached size follows once the page is marked modified, so after a failure the former value
  // still stands.
  if (rc == 0) o.fileSize = size;
  return rc;
}

// With allocate, data reaching past the new size is cut, while growing changes just the record.
// For a size of 10000 and a data end of 6000, a new size of 8000 cuts nothing and 5000 cuts the
// data to 5000. force calls SetDataEnd in either case; without allocate the data is left alone.
int32_t SetObjectSize(StorageObject& o, uint64_t size, bool allocate, bool force) {
  if (allocate) {
    // Forgetting the cached size makes GetObjectSize read the record again.
    o.fileSize = UINT64_MAX;
    uint64_t current = 0;
    int32_t rc = GetObjectSize(o, current);
    if (rc != 0) return rc;
    if (size < current || force) {
      uint64_t end = 0;
      rc = ComputeDataEnd(o, end);
      if (rc == 0 && (size < end || force)) rc = SetDataEnd(o, size, nullptr);
      if (rc != 0) return rc;
    }
  }
  return StoreObjectSize(o, size, false);
}

// started says whether this call opened the transaction. If not, it neither commits nor rolls
// back, even on failure, and leaves that to whoever opened it.
int32_t SetObjectSizeLocked(StorageObject& o, uint64_t size, bool allocate, bool force) {
  StorageLock g(o.lock);
  bool started = false;
  int32_t rc = EnsureObjectTransaction(o, started);
  if (rc != 0) return rc;
  rc = SetObjectSize(o, size, allocate, force);
  if (!started) return rc;
  if (rc != 0) {
    RollbackObjectTransaction(o);
    return rc;
  }
  return CommitObjectTransaction(o);
}

// ---------------------------------------------------------------- page index

int32_t LoadPageIndex(StorageObject& o) {
  // Fills pageIndex from the stored index pages if there are any, else by walking the chain of
  // data pages. The flag is set at the very end, so a failed load starts over from cleared lists
  // the next time.
  if (o.flags & ofPageIndexComplete) return 0;
  StorageContext& c = *o.context;
  o.pageIndex.clear();
  o.indexPages.clear();
  RecordPosition at;
  int32_t rc = FindObjectRecord(o, rkPageIndex, 0, false, o.transaction, at);
  if (rc != 0) return rc;
  uint32_t indexPage = at.page ? RecordOutOfLine(at.record()) : 0;
  ReleaseRecord(c, at, rc);
  std::set<uint32_t> seen;
  if (indexPage != 0 && o.dataKind != rkRootStream) {
    const uint32_t per = indexEntriesPerPage(o);
    for (uint32_t page = indexPage; page != 0;) {
      // A page met twice means the chain loops, and the walk would not end.
      if (!seen.insert(page).second) return Corrupted(c);
      PageCacheEntry* e = nullptr;
      rc = GetStoragePage(c, page, ptPageIndex, e, true, false, o.id, o.transaction);
      if (rc != 0) return rc;
      o.indexPages.push_back(page);
      for (uint32_t i = 0; i < per && rc == 0; ++i) {
        uint32_t entry = loadLE32(e->data() + kPageHeaderSize + 4 * i);
        // -3 is a local mark for an entry outside the storage: the page is released first, then
        // Corrupted is returned.
        if (entry >= c.pageCount) rc = -3;
        o.pageIndex.push_back(entry);
      }
      page = loadLE32(e->data() + phNext);
      ReleaseStoragePage(c, e, rc);
      if (rc == -3) return Corrupted(c);
      if (rc != 0) return rc;
    }
  } else {
    rc = FindObjectRecord(o, o.dataKind, 0, false, o.transaction, at);
    if (rc != 0) return rc;
    // For inline data this is 0, no page is walked and the index stays empty, which ComputeDataEnd
    // takes as its cue to look at the record.
    uint32_t page = at.page ? RecordOutOfLine(at.record()) : 0;
    ReleaseRecord(c, at, rc);
    while (page != 0) {
      // Data pages mostly lie in a row: a run of them is read at once, and
      // the walk goes on page by page where the run does not hold the chain.
      if (walkChainRun(o, page, seen)) continue;
      if (!seen.insert(page).second || page >= c.pageCount) return Corrupted(c);
      PageCacheEntry* e = nullptr;
      rc = getDataPageEntry(o, page, e);
      if (rc != 0) return rc;
      uint32_t index = loadLE32(e->data() + phPosition);
      uint32_t next = loadLE32(e->data() + phNext);
      ReleaseStoragePage(c, e, rc);
      if (index > c.pageCount) return Corrupted(c);
      // Each page goes where its own position number puts it; the gaps left by short compressed
      // blocks become 0.
      if (o.pageIndex.size() <= index) o.pageIndex.resize(index + 1, 0);
      o.pageIndex[index] = page;
      page = next;
    }
  }
  trimIndex(o);
  o.flags |= ofPageIndexComplete;
  return 0;
}

// A result of 0 with page 0 means that this file page has no storage page, be it in a gap or past
// the end.
int32_t GetDataPage(StorageObject& o, uint32_t filePageIndex, uint32_t& page) {
  page = 0;
  int32_t rc = LoadPageIndex(o);
  if (rc != 0) return rc;
  if (filePageIndex < o.pageIndex.size()) page = o.pageIndex[filePageIndex];
  return 0;
}

// Brings the stored index in line with pageIndex, which callers change first. It makes, lengthens,
// shortens or drops the index pages as the number of entries asks, writes the entries from from up
// to to, and has each data page among them name its index page in phLink. Entries past the end of
// pageIndex are stored as 0.
int32_t StorePageIndex(StorageObject& o, uint32_t from, uint32_t to) {
  if (o.dataKind == rkRootStream) return 0;
  StorageContext& c = *o.context;
  const uint32_t n = uint32_t(o.pageIndex.size()), per = indexEntriesPerPage(o);
  int32_t rc = 0;
  if (o.indexPages.empty()) {
    // A short file does without: LoadPageIndex can rebuild the entries from the chain.
    if (n < kIndexKeepAt) return 0;
    uint32_t at = 0;
    rc = AddObjectRecord(o, rkPageIndex, nullptr, 0, o.transaction, at);
    if (rc == 0) rc = MoveRecordOutOfLine(o, rkPageIndex, o.transaction);
    RecordPosition record;
    if (rc == 0) rc = FindObjectRecord(o, rkPageIndex, 0, true, o.transaction, record);
    if (rc != 0) return rc;
    o.indexPages.push_back(RecordOutOfLine(record.record()));
    ReleaseRecord(c, record, rc);
    // A new index holds nothing yet, so every entry is written, not just the caller's range.
    from = 0;
    to = n;
  } else if (n < kIndexDropBelow) {
    rc = FreePageChain(c, o.indexPages.front(), ptPageIndex, o.id, o.transaction);
    if (rc == 0) rc = DeleteObjectRecord(o, rkPageIndex, 0, true, o.transaction);
    if (rc == 0) o.indexPages.clear();
    // The data pages no longer name an index page.
    for (uint32_t i = 0; rc == 0 && i < n; ++i)
      if (o.pageIndex[i]) rc = changePage(o, o.pageIndex[i], dataPageType(o), [](uint8_t* p) { storeLE32(p + phLink, 0); });
    return rc;
  }
  // Rounds up: at 1000 entries a page, 1001 entries need two. The minimum of 1 keeps back() valid
  // in the loops below.
  const uint32_t needed = std::max<uint32_t>(1, (n + per - 1) / per);
  while (rc == 0 && o.indexPages.size() < needed) {
    PageCacheEntry* e = nullptr;
    rc = NewStoragePage(c, ptPageIndex, e, o.transaction);
    if (rc != 0) break;
    uint32_t last = o.indexPages.back();
    storeLE32(e->data() + phPrevious, last);
    storeLE32(e->data() + phOwner, o.id);
    storeLE32(e->data() + phPosition, uint32_t(o.indexPages.size()));
    storeLE16(e->data() + phRecordKind, rkPageIndex);
    uint32_t page = e->page;
    ReleaseStoragePage(c, e, rc);
    if (rc == 0) rc = changePage(o, last, ptPageIndex, [&](uint8_t* p) { storeLE32(p + phNext, page); });
    // A new index page has to be filled from its own first entry: at 1000 entries a page, adding
    // the second one pulls from down to 1000 if it was higher.
    from = std::min(from, uint32_t(o.indexPages.size()) * per);
    o.indexPages.push_back(page);
  }
  while (rc == 0 && o.indexPages.size() > needed) {
    rc = freePage(o, o.indexPages.back(), ptPageIndex);
    o.indexPages.pop_back();
    if (rc == 0) rc = changePage(o, o.indexPages.back(), ptPageIndex, [](uint8_t* p) { storeLE32(p + phNext, 0); });
  }
  to = std::min<uint32_t>(to, uint32_t(o.indexPages.size()) * per);
  // Each index page takes its share of the range. At 1000 entries a page, 1990 to 2010 becomes
  // places 990 to 999 of index page 1 and 0 to 9 of index page 2, counted from 0.
  for (uint32_t q = from / per; rc == 0 && q < o.indexPages.size() && q * per < to; ++q) {
    uint32_t indexPage = o.indexPages[q];
    rc = changePage(o, indexPage, ptPageIndex, [&](uint8_t* p) {
      for (uint32_t i = std::max(from, q * per); i < std::min(to, (q + 1) * per); ++i)
        storeLE32(p + kPageHeaderSize + 4 * (i - q * per), i < n ? o.pageIndex[i] : 0);
    });
    for (uint32_t i = std::max(from, q * per); rc == 0 && i < std::min({to, n, (q + 1) * per}); ++i)
      if (o.pageIndex[i])
        rc = changePage(o, o.pageIndex[i], dataPageType(o), [&](uint8_t* p) { storeLE32(p + phLink, indexPage); });
  }
  return rc;
}

// What is stored gives an upper bound, and the file size cuts it. Blocks are counted, not pages,
// because a compressed block may use fewer: 6 entries at 4 pages per block reach into block 1, so
// with blocks of 16000 the bound is 32000, and a size of 20000 makes the end 20000.
int32_t ComputeDataEnd(StorageObject& o, uint64_t& end) {
  if (o.dataEnd != UINT64_MAX) {
    end = o.dataEnd;
    return 0;
  }
  uint64_t size = 0;
  int32_t rc = GetObjectSize(o, size);
  if (rc == 0) rc = LoadPageIndex(o);
  if (rc != 0) return rc;
  const uint64_t B = BlockSizeOf(o);
  if (o.pageIndex.empty()) {
    RecordPosition at;
    rc = FindObjectRecord(o, o.dataKind, 0, false, o.transaction, at);
    if (rc != 0) return rc;
    end = 0;
    // Inline data is padded, so the length of its record is just a bound too. Compressed data does
    // not show its length here and counts as a full block.
    if (at.page && RecordOutOfLine(at.record()) == 0)
      end = RecordValue(at.record()) == 0 ? RecordSize(at.record()) - kRecordHeaderSize : B;
    ReleaseRecord(*o.context, at, rc);
  } else {
    uint64_t block = (o.pageIndex.size() - 1) / o.pagesPerBlock;
    end = (block + 1) * B;
  }
  end = std::min(end, size);
  o.dataEnd = end;
  return rc;
}

// ---------------------------------------------------------------- blocks

void AddFileBlockRef(FileBlock* block) { block->refs++; }

// The caller's pointer is cleared first, so it cannot be released twice. The last release writes a
// dirty block and then frees it even if the write failed; the result is then the one sign that the
// content was not stored.
int32_t ReleaseFileBlock(FileBlock*& block) {
  if (!block) return 0;
  FileBlock* b = block;
  block = nullptr;
  if (--b->refs > 0) return 0;
  int32_t rc = (b->flags & fbDirty) ? WriteFileBlock(*b) : 0;
  if (b->flags & fbInPool) poolRemove(*b->object, b);
  freeBlock(b);
  return rc;
}

namespace {
int32_t writeFileBlockOnce(FileBlock& b);
}  // namespace

// A failed write may have changed some of the pages already. With compression the saved content is
// then put back and written once more, unless it equals what has just failed. The result is that
// of the first attempt either way.
int32_t WriteFileBlock(FileBlock& b) {
  if (!(b.flags & fbDirty)) return 0;
  int32_t rc = writeFileBlockOnce(b);
  StorageObject& o = *b.object;
  if (rc == 0) {
    keepSavedCopy(o, b);
  } else if (o.writeCompression != 0 && b.saved.size() == b.savedLength &&
             (b.dataLength != b.savedLength || !std::equal(b.saved.begin(), b.saved.end(), b.data.begin()))) {
    // The stored block stays the last good one.
    std::copy(b.saved.begin(), b.saved.end(), b.data.begin());
    std::fill(b.data.begin() + b.savedLength, b.data.end(), uint8_t(0));
    b.dataLength = b.savedLength;
    b.flags |= fbDirty;
    writeFileBlockOnce(b);
  }
  return rc;
}

namespace {

// Encodes the block, tries the record if it is inline, moves it to pages if it does not fit, then
// adjusts the number of pages, fills them and stores the changed index entries. fbDirty is cleared
// on success alone, so a failed block stays due for writing.
int32_t writeFileBlockOnce(FileBlock& b) {
  StorageObject& o = *b.object;
  StorageContext& c = *o.context;
  const uint32_t D = payload(o);
  // Encode; compression is kept only when it saves bytes.
  uint32_t kind = o.writeCompression;
  // fbStorePlainOnce holds for a single write and is cleared below, so the next one may compress
  // again.
  if (b.dataLength == 0 || (b.flags & fbStorePlainOnce)) kind = 0;
  b.flags &= ~(fbStorePlainOnce | fbFresh);
  bool compressed = false;
  if (kind != 0 && c.blockCodec) {
    // A codec that fails is no error here: the block is stored plain.
    uint32_t made = uint32_t(b.stored.size());
    if (c.blockCodec(kind, o.compressionLevel, true, b.data.data(), b.dataLength, b.stored.data(), made) == 0 &&
        made < b.dataLength) {
      compressed = true;
      b.storedLength = made;
    }
  }
  // A plain block that is not kept inline goes to its pages straight from
  // its data.
  const bool plainPaged = !compressed && !(b.flags & fbInline);
  if (!compressed) b.storedLength = b.dataLength;
  if (!compressed && !plainPaged) std::memcpy(b.stored.data(), b.data.data(), b.dataLength);
  // Nothing of an older, longer content stays behind the data.
  if (!plainPaged) std::memset(b.stored.data() + b.storedLength, 0, b.stored.size() - b.storedLength);
  const uint8_t* storedBytes = plainPaged ? b.data.data() : b.stored.data();
  int32_t rc = 0;
  if (b.flags & fbInline) {
    // Rounded up to a multiple of 32, so 100 becomes 128. The bytes in between are zeros from the
    // memset above.
    uint32_t n = (b.storedLength + 31) / 32 * 32;
    RecordPosition at;
    rc = FindObjectRecord(o, o.dataKind, 0, true, o.transaction, at);
    if (rc != 0) return rc;
    uint32_t current = RecordSize(at.record()) - kRecordHeaderSize;
    // Fits if the record is long enough already or the header page has space for the growth;
    // failing that, MakeRoomInHeaderPage gets a try.
    bool room = !(b.flags & fbNeverInline) && n <= MaxRecordData(c) &&
                (n <= current || MaxHeaderInUse(c.pageSize) - loadLE16(at.page->data() + ohInUse) >= n - current);
    if (!room && !(b.flags & fbNeverInline) && n <= MaxRecordData(c))
      rc = MakeRoomInHeaderPage(o, at.page, n - current, o.dataKind, o.transaction, room);
    ReleaseRecord(c, at, rc);
    if (rc != 0) return rc;
    if (room) {
      std::vector<uint8_t> bytes(b.stored.begin(), b.stored.begin() + n);
      uint32_t hint = 0;
      // Enciphers a copy, so b.stored keeps the readable form.
      rc = cipherObjectData(o, o.writeKey, true, bytes.data(), n, 0);
      if (rc == 0) rc = WriteObjectRecord(o, o.dataKind, bytes.data(), n, o.transaction, hint);
      // The earlier position was released before the write, so the record is looked up again, with
      // the hint the write gave.
      if (rc == 0) rc = FindObjectRecord(o, o.dataKind, hint, true, o.transaction, at);
      if (rc != 0) return rc;
      // A value other than 0 marks the data as compressed; readFileBlock tests for it.
      SetRecordValue(at.record(), compressed ? n : 0);
      rc = MarkPageModified(c, at.page, o.transaction);
      ReleaseRecord(c, at, rc);
      if (rc == 0) b.flags &= ~fbDirty;
      return rc;
    }
    // From here on the block is a paged one: the record names its first page, and the code below
    // treats it like any other block.
    rc = MoveRecordOutOfLine(o, o.dataKind, o.transaction);
    if (rc == 0) rc = FindObjectRecord(o, o.dataKind, 0, true, o.transaction, at);
    if (rc != 0) return rc;
    uint32_t first = RecordOutOfLine(at.record());
    ReleaseRecord(c, at, rc);
    b.pages.assign(1, first);
    b.flags &= ~fbInline;
    rc = setIndexEntry(o, 0, first);
    if (rc != 0) return rc;
  }
  // 9000 bytes at D = 4000 need 3 pages. An empty block keeps one, so that its neighbours in the
  // chain have something to link to.
  const uint32_t needed = std::max<uint32_t>(1, (b.storedLength + D - 1) / D);
  const uint32_t firstIndex = uint32_t(b.offset / D);
  if (b.pages.empty()) return Corrupted(c);
  // A block keeping its pages keeps its links too.
  const bool relink = b.pages.size() != needed;
  uint32_t following = 0;
  // The page behind the block is noted before the links change; the block's last page gets it as
  // its next at the end.
  if (relink)
    rc = changePage(o, b.pages.back(), dataPageType(o), [&](uint8_t* p) { following = loadLE32(p + phNext); });
  uint32_t from = UINT32_MAX, to = 0;
  while (rc == 0 && b.pages.size() < needed) {
    PageCacheEntry* e = nullptr;
    rc = NewStoragePage(c, dataPageType(o), e, o.transaction);
    if (rc != 0) break;
    uint32_t index = firstIndex + uint32_t(b.pages.size());
    uint32_t previous = b.pages.back(), page = e->page;
    storeLE32(e->data() + phPrevious, previous);
    storeLE32(e->data() + phOwner, o.id);
    storeLE32(e->data() + phPosition, index);
    storeLE16(e->data() + phRecordKind, o.dataKind);
    ReleaseStoragePage(c, e, rc);
    if (rc == 0) rc = changePage(o, previous, dataPageType(o), [&](uint8_t* p) { storeLE32(p + phNext, page); });
    b.pages.push_back(page);
    if (o.pageIndex.size() <= index) o.pageIndex.resize(index + 1, 0);
    o.pageIndex[index] = page;
    // Collects the range of changed entries, so that the stored index is updated once, after the
    // pages.
    from = std::min(from, index);
    to = std::max(to, index + 1);
  }
  while (rc == 0 && b.pages.size() > needed) {
    uint32_t index = firstIndex + uint32_t(b.pages.size()) - 1;
    rc = freePage(o, b.pages.back(), dataPageType(o), dropsPlaintext(o));
    b.pages.pop_back();
    // Inside the file a 0 is a gap that may stay; at the end of the index it is trimmed away.
    if (index < o.pageIndex.size()) o.pageIndex[index] = 0;
    if (index + 1 == o.pageIndex.size()) trimIndex(o);
    from = std::min(from, index);
    to = std::max(to, index + 1);
  }
  std::vector<uint8_t> chunk;
  for (size_t j = 0; rc == 0 && j < b.pages.size(); ++j) {
    uint32_t index = firstIndex + uint32_t(j);
    // 9000 stored bytes at D = 4000 give 4000, 4000 and 1000. An empty block gives 0, and its one
    // page is filled with zeros.
    uint32_t bytes = std::min<uint32_t>(D, b.storedLength > j * D ? b.storedLength - uint32_t(j) * D : 0);
    bool last = j + 1 == b.pages.size();
    const uint8_t* source = storedBytes + size_t(j) * D;
    uint32_t filled = bytes;
    // The cipher covers the whole payload, zero padding included, because the reader deciphers D
    // bytes whatever the count says.
    if (o.writeKey.mode != ecNoEncryption) {
      chunk.assign(source, source + bytes);
      chunk.resize(D, 0);
      rc = cipherObjectData(o, o.writeKey, true, chunk.data(), D, index);
      source = chunk.data();
      filled = D;
    }
    if (rc == 0)
      rc = changePage(o, b.pages[j], dataPageType(o), [&](uint8_t* p) {
        std::memcpy(p + kPageHeaderSize, source, filled);
        std::memset(p + kPageHeaderSize + filled, 0, D - filled);
        // Plain pages carry 0; on compressed ones the count tells the reader how much to take and
        // where the block ends.
        SetPageStoredBytes(p, uint16_t(compressed ? bytes : 0));
        if (last && relink) storeLE32(p + phNext, following);
      });
  }
  if (rc == 0 && relink && following)
    rc = changePage(o, following, dataPageType(o), [&](uint8_t* p) { storeLE32(p + phPrevious, b.pages.back()); });
  // A block that keeps its number of pages leaves from above to and the index untouched.
  if (rc == 0 && from < to) rc = StorePageIndex(o, from, std::max<uint32_t>(to, uint32_t(o.pageIndex.size())));
  if (rc == 0) b.flags &= ~fbDirty;
  return rc;
}

// Whether the object's transaction, if it has one, has changed no page yet:
// every handle of a writable storage joins one, readers too, and what they
// read meanwhile is the pages as committed.
bool noPageChanged(StorageObject& o) {
  if (!o.transaction) return true;
  StorageTransaction& t = *o.transaction;
  StorageLock g(t.lock);
  return t.pageCount == 0 && t.settledRuns.empty();
}

}  // namespace

// Copies plain pages from the host file straight to out, past the blocks. It reports no error:
// wherever it stops, n says how many bytes it delivered, and the rest is left to the block reads.
// out needs room for limit - x bytes.
void ReadPlainFileData(StorageObject& o, uint64_t x, uint64_t limit, uint8_t* out, uint32_t& n) {
  // A run: file pages whose pages lie no further apart than kMaxGap, spanning
  // at most kMaxRun pages of the host file.
  constexpr uint32_t kMaxGap = 16, kMaxRun = 256;
  n = 0;
  StorageContext& c = *o.context;
  if (o.dataKind != rkFileData || o.readCompression != 0 || o.readKey.mode != ecNoEncryption ||
      c.readSlot.mode != ecNoEncryption || c.bigEndian || limit <= x || !noPageChanged(o))
    return;
  if (LoadPageIndex(o) != 0) return;
  const uint32_t D = payload(o), P = c.pageSize;
  // The pool's blocks may hold what the pages do not yet.
  auto pooled = std::lower_bound(o.blockPool.begin(), o.blockPool.end(), x,
                                 [&](const FileBlock* b, uint64_t off) { return b->offset + b->blockSize <= off; });
  // This is the first pooled block that ends after x. If it holds x itself, limit drops to x or
  // below and nothing is copied.
  if (pooled != o.blockPool.end()) limit = std::min(limit, (*pooled)->offset);
  const std::vector<uint32_t>& index = o.pageIndex;
  limit = std::min<uint64_t>(limit, uint64_t(index.size()) * D);
  const uint16_t type = dataPageType(o);
  while (x < limit) {
    const uint32_t first = uint32_t(x / D);
    uint32_t last = first;
    if (index[first] < 2) return;
    // The pages must rise with small gaps: of 10, 11, 14 and 40 the first three form a run, as 40
    // lies 26 further on. Pages in the gaps are read along and passed over.
    while (uint64_t(last + 1) * D < limit && index[last + 1] > index[last] && index[last + 1] - index[last] <= kMaxGap &&
           index[last + 1] - index[first] < kMaxRun)
      ++last;
    const uint32_t from = index[first];
    // This thread's run (the open's read-ahead, the walk of the chain) may
    // hold the first pages; the rest is read next time round.
    if (const uint32_t held = HostRunPagesFrom(c, from); held > 0) {
      while (last > first && index[last] - from >= held) --last;
    } else if (ReadHostRun(c, from, index[last] - from + 1, kMaxRun) != 0) {
      return;
    }
    uint64_t writes = 0;
    const uint8_t* base = HostRunPages(c, from, index[last] - from + 1, writes);
    if (!base) return;
    // A page the cache holds may be newer than the host file's: the run
    // ends there, and the block reads take it. A read-only storage's pages
    // are never written, the cache's nor the host file's.
    uint32_t end = last + 1;
    if (!c.readOnly) {
      // The write counter and the cache are checked under one lock, so both answers belong to the
      // same moment.
      StorageLock g(c.mapLock);
      if (c.hostWrites != writes) return;
      for (uint32_t p = first; p < end; ++p)
        if (c.cacheIndex.contains(index[p])) {
          end = p;
          break;
        }
    }
    // The very first page is cached. Without this return x would not move and the loop would not
    // end.
    if (end == first) return;
    for (uint32_t p = first; p < end; ++p) {
      const uint8_t* d = base + size_t(index[p] - from) * P;
      // What the block reads would refuse or decode is theirs.
      if (PageType(d) != type || loadLE32(d + phOwner) != o.id || loadLE32(d + phPosition) != p ||
          PageStoredBytes(d) != 0)
        return;
      const uint64_t at = uint64_t(p) * D;
      // Nonzero on the first page at most: x = 5000 at D = 4000 is page 1, skips 1000 and takes up
      // to 3000, and the next page starts at 8000.
      const uint64_t skip = x - at;
      const uint32_t take = uint32_t(std::min<uint64_t>(D - skip, limit - x));
      std::memcpy(out + n, d + kPageHeaderSize + skip, take);
      n += take;
      x += take;
    }
  }
}

// On success block refers to the block for x and its former reference is given back. With extend,
// a position at or past the data end makes the data grow to x; without it, x may equal the end but
// not exceed it. Position 0 is served in an empty file too.
int32_t GetFileBlock(StorageObject& o, uint64_t x, FileBlock*& block, bool extend, bool storeSize) {
  uint64_t end = 0;
  int32_t rc = ComputeDataEnd(o, end);
  if (rc != 0) return rc;
  const uint64_t B = BlockSizeOf(o);
  FileBlock* found = nullptr;
  if (x < end || (x == end && (x == 0 || !extend))) {
    rc = obtainBlock(o, x / B * B, found);
  } else if (!extend) {
    rc = vrSeekBeyondEof;
  } else {
    rc = SetDataEnd(o, x, &found, storeSize);
    // SetDataEnd leaves found null when it had nothing to do. The data end is x by then, so the
    // call without extend finds the block and does not come back here.
    if (rc == 0 && !found) return GetFileBlock(o, x, block, false);
  }
  if (rc != 0) return rc;
  // The old block goes after the new one is held: if both are the same, its count does not touch
  // zero and it is neither written nor freed. When the new block could not be had, the caller
  // keeps the old one.
  rc = ReleaseFileBlock(block);
  block = found;
  return rc;
}

// Frees the whole content of a file that has a stored page index. A file without one comes back
// with dropped false, and SetDataEnd cuts it the ordinary way.
int32_t DropObjectData(StorageObject& o, bool& dropped) {
  StorageContext& c = *o.context;
  dropped = false;
  RecordPosition at;
  int32_t rc = FindObjectRecord(o, rkPageIndex, 0, false, o.transaction, at);
  if (rc != 0 || !at.page) return rc;
  ReleaseRecord(c, at, rc);
  // The data goes: what the handles' blocks held goes with it.
  for (FileHandle* h : o.handles) (void)ReleaseFileBlock(h->block);
  // Loaded before the index record is deleted, because the page list is needed to free the data
  // pages.
  rc = LoadPageIndex(o);
  if (rc == 0 && !o.indexPages.empty()) rc = FreePageChain(c, o.indexPages.front(), ptPageIndex, o.id, o.transaction);
  if (rc == 0) rc = DeleteObjectRecord(o, rkPageIndex, 0, true, o.transaction);
  for (uint32_t page : o.pageIndex)
    if (rc == 0 && page) rc = freePage(o, page, dataPageType(o));
  if (rc == 0) rc = FindObjectRecord(o, o.dataKind, 0, true, o.transaction, at);
  if (rc != 0) return rc;
  // Turns the record into an empty inline one: no page outside and a value that means plain.
  SetRecordValue(at.record(), 0);
  SetRecordOutOfLine(at.record(), 0);
  rc = MarkPageModified(c, at.page, o.transaction);
  ReleaseRecord(c, at, rc);
  o.pageIndex.clear();
  o.indexPages.clear();
  // Goes through a copy, as poolRemove changes the pool. The blocks lose fbDirty because their
  // pages are gone.
  for (FileBlock* b : std::vector<FileBlock*>(o.blockPool)) {
    b->flags &= ~fbDirty;
    poolRemove(o, b);
    if (b->refs <= 0) freeBlock(b);
  }
  o.dataEnd = 0;
  dropped = rc == 0;
  return rc;
}

// Makes the data end at n, filling with zeros or cutting. With out the caller gets a reference to
// the block at the new end, or null if there was nothing to do. o.dataEnd keeps the old end until
// the work is done, and obtainBlock reads by it meanwhile.
int32_t SetDataEnd(StorageObject& o, uint64_t n, FileBlock** out, bool storeSize) {
  if (out) *out = nullptr;
  uint64_t end = 0;
  int32_t rc = ComputeDataEnd(o, end);
  if (rc != 0) return rc;
  const uint64_t B = BlockSizeOf(o);
  bool dropped = false;
  if (end > 0 && n == 0) {
    rc = DropObjectData(o, dropped);
    if (rc != 0) return rc;
    if (dropped) end = 0;
  }
  FileBlock* b = nullptr;
  // If the end is n already and lies inside a block, nothing is done. On a block boundary the work
  // goes on, so that an empty block stands there for the next write.
  if (end != n || (end % B == 0 && (n == 0 || n >= end))) {
    if (end <= n) {
      // Picks the block with the last data: with blocks of 16000, an end of 16000 means the full
      // block at 0.
      uint64_t at = end > 0 && end % B == 0 ? end - B : end / B * B;
      rc = obtainBlock(o, at, b);
      // Fills each block that lies wholly before n and starts the next. From 16000 to 40000 it
      // starts the blocks at 16000 and 32000, and the last gets length 8000; n = 32000 would leave
      // an empty block at 32000.
      while (rc == 0 && b->offset + B <= n) {
        std::memset(b->data.data() + b->dataLength, 0, b->blockSize - b->dataLength);
        b->dataLength = b->blockSize;
        b->flags |= fbDirty | fbStorePlainOnce;
        FileBlock* next = nullptr;
        rc = startNextFileBlock(o, *b, next);
        keepFirstFailure(rc, ReleaseFileBlock(b));
        b = next;
      }
      if (rc == 0) {
        uint32_t length = uint32_t(n - b->offset);
        if (length > b->dataLength) std::memset(b->data.data() + b->dataLength, 0, length - b->dataLength);
        b->dataLength = length;
        b->flags |= fbDirty;
        // An empty block on a new plain page is stored as it stands; it is
        // written when it is filled or released.
        const bool storedAlready = length == 0 && (b->flags & fbFresh) && o.writeKey.mode == ecNoEncryption;
        if (!storedAlready) rc = WriteFileBlock(*b);
      }
    } else {
      // Comes before any page is freed, so a dirty block released here is still written to pages
      // that exist.
      for (FileHandle* h : o.handles) {
        if (h->position > n) h->position = n;
        // A block past the new end holds nothing that stays.
        if (h->block && h->block->offset > n) (void)ReleaseFileBlock(h->block);
      }
      rc = LoadPageIndex(o);
      uint64_t last = o.pageIndex.empty() ? 0 : (uint64_t(o.pageIndex.size() - 1) / o.pagesPerBlock) * B;
      // Drops from the back: with blocks of 16000, n = 20000 and a last block at 48000, those at
      // 48000 and 32000 go. at stays above n inside the loop, so the subtraction cannot wrap. A
      // block that starts at n is kept and cut to nothing.
      for (uint64_t at = last; rc == 0 && at > n; at -= B) rc = dropFileBlock(o, at);
      if (rc == 0) rc = obtainBlock(o, n / B * B, b);
      if (rc == 0) {
        b->dataLength = uint32_t(n - b->offset);
        b->flags |= fbDirty;
        rc = WriteFileBlock(*b);
      }
    }
  }
  if (rc != 0) {
    (void)ReleaseFileBlock(b);  // rc is the result
    // The pages may be partly changed, so the end is marked unknown and ComputeDataEnd works it
    // out anew.
    o.dataEnd = UINT64_MAX;
    return rc;
  }
  o.dataEnd = n;
  uint64_t size = 0;
  rc = GetObjectSize(o, size);
  // The stored size is raised or written again with new times, but lowered just after a complete
  // drop. After other cuts it is left to the caller, as SetObjectSize does.
  if (rc == 0 && storeSize && (n >= size || dropped)) rc = StoreObjectSize(o, n, true);
  // The reference passes to the caller. Otherwise the block is released here, and its failure
  // counts if there was none before.
  if (out && rc == 0) *out = b;
  else keepFirstFailure(rc, ReleaseFileBlock(b));
  return rc;
}

}  // namespace mv
