#include "engine/download_thread_manager.h"

#include <algorithm>
#include <exception>

#include "engine/curl_options.h"
#include "engine/nimb_download.h"
#include "engine/nimb_page.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"

struct TDownloadThreadManager::Fetcher {
  std::unique_ptr<TNimbPage> page;
  // Why the current link was asked to stop; taken by its job end.
  std::atomic<TStopCause> cause{scNone};
};

TDownloadThreadManager::TDownloadThreadManager(TNimbDownload& Owner, mv::CrawlTiming Timing)
    : owner_(Owner), timing_(std::move(Timing)) {}

TDownloadThreadManager::~TDownloadThreadManager() {
  try {
    Shutdown();
  } catch (...) {
    // A destructor does not throw.
  }
}

void TDownloadThreadManager::setLogin(TNimbPage& Page, const PNimbLink& Link) {
  // Before the first request only a login stored for the host goes out.
  const mv::SiteLogin login = owner_.Settings().Passwords.GetLogin(Link->URL(), false);
  Page.SetLogin(login.User, login.Password);
}

bool TDownloadThreadManager::StartConnection(const PNimbLink& Link, const mv::FetchSettings& Settings) {
  auto fetcher = std::make_unique<Fetcher>();
  fetcher->page = std::make_unique<TNimbPage>([this] { return owner_.State(); }, &cookies_, timing_);
  Fetcher& f = *fetcher;
  wire(f, Settings);
  f.page->SetLink(Link);
  setLogin(*f.page, Link);
  {
    std::lock_guard<std::mutex> guard(listMutex_);
    if (shutdown_) return false;
    running_.push_back(std::move(fetcher));
    ++count_;
    // Counted before the state is read: a stop's end, which reads the state
    // and then the count, waits for this fetcher. Once the crawl no longer runs
    // (a stop began, or even ended, since the step took the link) it does not
    // start. Started under the lock: its job end removes it from the list.
    if (owner_.State() != edsDownload || !f.page->Start()) {
      running_.pop_back();
      --count_;
      return false;
    }
  }
  owner_.Events().StartThread(f.page.get());
  return true;
}

void TDownloadThreadManager::wire(Fetcher& F, const mv::FetchSettings& Settings) {
  TNimbPage& page = *F.page;
  mv::ProjectSettings& settings = owner_.Settings();
  page.Agent = mv::utf16ToAnsi(Settings.Agent);
  page.ReadTimeout = mv::readTimeout(settings.System.ConnectionTimeout(), Settings.ConnectionTimeout);
  page.MaxRetries = settings.System.RetriesOnFailed();
  page.MaxBodySize = Settings.MaxBodySize;
  page.SetPriority(settings.System.ThreadsPriority());
  page.ProxyHTTP = Settings.ProxyHTTP;
  page.ProxyFTP = Settings.ProxyFTP;
  page.UseIECookies = Settings.UseIECookies;
  page.CAFile = CAFile;

  TNimbDownload& owner = owner_;
  page.OnStatus = [&owner](TNimbPage& P, TNimbConnectionStatus Status, const PNimbLink& Link,
                           const std::u16string& Text) { owner.Events().Status(&P, Status, Link, Text); };
  page.OnWork = [&owner](TNimbPage& P, TWorkMode Mode, const PNimbLink& Link,
                         std::shared_ptr<const TNimbConnectionInfo> Info) {
    owner.Events().Work(&P, Mode, std::move(Info), Link);
  };
  page.OnCheckSize = [&owner](TNimbPage&, bool& Allowed, const PNimbLink& Link) {
    Allowed = owner.FetchCheckSize(*Link);
  };
  page.OnRedirect = [&owner](TNimbPage&, const std::u16string& Dest, const PNimbLink& Link) {
    owner.FetchRedirect(Link, Dest);
  };
  page.OnAuthorization = [&owner](TNimbPage&, const PNimbLink&, const std::u16string& URL,
                                  const std::string& Request, std::string& User, std::string& Password) {
    const mv::SiteLogin login = owner.Settings().Passwords.GetLogin(URL, true, Request);
    User = login.User;
    Password = login.Password;
    return !User.empty();
  };
  page.Content().OnAnalyze = [&owner, &page](TNimbPage*, const PNimbLink& Link) {
    owner.FetchStarted(&page, Link);
  };
  page.Content().OnLinksFound = [&owner, &page](TNimbPage*, TNimbLevelLinks& Links, const PNimbLink& Link) {
    owner.FetchLinksFound(&page, Links, Link);
  };
  // Job ends and errors of different fetchers run side by side: the lists and the
  // document guard themselves, and a fetch stays at its own priority throughout.
  page.OnJobEnd = [this, &F](TNimbPage& P, const mv::FetchContent* Content, bool& Reuse) {
    const PNimbLink link = P.Link();
    const TStopCause cause = F.cause.exchange(scNone);
    PNimbLink next;
    try {
      next = owner_.FetchJobEnd(&P, link, P.Result(), Content, cause, &P);
    } catch (const std::exception& e) {
      next = owner_.FetchError(&P, link, 0, mv::ansiToUtf16(e.what()));
    }
    goOn(F, next, Reuse);
  };
  page.OnError = [this, &F](TNimbPage& P, std::int32_t Code, const std::u16string& Text, bool& Reuse) {
    F.cause = scNone;
    PNimbLink next;
    try {
      next = owner_.FetchError(&P, P.Link(), Code, Text);
    } catch (const std::exception&) {
      next = nullptr;
    }
    goOn(F, next, Reuse);
  };
}

