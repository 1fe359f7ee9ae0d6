/*
 * Checks path lookup, creation and the trimming of idle objects against a real storage tree,
 * comparing the object pointers, result codes and in-memory counts that come back. Most tests
 * build a few entries through the fixture, look them up by differently spelled paths and give the
 * chain back at once. Tests that hold an object unlock it first and release its chain later, so
 * that trimming or a second thread can run in between. The storage context is the shared state:
 * its object limit decides when idle objects go, and its root is met by every path.
 */
#include "storage/path_resolution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "storage/file_handle.h"
#include "storage/file_system_ops.h"
#include "storage/tags.h"
#include "storage/tree_test_util.h"

namespace mv {
namespace {

class PathResolutionTest : public test::TreeFixture {
protected:
  // The chain is released before the return, so the pointer handed out through found carries no
  // reference. It serves for comparing and reading only until a trim frees the idle object.
  int32_t resolve(const std::u16string& path, StorageObject** found = nullptr, bool follow = true) {
    StorageObject* o = nullptr;
    int32_t rc = ResolvePath(*ctx, path, o, follow, nullptr);
    if (found) *found = o;
    if (o) ReleaseObjectChain(*ctx, o, true);
    return rc;
  }
  // Asks for the directory of the last component without following a final link. As in resolve,
  // the parent comes back unlocked and unreferenced.
  int32_t parentOf(const std::u16string& path, StorageObject*& parent, std::u16string& last,
                   std::u16string& parentPath) {
    parent = nullptr;
    int32_t rc = ResolveStoragePath(*ctx, path, parent, &last, &parentPath, true, false, nullptr);
    if (parent) ReleaseObjectChain(*ctx, parent, true);
    return rc;
  }
};

TEST_F(PathResolutionTest, SeparatorsAloneNameTheRoot) {
  for (const char16_t* path : {u"/", u"\\", u"", u"//", u":"}) {
    StorageObject* o = nullptr;
    EXPECT_EQ(resolve(path, &o), 0);
    EXPECT_EQ(o, ctx->rootObject);
  }
  StorageObject* parent = nullptr;
  std::u16string last, parentPath;
  // The root has no last component, so there is no parent to hand back, although the same path
  // resolves as an object.
  EXPECT_EQ(parentOf(u"/", parent, last, parentPath), vrPathNotFound);
}

TEST_F(PathResolutionTest, ComponentsSplitOnEverySeparator) {
  ASSERT_EQ(mkdir(u"/a"), 0);
  ASSERT_EQ(mkdir(u"/a/b"), 0);
  ASSERT_EQ(mkfile(u"/a/b/f"), 0);
  StorageObject* f = nullptr;
  ASSERT_EQ(resolve(u"a\\b:f", &f), 0);
  EXPECT_EQ(f->entry->name, u"f");
  // Repeated and trailing separators add no empty components, and names match regardless of case.
  EXPECT_EQ(resolve(u"//a///B//F//"), 0);
  // The root counts as depth 1, so a is 2, b is 3 and f is 4.
  EXPECT_EQ(f->depth, 4u);
}

TEST_F(PathResolutionTest, ParentWantedGivesTheDirectoryAndTheLastName) {
  ASSERT_EQ(mkdir(u"/a"), 0);
  ASSERT_EQ(mkdir(u"/a/b"), 0);
  StorageObject* parent = nullptr;
  std::u16string last, parentPath;
  ASSERT_EQ(parentOf(u"/a/b/c", parent, last, parentPath), 0);
  EXPECT_EQ(parent, peek(u"/a/b"));
  EXPECT_EQ(last, u"c");
  EXPECT_EQ(parentPath, u"/a/b/");
  // The parent path comes out with leading and closing separators even when the path given has no
  // leading one and ends in a separator.
  ASSERT_EQ(parentOf(u"a/b/c/", parent, last, parentPath), 0);
  EXPECT_EQ(parentPath, u"/a/b/");
  // With the parent wanted, a missing middle directory is a path error; the full lookup below
  // reports the same gap as a missing file.
  EXPECT_EQ(parentOf(u"/a/x/c", parent, last, parentPath), vrPathNotFound);
  EXPECT_EQ(resolve(u"/a/x/c"), vrFileNotFound);
  EXPECT_EQ(resolve(u"/a/b/c"), vrFileNotFound);
}

TEST_F(PathResolutionTest, NothingIsMadeOrFoundBelowAFile) {
  ASSERT_EQ(mkfile(u"/file", "x"), 0);
  // The used page count is taken before the failing creations, so a page allocated and not given
  // back by one of them shows up.
  const uint32_t pages = usedPages();
  EXPECT_EQ(mkdir(u"/file/sub"), vrPathNotFound);
  EXPECT_EQ(mkfile(u"/file/sub/deeper"), vrPathNotFound);
  EXPECT_EQ(resolve(u"/file/sub"), vrPathNotFound);
  EXPECT_EQ(usedPages(), pages);
  ASSERT_EQ(CreateSymbolicLink(*ctx, u"/lf", u"/file"), 0);
  EXPECT_EQ(mkfile(u"/lf/x"), vrPathNotFound);
}

TEST_F(PathResolutionTest, LinksAreFollowedInTheMiddleAndAtTheEndWhenAsked) {
  ASSERT_EQ(mkdir(u"/real"), 0);
  ASSERT_EQ(mkdir(u"/real/sub"), 0);
  ASSERT_EQ(mkfile(u"/real/sub/f", "x"), 0);
  ASSERT_EQ(CreateSymbolicLink(*ctx, u"/link", u"real"), 0);
  // The target is relative to the directory holding the link: from /real, the two dots lead to the
  // root and then down to /real/sub. So /link/up/f passes through two links and ends at
  // /real/sub/f.
  ASSERT_EQ(CreateSymbolicLink(*ctx, u"/real/up", u"../real/sub"), 0);
  StorageObject* f = nullptr;
  ASSERT_EQ(resolve(u"/link/sub/f", &f), 0);
  EXPECT_EQ(f, peek(u"/real/sub/f"));
  ASSERT_EQ(resolve(u"/link/up/f", &f), 0);
  EXPECT_EQ(f, peek(u"/real/sub/f"));
  StorageObject* o = nullptr;
  ASSERT_EQ(resolve(u"/link", &o, false), 0);
  EXPECT_EQ(o->entry->attributes, faSymbolicLink);
  ASSERT_EQ(resolve(u"/link", &o, true), 0);
  EXPECT_EQ(o, peek(u"/real"));
  // A missing name after a link was followed.
  EXPECT_EQ(resolve(u"/link/none"), vrLinkNotFound);
  ASSERT_EQ(CreateSymbolicLink(*ctx, u"/dangling", u"/nowhere"), 0);
  EXPECT_EQ(resolve(u"/dangling", nullptr, true), vrLinkNotFound);
  EXPECT_EQ(resolve(u"/dangling", nullptr, false), 0);
}

TEST_F(PathResolutionTest, LinkLoopsEndAfter32Substitutions) {
  ASSERT_EQ(CreateSymbolicLink(*ctx, u"/a", u"/b"), 0);
  ASSERT_EQ(CreateSymbolicLink(*ctx, u"/b", u"/a"), 0);
  EXPECT_EQ(resolve(u"/a"), vrLinkNotFound);
  EXPECT_EQ(resolve(u"/a/x"), vrLinkNotFound);
  // A chain of 31 links is still followed.
  ASSERT_EQ(mkfile(u"/end"), 0);
  ASSERT_EQ(CreateSymbolicLink(*ctx, u"/l0", u"/end"), 0);
  for (int i = 1; i < 31; ++i)
    ASSERT_EQ(CreateSymbolicLink(*ctx, u"/l" + utf8ToUtf16(std::to_string(i)), u"/l" + utf8ToUtf16(std::to_string(i - 1))), 0);
  EXPECT_EQ(resolve(u"/l30"), 0);
  // /l0 needs one substitution and /l30 needs 31. /l31 needs 32, which reaches
  // kMaxLinkSubstitutions and is already refused.
  ASSERT_EQ(CreateSymbolicLink(*ctx, u"/l31", u"/l30"), 0);
  EXPECT_EQ(resolve(u"/l31"), vrLinkNotFound);
}

TEST_F(PathResolutionTest, CreatingChecksTheNameAndExistingEntries) {
  EXPECT_EQ(mkdir(u"/a*b"), vrInvalidFileName);
  // Missing directories on the way are not created; /x has to exist first.
  EXPECT_EQ(mkdir(u"/x/y"), vrPathNotFound);
  ASSERT_EQ(mkdir(u"/x"), 0);
  // A name differing only in case counts as taken, and below, a file can't take a directory's name
  // either.
  EXPECT_EQ(mkdir(u"/X"), vrAlreadyExists);
  EXPECT_EQ(mkfile(u"/x"), vrAlreadyExists);
}

TEST_F(PathResolutionTest, AtMost128ObjectsStayInMemory) {
  ASSERT_EQ(mkdir(u"/d"), 0);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(mkfile(u"/d/f" + utf8ToUtf16(std::to_string(i))), 0);
  reopen();
  for (int i = 0; i < 200; ++i) {
    std::u16string path = u"/d/f" + utf8ToUtf16(std::to_string(i));
    StorageObject* o = nullptr;
    ASSERT_EQ(ResolvePath(*ctx, path, o, true, nullptr), 0);
    FileHandle* h = nullptr;
    ASSERT_EQ(OpenObjectHandle(*o, nullptr, path, true, false, false, false, 0, nullptr, 0, h), 0);
    // The lock goes but the reference stays, so the trim that follows runs while the object is in
    // use. That is why the later release passes false for firstLocked.
    UnlockStorageObject(*o);
    TrimIdleObjects(*ctx);
    ASSERT_EQ(CloseFileHandle(*h, false), 0);
    FreeFileHandle(h);
    ReleaseObjectChain(*ctx, o, false);
    TrimIdleObjects(*ctx);
    EXPECT_LE(ctx->openObjects.size(), 128u);
  }
  // The tree has 202 objects with the root and /d. Exactly 128 left shows that trimming stops at
  // the limit instead of emptying the idle list.
  EXPECT_EQ(ctx->openObjects.size(), 128u);
  // Objects left are still right when met again.
  EXPECT_EQ(peek(u"/d/f0")->entry->name, u"f0");
  EXPECT_EQ(peek(u"/d/f199")->entry->name, u"f199");
}

// Opening files through the file API frees idle objects a batch at a time:
// the count passes the limit by at most a batch, a trim brings it back to the
// limit, and what stays is still right.
TEST_F(PathResolutionTest, OpensTrimIdleObjectsInBatches) {
  ctx->objectLimit = 8;
  ASSERT_EQ(mkdir(u"/d"), 0);
  constexpr int kFiles = 80;
  for (int i = 0; i < kFiles; ++i) ASSERT_EQ(mkfile(u"/d/f" + utf8ToUtf16(std::to_string(i))), 0);
  reopen();
  // Set again so that the small limit also holds for the context in use after the reopen.
  ctx->objectLimit = 8;
  size_t most = 0;
  for (int i = 0; i < kFiles; ++i) {
    const std::u16string path = u"/d/f" + utf8ToUtf16(std::to_string(i));
    OpenFileRequest r;
    r.read = true;
    FileHandle* h = nullptr;
    ASSERT_EQ(OpenExistingFileHandle(*ctx, path, r, h), 0) << i;
    EXPECT_EQ(h->object->entry->name, u"f" + utf8ToUtf16(std::to_string(i)));
    ASSERT_EQ(CloseStorageFileHandle(h), 0);
    most = std::max(most, ctx->openObjects.size());
  }
  EXPECT_GT(most, size_t(ctx->objectLimit));
  // The bound is 8 + 16 + 1 = 25 objects, while the check before it proves that opens do let the
  // count pass 8.
  EXPECT_LE(most, size_t(ctx->objectLimit) + kTrimBatch + 1);
  TrimIdleObjects(*ctx);
  EXPECT_EQ(ctx->openObjects.size(), size_t(ctx->objectLimit));
  for (int i : {0, kFiles / 2, kFiles - 1}) {
    StorageObject* o = nullptr;
    ASSERT_EQ(resolve(u"/d/f" + utf8ToUtf16(std::to_string(i)), &o), 0);
    EXPECT_EQ(o->entry->name, u"f" + utf8ToUtf16(std::to_string(i)));
  }
}

// A chain gives the root's reference back without the root's lock, which
// every chain would meet; the count comes back to where it was.
TEST_F(PathResolutionTest, AChainLeavesTheRootWithoutItsLock) {
  ASSERT_EQ(mkdir(u"/a"), 0);
  ASSERT_EQ(mkfile(u"/a/f"), 0);
  const int32_t rootRefs = ctx->rootObject->refs;
  StorageObject* o = nullptr;
  ASSERT_EQ(ResolvePath(*ctx, u"/a/f", o, true, nullptr), 0);
  UnlockStorageObject(*o);
  EXPECT_EQ(ctx->rootObject->refs, rootRefs + 1);
  LockStorageObject(*ctx->rootObject);
  std::atomic<bool> released{false};
  std::thread other([&] {
    ReleaseObjectChain(*ctx, o, false);
    released = true;
  });
  // Generous: only a hang fails.
  for (int i = 0; i < 10000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Must not be a fatal assertion: returning here would leave the root locked and destroy a
  // joinable thread, which terminates the process.
  EXPECT_TRUE(released);
  // Unlocked before the join, so a release that did wait for the root's lock can still finish and
  // the test fails instead of hanging.
  UnlockStorageObject(*ctx->rootObject);
  other.join();
  EXPECT_EQ(ctx->rootObject->refs, rootRefs);
  EXPECT_EQ(peek(u"/a")->refs, 0);
}

TEST_F(PathResolutionTest, AnObjectInUseIsNeverTrimmed) {
  ctx->objectLimit = 2;
  ASSERT_EQ(mkdir(u"/d"), 0);
  ASSERT_EQ(mkfile(u"/d/a"), 0);
  ASSERT_EQ(mkfile(u"/d/b"), 0);
  StorageObject* held = nullptr;
  ASSERT_EQ(ResolvePath(*ctx, u"/d/a", held, true, nullptr), 0);
  UnlockStorageObject(*held);
  // Leaves /d/b in memory but idle, the one object the next trim may free.
  EXPECT_EQ(resolve(u"/d/b"), 0);
  TrimIdleObjects(*ctx);
  EXPECT_EQ(ctx->openObjects.size(), 3u);  // root, /d (has a child in memory), /d/a
  EXPECT_EQ(held->entry->name, u"a");
  ReleaseObjectChain(*ctx, held, false);
  TrimIdleObjects(*ctx);
  // With /d/a idle too, freeing one object brings the count from 3 to the limit of 2.
  EXPECT_EQ(ctx->openObjects.size(), 2u);
}

}  // namespace
}  // namespace mv

#include <atomic>
#include <thread>

namespace mv {
namespace {

// Threads making, finding, listing and deleting entries in their own
// directories of one storage, through the shared root.
TEST_F(PathResolutionTest, ThreadsWorkOnOneTree) {
  constexpr int kThreads = 4, kFiles = 40;
  for (int i = 0; i < kThreads; ++i) ASSERT_EQ(mkdir(u"/t" + utf8ToUtf16(std::to_string(i))), 0);
  // Low enough that the threads' trims free objects while other threads are resolving paths.
  ctx->objectLimit = 16;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const std::u16string own = u"/t" + utf8ToUtf16(std::to_string(i));
      const std::u16string other = u"/t" + utf8ToUtf16(std::to_string((i + 1) % kThreads));
      for (int n = 0; n < kFiles; ++n) {
        const std::u16string file = own + u"/f" + utf8ToUtf16(std::to_string(n));
        if (test::makeFile(*ctx, file, "x") != 0) failures++;
        StorageObject* o = nullptr;
        if (ResolvePath(*ctx, file, o, true, nullptr) != 0) failures++;
        if (o) ReleaseObjectChain(*ctx, o, true);
        // The neighbour may not have made its f0 yet, so failing to find it is not counted.
        if (ResolvePath(*ctx, other + u"/f0", o, true, nullptr) == 0) ReleaseObjectChain(*ctx, o, true);
        TrimIdleObjects(*ctx);
        if (n % 2 && DeleteObjectByPath(*ctx, file) != 0) failures++;
        std::vector<std::u16string> paths;
        if (test::listTree(*ctx, own, paths) != 0) failures++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  reopen();
  // Each thread deleted its odd-numbered files, so 20 of 40 remain.
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(list(u"/t" + utf8ToUtf16(std::to_string(i)) + u"/*").size(), size_t(kFiles / 2));
}

}  // namespace
}  // namespace mv

namespace mv {
namespace {

// A parent held by a transaction of its own (the root's stream open for
// writing) lets the entry in by committing that transaction; the caller
// begins a new one, after a failure too.
TEST_F(PathResolutionTest, AParentsOwnTransactionIsCommittedToLetItJoin) {
  StorageObject* root = ctx->rootObject;
  {
    // The lock covers only the begin; it has to be free again before mkdir, which locks the root
    // itself.
    std::lock_guard<StorageMutex> g(root->lock);
    ASSERT_EQ(BeginObjectTransaction(*root), 0);
  }
  StorageTransaction* own = root->transaction;
  EXPECT_EQ(mkdir(u"/x"), 0);
  EXPECT_NE(root->transaction, nullptr);
  EXPECT_NE(root->transaction, own);
  EXPECT_EQ(mkdir(u"/x"), vrAlreadyExists);
  EXPECT_NE(root->transaction, nullptr);
  // Held together with another object, the parent cannot be let in.
  ASSERT_EQ(mkfile(u"/x/f"), 0);
  StorageObject* x = peek(u"/x");
  // The root's transaction now holds /x as well, so it can't be committed just to let the root
  // join another one.
  ASSERT_EQ(JoinObjectTransaction(*x, root->transaction), 0);
  EXPECT_EQ(mkdir(u"/y"), vrSharingViolation);
  ASSERT_EQ(CommitObjectTransaction(*root), 0);
  EXPECT_EQ(mkdir(u"/y"), 0);
  // One y shows that the refused attempt left no entry behind.
  EXPECT_EQ(list(u"/*"), (std::vector<std::u16string>{u"x", u"y"}));
}

}  // namespace
}  // namespace mv
