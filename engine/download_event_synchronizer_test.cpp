#include "engine/download_event_synchronizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/connection_info.h"
#include "engine/engine_test_support.h"
#include "foundation/ansi.h"
#include "foundation/deferred_release.h"
#include "foundation/main_thread_invoker.h"

namespace {

using namespace std::chrono_literals;

class RelayTest : public ::testing::Test {
protected:
  void SetUp() override { mv::setMainThreadInvoker(&invoker); }
  void TearDown() override { mv::setMainThreadInvoker(nullptr); }
  mv::QueueInvoker invoker;
  TNimbBaseLinks list{true};
};

TEST_F(RelayTest, MainThreadFireRunsInlineWithoutTheLockAWorkerHolds) {
  TDownloadEventSynchronizer first, second;
  std::vector<std::string> seen;
  first.OnStateChange = [&](void*, TNimbState, const PNimbLink&) { seen.push_back("worker"); };
  second.OnStateChange = [&](void*, TNimbState s, const PNimbLink&) {
    seen.push_back("main");
    EXPECT_TRUE(TDownloadEventSynchronizer::InRelayedHandler());
    EXPECT_EQ(s, edsCancel);
  };
  std::thread worker([&] { first.State(this, edsDownload); });
  ASSERT_TRUE(mv::test::spinUntil([&] { return invoker.pendingCount() == 1; }));
  // The worker holds the global lock and waits for us: our own event still runs.
  second.State(this, edsCancel);
  EXPECT_EQ(seen, std::vector<std::string>{"main"});
  EXPECT_FALSE(TDownloadEventSynchronizer::InRelayedHandler());
  ASSERT_TRUE(invoker.pumpUntil([&] { return seen.size() == 2; }));
  worker.join();
}

// Records the threads that queue work for the main thread (a waiting hand-over
// queues its work too).
class RecordingInvoker : public mv::QueueInvoker {
public:
  void post(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      callers.push_back(std::this_thread::get_id());
    }
    QueueInvoker::post(std::move(fn));
  }
  std::mutex mutex;
  std::vector<std::thread::id> callers;
};

