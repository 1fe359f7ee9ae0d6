#pragma once
// The connection pool of a crawl: makes the page fetchers, wires their events to
// the controller, keeps the running ones, stops single fetches and frees the ended
// ones. A fetcher that finishes a link takes the next queued one itself.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/cookie_store.h"
#include "engine/crawl_seams.h"
#include "engine/crawl_timing.h"

class TNimbDownload;
class TNimbPage;

class TDownloadThreadManager : public IConnectionPool {
public:
  // Made by the controller after its lists; Owner outlives the pool.
  explicit TDownloadThreadManager(TNimbDownload& Owner, mv::CrawlTiming Timing = {});
  // Stops and joins every fetcher, serving main-thread work meanwhile.
  ~TDownloadThreadManager() override;
  TDownloadThreadManager(const TDownloadThreadManager&) = delete;
  TDownloadThreadManager& operator=(const TDownloadThreadManager&) = delete;

  // Never waits for a lock a fetcher holds: an atomic count.
  int Count() const override { return count_.load(); }
  [[nodiscard]] bool StartConnection(const PNimbLink& Link, const mv::FetchSettings& Settings) override;
  void StopLink(const PNimbLink& Link, TStopCause Cause) override;
  void Reap() override;
  void Shutdown() override;
  // Position of the first running fetcher whose link has exactly Link's URL, or -1.
  int IndexOfLink(const PNimbLink& Link) const;

  // The project's cookies, sent and kept by every fetcher.
  mv::CookieStore& Cookies() { return cookies_; }
  // Certificates trusted besides the system's (tests); read at each start.
  std::string CAFile;

private:
  struct Fetcher;

  void wire(Fetcher& F, const mv::FetchSettings& Settings);
  // After a job end or error: gives the fetcher Next, or lets it end.
  void goOn(Fetcher& F, const PNimbLink& Next, bool& Reuse);
  void setLogin(TNimbPage& Page, const PNimbLink& Link);

  TNimbDownload& owner_;
  mv::CrawlTiming timing_;
  mv::CookieStore cookies_;
  // Short lock over the fetcher lists; never held while an event waits.
  mutable std::mutex listMutex_;
  std::vector<std::unique_ptr<Fetcher>> running_;
  std::vector<std::unique_ptr<Fetcher>> ended_;
  bool shutdown_ = false;
  std::atomic<int> count_{0};
};
