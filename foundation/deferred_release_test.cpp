#include "foundation/deferred_release.h"

#include <gtest/gtest.h>

#include <memory>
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

}  // namespace
