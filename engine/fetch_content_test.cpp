/*
 * Checks FetchContent on both sides of its spill limit, using limits of a few bytes so that short
 * strings cross it, and checks the delays of CrawlTiming through a recording sleeper. The failure
 * cases also verify that the content survives a refused call.
 */
#include "engine/fetch_content.h"

#include <gtest/gtest.h>

#include "engine/crawl_timing.h"

namespace {

TEST(FetchContentTest, SpillsPastTheThresholdAndReadsTheSameBytes) {
  mv::FetchContent content(8);
  content.Append("0123");
  EXPECT_FALSE(content.Spilled());
  // 4 + 5 = 9 bytes pass the limit of 8, so this append spills; the next one writes straight to
  // the file.
  content.Append("45678");
  content.Append("9");
  EXPECT_TRUE(content.Spilled());
  EXPECT_EQ(content.Size(), 10u);
  EXPECT_EQ(content.ReadAll(), "0123456789");
  char part[4] = {};
  // Only 10 - 7 = 3 bytes remain, so the count of 4 is cut.
  EXPECT_EQ(content.Read(7, part, 4), 3u);
  EXPECT_EQ(std::string(part, 3), "789");
  EXPECT_EQ(content.Read(10, part, 4), 0u);
  EXPECT_THROW(content.ReadAll(9), mv::EFetchContentError);
  content.Clear();
  EXPECT_FALSE(content.Spilled());
  EXPECT_EQ(content.ReadAll(), "");
}

TEST(FetchContentTest, AMissingTemporaryFolderIsAnErrorAndLeavesTheContent) {
  mv::FetchContent content(2, "/nonexistent-folder-for-mv-tests");
  content.Append("ab");
  // Two bytes just fit the limit of 2; the third forces a spill, which fails in the missing
  // folder.
  EXPECT_THROW(content.Append("c"), mv::EFetchContentError);
  EXPECT_EQ(content.ReadAll(), "ab");
}

TEST(FetchContentTest, TakeAndAssignMoveTheBytesAndKeepTheSpillRule) {
  struct Case {
    std::size_t spillAt;
    std::string first, assigned;
    bool spilledAfterAssign;
  };
  const Case cases[] = {
      {64, "page bytes", "stored page", false},
      {8, "page bytes", "stored page", true},  // both past the threshold
      {8, "page", "a longer stored page", true},
      {64, "", "", false},
  };
  for (const Case& c : cases) {
    mv::FetchContent content(c.spillAt);
    content.Reserve(c.first.size());
    content.Append(c.first);
    // For an empty string, size() - 1 would wrap to the largest value and the take would succeed.
    if (!c.first.empty()) {
      EXPECT_THROW(content.TakeAll(c.first.size() - 1), mv::EFetchContentError) << c.first;
    }
    EXPECT_EQ(content.Size(), c.first.size());  // a refused take leaves it
    EXPECT_EQ(content.TakeAll(), c.first);
    EXPECT_EQ(content.Size(), 0u);
    EXPECT_FALSE(content.Spilled());
    // Assign takes an rvalue, so it gets a copy; c.assigned is compared again below.
    content.Assign(std::string(c.assigned));
    EXPECT_EQ(content.Spilled(), c.spilledAfterAssign) << c.assigned;
    EXPECT_EQ(content.Size(), c.assigned.size());
    EXPECT_EQ(content.ReadAll(), c.assigned);
    content.Clear();
    content.Append("next");
    EXPECT_EQ(content.ReadAll(), "next");
  }
}

TEST(CrawlTimingTest, DelaysGoThroughTheInjectedSleeperAndZeroSleepZeroesThem) {
  mv::CrawlTiming timing;
  std::vector<long> slept;
  // Records each pause instead of waiting, so the test takes no real time.
  timing.Sleeper = [&](std::chrono::milliseconds p) { slept.push_back(long(p.count())); };
  timing.sleep(timing.StepPeriod);
  timing.sleep(timing.LongRetryPause);
  EXPECT_EQ(slept, (std::vector<long>{10, 2000}));
  const mv::CrawlTiming zero = mv::CrawlTiming::zeroSleep();
  for (auto d : {zero.StepPeriod, zero.BulkLinkPause, zero.AfterGetPause, zero.ShortRetryPause,
                 zero.LongRetryPause, zero.ProgressThrottle, zero.ShortProgressThrottle})
    EXPECT_EQ(d.count(), 0);
  EXPECT_EQ(zero.StopPassTurns, 1001);
}

}  // namespace
