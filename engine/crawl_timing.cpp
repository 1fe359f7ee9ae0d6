/*
 * Supplies the engine's time and pauses, through the injected clock and sleeper when set,
 * otherwise through the standard library.
 */
#include "engine/crawl_timing.h"

#include <thread>

namespace mv {

CrawlTiming::TimePoint CrawlTiming::now() const {
  return Clock ? Clock() : std::chrono::steady_clock::now();
}

void CrawlTiming::sleep(std::chrono::milliseconds Period) const {
  if (Sleeper) {
    Sleeper(Period);
    return;
  }
  // A zero period still yields, so a polling loop lets other threads run.
  if (Period.count() > 0)
    std::this_thread::sleep_for(Period);
  else
    std::this_thread::yield();
}

CrawlTiming CrawlTiming::zeroSleep() {
  CrawlTiming t;
  t.StepPeriod = t.BulkLinkPause = t.AfterGetPause = t.ShortRetryPause = t.LongRetryPause =
      t.ProgressThrottle = t.ShortProgressThrottle = std::chrono::milliseconds(0);
  return t;
}

}  // namespace mv
