/*
 * Formats, opens, checks and closes small storages through the public functions, then judges them
 * mostly by the raw bytes of the file on disk. With pages of 1024 bytes, page 0 at offset 0 is the
 * page map, page 1 at 1024 the storage header and page 2 at 2048 the root's header page, and the
 * literal offsets build on that. Tests damage a file by closing the storage, patching the bytes
 * read back and writing them out before the next open. The later fixture adds a journal file
 * beside a storage marked as not closed.
 */
#include "storage/storage_lifecycle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "storage/byte_order.h"
#include "storage/host_services.h"
#include "storage/page_format.h"
#include "storage/page_store.h"
#include "storage/result_codes.h"
#include "storage/storage_test_util.h"
#include "storage/storage_transaction.h"

namespace mv {
namespace {

using test::readBytes;
using test::writeBytes;

class LifecycleTest : public ::testing::Test {
public:
  test::TempDir dir;
  std::unique_ptr<StorageContext> ctx = CreateStorageContext();
  std::u16string name = dir.name("s.mrv");

  // The context must have no storage open here, since the transaction setting is refused while one
  // is. A failed ASSERT leaves only this helper, so the calling test would run on.
  void format(bool transactions, std::u16string_view logo = u"Site") {
    ASSERT_EQ(SetStorageUseTransactions(*ctx, transactions), 0);
    ASSERT_EQ(FormatStorageFile(*ctx, name, u"", true, 1024, logo), 0);
  }
  // Reads from disk at each call, so a test sees what has really been written, even while the
  // storage is still open.
  std::vector<uint8_t> file() { return readBytes(dir.file("s.mrv")); }
};

TEST_F(LifecycleTest, FormatWithoutTransactionsGivesThreePages) {
  format(false);
  auto b = file();
  ASSERT_EQ(b.size(), 3072u);
  // The map has one 16-bit entry for each page, so page n has its entry at offset 2n: offsets 0, 2
  // and 4 are pages 0, 1 and 2. The entry of page 2 is 32, the same value that page starts with.
  EXPECT_EQ(loadLE16(&b[0]), 10);
  EXPECT_EQ(loadLE16(&b[2]), 0x574E);
  EXPECT_EQ(loadLE16(&b[4]), 32);
  // Entries from page 3 on are zero because the file has no such pages.
  for (size_t i = 6; i < 1024; ++i) ASSERT_EQ(b[i], 0) << i;
  const uint8_t* h = &b[1024];
  EXPECT_EQ(loadLE16(h + 12), 0);
  EXPECT_EQ(ReadLogo(h), u"Site");
  EXPECT_EQ(loadLE32(h + 244), 2u);
  EXPECT_EQ(loadLE32(h + 248), 0u);
  const uint8_t* root = &b[2048];
  EXPECT_EQ(loadLE16(root), 32);
  // Records start at offset 36, so 84 bytes in use means 48 bytes of records. The encryption test
  // appends its record at exactly this end.
  EXPECT_EQ(loadLE16(root + 32), 84);
  double created = loadLEDouble(root + 36 + 16);
  // A day counts as 1.0 in these times, so the tolerance of 1/1440 is one minute.
  EXPECT_NEAR(created, CurrentUtcDateTime(), 1.0 / 1440);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  auto after = file();
  EXPECT_EQ(after, b);  // a clean close of an untouched storage changes nothing
}

TEST_F(LifecycleTest, FormatWithTransactionsKeepsTheIndexPageWhileOpen) {
  format(true);
  auto open = file();
  // The fourth page is the index page. The header names it at offset 248, and both its page type
  // and its map entry read 0xFFFF while the storage is open.
  ASSERT_EQ(open.size(), 4096u);
  EXPECT_EQ(loadLE16(&open[1024 + 12]), 1);
  EXPECT_EQ(loadLE32(&open[1024 + 248]), 3u);
  EXPECT_EQ(loadLE16(&open[3072]), 0xFFFF);
  EXPECT_EQ(loadLE16(&open[6]), 0xFFFF);  // map entry of page 3
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  auto closed = file();
  // Closing frees the index page in the map and in the page itself but does not shorten the file,
  // so it still has four pages.
  ASSERT_EQ(closed.size(), 4096u);
  EXPECT_EQ(loadLE16(&closed[1024 + 12]), 0);
  EXPECT_EQ(loadLE32(&closed[1024 + 248]), 0u);
  EXPECT_EQ(loadLE16(&closed[3072]), 0);
  EXPECT_EQ(loadLE16(&closed[6]), 0);
}

TEST_F(LifecycleTest, OpenAndCheckReportWhatFormatWrote) {
  format(false, u"My logo");
  uint32_t id = ctx->headerU32(hoStorageId);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  StorageFileInfo info;
  ASSERT_EQ(CheckStorageFile(*ctx, name, 0, info), 0);
  EXPECT_EQ(info.pageSize, 1024u);
  EXPECT_EQ(info.logo, u"My logo");
  EXPECT_EQ(info.storageId, id);
  EXPECT_FALSE(info.corrupted);
  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
  uint32_t pageSize = 0;
  std::u16string logo;
  ASSERT_EQ(GetStorageLogo(*ctx, pageSize, logo), 0);
  EXPECT_EQ(pageSize, 1024u);
  EXPECT_EQ(logo, u"My logo");
  EXPECT_EQ(ctx->headerU32(hoStorageId), id);
}

TEST_F(LifecycleTest, ZeroFileIsNoStorageAndStaysUnchanged) {
  // The failed open has to leave both the context closed and the file byte for byte as it was.
  std::vector<uint8_t> zeros(1024, 0);
  writeBytes(dir.file("s.mrv"), zeros);
  EXPECT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), vrInvalidStorageFile);
  EXPECT_FALSE(ctx->open);
  StorageFileInfo info;
  EXPECT_EQ(CheckStorageFile(*ctx, name, 0, info), vrInvalidStorageFile);
  EXPECT_EQ(file(), zeros);
}

