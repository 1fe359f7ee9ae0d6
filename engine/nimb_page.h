#pragma once
// The page fetcher: fetches one link after another over HTTP, HTTPS or FTP in a
// thread of its own, through one libcurl handle kept alive between links, retries
// as the project says, and reports each link it was given exactly once: a job end
// (content ready, ignored by the size bounds, redirected or stopped) or an error.
//
// HTML pages and style sheets go through the content parser and are handed on in
// the stored page format; anything else as it came. The pool sets the page up,
// gives it a link and starts it; from inside a job end or error handler it may give
// it the next link (SetLink) and answer Reuse, and the same thread fetches that one.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "engine/connection_info.h"
#include "engine/crawl_seams.h"
#include "engine/crawl_timing.h"
#include "engine/download_event_synchronizer.h"
#include "engine/fetch_content.h"
#include "engine/nimb_content.h"
#include "engine/nimb_link.h"
#include "engine/settings_groups.h"
#include "foundation/engine_enums.h"
#include "foundation/thread_safety.h"
#include "options/proxy.h"

typedef void CURL;
typedef void CURLM;

namespace mv {

class CookieStore;

// The URL as it goes to libcurl, as a browser sends it: every character outside
// ASCII as its UTF-8 bytes; then a "%" that starts no "%XX" escape (the URL's own
// escapes go as they are), bytes up to 0x20 and from 0x7F as "%XX". An
// international host goes in its ASCII form ("xn--"), as the resolver and the
// server take it; the project keeps the name as given.
std::string curlUrlText(std::u16string_view URL);

// The Referer sent for a link found on the page at Base, as a browser sends it:
// the page's URL without user information or fragment, cut to its origin
// ("http://host:port/") when longer than kRefererLimit bytes, which servers
// refuse (nginx answers 400).
inline constexpr std::size_t kRefererLimit = 4096;
std::string refererText(std::u16string_view Base);

// The "Page Ignored" page that stands for a resource the size bounds refused.
std::string ignoredPageText(std::uint64_t Size, bool Ftp, std::u16string_view URL);
// The stored page that stands for a redirect to Target (an absolute URL).
std::string redirectPageText(std::u16string_view Target);
// The target's header line when Stored is such a page (written now or before
// its refresh tag was well-formed), else nothing.
std::optional<std::string> redirectPageTarget(std::string_view Stored);

// Content kept in memory up to this size, then in a temporary file.
inline constexpr std::size_t kFetchMemoryLimit = std::size_t(16) << 20;

// Gives the calling thread the nice value of a crawl thread's priority (below
// tpNormal a higher one); a value it cannot take is left as it is.
void SetCurrentThreadPriority(TThreadPriority Priority);

}  // namespace mv

class TNimbPage {
public:
  using TStatusEvent = std::function<void(TNimbPage& Page, TNimbConnectionStatus Status, const PNimbLink& Link,
                                          const std::u16string& Text)>;
  using TWorkEvent = std::function<void(TNimbPage& Page, TWorkMode WorkMode, const PNimbLink& Link,
                                        std::shared_ptr<const TNimbConnectionInfo> Info)>;
  using TWorkBeginEvent = std::function<void(TNimbPage& Page, TWorkMode WorkMode, const PNimbLink& Link, double Total)>;
  using TWorkEndEvent = std::function<void(TNimbPage& Page, TWorkMode WorkMode, const PNimbLink& Link)>;
  // Asked with the size already stored in the link; Allowed starts true.
  using TCheckSizeEvent = std::function<void(TNimbPage& Page, bool& Allowed, const PNimbLink& Link)>;
  // The new location as the server sent it (UTF-8 text, else bytes as Latin-1); the page never
  // follows it.
  using TRedirectEvent = std::function<void(TNimbPage& Page, const std::u16string& Dest, const PNimbLink& Link)>;
  // A server asked for a login (Request: its WWW-Authenticate text, empty for FTP).
  // Answer true with a user name to repeat the request once with it.
  using TAuthorizationEvent = std::function<bool(TNimbPage& Page, const PNimbLink& Link, const std::u16string& URL,
                                                 const std::string& Request, std::string& User, std::string& Password)>;
  // Content: the content (none for a stopped fetch). Reuse starts false; a handler
  // that gave the page its next link (SetLink) sets it.
  using TJobEndEvent = std::function<void(TNimbPage& Page, const mv::FetchContent* Content, bool& Reuse)>;
  using TErrorEvent = std::function<void(TNimbPage& Page, std::int32_t ErrorCode, const std::u16string& ErrorText,
                                         bool& Reuse)>;

