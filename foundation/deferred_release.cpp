#include "foundation/deferred_release.h"

#include <new>

#include "foundation/named_thread.h"
#include "foundation/thread_timing.h"

namespace mv {

DeferredRelease::DeferredRelease() { registerForFork(this); }

DeferredRelease::~DeferredRelease() {
  unregisterForFork(this);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DeferredRelease::LockForFork() { mutex_.lock(); }

void DeferredRelease::UnlockAfterFork() { mutex_.unlock(); }

void DeferredRelease::ResetInChild() {
  // Made anew over the old ones, which are left as they are: their owners and
  // waiters are not in this process.
  new (&items_) std::vector<std::unique_ptr<Item>>;
  new (&thread_) std::thread;
  new (&wake_) std::condition_variable;
  new (&done_) std::condition_variable;
  released_ = given_;
  asleep_ = false;
  flushing_ = false;
  mutex_.unlock();
}

void DeferredRelease::give(std::unique_ptr<Item> Object) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(Object));
    ++given_;
    if (!thread_.joinable()) thread_ = startNamedThread("mv-release", [this] { run(); });
    wake = asleep_;
    if (wake) ++wakes_;
  }
  if (wake) wake_.notify_one();
}

void DeferredRelease::run() {
  std::vector<std::unique_ptr<Item>> batch;
  std::unique_lock<std::mutex> lock(mutex_);
  int idleLooks = 0;
  bool gathered = false;
  for (;;) {
    if (items_.empty() && !stop_) {
      if (idleLooks < ThreadTiming::ReleaseIdleLooks) {
        // Work came lately: more may come; look again shortly.
        wake_.wait_for(lock, ThreadTiming::ReleaseLook, [this] { return stop_ || (flushing_ && !items_.empty()); });
        if (items_.empty()) ++idleLooks;
      } else {
        asleep_ = true;
        wake_.wait(lock, [this] { return stop_ || !items_.empty(); });
        asleep_ = false;
        // Woken by a hand-over after a quiet spell: what follows it soon goes
        // in the same batch, so that hand-overs that come seldom (a paced
        // crawl's) cost this thread two wake-ups a gather, not two each.
        wake_.wait_for(lock, ThreadTiming::ReleaseGather, [this] { return stop_ || flushing_; });
        gathered = true;
      }
      continue;
    }
    if (items_.empty()) return;  // stopped, nothing left
    // After a gather, back to sleep at once; else look again shortly.
    idleLooks = gathered ? ThreadTiming::ReleaseIdleLooks : 0;
    gathered = false;
    batch.swap(items_);
    lock.unlock();
    const size_t n = batch.size();
    batch.clear();
    lock.lock();
    released_ += n;
    done_.notify_all();
  }
}

void DeferredRelease::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t target = given_;
  if (released_ >= target) return;
  flushing_ = true;
  wake_.notify_one();
  done_.wait(lock, [&] { return released_ >= target; });
  flushing_ = false;
}

std::uint64_t DeferredRelease::Released() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return released_;
}

std::uint64_t DeferredRelease::Wakes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wakes_;
}

DeferredRelease& deferredRelease() {
  // Never destroyed: the objects still given at exit may need what static
  // destruction ends.
  static DeferredRelease* release = new DeferredRelease;
  return *release;
}

}  // namespace mv