TEST_F(LifecycleTest, PageOneMustBeTheHeaderForTheCheck) {
  format(false);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  auto b = file();
  // This is offset 4 of page 1, the place where the replay test finds a page's own number. A 7
  // there is enough for the check to refuse the file.
  storeLE32(&b[1024 + 4], 7);
  writeBytes(dir.file("s.mrv"), b);
  StorageFileInfo info;
  EXPECT_EQ(CheckStorageFile(*ctx, name, 0, info), vrInvalidStorageFile);
}

TEST_F(LifecycleTest, MissingFileGivesTheSystemCode) {
  // Failures of the file system come back as plain errno values, next to the storage's own codes.
  // Format does not create the missing folder "no" either.
  EXPECT_EQ(OpenStorageFile(*ctx, dir.name("none.mrv"), u"", false, 0), ENOENT);
  EXPECT_EQ(FormatStorageFile(*ctx, dir.name("no/dir.mrv"), u"", true, 1024, u""), ENOENT);
  EXPECT_EQ(FormatStorageFile(*ctx, name, u"", true, 1000, u""), vrInvalidPageSize);
}

TEST_F(LifecycleTest, FormatWithoutOverwriteRefusesAnExistingFile) {
  writeBytes(dir.file("s.mrv"), {1, 2, 3});
  // The false is the overwrite argument, so the existing three bytes must survive.
  EXPECT_EQ(FormatStorageFile(*ctx, name, u"", false, 1024, u""), EEXIST);
  EXPECT_EQ(file(), (std::vector<uint8_t>{1, 2, 3}));
}

// A storage left open with transactions (its flag still set), copied aside.
std::vector<uint8_t> crashedImage(LifecycleTest& t) {
  // The copy has to be taken while the storage is open, because closing clears the flag and frees
  // the index page. Callers close the context first and write the image back afterwards; the other
  // way round the close would work on the restored file.
  t.format(true);
  auto image = t.file();
  EXPECT_EQ(loadLE16(&image[1024 + 12]), 1);
  return image;
}

