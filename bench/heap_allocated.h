#pragma once
// The bytes the allocator has handed out and not taken back: jemalloc's
// stats.allocated where the program runs on it, else the C library's count.

#include <malloc.h>

#include <cstddef>
#include <cstdint>

extern "C" int mallctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen) __attribute__((weak));

namespace mv::bench {

inline bool OnJemalloc() { return mallctl != nullptr; }

inline size_t HeapAllocated() {
  if (mallctl) {
    uint64_t epoch = 1;
    size_t length = sizeof epoch;
    mallctl("epoch", &epoch, &length, &epoch, length);
    size_t allocated = 0;
    length = sizeof allocated;
    if (mallctl("stats.allocated", &allocated, &length, nullptr, 0) == 0) return allocated;
  }
  return mallinfo2().uordblks;
}

}  // namespace mv::bench
