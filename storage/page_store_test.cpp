/*
 * Exercises allocation, growth, freeing, caching, byte order and enciphering of pages, and checks
 * the outcome both through the engine's calls and in the raw bytes of the host file. The fixture
 * owns a temporary directory and one context; a test formats a storage, makes committed pages with
 * makePages where it needs them, and may reopen it so that later reads come from the file and not
 * from the cache. Pages are 1024 bytes here, so page p starts at byte p * 1024. A page handed out
 * stays pinned until it is released or freed. The last test needs host writes that fail, so it
 * builds its own context.
 */
#include "storage/page_store.h"

#include <gtest/gtest.h>

#include <cstring>

#include "storage/byte_order.h"
#include "storage/fault_host_file.h"
#include "storage/memory_host_file_system.h"
#include "storage/page_format.h"
#include "storage/result_codes.h"
#include "storage/storage_lifecycle.h"
#include "storage/storage_test_util.h"
#include "storage/storage_transaction.h"

namespace mv {
namespace {

class PageStoreTest : public ::testing::Test {
protected:
  // Declared before the context and so destroyed after it: the directory outlasts the context that
  // has a file in it.
  test::TempDir dir;
  // These tests lay pages out by hand: no automatic compaction moves them.
  std::unique_ptr<StorageContext> ctx = [] {
    auto c = CreateStorageContext();
    SetStorageAutoCompact(*c, 0);
    return c;
  }();

