/*
 * Checks the page layouts of a new storage, their byte-order conversion and the search for page 0
 * in a host file. The layout and conversion tests work on bare byte vectors: a builder or
 * samplePage fills a page, and fixed offsets are read back or the page is converted and compared
 * with its source. The search tests write a hand-made image to a temporary file, open it through
 * the host file system and compare the result code and the location found.
 */
#include "storage/page_format.h"

#include <gtest/gtest.h>

#include <cstring>

#include "storage/byte_order.h"
#include "storage/host_file.h"
#include "storage/result_codes.h"
#include "storage/storage_test_util.h"

namespace mv {
namespace {

// PageShiftOf answers 0 for a refused size, so a caller needs no separate validity check. The
// accepted shifts run from 8 (256 bytes) to 16 (65536 bytes).
TEST(PageSize, OnlyPowersOfTwoFrom256To65536) {
  for (uint32_t bad : {0u, 128u, 1000u, 1023u, 131072u}) EXPECT_EQ(PageShiftOf(bad), 0u) << bad;
  for (uint32_t k = 8; k <= 16; ++k) EXPECT_EQ(PageShiftOf(1u << k), k);
  // A 1024-byte map page holds 512 two-byte entries, so every 512th page is a map page; page 513
  // is the first one described by the map page at 512.
  EXPECT_TRUE(IsMapPageIndex(512, 1024));
  EXPECT_FALSE(IsMapPageIndex(513, 1024));
  // The in-use count is stored in 16 bits, and 65536 would wrap to 0 there; the largest page size
  // therefore gives up one byte.
  EXPECT_EQ(MaxHeaderInUse(65536), 65535u);
  EXPECT_EQ(MaxHeaderInUse(1024), 1024u);
}

TEST(NewStoragePages, HoldTheFormattedFields) {
  std::vector<uint8_t> p(1024);
  BuildMapPageZero(p.data(), 1024);
  // Word 0 of a map page is the page shift, 10 for 1024 bytes. The words after it are the types of
  // pages 1, 2 and 3: header, root directory, free.
  EXPECT_EQ(loadLE16(&p[0]), 10);
  EXPECT_EQ(loadLE16(&p[2]), 0x574E);
  EXPECT_EQ(loadLE16(&p[4]), 32);
  EXPECT_EQ(loadLE16(&p[6]), 0);

  BuildHeaderPage(p.data(), 1024, true, u"Logo", 0xA1B2C3D4u);
  EXPECT_EQ(loadLE16(&p[0]), 0x574E);
  EXPECT_EQ(loadLE32(&p[4]), 1u);
  EXPECT_EQ(loadLE16(&p[12]), 1);
  EXPECT_EQ(loadLE16(&p[14]), 13);
  EXPECT_EQ(loadLE16(&p[16]), 10);
  // The text starts at offset 18 with two bytes a character, so the fourth character of the logo
  // stands at 18 + 3 * 2 = 24 and its terminator at 26.
  EXPECT_EQ(loadLE16(&p[18]), u'L');
  EXPECT_EQ(loadLE16(&p[24]), u'o');
  EXPECT_EQ(loadLE16(&p[26]), 0);
  EXPECT_EQ(loadLE32(&p[144]), 0x03000000u);
  EXPECT_EQ(loadLE32(&p[148]), 0x03000000u);
  EXPECT_EQ(loadLE32(&p[152]), 1u);
  EXPECT_EQ(loadLE32(&p[156]), 1u);
  EXPECT_EQ(loadLE16(&p[160]), 1);
  EXPECT_EQ(loadLE16(&p[162]), 76);
  EXPECT_EQ(loadLE32(&p[164]), 64u);
  EXPECT_EQ(loadLE32(&p[172]), 1u);
  EXPECT_EQ(loadLE32(&p[176]), 2u);
  EXPECT_EQ(loadLE32(&p[180]), 2u);
  EXPECT_EQ(loadLE32(&p[184]), 0u);
  EXPECT_EQ(loadLE32(&p[244]), 2u);
  EXPECT_EQ(loadLE32(&p[252]), 0xA1B2C3D4u);
  EXPECT_EQ(ReadLogo(p.data()), u"Logo");

  BuildRootDirectoryPage(p.data(), 1024, 45000.25);
  EXPECT_EQ(loadLE16(&p[0]), 32);
  EXPECT_EQ(loadLE32(&p[4]), 2u);
  EXPECT_EQ(loadLE32(&p[12]), 1u);
  EXPECT_EQ(loadLE32(&p[20]), 1u);
  // Bytes in use: the records start at 36 and the single record is 48 bytes long, which gives 84.
  // Everything from there on must be zero.
  EXPECT_EQ(loadLE16(&p[32]), 84);
  EXPECT_EQ(loadLE16(&p[36]), 0);
  EXPECT_EQ(loadLE16(&p[38]), 48);
  for (uint32_t off : {52u, 60u, 68u}) EXPECT_EQ(loadLEDouble(&p[off]), 45000.25);
  for (uint32_t off = 84; off < 1024; ++off) ASSERT_EQ(p[off], 0) << off;
}

// 62 characters take 124 bytes from offset 18 and end at 142, which leaves room for a terminator
// before the next field at 144.
TEST(Logo, IsCutTo62CharactersAndDefaultsWhenEmpty) {
  std::vector<uint8_t> p(1024);
  std::u16string seventy(70, u'x');
  WriteLogo(p.data(), seventy);
  EXPECT_EQ(ReadLogo(p.data()), std::u16string(62, u'x'));
  WriteLogo(p.data(), u"");
  EXPECT_EQ(ReadLogo(p.data()), kDefaultStorageLogo);
}

// Builds one page of the given type with recognisable values in its fields.
std::vector<uint8_t> samplePage(uint16_t type, uint32_t pageSize) {
  std::vector<uint8_t> p(pageSize);
  // Neighbouring bytes differ by 7, so a field that is swapped wrongly, or not at all, shows up in
  // a comparison.
  for (uint32_t i = 0; i < pageSize; ++i) p[i] = uint8_t(i * 7 + 3);
  if (type == 10) {
    storeLE16(p.data(), 10);
    return p;
  }
  storeLE16(p.data(), type);
  storeLE32(p.data() + 4, 0x01020304u);
  if (type == ptObjectHeader) {
    // The pattern bytes would be read as record kinds and sizes, so the record area is cleared and
    // filled with well-formed records.
    std::memset(p.data() + 32, 0, pageSize - 32);
    uint32_t off = 36;
    auto record = [&](uint16_t kind, uint16_t size) {
      storeLE16(&p[off], kind);
      storeLE16(&p[off + 2], size);
      for (uint32_t i = 4; i < size; ++i) p[off + i] = uint8_t(kind + i);
      off += size;
    };
    record(0, 48);
    record(1, 12 + 64 * 2);
    record(3, 16);
    record(5, 12 + 10);
    record(0x8001, 20);
    // The five records take 48 + 140 + 16 + 22 + 20 = 246 bytes, so the page has 36 + 246 = 282
    // bytes in use.
    storeLE16(&p[32], uint16_t(off));
  }
  return p;
}

TEST(ByteOrder, EveryPageTypeRoundTripsThroughBigEndian) {
  const uint32_t P = 1024;
  for (uint16_t type : {uint16_t(0), uint16_t(10), ptNamePage, ptObjectHeader, ptEntryTable, ptFileData, ptLinkData,
                        ptRootStream, ptPageIndex, ptHeader, ptTransactionList, ptOldJournalFree, ptJournalIndex}) {
    auto page = samplePage(type, P);
    if (type == ptHeader) BuildHeaderPage(page.data(), P, true, u"BE", 7);
    auto disk = page;
    ConvertPageByteOrder(disk.data(), P, true);
    // A map page is an array of 16-bit words without an own index at offset 4, so one of its
    // entries is compared instead.
    if (type == 10) {
      EXPECT_EQ(loadBE16(disk.data()), 10);
      EXPECT_EQ(loadBE16(disk.data() + 100), loadLE16(page.data() + 100));
    } else {
      EXPECT_EQ(loadBE16(disk.data()), type);
      EXPECT_EQ(loadBE32(disk.data() + 4), loadLE32(page.data() + 4));
    }
    // On the way back the type has to be read in big-endian order to pick the right layout; a
    // wrong pick would leave fields swapped.
    ConvertPageByteOrder(disk.data(), P, false);
    EXPECT_EQ(disk, page) << "type " << type;
  }
}

TEST(ByteOrder, FieldsAreConvertedAsTheLayoutSays) {
  const uint32_t P = 1024;
  auto page = samplePage(ptObjectHeader, P);
  auto disk = page;
  ConvertPageByteOrder(disk.data(), P, true);
  EXPECT_EQ(loadBE32(&disk[28]), loadLE32(&page[28]));   // parent id, one u32
  EXPECT_EQ(loadBE16(&disk[32]), loadLE16(&page[32]));   // bytes in use
  EXPECT_EQ(loadBE16(&disk[38]), 48);                    // record size
  EXPECT_EQ(disk[36 + 16], page[36 + 16 + 7]);           // f64 reversed as 8 bytes
  EXPECT_EQ(disk[36 + 12], page[36 + 12]);               // kind 0 bytes 12..15 stay
  uint32_t tag = 36 + 48 + 140 + 16 + 22;
  EXPECT_EQ(loadBE16(&disk[tag]), 0x8001);
  EXPECT_EQ(disk[tag + 12], page[tag + 12]);  // tag data is never converted

  auto data = samplePage(ptFileData, P);
  auto dataDisk = data;
  ConvertPageByteOrder(dataDisk.data(), P, true);
  // Offset 28 is a 16-bit field in a file data page but a 32-bit one in an object header: the
  // layout depends on the page type.
  EXPECT_EQ(loadBE16(&dataDisk[28]), loadLE16(&data[28]));
  EXPECT_TRUE(std::equal(data.begin() + 32, data.end(), dataDisk.begin() + 32));  // file data untouched

  auto header = samplePage(ptHeader, P);
  BuildHeaderPage(header.data(), P, false, u"x", 0x11223344u);
  // Both planted values change when their bytes are reversed, so a conversion that touched these
  // fields would be noticed.
  storeLE32(&header[248], 0x00000005u);
  storeLE16(&header[236], 0x0001);
  auto headerDisk = header;
  ConvertPageByteOrder(headerDisk.data(), P, true);
  EXPECT_EQ(loadBE32(&headerDisk[252]), 0x11223344u);
  EXPECT_EQ(loadBE32(&headerDisk[172]), 1u);
  EXPECT_EQ(loadLE32(&headerDisk[248]), 5u);  // not among the converted fields
  EXPECT_EQ(loadLE16(&headerDisk[236]), 1);
}

// The conversion must stop at the same place in both directions, or the page would not come back
// equal.
TEST(ByteOrder, MalformedRecordsAreNotFollowedOutOfThePage) {
  const uint32_t P = 256;
  std::vector<uint8_t> p(P, 0);
  storeLE16(&p[0], ptObjectHeader);
  storeLE16(&p[32], 0xFFFF);    // more in use than the page holds
  storeLE16(&p[36], 1);
  storeLE16(&p[38], 0xFFF0);    // a record far past the page
  auto disk = p;
  ConvertPageByteOrder(disk.data(), P, true);
  ConvertPageByteOrder(disk.data(), P, false);
  EXPECT_EQ(disk, p);
}

class FindPageZeroTest : public ::testing::Test {
protected:
  test::TempDir dir;
  // Passes a block size of 0, so the search steps through the file in 512-byte blocks.
  int32_t find(const std::vector<uint8_t>& bytes, PageZeroLocation& where) {
    test::writeBytes(dir.file("h"), bytes);
    std::unique_ptr<HostFile> f;
    bool readOnly = true;
    EXPECT_EQ(posixHostFileSystem().open(dir.name("h"), readOnly, false, f), 0);
    return FindPageZero(*f, 0, where);
  }
  static void putStorage(std::vector<uint8_t>& bytes, size_t at, uint32_t P, bool bigEndian) {
    if (bytes.size() < at + 3 * P) bytes.resize(at + 3 * P);
    BuildMapPageZero(&bytes[at], P);
    if (bigEndian) ConvertPageByteOrder(&bytes[at], P, true);
  }
};

TEST_F(FindPageZeroTest, PlainFileStartsAtZero) {
  std::vector<uint8_t> b;
  putStorage(b, 0, 1024, false);
  PageZeroLocation where;
  ASSERT_EQ(find(b, where), 0);
  EXPECT_EQ(where.pageSize, 1024u);
  EXPECT_EQ(where.startOffset, 0u);
  EXPECT_FALSE(where.bigEndian);
}

TEST_F(FindPageZeroTest, BigEndianIsRecognised) {
  std::vector<uint8_t> b;
  putStorage(b, 0, 4096, true);
  PageZeroLocation where;
  ASSERT_EQ(find(b, where), 0);
  EXPECT_TRUE(where.bigEndian);
  EXPECT_EQ(where.pageSize, 4096u);
}

TEST_F(FindPageZeroTest, BootRecordSkipsToItsFirstPartition) {
  std::vector<uint8_t> b(512, 0);
  // Offset 454 is the start sector in the first partition entry of a boot record. Sector 128 lies
  // 65536 bytes in, which is 64 pages of 1024 bytes.
  storeLE32(&b[454], 128);
  b[510] = 0x55;
  b[511] = 0xAA;
  putStorage(b, 128 * 512, 1024, false);
  PageZeroLocation where;
  ASSERT_EQ(find(b, where), 0);
  EXPECT_EQ(where.startOffset, 64u);
}

TEST_F(FindPageZeroTest, FatVolumeInFrontIsSkipped) {
  std::vector<uint8_t> b(512, 0);
  storeLE16(&b[11], 512);  // bytes per sector
  storeLE16(&b[14], 1);    // reserved sectors
  b[16] = 2;               // FATs
  storeLE16(&b[19], 16);   // sectors in the volume
  b[510] = 0x55;
  b[511] = 0xAA;
  putStorage(b, 16 * 512, 1024, false);
  PageZeroLocation where;
  ASSERT_EQ(find(b, where), 0);
  // The volume covers 16 sectors of 512 bytes, 8192 bytes in all, or 8 pages.
  EXPECT_EQ(where.startOffset, 8u);
}

TEST_F(FindPageZeroTest, AnythingElseIsNoStorage) {
  PageZeroLocation where;
  EXPECT_EQ(find(std::vector<uint8_t>(1024, 0), where), vrInvalidStorageFile);
  // An empty file gets the same answer as one without a storage, not a read error.
  EXPECT_EQ(find(std::vector<uint8_t>(), where), vrInvalidStorageFile);
  std::vector<uint8_t> garbage(4096);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 31 + 1);
  EXPECT_EQ(find(garbage, where), vrInvalidStorageFile);
  // A boot record whose first partition starts at sector 0 makes no progress.
  std::vector<uint8_t> mbr(2048, 0);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  EXPECT_EQ(find(mbr, where), vrInvalidStorageFile);
  // A map word that is no page size.
  std::vector<uint8_t> b;
  putStorage(b, 0, 1024, false);
  storeLE16(&b[0], 17);
  EXPECT_EQ(find(b, where), vrInvalidStorageFile);
}

TEST_F(FindPageZeroTest, PageZeroOffPageBoundaryIsCorrupt) {
  std::vector<uint8_t> b(512, 0);
  storeLE32(&b[454], 3);  // 1536 bytes in: not a multiple of 1024
  b[510] = 0x55;
  b[511] = 0xAA;
  putStorage(b, 3 * 512, 1024, false);
  PageZeroLocation where;
  // The start offset is kept in whole pages and cannot express one and a half of them, so the
  // search fails although page 0 was recognised.
  EXPECT_EQ(find(b, where), vrStorageCorrupted);
}

}  // namespace
}  // namespace mv
