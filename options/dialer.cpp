/*
 * Dials a connection, with retries, while a modal window shows the progress. TDialer::Dial runs on
 * the main thread and opens the window; showing it starts a DialSession worker, which calls
 * DialOnce until connected, out of attempts or cancelled. The worker touches the window only
 * through jobs posted to the main thread. Finish then detaches the window and joins the worker.
 * Busy_ marks a dial in progress, and a second Dial waits for it instead of starting another.
 */
#include "options/dialer.h"

#include <utility>

#include "foundation/main_thread_invoker.h"
#include "foundation/message_dlg.h"
#include "foundation/named_thread.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

// Waits until pred holds, keeping the main thread's work running meanwhile.
void pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds step) {
  while (!pumpingWait(pred, std::chrono::hours(1), step)) {
  }
}

// The dial window when no windowing layer installed one.
class FacelessDialWindow : public DialWindow {
public:
  void SetCaption(const std::string&) override {}
  void SetStatus(const std::string&) override {}
  int ShowModal(std::function<void()> OnShow, std::function<void()>) override {
    if (OnShow) OnShow();
    // Close arrives as a job on this same thread, so the wait has to pump; a plain block would
    // never see closed_ change.
    pumpUntil([this] { return closed_; }, 5ms);
    return result_;
  }
  void Close(int ModalResult) override {
    result_ = ModalResult;
    closed_ = true;
  }

private:
  bool closed_ = false;
  int result_ = mrNone;
};

std::mutex g_factoryMutex;
DialWindowFactory g_factory;

}  // namespace

void setDialWindowFactory(DialWindowFactory factory) {
  std::lock_guard lock(g_factoryMutex);
  g_factory = std::move(factory);
}

std::unique_ptr<DialWindow> makeDialWindow() {
  DialWindowFactory factory;
  {
    std::lock_guard lock(g_factoryMutex);
    // The factory is copied under the lock and called outside it, so it may itself call
    // setDialWindowFactory without deadlock.
    factory = g_factory;
  }
  if (factory)
    if (auto window = factory()) return window;
  return std::make_unique<FacelessDialWindow>();
}

// ---------------------------------------------------------------- DialSession

DialSession::~DialSession() {
  if (!worker_.joinable()) return;
  // A thread can't join itself, so the worker is detached if the last reference to the session
  // goes away on it.
  if (worker_.get_id() == std::this_thread::get_id())
    worker_.detach();
  else
    worker_.join();
}

void DialSession::FormShow() {
  // A window shown a second time must not start a second worker.
  if (worker_.joinable()) return;
  Canceled = false;
  worker_ = mv::startNamedThread("mv-dialer", [this] {
    try {
      DialLoop();
    } catch (const std::exception& e) {
      // The loop could not go on: report it and close as not connected.
      SetStatus(std::string("Error : ") + e.what());
      Dialer.Busy_ = false;
      // Set before the close is posted, so that Finish doesn't take the closing window for a
      // cancel by the user.
      loopEnded_ = true;
      post([](DialWindow& w) { w.Close(mrCancel); });
    }
    done_ = true;
    notifyMainThreadWork();  // wakes Finish
  });
}

void DialSession::CancelBtnClick() {
  {
    std::lock_guard lock(mutex_);
    // Setting the flag under the mutex keeps the worker from missing the wake-up between testing
    // Canceled and going to sleep.
    Canceled = true;
  }
  cv_.notify_all();
  Dialer.HangUp(false);
}

void DialSession::DialLoop() {
  Attempt = 0;
  // The first dial isn't a retry: with Retries at 2, attempts 0, 1 and 2 make up to three dials.
  while (!Dialer.GetConnected() && Attempt <= Dialer.Retries() && !Canceled) {
    if (!Dialer.DialOnce(this) && !Canceled) WaitBeforeRetry();
    ++Attempt;
  }
  Dialer.Busy_ = false;
  const int result = Dialer.GetConnected() ? mrOk : mrCancel;
  loopEnded_ = true;
  post([result](DialWindow& w) { w.Close(result); });
}

void DialSession::WaitBeforeRetry() {
  int32_t n = Dialer.Interval();
  // Taken once before the countdown, so the last error stays above the changing number of seconds.
  const std::string text = Status();
  while (n > 0 && !Canceled) {
    SetStatus(text + "\n\r" + "Connection failed. Waiting " + std::to_string(n) + " sec before retry");
    sleepStep();
    --n;
  }
}

