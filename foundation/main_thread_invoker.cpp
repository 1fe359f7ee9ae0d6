#include "foundation/main_thread_invoker.h"

#include <atomic>
#include <exception>
#include <memory>

namespace mv {
namespace {

std::atomic<MainThreadInvoker*> g_invoker{nullptr};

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

bool pumpingWait(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
                 std::chrono::milliseconds step) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  MainThreadInvoker& inv = mainThreadInvoker();
  for (;;) {
    if (inv.isMainThread()) inv.processPending();
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

QueueInvoker::QueueInvoker() : main_(std::this_thread::get_id()) {}

bool QueueInvoker::isMainThread() const { return std::this_thread::get_id() == main_; }

void QueueInvoker::invoke(std::function<void()> fn) {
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
  std::lock_guard<std::mutex> lk(mutex_);
  queue_.push_back(std::move(fn));
  cv_.notify_all();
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
    if (cv_.wait_until(lk, std::min(deadline, std::chrono::steady_clock::now() +
                                                   std::chrono::milliseconds(5)),
                       [&] { return !queue_.empty(); }))
      continue;
    if (std::chrono::steady_clock::now() >= deadline) {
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
