#pragma once
// File data: blocks of D x k bytes kept inline in the data record or in a
// chain of data pages, the page index and its index pages, the data end,
// growing, shrinking and sizing a file. The caller holds the object's lock;
// changes go to the object's own transaction.

#include <cstdint>
#include <vector>

#include "storage/storage_object.h"

namespace mv {

// FileBlock flags.
constexpr uint32_t fbInline = 0x1;
constexpr uint32_t fbDirty = 0x2;
constexpr uint32_t fbNeverInline = 0x10;
constexpr uint32_t fbStorePlainOnce = 0x20;
constexpr uint32_t fbInPool = 0x40;
// A block on a page just made: stored, it reads as zeros.
constexpr uint32_t fbFresh = 0x80;

struct FileBlock {
  uint64_t offset = 0;
  uint32_t storedLength = 0;
  uint32_t dataLength = 0;
  uint32_t savedLength = 0;
  uint32_t blockSize = 0;
  std::vector<uint8_t> stored;  // blockSize + 84 bytes
  std::vector<uint8_t> data;    // blockSize bytes
  std::vector<uint8_t> saved;   // with compression: the data as last read or written
  int32_t refs = 0;
  uint32_t flags = 0;
  StorageObject* object = nullptr;
  std::vector<uint32_t> pages;
};

uint32_t BlockSizeOf(const StorageObject& object);

[[nodiscard]] int32_t GetObjectSize(StorageObject& object, uint64_t& size);
// Stores the size in the entry-information record (and the cache).
[[nodiscard]] int32_t StoreObjectSize(StorageObject& object, uint64_t size, bool touch);
[[nodiscard]] int32_t SetObjectSize(StorageObject& object, uint64_t size, bool allocate, bool force);
[[nodiscard]] int32_t SetObjectSizeLocked(StorageObject& object, uint64_t size, bool allocate, bool force);

[[nodiscard]] int32_t LoadPageIndex(StorageObject& object);
[[nodiscard]] int32_t GetDataPage(StorageObject& object, uint32_t filePageIndex, uint32_t& page);
[[nodiscard]] int32_t StorePageIndex(StorageObject& object, uint32_t from, uint32_t to);
[[nodiscard]] int32_t ComputeDataEnd(StorageObject& object, uint64_t& end);

// The block at position x (extend: grow the data up to x); replaces and
// releases the caller's previous block. Without storeSize a growth leaves the
// size record to the caller.
[[nodiscard]] int32_t GetFileBlock(StorageObject& object, uint64_t x, FileBlock*& block, bool extend,
                                   bool storeSize = true);
// Reads the file's data from x on, up to limit (at most the data end), into
// out straight from the host file in runs of pages, for a plain file (no
// compression, no cipher, no transaction) whose pages hold no block of the
// pool, taking pages this thread's host run holds from there. Stops, with
// what it read in n, where that does not hold or at a page the cache holds:
// the block reads go on from there.
void ReadPlainFileData(StorageObject& object, uint64_t x, uint64_t limit, uint8_t* out, uint32_t& n);
void AddFileBlockRef(FileBlock* block);
// Drops a reference; the last one writes a dirty block and frees it.
[[nodiscard]] int32_t ReleaseFileBlock(FileBlock*& block);
[[nodiscard]] int32_t WriteFileBlock(FileBlock& block);
[[nodiscard]] int32_t SetDataEnd(StorageObject& object, uint64_t end, FileBlock** block, bool storeSize = true);
[[nodiscard]] int32_t DropObjectData(StorageObject& object, bool& dropped);

}  // namespace mv
