#pragma once
// The multi-reader/single-writer lock of a link list and of its URL index.
//
// A thread takes the lock again while it holds it: a read inside a read or a write,
// a write inside a write. A thread that holds only a read and asks to write is
// refused (ELinksLockError): two such threads would wait for each other forever.
// Releasing the outer write of a thread that still holds reads taken inside it
// leaves that thread a reader.
//
// Workers hold a list's write lock while their list events wait for the main
// thread, so the main thread never blocks here: when the lock is taken it runs the
// work that waits for it (mv::mainThreadInvoker().processPending()) between tries.
//
// Readers take and release the lock with one atomic operation on a word of their
// own count and the writer's flag; the mutex is only met by a thread that must wait
// and by a release while one waits. A reader is let in whenever no thread writes.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "foundation/exception.h"

class ELinksLockError : public Exception {
public:
  using Exception::Exception;
};

namespace mv {

class LinksLock {
public:
  LinksLock() = default;
  LinksLock(const LinksLock&) = delete;
  LinksLock& operator=(const LinksLock&) = delete;

  // Shared (read) side; names as std::shared_lock expects them.
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

  // Exclusive (write) side; names as std::unique_lock expects them.
  void lock();
  bool try_lock();
  void unlock();

  // True when the calling thread holds the write lock.
  bool ownsWrite() const;

private:
  static constexpr uint32_t kWriting = 0x80000000u;  // the rest of state_: the reading threads

  bool tryRead();
  bool tryWrite();
  template <class TryFn>
  void acquire(TryFn tryFn);
  void wakeWaiters();

  std::atomic<uint32_t> state_{0};
  std::atomic<std::thread::id> writer_{};
  unsigned writeDepth_ = 0;   // the writer's alone
  unsigned writerReads_ = 0;  // reads taken by the writer inside its write
  std::atomic<unsigned> waiters_{0};
  std::mutex mutex_;  // for waiting only
  std::condition_variable released_;
};

}  // namespace mv
