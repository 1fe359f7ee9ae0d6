#include "engine/links_lock.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_test_support.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/sanitizer.h"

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

// The times the calling thread went to sleep so far.
long sleepsOfThisThread() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_nvcsw;
}

// Whether a thread of this process sleeps (in a wait) now.
bool threadSleeps(long Tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(Tid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

// Threads waiting for the lock while the test holds it; each records how often
// it slept from its request until it held the lock. Readers hold it until the
// test lets them go on; writers one after another, each until the test lets it.
struct Waiters {
  // The test's thread is the main thread: the waiters are workers.
  struct Main {
    mv::QueueInvoker invoker;
    Main() { mv::setMainThreadInvoker(&invoker); }
    ~Main() { mv::setMainThreadInvoker(nullptr); }
  };
  mv::LinksLock& lock;
  std::vector<std::thread> threads;
  std::vector<std::atomic<long>> tids, sleeps;
  std::atomic<int> holding{0};  // how many got the lock so far
  std::atomic<int> let{0};      // writers let go so far
  std::atomic<bool> leave{false};

  Waiters(mv::LinksLock& Lock, int Count, bool Write) : lock(Lock), tids(Count), sleeps(Count) {
    for (int i = 0; i < Count; ++i) {
      tids[i] = 0;
      sleeps[i] = -1;
      threads.emplace_back([this, i, Write] {
        const long before = sleepsOfThisThread();
        tids[i] = long(::syscall(SYS_gettid));
        if (Write) {
          lock.lock();
          sleeps[i] = sleepsOfThisThread() - before;
          const int order = holding.fetch_add(1);
          EXPECT_TRUE(mv::test::spinUntil([&] { return leave.load() || let.load() > order; }));
          lock.unlock();
        } else {
          lock.lock_shared();
          sleeps[i] = sleepsOfThisThread() - before;
          holding.fetch_add(1);
          EXPECT_TRUE(mv::test::spinUntil([&] { return leave.load(); }));
          lock.unlock_shared();
        }
      });
    }
  }
  // Every thread that has not had the lock yet asked for it and sleeps.
  bool othersWait() {
    return mv::test::spinUntil([&] {
      for (size_t i = 0; i < tids.size(); ++i)
        if (sleeps[i].load() < 0 && (tids[i].load() == 0 || !threadSleeps(tids[i].load()))) return false;
      return true;
    });
  }
  long totalSleeps() {
    for (std::thread& t : threads) t.join();
    threads.clear();
    long total = 0;
    for (auto& s : sleeps) total += s.load();
    return total;
  }
  ~Waiters() {
    leave = true;
    for (std::thread& t : threads) t.join();
  }
};

// A release wakes one of the waiting writers; the others sleep on until it lets
// go in turn: none is woken only to find the lock taken.
TEST(LinksLock, AReleaseWakesOneWaitingWriter) {
  Waiters::Main main;
  mv::LinksLock lock;
  lock.lock();
  constexpr int kWriters = 10;
  Waiters writers(lock, kWriters, true);
  ASSERT_TRUE(writers.othersWait());
  lock.unlock();
  for (int k = 0; k < kWriters; ++k) {
    ASSERT_TRUE(mv::test::spinUntil([&] { return writers.holding.load() == k + 1; }));
    ASSERT_TRUE(writers.othersWait());
    writers.let = k + 1;
  }
  const long sleeps = writers.totalSleeps();
  // One sleep each, and on a busy machine up to two more met on the lock's own
  // mutex (as the thread is woken and as the releasing one still holds it);
  // woken all at each release they made 10 + 9 + ... + 1 = 55.
  EXPECT_LE(sleeps, 3 * kWriters);
  EXPECT_TRUE(otherCanWrite(lock));
}

// Readers waiting for a writer are all let in together when it lets go.
TEST(LinksLock, AWriteReleaseLetsEveryWaitingReaderInAtOnce) {
  Waiters::Main main;
  mv::LinksLock lock;
  lock.lock();
  constexpr int kReaders = 4;
  Waiters readers(lock, kReaders, false);
  ASSERT_TRUE(readers.othersWait());
  EXPECT_EQ(readers.holding.load(), 0);
  lock.unlock();
  EXPECT_TRUE(mv::test::spinUntil([&] { return readers.holding.load() == kReaders; }));
  EXPECT_FALSE(otherCanWrite(lock));
  readers.leave = true;
  EXPECT_LE(readers.totalSleeps(), 2 * kReaders);
  EXPECT_TRUE(otherCanWrite(lock));
}

// A writer waiting behind readers gets the lock when the last of them leaves,
// and readers waiting behind a writer when it leaves.
TEST(LinksLock, WaitersOfBothKindsAreWokenInTurn) {
  Waiters::Main main;
  mv::LinksLock lock;
  lock.lock_shared();
  std::atomic<bool> wrote{false};
  std::atomic<long> writerTid{0};
  std::thread writer([&] {
    writerTid = long(::syscall(SYS_gettid));
    lock.lock();
    wrote = true;
    lock.unlock();
  });
  ASSERT_TRUE(mv::test::spinUntil([&] { return writerTid.load() != 0 && threadSleeps(writerTid.load()); }));
  EXPECT_TRUE(otherCanRead(lock));  // readers are not held back by a waiting writer
  EXPECT_FALSE(wrote.load());
  lock.unlock_shared();
  writer.join();
  EXPECT_TRUE(wrote.load());

  lock.lock();
  Waiters readers(lock, 2, false);
  Waiters writers(lock, 2, true);
  ASSERT_TRUE(readers.othersWait());
  ASSERT_TRUE(writers.othersWait());
  writers.let = 2;  // a writer that comes first lets go at once
  lock.unlock();
  EXPECT_TRUE(mv::test::spinUntil([&] { return readers.holding.load() == 2; }));
  readers.leave = true;
  writers.totalSleeps();
  readers.totalSleeps();
  EXPECT_TRUE(otherCanWrite(lock));
}

// A worker that finds the lock held for a moment takes it once it is let go,
// without going to sleep: for a write and for a read, behind a writer that
// lets go ten microseconds after the worker asked.
TEST(LinksLock, AWorkerTakesALockHeldForAMomentWithoutSleeping) {
  if (mv::kThreadSanitizer) GTEST_SKIP() << "counts microseconds, which ThreadSanitizer multiplies";
  Waiters::Main main;
  // One try: whether the worker took the lock without a sleep.
  auto tryOnce = [](bool write) {
    mv::LinksLock lock;
    std::atomic<bool> held{false}, asked{false};
    std::thread holder([&] {
      lock.lock();
      held = true;
      // Watched without yielding the processor: the hold lasts microseconds.
      for (const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
           !asked.load() && std::chrono::steady_clock::now() < limit;) {
      }
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(10);
      while (std::chrono::steady_clock::now() < until) {
      }
      lock.unlock();
    });
    long sleeps = -1;
    std::thread worker([&] {
      EXPECT_TRUE(mv::test::spinUntil([&] { return held.load(); }));
      const long before = sleepsOfThisThread();
      asked = true;
      if (write) {
        lock.lock();
        sleeps = sleepsOfThisThread() - before;
        lock.unlock();
      } else {
        lock.lock_shared();
        sleeps = sleepsOfThisThread() - before;
        lock.unlock_shared();
      }
    });
    holder.join();
    worker.join();
    return sleeps == 0;
  };
  for (const bool write : {true, false}) {
    SCOPED_TRACE(write ? "a write" : "a read");
    // A busy machine takes the processor from either now and then, as often as
    // its load has it, so how often the worker keeps awake is no test's to
    // count. A lock that always puts a worker to sleep fails here.
    constexpr int kTries = 100;
    int awake = 0;
    for (int i = 0; i < kTries && awake == 0; ++i) awake += tryOnce(write) ? 1 : 0;
    EXPECT_GE(awake, 1) << "none of " << kTries << " tries without a sleep";
  }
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
