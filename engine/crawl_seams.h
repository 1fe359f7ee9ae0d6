#pragma once
// What the crawl controller drives without owning its code: the site-tree
// updaters and the bookmarks of the project window, and the connection pool.

#include <cstdint>
#include <string>

#include "engine/nimb_link.h"
#include "options/internet_connection.h"
#include "options/proxy.h"

namespace mv {
class TVaultStorage;
}  // namespace mv
using mv::TVaultStorage;

// The site-tree updater of one list (or of all of them). Any thread.
class ITreeUpdater {
public:
  // List positions of AddLink, in the controller's order.
  enum : int { kReady = 0, kWorking = 1, kQueue = 2, kFailed = 3, kIgnored = 4 };

  virtual ~ITreeUpdater() = default;
  virtual void AddLink(const PNimbLink& Link, int ListPosition) = 0;
  virtual void RemoveLink(const PNimbLink& Link) = 0;
  virtual void LoadFromFile(TVaultStorage& Container, const std::u16string& FileName) = 0;
  virtual void SaveToFile(TVaultStorage& Container, const std::u16string& FileName) = 0;
};

// The project's bookmarks, saved and loaded with the project.
class IBookmarks {
public:
  virtual ~IBookmarks() = default;
  virtual void LoadFromFile(TVaultStorage& Container, const std::u16string& FileName) = 0;
  virtual void SaveToFile(TVaultStorage& Container, const std::u16string& FileName) = 0;
};

namespace mv {

// The application options a fetch uses, copied in the main thread when a download
// starts.
struct FetchSettings {
  std::u16string Agent;
  bool UseIECookies = false;
  TProxyHTTP ProxyHTTP;
  TProxyFTP ProxyFTP;
  // Seconds; taken where the project's System.ConnectionTimeout is 0 (none).
  int32_t ConnectionTimeout = kDefaultConnectionTimeout;
  // A body of no announced length is cut here, as a size the project refuses,
  // whatever the project's own limits.
  std::uint64_t MaxBodySize = std::uint64_t(8) << 30;
};

}  // namespace mv

// Why a fetch is asked to stop: the user skips the link during a crawl, or the
// crawl stops.
enum TStopCause : std::uint8_t { scNone, scUserSkip, scCrawlStop };

// The controller's fetchers. The pool calls the controller's FetchJobEnd and
// FetchError (and takes the next link from their answer) in the fetcher's thread.
class IConnectionPool {
public:
  virtual ~IConnectionPool() = default;
  // Running fetchers, a finishing one counted until its job end has returned.
  // Called in the main thread and inside FetchJobEnd and FetchError too: it never
  // waits for a lock a fetcher may hold meanwhile.
  virtual int Count() const = 0;
  // Makes a fetcher for Link (already in Working) and starts it; false when the
  // pool refuses (the crawl no longer runs: a stop began or ended).
  [[nodiscard]] virtual bool StartConnection(const PNimbLink& Link, const mv::FetchSettings& Settings) = 0;
  // Asks the fetch of Link to stop and returns at once; the job end learns Cause.
  virtual void StopLink(const PNimbLink& Link, TStopCause Cause) = 0;
  // Frees the fetchers that have ended. The download step calls it.
  virtual void Reap() {}
  // Stops every fetch and joins every fetcher's thread, running waiting
  // main-thread work meanwhile. Main thread; the pool starts nothing afterwards.
  virtual void Shutdown() = 0;
};

// The outcome of one page fetch.
enum TNimbPageResult : std::uint8_t { eprNone, eprReady, eprIgnored, eprRedirected, eprStopped, eprFailed };
