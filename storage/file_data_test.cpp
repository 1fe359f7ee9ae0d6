/*
 * Checks that what is written to a stored file reads back the same, whatever form its bytes take
 * on the way: inline, on chained pages, indexed, compressed or encrypted. The fixtures format a
 * small storage on an in-memory host disk, build a file's header page by hand, attach a
 * StorageObject to it and work through file handles. Besides reading back, tests look at records,
 * page counts and the raw bytes of the disk. Later parts crash the host writes, compare random
 * steps with a model in memory, run threads side by side and damage the container. Throughout,
 * handles are closed and freed before their object, and the object before the storage or context
 * goes.
 */
#include "storage/file_data.h"

#include <gtest/gtest.h>

#include <cstring>

#include "storage/byte_order.h"
#include "storage/file_handle.h"
#include "storage/memory_host_file_system.h"
#include "storage/page_format.h"
#include "storage/page_store.h"
#include "storage/result_codes.h"
#include "storage/storage_lifecycle.h"
#include "storage/storage_test_util.h"
#include "storage/storage_transaction.h"

namespace mv {
namespace {

// D is what a page has left for data after its 32-byte header, 1024 - 32 = 992. Sizes written as
// multiples of D therefore tell the number of data pages: 3 * D + 1 takes four.
constexpr uint32_t P = 1024, D = P - 32;

// A new file object's first header page with its entry-information record.
void makeFilePage(StorageContext& ctx, uint32_t& id, uint32_t& first) {
  // The ASSERT macros need a function returning void, so the results go out through the
  // references. A failed ASSERT leaves only this helper; the calling test runs on.
  ASSERT_EQ(NextStorageObjectId(ctx, id), 0);
  StorageTransaction* t = nullptr;
  ASSERT_EQ(BeginStorageTransaction(ctx, t, tkChange), 0);
  PageCacheEntry* e = nullptr;
  ASSERT_EQ(NewStoragePage(ctx, ptObjectHeader, e, t), 0);
  storeLE32(e->data() + phPrevious, 1);
  storeLE32(e->data() + phOwner, id);
  storeLE32(e->data() + phExtra, 1);
  storeLE16(e->data() + ohInUse, 84);
  storeLE16(e->data() + 38, 48);
  // The page number is taken while the entry is still held. The object is later created from this
  // number, not from the cache entry.
  first = e->page;
  int32_t rc = 0;
  // The page is given back before the commit, so the transaction ends with no reference to it left
  // in the helper.
  ReleaseStoragePage(ctx, e, rc);
  ASSERT_EQ(CommitStorageTransaction(ctx, t), 0);
}

// Fixture for one file in a storage with 1024-byte pages and transactions switched off. Handles
// made by open() are collected and freed in TearDown, so a test may stop at any failed ASSERT
// without leaking them.
class FileDataTest : public ::testing::Test {
protected:
  // Declared before ctx: the context is built on this disk, and since members are destroyed in
  // reverse order, the disk outlives it.
  test::MemoryHostFileSystem disk;
  std::u16string name = u"s.mrv";
  std::unique_ptr<StorageContext> ctx = test::contextOn(disk);
  // The object gets a pointer to this entry, so tests see attribute changes such as faCompressed
  // here, and can set faReadOnly here to steer the next open.
  EntryItem entry;
  StorageObject* file = nullptr;
  uint32_t firstPage = 0;
  std::vector<FileHandle*> handles;

