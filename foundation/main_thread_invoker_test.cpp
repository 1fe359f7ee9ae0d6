#include "foundation/main_thread_invoker.h"

#include <gtest/gtest.h>

#include <atomic>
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
  std::vector<std::thread::id> ranOn;
  auto worker = [&](int n) {
    for (int i = 0; i < n; ++i) inv.invoke([&] { ranOn.push_back(std::this_thread::get_id()); });
    ++done;
  };
  std::thread a(worker, 5), b(worker, 7);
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
  w.join();
  EXPECT_EQ(n, 0);
  inv.processPending();
  EXPECT_EQ(n, 1);
}
