#include "foundation/deferred_release.h"

namespace mv {

DeferredRelease::~DeferredRelease() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DeferredRelease::give(std::unique_ptr<Item> Object) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(Object));
    ++given_;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

void DeferredRelease::run() {
  std::vector<std::unique_ptr<Item>> batch;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !items_.empty(); });
    if (items_.empty()) return;  // stopped, nothing left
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
  done_.wait(lock, [&] { return released_ >= target; });
}

std::uint64_t DeferredRelease::Released() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return released_;
}

DeferredRelease& deferredRelease() {
  // Never destroyed: the objects still given at exit may need what static
  // destruction ends.
  static DeferredRelease* release = new DeferredRelease;
  return *release;
}

}  // namespace mv
