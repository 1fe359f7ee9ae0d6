/*
 * Sets and reads the calling thread's own name through the pthread calls.
 */
#include "foundation/named_thread.h"

#include <pthread.h>

namespace mv {

void setCurrentThreadName(std::string_view Name) {
  // The call refuses an over-long name instead of cutting it, and it needs the terminating zero
  // that a string_view may lack.
  const std::string name(Name.substr(0, kThreadNameMax));
  (void)::pthread_setname_np(::pthread_self(), name.c_str());
}

std::string currentThreadName() {
  char name[kThreadNameMax + 1] = {};
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

}  // namespace mv
