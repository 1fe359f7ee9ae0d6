/*
 * Formats images in an in-memory file system and checks them from two sides: the raw bytes at
 * their computed offsets, and what the storage engine makes of the file when it opens it. Several
 * tests go on to fill the storage until it reports full, to show that it stays within its own area
 * and leaves the FAT volume behind it unchanged. The rest cover volume geometry, refused layouts,
 * sparse runs, progress and stopping, and the ways a file is handed in.
 */
#include "storage/disk_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "storage/byte_order.h"
#include "storage/memory_host_file_system.h"
#include "storage/page_format.h"
#include "storage/page_store.h"
#include "storage/read_only_test_file_system.h"
#include "storage/result_codes.h"
#include "storage/storage_lifecycle.h"
#include "storage/storage_test_util.h"
#include "storage/storage_transaction.h"

namespace mv {
namespace {

constexpr uint64_t KB = 1024;
constexpr uint64_t MB = 1024 * 1024;

class DiskImageTest : public ::testing::Test {
public:
  // Declared before ctx, which is built on it and must be destroyed first.
  test::MemoryHostFileSystem disk;
  std::unique_ptr<StorageContext> ctx = test::contextOn(disk);
  std::u16string name = u"image.mrv";

  // A size other than 0 recreates the file, so one test can format repeatedly; size 0 formats the
  // bytes already on the disk.
  int32_t format(uint64_t size, uint32_t flags, uint32_t pageSize = 1024, const StorageProgressHandler& progress = {}) {
    return FormatFatImage(*ctx, name, size, pageSize, u"Image", flags, nullptr, progress);
  }
  // Returns the contents by value, so a result taken earlier can be compared with the file after
  // later changes.
  std::vector<uint8_t> file() { return disk.bytes(name); }

  // Opens without transactions and takes pages until the storage is full.
  uint32_t allocateUntilFull() {
    // The checks are EXPECT because googletest allows ASSERT only in functions that return void.
    EXPECT_EQ(SetStorageUseTransactions(*ctx, false), 0);
    EXPECT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
    uint32_t taken = 0;
    std::set<uint32_t> pages;
    for (;;) {
      uint32_t page = 0;
      // The first failure ends the loop, and only vrStorageFull is accepted as the reason. A
      // growing file would never get there.
      int32_t rc = AllocatePages(*ctx, ptFileData, page, nullptr, false);
      if (rc != 0) {
        EXPECT_EQ(rc, vrStorageFull);
        break;
      }
      // A map page must never be handed out as data, nor a page behind the end or one already
      // taken.
      EXPECT_FALSE(IsMapPageIndex(page, ctx->pageSize)) << page;
      EXPECT_LT(page, ctx->pageCount);
      EXPECT_TRUE(pages.insert(page).second) << "page " << page << " handed out twice";
      ++taken;
    }
    EXPECT_EQ(CloseStorageFile(*ctx), 0);
    return taken;
  }
};

TEST_F(DiskImageTest, PlainImageIsAFixedStorageThatNeverGrows) {
  ASSERT_EQ(format(MB, 0), 0);
  EXPECT_FALSE(ctx->open);
  auto b = file();
  ASSERT_EQ(b.size(), MB);
  EXPECT_EQ(loadLE16(&b[0]), 10);
  // Map entries are two bytes each and indexed by page: offset 2 describes page 1, the header, and
  // offset 4 page 2, the root directory.
  EXPECT_EQ(loadLE16(&b[2]), ptHeader);
  EXPECT_EQ(loadLE16(&b[4]), ptObjectHeader);
  const uint8_t* h = &b[1024];
  EXPECT_EQ(loadLE16(h + hoTransactionsFlag), 0);
  EXPECT_EQ(loadLE16(h + hoFixedSize), 1);
  // No volume follows the storage, so no page limit is stored.
  EXPECT_EQ(loadLE32(h + hoPageLimit), 0u);
  EXPECT_EQ(ReadLogo(h), u"Image");
  EXPECT_EQ(loadLE16(&b[2048 + ohInUse]), 84);
  // Everything from page 3 on is zero, and that includes the second map page, 512.
  for (size_t i = 3 * 1024; i < b.size(); ++i) ASSERT_EQ(b[i], 0) << i;

  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", true, 0), 0);
  EXPECT_EQ(ctx->startOffset, 0u);
  EXPECT_EQ(ctx->pageCount, 1024u);
  bool fixed = false;
  ASSERT_EQ(IsStorageFixedSize(*ctx, fixed), 0);
  EXPECT_TRUE(fixed);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);