TEST_F(LifecycleTest, ReadOnlyOpenOfAFlaggedFileChangesNothing) {
  auto image = crashedImage(*this);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  writeBytes(dir.file("s.mrv"), image);
  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", true, 0), 0);
  bool readOnly = false;
  ASSERT_EQ(GetStorageReadOnly(*ctx, readOnly), 0);
  EXPECT_TRUE(readOnly);
  uint32_t id = 0;
  // With the storage opened read-only, the calls that would change the header are refused with the
  // same code.
  EXPECT_EQ(NextStorageObjectId(*ctx, id), vrReadOnlyStorage);
  EXPECT_EQ(SetStorageLogo(*ctx, u"x"), vrReadOnlyStorage);
  EXPECT_EQ(SetStoragePageLimit(*ctx, 100), vrReadOnlyStorage);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  // The flag is still set and the index page still in place: a read-only open does no recovery,
  // and neither does the check that follows.
  EXPECT_EQ(file(), image);
  StorageFileInfo info;
  ASSERT_EQ(CheckStorageFile(*ctx, name, 0, info), 0);
  EXPECT_EQ(file(), image);
}

TEST_F(LifecycleTest, WritableOpenRecoversAFlaggedFile) {
  auto image = crashedImage(*this);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  writeBytes(dir.file("s.mrv"), image);
  // With transactions on, an open storage has its flag set and an index page in use, as the format
  // test shows. Turning them off lets the zeros below speak for the recovery alone.
  ASSERT_EQ(SetStorageUseTransactions(*ctx, false), 0);
  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
  // Read before any close, so the recovery must have been done by the open itself.
  auto b = file();
  EXPECT_EQ(loadLE16(&b[1024 + 12]), 0);
  EXPECT_EQ(loadLE32(&b[1024 + 248]), 0u);
  EXPECT_EQ(loadLE16(&b[6]), 0);  // the old index page is free again
}

TEST_F(LifecycleTest, SettersAreRefusedWhileOpen) {
  format(false);
  EXPECT_EQ(SetStoragePathSeparator(*ctx, u'\\'), vrStorageActive);
  EXPECT_EQ(SetStorageUseTransactions(*ctx, true), vrStorageActive);
  EXPECT_EQ(SetStorageUseAccessTime(*ctx, true), vrStorageActive);
  EXPECT_EQ(SetStorageFileSystem(*ctx, nullptr), vrStorageActive);
  // Case sensitivity is the one setting here that may change while a storage is open.
  SetStorageCaseSensitive(*ctx, false);
  EXPECT_FALSE(ctx->CaseSensitive);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  EXPECT_EQ(SetStoragePathSeparator(*ctx, u'\\'), 0);
  uint32_t pageSize = 0;
  std::u16string logo;
  EXPECT_EQ(GetStorageLogo(*ctx, pageSize, logo), vrStorageNotActive);
  uint32_t id = 0;
  EXPECT_EQ(NextStorageObjectId(*ctx, id), vrStorageNotActive);
}

TEST_F(LifecycleTest, LogoOf62CharactersIsKeptAndLongerIsCut) {
  format(false);
  std::u16string exact(62, u'a'), longer(70, u'b');
  ASSERT_EQ(SetStorageLogo(*ctx, exact), 0);
  uint32_t pageSize = 0;
  std::u16string logo;
  ASSERT_EQ(GetStorageLogo(*ctx, pageSize, logo), 0);
  EXPECT_EQ(logo, exact);
  // The 70 characters are accepted without an error and cut to 62. Reading the logo through the
  // check after the close shows that the cut form is what reached the file.
  ASSERT_EQ(SetStorageLogo(*ctx, longer), 0);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  StorageFileInfo info;
  ASSERT_EQ(CheckStorageFile(*ctx, name, 0, info), 0);
  EXPECT_EQ(info.logo, std::u16string(62, u'b'));
}

