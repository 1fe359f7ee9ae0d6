#include "engine/links_lock.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <utility>
#include <vector>

#include "foundation/main_thread_invoker.h"

namespace mv {

namespace {

// The reads the calling thread holds, by lock (the writer's inside its write
// excepted): a thread holds few locks at once.
struct HeldRead {
  const LinksLock* lock;
  unsigned depth;
};
thread_local std::vector<HeldRead> heldReads;

HeldRead* heldRead(const LinksLock* lock) {
  for (HeldRead& r : heldReads)
    if (r.lock == lock) return &r;
  return nullptr;
}

}  // namespace

bool LinksLock::tryRead() {
  uint32_t s = state_.load();
  while ((s & kWriting) == 0)
    if (state_.compare_exchange_weak(s, s + 1)) return true;
  return false;
}

bool LinksLock::tryWrite() {
  uint32_t expected = 0;
  if (!state_.compare_exchange_strong(expected, kWriting)) return false;
  writer_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  writeDepth_ = 1;
  return true;
}

// A release that may let a waiting thread in wakes the waiting ones. A waiter
// counts itself before it tries under the mutex, so either it sees the release
// or the release sees it and notifies under the mutex.
void LinksLock::wakeWaiters() {
  if (waiters_.load() == 0) return;
  std::lock_guard<std::mutex> guard(mutex_);
  released_.notify_all();
}

// Waits until tryFn succeeds. The main thread runs its pending work between tries
// (the holder may be waiting for it); other threads sleep until a release.
template <class TryFn>
void LinksLock::acquire(TryFn tryFn) {
  if (tryFn()) return;
  MainThreadInvoker& invoker = mainThreadInvoker();
  const bool mainThread = invoker.isMainThread();
  std::unique_lock<std::mutex> guard(mutex_);
  waiters_.fetch_add(1);
  struct Leave {
    std::atomic<unsigned>& count;
    ~Leave() { count.fetch_sub(1); }
  } leave{waiters_};
  if (!mainThread) {
    released_.wait(guard, tryFn);
    return;
  }
  // A worker's request reaches the main thread without waking this wait: poll
  // briefly at first, then every millisecond.
  for (unsigned round = 0;; ++round) {
    if (tryFn()) return;
    guard.unlock();
    invoker.processPending();
    guard.lock();
    if (tryFn()) return;
    const auto step = round < 100 ? std::chrono::microseconds(50) : std::chrono::microseconds(1000);
    released_.wait_for(guard, step);
  }
}

void LinksLock::lock_shared() {
  if (writer_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    ++writerReads_;
    return;
  }
  if (HeldRead* r = heldRead(this)) {
    ++r->depth;
    return;
  }
  acquire([this] { return tryRead(); });
  heldReads.push_back(HeldRead{this, 1});
}

bool LinksLock::try_lock_shared() {
  if (writer_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    ++writerReads_;
    return true;
  }
  if (HeldRead* r = heldRead(this)) {
    ++r->depth;
    return true;
  }
  if (!tryRead()) return false;
  heldReads.push_back(HeldRead{this, 1});
  return true;
}

void LinksLock::unlock_shared() {
  if (writer_.load(std::memory_order_relaxed) == std::this_thread::get_id() && writerReads_ > 0) {
    --writerReads_;
    return;
  }
  const auto it = std::find_if(heldReads.begin(), heldReads.end(), [this](const HeldRead& r) { return r.lock == this; });
  assert(it != heldReads.end() && "read lock released by a thread that does not hold it");
  if (it == heldReads.end()) return;
  if (--it->depth > 0) return;
  heldReads.erase(it);
  if (state_.fetch_sub(1) == 1) wakeWaiters();
}

void LinksLock::lock() {
  if (writer_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    ++writeDepth_;
    return;
  }
  if (heldRead(this) != nullptr)
    throw ELinksLockError("A link list's read lock cannot be raised to a write lock");
  acquire([this] { return tryWrite(); });
}

bool LinksLock::try_lock() {
  if (writer_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    ++writeDepth_;
    return true;
  }
  if (heldRead(this) != nullptr)
    throw ELinksLockError("A link list's read lock cannot be raised to a write lock");
  return tryWrite();
}

void LinksLock::unlock() {
  assert(ownsWrite() && "write lock released by a thread that does not hold it");
  if (!ownsWrite()) return;
  if (--writeDepth_ > 0) return;
  writer_.store(std::thread::id(), std::memory_order_relaxed);
  if (writerReads_ > 0) {
    // The reads taken inside the write are held on as a reader's.
    heldReads.push_back(HeldRead{this, writerReads_});
    writerReads_ = 0;
    state_.store(1);
  } else {
    state_.store(0);
  }
  wakeWaiters();
}

bool LinksLock::ownsWrite() const { return writer_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

}  // namespace mv
