#include "storage/page_index_map.h"

#include <gtest/gtest.h>

#include <unordered_map>

namespace mv {
namespace {

// Random inserts and erases, many on neighbouring pages and on pages whose
// homes collide, always answer as a plain map would.
TEST(PageIndexMap, AnswersAsAPlainMap) {
  PageIndexMap map;
  std::unordered_map<uint32_t, PageCacheEntry*> model;
  std::vector<char> tokens(4096);
  auto token = [&](uint32_t page) { return reinterpret_cast<PageCacheEntry*>(&tokens[page % tokens.size()]); };
  uint32_t seed = 7;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int step = 0; step < 200000; ++step) {
    // Pages that are multiples of 4096 share their low bits: their homes meet.
    const uint32_t page = next(2) ? next(600) : next(64) * 4096;
    switch (next(3)) {
      case 0: {
        const bool fresh = !model.count(page);
        ASSERT_EQ(map.insert(page, token(page)), fresh) << step;
        if (fresh) model[page] = token(page);
        break;
      }
      case 1: {
        const bool present = model.count(page) > 0;
        // An entry other than the page's own is left in place.
        EXPECT_FALSE(map.erase(page, token(page + 1)));
        ASSERT_EQ(map.erase(page, token(page)), present) << step;
        model.erase(page);
        break;
      }
      default: {
        auto it = model.find(page);
        ASSERT_EQ(map.find(page), it == model.end() ? nullptr : it->second) << step;
      }
    }
    ASSERT_EQ(map.size(), model.size());
  }
  for (auto& [page, entry] : model) EXPECT_EQ(map.find(page), entry);
  EXPECT_EQ(map.entries().size(), model.size());
  map.clear();
  EXPECT_EQ(map.find(model.begin()->first), nullptr);
  EXPECT_TRUE(map.insert(5, token(5)));
}

}  // namespace
}  // namespace mv