TEST(Relay, AWorkersEventGoesToTheMainThreadWithNoThreadBetween) {
  RecordingInvoker recording;
  mv::setMainThreadInvoker(&recording);
  {
    TDownloadEventSynchronizer relay;
    std::thread::id ranIn;
    relay.OnThreadsCountChanged = [&](void*) { ranIn = std::this_thread::get_id(); };
    std::atomic<bool> done{false};
    std::thread::id workerId;
    std::thread worker([&] {
      workerId = std::this_thread::get_id();
      relay.ThreadsCount(nullptr);
      relay.ThreadsCount(nullptr);
      done = true;
    });
    ASSERT_TRUE(recording.pumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(ranIn, std::this_thread::get_id());
    std::lock_guard<std::mutex> lock(recording.mutex);
    EXPECT_EQ(recording.callers, (std::vector<std::thread::id>{workerId, workerId}));
  }
  mv::setMainThreadInvoker(nullptr);
}

// A worker slow to take its turn back once its handler has run (a thread of low
// priority on a busy machine): it returns from the hand-over only when another
// worker's event has run, or after a few seconds.
class SlowReturnInvoker : public mv::QueueInvoker {
public:
  void invoke(std::function<void()> fn) override {
    QueueInvoker::invoke(std::move(fn));
    std::unique_lock<std::mutex> lock(mutex);
    if (std::this_thread::get_id() != slow) return;
    changed.wait_for(lock, 5s, [this] { return otherRan; });
    sawOther = otherRan;
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::thread::id slow;
  bool otherRan = false, sawOther = false;
};

TEST(Relay, TheNextWorkersEventRunsWhileTheLastWorkerIsStillToTakeItsTurnBack) {
  SlowReturnInvoker slowReturn;
  mv::setMainThreadInvoker(&slowReturn);
  {
    TDownloadEventSynchronizer first, second;
    std::atomic<bool> firstRan{false}, firstDone{false}, secondDone{false};
    first.OnThreadsCountChanged = [&](void*) { firstRan = true; };
    second.OnThreadsCountChanged = [&](void*) {
      std::lock_guard<std::mutex> lock(slowReturn.mutex);
      slowReturn.otherRan = true;
      slowReturn.changed.notify_all();
    };
    std::thread a([&] {
      {
        std::lock_guard<std::mutex> lock(slowReturn.mutex);
        slowReturn.slow = std::this_thread::get_id();
      }
      first.ThreadsCount(nullptr);
      firstDone = true;
    });
    ASSERT_TRUE(slowReturn.pumpUntil([&] { return firstRan.load(); }));
    std::thread b([&] {
      second.ThreadsCount(nullptr);
      secondDone = true;
    });
    EXPECT_TRUE(slowReturn.pumpUntil([&] { return firstDone && secondDone; }));
    a.join();
    b.join();
    std::lock_guard<std::mutex> lock(slowReturn.mutex);
    EXPECT_TRUE(slowReturn.sawOther);
  }
  mv::setMainThreadInvoker(nullptr);
}

TEST_F(RelayTest, WorkersOfTwoRelaysDeliverOneEventAtATime) {
  TDownloadEventSynchronizer first, second;
  int running = 0, most = 0, runs = 0;
  auto handler = [&](void*) {
    most = std::max(most, ++running);
    ++runs;
    --running;
  };
  first.OnThreadsCountChanged = handler;
  second.OnThreadsCountChanged = handler;
  std::atomic<int> entered{0};
  std::thread a([&] {
    ++entered;
    first.ThreadsCount(nullptr);
  });
  std::thread b([&] {
    ++entered;
    second.ThreadsCount(nullptr);
  });
  ASSERT_TRUE(mv::test::spinUntil([&] { return entered == 2 && invoker.pendingCount() == 1; }));
  // Were the relays not serialised, the second event would be handed over now.
  const auto deadline = std::chrono::steady_clock::now() + 100ms;
  while (std::chrono::steady_clock::now() < deadline && invoker.pendingCount() == 1) std::this_thread::yield();
  EXPECT_EQ(invoker.pendingCount(), 1u);
  ASSERT_TRUE(invoker.pumpUntil([&] { return runs == 2; }));
  a.join();
  b.join();
  EXPECT_EQ(most, 1);
}

TEST_F(RelayTest, ARaisingHandlerIsCaughtAndTheWorkerGoesOn) {
  TDownloadEventSynchronizer relay;
  int runs = 0;
  relay.OnStatus = [&](void*, TNimbConnectionStatus, const std::u16string& text, const PNimbLink&) {
    ++runs;
    if (text == u"bad") throw std::runtime_error("handler failed");
  };
  std::atomic<bool> done{false};
  std::thread worker([&] {
    relay.Status(nullptr, ecsError, nullptr, u"bad");
    relay.Status(nullptr, ecsStatusText, nullptr, u"good");
    done = true;
  });
  ASSERT_TRUE(invoker.pumpUntil([&] { return done && runs == 2; }));
  worker.join();
  EXPECT_EQ(runs, 2);
}

TEST_F(RelayTest, DeleteEventGivesTheNodeAndLetsTheLinkGoAfterTheHandler) {
  TDownloadEventSynchronizer relay;
  PNimbLink link = TNimbLink::Create(u"http://site.test/");
  link->TreeNode = &list;
  std::weak_ptr<TNimbLink> weak = link;
  void* node = nullptr;
  relay.OnDelReady = [&](void* sender, void* n) {
    EXPECT_FALSE(weak.expired());
    EXPECT_EQ(sender, &list);
    node = n;
  };
  std::atomic<bool> done{false};
  std::thread worker([&, mine = std::move(link)]() mutable {
    relay.DelLink(list, mine, dekDelReady);
    mine.reset();
    done = true;
  });
  ASSERT_TRUE(invoker.pumpUntil([&] { return done && node != nullptr; }));
  worker.join();
  EXPECT_EQ(node, &list);
  mv::deferredRelease().Flush();  // the release thread lets it go
  EXPECT_TRUE(weak.expired());
}

// What a posted event holds was made by its worker: the main thread runs the
// handler and the release thread destroys the rest. (With glibc's allocator a
// main thread that frees a block waits for the arena lock of the thread that
// allocated it, and a worker of low priority may hold it a long time.)
TEST_F(RelayTest, WhatAPostedEventHeldIsFreedOutsideTheMainThread) {
  TDownloadEventSynchronizer relay;
  const std::thread::id mainThread = std::this_thread::get_id();
  std::mutex mutex;
  std::vector<std::thread::id> freedIn;
  std::atomic<int> handled{0};
  relay.OnWork = [&](void*, TWorkMode, const TNimbConnectionInfo* Info, const PNimbLink&) {
    EXPECT_NE(Info, nullptr);
    ++handled;
  };
  relay.OnStatus = [&](void*, TNimbConnectionStatus, const std::u16string& Text, const PNimbLink&) {
    EXPECT_EQ(Text, u"Connected to a host with a long name, long enough to be allocated");
    ++handled;
  };
  constexpr int kEvents = 50;
  std::thread worker([&] {
    for (int i = 0; i < kEvents; ++i) {
      std::shared_ptr<const TNimbConnectionInfo> info(new TNimbConnectionInfo, [&](const TNimbConnectionInfo* p) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          freedIn.push_back(std::this_thread::get_id());
        }
        delete p;
      });
      relay.Work(nullptr, wmRead, std::move(info), nullptr);
      relay.Status(nullptr, ecsConnected, nullptr, u"Connected to a host with a long name, long enough to be allocated");
    }
  });
  worker.join();
  ASSERT_TRUE(invoker.pumpUntil([&] { return handled.load() == 2 * kEvents; }));
  mv::deferredRelease().Flush();
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(freedIn.size(), size_t(kEvents));
  for (const std::thread::id& id : freedIn) EXPECT_NE(id, mainThread);
}

