#include "engine/download_event_synchronizer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>
#include <thread>
#include <chrono>

#include "engine/crawl_timing.h"
#include "foundation/brief_lock.h"
#include "foundation/deferred_release.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/thread_safety.h"

namespace {

// Workers' events on their way to the main thread, of all relays, in the order
// they were fired. One queued call of the main thread runs every event waiting
// when it starts (a burst), one at a time.
struct PendingEvent {
  TDownloadEventSynchronizer* relay = nullptr;
  std::function<void()> call;
  bool* done = nullptr;  // a waiting worker's: set once the event ran or was dropped
};

struct RelayQueue {
  mv::Mutex mutex;
  std::condition_variable ran;  // an event ran or was dropped
  std::vector<PendingEvent> events MV_GUARDED_BY(mutex);
  bool drainQueued MV_GUARDED_BY(mutex) = false;  // a call is queued for the main thread, not yet started
  // The main thread drains again shortly on its own (it ran posted events just
  // now): posters leave it be until then.
  bool pacedArmed MV_GUARDED_BY(mutex) = false;
  // A drain of the main thread runs events it took and looks at the queue
  // again before it ends: posters leave it be.
  bool draining MV_GUARDED_BY(mutex) = false;
  std::atomic<size_t> taken{0};  // taken by the main thread, not yet run
};

RelayQueue& relayQueue() {
  static RelayQueue queue;
  return queue;
}

// Buffers of batches that ran, emptied by the release thread, for the queue to
// fill again: a worker holding the queue's lock seldom has to grow its buffer
// (a worker of low priority set aside while it holds the lock keeps the main
// thread waiting as long).
struct SpareBuffers {
  std::mutex mutex;
  std::vector<std::vector<PendingEvent>> buffers;
};

SpareBuffers& spareBuffers() {
  static SpareBuffers* spares = new SpareBuffers;  // the release thread may use it at exit
  return *spares;
}

// A batch that ran, on its way to the release thread: there its closures are
// freed and its buffer kept as a spare.
struct SpentBatch {
  std::vector<PendingEvent> events;
  explicit SpentBatch(std::vector<PendingEvent>&& Events) : events(std::move(Events)) {}
  SpentBatch(SpentBatch&&) = default;
  ~SpentBatch() {
    if (events.capacity() == 0) return;
    events.clear();
    SpareBuffers& spares = spareBuffers();
    std::lock_guard<std::mutex> lock(spares.mutex);
    if (spares.buffers.size() < 4) spares.buffers.push_back(std::move(events));
  }
};

// A spare buffer, or none when there is none or its lock is busy: the main
// thread does not wait for it.
std::vector<PendingEvent> takeSpareBuffer() {
  SpareBuffers& spares = spareBuffers();
  std::unique_lock<std::mutex> lock(spares.mutex, std::try_to_lock);
  if (!lock.owns_lock() || spares.buffers.empty()) return {};
  std::vector<PendingEvent> buffer = std::move(spares.buffers.back());
  spares.buffers.pop_back();
  return buffer;
}

// Posted events that may wait before a worker waits for room.
constexpr size_t kMostPosted = mv::CrawlTiming::RelayMostPosted;

// Depth of relayed handlers running; touched in the main thread only.
int g_handlerDepth = 0;

// Batches open in this thread: its posted events do not queue a drain call.
thread_local int t_batchDepth = 0;

void runEvent(const std::function<void()>& Call) {
  ++g_handlerDepth;
  struct Leave {
    ~Leave() { --g_handlerDepth; }
  } leave;
  try {
    Call();
  } catch (...) {
    // The handler raised: the worker goes on.
  }
}

// Events the main thread took from the queue in one step; those from next on
// have still to run, in order. The posted ones that ran keep their closures,
// with what they hold (links, texts, snapshots), until all have run: the
// workers allocated them and the buffer, so the release thread frees the
// whole batch then. Main thread only.
struct TakenEvents {
  std::vector<PendingEvent> events;
  size_t next = 0;
  std::uint64_t batch = 0;  // counts the batches taken
  bool empty() const { return next == events.size(); }
};

TakenEvents& takenEvents() {
  static TakenEvents taken;
  return taken;
}

// The closures of posted events that ran while a handler of theirs took the
// next batch (it drained from inside): freed by the release thread too. Main
// thread only.
std::vector<std::function<void()>>& spentCalls() {
  static std::vector<std::function<void()>> spent;
  return spent;
}

void releaseSpentCalls() {
  std::vector<std::function<void()>>& spent = spentCalls();
  if (spent.empty()) return;
  mv::deferredRelease().Give(std::move(spent));
  spent = {};
}

// How long one queued drain may run events before the main thread's loop gets
// its turn (timers, input, paints); the rest run in the next drain.
constexpr std::chrono::milliseconds kDrainSlice = mv::CrawlTiming::RelayDrainSlice;

// After a drain that ran posted events the main thread drains again this much
// later by itself, for as long as posted events keep coming. Posters meanwhile
// only queue: a busy crawl wakes the main thread at this pace, not once per
// burst, and a connection thread (of low priority) is not set aside each time
// it would wake the main thread while it holds a list's lock.
constexpr std::chrono::milliseconds kPace = mv::CrawlTiming::RelayPace;
// The same, farther apart, after a drain that ran few (a paced crawl's
// trickle): the window need not show those more often than a few times a second.
constexpr std::chrono::milliseconds kSparsePace = mv::CrawlTiming::RelaySparsePace;
constexpr std::size_t kSparseEvents = mv::CrawlTiming::RelaySparseEvents;

// Which call runs a drain: the one posted by a worker, the paced one the main
// thread set itself, a flush, or one the main thread set itself when the
// queue's lock was busy (it owns no flag).
enum class DrainBy { Call, Paced, Flush, Retry };

// A drain of the main thread's loop does not wait for the queue's lock: a
// worker of low priority that holds it may wait a long time for a processor
// on a busy machine. The drain comes back this much later.
constexpr std::chrono::milliseconds kRetry = mv::CrawlTiming::RelayRetry;

// Sets the flag a drain call of By stands for.
bool& drainFlag(RelayQueue& Q, DrainBy By) MV_REQUIRES(Q.mutex) { return By == DrainBy::Paced ? Q.pacedArmed : Q.drainQueued; }

std::function<void()> drainCall(DrainBy By = DrainBy::Call);

// Takes the queue's lock: waits for it when Wait is set, else takes it only
// when it comes free within microseconds; whether it was taken.
bool lockQueue(RelayQueue& Q, bool Wait) MV_TRY_ACQUIRE(true, Q.mutex) {
  if (!Wait) return mv::tryLockBriefly(Q.mutex);
  Q.mutex.lock();
  return true;
}

// Sets the paced drain after a drain that ran Ran posted events (its flag set).
void armPacedDrain(std::size_t Ran) {
  mv::mainThreadInvoker().postLater(Ran < kSparseEvents ? kSparsePace : kPace, drainCall(DrainBy::Paced));
}

// In the main thread: runs the waiting events in order until none is left, or,
// when Slice is set, until that time is up; a drain call is then queued for the
// rest, which keep their order. The queue is emptied in one step per burst, so
// the posting workers and the main thread meet on its lock once per burst, not
// once per event. A handler that serves queued work meanwhile runs the next
// ones from there.
void drainEvents(DrainBy By) {
  RelayQueue& q = relayQueue();
  TakenEvents& taken = takenEvents();
  struct Release {
    ~Release() { releaseSpentCalls(); }
  } release;
  const bool Slice = By != DrainBy::Flush;
  // The queue's lock: a flush waits for it; a drain of the loop takes it only
  // when it comes free within microseconds.
  if (By != DrainBy::Retry) {
    if (!lockQueue(q, !Slice)) {
      // Its flag stays set: a call of its kind is queued again.
      mv::mainThreadInvoker().postLater(kRetry, drainCall(By));
      return;
    }
    mv::MutexLock lock(q.mutex, std::adopt_lock);
    drainFlag(q, By) = false;
  }
  std::size_t ranPosted = 0;
  const auto end = std::chrono::steady_clock::now() + kDrainSlice;
  for (;;) {
    if (Slice && std::chrono::steady_clock::now() >= end) {
      bool queueCall = false, armPaced = false;
      {
        if (!lockQueue(q, !Slice)) {
          mv::mainThreadInvoker().postLater(kRetry, drainCall(DrainBy::Retry));
          return;
        }
        mv::MutexLock lock(q.mutex, std::adopt_lock);
        q.draining = false;
        if (taken.empty() && q.events.empty()) {
          // Nothing left: the drain ends as one that found the queue empty.
          armPaced = ranPosted > 0 && !q.pacedArmed;
          q.pacedArmed = q.pacedArmed || armPaced;
        } else {
          queueCall = !q.drainQueued;
          q.drainQueued = true;
        }
      }
      if (armPaced) armPacedDrain(ranPosted);
      if (queueCall) mv::mainThreadInvoker().post(drainCall());
      return;
    }
    if (taken.empty()) {
      bool roomMade = false;  // posters may wait for room
      bool armPaced = false;
      // The queue gets a spare buffer for the events it took.
      static std::vector<PendingEvent> spare;
      if (spare.capacity() == 0) spare = takeSpareBuffer();
      std::vector<PendingEvent> next;
      {
        if (!lockQueue(q, !Slice)) {
          mv::mainThreadInvoker().postLater(kRetry, drainCall(DrainBy::Retry));
          return;
        }
        mv::MutexLock lock(q.mutex, std::adopt_lock);
        if (!q.events.empty()) {
          next.swap(q.events);
          q.events.swap(spare);
        }
        // Events posted from here on wait for this drain's next look, or for
        // the paced drain it sets as it ends (in the same hold).
        q.draining = !next.empty();
        if (next.empty() && ranPosted > 0 && !q.pacedArmed) armPaced = q.pacedArmed = true;
        roomMade = next.size() >= kMostPosted / 2;
        q.taken.fetch_add(next.size());  // taken was empty: a running outer event stays counted
      }
      if (roomMade) q.ran.notify_all();
      // The batch that ran goes whole (a handler still running from it runs
      // its own closure, moved out).
      if (!taken.events.empty()) {
        mv::deferredRelease().Give(SpentBatch(std::move(taken.events)));
        taken.events = {};
        taken.next = 0;
        ++taken.batch;
      }
      if (next.empty()) {
        if (armPaced) armPacedDrain(ranPosted);
        return;
      }
      taken.events = std::move(next);
    }
    // Run from here: a handler that drains meanwhile may take the next batch
    // and give this one away.
    const std::uint64_t batch = taken.batch;
    const size_t index = taken.next++;
    std::function<void()> call = std::move(taken.events[index].call);
    bool* done = taken.events[index].done;
    runEvent(call);
    if (!done) ++ranPosted;
    q.taken.fetch_sub(1);
    if (done) {
      call = nullptr;  // refers to the waiting worker's call
      {
        mv::MutexLock lock(q.mutex);
        *done = true;
      }
      // Only a waiting worker is woken.
      q.ran.notify_all();
    } else if (taken.batch == batch) {
      taken.events[index].call = std::move(call);
    } else {
      spentCalls().push_back(std::move(call));
    }
  }
}

// Held by the queued call; when the call is dropped unrun (the main thread's
// loop has ended), the waiting events go unrun and their workers go on.
struct DrainTicket {
  DrainBy by = DrainBy::Call;
  bool started = false;
  ~DrainTicket() {
    if (started) return;
    RelayQueue& q = relayQueue();
    std::vector<PendingEvent> dropped;
    {
      mv::MutexLock lock(q.mutex);
      if (by != DrainBy::Retry) drainFlag(q, by) = false;
      q.draining = false;  // a dropped retry stood for the drain that queued it
      dropped.swap(q.events);
      for (PendingEvent& e : dropped)
        if (e.done) *e.done = true;
    }
    q.ran.notify_all();
  }
};

std::function<void()> drainCall(DrainBy By) {
  auto ticket = std::make_shared<DrainTicket>();
  ticket->by = By;
  return [ticket] {
    ticket->started = true;
    drainEvents(ticket->by);
  };
}

}  // namespace

