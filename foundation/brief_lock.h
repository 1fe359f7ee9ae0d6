#pragma once
// Taking a lock in the main thread without waiting long for it: a holder that
// runs lets go within microseconds, one that lost its processor (a worker of
// low priority on a busy machine) may keep it for hundreds of milliseconds.

#include <chrono>
#include <mutex>

#include "foundation/thread_safety.h"
#include "foundation/thread_timing.h"

namespace mv {

// Tries Mutex for up to Spin; true when it was taken. Unchecked by the
// thread-safety analysis, which cannot tie the result to the hold: a caller
// whose mutex is annotated wraps it in a function marked MV_TRY_ACQUIRE.
template <class Mutex>
bool tryLockBriefly(Mutex& M, std::chrono::microseconds Spin = ThreadTiming::BriefLockSpin)
    MV_NO_THREAD_SAFETY_ANALYSIS {
  if (M.try_lock()) return true;
  const auto end = std::chrono::steady_clock::now() + Spin;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (M.try_lock()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
  }
}

}  // namespace mv