  void SetUp() override {
    // Without transactions the pages change in place, which lets the tests compare page counts and
    // raw disk bytes directly after a flush.
    ASSERT_EQ(SetStorageUseTransactions(*ctx, false), 0);
    ASSERT_EQ(FormatStorageFile(*ctx, name, u"", true, P, u""), 0);
    uint32_t id = 0;
    // The header page has to exist before the object, which is created from its page number and
    // id.
    makeFilePage(*ctx, id, firstPage);
    entry.objectId = id;
    entry.attributes = faFile;
    file = CreateStorageObject(*ctx, ctx->rootObject, &entry, id, firstPage);
    ASSERT_NE(file, nullptr);
    // Each creation is followed by an unlock before the object is used, here and in the other
    // tests; the handle calls come after that.
    UnlockStorageObject(*file);
  }
  // Handles go before the object they refer to. One that a test has already closed has no object
  // any more and is just freed, which keeps a second close from being tried.
  void TearDown() override {
    for (FileHandle* h : handles) {
      if (h->object) (void)CloseFileHandle(*h, false);  // teardown, after failures too
      FreeFileHandle(h);
    }
    FreeStorageObject(file);
  }
  // Opens the file and checks the result against expect, so the same helper serves opens that must
  // be refused. A handle that comes back is kept for TearDown even when the code is not the
  // expected one.
  FileHandle* open(bool read, bool write, bool denyRead = false, bool denyWrite = false, int32_t expect = 0) {
    FileHandle* h = nullptr;
    EXPECT_EQ(OpenObjectHandle(*file, nullptr, u"/f", read, write, denyRead, denyWrite, 0, nullptr, 0, h), expect);
    if (h) handles.push_back(h);
    return h;
  }
  // Closes without freeing: the handle stays in the list until TearDown, so a test may still call
  // functions on the closed handle.
  void close(FileHandle* h) { ASSERT_EQ(CloseFileHandle(*h, false), 0); }
  // Seeks from the start (origin 0) and demands that the whole buffer is taken. The data may still
  // sit in the handle's block afterwards; tests that look at pages or records close the handle
  // first.
  void write(FileHandle* h, uint64_t at, const std::vector<uint8_t>& data) {
    uint64_t pos = 0;
    ASSERT_EQ(SeekStorageFileData(*h, int64_t(at), 0, pos), 0);
    uint32_t done = 0;
    ASSERT_EQ(WriteStorageFileData(*h, data.data(), uint32_t(data.size()), done), 0);
    ASSERT_EQ(done, data.size());
  }
  // Uses EXPECT, not ASSERT, because it returns a value. The result is cut to the bytes really
  // read, so a short read shows as a smaller vector and not as trailing zeros.
  std::vector<uint8_t> read(FileHandle* h, uint64_t at, uint32_t count, int32_t expect = 0) {
    uint64_t pos = 0;
    EXPECT_EQ(SeekStorageFileData(*h, int64_t(at), 0, pos), 0);
    std::vector<uint8_t> out(count);
    uint32_t done = 0;
    EXPECT_EQ(ReadStorageFileData(*h, out.data(), count, done), expect);
    out.resize(done);
    return out;
  }
  void writeAll(const std::vector<uint8_t>& data) {
    FileHandle* h = open(false, true);
    write(h, 0, data);
    close(h);
  }
  // Closes the storage, puts bytes in its file when given, and opens it again.
  void reopenStorage(const std::vector<uint8_t>* bytes = nullptr) {
    // The object goes first, as it belongs to the open storage, and the disk bytes are exchanged
    // only while the storage is closed. The same context, entry and header page number are used
    // again, so callers must have closed their handles before.
    FreeStorageObject(file);
    ASSERT_EQ(CloseStorageFile(*ctx), 0);
    if (bytes) disk.put(name, *bytes);
    ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
    file = CreateStorageObject(*ctx, ctx->rootObject, &entry, entry.objectId, firstPage);
    UnlockStorageObject(*file);
  }
  // Overwrites from position 0 and does not cut the file: a shorter write over a longer file
  // leaves the old tail in place.
  void writeFile(uint64_t length, uint8_t value) {
    FileHandle* h = open(false, true);
    write(h, 0, std::vector<uint8_t>(length, value));
    close(h);
  }
  // Reads as many bytes as the recorded size says. For an empty file that is a read of 0 bytes at
  // position 0, which has to succeed and not report the end of the file.
  std::vector<uint8_t> readFile() {
    FileHandle* h = open(true, false);
    uint64_t size = 0;
    EXPECT_EQ(GetObjectSize(*file, size), 0);
    auto data = read(h, 0, uint32_t(size));
    close(h);
    return data;
  }
  // The position returned refers to the record in its page and must be given back with
  // ReleaseRecord. Values needed later are loaded before that.
  RecordPosition dataRecord() {
    RecordPosition at;
    EXPECT_EQ(FindObjectRecord(*file, rkFileData, 0, true, nullptr, at), 0);
    return at;
  }
  // The sizes come in bytes, so the difference is divided by the page size. Tests compare two
  // calls rather than absolute numbers, because the storage's own pages are counted too.
  uint32_t usedPages() {
    bool fixed = false;
    uint64_t total = 0, free = 0;
    EXPECT_EQ(GetStorageSizes(*ctx, fixed, total, &free), 0);
    return uint32_t((total - free) / P);
  }
  // Success of the read is the whole test; any other result code counts as no index record.
  bool hasIndexRecord() {
    std::vector<uint8_t> data;
    return ReadObjectRecord(*file, rkPageIndex, 0, data) == 0;
  }
  // Passes allocate as true, and yet SetSizeAllocatesNoPageAndReadsZeros expects a growth made
  // this way to take no page.
  void setSize(uint64_t size) { ASSERT_EQ(SetObjectSizeLocked(*file, size, true, false), 0); }
};

// Ten bytes are padded to the next multiple of 32, so the record is 12 header bytes plus 32 data
// bytes, 44 in all. The padding must be zeros, and no page is taken, since the data lives in the
// header page's record.
TEST_F(FileDataTest, SmallFileStaysInlinePaddedTo32Bytes) {
  uint32_t before = usedPages();
  writeFile(10, 0x41);
  RecordPosition at = dataRecord();
  EXPECT_EQ(loadLE16(at.record() + 2), 12 + 32);
  EXPECT_EQ(loadLE32(at.record() + 4), 0u);  // plain
  EXPECT_EQ(loadLE32(at.record() + 8), 0u);  // inline
  for (int i = 0; i < 32; ++i) EXPECT_EQ(at.record()[12 + i], i < 10 ? 0x41 : 0) << i;
  int32_t rc = 0;
  ReleaseRecord(*ctx, at, rc);
  EXPECT_EQ(usedPages(), before);
  EXPECT_EQ(readFile(), std::vector<uint8_t>(10, 0x41));
}

// With 84 bytes in use from the start, a record of 12 + 800 bytes still fits the 1024-byte header
// page, while 12 + 992 does not. The second write therefore moves the data out to a page.
TEST_F(FileDataTest, AFirstBlockThatDoesNotFitGoesToPages) {
  writeFile(800, 1);
  RecordPosition at = dataRecord();
  EXPECT_EQ(loadLE32(at.record() + 8), 0u);
  int32_t rc = 0;
  ReleaseRecord(*ctx, at, rc);
  writeFile(D, 2);
  at = dataRecord();
  uint32_t first = loadLE32(at.record() + 8);
  EXPECT_NE(first, 0u);
  // Once the data is on pages, the record shrinks to its 12-byte header, and the field at offset 8
  // names the first data page.
  EXPECT_EQ(loadLE16(at.record() + 2), 12);
  ReleaseRecord(*ctx, at, rc);
  EXPECT_EQ(readFile(), std::vector<uint8_t>(D, 2));
  // Writing past the end pads the first block and adds pages; the gap reads as zeros.
  FileHandle* h = open(false, true);
  // Position 3000 is 3 * 992 + 24, so the two bytes land on the fourth page. The file then ends at
  // 3002, and everything from 992 to 2999 was never written.
  write(h, 3000, {9, 9});
  close(h);
  auto data = readFile();
  ASSERT_EQ(data.size(), 3002u);
  EXPECT_EQ(data[D - 1], 2);
  EXPECT_EQ(data[D], 0);
  EXPECT_EQ(data[2999], 0);
  EXPECT_EQ(data[3000], 9);
}

// Only the recorded size grows. Bytes between the end of the data and the size are made up as
// zeros on reading, and a read that starts at the size itself fails instead of returning an empty
// success.
TEST_F(FileDataTest, SetSizeAllocatesNoPageAndReadsZeros) {
  uint32_t before = usedPages();
  FileHandle* h = open(true, true);
  setSize(5000);
  EXPECT_EQ(usedPages(), before);
  EXPECT_EQ(read(h, 0, 5000), std::vector<uint8_t>(5000, 0));
  EXPECT_TRUE(read(h, 5000, 10, vrSeekBeyondEof).empty());
}

// A read crossing the end succeeds with the 10 bytes from 90 to 99. It leaves the handle at
// position 100, so the next read starts at the end and reports vrSeekBeyondEof with nothing read.
TEST_F(FileDataTest, ReadingAcrossTheEndReturnsWhatIsThere) {
  writeFile(100, 7);
  FileHandle* h = open(true, false);
  EXPECT_EQ(read(h, 90, 100).size(), 10u);
  uint32_t done = 0;
  uint8_t buffer[100];
  EXPECT_EQ(ReadStorageFileData(*h, buffer, 100, done), vrSeekBeyondEof);
  EXPECT_EQ(done, 0u);
}

// The two limits lie apart on purpose: the index comes with the 17th data page and goes when fewer
// than 8 are left. Between them a file keeps what it has, which is why 8 pages still show the
// record after the cut and 16 pages reached from below show none.
TEST_F(FileDataTest, PageIndexPagesComeAt17AndGoBelow8) {
  writeFile(17 * D, 3);
  EXPECT_TRUE(hasIndexRecord());
  // 8 * D - 1 bytes still need an eighth page for the last one; taking off one more page's worth
  // crosses the limit.
  setSize(8 * D - 1);  // 8 data pages
  EXPECT_TRUE(hasIndexRecord());
  setSize(7 * D - 1);  // 7 data pages
  EXPECT_FALSE(hasIndexRecord());
  EXPECT_EQ(readFile(), std::vector<uint8_t>(7 * D - 1, 3));
  writeFile(16 * D, 4);
  EXPECT_FALSE(hasIndexRecord());
}

// Cutting to zero has to give back the data pages and the index page too, and bring the data
// record to its empty form: the bare 12-byte header with first page 0.
TEST_F(FileDataTest, CuttingA20PageFileToZeroFreesEveryPage) {
  uint32_t before = usedPages();
  writeFile(20 * D, 5);
  EXPECT_EQ(usedPages(), before + 21);  // 20 data pages and one index page
  EXPECT_EQ(readFile(), std::vector<uint8_t>(20 * D, 5));
  setSize(0);
  EXPECT_EQ(usedPages(), before);
  RecordPosition at = dataRecord();
  EXPECT_EQ(loadLE16(at.record() + 2), 12);
  EXPECT_EQ(loadLE32(at.record() + 8), 0u);
  int32_t rc = 0;
  ReleaseRecord(*ctx, at, rc);
  EXPECT_TRUE(readFile().empty());
}

// A cut to 10 bytes followed by a write at 2 * 992 + 5 = 1989 makes bytes 10 to 1988 part of the
// file again. They must read as zeros, not as the 0xEE written before the cut.
TEST_F(FileDataTest, ShrinkingLeavesNoOldBytesForALaterGrowth) {
  writeFile(3 * D, 0xEE);
  setSize(10);
  FileHandle* h = open(false, true);
  write(h, 2 * D + 5, {1});
  close(h);
  auto data = readFile();
  ASSERT_EQ(data.size(), 2 * D + 6);
  for (uint32_t i = 10; i < 2 * D + 5; ++i) ASSERT_EQ(data[i], 0) << i;
  // The changed pages may exist only in the cache; without the flush the disk bytes compared below
  // could be stale.
  ASSERT_EQ(FlushPageCache(*ctx), 0);
  // On disk the first page holds nothing of the old content past its data.
  RecordPosition at = dataRecord();
  uint32_t first = loadLE32(at.record() + 8);
  int32_t rc = 0;
  ReleaseRecord(*ctx, at, rc);
  // Looks at the raw page because reads through a handle could hide leftovers: data starts after
  // the 32-byte header, so the first byte past the kept ten is at 42.
  auto bytes = disk.bytes(name);
  for (uint32_t i = 32 + 10; i < P; ++i) ASSERT_NE(bytes[first * P + i], 0xEE) << i;
}

// Two kinds of refusal are kept apart. vrSharingViolation comes from what another open handle
// denies, vrAccessDenied from how this handle was opened or from the entry's attributes.
TEST_F(FileDataTest, SharingRules) {
  FileHandle* first = open(true, true, false, true);
  open(false, true, false, false, vrSharingViolation);
  FileHandle* reader = open(true, false);
  uint32_t done = 0;
  uint8_t byte = 1;
  EXPECT_EQ(WriteStorageFileData(*reader, &byte, 1, done), vrAccessDenied);
  close(first);
  // The first handle denied writing to others, so this open can succeed only after it is closed.
  // The reader opened meanwhile stays open and does not stand in the way.
  FileHandle* second = open(false, true);
  EXPECT_EQ(ReadStorageFileData(*second, &byte, 1, done), vrAccessDenied);
  close(second);
  // The earlier reader is still open here, so this also fixes that a deny-read open succeeds
  // beside an existing reader; the deny then refuses the read open that follows.
  FileHandle* denier = open(true, false, true, false);
  open(true, false, false, false, vrSharingViolation);
  close(denier);
  // Set directly in the entry the object points to. From here on opening for writing is refused
  // and opening for reading still works.
  entry.attributes |= faReadOnly;
  open(false, true, false, false, vrAccessDenied);
  open(true, false);
}

// Origin 2 counts from the end: 3000 - 1000 gives position 2000, where the file is then cut. A
// seek to before the start is an invalid parameter, and a handle without write access may not
// truncate.
TEST_F(FileDataTest, TruncateAtTheHandlesPosition) {
  writeFile(3000, 6);
  FileHandle* h = open(true, true);
  uint64_t pos = 0;
  ASSERT_EQ(SeekStorageFileData(*h, -1000, 2, pos), 0);
  EXPECT_EQ(pos, 2000u);
  ASSERT_EQ(TruncateAtPosition(*h), 0);
  EXPECT_EQ(SeekStorageFileData(*h, -1, 0, pos), vrInvalidParameter);
  close(h);
  EXPECT_EQ(readFile(), std::vector<uint8_t>(2000, 6));
  FileHandle* reader = open(true, false);
  EXPECT_EQ(TruncateAtPosition(*reader), vrAccessDenied);
}

// Works because close() leaves the handle's memory alone. Reading, writing and a second close must
// each notice the closed state and return vrFileClosed.
TEST_F(FileDataTest, ClosedHandleIsReportedAsClosed) {
  FileHandle* h = open(true, true);
  close(h);
  uint32_t done = 0;
  uint8_t byte = 0;
  EXPECT_EQ(ReadStorageFileData(*h, &byte, 1, done), vrFileClosed);
  EXPECT_EQ(WriteStorageFileData(*h, &byte, 1, done), vrFileClosed);
  EXPECT_EQ(CloseFileHandle(*h, false), vrFileClosed);
}

// 5 * D + 123 bytes take six pages, too few for a page index, so after the reopen the file is
// found again by its page chain. With i * 7, page p begins with 32 * p modulo 256, so swapped
// pages would show.
TEST_F(FileDataTest, DataSurvivesReopen) {
  std::vector<uint8_t> data(5 * D + 123);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  FileHandle* h = open(false, true);
  write(h, 0, data);
  close(h);
  FreeStorageObject(file);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
  file = CreateStorageObject(*ctx, ctx->rootObject, &entry, entry.objectId, firstPage);
  UnlockStorageObject(*file);
  EXPECT_EQ(readFile(), data);
}

// Reading a page that is not cached reads the file's next pages with it: a
// damaged page among them fails only the read that needs it.
TEST_F(FileDataTest, ReadAheadOverADamagedPageFailsOnlyItsOwnRead) {
  std::vector<uint8_t> data(20 * D);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + i / D);
  writeAll(data);
  uint32_t damaged = 0;
  // Position 10 is the eleventh data page. The page number is looked up before the reopen and used
  // as an offset into the raw disk image.
  ASSERT_EQ(GetDataPage(*file, 10, damaged), 0);
  ASSERT_NE(damaged, 0u);
  auto bytes = disk.bytes(name);
  // Flips one bit of the type field in the page header and leaves the data bytes alone, so the
  // page has to be refused for its header.
  bytes[size_t(damaged) * P + phType] ^= 0x40;
  reopenStorage(&bytes);

