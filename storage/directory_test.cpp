/*
 * Exercises directory entries from two sides: through paths, as a caller would use them, and
 * through the bytes of table and name pages, where the layout matters. The tests share the
 * fixture's storage context and count its used pages before and after a change to find pages
 * leaked or freed too early. Reopening makes the following lookups work from what was stored;
 * object pointers taken earlier are not used after it. Tests that call the directory functions
 * directly begin a transaction, lock and join the objects, change them, commit or roll back, and
 * then release what they hold. Later groups cover both byte orders, damaged or inline entry
 * tables, and the journal.
 */
#include "storage/directory.h"

#include <gtest/gtest.h>

#include "storage/byte_order.h"
#include "storage/tags.h"
#include "storage/tree_test_util.h"

namespace mv {
namespace {

using test::repeat;

class DirectoryTest : public test::TreeFixture {
protected:
  // A failed begin is reported with EXPECT and not ASSERT, since gtest's ASSERT macros return
  // without a value and so need a void function.
  StorageTransaction* begin() {
    StorageTransaction* t = nullptr;
    EXPECT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
    return t;
  }
  int32_t rename(const std::u16string& path, const std::u16string& name, int32_t* pagesChanged = nullptr) {
    return test::renameEntry(*ctx, path, name, pagesChanged);
  }
  // Reads the units from the entry's bytes and not from the loaded item, so it shows the letter
  // case that was written. The result stops at 22 units, as the rest of a longer name is in name
  // pages.
  std::u16string storedName(const std::u16string& path) {
    auto entry = entryOf(path);
    uint32_t length = loadLE32(entry.data() + deNameLength);
    std::u16string name;
    for (uint32_t i = 0; i < std::min(length, 22u); ++i) name.push_back(char16_t(loadLE16(entry.data() + deName + 2 * i)));
    return name;
  }
};

TEST_F(DirectoryTest, NamesOf22UnitsStayInTheEntryAndLongerOnesUseNamePages) {
  const std::u16string n22 = repeat(u'a', 22), n23 = repeat(u'b', 23);
  ASSERT_EQ(mkfile(u"/" + n22), 0);
  // Counted after the first file, because that one also gives the root its entry table. The second
  // file then adds just its own pages.
  uint32_t before = usedPages();
  ASSERT_EQ(mkfile(u"/" + n23), 0);
  EXPECT_EQ(usedPages(), before + 2);  // header page and one name page

  auto e22 = entryOf(u"/" + n22);
  EXPECT_EQ(loadLE32(e22.data() + deNameLength), 22u);
  EXPECT_EQ(loadLE32(e22.data() + deFirstNamePage), 0u);
  auto e23 = entryOf(u"/" + n23);
  EXPECT_EQ(loadLE32(e23.data() + deNameLength), 23u);
  uint32_t namePage = loadLE32(e23.data() + deFirstNamePage);
  ASSERT_NE(namePage, 0u);
  EXPECT_EQ(pageType(namePage), ptNamePage);
  auto p = page(namePage);
  EXPECT_EQ(loadLE32(p.data() + phNext), 0u);
  EXPECT_EQ(loadLE32(p.data() + phOwner), loadLE32(e23.data() + deObjectId));
  // The first name page points back to the table page that holds the entry; a second one would
  // point back to the first name page.
  EXPECT_EQ(loadLE32(p.data() + phPrevious), ctx->rootObject->tablePages[0]);
  // Name pages start with the 23rd unit, right after the 32-byte page header. The unit after it is
  // zero because the name ends there.
  EXPECT_EQ(loadLE16(p.data() + 32), u'b');
  EXPECT_EQ(loadLE16(p.data() + 34), 0);

  reopen();
  EXPECT_TRUE(exists(u"/" + n23));
  EXPECT_TRUE(exists(u"/" + n22));
  // The first 22 units match the stored name, so the inline part cannot decide this lookup. It
  // takes the full name to tell 23 units from 24.
  EXPECT_FALSE(exists(u"/" + repeat(u'b', 24)));
}

// A table page has (1024 - 32) / 64 = 15 whole slots. f0 to f14 fill the first page, and f15 must
// get a second page linked to it in both directions.
TEST_F(DirectoryTest, EntryTablesGrowByAPageForTheSixteenthChild) {
  ASSERT_EQ(mkdir(u"/d"), 0);
  ASSERT_EQ(mkfile(u"/d/f0"), 0);
  // The pointer is used through the following creations, which is possible because the storage is
  // not reopened until the checks on it are done.
  StorageObject* d = peek(u"/d");
  ASSERT_EQ(d->tablePages.size(), 1u);
  EXPECT_EQ(d->freeSlots.size(), 14u);  // E - 1 with E = 15
  for (int i = 1; i < 15; ++i) ASSERT_EQ(mkfile(u"/d/f" + utf8ToUtf16(std::to_string(i))), 0);
  EXPECT_EQ(d->tablePages.size(), 1u);
  EXPECT_TRUE(d->freeSlots.empty());
  ASSERT_EQ(mkfile(u"/d/f15"), 0);
  ASSERT_EQ(d->tablePages.size(), 2u);
  auto first = page(d->tablePages[0]), second = page(d->tablePages[1]);
  EXPECT_EQ(loadLE16(second.data()), ptEntryTable);
  EXPECT_EQ(loadLE32(first.data() + phNext), d->tablePages[1]);
  EXPECT_EQ(loadLE32(second.data() + phPrevious), d->tablePages[0]);
  EXPECT_EQ(loadLE32(second.data() + phOwner), d->id);
  EXPECT_EQ(loadLE32(second.data() + phPosition), 1u);
  EXPECT_EQ(loadLE16(second.data() + phExtra), 1u);
  // The sixteenth child takes the first slot of the new page, straight after the page header.
  EXPECT_EQ(loadLE32(second.data() + 32 + deObjectId), peek(u"/d/f15")->id);

  reopen();
  EXPECT_EQ(list(u"/d/*").size(), 16u);
}

TEST_F(DirectoryTest, ADeletedChildsSlotIsReused) {
  for (auto name : {u"/a", u"/b", u"/c"}) ASSERT_EQ(mkfile(name), 0);
  // The number is kept and not the item, since the item belongs to an entry that is about to be
  // deleted.
  uint32_t slot = peek(u"/b")->entry->entryIndex;
  uint32_t pages = usedPages();
  ASSERT_EQ(DeleteObjectByPath(*ctx, u"/b"), 0);
  // The header page of /b is freed, but the table page stays, as /a and /c still have their
  // entries in it.
  EXPECT_EQ(usedPages(), pages - 1);
  EXPECT_FALSE(exists(u"/b"));
  auto entry = entryOf(u"/a");
  ASSERT_EQ(mkfile(u"/e"), 0);
  EXPECT_EQ(peek(u"/e")->entry->entryIndex, slot);
  reopen();
  EXPECT_EQ(list(u"/*"), (std::vector<std::u16string>{u"a", u"c", u"e"}));
}

TEST_F(DirectoryTest, RenameToOtherLetterCaseIsWrittenWithoutCaseSensitivity) {
  ASSERT_EQ(mkfile(u"/abc"), 0);
  ASSERT_EQ(mkfile(u"/abd"), 0);
  // Without case sensitivity the new name matches the entry being renamed. That match must neither
  // count as a collision nor let the rename end without writing.
  ASSERT_EQ(rename(u"/abc", u"ABC"), 0);
  EXPECT_EQ(storedName(u"/abc"), u"ABC");
  // Here the match is another entry, now stored as "ABC", so the rename is refused and "abd" keeps
  // its name.
  EXPECT_EQ(rename(u"/abd", u"aBc"), vrAlreadyExists);
  reopen();
  EXPECT_EQ(list(u"/*"), (std::vector<std::u16string>{u"ABC", u"abd"}));
}

class CaseSensitiveDirectoryTest : public DirectoryTest {
protected:
  void SetUp() override {
    // Set before format(), so that the storage is created with case sensitivity and not switched
    // to it later.
    caseSensitive = true;
    format();
  }
};

TEST_F(CaseSensitiveDirectoryTest, RenameToTheSameNameChangesNothing) {
  ASSERT_EQ(mkfile(u"/abc"), 0);
  // Starts at -1, so a rename that leaves the count unset cannot pass for one that changed no
  // pages.
  int32_t changed = -1;
  ASSERT_EQ(rename(u"/abc", u"abc", &changed), 0);
  EXPECT_EQ(changed, 0);
  // With case sensitivity "ABC" is a different name, so this one has to write pages, and "abc"
  // becomes free for the new file below.
  ASSERT_EQ(rename(u"/abc", u"ABC", &changed), 0);
  EXPECT_GT(changed, 0);
  ASSERT_EQ(mkfile(u"/abc"), 0);  // a name of its own now
  EXPECT_EQ(list(u"/*"), (std::vector<std::u16string>{u"ABC", u"abc"}));
}

TEST_F(DirectoryTest, RenamesGrowAndShrinkTheNamePageChain) {
  ASSERT_EQ(mkfile(u"/x"), 0);
  const uint32_t base = usedPages();
  // 528 units: 22 stay in the entry, 496 fill the first name page and 10 go to the second.
  const std::u16string longName = repeat(u'n', 22 + 496 + 10);  // two name pages of 496 units
  ASSERT_EQ(rename(u"/x", longName), 0);
  EXPECT_EQ(usedPages(), base + 2);
  auto entry = entryOf(u"/" + longName);
  uint32_t first = loadLE32(entry.data() + deFirstNamePage);
  auto p1 = page(first);
  uint32_t second = loadLE32(p1.data() + phNext);
  auto p2 = page(second);
  EXPECT_EQ(loadLE32(p2.data() + phPrevious), first);
  EXPECT_EQ(loadLE32(p2.data() + phPosition), 1u);
  EXPECT_EQ(loadLE32(p2.data() + phNext), 0u);

  // After reopening, the shrinking renames must find the old chain through the stored entry and
  // cannot rely on what the first rename left in memory.
  reopen();
  ASSERT_TRUE(exists(u"/" + longName));
  // 30 units leave 8 for a name page, so one of the two pages must be freed. The rename to "y"
  // then frees the other.
  const std::u16string shorter = repeat(u'm', 30);
  ASSERT_EQ(rename(u"/" + longName, shorter), 0);
  EXPECT_EQ(usedPages(), base + 1);
  ASSERT_EQ(rename(u"/" + shorter, u"y"), 0);
  EXPECT_EQ(usedPages(), base);
  reopen();
  EXPECT_EQ(list(u"/*"), (std::vector<std::u16string>{u"y"}));
}

TEST_F(DirectoryTest, NamesSharingTheirFirst22UnitsAreOrderedAndFoundAfterReopening) {
  const std::u16string stem = repeat(u's', 22);
  const std::vector<std::u16string> names = {stem + u"zz", stem, stem + u"a", stem + u"B", stem + u"ab"};
  // For the stem itself substr(22) starts at the end of the string, which is allowed and gives
  // empty content.
  for (auto& n : names) ASSERT_EQ(mkfile(u"/" + n, utf16ToUtf8(n.substr(22))), 0);
  // From here the inline parts of the five names are equal, so finding one and ordering them
  // depends on the full names being loaded from name pages.
  reopen();
  for (auto& n : names) {
    StorageObject* o = peek(u"/" + n);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->entry->name, n);
  }
  EXPECT_EQ(peek(u"/" + stem + u"b")->entry->name, stem + u"B");  // differs only in case
  EXPECT_FALSE(exists(u"/" + stem + u"c"));
  EXPECT_EQ(mkfile(u"/" + stem + u"b"), vrAlreadyExists);
  reopen();
  // Letter case is ignored in the order too: "B" stands between "ab" and "zz", whereas by plain
  // unit values it would come before "a".
  EXPECT_EQ(list(u"/*"), (std::vector<std::u16string>{stem, stem + u"a", stem + u"ab", stem + u"B", stem + u"zz"}));
}

struct Collision {
  std::u16string first, second;
  bool collide;
};

// Each pair gets a directory of its own, so a name left by one case cannot collide with another.
// The last pair shows that a single unit is not expanded into two for the comparison.
TEST_F(DirectoryTest, NamesCollideByTheUnicode32Table) {
  const Collision cases[] = {
      {u"\u00C4\u00D6\u00DC", u"\u00E4\u00F6\u00FC", true}, {u"\uFF21", u"\uFF41", true},
      {u"\u0130", u"i", true},                             {u"\u1E9E", u"\u00DF", false},
      {u"\u2183", u"\u2184", false},                       {u"\u00DF", u"ss", false},
  };
  int n = 0;
  for (const Collision& c : cases) {
    std::u16string d = u"/d" + utf8ToUtf16(std::to_string(n++));
    ASSERT_EQ(mkdir(d), 0);
    ASSERT_EQ(mkfile(d + u"/" + c.first), 0);
    // n has already been raised for the directory name, so the message shows 1 for the first case.
    EXPECT_EQ(mkfile(d + u"/" + c.second), c.collide ? vrAlreadyExists : 0) << n;
    // True for both outcomes: on a collision the lookup finds the first file under the second
    // name, otherwise it finds the second file itself.
    EXPECT_EQ(exists(d + u"/" + c.second), true);
  }
}

TEST_F(DirectoryTest, DeletingASubtreeFreesEveryPage) {
  // Taken while the root is still empty and has no entry table. That table outlives the subtree,
  // so the final count is two pages higher and not one.
  const uint32_t base = usedPages();
  ASSERT_EQ(mkdir(u"/a"), 0);
  ASSERT_EQ(mkdir(u"/a/b"), 0);
  ASSERT_EQ(mkfile(u"/a/b/c", std::string(3000, 'x')), 0);
  ASSERT_EQ(mkfile(u"/a/" + repeat(u'L', 40), "small"), 0);
  // With c, /a/b has 21 children, more than the 15 slots of a table page. The delete therefore has
  // to free a chain of table pages as well as file data and a name page.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(mkfile(u"/a/b/f" + utf8ToUtf16(std::to_string(i))), 0);
  ASSERT_EQ(mkfile(u"/keep"), 0);
  const uint32_t keep = usedPages() - base;

  StorageTransaction* t = begin();
  StorageObject* parent = nullptr;
  StorageObject* a = nullptr;
  ASSERT_EQ(ResolveParentAndChild(*ctx, u"/a", parent, a, t, true), 0);
  ASSERT_EQ(DeleteStorageObject(*a, t), 0);
  ASSERT_EQ(CommitStorageTransaction(*ctx, t), 0);
  // The deleted object waits in the pending list while someone holds it. Both references are given
  // up first, so that FreePendingObjects without force can free it.
  ReleaseStorageObject(*a);
  ReleaseObjectChain(*ctx, parent, true);
  FreePendingObjects(*ctx, false);

  EXPECT_FALSE(exists(u"/a"));
  EXPECT_EQ(usedPages(), base + 2);  // the root's entry table and /keep
  (void)keep;
  reopen();
  EXPECT_EQ(list(u"/*"), (std::vector<std::u16string>{u"keep"}));
  EXPECT_EQ(usedPages(), base + 2);
}

TEST_F(DirectoryTest, DeletingARefusedSubtreeChangesNothing) {
  ASSERT_EQ(mkdir(u"/a"), 0);
  ASSERT_EQ(mkfile(u"/a/f", "data"), 0);
  ASSERT_EQ(mkfile(u"/a/g", "more"), 0);
  // f stays referenced and its handle open until near the end of the test. This is what makes the
  // deletes below fail.
  StorageObject* f = nullptr;
  ASSERT_EQ(ResolvePath(*ctx, u"/a/f", f, true, nullptr), 0);
  FileHandle* h = nullptr;
  ASSERT_EQ(OpenObjectHandle(*f, nullptr, u"/a/f", true, true, false, false, 0, nullptr, 0, h), 0);
  UnlockStorageObject(*f);
  const uint32_t pages = usedPages();

  // Deleting by path refuses a directory with children before their handles matter.
  // DeleteStorageObject below does go into the subtree, and so meets the open file.
  EXPECT_EQ(DeleteObjectByPath(*ctx, u"/a"), vrDirectoryNotEmpty);
  StorageTransaction* t = begin();
  StorageObject* parent = nullptr;
  StorageObject* a = nullptr;
  ASSERT_EQ(ResolveParentAndChild(*ctx, u"/a", parent, a, t, true), 0);
  // g is not held by anyone and could be deleted, yet it must survive: the whole subtree is
  // checked before the first change.
  EXPECT_EQ(DeleteStorageObject(*a, t), vrSharingViolation);
  RollbackStorageTransaction(*ctx, t);
  ReleaseStorageObject(*a);
  ReleaseObjectChain(*ctx, parent, true);
  EXPECT_EQ(DeleteObjectByPath(*ctx, u"/a/f"), vrSharingViolation);

  // The handle still works and both files are there.
  char buffer[4] = {};
  uint32_t done = 0;
  EXPECT_EQ(ReadStorageFileData(*h, buffer, 4, done), 0);
  EXPECT_EQ(std::string(buffer, 4), "data");
  EXPECT_EQ(list(u"/a/*"), (std::vector<std::u16string>{u"f", u"g"}));
  EXPECT_EQ(usedPages(), pages);
  EXPECT_EQ(CloseFileHandle(*h, false), 0);
  FreeFileHandle(h);
  ReleaseObjectChain(*ctx, f, false);

  // Deleted from the files up, since deleting by path does not accept a directory that still has
  // children.
  EXPECT_EQ(DeleteObjectByPath(*ctx, u"/a/f"), 0);
  EXPECT_EQ(DeleteObjectByPath(*ctx, u"/a/g"), 0);
  EXPECT_EQ(DeleteObjectByPath(*ctx, u"/a"), 0);
  EXPECT_EQ(list(u"/*"), std::vector<std::u16string>{});
}

// Creates one entry and deletes another in the same transaction, so the rollback has to take one
// out of the name index and put one back.
TEST_F(DirectoryTest, ARolledBackTransactionLeavesTheDirectoryAsItWas) {
  ASSERT_EQ(mkfile(u"/old"), 0);
  const uint32_t pages = usedPages();
  StorageTransaction* t = begin();
  bool existed = false, committed = false;
  StorageObject* made = nullptr;
  StorageObject* parent = nullptr;
  ASSERT_EQ(CreateObjectByPath(*ctx, u"/new", faDirectory, true, existed, committed, made, parent, t), 0);
  StorageObject* old = nullptr;
  ASSERT_EQ(OpenChildObject(*parent, u"old", vrFileNotFound, old, t), 0);
  // The child has to belong to the transaction before it is deleted under it, so that the rollback
  // also reaches the child's own state.
  ASSERT_EQ(JoinObjectTransaction(*old, t), 0);
  ASSERT_EQ(DeleteStorageObject(*old, t), 0);
  // "new" has come in and "old" has gone, so the index already shows the uncommitted state to the
  // transaction's owner.
  EXPECT_EQ(parent->nameIndex.size(), 1u);
  RollbackStorageTransaction(*ctx, t);
  ReleaseStorageObject(*old);
  UnlockStorageObject(*parent);
  ReleaseObjectChain(*ctx, made, true);
  FreePendingObjects(*ctx, false);

  EXPECT_FALSE(exists(u"/new"));
  EXPECT_TRUE(exists(u"/old"));
  // The deleted object was kept in memory until the transaction ended, so the rollback could put
  // back the very same one. A freed and reloaded object would not be guaranteed this address.
  EXPECT_EQ(peek(u"/old"), old);  // the same object, back in its place
  EXPECT_EQ(usedPages(), pages);
  EXPECT_EQ(mkdir(u"/new"), 0);
  reopen();
  EXPECT_EQ(list(u"/*"), (std::vector<std::u16string>{u"new", u"old"}));
}

TEST_F(DirectoryTest, ARolledBackNewTreeLeavesNoTrace) {
  const uint32_t pages = usedPages();
  StorageTransaction* t = begin();
  bool existed = false, committed = false;
  StorageObject* made = nullptr;
  StorageObject* parent = nullptr;
  ASSERT_EQ(CreateObjectByPath(*ctx, u"/new", faDirectory, true, existed, committed, made, parent, t), 0);
  UnlockStorageObject(*parent);
  UnlockStorageObject(*made);  // the next walk locks from the root down
  StorageObject* inner = nullptr;
  StorageObject* newDir = nullptr;
  // The parent of this file exists only within the running transaction. With 30 units its name
  // also takes a name page, which the rollback must give back.
  ASSERT_EQ(CreateObjectByPath(*ctx, u"/new/" + repeat(u'x', 30), faFile, true, existed, committed, inner, newDir, t), 0);
  UnlockStorageObject(*newDir);
  ReleaseStorageObject(*inner);
  RollbackStorageTransaction(*ctx, t);
  // The object was unlocked earlier, and the release with true is for one that is still locked.
  // made stays unlocked and is released with false.
  LockStorageObject(*newDir);
  ReleaseObjectChain(*ctx, newDir, true);
  ReleaseObjectChain(*ctx, made, false);
  FreePendingObjects(*ctx, false);
  // Nothing waits to be freed and one open object is left, so neither the directory nor the file
  // in it lingers in memory.
  EXPECT_TRUE(ctx->pendingObjects.empty());
  EXPECT_EQ(ctx->openObjects.size(), 1u);
  EXPECT_FALSE(exists(u"/new"));
  EXPECT_EQ(usedPages(), pages);
  bool corrupted = true;
  ASSERT_EQ(GetStorageCorrupted(*ctx, &corrupted), 0);
  EXPECT_FALSE(corrupted);
  EXPECT_EQ(mkdir(u"/new"), 0);
}

TEST_F(DirectoryTest, ChildrenOfACompressedDirectoryInheritItsSettings) {
  ASSERT_EQ(mkdir(u"/z"), 0);
  StorageObject* z = peek(u"/z");
  StorageTransaction* t = begin();
  uint8_t record[12] = {3, 0, 0, 0, 6, 0, 0, 0, 16, 0, 0, 0};
  uint32_t hint = 0;
  ASSERT_EQ(JoinObjectTransaction(*z, t), 0);
  // A compressed directory needs both the record with its settings and the flag in its entry. They
  // are written in one transaction, so neither is stored without the other.
  ASSERT_EQ(AddObjectRecord(*z, rkCompression, record, sizeof record, t, hint), 0);
  ASSERT_EQ(SetEntryAttributes(*z, faDirectory | faCompressed, t), 0);
  ASSERT_EQ(CommitStorageTransaction(*ctx, t), 0);
  ASSERT_EQ(mkfile(u"/z/f"), 0);
  StorageObject* f = peek(u"/z/f");
  // The file was not asked to be compressed; the flag comes from the parent. The record is copied
  // too, and compared byte for byte below.
  EXPECT_EQ(f->entry->attributes, faFile | faCompressed);
  std::vector<uint8_t> copied;
  ASSERT_EQ(ReadObjectRecord(*f, rkCompression, 0, copied), 0);
  EXPECT_EQ(copied, std::vector<uint8_t>(record, record + 12));
}

// A move clears the entry in the old directory and creates one in the new directory for the same
// object. Both happen in one transaction, so the object is not left without an entry.
TEST_F(DirectoryTest, MovingAnObjectKeepsItsIdPagesAndLongName) {
  const std::u16string name = repeat(u'q', 30);
  ASSERT_EQ(mkdir(u"/from"), 0);
  ASSERT_EQ(mkdir(u"/to"), 0);
  ASSERT_EQ(mkfile(u"/from/" + name, "payload"), 0);
  const uint32_t pages = usedPages();
  StorageTransaction* t = begin();
  // Both directories locked in the objects' lock order, then the child.
  StorageObject* from = nullptr;
  StorageObject* to = nullptr;
  ASSERT_EQ(ResolvePath(*ctx, u"/to", to, false, t), 0);
  // /to is found first but locked last. Holding its lock while walking to /from would take the two
  // locks against the order that LocksBefore checks.
  UnlockStorageObject(*to);
  ASSERT_EQ(ResolvePath(*ctx, u"/from", from, false, t), 0);
  ASSERT_TRUE(LocksBefore(*from, *to));
  LockStorageObject(*to);
  StorageObject* o = nullptr;
  ASSERT_EQ(OpenChildObject(*from, name, vrFileNotFound, o, t), 0);
  ASSERT_EQ(JoinObjectTransaction(*from, t), 0);
  ASSERT_EQ(JoinObjectTransaction(*o, t), 0);
  const uint32_t id = o->id;
  ASSERT_EQ(JoinObjectTransaction(*to, t), 0);
  uint8_t old[kEntrySize];
  uint32_t at = 0;
  // The old entry must be copied before ClearDirectoryEntry empties its slot. CreateDirectoryEntry
  // needs these bytes to carry the object over to its new place.
  ASSERT_EQ(ReadDirectoryEntry(*from, *o->entry, old, at), 0);
  ASSERT_EQ(ClearDirectoryEntry(*o, t), 0);
  bool created = false;
  // o is passed in set, which makes this a move and not a new object. The new name has 35 units,
  // 13 beyond the entry, so it still needs a single name page.
  ASSERT_EQ(CreateDirectoryEntry(*to, u"moved" + name, faFile, o, old, false, created, true, t), 0);
  ASSERT_EQ(CommitStorageTransaction(*ctx, t), 0);
  ReleaseStorageObject(*o);
  UnlockStorageObject(*to);
  ReleaseObjectChain(*ctx, from, true);
  ReleaseObjectChain(*ctx, to, false);

  EXPECT_EQ(usedPages(), pages + 1);  // the name page moved with it; /to got its entry table
  reopen();
  EXPECT_TRUE(list(u"/from/*").empty());
  EXPECT_EQ(list(u"/to/*"), (std::vector<std::u16string>{u"moved" + name}));
  EXPECT_EQ(peek(u"/to/moved" + name)->id, id);
}

}  // namespace
}  // namespace mv

