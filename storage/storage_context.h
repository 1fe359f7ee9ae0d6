#pragma once
// The storage context: everything the engine keeps for one storage, shared by
// the page store, the transactions and the lifecycle operations.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/host_file.h"
#include "storage/storage_mutex.h"
#include "storage/page_index_map.h"

namespace mv {

struct StorageContext;
struct StorageTransaction;
struct StorageObject;
struct EntryItem;
struct FileHandle;
struct StorageSearch;

// Hash of a path key, found by view as well.
struct PathKeyHash {
  using is_transparent = void;
  // Four units at a time: keys are long paths and looked up often.
  size_t operator()(std::u16string_view key) const {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ key.size();
    size_t i = 0;
    for (; i + 4 <= key.size(); i += 4) {
      uint64_t w = 0;
      std::memcpy(&w, key.data() + i, sizeof w);
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
    }
    for (; i < key.size(); ++i) h = (h ^ key[i]) * 0xC4CEB9FE1A85EC53ull;
    return size_t(h ^ (h >> 29));
  }
};

// TVaultEncryption values as stored.
enum TVaultEncryption : uint32_t {
  ecNoEncryption = 0,
  ecAES256_SHA256 = 1,
  ecCustom256 = 2,
  ecAES256_HMAC256 = 3,
};

// One cipher slot: reading uses one, writing the other (they differ only
// while a storage is re-enciphered).
struct CipherSlot {
  uint32_t mode = ecNoEncryption;
  std::vector<uint8_t> key;
  uint32_t variant = 0;
};

// Enciphers (encrypt) or deciphers a page payload in place; unitA is the page
// size, unitB the page's own index. Installed by the block codec layer.
using PageCipherHook = std::function<int32_t(StorageContext& context, const CipherSlot& slot, bool encrypt,
                                             uint8_t* data, uint32_t length, uint32_t unitA, uint32_t unitB)>;

// Cache entry flags.
constexpr uint16_t cfOwnsBuffer = 0x01;
constexpr uint16_t cfDirty = 0x02;
constexpr uint16_t cfInTransaction = 0x04;
constexpr uint16_t cfInPlace = 0x08;
constexpr uint16_t cfFreed = 0x10;
constexpr uint16_t cfModified = 0x20;
constexpr uint16_t cfInLru = 0x40;
// A freed page that held plaintext: its commit overwrites it with zeros.
constexpr uint16_t cfWipe = 0x80;

struct PageCacheEntry {
  std::unique_ptr<uint8_t[]> buffer;
  uint32_t page = 0;
  uint32_t shadow = 0;
  StorageTransaction* transaction = nullptr;
  PageCacheEntry* lruPrev = nullptr;
  PageCacheEntry* lruNext = nullptr;
  PageCacheEntry* chainPrev = nullptr;
  PageCacheEntry* chainNext = nullptr;
  std::atomic<int32_t> refs{0};
  uint16_t flags = 0;
  uint16_t cachedType = 0;

