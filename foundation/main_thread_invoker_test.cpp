/*
 * Exercises QueueInvoker with real threads: the test's own thread constructs the invoker and so
 * acts as the main thread, while workers queue functions that it pumps.
 */
#include "foundation/main_thread_invoker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <stdexcept>
#include <vector>

using namespace mv;

TEST(QueueInvoker, RunsInlineInTheMainThread) {
  QueueInvoker inv;
  bool ran = false;
  inv.invoke([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(inv.pendingCount(), 0u);
}

TEST(QueueInvoker, TwoWorkersWaitUntilTheMainThreadRunsTheirWork) {
  QueueInvoker inv;
  const auto mainId = std::this_thread::get_id();
  std::atomic<int> done{0};
  // Needs no lock: the pumping thread does each append and also reads the result.
  std::vector<std::thread::id> ranOn;
  auto worker = [&](int n) {
    for (int i = 0; i < n; ++i) inv.invoke([&] { ranOn.push_back(std::this_thread::get_id()); });
    ++done;
  };
  std::thread a(worker, 5), b(worker, 7);
  // done changes after a worker's last invoke returns, without queueing anything, so pumpUntil has
  // to retest its predicate by time.
  ASSERT_TRUE(inv.pumpUntil([&] { return done == 2; }));
  a.join();
  b.join();
  ASSERT_EQ(ranOn.size(), 12u);
  for (auto id : ranOn) EXPECT_EQ(id, mainId);
}

TEST(QueueInvoker, ExceptionReachesTheWaitingWorker) {
  QueueInvoker inv;
  std::atomic<bool> caught{false};
  std::thread w([&] {
    try {
      inv.invoke([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
      caught = std::string(e.what()) == "boom";
    }
  });
  ASSERT_TRUE(inv.pumpUntil([&] { return caught.load(); }));
  w.join();
}

TEST(QueueInvoker, PostDoesNotWait) {
  QueueInvoker inv;
  int n = 0;
  std::thread w([&] { inv.post([&] { ++n; }); });
  // The join returns although nothing has pumped yet, which shows that post did not wait.
  w.join();
  EXPECT_EQ(n, 0);
  inv.processPending();
  EXPECT_EQ(n, 1);
}

// A main thread waiting in long steps is woken by work queued for it; it does
// not sleep the step out first.
TEST(QueueInvoker, PumpingWaitWakesForQueuedWork) {
  QueueInvoker inv;
  setMainThreadInvoker(&inv);
  const auto start = std::chrono::steady_clock::now();
  std::atomic<bool> served{false};
  std::thread w([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    inv.invoke([&] { served = true; });
  });
  // The step is one minute, so finishing in under 30 seconds means a wake ended the sleep.
  EXPECT_TRUE(pumpingWait([&] { return served.load(); }, std::chrono::minutes(2), std::chrono::minutes(1)));
  w.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // inv is a local, so the global pointer must be reset before it goes out of scope.
  setMainThreadInvoker(nullptr);
}