  // An ASSERT in here ends only this helper; the calling test goes on with whatever state is left.
  // A freshly formatted file has three pages, 0 to 2, which the page counts in the tests build on.
  void format(bool transactions = false, uint32_t pageSize = 1024) {
    ASSERT_EQ(SetStorageUseTransactions(*ctx, transactions), 0);
    ASSERT_EQ(FormatStorageFile(*ctx, dir.name("s.mrv"), u"", true, pageSize, u"test"), 0);
  }
  // Closing destroys the cached pages, so whatever is read afterwards must have reached the file.
  // The transaction setting is changed while no storage is open.
  void reopen(bool transactions = false, bool readOnly = false) {
    ASSERT_EQ(CloseStorageFile(*ctx), 0);
    ASSERT_EQ(SetStorageUseTransactions(*ctx, transactions), 0);
    ASSERT_EQ(OpenStorageFile(*ctx, dir.name("s.mrv"), u"", readOnly, 0), 0);
  }
  // Makes n pages of the type in one committed transaction; returns their numbers.
  std::vector<uint32_t> makePages(uint32_t n, uint16_t type = ptFileData, uint32_t owner = 9) {
    // EXPECT is used because ASSERT needs a function returning void. A page that cannot be made
    // ends the loop, and those made before it are still committed and returned.
    StorageTransaction* t = nullptr;
    EXPECT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
    std::vector<uint32_t> pages;
    for (uint32_t i = 0; i < n; ++i) {
      PageCacheEntry* e = nullptr;
      int32_t rc = NewStoragePage(*ctx, type, e, t);
      EXPECT_EQ(rc, 0);
      if (rc != 0) break;
      // A read that names an owner fails when the page carries another, so later reads of these
      // pages pass 9. The word at byte 32 follows from the page number (page 12 holds 36) and
      // shows whether a read gave the right page. A new page counts as changed already, so no
      // MarkPageModified is needed before the commit.
      storeLE32(e->data() + phOwner, owner);
      storeLE32(e->data() + 32, e->page * 3);
      pages.push_back(e->page);
      ReleaseStoragePage(*ctx, e, rc);
    }
    EXPECT_EQ(CommitStorageTransaction(*ctx, t), 0);
    return pages;
  }
  // The file as the host holds it at this moment; a change that is still only in the cache does
  // not show.
  std::vector<uint8_t> file() { return test::readBytes(dir.file("s.mrv")); }
};

// With no free page left, the storage grows by count / 4 + 1: 3 + 0 + 1 = 4, 4 + 1 + 1 = 6, and at
// last 18 + 4 + 1 = 23. Twenty pages beside the first three fill 23 exactly, so the series ends
// there, before the step comes near its ceiling of 64.
TEST_F(PageStoreTest, GrowsByAQuarterPlusOneThen64Pages) {
  format();
  std::vector<uint32_t> counts;
  for (int i = 0; i < 20; ++i) {
    makePages(1);
    // One growth can serve several rounds, so a count is noted only when it has changed.
    if (counts.empty() || counts.back() != ctx->pageCount) counts.push_back(ctx->pageCount);
  }
  EXPECT_EQ(counts, (std::vector<uint32_t>{4, 6, 8, 11, 14, 18, 23}));
  EXPECT_EQ(file().size(), 23u * 1024);
}

TEST_F(PageStoreTest, CrossingPage512AddsAMapPage) {
  // The step reaches its ceiling on the way: 231 + 57 + 1 = 289, then 353, 417 and 481. By then 3
  // + 11 * 40 = 443 pages are in use, so 38 are free and 80 more force a growth across page 512.
  format();
  while (ctx->pageCount < 481) makePages(40);
  EXPECT_EQ(ctx->pageCount, 481u);
  auto pages = makePages(80);
  EXPECT_EQ(ctx->pageCount, 546u);  // 64 pages and one more for the map page
  EXPECT_EQ(std::count(pages.begin(), pages.end(), 512u), 0);
  reopen();
  auto bytes = file();
  // Type 10 is also what page 0 carries: page 512 went to the map itself, which is why it must not
  // be among the pages handed out.
  EXPECT_EQ(loadLE16(&bytes[512 * 1024]), 10);
  // Every page made in those transactions reads back, none lost to the map.
  for (uint32_t page : pages) {
    PageCacheEntry* e = nullptr;
    ASSERT_EQ(GetStoragePage(*ctx, page, ptFileData, e, true, false, 9, nullptr), 0) << page;
    EXPECT_EQ(loadLE32(e->data() + 32), page * 3);
    int32_t rc = 0;
    ReleaseStoragePage(*ctx, e, rc);
  }
}

TEST_F(PageStoreTest, PageLimitRefusesGrowthWithMinus25) {
  format();
  EXPECT_EQ(SetStoragePageLimit(*ctx, 0), vrInvalidParameter);
  EXPECT_EQ(SetStoragePageLimit(*ctx, 2), vrInvalidParameter);
  // The limit counts the whole storage, the first three pages included, so 3 + 7 = 10 just fits.
  // The growth from 8 would give 8 + 2 + 1 = 11 and is cut to 10. The eighth page is then refused
  // and the file keeps its length.
  ASSERT_EQ(SetStoragePageLimit(*ctx, 10), 0);
  makePages(7);
  EXPECT_EQ(ctx->pageCount, 10u);
  StorageTransaction* t = nullptr;
  ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
  PageCacheEntry* e = nullptr;
  EXPECT_EQ(NewStoragePage(*ctx, ptFileData, e, t), vrStorageFull);
  RollbackStorageTransaction(*ctx, t);
  EXPECT_EQ(file().size(), 10u * 1024);
}

TEST_F(PageStoreTest, CacheKeepsAtMost256Buffers) {
  format();
  // More pages than the cache has room for, so making them and reading them back both force
  // evictions. The exact 256 at the end shows that buffers are kept up to the limit and not
  // dropped sooner.
  auto pages = makePages(300);
  EXPECT_LE(ctx->bufferCount.load(), 256u);
  reopen();
  for (uint32_t page : pages) {
    PageCacheEntry* e = nullptr;
    ASSERT_EQ(GetStoragePage(*ctx, page, ptFileData, e, true, false, 9, nullptr), 0);
    int32_t rc = 0;
    ReleaseStoragePage(*ctx, e, rc);
    // Room is made when a page is released, so a failed eviction would come out here and not in
    // the read.
    ASSERT_EQ(rc, 0);
    ASSERT_LE(ctx->bufferCount.load(), 256u);
  }
  EXPECT_EQ(ctx->bufferCount.load(), 256u);
}

TEST_F(PageStoreTest, UnexpectedTypeOrOwnerIsCorruptionAndFlaggedOnDisk) {
  format();
  PageCacheEntry* e = nullptr;
  // Page 2 is an object header page with owner 1, as the last read of this test shows. Here the
  // type is wrong, further down only the owner (5) is.
  EXPECT_EQ(GetStoragePage(*ctx, 2, ptEntryTable, e, true, false, 1, nullptr), vrStorageCorrupted);
  EXPECT_EQ(e, nullptr);
  // Bit 0 of the flags at byte 244 of page 1. It stands in the file at once, with no flush or
  // close in between.
  EXPECT_EQ(loadLE32(&file()[1024 + 244]) & 1, 1u);
  bool corrupted = false;
  ASSERT_EQ(GetStorageCorrupted(*ctx, &corrupted), 0);
  EXPECT_TRUE(corrupted);
  EXPECT_EQ(GetStorageCorrupted(*ctx, nullptr), vrInvalidParameter);
  EXPECT_EQ(GetStoragePage(*ctx, 2, ptObjectHeader, e, true, false, 5, nullptr), vrStorageCorrupted);
  // The flag does not shut the storage: a read naming the right type and owner still succeeds.
  ASSERT_EQ(GetStoragePage(*ctx, 2, ptObjectHeader, e, true, false, 1, nullptr), 0);
  int32_t rc = 0;
  ReleaseStoragePage(*ctx, e, rc);
}

TEST_F(PageStoreTest, ReadingPastThePageCountFlagsCorruption) {
  format();
  PageCacheEntry* e = nullptr;
  // Type and owner are left open, so the page number alone can make this read fail.
  EXPECT_NE(GetStoragePage(*ctx, 40, kAnyPageType, e, true, false, kAnyOwner, nullptr), 0);
  bool corrupted = false;
  EXPECT_EQ(GetStorageCorrupted(*ctx, &corrupted), 0);
  EXPECT_TRUE(corrupted);
}

// A link to a page past the end of the host file is damage (-3), not a
// failed read of the host file.
TEST_F(PageStoreTest, ReadingPastThePageCountGivesMinus3) {
  format();
  std::vector<uint8_t> page(1024);
  // With three pages these are 3, the first number past the end, then 4, and the largest 32-bit
  // number, where adding one would wrap to 0. The last page, 2, must still read.
  for (uint32_t beyond : {ctx->pageCount.load(), ctx->pageCount + 1, 0xFFFFFFFFu}) {
    SCOPED_TRACE(beyond);
    EXPECT_EQ(ReadStoragePage(*ctx, page.data(), beyond), vrStorageCorrupted);
  }
  EXPECT_EQ(loadLE32(&file()[1024 + 244]) & 1, 1u);
  EXPECT_EQ(ReadStoragePage(*ctx, page.data(), ctx->pageCount - 1), 0);
}

TEST_F(PageStoreTest, FreeingAPinnedPageGivesMinus10AndKeepsIt) {
  format();
  uint32_t page = makePages(1)[0];
  StorageTransaction* t = nullptr;
  ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
  PageCacheEntry *a = nullptr, *b = nullptr;
  ASSERT_EQ(GetStoragePage(*ctx, page, ptFileData, a, true, false, 9, t), 0);
  ASSERT_EQ(GetStoragePage(*ctx, page, ptFileData, b, true, false, 9, t), 0);
  // Both reads pinned the same page. The refused free gives up its pin all the same: no release
  // stands between the two calls, and the second one finds a single pin left.
  EXPECT_EQ(FreeStoragePage(*ctx, a, t), vrSharingViolation);
  ASSERT_EQ(FreeStoragePage(*ctx, b, t), 0);  // the last pin
  ASSERT_EQ(CommitStorageTransaction(*ctx, t), 0);
  bool free = false;
  ASSERT_EQ(IsPageFree(*ctx, page, free), 0);
  EXPECT_TRUE(free);
  // The freed page is the next one handed out.
  EXPECT_EQ(makePages(1)[0], page);
}

TEST_F(PageStoreTest, TransactionPageTypesCountAsFreeOnlyWithoutTransactions) {
  format();
  auto pages = makePages(3);
  // Changes only the type in the page map, with no transaction of that kind behind it. The same
  // entry is then judged twice, once for each mode the storage is opened in.
  ASSERT_EQ(SetPageType(*ctx, pages[1], ptTransactionList, false), 0);
  reopen(false);
  bool free = false;
  ASSERT_EQ(IsPageFree(*ctx, pages[1], free), 0);
  EXPECT_TRUE(free);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  // With transactions the open recovers nothing (clean close) and keeps it used.
  ASSERT_EQ(SetStorageUseTransactions(*ctx, true), 0);
  ASSERT_EQ(OpenStorageFile(*ctx, dir.name("s.mrv"), u"", false, 0), 0);
  ASSERT_EQ(IsPageFree(*ctx, pages[1], free), 0);
  EXPECT_FALSE(free);
}

TEST_F(PageStoreTest, FreePagesAreFoundFromBothEnds) {
  format();
  auto pages = makePages(12);
  StorageTransaction* t = nullptr;
  ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
  for (uint32_t page : {pages[2], pages[9]}) {
    PageCacheEntry* e = nullptr;
    ASSERT_EQ(GetStoragePage(*ctx, page, ptFileData, e, true, false, 9, t), 0);
    ASSERT_EQ(FreeStoragePage(*ctx, e, t), 0);
  }
  ASSERT_EQ(CommitStorageTransaction(*ctx, t), 0);
  uint32_t found = 0;
  ASSERT_EQ(FindHighestFreePage(*ctx, ctx->pageCount, found), 0);
  EXPECT_GE(found, pages[9]);  // growth may have left free pages at the end too
  // The bound itself is excluded: pages[9] is free, yet the search below it gives pages[2]. Below
  // pages[2] nothing is free, so the last search in this test reports a full storage.
  ASSERT_EQ(FindHighestFreePage(*ctx, pages[9], found), 0);
  EXPECT_EQ(found, pages[2]);
  // Overwrites the remembered lowest free page, so the answer cannot simply be the number the two
  // frees left there.
  ctx->lowestFree = 0xFFFFFFFF;
  ASSERT_EQ(FindLowestFreePage(*ctx, found), 0);
  EXPECT_EQ(found, pages[2]);
  EXPECT_EQ(FindHighestFreePage(*ctx, pages[2], found), vrStorageFull);
}

// A storage of fixed size (inside a disk image) takes its free pages one by
// one up to the end of its host file and never grows it.
TEST_F(PageStoreTest, FixedSizeStorageFillsItsAreaAndStops) {
  format();
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  auto bytes = file();
  // Done while the storage is closed, since the file is changed behind the engine's back. Zero
  // pages bring it to 20, and the word at byte 236 of page 1 makes the next open treat the size as
  // fixed.
  bytes.resize(20 * 1024, 0);
  storeLE16(&bytes[1024 + 236], 1);
  test::writeBytes(dir.file("s.mrv"), bytes);
  ASSERT_EQ(OpenStorageFile(*ctx, dir.name("s.mrv"), u"", false, 0), 0);
  bool fixed = false;
  uint64_t total = 0, free = 0;
  ASSERT_EQ(GetStorageSizes(*ctx, fixed, total, &free), 0);
  EXPECT_TRUE(fixed);
  EXPECT_EQ(ctx->areaEnd, 3u);
  // The pages in use end before 3, so 20 - 3 = 17 pages fit, numbered 3 to 19. One more is
  // refused, and the file is still 20 pages long after the close.
  auto pages = makePages(17);
  EXPECT_EQ(pages.front(), 3u);
  EXPECT_EQ(pages.back(), 19u);
  StorageTransaction* t = nullptr;
  ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
  PageCacheEntry* e = nullptr;
  EXPECT_EQ(NewStoragePage(*ctx, ptFileData, e, t), vrStorageFull);
  RollbackStorageTransaction(*ctx, t);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  EXPECT_EQ(file().size(), 20u * 1024);
}

TEST_F(PageStoreTest, ReadOnlyStorageRefusesChanges) {
  format();
  auto pages = makePages(1);
  reopen(false, true);
  StorageTransaction* t = nullptr;
  ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkReadOnly), 0);
  PageCacheEntry* e = nullptr;
  EXPECT_EQ(NewStoragePage(*ctx, ptFileData, e, t), vrReadOnlyStorage);
  // Reading stays possible inside the read-only transaction; it is marking, freeing and retyping
  // the page that are refused. The pin is given back before the transaction ends.
  ASSERT_EQ(GetStoragePage(*ctx, pages[0], ptFileData, e, true, false, 9, t), 0);
  EXPECT_EQ(MarkPageModified(*ctx, e, t), vrReadOnlyStorage);
  EXPECT_EQ(FreeStoragePage(*ctx, e, t), vrReadOnlyStorage);
  int32_t rc = 0;
  ReleaseStoragePage(*ctx, e, rc);
  EndStorageTransaction(*ctx, t);
  EXPECT_EQ(SetPageType(*ctx, pages[0], 0, false), vrReadOnlyStorage);
}

