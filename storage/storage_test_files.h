/*
 * Builds small storages by writing their pages directly, then opens the files in them for tests to
 * read, write and resize. FilesTest::format() creates the storage in memory and its entry table;
 * Files::add() writes a header page and an entry for a file, and openAll() turns the used entries
 * into objects. A file added later is thus not reachable through file(i) until openAll() or
 * reopen() has run. Objects point to their entry items and handles to objects, so closeAll() tears
 * them down in the reverse order.
 */
#pragma once
// Files for storage tests, laid out as the directory layer lays them out: the
// root's header page names one entry-table page, its entries name each file's
// first header page, and each header page names the table page back.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "storage/byte_order.h"
#include "storage/file_data.h"
#include "storage/file_handle.h"
#include "storage/memory_host_file_system.h"
#include "storage/page_format.h"
#include "storage/page_store.h"
#include "storage/storage_lifecycle.h"
#include "storage/storage_test_util.h"
#include "storage/storage_transaction.h"

namespace mv::test {

// Repeatable test bytes that depend on position and seed. The i >> 8 term keeps stretches of 256
// bytes from being equal: with seed 1, byte 0 is (0 + 17) ^ 1 = 16, while byte 256 is 19.
inline std::vector<uint8_t> pattern(uint32_t length, uint32_t seed) {
  std::vector<uint8_t> bytes(length);
  for (uint32_t i = 0; i < length; ++i) bytes[i] = uint8_t((i * 31 + seed * 17 + (i >> 8)) ^ seed);
  return bytes;
}

class Files {
public:
  explicit Files(StorageContext& c) : c_(c) {}
  ~Files() { closeAll(); }

  // Adds a record of one zeroed entry to the root and moves it out of line at once, so that the
  // entries get a page of their own, which tablePage() looks up.
  void makeTable() {
    StorageTransaction* t = nullptr;
    ASSERT_EQ(BeginStorageTransaction(c_, t, tkChange), 0);
    std::vector<uint8_t> none(kEntrySize, 0);
    uint32_t page = 0;
    ASSERT_EQ(AddObjectRecord(*c_.rootObject, rkEntryTable, none.data(), kEntrySize, t, page), 0);
    ASSERT_EQ(MoveRecordOutOfLine(*c_.rootObject, rkEntryTable, t), 0);
    ASSERT_EQ(CommitStorageTransaction(c_, t), 0);
  }

  uint32_t tablePage() {
    RecordPosition at;
    EXPECT_EQ(FindObjectRecord(*c_.rootObject, rkEntryTable, 0, true, nullptr, at), 0);
    // An out-of-line record keeps its page number at byte 8. The result is 0 if the record was not
    // found.
    uint32_t page = at.page ? loadLE32(at.record() + 8) : 0;
    int32_t rc = 0;
    ReleaseRecord(c_, at, rc);
    return page;
  }

  // A new empty file in entry slot.
  void add(uint32_t slot) {
    uint32_t id = 0;
    ASSERT_EQ(NextStorageObjectId(c_, id), 0);
    StorageTransaction* t = nullptr;
    ASSERT_EQ(BeginStorageTransaction(c_, t, tkChange), 0);
    PageCacheEntry* e = nullptr;
    ASSERT_EQ(NewStoragePage(c_, ptObjectHeader, e, t), 0);
    // The header page names the table page back in its previous field, and the entry written below
    // names the header page; both go in under one transaction.
    const uint32_t table = tablePage();
    storeLE32(e->data() + phPrevious, table);
    storeLE32(e->data() + phOwner, id);
    storeLE32(e->data() + phExtra, 1);
    storeLE16(e->data() + ohInUse, 84);
    storeLE16(e->data() + 38, 48);
    // Kept because e is released and then reused for the table page.
    const uint32_t header = e->page;
    int32_t rc = 0;
    ReleaseStoragePage(c_, e, rc);
    ASSERT_EQ(GetStoragePage(c_, table, ptEntryTable, e, true, false, 1, t), 0);
    // slot must be below payloadSize / kEntrySize, or the entry would lie outside the page. An
    // entry starts with the object id, the first header page and the attributes, four bytes each.
    uint8_t* entry = e->data() + kPageHeaderSize + slot * kEntrySize;
    storeLE32(entry, id);
    storeLE32(entry + 4, header);
    storeLE32(entry + 8, faFile);
    ASSERT_EQ(MarkPageModified(c_, e, t), 0);
    ReleaseStoragePage(c_, e, rc);
    ASSERT_EQ(CommitStorageTransaction(c_, t), 0);
  }

