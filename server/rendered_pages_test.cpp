// The rendered-page cache: generations, its byte budget and replacing a page.

#include "server/rendered_pages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mv {
namespace {

std::shared_ptr<const RenderedPage> page(std::size_t bytes, char fill = 'x') {
  return std::make_shared<RenderedPage>(RenderedPage{"text/html", std::string(bytes, fill)});
}

TEST(RenderedPageCacheTest, APageIsFoundOnlyUnderItsGeneration) {
  RenderedPageCache cache;
  int document = 0, other = 0;
  const RenderedGeneration g{&document, 7, true, 1, 8080};
  cache.put("http://a.test/", g, page(10));
  ASSERT_NE(cache.find("http://a.test/", g), nullptr);
  EXPECT_EQ(cache.find("http://a.test/", g)->Body, std::string(10, 'x'));
  EXPECT_EQ(cache.find("http://b.test/", g), nullptr);
  struct Case {
    const char* name;
    RenderedGeneration generation;
  } const cases[] = {
      {"a write since", {&document, 8, true, 1, 8080}},
      {"another document", {&other, 7, true, 1, 8080}},
      {"translation off", {&document, 7, false, 1, 8080}},
      {"another translation", {&document, 7, true, 2, 8080}},
      {"another port", {&document, 7, true, 1, 8081}},
  };
  for (const Case& c : cases) EXPECT_EQ(cache.find("http://a.test/", c.generation), nullptr) << c.name;
  // A page of a newer generation forgets the older ones (of its shard at least).
  const RenderedGeneration next{&document, 8, true, 1, 8080};
  cache.put("http://a.test/", next, page(5, 'y'));
  EXPECT_EQ(cache.find("http://a.test/", next)->Body, "yyyyy");
  EXPECT_EQ(cache.find("http://a.test/", g), nullptr);
  // A page rendered before that write, put late, changes nothing.
  cache.put("http://a.test/", g, page(3, 'o'));
  EXPECT_EQ(cache.find("http://a.test/", next)->Body, "yyyyy");
  EXPECT_EQ(cache.find("http://a.test/", g), nullptr);
}

TEST(RenderedPageCacheTest, StaysWithinItsBudgetAndKeepsMostPagesOfACycle) {
  constexpr std::size_t kBudget = 1 << 20;
  RenderedPageCache cache(kBudget, kBudget / 2);
  const RenderedGeneration g{nullptr, 1, true, 0, 80};
  // Twice as many bytes as fit, in a cycle: the budget holds, and random
  // replacement keeps a good share of the pages (least-recently-used would keep none).
  const int pages = 200;
  int found = 0;
  for (int round = 0; round < 5; ++round)
    for (int i = 0; i < pages; ++i) {
      const std::string url = "http://a.test/" + std::to_string(i);
      if (cache.find(url, g))
        ++found;
      else
        cache.put(url, g, page(kBudget / 100));
      EXPECT_LE(cache.size(), kBudget);
    }
  EXPECT_GT(found, 4 * pages / 5);
  // Replacing a page counts it once; a page larger than the large pages' budget
  // is not kept.
  const std::size_t before = cache.size();
  cache.put("http://a.test/0", g, page(kBudget / 100, 'z'));
  EXPECT_LE(cache.size(), before + kBudget / 100 + 256);
  cache.put("http://a.test/huge", g, page(kBudget));
  EXPECT_EQ(cache.find("http://a.test/huge", g), nullptr);
  EXPECT_LE(cache.size(), kBudget);
}

// A cycle over a quarter more pages than fit, as a client walking a site larger
// than the cache: after a few rounds most pages are found. Keeping every new page
// and dropping others at random for it would find fewer than two in three.
TEST(RenderedPageCacheTest, ACycleLargerThanTheBudgetFindsMostOfItsPages) {
  constexpr std::size_t kBudget = 1 << 20, kPage = kBudget / 1000;
  RenderedPageCache cache(kBudget);
  const RenderedGeneration g{nullptr, 1, true, 0, 80};
  const int fit = int(kBudget / (kPage + 16 + 128)), pages = fit * 5 / 4;
  int found = 0, asked = 0;
  for (int round = 0; round < 12; ++round)
    for (int i = 0; i < pages; ++i) {
      const std::string url = "http://a.test/" + std::to_string(i);
      const bool hit = cache.find(url, g) != nullptr;
      if (!hit) cache.put(url, g, page(kPage));
      if (round < 3) continue;
      ++asked;
      found += hit ? 1 : 0;
    }
  EXPECT_LE(cache.size(), kBudget);
  EXPECT_GT(found * 100 / asked, 72) << found << " of " << asked;
}

// Large pages are kept apart from a cycle of small ones that overflows the
// shards, the one asked least recently going first when they do not fit; one
// larger than their budget is found only while someone holds it.
TEST(RenderedPageCacheTest, LargePagesStayWhileAskedForAndWithinTheirBudget) {
  constexpr std::size_t kBudget = 1 << 20, kLarge = kBudget / 2;
  RenderedPageCache cache(kBudget, kLarge);
  const RenderedGeneration g{nullptr, 1, true, 0, 80};
  const std::size_t bigPage = kLarge / 3;  // two fit, not three
  cache.put("http://a.test/big0", g, page(bigPage, '0'));
  cache.put("http://a.test/big1", g, page(bigPage, '1'));
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 500; ++i) {
      const std::string url = "http://a.test/" + std::to_string(i);
      if (!cache.find(url, g)) cache.put(url, g, page(kBudget / 100));
      ASSERT_NE(cache.find("http://a.test/big0", g), nullptr) << round << " " << i;
    }
  EXPECT_LE(cache.size(), kBudget + kLarge);
  // big0 was asked last: big1 goes for big2.
  cache.put("http://a.test/big2", g, page(bigPage, '2'));
  EXPECT_NE(cache.find("http://a.test/big0", g), nullptr);
  EXPECT_EQ(cache.find("http://a.test/big1", g), nullptr);
  EXPECT_NE(cache.find("http://a.test/big2", g), nullptr);
  EXPECT_LE(cache.size(), kBudget + kLarge);