std::unique_lock<std::mutex> TDownloadEventSynchronizer::HoldQueueLockForTest() {
  return std::unique_lock<std::mutex>(relayQueue().mutex.native());
}

bool TDownloadEventSynchronizer::InRelayedHandler() {
  return mv::mainThreadInvoker().isMainThread() && g_handlerDepth > 0;
}

void TDownloadEventSynchronizer::relay(const std::function<void()>& call) {
  if (ranInMainThread(call)) return;
  mv::MainThreadInvoker& invoker = mv::mainThreadInvoker();
  RelayQueue& q = relayQueue();
  bool done = false;
  bool queueCall = false;
  {
    mv::MutexLock lock(q.mutex);
    q.events.push_back(PendingEvent{this, [&call] { call(); }, &done});
    // A call already queued and not started runs this event too.
    queueCall = !q.drainQueued;
    q.drainQueued = true;
  }
  if (queueCall) {
    try {
      invoker.invoke(drainCall());
    } catch (...) {
      // Nothing raises out of the drain.
    }
  }
  mv::UniqueLock lock(q.mutex);
  q.ran.wait(lock.native(), [&] { return done; });
}

void TDownloadEventSynchronizer::post(std::function<void()> call) {
  if (ranInMainThread(call)) return;
  mv::MainThreadInvoker& invoker = mv::mainThreadInvoker();
  RelayQueue& q = relayQueue();
  bool queueCall = false;
  {
    mv::UniqueLock lock(q.mutex);
    if (q.events.size() >= kMostPosted) {
      // The main thread is behind: wait for room rather than grow without bound.
      if (!q.drainQueued) {
        q.drainQueued = true;
        lock.unlock();
        invoker.post(drainCall());
        lock.lock();
      }
      q.ran.wait(lock.native(), [&]() MV_REQUIRES(q.mutex) { return q.events.size() < kMostPosted / 2; });
    }
    q.events.push_back(PendingEvent{this, std::move(call), nullptr});
    // A paced drain already armed, or a drain running, takes this event too.
    if (t_batchDepth == 0) {
      queueCall = !q.drainQueued && !q.pacedArmed && !q.draining;
      q.drainQueued = q.drainQueued || queueCall;
    }
  }
  if (queueCall) invoker.post(drainCall());
}

