/*
 * Lets a test build a storage in memory, fill it through the engine's own calls and look at its
 * pages, entries and searches. The free functions work on any context and return result codes;
 * TreeFixture wraps them for its own context. The fixture formats the storage in SetUp and closes
 * it in TearDown, so a test that closes it must open it again before it ends. Objects, pages and
 * search records obtained on the way are released in the helpers.
 */
#pragma once
// A formatted storage with helpers that make and inspect directory trees.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "storage/byte_order.h"
#include "storage/directory.h"
#include "storage/file_data.h"
#include "storage/file_handle.h"
#include "storage/memory_host_file_system.h"
#include "storage/page_store.h"
#include "storage/path_resolution.h"
#include "storage/result_codes.h"
#include "storage/search.h"
#include "storage/storage_lifecycle.h"
#include "storage/storage_test_util.h"
#include "storage/storage_transaction.h"

namespace mv::test {

// Makes the entry in a transaction of its own.
inline int32_t makeEntry(StorageContext& c, const std::u16string& path, uint32_t attributes) {
  StorageTransaction* t = nullptr;
  int32_t rc = BeginStorageTransaction(c, t, tkChange);
  if (rc != 0) return rc;
  bool existed = false, committed = false;
  StorageObject* object = nullptr;
  StorageObject* parent = nullptr;
  rc = CreateObjectByPath(c, path, attributes, true, existed, committed, object, parent, t);
  if (rc == 0) rc = CommitStorageTransaction(c, t);
  else RollbackStorageTransaction(c, t);
  // Follows the same cleanup order as CreateSymbolicLink: begin the parent's transaction again,
  // unlock the parent, then release one chain.
  if (committed) keepFirstFailure(rc, BeginObjectTransaction(*parent));
  if (parent) UnlockStorageObject(*parent);
  if (object) ReleaseObjectChain(c, object, true);
  else if (parent) ReleaseObjectChain(c, parent, false);
  FreePendingObjects(c, false);
  return rc;
}

inline int32_t makeFile(StorageContext& c, const std::u16string& path, const std::string& data) {
  int32_t rc = makeEntry(c, path, faFile);
  // A file without data is complete with its entry, so no handle is opened for it.
  if (rc != 0 || data.empty()) return rc;
  FileHandle* h = nullptr;
  StorageObject* o = nullptr;
  rc = ResolvePath(c, path, o, true, nullptr);
  if (rc != 0) return rc;
  rc = OpenObjectHandle(*o, nullptr, path, true, true, false, false, 0, nullptr, 0, h);
  uint32_t done = 0;
  if (rc == 0) rc = WriteStorageFileData(*h, data.data(), uint32_t(data.size()), done);
  // The handle is closed even when the write failed, and the write's code is kept. It must be
  // closed and freed before the object's chain is released below.
  if (h) keepFirstFailure(rc, CloseFileHandle(*h, false));
  FreeFileHandle(h);
  ReleaseObjectChain(c, o, true);
  return rc;
}

// Renames in a transaction of its own.
inline int32_t renameEntry(StorageContext& c, const std::u16string& path, const std::u16string& name,
                           int32_t* pagesChanged = nullptr) {
  StorageTransaction* t = nullptr;
  int32_t rc = BeginStorageTransaction(c, t, tkChange);
  if (rc != 0) return rc;
  StorageObject* parent = nullptr;
  StorageObject* child = nullptr;
  rc = ResolveParentAndChild(c, path, parent, child, t, true);
  if (rc == 0) rc = RenameStorageObject(*child, name, false, false, t);
  // Must be read before the commit or rollback, which ends the transaction t points to. It is
  // filled in after a failed rename too.
  if (pagesChanged) *pagesChanged = t->pageCount;
  if (rc == 0) rc = CommitStorageTransaction(c, t);
  else RollbackStorageTransaction(c, t);
  if (parent) UnlockStorageObject(*parent);
  if (child) ReleaseObjectChain(c, child, true);
  return rc;
}

// Every path below a directory, depth first in name order.
inline int32_t listTree(StorageContext& c, const std::u16string& directory, std::vector<std::u16string>& paths) {
  TVaultSearchRec rec;
  int32_t rc = FindFirst(c, rec, directory + u"/*", 0xFFFF, 0);
  // The names are collected and the search is closed before any subdirectory is entered, so no
  // search stays open across the recursion.
  std::vector<std::pair<std::u16string, bool>> found;
  while (rc == 0) {
    found.emplace_back(directory + u"/" + rec.name, (rec.attributes & faDirectory) != 0);
    rc = FindNext(c, rec);
  }
  FindClose(c, rec);
  // vrNoMoreFiles is how a search ends normally; any other code is a real failure.
  if (rc != vrNoMoreFiles) return rc;
  for (auto& [path, isDirectory] : found) {
    // A directory comes before its content: with /a, /a/b and /c the list is /a, /a/b, /c.
    paths.push_back(path);
    if (isDirectory && (rc = listTree(c, path, paths)) != 0) return rc;
  }
  return 0;
}

// A storage in memory with its tree.
class TreeFixture : public ::testing::Test {
protected:
  MemoryHostFileSystem disk;
  std::u16string fileName = u"tree.mrv";
  std::unique_ptr<StorageContext> ctx = test::contextOn(disk);
  // Read by format(), so a derived fixture must change these two before it calls format().
  bool transactions = false;
  bool caseSensitive = false;