void TDownloadThreadManager::goOn(Fetcher& F, const PNimbLink& Next, bool& Reuse) {
  if (Next) {
    F.page->SetLink(Next);
    setLogin(*F.page, Next);
    Reuse = true;
    return;
  }
  Reuse = false;
  // Its pages all stored before it leaves the count the crawl's end waits on.
  F.page->WaitForQueuedStores();
  {
    std::lock_guard<std::mutex> guard(listMutex_);
    auto it = std::find_if(running_.begin(), running_.end(),
                           [&F](const std::unique_ptr<Fetcher>& f) { return f.get() == &F; });
    if (it != running_.end()) {
      ended_.push_back(std::move(*it));
      running_.erase(it);
      --count_;
    }
  }
  owner_.WakeStep();  // a step may start another fetcher or end the crawl
}

void TDownloadThreadManager::StopLink(const PNimbLink& Link, TStopCause Cause) {
  if (!Link) return;
  const std::u16string url = Link->URL();
  std::lock_guard<std::mutex> guard(listMutex_);
  for (const auto& f : running_) {
    const PNimbLink link = f->page->Link();
    if (link && link->URL() == url) {
      f->cause = Cause;
      f->page->Stop();
      return;
    }
  }
}

int TDownloadThreadManager::IndexOfLink(const PNimbLink& Link) const {
  if (!Link) return -1;
  const std::u16string url = Link->URL();
  std::lock_guard<std::mutex> guard(listMutex_);
  for (size_t i = 0; i < running_.size(); ++i) {
    const PNimbLink link = running_[i]->page->Link();
    if (link && link->URL() == url) return int(i);
  }
  return -1;
}

void TDownloadThreadManager::Reap() {
  std::vector<std::unique_ptr<Fetcher>> done;
  {
    std::lock_guard<std::mutex> guard(listMutex_);
    auto take = [&done](std::vector<std::unique_ptr<Fetcher>>& from) {
      auto finished = std::stable_partition(from.begin(), from.end(),
                                            [](const std::unique_ptr<Fetcher>& f) { return !f->page->Finished(); });
      const int n = int(from.end() - finished);
      for (auto it = finished; it != from.end(); ++it) done.push_back(std::move(*it));
      from.erase(finished, from.end());
      return n;
    };
    take(ended_);
    // A fetcher whose thread ended without its last report (a handler raised).
    count_ -= take(running_);
  }
  // Their threads have made their last report; joining is quick.
  done.clear();
}

void TDownloadThreadManager::Shutdown() {
  std::vector<TNimbPage*> pages;
  {
    std::lock_guard<std::mutex> guard(listMutex_);
    shutdown_ = true;
    for (const auto& f : running_) {
      f->cause = scCrawlStop;
      f->page->Stop();
    }
  }
  // The fetchers' last reports may wait for the main thread: serve it until every
  // one has ended.
  mv::pumpingWait(
      [this] {
        std::lock_guard<std::mutex> guard(listMutex_);
        bool all = true;
        for (const auto& f : running_) {
          f->page->Stop();  // again: a fetcher may have taken a next link meanwhile
          all = all && f->page->Finished();
        }
        for (const auto& f : ended_) all = all && f->page->Finished();
        return all;
      },
      std::chrono::hours(24), timing_.StepPeriod);
  std::vector<std::unique_ptr<Fetcher>> all;
  {
    std::lock_guard<std::mutex> guard(listMutex_);
    for (auto& f : running_) all.push_back(std::move(f));
    for (auto& f : ended_) all.push_back(std::move(f));
    running_.clear();
    ended_.clear();
    count_ = 0;
  }
  all.clear();
}
