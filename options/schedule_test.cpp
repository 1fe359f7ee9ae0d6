#include "options/schedule.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/main_thread_invoker.h"

using namespace mv;
using namespace std::chrono_literals;

TEST(PostingTimerTest, TicksRunInTheMainThreadAndNoneAfterStop) {
  QueueInvoker invoker;
  setMainThreadInvoker(&invoker);
  int ticks = 0;
  bool elsewhere = false;
  {
    PostingTimer timer;
    timer.Start(1ms, [&] {
      ++ticks;
      elsewhere = elsewhere || !invoker.isMainThread();
    });
    EXPECT_TRUE(invoker.pumpUntil([&] { return ticks >= 3; }, 10s));
    timer.Stop();
    const int stopped = ticks;
    invoker.processPending();  // ticks posted before Stop are dropped
    EXPECT_EQ(ticks, stopped);

    // Started again, then ended by its destructor.
    timer.Start(1ms, [&] { ++ticks; });
    EXPECT_TRUE(invoker.pumpUntil([&] { return ticks > stopped; }, 10s));
  }
  const int destroyed = ticks;
  invoker.processPending();
  EXPECT_EQ(ticks, destroyed);
  EXPECT_FALSE(elsewhere);
  setMainThreadInvoker(nullptr);
}
