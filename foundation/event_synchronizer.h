#pragma once
// Runs event objects of worker threads in the main thread. A worker packs its
// request into a TEventBase descendant, hands it to a synchronizer and reads the
// outputs once Synchronize returns.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "foundation/main_thread_invoker.h"

class TEventBase {
public:
  virtual ~TEventBase() = default;
  // Runs in the main thread; tells whether the work completed.
  virtual bool Execute() = 0;

  // Set when Execute raised while it ran on a worker's behalf: the worker was
  // released and the outputs are not to be trusted. Cleared at each request.
  std::exception_ptr Error;
  bool Failed() const { return Error != nullptr; }
};

class TEventSynchronizer {
public:
  // Reaches the main thread through mv::mainThreadInvoker(), looked up per request.
  TEventSynchronizer();
  // Reaches the main thread through `invoker`, which must outlive this object.
  explicit TEventSynchronizer(mv::MainThreadInvoker& invoker);
  ~TEventSynchronizer();
  TEventSynchronizer(const TEventSynchronizer&) = delete;
  TEventSynchronizer& operator=(const TEventSynchronizer&) = delete;

  // Runs Event->Execute() in the main thread and returns once it has run. In the
  // main thread the event runs at once and an exception from it reaches the
  // caller; for a worker the exception is kept in Event->Error instead.
  void Synchronize(TEventBase* Event);

  bool HasRelayThread() const;
  std::thread::id RelayThreadId() const;

private:
  mv::MainThreadInvoker& invoker() const;
  void relayLoop();
  void mainThreadStep();

  mv::MainThreadInvoker* invoker_ = nullptr;
  std::mutex request_;  // one worker request at a time
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  TEventBase* pending_ = nullptr;
  uint64_t request_seq_ = 0;  // tells a late relay turn from the next request
  bool wake_ = false;
  bool done_ = false;
  bool terminated_ = false;
  bool relayRunning_ = false;
  bool inFlight_ = false;  // the relay waits for the main thread
  std::thread relay_;
};

namespace mv {

// The two global synchronizers: one for the options' events, one for the
// message dialog. Each has its own lock and relay thread.
TEventSynchronizer& optionsEventSynchronizer();
TEventSynchronizer& messageDlgEventSynchronizer();

}  // namespace mv
