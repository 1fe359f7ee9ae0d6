/*
 * Builds small storages with 1024-byte pages, punches holes into them, compacts or resizes them,
 * and compares file contents, page map and host file size with what was recorded before. The usual
 * path writes files in turns so that their pages interleave, empties or cuts one of them, calls
 * the storage function, and reads back through old handles, fresh handles and a reopened storage.
 * Fixtures share one context and one set of test files, so handles are closed before the storage
 * is, and checks of the raw file run on the closed storage. Later parts repeat compaction with a
 * failing read or a simulated crash at successive points, restoring the same starting image for
 * each attempt.
 */
#include "storage/compaction.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "storage/byte_order.h"
#include "storage/check_repair.h"
#include "storage/crash_sweep_test_support.h"
#include "storage/disk_image.h"
#include "storage/fault_host_file.h"
#include "storage/file_data.h"
#include "storage/file_handle.h"
#include "storage/page_format.h"
#include "storage/page_store.h"
#include "storage/result_codes.h"
#include "storage/storage_lifecycle.h"
#include "storage/storage_test_files.h"
#include "storage/storage_test_util.h"
#include "storage/storage_transaction.h"
#include "storage/tree_test_util.h"

namespace mv {
namespace {

using test::Files;
using test::pattern;

// D is the number of file bytes a page carries behind its 32-byte header, 992 here. Content sizes
// are given as multiples of D, so that n * D bytes take n data pages.
constexpr uint32_t P = 1024, D = P - 32;

// Reads a page's type straight from the raw file, 0 meaning free. A map page stands at every 512th
// page and holds two bytes for each page of its group, itself included: page 9 is found at byte
// 18, page 1030 at byte 2 * 512 * 1024 + 6 * 2. The read is little-endian, so it does not suit a
// big-endian storage.
uint16_t mapEntryOf(const std::vector<uint8_t>& file, uint32_t page) {
  const uint32_t half = P / 2;
  return loadLE16(&file[size_t(page / half) * half * P + (page % half) * 2]);
}

// Runs a check (it writes nothing) over the closed storage; gives the pages
// it reports as corrupted or orphaned.
uint32_t checkProblems(StorageContext& c, const std::u16string& name) {
  // With repair off the run only reports. Problems arrive through the progress callback, not
  // through the result, which stays 0 for a scan that finishes; other operations reported there
  // are ignored.
  RepairOptions options;
  options.repair = false;
  uint32_t problems = 0;
  options.progress = [&](void*, uint32_t operation, uint64_t, uint64_t, uint32_t, bool&) {
    if (operation == poPageCorrupted || operation == poPageOrphaned) ++problems;
  };
  EXPECT_EQ(RepairStorage(c, name, options), 0);
  return problems;
}

// Shared helpers for building storages with holes and for checking a compaction from outside, by
// file size and raw map bytes instead of the context's own counters.
class CompactionTest : public test::FilesTest {
protected:
  uint32_t filePages() { return uint32_t(file().size() / P); }
  // Two files of ten pages written in turns, the first then emptied; gives
  // the second's content.
  std::vector<uint8_t> twoFilesWithHoles() {
    format(false);
    return fillTwoFilesWithHoles();
  }
  // Split from twoFilesWithHoles so that a storage formatted in another way, such as a disk image,
  // gets the same layout. Both files must not exist yet, since they are added as 0 and 1.
  std::vector<uint8_t> fillTwoFilesWithHoles() {
    files->add(0);
    files->add(1);
    files->openAll();
    // Writing one page of each file per turn interleaves the pages, so freeing file 0 leaves holes
    // between the pages of file 1 instead of one block at the end.
    for (uint32_t i = 0; i < 10; ++i) {
      files->write(0, uint64_t(i) * D, pattern(D, i));
      files->write(1, uint64_t(i) * D, pattern(D, 50 + i));
    }
    auto b = files->read(1);
    files->setSize(0, 0);
    return b;
  }
  int32_t compact(uint8_t& ran) { return CompactStorage(*ctx, &ran); }
  // Three files written in turns for some rounds, the first then cut to 100
  // bytes; gives their contents and leaves the storage closed.
  std::vector<std::vector<uint8_t>> threeFilesFirstCut(uint32_t rounds) {
    // File i grows by 2 * D + 100 * i bytes a round, so files 1 and 2 end inside a page and the
    // next round continues there. With 4 rounds file 2 reaches 4 * 2184 = 8736 bytes. The seed
    // round * 3 + i differs for each part, so a page that lands in the wrong place shows up as
    // wrong content.
    std::vector<std::vector<uint8_t>> contents(3);
    for (uint32_t i = 0; i < 3; ++i) files->add(i);
    files->openAll();
    for (uint32_t round = 0; round < rounds; ++round)
      for (uint32_t i = 0; i < 3; ++i) {
        auto part = pattern(2 * D + 100 * i, round * 3 + i);
        files->write(i, contents[i].size(), part);
        contents[i].insert(contents[i].end(), part.begin(), part.end());
      }
    files->setSize(0, 100);
    contents[0].resize(100);
    // Handles first, then the storage: callers take the raw file as their starting image and open
    // it with other contexts.
    files->closeAll();
    EXPECT_EQ(CloseStorageFile(*ctx), 0);
    return contents;
  }
  // The result alone cannot tell a run from a refusal, as both give 0; only ran at 255 proves that
  // compaction took place.
  void expectCompacted() {
    uint8_t ran = 0;
    ASSERT_EQ(compact(ran), 0);
    EXPECT_EQ(ran, 255);
  }
  // Used and free pages as the page map counts them after a fresh scan.
  void expectMapCounts() {
    // Compares the sizes the storage reports with a count made from the raw map. Map pages are
    // skipped because they are neither free nor usable, and page 0 is one of them. The total must
    // equal the host file, so this does not fit a disk image, whose area is smaller than its file.
    bool fixed = false;
    uint64_t total = 0, free = 0;
    ASSERT_EQ(GetStorageSizes(*ctx, fixed, total, &free), 0);
    uint32_t freeFound = 0;
    auto b = file();
    for (uint32_t page = 1; page < b.size() / P; ++page)
      if (!IsMapPageIndex(page, P) && mapEntryOf(b, page) == 0) ++freeFound;
    EXPECT_EQ(total, b.size());
    EXPECT_EQ(free, uint64_t(freeFound) * P);
  }
};

TEST_F(CompactionTest, TenPagesWithPageThreeFreeMovePageNineIntoIt) {
  format(false, false);
  // With a limit of ten pages the layout cannot spread: the four data pages must end at page 9,
  // the last one the limit allows.
  ASSERT_EQ(SetStoragePageLimit(*ctx, 10), 0);
  // A page taken first and freed at the end leaves the hole at page 3.
  StorageTransaction* t = nullptr;
  ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
  PageCacheEntry* junk = nullptr;
  ASSERT_EQ(NewStoragePage(*ctx, ptFileData, junk, t), 0);
  // The page numbers 3 and 9 are fixed in the rest of the test, so a changed allocation order has
  // to stop it here.
  ASSERT_EQ(junk->page, 3u);
  int32_t rc = 0;
  ReleaseStoragePage(*ctx, junk, rc);
  ASSERT_EQ(CommitStorageTransaction(*ctx, t), 0);
  files->makeTable();
  files->add(0);
  files->openAll();
  const auto content = pattern(4 * D, 9);
  files->write(0, 0, content);
  ASSERT_EQ(filePages(), 10u);
  // The hole is made only now. Freed earlier, page 3 would have been taken by the table or by the
  // file's own pages.
  ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
  ASSERT_EQ(GetStoragePage(*ctx, 3, ptFileData, junk, true, false, 0, t), 0);
  ASSERT_EQ(FreeStoragePage(*ctx, junk, t), 0);
  ASSERT_EQ(CommitStorageTransaction(*ctx, t), 0);

  auto before = file();
  ASSERT_EQ(loadLE16(&before[9 * P]), ptFileData);
  // The moved page's predecessor is the page whose next link has to be rewritten; its number is
  // noted before the move.
  const uint32_t previous = loadLE32(&before[9 * P + phPrevious]);
  // A handle left open across the move, its block on the moved page.
  FileHandle* h = files->open(0, false);
  ASSERT_EQ(files->readThrough(h, 3 * D, 10), std::vector<uint8_t>(content.begin() + 3 * D, content.begin() + 3 * D + 10));

  expectCompacted();
  auto after = file();
  ASSERT_EQ(after.size(), 9u * P);
  // A move copies the page byte for byte except for its own index, so the old image of page 9 with
  // 3 written there must equal the new page 3.
  std::vector<uint8_t> moved(before.begin() + 9 * P, before.begin() + 10 * P);
  storeLE32(moved.data() + phOwnIndex, 3);
  EXPECT_TRUE(std::equal(moved.begin(), moved.end(), after.begin() + 3 * P));
  EXPECT_EQ(mapEntryOf(after, 3), ptFileData);
  EXPECT_EQ(loadLE32(&after[size_t(previous) * P + phNext]), 3u);

  // The old handle had its block on page 9, which no longer exists. Reading the whole file through
  // it shows that it follows the move and keeps no stale page number.
  EXPECT_EQ(files->readThrough(h, 0, 4 * D), content);
  EXPECT_EQ(files->read(0), content);
  expectMapCounts();
  reopen();
  EXPECT_EQ(files->read(0), content);
  // The page that moved is the file's own from now on.
  files->write(0, 4 * D - 5, pattern(10, 3));
  auto grown = content;
  grown.resize(4 * D + 5);
  auto tail = pattern(10, 3);
  std::copy(tail.begin(), tail.end(), grown.begin() + 4 * D - 5);
  reopen();
  EXPECT_EQ(files->read(0), grown);
}

TEST_F(CompactionTest, TrailingFreePagesOnlyCutTheFile) {
  format(false);
  files->add(0);
  files->openAll();
  files->write(0, 0, pattern(30 * D, 1));
  files->setSize(0, 5 * D);
  // Counted after the cut to five pages, so the smaller size checked below is owed to compaction
  // and not to setSize.
  const uint32_t pages = filePages();
  uint8_t ran = 0;
  ASSERT_EQ(compact(ran), 0);
  EXPECT_EQ(ran, 255);
  EXPECT_LT(filePages(), pages);
  bool fixed = false;
  uint64_t total = 0, free = 0;
  ASSERT_EQ(GetStorageSizes(*ctx, fixed, total, &free), 0);
  // The freed pages lie behind the ones still used, so cutting the end is enough and no free page
  // may remain.
  EXPECT_EQ(free, 0u);
  EXPECT_EQ(total, file().size());
  auto expected = pattern(30 * D, 1);
  expected.resize(5 * D);
  EXPECT_EQ(files->read(0), expected);
}

// Two files of interleaved pages (with page indexes); one of them shrinks and
// the other's pages fill its holes, down across the map page at 512.
class InterleavedCompaction : public CompactionTest, public ::testing::WithParamInterface<bool> {
protected:
  // The expected contents of files 0 and 1, kept in step with each write and cut made through the
  // helpers below.
  std::vector<uint8_t> a, b;

