#include "foundation/deferred_release.h"

#include "foundation/fork_test_support.h"
#include "foundation/sanitizer.h"
#include "foundation/thread_timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Records the thread that destroys it.
struct Recorder {
  std::vector<std::thread::id>* into = nullptr;
  explicit Recorder(std::vector<std::thread::id>* Into) : into(Into) {}
  Recorder(Recorder&& Other) noexcept : into(std::exchange(Other.into, nullptr)) {}
  ~Recorder() {
    if (into) into->push_back(std::this_thread::get_id());
  }
};

TEST(DeferredRelease, WhatIsGivenIsDestroyedInTheReleaseThreadInOrderAndFlushWaitsForIt) {
  mv::DeferredRelease release;
  std::vector<std::thread::id> destroyedIn;  // written by the release thread, read after Flush
  std::vector<Recorder> batch;
  for (int i = 0; i < 3; ++i) batch.emplace_back(&destroyedIn);
  release.Give(std::move(batch));
  release.Give(Recorder(&destroyedIn));
  release.Flush();
  ASSERT_EQ(destroyedIn.size(), 4u);
  for (const std::thread::id& id : destroyedIn) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(release.Released(), 2u);
  release.Flush();  // nothing given since: returns at once
}

TEST(DeferredRelease, TheLastGivenAreDestroyedWhenItEnds) {
  std::vector<std::thread::id> destroyedIn;
  {
    mv::DeferredRelease release;
    for (int i = 0; i < 20; ++i) release.Give(Recorder(&destroyedIn));
  }
  EXPECT_EQ(destroyedIn.size(), 20u);
}

// A thread that hands things over again and again (the main thread during a
// crawl) does not wake the release thread each time: woken, it would often take
// the giver's processor. What is given is still destroyed soon without a flush,
// and a release thread idle for long is woken again.
TEST(DeferredRelease, HandOversThatKeepComingDoNotWakeTheReleaseThreadEachTime) {
  using namespace std::chrono_literals;
  mv::DeferredRelease release;
  auto releasedWithin = [&](std::uint64_t Count, std::chrono::milliseconds Limit) {
    const auto deadline = std::chrono::steady_clock::now() + Limit;
    while (release.Released() < Count)
      if (std::chrono::steady_clock::now() >= deadline) return false;
      else std::this_thread::sleep_for(1ms);
    return true;
  };
  // Given one after another. The thread sleeps only after a look found nothing
  // and, once woken, gathers for a while before it can sleep again: however
  // long a busy machine holds this thread up, no more wakes than gathers fit.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) release.Give(std::vector<int>(16, i));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LE(release.Wakes(), std::uint64_t(elapsed / mv::ThreadTiming::ReleaseGather) + 1) << release.Wakes();
  EXPECT_TRUE(releasedWithin(100, 60s));
  // Idle for long, it sleeps until the next hand-over wakes it.
  std::this_thread::sleep_for(700ms);
  release.Give(std::vector<int>(16, 0));
  EXPECT_TRUE(releasedWithin(101, 60s));
}

// Hand-overs that come seldom (a paced crawl's, each after the thread went to
// sleep) do not wake it each time: one woken by a hand-over takes those that
// follow it for a while in the same batch.
TEST(DeferredRelease, HandOversThatComeSeldomWakeTheReleaseThreadOnceAGather) {
  using namespace std::chrono_literals;
  mv::DeferredRelease release;
  const auto start = std::chrono::steady_clock::now();
  constexpr int kGiven = 24;
  for (int i = 0; i < kGiven; ++i) {
    release.Give(std::vector<int>(16, i));
    std::this_thread::sleep_for(mv::ThreadTiming::ReleaseLook * 3);
  }
  release.Flush();
  EXPECT_EQ(release.Released(), std::uint64_t{kGiven});
  // Each wake starts a gather of ReleaseGather: no more wakes than gathers fit.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LE(release.Wakes(), std::uint64_t(elapsed / mv::ThreadTiming::ReleaseGather) + 1) << release.Wakes();
}

// Forks while another thread keeps giving. Each child's own hand-over is
// destroyed in a release thread of the child's, and none of the parent's is.
TEST(DeferredRelease, AForkedChildReleasesWhatItGivesAndNothingOfTheParents) {
  if (mv::kThreadSanitizer) GTEST_SKIP() << "forks a threaded process, which ThreadSanitizer does not follow";
  static std::atomic<int> parentDestroyed{0};
  struct ParentItem {
    bool live = true;
    ParentItem() = default;
    ParentItem(ParentItem&& Other) noexcept : live(std::exchange(Other.live, false)) {}
    ~ParentItem() {
      if (live) parentDestroyed.fetch_add(1);
    }
  };
  mv::DeferredRelease release;
  std::atomic<bool> stop{false};
  std::thread giver([&] {
    while (!stop.load()) {
      release.Give(ParentItem{});
      std::this_thread::yield();
    }
  });
  const std::string failure = mv::test::forkEach(200, [&] {
    const int before = parentDestroyed.load();
    std::vector<std::thread::id> destroyedIn;
    release.Give(Recorder(&destroyedIn));
    release.Flush();
    const bool own = destroyedIn.size() == 1 && destroyedIn[0] != std::this_thread::get_id();
    return !own ? 3 : parentDestroyed.load() == before ? 0 : 4;
  });
  stop.store(true);
  giver.join();
  EXPECT_EQ(failure, "");
  release.Flush();
}

}  // namespace
