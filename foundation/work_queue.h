#pragma once
// A background worker: one thread that runs the works posted to it, one at a
// time, in the order they were posted. The thread starts with the first post
// (or Start) and ends once stopped and every work posted before has run. A work
// answers for its own failures: what it raises is dropped.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/fork_guard.h"

namespace mv {

// Why a wait returned.
enum class WorkWake {
  Done,      // what it waited for happened
  TimedOut,  // the time-out passed first
};

class WorkQueue : private ForkGuarded {
public:
  using Work = std::function<void()>;

  // Name: the thread's name as the system shows it (15 bytes at most).
  // OnStart runs first in the thread (its priority, for one).
  explicit WorkQueue(std::string Name = {}, std::function<void()> OnStart = {});
  // Stops the queue and joins its thread once the works posted have run.
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Starts the thread unless it runs. Raises std::system_error when no thread
  // can be made.
  void Start();
  // Queues Work after those posted before, starting the thread when needed;
  // false (Work dropped) once stopped. Raises as Start.
  bool Post(Work W);
  // Queues Works in their order with one wake.
  bool PostBatch(std::vector<Work> Works);
  // Takes no more works; the thread ends once those queued have run (a
  // stopped queue does not start again).
  void Stop();
  // Stops and waits for the thread to end.
  void Join();

  // Works posted and not yet ended.
  std::size_t Pending() const;
  // Waits until at most Left works have not ended (Done), or TimedOut once
  // Timeout has passed.
  WorkWake WaitPending(std::size_t Left, std::optional<std::chrono::milliseconds> Timeout = {});
  // When no work runs: runs the next queued one in the calling thread (the
  // thread's own do not run meanwhile). False when none was run.
  bool RunNextHere();

private:
  void run();
  static void runGuarded(const Work& W);
  void LockForFork() override;
  void UnlockAfterFork() override;
  // A forked child's queue: the thread, its work in hand and the works queued
  // stay with the parent (run here too, they would be done twice); the next
  // post starts a thread of the child's own.
  void ResetInChild() override;

  const std::string name_;
  const std::function<void()> onStart_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;   // a work came, or the queue stopped
  std::condition_variable ended_;  // a work ended, or the thread did
  std::deque<Work> works_;
  bool busy_ = false;      // a work runs (in the thread or a helper)
  bool stopped_ = false;
  bool running_ = false;   // the thread runs
  std::thread thread_;
};

}  // namespace mv