  uint8_t* data() { return buffer.get(); }
  bool has(uint16_t f) const { return (flags & f) != 0; }
};

// An object (open file or directory) that joined a transaction; the object
// layer implements it.
class TransactionMember {
public:
  virtual ~TransactionMember() = default;
  virtual uint32_t transactionDepth() const = 0;
  // Among equal depths locks are taken in the order of this key.
  virtual uint32_t transactionOrder() const = 0;
  virtual void lockForTransaction() = 0;
  virtual void unlockForTransaction() = 0;
  // After a commit: frees a deleted object, else forgets the transaction.
  virtual void transactionCommitted() = 0;
  // Rollback, under the map and cache lock: fixes the parent's name index.
  virtual void transactionRollingBack() = 0;
  // Rollback, after it: drops cached data and returns to the saved state.
  virtual void transactionRolledBack() = 0;
};

// Transaction kind and flags.
constexpr uint32_t tkChange = 0;
constexpr uint32_t tkReadOnly = 1;
constexpr uint32_t tkFileOwn = 2;
constexpr uint32_t tfReadOnly = 0x1;
constexpr uint32_t tfFileOwn = 0x2;
constexpr uint32_t tfInPlace = 0x4;

struct StorageTransaction {
  StorageContext* context = nullptr;
  uint32_t id = 0;
  uint32_t flags = 0;
  // Taken after its objects' locks (TransactionMember::lockForTransaction).
  StorageMutex lock;
  std::vector<uint8_t> scratch;
  std::vector<TransactionMember*> objects MV_GUARDED_BY(lock);
  int32_t pageCount = 0;
  PageCacheEntry* chainHead = nullptr;
  // Reserved list pages first (reservedLists of them), then the shadows the
  // commit adds to be freed.
  std::vector<uint32_t> reserved;
  uint32_t reservedLists = 0;
  uint32_t reservedCursor = 0;
  // Index pair entered by the commit (0 = none).
  uint32_t recordedSlot = 0;
  bool recorded = false;
  // Pages made by a transaction that writes without the journal, already
  // written in place and let go from the chain (first page to the page past
  // the run): the commit has nothing left to do for them, a rollback frees
  // them. The chain's length when it was last settled.
  std::map<uint32_t, uint32_t> settledRuns;
  int32_t settledAt = 0;
};

// The component's own encryption callbacks (encryption mode 2).
struct StorageCipherCallbacks {
  void* user = nullptr;
  std::function<int32_t(void*, const uint8_t* key, uint32_t keyLength, uint8_t* data, uint32_t length,
                        uint32_t objectId, uint32_t unit)>
      encrypt, decrypt;
};

// The component's own password hashing (encryption mode 2): the 32-byte
// check value of a password, and its validation against a stored one.
struct StorageHashCallbacks {
  void* user = nullptr;
  std::function<int32_t(void*, const uint8_t* data, uint32_t count, uint8_t* hash)> calculate;
  std::function<int32_t(void*, const uint8_t* data, uint32_t count, const uint8_t* hash, bool& valid)> validate;
};

// The component's own block compression (compression kind 2). outSize holds
// the room of out on entry and the bytes written on return.
struct StorageCompressionCallbacks {
  void* user = nullptr;
  std::function<int32_t(void*, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t& outSize, int32_t level)>
      compress;
  std::function<int32_t(void*, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t& outSize)> decompress;
};

struct StorageContext {
  // Page layer.
  uint32_t pageSize = 0;
  uint32_t payloadSize = 0;
  uint32_t pageShift = 0;
  uint32_t areaEnd = 0xFFFFFFFF;
  std::atomic<uint32_t> pageCount{0};
  uint32_t startOffset = 0;
  std::unique_ptr<HostFile> hostFile;
  std::vector<uint8_t> scratch MV_GUARDED_BY(mapLock);  // zero pages for growth
  std::vector<uint8_t> ioScratch MV_GUARDED_BY(ioLock);   // conversions and encipherment on writing
  // Counts the changes to the host file's pages (under ioLock): a page read
  // without mapLock is cached only when no change came between.
  std::atomic<uint64_t> hostWrites{0};
  // Set anew for each host file opened (NoteHostFileOpened, page_store.h): a
  // thread's kept pages of the host file (HostRun) hold only for the same one.
  std::atomic<uint64_t> hostSerial{0};
  std::vector<uint8_t> header;      // page 1, engine order

  bool open = false;
  bool readOnly = false;
  bool fixedSize = false;
  bool UseTransactions = true;
  bool UseAccessTime = false;
  bool bigEndian = false;
  bool CaseSensitive = true;
  bool compacting = false;
  char16_t pathSeparator = u'/';
  std::atomic<double> lastAccess{0};
  std::atomic<double> lastChange{0};
  uint32_t AutoCompact = 25;
  uint16_t Buffering = 1;

  // The engine's locks, in the order they are taken (docs/threads.md):
  // the objects' locks (StorageObject::lock), then their transaction's
  // (StorageTransaction::lock), transactionsLock, mapLock, and under it
  // objectLock or ioLock. Compaction takes transactionsLock and mapLock and
  // only tries objectLock and the objects' locks.
  //   transactionsLock: the active transactions.
  //   mapLock: the page cache and the page map.
  //   objectLock: the open-object table, the idle lists, the pending
  //     objects, the open handles and searches.
  //   ioLock: the host file's page writes (hostWrites counts them) and the
  //     buffer they are converted in.
  StorageMutex transactionsLock MV_ACQUIRED_BEFORE(mapLock);
  StorageMutex mapLock MV_ACQUIRED_AFTER(StorageTransaction::lock) MV_ACQUIRED_BEFORE(objectLock, ioLock);
  StorageMutex objectLock;
  StorageMutex ioLock;

  // Cache.
  PageIndexMap cacheIndex MV_GUARDED_BY(mapLock);
  PageCacheEntry* lruHead MV_GUARDED_BY(mapLock) = nullptr;  // least recently used
  PageCacheEntry* lruTail MV_GUARDED_BY(mapLock) = nullptr;  // most recently used
  uint32_t cacheCapacity = 256;  // a setting, made before the storage opens
  std::atomic<uint32_t> bufferCount{0};
  bool evicting MV_GUARDED_BY(mapLock) = false;

  // Page map.
  std::vector<uint32_t> mapFreeCounts MV_GUARDED_BY(mapLock);
  uint32_t mapPagesScanned MV_GUARDED_BY(mapLock) = 0;
  uint32_t freeTotal MV_GUARDED_BY(mapLock) = 0;
  uint32_t lowestFree MV_GUARDED_BY(mapLock) = 0xFFFFFFFF;
  uint32_t highestFree MV_GUARDED_BY(mapLock) = 0;
  uint32_t lastUsedPage MV_GUARDED_BY(mapLock) = 0;
  std::vector<PageCacheEntry*> changedMapPages MV_GUARDED_BY(mapLock);

