// The rendered-page cache: generations, its byte budget and replacing a page.

#include "server/rendered_pages.h"

#include <gtest/gtest.h>

#include <string>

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
  RenderedPageCache cache(kBudget);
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
  // Replacing a page counts it once; a page larger than a shard is not kept.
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

}  // namespace
}  // namespace mv
