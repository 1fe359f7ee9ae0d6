#include "foundation/work_queue.h"

#include <new>

#include "foundation/named_thread.h"

namespace mv {

WorkQueue::WorkQueue(std::string Name, std::function<void()> OnStart)
    : name_(std::move(Name)), onStart_(std::move(OnStart)) {
  registerForFork(this);
}

WorkQueue::~WorkQueue() {
  unregisterForFork(this);
  Join();
}

void WorkQueue::LockForFork() { mutex_.lock(); }

void WorkQueue::UnlockAfterFork() { mutex_.unlock(); }

void WorkQueue::ResetInChild() {
  // Made anew over the old ones, which are left as they are: their owners and
  // waiters are not in this process.
  new (&works_) std::deque<Work>;
  new (&thread_) std::thread;
  new (&wake_) std::condition_variable;
  new (&ended_) std::condition_variable;
  busy_ = false;
  running_ = false;
  mutex_.unlock();
}

void WorkQueue::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_ || stopped_) return;
  thread_ = startNamedThread(name_.empty() ? "mv-queue" : name_, [this] { run(); });
  running_ = true;
}

bool WorkQueue::Post(Work W) {
  std::vector<Work> one;
  one.push_back(std::move(W));
  return PostBatch(std::move(one));
}

bool WorkQueue::PostBatch(std::vector<Work> Works) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return false;
    if (!running_) {
      // A thread that cannot start leaves nothing queued.
      thread_ = startNamedThread(name_.empty() ? "mv-queue" : name_, [this] { run(); });
      running_ = true;
    }
    for (Work& w : Works) works_.push_back(std::move(w));
  }
  wake_.notify_one();
  return true;
}

void WorkQueue::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
}

void WorkQueue::Join() {
  Stop();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::size_t WorkQueue::Pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return works_.size() + (busy_ ? 1 : 0);
}

WorkWake WorkQueue::WaitPending(std::size_t Left, std::optional<std::chrono::milliseconds> Timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto done = [&] { return works_.size() + (busy_ ? 1 : 0) <= Left; };
  if (!Timeout) {
    ended_.wait(lock, done);
    return WorkWake::Done;
  }
  return ended_.wait_for(lock, *Timeout, done) ? WorkWake::Done : WorkWake::TimedOut;
}

bool WorkQueue::RunNextHere() {
  Work work;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (busy_ || works_.empty()) return false;
    work = std::move(works_.front());
    works_.pop_front();
    busy_ = true;  // one work at a time, in order
  }
  runGuarded(work);
  work = nullptr;  // what it holds goes before it counts as ended
  {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = false;
  }
  ended_.notify_all();
  wake_.notify_one();  // the thread may take the next one
  return true;
}

void WorkQueue::runGuarded(const Work& W) {
  try {
    W();
  } catch (...) {
    // The work answers for its own failures.
  }
}

void WorkQueue::run() {
  if (onStart_) onStart_();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopped_ || (!busy_ && !works_.empty()); });
    if (busy_ || works_.empty()) {
      if (!busy_) break;  // stopped and nothing left
      // Stopped while a helper runs a work: the rest wait for it.
      wake_.wait(lock, [this] { return !busy_; });
      if (works_.empty()) break;
      continue;
    }
    Work work = std::move(works_.front());
    works_.pop_front();
    busy_ = true;
    lock.unlock();
    runGuarded(work);
    work = nullptr;
    lock.lock();
    busy_ = false;
    ended_.notify_all();
  }
  running_ = false;
  ended_.notify_all();
}

}  // namespace mv
