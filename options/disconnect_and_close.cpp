/*
 * Carries out two actions, hanging up the internet connection and ending the program, when a crawl
 * has ended or when a set time of day is crossed. CrawlEnded and TimerTick lead to Disconnect and
 * ExitProgram, which move to the main thread, check their conditions, show a countdown through the
 * installed presenter and go on only if it answers mrOk. Both share the flag Acting_, so a request
 * that arrives while one of them is at work is dropped, not queued. The settings are loaded and
 * saved here too, and loading reopens the auto-saved projects.
 */
#include "options/disconnect_and_close.h"

#include <mutex>
#include <utility>

#include "foundation/main_thread_invoker.h"
#include "foundation/message_dlg.h"
#include "options/config_values.h"
#include "options/internet_dial.h"
#include "platform/system_power.h"

namespace mv {
namespace {

std::mutex g_presenterMutex;
CountdownPresenter g_presenter;

const char kQuotedOptions[] = "\"Options - Disconnect and Exit\"";

// Clears a flag however the scope ends.
class FlagScope {
public:
  // Not made for nesting: an inner scope would clear the flag while the outer one still needs it.
  // The users therefore test the flag before they build the scope.
  explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

private:
  bool& flag_;
};

}  // namespace

void setCountdownPresenter(CountdownPresenter presenter) {
  std::lock_guard lock(g_presenterMutex);
  g_presenter = std::move(presenter);
}

}  // namespace mv

bool TDisconnectAndCloseEvent::Execute() {
  mv::CountdownPresenter presenter;
  {
    // Only the copy is made under the lock. The presenter runs without it, so a countdown on show
    // does not block setCountdownPresenter.
    std::lock_guard lock(mv::g_presenterMutex);
    presenter = mv::g_presenter;
  }
  // Without a presenter the answer stays mrNone, which the callers take as a refusal: no
  // countdown, no action.
  ModalAnswer = mv::mrNone;
  if (!presenter) return false;
  ModalAnswer = presenter(*this);
  return true;
}

