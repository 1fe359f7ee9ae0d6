#include "engine/links_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "engine/engine_test_support.h"
#include "foundation/main_thread_invoker.h"

namespace {

// Whether another thread could take the lock now.
bool otherCanRead(mv::LinksLock& lock) {
  return std::async(std::launch::async, [&] {
           if (!lock.try_lock_shared()) return false;
           lock.unlock_shared();
           return true;
         }).get();
}
bool otherCanWrite(mv::LinksLock& lock) {
  return std::async(std::launch::async, [&] {
           if (!lock.try_lock()) return false;
           lock.unlock();
           return true;
         }).get();
}

TEST(LinksLock, AHolderTakesItAgainReadInsideWriteAndWriteInsideWrite) {
  mv::LinksLock lock;
  lock.lock();
  lock.lock();
  lock.lock_shared();
  EXPECT_TRUE(lock.ownsWrite());
  EXPECT_FALSE(otherCanRead(lock));
  lock.unlock_shared();
  lock.unlock();
  EXPECT_FALSE(otherCanWrite(lock));
  lock.unlock();
  EXPECT_FALSE(lock.ownsWrite());
  EXPECT_TRUE(otherCanWrite(lock));

  lock.lock_shared();
  lock.lock_shared();
  EXPECT_TRUE(otherCanRead(lock));
  EXPECT_FALSE(otherCanWrite(lock));
  lock.unlock_shared();
  EXPECT_FALSE(otherCanWrite(lock));
  lock.unlock_shared();
  EXPECT_TRUE(otherCanWrite(lock));
}

TEST(LinksLock, AReaderIsRefusedTheWriteLock) {
  mv::LinksLock lock;
  lock.lock_shared();
  EXPECT_THROW(lock.lock(), ELinksLockError);
  EXPECT_THROW((void)lock.try_lock(), ELinksLockError);
  EXPECT_FALSE(otherCanWrite(lock));  // the read is still held, and only it
  lock.unlock_shared();
  lock.lock();
  lock.unlock();
  EXPECT_TRUE(otherCanWrite(lock));
}

TEST(LinksLock, AWriterThatStillHoldsInnerReadsStaysAReader) {
  mv::LinksLock lock;
  lock.lock();
  lock.lock_shared();
  lock.unlock();
  EXPECT_TRUE(otherCanRead(lock));
  EXPECT_FALSE(otherCanWrite(lock));
  lock.unlock_shared();
  EXPECT_TRUE(otherCanWrite(lock));
}

TEST(LinksLock, AWaitingWorkerGetsTheLockWhenItIsReleased) {
  mv::LinksLock lock;
  lock.lock();
  std::atomic<bool> got{false};
  std::thread worker([&] {
    lock.lock_shared();
    got = true;
    lock.unlock_shared();
  });
  EXPECT_FALSE(got.load());
  lock.unlock();
  worker.join();
  EXPECT_TRUE(got.load());
}

// Reads are kept per lock: a read of one lock is no read of another.
TEST(LinksLock, AReadOfOneLockIsNoReadOfAnother) {
  mv::LinksLock first, second;
  first.lock_shared();
  EXPECT_NO_THROW(second.lock());
  EXPECT_FALSE(otherCanRead(second));
  EXPECT_TRUE(otherCanRead(first));
  second.unlock();
  EXPECT_FALSE(otherCanWrite(first));
  first.unlock_shared();
  EXPECT_TRUE(otherCanWrite(first));
  EXPECT_TRUE(otherCanWrite(second));
}

// Readers share the lock, a writer has it alone, and waiting ones are woken.
TEST(LinksLock, EightThreadsReadAndWriteWithoutOverlap) {
  mv::LinksLock lock;
  std::atomic<int> readers{0}, writers{0}, overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3000; ++i) {
        if ((i + t) % 16 == 0) {
          lock.lock();
          if (writers.fetch_add(1) != 0 || readers.load() != 0) ++overlaps;
          lock.lock_shared();  // a read inside the write
          lock.unlock_shared();
          writers.fetch_sub(1);
          lock.unlock();
        } else {
          lock.lock_shared();
          readers.fetch_add(1);
          if (writers.load() != 0) ++overlaps;
          if (i % 3 == 0) {
            lock.lock_shared();  // again, inside its own read
            lock.unlock_shared();
          }
          readers.fetch_sub(1);
          lock.unlock_shared();
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_TRUE(otherCanWrite(lock));
}

// The main thread's acquire runs the work a holder waits for.
TEST(LinksLock, TheMainThreadRunsPendingWorkWhileItWaits) {
  mv::QueueInvoker invoker;
  mv::setMainThreadInvoker(&invoker);
  mv::LinksLock lock;
  std::atomic<bool> holding{false};
  bool ranInMain = false;
  std::thread worker([&] {
    lock.lock();
    holding = true;
    invoker.invoke([&] { ranInMain = invoker.isMainThread(); });
    lock.unlock();
  });
  ASSERT_TRUE(mv::test::spinUntil([&] { return holding.load(); }));
  lock.lock();  // blocks unless it runs the worker's request
  EXPECT_TRUE(ranInMain);
  lock.unlock();
  worker.join();
  mv::setMainThreadInvoker(nullptr);
}

}  // namespace
