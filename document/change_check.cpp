/*
 * Runs a list of link checks and turns their verdicts into results. SetDownload queues copies of
 * the project's links, Start sets the timer going, and each Tick may hand one waiting item to a
 * TCheckThread, whose THTTPChecker does the request. The verdict travels back as two posted steps:
 * one sets the item's state, the next calls finish, which files a result and drops the item. The
 * lists and the scheduler state are changed in the main thread, and a check shares only its item's
 * link and an atomic abort flag with it. An item must outlive its thread, so joining comes before
 * deleting.
 */
#include "document/change_check.h"

#include <curl/curl.h>

#include <chrono>
#include <cmath>
#include <string_view>

#include "engine/curl_options.h"
#include "engine/nimb_download.h"
#include "engine/nimb_page.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/named_thread.h"
#include "options/options.h"

namespace {

using namespace std::chrono_literals;

// A tick starts at most one check, so filling four connections takes four ticks, about 400 ms.
constexpr auto kTickInterval = 100ms;
// How long a wait for the running checks lasts at most while they are aborted.
constexpr auto kStopWait = 60s;

// Cuts bytes up to 0x20 from both ends, so a header line loses its CR LF. The cast to unsigned
// matters: with a signed char, bytes from 0x80 up would be negative and be cut too. Text of blanks
// alone gives an empty string.
std::string trimmed(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= 0x20) ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= 0x20) --b;
  return std::string(s.substr(a, b - a));
}

// The date counts in days, so 0.25 gives 21600 seconds. Rounding to the nearest second absorbs the
// error of the binary day fraction, which would make equal times compare as different.
std::int64_t toSeconds(mv::TDateTime Value) { return std::llround(Value * 86400.0); }

// Only Text is raised to upper case, and only its ASCII letters, so Prefix must be given in upper
// case.
bool startsWithNoCase(const std::u16string& Text, std::u16string_view Prefix) {
  if (Text.size() < Prefix.size()) return false;
  for (std::size_t i = 0; i < Prefix.size(); ++i) {
    char16_t c = Text[i];
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    if (c != Prefix[i]) return false;
  }
  return true;
}

// Owns both curl handles for one request and frees them on every return path of Check. The easy
// handle leaves the multi handle before either is cleaned up, the order libcurl asks for.
struct EasyHandle {
  CURL* h = curl_easy_init();
  CURLM* m = curl_multi_init();
  ~EasyHandle() {
    if (m && h) curl_multi_remove_handle(m, h);
    if (h) curl_easy_cleanup(h);
    if (m) curl_multi_cleanup(m);
  }
};

// Called by curl for each header line. A later status line replaces an earlier one, so the last
// response's line remains. Returning anything but the full byte count would make curl fail the
// transfer.
std::size_t statusLineCallback(char* Data, std::size_t Size, std::size_t Count, void* User) {
  const std::size_t n = Size * Count;
  const std::string_view line(Data, n);
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") *static_cast<std::string*>(User) = trimmed(line);
  return n;
}

// A non-zero return makes curl end the transfer with an error; Check looks at the abort flag
// before that error, so a stop is not reported as a failure.
int abortCallback(void* User, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(User)->load() ? 1 : 0;
}

}  // namespace

// ---- items and lists ----

void TUnCheckedLink::SetLink(PNimbLink Value) {
  Link_ = std::move(Value);
  if (OnLinkChange) OnLinkChange(*this);
}

// Unlike SetLink, setting the value already held raises no event.
void TUnCheckedLink::SetState(std::uint8_t Value) {
  if (State_ == Value) return;
  State_ = Value;
  if (OnStateChange) OnStateChange(*this);
}

void TCheckedLink::SetLink(PNimbLink Value) {
  Link_ = std::move(Value);
  if (OnLinkChange) OnLinkChange(*this);
}

void TCheckedLink::SetAction(std::uint8_t Value) {
  Action_ = Value;
  if (OnActionChange) OnActionChange(*this);
}

// Count and Get lock separately, so an index may have gone out of range in between; the null test
// covers that.
TUnCheckedLink* TUnCheckedLinks::FirstWaiting() const {
  for (int i = 0, n = Count(); i < n; ++i)
    if (TUnCheckedLink* it = Get(i); it && it->State() == ucsWaiting) return it;
  return nullptr;
}

// Add calls this before the item enters the list, so the item's events already reach the list when
// it becomes visible. The list's handler is looked up when the event fires and may be set later.
void TUnCheckedLinks::wire(TUnCheckedLink& It) {
  It.OnLinkChange = [this](TUnCheckedLink& I) {
    if (OnLink) OnLink(*this, I);
  };
  It.OnStateChange = [this](TUnCheckedLink& I) {
    if (OnState) OnState(*this, I);
  };
}