TDownloadEventSynchronizer::Batch::Batch() { ++t_batchDepth; }

TDownloadEventSynchronizer::Batch::~Batch() {
  // One left open by a thread that has gone counts nowhere else.
  if (t_batchDepth > 0) --t_batchDepth;
  if (t_batchDepth > 0) return;
  RelayQueue& q = relayQueue();
  bool queueCall = false;
  {
    mv::MutexLock lock(q.mutex);
    queueCall = !q.events.empty() && !q.drainQueued && !q.pacedArmed && !q.draining;
    if (queueCall) q.drainQueued = true;
  }
  if (queueCall) {
    try {
      mv::mainThreadInvoker().post(drainCall());
    } catch (...) {
      // Nothing raises out of a destructor; the next post or relay queues the drain.
      mv::MutexLock lock(q.mutex);
      q.drainQueued = false;
    }
  }
}

bool TDownloadEventSynchronizer::ranInMainThread(const std::function<void()>& call) {
  if (!mv::mainThreadInvoker().isMainThread()) return false;
  ++g_handlerDepth;
  struct Leave {
    ~Leave() { --g_handlerDepth; }
  } leave;
  call();
  return true;
}

void TDownloadEventSynchronizer::Flush() {
  if (mv::mainThreadInvoker().isMainThread()) {
    drainEvents(DrainBy::Flush);
    return;
  }
  {
    RelayQueue& q = relayQueue();
    mv::MutexLock lock(q.mutex);
    if (q.events.empty() && q.taken.load() == 0) return;
  }
  relay([] {});
}