  // Pages 3 to 1023 less the map page 512, then -25; the file keeps its size.
  EXPECT_EQ(allocateUntilFull(), 1020u);
  EXPECT_EQ(file().size(), MB);
}

TEST_F(DiskImageTest, BootRecordStorageAndFat12Volume) {
  // Flag value 4 is size code 2, a volume of 256 KB.
  ASSERT_EQ(format(MB, lfBootRecord | 4), 0);
  auto b = file();
  ASSERT_EQ(b.size(), MB);
  const uint64_t fat = MB - 256 * KB;
  // 1048576 - 262144 - 8192 leaves 778240 bytes, which is 760 pages of 1024 bytes.
  const uint64_t storage = fat - 8192;
  // Boot record.
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 3), (std::vector<uint8_t>{0xE9, 0xFD, 0xFF}));
  EXPECT_EQ(b[446 + 4], 0x74);
  // The storage starts behind the 8192-byte reserve, at sector 16.
  EXPECT_EQ(loadLE32(&b[446 + 8]), 16u);
  EXPECT_EQ(loadLE32(&b[446 + 12]), storage / 512);
  // The second partition entry starts at 446 + 16 = 462.
  EXPECT_EQ(b[462 + 4], 6);
  EXPECT_EQ(loadLE32(&b[462 + 8]), (8192 + storage) / 512);
  EXPECT_EQ(loadLE32(&b[462 + 12]), 512u);
  EXPECT_EQ(b[510], 0x55);
  EXPECT_EQ(b[511], 0xAA);
  // The storage at 8192.
  EXPECT_EQ(loadLE16(&b[8192]), 10);
  EXPECT_EQ(loadLE16(&b[8192 + 2]), ptHeader);
  EXPECT_EQ(loadLE16(&b[8192 + 1024 + hoFixedSize]), 1);
  // The limit of 760 pages is what keeps the storage out of the volume behind it.
  EXPECT_EQ(loadLE32(&b[8192 + 1024 + hoPageLimit]), storage / 1024);
  // The FAT12 volume.
  const uint8_t* s = &b[fat];
  EXPECT_EQ(s[0], 0xEB);
  EXPECT_EQ(s[1], 0xFE);
  EXPECT_EQ(s[2], 0x90);
  EXPECT_EQ(loadLE16(s + 11), 512);
  EXPECT_EQ(s[13], 1);
  EXPECT_EQ(loadLE16(s + 14), 1);
  EXPECT_EQ(s[16], 1);
  EXPECT_EQ(loadLE16(s + 17), 256);
  EXPECT_EQ(loadLE16(s + 19), 512);
  EXPECT_EQ(s[21], 0xF0);
  EXPECT_EQ(loadLE16(s + 22), 2);  // 512 clusters, 341 a sector
  EXPECT_EQ(loadLE16(s + 24), 128);
  EXPECT_EQ(loadLE16(s + 26), 2);
  EXPECT_EQ(s[38], 0x29);
  EXPECT_EQ(std::string(s + 43, s + 54), std::string(11, ' '));
  EXPECT_EQ(std::string(s + 54, s + 62), "FAT12   ");
  EXPECT_EQ(s[510], 0x55);
  EXPECT_EQ(s[511], 0xAA);
  // In FAT12 the two reserved entries end after three bytes, so the fourth is already zero.
  EXPECT_EQ(std::vector<uint8_t>(s + 512, s + 516), (std::vector<uint8_t>{0xF0, 0xFF, 0xFF, 0}));

  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", true, 0), 0);
  // startOffset counts pages: 8192 / 1024 = 8.
  EXPECT_EQ(ctx->startOffset, 8u);
  uint32_t pageSize = 0;
  std::u16string logo;
  ASSERT_EQ(GetStorageLogo(*ctx, pageSize, logo), 0);
  EXPECT_EQ(logo, u"Image");
  bool fixed = false;
  uint64_t total = 0;
  ASSERT_EQ(GetStorageSizes(*ctx, fixed, total, nullptr), 0);
  EXPECT_TRUE(fixed);
  EXPECT_EQ(total, storage);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);

  // The storage fills its own area and leaves the volume behind it alone.
  std::vector<uint8_t> volume(b.begin() + ptrdiff_t(fat), b.end());
  const uint32_t pages = uint32_t(storage / 1024);
  // Of the 760 pages, 3 hold the initial structures and 759 / 512 = 1 is a further map page, which
  // leaves 756.
  EXPECT_EQ(allocateUntilFull(), pages - 3 - (pages - 1) / 512);
  auto after = file();
  ASSERT_EQ(after.size(), MB);
  EXPECT_TRUE(std::equal(volume.begin(), volume.end(), after.begin() + ptrdiff_t(fat)));
}