  // OwnerState: the crawl controller's state, read at every cancellation test; a
  // fetch goes on only while it is edsDownload. Cookies: the project's cookie store
  // (none: no cookies).
  explicit TNimbPage(std::function<TNimbState()> OwnerState, mv::CookieStore* Cookies = nullptr,
                     mv::CrawlTiming Timing = {});
  // Stops the fetch and joins the thread; never from the page's own handlers.
  ~TNimbPage();
  TNimbPage(const TNimbPage&) = delete;
  TNimbPage& operator=(const TNimbPage&) = delete;

  // Refused while a fetch runs (outside the job end and error handlers). Takes the
  // link's level and URL, drops the login of the previous link and a stop request
  // meant for it. None: level 0, no URL.
  void SetLink(const PNimbLink& Link);
  PNimbLink Link() const;
  std::u16string URL() const;
  std::int32_t Level() const { return level_.load(); }
  // The URL in the page and in the content parser (the base of found links).
  void SetURL(const std::u16string& URL);
  // Below tpNormal the fetch thread runs with a higher nice value; a running thread
  // takes a new priority at once.
  void SetPriority(TThreadPriority Priority);
  TThreadPriority Priority() const { return priority_.load(); }

  // Set-up, before Start or inside a job end or error handler. Texts are 8-bit.
  // Basic credentials (HTTP) or the FTP login of the current link.
  void SetLogin(const std::string& User, const std::string& Password);
  std::string Agent;               // HTTP user agent
  std::int32_t ReadTimeout = 0;    // seconds without a byte before a read fails; 0: none
  int MaxRetries = 0;              // attempts after the first
  std::uint64_t MaxBodySize = std::uint64_t(8) << 30;  // a body of no announced length is ignored beyond it
  mv::TProxyHTTP ProxyHTTP;        // a SOCKS proxy for HTTP and HTTPS
  mv::TProxyFTP ProxyFTP;          // a SOCKS proxy for FTP, and its passive mode
  bool UseIECookies = false;       // import the browser's cookie files of the host
  std::string IECookiesFolder;     // where they are; empty: none
  std::string CAFile;              // certificates trusted besides the system's folder

  // Starts the fetch thread; false while it runs.
  bool Start();
  // Asks the fetch to stop and returns at once; the fetch thread ends it as
  // eprStopped. Any thread.
  void Stop();
  // A fetch is under way (not in its finishing step).
  bool Running() const { return running_.load(); }
  bool Stopped() const { return stopped_.load(); }
  // The thread has done its last report.
  bool Finished() const { return finished_.load(); }
  // Waits for the thread to end.
  void Join();

  TNimbPageResult Result() const { return result_.load(); }
  std::u16string ErrorText() const;
  // The content parser; the pool binds its OnAnalyze and OnLinksFound (its
  // OnJobEnd is the page's own).
  TNimbContent& Content() { return content_; }

  // The page's stores beside its next fetch. From inside the page's job end
  // handler, in its fetch thread, for a handler that gives the page its next
  // link: QueueStore queues Store in the page's store thread, after the stores
  // queued before, while the fetch thread goes on with the next link. A store
  // has ended before the page's report after next, before its error reports,
  // before a retry's pause and before the fetch thread ends; a handler that
  // lets the fetcher go (or ends the crawl) calls WaitForQueuedStores first.
  // Content (the job end's own, or none) is kept for Store until then. False,
  // with nothing kept, outside the job end handler, when the stores queued
  // fill the page's slots, or when no store thread can be made: the caller
  // stores the page itself.
  bool QueueStore(const mv::FetchContent* Content, std::function<void(const mv::FetchContent* Content)> Store);
  // Whether QueueStore would take a store now.
  bool CanQueueStore() const;
  // From inside the page's job end handler: returns once every store it
  // queued has ended. Nothing anywhere else.
  void WaitForQueuedStores();
  // The name of the thread the stores run in (as the system shows it).
  static constexpr const char* kStoreThreadName = "page store";
  // The name of the page's own thread (its fetch cycle).
  static constexpr const char* kCycleThreadName = "page fetch";

  // Raised in the fetch thread, each only when bound.
  TStatusEvent OnStatus;
  TWorkEvent OnWork;
  TWorkBeginEvent OnWorkBegin;
  TWorkEndEvent OnWorkEnd;
  TCheckSizeEvent OnCheckSize;
  TRedirectEvent OnRedirect;
  TAuthorizationEvent OnAuthorization;
  TJobEndEvent OnJobEnd;
  TErrorEvent OnError;

private:
  struct Transfer;

