#include "engine/links_lock.h"

#include <algorithm>
#include <cassert>
#include <chrono>

#include "engine/crawl_timing.h"
#include "foundation/main_thread_invoker.h"

namespace mv {

LinksLock::Reader* LinksLock::findReader(std::thread::id self) {
  for (Reader& r : readers_)
    if (r.thread == self) return &r;
  return nullptr;
}

bool LinksLock::tryReadLocked(std::thread::id self) {
  if (writer_ == self) {
    ++writerReads_;
    return true;
  }
  if (Reader* r = findReader(self)) {
    ++r->depth;
    return true;
  }
  if (writer_ != std::thread::id()) return false;
  readers_.push_back(Reader{self, 1});
  publish();
  return true;
}

bool LinksLock::tryWriteLocked(std::thread::id self) {
  if (writer_ == self) {
    ++writeDepth_;
    return true;
  }
  if (findReader(self) != nullptr)
    throw ELinksLockError("A link list's read lock cannot be raised to a write lock");
  if (writer_ != std::thread::id() || !readers_.empty()) return false;
  writer_ = self;
  writeDepth_ = 1;
  publish();
  return true;
}

// Waits until the lock is taken, its write side when write is set. The main
// thread runs its pending work between tries (the holder may be waiting for it);
// other threads sleep until a release.
void LinksLock::acquire(bool write, std::thread::id self) {
  auto tryFn = [this, write, self]() MV_REQUIRES(mutex_) {
    return write ? tryWriteLocked(self) : tryReadLocked(self);
  };
  if (tryFn()) return;
  mutex_.unlock();
  MainThreadInvoker& invoker = mainThreadInvoker();
  const bool mainThread = invoker.isMainThread();
  mutex_.lock();
  std::condition_variable& released = write ? writable_ : readable_;
  unsigned& waiting = write ? writersWaiting_ : readersWaiting_;
  struct Waiting {
    unsigned& count;
    explicit Waiting(unsigned& c) : count(c) { ++count; }
    ~Waiting() { --count; }
  };
  // The waits let the mutex go and take it again through a std::unique_lock;
  // the hold stays the caller's.
  struct Held {
    std::unique_lock<std::mutex> guard;
    explicit Held(Mutex& m) : guard(m.native(), std::adopt_lock) {}
    ~Held() { guard.release(); }
  };
  if (!mainThread) {
    const std::atomic<bool>& closed = write ? closedToWriters_ : closedToReaders_;
    const auto until = std::chrono::steady_clock::now() + CrawlTiming::ListLockWatch;
    do {
      mutex_.unlock();
      for (int i = 0; closed.load(std::memory_order_relaxed); ++i)
        if (i % 64 == 63 && std::chrono::steady_clock::now() >= until) break;
      mutex_.lock();
      if (tryFn()) return;
    } while (std::chrono::steady_clock::now() < until);
    Waiting w(waiting);
    Held held(mutex_);
    released.wait(held.guard, tryFn);
    return;
  }
  // A worker's request reaches the main thread without waking this wait: poll
  // briefly at first, then every millisecond.
  for (unsigned round = 0;; ++round) {
    if (tryFn()) return;
    mutex_.unlock();
    invoker.processPending();
    mutex_.lock();
    if (tryFn()) return;
    const auto step = round < CrawlTiming::ListLockFirstPolls ? CrawlTiming::ListLockFirstPoll : CrawlTiming::ListLockPoll;
    Waiting w(waiting);
    Held held(mutex_);
    released.wait_for(held.guard, step);
  }
}

void LinksLock::publish() {
  const bool written = writer_ != std::thread::id();
  closedToReaders_.store(written, std::memory_order_relaxed);
  closedToWriters_.store(written || !readers_.empty(), std::memory_order_relaxed);
}

// Called under the mutex once a release is recorded: readers may go on unless
// another thread writes; one writer may go on once nobody holds the lock.
LinksLock::Wake LinksLock::wakeOnRelease() const {
  Wake w;
  if (writer_ != std::thread::id()) return w;
  w.readers = readersWaiting_ > 0;
  w.writer = writersWaiting_ > 0 && readers_.empty();
  return w;
}

// A writer woken that finds readers come first sleeps on; the last of them to
// leave wakes a writer again.
void LinksLock::wake(Wake w) {
  if (w.readers) readable_.notify_all();
  if (w.writer) writable_.notify_one();
}

void LinksLock::lock_shared() {
  const std::thread::id self = std::this_thread::get_id();
  MutexLock guard(mutex_);
  acquire(false, self);
}

bool LinksLock::try_lock_shared() {
  MutexLock guard(mutex_);
  return tryReadLocked(std::this_thread::get_id());
}

void LinksLock::unlock_shared() {
  const std::thread::id self = std::this_thread::get_id();
  Wake w;
  {
    MutexLock guard(mutex_);
    if (writer_ == self && writerReads_ > 0) {
      --writerReads_;
      return;
    }
    auto it = std::find_if(readers_.begin(), readers_.end(),
                           [&](const Reader& r) { return r.thread == self; });
    assert(it != readers_.end() && "read lock released by a thread that does not hold it");
    if (it == readers_.end()) return;
    if (--it->depth > 0) return;
    readers_.erase(it);
    if (!readers_.empty()) return;
    publish();
    w = wakeOnRelease();
  }
  wake(w);
}

void LinksLock::lock() {
  const std::thread::id self = std::this_thread::get_id();
  MutexLock guard(mutex_);
  acquire(true, self);
}

bool LinksLock::try_lock() {
  MutexLock guard(mutex_);
  return tryWriteLocked(std::this_thread::get_id());
}

void LinksLock::unlock() {
  const std::thread::id self = std::this_thread::get_id();
  Wake w;
  {
    MutexLock guard(mutex_);
    assert(writer_ == self && "write lock released by a thread that does not hold it");
    if (writer_ != self) return;
    if (--writeDepth_ > 0) return;
    writer_ = std::thread::id();
    if (writerReads_ > 0) {
      readers_.push_back(Reader{self, writerReads_});
      writerReads_ = 0;
    }
    publish();
    w = wakeOnRelease();
  }
  wake(w);
}

bool LinksLock::ownsWrite() const {
  MutexLock guard(mutex_);
  return writer_ == std::this_thread::get_id();
}

}  // namespace mv