  // Alternates three pages of one file with three of the other. With 95 chunks that is 570 data
  // pages, and headers and page indexes bring the file past the map page at 512.
  void build(uint32_t chunks) {
    format(GetParam());
    files->add(0);
    files->add(1);
    files->openAll();
    for (uint32_t i = 0; i < chunks; ++i) {
      auto pa = pattern(3 * D, 100 + i), pb = pattern(3 * D, 200 + i);
      files->write(0, uint64_t(i) * 3 * D, pa);
      files->write(1, uint64_t(i) * 3 * D, pb);
      a.insert(a.end(), pa.begin(), pa.end());
      b.insert(b.end(), pb.begin(), pb.end());
    }
  }
  void shrinkFirst(uint32_t bytes) {
    files->setSize(0, bytes);
    a.resize(bytes);
  }
  void expectContents() {
    EXPECT_EQ(files->read(0), a);
    EXPECT_EQ(files->read(1), b);
  }
};

TEST_P(InterleavedCompaction, TheMapPageAt512LeavesWhenTheFileFallsBelowIt) {
  build(95);  // about 580 pages
  // Page 512 is a map page, so the file needs at least one page behind it for a move across the
  // boundary to happen.
  ASSERT_GT(filePages(), 513u);
  shrinkFirst(20 * D);
  FileHandle* h = files->open(1, false);
  // Places the handle's block at the very end of file 1, among the pages that have to move.
  ASSERT_EQ(files->readThrough(h, b.size() - 100, 100), std::vector<uint8_t>(b.end() - 100, b.end()));

  expectCompacted();
  EXPECT_LT(filePages(), 512u);
  // The context holds one free count for each map page. Once the file ends below page 512 only the
  // first may remain, or later allocations would look into a map page that was cut off.
  EXPECT_EQ(ctx->mapFreeCounts.size(), 1u);
  EXPECT_EQ(ctx->areaEnd, filePages());
  EXPECT_EQ(files->readThrough(h, 0, uint32_t(b.size())), b);
  expectContents();
  expectMapCounts();
  if (GetParam()) {
    // The journal index was started again inside the storage.
    uint32_t index = ctx->headerU32(hoFirstJournalIndex);
    // The header must name a journal index page that lies inside the shortened file and that the
    // map marks with the right type; the old one could have been cut away.
    EXPECT_NE(index, 0u);
    EXPECT_LT(index, filePages());
    EXPECT_EQ(mapEntryOf(file(), index), ptJournalIndex);
  }

  // Growing again brings a new map page at 512.
  auto more = pattern(200 * D, 7);
  // File 0 keeps 20 pages and file 1 has 285, so 200 more make 505 data pages; headers, tables and
  // indexes carry the file past 512, which the next assertion confirms.
  files->write(0, a.size(), more);
  a.insert(a.end(), more.begin(), more.end());
  ASSERT_GT(filePages(), 512u);
  EXPECT_EQ(loadLE16(&file()[512 * P]), 10);
  reopen();
  expectContents();
  expectMapCounts();
  StorageFileInfo info;
  // Both checks below work on the closed storage by name, so the handles and the storage are
  // closed first.
  files->closeAll();
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  ASSERT_EQ(CheckStorageFile(*ctx, name, 0, info), 0);
  EXPECT_FALSE(info.corrupted);
  EXPECT_EQ(checkProblems(*ctx, name), 0u);
}

TEST_P(InterleavedCompaction, AnActiveFileTransactionKeepsCompactionAndShrinkingOff) {
  build(10);
  shrinkFirst(D);
  const uint32_t pages = filePages();
  // A file open for writing keeps its own transaction between calls.
  FileHandle* h = files->open(1, true);
  uint32_t done = 0;
  ASSERT_EQ(WriteStorageFileData(*h, "xy", 2, done), 0);
  b[0] = 'x';
  b[1] = 'y';
  // Starts at a value that is neither 0 nor 255, so the check for 0 proves that the refused call
  // wrote it.
  uint8_t ran = 7;
  EXPECT_EQ(compact(ran), 0);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(filePages(), pages);
  // Four pages would also be too few for the used ones. The result shows that active transactions
  // are checked before the used pages are counted, and the file keeps its size.
  EXPECT_EQ(ResizeStorage(*ctx, uint64_t(4) * P, nullptr, nullptr), vrActiveTransactions);
  EXPECT_EQ(filePages(), pages);
  // Closing ends the handle's transaction, and the same call that was refused before now runs.
  files->close(h);
  expectCompacted();
  EXPECT_LT(filePages(), pages);
  expectContents();
}

INSTANTIATE_TEST_SUITE_P(Storage, InterleavedCompaction, ::testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithTransactions" : "WithoutTransactions");
                         });

TEST_F(CompactionTest, ClosedAndReadOnlyStoragesAreRefused) {
  // On a closed storage ran must still be set to 0, so a caller can read it after an error as
  // well.
  uint8_t ran = 7;
  EXPECT_EQ(CompactStorage(*ctx, &ran), vrStorageNotActive);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(ResizeStorage(*ctx, 4 * P, nullptr, nullptr), vrStorageNotActive);
  format(false);
  // The test files work on this context, so they are let go before the storage is closed and
  // opened again as read-only.
  files.reset();
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", true, 0), 0);
  EXPECT_EQ(CompactStorage(*ctx, &ran), vrReadOnlyStorage);
  EXPECT_EQ(ResizeStorage(*ctx, 8 * P, nullptr, nullptr), vrReadOnlyStorage);
}

TEST_F(CompactionTest, ACorruptedReferenceStopsTheMoveAndMarksTheStorage) {
  format(false);
  files->add(0);
  files->openAll();
  const auto content = pattern(6 * D, 5);
  files->write(0, 0, content);
  files->add(1);  // a header page above the data
  files->openAll();
  // Free data pages low down, then break the reference to the last page.
  files->setSize(0, 0);
  auto bytes = file();
  // Walks the map down from the end to the last page that is not free, which is the page
  // compaction moves first. If pages 0 to 2 were the only ones used it would give 0, and the
  // assertion below stops the test.
  const uint32_t lastUsed = [&] {
    for (uint32_t p = uint32_t(bytes.size() / P) - 1; p > 2; --p)
      if (mapEntryOf(bytes, p) != 0) return p;
    return 0u;
  }();
  ASSERT_GT(lastUsed, 3u);
  PageCacheEntry* e = nullptr;
  ASSERT_EQ(GetStoragePage(*ctx, lastUsed, kAnyPageType, e, true, false, kAnyOwner, nullptr), 0);
  // A header page's previous link names the entry table that holds its entry, so it leads to the
  // page whose reference would be patched.
  const uint32_t referrer = loadLE32(e->data() + phPrevious);
  int32_t rc = 0;
  ReleaseStoragePage(*ctx, e, rc);
  ASSERT_EQ(GetStoragePage(*ctx, referrer, ptEntryTable, e, true, false, 1, nullptr), 0);
  // The entry names the header page a second time, as its name page.
  for (uint32_t off = 32 + 4; off < P; off += kEntrySize)
    if (loadLE32(e->data() + off) == lastUsed) storeLE32(e->data() + off + 12, lastUsed);
  ReleaseStoragePage(*ctx, e, rc);
  const uint32_t pages = filePages();
  uint8_t ran = 0;
  EXPECT_EQ(compact(ran), vrStorageCorrupted);
  // Compaction did start, so ran is 255 although the result is an error. The file is not cut, and
  // the storage is marked as corrupted.
  EXPECT_EQ(ran, 255);
  EXPECT_EQ(filePages(), pages);
  bool corrupted = false;
  ASSERT_EQ(GetStorageCorrupted(*ctx, &corrupted), 0);
  EXPECT_TRUE(corrupted);
}

// A storage inside a disk image keeps its host file: only its area shrinks,
// and the pages behind it are taken again by growing into them.
TEST_F(CompactionTest, ADiskImageKeepsItsSizeAndItsAreaShrinks) {
  // The common format() is not used here, so transactions, automatic compaction, the file set and
  // its table are all set up by hand.
  ASSERT_EQ(SetStorageUseTransactions(*ctx, false), 0);
  SetStorageAutoCompact(*ctx, 0);
  ASSERT_EQ(FormatFatImage(*ctx, name, 256 * P, P, u"img", 0, nullptr, {}), 0);
  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
  files = std::make_unique<Files>(*ctx);
  files->makeTable();
  auto b = fillTwoFilesWithHoles();
  // In an image the storage ends at areaEnd, not at the end of the host file, so a shrink is
  // visible in the context alone.
  const uint32_t area = ctx->areaEnd;
  const auto size = file().size();
  expectCompacted();
  EXPECT_EQ(file().size(), size);
  EXPECT_LT(ctx->areaEnd, area);
  EXPECT_EQ(files->read(1), b);
  // File 0 was emptied and now needs twelve pages, which the area takes by growing back into the
  // image. A reopen must still recognise the fixed size.
  files->write(0, 0, pattern(12 * D, 5));
  reopen();
  EXPECT_TRUE(ctx->fixedSize);
  EXPECT_EQ(files->read(1), b);
  EXPECT_EQ(files->read(0), pattern(12 * D, 5));
}

// A run cut off after it wrote a copy and before the copy's first reference
// leaves a page that nothing reaches: the next run frees it.
TEST_F(CompactionTest, ACopyThatNothingNamesIsFreed) {
  auto b = twoFilesWithHoles();
  // The record of file 1 gives the number of its first data page at byte 8; that page is the one
  // duplicated. The record is released before the storage is closed.
  RecordPosition at;
  ASSERT_EQ(FindObjectRecord(files->file(1), rkFileData, 0, true, nullptr, at), 0);
  const uint32_t first = loadLE32(at.record() + 8);
  int32_t rc = 0;
  ReleaseRecord(*ctx, at, rc);
  files->closeAll();
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  auto bytes = file();
  // Appending one page gives it the old page count as its number. That number must not fall on a
  // map position, as such a page would have to hold a map instead.
  const uint32_t copy = uint32_t(bytes.size() / P);
  ASSERT_FALSE(IsMapPageIndex(copy, P));
  // Taken into a vector of its own, because inserting a range of a vector into that same vector is
  // not allowed.
  const std::vector<uint8_t> original(bytes.begin() + size_t(first) * P, bytes.begin() + size_t(first + 1) * P);
  bytes.insert(bytes.end(), original.begin(), original.end());
  // The copy gets its own index and a map entry that marks it as used, so it looks like a finished
  // copy. No page names it: the references still lead to the original. The entry lies at 2 * copy
  // because the storage is smaller than 512 pages and page 0 maps all of it.
  storeLE32(&bytes[size_t(copy) * P + phOwnIndex], copy);
  storeLE16(&bytes[2 * copy], ptFileData);
  disk.put(name, bytes);
  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
  files->openAll();
  ASSERT_EQ(files->read(1), b);

  expectCompacted();
  // The file must end below the copy's number, and a copy without a reference must not count as
  // corruption, unlike a page that is named twice.
  EXPECT_LT(filePages(), copy);
  bool corrupted = true;
  ASSERT_EQ(GetStorageCorrupted(*ctx, &corrupted), 0);
  EXPECT_FALSE(corrupted);
  EXPECT_EQ(files->read(1), b);
  expectMapCounts();
}

// A read failing with EPERM (errno 1) while a page moves is a failure like
// any other, never taken for "no page names the moved one", which frees a
// page in use. Each read of a compaction fails in turn; new data written
// afterwards then takes every free page, and the files must be as they were.
TEST_F(CompactionTest, AReadFailingWithEpermFreesNoPageInUse) {
  format(false);
  const auto contents = threeFilesFirstCut(4);
  const auto base = file();
  // Opens, compacts and closes with a context of its own, so nothing cached in one round reaches
  // the next. Either step may fail with EPERM, but no other error is accepted: the failure must
  // come through unchanged.
  auto run = [&](FaultInjectingHostFileSystem& fs) {
    auto c = test::contextOn(fs);
    SetStorageAutoCompact(*c, 0);
    EXPECT_EQ(SetStorageUseTransactions(*c, false), 0);
    // Room for just four pages forces compaction to read pages again from the file, which gives
    // more places where a read can fail.
    c->cacheCapacity = 4;
    const int32_t opened = OpenStorageFile(*c, name, u"", false, 0);
    EXPECT_TRUE(opened == 0 || opened == EPERM) << opened;
    if (opened != 0) return;
    uint8_t ran = 0;
    const int32_t rc = CompactStorage(*c, &ran);
    EXPECT_TRUE(rc == 0 || rc == EPERM) << rc;
    (void)CloseStorageFile(*c);  // after a failed move the close may fail too
  };
  uint64_t reads = 0;
  {
    // A first run without a fault counts the reads, opening and closing included; the loop below
    // then fails each of them once.
    FaultInjectingHostFileSystem fs(disk);
    run(fs);
    reads = fs.readCount();
  }
  ASSERT_GT(reads, 10u);
  for (uint64_t n = 1; n <= reads; ++n) {
    SCOPED_TRACE(testing::Message() << "read " << n << " fails");
    // The previous round may have moved pages or stopped halfway, so each one starts again from
    // the same image.
    disk.put(name, base);
    {
      FaultInjectingHostFileSystem fs(disk);
      fs.failRead(n, EPERM);
      run(fs);
    }
    ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
    files->add(3);
    files->openAll();
    // Thirty new pages fill what compaction left free. Had it freed a page still in use, this
    // write would overwrite it and the comparison below would show the damage.
    files->write(3, 0, pattern(30 * D, 99));
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(files->read(i), contents[i]) << i;
    files->closeAll();
    ASSERT_EQ(CloseStorageFile(*ctx), 0);
    // One broken read tends to be followed by many alike, so the loop ends at the first failure
    // and the trace names that read.
    if (HasFailure()) return;
  }
}

TEST_F(CompactionTest, PatchPageReferenceRewritesExactlyOneMatch) {
  format(false);
  const uint32_t table = files->tablePage();
  StorageTransaction* t = nullptr;
  ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
  // The root header's entry-table record names the table page.
  EXPECT_EQ(PatchPageReference(*ctx, 2, table, 77, t, ptEntryTable), 0);
  RecordPosition at;
  ASSERT_EQ(FindObjectRecord(*ctx->rootObject, rkEntryTable, 0, true, t, at), 0);
  EXPECT_EQ(loadLE32(at.record() + 8), 77u);
  int32_t rc = 0;
  ReleaseRecord(*ctx, at, rc);
  // A type that the record kind does not give, or no match at all.
  EXPECT_EQ(PatchPageReference(*ctx, 2, 77, table, t, ptFileData), vrStorageCorrupted);
  EXPECT_EQ(PatchPageReference(*ctx, 2, 12345, table, t, ptEntryTable), vrStorageCorrupted);
  // The root still names page 77 as its table inside this transaction, so the change is rolled
  // back and not committed.
  RollbackStorageTransaction(*ctx, t);
}

TEST_F(CompactionTest, AutomaticCompactionStartsAboveItsPercentage) {
  auto b = twoFilesWithHoles();
  const uint32_t pages = filePages();
  bool fixed = false;
  uint64_t total = 0, free = 0;
  ASSERT_EQ(GetStorageSizes(*ctx, fixed, total, &free), 0);
  // A whole percentage, rounded down: 10 free pages of 30 would give 33. Requiring more than 10
  // keeps share - 1 clear of 0, which switches automatic compaction off.
  const uint32_t share = uint32_t(free * 100 / total);
  ASSERT_GT(share, 10u);
  struct Case {
    uint32_t percentage;
    bool transactionActive;
    bool compacts;
  };
  // The cases share one storage, so the one that compacts comes last; it removes the free pages
  // that the others need. In order: switched off, share below the percentage, share above it but
  // with an active transaction, and share above it with none.
  for (Case k : {Case{0, false, false}, Case{share + 1, false, false}, Case{share - 1, true, false},
                 Case{share - 1, false, true}}) {
    SCOPED_TRACE(testing::Message() << k.percentage << " " << k.transactionActive);
    SetStorageAutoCompact(*ctx, k.percentage);
    StorageTransaction* t = nullptr;
    if (k.transactionActive) {
      ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
    }
    AutoCompactStorage(*ctx);
    if (t) EndStorageTransaction(*ctx, t);
    EXPECT_EQ(filePages() < pages, k.compacts);
  }
  EXPECT_EQ(files->read(1), b);
}

TEST_F(CompactionTest, ABigEndianStorageCompactsInItsOwnOrder) {
  // Set before formatting, so the storage is written in this order from its first page on. The map
  // helpers read little-endian, so this test checks sizes, contents and the first map entry
  // instead.
  ctx->bigEndian = true;
  auto b = twoFilesWithHoles();
  const uint32_t pages = filePages();
  expectCompacted();
  EXPECT_LT(filePages(), pages);
  EXPECT_EQ(files->read(1), b);
  reopen();
  EXPECT_TRUE(ctx->bigEndian);
  EXPECT_EQ(files->read(1), b);
  EXPECT_EQ(loadBE16(&file()[0]), 10);
}

// Which reference of a page names the moved page, by the page's type and the
// moved page's type.
TEST(PatchScanTable, EachReferenceIsAcceptedOnlyForItsType) {
  // One page to build, holding at most one reference to the old index, and the result
  // PatchPageReference must give for it.
  struct Case {
    const char* name;
    uint16_t pageType;
    // Place of the page in its chain. At 0 the previous link leads to the owner, which has another
    // page type; further on it leads to a page of the same type.
    uint32_t position;
    uint32_t offset;  // where the old index stands (0 = nowhere)
    // Used for object header pages alone, where the kind of a record decides which page type its
    // number may name.
    uint16_t recordKind;
    uint16_t movedType;
    int32_t expected;
  };
  // The rows come in pairs where possible: a reference that is accepted, and the same place with a
  // moved type that does not belong there. A previous link at position 0 accepts an entry table
  // for header and name pages but not for data pages, which hang under a header page.
  const Case cases[] = {
      {"next of a chain", ptFileData, 3, phNext, 0, ptFileData, 0},
      {"next of another type", ptFileData, 3, phNext, 0, ptPageIndex, -3},
      {"previous in a chain", ptNamePage, 2, phPrevious, 0, ptNamePage, 0},
      {"previous, later page, other type", ptFileData, 2, phPrevious, 0, ptObjectHeader, -3},
      {"first page after its header page", ptFileData, 0, phPrevious, 0, ptObjectHeader, 0},
      {"child header page under its table", ptObjectHeader, 0, phPrevious, 0, ptEntryTable, 0},
      {"name page under its table", ptNamePage, 0, phPrevious, 0, ptEntryTable, 0},
      {"data page under a table", ptFileData, 0, phPrevious, 0, ptEntryTable, -3},
      {"index page link", ptFileData, 4, phLink, 0, ptPageIndex, 0},
      {"index page link of another type", ptFileData, 4, phLink, 0, ptFileData, -3},
      {"record of kind 2", ptObjectHeader, 0, 36 + 8, rkFileData, ptFileData, 0},
      {"record of kind 11", ptObjectHeader, 0, 36 + 8, rkPageIndex, ptPageIndex, 0},
      {"record kind and type differ", ptObjectHeader, 0, 36 + 8, rkFileData, ptPageIndex, -3},
      {"entry's header page", ptEntryTable, 0, 32 + 64 + 4, 0, ptObjectHeader, 0},
      {"entry's name page", ptEntryTable, 0, 32 + 64 + 16, 0, ptNamePage, 0},
      {"entry's name page as header", ptEntryTable, 0, 32 + 64 + 16, 0, ptObjectHeader, -3},
      {"index entry", ptPageIndex, 0, 32 + 40, 0, ptFileData, 0},
      {"index entry of a link page", ptPageIndex, 0, 32 + 40, 0, ptLinkData, -3},
      {"no reference", ptFileData, 0, 0, 0, ptFileData, -3},
  };
  test::MemoryHostFileSystem disk;
  auto ctx = test::contextOn(disk);
  ASSERT_EQ(SetStorageUseTransactions(*ctx, false), 0);
  ASSERT_EQ(FormatStorageFile(*ctx, u"s.mrv", u"", true, P, u""), 0);
  // The pages need not exist, since patching only compares and replaces numbers. Both lie apart
  // from what the small new storage uses, so a match can come only from the value placed below.
  constexpr uint32_t kOld = 0x1234, kNew = 0x55;
  // Each case runs in its own transaction and is rolled back, so the pages of one case are gone
  // before the next.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    StorageTransaction* t = nullptr;
    ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
    PageCacheEntry* e = nullptr;
    ASSERT_EQ(NewStoragePage(*ctx, k.pageType, e, t), 0);
    uint8_t* d = e->data();
    storeLE32(d + phPosition, k.position);
    // A header page is searched record by record, so it needs a valid one: the record starts at 36
    // with its kind, then its length 12, and holds the page number at 36 + 8. The in-use count of
    // 48 ends right behind it.
    if (k.pageType == ptObjectHeader) {
      storeLE16(d + ohInUse, 36 + 12);
      storeLE16(d + 36, k.recordKind);
      storeLE16(d + 38, 12);
    }
    // An entry counts only when its first field is not zero, so it is filled in before the page
    // numbers of entry 1 are placed.
    if (k.pageType == ptEntryTable) storeLE32(d + 32 + 64, 9);  // entry 1 in use
    if (k.offset) storeLE32(d + k.offset, kOld);
    const uint32_t page = e->page;
    int32_t rc = 0;
    // Released before patching, because PatchPageReference gets the page by its number itself.
    ReleaseStoragePage(*ctx, e, rc);
    EXPECT_EQ(PatchPageReference(*ctx, page, kOld, kNew, t, k.movedType), k.expected);
    if (k.expected == 0) {
      ASSERT_EQ(GetStoragePage(*ctx, page, kAnyPageType, e, true, false, kAnyOwner, t), 0);
      EXPECT_EQ(loadLE32(e->data() + k.offset), kNew);
      ReleaseStoragePage(*ctx, e, rc);
    }
    RollbackStorageTransaction(*ctx, t);
  }
}

