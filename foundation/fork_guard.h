#pragma once
// Objects with threads of their own that a forked child may still use. fork()
// copies one thread only: a lock another thread held at that moment stays held
// in the child forever, and a condition variable keeps waiters that no longer
// exist. Each registered object is locked across the fork (so the child finds
// it whole and free) and is then told, in the child, that its threads are gone.

namespace mv {

class ForkGuarded {
public:
  // Before the fork: take the object's locks (in the forking thread).
  virtual void LockForFork() = 0;
  // In the parent after the fork: release them.
  virtual void UnlockAfterFork() = 0;
  // In the child: release them and start afresh without the parent's threads
  // and what they had in hand.
  virtual void ResetInChild() = 0;

protected:
  ~ForkGuarded() = default;
};

// Register once the object is whole; unregister before it is taken apart.
void registerForFork(ForkGuarded* Object);
void unregisterForFork(ForkGuarded* Object);

}  // namespace mv