// Every page type written into a big-endian storage reads back unchanged,
// and stands big-endian on disk.
TEST_F(PageStoreTest, BigEndianStorageRoundTripsEveryPageType) {
  // Set before the format, which lays the file out in this byte order. Buffers in the cache stay
  // little-endian, so the test fills them with the storeLE calls.
  ctx->bigEndian = true;
  format();
  const uint16_t types[] = {ptNamePage, ptObjectHeader, ptEntryTable, ptFileData, ptLinkData, ptRootStream, ptPageIndex};
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> written;
  StorageTransaction* t = nullptr;
  ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
  for (uint16_t type : types) {
    PageCacheEntry* e = nullptr;
    ASSERT_EQ(NewStoragePage(*ctx, type, e, t), 0);
    uint8_t* d = e->data();
    // The first 8 bytes keep what NewStoragePage put there, among them the type. The owner is
    // stored after the pattern, which would otherwise overwrite it.
    for (uint32_t i = 8; i < 1024; ++i) d[i] = uint8_t(i * 13 + type);
    storeLE32(d + phOwner, 77);
    // This type gets a laid-out record in place of the pattern: it begins at byte 36 with size 48,
    // and byte 32 holds its end, 36 + 48 = 84. The double at byte 52 and the number at byte 76
    // read differently when their bytes are reversed, so a missed conversion shows.
    if (type == ptObjectHeader) {
      std::memset(d + 32, 0, 1024 - 32);
      storeLE16(d + 32, 36 + 48);
      storeLE16(d + 36, 0);
      storeLE16(d + 38, 48);
      storeLEDouble(d + 36 + 16, 1234.5);
      storeLE32(d + 36 + 40, 0xCAFE);
    }
    // Copied while the page is still pinned, as the buffer may leave the cache after the release.
    written.emplace_back(e->page, std::vector<uint8_t>(d, d + 1024));
    int32_t rc = 0;
    ReleaseStoragePage(*ctx, e, rc);
  }
  ASSERT_EQ(CommitStorageTransaction(*ctx, t), 0);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  auto bytes = file();
  EXPECT_EQ(loadBE16(&bytes[0]), 10);
  EXPECT_EQ(loadBE16(&bytes[2]), 0x574E);
  EXPECT_EQ(loadBE16(&bytes[1024]), 0x574E);
  EXPECT_EQ(loadBE32(&bytes[1024 + 4]), 1u);
  for (auto& [page, content] : written) EXPECT_EQ(loadBE16(&bytes[page * 1024]), loadLE16(content.data()));

  // A fresh context knows nothing of the byte order, so the open has to find it in the file.
  ctx = CreateStorageContext();
  // These tests lay pages out by hand: no automatic compaction moves them.
  SetStorageAutoCompact(*ctx, 0);
  ASSERT_EQ(SetStorageUseTransactions(*ctx, false), 0);
  ASSERT_EQ(OpenStorageFile(*ctx, dir.name("s.mrv"), u"", false, 0), 0);
  EXPECT_TRUE(ctx->bigEndian);
  uint32_t pageSize = 0;
  std::u16string logo;
  ASSERT_EQ(GetStorageLogo(*ctx, pageSize, logo), 0);
  EXPECT_EQ(logo, u"test");
  for (auto& [page, content] : written) {
    PageCacheEntry* e = nullptr;
    ASSERT_EQ(GetStoragePage(*ctx, page, loadLE16(content.data()), e, true, false, 77, nullptr), 0);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), e->data())) << "page " << page;
    int32_t rc = 0;
    ReleaseStoragePage(*ctx, e, rc);
  }
}

