#include "engine/recent_results.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Cache = mv::RecentResults<int, 1024, std::string>;

std::string keyOf(int I) { return "k" + std::to_string(I); }

TEST(RecentResults, AGenerationEndsAtItsBytes) {
  // Results of 1000 bytes in generations of 10,000: about ten a generation, two
  // generations kept, however many came.
  Cache cache(10000);
  for (int i = 0; i < 500; ++i) cache.Put(keyOf(i), i, 1000);
  EXPECT_LE(cache.Size(), 20u);
  EXPECT_GE(cache.Size(), 10u);
  // The last ones are there; the first are gone.
  ASSERT_NE(cache.Find(keyOf(499)), nullptr);
  EXPECT_EQ(*cache.Find(keyOf(499)), 499);
  EXPECT_EQ(cache.Find(keyOf(0)), nullptr);

  // Small results fill a generation by count.
  Cache small(SIZE_MAX);
  for (int i = 0; i < 3000; ++i) small.Put(keyOf(i), i);
  EXPECT_EQ(small.Size(), 1024u + 3000u % 1024u);
}

TEST(RecentResults, AResultPutAgainCountsOnce) {
  // One key put over and over holds its bytes once: the generation does not
  // end, and the result beside it stays where it was.
  Cache cache(10000);
  cache.Put("other", 7, 1000);
  for (int i = 0; i < 100; ++i) cache.Put("same", i, 1000);
  ASSERT_NE(cache.Find("same"), nullptr);
  EXPECT_EQ(*cache.Find("same"), 99);
  EXPECT_EQ(cache.Size(), 2u);
  // Both in the new generation: after one turn they are still found.
  for (int i = 0; i < 7; ++i) cache.Put(keyOf(i), i, 1000);
  cache.Put("turn", 0, 9000);
  ASSERT_NE(cache.Find("other"), nullptr);
  EXPECT_EQ(*cache.Find("other"), 7);
}

TEST(RecentResults, AResultFoundInTheOldGenerationKeepsItsBytes) {
  // A large result moved back from the old generation still fills the new one.
  Cache cache(10000);
  cache.Put("large", 1, 8000);
  cache.Put("next", 2, 8000);  // the generation turns: "large" is old
  cache.Put("small", 3, 100);
  ASSERT_NE(cache.Find("large"), nullptr);  // moves back and turns the generation: alone in the new one
  // Another large result turns it again: what was old before goes.
  cache.Put("new", 4, 8000);
  EXPECT_EQ(cache.Find("small"), nullptr);
  EXPECT_NE(cache.Find("new"), nullptr);
  EXPECT_NE(cache.Find("large"), nullptr);
}

}  // namespace