  FileHandle* h = open(true, false);
  const std::vector<uint8_t> before(data.begin(), data.begin() + 10 * D);
  // Pages 0 to 9 are wanted here. Reading ahead may run into page 10, but that must not spoil this
  // read.
  EXPECT_EQ(read(h, 0, 10 * D), before);
  const std::vector<uint8_t> after(data.begin() + 11 * D, data.end());
  EXPECT_EQ(read(h, 11 * D, 9 * D), after);
  // Covers page 9, which is sound, and page 10, which is not. The read fails, and at most the 992
  // bytes of page 9 may be reported as read.
  EXPECT_LE(read(h, 9 * D, 2 * D, vrStorageCorrupted).size(), D);
  close(h);
}

// Pages this thread read ahead (an open's run from the first header page on)
// serve the reads that follow only while they are what the host file holds:
// not after a page write, nor after the storage was closed and its file
// changed outside (the same context opened again).
TEST_F(FileDataTest, PagesReadAheadServeOnlyWhileTheHostFileHoldsThem) {
  std::vector<uint8_t> data(30 * D + 5);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 11 + i / D);
  writeAll(data);
  // The page numbers are fetched while the file is open the first time; they stay valid over the
  // reopens, as the file is not rewritten through handles.
  uint32_t second = 0, third = 0;
  ASSERT_EQ(GetDataPage(*file, 1, second), 0);
  ASSERT_EQ(GetDataPage(*file, 2, third), 0);
  reopenStorage();
  ReadAheadHostRun(*ctx, firstPage, 64);
  uint64_t writes = 0;
  // Makes sure the run really holds the header page and the third data page. Otherwise the reads
  // below would pass without any page read ahead being at stake.
  ASSERT_NE(HostRunPages(*ctx, firstPage, 1, writes), nullptr);
  ASSERT_NE(HostRunPages(*ctx, third, 1, writes), nullptr);
  // A page written behind the run's back.
  {
    std::vector<uint8_t> page(P);
    ASSERT_EQ(ReadStoragePage(*ctx, page.data(), second), 0);
    // Changes the payload after the 32-byte header and the expected data in the same step.
    // Position 1 of the file begins at byte D, so data[D + i] matches page[32 + i].
    for (uint32_t i = 0; i < D; ++i) page[32 + i] = data[D + i] = uint8_t(0x5A ^ i);
    ASSERT_EQ(WriteStoragePage(*ctx, page.data(), second), 0);
  }
  EXPECT_EQ(readFile(), data) << "after a page write";

  reopenStorage();
  // A new run is taken, since the reopen dropped the earlier one; the next check proves that the
  // page about to be changed is in it.
  ReadAheadHostRun(*ctx, firstPage, 64);
  ASSERT_NE(HostRunPages(*ctx, third, 1, writes), nullptr);
  // The file changed while the storage was closed.
  std::vector<uint8_t> bytes = disk.bytes(name);
  for (uint32_t i = 0; i < D; ++i) bytes[size_t(third) * P + 32 + i] = data[2 * D + i] = uint8_t(0xC3 ^ i);
  // The image is exchanged between closing and opening on the same context, so nothing but the
  // reopen itself can tell that the run has gone stale.
  reopenStorage(&bytes);
  // The run must be gone at once, before any read of the file could have replaced it.
  EXPECT_EQ(HostRunPages(*ctx, third, 1, writes), nullptr);
  EXPECT_EQ(readFile(), data) << "after the file changed outside";
}

// Long reads take runs of pages from the host file; what a write has changed
// but not yet written out (a block of the pool, a changed cached page) is
// read as changed, at any offset and length, across the page map's pages.
TEST_F(FileDataTest, LongReadsSeeChangesNotYetWrittenOut) {
  // 701 pages, enough for long runs. With i * 7 + i / D, page p begins with 33 * p modulo 256, so
  // pages at a distance of less than 256 begin differently and a misplaced run is noticed.
  std::vector<uint8_t> data(700 * D + 77);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / D);
  writeAll(data);
  reopenStorage();
  struct Case {
    uint64_t at;
    uint32_t count;
  };
  // The whole file, a long stretch beginning in the middle of a page, a stretch beginning 5 bytes
  // before page 511 and ending 6 bytes into page 514, and 200 bytes inside a single page.
  const Case cases[] = {{0, uint32_t(data.size())}, {D / 2, 300 * D}, {511 * D - 5, 3 * D + 11}, {699 * D + 3, 200}};
  // This reader stays open through all the stages, so it also has to notice changes made by
  // another handle after its own earlier reads.
  FileHandle* r = open(true, false);
  // First stage: after the reopen nothing has been changed, and the data comes from the host file.
  for (const Case& c : cases) {
    const std::vector<uint8_t> want(data.begin() + long(c.at), data.begin() + long(c.at + c.count));
    EXPECT_EQ(read(r, c.at, c.count), want) << c.at << " " << c.count << " reopened";
  }
  FileHandle* w = open(false, true);
  // A change that stays in the writer's block, one that reaches the cached
  // pages, and the file's end.
  for (const auto& [at, length] : {std::pair<uint64_t, size_t>{40 * D + 9, 5}, {100 * D, 20 * D + 1},
                                   {510 * D, 3 * D}, {data.size() - 10, 10}}) {
    // Keeps the expected data in step with the file. The last stretch rewrites the final ten
    // bytes, so the file's length stays as it was.
    for (size_t i = 0; i < length; ++i) data[at + i] = uint8_t(0xA5 ^ i);
    write(w, at, std::vector<uint8_t>(data.begin() + long(at), data.begin() + long(at + length)));
  }
  // Second stage, with the writer still open, when part of the changes may be in its block and not
  // on any page.
  for (const Case& c : cases) {
    const std::vector<uint8_t> want(data.begin() + long(c.at), data.begin() + long(c.at + c.count));
    EXPECT_EQ(read(r, c.at, c.count), want) << c.at << " " << c.count << " changing";
  }
  // Closing the writer lets go of its block; the changes then have to be found in the page cache.
  close(w);
  for (const Case& c : cases) {
    const std::vector<uint8_t> want(data.begin() + long(c.at), data.begin() + long(c.at + c.count));
    EXPECT_EQ(read(r, c.at, c.count), want) << c.at << " " << c.count << " changed";
  }
  // After the flush the same bytes have to come from the host file, which now holds the changes.
  ASSERT_EQ(FlushPageCache(*ctx), 0);
  for (const Case& c : cases) {
    const std::vector<uint8_t> want(data.begin() + long(c.at), data.begin() + long(c.at + c.count));
    EXPECT_EQ(read(r, c.at, c.count), want) << c.at << " " << c.count << " written out";
  }
  close(r);
}

}  // namespace
}  // namespace mv