namespace mv {
namespace {

// The same tree in either byte order, with and without transactions; in a
// big-endian storage entries and name units are stored big-endian.
class TreeRoundTrip : public test::TreeFixture, public ::testing::WithParamInterface<std::tuple<bool, bool>> {
protected:
  void SetUp() override {
    transactions = std::get<1>(GetParam());
    // Byte order and transactions are chosen before format(), as the storage is laid out by them.
    // Pages of 512 bytes hold 7 entries or 240 name units, so even this small tree needs chains of
    // both.
    ctx->bigEndian = std::get<0>(GetParam());
    format(512);
  }
};

TEST_P(TreeRoundTrip, TreeReadsBackAfterReopening) {
  // 302 units, of which 280 lie outside the entry and spread over two name pages. The first and
  // last units are not ASCII, so a mistake in byte order changes them visibly.
  const std::u16string longName = u"\u00C4" + test::repeat(u'x', 300) + u"\u20AC";
  ASSERT_EQ(mkdir(u"/d"), 0);
  ASSERT_EQ(mkdir(u"/d/" + longName), 0);
  for (int i = 0; i < 12; ++i) ASSERT_EQ(mkfile(u"/d/" + longName + u"/f" + utf8ToUtf16(std::to_string(i)), "data"), 0);
  ASSERT_EQ(DeleteObjectByPath(*ctx, u"/d/" + longName + u"/f4"), 0);
  ASSERT_EQ(test::renameEntry(*ctx, u"/d/" + longName + u"/f7", test::repeat(u'r', 250)), 0);
  ASSERT_EQ(CreateSymbolicLink(*ctx, u"/l", u"d/" + longName), 0);
  std::vector<std::u16string> before;
  ASSERT_EQ(test::listTree(*ctx, u"", before), 0);
  reopen();
  std::vector<std::u16string> after;
  ASSERT_EQ(test::listTree(*ctx, u"", after), 0);
  EXPECT_EQ(after, before);
  // /d, the long directory, 11 files left after one of the 12 was deleted, and the link.
  EXPECT_EQ(after.size(), 14u);
  // The listing goes through the link to the long directory. The question mark stands for one more
  // unit, so "f1" itself is not listed.
  EXPECT_EQ(list(u"/l/f1?"), (std::vector<std::u16string>{u"f10", u"f11"}));

  // The raw pages of the host file.
  StorageObject* d = peek(u"/d");
  StorageObject* child = peek(u"/d/" + longName);
  uint8_t entry[kEntrySize];
  uint32_t tablePage = 0;
  ASSERT_EQ(ReadDirectoryEntry(*d, *child->entry, entry, tablePage), 0);
  // Read as little-endian in both variants: entries are little-endian in memory, and the stored
  // byte order shows only in the raw bytes below.
  const uint32_t namePage = loadLE32(entry + deFirstNamePage);
  // Closed first, so that changed pages have reached the host file before its bytes are read.
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  auto bytes = disk.bytes(fileName);
  const uint8_t* table = bytes.data() + size_t(tablePage) * 512;
  const uint8_t* names = bytes.data() + size_t(namePage) * 512;
  if (ctx->bigEndian) {
    EXPECT_EQ(loadBE16(table), ptEntryTable);
    EXPECT_EQ(loadBE16(names), ptNamePage);
    EXPECT_EQ(loadBE16(names + 32), u'x');  // unit 22 of the name
  } else {
    EXPECT_EQ(loadLE16(table), ptEntryTable);
    EXPECT_EQ(loadLE16(names), ptNamePage);
    EXPECT_EQ(loadLE16(names + 32), u'x');
  }
  ASSERT_EQ(OpenStorageFile(*ctx, fileName, u"", false, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Storage, TreeRoundTrip, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const testing::TestParamInfo<TreeRoundTrip::ParamType>& info) {
                           return std::string(std::get<0>(info.param) ? "BigEndian" : "LittleEndian") +
                                  (std::get<1>(info.param) ? "Journal" : "InPlace");
                         });

}  // namespace
}  // namespace mv

namespace mv {
namespace {

// An entry table kept inline in the kind-1 record (as other writers may leave
// it) is read in place when read-only and moved to a table page otherwise.
TEST_F(DirectoryTest, InlineEntryTablesAreReadAndMovedOut) {
  ASSERT_EQ(mkdir(u"/d"), 0);
  ASSERT_EQ(mkfile(u"/f", "abc"), 0);
  auto entry = entryOf(u"/f");
  StorageObject* d = peek(u"/d");
  // The entry is borrowed from /f, so it names an object that really exists. Standing second, it
  // must get index 1, which shows that the free slot before it is counted.
  std::vector<uint8_t> table(2 * kEntrySize);  // a free slot, then the entry
  std::copy(entry.begin(), entry.end(), table.begin() + kEntrySize);
  StorageTransaction* t = begin();
  ASSERT_EQ(JoinObjectTransaction(*d, t), 0);
  uint32_t hint = 0;
  ASSERT_EQ(AddObjectRecord(*d, rkEntryTable, table.data(), uint32_t(table.size()), t, hint), 0);
  ASSERT_EQ(CommitStorageTransaction(*ctx, t), 0);

  reopen(true);
  EXPECT_EQ(list(u"/d/*"), std::vector<std::u16string>{u"f"});
  StorageObject* f = peek(u"/d/f");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->entry->entryIndex, 1u);
  // The read-only storage cannot be given a new page, so the table has to stay in its record.
  EXPECT_TRUE(peek(u"/d")->tablePages.empty());

