// Crash sweep over directory operations under transactions: whatever write a
// crash comes after (then, with the parameter, the power lost), the reopened
// tree is the one before or after the operation that was running.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "storage/crash_sweep_test_support.h"
#include "storage/fault_host_file.h"
#include "storage/tags.h"
#include "storage/tree_test_util.h"

namespace mv {
namespace {

using Tree = std::vector<std::u16string>;
using Step = std::function<int32_t(StorageContext&)>;

// Both names are longer than the 22 units an entry holds inline. With the 1024-byte pages
// formatted below, a name page takes 496 units, so kLong needs one name page and kLonger, with 578
// units left over, needs two.
const std::u16string kLong = test::repeat(u'L', 40);
const std::u16string kLonger = test::repeat(u'M', 600);

// The steps build on one another, so their order matters. /a gets the long name and f0 to f14, 16
// children in all, while a table page of 1024 bytes has 15 slots: creating f14 makes the entry
// table grow.
std::vector<Step> workload() {
  std::vector<Step> steps;
  steps.push_back([](StorageContext& c) { return test::makeEntry(c, u"/a", faDirectory); });
  steps.push_back([](StorageContext& c) { return test::makeEntry(c, u"/a/" + kLong, faFile); });
  for (int i = 0; i < 15; ++i)
    steps.push_back([i](StorageContext& c) { return test::makeEntry(c, u"/a/f" + utf8ToUtf16(std::to_string(i)), faFile); });
  // The name goes from inline to two name pages here, and the rename to "short" two steps on gives
  // them up again.
  steps.push_back([](StorageContext& c) { return test::renameEntry(c, u"/a/f3", kLonger); });
  steps.push_back([](StorageContext& c) { return DeleteObjectByPath(c, u"/a/f5"); });
  steps.push_back([](StorageContext& c) { return test::renameEntry(c, u"/a/" + kLonger, u"short"); });
  steps.push_back([](StorageContext& c) { return CreateSymbolicLink(c, u"/link", u"/a/short"); });
  steps.push_back([](StorageContext& c) { return DeleteObjectByPath(c, u"/a/" + kLong); });
  return steps;
}

class DirectoryCrashSweep : public ::testing::TestWithParam<bool> {
protected:
  test::MemoryHostFileSystem disk;
  test::CrashSweep sweeper{disk};
  std::u16string name = u"s.mrv";
  std::vector<Tree> trees;  // after each step, the first before any

  void SetUp() override {
    auto ctx = CreateStorageContext();
    SetStorageCaseSensitive(*ctx, false);
    ASSERT_EQ(SetStorageFileSystem(*ctx, &disk), 0);
    ASSERT_EQ(FormatStorageFile(*ctx, name, u"", true, 1024, u""), 0);
    ASSERT_EQ(CloseStorageFile(*ctx), 0);
    sweeper.keepBase();
  }
  // Runs the steps until one fails; returns the index of the last tree that
  // must have been reached (the one after it may have been too).
  size_t run(FaultInjectingHostFileSystem& faults, bool record) {
    auto ctx = CreateStorageContext();
    ctx->cacheCapacity = 8;
    SetStorageCaseSensitive(*ctx, false);
    SetStorageFileSystem(*ctx, &faults);
    size_t done = 0;
    if (OpenStorageFile(*ctx, name, u"", false, 0) != 0) return done;
    if (record) trees.assign(1, Tree{});
    for (const Step& step : workload()) {
      int32_t rc = step(*ctx);
      // A step can report success although the crash came while it ran. It is not counted then,
      // and verify accepts the tree before it as well as the one after it.
      if (rc != 0 || faults.crashed()) break;
      ++done;
      if (record) {
        Tree tree;
        EXPECT_EQ(test::listTree(*ctx, u"", tree), 0);
        trees.push_back(tree);
      }
    }
    // The result is not checked, because closing may fail once the crash has happened.
    CloseStorageFile(*ctx);
    FreeStorageContext(ctx);
    return done;
  }
  void verify(size_t done) {
    auto ctx = CreateStorageContext();
    SetStorageCaseSensitive(*ctx, false);
    ASSERT_EQ(SetStorageFileSystem(*ctx, &disk), 0);
    ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
    sweeper.reopened(*ctx);
    Tree tree;
    // Listed before /after is made, so that the extra file does not upset the comparison at the
    // end.
    ASSERT_EQ(test::listTree(*ctx, u"", tree), 0);
    bool corrupted = true;
    EXPECT_EQ(GetStorageCorrupted(*ctx, &corrupted), 0);
    EXPECT_FALSE(corrupted);
    // The tree still takes changes.
    EXPECT_EQ(test::makeEntry(*ctx, u"/after", faFile), 0);
    EXPECT_EQ(CloseStorageFile(*ctx), 0);
    // With done at 3, trees[3] and trees[4] both pass. After the last step there is no later tree,
    // so the size is tested before trees[done + 1] is read.
    bool match = tree == trees[done] || (done + 1 < trees.size() && tree == trees[done + 1]);
    EXPECT_TRUE(match) << "steps done " << done << ", entries " << tree.size();
  }
};

TEST_P(DirectoryCrashSweep, EveryOperationIsWholeOrAbsent) {
  size_t done = 0;
  // The run without a crash has to come first: it records the trees that verify compares with, and
  // its total bounds the sweep.
  const uint64_t total = sweeper.dryRun([&](FaultInjectingHostFileSystem& faults) { done = run(faults, true); });
  ASSERT_EQ(done, workload().size());
  test::CrashMode mode;
  mode.powerLoss = GetParam();
  sweeper.sweep("", mode, 0, total, [&](FaultInjectingHostFileSystem& faults) { done = run(faults, false); },
                [&](uint64_t) { verify(done); });
}

INSTANTIATE_TEST_SUITE_P(Storage, DirectoryCrashSweep, ::testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "PowerLoss" : "WritesDropped");
                         });

}  // namespace
}  // namespace mv