  void SetUp() override { format(); }
  // The close is itself checked, so a test fails if its storage cannot be closed properly at the
  // end.
  void TearDown() override { EXPECT_EQ(CloseStorageFile(*ctx), 0); }

  void format(uint32_t pageSize = 1024) {
    ASSERT_EQ(SetStorageUseTransactions(*ctx, transactions), 0);
    SetStorageCaseSensitive(*ctx, caseSensitive);
    // ASSERT returns from this helper alone; the test that called it goes on.
    ASSERT_EQ(FormatStorageFile(*ctx, fileName, u"", true, pageSize, u""), 0);
  }
  void reopen(bool readOnly = false) {
    ASSERT_EQ(CloseStorageFile(*ctx), 0);
    ASSERT_EQ(OpenStorageFile(*ctx, fileName, u"", readOnly, 0), 0);
  }

  int32_t make(const std::u16string& path, uint32_t attributes) { return makeEntry(*ctx, path, attributes); }
  int32_t mkdir(const std::u16string& path) { return makeEntry(*ctx, path, faDirectory); }
  int32_t mkfile(const std::u16string& path, const std::string& data = "") { return makeFile(*ctx, path, data); }
  bool exists(const std::u16string& path) {
    StorageObject* o = nullptr;
    // Any failure counts as not existing, and false means a link is looked at itself, so a link
    // without a target still exists.
    int32_t rc = ResolvePath(*ctx, path, o, false, nullptr);
    if (o) ReleaseObjectChain(*ctx, o, true);
    return rc == 0;
  }
  // The object at a path with its chain released at once (it stays in memory
  // as long as the storage keeps it).
  StorageObject* peek(const std::u16string& path) {
    StorageObject* o = nullptr;
    EXPECT_EQ(ResolvePath(*ctx, path, o, false, nullptr), 0);
    if (o) ReleaseObjectChain(*ctx, o, true);
    return o;
  }
  // An unexpected end of the search fails the test, but the names found so far are still returned.
  std::vector<std::u16string> list(const std::u16string& pathAndMask, uint32_t filter = 0xFFFF, uint32_t flags = 7) {
    std::vector<std::u16string> names;
    TVaultSearchRec rec;
    int32_t rc = FindFirst(*ctx, rec, pathAndMask, filter, flags);
    while (rc == 0) {
      names.push_back(rec.name);
      rc = FindNext(*ctx, rec);
    }
    EXPECT_EQ(rc, vrNoMoreFiles);
    // After the last name the record must no longer hold a search, which is why no FindClose
    // follows here.
    EXPECT_EQ(rec.search, nullptr);
    return names;
  }
  uint32_t usedPages() {
    bool fixed = false;
    uint64_t total = 0, free = 0;
    EXPECT_EQ(GetStorageSizes(*ctx, fixed, total, &free), 0);
    // With 65536 bytes in total, 61440 free and pages of 1024 this gives 4.
    return uint32_t((total - free) / ctx->pageSize);
  }
  uint16_t pageType(uint32_t page) {
    uint16_t type = 0;
    EXPECT_EQ(GetPageType(*ctx, page, type), 0);
    return type;
  }
  std::vector<uint8_t> entryOf(const std::u16string& path) {
    StorageObject* o = peek(path);
    std::vector<uint8_t> entry(kEntrySize);
    uint32_t page = 0;
    // An object without a parent has no entry to read, so the buffer stays zeroed.
    if (o && o->parent) {
      EXPECT_EQ(ReadDirectoryEntry(*o->parent, *o->entry, entry.data(), page), 0);
    }
    return entry;
  }
  std::vector<uint8_t> page(uint32_t number) {
    PageCacheEntry* e = nullptr;
    EXPECT_EQ(GetStoragePage(*ctx, number, kAnyPageType, e, true, false, kAnyOwner, nullptr), 0);
    if (!e) return {};
    // Copies the bytes before the page is released, so tests can keep them while the cache reuses
    // the page.
    std::vector<uint8_t> bytes(e->data(), e->data() + ctx->pageSize);
    int32_t rc = 0;
    ReleaseStoragePage(*ctx, e, rc);
    return bytes;
  }
};

inline std::u16string repeat(char16_t c, size_t n) { return std::u16string(n, c); }

}  // namespace mv::test
