/*
 * Builds a small storage in an in-memory file system and shows that the invariant checks are
 * silent on a sound state and name the right number on a damaged one. The fixture runs with and
 * without transactions and works twelve pages through a cache set to eight. The tests then alter
 * fields of the context, an entry or a transaction by hand, look for the number among the findings
 * and put the field back. Putting it back matters, because TearDown closes the storage from that
 * same state and expects success.
 */
#include "storage/storage_invariants.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "storage/byte_order.h"
#include "storage/container_format.h"
#include "storage/memory_host_file_system.h"
#include "storage/page_store.h"
#include "storage/result_codes.h"
#include "storage/storage_lifecycle.h"
#include "storage/storage_transaction.h"

namespace mv {
namespace {

// Whether one of the findings is of the invariant.
bool has(const std::vector<std::string>& found, const std::string& number) {
  // The character after the number is compared too, so "T1" would not match a finding that began
  // with "T10".
  for (const std::string& s : found)
    if (s.compare(0, number.size() + 1, number + " ") == 0 || s.compare(0, number.size() + 1, number + ":") == 0)
      return true;
  return false;
}

// The parameter is the setting for using transactions.
class StorageInvariantsTest : public ::testing::TestWithParam<bool> {
protected:
  // Declared before ctx and so destroyed after it, because the context keeps only a pointer to
  // this file system.
  test::MemoryHostFileSystem memory;
  std::unique_ptr<StorageContext> ctx = CreateStorageContext();
  std::vector<uint32_t> pages;

  void SetUp() override {
    SetStorageAutoCompact(*ctx, 0);
    ASSERT_EQ(SetStorageFileSystem(*ctx, &memory), 0);
    // Refused once a storage is open, so it has to come before the format.
    ASSERT_EQ(SetStorageUseTransactions(*ctx, GetParam()), 0);
    ASSERT_EQ(FormatStorageFile(*ctx, u"s.mrv", u"", true, 1024, u""), 0);
    ctx->cacheCapacity = 8;
    // More pages than the cache holds, made, changed and read back.
    for (int round = 0; round < 2; ++round) {
      StorageTransaction* t = nullptr;
      ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
      for (int i = 0; i < 12; ++i) {
        PageCacheEntry* e = nullptr;
        // Round 0 makes the pages and notes their numbers; round 1 fetches the same pages again by
        // number.
        int32_t rc = round == 0 ? NewStoragePage(*ctx, ptFileData, e, t)
                                : GetStoragePage(*ctx, pages[size_t(i)], ptFileData, e, true, false, kAnyOwner, t);
        ASSERT_EQ(rc, 0);
        if (round == 0) pages.push_back(e->page);
        // Written behind the page header, which stays intact. The value tells round and page
        // apart: the fourth page gets 3 in the first round and 103 in the second.
        storeLE32(e->data() + kPageHeaderSize, uint32_t(round * 100 + i));
        ASSERT_EQ(MarkPageModified(*ctx, e, t), 0);
        ReleaseStoragePage(*ctx, e, rc);
        ASSERT_EQ(rc, 0);
      }
      ASSERT_EQ(CommitStorageTransaction(*ctx, t), 0);
    }
  }
  void TearDown() override { EXPECT_EQ(CloseStorageFile(*ctx), 0); }