TEST_F(RelayTest, UnsetHandlersDoNothingAndDestructionIsPrompt) {
  auto relay = std::make_unique<TDownloadEventSynchronizer>();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    relay->FetchStart(nullptr, nullptr);
    relay->NewLink(list, nullptr, dekNewQueue);
    relay->NewLink(list, nullptr, dekThreadsCount);  // no list event of that kind
    done = true;
  });
  ASSERT_TRUE(invoker.pumpUntil([&] { return done.load(); }));
  worker.join();
  relay.reset();  // its relay thread sleeps between events: it ends at once
}

TEST_F(RelayTest, AnUnboundEventDoesNotWaitForTheMainThreadAndABoundOneStillDoes) {
  TDownloadEventSynchronizer relay;
  relay.OnNewReady = [](void*, const PNimbLink&) {};
  relay.OnNewReady = nullptr;  // bound once, then unbound
  PNimbLink link = TNimbLink::Create(u"http://site.test/");
  std::atomic<bool> fired{false};
  std::thread firing([&] {
    relay.NewLink(list, link, dekNewQueue);
    relay.NewLink(list, link, dekNewReady);
    relay.DelLink(list, link, dekDelWorking);
    relay.Status(nullptr, ecsTransferring, link, u"Reading");
    relay.Work(nullptr, wmRead, nullptr, link);
    relay.State(nullptr, edsDownload);
    relay.JobEnd(nullptr, nullptr, link);
    fired = true;
  });
  // Nobody pumps the main thread: every fire must return on its own.
  EXPECT_TRUE(mv::test::spinUntil([&] { return fired.load(); }));
  EXPECT_EQ(invoker.pendingCount(), 0u);
  ASSERT_TRUE(invoker.pumpUntil([&] { return fired.load(); }));
  firing.join();

  // A handler bound later, copied from another relay's, runs in the main thread.
  TDownloadEventSynchronizer other;
  std::vector<std::u16string> seen;
  other.OnStatus = [&](void*, TNimbConnectionStatus, const std::u16string& text, const PNimbLink&) {
    EXPECT_TRUE(invoker.isMainThread());
    seen.push_back(text);
  };
  relay.OnStatus = other.OnStatus;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    relay.Status(nullptr, ecsTransferring, link, u"first");
    relay.Work(nullptr, wmRead, nullptr, link);  // still unbound
    relay.Status(nullptr, ecsTransferring, link, u"second");
    done = true;
  });
  ASSERT_TRUE(invoker.pumpUntil([&] { return done && seen.size() == 2; }));
  worker.join();
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"first", u"second"}));
}