  void cycle();
  void fetch(const PNimbLink& Link);
  void attempt(const PNimbLink& Link, bool Ftp, const std::string& Url);
  void perform(Transfer& T, const std::string& Url);
  void setOptions(Transfer& T, const std::string& Url);
  void finish(const PNimbLink& Link, bool Ftp, bool& Reuse);
  void jobEnd(const mv::FetchContent* Content, bool& Reuse);
  // Waits until at most Left stores queued have not ended.
  void waitStores(std::size_t Left);
  // Waits for every store queued (running those the store thread has not
  // taken yet here when it is idle).
  void finishStores();
  void fail(const std::u16string& Text, bool NoRetry);
  bool askLogin(const PNimbLink& Link, const std::string& Request);
  void importIECookies(const std::string& Url);

  // Callbacks of the transfer; false (or a short count) aborts it.
  bool cancelTest();
  bool headersEnd(Transfer& T);
  bool beginWork(Transfer& T, std::int64_t Announced);
  // Growing: a body of no announced length, checked as it grows.
  bool checkSize(Transfer& T, std::uint64_t Size, bool Growing = false);
  void ignore(Transfer& T, std::uint64_t Size);
  void progress(double Total, double Done, bool Force);
  static std::size_t headerCallback(char* Data, std::size_t Size, std::size_t Count, void* User);
  static std::size_t writeCallback(char* Data, std::size_t Size, std::size_t Count, void* User);
  static int xferCallback(void* User, std::int64_t DlTotal, std::int64_t DlNow, std::int64_t, std::int64_t);
  static int prereqCallback(void* User, char*, char*, int, int);

  void status(TNimbConnectionStatus Status, const std::u16string& Text);
  void pause(std::chrono::milliseconds Period);
  // From the end of one transfer to the start of the next (the content's walk,
  // the job end, the next request's set-up) the page's events, and those its
  // handlers raise, wake the main thread once (TDownloadEventSynchronizer::Batch);
  // a pause lets those before it go first, and holds those after it again.
  void holdEvents();
  void releaseEvents();
  void applyPriority();

  std::function<TNimbState()> ownerState_;
  mv::CookieStore* cookies_;
  mv::CrawlTiming timing_;
  TNimbContent content_;
  mv::FetchContent stream_{mv::kFetchMemoryLimit};
  // The content kept for the stores queued, each in its slot until its store
  // ends, the slot the next one takes (fetch thread only), and the thread they
  // run in, made when first needed; whether the page's job end handler runs.
  class StoreThread;
  static constexpr std::size_t kStoreSlots = mv::CrawlTiming::StoreSlots;
  mv::FetchContent storeContent_[kStoreSlots] = {mv::FetchContent{mv::kFetchMemoryLimit},
                                                 mv::FetchContent{mv::kFetchMemoryLimit}};
  std::size_t nextSlot_ = 0;
  std::unique_ptr<StoreThread> storeThread_;
  std::atomic<bool> inJobEnd_{false};
  std::optional<TDownloadEventSynchronizer::Batch> heldEvents_;  // fetch thread only

  mutable mv::Mutex mutex_;
  PNimbLink link_ MV_GUARDED_BY(mutex_);
  std::u16string url_ MV_GUARDED_BY(mutex_);
  std::u16string errorText_ MV_GUARDED_BY(mutex_);
  std::atomic<std::int32_t> level_{0};
  std::atomic<TThreadPriority> priority_{tpNormal};
  std::atomic<int> threadId_{0};
  std::string user_, password_;

  std::atomic<bool> running_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> finished_{true};
  std::atomic<TNimbPageResult> result_{eprNone};
  bool retryNeeded_ = false, ignored_ = false, redirected_ = false;
  int attempts_ = 0;
  std::string contentType_;  // of the last response
  std::u16string host_;      // of the URL being fetched, as the project names it
  std::string ignoredPage_;
  mv::CrawlTiming::TimePoint startTime_{}, lastProgress_{};

  CURL* easy_ = nullptr;
  // The handle's cookie engine is on: a reset keeps it, and every switching on
  // would add one more entry to a list the handle keeps for its life.
  bool cookieEngineOn_ = false;
  CURLM* multi_ = nullptr;
  char errorBuffer_[256 + 8] = {};
  std::mutex pauseMutex_;
  std::condition_variable pauseWake_;
  std::thread thread_;
};