// ---------------------------------------------------------------- resizing

TEST_F(CompactionTest, ResizeChecksTheSizeAndGrowsWithMapPages) {
  format(false);
  files->add(0);
  files->openAll();
  files->write(0, 0, pattern(20 * D, 4));
  bool fixed = false;
  uint64_t total = 0, free = 0;
  ASSERT_EQ(GetStorageSizes(*ctx, fixed, total, &free), 0);
  // Everything not free counts as used, map pages included, so this is the smallest size the
  // storage can be cut to.
  const uint32_t used = uint32_t((total - free) / P);
  // One byte too many breaks the page multiple and is refused as a parameter; one page too few is
  // a valid size but would cut used pages. After both the file holds exactly its used pages.
  EXPECT_EQ(ResizeStorage(*ctx, uint64_t(used) * P + 1, nullptr, nullptr), vrInvalidParameter);
  EXPECT_EQ(ResizeStorage(*ctx, uint64_t(used - 1) * P, nullptr, nullptr), vrStorageFull);
  EXPECT_EQ(filePages(), used);

  std::vector<std::pair<uint64_t, uint64_t>> reports;
  // The caller's pointer must arrive unchanged, and the operation is 0 throughout. The total here
  // is in pages and hides the byte count of the same name outside.
  auto progress = [&](void* user, uint32_t operation, uint64_t position, uint64_t total, uint32_t extra, bool&) {
    EXPECT_EQ(user, this);
    EXPECT_EQ(operation, 0u);
    EXPECT_EQ(extra, 0u);
    reports.emplace_back(position, total);
  };
  ASSERT_EQ(ResizeStorage(*ctx, 1100 * P, this, progress), 0);
  auto b = file();
  ASSERT_EQ(b.size(), 1100u * P);
  EXPECT_EQ(loadLE16(&b[512 * P]), 10);
  EXPECT_EQ(loadLE16(&b[1024 * P]), 10);
  // Growing to 1100 pages adds map pages at 512 and 1024, and each is reported with the end of the
  // 512 pages it covers. The second, 1536, therefore exceeds the total, and a last report gives
  // the real end.
  EXPECT_EQ(reports, (std::vector<std::pair<uint64_t, uint64_t>>{{1024, 1100}, {1536, 1100}, {1100, 1100}}));
  ASSERT_EQ(GetStorageSizes(*ctx, fixed, total, &free), 0);
  EXPECT_EQ(total, 1100u * P);
  // The two new map pages take room themselves, so they are subtracted from what the growth makes
  // free.
  EXPECT_EQ(free, uint64_t(1100 - used - 2) * P);
  // The added pages are taken before the file grows again.
  files->write(0, 20 * D, pattern(900 * D, 8));
  // The 900 pages and their indexes fit into the free ones, so the file must not grow by a single
  // page.
  EXPECT_EQ(filePages(), 1100u);
  reopen();
  auto expected = pattern(20 * D, 4);
  auto more = pattern(900 * D, 8);
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(files->read(0), expected);
}