namespace mv {
namespace {

// A stand-in block codec for the tests: (count, byte) pairs.
int32_t pairCodec(uint32_t, uint32_t, bool encode, const uint8_t* in, uint32_t length, uint8_t* out,
                  uint32_t& outLength) {
  // outLength comes in as the room in out and goes back as the number of bytes made. On failure it
  // is left as it was and a negative code is returned.
  uint32_t made = 0;
  if (encode) {
    // A run is ended at 255 so that its count fits one byte: AAAB becomes 3 A 1 B, and 500 equal
    // bytes become two pairs, 255 and 245. Data without runs doubles in size.
    for (uint32_t i = 0; i < length;) {
      uint32_t run = 1;
      while (i + run < length && run < 255 && in[i + run] == in[i]) ++run;
      if (made + 2 > outLength) return -23;
      out[made++] = uint8_t(run);
      out[made++] = in[i];
      i += run;
    }
  } else {
    // Stops at a count of 0, which the encoder never makes since a run has at least one byte, so
    // zeros filling up the rest of a block end the data. A single byte left over at the end is
    // ignored.
    for (uint32_t i = 0; i + 1 < length && in[i] != 0; i += 2) {
      if (made + in[i] > outLength) return -23;
      std::memset(out + made, in[i + 1], in[i]);
      made += in[i];
    }
  }
  outLength = made;
  return 0;
}

// Adds the pair codec to the base fixture, after the base has formatted the storage and created
// the file, which starts out uncompressed.
class CompressionTest : public FileDataTest {
protected:
  void SetUp() override {
    FileDataTest::SetUp();
    ctx->blockCodec = pairCodec;
  }
  // Follows the rule that the caller holds the object's lock and that changes go to the object's
  // own transaction. The change counts once committed; pagesPerBlock 0 leaves the block size to
  // the defaults.
  void compress(uint32_t kind, uint32_t pagesPerBlock = 0) {
    std::lock_guard<StorageMutex> g(file->lock);
    ASSERT_EQ(BeginObjectTransaction(*file), 0);
    ASSERT_EQ(SetObjectCompression(*file, true, kind, 0, pagesPerBlock, nullptr, 0), 0);
    ASSERT_EQ(CommitObjectTransaction(*file), 0);
  }
  // The value changes after every 500 bytes, so the pair codec shrinks the data strongly: 16
  // pages, 15872 bytes, come to 128 bytes.
  std::vector<uint8_t> runs(size_t length) {
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i) data[i] = uint8_t(i / 500);
    return data;
  }
};

// Left at 0, level and block size are filled in: the default kind becomes crZLib with level 6 and
// 16 pages, crRLE gets 256 pages, and no compression means one page per block. The entry's
// faCompressed attribute has to follow each change.
TEST_F(CompressionTest, SettingsAreNormalised) {
  compress(crDefault);
  uint32_t kind = 0, level = 0, pages = 0;
  ASSERT_EQ(GetObjectCompression(*file, kind, level, pages), 0);
  EXPECT_EQ(kind, uint32_t(crZLib));
  EXPECT_EQ(level, 6u);
  EXPECT_EQ(pages, 16u);
  EXPECT_TRUE(entry.attributes & faCompressed);
  compress(crRLE);
  ASSERT_EQ(GetObjectCompression(*file, kind, level, pages), 0);
  EXPECT_EQ(kind, uint32_t(crRLE));
  EXPECT_EQ(pages, 256u);
  compress(crNoCompression);
  ASSERT_EQ(GetObjectCompression(*file, kind, level, pages), 0);
  EXPECT_EQ(pages, 1u);
  EXPECT_FALSE(entry.attributes & faCompressed);
  std::lock_guard<StorageMutex> g(file->lock);
  // Refused for its kind of 9. No object transaction is open here, as nothing is meant to be
  // changed.
  EXPECT_EQ(SetObjectCompression(*file, false, 9, 0, 1, nullptr, 0), vrInvalidParameter);
}

TEST_F(CompressionTest, CompressedFileUsesFewerPagesAndReadsBack) {
  auto data = runs(20 * D);
  writeFile(data.size(), 0);
  {
    FileHandle* h = open(false, true);
    write(h, 0, data);
    close(h);
  }
  // Taken once the plain file is closed, as the measure for the compressed size and again for the
  // way back: undoing the compression must take exactly as many pages.
  uint32_t plainPages = usedPages();
  compress(crZLib);
  // 20 pages make two blocks, each of which packs into far less than a page, so well over ten
  // pages must come free.
  EXPECT_LT(usedPages(), plainPages - 10);
  EXPECT_EQ(readFile(), data);
  // Another kind: rewritten plain first, then compressed again.
  compress(crRLE, 4);
  EXPECT_EQ(readFile(), data);
  compress(crNoCompression);
  EXPECT_EQ(usedPages(), plainPages);
  EXPECT_EQ(readFile(), data);
}

// Neighbouring bytes of the noise differ, so each byte costs the codec a pair and the result would
// be twice as long. The block of two pages is then stored as it is, which the 0 at offset 30 of
// its first page shows.
TEST_F(CompressionTest, ABlockThatDoesNotShrinkIsStoredPlain) {
  compress(crZLib, 2);
  std::vector<uint8_t> noise(2 * D);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 131 + (i >> 3));
  FileHandle* h = open(false, true);
  write(h, 0, noise);
  close(h);
  RecordPosition at = dataRecord();
  uint32_t first = loadLE32(at.record() + 8);
  int32_t rc = 0;
  ReleaseRecord(*ctx, at, rc);
  PageCacheEntry* e = nullptr;
  ASSERT_EQ(GetStoragePage(*ctx, first, ptFileData, e, true, false, file->id, nullptr), 0);
  EXPECT_EQ(loadLE16(e->data() + 30), 0);  // plain
  ReleaseStoragePage(*ctx, e, rc);
  EXPECT_EQ(readFile(), noise);
}

// The second block, packed into one page, is overwritten with noise that needs four, while no page
// is left. The failed store must leave the old packed block in place and readable.
TEST_F(CompressionTest, ABlockThatCannotBeStoredStaysTheLastGoodOne) {
  compress(crZLib, 4);
  auto data = runs(8 * D);
  FileHandle* h = open(false, true);
  write(h, 0, data);
  close(h);
  // No page is left to take.
  ASSERT_EQ(SetStoragePageLimit(*ctx, ctx->areaEnd), 0);
  StorageTransaction* t = nullptr;
  ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
  // Takes pages until none is given. They are released from the cache but stay allocated through
  // the commit, so the file finds none.
  for (PageCacheEntry* e = nullptr; NewStoragePage(*ctx, ptFileData, e, t) == 0;) {
    int32_t rc = 0;
    ReleaseStoragePage(*ctx, e, rc);
  }
  ASSERT_EQ(CommitStorageTransaction(*ctx, t), 0);
  std::vector<uint8_t> noise(4 * D);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 131 + (i >> 3));
  h = open(false, true);
  // The write itself succeeds, as the block is only changed in memory. Storing it happens when its
  // last reference is dropped, so the lack of space comes out at the close.
  write(h, 4 * D, noise);
  EXPECT_EQ(CloseFileHandle(*h, false), vrStorageFull);
  EXPECT_EQ(readFile(), data);
}

TEST_F(CompressionTest, CompressedDataWithoutCodecIsReported) {
  compress(crZLib);
  writeFile(3 * D, 0x33);
  // The codec is removed only after the data has been written and the handle closed; creating the
  // object anew keeps anything the old one held from serving the read.
  ctx->blockCodec = nullptr;
  FreeStorageObject(file);
  file = CreateStorageObject(*ctx, ctx->rootObject, &entry, entry.objectId, firstPage);
  UnlockStorageObject(*file);
  FileHandle* h = open(true, false);
  // Opening the file works without a codec. Only the read that needs the packed data reports
  // vrNoCompressionHandlers.
  read(h, 0, 10, vrNoCompressionHandlers);
}

}  // namespace
}  // namespace mv

#include "storage/crash_sweep_test_support.h"
#include "storage/fault_host_file.h"

namespace mv {
namespace {

// File writes under transactions, crashed after every host write (then,
// with the parameter, the power lost): the file holds the content of one
// committed write or the next, never a mix.
class FileCrashSweep : public ::testing::TestWithParam<bool> {
protected:
  // Declared before the sweeper, which is built on it.
  test::MemoryHostFileSystem disk;
  test::CrashSweep sweeper{disk};
  std::u16string name = u"s.mrv";
  uint32_t id = 0, firstPage = 0;

  // Versions are 1500, 2200, 2900 and 3600 bytes long, and bytes at the same place differ by 17
  // from one version to the next. A mix therefore shows even where the size is that of a valid
  // version.
  static std::vector<uint8_t> content(int version) {
    std::vector<uint8_t> data(size_t(1500 + 700 * version));
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 3 + version * 17);
    return data;
  }
  // The storage is closed before its state is kept, so the starting point is a finished storage
  // with an empty file.
  void SetUp() override {
    auto ctx = test::contextOn(disk);
    ASSERT_EQ(FormatStorageFile(*ctx, name, u"", true, P, u""), 0);
    makeFilePage(*ctx, id, firstPage);
    ASSERT_EQ(CloseStorageFile(*ctx), 0);
    sweeper.keepBase();
  }
  // Writes versions 0.. until something fails; returns the versions that
  // may be found afterwards.
  std::vector<int> writeVersions(FaultInjectingHostFileSystem& faults) {
    auto ctx = CreateStorageContext();
    ctx->cacheCapacity = 8;
    SetStorageFileSystem(*ctx, &faults);
    // -1 stands for the empty file of the starting point, the sole allowed state when the storage
    // cannot even be opened.
    std::vector<int> allowed{-1};
    if (OpenStorageFile(*ctx, name, u"", false, 0) != 0) return allowed;
    EntryItem entry;
    entry.objectId = id;
    StorageObject* file = CreateStorageObject(*ctx, ctx->rootObject, &entry, id, firstPage);
    UnlockStorageObject(*file);
    // Before each turn the list holds just the last finished version. Version 2 failing or
    // crashing thus returns {1, 2}, while an undisturbed run ends with {3}.
    for (int version = 0; version < 4; ++version) {
      FileHandle* h = nullptr;
      int32_t rc = OpenObjectHandle(*file, nullptr, u"/f", true, true, false, false, 0, nullptr, 0, h);
      auto data = content(version);
      uint32_t done = 0;
      if (rc == 0) rc = WriteStorageFileData(*h, data.data(), uint32_t(data.size()), done);
      // The handle is closed even after a failed write, so that the object can be freed. The first
      // error is the one kept.
      if (h) {
        int32_t closed = CloseFileHandle(*h, false);
        if (rc == 0) rc = closed;
        FreeFileHandle(h);
      }
      // Added before the result is looked at: a write that reports an error may still have been
      // committed, so both versions stay allowed.
      allowed.push_back(version);
      // The crash is asked for besides the result code, so the loop also ends where the calls
      // reported success after it.
      if (rc != 0 || faults.crashed()) break;
      allowed.erase(allowed.begin());
    }
    FreeStorageObject(file);
    FreeStorageContext(ctx);
    return allowed;
  }
  // Opens the disk directly, without faults, and so sees what a restart after the crash would
  // find. Opening, reading and closing all have to succeed, whatever the crash point.
  void verify(const std::vector<int>& allowed) {
    auto ctx = test::contextOn(disk);
    ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
    sweeper.reopened(*ctx);
    EntryItem entry;
    StorageObject* file = CreateStorageObject(*ctx, ctx->rootObject, &entry, id, firstPage);
    UnlockStorageObject(*file);
    FileHandle* h = nullptr;
    ASSERT_EQ(OpenObjectHandle(*file, nullptr, u"/f", true, false, false, false, 0, nullptr, 0, h), 0);
    uint64_t size = 0;
    ASSERT_EQ(GetObjectSize(*file, size), 0);
    std::vector<uint8_t> found(size);
    uint32_t done = 0;
    if (size) {
      ASSERT_EQ(ReadStorageFileData(*h, found.data(), uint32_t(size), done), 0);
    }
    EXPECT_EQ(CloseFileHandle(*h, false), 0);
    FreeFileHandle(h);
    FreeStorageObject(file);
    EXPECT_EQ(CloseStorageFile(*ctx), 0);
    bool match = false;
    // One match is enough. An empty file counts only where -1 is still allowed, so losing a
    // version already finished fails the test.
    for (int version : allowed) match = match || (version < 0 ? found.empty() : found == content(version));
    EXPECT_TRUE(match) << "size " << size;
  }
};

// The dry run counts the host writes and must end with version 3 alone, or the sweep would rest on
// a broken run. The sweep then crashes at the points from 0 to that total; allowed is shared by
// reference, so each check sees what its own run returned.
TEST_P(FileCrashSweep, EveryWriteIsWholeOrAbsent) {
  std::vector<int> allowed;
  auto run = [&](FaultInjectingHostFileSystem& faults) { allowed = writeVersions(faults); };
  const uint64_t total = sweeper.dryRun(run);
  ASSERT_EQ(allowed, std::vector<int>{3});
  test::CrashMode mode;
  mode.powerLoss = GetParam();
  sweeper.sweep("", mode, 0, total, run, [&](uint64_t) { verify(allowed); });
}

// The parameter chooses the kind of crash, false for dropped writes and true for a power loss on
// top, and the names show which one failed.
INSTANTIATE_TEST_SUITE_P(Storage, FileCrashSweep, ::testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "PowerLoss" : "WritesDropped");
                         });

}  // namespace
}  // namespace mv