TEST_F(RelayTest, ABurstOfPostedEventsGoesInOneCallInOrderAndAWaitingEventRunsAfterIt) {
  TDownloadEventSynchronizer first, second;
  std::vector<std::string> seen;
  first.OnNewQueue = [&](void* sender, const PNimbLink& l) {
    EXPECT_EQ(sender, &list);
    seen.push_back("+" + mv::utf16ToUtf8(l->URL()));
  };
  first.OnDelQueue = [&](void*, void* node) { seen.push_back(node == &list ? "-node" : "-none"); };
  second.OnStatus = [&](void*, TNimbConnectionStatus, const std::u16string& text, const PNimbLink&) {
    seen.push_back(mv::utf16ToUtf8(text));
  };
  second.OnWork = [&](void*, TWorkMode, const TNimbConnectionInfo* info, const PNimbLink&) {
    seen.push_back(info ? "work" : "no work");
  };
  first.OnStateChange = [&](void*, TNimbState, const PNimbLink&) { seen.push_back("state"); };
  std::atomic<int> posted{0};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) {
      const std::u16string url = u"http://site.test/" + mv::utf8ToUtf16(std::to_string(i));
      PNimbLink link = TNimbLink::Create(url);
      link->SetLinkText(url);
      link->TreeNode = &list;
      first.NewLink(list, link, dekNewQueue);
      first.DelLink(list, link, dekDelQueue);  // the worker lets go of the link at once
      ++posted;
    }
    std::u16string text = u"read";
    second.Status(nullptr, ecsTransferring, nullptr, text);
    text = u"changed after the fire";
    second.Work(nullptr, wmRead, std::make_shared<const TNimbConnectionInfo>(10.0, 1.0, 5.0), nullptr);
    ++posted;
    first.State(nullptr, edsReady);  // waits, after all the above
    done = true;
  });
  // Nobody pumps yet: the posted events returned at once, in one queued call.
  ASSERT_TRUE(mv::test::spinUntil([&] { return posted == 51; }));
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(done.load());
  EXPECT_EQ(invoker.pendingCount(), 1u);
  ASSERT_TRUE(invoker.pumpUntil([&] { return done.load(); }));
  worker.join();
  ASSERT_EQ(seen.size(), 103u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(seen[size_t(2 * i)], "+http://site.test/" + std::to_string(i));
    EXPECT_EQ(seen[size_t(2 * i + 1)], "-node");
  }
  EXPECT_EQ(seen[100], "read");
  EXPECT_EQ(seen[101], "work");
  EXPECT_EQ(seen[102], "state");
}