TEST_F(LifecycleTest, ObjectIdsAndSizes) {
  format(false);
  uint32_t id = 0;
  ASSERT_EQ(NextStorageObjectId(*ctx, id), 0);
  // The root object has id 1, so the first id given out is 2.
  EXPECT_EQ(id, 2u);
  ASSERT_EQ(NextStorageObjectId(*ctx, id), 0);
  EXPECT_EQ(id, 3u);
  // Offset 152 of the header holds the last id given out, and it is on disk before the storage is
  // closed.
  EXPECT_EQ(loadLE32(&file()[1024 + 152]), 3u);
  // The flag here and the limit below start with values the calls must replace, so a call that
  // left them alone would fail the test.
  bool fixed = true;
  uint64_t total = 0, free = 0;
  ASSERT_EQ(GetStorageSizes(*ctx, fixed, total, &free), 0);
  EXPECT_FALSE(fixed);
  EXPECT_EQ(total, 3072u);
  EXPECT_EQ(free, 0u);
  uint32_t limit = 1;
  ASSERT_EQ(GetStoragePageLimit(*ctx, limit), 0);
  EXPECT_EQ(limit, 0u);
}

// Lengths read from the disk are checked before they are used.
TEST_F(LifecycleTest, OverlongLengthsInTheRootPageAreCorruption) {
  // Offsets count from the start of the file, so each one lies in page 2. For example, a record at
  // 36 with size 2000 would end at 2036, far past the 84 bytes in use.
  struct Case {
    uint32_t offset;
    uint16_t value;
  } cases[] = {
      {2048 + 32, 2000},      // bytes in use beyond the page
      {2048 + 32, 20},        // fewer than the page header itself
      {2048 + 36 + 2, 2000},  // a record past the bytes in use
      {2048 + 36 + 2, 4},     // a record smaller than its own header
  };
  for (const Case& c : cases) {
    // Each round needs a fresh storage, as the previous one was damaged and marked corrupted.
    // Formatting again also relies on the failed open having left the context closed.
    format(false);
    ASSERT_EQ(CloseStorageFile(*ctx), 0);
    auto b = file();
    storeLE16(&b[c.offset], c.value);
    writeBytes(dir.file("s.mrv"), b);
    EXPECT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), vrStorageCorrupted);
    EXPECT_FALSE(ctx->open);
    // Bit 0 at header offset 244 is the corruption mark. The open writes it to the file although
    // it fails.
    EXPECT_EQ(loadLE32(&file()[1024 + 244]) & 1, 1u) << c.offset << " " << c.value;
  }
}

TEST_F(LifecycleTest, EncryptionRecordDecidesThePassword) {
  format(false);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  auto b = file();
  uint8_t* root = &b[2048];
  // Adds a record by hand behind the existing 84 bytes: a 12-byte header and 36 bytes of data, 132
  // bytes in use altogether. The header holds the kind at 84, the size at 86 and the data length
  // at 88; the data starts at 96 with the encryption algorithm.
  storeLE16(root + 32, 84 + 12 + 36);
  storeLE16(root + 84, 7);
  storeLE16(root + 86, 12 + 36);
  storeLE32(root + 88, 36);
  storeLE32(root + 96, ecAES256_HMAC256);
  writeBytes(dir.file("s.mrv"), b);
  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", true, 0), 0);
  // The open succeeds even so; whether the password fits is reported separately in the context.
  EXPECT_EQ(ctx->passwordAccepted, 0);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  // The pointer still leads into the same buffer, so only the algorithm changes between the two
  // opens.
  storeLE32(root + 96, ecNoEncryption);
  writeBytes(dir.file("s.mrv"), b);
  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", true, 0), 0);
  EXPECT_NE(ctx->passwordAccepted, 0);
}

