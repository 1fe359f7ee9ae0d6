#include "foundation/work_queue.h"

#include "foundation/fork_test_support.h"
#include "foundation/sanitizer.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using mv::WorkQueue;
using mv::WorkWake;

// Against a hang only.
constexpr auto kHangGuard = std::chrono::milliseconds(120s);

// A gate a work waits at until the test opens it.
struct Gate {
  std::promise<void> opened;
  std::shared_future<void> open = opened.get_future().share();
  void let() { opened.set_value(); }
  void wait() const { open.wait(); }
};

std::string threadName() {
  char name[16] = {};
  (void)pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(WorkQueue, RunsWhatIsPostedInOrderOneAtATimeInItsOwnNamedThread) {
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread::id> ranIn;
  std::string startedIn;
  std::atomic<int> running{0}, mostAtOnce{0};
  WorkQueue queue("test worker", [&] { startedIn = threadName(); });
  auto work = [&](int i) {
    return [&, i] {
      mostAtOnce = std::max(mostAtOnce.load(), ++running);
      std::lock_guard<std::mutex> g(m);
      order.push_back(i);
      ranIn.push_back(std::this_thread::get_id());
      --running;
    };
  };
  ASSERT_TRUE(queue.Post(work(0)));
  ASSERT_TRUE(queue.PostBatch({work(1), work(2), work(3)}));
  ASSERT_TRUE(queue.Post(work(4)));
  ASSERT_EQ(queue.WaitPending(0, kHangGuard), WorkWake::Done);
  EXPECT_EQ(queue.Pending(), 0u);
  std::lock_guard<std::mutex> g(m);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(mostAtOnce.load(), 1);
  for (const std::thread::id& id : ranIn) {
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(id, ranIn.front());
  }
  EXPECT_EQ(startedIn, "test worker");
}

TEST(WorkQueue, AWaitTellsWhetherTheWorksEndedOrItsTimeRanOut) {
  WorkQueue queue;
  Gate gate;
  std::atomic<bool> secondRan{false};
  queue.Post([&] { gate.wait(); });
  queue.Post([&] { secondRan = true; });
  // The running work counts until it ends.
  EXPECT_EQ(queue.Pending(), 2u);
  EXPECT_EQ(queue.WaitPending(1, 20ms), WorkWake::TimedOut);
  EXPECT_EQ(queue.WaitPending(0, 1ms), WorkWake::TimedOut);
  gate.let();
  EXPECT_EQ(queue.WaitPending(0, kHangGuard), WorkWake::Done);
  EXPECT_TRUE(secondRan.load());
  EXPECT_EQ(queue.WaitPending(0), WorkWake::Done);  // none left: at once
}

// A caller that needs the works ended may run one the thread has not taken.
TEST(WorkQueue, TheCallerRunsTheNextWorkOnlyWhenNoneRuns) {
  Gate started;
  WorkQueue queue({}, [&] { started.wait(); });  // the thread takes nothing yet
  std::thread::id ranIn;
  queue.Post([&] { ranIn = std::this_thread::get_id(); });
  EXPECT_EQ(queue.Pending(), 1u);
  EXPECT_TRUE(queue.RunNextHere());
  EXPECT_EQ(ranIn, std::this_thread::get_id());
  EXPECT_FALSE(queue.RunNextHere());  // none left
  EXPECT_EQ(queue.Pending(), 0u);

  // One running in the thread: the caller leaves the next one to it.
  Gate gate;
  std::atomic<bool> inWork{false};
  queue.Post([&] {
    inWork = true;
    gate.wait();
  });
  queue.Post([&] { ranIn = std::this_thread::get_id(); });
  started.let();
  while (!inWork.load()) std::this_thread::yield();
  EXPECT_FALSE(queue.RunNextHere());
  gate.let();
  ASSERT_EQ(queue.WaitPending(0, kHangGuard), WorkWake::Done);
  EXPECT_NE(ranIn, std::this_thread::get_id());
}

TEST(WorkQueue, AWorkThatRaisesDoesNotStopTheOnesAfterIt) {
  WorkQueue queue;
  std::atomic<int> ran{0};
  queue.Post([] { throw std::runtime_error("failed"); });
  queue.Post([&] { ++ran; });
  // A work may post more from the thread.
  queue.Post([&] { queue.Post([&] { ++ran; }); });
  ASSERT_EQ(queue.WaitPending(0, kHangGuard), WorkWake::Done);
  EXPECT_EQ(ran.load(), 2);
}

TEST(WorkQueue, StoppedItRunsWhatWasQueuedThenEndsAndTakesNoMore) {
  std::atomic<int> ran{0};
  Gate gate;
  {
    WorkQueue queue;
    queue.Post([&] { gate.wait(); });
    for (int i = 0; i < 3; ++i) queue.Post([&] { ++ran; });
    queue.Stop();
    EXPECT_FALSE(queue.Post([&] { ran += 100; }));
    EXPECT_FALSE(queue.PostBatch({[&] { ran += 100; }}));
    gate.let();
    queue.Join();
    EXPECT_EQ(ran.load(), 3);
    queue.Start();  // stays stopped
    EXPECT_FALSE(queue.Post([&] { ran += 100; }));
  }
  // The destructor of a running queue waits for its works.
  {
    WorkQueue queue;
    for (int i = 0; i < 3; ++i) queue.Post([&] {
      std::this_thread::yield();
      ++ran;
    });
  }
  EXPECT_EQ(ran.load(), 6);
  // One never started ends at once.
  WorkQueue idle;
}

// Forks while another thread keeps the queue busy (its lock is often held at
// the fork). Each child must find the queue free, run a work of its own in a
// thread of its own, and run none of the parent's.
TEST(WorkQueue, AForkedChildFindsTheQueueFreeAndRunsItsOwnWorksOnly) {
  if (mv::kThreadSanitizer) GTEST_SKIP() << "forks a threaded process, which ThreadSanitizer does not follow";
  WorkQueue queue("mv-test-fork");
  std::atomic<bool> stop{false};
  std::atomic<int> parentRan{0};
  std::thread poster([&] {
    while (!stop.load()) {
      if (queue.Pending() < 64) queue.Post([&] { parentRan.fetch_add(1); });
      else std::this_thread::yield();
    }
  });
  const std::string failure = mv::test::forkEach(300, [&] {
    const int before = parentRan.load();
    std::atomic<bool> mine{false};
    if (!queue.Post([&] { mine.store(true); })) return 2;
    if (queue.WaitPending(0, 10s) != WorkWake::Done || !mine.load()) return 3;
    return parentRan.load() == before ? 0 : 4;
  });
  stop.store(true);
  poster.join();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(queue.WaitPending(0, kHangGuard), WorkWake::Done);
}

}  // namespace