TEST_F(RelayTest, ABatchHoldsAWorkersPostedEventsUntilItEndsOrTheWorkerWaitsForTheMainThread) {
  TDownloadEventSynchronizer relay;
  std::vector<std::string> seen;
  relay.OnStatus = [&](void*, TNimbConnectionStatus, const std::u16string& text, const PNimbLink&) {
    seen.push_back(mv::utf16ToUtf8(text));
  };
  relay.OnStateChange = [&](void*, TNimbState, const PNimbLink&) { seen.push_back("state"); };
  std::atomic<int> step{0};
  std::atomic<int> go{0};
  std::thread worker([&] {
    {
      TDownloadEventSynchronizer::Batch outer;
      relay.Status(nullptr, ecsResolving, nullptr, u"one");
      {
        TDownloadEventSynchronizer::Batch inner;
        relay.Status(nullptr, ecsConnecting, nullptr, u"two");
      }
      step = 1;  // an inner batch's end wakes nobody
      while (go < 1) std::this_thread::yield();
      relay.State(nullptr, edsReady);  // waits: the held events run first
      step = 2;
      // Posted once the main thread's drain is over (a running drain takes
      // what it finds).
      while (go < 2) std::this_thread::yield();
      relay.Status(nullptr, ecsConnected, nullptr, u"three");
      step = 3;
      while (go < 3) std::this_thread::yield();
    }
    step = 4;
  });
  ASSERT_TRUE(mv::test::spinUntil([&] { return step == 1; }));
  EXPECT_EQ(invoker.pendingCount(), 0u);
  go = 1;
  ASSERT_TRUE(invoker.pumpUntil([&] { return step == 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "state"}));
  go = 2;
  ASSERT_TRUE(mv::test::spinUntil([&] { return step == 3; }));
  EXPECT_EQ(invoker.pendingCount(), 0u);  // "three" is held
  go = 3;
  ASSERT_TRUE(mv::test::spinUntil([&] { return step == 4; }));
  worker.join();
  EXPECT_EQ(invoker.pendingCount(), 1u);  // the batch's end: one call for the rest
  ASSERT_TRUE(invoker.pumpUntil([&] { return seen.size() == 4; }));
  EXPECT_EQ(seen.back(), "three");
}

TEST_F(RelayTest, AWorkerWaitsForRoomWhenTheMainThreadIsFarBehind) {
  TDownloadEventSynchronizer relay;
  int runs = 0;
  relay.OnStatus = [&](void*, TNimbConnectionStatus, const std::u16string&, const PNimbLink&) { ++runs; };
  constexpr int kEvents = 20000;
  std::atomic<int> fired{0};
  std::thread worker([&] {
    for (int i = 0; i < kEvents; ++i) {
      relay.Status(nullptr, ecsTransferring, nullptr, u"read");
      ++fired;
    }
  });
  // The worker stops short of all its events until the main thread runs some.
  ASSERT_TRUE(mv::test::spinUntil([&] { return fired >= 8000; }));
  const auto deadline = std::chrono::steady_clock::now() + 50ms;
  while (std::chrono::steady_clock::now() < deadline && fired < kEvents) std::this_thread::yield();
  EXPECT_LT(fired.load(), kEvents);
  ASSERT_TRUE(invoker.pumpUntil([&] { return fired == kEvents && runs == kEvents; }));
  worker.join();
}

// Runs the queued calls one at a time, as the main thread's loop takes them.
class StepInvoker : public mv::QueueInvoker {
public:
  void post(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(std::move(fn));
  }
  size_t pending() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls.size();
  }
  // Runs the first queued call; false when none is queued.
  bool runOne() {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (calls.empty()) return false;
      fn = std::move(calls.front());
      calls.pop_front();
    }
    fn();
    return true;
  }
  std::mutex mutex;
  std::deque<std::function<void()>> calls;
};

