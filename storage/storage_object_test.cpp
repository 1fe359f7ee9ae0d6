/*
 * Exercises adding, resizing, moving, deleting and copying an object's records, against a storage
 * file in a temporary directory. A test first calls format(), which creates the storage and one
 * object whose header page is written by hand; record changes then run inside a transaction that
 * the object has joined. Results are read back through the record functions and, in several tests,
 * as raw page bytes after reopen() has closed the file and attached a new object to the same
 * header page. The expected numbers follow from the page layout: records start at byte 36, and a
 * record's length field counts its 12-byte header.
 */
#include "storage/storage_object.h"

#include <gtest/gtest.h>

#include "storage/byte_order.h"
#include "storage/page_format.h"
#include "storage/page_store.h"
#include "storage/result_codes.h"
#include "storage/storage_lifecycle.h"
#include "storage/storage_test_util.h"
#include "storage/storage_transaction.h"

namespace mv {
namespace {

class ObjectTest : public ::testing::Test {
protected:
  // Declared before ctx, so the context is destroyed while the directory still exists.
  test::TempDir dir;
  std::u16string name = dir.name("s.mrv");
  std::unique_ptr<StorageContext> ctx = CreateStorageContext();
  uint32_t pageSize = 1024;
  uint32_t id = 0, firstPage = 0;
  StorageObject* object = nullptr;

