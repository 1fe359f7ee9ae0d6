#pragma once
// What the scheduled disconnect and exit need of time: a repeating timer whose
// ticks run in the main thread, and the test whether a set time of day was
// reached between two ticks.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "options/config_values.h"

namespace mv {

class RepeatingTimer {
public:
  virtual ~RepeatingTimer() = default;
  // Ticks every Interval until Stop; Tick runs in the main thread.
  virtual void Start(std::chrono::milliseconds Interval, std::function<void()> Tick) = 0;
  // Called in the main thread: no tick runs after it returns.
  virtual void Stop() = 0;
};

// A thread that posts each tick to the main thread.
class PostingTimer : public RepeatingTimer {
public:
  PostingTimer() = default;
  ~PostingTimer() override;
  PostingTimer(const PostingTimer&) = delete;
  PostingTimer& operator=(const PostingTimer&) = delete;

  void Start(std::chrono::milliseconds Interval, std::function<void()> Tick) override;
  void Stop() override;

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::shared_ptr<bool> alive_;  // read and cleared in the main thread only
  std::thread thread_;
};

// True when the time of day of At (its hour and minute) was reached after
// Previous and not after Now, across midnight too. Dates of At play no part.
bool TimeOfDayCrossed(TDateTime Previous, TDateTime Now, TDateTime At);

}  // namespace mv