// A long burst does not hold the main thread's loop: one queued call runs
// events for a few milliseconds and queues a call for the rest, which keep
// their order; a flush in the main thread still runs them all.
TEST(Relay, AQueuedCallRunsPartOfALongBurstAndLeavesTheRestInOrder) {
  StepInvoker steps;
  mv::setMainThreadInvoker(&steps);
  {
    TDownloadEventSynchronizer relay;
    std::vector<int> seen;
    relay.OnStatus = [&](void*, TNimbConnectionStatus, const std::u16string& text, const PNimbLink&) {
      // Each event keeps the main thread busy for a millisecond.
      const auto until = std::chrono::steady_clock::now() + 1ms;
      while (std::chrono::steady_clock::now() < until) {
      }
      seen.push_back(std::stoi(mv::utf16ToUtf8(text)));
    };
    constexpr int kEvents = 200;
    std::thread worker([&] {
      for (int i = 0; i < kEvents; ++i)
        relay.Status(nullptr, ecsTransferring, nullptr, mv::utf8ToUtf16(std::to_string(i)));
    });
    worker.join();
    ASSERT_EQ(steps.pending(), 1u);
    ASSERT_TRUE(steps.runOne());
    EXPECT_GT(seen.size(), 0u);
    EXPECT_LT(seen.size(), size_t(kEvents) / 2);
    EXPECT_EQ(steps.pending(), 1u);  // the rest's call
    ASSERT_TRUE(steps.runOne());
    const size_t afterTwo = seen.size();
    EXPECT_LT(afterTwo, size_t(kEvents));
    relay.Flush();
    ASSERT_EQ(seen.size(), size_t(kEvents));
    for (int i = 0; i < kEvents; ++i) EXPECT_EQ(seen[size_t(i)], i);
    while (steps.runOne()) {
    }
    EXPECT_EQ(seen.size(), size_t(kEvents));
  }
  mv::setMainThreadInvoker(nullptr);
}