TEST_F(LifecycleTest, SmallestAndLargestPageSizesFormatAndOpen) {
  for (uint32_t pageSize : {256u, 65536u}) {
    ASSERT_EQ(FormatStorageFile(*ctx, name, u"", true, pageSize, u"big"), 0);
    ASSERT_EQ(CloseStorageFile(*ctx), 0);
    // This test leaves the transaction setting at its default, so it allows for the index page,
    // which stays in the file after the close.
    EXPECT_EQ(file().size(), (ctx->UseTransactions ? 4u : 3u) * pageSize);
    ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
    uint32_t size = 0;
    std::u16string logo;
    ASSERT_EQ(GetStorageLogo(*ctx, size, logo), 0);
    EXPECT_EQ(size, pageSize);
    EXPECT_EQ(logo, u"big");
    ASSERT_EQ(CloseStorageFile(*ctx), 0);
  }
  // One size below the smallest, one that is no power of two and one above the largest.
  for (uint32_t pageSize : {128u, 1000u, 131072u})
    EXPECT_EQ(FormatStorageFile(*ctx, name, u"", true, pageSize, u""), vrInvalidPageSize);
}

// A storage behind a boot record: every page lies 64 pages further in.
TEST_F(LifecycleTest, StorageBehindABootRecordOpensAtItsOffset) {
  format(false, u"inside");
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  auto storage = file();
  // 128 sectors of 512 bytes are 65536 bytes, which is 64 pages of 1024.
  std::vector<uint8_t> image(128 * 512, 0);
  // In a master boot record the first partition entry starts at byte 446 and has its first sector
  // number 8 bytes in, at 454. The two bytes at 510 are the boot signature.
  storeLE32(&image[454], 128);
  image[510] = 0x55;
  image[511] = 0xAA;
  image.insert(image.end(), storage.begin(), storage.end());
  writeBytes(dir.file("s.mrv"), image);
  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
  // The offset is counted in pages, and the page count covers the storage only, not the 64 pages
  // before it.
  EXPECT_EQ(ctx->startOffset, 64u);
  EXPECT_EQ(ctx->pageCount, 3u);
  uint32_t id = 0;
  ASSERT_EQ(NextStorageObjectId(*ctx, id), 0);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  auto after = file();
  // Transactions are off, so opening adds no index page and the size stays the same.
  ASSERT_EQ(after.size(), image.size());
  EXPECT_EQ(loadLE32(&after[64 * 1024 + 1024 + 152]), 2u);
  // Had a page been written without the offset, it would have landed in these first 64 KiB.
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 64 * 1024, after.begin()));
  StorageFileInfo info;
  ASSERT_EQ(CheckStorageFile(*ctx, name, 0, info), 0);
  EXPECT_EQ(info.logo, u"inside");
}

// ---------------------------------------------------------------- older journal file

class OldJournalTest : public LifecycleTest {
protected:
  uint32_t dataPage = 0;
  // Builds a storage with one committed file data page for the journal to free, then patches the
  // header so that the next open finds a storage that was never closed.
  void SetUp() override {
    format(false);
    StorageTransaction* t = nullptr;
    ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
    PageCacheEntry* e = nullptr;
    ASSERT_EQ(NewStoragePage(*ctx, ptFileData, e, t), 0);
    dataPage = e->page;
    int32_t rc = 0;
    ReleaseStoragePage(*ctx, e, rc);
    ASSERT_EQ(CommitStorageTransaction(*ctx, t), 0);
    ASSERT_EQ(CloseStorageFile(*ctx), 0);
    auto b = file();
    storeLE16(&b[1024 + 12], 1);  // not closed
    storeLE32(&b[1024 + 244], 0);
    writeBytes(dir.file("s.mrv"), b);
  }
  // Slot 0 commits id 5; slot 1 a new image of the root page; slot 2 frees
  // the data page; slot 3 ends the journal.
  std::vector<uint8_t> journal() {
    // Each slot is as large as a page. The id in slot 0 has to match the 5 at offset 8 of the
    // later slots for them to count as committed.
    std::vector<uint8_t> j(4 * 1024, 0);
    storeLE32(&j[4], 5);
    auto image = file();
    auto root = std::vector<uint8_t>(image.begin() + 2048, image.begin() + 3072);
    storeLE32(&root[8], 5);
    // Offset 100 lies past the 84 bytes that format puts in use on the root page, so the marker
    // shows the replay without disturbing a record.
    storeLE32(&root[100], 0xBEEF);
    std::copy(root.begin(), root.end(), j.begin() + 1024);
    storeLE16(&j[2048], ptOldJournalFree);
    storeLE32(&j[2048 + 4], 1);
    storeLE32(&j[2048 + 8], 5);
    storeLE32(&j[2048 + 12], dataPage);
    return j;
  }
};

