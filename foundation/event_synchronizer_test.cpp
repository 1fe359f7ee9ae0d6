/*
 * Exercises the synchronizer with real threads. The test thread plays the main thread and owns the
 * queue invoker; workers block in Synchronize until the test pumps that queue. This lets a test
 * stop at the point where a request is queued but has not run, and look at the state there. The
 * cases cover inline runs, reuse of the relay, two competing workers, a throwing event and a
 * request served from inside another one.
 */
#include "foundation/event_synchronizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "foundation/exception.h"

namespace {

using namespace std::chrono_literals;

// Records where and how often it ran; copies In to Out.
class EchoEvent : public TEventBase {
public:
  explicit EchoEvent(int in, std::thread::id main) : In(in), main_(main) {}
  bool Execute() override {
    ++Runs;
    RanInMain = std::this_thread::get_id() == main_;
    // Thrown before Out is written, so Out stays 0 when the work did not complete.
    if (Throw) throw std::runtime_error("boom");
    Out = In * 10;
    return true;
  }
  int In;
  int Out = 0;
  int Runs = 0;
  bool RanInMain = false;
  bool Throw = false;

private:
  std::thread::id main_;
};

class EventSynchronizerTest : public ::testing::Test {
protected:
  // A synchronizer local to a test body is destroyed before this fixture member, which keeps the
  // invoker alive as long as it is needed.
  mv::QueueInvoker invoker;  // this thread is the main thread
  std::thread::id main = std::this_thread::get_id();

