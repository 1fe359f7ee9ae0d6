/*
 * Hands a worker's event to the main thread through a relay thread while the worker sleeps.
 * Synchronize stores the event and wakes the relay, the relay passes mainThreadStep to the
 * invoker, and that step runs the event, records an exception and sets done_ to release the
 * worker. The relay starts with the first worker request and serves later ones too. One condition
 * variable carries all signals, so each wait tests its own flag.
 */
#include "foundation/event_synchronizer.h"

#include <chrono>

#include "foundation/exception.h"
#include "foundation/named_thread.h"

TEventSynchronizer::TEventSynchronizer() = default;

TEventSynchronizer::TEventSynchronizer(mv::MainThreadInvoker& invoker) : invoker_(&invoker) {}

TEventSynchronizer::~TEventSynchronizer() {
  std::unique_lock<std::mutex> lk(mutex_);
  terminated_ = true;
  cv_.notify_all();
  // The relay may be waiting for the main thread on a pending request; when we
  // are the main thread, keep serving it until the relay has ended.
  while (relayRunning_) {
    if (inFlight_) {
      // The lock must be free here, because processPending may run mainThreadStep, which takes it.
      lk.unlock();
      mv::MainThreadInvoker& inv = invoker();
      if (inv.isMainThread()) inv.processPending();
      lk.lock();
    }
    // The relay sets inFlight_ without a notification, so the short timeout is what makes the loop
    // look again.
    cv_.wait_for(lk, std::chrono::milliseconds(1));
  }
  lk.unlock();
  if (relay_.joinable()) relay_.join();
}

mv::MainThreadInvoker& TEventSynchronizer::invoker() const {
  return invoker_ ? *invoker_ : mv::mainThreadInvoker();
}

void TEventSynchronizer::Synchronize(TEventBase* Event) {
  if (!Event) throw Exception("Synchronize: no event");
  if (invoker().isMainThread()) {
    Event->Execute();
    return;
  }
  // Held until the event is done, so that no second worker can overwrite pending_.
  std::lock_guard<std::mutex> request(request_);
  std::unique_lock<std::mutex> lk(mutex_);
  if (terminated_) throw Exception("Synchronize: the synchronizer is shutting down");
  done_ = false;
  ++request_seq_;
  Event->Error = nullptr;
  pending_ = Event;
  wake_ = true;
  if (!relayRunning_) {
    // Assigning to a joinable std::thread calls std::terminate, so an ended relay is joined first.
    if (relay_.joinable()) relay_.join();
    relayRunning_ = true;
    relay_ = mv::startNamedThread("mv-event-relay", [this] { relayLoop(); });
  }
  cv_.notify_all();
  cv_.wait(lk, [&] { return done_; });
}

void TEventSynchronizer::relayLoop() {
  std::unique_lock<std::mutex> lk(mutex_);
  for (;;) {
    cv_.wait(lk, [&] { return wake_ || terminated_; });
    if (terminated_) {
      if (wake_ && !done_) {  // a request that will never run: release its worker
        if (pending_) pending_->Error = std::make_exception_ptr(Exception("Synchronize: the synchronizer is shutting down"));
        done_ = true;
      }
      break;
    }
    wake_ = false;
    inFlight_ = true;
    // Once mainThreadStep sets done_, the next worker may store its request before the relay locks
    // again. The numbers then differ, and the relay leaves the new request alone.
    const uint64_t seq = request_seq_;
    lk.unlock();
    std::exception_ptr failure;
    try {
      invoker().invoke([this] { mainThreadStep(); });
    } catch (...) {
      failure = std::current_exception();  // the step never ran
    }
    lk.lock();
    inFlight_ = false;
    if (seq == request_seq_ && !done_) {
      if (failure && pending_ && !pending_->Error) pending_->Error = failure;
      done_ = true;
      cv_.notify_all();
    }
  }
  relayRunning_ = false;
  cv_.notify_all();
}

void TEventSynchronizer::mainThreadStep() {
  TEventBase* event;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    event = pending_;
  }
  std::exception_ptr error;
  if (event) {
    try {
      event->Execute();
    } catch (...) {
      error = std::current_exception();
    }
  }
  std::lock_guard<std::mutex> lk(mutex_);
  // Written before the lock is released with done_ set, since the worker may destroy the event
  // after that.
  if (event) event->Error = error;
  done_ = true;
  cv_.notify_all();
}

bool TEventSynchronizer::HasRelayThread() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return relayRunning_;
}

std::thread::id TEventSynchronizer::RelayThreadId() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return relay_.get_id();
}

namespace mv {

TEventSynchronizer& optionsEventSynchronizer() {
  static TEventSynchronizer synchronizer;
  return synchronizer;
}

TEventSynchronizer& messageDlgEventSynchronizer() {
  static TEventSynchronizer synchronizer;
  return synchronizer;
}

}  // namespace mv
