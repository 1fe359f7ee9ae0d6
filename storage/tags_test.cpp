/*
 * Tests tags, attributes and symbolic links against a storage held in memory, with pages of 1024
 * bytes. Expected values come from that page size, such as 976 bytes for the largest tag. Where a
 * result must have reached the storage file, a test calls reopen() and reads again; reopen(true)
 * checks that writing is refused.
 */
#include "storage/tags.h"

#include <gtest/gtest.h>

#include "storage/tree_test_util.h"

namespace mv {
namespace {

// Gives each test a fresh storage with the file /f, which holds the 7 bytes "content".
class TagsTest : public test::TreeFixture {
protected:
  void SetUp() override {
    format();
    ASSERT_EQ(mkfile(u"/f", "content"), 0);
  }
  uint32_t headerPages(const std::u16string& path) {
    StorageObject* o = peek(path);
    uint32_t n = 0;
    // Follows the next-page field from the object's first header page until it is 0. The increment
    // runs before p is replaced, once for each page visited, so an object with one header page
    // gives 1.
    for (uint32_t p = o->firstHeaderPage; p; ++n) p = loadLE32(page(p).data() + phNext);
    return n;
  }
};

TEST_F(TagsTest, TagIdsAndSizesHaveBounds) {
  const uint8_t data[1000] = {};
  // Pairs on both sides of each limit: ids just outside and just inside the range, then lengths
  // 976 and 977, the last that fits and the first that does not.
  struct Case {
    uint16_t tag;
    uint32_t length;
    int32_t expected;
  } cases[] = {{0x7FFF, 1, vrInvalidParameter}, {0xD000, 1, vrInvalidParameter}, {0x8000, 1, 0},
               {0xCFFF, 1, 0},                  {0x9000, 976, 0},                 {0x9001, 977, vrInvalidParameter}};
  for (const Case& c : cases) EXPECT_EQ(SetFileTag(*ctx, u"/f", c.tag, data, c.length), c.expected) << c.tag;
  bool exists = false;
  uint32_t length = 0;
  EXPECT_EQ(GetFileTagSize(*ctx, u"/f", 0x7FFF, &exists, &length), vrInvalidParameter);
  EXPECT_EQ(GetFileTagSize(*ctx, u"/f", 0x8000, nullptr, &length), vrInvalidParameter);
  EXPECT_EQ(GetFileTagSize(*ctx, u"/f", 0x8000, &exists, nullptr), vrInvalidParameter);
  EXPECT_EQ(DeleteFileTag(*ctx, u"/f", 0xD000), vrInvalidParameter);
}

TEST_F(TagsTest, TagsAreSetReplacedReadAndDeleted) {
  const std::string shortValue = "text/html", longValue(300, 'L');
  ASSERT_EQ(SetFileTag(*ctx, u"/f", 0x8001, shortValue.data(), uint32_t(shortValue.size())), 0);
  ASSERT_EQ(SetFileTag(*ctx, u"/f", 0x8002, "", 0), 0);
  // Replaces a value of 9 bytes with one of 300, so the record has to grow and not just be
  // overwritten in place.
  ASSERT_EQ(SetFileTag(*ctx, u"/f", 0x8001, longValue.data(), uint32_t(longValue.size())), 0);
  bool exists = false;
  uint32_t length = 0;
  ASSERT_EQ(GetFileTagSize(*ctx, u"/f", 0x8001, &exists, &length), 0);
  EXPECT_TRUE(exists);
  EXPECT_EQ(length, 300u);
  // An empty tag and an absent tag both report length 0; only exists tells them apart.
  ASSERT_EQ(GetFileTagSize(*ctx, u"/f", 0x8002, &exists, &length), 0);
  EXPECT_TRUE(exists);
  EXPECT_EQ(length, 0u);
  ASSERT_EQ(GetFileTagSize(*ctx, u"/f", 0x8003, &exists, &length), 0);
  EXPECT_FALSE(exists);

  // One byte short of the value. The failed call leaves 300 in length, and the second read passes
  // that on as the size of the enlarged buffer.
  std::string buffer(299, '\0');
  length = 299;
  EXPECT_EQ(GetFileTag(*ctx, u"/f", 0x8001, buffer.data(), length), vrBufferTooSmall);
  EXPECT_EQ(length, 300u);
  buffer.resize(300);
  ASSERT_EQ(GetFileTag(*ctx, u"/f", 0x8001, buffer.data(), length), 0);
  EXPECT_EQ(buffer, longValue);
  length = 0;
  EXPECT_EQ(GetFileTag(*ctx, u"/f", 0x8003, nullptr, length), vrTagNotFound);
  EXPECT_EQ(DeleteFileTag(*ctx, u"/f", 0x8003), vrTagNotFound);
  ASSERT_EQ(DeleteFileTag(*ctx, u"/f", 0x8001), 0);
  EXPECT_EQ(GetFileTag(*ctx, u"/f", 0x8001, nullptr, length), vrTagNotFound);

  // 0x8002 was set before the reopen, so finding it shows that even an empty tag is kept in the
  // file.
  reopen();
  ASSERT_EQ(GetFileTagSize(*ctx, u"/f", 0x8002, &exists, &length), 0);
  EXPECT_TRUE(exists);
  reopen(true);
  EXPECT_EQ(SetFileTag(*ctx, u"/f", 0x8001, "x", 1), vrReadOnlyStorage);
  EXPECT_EQ(DeleteFileTag(*ctx, u"/f", 0x8002), vrReadOnlyStorage);
}

TEST_F(TagsTest, ALargestTagOnAFullHeaderPageGrowsTheChain) {
  std::string nearlyAll(900, 'n');
  // 900 bytes still fit beside the other records of the first header page. 976 more cannot, so the
  // chain must go from one page to two.
  ASSERT_EQ(SetFileTag(*ctx, u"/f", 0x8000, nearlyAll.data(), uint32_t(nearlyAll.size())), 0);
  EXPECT_EQ(headerPages(u"/f"), 1u);
  std::string largest(976, 'x');
  ASSERT_EQ(SetFileTag(*ctx, u"/f", 0x8001, largest.data(), uint32_t(largest.size())), 0);
  EXPECT_EQ(headerPages(u"/f"), 2u);
  reopen();
  std::string back(976, '\0');
  uint32_t length = 976;
  ASSERT_EQ(GetFileTag(*ctx, u"/f", 0x8001, back.data(), length), 0);
  EXPECT_EQ(back, largest);
}

TEST_F(TagsTest, TagsFollowLinksToTheirFile) {
  ASSERT_EQ(CreateSymbolicLink(*ctx, u"/l", u"/f"), 0);
  // Set through the link, read through the file's own path: the tag must have gone to /f.
  ASSERT_EQ(SetFileTag(*ctx, u"/l", 0x8100, "v", 1), 0);
  bool exists = false;
  uint32_t length = 0;
  ASSERT_EQ(GetFileTagSize(*ctx, u"/f", 0x8100, &exists, &length), 0);
  EXPECT_TRUE(exists);
}

TEST_F(TagsTest, AttributesKeepTheEngineBits) {
  uint32_t attributes = 0;
  ASSERT_EQ(GetFileAttributes(*ctx, u"/f", attributes), 0);
  EXPECT_EQ(attributes, faFile);
  ASSERT_EQ(SetFileAttributes(*ctx, u"/f", faFile | faReadOnly | faHidden), 0);
  ASSERT_EQ(GetFileAttributes(*ctx, u"/f", attributes), 0);
  EXPECT_EQ(attributes, faFile | faReadOnly | faHidden);
  // Three ways to touch an engine bit: swap file for directory, add 0x2000, and clear the
  // directory bit of /d.
  EXPECT_EQ(SetFileAttributes(*ctx, u"/f", faDirectory), vrInvalidParameter);
  EXPECT_EQ(SetFileAttributes(*ctx, u"/f", faFile | 0x2000), vrInvalidParameter);
  ASSERT_EQ(mkdir(u"/d"), 0);
  EXPECT_EQ(SetFileAttributes(*ctx, u"/d", 0), vrInvalidParameter);

  StorageObject* o = nullptr;
  ASSERT_EQ(ResolvePath(*ctx, u"/f", o, true, nullptr), 0);
  FileHandle* h = nullptr;
  // /f still carries faReadOnly from above, so opening it for writing must be refused.
  EXPECT_EQ(OpenObjectHandle(*o, nullptr, u"/f", true, true, false, false, 0, nullptr, 0, h), vrAccessDenied);
  ReleaseObjectChain(*ctx, o, true);

  reopen();
  ASSERT_EQ(GetFileAttributes(*ctx, u"/f", attributes), 0);
  EXPECT_EQ(attributes, faFile | faReadOnly | faHidden);
  reopen(true);
  EXPECT_EQ(SetFileAttributes(*ctx, u"/f", faFile), vrReadOnlyStorage);
}

TEST_F(TagsTest, LinkDestinationsAreStoredAsUnitsAndReadBack) {
  const std::u16string destination = test::repeat(u'd', 100);
  ASSERT_EQ(CreateSymbolicLink(*ctx, u"/l", destination), 0);
  StorageObject* link = peek(u"/l");
  uint64_t size = 0;
  {
    // GetObjectSize is called under the object's lock, as ReadLinkDestination does. The block ends
    // before the later calls take that lock themselves.
    std::lock_guard<StorageMutex> g(link->lock);
    ASSERT_EQ(GetObjectSize(*link, size), 0);
  }
  EXPECT_EQ(size, 200u);
  EXPECT_EQ(link->dataKind, rkLinkData);

  char16_t buffer[101] = {};
  // 100 bytes are offered and (100 + 1) * 2 = 202 are needed. buffer has 101 units, which is
  // exactly enough once its full size is passed.
  uint32_t bytes = 100;
  EXPECT_EQ(GetSymbolicLinkDestination(*ctx, u"/l", buffer, bytes), vrBufferTooSmall);
  EXPECT_EQ(bytes, 202u);
  reopen();
  bytes = sizeof buffer;
  ASSERT_EQ(GetSymbolicLinkDestination(*ctx, u"/l", buffer, bytes), 0);
  EXPECT_EQ(std::u16string(buffer), destination);
  EXPECT_EQ(GetSymbolicLinkDestination(*ctx, u"/f", buffer, bytes), vrNotSymbolicLink);

  // Pointed elsewhere, with a shorter destination; a file name is refused.
  ASSERT_EQ(CreateSymbolicLink(*ctx, u"/l", u"/f"), 0);
  // bytes was overwritten with the size of the earlier destination, so the true size of the buffer
  // is set again before the call.
  bytes = sizeof buffer;
  ASSERT_EQ(GetSymbolicLinkDestination(*ctx, u"/l", buffer, bytes), 0);
  EXPECT_EQ(std::u16string(buffer), u"/f");
  EXPECT_EQ(bytes, 6u);
  EXPECT_EQ(CreateSymbolicLink(*ctx, u"/f", u"/x"), vrAlreadyExists);
  uint32_t attributes = 0;
  ASSERT_EQ(GetFileAttributes(*ctx, u"/l", attributes), 0);
  EXPECT_EQ(attributes, faSymbolicLink);
}

TEST_F(TagsTest, LongLinkDestinationsGoToLinkPages) {
  // 1501 units make 3002 bytes, more than a page of 1024 can hold, so the destination cannot stay
  // in the header page.
  const std::u16string destination = u"/" + test::repeat(u'p', 1500);
  ASSERT_EQ(CreateSymbolicLink(*ctx, u"/l", destination), 0);
  reopen();
  std::vector<char16_t> buffer(2000);
  uint32_t bytes = uint32_t(buffer.size() * 2);
  ASSERT_EQ(GetSymbolicLinkDestination(*ctx, u"/l", buffer.data(), bytes), 0);
  EXPECT_EQ(std::u16string(buffer.data()), destination);
  RecordPosition at;
  StorageObject* link = peek(u"/l");
  ASSERT_EQ(FindObjectRecord(*link, rkLinkData, 0, true, nullptr, at), 0);
  // The field must be read before ReleaseRecord gives up the page. For a destination this long it
  // is a page number, and that page must have the link data type.
  uint32_t first = loadLE32(at.record() + 8);
  int32_t rc = 0;
  ReleaseRecord(*ctx, at, rc);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(pageType(first), ptLinkData);
}

}  // namespace
}  // namespace mv