TEST_F(OldJournalTest, CommittedSlotsAreReplayedAndTheFileDeleted) {
  writeBytes(dir.file("s.log"), journal());
  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
  auto b = file();
  EXPECT_EQ(loadLE32(&b[2048 + 100]), 0xBEEFu);
  // The journal's id 5 is not carried over into the storage; the field is zero after the replay.
  EXPECT_EQ(loadLE32(&b[2048 + 8]), 0u);
  // A freed page has type 0 but keeps its own number at offset 4.
  EXPECT_EQ(loadLE16(&b[dataPage * 1024]), 0);
  EXPECT_EQ(loadLE32(&b[dataPage * 1024 + 4]), dataPage);
  EXPECT_EQ(loadLE16(&b[dataPage * 2]), 0);  // its map entry
  EXPECT_EQ(loadLE16(&b[1024 + 12]), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("s.log")));
}

TEST_F(OldJournalTest, UncommittedSlotsAreNotReplayed) {
  auto j = journal();
  // Slot 0 now commits id 6 while the other slots still carry 5, so nothing commits them.
  storeLE32(&j[4], 6);
  writeBytes(dir.file("s.log"), j);
  auto before = file();
  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
  auto b = file();
  EXPECT_EQ(loadLE32(&b[2048 + 100]), loadLE32(&before[2048 + 100]));
  EXPECT_EQ(loadLE16(&b[dataPage * 1024]), ptFileData);
}

TEST_F(OldJournalTest, AJournalThatDoesNotParseIsLeftAlone) {
  std::vector<std::vector<uint8_t>> bad;
  auto ragged = journal();
  ragged.resize(ragged.size() - 100);  // not a multiple of the page size
  bad.push_back(ragged);
  auto outOfRange = journal();
  storeLE32(&outOfRange[2048 + 12], 5000);  // names a page beyond the storage
  bad.push_back(outOfRange);
  bad.push_back({});
  for (auto& j : bad) {
    writeBytes(dir.file("s.log"), j);
    auto before = file();
    ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
    ASSERT_EQ(CloseStorageFile(*ctx), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.file("s.log")));
    EXPECT_EQ(readBytes(dir.file("s.log")), j);
    EXPECT_EQ(loadLE16(&file()[dataPage * 1024]), ptFileData);
    auto b = file();
    // The close has cleared the flag, so it is set again to give the next journal a storage that
    // was not closed.
    storeLE16(&b[1024 + 12], 1);
    writeBytes(dir.file("s.mrv"), b);
  }
}

TEST_F(OldJournalTest, NoJournalIsCreatedAndFoldersWithDotsAreNotTouched) {
  auto j = journal();
  std::filesystem::create_directory(dir.file("u.v"));
  // The file name has no dot but its folder has one. Cutting the whole path at its last dot would
  // turn "u.v/store" into "u.log", so that file is put there as bait and must stay as it is.
  std::filesystem::rename(dir.file("s.mrv"), dir.file("u.v/store"));
  writeBytes(dir.file("u.log"), j);
  ASSERT_EQ(OpenStorageFile(*ctx, dir.name("u.v/store"), u"", false, 0), 0);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.file("u.log")));
  EXPECT_EQ(readBytes(dir.file("u.log")), j);
  EXPECT_FALSE(std::filesystem::exists(dir.file("u.v/store.log")));
}

}  // namespace
}  // namespace mv
