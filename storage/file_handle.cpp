/*
 * Gives callers byte-level access to a stored object through handles, and changes the encryption
 * or compression of an object that has no open handle. Opening checks the sharing counts and the
 * password, puts keys and compression settings on the object, and registers the handle there and
 * in the context. Reads and writes then move the handle's position through cached blocks, with
 * changes gathering in the object's transaction until a flush, a full cache or the last close
 * commits them. Keys, sharing counts and transaction belong to the object, so its handles share
 * them under its lock.
 */
#include "storage/file_handle.h"

#include <algorithm>
#include <cstring>

#include "storage/byte_order.h"
#include "storage/file_data.h"
#include "storage/host_services.h"
#include "storage/page_format.h"
#include "storage/page_store.h"
#include "storage/path_resolution.h"
#include "storage/result_codes.h"
#include "storage/storage_transaction.h"

namespace mv {

using Lock = StorageLock;

namespace {

// Overwrites the key bytes first, because resetting the slot only gives up the vector's storage
// and does not clear it.
void wipeKey(CipherSlot& slot) {
  std::fill(slot.key.begin(), slot.key.end(), uint8_t(0));
  slot = CipherSlot{};
}

// Compression settings from the kind-6 record (the root's stream is never
// compressed).
int32_t loadCompression(StorageObject& o) {
  StorageContext& c = *o.context;
  // These values stand when the root stream or an object without a record returns early with
  // success.
  o.readCompression = o.writeCompression = o.compressionLevel = 0;
  o.pagesPerBlock = std::max<uint32_t>(c.Buffering, 1);
  if (o.dataKind == rkRootStream) return 0;
  std::vector<uint8_t> record;
  int32_t rc = ReadObjectRecord(o, rkCompression, 0, record);
  if (rc == vrTagNotFound) return 0;
  if (rc != 0) return rc;
  if (record.size() < kCompressionData) return Corrupted(c);
  o.readCompression = o.writeCompression = loadLE32(record.data() + cdKind);
  o.compressionLevel = loadLE32(record.data() + cdLevel);
  // A stored count of 0 is raised to 1, so that a block spans at least one page.
  o.pagesPerBlock = std::max<uint32_t>(loadLE16(record.data() + cdPagesPerBlock), 1);
  return 0;
}

// Notes the time in the context in either case, but changes the object only if a transaction is
// already open; a read does not start one for this.
int32_t touchAccessTime(StorageObject& o) {
  StorageContext& c = *o.context;
  double now = CurrentUtcDateTime();
  c.lastAccess = now;
  if (c.UseAccessTime && o.transaction) return SetObjectTimes(o, tmLastAccess, 0, now, 0, o.transaction);
  return 0;
}

}  // namespace

// An object without a record counts as unencrypted: mode 0 and success.
int32_t GetFileEncryptionMode(StorageObject& object, uint32_t& mode) {
  mode = 0;
  std::vector<uint8_t> record;
  int32_t rc = ReadObjectRecord(object, rkFileEncryption, 0, record);
  if (rc == vrTagNotFound) return 0;
  if (rc == 0 && record.size() >= kPlainEncryptionData) mode = loadLE32(record.data() + edMode);
  return rc;
}

// The result code and ok are separate answers: 0 with ok false means the mode or password does not
// fit, which callers turn into vrInvalidPassword, while any other code means the check itself
// failed.
int32_t CheckObjectPassword(StorageObject& object, int64_t mode, const uint8_t* key, uint32_t keyLength, bool& ok,
                            uint32_t* storedMode, uint32_t* variant) {
  ok = false;
  if (variant) *variant = 0;
  if (storedMode) *storedMode = 0;
  std::vector<uint8_t> record;
  int32_t rc = ReadObjectRecord(object, rkFileEncryption, 0, record);
  if (rc == vrTagNotFound) {
    // Without a record the object is plain, so modes -1 and 0 fit and a caller expecting mode 3,
    // say, gets ok false.
    ok = mode <= 0;
    return 0;
  }
  if (rc != 0) return rc;
  if (record.size() < kPlainEncryptionData) return Corrupted(*object.context);
  uint32_t stored = loadLE32(record.data() + edMode);
  if (storedMode) *storedMode = stored;
  // Mode -1 skips this test; otherwise an expected 2 against a stored 3 ends here with ok still
  // false.
  if (mode >= 0 && uint32_t(mode) != stored) return 0;
  if (stored == ecNoEncryption) {
    ok = true;
    return 0;
  }
  if (keyLength == 0) return 0;
  // The full length is required only now, because the record of a plain object may end before the
  // check value.
  if (record.size() < kEncryptionData) return Corrupted(*object.context);
  StorageContext& c = *object.context;
  if (!c.checkPassword) return vrNoEncryptionHandlers;
  uint32_t found = 0;
  rc = c.checkPassword(stored, key, keyLength, object.id, record.data() + edCheckValue, ok, found);
  // The handler may have set ok before it failed, so a failure clears it.
  if (rc != 0) ok = false;
  if (variant) *variant = found;
  return rc;
}

namespace {

// Installs the keys of an accepted password; an object that has keys takes
// no other.
int32_t setObjectKeys(StorageObject& o, uint32_t mode, const uint8_t* key, uint32_t keyLength, uint32_t variant) {
  // A plain object needs no key, so whatever the caller passed is ignored.
  if (mode == ecNoEncryption) return 0;
  std::vector<uint8_t> bytes(key, key + keyLength);
  // The object's handles share one pair of slots, so a further open has to bring the same mode and
  // the same bytes.
  if (o.readKey.mode != ecNoEncryption)
    return o.readKey.mode == mode && o.readKey.key == bytes ? 0 : vrInvalidPassword;
  o.readKey = CipherSlot{mode, bytes, variant};
  o.writeKey = o.readKey;
  return 0;
}

}  // namespace

int32_t SetObjectPassword(StorageObject& o, const uint8_t* key, uint32_t keyLength) {
  Lock g(o.lock);
  bool ok = false;
  uint32_t mode = 0, variant = 0;
  int32_t rc = CheckObjectPassword(o, -1, key, keyLength, ok, &mode, &variant);
  if (rc == 0 && !ok) rc = vrInvalidPassword;
  if (rc == 0) {
    // The old keys must go first, since setObjectKeys refuses a key that differs from the one
    // installed.
    wipeKey(o.readKey);
    wipeKey(o.writeKey);
    rc = setObjectKeys(o, mode, key, keyLength, variant);
  }
  // Lets the next OpenObjectHandle skip its password check, once.
  if (rc == 0) o.flags |= ofKeysInstalled;
  return rc;
}

int32_t SetObjectEncryption(StorageObject& o, bool updateAttribute, uint32_t mode, const uint8_t* oldKey,
                            uint32_t oldKeyLength, const uint8_t* newKey, uint32_t newKeyLength) {
  StorageContext& c = *o.context;
  if (mode > ecAES256_HMAC256) return vrInvalidParameter;
  if (mode != ecNoEncryption && newKeyLength == 0) return vrInvalidParameter;
  Lock g(o.lock);
  if (!o.handles.empty()) return vrSharingViolation;
  // From here to the matching decrements there is no early return; a failure travels in rc, so the
  // counts come out even.
  o.denyRead++;
  o.denyWrite++;
  bool ok = false;
  uint32_t current = 0, variant = 0;
  int32_t rc = CheckObjectPassword(o, -1, oldKey, oldKeyLength, ok, &current, &variant);
  if (rc == 0 && !ok) rc = vrInvalidPassword;
  // The rewrite packs and unpacks blocks by these settings, and an object without handles may not
  // have them loaded.
  if (rc == 0) rc = loadCompression(o);
  uint8_t record[kEncryptionData] = {};
  storeLE32(record + edMode, mode);
  // The check value is made before any block is touched, so a missing handler fails with the data
  // unchanged.
  if (rc == 0 && mode != ecNoEncryption)
    rc = c.makeCheckValue ? c.makeCheckValue(mode, newKey, newKeyLength, o.id, record + edCheckValue)
                          : vrNoEncryptionHandlers;
  if (rc == 0 && (mode != ecNoEncryption || current != ecNoEncryption)) {
    // Reading under the old key and writing under the new one lets a single pass re-encipher each
    // block. Going from plain to encrypted works the same way, with a read slot whose mode is
    // ecNoEncryption.
    o.readKey = CipherSlot{current, std::vector<uint8_t>(oldKey, oldKey + oldKeyLength), variant};
    o.writeKey = CipherSlot{mode, std::vector<uint8_t>(newKey, newKey + newKeyLength), 0};
    o.dataEnd = UINT64_MAX;
    rc = RewriteAllBlocks(o);
  }
  // The keys go on success and on failure alike, so the next open has to present the password
  // again.
  wipeKey(o.readKey);
  wipeKey(o.writeKey);
  // The record follows the data: if the rewrite fails, the old mode is still the one stored. A
  // plain record is written shorter, without the check value.
  if (rc == 0) {
    uint32_t hint = 0;
    const uint32_t length = mode == ecNoEncryption ? kPlainEncryptionData : kEncryptionData;
    rc = WriteObjectRecord(o, rkFileEncryption, record, length, o.transaction, hint);
  }
  if (rc == 0 && updateAttribute && o.entry) {
    if (mode != ecNoEncryption) o.entry->attributes |= faEncrypted;
    else o.entry->attributes &= ~faEncrypted;
  }
  o.denyRead--;
  o.denyWrite--;
  return rc;
}

int32_t OpenObjectHandle(StorageObject& o, StorageTransaction* transaction, const std::u16string& path,
                         bool canRead, bool canWrite, bool denyRead, bool denyWrite, uint32_t mode,
                         const uint8_t* key, uint32_t keyLength, FileHandle*& handle) {
  handle = nullptr;
  StorageContext& c = *o.context;
  Lock g(o.lock);
  // Tested before this handle's own denials are counted, otherwise an open that reads and also
  // denies reading would refuse itself.
  if ((canRead && o.denyRead > 0) || (canWrite && o.denyWrite > 0)) return vrSharingViolation;
  if (canWrite && o.entry && (o.entry->attributes & faReadOnly)) return vrAccessDenied;
  o.denyRead += denyRead ? 1 : 0;
  o.denyWrite += denyWrite ? 1 : 0;
  int32_t rc = 0;
  // Keys left by SetObjectPassword serve one open: the flag is cleared, and the mode and key given
  // to this call are not looked at.
  if (o.flags & ofKeysInstalled) {
    o.flags &= ~ofKeysInstalled;
  } else {
    bool ok = false;
    uint32_t stored = 0, variant = 0;
    // A mode of 0 becomes -1 and so accepts any stored mode, though an encrypted object still
    // needs its password.
    rc = CheckObjectPassword(o, mode == 0 ? -1 : int64_t(mode), key, keyLength, ok, &stored, &variant);
    if (rc == 0 && !ok) rc = vrInvalidPassword;
    if (rc == 0) rc = setObjectKeys(o, stored, key, keyLength, variant);
  }
  // On a writable storage an object without a record of its data kind gets an empty one now, even
  // when opened for reading. The lookup's position is released before the record is added.
  if (rc == 0 && !c.readOnly) {
    RecordPosition at;
    rc = FindObjectRecord(o, o.dataKind, 0, false, o.transaction, at);
    bool missing = rc == 0 && !at.page;
    ReleaseRecord(c, at, rc);
    bool started = false;
    if (rc == 0 && missing) rc = EnsureObjectTransaction(o, started);
    uint32_t page = 0;
    if (rc == 0 && missing) rc = AddObjectRecord(o, o.dataKind, nullptr, 0, o.transaction, page);
  }
  // Settings are loaded only while no handle or pooled block exists, because blocks in use were
  // laid out with the present pages per block.
  if (rc == 0 && o.handles.empty() && o.blockPool.empty()) rc = loadCompression(o);
  // The non-throwing form lets a lack of memory reach the exit below, which takes the sharing
  // counts back.
  auto* h = rc == 0 ? new (std::nothrow) FileHandle : nullptr;
  if (rc == 0 && !h) rc = vrOutOfMemory;
  if (rc != 0) {
    o.denyRead -= denyRead ? 1 : 0;
    o.denyWrite -= denyWrite ? 1 : 0;
    return rc;
  }
  h->object = &o;
  h->context = &c;
  h->transaction = transaction;
  h->path = path;
  h->canRead = canRead;
  h->canWrite = canWrite;
  h->deniesRead = denyRead;
  h->deniesWrite = denyWrite;
  o.handles.push_back(h);
  {
    // Taken while the object's lock is held, in the same order as in closeHandle; the reverse
    // order elsewhere could deadlock.
    Lock objects(c.objectLock);
    c.fileHandles.push_back(h);
  }
  handle = h;
  return 0;
}

int32_t ReadStorageFileData(FileHandle& h, void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  if (!h.object) return vrFileClosed;
  if (!h.canRead) return vrAccessDenied;
  StorageObject& o = *h.object;
  Lock g(o.lock);
  uint64_t size = 0, end = 0;
  int32_t rc = touchAccessTime(o);
  if (rc == 0) rc = GetObjectSize(o, size);
  if (rc == 0) rc = ComputeDataEnd(o, end);
  if (rc != 0) return rc;
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t x = h.position;
  // With size 100, data end 60, position 50 and count 80, the loop copies 10 bytes, then fills 40
  // zeros up to the size. It returns 0 with done 50, and the next read gives vrSeekBeyondEof.
  while (done < count && x < size) {
    uint32_t n = 0;
    if (x < end) {
      // The block held from the last call is used again while x lies inside it; otherwise a plain
      // run is tried first, and a block is fetched only if that moved nothing.
      if (!h.block || x < h.block->offset || x >= h.block->offset + h.block->blockSize) {
        // Whole runs of plain pages go straight from the host file.
        ReadPlainFileData(o, x, std::min<uint64_t>({end, size, x + (count - done)}), out + done, n);
        if (n > 0) {
          done += n;
          x += n;
          continue;
        }
        rc = GetFileBlock(o, x, h.block, false);
        if (rc != 0) break;
      }
      const FileBlock& b = *h.block;
      uint64_t inBlock = x - b.offset;
      if (inBlock < b.dataLength) {
        n = uint32_t(std::min<uint64_t>({count - done, b.dataLength - inBlock, size - x}));
        std::memcpy(out + done, b.data.data() + inBlock, n);
      } else {
        // Past a block's data the file reads as zeros up to the next block.
        n = uint32_t(std::min<uint64_t>({count - done, b.blockSize - inBlock, size - x}));
        std::memset(out + done, 0, n);
      }
    } else {
      n = uint32_t(std::min<uint64_t>(count - done, size - x));
      std::memset(out + done, 0, n);
    }
    done += n;
    x += n;
  }
  // The position advances by the bytes moved even if a later block failed, so it agrees with done.
  h.position = x;
  if (rc != 0) return rc;
  // A short read is a success; the end is reported only if nothing moved. A count of 0 gives 0
  // even there.
  if (done == 0 && count > 0 && x >= size) return vrSeekBeyondEof;
  return 0;
}

namespace {

// Without transactions, the new pages of the blocks a write filled and went
// past leave with the batch that holds the growth which made them: written
// once, not as a zero page first and again at the commit.
int32_t writeFilledBlocks(StorageObject& o, uint64_t from, uint64_t to) {
  const uint64_t B = BlockSizeOf(o);
  const uint64_t per = std::max<uint32_t>(o.pagesPerBlock, 1);
  int32_t rc = 0;
  // Stops before the block with the last written byte, which may still grow. With B 4096 and from
  // 0, a to of 10000 covers blocks 0 and 1, and 8192 only block 0. The caller ensures that to is
  // above 0, as to - 1 would wrap.
  for (uint64_t block = from / B; rc == 0 && block < (to - 1) / B; ++block)
    for (uint64_t i = block * per; rc == 0 && i < (block + 1) * per && i < o.pageIndex.size(); ++i)
      if (o.pageIndex[i] != 0) rc = WritePageEarly(*o.context, o.pageIndex[i]);
  return rc;
}

}  // namespace

int32_t WriteStorageFileData(FileHandle& h, const void* data, uint32_t count, uint32_t& done) {
  done = 0;
  if (!h.object) return vrFileClosed;
  if (!h.canWrite) return vrAccessDenied;
  StorageObject& o = *h.object;
  StorageContext& c = *o.context;
  // A handle opened for writing before its host file was opened again for
  // reading only.
  if (c.readOnly) return vrReadOnlyStorage;
  Lock g(o.lock);
  // Pages that leave the cache on the way go to the host file together.
  HostWriteBatch batch(c, !TransactionsInUse(c));
  bool started = false;
  int32_t rc = EnsureObjectTransaction(o, started);
  uint64_t end = 0, size = 0;
  if (rc == 0) rc = ComputeDataEnd(o, end);
  if (rc == 0) rc = GetObjectSize(o, size);
  const uint64_t storedSize = size;
  uint64_t x = h.position;
  if (rc == 0) rc = GetFileBlock(o, x, h.block, true);
  if (rc == 0) rc = ComputeDataEnd(o, end);
  const auto* in = static_cast<const uint8_t*>(data);
  while (rc == 0 && done < count) {
    // A long write holds a bounded cache (without the journal).
    if (o.transaction) SettleWrittenTransactionPages(c, *o.transaction);
    FileBlock& b = *h.block;
    uint32_t inBlock = uint32_t(x - b.offset);
    uint32_t n = std::min<uint32_t>(count - done, b.blockSize - inBlock);
    // Clears the gap between the block's data and the write position, or old buffer contents would
    // become file data. With dataLength 100 and a write at 150, bytes 100 to 149 turn to zero.
    if (inBlock > b.dataLength) std::memset(b.data.data() + b.dataLength, 0, inBlock - b.dataLength);
    std::memcpy(b.data.data() + inBlock, in + done, n);
    b.flags |= fbDirty;
    x += n;
    done += n;
    b.dataLength = std::max<uint32_t>(b.dataLength, uint32_t(x - b.offset));
    // Overwriting inside the existing data only marks the block dirty; neither the data end nor
    // the size changes.
    if (x <= end && x <= size) {
      if (done < count) rc = GetFileBlock(o, x, h.block, true, false);
      continue;
    }
    // When the file grows, the block in which the call ends is written at once; a full block
    // passed on the way just stays dirty here.
    if (b.dataLength < b.blockSize || done == count) {
      rc = WriteFileBlock(b);
      if (rc != 0) {
        // Takes the failed block's bytes back out, so that done and the position cover only what
        // came before it.
        x -= n;
        done -= n;
        break;
      }
    }
    // The size record is written once the data is in.
    if (x > size) o.fileSize = size = x;
    if (x > end) o.dataEnd = end = x;
    if (rc == 0 && done < count) rc = GetFileBlock(o, x, h.block, true, false);
  }
  // Stored once after the loop, also when a later block failed, so the growth already made is
  // kept.
  if (size > storedSize) {
    const int32_t stored = StoreObjectSize(o, size, false);
    // Drops the remembered size, since it was not stored.
    if (stored != 0) o.fileSize = UINT64_MAX;
    keepFirstFailure(rc, stored);
  }
  h.position = x;
  if (done > 0) keepFirstFailure(rc, TouchObjectTimes(o, o.transaction));
  // x - done is where the write began, and done > 0 meets the precondition of writeFilledBlocks.
  if (rc == 0 && done > 0 && !TransactionsInUse(c)) rc = writeFilledBlocks(o, x - done, x);
  keepFirstFailure(rc, batch.end());
  if (rc == vrStorageFull && TransactionsInUse(c)) {
    // The file keeps what its last commit holds and stays usable.
    RollbackObjectTransaction(o);
    return rc;
  }
  // Once the transaction holds as many pages as the cache has room for, it is committed here
  // instead of growing on with further writes.
  if (rc == 0 && TransactionsInUse(c) && o.transaction && uint32_t(o.transaction->pageCount) >= c.cacheCapacity)
    rc = FlushFileHandle(h, 0);
  return rc;
}

// Origin 0 counts from the start, 1 from the position, 2 from the size: with size 100, offset -30
// from the end gives 70, while -130 is refused and leaves the position alone. Going past the end
// is allowed and does not change the size.
int32_t SeekStorageFileData(FileHandle& h, int64_t offset, int origin, uint64_t& position) {
  if (!h.object) return vrFileClosed;
  StorageObject& o = *h.object;
  Lock g(o.lock);
  int64_t base = 0;
  if (origin == 1) {
    base = int64_t(h.position);
  } else if (origin == 2) {
    uint64_t size = 0;
    int32_t rc = GetObjectSize(o, size);
    if (rc != 0) return rc;
    base = int64_t(size);
  } else if (origin != 0) {
    return vrInvalidParameter;
  }
  if (base + offset < 0) return vrInvalidParameter;
  h.position = position = uint64_t(base + offset);
  return 0;
}

int32_t TruncateAtPosition(FileHandle& h) {
  if (!h.object) return vrFileClosed;
  if (!h.canWrite) return vrAccessDenied;
  StorageObject& o = *h.object;
  if (o.context->readOnly) return vrReadOnlyStorage;
  Lock g(o.lock);
  bool started = false;
  int32_t rc = EnsureObjectTransaction(o, started);
  // Seeks may go past the end, so the position can also ask for a larger size than the present
  // one.
  if (rc == 0) rc = SetObjectSize(o, h.position, true, false);
  return rc;
}

// Bit 0 of flags turns the call into a successful no-op. Otherwise the commit takes the object's
// whole transaction, including what other handles put into it.
int32_t FlushFileHandle(FileHandle& h, uint32_t flags) {
  if (!h.object) return vrFileClosed;
  if (flags & 1) return 0;
  StorageObject& o = *h.object;
  Lock g(o.lock);
  // The handle's block is let go first, so that its changes belong to the transaction before the
  // commit.
  int32_t rc = ReleaseFileBlock(h.block);
  // A transaction whose pages have all been settled has a pageCount of 0 but still needs its
  // commit, hence the look at settledRuns.
  if (rc == 0 && o.transaction && (o.transaction->pageCount > 0 || !o.transaction->settledRuns.empty()))
    rc = CommitObjectTransaction(o);
  return rc;
}

namespace {
int32_t closeHandle(FileHandle& h, StorageObject& o, StorageContext& c);
}  // namespace

// The handle counts as closed even if an error is returned, and a second close gives vrFileClosed.
// The lock is taken inside closeHandle so that it is free again before the reference goes, after
// which the object may no longer exist.
int32_t CloseFileHandle(FileHandle& h, bool releaseObject) {
  if (!h.object) return vrFileClosed;
  StorageObject& o = *h.object;
  StorageContext& c = *o.context;
  const int32_t rc = closeHandle(h, o, c);
  // The handle's reference on the object and the directories above it.
  if (releaseObject) ReleaseObjectChain(c, &o, false);
  return rc;
}

// Only frees the memory. Close the handle first, or the lists of the object and the context keep a
// dangling pointer.
void FreeFileHandle(FileHandle* handle) { delete handle; }

namespace {

// Undoes the registration made by OpenObjectHandle and carries on through each step after a
// failure, so no count or list entry is left behind.
int32_t closeHandle(FileHandle& h, StorageObject& o, StorageContext& c) {
  Lock g(o.lock);
  int32_t rc = ReleaseFileBlock(h.block);
  o.denyRead -= h.deniesRead ? 1 : 0;
  o.denyWrite -= h.deniesWrite ? 1 : 0;
  o.handles.erase(std::remove(o.handles.begin(), o.handles.end(), &h), o.handles.end());
  {
    Lock objects(c.objectLock);
    c.fileHandles.erase(std::remove(c.fileHandles.begin(), c.fileHandles.end(), &h), c.fileHandles.end());
  }
  // The last handle ends the shared state. Its block was released above while the keys were still
  // there, as writing an encrypted block needs them.
  if (o.handles.empty()) {
    wipeKey(o.readKey);
    wipeKey(o.writeKey);
    if (o.transaction) {
      // If the block could not be released, the transaction is rolled back, so that a commit does
      // not keep half of the changes.
      if (rc == 0) rc = CommitObjectTransaction(o);
      else RollbackObjectTransaction(o);
    }
  }
  h.object = nullptr;
  return rc;
}

}  // namespace

}  // namespace mv

