#pragma once
// Threads that carry a name, as top -H, gdb and perf show it. Every thread the
// program starts goes through startNamedThread; docs/threads.md lists the names.

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace mv {

// The system keeps 15 bytes of a thread's name; longer names are cut.
inline constexpr std::size_t kThreadNameMax = 15;

// Names the calling thread.
void setCurrentThreadName(std::string_view Name);
// The calling thread's name as the system holds it.
std::string currentThreadName();

// Starts a thread that names itself Name, then runs Fn(Args...) (copied as
// std::thread copies them). Raises std::system_error as std::thread does.
template <class Fn, class... Args>
std::thread startNamedThread(std::string_view Name, Fn&& F, Args&&... A) {
  return std::thread([name = std::string(Name), f = std::forward<Fn>(F), ... a = std::forward<Args>(A)]() mutable {
    setCurrentThreadName(name);
    std::invoke(std::move(f), std::move(a)...);
  });
}

}  // namespace mv
