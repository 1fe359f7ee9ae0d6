#pragma once
// Auto-save of a project while it downloads: every Interval minutes the timer asks
// (when Confirmation is on) and saves the document as an auto-save.
//
// The timer ticks in the main thread and is started and stopped there. SetActive
// may be called from any thread (the controller's state setter runs in the download
// thread too); away from the main thread the switch is posted to it, and the last
// switch asked for wins. Interval, Confirmation and Enabled are guarded by the
// project's settings lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "engine/document_interface.h"
#include "engine/settings_group.h"
#include "foundation/mem_ini.h"
#include "options/config_values.h"
#include "options/schedule.h"

class TAutoSave;

// The question before an auto-save. ModalResult starts at 0; the save runs when it
// comes back as mrYes (6). Disable carries Enabled and Confirm carries
// Confirmation; both are stored back after the handler returns.
using TOnAutoSaveEvent =
    std::function<void(TAutoSave& Sender, int32_t& ModalResult, bool& Disable, bool& Confirm)>;

class TAutoSave : public TSettingsGroup {
public:
  // Timer: none gives a PostingTimer. Now: the clock; none gives the system clock.
  // Interval 3 minutes, Confirmation and Enabled on, inactive.
  explicit TAutoSave(mv::SettingsLock* Lock = nullptr,
                     std::unique_ptr<mv::RepeatingTimer> Timer = nullptr,
                     std::function<mv::TDateTime()> Now = {});
  // Stops the timer; main thread.
  ~TAutoSave() override;

  int32_t Interval() const;  // minutes
  // Sets the timer period to Interval minutes; an interval below 1 minute never
  // ticks.
  void SetInterval(int32_t Minutes);
  bool Confirmation() const;
  void SetConfirmation(bool Value);
  bool Enabled() const;
  void SetEnabled(bool Value);

  // The document saved; main thread. Not owned.
  IDocument* Document() const { return document_; }
  void SetDocument(IDocument* Value) { document_ = Value; }

  // The timer runs while active. Becoming active records now as the last save. Any
  // thread.
  bool Active() const { return active_.load(); }
  void SetActive(bool Value);

  // When the project was last saved by auto-save or since the download started.
  mv::TDateTime LastSave() const { return lastSave_.load(); }
  // Records now as the last save (a save of the project during a download). Any
  // thread.
  void RecordSave();

  // The timer's tick (main thread): when enabled, a document is set, Interval whole
  // minutes have passed since the last save and the document is ready, asks (with
  // Confirmation) and saves. The timer is stopped meanwhile and started again
  // whatever happened; the last save is recorded only after a save that ran
  // through. An error of the question or the save reaches the caller.
  void Tick();

  void LoadFromIni(const mv::MemIni& Ini, std::string_view Section, bool Template);
  void SaveToIni(mv::MemIni& Ini, std::string_view Section, bool Template) const;

  TOnAutoSaveEvent OnAutoSaveEvent;

private:
  // Starts or stops the timer to match Active and Interval; main thread.
  void syncTimer(bool restart);
  // Runs syncTimer in the main thread: at once there, posted from elsewhere.
  void requestSync();
  bool dueAt(mv::TDateTime now) const;
  void save();

  std::unique_ptr<mv::RepeatingTimer> timer_;
  std::function<mv::TDateTime()> now_;
  std::atomic<mv::TDateTime> lastSave_{0};
  int32_t interval_ = 3;
  bool confirmation_ = true;
  bool enabled_ = true;
  IDocument* document_ = nullptr;
  std::atomic<bool> active_{false};
  std::chrono::milliseconds running_{0};  // the period the timer runs with; 0 stopped
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // main thread
};