// With transactions the journal's pages come from the storage's own area
// too: the image keeps its size and its volume.
TEST_F(DiskImageTest, TransactionsStayInsideTheArea) {
  ASSERT_EQ(format(MB, lfBootRecord | 4), 0);
  // Taken before the storage is used, as the reference for the volume's bytes at the end.
  const auto before = file();
  const uint64_t fat = MB - 256 * KB;
  ASSERT_EQ(SetStorageUseTransactions(*ctx, true), 0);
  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
  int32_t rc = 0;
  uint32_t made = 0;
  // Takes three pages per transaction until one can't be had. That can happen in the middle of a
  // transaction, which is then rolled back instead of committed.
  while (rc == 0) {
    StorageTransaction* t = nullptr;
    ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
    for (int n = 0; n < 3 && rc == 0; ++n) {
      PageCacheEntry* e = nullptr;
      rc = NewStoragePage(*ctx, ptFileData, e, t);
      if (rc == 0) {
        int32_t released = 0;
        // The entry is given back after each page, so none is still held when the transaction
        // ends.
        ReleaseStoragePage(*ctx, e, released);
        ++made;
      }
    }
    if (rc == 0) ASSERT_EQ(CommitStorageTransaction(*ctx, t), 0);
    else RollbackStorageTransaction(*ctx, t);
  }
  EXPECT_EQ(rc, vrStorageFull);
  // Without transactions 756 pages can be taken. The bound is lower because the journal uses some
  // of the same area.
  EXPECT_GT(made, 700u);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  auto after = file();
  ASSERT_EQ(after.size(), MB);
  EXPECT_TRUE(std::equal(before.begin() + ptrdiff_t(fat), before.end(), after.begin() + ptrdiff_t(fat)));
  // A storage that ran full and rolled back must still open.
  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", true, 0), 0);
  EXPECT_EQ(CloseStorageFile(*ctx), 0);
}

TEST_F(DiskImageTest, Fat16VolumeGeometry) {
  struct Case {
    uint64_t size;
    uint32_t flags;
    uint64_t sectors;
    uint32_t perCluster;
    uint32_t perFat;
  };
  // Flag value 8 is code 4, 2 MB: 4096 clusters at 256 a sector need 16 FAT sectors. Value 16 is
  // code 8, the whole 40 MB: two sectors a cluster give 40960 clusters and 160 FAT sectors. A case
  // with 0 sectors expects a refusal.
  for (const Case& c : {Case{3 * MB, 8, 4096, 1, 16}, Case{3 * MB, 10 | lfSparse, 0, 0, 0},
                        Case{40 * MB, 16 | lfSparse, 81920, 2, 160}}) {
    SCOPED_TRACE(c.flags);
    if (c.sectors == 0) {
      EXPECT_EQ(format(c.size, c.flags), vrInvalidParameter);  // 4 MB do not fit in 3 MB
      continue;
    }
    ASSERT_EQ(format(c.size, c.flags), 0);
    auto b = file();
    // The volume always ends with the image, so its boot sector is found by counting back from the
    // end.
    const uint8_t* s = &b[b.size() - c.sectors * 512];
    EXPECT_EQ(std::string(s + 54, s + 62), "FAT16   ");
    EXPECT_EQ(s[13], c.perCluster);
    EXPECT_EQ(loadLE16(s + 22), c.perFat);
    if (c.sectors < 65536) {
      EXPECT_EQ(loadLE16(s + 19), c.sectors);
    } else {
      // 81920 sectors don't fit in 16 bits, so the short field is zero and the long one holds the
      // count.
      EXPECT_EQ(loadLE16(s + 19), 0);
      EXPECT_EQ(loadLE32(s + 32), c.sectors);
    }
    EXPECT_EQ(std::vector<uint8_t>(s + 512, s + 516), (std::vector<uint8_t>{0xF0, 0xFF, 0xFF, 0xFF}));
  }
}