namespace mv {
namespace {

// Stand-ins for the ciphers: XOR with the key and the unit numbers; the check
// value is the key's bytes mixed with k.
int32_t xorCipher(StorageContext&, const CipherSlot& slot, bool, uint8_t* data, uint32_t length, uint32_t a,
                  uint32_t b) {
  // XOR undoes itself, so the direction flag is not needed: with key byte 0x10, a = 1 and b = 0
  // the mask is 0x18, turning 0x41 into 0x59 and back. The key must not be empty, because its size
  // is a divisor.
  for (uint32_t i = 0; i < length; ++i) data[i] ^= uint8_t(slot.key[i % slot.key.size()] + a * 7 + b * 13 + 1);
  return 0;
}

int32_t makeValue(uint32_t mode, const uint8_t* key, uint32_t length, uint32_t k, uint8_t* value) {
  // Fills 32 bytes whatever the key's length, repeating a short key. The length must not be 0.
  for (uint32_t i = 0; i < 32; ++i) value[i] = uint8_t(key[i % length] * 31 + i + k + mode);
  return 0;
}

int32_t checkValue(uint32_t mode, const uint8_t* key, uint32_t length, uint32_t k, const uint8_t* stored, bool& valid,
                   uint32_t& variant) {
  // Computes the value anew and compares it with the stored one. A wrong password is no error
  // here: the function returns 0 and says so in valid.
  uint8_t value[32];
  makeValue(mode, key, length, k, value);
  valid = std::memcmp(value, stored, 32) == 0;
  variant = 0;
  return 0;
}

class EncryptionTest : public FileDataTest {
protected:
  std::u16string password = u"secret";
  // Passwords go in as the raw bytes of the UTF-16 text, so u"secret" is 12 bytes long. The
  // pointer lasts as long as the string; a temporary one lives just to the end of the call it is
  // passed to.
  const uint8_t* key(const std::u16string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }
  uint32_t keyLength(const std::u16string& text) { return uint32_t(text.size() * 2); }

  void SetUp() override {
    FileDataTest::SetUp();
    ctx->pageCipher = xorCipher;
    ctx->makeCheckValue = makeValue;
    ctx->checkPassword = checkValue;
  }
  // Returns the code instead of asserting, since tests expect some changes to be refused. A
  // refused change is rolled back, so the object is not left inside an open transaction.
  int32_t encrypt(uint32_t mode, const std::u16string& oldPassword, const std::u16string& newPassword) {
    std::lock_guard<StorageMutex> g(file->lock);
    int32_t rc = BeginObjectTransaction(*file);
    if (rc == 0)
      rc = SetObjectEncryption(*file, true, mode, key(oldPassword), keyLength(oldPassword), key(newPassword),
                               keyLength(newPassword));
    if (rc == 0) return CommitObjectTransaction(*file);
    RollbackObjectTransaction(*file);
    return rc;
  }
  // Opens for reading with a password and checks the code; handles that come back are freed in
  // TearDown like those of open().
  FileHandle* openWith(const std::u16string& text, int32_t expect) {
    FileHandle* h = nullptr;
    EXPECT_EQ(OpenObjectHandle(*file, nullptr, u"/f", true, false, false, false, 0, key(text), keyLength(text), h),
              expect);
    if (h) handles.push_back(h);
    return h;
  }
};

TEST_F(EncryptionTest, EncryptedFileOpensOnlyWithItsPassword) {
  std::vector<uint8_t> data(3 * D + 40);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  FileHandle* w = open(false, true);
  write(w, 0, data);
  close(w);
  // Encrypting with an empty new password is refused; the next call shows that the refusal has
  // left the file in a state where it can still be encrypted.
  EXPECT_EQ(encrypt(ecAES256_HMAC256, u"", u""), vrInvalidParameter);
  ASSERT_EQ(encrypt(ecAES256_HMAC256, u"", password), 0);
  EXPECT_TRUE(entry.attributes & faEncrypted);
  std::vector<uint8_t> record;
  ASSERT_EQ(ReadObjectRecord(*file, rkFileEncryption, 0, record), 0);
  // 4 bytes for the mode, checked next, and 32 for the check value made from the password.
  EXPECT_EQ(record.size(), 36u);
  EXPECT_EQ(loadLE32(record.data()), uint32_t(ecAES256_HMAC256));

  openWith(u"wrong", vrInvalidPassword);
  FileHandle* h = openWith(password, 0);
  EXPECT_EQ(read(h, 0, uint32_t(data.size())), data);
  // Asked again while a handle with the right password is open: the keys in use for that handle
  // must not let a wrong password pass.
  openWith(u"other", vrInvalidPassword);
  close(h);

  // On disk the pages hold no plain data.
  ASSERT_EQ(FlushPageCache(*ctx), 0);
  RecordPosition at = dataRecord();
  uint32_t first = loadLE32(at.record() + 8);
  int32_t rc = 0;
  ReleaseRecord(*ctx, at, rc);
  auto bytes = disk.bytes(name);
  // Compares the first 100 bytes after the page header; the page number was read from the data
  // record before its release.
  EXPECT_FALSE(std::equal(data.begin(), data.begin() + 100, bytes.begin() + first * P + 32));

  // Taking the encryption away needs the present password. After the refusal the right one still
  // works, so the failed try has changed nothing.
  EXPECT_EQ(encrypt(ecNoEncryption, u"wrong", u""), vrInvalidPassword);
  ASSERT_EQ(encrypt(ecNoEncryption, password, u""), 0);
  EXPECT_FALSE(entry.attributes & faEncrypted);
  ASSERT_EQ(FlushPageCache(*ctx), 0);
  bytes = disk.bytes(name);
  // Uses the same page number as before: the file is decrypted on its own page, not moved to a new
  // one.
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 100, bytes.begin() + first * P + 32));
  EXPECT_EQ(readFile(), data);
}

// Encryption leaves the layout alone: ten bytes still make a record of 12 + 32, and only the
// content differs. SetObjectPassword must refuse a wrong password before the right one installs
// the keys.
TEST_F(EncryptionTest, SmallEncryptedFileStaysInlineAndPadded) {
  writeFile(10, 0x5A);
  ASSERT_EQ(encrypt(ecAES256_SHA256, u"", password), 0);
  ASSERT_EQ(SetObjectPassword(*file, key(u"nope"), keyLength(u"nope")), vrInvalidPassword);
  ASSERT_EQ(SetObjectPassword(*file, key(password), keyLength(password)), 0);
  FileHandle* h = openWith(u"", 0);  // keys installed just before
  EXPECT_EQ(read(h, 0, 10), std::vector<uint8_t>(10, 0x5A));
  close(h);
  RecordPosition at = dataRecord();
  EXPECT_EQ(loadLE16(at.record() + 2), 12 + 32);
  EXPECT_NE(at.record()[12], 0x5A);
  int32_t rc = 0;
  ReleaseRecord(*ctx, at, rc);
}

}  // namespace
}  // namespace mv

namespace mv {
namespace {

// A write whose pages cannot reach the disk reports the failure, not a
// short count that would read as success.
TEST(FileDataFailure, AFailingWriteIsReportedAsAFailure) {
  const std::u16string name = u"s.mrv";
  test::MemoryHostFileSystem disk;
  FaultInjectingHostFileSystem fs(disk);
  auto ctx = CreateStorageContext();
  // Two cached pages cannot hold a write of 40, so pages have to go to the host file during the
  // write and the failure shows up there, not first at the close.
  ctx->cacheCapacity = 2;
  ASSERT_EQ(SetStorageUseTransactions(*ctx, false), 0);
  ASSERT_EQ(SetStorageFileSystem(*ctx, &fs), 0);
  ASSERT_EQ(FormatStorageFile(*ctx, name, u"", true, P, u""), 0);
  EntryItem entry;
  uint32_t first = 0;
  makeFilePage(*ctx, entry.objectId, first);
  StorageObject* root = ctx->rootObject;
  StorageObject* file = CreateStorageObject(*ctx, root, &entry, entry.objectId, first);
  UnlockStorageObject(*file);
  FileHandle* h = nullptr;
  ASSERT_EQ(OpenObjectHandle(*file, nullptr, u"/f", true, true, false, false, 0, nullptr, 0, h), 0);
  // Counted from the writes made so far, because formatting the storage and making the file have
  // used some already. Five more succeed, then each one fails.
  fs.crashAfterWrites(fs.writeCount() + 5, FaultInjectingHostFileSystem::AfterCrash::Fail);
  std::vector<uint8_t> data(40 * D, 1);
  uint32_t done = 0;
  // The host's error code has to come through unchanged, together with a count below the full
  // length.
  EXPECT_EQ(WriteStorageFileData(*h, data.data(), uint32_t(data.size()), done), EIO);
  EXPECT_LT(done, data.size());
  // What is still unwritten cannot be stored either, so the close has to report a failure too; the
  // handle is freed all the same.
  EXPECT_NE(CloseFileHandle(*h, false), 0);
  FreeFileHandle(h);
  FreeStorageObject(file);
  FreeStorageContext(ctx);
}

}  // namespace
}  // namespace mv

