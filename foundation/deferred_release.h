#pragma once
// Objects the main thread is done with that other threads allocated, destroyed
// by a thread of their own. Destroying them (spent relay batches, the site
// tree's applied jobs, dropped rows' links) is many small frees that would
// otherwise run between the window's events: on the program's allocator too,
// freeing them in place made the main thread later (see docs/performance-log.md,
// "The allocator's options and the release thread"). Give whole batches: each
// hand-over costs a small allocation and a lock.
//
// While things keep coming, the release thread looks for them every few
// milliseconds by itself and a hand-over does not wake it: a thread woken by
// the main thread is put on the main thread's processor and, on a busy
// machine, often takes it from the main thread at once. Only a release thread
// that found nothing for a while sleeps until the next hand-over wakes it.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "foundation/fork_guard.h"

namespace mv {

class DeferredRelease : private ForkGuarded {
public:
  DeferredRelease();
  // Stops the thread once what it was given is destroyed.
  ~DeferredRelease();
  DeferredRelease(const DeferredRelease&) = delete;
  DeferredRelease& operator=(const DeferredRelease&) = delete;

  // Any thread: Object is destroyed later in the release thread.
  template <class T>
  void Give(T&& Object) {
    static_assert(!std::is_lvalue_reference_v<T>, "Give takes the object over");
    struct Held : Item {
      explicit Held(T&& O) : object(std::move(O)) {}
      T object;
    };
    give(std::make_unique<Held>(std::move(Object)));
  }
  // Returns once everything given before has been destroyed.
  void Flush();
  // Objects destroyed so far.
  std::uint64_t Released() const;
  // Hand-overs that woke the release thread.
  std::uint64_t Wakes() const;

private:
  struct Item {
    virtual ~Item() = default;
  };
  void give(std::unique_ptr<Item> Object);
  void run();
  void LockForFork() override;
  void UnlockAfterFork() override;
  // A forked child's release: what the parent was given stays the parent's
  // (counted as released); the next hand-over starts a thread of the child's.
  void ResetInChild() override;

  mutable std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<std::unique_ptr<Item>> items_;
  std::uint64_t given_ = 0, released_ = 0, wakes_ = 0;
  bool stop_ = false;
  bool asleep_ = false;     // the thread waits for a hand-over to wake it
  bool flushing_ = false;   // a flush waits: the thread goes on at once
  std::thread thread_;
};

// The program's release thread (started at the first hand-over, never ended:
// what is still given at exit is left to the process's end).
DeferredRelease& deferredRelease();

}  // namespace mv
