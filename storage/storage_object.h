#pragma once
// Storage objects (files, directories, links) and the typed records in their
// chains of object header pages: finding, adding, writing, moving out of
// line and deleting records, and the times of the entry-information record.

#include <atomic>
#include <cassert>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "storage/callable_ref.h"
#include "storage/container_format.h"
#include "storage/storage_context.h"
#include "storage/storage_mutex.h"

namespace mv {

struct StorageObject;
struct FileBlock;
struct FileHandle;

// Time masks.
constexpr uint32_t tmCreation = 1;
constexpr uint32_t tmLastAccess = 2;
constexpr uint32_t tmModification = 4;

// Object flags.
constexpr uint32_t ofCreated = 0x1;
constexpr uint32_t ofDeleted = 0x2;
constexpr uint32_t ofNameChanged = 0x4;
constexpr uint32_t ofLinkCached = 0x8;
constexpr uint32_t ofEntriesLoaded = 0x40;
constexpr uint32_t ofAllNamesLoaded = 0x80;
constexpr uint32_t ofKeysInstalled = 0x100;
constexpr uint32_t ofIdle = 0x200;
constexpr uint32_t ofPageIndexComplete = 0x800;
// Idle, in the list of idle directories (a directory whose entries are
// loaded) rather than the idle list.
constexpr uint32_t ofIdleDirectory = 0x10000;

// One entry of a loaded directory (the root's comes from the header page).
struct EntryItem {
  std::u16string name;
  uint32_t objectId = 0;
  uint32_t flags = 0;
  uint32_t attributes = 0;
  uint32_t entryIndex = 0;
  StorageObject* openObject = nullptr;
};

struct StorageObject final : TransactionMember {
  StorageContext* context = nullptr;
  uint32_t flags = 0;
  // Its place in the context's idle lists.
  StorageObject* idlePrev MV_GUARDED_BY(context->objectLock) = nullptr;
  StorageObject* idleNext MV_GUARDED_BY(context->objectLock) = nullptr;
  EntryItem* entry = nullptr;
  StorageObject* parent = nullptr;
  uint32_t id = 0;
  uint32_t firstHeaderPage = 0;
  // Taken before the context's locks and the transaction's, shallower
  // objects first (LocksBefore).
  StorageMutex lock MV_ACQUIRED_BEFORE(StorageTransaction::lock, StorageContext::transactionsLock,
                                       StorageContext::objectLock);
  std::atomic<int32_t> refs{0};
  // Passing references of trims: no user of the object.
  int32_t trimRefs MV_GUARDED_BY(context->objectLock) = 0;
  uint32_t depth = 1;
  StorageTransaction* transaction = nullptr;
  uint64_t fileSize = UINT64_MAX;
  uint64_t dataEnd = UINT64_MAX;
  uint16_t dataKind = rkFileData;

  // File data: the page index (file page index -> storage page, 0 = none),
  // its index pages, the block settings and the pool of blocks in use.
  std::vector<uint32_t> pageIndex;
  std::vector<uint32_t> indexPages;
  uint32_t pagesPerBlock = 1;
  uint32_t readCompression = 0;
  uint32_t writeCompression = 0;
  uint32_t compressionLevel = 0;
  std::vector<FileBlock*> blockPool;
  CipherSlot readKey;
  CipherSlot writeKey;

  // Open handles and their sharing.
  int32_t denyRead = 0;
  int32_t denyWrite = 0;
  std::vector<FileHandle*> handles;

  // Directory (directory.h): the loaded entries in name order (owned), the
  // entry-table pages in chain order, the free slots in ascending order, and
  // whether the entries changed in the current transaction. A link's cached
  // destination.
  std::vector<EntryItem*> nameIndex;
  std::vector<uint32_t> tablePages;
  std::vector<uint32_t> freeSlots;
  bool entriesChanged = false;
  std::u16string linkDestination;

  // The path-cache keys that name this object (valid while pathKeysEpoch is
  // the cache's epoch).
  std::vector<const std::u16string*> pathKeys MV_GUARDED_BY(context->pathCacheLock);
  uint64_t pathKeysEpoch MV_GUARDED_BY(context->pathCacheLock) = 0;