void TCheckedLinks::wire(TCheckedLink& It) {
  It.OnLinkChange = [this](TCheckedLink& I) {
    if (OnLink) OnLink(*this, I);
  };
  It.OnActionChange = [this](TCheckedLink& I) {
    if (OnAction) OnAction(*this, I);
  };
}

// ---- the HEAD request ----

bool THTTPChecker::Check() {
  // ucsChecking doubles as "no verdict"; a stopped request returns with it unchanged.
  verdict_ = ucsChecking;
  errorText_.clear();
  EasyHandle e;
  if (!e.h || !e.m) {
    errorText_ = "Cannot start the request";
    verdict_ = ucsFailed;
    return false;
  }
  CURL* h = e.h;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::string statusLine;
  const std::string url = mv::curlUrlText(link_.URL());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals for its timeouts, which is needed when requests run in several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A 3xx answer must come back as it is, because the code below gives it a verdict of its own.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  // Without this option curl does not record the Last-Modified time that is read further down.
  curl_easy_setopt(h, CURLOPT_FILETIME, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &statusLineCallback);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &statusLine);
  // Curl calls the progress function, and with it the abort test, only when progress is switched
  // on.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &abortCallback);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &abort_);
  // Fails the request when the speed stays below 1 byte per second for ReadTimeout seconds. With 0
  // both options stay unset and silence alone does not end it.
  if (settings_.ReadTimeout > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(settings_.ReadTimeout));
  }
  (void)mv::setSocksProxy(h, settings_.Proxy);
  mv::setFixedAddresses(h);

  CURLcode result = CURLE_OK;
  if (curl_multi_add_handle(e.m, h) != CURLM_OK) {
    errorText_ = "Cannot start the request";
    verdict_ = ucsFailed;
    return false;
  }
  // Drives the transfer by hand instead of blocking in one call, so the abort flag is looked at
  // between waits of at most 20 ms.
  for (;;) {
    if (abort_) return false;  // stopped: no verdict
    int running = 0;
    if (curl_multi_perform(e.m, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) break;
    if (curl_multi_poll(e.m, nullptr, 0, 20, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  // The end of the transfer does not tell how it went; the request's own result arrives in the
  // DONE message.
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(e.m, &left))
    if (msg->msg == CURLMSG_DONE) result = msg->data.result;
  // An abort raised inside the progress function ends the loop with a curl error, so the flag must
  // be tested before the result.
  if (abort_) return false;

  if (result != CURLE_OK) {
    // The buffer holds the more detailed text but may be empty, as when the multi interface itself
    // failed; then the general text for the code is used.
    errorText_ = errorBuffer[0] ? errorBuffer : curl_easy_strerror(result);
    verdict_ = ucsFailed;
    return false;
  }
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  if (code >= 300 && code < 400) {
    // A redirect is taken as unchanged; the new place is not asked.
    verdict_ = ucsUnchanged;
    return false;
  }
  // Only 404 counts as not found: 410 or 500 gives ucsFailed. Both kinds keep the status line as
  // error text, or the bare number if no status line came.
  if (code >= 400 || code < 200) {
    errorText_ = statusLine.empty() ? "HTTP status " + std::to_string(code) : statusLine;
    verdict_ = code == 404 ? ucsNotFound : ucsFailed;
    return false;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  bool changed;
  // A known length decides alone, and 0 is a known length. With 10 bytes stored and 10 reported
  // the link is unchanged even if the dates differ; the date counts only when the server names no
  // length.
  if (length >= 0) {
    changed = link_.Size.load() != std::int64_t(length);
  } else {
    curl_off_t filetime = -1;
    curl_easy_getinfo(h, CURLINFO_FILETIME_T, &filetime);
    changed = toSeconds(link_.Date) != toSeconds(mv::fileTimeToDate(filetime));
  }
  verdict_ = changed ? ucsChanged : ucsUnchanged;
  return changed;
}

// ---- a check thread ----

TCheckThread::~TCheckThread() { Join(); }

// May be called repeatedly, since a joined thread is no longer joinable; Stop, finish and the
// destructor can all reach the same thread.
void TCheckThread::Join() {
  if (thread_.joinable()) thread_.join();
}

// Anything but an HTTP or HTTPS link skips the request and ends with ucsChecking, as does an
// exception. Done is still called then, because the scheduler frees the slot only on that call.
void TCheckThread::Start(std::function<void(std::uint8_t Verdict)> Done) {
  thread_ = mv::startNamedThread("mv-change-check", [this, Done = std::move(Done)] {
    std::uint8_t verdict = ucsChecking;
    try {
      const PNimbLink& link = Item.Link();
      if (link && (startsWithNoCase(link->URL(), u"HTTP://") || startsWithNoCase(link->URL(), u"HTTPS://"))) {
        THTTPChecker checker(*link, settings_, abort_);
        checker.Check();
        verdict = checker.Verdict();
      }
    } catch (...) {
      verdict = ucsChecking;  // no verdict: the link leaves no result
    }
    Done(verdict);
  });
}

// ---- the scheduler ----

TThreadManager::TThreadManager(TUnCheckedLinks& UnChecked, TCheckedLinks& Checked,
                               std::unique_ptr<mv::RepeatingTimer> Timer)
    : unChecked_(UnChecked), checked_(Checked), timer_(std::move(Timer)) {
  if (!timer_) timer_ = std::make_unique<mv::PostingTimer>();
}

TThreadManager::~TThreadManager() {
  // Dropping alive_ turns steps already posted into no-ops. All checks are aborted before the
  // first join, so they wind down together instead of one after another.
  timer_->Stop();
  alive_.reset();
  for (auto& t : running_) t->Abort();
  running_.clear();  // joins each
}

// Leaving TMSBusy stops the timer before the event is raised, so a handler sees a scheduler that
// no longer ticks.
void TThreadManager::setState(TThreadManagerState Value) {
  state_ = Value;
  if (state_ != TMSBusy && timerOn_) {
    timerOn_ = false;
    timer_->Stop();
  }
  if (OnState) OnState(*this, Value);
}

void TThreadManager::Start() {
  if (state_ != TMSReady) return;
  timerOn_ = true;
  timer_->Start(kTickInterval, [this] { Tick(); });
  setState(TMSBusy);
}

// The state changes first, so no tick can start another check while the wait serves main-thread
// work.
void TThreadManager::Stop() {
  if (state_ != TMSBusy) return;
  setState(TMSCanceling);
  for (auto& t : running_) t->Abort();
  // The aborted checks post their ends; serve them until none runs.
  const std::weak_ptr<int> alive = alive_;
  // Served work may destroy this object, so the wait also ends when alive_ has expired, and no
  // member may be touched after that.
  mv::pumpingWait([&] { return alive.expired() || running_.empty(); }, kStopWait);
  if (alive.expired()) return;
  // Normally nothing is left here; checks that outlast the wait are joined without a time limit.
  for (auto& t : running_) t->Join();
  setState(TMSCancelled);
}

// Gathered in the main thread for each new check, so changed settings reach the checks started
// later, not those already running.
TCheckSettings TThreadManager::checkSettings() const {
  TCheckSettings s;
  if (Download) {
    const mv::TOptions* options = Download->NimbOptions;
    s.ReadTimeout = mv::readTimeout(Download->Settings().System.ConnectionTimeout(),
                                    options && options->InternetConnection ? options->InternetConnection->ConnectionTimeout
                                                                           : mv::kDefaultConnectionTimeout);
    if (options && options->ProxyHTTP) s.Proxy = *options->ProxyHTTP;
  }
  return s;
}

void TThreadManager::Tick() {
  if (state_ != TMSBusy) return;
  // Read again at every tick, so a changed count takes effect during a run. A count of 0 still
  // allows one check.
  const int limit = Download ? std::max(1, int(Download->Settings().System.ThreadsCount())) : 1;
  if (RunningCount() >= limit) return;
  TUnCheckedLink* item = unChecked_.FirstWaiting();
  if (!item) {
    // With nothing waiting the run is over only once the last running check has been filed.
    if (running_.empty()) setState(TMSDone);
    return;
  }
  // Marked before the thread starts, so the next tick's FirstWaiting passes over it.
  item->SetState(ucsChecking);
  item->Download = Download;
  running_.push_back(std::make_unique<TCheckThread>(*item, checkSettings()));
  // The vector holds pointers to the threads, so this address stays valid while the vector grows
  // or shrinks around it.
  TCheckThread* thread = running_.back().get();
  const std::weak_ptr<int> alive = alive_;
  thread->Start([this, thread, alive](std::uint8_t Verdict) {
    // In the check thread: the verdict, then the end, both in the main thread.
    if (Verdict != ucsChecking) {
      mv::mainThreadInvoker().post([this, thread, alive, Verdict] {
        if (alive.expired()) return;
        thread->Item.SetState(Verdict);
      });
    }
    // Posted after the verdict, so finish finds the item's state already set. It is posted without
    // a verdict too, or the slot would stay taken.
    mv::mainThreadInvoker().post([this, thread, alive] {
      if (alive.expired()) return;
      finish(thread);
    });
  });
}

// Joins first, as the thread may still be returning from Done and must not outlive the item it
// refers to.
void TThreadManager::finish(TCheckThread* Thread) {
  Thread->Join();
  TUnCheckedLink& item = Thread->Item;
  if (OnThreadEnd) OnThreadEnd(*this, item);
  // Stays -1 for ucsUnchanged and for ucsChecking, so unchanged, skipped and stopped links leave
  // no result.
  int action = -1;
  switch (item.State()) {
    case ucsFailed: action = caErrorChecking; break;
    case ucsNotFound: action = caMovedOrDeleted; break;
    case ucsChanged: action = caModified; break;
    default: break;
  }
  if (action >= 0) {
    // Added, then given its action: a viewer shows the row, then what it says.
    TCheckedLink& result = checked_.Add(std::make_unique<TCheckedLink>(item.Link(), std::uint8_t(action)));
    result.SetAction(std::uint8_t(action));
  }
  // The slot is given up only after this, so the check still counts as running while the delete
  // event is handled.
  unChecked_.Delete(unChecked_.IndexOf(&item));
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    if (it->get() == Thread) {
      running_.erase(it);
      break;
    }
  }
}

// ---- the updater ----

TDocumentUpdater::TDocumentUpdater(std::unique_ptr<mv::RepeatingTimer> Timer)
    : manager_(UnChecked, Checked, std::move(Timer)) {
  // These handlers pass the list events on with the updater as sender and look up the outer
  // handler at each call, so it may be set or replaced at any time.
  UnChecked.OnAdd = [this](TCheckList<TUnCheckedLink>&, TUnCheckedLink& I) {
    if (OnUnCheckedAdd) OnUnCheckedAdd(*this, I);
  };
  UnChecked.OnDelete = [this](TCheckList<TUnCheckedLink>&, TUnCheckedLink& I) {
    if (OnUnCheckedDelete) OnUnCheckedDelete(*this, I);
  };
  UnChecked.OnLink = [this](TCheckList<TUnCheckedLink>&, TUnCheckedLink& I) {
    if (OnUnCheckedLink) OnUnCheckedLink(*this, I);
  };
  UnChecked.OnState = [this](TCheckList<TUnCheckedLink>&, TUnCheckedLink& I) {
    if (OnUnCheckedState) OnUnCheckedState(*this, I);
  };
  Checked.OnAdd = [this](TCheckList<TCheckedLink>&, TCheckedLink& I) {
    if (OnCheckedAdd) OnCheckedAdd(*this, I);
  };
  Checked.OnDelete = [this](TCheckList<TCheckedLink>&, TCheckedLink& I) {
    if (OnCheckedDelete) OnCheckedDelete(*this, I);
  };
  Checked.OnLink = [this](TCheckList<TCheckedLink>&, TCheckedLink& I) {
    if (OnCheckedLink) OnCheckedLink(*this, I);
  };
  Checked.OnAction = [this](TCheckList<TCheckedLink>&, TCheckedLink& I) {
    if (OnCheckedAction) OnCheckedAction(*this, I);
  };
  manager_.OnState = [this](TThreadManager&, TThreadManagerState State) {
    if (OnState) OnState(*this, State);
  };
  manager_.OnThreadEnd = [this](TThreadManager&, TUnCheckedLink&) {
    // Counts every ended check, also stopped ones and those without a verdict, and does so before
    // the progress event reads it.
    ++Done;
    if (OnProgress) OnProgress(*this);
  };
}

TDocumentUpdater::~TDocumentUpdater() {
  // The lists go silently, after the scheduler (declared after them).
  UnChecked.OnAdd = UnChecked.OnDelete = UnChecked.OnLink = UnChecked.OnState = nullptr;
  Checked.OnAdd = Checked.OnDelete = Checked.OnLink = Checked.OnAction = nullptr;
}

// Setting the same project again does nothing. Stop comes before the lists are emptied, because
// running checks refer to their items.
void TDocumentUpdater::SetDownload(TNimbDownload* Value) {
  if (Value == download_) return;
  download_ = Value;
  manager_.Download = Value;
  Stop();
  UnChecked.Clear();
  Checked.Clear();
  if (!Value) return;
  std::vector<PNimbLink> ready;
  {
    // The lock is held only while the pointers are gathered; the copying below runs without it.
    TLinksReadGuard guard(Value->Ready);
    for (int i = 0, n = Value->Ready.Count(); i < n; ++i) ready.push_back(Value->Ready.Items(i));
  }
  for (const PNimbLink& link : ready) {
    PNimbLink copy = TNimbLink::CreateFrom(*link);
    copy->Assign(*link);
    UnChecked.Add(std::make_unique<TUnCheckedLink>(std::move(copy)));
  }
}

// Works once per updater, as nothing leads back to TMSReady. Total is fixed here, while Done rises
// towards it.
void TDocumentUpdater::Start() {
  if (manager_.State() != TMSReady) return;
  Total = UnChecked.Count();
  Done = 0;
  manager_.Start();
}

void TDocumentUpdater::Stop() { manager_.Stop(); }