  // By C3 a listed entry has a buffer and no pin, which gives the cases below a known state to
  // damage.
  PageCacheEntry* lruEntry() { return ctx->lruHead; }
};

TEST_P(StorageInvariantsTest, HoldAfterWorkAndARollback) {
  EXPECT_EQ(FindStorageInvariantViolations(*ctx), std::vector<std::string>{});
  StorageTransaction* t = nullptr;
  ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
  // Every page is changed and released but not committed, so the checks meet entries that belong
  // to a transaction without being pinned.
  for (uint32_t page : pages) {
    PageCacheEntry* e = nullptr;
    ASSERT_EQ(GetStoragePage(*ctx, page, ptFileData, e, true, false, kAnyOwner, t), 0);
    ASSERT_EQ(MarkPageModified(*ctx, e, t), 0);
    int32_t rc = 0;
    ReleaseStoragePage(*ctx, e, rc);
    ASSERT_EQ(rc, 0);
  }
  // In the middle of a transaction too.
  EXPECT_EQ(FindStorageInvariantViolations(*ctx), std::vector<std::string>{});
  RollbackStorageTransaction(*ctx, t);
  EXPECT_EQ(FindStorageInvariantViolations(*ctx), std::vector<std::string>{});
}

// Each invariant is found broken when its state is, and holds again once the
// state is put back.
TEST_P(StorageInvariantsTest, EachBrokenInvariantIsFound) {
  StorageContext& c = *ctx;
  ASSERT_NE(lruEntry(), nullptr);
  PageCacheEntry& e = *lruEntry();
  const uint32_t page = e.page;
  std::unique_ptr<uint8_t[]> keptBuffer;
  uint32_t keptAreaEnd = 0;
  // Each case pairs a number with a function that does the damage when given true and mends it
  // when given false. Swaps and toggles ignore the argument, since doing them twice restores the
  // state.
  const std::vector<std::pair<std::string, std::function<void(bool)>>> cases = {
      {"C1", [&](bool on) { e.page = on ? page + 100000 : page; }},
      {"C2",
       [&](bool on) {
         std::swap(e.lruPrev, e.lruNext);
         (void)on;
       }},
      {"C3", [&](bool on) { on ? ++e.refs : --e.refs; }},
      {"C4", [&](bool on) { on ? ++c.bufferCount : --c.bufferCount; }},
      {"C6", [&](bool on) { on ? c.changedMapPages.push_back(&e) : c.changedMapPages.pop_back(); }},
      {"C7", [&](bool on) { e.refs = on ? -1 : 0; }},
      {"C8",
       [&](bool on) {
         // An entry without its buffer breaks C3 and C4 as well, which is why a case asks only
         // that its own number be among the findings. keptBuffer lives outside the function so
         // that the second call can give the buffer back.
         if (on)
           keptBuffer = std::move(e.buffer);
         else
           e.buffer = std::move(keptBuffer);
         e.flags ^= cfDirty;
       }},
      {"M1", [&](bool on) { on ? ++c.freeTotal : --c.freeTotal; }},
      {"M2",
       [&](bool on) {
         // One past the page count is the smallest area end that M2 rejects.
         if (on)
           keptAreaEnd = std::exchange(c.areaEnd, c.pageCount + 1);
         else
           c.areaEnd = keptAreaEnd;
       }},
      {"T2",
       [&](bool on) {
         e.flags ^= cfInTransaction;
         (void)on;
       }},
      {"T3", [&](bool on) { e.shadow = on ? e.page : 0; }},
  };
  for (const auto& [number, breakIt] : cases) {
    SCOPED_TRACE(number);
    breakIt(true);
    EXPECT_TRUE(has(FindStorageInvariantViolations(c), number))
        << testing::PrintToString(FindStorageInvariantViolations(c));
    // All findings must be gone again, so a case that mends badly fails here and not in a later
    // one.
    breakIt(false);
    EXPECT_EQ(FindStorageInvariantViolations(c), std::vector<std::string>{});
  }
}

TEST_P(StorageInvariantsTest, BrokenTransactionsAreFound) {
  StorageTransaction* t = nullptr;
  ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
  PageCacheEntry* e = nullptr;
  ASSERT_EQ(GetStoragePage(*ctx, pages[0], ptFileData, e, true, false, kAnyOwner, t), 0);
  // The count rises while the chain stays as it was, so the two no longer agree.
  ++t->pageCount;
  EXPECT_TRUE(has(FindStorageInvariantViolations(*ctx), "T1"));
  --t->pageCount;
  ++t->reservedCursor;
  ++t->reservedCursor;
  EXPECT_TRUE(has(FindStorageInvariantViolations(*ctx), "T4"));
  t->reservedCursor -= 2;
  EXPECT_EQ(FindStorageInvariantViolations(*ctx), std::vector<std::string>{});
  int32_t rc = 0;
  ReleaseStoragePage(*ctx, e, rc);
  // The page was fetched but not marked as modified, so the transaction is ended without a commit.
  EndStorageTransaction(*ctx, t);
  // Without transactions there is no journal for the header to name, so this part runs for one
  // parameter value only.
  if (GetParam()) {
    const uint32_t first = ctx->headerU32(hoFirstJournalIndex);
    ctx->setHeaderU32(hoFirstJournalIndex, 0);
    EXPECT_TRUE(has(FindStorageInvariantViolations(*ctx), "T5"));
    ctx->setHeaderU32(hoFirstJournalIndex, first);
  }
  EXPECT_EQ(FindStorageInvariantViolations(*ctx), std::vector<std::string>{});
}

// The storage tests compile the checks in whatever the build type.
TEST_P(StorageInvariantsTest, TheTestBuildChecks) {
  // Goes through CheckStorageInvariants, whose empty form would return no finding and fail the
  // test.
  ++ctx->freeTotal;
  EXPECT_TRUE(has(CheckStorageInvariants(*ctx), "M1"));
  --ctx->freeTotal;
}

INSTANTIATE_TEST_SUITE_P(Storage, StorageInvariantsTest, ::testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithTransactions" : "WithoutTransactions");
                         });

// Stands outside the fixture, whose SetUp would open a storage.
TEST(StorageInvariants, AClosedStorageHasNone) {
  auto ctx = CreateStorageContext();
  EXPECT_EQ(FindStorageInvariantViolations(*ctx), std::vector<std::string>{});
}

}  // namespace
}  // namespace mv