#include <random>

namespace mv {
namespace {

// Random writes, size changes and reads of one file against a plain copy in
// memory, with reopens in between; with and without transactions, plain and
// compressed.
class FileModelTest : public ::testing::TestWithParam<std::tuple<bool, bool, bool>> {};

// Each step is done both on the stored file and on a plain vector, and the two must agree in size,
// content and result code. Pages of 512 bytes, six cached pages and blocks of three pages make the
// steps cross page and block borders often.
TEST_P(FileModelTest, FileMatchesItsModel) {
  auto [transactions, compressed, bigEndian] = GetParam();
  const std::u16string name = u"s.mrv";
  test::MemoryHostFileSystem fs;
  auto ctx = test::contextOn(fs);
  ctx->bigEndian = bigEndian;
  ASSERT_EQ(SetStorageUseTransactions(*ctx, transactions), 0);
  ASSERT_EQ(FormatStorageFile(*ctx, name, u"", true, 512, u""), 0);
  const uint32_t d = 512 - 32;
  EntryItem entry;
  uint32_t first = 0;
  makeFilePage(*ctx, entry.objectId, first);
  StorageObject* file = nullptr;
  // Run at the start and again after each reopen: it sets the codec and the cache size and makes a
  // new object on the same header page.
  auto attach = [&] {
    ctx->blockCodec = pairCodec;
    ctx->cacheCapacity = 6;
    file = CreateStorageObject(*ctx, ctx->rootObject, &entry, entry.objectId, first);
    UnlockStorageObject(*file);
  };
  attach();
  if (compressed) {
    std::lock_guard<StorageMutex> g(file->lock);
    ASSERT_EQ(BeginObjectTransaction(*file), 0);
    ASSERT_EQ(SetObjectCompression(*file, false, crRLE, 0, 3, nullptr, 0), 0);
    ASSERT_EQ(CommitObjectTransaction(*file), 0);
  }
  std::vector<uint8_t> model;
  // The seed is fixed, so a failing step can be repeated. The byte order is not part of it, and
  // both orders go through the same choices.
  std::mt19937 random(transactions * 2 + compressed + 11);
  auto below = [&](uint32_t n) { return uint32_t(random() % n); };
  FileHandle* h = nullptr;
  ASSERT_EQ(OpenObjectHandle(*file, nullptr, u"/f", true, true, false, false, 0, nullptr, 0, h), 0);
  for (int step = 0; step < 800; ++step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    // Out of ten values, five write, two change the size, two read and one reopens the storage.
    uint32_t op = below(10);
    uint64_t pos = 0;
    if (op < 5) {
      // May lie up to 3 * d - 1 bytes past the end, so some writes leave a gap, which the model
      // fills with zeros when it grows.
      uint32_t at = below(uint32_t(model.size()) + 3 * d);
      std::vector<uint8_t> chunk(1 + below(4 * d));
      uint8_t value = uint8_t(below(256));
      // About a quarter of the bytes break the run of equal ones, so the data is neither all one
      // run nor without runs.
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = below(4) == 0 ? uint8_t(i) : value;
      ASSERT_EQ(SeekStorageFileData(*h, at, 0, pos), 0);
      uint32_t done = 0;
      ASSERT_EQ(WriteStorageFileData(*h, chunk.data(), uint32_t(chunk.size()), done), 0);
      if (model.size() < at + chunk.size()) model.resize(at + chunk.size(), 0);
      std::copy(chunk.begin(), chunk.end(), model.begin() + at);
    } else if (op < 7) {
      // Goes from 0 to 2 * d past the end, so the same call cuts the file on some steps and grows
      // it with zeros on others.
      uint32_t size = below(uint32_t(model.size()) + 2 * d + 1);
      ASSERT_EQ(SeekStorageFileData(*h, size, 0, pos), 0);
      ASSERT_EQ(TruncateAtPosition(*h), 0);
      model.resize(size, 0);
    } else if (op < 9) {
      // The position may equal the size, which makes the read start at the end and expect
      // vrSeekBeyondEof.
      uint32_t at = below(uint32_t(model.size()) + 1);
      uint32_t count = 1 + below(3 * d);
      std::vector<uint8_t> out(count);
      ASSERT_EQ(SeekStorageFileData(*h, at, 0, pos), 0);
      uint32_t done = 0;
      int32_t result = ReadStorageFileData(*h, out.data(), count, done);
      if (at >= model.size()) {
        ASSERT_EQ(result, vrSeekBeyondEof);
      } else {
        ASSERT_EQ(result, 0);
        // A read is cut at the end of the file and nowhere else: with 100 bytes left, asking for
        // 300 gives 100.
        ASSERT_EQ(done, std::min<uint64_t>(count, model.size() - at));
        ASSERT_TRUE(std::equal(out.begin(), out.begin() + done, model.begin() + at));
      }
    } else {
      // Handle, object and storage are let go in this order, then everything is built up again;
      // the size must have survived before the steps go on.
      ASSERT_EQ(CloseFileHandle(*h, false), 0);
      FreeFileHandle(h);
      FreeStorageObject(file);
      ASSERT_EQ(CloseStorageFile(*ctx), 0);
      ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
      attach();
      ASSERT_EQ(OpenObjectHandle(*file, nullptr, u"/f", true, true, false, false, 0, nullptr, 0, h), 0);
      uint64_t size = 0;
      ASSERT_EQ(GetObjectSize(*file, size), 0);
      ASSERT_EQ(size, model.size());
    }
  }
  ASSERT_EQ(CloseFileHandle(*h, false), 0);
  FreeFileHandle(h);
  FreeStorageObject(file);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  // Read whole after a last reopen.
  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", true, 0), 0);
  // The byte order chosen before formatting has to be in force after opening the storage too.
  EXPECT_EQ(ctx->bigEndian, bigEndian);
  attach();
  ASSERT_EQ(OpenObjectHandle(*file, nullptr, u"/f", true, false, false, false, 0, nullptr, 0, h), 0);
  std::vector<uint8_t> whole(model.size());
  uint32_t done = 0;
  if (!whole.empty()) {
    ASSERT_EQ(ReadStorageFileData(*h, whole.data(), uint32_t(whole.size()), done), 0);
  }
  EXPECT_EQ(whole, model);
  ASSERT_EQ(CloseFileHandle(*h, false), 0);
  FreeFileHandle(h);
  FreeStorageObject(file);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
}

// Eight combinations; the names put the three choices together, as in JournalCompressedBigEndian.
INSTANTIATE_TEST_SUITE_P(Storage, FileModelTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool(), ::testing::Bool()),
                         [](const testing::TestParamInfo<FileModelTest::ParamType>& info) {
                           return std::string(std::get<0>(info.param) ? "Journal" : "InPlace") +
                                  (std::get<1>(info.param) ? "Compressed" : "Plain") +
                                  (std::get<2>(info.param) ? "BigEndian" : "LittleEndian");
                         });

}  // namespace
}  // namespace mv

#include <thread>