TEST_F(DiskImageTest, VolumesThatDoNotFitAreRefused) {
  struct Case {
    uint64_t size;
    uint32_t flags;
  };
  // In turn: 16 MB in a 1 MB image; 1 MB that would fit without the 8192-byte reserve; the
  // undefined codes 9 and 15; and a storage of two pages where three are needed.
  for (const Case& c : {Case{MB, 14}, Case{MB, lfBootRecord | 6}, Case{256 * KB, 18}, Case{MB, 30},
                        Case{8192 + 2048, lfBootRecord}}) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(format(c.size, c.flags), vrInvalidParameter);
  }
  uint64_t volume = 0;
  // A volume that takes the rest is refused for images of 4 GB or more, while 3 GB passes and
  // loses just the reserve.
  EXPECT_EQ(FatVolumeSize(16, uint64_t(5) << 30, 0, volume), vrInvalidParameter);
  ASSERT_EQ(FatVolumeSize(16, uint64_t(3) << 30, 8192, volume), 0);
  EXPECT_EQ(volume, (uint64_t(3) << 30) - 8192);
  EXPECT_EQ(format(MB, 0, 1000), vrInvalidPageSize);
}

// Each layout is found where it was put, and an image without a storage is
// no storage.
TEST_F(DiskImageTest, TheEngineFindsPageZeroInEveryLayout) {
  struct Case {
    uint32_t flags;
    uint32_t pageSize;
    uint32_t startOffset;
  };
  // startOffset is the reserve divided by the page size: 8192 / 4096 = 2 and 8192 / 256 = 32. With
  // 65536-byte pages the reserve grows to one whole page, so the offset is 1.
  for (const Case& c : {Case{0, 1024, 0}, Case{2, 1024, 0}, Case{lfBootRecord, 1024, 8},
                        Case{lfBootRecord | 6, 4096, 2}, Case{lfBootRecord | 2 | lfSparse, 256, 32},
                        Case{lfBootRecord | 4, 65536, 1}}) {
    SCOPED_TRACE(testing::Message() << c.flags << " " << c.pageSize);
    ASSERT_EQ(format(2 * MB, c.flags, c.pageSize), 0);
    ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
    EXPECT_EQ(ctx->startOffset, c.startOffset);
    EXPECT_EQ(ctx->pageSize, c.pageSize);
    EXPECT_TRUE(ctx->fixedSize);
    ASSERT_EQ(CloseStorageFile(*ctx), 0);
    StorageFileInfo info;
    ASSERT_EQ(CheckStorageFile(*ctx, name, 0, info), 0);
    EXPECT_EQ(info.logo, u"Image");
  }
  // Code 8 gives the volume all the space, with or without a boot record. Formatting succeeds, but
  // there is no page 0 for the engine to find.
  for (uint32_t flags : {16u, lfBootRecord | 16u}) {
    ASSERT_EQ(format(MB, flags), 0);
    EXPECT_EQ(OpenStorageFile(*ctx, name, u"", true, 0), vrInvalidStorageFile);
  }
}

