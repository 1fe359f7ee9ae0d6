// A storage container made of arbitrary bytes, held in memory. It is checked
// (CheckStorageFile), opened read-only and walked: the root's entry table, every
// object it names (directories a few levels down), and the data of every file read
// through a handle, with seeks. Then check and repair runs in check-only mode.
// None of this may write a byte. Last, a copy is repaired and checked again: the
// second check must find nothing to fix, and the repaired copy must open.
//
// With MV_FUZZ_STORAGE_SEEDS=<folder> set, the target first writes small
// containers formatted by the engine into that folder (the seed corpus). With
// MV_FUZZ_STORAGE_DUMP=<file> set, each repaired copy is written to that file.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/storage_fuzz_support.h"
#include "storage/byte_order.h"
#include "storage/check_repair.h"
#include "storage/file_data.h"
#include "storage/file_handle.h"
#include "storage/page_format.h"
#include "storage/page_store.h"
#include "storage/storage_lifecycle.h"
#include "storage/storage_object.h"
#include "storage/storage_transaction.h"

namespace {

using namespace mv;
using Bytes = std::vector<uint8_t>;
using fuzz::MemoryFileSystem;

// Each input goes through two kinds of pass: openAndWalk, which goes down from the root through
// walk to readFile, and repair, which turns progress callbacks into problem counts. Every pass
// builds its own StorageContext over one MemoryFileSystem, so only the files in memory carry over,
// and their change counter shows whether a pass wrote. The passes that must not write come first;
// the fixing pass then gets its own copy, and its result is the baseline for the last two passes.
// The seed half builds containers page by page with the same entry layout that walk decodes.
constexpr uint32_t kPageSizes[] = {256, 512, 1024};
// Tested before each read, so the last one may overshoot: after 65 full reads of 1000 bytes the
// total is 65000, below 65536, and a 66th brings it to 66000.
constexpr uint32_t kMaxReadPerFile = 64 * 1024;
const std::u16string kName = u"s.mrv";
const std::u16string kCopy = u"copy.mrv";

// On damaged input any step may fail: results are looked at only where a
// property follows from them.
void readFile(StorageObject& file) {
  double creation = 0, access = 0, change = 0;
  (void)GetObjectTimes(file, tmCreation | tmLastAccess, &creation, &access, &change);
  // Stays 0 when the size can't be read, which turns the middle seek below into a seek to the
  // start.
  uint64_t size = 0;
  (void)GetObjectSize(file, size);
  FileHandle* h = nullptr;
  if (OpenObjectHandle(file, nullptr, u"/f", true, false, false, false, 0, nullptr, 0, h) != 0 || !h) {
    // A failed open may still hand back a handle; it is freed without being closed.
    if (h) FreeFileHandle(h);
    return;
  }
  Bytes buffer(1000);
  uint32_t total = 0;
  while (total < kMaxReadPerFile) {
    uint32_t done = 0;
    const int32_t rc = ReadStorageFileData(*h, buffer.data(), uint32_t(buffer.size()), done);
    FUZZ_CHECK(done <= buffer.size());
    // Stopping on zero bytes as well as on an error keeps a handle that makes no progress from
    // looping forever.
    if (rc != 0 || done == 0) break;
    total += done;
  }
  uint64_t position = 0;
  // Three bytes before the end, a read of 7 may return 3 at most. A seek that fails, as it may on
  // a shorter file, is accepted.
  if (SeekStorageFileData(*h, -3, 2, position) == 0) {
    uint32_t done = 0;
    (void)ReadStorageFileData(*h, buffer.data(), 7, done);
    FUZZ_CHECK(done <= 3);
  }
  // Halving before the cast keeps the offset in range: even the largest 64-bit size gives a
  // non-negative int64_t.
  if (SeekStorageFileData(*h, int64_t(size / 2), 0, position) == 0) {
    FUZZ_CHECK(position == size / 2);
    uint32_t done = 0;
    (void)ReadStorageFileData(*h, buffer.data(), 300, done);
  }
  (void)CloseFileHandle(*h, false);
  FreeFileHandle(h);
}

// The objects named in a directory's entry table; open ancestors are passed over,
// as a directory tree never holds them twice.
void walk(StorageContext& ctx, StorageObject& dir, std::vector<uint32_t>& path, int& budget) {
  Bytes table;
  if (ReadObjectRecord(dir, rkEntryTable, 0, table) != 0) return;
  // A partial entry at the end of the table is ignored. The budget is shared by reference through
  // the whole recursion, so it limits the entries of the entire tree, not those of one directory.
  for (size_t off = 0; off + kEntrySize <= table.size() && budget > 0; off += kEntrySize) {
    const uint8_t* e = table.data() + off;
    EntryItem item;
    item.objectId = loadLE32(e);
    const uint32_t first = loadLE32(e + 4);
    item.attributes = loadLE32(e + 8);
    // Id 1 is the root, which starts the path in openAndWalk; an entry without a first page has
    // nothing to open.
    if (item.objectId <= 1 || first == 0) continue;
    bool ancestor = false;
    // path holds the ids from the root down to dir, so a directory that names itself or a parent
    // can't cause a cycle. The same id twice among siblings is still visited twice, and the budget
    // bounds that.
    for (uint32_t id : path) ancestor |= id == item.objectId;
    if (ancestor) continue;
    // Counted before the object is created, so entries that can't be opened use up the budget too.
    --budget;
    // The name is little-endian 16-bit units from offset 20, ended by a zero unit or by the end of
    // the entry, so an unterminated name never reads into the next one.
    for (uint32_t at = 20; at + 2 <= kEntrySize && e[at] | e[at + 1]; at += 2) item.name += char16_t(loadLE16(e + at));
    StorageObject* o = CreateStorageObject(ctx, &dir, &item, item.objectId, first);
    if (!o) continue;
    UnlockStorageObject(*o);
    if (item.attributes & faDirectory) {
      // With the root alone the size is 1, so the tables of the root and of three levels below it
      // are read; a directory on the fourth level is created but not listed.
      if (path.size() < 4) {
        path.push_back(item.objectId);
        walk(ctx, *o, path, budget);
        path.pop_back();
      }
    } else {
      readFile(*o);
    }
    // Freed only after the recursion, because the objects below were created with this one as
    // their parent.
    FreeStorageObject(o);
  }
}

// Opens the file read-only and walks it; the result of the open.
int32_t openAndWalk(MemoryFileSystem& fs, const std::u16string& name) {
  std::unique_ptr<StorageContext> ctx = CreateStorageContext();
  SetStorageFileSystem(*ctx, &fs);
  StorageFileInfo info;
  (void)CheckStorageFile(*ctx, name, 0, info);
  const int32_t opened = OpenStorageFile(*ctx, name, u"", true, 0);
  if (opened == 0) {
    bool readOnly = false, fixed = false, corrupted = false;
    (void)GetStorageReadOnly(*ctx, readOnly);
    // readOnly starts as false, so a failed query trips this check as well.
    FUZZ_CHECK(readOnly);
    uint64_t total = 0, free = 0;
    (void)GetStorageSizes(*ctx, fixed, total, &free);
    (void)GetStorageCorrupted(*ctx, &corrupted);
    uint32_t pageSize = 0;
    std::u16string logo;
    (void)GetStorageLogo(*ctx, pageSize, logo);
    std::vector<uint32_t> path{1};
    int budget = 24;
    walk(*ctx, *ctx->rootObject, path, budget);
    CloseStorageFile(*ctx);
  }
  FreeStorageContext(ctx);
  return opened;
}

// Filled by the callback in repair, which only adds; start each run with a fresh one or the counts
// of two runs mix.
struct Problems {
  uint32_t corrupted = 0, orphaned = 0;
  uint32_t total() const { return corrupted + orphaned; }
};

// Returns the engine's result code and reports findings separately through problems, since a run
// can succeed and still find bad pages. With fix false the same call only checks.
int32_t repair(MemoryFileSystem& fs, const std::u16string& name, uint32_t pageSize, bool fix, bool allPages,
               Problems& problems) {
  std::unique_ptr<StorageContext> ctx = CreateStorageContext();
  SetStorageFileSystem(*ctx, &fs);
  RepairOptions options;
  options.pageSize = pageSize;
  options.repair = fix;
  options.readAllPages = allPages;
  options.progress = [&problems](void*, uint32_t operation, uint64_t, uint64_t, uint32_t, bool&) {
    if (operation == poPageCorrupted) ++problems.corrupted;
    if (operation == poPageOrphaned) ++problems.orphaned;
  };
  const int32_t rc = RepairStorage(*ctx, name, options);
  FreeStorageContext(ctx);
  return rc;
}

// ---------------------------------------------------------------- seeds

void check(int32_t rc) {
  if (rc != 0) {
    std::fprintf(stderr, "seed building failed: %d\n", rc);
    std::abort();
  }
}

// A file with `length` bytes of data; its entry for the root's table goes to entries.
void addFile(StorageContext& ctx, char16_t letter, uint32_t length, Bytes& entries) {
  uint32_t id = 0;
  check(NextStorageObjectId(ctx, id));
  StorageTransaction* t = nullptr;
  check(BeginStorageTransaction(ctx, t, tkChange));
  PageCacheEntry* e = nullptr;
  check(NewStoragePage(ctx, ptObjectHeader, e, t));
  storeLE32(e->data() + phPrevious, 2);
  storeLE32(e->data() + phOwner, id);
  storeLE32(e->data() + phExtra, 1);
  // The bytes in use cover the fixed header and one info record, whose own length goes 2 bytes
  // into the record.
  storeLE16(e->data() + ohInUse, ohRecords + kInfoRecordSize);
  storeLE16(e->data() + ohRecords + 2, kInfoRecordSize);
  // The page number is taken while the entry is still held; after the release e must not be used.
  const uint32_t first = e->page;
  int32_t rc = 0;
  ReleaseStoragePage(ctx, e, rc);
  check(rc);
  check(CommitStorageTransaction(ctx, t));

  // Zero-filled, so the single letter at offset 20 is followed by the zero unit that ends the name
  // in walk.
  uint8_t entry[kEntrySize] = {};
  storeLE32(entry, id);
  storeLE32(entry + 4, first);
  storeLE32(entry + 8, faFile);
  storeLE32(entry + 12, 1);
  storeLE16(entry + 20, letter);
  entries.insert(entries.end(), entry, entry + kEntrySize);

  EntryItem item;
  item.objectId = id;
  item.attributes = faFile;
  StorageObject* file = CreateStorageObject(ctx, ctx.rootObject, &item, id, first);
  UnlockStorageObject(*file);
  FileHandle* h = nullptr;
  check(OpenObjectHandle(*file, nullptr, u"/f", false, true, false, false, 0, nullptr, 0, h));
  Bytes data(length);
  for (uint32_t i = 0; i < length; ++i) data[i] = uint8_t(i * 7 + letter);
  uint32_t done = 0;
  check(WriteStorageFileData(*h, data.data(), length, done));
  check(CloseFileHandle(*h, false));
  FreeFileHandle(h);
  FreeStorageObject(file);
}

void writeSeeds(const std::string& folder) {
  int n = 0;
  for (uint32_t pageSize : kPageSizes) {
    for (int files = 0; files <= 2; ++files) {
      MemoryFileSystem fs{fuzz::kMaxHostFileSize};
      std::unique_ptr<StorageContext> ctx = CreateStorageContext();
      SetStorageFileSystem(*ctx, &fs);
      check(SetStorageUseTransactions(*ctx, false));
      check(FormatStorageFile(*ctx, kName, u"", true, pageSize, files == 1 ? u"Mirravane" : u""));
      Bytes entries;
      // The first file spans several pages, 2 * 256 + 17 = 529 bytes at the smallest page size;
      // the second has just 40.
      for (int f = 0; f < files; ++f) addFile(*ctx, char16_t(u'a' + f), f == 0 ? pageSize * 2 + 17 : 40, entries);
      // With no files the root gets no entry table at all, which gives a seed for that case too.
      if (files != 0) {
        uint32_t at = 0;
        check(BeginObjectTransaction(*ctx->rootObject));
        check(AddObjectRecord(*ctx->rootObject, rkEntryTable, entries.data(), uint32_t(entries.size()), nullptr, at));
        check(CommitObjectTransaction(*ctx->rootObject));
      }
      // Closed before the bytes are copied out, so the seed is the container as a finished session
      // leaves it.
      check(CloseStorageFile(*ctx));
      FreeStorageContext(ctx);
      const Bytes bytes = fs.bytes(kName);
      std::ofstream out(folder + "/formatted-" + std::to_string(pageSize) + "-" + std::to_string(files),
                        std::ios::binary);
      const char selector = char(n++ % 3);
      out.write(&selector, 1);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("MV_FUZZ_STORAGE_SEEDS")) writeSeeds(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 16 * 1024) return 0;
  // The first byte serves twice: 5 gives 5 % 3 = 2, so 1024, and has bit 2 set, so all pages are
  // read. The page size goes only to repair; opening isn't told it.
  const uint32_t pageSize = kPageSizes[data[0] % 3];
  const bool allPages = data[0] & 4;
  const Bytes original(data + 1, data + size);

  MemoryFileSystem fs{fuzz::kMaxHostFileSize};
  fs.put(kName, original);

  // Reading never writes.
  openAndWalk(fs, kName);
  FUZZ_CHECK(fs.changes() == 0 && fs.bytes(kName) == original);
  Problems found;
  const int32_t checked = repair(fs, kName, pageSize, false, allPages, found);
  // The file count also catches a check-only run that leaves a second file behind.
  FUZZ_CHECK(fs.changes() == 0 && fs.bytes(kName) == original && fs.fileCount() == 1);
  (void)checked;

  // A repaired copy has nothing left to fix and opens.
  fs.put(kCopy, original);
  Problems fixed;
  // Arbitrary bytes may be beyond repair, so a failure is a valid answer; the promises below hold
  // only after success.
  if (repair(fs, kCopy, pageSize, true, allPages, fixed) != 0) return 0;
  const Bytes repaired = fs.bytes(kCopy);
  // The variable is looked up once per process. Each dump replaces the last and is written before
  // the checks, so a failing copy is left on disk.
  static const char* const dump = std::getenv("MV_FUZZ_STORAGE_DUMP");
  if (dump) {
    std::ofstream out(dump, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(repaired.data()), std::streamsize(repaired.size()));
  }
  // The repair may have written, so the next check is measured against this count instead of zero.
  const uint64_t changes = fs.changes();
  Problems left;
  // Uses the same page size and page coverage as the repair, so both runs judge the copy by the
  // same settings.
  const int32_t again = repair(fs, kCopy, pageSize, false, allPages, left);
  FUZZ_CHECK(fs.changes() == changes && fs.bytes(kCopy) == repaired);
  if (again != 0 || left.total() != 0) {
    std::fprintf(stderr, "after repair: check gives %d, %u corrupted, %u orphaned\n", again, left.corrupted,
                 left.orphaned);
  }
  FUZZ_CHECK(again == 0);
  FUZZ_CHECK(left.total() == 0);
  const int32_t opened = openAndWalk(fs, kCopy);
  if (opened != 0) {
    std::fprintf(stderr, "the repaired copy (%zu bytes) does not open: %d; last short read %zu bytes at %llu\n",
                 repaired.size(), opened, fs.lastShortRead().second,
                 static_cast<unsigned long long>(fs.lastShortRead().first));
  }
  FUZZ_CHECK(opened == 0);
  return 0;
}
