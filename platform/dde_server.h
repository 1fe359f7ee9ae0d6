#pragma once
// The server end of the DDE conversation: listens on this user's socket for
// the service, checks each request's sender, size and names, acknowledges it,
// and hands the macro to a callback that runs in the main thread, between
// other main-thread work, in the order the requests arrived.
//
// It is also the single-instance mark: while one server holds a service, a
// second cannot start, and isOtherInstanceRunning() finds the first.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "foundation/main_thread_invoker.h"
#include "platform/dde_protocol.h"

namespace mv {

class EDdeServiceInUse : public EDdeError {
public:
  using EDdeError::EDdeError;
};

// One execute request as the server accepted it (8-bit text, unchanged).
struct DdeExecute {
  std::string service;
  std::string topic;
  std::string item;
  std::string macro;
  std::vector<std::string> lines() const { return splitDdeMacroLines(macro); }
};

struct DdeServerConfig {
  std::string service = kDdeService;
  std::string topic = kDdeTopic;
  std::string item = kDdeItem;
  // A connection that sends nothing for this long is closed.
  std::chrono::milliseconds idleTimeout{10000};
  size_t maxMessage = kDdeMaxMessage;
  size_t maxConnections = 32;
};

using DdeMacroHandler = std::function<void(const DdeExecute&)>;
// Gets the message of an exception the macro handler let out.
using DdeErrorHandler = std::function<void(const std::string& message)>;

class DdeServer {
public:
  // Starts serving at once. Throws EDdeServiceInUse when another server holds
  // the service, EDdeError or ELocalSocketError when the socket cannot be made.
  // The invoker must outlive the server.
  DdeServer(DdeServerConfig config, DdeMacroHandler onMacro, DdeErrorHandler onError = {},
            MainThreadInvoker& invoker = mainThreadInvoker());
  ~DdeServer();
  DdeServer(const DdeServer&) = delete;
  DdeServer& operator=(const DdeServer&) = delete;

  // Stops listening, removes the socket and drops macros not yet handed over.
  // Call in the main thread.
  void stop();

  const std::string& socketPath() const { return path_; }
  const DdeServerConfig& config() const { return config_; }

private:
  struct Shared;
  class Listener;

  DdeServerConfig config_;
  std::string path_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Listener> listener_;
  std::thread thread_;
};

}  // namespace mv
