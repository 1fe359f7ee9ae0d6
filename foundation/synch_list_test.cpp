/*
 * Checks the list operations, their range errors and the shared lock. Whether the lock is free is
 * tried from another thread, because the mutex is recursive and the thread that holds it would
 * simply get it again.
 */
#include "foundation/synch_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/list_error.h"

namespace {

TEST(SynchList, AddItemsDelete) {
  TSynchList list;
  int a = 1, b = 2, c = 3;
  list.Add(&a);
  list.Add(&b);
  list.Add(&c);
  EXPECT_EQ(list.Count(), 3);
  // Removing the middle item moves &c from index 2 to index 1.
  list.Delete(1);
  EXPECT_EQ(list.Items(0), &a);
  EXPECT_EQ(list.Items(1), &c);
  EXPECT_EQ(list.Count(), 2);
}

TEST(SynchList, IndexErrorLeavesTheLockFree) {
  TSynchList list;
  list.Add(nullptr);
  EXPECT_THROW(list.Items(1), EListError);
  EXPECT_THROW(list.Items(-1), EListError);
  EXPECT_THROW(list.Delete(5), EListError);
  std::atomic<bool> got{false};
  // If one of the throws above had left the mutex locked, this thread could not get it.
  std::thread other([&] {
    std::unique_lock lock(mv::synchListLock(), std::try_to_lock);
    got = lock.owns_lock();
  });
  other.join();
  EXPECT_TRUE(got);
}

TEST(SynchList, OneLockForAllLists) {
  TSynchList first, second;
  TSynchList::Lock();
  first.Add(nullptr);  // the holder may still use any list
  // Starts true, so the check below passes only when the other thread has tried and failed.
  std::atomic<bool> got{true};
  std::thread other([&] {
    std::unique_lock lock(mv::synchListLock(), std::try_to_lock);
    got = lock.owns_lock();
  });
  other.join();
  TSynchList::Unlock();
  EXPECT_FALSE(got);  // a second list's operation would have to wait
  EXPECT_EQ(first.Count(), 1);
  EXPECT_EQ(second.Count(), 0);
}

TEST(SynchList, ConcurrentAdds) {
  TSynchList list;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        list.Add(&list);
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(list.Count(), 4000);
}

}  // namespace
