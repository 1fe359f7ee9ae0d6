/*
 * Starts threads through startNamedThread and checks, from inside them, the name they carry and
 * the arguments they receive.
 */
#include "foundation/named_thread.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

namespace {

// The name the kernel shows for the calling thread (what top -H reads).
std::string commOfThisThread() {
  // The kernel ends the name with a line feed, which getline drops.
  std::ifstream in("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

TEST(NamedThread, CarriesItsNameCutToWhatTheSystemKeeps) {
  struct Case {
    std::string name, shown;
  };
  // One name below the limit, one of exactly 15 bytes, and one of 26 bytes that loses its last 11.
  const Case cases[] = {
      {"page store", "page store"},
      {"exactly-15-char", "exactly-15-char"},
      {"a name longer than fifteen", "a name longer t"},
  };
  for (const Case& c : cases) {
    std::string comm, own;
    std::thread t = mv::startNamedThread(c.name, [&] {
      comm = commOfThisThread();
      own = mv::currentThreadName();
    });
    // The thread writes comm and own by reference, so they may be read only after the join.
    t.join();
    EXPECT_EQ(comm, c.shown) << c.name;
    EXPECT_EQ(own, c.shown) << c.name;
  }
}

TEST(NamedThread, PassesArgumentsAndMovesOnlyValuesAsStdThreadDoes) {
  int got = 0;
  auto box = std::make_unique<int>(7);
  // The pointer cannot be copied, so this compiles only if it is moved at every step; 5 + 7 gives
  // 12.
  std::thread t = mv::startNamedThread(
      "args", [&got](int a, std::unique_ptr<int> b) { got = a + *b; }, 5, std::move(box));
  t.join();
  EXPECT_EQ(got, 12);
}

}  // namespace
