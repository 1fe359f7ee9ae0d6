#pragma once
// The tuned delays of the process-wide helpers below the crawl engine: the brief
// try-lock and the release thread. The crawl's timing structure
// (engine/crawl_timing.h) takes them over beside its own.

#include <chrono>

namespace mv {

struct ThreadTiming {
  // How long the main thread spins for a lock a worker holds before it comes
  // back later (tryLockBriefly): holds that run last microseconds; a holder of
  // low priority that lost its processor on a busy machine kept the main thread
  // asleep up to 300 ms when it waited instead.
  static constexpr std::chrono::microseconds BriefLockSpin{50};
  // How often the release thread looks for what it was given while things keep
  // coming, and how many looks that find nothing before it sleeps until a
  // hand-over wakes it: woken by each hand-over on the main thread's processor,
  // it often took that processor from the main thread at once. One: a crawl
  // that hands over seldom (a paced one) wakes it about once a hand-over, not
  // at every look.
  static constexpr std::chrono::milliseconds ReleaseLook{10};
  static constexpr int ReleaseIdleLooks = 1;
  // How long the release thread, woken from its sleep by a hand-over, waits
  // for more before it takes them (a flush does not wait): what is given is
  // destroyed at most this much later.
  static constexpr std::chrono::milliseconds ReleaseGather{250};
  // How many times a thread looks again for the storage engine's lock another
  // thread holds before it sleeps until the release (StorageMutex): the engine's
  // holds last a microsecond or less, and a sleep and its wake-up cost several
  // (three export writers on one project file slept and woke on the page
  // cache's lock thousands of times a second).
  static constexpr int StorageLockPolls = 64;
};

}  // namespace mv