namespace mv {
namespace {

// Two threads write and read two files of one storage at once.
TEST(FileDataThreads, TwoFilesWrittenAtOnce) {
  // Each thread has its own file, entry and handle, while the context with its page cache and page
  // allocation is shared. It is done without transactions first, then with them.
  for (bool transactions : {false, true}) {
    test::MemoryHostFileSystem fs;
    auto ctx = test::contextOn(fs);
    ASSERT_EQ(SetStorageUseTransactions(*ctx, transactions), 0);
    ASSERT_EQ(FormatStorageFile(*ctx, u"s.mrv", u"", true, P, u""), 0);
    // Eight pages for both files, so each thread keeps pushing out pages the other has used.
    ctx->cacheCapacity = 8;
    EntryItem entries[2];
    uint32_t firsts[2] = {};
    StorageObject* files[2] = {};
    for (int i = 0; i < 2; ++i) {
      makeFilePage(*ctx, entries[i].objectId, firsts[i]);
      files[i] = CreateStorageObject(*ctx, ctx->rootObject, &entries[i], entries[i].objectId, firsts[i]);
      UnlockStorageObject(*files[i]);
    }
    // The threads count their failures instead of asserting, since an ASSERT would only leave the
    // lambda; the main thread checks the sum after the joins.
    std::atomic<int> failures{0};
    auto work = [&](int i) {
      FileHandle* h = nullptr;
      if (OpenObjectHandle(*files[i], nullptr, u"/f", true, true, false, false, 0, nullptr, 0, h) != 0) {
        ++failures;
        return;
      }
      std::vector<uint8_t> expected;
      for (int round = 0; round < 60; ++round) {
        // Each round appends a longer piece, from 700 to 2883 bytes. The values are 0 to 59 in one
        // file and 100 to 159 in the other, so a page that went to the wrong file shows.
        std::vector<uint8_t> chunk(700 + 37 * round, uint8_t(i * 100 + round));
        uint64_t pos = 0;
        uint32_t done = 0;
        if (SeekStorageFileData(*h, int64_t(expected.size()), 0, pos) != 0 ||
            WriteStorageFileData(*h, chunk.data(), uint32_t(chunk.size()), done) != 0)
          ++failures;
        expected.insert(expected.end(), chunk.begin(), chunk.end());
        // Flushes after every tenth round, so pages are forced out while the other thread is
        // writing.
        if (round % 10 == 9 && FlushFileHandle(*h, 0) != 0) ++failures;
      }
      std::vector<uint8_t> back(expected.size());
      uint64_t pos = 0;
      uint32_t done = 0;
      if (SeekStorageFileData(*h, 0, 0, pos) != 0 ||
          ReadStorageFileData(*h, back.data(), uint32_t(back.size()), done) != 0 || back != expected)
        ++failures;
      if (CloseFileHandle(*h, false) != 0) ++failures;
      FreeFileHandle(h);
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0) << "transactions " << transactions;
    // The objects are freed after both joins, when no thread can use them any more.
    for (StorageObject* f : files) FreeStorageObject(f);
    EXPECT_EQ(CloseStorageFile(*ctx), 0);
  }
}

// Readers of a storage on disk read their files at once, past the I/O lock,
// while a writer grows and rewrites another file: every read gives the bytes
// written, through a cache small enough that pages come and go.
TEST(FileDataThreads, ReadersReadBesideAWriter) {
  test::TempDir dir;
  const std::u16string name = dir.name("s.mrv");
  auto ctx = CreateStorageContext();
  ASSERT_EQ(SetStorageUseTransactions(*ctx, false), 0);
  ASSERT_EQ(FormatStorageFile(*ctx, name, u"", true, P, u""), 0);
  // Set far below the 300 pages of the largest file, after formatting and before the files are
  // written.
  ctx->cacheCapacity = 16;
  // Chained and indexed files to read, the last one to write.
  const uint64_t sizes[] = {3 * D + 1, 12 * D, 40 * D + 17, 300 * D, 5 * D};
  // kWritten is the index of the last file and also the number of files before it, so a remainder
  // by kWritten never picks the file being written.
  constexpr int kFiles = 5, kWritten = 4;
  EntryItem entries[kFiles];
  uint32_t firsts[kFiles] = {};
  StorageObject* files[kFiles] = {};
  std::vector<uint8_t> data[kFiles];
  for (int i = 0; i < kFiles; ++i) {
    makeFilePage(*ctx, entries[i].objectId, firsts[i]);
    files[i] = CreateStorageObject(*ctx, ctx->rootObject, &entries[i], entries[i].objectId, firsts[i]);
    UnlockStorageObject(*files[i]);
    data[i].resize(sizes[i]);
    for (size_t k = 0; k < data[i].size(); ++k) data[i][k] = uint8_t(k * 5 + k / D + 31 * i);
    FileHandle* h = nullptr;
    ASSERT_EQ(OpenObjectHandle(*files[i], nullptr, u"/f", false, true, false, false, 0, nullptr, 0, h), 0);
    uint32_t done = 0;
    ASSERT_EQ(WriteStorageFileData(*h, data[i].data(), uint32_t(data[i].size()), done), 0);
    ASSERT_EQ(CloseFileHandle(*h, false), 0);
    FreeFileHandle(h);
  }
  // Brings the files to the disk before the threads start, so the readers can take them from
  // there.
  ASSERT_EQ(FlushPageCache(*ctx), 0);
  std::atomic<int> failures{0};
  std::atomic<bool> reading{true};
  auto reader = [&](int first) {
    for (int round = 0; round < 40; ++round) {
      // The three readers begin with different files and go round in the same order; in 40 rounds
      // each one reads each file ten times.
      const int i = (first + round) % kWritten;
      FileHandle* h = nullptr;
      if (OpenObjectHandle(*files[i], nullptr, u"/f", true, false, false, false, 0, nullptr, 0, h) != 0) {
        ++failures;
        continue;
      }
      std::vector<uint8_t> back(data[i].size());
      uint32_t done = 0;
      if (ReadStorageFileData(*h, back.data(), uint32_t(back.size()), done) != 0 || back != data[i]) ++failures;
      if (CloseFileHandle(*h, false) != 0) ++failures;
      FreeFileHandle(h);
    }
  };
  std::thread writer([&] {
    FileHandle* h = nullptr;
    if (OpenObjectHandle(*files[kWritten], nullptr, u"/f", true, true, false, false, 0, nullptr, 0, h) != 0) {
      ++failures;
      return;
    }
    std::vector<uint8_t> chunk(3 * D);
    // The round number wraps from 255 to 0, which does no harm: the loop ends by the flag, and the
    // number merely picks the position and the fill value.
    for (uint8_t round = 0; reading; ++round) {
      std::fill(chunk.begin(), chunk.end(), round);
      uint64_t pos = 0;
      uint32_t done = 0;
      // Three pages at a time, starting at page 0 to 29, so the file grows from 5 to at most 32
      // pages and crosses the 17 pages that bring an index while others read.
      if (SeekStorageFileData(*h, int64_t(round % 30) * D, 0, pos) != 0 ||
          WriteStorageFileData(*h, chunk.data(), uint32_t(chunk.size()), done) != 0 ||
          FlushFileHandle(*h, 0) != 0)
        ++failures;
    }
    if (CloseFileHandle(*h, false) != 0) ++failures;
    FreeFileHandle(h);
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) readers.emplace_back(reader, r);
  for (std::thread& t : readers) t.join();
  // Cleared after all the readers have finished, so the writer works beside them to the end; it
  // must come before the join, or the writer would never stop.
  reading = false;
  writer.join();
  EXPECT_EQ(failures.load(), 0);
  for (StorageObject* f : files) FreeStorageObject(f);
  EXPECT_EQ(CloseStorageFile(*ctx), 0);
}

}  // namespace
}  // namespace mv

namespace mv {
namespace {

// Files of fewer than 17 pages have no page index: their data chain is walked
// on open. It is read in runs of pages; what the runs meet must come out as
// a walk page by page gives it: pages of two files that lie in turn, a
// damaged chain, and a chain changed in the cache but not yet on disk.
TEST(FileDataChains, WalkedInRunsAsPageByPage) {
  // The first file's chain is damaged on disk by a page owned by the other file or by a link back
  // to an earlier page. The cut is made in the cache, where it is a valid change and no damage.
  enum Damage { kNone, kForeignOwner, kLoop, kCutInCache };
  struct Case {
    const char* name;
    uint32_t chunk;  // the two files are written in turn, so much at a time
    Damage damage;
  };
  const Case cases[] = {
      {"in a row", 16 * D, kNone},         {"in turn", D, kNone},
      {"in turn by halves", D / 2, kNone}, {"foreign owner", D, kForeignOwner},
      {"loop", 16 * D, kLoop},             {"cut in the cache", 16 * D, kCutInCache},
  };
  const std::u16string name = u"s.mrv";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MemoryHostFileSystem disk;
    auto ctx = test::contextOn(disk);
    ASSERT_EQ(SetStorageUseTransactions(*ctx, false), 0);
    ASSERT_EQ(FormatStorageFile(*ctx, name, u"", true, P, u""), 0);
    EntryItem entries[2];
    uint32_t firsts[2] = {};
    StorageObject* files[2] = {};
    auto make = [&] {
      for (int i = 0; i < 2; ++i) {
        files[i] = CreateStorageObject(*ctx, ctx->rootObject, &entries[i], entries[i].objectId, firsts[i]);
        ASSERT_NE(files[i], nullptr);
        UnlockStorageObject(*files[i]);
      }
    };
    // Sets each pointer to null as it frees the object, so a stale one cannot be used before
    // make() fills it again.
    auto drop = [&] {
      for (StorageObject*& f : files) FreeStorageObject(std::exchange(f, nullptr));
    };
    for (int i = 0; i < 2; ++i) makeFilePage(*ctx, entries[i].objectId, firsts[i]);
    make();
    // 13 and 9 pages, both below the 17 that bring a page index, so both files depend on their
    // chains.
    std::vector<uint8_t> data[2] = {std::vector<uint8_t>(12 * D + 5), std::vector<uint8_t>(9 * D)};
    for (int i = 0; i < 2; ++i)
      for (size_t k = 0; k < data[i].size(); ++k) data[i][k] = uint8_t(k * 7 + k / D + 101 * i);
    auto write = [&](FileHandle* h, const std::vector<uint8_t>& bytes, uint64_t from, uint64_t to) {
      uint64_t pos = 0;
      uint32_t done = 0;
      ASSERT_EQ(SeekStorageFileData(*h, int64_t(from), 0, pos), 0);
      ASSERT_EQ(WriteStorageFileData(*h, bytes.data() + from, uint32_t(to - from), done), 0);
    };
    FileHandle* h[2] = {};
    for (int i = 0; i < 2; ++i)
      ASSERT_EQ(OpenObjectHandle(*files[i], nullptr, u"/f", false, true, false, false, 0, nullptr, 0, h[i]), 0);
    // With a chunk of D the pages of the two files alternate on the disk; with 16 * D each file is
    // written in one go. The shorter file drops out once it is done.
    for (uint64_t at = 0; at < data[0].size() || at < data[1].size(); at += c.chunk)
      for (int i = 0; i < 2; ++i)
        if (at < data[i].size()) write(h[i], data[i], at, std::min<uint64_t>(at + c.chunk, data[i].size()));
    for (FileHandle* one : h) {
      ASSERT_EQ(CloseFileHandle(*one, false), 0);
      FreeFileHandle(one);
    }
    drop();
    ASSERT_EQ(CloseStorageFile(*ctx), 0);

    // The first file's data pages by position, from the disk.
    auto bytes = disk.bytes(name);
    std::vector<uint32_t> pages;
    for (uint32_t p = 2; p < bytes.size() / P; ++p) {
      const uint8_t* d = bytes.data() + size_t(p) * P;
      // Map pages are left out before the header is looked at. Type and owner then pick the first
      // file's data pages.
      if (!IsMapPageIndex(p, P) && loadLE16(d + phType) == ptObjectHeader + rkFileData &&
          loadLE32(d + phOwner) == entries[0].objectId) {
        const uint32_t position = loadLE32(d + phPosition);
        // Pages are met in disk order, not in file order, so the list grows to whatever position
        // turns up.
        if (pages.size() <= position) pages.resize(position + 1);
        pages[position] = p;
      }
    }
    // 12 full pages and one for the last 5 bytes. If the count were wrong, the positions damaged
    // below would not be the ones meant.
    ASSERT_EQ(pages.size(), 13u);
    auto page = [&](uint32_t position) { return bytes.data() + size_t(pages[position]) * P; };
    // The sixth page claims the other file as its owner, so a walk of the first file must stop
    // there.
    if (c.damage == kForeignOwner) storeLE32(page(5) + phOwner, entries[1].objectId);
    // The eighth page points back to the fourth, so a walk without a check would go round through
    // the same five pages for ever.
    if (c.damage == kLoop) storeLE32(page(7) + phNext, pages[3]);
    disk.put(name, bytes);

    ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
    // Enough for the pages of both files, so the page changed next is not pushed out to disk
    // before the chain is walked.
    ctx->cacheCapacity = 64;
    if (c.damage == kCutInCache) {
      // The chain ends at the seventh page in the cache, not yet on disk: the
      // file reads as zeros after it.
      PageCacheEntry* e = nullptr;
      ASSERT_EQ(GetStoragePage(*ctx, pages[6], ptObjectHeader + rkFileData, e, true, false, entries[0].objectId,
                               nullptr),
                0);
      storeLE32(e->data() + phNext, 0);
      // Marks the page as changed, so that the cached version counts and not the one on the disk.
      ASSERT_EQ(MarkPageModified(*ctx, e, nullptr), 0);
      int32_t rc = 0;
      ReleaseStoragePage(*ctx, e, rc);
      ASSERT_EQ(rc, 0);
      // The seven pages kept hold the first 7 * D bytes. The recorded size stays, so the rest of
      // the file is expected as zeros.
      std::fill(data[0].begin() + 7 * D, data[0].end(), 0);
    }
    // The objects are made only now, after the cut, so their walk has to meet the changed page.
    make();
    for (int i = 0; i < 2; ++i) {
      // Damage to the first file must not touch the second, not even when one of the first file's
      // pages names the second as its owner.
      const bool damaged = i == 0 && (c.damage == kForeignOwner || c.damage == kLoop);
      FileHandle* r = nullptr;
      ASSERT_EQ(OpenObjectHandle(*files[i], nullptr, u"/f", true, false, false, false, 0, nullptr, 0, r), 0);
      std::vector<uint8_t> back(data[i].size());
      uint32_t done = 0;
      // The open above succeeds even on a damaged chain; the read is where vrStorageCorrupted is
      // expected.
      EXPECT_EQ(ReadStorageFileData(*r, back.data(), uint32_t(back.size()), done),
                damaged ? vrStorageCorrupted : 0) << "file " << i;
      if (!damaged) {
        EXPECT_EQ(back, data[i]) << "file " << i;
      }
      ASSERT_EQ(CloseFileHandle(*r, false), 0);
      FreeFileHandle(r);
    }
    drop();
    // Read again in pieces by objects made anew: the pages the chain's walk
    // read serve only the first piece of their own file.
    make();
    // Goes through the files in the opposite order to the reads above and leaves out the one that
    // cannot be read.
    for (int i = 1; i >= 0; --i) {
      if (i == 0 && (c.damage == kForeignOwner || c.damage == kLoop)) continue;
      FileHandle* r = nullptr;
      ASSERT_EQ(OpenObjectHandle(*files[i], nullptr, u"/f", true, false, false, false, 0, nullptr, 0, r), 0);
      std::vector<uint8_t> back(data[i].size());
      for (uint32_t at = 0, done = 0; at < back.size(); at += done) {
        // Pieces of 3306 bytes, three pages and a third, so later pieces begin in the middle of a
        // page.
        const uint32_t piece = std::min<uint32_t>(uint32_t(back.size()) - at, 3 * D + D / 3);
        ASSERT_EQ(ReadStorageFileData(*r, back.data() + at, piece, done), 0) << "file " << i << " at " << at;
        // Without progress the loop would never end, as the position moves on by what was read.
        ASSERT_GT(done, 0u);
      }
      EXPECT_EQ(back, data[i]) << "file " << i << " in pieces";
      ASSERT_EQ(CloseFileHandle(*r, false), 0);
      FreeFileHandle(r);
    }
    drop();
    (void)CloseStorageFile(*ctx);  // a damaged storage may report it
  }
}

}  // namespace
}  // namespace mv

