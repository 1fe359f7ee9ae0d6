#include "engine/download_event_synchronizer.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "foundation/main_thread_invoker.h"

namespace {

// The global relay lock, taken by worker threads only, around the hand-over of
// one event. The main thread lets it go as soon as the handler has run: a worker
// of low priority never keeps the others waiting while it waits for a processor
// to take its turn back. A ticket tells whose turn the lock holds.
struct RelayLock {
  std::mutex mutex;
  std::condition_variable released;
  bool held = false;
  std::uint64_t ticket = 0;

  std::uint64_t take() {
    std::unique_lock<std::mutex> lock(mutex);
    released.wait(lock, [this] { return !held; });
    held = true;
    return ++ticket;
  }
  // Lets go of the turn Ticket, when it is still held.
  void release(std::uint64_t Ticket) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!held || ticket != Ticket) return;
      held = false;
    }
    released.notify_all();
  }
};

RelayLock& globalRelayLock() {
  static RelayLock lock;
  return lock;
}

// Depth of relayed handlers running; touched in the main thread only.
int g_handlerDepth = 0;

class RelayedEvent : public TEventBase {
public:
  explicit RelayedEvent(const std::function<void()>& call) : call_(call) {}
  bool Execute() override {
    ++g_handlerDepth;
    struct Leave {
      ~Leave() { --g_handlerDepth; }
    } leave;
    call_();
    return true;
  }

private:
  const std::function<void()>& call_;
};

}  // namespace

bool TDownloadEventSynchronizer::InRelayedHandler() {
  return mv::mainThreadInvoker().isMainThread() && g_handlerDepth > 0;
}

void TDownloadEventSynchronizer::relay(const std::function<void()>& call) {
  RelayedEvent event(call);
  if (mv::mainThreadInvoker().isMainThread()) {
    event.Execute();
    return;
  }
  RelayLock& relayLock = globalRelayLock();
  const std::uint64_t ticket = relayLock.take();
  ++inFlight_;
  try {
    mv::mainThreadInvoker().invoke([&event, &relayLock, ticket] {
      struct Release {
        RelayLock& lock;
        std::uint64_t ticket;
        ~Release() { lock.release(ticket); }
      } release{relayLock, ticket};
      event.Execute();
    });
  } catch (...) {
    // The handler raised: the worker goes on.
  }
  relayLock.release(ticket);  // work dropped unrun never let it go
  --inFlight_;
}

TDownloadEventSynchronizer::~TDownloadEventSynchronizer() {
  mv::MainThreadInvoker& invoker = mv::mainThreadInvoker();
  if (!invoker.isMainThread()) return;
  while (inFlight_.load() > 0) {
    invoker.processPending();
    std::this_thread::yield();
  }
}

void TDownloadEventSynchronizer::NewLink(TNimbBaseLinks& List, const PNimbLink& Link,
                                         TDownloadEventKind Kind) {
  TNimbNewLinkEvent* handler = nullptr;
  switch (Kind) {
    case dekNewQueue: handler = &OnNewQueue; break;
    case dekNewReady: handler = &OnNewReady; break;
    case dekNewFailed: handler = &OnNewFailed; break;
    case dekNewWorking: handler = &OnNewWorking; break;
    case dekNewEmail: handler = &OnNewEmail; break;
    case dekNewIgnored: handler = &OnNewIgnored; break;
    default: return;
  }
  if (!handler->Bound()) return;
  relay([&] {
    if (*handler) (*handler)(&List, Link);
  });
}

void TDownloadEventSynchronizer::DelLink(TNimbBaseLinks& List, const PNimbLink& Link,
                                         TDownloadEventKind Kind) {
  TNimbDelLinkEvent* handler = nullptr;
  switch (Kind) {
    case dekDelQueue: handler = &OnDelQueue; break;
    case dekDelReady: handler = &OnDelReady; break;
    case dekDelFailed: handler = &OnDelFailed; break;
    case dekDelWorking: handler = &OnDelWorking; break;
    case dekDelEmail: handler = &OnDelEmail; break;
    case dekDelIgnored: handler = &OnDelIgnored; break;
    default: return;
  }
  if (!handler->Bound()) return;
  PNimbLink held = Link;  // released once the handler ran (its fetcher keeps a Working link)
  relay([&] {
    if (*handler) (*handler)(&List, held->TreeNode.load());
  });
}

void TDownloadEventSynchronizer::StartThread(void* Fetcher) {
  if (!OnStartThread.Bound()) return;
  relay([&] {
    if (OnStartThread) OnStartThread(Fetcher, nullptr);
  });
}

void TDownloadEventSynchronizer::State(void* Controller, TNimbState State) {
  if (!OnStateChange.Bound()) return;
  relay([&] {
    if (OnStateChange) OnStateChange(Controller, State, nullptr);
  });
}

void TDownloadEventSynchronizer::Status(void* Fetcher, TNimbConnectionStatus Status,
                                        const PNimbLink& Link, const std::u16string& Text) {
  if (!OnStatus.Bound()) return;
  relay([&] {
    if (OnStatus) OnStatus(Fetcher, Status, Text, Link);
  });
}

void TDownloadEventSynchronizer::ThreadsCount(void* Sender) {
  if (!OnThreadsCountChanged.Bound()) return;
  relay([&] {
    if (OnThreadsCountChanged) OnThreadsCountChanged(Sender);
  });
}

void TDownloadEventSynchronizer::Work(void* Fetcher, TWorkMode WorkMode,
                                      std::shared_ptr<const TNimbConnectionInfo> Info,
                                      const PNimbLink& Link) {
  if (!OnWork.Bound()) return;
  relay([&] {
    if (OnWork) OnWork(Fetcher, WorkMode, Info.get(), Link);
  });
}

void TDownloadEventSynchronizer::Error(void* Fetcher, std::int32_t ErrorCode, const PNimbLink& Link,
                                       const std::u16string& ErrorText) {
  if (!OnError.Bound()) return;
  relay([&] {
    if (OnError) OnError(Fetcher, ErrorCode, ErrorText, Link);
  });
}

void TDownloadEventSynchronizer::FetchStart(void* Fetcher, const PNimbLink& Link) {
  if (!OnFetchStart.Bound()) return;
  relay([&] {
    if (OnFetchStart) OnFetchStart(Fetcher, Link);
  });
}

void TDownloadEventSynchronizer::FetchProgress(void* Fetcher, std::int32_t Percent,
                                               const PNimbLink& Link) {
  if (!OnFetchProgress.Bound()) return;
  relay([&] {
    if (OnFetchProgress) OnFetchProgress(Fetcher, Percent, Link);
  });
}

void TDownloadEventSynchronizer::FetchEnd(void* Fetcher, TNimbLevelLinks& Links,
                                          const PNimbLink& Link) {
  if (!OnFetchEnd.Bound()) return;
  relay([&] {
    if (OnFetchEnd) OnFetchEnd(Fetcher, Links, Link);
  });
}

void TDownloadEventSynchronizer::JobEnd(void* Fetcher, const mv::FetchContent* Content,
                                        const PNimbLink& Link) {
  if (!OnJobReady.Bound()) return;
  relay([&] {
    if (OnJobReady) OnJobReady(Fetcher, Content, Link);
  });
}
