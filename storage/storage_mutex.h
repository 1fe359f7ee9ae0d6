#pragma once
// The engine's recursive lock: a thread that holds it already takes it again
// without touching the mutex. The compiler's thread-safety check knows it as a
// plain mutex, so a function that expects it held says so (MV_REQUIRES)
// rather than taking it again.

#include <atomic>
#include <cassert>
#include <mutex>
#include <thread>

#include "foundation/thread_safety.h"
#include "foundation/thread_timing.h"

namespace mv {

class MV_CAPABILITY("mutex") StorageMutex {
public:
  void lock() MV_ACQUIRE() {
    const std::thread::id self = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    if (!mutex_.try_lock()) lockSlow();
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }
  bool try_lock() MV_TRY_ACQUIRE(true) {
    const std::thread::id self = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return true;
    }
    if (!mutex_.try_lock()) return false;
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
    return true;
  }
  // The calling thread holds the lock (a debug build asserts it).
  void AssertHeld() const MV_ASSERT_CAPABILITY(this) {
    assert(owner_.load(std::memory_order_relaxed) == std::this_thread::get_id());
  }
  // Whether the calling thread holds the lock, and only once.
  bool heldOnceHere() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id() && depth_ == 1;
  }
  void unlock() MV_RELEASE() {
    if (--depth_ > 0) return;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }

private:
  // Looks again a few times before it sleeps: the holder is mostly about to
  // let go.
  void lockSlow() {
    for (int i = 0; i < ThreadTiming::StorageLockPolls; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      if (owner_.load(std::memory_order_relaxed) == std::thread::id() && mutex_.try_lock()) return;
    }
    mutex_.lock();
  }
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  unsigned depth_ = 0;
};

// Holds a StorageMutex for a scope.
using StorageLock = MutexLockOf<StorageMutex>;

// Holds a StorageMutex for a scope, let go and taken again inside it.
class MV_SCOPED_CAPABILITY StorageUniqueLock {
public:
  explicit StorageUniqueLock(StorageMutex& m) MV_ACQUIRE(m) : mutex_(m) { mutex_.lock(); }
  // Not taken yet.
  StorageUniqueLock(StorageMutex& m, std::defer_lock_t) MV_EXCLUDES(m) : mutex_(m), held_(false) {}
  ~StorageUniqueLock() MV_RELEASE() {
    if (held_) mutex_.unlock();
  }
  StorageUniqueLock(const StorageUniqueLock&) = delete;
  StorageUniqueLock& operator=(const StorageUniqueLock&) = delete;

  void lock() MV_ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }
  void unlock() MV_RELEASE() {
    held_ = false;
    mutex_.unlock();
  }

private:
  StorageMutex& mutex_;
  bool held_ = true;
};

}  // namespace mv