// A burst leaves the queue in one step; a handler that serves the queued work
// (a flush in the main thread) runs the rest of the burst from there, in order.
TEST_F(RelayTest, AHandlerThatServesQueuedWorkRunsTheRestOfTheBurstInOrder) {
  TDownloadEventSynchronizer relay;
  std::vector<std::string> seen;
  relay.OnStatus = [&](void*, TNimbConnectionStatus, const std::u16string& text, const PNimbLink&) {
    seen.push_back(mv::utf16ToUtf8(text));
    if (text == u"2") {
      relay.Flush();
      seen.push_back("2 ends");
    }
  };
  std::thread worker([&] {
    for (const char16_t* text : {u"1", u"2", u"3", u"4"}) relay.Status(nullptr, ecsTransferring, nullptr, text);
  });
  worker.join();
  ASSERT_TRUE(invoker.pumpUntil([&] { return seen.size() == 5; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3", "4", "2 ends"}));
}

// A relay destroyed by a handler of the burst that holds its events runs them
// first: none is left to run after it has gone.
TEST_F(RelayTest, ARelayDestroyedInAHandlerRunsItsEventsOfTheSameBurstFirst) {
  TDownloadEventSynchronizer first;
  auto second = std::make_unique<TDownloadEventSynchronizer>();
  std::vector<std::string> seen;
  first.OnStatus = [&](void*, TNimbConnectionStatus, const std::u16string& text, const PNimbLink&) {
    seen.push_back(mv::utf16ToUtf8(text));
    if (text == u"destroy") {
      second.reset();
      seen.push_back("destroyed");
    }
  };
  second->OnStatus = [&](void*, TNimbConnectionStatus, const std::u16string& text, const PNimbLink&) {
    seen.push_back(mv::utf16ToUtf8(text));
  };
  std::thread worker([&] {
    first.Status(nullptr, ecsTransferring, nullptr, u"destroy");
    second->Status(nullptr, ecsTransferring, nullptr, u"a");
    second->Status(nullptr, ecsTransferring, nullptr, u"b");
    first.Status(nullptr, ecsTransferring, nullptr, u"last");
  });
  worker.join();
  ASSERT_TRUE(invoker.pumpUntil([&] { return seen.size() == 5; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"destroy", "a", "b", "last", "destroyed"}));
}

// A timer of the main thread that the test fires: calls set for later wait
// until fire() runs them.
class PacedInvoker : public mv::QueueInvoker {
public:
  void post(std::function<void()> fn) override {
    if (!isMainThread()) ++workerPosts;
    QueueInvoker::post(std::move(fn));
  }
  void postLater(std::chrono::milliseconds, std::function<void()> fn) override {
    EXPECT_TRUE(isMainThread());
    later.push_back(std::move(fn));
  }
  // Runs the calls set for later so far; how many there were.
  size_t fire() {
    std::deque<std::function<void()>> due;
    due.swap(later);
    for (auto& fn : due) fn();
    return due.size();
  }
  // Whether the main thread has a call to run, now or later.
  bool callSet() const { return pendingCount() > 0 || !later.empty(); }
  // Runs queued calls and those set for later until none is left (a drain
  // that runs out of its slice leaves a call for the rest); false when they
  // keep coming.
  bool settle() {
    for (int round = 0; round < 10000; ++round) {
      if (!callSet()) return true;
      processPending();
      fire();
    }
    return false;
  }
  std::atomic<int> workerPosts{0};
  std::deque<std::function<void()>> later;
};

// While posted events keep coming the main thread drains them at its own pace:
// once a drain has run posted events, the workers queue theirs without waking
// it; a waiting event still wakes it at once, the posted ones before it running
// first; once a paced drain finds nothing, the next event wakes it. However the
// threads are scheduled (a drain may end at its slice), every event runs once,
// in order, and a posted event always has a call of the main thread set for it.
TEST(Relay, PostedEventsOfABusyCrawlWaitForTheMainThreadsPaceAndAWaitingOneDoesNot) {
  PacedInvoker paced;
  mv::setMainThreadInvoker(&paced);
  {
    TDownloadEventSynchronizer relay;
    std::vector<std::string> seen;
    relay.OnStatus = [&](void*, TNimbConnectionStatus, const std::u16string& text, const PNimbLink&) {
      seen.push_back(mv::utf16ToUtf8(text));
    };
    relay.OnStateChange = [&](void*, TNimbState, const PNimbLink&) { seen.push_back("state"); };
    auto fromWorker = [&](const std::function<void()>& Fire) {
      std::thread worker(Fire);
      worker.join();
    };
    auto status = [&](int i) {
      fromWorker([&] { relay.Status(nullptr, ecsTransferring, nullptr, mv::utf8ToUtf16(std::to_string(i))); });
    };
    auto runQueued = [&] {
      while (paced.pendingCount() > 0) paced.processPending();
    };
    std::vector<std::string> expected;
    status(0);
    expected.push_back("0");
    EXPECT_EQ(paced.pendingCount(), 1u);  // nothing was set: the post wakes the main thread
    runQueued();
    EXPECT_EQ(seen, expected);
    ASSERT_EQ(paced.later.size(), 1u);  // the drain that ran it set the paced one
    // Events before the paced drain: queued, the main thread left alone.
    for (int i = 1; i <= 20; ++i) {
      status(i);
      expected.push_back(std::to_string(i));
      EXPECT_EQ(paced.pendingCount(), 0u);
    }
    EXPECT_EQ(paced.workerPosts.load(), 1);
    EXPECT_EQ(seen.size(), 1u);
    ASSERT_TRUE(paced.settle());
    EXPECT_EQ(seen, expected);
    // A waiting event does not wait for the pace, nor do the posted ones before it.
    status(21);
    runQueued();
    ASSERT_FALSE(paced.later.empty());  // the pace is set
    status(22);
    EXPECT_EQ(paced.pendingCount(), 0u);
    std::atomic<bool> stated{false};
    std::thread waiting([&] {
      relay.State(nullptr, edsReady);
      stated = true;
    });
    // Queued calls alone, no paced one: the waiting event and those before it run.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!stated && std::chrono::steady_clock::now() < deadline) paced.processPending();
    ASSERT_TRUE(stated.load());
    waiting.join();
    for (const char* e : {"21", "22", "state"}) expected.push_back(e);
    EXPECT_EQ(seen, expected);
    // A paced drain that finds nothing sets no other; the next event wakes the main thread.
    ASSERT_TRUE(paced.settle());
    status(23);
    expected.push_back("23");
    EXPECT_EQ(paced.pendingCount(), 1u);
    runQueued();
    EXPECT_EQ(seen, expected);
  }
  EXPECT_TRUE(paced.settle());
  mv::setMainThreadInvoker(nullptr);
}

// A worker that posts while the main thread drains does not wake it: that
// drain looks at the queue again before it ends, or, out of its slice, leaves
// a call for the rest. Whatever the scheduling, both events run once, in order,
// and the next event after a quiet spell has a call set for it.
TEST(Relay, AnEventPostedWhileTheMainThreadDrainsRunsOnceInOrderWithoutAWake) {
  PacedInvoker paced;
  mv::setMainThreadInvoker(&paced);
  {
    TDownloadEventSynchronizer relay;
    std::vector<std::string> seen;
    const auto status = [&](const char16_t* Text) {
      std::thread worker([&] { relay.Status(nullptr, ecsTransferring, nullptr, Text); });
      worker.join();
    };
    int postsBefore = -1, postsAfter = -1;
    relay.OnStatus = [&](void*, TNimbConnectionStatus, const std::u16string& text, const PNimbLink&) {
      seen.push_back(mv::utf16ToUtf8(text));
      if (text != u"first") return;
      postsBefore = paced.workerPosts.load();
      status(u"second");  // while this drain runs
      postsAfter = paced.workerPosts.load();
    };
    status(u"first");
    EXPECT_TRUE(paced.callSet());
    ASSERT_TRUE(paced.settle());
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(postsAfter, postsBefore);  // the running drain takes it
    status(u"third");  // after a quiet spell
    EXPECT_TRUE(paced.callSet());
    ASSERT_TRUE(paced.settle());
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "third"}));
  }
  EXPECT_TRUE(paced.settle());
  mv::setMainThreadInvoker(nullptr);
}

