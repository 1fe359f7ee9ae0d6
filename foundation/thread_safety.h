#pragma once
// Lock duties the compiler checks: Clang's thread-safety attributes (empty
// under other compilers), a mutex and scoped holds that carry them.
// scripts/thread-safety-check builds the libraries with Clang and
// -Werror=thread-safety.
//
// std::mutex and std::unique_lock carry no attributes in libstdc++, so a lock
// whose duties are written down is an mv::Mutex (or a class of its own marked
// MV_CAPABILITY) held through mv::MutexLock, mv::UniqueLock, mv::WriteLock or
// mv::ReadLock.

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define MV_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define MV_THREAD_ATTRIBUTE(x)
#endif

#define MV_CAPABILITY(x) MV_THREAD_ATTRIBUTE(capability(x))
#define MV_SCOPED_CAPABILITY MV_THREAD_ATTRIBUTE(scoped_lockable)
#define MV_GUARDED_BY(x) MV_THREAD_ATTRIBUTE(guarded_by(x))
#define MV_PT_GUARDED_BY(x) MV_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define MV_ACQUIRED_BEFORE(...) MV_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define MV_ACQUIRED_AFTER(...) MV_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define MV_REQUIRES(...) MV_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define MV_REQUIRES_SHARED(...) MV_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
#define MV_ACQUIRE(...) MV_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define MV_ACQUIRE_SHARED(...) MV_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define MV_RELEASE(...) MV_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define MV_RELEASE_SHARED(...) MV_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
#define MV_RELEASE_GENERIC(...) MV_THREAD_ATTRIBUTE(release_generic_capability(__VA_ARGS__))
#define MV_TRY_ACQUIRE(...) MV_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define MV_TRY_ACQUIRE_SHARED(...) MV_THREAD_ATTRIBUTE(try_acquire_shared_capability(__VA_ARGS__))
#define MV_EXCLUDES(...) MV_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define MV_ASSERT_CAPABILITY(x) MV_THREAD_ATTRIBUTE(assert_capability(x))
#define MV_RETURN_CAPABILITY(x) MV_THREAD_ATTRIBUTE(lock_returned(x))
#define MV_NO_THREAD_SAFETY_ANALYSIS MV_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace mv {

// A std::mutex the analysis knows.
class MV_CAPABILITY("mutex") Mutex {
public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() MV_ACQUIRE() { mutex_.lock(); }
  bool try_lock() MV_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  void unlock() MV_RELEASE() { mutex_.unlock(); }

  // The mutex itself, for a condition variable's wait through UniqueLock.
  std::mutex& native() { return mutex_; }

private:
  std::mutex mutex_;
};

// Holds a mutex for a scope (std::lock_guard).
template <class M>
class MV_SCOPED_CAPABILITY MutexLockOf {
public:
  explicit MutexLockOf(M& m) MV_ACQUIRE(m) : mutex_(m) { mutex_.lock(); }
  // Takes over a hold the caller has (a try that succeeded).
  MutexLockOf(M& m, std::adopt_lock_t) MV_REQUIRES(m) : mutex_(m) {}
  ~MutexLockOf() MV_RELEASE() { mutex_.unlock(); }
  MutexLockOf(const MutexLockOf&) = delete;
  MutexLockOf& operator=(const MutexLockOf&) = delete;

private:
  M& mutex_;
};
using MutexLock = MutexLockOf<Mutex>;

// Holds an mv::Mutex for a scope, let go and taken again inside it, and waited
// on through a condition variable (std::unique_lock).
class MV_SCOPED_CAPABILITY UniqueLock {
public:
  explicit UniqueLock(Mutex& m) MV_ACQUIRE(m) : lock_(m.native()) {}
  // Takes over a hold the caller has (a try that succeeded).
  UniqueLock(Mutex& m, std::adopt_lock_t) MV_REQUIRES(m) : lock_(m.native(), std::adopt_lock) {}
  ~UniqueLock() MV_RELEASE() {}
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() MV_ACQUIRE() { lock_.lock(); }
  void unlock() MV_RELEASE() { lock_.unlock(); }

  // For condition_variable::wait: it lets the mutex go and takes it again
  // before it returns, so the hold stands around the call.
  std::unique_lock<std::mutex>& native() { return lock_; }

private:
  std::unique_lock<std::mutex> lock_;
};

// Holds the exclusive side of a reader-writer capability for a scope, or
// until unlock().
template <class M>
class MV_SCOPED_CAPABILITY WriteLock {
public:
  explicit WriteLock(M& m) MV_ACQUIRE(m) : mutex_(m) { mutex_.lock(); }
  ~WriteLock() MV_RELEASE() {
    if (held_) mutex_.unlock();
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

  void unlock() MV_RELEASE() {
    held_ = false;
    mutex_.unlock();
  }

private:
  M& mutex_;
  bool held_ = true;
};

// Holds the shared side of a reader-writer capability for a scope.
template <class M>
class MV_SCOPED_CAPABILITY ReadLock {
public:
  explicit ReadLock(M& m) MV_ACQUIRE_SHARED(m) : mutex_(m) { mutex_.lock_shared(); }
  ~ReadLock() MV_RELEASE() { mutex_.unlock_shared(); }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

private:
  M& mutex_;
};

}  // namespace mv