void DialSession::sleepStep() {
  if (Dialer.Timing().Sleep) {
    Dialer.Timing().Sleep(1000ms);
    return;
  }
  std::unique_lock lock(mutex_);
  // Waits one second, or less when CancelBtnClick wakes it.
  cv_.wait_for(lock, 1000ms, [this] { return Canceled.load(); });
}

void DialSession::SetStatus(const std::string& Status) {
  {
    std::lock_guard lock(mutex_);
    status_ = Status;
  }
  post([Status](DialWindow& w) { w.SetStatus(Status); });
}

std::string DialSession::Status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void DialSession::post(std::function<void(DialWindow&)> fn) {
  // The job holds the session alive until it runs. window_ is tested on the main thread, where
  // Finish clears it, so a late job finds null instead of a destroyed window.
  mainThreadInvoker().post([self = shared_from_this(), fn = std::move(fn)] {
    if (self->window_) fn(*self->window_);
  });
}

void DialSession::Finish() {
  window_ = nullptr;
  if (!worker_.joinable()) {  // the window never showed
    Dialer.Busy_ = false;
    return;
  }
  if (!loopEnded_) CancelBtnClick();  // the window went before the loop closed it
  // Pumps instead of joining at once, so main-thread work goes on while the loop winds down. The
  // step is an hour because the worker's notifyMainThreadWork ends the wait.
  pumpUntil([this] { return done_.load(); }, std::chrono::hours(1));
  worker_.join();
}

// -------------------------------------------------------------------- TDialer

TDialer::TDialer(DialUpBackend& Backend, DialerTiming Timing)
    : Backend_(Backend), Timing_(std::move(Timing)) {}

TDialer::~TDialer() = default;

bool TDialer::Dial() {
  MainThreadInvoker& invoker = mainThreadInvoker();
  if (!invoker.isMainThread()) {
    bool connected = false;
    // Called from another thread, the whole dial moves to the main thread, and the result comes
    // back through the captured local.
    invoker.invoke([&] { connected = Dial(); });
    return connected;
  }
  if (Busy_) {
    // Pumping lets a handler call Dial while another dial is under way; it then waits for that
    // dial and shares its outcome.
    WaitWhileBusy();
    return GetConnected();
  }
  if (GetConnected()) return true;

  if (OnGetParams) {
    std::string entry, user, password;
    {
      std::lock_guard lock(entryMutex_);
      entry = Entry_;
    }
    // The handler works on copies, so entryMutex_ isn't held while it runs.
    OnGetParams(this, entry, user, password);
    {
      std::lock_guard lock(entryMutex_);
      Entry_ = entry;
    }
    if (!user.empty()) Backend_.storeDialParams(entry, user, password);
  }

  Busy_ = true;
  auto session = std::make_shared<DialSession>(*this);
  try {
    std::unique_ptr<DialWindow> window = makeDialWindow();
    {
      std::lock_guard lock(entryMutex_);
      window->SetCaption("Connecting to " + Entry_);
    }
    session->SetWindow(window.get());
    window->ShowModal([session] { session->FormShow(); }, [session] { session->CancelBtnClick(); });
    session->Finish();
  } catch (...) {
    // The window is already gone here, but the worker may still run; it has to be stopped and
    // joined before the error goes on.
    session->Finish();
    throw;
  }
  return GetConnected();
}

void TDialer::HangUp(bool All) {
  if (All)
    Backend_.hangUpAll();
  else
    Backend_.hangUp();
  Busy_ = false;
}

bool TDialer::GetConnected() {
  // With no dial-up entries there is nothing to dial, so this counts as connected and Dial returns
  // true at once.
  if (Backend_.entries().empty()) return true;
  return !Backend_.activeConnections().empty();
}

std::vector<std::string> TDialer::GetEntries() { return Backend_.entries(); }

bool TDialer::DialOnce(DialSession* Session) {
  std::string entry;
  {
    std::lock_guard lock(entryMutex_);
    entry = Entry_;
  }
  DialUpNotify notify;
  notify.OnDialing = [this, Session] {
    if (!Session) return;
    Busy_ = true;
    Session->SetStatus("Dialing ...");
  };
  notify.OnConnected = [this] { Busy_ = false; };
  notify.OnError = [Session](const std::string& Message) {
    if (Session) Session->SetStatus("Error : " + Message);
  };
  return Backend_.dial(entry, notify) == 0;
}

void TDialer::WaitWhileBusy() {
  pumpUntil([this] { return !Busy_; }, Timing_.BusyPollStep);
}

}  // namespace mv