TEST_F(DiskImageTest, SparseRunKeepsWhatItDoesNotOwn) {
  // The 0xCC filling makes bytes the run didn't write stand out from zeros it did.
  disk.put(name, std::vector<uint8_t>(MB, 0xCC));
  // Size 0 keeps the existing file and its filling; any other size would create the file anew.
  ASSERT_EQ(format(0, lfSparse | lfBootRecord | 4), 0);
  auto b = file();
  ASSERT_EQ(b.size(), MB);
  const uint64_t fat = MB - 256 * KB;
  EXPECT_EQ(b[512], 0xCC);                         // the rest of the reserve
  EXPECT_EQ(b[8192 + 3 * 1024], 0xCC);             // a free page of the storage
  for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(b[8192 + 512 * 1024 + i], 0) << i;  // map page 512
  // The volume's 19 structure sectors are one boot sector, two FAT sectors and 16 for the root
  // directory. The check starts behind the FAT's first four bytes.
  for (uint64_t i = fat + 516; i < fat + 19 * 512; ++i) ASSERT_EQ(b[i], 0) << i;  // FAT and root directory
  EXPECT_EQ(b[fat + 19 * 512], 0xCC);               // the first data sector

  // The same layout without lfSparse clears the places the sparse run left alone.
  ASSERT_EQ(format(0, lfBootRecord | 4), 0);
  b = file();
  EXPECT_EQ(b[512], 0);
  EXPECT_EQ(b[8192 + 3 * 1024], 0);
  EXPECT_EQ(b[MB - 1], 0);
}

TEST_F(DiskImageTest, ProgressCountsSectorsAndCanStop) {
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  auto record = [&](void*, uint32_t op, uint64_t pos, uint64_t total, uint32_t extra, bool&) {
    EXPECT_EQ(op, poFormating);
    EXPECT_EQ(extra, 0xFFFFFFFFu);
    calls.emplace_back(pos, total);
  };
  ASSERT_EQ(format(MB, 0, 1024, record), 0);
  ASSERT_EQ(calls.size(), 17u);  // sixteen 64 KB chunks and the final call
  // Progress is reported after a chunk is written, so the first position is 65536 / 512 = 128
  // sectors.
  EXPECT_EQ(calls[0], std::make_pair(uint64_t(128), uint64_t(2048)));
  EXPECT_EQ(calls.back(), std::make_pair(uint64_t(2048), uint64_t(2048)));

  int seen = 0;
  // Asks to stop at the second call. A count that stays at 2 shows that the run ended there,
  // without the final call.
  auto stopper = [&](void*, uint32_t, uint64_t, uint64_t, uint32_t, bool& stop) { stop = ++seen == 2; };
  EXPECT_EQ(format(MB, 0, 1024, stopper), vrInterrupted);
  EXPECT_EQ(seen, 2);
}

// With a handle the caller keeps the file: it stays open for more.
TEST_F(DiskImageTest, FormatsThroughTheCallersHandle) {
  std::unique_ptr<HostFile> handle;
  ASSERT_EQ(disk.create(name, true, false, handle), 0);
  ASSERT_EQ(FormatFatImage(*ctx, *handle, 64 * KB, 1024, u"Image", 0, nullptr, {}), 0);
  uint64_t size = 0;
  ASSERT_EQ(handle->getSize(size), 0);
  EXPECT_EQ(size, 64 * KB);
  uint8_t mark = 0x42;
  // Writes into page 3, the first one behind the initial structures, to show that the handle still
  // takes writes after formatting.
  EXPECT_EQ(handle->write(&mark, 1, 3 * KB), 0);
  ASSERT_EQ(handle->close(), 0);
  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", true, 0), 0);
  EXPECT_EQ(ctx->pageCount, 64u);
  EXPECT_EQ(CloseStorageFile(*ctx), 0);
}

TEST_F(DiskImageTest, ExistingFileThatOnlyReadsIsRefused) {
  disk.put(name, std::vector<uint8_t>(64 * KB, 0xCC));
  test::ReadOnlyFileSystem readOnly(disk);
  ASSERT_EQ(SetStorageFileSystem(*ctx, &readOnly), 0);
  EXPECT_EQ(format(0, 0), vrReadOnlyStorage);
  // The refusal comes before anything is written, so the old contents are still there.
  EXPECT_EQ(file(), std::vector<uint8_t>(64 * KB, 0xCC));
}

}  // namespace
}  // namespace mv
