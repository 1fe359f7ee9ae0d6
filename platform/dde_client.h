#pragma once
// The client end of the DDE conversation: one execute request to the server of
// this user that holds a service, and the test whether such a server runs.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace mv {

struct DdeSendResult {
  bool ok = false;
  std::string error;  // why the request failed; empty when ok
  explicit operator bool() const { return ok; }
};

// Sends one macro (8-bit text, unchanged) to the service's server and waits
// for its acknowledgement: the server checked the names and queued the macro
// for its main thread; it does not wait for the macro to run. An empty item
// names none. Never throws.
[[nodiscard]] DdeSendResult sendDdeMacro(std::string_view service, std::string_view topic,
                                         const std::optional<std::string>& item,
                                         std::string_view macro,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

// True when a server of this user answers for the service: a second instance
// that can connect hands over and ends.
bool isOtherInstanceRunning(std::string_view service,
                            std::chrono::milliseconds timeout = std::chrono::seconds(2));

}  // namespace mv
