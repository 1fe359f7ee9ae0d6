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
#include "foundation/thread_safety.h"

class ELinksLockError : public Exception {
public:
  using Exception::Exception;
};

namespace mv {

// A capability to the analysis: what a list guards is MV_GUARDED_BY its lock.
// The analysis does not follow holds taken again inside a hold.
class MV_CAPABILITY("mutex") LinksLock {
public:
  LinksLock() = default;
  LinksLock(const LinksLock&) = delete;
  LinksLock& operator=(const LinksLock&) = delete;

  // Shared (read) side; names as std::shared_lock expects them.
  void lock_shared() MV_ACQUIRE_SHARED();
  bool try_lock_shared() MV_TRY_ACQUIRE_SHARED(true);
  void unlock_shared() MV_RELEASE_SHARED();

  // Exclusive (write) side; names as std::unique_lock expects them.
  void lock() MV_ACQUIRE();
  bool try_lock() MV_TRY_ACQUIRE(true);
  void unlock() MV_RELEASE();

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

  bool tryReadLocked(std::thread::id self) MV_REQUIRES(mutex_);
  bool tryWriteLocked(std::thread::id self) MV_REQUIRES(mutex_);  // throws on an upgrade
  Reader* findReader(std::thread::id self) MV_REQUIRES(mutex_);
  void acquire(bool write, std::thread::id self) MV_REQUIRES(mutex_);
  Wake wakeOnRelease() const MV_REQUIRES(mutex_);
  void wake(Wake w);
  // Tells the watching workers what the lock now lets in.
  void publish() MV_REQUIRES(mutex_);

  mutable Mutex mutex_;
  std::condition_variable readable_;  // waiting readers
  std::condition_variable writable_;  // waiting writers
  unsigned readersWaiting_ MV_GUARDED_BY(mutex_) = 0;
  unsigned writersWaiting_ MV_GUARDED_BY(mutex_) = 0;
  std::thread::id writer_ MV_GUARDED_BY(mutex_);
  unsigned writeDepth_ MV_GUARDED_BY(mutex_) = 0;
  unsigned writerReads_ MV_GUARDED_BY(mutex_) = 0;     // reads taken by the writer inside its write
  std::vector<Reader> readers_ MV_GUARDED_BY(mutex_);  // threads holding reads (the writer excepted)
  // What publish last told: a writer holds the lock; anybody holds it.
  std::atomic<bool> closedToReaders_{false};
  std::atomic<bool> closedToWriters_{false};
};

// Holds a list's lock for a scope: its write side or its read side.
using LinksWriteLock = WriteLock<LinksLock>;
using LinksReadLock = ReadLock<LinksLock>;

}  // namespace mv