TDownloadEventSynchronizer::~TDownloadEventSynchronizer() {
  RelayQueue& q = relayQueue();
  auto mine = [this, &q] {
    const TakenEvents& taken = takenEvents();
    for (size_t i = taken.next; i < taken.events.size(); ++i)
      if (taken.events[i].relay == this) return true;
    mv::MutexLock lock(q.mutex);
    for (const PendingEvent& e : q.events)
      if (e.relay == this) return true;
    return false;
  };
  if (mv::mainThreadInvoker().isMainThread()) {
    // Its events still on their way run now, with the others before them.
    while (mine()) drainEvents(DrainBy::Flush);
    return;
  }
  mv::MutexLock lock(q.mutex);
  std::erase_if(q.events, [this](const PendingEvent& e) { return e.relay == this && !e.done; });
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
  auto call = [handler, list = &List, Link] {
    if (*handler) (*handler)(list, Link);
  };
  post(call);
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
  // Held until the handler ran (its fetcher keeps a Working link); the node is
  // read then, after the new-link event that set it.
  auto call = [handler, list = &List, held = Link] {
    if (*handler) (*handler)(list, held->TreeNode.load());
  };
  post(call);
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
  post([this, Fetcher, Status, Text, Link] {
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
  post([this, Fetcher, WorkMode, Info = std::move(Info), Link] {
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
  post([this, Fetcher, Link] {
    if (OnFetchStart) OnFetchStart(Fetcher, Link);
  });
}

void TDownloadEventSynchronizer::FetchProgress(void* Fetcher, std::int32_t Percent,
                                               const PNimbLink& Link) {
  if (!OnFetchProgress.Bound()) return;
  post([this, Fetcher, Percent, Link] {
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