// A worker that lost its processor while it held the event queue's lock does
// not keep the main thread's loop waiting: the drain comes back later, and the
// events then run in order. A flush of the main thread still waits for them.
TEST(Relay, ADrainOfTheLoopDoesNotWaitForTheQueuesLockThatAWorkerHolds) {
  StepInvoker steps;
  mv::setMainThreadInvoker(&steps);
  {
    TDownloadEventSynchronizer relay;
    std::vector<std::string> seen;
    relay.OnStatus = [&](void*, TNimbConnectionStatus, const std::u16string& text, const PNimbLink&) {
      seen.push_back(mv::utf16ToUtf8(text));
    };
    std::thread([&] {
      relay.Status(nullptr, ecsResolving, nullptr, u"one");
      relay.Status(nullptr, ecsConnecting, nullptr, u"two");
    }).join();
    ASSERT_EQ(steps.pending(), 1u);
    std::atomic<bool> holding{false}, release{false}, released{false};
    std::thread holder([&] {
      std::unique_lock<std::mutex> lock = TDownloadEventSynchronizer::HoldQueueLockForTest();
      holding = true;
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (!release && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
      released = true;  // before it lets go: a drain that waited sees it
      lock.unlock();
    });
    ASSERT_TRUE(mv::test::spinUntil([&] { return holding.load(); }));
    int ran = 0;
    for (int i = 0; i < 3; ++i) ran += steps.runOne() ? 1 : 0;  // each comes back for the events
    EXPECT_EQ(ran, 3);
    EXPECT_FALSE(released.load());
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(steps.pending(), 1u);
    release = true;
    holder.join();
    while (steps.runOne()) {
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));

    std::thread([&] { relay.Status(nullptr, ecsConnected, nullptr, u"three"); }).join();
    release = false;
    released = false;
    holding = false;
    std::thread flushHolder([&] {
      std::unique_lock<std::mutex> lock = TDownloadEventSynchronizer::HoldQueueLockForTest();
      holding = true;
      std::this_thread::sleep_for(20ms);
      released = true;  // before it lets go: a drain that waited sees it
      lock.unlock();
    });
    ASSERT_TRUE(mv::test::spinUntil([&] { return holding.load(); }));
    relay.Flush();
    EXPECT_TRUE(released.load());
    EXPECT_EQ(seen.back(), "three");
    flushHolder.join();
  }
  while (steps.runOne()) {
  }
  mv::setMainThreadInvoker(nullptr);
}

}  // namespace
