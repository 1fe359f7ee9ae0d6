/*
 * Holds registered objects locked across fork(). The registry's mutex is taken first, then the
 * objects in registration order; afterwards the parent unlocks and the child resets them in
 * reverse, with the mutex released last. The list therefore cannot change during a fork.
 */
#include "foundation/fork_guard.h"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace mv {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<ForkGuarded*> objects;
};

// Never destroyed: objects may unregister during static destruction.
Registry& registry() {
  // The static initializer runs once, so the fork handlers are installed a single time.
  static Registry* r = [] {
    auto* made = new Registry;
    pthread_atfork(
        [] {
          Registry& r = registry();
          r.mutex.lock();
          for (ForkGuarded* o : r.objects) o->LockForFork();
        },
        [] {
          Registry& r = registry();
          for (auto it = r.objects.rbegin(); it != r.objects.rend(); ++it) (*it)->UnlockAfterFork();
          r.mutex.unlock();
        },
        [] {
          Registry& r = registry();
          for (auto it = r.objects.rbegin(); it != r.objects.rend(); ++it) (*it)->ResetInChild();
          r.mutex.unlock();
        });
    return made;
  }();
  return *r;
}

}  // namespace

void registerForFork(ForkGuarded* Object) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.objects.push_back(Object);
}

void unregisterForFork(ForkGuarded* Object) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Removes every entry of the object; an unknown pointer changes nothing.
  r.objects.erase(std::remove(r.objects.begin(), r.objects.end(), Object), r.objects.end());
}

}  // namespace mv
