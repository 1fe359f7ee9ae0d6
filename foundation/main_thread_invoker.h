#pragma once
// How a worker thread reaches the main thread. The Qt application installs an
// implementation on the event loop; headless code and tests use QueueInvoker,
// whose queue the main thread pumps.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace mv {

class MainThreadInvoker {
public:
  virtual ~MainThreadInvoker() = default;
  virtual bool isMainThread() const = 0;
  // Runs fn in the main thread and waits for it to finish; runs it inline when
  // called in the main thread. An exception thrown by fn reaches the caller.
  virtual void invoke(std::function<void()> fn) = 0;
  // Queues fn for the main thread and returns at once.
  virtual void post(std::function<void()> fn) = 0;
  // Called in the main thread: runs fn there once Delay has passed, without a
  // worker waking the main thread for it. By default (and from another thread)
  // it is queued at once, as post does.
  virtual void postLater(std::chrono::milliseconds Delay, std::function<void()> fn) {
    (void)Delay;
    post(std::move(fn));
  }
  // Called in the main thread: runs the work that is waiting (pumping waits).
  virtual void processPending() = 0;
};

// The process-wide invoker. Until one is installed, a QueueInvoker bound to the
// first thread that asks serves.
MainThreadInvoker& mainThreadInvoker();
void setMainThreadInvoker(MainThreadInvoker* invoker);  // nullptr restores the default

// Invokers call this once work is queued for the main thread, and workers
// once they set what a pumping wait tests; it wakes a thread sleeping in
// waitForMainThreadWork.
void notifyMainThreadWork();
// A count that notifyMainThreadWork raises; read it before pumping.
uint64_t mainThreadWorkCount();
// Sleeps until work was queued after `seen` was read, or `step` passed.
void waitForMainThreadWork(uint64_t seen, std::chrono::milliseconds step);

// Sleeps in steps of `step`, pumping main-thread work when called in the main
// thread (and waking when work is queued or notifyMainThreadWork is called),
// until pred() holds or the deadline passes. True when pred() held. A wait
// whose pred() is set together with notifyMainThreadWork needs no short step.
bool pumpingWait(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
                 std::chrono::milliseconds step = std::chrono::milliseconds(1));

class QueueInvoker : public MainThreadInvoker {
public:
  QueueInvoker();  // the constructing thread is the main thread
  bool isMainThread() const override;
  void invoke(std::function<void()> fn) override;
  void post(std::function<void()> fn) override;
  void processPending() override;
  // Runs queued work until pred() holds or the time is up; true when it held.
  bool pumpUntil(const std::function<bool()>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
  size_t pendingCount() const;

private:
  std::thread::id main_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace mv