  uint32_t transactionDepth() const override { return depth; }
  uint32_t transactionOrder() const override { return id; }
  // Called for a commit's run-time set of objects (TransactionLocks).
  void lockForTransaction() override MV_ACQUIRE(lock) { lock.lock(); }
  void unlockForTransaction() override MV_RELEASE(lock) { lock.unlock(); }
  void transactionCommitted() override;
  void transactionRollingBack() override {}
  void transactionRolledBack() override;
};

inline bool IsDirectoryObject(const StorageObject& o) { return o.entry && (o.entry->attributes & faDirectory); }

// The order objects' locks are taken in when several are held: shallower
// first (a directory before what it holds), at equal depth the lower id.
inline bool LocksBefore(const StorageObject& a, const StorageObject& b) {
  return a.depth != b.depth ? a.depth < b.depth : a.id < b.id;
}

// A record found in a header page; the page stays pinned until released.
struct RecordPosition {
  PageCacheEntry* page = nullptr;
  uint32_t offset = 0;
  uint8_t* record() const { return page->data() + offset; }
};
void ReleaseRecord(StorageContext& context, RecordPosition& position, int32_t& result);

// Objects.
StorageObject* CreateStorageObject(StorageContext& context, StorageObject* parent, EntryItem* entry, uint32_t id,
                                   uint32_t firstHeaderPage);
void FreeStorageObject(StorageObject* object);
// The objects' locks pass from function to function (a walk hands back its
// objects locked, through out-parameters), which the compiler's thread-safety
// check cannot follow: they are taken and let go through these, outside it.
void LockStorageObject(StorageObject& object);
[[nodiscard]] bool TryLockStorageObject(StorageObject& object);
void UnlockStorageObject(StorageObject& object);
void AddStorageObjectRef(StorageObject& object);
// States that the calling thread holds the object's lock (taken in another
// function and handed here), for the check; a debug build asserts it.
inline void AssertStorageObjectLocked(const StorageObject& object) MV_ASSERT_CAPABILITY(object.lock) {
  object.lock.AssertHeld();
}
// The caller holds a lock of the context; states that it is the object's
// context's (the check cannot tell that the two are one), for code that
// reaches other objects than the one it was handed, through the context's
// lists. A debug build asserts that the object belongs to the context.
inline void IdleLinksHeld([[maybe_unused]] const StorageContext& c, [[maybe_unused]] const StorageObject& o)
    MV_REQUIRES(c.objectLock) MV_ASSERT_CAPABILITY(o.context->objectLock) {
  assert(o.context == &c);
}
inline void PathKeysHeld([[maybe_unused]] const StorageContext& c, [[maybe_unused]] const StorageObject& o)
    MV_REQUIRES(c.pathCacheLock) MV_ASSERT_CAPABILITY(o.context->pathCacheLock) {
  assert(o.context == &c);
}
// Drops one reference and unlocks; the caller holds the lock.
void ReleaseStorageObject(StorageObject& object);
[[nodiscard]] int32_t BeginObjectTransaction(StorageObject& object);
[[nodiscard]] int32_t EnsureObjectTransaction(StorageObject& object, bool& started);
[[nodiscard]] int32_t CommitObjectTransaction(StorageObject& object);
void RollbackObjectTransaction(StorageObject& object);

// The root objects of an open storage, made from the header page's root entry.
[[nodiscard]] int32_t MakeRootObjects(StorageContext& context);
void FreeRootObjects(StorageContext& context);

// Records. An object that has joined a transaction uses its own.
[[nodiscard]] int32_t FindObjectRecord(StorageObject& object, uint16_t kind, uint32_t startPage, bool mustExist,
                                       StorageTransaction* transaction, RecordPosition& found);
// The first record of each kind from firstKind to lastKind, in one walk of
// the header pages: what FindObjectRecord finds for each kind, walking no
// further than the last kind still missing. take gets the kind and the
// record's bytes (header excluded) while the page is pinned; a result other
// than 0 ends the walk with it.
[[nodiscard]] int32_t CollectObjectRecords(StorageObject& object, uint16_t firstKind, uint16_t lastKind,
                                           StorageTransaction* transaction,
                                           CallableRef<int32_t(uint16_t kind, const uint8_t* data, uint32_t length)> take);
[[nodiscard]] int32_t MakeRoomInHeaderPage(StorageObject& object, PageCacheEntry* page, uint32_t bytes,
                                           uint16_t sparedKind, StorageTransaction* transaction, bool& room);
[[nodiscard]] int32_t AddObjectRecord(StorageObject& object, uint16_t kind, const uint8_t* data, uint32_t length,
                                      StorageTransaction* transaction, uint32_t& page);
[[nodiscard]] int32_t WriteObjectRecord(StorageObject& object, uint16_t kind, const uint8_t* data, uint32_t length,
                                        StorageTransaction* transaction, uint32_t& pageHint);
[[nodiscard]] int32_t ReadObjectRecord(StorageObject& object, uint16_t kind, uint32_t pageHint,
                                       std::vector<uint8_t>& data);
[[nodiscard]] int32_t DeleteObjectRecord(StorageObject& object, uint16_t kind, uint32_t pageHint, bool mustExist,
                                         StorageTransaction* transaction);
[[nodiscard]] int32_t MoveRecordOutOfLine(StorageObject& object, uint16_t kind, StorageTransaction* transaction);
// A new or moved object takes its directory's compression record unless it
// has its own.
[[nodiscard]] int32_t CopyCompressionRecords(StorageObject& to, StorageObject& fromDirectory,
                                             StorageTransaction* transaction);

// Times of the entry-information record.
[[nodiscard]] int32_t GetObjectTimes(StorageObject& object, uint32_t mask, double* creation, double* lastAccess,
                                     double* modification);
[[nodiscard]] int32_t SetObjectTimes(StorageObject& object, uint32_t mask, double creation, double lastAccess,
                                     double modification, StorageTransaction* transaction);
[[nodiscard]] int32_t TouchObjectTimes(StorageObject& object, StorageTransaction* transaction);

// The most data bytes one record may hold inline.
inline uint32_t MaxRecordData(const StorageContext& context) {
  return MaxHeaderInUse(context.pageSize) - ohRecords - kRecordHeaderSize;
}

}  // namespace mv