TEST_F(CompactionTest, ShrinkingCompactsAndKeepsTheUsedPages) {
  auto b = twoFilesWithHoles();
  bool fixed = false;
  uint64_t total = 0, free = 0;
  ASSERT_EQ(GetStorageSizes(*ctx, fixed, total, &free), 0);
  // A multiple of the page size, so the sizes derived from it pass the parameter check and only
  // the used pages decide.
  const uint64_t used = total - free;
  EXPECT_EQ(ResizeStorage(*ctx, used - P, nullptr, nullptr), vrStorageFull);
  // Two pages above the minimum must remain as free pages: the file gets the requested size, not
  // the smallest possible one.
  ASSERT_EQ(ResizeStorage(*ctx, used + 2 * P, nullptr, nullptr), 0);
  EXPECT_EQ(file().size(), used + 2 * P);
  ASSERT_EQ(GetStorageSizes(*ctx, fixed, total, &free), 0);
  EXPECT_EQ(free, 2u * P);
  EXPECT_EQ(files->read(1), b);
  ASSERT_EQ(ResizeStorage(*ctx, used, nullptr, nullptr), 0);
  EXPECT_EQ(file().size(), used);
  reopen();
  EXPECT_EQ(files->read(1), b);
}

// ---------------------------------------------------------------- directory trees