  void format(bool transactions = false) {
    ASSERT_EQ(SetStorageUseTransactions(*ctx, transactions), 0);
    ASSERT_EQ(FormatStorageFile(*ctx, name, u"", true, pageSize, u""), 0);
    makeObject();
  }
  // A file object with its first header page and entry-information record.
  void makeObject() {
    // id and firstPage outlive the object: reopen() needs both to attach a new one to the same
    // pages.
    ASSERT_EQ(NextStorageObjectId(*ctx, id), 0);
    StorageTransaction* t = nullptr;
    ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
    PageCacheEntry* e = nullptr;
    ASSERT_EQ(NewStoragePage(*ctx, ptObjectHeader, e, t), 0);
    uint8_t* d = e->data();
    storeLE32(d + phPrevious, 1);
    storeLE32(d + phOwner, id);
    storeLE32(d + phExtra, 1);
    // 84 bytes in use is the 36-byte page header plus one 48-byte record; byte 38 is that record's
    // length field, two bytes into it. The two values must agree, or a walk over the records would
    // not end at the used bytes.
    storeLE16(d + ohInUse, 84);
    storeLE16(d + 38, 48);
    // Taken while the page is still pinned; e must not be used after the release.
    firstPage = e->page;
    int32_t rc = 0;
    ReleaseStoragePage(*ctx, e, rc);
    ASSERT_EQ(CommitStorageTransaction(*ctx, t), 0);
    attach();
  }
  void attach() {
    // The object hangs below the root without a directory entry, which the record functions tested
    // here do not need. It comes back locked, so the lock is let go before the tests use it.
    object = CreateStorageObject(*ctx, ctx->rootObject, nullptr, id, firstPage);
    ASSERT_NE(object, nullptr);
    UnlockStorageObject(*object);
  }
  void reopen() {
    // The object points into the context and its open storage, so it goes before the file is
    // closed.
    FreeStorageObject(object);
    ASSERT_EQ(CloseStorageFile(*ctx), 0);
    ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
    attach();
  }
  // Adds one record in a transaction of its own and hands back the result code, so tests can also
  // expect a failure. page receives the header page the record landed in.
  int32_t add(uint16_t kind, uint32_t length, uint8_t fill, uint32_t* page = nullptr) {
    std::vector<uint8_t> data(length, fill);
    uint32_t at = 0;
    int32_t rc = BeginObjectTransaction(*object);
    if (rc == 0) rc = AddObjectRecord(*object, kind, data.data(), length, nullptr, at);
    if (rc == 0) rc = CommitObjectTransaction(*object);
    else RollbackObjectTransaction(*object);
    if (page) *page = at;
    return rc;
  }
  std::vector<uint8_t> read(uint16_t kind) {
    std::vector<uint8_t> data;
    EXPECT_EQ(ReadObjectRecord(*object, kind, 0, data), 0);
    return data;
  }
  // Cuts a page out of the host file by its number, counted from 0, bypassing the page cache.
  // Tests call reopen() first, so that the changes have reached the file.
  std::vector<uint8_t> page(uint32_t number) {
    auto b = test::readBytes(dir.file("s.mrv"));
    return std::vector<uint8_t>(b.begin() + number * pageSize, b.begin() + (number + 1) * pageSize);
  }
  void TearDown() override { FreeStorageObject(object); }
};

TEST_F(ObjectTest, ARecordThatFillsThePageExactlyFitsAndOneByteMoreDoesNot) {
  format();
  uint32_t at = 0;
  // 84 bytes are used already and the record header takes 12, which leaves 928 for data: 84 + 12 +
  // 928 = 1024.
  ASSERT_EQ(add(0x8001, 1024 - 84 - 12, 0xAB, &at), 0);
  EXPECT_EQ(at, firstPage);
  ASSERT_EQ(add(0x8002, 1, 0xCD, &at), 0);
  EXPECT_NE(at, firstPage);  // a second header page
  reopen();
  auto first = page(firstPage), second = page(at);
  EXPECT_EQ(loadLE16(&first[ohInUse]), 1024);
  EXPECT_EQ(loadLE32(&first[phNext]), at);
  EXPECT_EQ(loadLE16(&second[0]), ptObjectHeader);
  EXPECT_EQ(loadLE32(&second[phPrevious]), firstPage);
  EXPECT_EQ(loadLE32(&second[phOwner]), id);
  EXPECT_EQ(loadLE32(&second[phPosition]), 1u);
  EXPECT_EQ(loadLE32(&second[phExtra]), 1u);
  // The new page holds its 36-byte header and one record of 12 + 1 bytes.
  EXPECT_EQ(loadLE16(&second[ohInUse]), 36 + 13);
  EXPECT_EQ(read(0x8001), std::vector<uint8_t>(928, 0xAB));
  EXPECT_EQ(read(0x8002), std::vector<uint8_t>(1, 0xCD));
}

// The limit is that of an empty header page: 1024 - 36 - 12 = 976. The first page has 84 bytes in
// use, so the 976-byte record goes to a second page and fills it. A kind may occur once per
// object, hence the last add is refused wherever there is room.
TEST_F(ObjectTest, LargestRecordIsPageMinus48Bytes) {
  format();
  EXPECT_EQ(MaxRecordData(*ctx), 976u);
  EXPECT_EQ(add(0x8001, 977, 1), vrInvalidParameter);
  ASSERT_EQ(add(0x8001, 976, 2), 0);
  EXPECT_EQ(read(0x8001).size(), 976u);
  EXPECT_EQ(add(0x8001, 1, 3), vrTagExists);
}

TEST_F(ObjectTest, WritingReplacesAndResizesARecord) {
  format();
  ASSERT_EQ(add(0x8001, 10, 1), 0);
  ASSERT_EQ(add(0x8002, 10, 2), 0);
  // Grows, shrinks, empties and grows again, so the record after it has to shift both ways; 0x8002
  // is read each round to show that it survived the shift.
  for (uint32_t length : {40u, 4u, 0u, 300u}) {
    std::vector<uint8_t> data(length, uint8_t(length));
    uint32_t hint = 0;
    ASSERT_EQ(BeginObjectTransaction(*object), 0);
    ASSERT_EQ(WriteObjectRecord(*object, 0x8001, data.data(), length, nullptr, hint), 0);
    ASSERT_EQ(CommitObjectTransaction(*object), 0);
    EXPECT_EQ(read(0x8001), data);
    EXPECT_EQ(read(0x8002), std::vector<uint8_t>(10, 2));
  }
  reopen();
  // The fill byte is the length cut to 8 bits: 300 - 256 = 44.
  EXPECT_EQ(read(0x8001), std::vector<uint8_t>(300, 44));
  auto p = page(firstPage);
  // The entry information ends at 84, 0x8002 takes 12 + 10 and 0x8001 takes 12 + 300, so 418 bytes
  // are in use. The bytes behind them must be zero, with no remains of earlier, longer states.
  EXPECT_EQ(loadLE16(&p[ohInUse]), 84 + 22 + 312);
  for (uint32_t i = 84 + 22 + 312; i < 1024; ++i) ASSERT_EQ(p[i], 0) << i;
}

TEST_F(ObjectTest, MovableRecordGoesOutOfLineToMakeRoom) {
  format();
  ASSERT_EQ(add(rkFileData, 500, 0x11), 0);
  // The file data record leaves 84 + 512 = 596 bytes in use, and 512 more would not fit in 1024.
  // Moving the data out leaves just its 12-byte header, so the page ends at 96 + 512 = 608.
  ASSERT_EQ(add(0x8001, 500, 0x22), 0);
  reopen();
  auto p = page(firstPage);
  EXPECT_EQ(loadLE32(&p[phNext]), 0u);  // the tag stayed in the first page
  RecordPosition at;
  ASSERT_EQ(FindObjectRecord(*object, rkFileData, 0, true, nullptr, at), 0);
  // An out-of-line record is a bare header: its length is 12 and bytes 8 to 11 hold the page where
  // the data went.
  EXPECT_EQ(loadLE16(at.record() + 2), 12);
  uint32_t dataPage = loadLE32(at.record() + 8);
  int32_t rc = 0;
  // Finding the record pinned its page; the pin is given back here.
  ReleaseRecord(*ctx, at, rc);
  auto d = page(dataPage);
  EXPECT_EQ(loadLE16(&d[0]), ptFileData);
  EXPECT_EQ(loadLE32(&d[phPrevious]), firstPage);
  EXPECT_EQ(loadLE32(&d[phOwner]), id);
  EXPECT_EQ(loadLE16(&d[28]), rkFileData);
  EXPECT_EQ(loadLE16(&d[30]), 500);  // low bits of the data record's value
  EXPECT_EQ(d[32], 0x11);
  EXPECT_EQ(d[32 + 499], 0x11);
  EXPECT_EQ(d[32 + 500], 0);
  EXPECT_EQ(MoveRecordOutOfLine(*object, rkEntryTable, nullptr), vrTagNotFound);
}

TEST_F(ObjectTest, HeaderChainGrowsInOrder) {
  format();
  for (uint16_t tag = 0; tag < 6; ++tag) ASSERT_EQ(add(uint16_t(0x8000 + tag), 400, uint8_t(tag)), 0);
  reopen();
  // The first page is position 0 and its previous field holds the 1 that makeObject() wrote; later
  // pages name the page before them.
  uint32_t number = firstPage, position = 0, previous = 1;
  while (number != 0) {
    auto p = page(number);
    EXPECT_EQ(loadLE32(&p[phPosition]), position++);
    EXPECT_EQ(loadLE32(&p[phPrevious]), previous);
    previous = number;
    number = loadLE32(&p[phNext]);
  }
  EXPECT_EQ(position, 3u);  // two 412-byte records per page
  for (uint16_t tag = 0; tag < 6; ++tag) EXPECT_EQ(read(uint16_t(0x8000 + tag)), std::vector<uint8_t>(400, uint8_t(tag)));
}

TEST_F(ObjectTest, DeletingAndMissingRecords) {
  format();
  ASSERT_EQ(add(0x8001, 8, 1), 0);
  ASSERT_EQ(add(0x8002, 8, 2), 0);
  ASSERT_EQ(BeginObjectTransaction(*object), 0);
  // The object is already in a transaction, and a second one is refused rather than nested.
  EXPECT_EQ(BeginObjectTransaction(*object), vrSharingViolation);
  ASSERT_EQ(DeleteObjectRecord(*object, 0x8001, 0, true, nullptr), 0);
  EXPECT_EQ(DeleteObjectRecord(*object, 0x8001, 0, true, nullptr), vrTagNotFound);
  // With mustExist false, deleting a record that is not there counts as success.
  EXPECT_EQ(DeleteObjectRecord(*object, 0x8001, 0, false, nullptr), 0);
  ASSERT_EQ(CommitObjectTransaction(*object), 0);
  std::vector<uint8_t> data;
  EXPECT_EQ(ReadObjectRecord(*object, 0x8001, 0, data), vrTagNotFound);
  EXPECT_EQ(read(0x8002), std::vector<uint8_t>(8, 2));
}

TEST_F(ObjectTest, CompressionRecordIsCopiedUnlessTheObjectHasOne) {
  format();
  StorageObject& root = *ctx->rootObject;
  uint8_t setting[12] = {3, 0, 0, 0, 6, 0, 0, 0, 16, 0, 0, 0};
  uint32_t at = 0;
  ASSERT_EQ(BeginObjectTransaction(*object), 0);
  ASSERT_EQ(CopyCompressionRecords(*object, root, nullptr), 0);  // the root has none
  std::vector<uint8_t> data;
  EXPECT_EQ(ReadObjectRecord(*object, rkCompression, 0, data), vrTagNotFound);
  // The root has not joined the transaction, so it is passed explicitly; the copy below passes
  // null and uses the object's own.
  ASSERT_EQ(AddObjectRecord(root, rkCompression, setting, 12, object->transaction, at), 0);
  ASSERT_EQ(CopyCompressionRecords(*object, root, nullptr), 0);
  EXPECT_EQ(read(rkCompression), std::vector<uint8_t>(setting, setting + 12));
  setting[0] = 4;
  ASSERT_EQ(WriteObjectRecord(root, rkCompression, setting, 12, object->transaction, at), 0);
  ASSERT_EQ(CopyCompressionRecords(*object, root, nullptr), 0);  // keeps its own
  EXPECT_EQ(read(rkCompression)[0], 3);
  ASSERT_EQ(CommitObjectTransaction(*object), 0);
}

TEST_F(ObjectTest, TimesFollowTheMask) {
  format();
  ASSERT_EQ(BeginObjectTransaction(*object), 0);
  ASSERT_EQ(SetObjectTimes(*object, tmCreation | tmLastAccess | tmModification, 1.5, 2.5, 3.5, nullptr), 0);
  ASSERT_EQ(CommitObjectTransaction(*object), 0);
  double c = -1, a = -1, m = -1;
  // Only the last access time is asked for, so the other two outputs must keep their -1.
  ASSERT_EQ(GetObjectTimes(*object, tmLastAccess, &c, &a, &m), 0);
  EXPECT_EQ(c, -1);
  EXPECT_EQ(a, 2.5);
  EXPECT_EQ(m, -1);
  ASSERT_EQ(BeginObjectTransaction(*object), 0);
  ASSERT_EQ(TouchObjectTimes(*object, nullptr), 0);
  ASSERT_EQ(CommitObjectTransaction(*object), 0);
  reopen();
  ASSERT_EQ(GetObjectTimes(*object, 7, &c, &a, &m), 0);
  EXPECT_EQ(c, 1.5);
  // Touching sets last access and modification to the same moment and leaves the creation time at
  // 1.5.
  EXPECT_EQ(a, m);
  EXPECT_NEAR(m, ctx->lastChange, 1.0);
}

TEST_F(ObjectTest, RolledBackRecordLeavesNoTrace) {
  format(true);
  ASSERT_EQ(BeginObjectTransaction(*object), 0);
  uint32_t at = 0;
  std::vector<uint8_t> data(900, 5);
  // The record would take the first page to 84 + 12 + 900 = 996 bytes, so the rollback has to undo
  // a change inside an existing page.
  ASSERT_EQ(AddObjectRecord(*object, 0x8003, data.data(), 900, nullptr, at), 0);
  RollbackObjectTransaction(*object);
  EXPECT_EQ(object->transaction, nullptr);
  std::vector<uint8_t> back;
  EXPECT_EQ(ReadObjectRecord(*object, 0x8003, 0, back), vrTagNotFound);
  reopen();
  EXPECT_EQ(ReadObjectRecord(*object, 0x8003, 0, back), vrTagNotFound);
  EXPECT_EQ(loadLE32(&page(firstPage)[phNext]), 0u);
}

TEST_F(ObjectTest, ARecordRunningPastTheUsedBytesIsCorruption) {
  format();
  ASSERT_EQ(add(0x8001, 8, 1), 0);
  FreeStorageObject(object);
  // Cleared so that TearDown() cannot free it a second time if an assertion below ends the test
  // early.
  object = nullptr;
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  auto b = test::readBytes(dir.file("s.mrv"));
  // Overwrites the record's length, really 20, with 400. The record would then end at 484, inside
  // the page but past the 104 bytes in use, so the used bytes are the bound that matters.
  storeLE16(&b[firstPage * pageSize + 84 + 2], 400);
  test::writeBytes(dir.file("s.mrv"), b);
  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
  attach();
  std::vector<uint8_t> data;
  EXPECT_EQ(ReadObjectRecord(*object, 0x8001, 0, data), vrStorageCorrupted);
  bool corrupted = false;
  ASSERT_EQ(GetStorageCorrupted(*ctx, &corrupted), 0);
  EXPECT_TRUE(corrupted);
}

class BigPageObjectTest : public ObjectTest {
protected:
  // Runs before the test body, so format() already sees the larger page size.
  void SetUp() override { pageSize = 65536; }
};

// The bytes-in-use field is 16 bits wide: a full 65536-byte header page
// stops at 65535 bytes.
TEST_F(BigPageObjectTest, UsedBytesNeverReachThePageSize) {
  format();
  EXPECT_EQ(MaxRecordData(*ctx), 65487u);
  EXPECT_EQ(add(0x8001, 65488, 1), vrInvalidParameter);
  // The first page is filled to 84 + 12 + 65439 = 65535, and the next record fills an empty page
  // to 36 + 12 + 65487 = 65535.
  ASSERT_EQ(add(0x8001, 65535 - 84 - 12, 7), 0);
  uint32_t at = 0;
  ASSERT_EQ(add(0x8002, 65487, 8, &at), 0);
  EXPECT_NE(at, firstPage);
  reopen();
  EXPECT_EQ(loadLE16(&page(firstPage)[ohInUse]), 65535);
  EXPECT_EQ(loadLE16(&page(at)[ohInUse]), 65535);
  EXPECT_EQ(read(0x8001).size(), 65535u - 96);
  EXPECT_EQ(read(0x8002), std::vector<uint8_t>(65487, 8));
}

}  // namespace
}  // namespace mv