TEST_F(PageStoreTest, EncipheredPagesNeedThePasswordButHeaderAndMapDoNot) {
  format();
  auto pages = makePages(1);
  // A stand-in cipher: the payload XOR a byte of the page index.
  auto cipher = [](StorageContext&, const CipherSlot&, bool, uint8_t* data, uint32_t length, uint32_t,
                   uint32_t index) -> int32_t {
    // XOR undoes itself, so one function serves both directions. The key byte is cut to 8 bits, so
    // it repeats every 256 pages.
    for (uint32_t i = 0; i < length; ++i) data[i] ^= uint8_t(0x5A + index);
    return 0;
  };
  ctx->pageCipher = cipher;
  ctx->readSlot.mode = ctx->writeSlot.mode = ecAES256_HMAC256;
  StorageTransaction* t = nullptr;
  ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
  PageCacheEntry* e = nullptr;
  ASSERT_EQ(GetStoragePage(*ctx, pages[0], ptFileData, e, true, false, 9, t), 0);
  // The page was written plain before the cipher was set. Marking it changed makes the commit
  // write it again, this time enciphered.
  ASSERT_EQ(MarkPageModified(*ctx, e, t), 0);
  int32_t rc = 0;
  ReleaseStoragePage(*ctx, e, rc);
  ASSERT_EQ(CommitStorageTransaction(*ctx, t), 0);
  auto bytes = file();
  // The multiplication repeats the key byte four times. For page 3 the byte is 0x5D, so the stored
  // 9 becomes 0x5D5D5D54.
  EXPECT_EQ(loadLE32(&bytes[pages[0] * 1024 + 32]), (pages[0] * 3) ^ (0x01010101u * uint8_t(0x5A + pages[0])));
  ASSERT_EQ(FlushPageCache(*ctx), 0);
  ctx->passwordAccepted = 0;
  std::vector<uint8_t> buffer(1024);
  EXPECT_EQ(ReadStoragePage(*ctx, buffer.data(), pages[0]), vrInvalidPassword);
  EXPECT_EQ(ReadStoragePage(*ctx, buffer.data(), 0), 0);
  EXPECT_EQ(ReadStoragePage(*ctx, buffer.data(), 1), 0);
  EXPECT_EQ(ReadStoragePage(*ctx, buffer.data(), 2), 0);
  ctx->passwordAccepted = 255;
  ASSERT_EQ(ReadStoragePage(*ctx, buffer.data(), pages[0]), 0);
  EXPECT_EQ(loadLE32(&buffer[32]), pages[0] * 3);
  ctx->readSlot.mode = ctx->writeSlot.mode = ecNoEncryption;
}