namespace mv {

// Reports the stored settings without touching the object's own, unlike loadCompression.
int32_t GetObjectCompression(StorageObject& o, uint32_t& kind, uint32_t& level, uint32_t& pagesPerBlock) {
  kind = 0;
  level = 0;
  pagesPerBlock = 1;
  std::vector<uint8_t> record;
  int32_t rc = ReadObjectRecord(o, rkCompression, 0, record);
  if (rc == vrTagNotFound) return 0;
  if (rc != 0) return rc;
  if (record.size() < kCompressionData) return Corrupted(*o.context);
  kind = loadLE32(record.data() + cdKind);
  level = loadLE32(record.data() + cdLevel);
  pagesPerBlock = std::max<uint32_t>(loadLE16(record.data() + cdPagesPerBlock), 1);
  return 0;
}

int32_t RewriteAllBlocks(StorageObject& o) {
  // A pooled block may hold data fetched under other settings, so the rewrite requires an empty
  // pool.
  if (!o.blockPool.empty()) return vrSharingViolation;
  uint64_t end = 0;
  int32_t rc = ComputeDataEnd(o, end);
  const uint64_t B = BlockSizeOf(o);
  // Handles one block at a time: with B 65536 and a data end of 150000, the offsets are 0, 65536
  // and 131072.
  for (uint64_t at = 0; rc == 0 && at < end; at += B) {
    FileBlock* block = nullptr;
    rc = GetFileBlock(o, at, block, false);
    if (rc != 0) break;
    block->flags |= fbDirty;
    rc = WriteFileBlock(*block);
    // The block is released even if its write failed, otherwise it would stay in the pool and stop
    // later rewrites.
    keepFirstFailure(rc, ReleaseFileBlock(block));
  }
  return rc;
}

int32_t SetObjectCompression(StorageObject& o, bool updateAttribute, uint32_t kind, uint32_t level,
                             uint32_t pagesPerBlock, const uint8_t* key, uint32_t keyLength) {
  StorageContext& c = *o.context;
  switch (kind) {
    case crNoCompression:
      pagesPerBlock = 1;
      level = 0;
      break;
    // The default becomes a concrete kind here, so the record stores crZLib with level 6 and 16
    // pages.
    case crDefault:
      kind = crZLib;
      level = 6;
      pagesPerBlock = 16;
      break;
    case crZLib:
      if (level == 0) level = 6;
      if (pagesPerBlock < 2) pagesPerBlock = 16;
      break;
    case crRLE:
      // Aims at blocks of 262144 bytes: pages of 4096 bytes give 64 per block.
      if (pagesPerBlock == 0) pagesPerBlock = 262144 / c.pageSize;
      break;
    case crCustom:
      break;
    default:
      return vrInvalidParameter;
  }
  // The record holds the count in 16 bits. This also refuses crCustom with 0 pages, which has no
  // default.
  if (pagesPerBlock == 0 || pagesPerBlock > 0xFFFF) return vrInvalidParameter;
  if (!o.handles.empty()) return vrSharingViolation;
  Lock g(o.lock);
  o.denyRead++;
  o.denyWrite++;
  uint32_t currentKind = 0, currentLevel = 0, currentPages = 1;
  int32_t rc = GetObjectCompression(o, currentKind, currentLevel, currentPages);
  // The blocks of an encrypted file are rewritten through its keys.
  const bool hadKeys = o.readKey.mode != ecNoEncryption;
  if (rc == 0 && (kind != 0 || currentKind != 0) && o.dataKind != rkRootStream) {
    bool ok = false;
    uint32_t stored = 0, variant = 0;
    rc = CheckObjectPassword(o, -1, key, keyLength, ok, &stored, &variant);
    if (rc == 0 && !ok) rc = vrInvalidPassword;
    if (rc == 0) rc = setObjectKeys(o, stored, key, keyLength, variant);
  }
  // No handle is open, so the object may not have these loaded; the rewrite reads by what the
  // record says.
  o.readCompression = currentKind;
  o.compressionLevel = currentLevel;
  o.pagesPerBlock = currentPages;
  // From one compression to another the data passes through plain pages, because a pass has a
  // single pagesPerBlock and the old and new blocks may differ in size.
  if (rc == 0 && kind != 0 && currentKind != 0) {
    o.writeCompression = 0;
    rc = RewriteAllBlocks(o);
    o.readCompression = 0;
  }
  if (rc == 0) {
    // Plain pages are laid out alike whatever the block size.
    bool plainNow = o.readCompression == 0;
    o.writeCompression = kind;
    o.compressionLevel = level;
    // Compressed blocks must be read with the size they were packed in. Going from 16-page ZLib to
    // none, the count stays 16 during the rewrite and becomes 1 after it.
    if (plainNow) o.pagesPerBlock = pagesPerBlock;
    o.dataEnd = UINT64_MAX;
    rc = RewriteAllBlocks(o);
    o.readCompression = kind;
    o.pagesPerBlock = pagesPerBlock;
  }
  // Written after the data, so a failed rewrite does not store the new kind.
  if (rc == 0) {
    uint8_t record[kCompressionData] = {};
    storeLE32(record + cdKind, kind);
    storeLE32(record + cdLevel, level);
    storeLE16(record + cdPagesPerBlock, uint16_t(pagesPerBlock));
    uint32_t hint = 0;
    rc = WriteObjectRecord(o, rkCompression, record, sizeof record, o.transaction, hint);
  }
  if (rc == 0 && updateAttribute && o.entry) {
    if (kind != 0) o.entry->attributes |= faCompressed;
    else o.entry->attributes &= ~faCompressed;
  }
  // Only keys installed by this call are removed; those put in earlier by SetObjectPassword stay
  // for the next open.
  if (!hadKeys) {
    wipeKey(o.readKey);
    wipeKey(o.writeKey);
  }
  o.denyRead--;
  o.denyWrite--;
  o.dataEnd = UINT64_MAX;
  return rc;
}

}  // namespace mv