  // Opens the objects of every used entry of the table.
  void openAll() {
    closeAll();
    PageCacheEntry* e = nullptr;
    ASSERT_EQ(GetStoragePage(c_, tablePage(), ptEntryTable, e, true, false, 1, nullptr), 0);
    for (uint32_t slot = 0; slot < c_.payloadSize / kEntrySize; ++slot) {
      const uint8_t* entry = e->data() + kPageHeaderSize + slot * kEntrySize;
      // An object id of 0 marks a free slot. Skipped slots get no index: with slots 0 and 3 in
      // use, file(1) is the one in slot 3.
      if (loadLE32(entry) == 0) continue;
      auto item = std::make_unique<EntryItem>();
      item->objectId = loadLE32(entry);
      item->attributes = faFile;
      StorageObject* o = CreateStorageObject(c_, c_.rootObject, item.get(), item->objectId, loadLE32(entry + 4));
      ASSERT_NE(o, nullptr);
      UnlockStorageObject(*o);
      // The object holds a raw pointer to the item, which stays valid because the item is on the
      // heap and only its owner moves.
      items_.push_back(std::move(item));
      objects_.push_back(o);
    }
    int32_t rc = 0;
    ReleaseStoragePage(c_, e, rc);
  }

  void closeAll() {
    for (FileHandle* h : handles_) {
      // A handle that no longer has an object is just freed.
      if (h->object) (void)CloseFileHandle(*h, false);  // teardown, after failures too
      FreeFileHandle(h);
    }
    handles_.clear();
    for (StorageObject* o : objects_) FreeStorageObject(o);
    objects_.clear();
    items_.clear();
  }

  StorageObject& file(size_t i) { return *objects_.at(i); }
  size_t count() const { return objects_.size(); }

  // Opens for reading or for writing, not both. The handle is remembered so that closeAll() can
  // close it if the test does not.
  FileHandle* open(size_t i, bool write) {
    FileHandle* h = nullptr;
    EXPECT_EQ(OpenObjectHandle(file(i), nullptr, u"/f", !write, write, false, false, 0, nullptr, 0, h), 0);
    if (h) handles_.push_back(h);
    return h;
  }
  void close(FileHandle* h) {
    EXPECT_EQ(CloseFileHandle(*h, false), 0);
    // h must come from open() and still be in the list. Removing it here keeps closeAll() from
    // freeing it again.
    handles_.erase(std::find(handles_.begin(), handles_.end(), h));
    FreeFileHandle(h);
  }

  void write(size_t i, uint64_t at, const std::vector<uint8_t>& data) {
    FileHandle* h = open(i, true);
    uint64_t pos = 0;
    ASSERT_EQ(SeekStorageFileData(*h, int64_t(at), 0, pos), 0);
    uint32_t done = 0;
    ASSERT_EQ(WriteStorageFileData(*h, data.data(), uint32_t(data.size()), done), 0);
    close(h);
  }
  void setSize(size_t i, uint64_t size) { ASSERT_EQ(SetObjectSizeLocked(file(i), size, true, false), 0); }

  // Moves the handle's position to at. The result is cut to the bytes really read, so a read
  // across the end of the file gives a shorter vector.
  std::vector<uint8_t> readThrough(FileHandle* h, uint64_t at, uint32_t count) {
    uint64_t pos = 0;
    EXPECT_EQ(SeekStorageFileData(*h, int64_t(at), 0, pos), 0);
    std::vector<uint8_t> out(count);
    uint32_t done = 0;
    EXPECT_EQ(ReadStorageFileData(*h, out.data(), count, done), 0);
    out.resize(done);
    return out;
  }
  std::vector<uint8_t> read(size_t i) {
    uint64_t size = 0;
    EXPECT_EQ(GetObjectSize(file(i), size), 0);
    FileHandle* h = open(i, false);
    auto data = readThrough(h, 0, uint32_t(size));
    close(h);
    return data;
  }

private:
  StorageContext& c_;
  std::deque<std::unique_ptr<EntryItem>> items_;
  std::vector<StorageObject*> objects_;
  std::vector<FileHandle*> handles_;
};


// A storage of 1024-byte pages in memory with its files.
class FilesTest : public ::testing::Test {
protected:
  // Declaration order matters: files is destroyed first, closing its handles and objects, then the
  // context, then the disk it works on.
  MemoryHostFileSystem disk;
  std::u16string name = u"s.mrv";
  std::unique_ptr<StorageContext> ctx = test::contextOn(disk);
  std::unique_ptr<Files> files;

  // With table false the root has no entry table, and reopen() would fail in openAll() unless the
  // test makes one first.
  void format(bool transactions, bool table = true) {
    ASSERT_EQ(SetStorageUseTransactions(*ctx, transactions), 0);
    SetStorageAutoCompact(*ctx, 0);
    ASSERT_EQ(FormatStorageFile(*ctx, name, u"", true, 1024, u""), 0);
    files = std::make_unique<Files>(*ctx);
    if (table) files->makeTable();
  }
  void reopen() {
    files->closeAll();
    ASSERT_EQ(CloseStorageFile(*ctx), 0);
    ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
    files->openAll();
  }
  // The raw bytes of the whole storage file, as the host file system holds them.
  std::vector<uint8_t> file() { return disk.bytes(name); }
};

}  // namespace mv::test