  // Waits, pumping nothing, until pred() holds.
  static bool waitFor(const std::function<bool()>& pred) {
    // After 10 seconds the wait reports false, so a request that is never queued fails the test
    // instead of hanging it.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  bool waitQueued(size_t n) {
    return waitFor([&] { return invoker.pendingCount() == n; });
  }
};

TEST_F(EventSynchronizerTest, MainThreadRequestRunsInlineWithoutRelay) {
  TEventSynchronizer sync(invoker);
  EchoEvent ev(4, main);
  sync.Synchronize(&ev);
  EXPECT_EQ(ev.Runs, 1);
  EXPECT_EQ(ev.Out, 40);
  // Only a worker's request starts the relay.
  EXPECT_FALSE(sync.HasRelayThread());

  EchoEvent bad(1, main);
  bad.Throw = true;
  EXPECT_THROW(sync.Synchronize(&bad), std::runtime_error);
  // The null check comes before the thread check, so it applies in the main thread too.
  EXPECT_THROW(sync.Synchronize(nullptr), Exception);
}

TEST_F(EventSynchronizerTest, WorkerWaitsUntilMainThreadRunsItsEventAndReusesRelay) {
  TEventSynchronizer sync(invoker);
  std::vector<std::thread::id> relays;
  for (int round = 0; round < 2; ++round) {
    EchoEvent ev(round + 1, main);
    std::atomic<bool> returned{false};
    std::thread worker([&] {
      sync.Synchronize(&ev);
      returned = true;
    });
    // Once the step is queued, the worker must still be blocked and the event not yet run, because
    // nothing has been pumped.
    ASSERT_TRUE(waitQueued(1));
    EXPECT_FALSE(returned);
    EXPECT_EQ(ev.Runs, 0);
    EXPECT_TRUE(invoker.pumpUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_EQ(ev.Runs, 1);
    EXPECT_TRUE(ev.RanInMain);
    EXPECT_EQ(ev.Out, (round + 1) * 10);
    EXPECT_FALSE(ev.Failed());
    relays.push_back(sync.RelayThreadId());
  }
  EXPECT_TRUE(sync.HasRelayThread());
  EXPECT_EQ(relays[0], relays[1]);
  // A default id means no thread; without this check two missing relays would compare as equal.
  EXPECT_NE(relays[0], std::thread::id());
}

TEST_F(EventSynchronizerTest, TwoWorkersAreServedOneAfterTheOther) {
  TEventSynchronizer sync(invoker);
  // While one request runs, the other worker's request is not handed over yet.
  struct CountingEvent : EchoEvent {
    using EchoEvent::EchoEvent;
    mv::QueueInvoker* inv = nullptr;
    // The preset differs from the expected 0, so the later check also proves that Execute stored a
    // count.
    size_t queuedWhileRunning = 99;
    bool Execute() override {
      // Expected to be 0: the other worker still waits for the request lock, so its step has not
      // reached the queue.
      queuedWhileRunning = inv->pendingCount();
      return EchoEvent::Execute();
    }
  };
  CountingEvent a(1, main), b(2, main);
  a.inv = b.inv = &invoker;
  std::atomic<int> returned{0};
  bool aDoneAtReturn = false, bDoneAtReturn = false;
  std::thread ta([&] {
    sync.Synchronize(&a);
    // Evaluated in the worker right after the call, which shows that the outputs were complete
    // when Synchronize returned and not just after the join.
    aDoneAtReturn = a.Runs == 1 && a.Out == 10;
    ++returned;
  });
  std::thread tb([&] {
    sync.Synchronize(&b);
    bDoneAtReturn = b.Runs == 1 && b.Out == 20;
    ++returned;
  });
  EXPECT_TRUE(invoker.pumpUntil([&] { return returned == 2; }));
  ta.join();
  tb.join();
  EXPECT_TRUE(aDoneAtReturn);
  EXPECT_TRUE(bDoneAtReturn);
  EXPECT_EQ(a.queuedWhileRunning, 0u);
  EXPECT_EQ(b.queuedWhileRunning, 0u);
}

TEST_F(EventSynchronizerTest, ThrowingEventReleasesItsWorkerAndRelayKeepsServing) {
  TEventSynchronizer sync(invoker);
  EchoEvent bad(3, main);
  bad.Throw = true;
  std::atomic<bool> returned{false};
  bool threw = false;
  std::thread worker([&] {
    try {
      sync.Synchronize(&bad);
    } catch (...) {
      threw = true;
    }
    returned = true;
  });
  EXPECT_TRUE(invoker.pumpUntil([&] { return returned.load(); }));
  worker.join();
  // For a worker the exception stays in the event, so the call itself ends normally.
  EXPECT_FALSE(threw);
  ASSERT_TRUE(bad.Failed());
  EXPECT_THROW(std::rethrow_exception(bad.Error), std::runtime_error);
  EXPECT_EQ(bad.Out, 0);

  EchoEvent good(5, main);
  // Reset before the second worker starts; the old true would let pumpUntil stop at once.
  returned = false;
  std::thread again([&] {
    sync.Synchronize(&good);
    returned = true;
  });
  EXPECT_TRUE(invoker.pumpUntil([&] { return returned.load(); }));
  again.join();
  EXPECT_EQ(good.Out, 50);
  EXPECT_FALSE(good.Failed());
}

// A main-thread request runs while a worker's request is pending and leaves the
// worker waiting; a modal-style event that pumps lets the other synchronizer's
// request run meanwhile.
TEST_F(EventSynchronizerTest, MainThreadAndOtherSynchronizerRunWhileARequestIsPending) {
  TEventSynchronizer first(invoker), second(invoker);
  EchoEvent inner(7, main);
  std::atomic<bool> innerReturned{false};
  std::thread innerWorker;

  struct ModalEvent : TEventBase {
    std::function<void()> body;
    bool Execute() override {
      body();
      return true;
    }
  } modal;
  modal.body = [&] {
    // Started from inside the running event, so the inner request is sure to arrive while the
    // outer one is pending.
    innerWorker = std::thread([&] {
      second.Synchronize(&inner);
      innerReturned = true;
    });
    // Like a modal dialog's message loop.
    EXPECT_TRUE(invoker.pumpUntil([&] { return innerReturned.load(); }));
  };

  std::atomic<bool> outerReturned{false};
  std::thread outer([&] {
    first.Synchronize(&modal);
    outerReturned = true;
  });
  ASSERT_TRUE(waitQueued(1));
  EchoEvent local(1, main);
  // The outer worker holds the request lock at this point. The call gets through because the
  // main-thread path returns before taking that lock.
  first.Synchronize(&local);  // runs at once
  EXPECT_EQ(local.Runs, 1);
  EXPECT_FALSE(outerReturned);

  EXPECT_TRUE(invoker.pumpUntil([&] { return outerReturned.load(); }));
  outer.join();
  innerWorker.join();
  EXPECT_EQ(inner.Out, 70);
  // Both relays are still running, so equal ids could not come from an id being used again.
  EXPECT_NE(first.RelayThreadId(), second.RelayThreadId());
}

TEST(EventSynchronizerGlobals, TwoIndependentInstances) {
  EXPECT_NE(&mv::optionsEventSynchronizer(), &mv::messageDlgEventSynchronizer());
  EXPECT_EQ(&mv::optionsEventSynchronizer(), &mv::optionsEventSynchronizer());
}

}  // namespace
