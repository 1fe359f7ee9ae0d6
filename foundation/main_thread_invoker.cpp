/*
 * Hands functions from worker threads to one main thread, which runs them when it pumps its queue.
 * post queues a function and then raises a process-wide count; invoke builds on post and sleeps
 * until the function has run. pumpingWait reads that count, runs queued work, tests its predicate
 * and then sleeps until the count changes or the step ends.
 */
#include "foundation/main_thread_invoker.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

namespace mv {
namespace {

// Not owned: an installed invoker must stay alive until another one or nullptr replaces it.
std::atomic<MainThreadInvoker*> g_invoker{nullptr};

std::mutex g_workMutex;
std::condition_variable g_workQueued;
std::atomic<uint64_t> g_workCount{0};
std::atomic<int> g_workWaiters{0};

MainThreadInvoker& defaultInvoker() {
  static QueueInvoker invoker;
  return invoker;
}

}  // namespace

MainThreadInvoker& mainThreadInvoker() {
  MainThreadInvoker* p = g_invoker.load();
  return p ? *p : defaultInvoker();
}

void setMainThreadInvoker(MainThreadInvoker* invoker) { g_invoker.store(invoker); }

void notifyMainThreadWork() {
  g_workCount.fetch_add(1);
  // A waiter counts itself under the mutex before it tests the count: either
  // it sees the new count or it is seen here.
  if (g_workWaiters.load() > 0) {
    std::lock_guard<std::mutex> lk(g_workMutex);
    g_workQueued.notify_all();
  }
}

uint64_t mainThreadWorkCount() { return g_workCount.load(); }

void waitForMainThreadWork(uint64_t seen, std::chrono::milliseconds step) {
  std::unique_lock<std::mutex> lk(g_workMutex);
  g_workWaiters.fetch_add(1);
  g_workQueued.wait_for(lk, step, [&] { return g_workCount.load() != seen; });
  g_workWaiters.fetch_sub(1);
}

bool pumpingWait(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
                 std::chrono::milliseconds step) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  MainThreadInvoker& inv = mainThreadInvoker();
  const bool main = inv.isMainThread();
  for (;;) {
    // Read before pumping and testing: work queued after this point changes the count, so the
    // sleep below returns at once. Read later, that wake would be missed.
    const uint64_t seen = mainThreadWorkCount();
    if (main) inv.processPending();
    if (pred()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // The cast cuts fractions: 0.4 ms left would become 0 and the loop would spin until the
    // deadline, hence the added millisecond.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                      std::chrono::milliseconds(1);
    waitForMainThreadWork(seen, std::min(step, left));
  }
}

QueueInvoker::QueueInvoker() : main_(std::this_thread::get_id()) {}

bool QueueInvoker::isMainThread() const { return std::this_thread::get_id() == main_; }

void QueueInvoker::invoke(std::function<void()> fn) {
  // Queueing here would deadlock: the main thread would wait for work that is itself waiting for
  // the main thread.
  if (isMainThread()) {
    fn();
    return;
  }
  struct State {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
  };
  // Shared by the caller and the queued function, so the state lives until the last of them is
  // done with it.
  auto st = std::make_shared<State>();
  post([st, fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
      st->error = std::current_exception();
    }
    std::lock_guard<std::mutex> lk(st->m);
    st->done = true;
    st->cv.notify_all();
  });
  std::unique_lock<std::mutex> lk(st->m);
  st->cv.wait(lk, [&] { return st->done; });
  if (st->error) std::rethrow_exception(st->error);
}

void QueueInvoker::post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    queue_.push_back(std::move(fn));
    cv_.notify_all();
  }
  notifyMainThreadWork();
}

void QueueInvoker::processPending() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lk(mutex_);
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the mutex, so fn may queue more work, which this same call then runs.
    fn();
  }
}

bool QueueInvoker::pumpUntil(const std::function<bool()>& pred,
                             std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    processPending();
    if (pred()) return true;
    std::unique_lock<std::mutex> lk(mutex_);
    // Sleeps at most 5 ms at a time, since pred may change without anything being queued.
    if (cv_.wait_until(lk, std::min(deadline, std::chrono::steady_clock::now() +
                                                   std::chrono::milliseconds(5)),
                       [&] { return !queue_.empty(); }))
      continue;
    if (std::chrono::steady_clock::now() >= deadline) {
      // processPending locks the same mutex, which is not recursive.
      lk.unlock();
      processPending();
      return pred();
    }
  }
}

size_t QueueInvoker::pendingCount() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return queue_.size();
}

}  // namespace mv