class CompactionTreeTest : public test::TreeFixture, public ::testing::WithParamInterface<bool> {
protected:
  // The transaction mode has to be set before format() applies it. Automatic compaction is off, so
  // deleting files does not compact before the test does.
  void SetUp() override {
    transactions = GetParam();
    SetStorageAutoCompact(*ctx, 0);
    format();
  }
  // Sizes run through 300, 1000, 1700, 2400 and 3100 bytes, so the files range from a part of one
  // page to several pages.
  std::string contentOf(uint32_t i) {
    auto bytes = pattern(300 + 700 * (i % 5), i);
    return std::string(bytes.begin(), bytes.end());
  }
  // Spreads the files over /da, /db and /dc with names of 22 to 38 characters. The last two
  // letters encode i and keep names apart: i = 30 gives /da/, 33 times n, then E and B.
  std::u16string pathOf(uint32_t i) {
    return u"/d" + std::u16string(1, char16_t(u'a' + i % 3)) + u"/" + test::repeat(u'n', 20 + i % 17) +
           std::u16string(1, char16_t(u'A' + i % 26)) + std::u16string(1, char16_t(u'A' + i / 26));
  }
  // Reads a whole file through a handle of its own and releases everything again, so repeated
  // checks leave no handle behind. A path that does not resolve is a test failure and gives an
  // empty string.
  std::string read(const std::u16string& path) {
    StorageObject* o = nullptr;
    EXPECT_EQ(ResolvePath(*ctx, path, o, true, nullptr), 0);
    if (!o) return {};
    FileHandle* h = nullptr;
    EXPECT_EQ(OpenObjectHandle(*o, nullptr, path, true, false, false, false, 0, nullptr, 0, h), 0);
    uint64_t size = 0;
    EXPECT_EQ(GetObjectSize(*o, size), 0);
    std::string data(size, '\0');
    uint32_t done = 0;
    if (h) {
      EXPECT_EQ(ReadStorageFileData(*h, data.data(), uint32_t(size), done), 0);
      EXPECT_EQ(CloseFileHandle(*h, false), 0);
      FreeFileHandle(h);
    }
    ReleaseObjectChain(*ctx, o, true);
    return data;
  }
};