namespace mv {

void TAutoSavedDocs::LoadFromIni(const MemIni& Ini, std::string_view Section) {
  Clear();
  const int32_t n = Ini.readCount(Section, "Count");
  // An entry without its file names nothing to open.
  for (int32_t i = 0; i < n; ++i)
    if (std::string file = config::readText(Ini, Section, "File" + std::to_string(i), ""); !file.empty())
      Add()->FileName = std::move(file);
}

void TAutoSavedDocs::SaveToIni(MemIni& Ini, std::string_view Section) const {
  // Removes the old entries first: a list that shrinks from five files to two would otherwise
  // leave File2 to File4 behind.
  if (Ini.sectionExists(Section)) Ini.eraseSection(Section);
  config::writeInt(Ini, Section, "Count", Count());
  for (int i = 0; i < Count(); ++i)
    config::writeText(Ini, Section, "File" + std::to_string(i), GetItem(i)->FileName);
}

TDisconnectAndClose::TDisconnectAndClose(std::function<TDateTime()> Now,
                                         std::unique_ptr<RepeatingTimer> Timer)
    : Now_(Now ? std::move(Now) : std::function<TDateTime()>(NowDateTime)),
      Timer_(Timer ? std::move(Timer) : std::make_unique<PostingTimer>()) {
  // Set before the timer starts, so the first tick measures from the moment of construction.
  LastTick_ = Now_();
  // Made in the main thread: the default invoker takes this thread as the main one
  // before the timer or a worker asks for it.
  mainThreadInvoker();
  Timer_->Start(kTimerInterval, [this] { TimerTick(); });
}

// The shared flag is cleared before the timer stops. Posted work holds its own reference to the
// flag and does nothing once it is false.
TDisconnectAndClose::~TDisconnectAndClose() {
  *alive_ = false;
  Timer_->Stop();
}

// True means the caller is in the main thread and goes on itself. Otherwise fn is posted, not
// waited for, and the caller must return at once.
bool TDisconnectAndClose::inMainThread(std::function<void(TDisconnectAndClose&)> fn) {
  MainThreadInvoker& invoker = mainThreadInvoker();
  if (invoker.isMainThread()) return true;
  invoker.post([this, alive = alive_, fn = std::move(fn)] {
    if (*alive) fn(*this);
  });
  return false;
}

void TDisconnectAndClose::CrawlEnded() {
  mainThreadInvoker().post([this, alive = alive_] {
    if (!*alive) return;
    // Disconnecting comes first, as the exit may end the program. ExitProgram finds Acting_ clear
    // again, because Disconnect has returned by then.
    Disconnect(true);
    if (*alive) ExitProgram(true);
  });
}

void TDisconnectAndClose::TimerTick() {
  const TDateTime previous = LastTick_;
  const TDateTime now = Now_();
  // Moved on before the actions run: a countdown can last over several ticks, and a later tick
  // must not see the same crossing again.
  LastTick_ = now;
  if (DisconnectAt && TimeOfDayCrossed(previous, now, DisconnectAtTime)) Disconnect(false);
  if (ExitAt && TimeOfDayCrossed(previous, now, ExitAtTime)) ExitProgram(false);
}

int32_t TDisconnectAndClose::showCountdown(bool IsShutdown, const std::string& Caption,
                                           const std::string& Comment) {
  TDisconnectAndCloseEvent event;
  event.IsShutdown = IsShutdown;
  event.Caption = Caption;
  event.Comment = Comment;
  optionsEventSynchronizer().Synchronize(&event);
  return event.ModalAnswer;
}

void TDisconnectAndClose::Disconnect(bool Auto) {
  if (!inMainThread([Auto](TDisconnectAndClose& d) { d.Disconnect(Auto); })) return;
  if (Acting_) return;
  FlagScope acting(Acting_);
  // An automatic request needs its option switched on and no download running. A timed one goes
  // ahead in spite of downloads, which are stopped further down.
  if (Auto && (!DisconnectWhenDownloadsComplete || AskIfDownloads())) return;
  if (!NimbInternetDialer || !NimbInternetDialer->Connected()) return;
  const int32_t answer =
      showCountdown(false, "Closing internet conections",
                    std::string("Mirravane is about to all active internet connections based on your ") +
                        kQuotedOptions + " settings.");
  if (answer != mrOk) return;
  // Asked anew, since downloads may have started or ended during the countdown.
  if (AskIfDownloads()) StopDownloads();
  NimbInternetDialer->Disconnect();
}

bool TDisconnectAndClose::closeAllProjects() {
  // Closes the first project each time until none is left. The count has to fall in every round:
  // 3, 2, 1, 0 ends with true, while 2 followed by 2 gives false, so a project that stays open
  // cannot cause an endless loop.
  for (int32_t count = DocCount(); count >= 1;) {
    if (!OnNeedToClose) return true;
    OnNeedToClose(this, DocInfo(0));
    // Lets work posted by the closing run before the projects are counted again.
    mainThreadInvoker().processPending();
    const int32_t left = DocCount();
    if (left >= count) return false;  // the project stayed open (its save failed)
    count = left;
  }
  return true;
}

void TDisconnectAndClose::ExitProgram(bool Auto) {
  if (!inMainThread([Auto](TDisconnectAndClose& d) { d.ExitProgram(Auto); })) return;
  if (Acting_) return;
  FlagScope acting(Acting_);
  // Clears the flag on every way out, be it a refused countdown, a project left open or an
  // exception.
  struct ShutingDownScope {
    std::atomic<bool>& flag;
    ~ShutingDownScope() { flag = false; }
  } shutingDown{ShutingDown_};
  ShutingDown_ = true;
  if (Auto && (!ExitWhenDownloadsComplete || AskIfDownloads())) return;
  const int32_t answer = showCountdown(
      true, "Shutting down",
      std::string("Mirravane is about to shutdown  based on your ") + kQuotedOptions + " settings.");
  if (answer != mrOk) return;
  if (AskIfDownloads()) StopDownloads();
  // Has to come before the projects are closed, while there are still open ones to list.
  if (SaveDownloadsBeforeExit) AutoSave();
  if (!closeAllProjects()) {
    // Not every project could be closed: no exit, and no reopening of the
    // saved ones at the next start.
    AutoSaved.Clear();
    return;
  }
  // The handler saves the options (and ends the program); the machine goes down
  // only once they are written. A failed save is shown and ends the exit here.
  try {
    if (OnShutDown)
      OnShutDown(this);
    else if (EndApplication)
      EndApplication();
  } catch (const std::exception& e) {
    ShowMessageDlg(e.what(), mtError, mbOk, 0, "");
    return;
  }
  if (ShutDownOnExit) ShutdownWindows();
}

void TDisconnectAndClose::ShutdownWindows() {
  try {
    if (Power) {
      Power->powerOff();
    } else {
      makeSystemPower()->powerOff();
    }
  } catch (const std::exception&) {
    // The program ends anyway.
  }
}

// The handler fills in the count by reference. Without a handler it is 0, and closeAllProjects has
// nothing to do.
int32_t TDisconnectAndClose::DocCount() {
  int32_t count = 0;
  if (OnDocCount) OnDocCount(this, count);
  return count;
}

void* TDisconnectAndClose::DocInfo(int32_t Index) {
  void* doc = nullptr;
  if (OnDocInfoNeeded) OnDocInfoNeeded(this, Index, doc);
  return doc;
}

// Without a handler no download counts as running, so automatic actions are not held up.
bool TDisconnectAndClose::AskIfDownloads() {
  bool inProgress = false;
  if (OnAskIfDownloads) OnAskIfDownloads(this, inProgress);
  return inProgress;
}

bool TDisconnectAndClose::StopDownloads() {
  if (OnStopDownloads) OnStopDownloads(this);
  return true;
}

void TDisconnectAndClose::AutoSave() {
  AutoSaved.Clear();
  if (OnAutoSave) OnAutoSave(this, AutoSaved);
}

void TDisconnectAndClose::LoadFromIni(const MemIni& Ini, std::string_view Section,
                                      std::string_view AutoSavedSection) {
  // Read once, so that both times get the same default when none is stored.
  TDateTime now = Now_();
  DisconnectWhenDownloadsComplete = config::readFlagIs1(Ini, Section, "FDisconnectWhenDownloadsComplete", false);
  DisconnectAt = config::readFlagIs1(Ini, Section, "FDisconnectAt", false);
  DisconnectAtTime = config::readDateTime(Ini, Section, "FDisconnectAtTime", now);
  ExitWhenDownloadsComplete = config::readFlagIs1(Ini, Section, "FExitWhenDownloadsComplete", false);
  ExitAt = config::readFlagIs1(Ini, Section, "FExitAt", false);
  ExitAtTime = config::readDateTime(Ini, Section, "FExitAtTime", now);
  SaveDownloadsBeforeExit = config::readFlagIs1(Ini, Section, "FSaveDownloadsBeforeExit", false);
  ShutDownOnExit = config::readFlagIs1(Ini, Section, "FShutDownOnExit", false);

  AutoSaved.LoadFromIni(Ini, AutoSavedSection);
  // First to last; an entry leaves the list once its event has run (all at the end,
  // so that a long list is not moved up once per entry).
  int opened = 0;
  try {
    for (; opened < AutoSaved.Count(); ++opened) {
      // A copy, so the name passed to the handler does not depend on the list entry.
      const std::string file = AutoSaved.GetItem(opened)->FileName;
      if (OnNeedToOpen) OnNeedToOpen(this, file);
    }
  } catch (...) {
    // Drops just the entries already handled. If the third of five throws, opened is 2: the first
    // two go, and the failed one stays with the last two.
    AutoSaved.DeleteFirst(opened);
    throw;
  }
  AutoSaved.Clear();
}

void TDisconnectAndClose::SaveToIni(MemIni& Ini, std::string_view Section,
                                    std::string_view AutoSavedSection) const {
  AutoSaved.SaveToIni(Ini, AutoSavedSection);
  config::writeFlag(Ini, Section, "FDisconnectWhenDownloadsComplete", DisconnectWhenDownloadsComplete);
  config::writeFlag(Ini, Section, "FDisconnectAt", DisconnectAt);
  config::writeDateTime(Ini, Section, "FDisconnectAtTime", DisconnectAtTime);
  config::writeFlag(Ini, Section, "FExitWhenDownloadsComplete", ExitWhenDownloadsComplete);
  config::writeFlag(Ini, Section, "FExitAt", ExitAt);
  config::writeDateTime(Ini, Section, "FExitAtTime", ExitAtTime);
  config::writeFlag(Ini, Section, "FSaveDownloadsBeforeExit", SaveDownloadsBeforeExit);
  config::writeFlag(Ini, Section, "FShutDownOnExit", ShutDownOnExit);
}

}  // namespace mv
