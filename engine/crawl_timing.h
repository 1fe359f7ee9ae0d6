#pragma once
// Every fixed delay of the crawl engine, with the clock and the sleeper it waits
// through. Tests hand in a sleeper that counts turns instead of waiting.

#include <chrono>
#include <cstddef>
#include <functional>

#include "foundation/thread_timing.h"

namespace mv {

struct CrawlTiming : ThreadTiming {
  using TimePoint = std::chrono::steady_clock::time_point;

  // The least time between two download steps (a step runs once something
  // gives it work, after this pause), and Stop's turn.
  std::chrono::milliseconds StepPeriod{10};
  int StopPassTurns = 1001;                  // Stop asks the fetches to stop this often
  std::chrono::milliseconds BulkLinkPause{1};    // per admitted Bulk link, one pause a burst
  std::chrono::milliseconds AfterGetPause{100};  // after a GET
  std::chrono::milliseconds ShortRetryPause{500};
  std::chrono::milliseconds LongRetryPause{2000};
  std::chrono::milliseconds ProgressThrottle{1000};
  std::chrono::milliseconds ShortProgressThrottle{300};

  // While a lost dial-up connection is to pause the crawl, the waiting download
  // step also wakes this often by itself to look for it (its loss tells nobody).
  std::chrono::milliseconds StepWakeTimeout{100};
  // Otherwise the waiting step wakes by itself only this seldom: a wake-up
  // some change failed to give would stall the crawl for this long, not for
  // good.
  std::chrono::milliseconds StepSafetyWake{5000};
  // Bulk links an admission run judges in one burst and files together: one
  // hold of the Queue's lock and one document write for their records, while
  // the next burst is judged; paced, one pause before it for them all.
  int AdmissionBurst = 128;
  // Ready states written into the records at most per download step or
  // admission run's end, and per fetched page's store: the rest wait for the
  // next, so that none of them holds up the admission, the connections' start
  // or the next request for long.
  std::size_t ConfirmsPerTurn = 64;
  std::size_t ConfirmsPerStore = 2;

  // Fixed for the process (every crawl shares them):
  // Page stores a connection keeps queued in its store thread beside the next
  // fetch; its report waits for the one before the last.
  static constexpr std::size_t StoreSlots = 2;
  // The event relay's queued drain runs events this long before the main
  // thread's loop gets its turn (timers, input, paints); a long burst held the
  // loop before.
  static constexpr std::chrono::milliseconds RelayDrainSlice{4};
  // While posted events keep coming, the main thread drains them this far
  // apart by itself and the posting workers do not wake it: a connection thread
  // of low priority that woke it lost its processor to it, once per wake.
  static constexpr std::chrono::milliseconds RelayPace{10};
  // After a drain that ran fewer posted events than RelaySparseEvents (a paced
  // crawl's trickle), the next comes this far apart: the window shows them a
  // tenth of a second late at most, and the main thread wakes about once a
  // page of a paced connection rather than several times.
  static constexpr std::chrono::milliseconds RelaySparsePace{100};
  static constexpr std::size_t RelaySparseEvents = 32;
  // A drain that finds the queue's lock taken comes back this much later
  // rather than wait for a holder of low priority (see BriefLockSpin).
  static constexpr std::chrono::milliseconds RelayRetry{2};
  // Posted events that may wait before a poster waits for room.
  static constexpr std::size_t RelayMostPosted = 8192;
  // A worker watches a taken link list's lock this long before it sleeps:
  // holds are mostly that short, and a woken idle-priority thread on a busy
  // machine waits far longer for a processor.
  static constexpr std::chrono::microseconds ListLockWatch{20};
  // The main thread polls a taken link list's lock (running the work a holder
  // may wait for between tries) every ListLockFirstPoll for ListLockFirstPolls
  // rounds, then every ListLockPoll: a worker's request reaches it without
  // waking the wait.
  static constexpr std::chrono::microseconds ListLockFirstPoll{50};
  static constexpr unsigned ListLockFirstPolls = 100;
  static constexpr std::chrono::microseconds ListLockPoll{1000};

  // Empty: the steady clock and std::this_thread::sleep_for.
  std::function<TimePoint()> Clock;
  std::function<void(std::chrono::milliseconds)> Sleeper;
  // Tests: called in the download thread as it starts waiting to be woken.
  std::function<void()> OnStepWait;

  TimePoint now() const;
  void sleep(std::chrono::milliseconds Period) const;

  // For benchmarks only: every delay zero, the real clock and sleeper.
  static CrawlTiming zeroSleep();
};

}  // namespace mv
