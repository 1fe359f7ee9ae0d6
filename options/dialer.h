#pragma once
// The dialer: dials a phone-book entry through the dial-up backend, retrying a
// failed dial, while the dial window shows what happens and offers Cancel.
// The dial-and-retry loop runs in a worker thread; its status texts and the
// closing of the window are posted to the main thread, never waited for.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dial_up_backend.h"

namespace mv {

// The dial window as the dialer drives it. Made per dial request; every call
// comes in the main thread.
class DialWindow {
public:
  virtual ~DialWindow() = default;
  // The caption of the group box around the status ("Connecting to " + entry).
  virtual void SetCaption(const std::string& Caption) = 0;
  virtual void SetStatus(const std::string& Status) = 0;
  // Shows the window modally and returns its modal result (mrOk, mrCancel) once
  // Close has been called. OnShow runs when the window shows; OnCancel when the
  // user asks to cancel (the window stays until Close).
  virtual int ShowModal(std::function<void()> OnShow, std::function<void()> OnCancel) = 0;
  virtual void Close(int ModalResult) = 0;
};

using DialWindowFactory = std::function<std::unique_ptr<DialWindow>()>;
// The windowing layer installs its dial window here; empty: a window without a
// face that waits, pumping main-thread work, until it is closed.
void setDialWindowFactory(DialWindowFactory factory);
std::unique_ptr<DialWindow> makeDialWindow();

// The waits of the dialer. Tests replace Sleep to count turns.
struct DialerTiming {
  // One step of the retry countdown; empty: a real second that ends early on
  // Cancel.
  std::function<void(std::chrono::milliseconds)> Sleep;
  // How often a second dial request looks whether the first one has ended;
  // the main thread's events run between the looks.
  std::chrono::milliseconds BusyPollStep{10};
};

class TDialer;

// One dial request: the state of the dial window's loop. Shared between the main
// thread and the worker, which keeps it alive while posted work is pending.
class DialSession : public std::enable_shared_from_this<DialSession> {
public:
  explicit DialSession(TDialer& Dialer) : Dialer(Dialer) {}
  ~DialSession();

  TDialer& Dialer;
  std::atomic<bool> Canceled{false};
  std::atomic<int32_t> Attempt{0};

  // Starts the worker (the window has shown).
  void FormShow();
  // The user cancels: no further attempts, the dial under way is hung up.
  void CancelBtnClick();
  // In the worker: dial until connected, out of attempts or cancelled, then
  // close the window.
  void DialLoop();
  // In the worker: the countdown after a failed attempt.
  void WaitBeforeRetry();

  // The status as last set (by the worker); posted to the window.
  void SetStatus(const std::string& Status);
  std::string Status() const;

  // Main thread: attaches or detaches the window that shows the request.
  void SetWindow(DialWindow* Window) { window_ = Window; }
  // Main thread, once the window has closed: waits, keeping the main thread's
  // events running, until the worker has ended, and joins it.
  void Finish();

private:
  void post(std::function<void(DialWindow&)> fn);
  void sleepStep();

  DialWindow* window_ = nullptr;  // main thread only
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::string status_;
  std::thread worker_;
  std::atomic<bool> loopEnded_{false};  // the loop has closed the window
  std::atomic<bool> done_{false};       // the worker has ended
};

class TDialer {
public:
  using TGetParamsEvent =
      std::function<void(void* Sender, std::string& Entry, std::string& User, std::string& Password)>;

  explicit TDialer(DialUpBackend& Backend, DialerTiming Timing = {});
  ~TDialer();
  TDialer(const TDialer&) = delete;
  TDialer& operator=(const TDialer&) = delete;

  // Dials unless connected, showing the dial window; true when connected after.
  // Called in the main thread (from another thread it runs there and waits).
  // A request while another runs waits for it, keeping the main thread's
  // events running, and returns the state it leaves. Throws EDialUpError when
  // the user name and password cannot be stored in the entry.
  bool Dial();
  // All: every active dial-up connection; else the one dialled here (and the
  // dial under way). The dialer is idle afterwards.
  void HangUp(bool All);
  // True when the phone book holds no entry, or a dial-up connection is active.
  bool GetConnected();
  std::vector<std::string> GetEntries();
  // One synchronous dial of the current entry; true when it connected. The
  // notices of the dial go to the request Session (the dial loop's).
  bool DialOnce(DialSession* Session = nullptr);
  void WaitWhileBusy();

  bool Busy() const { return Busy_; }
  int32_t Interval() const { return Interval_; }
  int32_t Retries() const { return Retries_; }
  void SetInterval(int32_t Value) { Interval_ = Value; }
  void SetRetries(int32_t Value) { Retries_ = Value; }
  const DialerTiming& Timing() const { return Timing_; }
  DialUpBackend& Backend() { return Backend_; }

  TGetParamsEvent OnGetParams;

private:
  friend class DialSession;
  DialUpBackend& Backend_;
  DialerTiming Timing_;
  std::atomic<bool> Busy_{false};
  std::atomic<int32_t> Interval_{10};
  std::atomic<int32_t> Retries_{99};
  std::mutex entryMutex_;
  std::string Entry_;
};

}  // namespace mv
