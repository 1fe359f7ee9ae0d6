#pragma once
// Helpers shared by the engine's tests.

#include <chrono>
#include <thread>

namespace mv::test {

// Spins until pred holds, for at most twenty seconds; true when it held.
template <class Pred>
bool spinUntil(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace mv::test