TEST_F(PageStoreTest, CustomCipherWithoutHandlersGivesMinus18) {
  format();
  auto pages = makePages(1);
  ASSERT_EQ(FlushPageCache(*ctx), 0);
  // The page lies plain in the file and is still refused: the mode alone calls for handlers.
  ctx->readSlot.mode = ecCustom256;
  std::vector<uint8_t> buffer(1024);
  EXPECT_EQ(ReadStoragePage(*ctx, buffer.data(), pages[0]), vrNoEncryptionHandlers);
  ctx->readSlot.mode = ecNoEncryption;
}

// A host write failing with EPERM (errno 1) is a failure like any other: the
// eviction that meets it gives it back once instead of trying the page again
// and again. The fault file ends its crash after 1000 failed writes, so the
// loop this once was still ends.
TEST(PageStoreFaultTest, AnEvictionWriteFailingWithEpermIsReportedOnce) {
  // Both file systems are declared before the context, which is given a pointer to one of them,
  // and so outlive it.
  test::MemoryHostFileSystem memory;
  FaultInjectingHostFileSystem fs(memory);
  auto ctx = CreateStorageContext();
  SetStorageAutoCompact(*ctx, 0);
  ASSERT_EQ(SetStorageFileSystem(*ctx, &fs), 0);
  ASSERT_EQ(SetStorageUseTransactions(*ctx, false), 0);
  ASSERT_EQ(FormatStorageFile(*ctx, u"s.mrv", u"", true, 1024, u"test"), 0);
  std::vector<uint32_t> pages;
  for (int i = 0; i < 8; ++i) {
    PageCacheEntry* e = nullptr;
    int32_t rc = NewStoragePage(*ctx, ptFileData, e, nullptr);
    ASSERT_EQ(rc, 0);
    pages.push_back(e->page);
    ReleaseStoragePage(*ctx, e, rc);
  }
  // Writes the new pages out while writes still succeed, so that the only changed pages later on
  // are those the loop marks.
  ASSERT_EQ(FlushPageCache(*ctx), 0);
  ctx->cacheCapacity = 2;
  // Counted from the writes made so far, so the very next one fails.
  fs.crashAfterWrites(fs.writeCount(), FaultInjectingHostFileSystem::AfterCrash::Fail, 0, EPERM);
  fs.endCrashAfterFailedWrites(1000);
  // Changed pages outside any transaction may leave the cache written: the
  // third one released makes room by writing the first.
  int32_t rc = 0;
  for (size_t i = 0; i < pages.size() && rc == 0; ++i) {
    PageCacheEntry* e = nullptr;
    rc = GetStoragePage(*ctx, pages[i], ptFileData, e, true, false, kAnyOwner, nullptr);
    if (rc == 0) rc = MarkPageModified(*ctx, e, nullptr);
    // The release takes rc by reference: an eviction that fails inside it ends the loop through
    // rc.
    ReleaseStoragePage(*ctx, e, rc);
  }
  EXPECT_EQ(rc, EPERM);
  EXPECT_EQ(fs.failedWriteCount(), 1u);
}

}  // namespace
}  // namespace mv
