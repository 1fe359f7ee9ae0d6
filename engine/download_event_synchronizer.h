#pragma once
// The crawl controller's event relay: every list change and fetch report made in a
// worker thread runs the controller's handler in the main thread while the worker
// waits. The relays of all projects share one lock, taken by workers only, so at
// most one relayed event of the program is in flight. In the main thread an event
// runs at once and takes no lock.
//
// A handler that raises in a worker's event is caught and the worker goes on; in
// the main thread the error reaches the caller.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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

using TNimbNewLinkEvent = std::function<void(void* Sender, const PNimbLink& Link)>;
using TNimbDelLinkEvent = std::function<void(void* Sender, void* Node)>;

class TDownloadEventSynchronizer {
public:
  TDownloadEventSynchronizer() = default;
  // Asks the relay thread to end and waits for it (serving its pending event).
  ~TDownloadEventSynchronizer() = default;
  TDownloadEventSynchronizer(const TDownloadEventSynchronizer&) = delete;
  TDownloadEventSynchronizer& operator=(const TDownloadEventSynchronizer&) = delete;

  // Fire operations; each returns once its handler has run in the main thread.
  // A new-link or delete event of a list with no event (Deleted, Bulk) does nothing.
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

  // True in the main thread while a relayed handler (of any relay) runs: start
  // and stop of a controller are then posted, not run.
  static bool InRelayedHandler();

  TNimbNewLinkEvent OnNewQueue, OnNewReady, OnNewFailed, OnNewWorking, OnNewEmail, OnNewIgnored;
  TNimbDelLinkEvent OnDelQueue, OnDelReady, OnDelFailed, OnDelWorking, OnDelEmail, OnDelIgnored;
  std::function<void(void* Sender, const PNimbLink& Link)> OnStartThread;
  std::function<void(void* Sender, TWorkMode WorkMode, const TNimbConnectionInfo* Info,
                     const PNimbLink& Link)>
      OnWork;
  std::function<void(void* Sender, std::int32_t ErrorCode, const std::u16string& ErrorComment,
                     const PNimbLink& Link)>
      OnError;
  std::function<void(void* Sender, TNimbLevelLinks& Links, const PNimbLink& Link)> OnFetchEnd;
  std::function<void(void* Sender, const PNimbLink& Link)> OnFetchStart;
  std::function<void(void* Sender, std::int32_t Percent, const PNimbLink& Link)> OnFetchProgress;
  std::function<void(void* Sender, TNimbConnectionStatus Status, const std::u16string& StatusText,
                     const PNimbLink& Link)>
      OnStatus;
  std::function<void(void* Sender, const mv::FetchContent* Content, const PNimbLink& Link)> OnJobReady;
  std::function<void(void* Sender, TNimbState State, const PNimbLink& Link)> OnStateChange;
  std::function<void(void* Sender)> OnThreadsCountChanged;

private:
  // Runs call in the main thread: inline there, else under the global lock while
  // the calling thread waits.
  void relay(const std::function<void()>& call);

  TEventSynchronizer sync_;
};
