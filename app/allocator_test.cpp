// The program's allocator, as the program links it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

// Blocks deleted with a smaller size than they were made with, as the embedded
// browser's engine does, must not come back while live blocks hold them.
TEST(ProgramAllocator, ABlockDeletedWithTooSmallASizeIsNotHandedOutTwice) {
  struct Case {
    std::size_t made, told;
  };
  for (const Case c : {Case{88, 24}, Case{96, 16}, Case{200, 64}, Case{4000, 512}}) {
    SCOPED_TRACE(testing::Message() << c.made << " bytes deleted as " << c.told);
    std::vector<void*> wrong;
    for (int i = 0; i < 4000; ++i) wrong.push_back(::operator new(c.made));
    for (void* block : wrong) ::operator delete(block, c.told);

    // Many live blocks of both sizes: none may overlap another.
    std::vector<std::pair<char*, std::size_t>> live;
    for (int i = 0; i < 40000; ++i) {
      const std::size_t n = i % 2 ? c.made : c.told;
      auto* block = static_cast<char*>(::operator new(n));
      std::memset(block, i & 0xff, n);
      live.emplace_back(block, n);
    }
    std::vector<std::pair<char*, std::size_t>> sorted = live;
    std::sort(sorted.begin(), sorted.end());
    size_t overlaps = 0;
    for (size_t i = 1; i < sorted.size(); ++i)
      if (sorted[i - 1].first + sorted[i - 1].second > sorted[i].first) ++overlaps;
    EXPECT_EQ(overlaps, 0u);
    size_t damaged = 0;
    for (size_t i = 0; i < live.size(); ++i)
      for (size_t k = 0; k < live[i].second; ++k)
        if (static_cast<unsigned char>(live[i].first[k]) != (i & 0xff)) {
          ++damaged;
          break;
        }
    EXPECT_EQ(damaged, 0u);
    for (auto& [block, n] : live) ::operator delete(block, n);
  }
}

}  // namespace
