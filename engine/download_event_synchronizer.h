#pragma once
// The crawl controller's event relay: every list change and fetch report made in a
// worker thread runs the controller's handler in the main thread. Events of all
// projects' relays go in the order they were fired, one at a time; one queued
// call of the main thread runs every event waiting then. List changes and
// progress reports (status, work, fetch start and progress) are posted: the
// worker goes on at once, and the event holds what it carries (the link, the
// text, the snapshot) until it ran. The other events wait
// until they ran, after every event fired before them. While posted events keep
// coming, the main thread drains them at a pace of its own (a few milliseconds
// apart) and the posting workers do not wake it. A drain of the main thread's
// loop does not wait for a worker that holds the queue's lock (one of low
// priority may wait long for a processor): it comes back shortly. In the main
// thread an event runs at once.
//
// A handler that raises in a worker's event is caught and the worker goes on; in
// the main thread the error reaches the caller.

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "engine/base_links.h"
#include "foundation/engine_enums.h"
#include "foundation/event_synchronizer.h"

namespace mv {
class FetchContent;
}
class TNimbConnectionInfo;  // a transfer snapshot, made by the fetcher

// The status code of OnStatus.
enum TNimbConnectionStatus : std::uint8_t {
  ecsResolving, ecsConnecting, ecsConnected, ecsDisconnecting, ecsDisconnected, ecsStatusText,
  ecsTransferring, ecsTransferComplete, ecsAborting, ecsError, ecsRetry, ecsAnalizingDoc,
  ecsAnalizingDocReady, ecsAuthorizing
};

enum TWorkMode : std::uint8_t { wmRead, wmWrite };

// The kinds of relayed events.
enum TDownloadEventKind : std::uint8_t {
  dekThreadsCount = 0,
  dekNewQueue = 1, dekDelQueue, dekNewReady, dekDelReady, dekNewFailed, dekDelFailed,
  dekNewWorking, dekDelWorking, dekNewEmail, dekDelEmail, dekNewIgnored, dekDelIgnored,
  dekStartThread, dekStatus, dekWork, dekFetchStart, dekFetchProgress, dekFetchEnd, dekError,
  dekJobEnd, dekState
};

// A relayed event handler: a std::function that a worker may ask whether it is
// bound without touching the function itself, which only the main thread runs.
// Bind it in the main thread.
template <class Sig>
class TRelayedHandler;

template <class R, class... Args>
class TRelayedHandler<R(Args...)> {
public:
  using Function = std::function<R(Args...)>;

  TRelayedHandler() = default;
  TRelayedHandler(const TRelayedHandler& Other) : fn_(Other.fn_), bound_(static_cast<bool>(fn_)) {}
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, TRelayedHandler> && std::constructible_from<Function, F>)
  TRelayedHandler(F&& Fn) : fn_(std::forward<F>(Fn)), bound_(static_cast<bool>(fn_)) {}

  TRelayedHandler& operator=(const TRelayedHandler& Other) {
    if (this != &Other) set(Function(Other.fn_));
    return *this;
  }
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, TRelayedHandler> && std::constructible_from<Function, F>)
  TRelayedHandler& operator=(F&& Fn) {
    set(Function(std::forward<F>(Fn)));
    return *this;
  }

  // Any thread.
  bool Bound() const { return bound_.load(std::memory_order_acquire); }
  explicit operator bool() const { return Bound(); }
  R operator()(Args... A) const { return fn_(std::forward<Args>(A)...); }
  const Function& function() const { return fn_; }

private:
  void set(Function Fn) {
    bound_.store(false, std::memory_order_release);
    fn_ = std::move(Fn);
    bound_.store(static_cast<bool>(fn_), std::memory_order_release);
  }

  Function fn_;
  std::atomic<bool> bound_{false};
};

using TNimbNewLinkEvent = TRelayedHandler<void(void* Sender, const PNimbLink& Link)>;
using TNimbDelLinkEvent = TRelayedHandler<void(void* Sender, void* Node)>;

class TDownloadEventSynchronizer {
public:
  TDownloadEventSynchronizer() = default;
  // In the main thread, runs the workers' events of this relay still on their
  // way (with those before them); elsewhere drops them.
  ~TDownloadEventSynchronizer();
  TDownloadEventSynchronizer(const TDownloadEventSynchronizer&) = delete;
  TDownloadEventSynchronizer& operator=(const TDownloadEventSynchronizer&) = delete;

