#pragma once
// Every fixed delay of the crawl engine, with the clock and the sleeper it waits
// through. Tests hand in a sleeper that counts turns instead of waiting.

#include <chrono>
#include <functional>

namespace mv {

struct CrawlTiming {
  using TimePoint = std::chrono::steady_clock::time_point;

  std::chrono::milliseconds StepPeriod{10};  // download thread's turn, Stop's turn
  int StopPassTurns = 1001;                  // Stop asks the fetches to stop this often
  std::chrono::milliseconds BulkLinkPause{1};    // between two admitted Bulk links
  std::chrono::milliseconds AfterGetPause{100};  // after a GET
  std::chrono::milliseconds ShortRetryPause{500};
  std::chrono::milliseconds LongRetryPause{2000};
  std::chrono::milliseconds ProgressThrottle{1000};
  std::chrono::milliseconds ShortProgressThrottle{300};

  // Empty: the steady clock and std::this_thread::sleep_for.
  std::function<TimePoint()> Clock;
  std::function<void(std::chrono::milliseconds)> Sleeper;

  TimePoint now() const;
  void sleep(std::chrono::milliseconds Period) const;

  // For benchmarks only: every delay zero, the real clock and sleeper.
  static CrawlTiming zeroSleep();
};

}  // namespace mv
