#include "options/schedule.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "foundation/main_thread_invoker.h"
#include "foundation/named_thread.h"

namespace mv {

PostingTimer::~PostingTimer() { Stop(); }

void PostingTimer::Start(std::chrono::milliseconds Interval, std::function<void()> Tick) {
  Stop();
  stop_ = false;
  alive_ = std::make_shared<bool>(true);
  thread_ = mv::startNamedThread("mv-schedule", [this, Interval, Tick = std::move(Tick), alive = alive_] {
    std::unique_lock lock(mutex_);
    while (!cv_.wait_for(lock, Interval, [this] { return stop_; }))
      mainThreadInvoker().post([Tick, alive] {
        if (*alive) Tick();
      });
  });
}

void PostingTimer::Stop() {
  if (alive_) *alive_ = false;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

namespace {

constexpr int64_t kSecondsPerDay = 86400;

int64_t toSeconds(TDateTime value) { return std::llround(value * kSecondsPerDay); }

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

bool TimeOfDayCrossed(TDateTime Previous, TDateTime Now, TDateTime At) {
  const DateTimeParts at = DecodeDateTime(At);
  const int64_t atSecond = at.hour * 3600 + at.minute * 60;
  const int64_t now = toSeconds(Now);
  int64_t crossing = floorDiv(now, kSecondsPerDay) * kSecondsPerDay + atSecond;
  if (crossing > now) crossing -= kSecondsPerDay;
  return crossing > toSeconds(Previous);
}

}  // namespace mv
