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
// A release wakes only who can go on: every waiting reader, and one waiting
// writer when the lock is free. The others sleep on, and are woken after the
// release outside the lock's own mutex, so a woken thread does not block on it.
// A worker that finds the lock taken first watches it for a few microseconds
// before it sleeps: holds are mostly that short, and a sleeping thread of a low
// priority on a busy machine waits far longer to run again.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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
  struct Reader {
    std::thread::id thread;
    unsigned depth;
  };

  // Whom a release wakes, decided under the mutex, done after it.
  struct Wake {
    bool readers = false;
    bool writer = false;
  };

  bool tryReadLocked(std::thread::id self);
  bool tryWriteLocked(std::thread::id self);  // throws on an upgrade
  Reader* findReader(std::thread::id self);
  template <class TryFn>
  void acquire(std::unique_lock<std::mutex>& guard, bool write, TryFn tryFn);
  Wake wakeOnRelease() const;
  void wake(Wake w);
  // Tells the watching workers what the lock now lets in (under the mutex).
  void publish();

  mutable std::mutex mutex_;
  std::condition_variable readable_;  // waiting readers
  std::condition_variable writable_;  // waiting writers
  unsigned readersWaiting_ = 0;
  unsigned writersWaiting_ = 0;
  std::thread::id writer_;
  unsigned writeDepth_ = 0;
  unsigned writerReads_ = 0;     // reads taken by the writer inside its write
  std::vector<Reader> readers_;  // threads holding reads (the writer excepted)
  // What publish last told: a writer holds the lock; anybody holds it.
  std::atomic<bool> closedToReaders_{false};
  std::atomic<bool> closedToWriters_{false};
};

}  // namespace mv