// Directories with entry tables over several pages, names that need name
// pages, files inline and paged; half of them deleted, then compacted while
// the root and the directories stay loaded.
TEST_P(CompactionTreeTest, ATreeKeepsItsNamesAndContents) {
  for (char16_t d : std::u16string(u"abc")) ASSERT_EQ(mkdir(u"/d" + std::u16string(1, d)), 0);
  constexpr uint32_t kFiles = 60;
  for (uint32_t i = 0; i < kFiles; ++i) ASSERT_EQ(mkfile(pathOf(i), contentOf(i)), 0) << i;
  // A directory made last has its entry tables near the end of the storage.
  ASSERT_EQ(mkdir(u"/late"), 0);
  for (uint32_t i = 0; i < 20; ++i) ASSERT_EQ(mkfile(u"/late/f" + std::u16string(1, char16_t(u'a' + i))), 0);
  for (uint32_t i = 0; i < kFiles; i += 2) ASSERT_EQ(DeleteObjectByPath(*ctx, pathOf(i)), 0) << i;
  ASSERT_EQ(DeleteObjectByPath(*ctx, u"/late/fa"), 0);
  // The directory stays loaded across the compaction, and its list of table pages is looked at
  // again afterwards through this pointer.
  StorageObject* late = peek(u"/late");
  ASSERT_NE(late, nullptr);
  ASSERT_EQ(late->tablePages.size(), 2u);
  const uint32_t lastTable = late->tablePages.back();
  std::vector<std::u16string> tree;
  ASSERT_EQ(test::listTree(*ctx, u"", tree), 0);
  const uint64_t size = disk.bytes(fileName).size();
  uint8_t ran = 0;
  ASSERT_EQ(CompactStorage(*ctx, &ran), 0);
  EXPECT_EQ(ran, 255);
  EXPECT_LT(disk.bytes(fileName).size(), size);
  EXPECT_NE(late->tablePages.back(), lastTable);  // moved, and the loaded directory followed it
  // The listings are compared unsorted, so moving table pages must not change the order of entries
  // either. Deleted files must stay gone, since a stale table page would bring them back.
  auto check = [&] {
    std::vector<std::u16string> now;
    ASSERT_EQ(test::listTree(*ctx, u"", now), 0);
    EXPECT_EQ(now, tree);
    for (uint32_t i = 1; i < kFiles; i += 2) EXPECT_EQ(read(pathOf(i)), contentOf(i)) << i;
    for (uint32_t i = 0; i < kFiles; i += 2) EXPECT_FALSE(exists(pathOf(i))) << i;
  };
  check();
  // New entries go into the moved tables.
  ASSERT_EQ(mkfile(u"/db/" + test::repeat(u'z', 40), "late"), 0);
  tree.push_back(u"/db/" + test::repeat(u'z', 40));
  ASSERT_EQ(mkfile(u"/late/fa", "again"), 0);
  tree.push_back(u"/late/fa");
  // New entries may take any free slot, so from here on both lists are sorted before they are
  // compared.
  std::sort(tree.begin(), tree.end());
  reopen();
  std::vector<std::u16string> now;
  ASSERT_EQ(test::listTree(*ctx, u"", now), 0);
  std::sort(now.begin(), now.end());
  EXPECT_EQ(now, tree);
  EXPECT_EQ(read(u"/db/" + test::repeat(u'z', 40)), "late");
  for (uint32_t i = 1; i < kFiles; i += 2) EXPECT_EQ(read(pathOf(i)), contentOf(i)) << i;
  bool corrupted = true;
  ASSERT_EQ(GetStorageCorrupted(*ctx, &corrupted), 0);
  EXPECT_FALSE(corrupted);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  EXPECT_EQ(checkProblems(*ctx, fileName), 0u);
}

