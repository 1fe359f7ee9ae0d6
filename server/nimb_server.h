#pragma once
// The local HTTP server of a project window: it serves the stored pages of the
// project to a browser on this machine as "http://127.0.0.1:<port>/" followed by
// a page's absolute URL, with the links of HTML pages and style sheets turned into
// URLs on this server or into live URLs as the project's link translation says.
//
// SetActive, the destructor and the setters run in the main thread; requests are
// answered in the HTTP server's worker threads, several at once. Each worker
// waits on many connections at once: a slow client holds no thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/thread_safety.h"

class TNimbDownload;

namespace mv {

class LongURLAliases;
class RenderedPageCache;
struct ServerRequest;
struct ServerAnswer;

// The server's own texts and ports.
inline constexpr const char* kNimbServerName = "Corbelwrigt Mirravane Internal Server";
inline constexpr const char* kNimbServerPageType = "text/html; charset=windows-1252";
inline constexpr int kNimbServerFirstPort = 80;
inline constexpr int kNimbServerLastPort = 6666;
// Worker threads by default; each serves many connections.
inline constexpr std::size_t kNimbServerThreads = 8;
// Open connections at most: idle keep-alive ones are closed when they run short,
// at the limit slow clients too; new ones wait in the socket's queue for room.
inline constexpr std::size_t kNimbServerConnections = 1024;
// How long a connection may take to send a request's line and headers, from its
// first bytes (a second after it opened, when it sends none) or the end of its
// last answer.
inline constexpr std::chrono::milliseconds kNimbServerHeaderDeadline{10000};

// What the server takes from its surroundings; tests narrow the port range.
struct NimbServerEnvironment {
  int FirstPort = kNimbServerFirstPort;
  int LastPort = kNimbServerLastPort;
  // Whether the machine has a network adapter; empty: NetworkAdapterPresent.
  std::function<bool()> AdapterPresent;
  // Worker threads; 0: kNimbServerThreads.
  std::size_t Threads = 0;
  // Open connections at most; 0: kNimbServerConnections.
  std::size_t Connections = 0;
  // The deadline for a request's headers; 0: kNimbServerHeaderDeadline.
  std::chrono::milliseconds HeaderDeadline{0};
  // Bytes of rendered pages kept, small and large pages; 0: the cache's defaults.
  std::size_t RenderedBudget = 0;
  std::size_t RenderedLargeBudget = 0;
};

}  // namespace mv

class TNimbServer {
public:
  // OnError codes.
  static constexpr int kErrorNoAdapter = 1;
  static constexpr int kErrorNoPort = 2;

  explicit TNimbServer(mv::NimbServerEnvironment Environment = {});
  // Stops the server (see SetActive(false)).
  ~TNimbServer();
  TNimbServer(const TNimbServer&) = delete;
  TNimbServer& operator=(const TNimbServer&) = delete;

  bool Active() const { return active_.load(); }
  // True: (re)starts the server. It needs a network adapter (else OnError with
  // kErrorNoAdapter) and binds the first free port of the range (else OnError with
  // kErrorNoPort), on 127.0.0.1 while the options allow local connections only,
  // else on every interface. A running server is stopped first.
  // False: stops the server, waiting (serving main-thread work) until its
  // listener has ended; open connections are closed.
  void SetActive(bool Value);

  // The crawl controller, through which requests reach the document, the link
  // translation and the application options. Not owned.
  TNimbDownload* NimbDownload() const { return download_.load(); }
  void SetNimbDownload(TNimbDownload* Value) { download_.store(Value); }

  std::function<void(TNimbServer& Sender, int ErrorCode)> OnError;

  // "http://127.0.0.1/" on port 80, else "http://127.0.0.1:" port "/"; the port
  // the server last listened on (80 before the first start).
  std::string GetBaseURL() const;
  int Port() const;
  // After a leading "http://" (any case) the URL begins with the base URL or with
  // "127.0.0.1".
  bool IsLocalURL(const std::string& URL) const;
  // The page URL inside a local URL (the page's own URL for a long one's
  // alias); any other URL unchanged.
  std::string ToOriginalURL(const std::string& URL) const;
  // The local URL of a stored page's URL: the base URL followed by URL, or by
  // its alias when URL is too long to be asked for as it is.
  std::string LocalURL(const std::string& URL) const;

  // The connections each worker holds open now; empty while stopped. Main
  // thread.
  std::vector<std::size_t> ConnectionsPerWorker() const;

  // Bytes of stored content read to answer requests since the server was made.
  uint64_t StoredBytesRead() const { return storedRead_.load(std::memory_order_relaxed); }
  // Pages and style sheets rendered since the server was made.
  uint64_t PagesRendered() const { return rendered_.load(std::memory_order_relaxed); }

private:
  struct Listener;
  struct Snapshot;

  void stop();
  Snapshot snapshot() const;
  mv::ServerAnswer answer(const mv::ServerRequest& Request, const Snapshot& Serving) const;
  // The stored URL an alias path stands for: one linked this run, or one of
  // the project's stored URLs; nullopt for a path that is no alias of either.
  std::optional<std::string> original(std::string_view Path) const;

  mv::NimbServerEnvironment env_;
  std::atomic<bool> active_{false};
  std::atomic<TNimbDownload*> download_{nullptr};
  // Made with the server, each with a lock of its own.
  std::unique_ptr<mv::RenderedPageCache> pages_;  // HTML pages and style sheets as last served
  std::unique_ptr<mv::LongURLAliases> aliases_;   // the long URLs linked or addressed so far
  mutable mv::Mutex mutex_;
  int port_ MV_GUARDED_BY(mutex_) = mv::kNimbServerFirstPort;
  std::string baseURL_ MV_GUARDED_BY(mutex_);
  std::string ownAddress_ MV_GUARDED_BY(mutex_);  // the first IPv4 address of the host name
  // Set and reset in the main thread, looked at under the lock.
  std::unique_ptr<Listener> listener_ MV_GUARDED_BY(mutex_);
  mutable std::atomic<uint64_t> storedRead_{0};
  mutable std::atomic<uint64_t> rendered_{0};
};
