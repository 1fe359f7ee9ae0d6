#pragma once
// Scheduled disconnect and exit: hanging up the dial-up connection, or exiting
// (and powering the machine off), when downloads are complete or at a set time of
// day, each announced by a countdown the user can cancel. The group reaches the
// main window only through its events.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/event_synchronizer.h"
#include "foundation/mem_ini.h"
#include "options/config_values.h"
#include "options/options_events.h"
#include "options/owned_list.h"
#include "options/schedule.h"

namespace mv {

class SystemPower;
class TInternetDial;

class TAutoSavedDoc {
public:
  std::string FileName;
};

class TAutoSavedDocs : public OwnedCollection<TAutoSavedDoc> {
public:
  // Reads "Count" and "File" + i; the list is emptied first.
  void LoadFromIni(const MemIni& Ini, std::string_view Section);
  // Erases the section and writes it again.
  void SaveToIni(MemIni& Ini, std::string_view Section) const;
};

}  // namespace mv

// A request to show the countdown window in the main thread.
class TDisconnectAndCloseEvent : public TEventBase {
public:
  std::string Caption;
  bool IsShutdown = false;
  int32_t ModalAnswer = 0;  // mrOk: carry the action out
  std::string Comment;

  // Shows the countdown through the installed presenter; without one the
  // answer stays 0 and nothing is carried out.
  bool Execute() override;
};

namespace mv {

// Shows the countdown window modally for the request and returns its modal
// result. Runs in the main thread.
using CountdownPresenter = std::function<int32_t(const TDisconnectAndCloseEvent& Request)>;
void setCountdownPresenter(CountdownPresenter presenter);  // empty: none

class TDisconnectAndClose {
public:
  static constexpr std::chrono::milliseconds kTimerInterval{60000};

  // Starts Timer (none: a PostingTimer) with TimerTick. Now is the clock of the
  // schedule and of the "now" defaults; empty: the system clock.
  explicit TDisconnectAndClose(std::function<TDateTime()> Now = {},
                               std::unique_ptr<RepeatingTimer> Timer = nullptr);
  // Stops the timer; call in the main thread.
  ~TDisconnectAndClose();
  TDisconnectAndClose(const TDisconnectAndClose&) = delete;
  TDisconnectAndClose& operator=(const TDisconnectAndClose&) = delete;

  TAutoSavedDocs AutoSaved;
  bool DisconnectWhenDownloadsComplete = false;
  bool DisconnectAt = false;
  TDateTime DisconnectAtTime = 0;
  TInternetDial* NimbInternetDialer = nullptr;  // not owned
  bool ExitWhenDownloadsComplete = false;
  bool ExitAt = false;
  TDateTime ExitAtTime = 0;
  bool SaveDownloadsBeforeExit = false;
  bool ShutDownOnExit = false;

  // Asked to power the machine off (not owned); none: makeSystemPower() at the time.
  SystemPower* Power = nullptr;
  // Ends the application when OnShutDown is unbound; empty: nothing.
  std::function<void()> EndApplication;

  bool ShutingDown() const { return ShutingDown_; }

  // Hangs up every active dial-up connection after the countdown. Auto: a crawl
  // has ended; only when DisconnectWhenDownloadsComplete is on and nothing
  // downloads. Called from another thread, it is posted to the main thread.
  // Ignored while a disconnect or an exit is under way.
  void Disconnect(bool Auto);
  // Stops downloads, saves (when asked), closes every project, shuts the program
  // down (OnShutDown, which saves the options and throws when it cannot) and then
  // powers off (when asked), after the countdown. Auto as above with
  // ExitWhenDownloadsComplete. Should a project stay open, the exit stops there.
  // Called from another thread, it is posted; ignored while one is under way.
  void ExitProgram(bool Auto);
  // A crawl has ended: posts one main-thread task that runs Disconnect(true) and
  // then ExitProgram(true), and returns at once. Any thread.
  void CrawlEnded();
  // Fires the set times reached since the previous tick, the disconnect first.
  void TimerTick();
  // Asks for a normal power-off; a failure is ignored.
  void ShutdownWindows();

  TNimbOnAskIfDownloads OnAskIfDownloads;
  TNimbOnAutoSave OnAutoSave;
  TNimbOptionsOnDocCount OnDocCount;
  TNimbOptionsOnDocInfo OnDocInfoNeeded;
  TNimbOptionsOnNeedToCloseDoc OnNeedToClose;
  TNimbOptionsOnNeedToOpenDoc OnNeedToOpen;
  TNotifyEvent OnStopDownloads;
  TNotifyEvent OnShutDown;

  // Event wrappers: each raises its event when bound.
  int32_t DocCount();                 // 0 when unbound
  void* DocInfo(int32_t Index);       // nothing when unbound
  bool AskIfDownloads();              // no download runs when unbound
  bool StopDownloads();               // true
  void AutoSave();                    // empties AutoSaved, then raises OnAutoSave

  // Reads the keys, then hands every auto-saved project to OnNeedToOpen and
  // empties the list.
  void LoadFromIni(const MemIni& Ini, std::string_view Section, std::string_view AutoSavedSection);
  // Writes the auto-saved list first, then the keys.
  void SaveToIni(MemIni& Ini, std::string_view Section, std::string_view AutoSavedSection) const;

private:
  // Runs fn in the main thread: at once there, posted from elsewhere.
  bool inMainThread(std::function<void(TDisconnectAndClose&)> fn);
  int32_t showCountdown(bool IsShutdown, const std::string& Caption, const std::string& Comment);
  bool closeAllProjects();

  std::function<TDateTime()> Now_;
  std::unique_ptr<RepeatingTimer> Timer_;
  TDateTime LastTick_ = 0;
  std::atomic<bool> ShutingDown_{false};
  bool Acting_ = false;  // a disconnect or exit is under way (main thread)
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // main thread
};

}  // namespace mv
