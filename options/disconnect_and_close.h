#pragma once
// Scheduled disconnect and exit: settings, the auto-saved projects and the events
// through which the group reaches the main window. The countdown, the timer and
// the exit itself come with the schedule.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/mem_ini.h"
#include "options/config_values.h"
#include "options/options_events.h"
#include "options/owned_list.h"

namespace mv {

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

class TDisconnectAndClose {
public:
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

  // The clock of the "now" defaults; empty: the system clock.
  std::function<TDateTime()> Now;

  bool ShutingDown() const { return ShutingDown_; }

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

protected:
  std::atomic<bool> ShutingDown_{false};
};

}  // namespace mv
