#include "storage/storage_mutex.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace mv {
namespace {

// Taken again by its holder, it is let go only by the last unlock; other
// threads wait for that, and every count made under it survives.
TEST(StorageMutex, IsRecursiveAndExclusive) {
  StorageMutex m;
  m.lock();
  m.lock();
  ASSERT_TRUE(m.try_lock());
  bool otherGotIt = true;
  std::thread([&] { otherGotIt = m.try_lock(); }).join();
  EXPECT_FALSE(otherGotIt);
  m.unlock();
  m.unlock();
  std::thread([&] { otherGotIt = m.try_lock(); }).join();
  EXPECT_FALSE(otherGotIt);
  m.unlock();
  std::thread([&] {
    otherGotIt = m.try_lock();
    if (otherGotIt) m.unlock();
  }).join();
  EXPECT_TRUE(otherGotIt);

  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::lock_guard<StorageMutex> outer(m);
        std::lock_guard<StorageMutex> inner(m);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

}  // namespace
}  // namespace mv
