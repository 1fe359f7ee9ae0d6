/*
 * Tests searches against a real storage tree built by the fixture. Most cases compare the names
 * that the fixture's list gives for a mask, filter and flags; the others drive FindFirst, FindNext
 * and FindClose by hand to look at the record and at the state of the search between calls.
 */
#include "storage/search.h"

#include <gtest/gtest.h>

#include "storage/tags.h"
#include "storage/tree_test_util.h"

namespace mv {
namespace {

using Names = std::vector<std::u16string>;

class SearchTest : public test::TreeFixture {};

// The dot entries count as directories, so the faFile filter drops them even with sfDotEntries
// set.
TEST_F(SearchTest, EmptyDirectoriesGiveNothingOrTheDotEntries) {
  ASSERT_EQ(mkdir(u"/d"), 0);
  EXPECT_EQ(list(u"/d/*"), Names{});
  EXPECT_EQ(list(u"/d/*", 0xFFFF, 7 | sfDotEntries), (Names{u".", u".."}));
  EXPECT_EQ(list(u"/d/*", faFile, 7 | sfDotEntries), Names{});
  EXPECT_EQ(list(u"/*", 0xFFFF, 7 | sfDotEntries), (Names{u"d"}));  // none in the root
  TVaultSearchRec rec;
  EXPECT_EQ(FindFirst(*ctx, rec, u"/missing/*", 0xFFFF, 7), vrPathNotFound);
  EXPECT_EQ(rec.search, nullptr);
}

TEST_F(SearchTest, ResultsComeInFullNameOrder) {
  // Four names share these 22 leading characters, so their order depends on what follows. The mask
  // with ? takes one more character: it finds the stem with b and with z, but neither the bare
  // stem nor the one with aa.
  const std::u16string stem = test::repeat(u'k', 22);
  const Names made = {u"b", stem + u"z", u"A", stem + u"b", stem, u"c.txt", stem + u"aa", u"\u00E4"};
  for (auto& n : made) ASSERT_EQ(mkfile(u"/" + n), 0);
  const Names expected = {u"A", u"b", u"c.txt", stem, stem + u"aa", stem + u"b", stem + u"z", u"\u00E4"};
  EXPECT_EQ(list(u"/*"), expected);
  reopen();
  EXPECT_EQ(list(u"/*"), expected);
  EXPECT_EQ(list(u"/*.TXT"), Names{u"c.txt"});
  EXPECT_EQ(list(u"/" + stem + u"?"), (Names{stem + u"b", stem + u"z"}));
}

TEST_F(SearchTest, AttributeFilterAndHiddenEntries) {
  ASSERT_EQ(mkdir(u"/dir"), 0);
  ASSERT_EQ(mkfile(u"/file"), 0);
  ASSERT_EQ(mkfile(u"/hidden"), 0);
  ASSERT_EQ(SetFileAttributes(*ctx, u"/hidden", faFile | faHidden), 0);
  EXPECT_EQ(list(u"/*", faFile), Names{u"file"});
  EXPECT_EQ(list(u"/*", faDirectory), Names{u"dir"});
  // This filter includes the hidden bit, and the hidden file is still left out.
  EXPECT_EQ(list(u"/*", 0xFFFFFFFF), (Names{u"dir", u"file"}));
  EXPECT_EQ(list(u"/hidden"), Names{});
}

TEST_F(SearchTest, AnExactNameFindsOneEntryThenNoMore) {
  ASSERT_EQ(mkfile(u"/One", "12345"), 0);
  ASSERT_EQ(mkfile(u"/two"), 0);
  TVaultSearchRec rec;
  ASSERT_EQ(FindFirst(*ctx, rec, u"/one", 0xFFFF, 7), 0);
  EXPECT_EQ(rec.name, u"One");
  EXPECT_EQ(rec.fullPath, u"/One");
  EXPECT_EQ(rec.size, 5u);
  EXPECT_GT(rec.modificationTime, 40000.0);
  EXPECT_EQ(FindNext(*ctx, rec), vrNoMoreFiles);
  EXPECT_EQ(rec.search, nullptr);
  EXPECT_EQ(FindNext(*ctx, rec), vrNoMoreFiles);
  FindClose(*ctx, rec);
  EXPECT_EQ(FindFirst(*ctx, rec, u"/three", 0xFFFF, 7), vrNoMoreFiles);
}

TEST_F(SearchTest, RecordsCarryPathsTimesAndSizesOnlyWhenAsked) {
  ASSERT_EQ(mkdir(u"/d"), 0);
  ASSERT_EQ(mkfile(u"/d/f", std::string(2000, 'x')), 0);
  TVaultSearchRec rec;
  ASSERT_EQ(FindFirst(*ctx, rec, u"d\\*", faFile, sfFullPath | sfSize), 0);
  // The directory part keeps the separator the caller typed and gains a leading slash.
  EXPECT_EQ(rec.fullPath, u"/d\\f");
  EXPECT_EQ(rec.size, 2000u);
  FindClose(*ctx, rec);
  ASSERT_EQ(FindFirst(*ctx, rec, u"/d/*", faFile, 0), 0);
  EXPECT_TRUE(rec.fullPath.empty());
  EXPECT_EQ(rec.size, 0u);
  EXPECT_EQ(rec.creationTime, 0.0);
  FindClose(*ctx, rec);
  ASSERT_EQ(FindFirst(*ctx, rec, u"/d/*", faDirectory, sfDotEntries | sfTimes), 0);
  EXPECT_EQ(rec.name, u".");
  EXPECT_GT(rec.creationTime, 40000.0);
  FindClose(*ctx, rec);
  EXPECT_EQ(rec.search, nullptr);
}

// After a, the search remembers b at index 1. With b deleted, the lookup of its name leads to c.
// Adding 0 then shifts d from index 2 to 3, where it is found by name again, and dd is reported
// because it sorts behind the position.
TEST_F(SearchTest, ChangesDuringASearchAreFollowed) {
  for (auto n : {u"/a", u"/b", u"/c", u"/d", u"/e"}) ASSERT_EQ(mkfile(n), 0);
  TVaultSearchRec rec;
  ASSERT_EQ(FindFirst(*ctx, rec, u"/*", 0xFFFF, 7), 0);
  EXPECT_EQ(rec.name, u"a");
  ASSERT_EQ(DeleteObjectByPath(*ctx, u"/b"), 0);  // the next one
  ASSERT_EQ(FindNext(*ctx, rec), 0);
  EXPECT_EQ(rec.name, u"c");
  ASSERT_EQ(mkfile(u"/0"), 0);  // before the position: not reported
  ASSERT_EQ(mkfile(u"/dd"), 0);
  ASSERT_EQ(FindNext(*ctx, rec), 0);
  EXPECT_EQ(rec.name, u"d");
  ASSERT_EQ(FindNext(*ctx, rec), 0);
  EXPECT_EQ(rec.name, u"dd");
  ASSERT_EQ(FindNext(*ctx, rec), 0);
  EXPECT_EQ(rec.name, u"e");
  EXPECT_EQ(FindNext(*ctx, rec), vrNoMoreFiles);
}

TEST_F(SearchTest, ClosingTheStorageEndsRunningSearches) {
  ASSERT_EQ(mkfile(u"/a"), 0);
  ASSERT_EQ(mkfile(u"/b"), 0);
  TVaultSearchRec rec;
  ASSERT_EQ(FindFirst(*ctx, rec, u"/*", 0xFFFF, 7), 0);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  // The close released the directory but not the search object, so the record can still be asked
  // and must still be closed.
  EXPECT_EQ(FindNext(*ctx, rec), vrFileClosed);
  FindClose(*ctx, rec);
  EXPECT_EQ(rec.search, nullptr);
  ASSERT_EQ(OpenStorageFile(*ctx, fileName, u"", false, 0), 0);
}

TEST_F(SearchTest, SearchesFollowLinksOnTheWay) {
  ASSERT_EQ(mkdir(u"/real"), 0);
  ASSERT_EQ(mkfile(u"/real/x"), 0);
  ASSERT_EQ(CreateSymbolicLink(*ctx, u"/l", u"/real"), 0);
  EXPECT_EQ(list(u"/l/*"), Names{u"x"});
  // Listed itself, the link is an entry with its own attribute; as part of a path it leads to the
  // destination.
  EXPECT_EQ(list(u"/*", faSymbolicLink), Names{u"l"});
}

}  // namespace
}  // namespace mv