  reopen();
  EXPECT_EQ(list(u"/d/*"), std::vector<std::u16string>{u"f"});
  d = peek(u"/d");
  ASSERT_EQ(d->tablePages.size(), 1u);
  EXPECT_EQ(d->freeSlots.front(), 0u);
  RecordPosition at;
  ASSERT_EQ(FindObjectRecord(*d, rkEntryTable, 0, true, nullptr, at), 0);
  // After the move the record holds the number of the new table page in place of the entries.
  EXPECT_EQ(loadLE32(at.record() + 8), d->tablePages[0]);
  int32_t rc = 0;
  ReleaseRecord(*ctx, at, rc);
  ASSERT_EQ(mkfile(u"/d/g"), 0);
  // The free slot kept its place through the move and is used before the table grows.
  EXPECT_EQ(peek(u"/d/g")->entry->entryIndex, 0u);
}

// A damaged entry table that names a directory above it must not hang that
// directory below itself (listing it once recursed without end).
TEST_F(DirectoryTest, AnEntryNamingAnAncestorLeavesTheTreeAsItIs) {
  ASSERT_EQ(mkdir(u"/a"), 0);
  ASSERT_EQ(mkdir(u"/a/b"), 0);
  reopen();
  auto entry = entryOf(u"/a");
  StorageObject* b = peek(u"/a/b");
  StorageTransaction* t = begin();
  ASSERT_EQ(JoinObjectTransaction(*b, t), 0);
  uint32_t hint = 0;
  // Puts the entry of /a into the table of /a/b, so that by the stored data /a is both above and
  // below /a/b.
  ASSERT_EQ(AddObjectRecord(*b, rkEntryTable, entry.data(), uint32_t(entry.size()), t, hint), 0);
  ASSERT_EQ(CommitStorageTransaction(*ctx, t), 0);

  // Both modes are tried because a read-only storage reads the inline table in place, while a
  // writable one first moves it to a page.
  for (bool readOnly : {true, false}) {
    reopen(readOnly);
    ASSERT_NE(peek(u"/a/b"), nullptr);
    // The result is left unchecked, as the test does not settle what a damaged directory lists.
    // What counts is that the call ends and the parents below stay right.
    list(u"/a/b/*");
    StorageObject* a = peek(u"/a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->parent, ctx->rootObject);
    EXPECT_EQ(peek(u"/a/b")->parent, a);
  }
}

// Damaged entries are reported as corruption, never read past.
TEST_F(DirectoryTest, DamagedEntriesAreCorruption) {
  ASSERT_EQ(mkdir(u"/d"), 0);
  ASSERT_EQ(mkfile(u"/d/" + repeat(u'n', 30)), 0);
  StorageObject* d = peek(u"/d");
  // The page number stays valid after reopening, while d does not. Reopening is needed because a
  // directory that is already loaded would not read the damaged entry.
  const uint32_t tablePage = d->tablePages[0];
  reopen();
  PageCacheEntry* e = nullptr;
  ASSERT_EQ(GetStoragePage(*ctx, tablePage, ptEntryTable, e, true, false, kAnyOwner, nullptr), 0);
  storeLE32(e->data() + 32 + deNameLength, 0x7FFFFFFF);  // a name far longer than the storage
  int32_t rc = 0;
  ReleaseStoragePage(*ctx, e, rc);
  TVaultSearchRec rec;
  EXPECT_EQ(FindFirst(*ctx, rec, u"/d/*", 0xFFFF, 7), vrStorageCorrupted);
  // Starts as false, the opposite of the expected value, so a call that leaves it unset fails the
  // test.
  bool corrupted = false;
  ASSERT_EQ(GetStorageCorrupted(*ctx, &corrupted), 0);
  EXPECT_TRUE(corrupted);
}

}  // namespace
}  // namespace mv

namespace mv {
namespace {

class JournalDirectoryTest : public DirectoryTest {
protected:
  void SetUp() override {
    transactions = true;
    ctx->cacheCapacity = 6;  // pages leave the cache to shadows before commits
    format();
  }
};

// With twenty files in the root and a cache of six pages, the transaction changes more than the
// cache can hold. The rollback must therefore also undo changes that have already left it.
TEST_F(JournalDirectoryTest, RollbacksAndCommitsWithTheJournal) {
  for (int i = 0; i < 20; ++i) ASSERT_EQ(mkfile(u"/f" + utf8ToUtf16(std::to_string(i)), "data"), 0);
  const uint32_t pages = usedPages();
  StorageTransaction* t = begin();
  bool existed = false, committed = false;
  StorageObject* made = nullptr;
  StorageObject* parent = nullptr;
  ASSERT_EQ(CreateObjectByPath(*ctx, u"/" + repeat(u'n', 40), faFile, true, existed, committed, made, parent, t), 0);
  for (int i = 0; i < 10; ++i) {
    StorageObject* old = nullptr;
    ASSERT_EQ(OpenChildObject(*parent, u"f" + utf8ToUtf16(std::to_string(i)), vrFileNotFound, old, t), 0);
    ASSERT_EQ(JoinObjectTransaction(*old, t), 0);
    ASSERT_EQ(DeleteStorageObject(*old, t), 0);
    ReleaseStorageObject(*old);
  }
  RollbackStorageTransaction(*ctx, t);
  UnlockStorageObject(*parent);
  ReleaseObjectChain(*ctx, made, true);
  FreePendingObjects(*ctx, false);
  EXPECT_EQ(list(u"/*").size(), 20u);
  EXPECT_EQ(usedPages(), pages);
  ASSERT_EQ(DeleteObjectByPath(*ctx, u"/f3"), 0);
  // 678 units lie outside the entry, which takes two name pages, now in a transaction that
  // commits.
  ASSERT_EQ(test::renameEntry(*ctx, u"/f4", repeat(u'r', 700)), 0);
  reopen();
  auto names = list(u"/*");
  EXPECT_EQ(names.size(), 19u);
  // "r" sorts after the names that begin with "f", so the renamed file is last, and its full name
  // must have come back from both pages.
  EXPECT_EQ(names.back(), repeat(u'r', 700));
  bool corrupted = true;
  ASSERT_EQ(GetStorageCorrupted(*ctx, &corrupted), 0);
  EXPECT_FALSE(corrupted);
}

}  // namespace
}  // namespace mv