namespace mv {
namespace {

// Damaged containers: bytes of a valid one changed at random. Opening,
// reading and writing may fail with any code but never read or write out of
// bounds (the address sanitizer build shows it), and a read-only open never
// writes.
TEST(DamagedContainer, IsReadWithoutGoingOutOfBounds) {
  const std::u16string name = u"s.mrv";
  test::MemoryHostFileSystem disk;
  EntryItem entry;
  uint32_t first = 0;
  {
    // Builds the sound container in a scope of its own, so its context is gone before the bytes
    // are taken.
    auto ctx = test::contextOn(disk);
    ASSERT_EQ(SetStorageUseTransactions(*ctx, false), 0);
    ASSERT_EQ(FormatStorageFile(*ctx, name, u"", true, 512, u""), 0);
    makeFilePage(*ctx, entry.objectId, first);
    StorageObject* file = CreateStorageObject(*ctx, ctx->rootObject, &entry, entry.objectId, first);
    UnlockStorageObject(*file);
    FileHandle* h = nullptr;
    ASSERT_EQ(OpenObjectHandle(*file, nullptr, u"/f", true, true, false, false, 0, nullptr, 0, h), 0);
    // 20 full pages of 480 bytes and one partly filled, enough for an index, so the damage can hit
    // index pages as well as the chain.
    std::vector<uint8_t> data(20 * 480 + 77);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 5);
    uint32_t done = 0;
    ASSERT_EQ(WriteStorageFileData(*h, data.data(), uint32_t(data.size()), done), 0);
    ASSERT_EQ(CloseFileHandle(*h, false), 0);
    FreeFileHandle(h);
    uint32_t at = 0;
    // A further record of 300 bytes, which gives the record reading below something to find beside
    // the file's data.
    std::vector<uint8_t> tag(300, 9);
    ASSERT_EQ(BeginObjectTransaction(*file), 0);
    ASSERT_EQ(AddObjectRecord(*file, 0x8001, tag.data(), 300, nullptr, at), 0);
    ASSERT_EQ(CommitObjectTransaction(*file), 0);
    FreeStorageObject(file);
    ASSERT_EQ(CloseStorageFile(*ctx), 0);
  }
  const auto good = disk.bytes(name);
  // A fixed seed repeats the same damage on every run, so the round number of a failure is enough
  // to find it again.
  std::mt19937 random(5);
  for (int round = 0; round < 300; ++round) {
    auto bad = good;
    for (int n = 0, changes = 1 + int(random() % 8); n < changes; ++n) {
      size_t at = random() % bad.size();
      // Mostly the header fields of a page, where the lengths and links are.
      if (random() % 2) at = at / 512 * 512 + random() % 40;
      bad[at] = uint8_t(random());
    }
    disk.put(name, bad);
    // The read-only turn comes first, because the second one may change the disk and the
    // comparison needs the bytes as they were put there.
    for (bool readOnly : {true, false}) {
      // A new context for each turn, so no cached page of the turn before hides the damage.
      auto ctx = test::contextOn(disk);
      ASSERT_EQ(SetStorageUseTransactions(*ctx, !readOnly), 0);
      // Refusing a damaged container is a good outcome; the next turn goes on from there.
      if (OpenStorageFile(*ctx, name, u"", readOnly, 0) != 0) continue;
      // On damaged data any step may fail: only crashes and reads out of
      // bounds count here, so results are not looked at.
      StorageObject* file = CreateStorageObject(*ctx, ctx->rootObject, &entry, entry.objectId, first);
      UnlockStorageObject(*file);
      std::vector<uint8_t> data;
      (void)ReadObjectRecord(*file, 0x8001, 0, data);
      FileHandle* h = nullptr;
      if (OpenObjectHandle(*file, nullptr, u"/f", true, !readOnly, false, false, 0, nullptr, 0, h) == 0) {
        // Larger than the sound file, because a damaged size field may promise more than was ever
        // written. The count returned must stay within the buffer all the same.
        std::vector<uint8_t> out(30000);
        uint32_t done = 0;
        (void)ReadStorageFileData(*h, out.data(), uint32_t(out.size()), done);
        EXPECT_LE(done, out.size());
        // Writing and truncating take the damaged links and lengths through the paths that
        // allocate and free pages, which reading alone does not reach.
        if (!readOnly) {
          uint64_t pos = 0;
          (void)SeekStorageFileData(*h, 1000, 0, pos);
          (void)WriteStorageFileData(*h, out.data(), 2000, done);
          (void)TruncateAtPosition(*h);
        }
        (void)CloseFileHandle(*h, false);
        FreeFileHandle(h);
      }
      FreeStorageObject(file);
      CloseStorageFile(*ctx);
      // However damaged, a read-only open leaves the file as it was.
      if (readOnly) {
        // Compares the whole disk image after the close, so a late write from the cache would be
        // noticed too.
        ASSERT_EQ(disk.bytes(name), bad) << "round " << round;
      }
    }
  }
}

}  // namespace
}  // namespace mv