  // While one lives in a worker, the events that worker posts wait in order
  // without waking the main thread; the last one to go wakes it once for them
  // all. A worker of low priority that wakes the main thread loses its processor
  // to it on a busy machine, once per wake. An event the worker waits for (and a
  // full queue) wakes the main thread as always.
  class Batch {
  public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
  };

  // Fire operations. An event whose handler is not bound does nothing and does
  // not wait, nor does a new-link or delete event of a list with no event
  // (Deleted, Bulk). Posted: NewLink and DelLink, Status,
  // Work, FetchStart, FetchProgress; the others return once their handler has run.
  void NewLink(TNimbBaseLinks& List, const PNimbLink& Link, TDownloadEventKind Kind);
  // Holds the link until the handler ran (the handler gets its TreeNode).
  void DelLink(TNimbBaseLinks& List, const PNimbLink& Link, TDownloadEventKind Kind);
  void StartThread(void* Fetcher);
  void State(void* Controller, TNimbState State);
  void Status(void* Fetcher, TNimbConnectionStatus Status, const PNimbLink& Link,
              const std::u16string& Text);
  void ThreadsCount(void* Sender);
  void Work(void* Fetcher, TWorkMode WorkMode, std::shared_ptr<const TNimbConnectionInfo> Info,
            const PNimbLink& Link);
  void Error(void* Fetcher, std::int32_t ErrorCode, const PNimbLink& Link,
             const std::u16string& ErrorText);
  void FetchStart(void* Fetcher, const PNimbLink& Link);
  void FetchProgress(void* Fetcher, std::int32_t Percent, const PNimbLink& Link);
  void FetchEnd(void* Fetcher, TNimbLevelLinks& Links, const PNimbLink& Link);
  void JobEnd(void* Fetcher, const mv::FetchContent* Content, const PNimbLink& Link);

  // Returns once every event fired before it (of any relay) has run; at once
  // when none is on its way.
  void Flush();

  // True in the main thread while a relayed handler (of any relay) runs: start
  // and stop of a controller are then posted, not run.
  static bool InRelayedHandler();

  // Tests: holds the lock of the workers' event queue, as a worker that lost
  // its processor while it queued an event.
  static std::unique_lock<std::mutex> HoldQueueLockForTest();

  TNimbNewLinkEvent OnNewQueue, OnNewReady, OnNewFailed, OnNewWorking, OnNewEmail, OnNewIgnored;
  TNimbDelLinkEvent OnDelQueue, OnDelReady, OnDelFailed, OnDelWorking, OnDelEmail, OnDelIgnored;
  TRelayedHandler<void(void* Sender, const PNimbLink& Link)> OnStartThread;
  TRelayedHandler<void(void* Sender, TWorkMode WorkMode, const TNimbConnectionInfo* Info,
                       const PNimbLink& Link)>
      OnWork;
  TRelayedHandler<void(void* Sender, std::int32_t ErrorCode, const std::u16string& ErrorComment,
                       const PNimbLink& Link)>
      OnError;
  TRelayedHandler<void(void* Sender, TNimbLevelLinks& Links, const PNimbLink& Link)> OnFetchEnd;
  TRelayedHandler<void(void* Sender, const PNimbLink& Link)> OnFetchStart;
  TRelayedHandler<void(void* Sender, std::int32_t Percent, const PNimbLink& Link)> OnFetchProgress;
  TRelayedHandler<void(void* Sender, TNimbConnectionStatus Status, const std::u16string& StatusText,
                       const PNimbLink& Link)>
      OnStatus;
  TRelayedHandler<void(void* Sender, const mv::FetchContent* Content, const PNimbLink& Link)> OnJobReady;
  TRelayedHandler<void(void* Sender, TNimbState State, const PNimbLink& Link)> OnStateChange;
  TRelayedHandler<void(void* Sender)> OnThreadsCountChanged;

private:
  // Runs call in the main thread: inline there, else after the events fired
  // before it while the calling thread waits.
  void relay(const std::function<void()>& call);
  // Runs call in the main thread: inline there, else later, in turn.
  void post(std::function<void()> call);
  // In the main thread runs call at once (its error reaches the caller); false elsewhere.
  static bool ranInMainThread(const std::function<void()>& call);
};