INSTANTIATE_TEST_SUITE_P(Storage, CompactionTreeTest, ::testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithTransactions" : "WithoutTransactions");
                         });

// ---------------------------------------------------------------- crashes

struct CrashVariant {
  const char* name;
  bool transactions;
  test::CrashMode crash;
};

// Lets the test framework print a readable parameter in failure messages.
void PrintTo(const CrashVariant& v, std::ostream* os) {
  *os << v.name << " (" << (v.transactions ? "journaled, " : "in place, ");
  test::PrintTo(v.crash, os);
  *os << ")";
}

// Compacts one fixed image again and again, with a crash at successive points, and checks after
// each that the three files are whole.
class CompactionCrash : public CompactionTest, public ::testing::WithParamInterface<CrashVariant> {
protected:
  test::CrashSweep sweeper{disk};
  std::vector<std::vector<uint8_t>> contents;

  // The base is kept once the storage is closed, so each attempt starts from a complete file with
  // holes below the pages in use.
  void SetUp() override {
    format(GetParam().transactions);
    contents = threeFilesFirstCut(8);
    sweeper.keepBase();
  }
  // The test files were built on the context, so they go before it.
  void TearDown() override {
    files.reset();
    FreeStorageContext(ctx);
  }

  // Opens, compacts and closes through the file system; returns whether the
  // compaction reported success.
  bool run(FaultInjectingHostFileSystem& fs) {
    auto c = CreateStorageContext();
    EXPECT_EQ(SetStorageUseTransactions(*c, GetParam().transactions), 0);
    SetStorageAutoCompact(*c, 0);
    EXPECT_EQ(SetStorageFileSystem(*c, &fs), 0);
    if (OpenStorageFile(*c, name, u"", false, 0) != 0) return false;
    uint8_t ran = 0;
    bool ok = CompactStorage(*c, &ran) == 0 && ran == 255;
    // The close comes first in the expression, so it runs even when the compaction failed.
    ok = CloseStorageFile(*c) == 0 && ok;
    return ok;
  }