  auto held = page(kLarge * 2, 'h');
  cache.put("http://a.test/huge", g, held);
  EXPECT_EQ(cache.find("http://a.test/huge", g), held);
  EXPECT_EQ(cache.find("http://a.test/huge", RenderedGeneration{nullptr, 2, true, 0, 80}), nullptr);
  EXPECT_LE(cache.size(), kBudget + kLarge);
  held.reset();
  EXPECT_EQ(cache.find("http://a.test/huge", g), nullptr);
}

// Threads asking for one page while it is rendered share one rendering: the
// rendering waits until all have asked, so without sharing each would render.
TEST(RenderedPageCacheTest, APageIsRenderedOnceForAllWhoAskMeanwhile) {
  constexpr int kThreads = 8;
  for (const std::size_t bytes : {std::size_t(100), std::size_t(300) << 10}) {
    RenderedPageCache cache(1 << 20, std::size_t(1) << 20);
    const RenderedGeneration g{nullptr, 1, true, 0, 80};
    std::mutex mutex;
    std::condition_variable arrived;
    int asking = 0;
    std::atomic<int> renders{0};
    std::vector<std::thread> threads;
    std::vector<std::shared_ptr<const RenderedPage>> got(kThreads);
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        {
          std::lock_guard lock(mutex);
          ++asking;
        }
        arrived.notify_all();
        got[std::size_t(t)] = cache.obtain("http://a.test/p", g, [&]() -> std::shared_ptr<const RenderedPage> {
          ++renders;
          std::unique_lock lock(mutex);
          // Guards against a hang only.
          arrived.wait_for(lock, std::chrono::minutes(2), [&] { return asking == kThreads; });
          return page(bytes, 'r');
        });
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(renders.load(), 1) << bytes;
    for (const auto& p : got) {
      ASSERT_NE(p, nullptr) << bytes;
      EXPECT_EQ(p, got[0]) << bytes;
    }
    // A rendering that fails gives null to who asked, and is tried again next time.
    EXPECT_EQ(cache.obtain("http://a.test/q", g, []() -> std::shared_ptr<const RenderedPage> { throw 1; }), nullptr);
    EXPECT_NE(cache.obtain("http://a.test/q", g, [] { return page(10); }), nullptr);
  }
}

}  // namespace
}  // namespace mv