  // Ciphers.
  uint8_t passwordAccepted = 255;
  CipherSlot readSlot;
  CipherSlot writeSlot;
  PageCipherHook pageCipher;
  StorageCipherCallbacks cipherHandlers;
  StorageHashCallbacks hashHandlers;
  StorageCompressionCallbacks compressionHandlers;

  // Transactions and journal.
  std::vector<StorageTransaction*> activeTransactions MV_GUARDED_BY(transactionsLock);
  std::vector<PageCacheEntry*> journalIndexPages MV_GUARDED_BY(mapLock);
  // A commit failed after its commit point: its journal entry must survive
  // the close, so the next writable open completes it. Set by the commit
  // while its transaction is still active; compaction reads it under
  // transactionsLock once none is.
  std::atomic<bool> unfinishedCommit{false};

  // Objects: the open-object table by id (hashed: every open adds one and
  // every trim takes one out, under objectLock), and the root directory.
  std::unordered_map<uint32_t, StorageObject*> openObjects MV_GUARDED_BY(objectLock);
  StorageObject* rootObject = nullptr;
  EntryItem* rootEntry = nullptr;
  std::vector<FileHandle*> fileHandles MV_GUARDED_BY(objectLock);
  // Objects nobody holds, oldest first (path_resolution.h), and the most
  // objects kept in memory before idle ones are freed.
  StorageObject* idleHead MV_GUARDED_BY(objectLock) = nullptr;
  StorageObject* idleTail MV_GUARDED_BY(objectLock) = nullptr;
  uint32_t objectLimit = 128;
  // Idle directories whose entries are loaded, oldest first, apart from the
  // others (trimming one looks at its entries), and how many of them stay.
  StorageObject* idleDirHead MV_GUARDED_BY(objectLock) = nullptr;
  StorageObject* idleDirTail MV_GUARDED_BY(objectLock) = nullptr;
  uint32_t idleDirs MV_GUARDED_BY(objectLock) = 0;
  uint32_t directoryLimit = 4096;
  // Objects deleted or made in a transaction, freed once it has ended.
  std::vector<StorageObject*> pendingObjects MV_GUARDED_BY(objectLock);
  // Running searches (search.h); closing the storage closes them.
  std::vector<StorageSearch*> searches MV_GUARDED_BY(objectLock);

  // Block codecs (zlib, run-length) installed by the codec layer: encode or
  // decode into out (capacity outLength in, bytes made out). 0 or -23.
  std::function<int32_t(uint32_t kind, uint32_t level, bool encode, const uint8_t* in, uint32_t inLength,
                        uint8_t* out, uint32_t& outLength)>
      blockCodec;

  // Password check values, installed by the codec layer: the 32-byte value of
  // a password for a mode (k: the page size or the file's object id), and the
  // check of a password against a stored value with the key variant found.
  std::function<int32_t(uint32_t mode, const uint8_t* key, uint32_t length, uint32_t k, uint8_t* value)>
      makeCheckValue;
  std::function<int32_t(uint32_t mode, const uint8_t* key, uint32_t length, uint32_t k, const uint8_t* stored,
                        bool& valid, uint32_t& variant)>
      checkPassword;

  // Host file access.
  HostFileSystem* fileSystem = &posixHostFileSystem();
  // The caller's host-file callbacks as a file system, when installed.
  std::shared_ptr<HostFileSystem> ownedFileSystem;
  std::u16string hostName;
  std::u16string journalName;

  ~StorageContext();

  uint16_t headerU16(uint32_t off) const;
  uint32_t headerU32(uint32_t off) const;
  void setHeaderU16(uint32_t off, uint16_t v);
  void setHeaderU32(uint32_t off, uint32_t v);
  uint32_t entriesPerMapPage() const { return pageSize / 2; }

  // Resolved paths (path_cache.h), all under pathCacheLock: normalised path
  // -> object; the generation moves on every invalidation, the epoch on
  // every clearing (an object's list of keys from an older epoch is void);
  // the settings the keys were made with.
  // A leaf: nothing is taken under it.
  Mutex pathCacheLock;
  std::unordered_map<std::u16string, StorageObject*, PathKeyHash, std::equal_to<>> pathCache
      MV_GUARDED_BY(pathCacheLock);
  std::atomic<uint64_t> pathCacheGeneration{0};
  uint64_t pathCacheEpoch MV_GUARDED_BY(pathCacheLock) = 1;
  bool pathCacheCaseSensitive MV_GUARDED_BY(pathCacheLock) = true;
  char16_t pathCacheSeparator MV_GUARDED_BY(pathCacheLock) = u'/';
  // The last path served from the cache as it was written (callers often
  // ask about one path several times in a row), its object and where its
  // last component lies; it goes with any key of its object.
  std::u16string lastPath MV_GUARDED_BY(pathCacheLock);
  StorageObject* lastPathObject MV_GUARDED_BY(pathCacheLock) = nullptr;
  size_t lastPathStart MV_GUARDED_BY(pathCacheLock) = 0;
  size_t lastPathEnd MV_GUARDED_BY(pathCacheLock) = 0;
};

}  // namespace mv