  // strict: a check finds no page left in use that nothing reaches.
  void verify(bool strict) {
    ASSERT_EQ(SetStorageUseTransactions(*ctx, GetParam().transactions), 0);
    ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
    sweeper.reopened(*ctx);
    files->openAll();
    ASSERT_EQ(files->count(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(files->read(i), contents[i]) << i;
    if (GetParam().transactions) {
      // Every move was whole or absent: the next run finds nothing half done.
      uint8_t ran = 0;
      EXPECT_EQ(CompactStorage(*ctx, &ran), 0);
      for (size_t i = 0; i < 3; ++i) EXPECT_EQ(files->read(i), contents[i]) << "compacted again " << i;
    }
    files->closeAll();
    ASSERT_EQ(CloseStorageFile(*ctx), 0);
    StorageFileInfo info;
    ASSERT_EQ(CheckStorageFile(*ctx, name, 0, info), 0);
    EXPECT_FALSE(info.corrupted);
    // A move without the journal may leave its copy marked as used, which the full check reports
    // as a problem, so that check is made on request only.
    if (strict) {
      EXPECT_EQ(checkProblems(*ctx, name), 0u);
    }
  }

  // Runs once without a crash to count the crash points, then crashes at each. The dry run must
  // really compact and shrink the file, or the sweep would pass without testing a move.
  void sweep(bool strict) {
    const size_t baseSize = disk.bytes(name).size();
    bool compacted = false;
    const uint64_t total = sweeper.dryRun([&](FaultInjectingHostFileSystem& fs) { compacted = run(fs); });
    ASSERT_TRUE(compacted);
    ASSERT_LT(disk.bytes(name).size(), baseSize);
    {
      SCOPED_TRACE(testing::Message() << GetParam().name << ": without a crash");
      verify(strict);
    }
    // An assertion in verify leaves only verify, so a fatal failure has to be asked for here
    // before the long sweep starts.
    if (HasFatalFailure()) return;
    ASSERT_GT(total, 20u);
    sweeper.sweep(GetParam().name, GetParam().crash, 0, total, [&](FaultInjectingHostFileSystem& fs) { run(fs); },
                  [&](uint64_t) { verify(strict); }, strict);
  }
};

TEST_P(CompactionCrash, EveryCrashLeavesAllCommittedData) { sweep(false); }

// With the journal a move cut off anywhere leaves no copy in use that
// nothing reaches (moves without it may leave their copy).
class JournaledCompactionCrash : public CompactionCrash {};

// Strict on top of the same steps. The class of its own exists so that this test can be given the
// journaled variants alone.
TEST_P(JournaledCompactionCrash, NoCopyOutlivesAJournaledMove) { sweep(true); }

using AfterCrash = FaultInjectingHostFileSystem::AfterCrash;
// The modes without the journal are put in front when wanted; the strict suite leaves them out
// because they may leave a copy behind.
std::vector<CrashVariant> crashVariants(bool journaledOnly) {
  std::vector<CrashVariant> variants = {
      {"journalFail", true, {AfterCrash::Fail}},
      {"journalDrop", true, {AfterCrash::Drop}},
      {"journalTorn", true, {AfterCrash::Drop, 700}},
      {"journalPower", true, {AfterCrash::Drop, 0, true}},
      {"journalReordered", true, {AfterCrash::Drop, 0, true, true}},
  };
  if (!journaledOnly) {
    variants.insert(variants.begin(), {{"fail", false, {AfterCrash::Fail}},
                                       {"drop", false, {AfterCrash::Drop}},
                                       {"torn", false, {AfterCrash::Drop, 300}}});
  }
  return variants;
}
// Becomes part of the test name, so variant names may hold only letters, digits and underscores
// and must differ from each other.
std::string crashVariantName(const testing::TestParamInfo<CrashVariant>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Storage, CompactionCrash, ::testing::ValuesIn(crashVariants(false)), crashVariantName);
INSTANTIATE_TEST_SUITE_P(Storage, JournaledCompactionCrash, ::testing::ValuesIn(crashVariants(true)),
                         crashVariantName);

}  // namespace
}  // namespace mv
