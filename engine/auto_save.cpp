/*
 * Saves a document at a fixed interval while active, asking first when that is set. A change of
 * Active or Interval goes through requestSync, which has syncTimer fit the timer to both in the
 * main thread. A tick stops the timer, asks or saves if a save is due, and starts the timer again.
 * alive_ is shared with posted calls and the running tick, which look at it before they touch an
 * object that may be gone.
 */
#include "engine/auto_save.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "foundation/main_thread_invoker.h"
#include "foundation/message_dlg.h"

namespace {

constexpr int64_t kMillisecondsPerMinute = 60000;

// Whole minutes between two times, either way round.
int64_t minutesBetween(mv::TDateTime a, mv::TDateTime b) {
  // Rounding to whole milliseconds first keeps a span of exactly 3 minutes, held as a fraction of
  // a day, from falling to 2; 2.999 minutes is 179940 ms and gives 2.
  const auto ms = std::llabs(std::llround((b - a) * 86400000.0));
  return ms / kMillisecondsPerMinute;
}

}  // namespace

TAutoSave::TAutoSave(mv::SettingsLock* Lock, std::unique_ptr<mv::RepeatingTimer> Timer,
                     std::function<mv::TDateTime()> Now)
    : TSettingsGroup(Lock),
      timer_(Timer ? std::move(Timer) : std::make_unique<mv::PostingTimer>()),
      now_(Now ? std::move(Now) : std::function<mv::TDateTime()>(mv::NowDateTime)) {
  // Made in the main thread: the default invoker takes this thread as the main one
  // before a worker asks for it.
  mv::mainThreadInvoker();
}

TAutoSave::~TAutoSave() {
  *alive_ = false;
  if (running_.count() != 0) timer_->Stop();
}

int32_t TAutoSave::Interval() const {
  auto lock = readLock();
  return interval_;
}

void TAutoSave::SetInterval(int32_t Minutes) {
  {
    // The lock ends with this block, before requestSync, because syncTimer takes the read lock
    // again through Interval().
    auto lock = writeLock();
    interval_ = Minutes;
  }
  requestSync();
}

bool TAutoSave::Confirmation() const {
  auto lock = readLock();
  return confirmation_;
}

void TAutoSave::SetConfirmation(bool Value) {
  auto lock = writeLock();
  confirmation_ = Value;
}

bool TAutoSave::Enabled() const {
  auto lock = readLock();
  return enabled_;
}

void TAutoSave::SetEnabled(bool Value) {
  auto lock = writeLock();
  enabled_ = Value;
}

void TAutoSave::SetActive(bool Value) {
  const bool was = active_.exchange(Value);
  if (Value && !was) RecordSave();
  requestSync();
}

void TAutoSave::RecordSave() { lastSave_.store(now_()); }

void TAutoSave::requestSync() {
  mv::MainThreadInvoker& invoker = mv::mainThreadInvoker();
  if (invoker.isMainThread()) {
    syncTimer(false);
    return;
  }
  // The call carries no value: syncTimer reads Active and Interval when it runs, so late calls
  // settle on the newest state.
  invoker.post([this, alive = alive_] {
    if (*alive) syncTimer(false);
  });
}

void TAutoSave::syncTimer(bool restart) {
  const int32_t minutes = Interval();
  // Widened before multiplying: 35792 minutes are 2147520000 ms, more than a signed 32-bit number
  // holds.
  const std::chrono::milliseconds period(
      active_.load() && minutes > 0 ? int64_t(minutes) * kMillisecondsPerMinute : 0);
  if (period == running_ && !restart) return;
  if (running_.count() != 0) timer_->Stop();
  // Zero until Start has returned, so a Start that throws leaves the timer marked as stopped.
  running_ = std::chrono::milliseconds(0);
  if (period.count() == 0) return;
  timer_->Start(period, [this] { Tick(); });
  running_ = period;
}

bool TAutoSave::dueAt(mv::TDateTime now) const {
  // The distance has no sign: with a last save at 12:00 and the clock set back to 11:50, 10
  // minutes count as passed.
  return minutesBetween(lastSave_.load(), now) >= Interval();
}

void TAutoSave::save() {
  if (document_->Save(true)) RecordSave();
}

void TAutoSave::Tick() {
  // A local copy, since the handler may destroy this object and its alive_ with it.
  const std::shared_ptr<bool> alive = alive_;
  if (running_.count() != 0) timer_->Stop();
  running_ = std::chrono::milliseconds(0);
  // Started again in every case: a question or a save that raises must not leave
  // auto-save off for the rest of the session.
  auto startAgain = [&] {
    if (*alive) syncTimer(true);
  };
  try {
    bool enabled, confirmation;
    {
      // Copied in a short hold of the lock, so that the handler can read or change the settings.
      auto lock = readLock();
      enabled = enabled_;
      confirmation = confirmation_;
    }
    if (enabled && document_ != nullptr && dueAt(now_()) && document_->Status() == dsReady) {
      if (confirmation) {
        int32_t modalResult = 0;
        bool disable = enabled, confirm = confirmation;
        if (OnAutoSaveEvent) OnAutoSaveEvent(*this, modalResult, disable, confirm);
        if (!*alive) return;  // the handler closed the project
        {
          auto lock = writeLock();
          enabled_ = disable;
          confirmation_ = confirm;
        }
        if (modalResult == mv::mrYes) save();
      } else {
        save();
      }
    }
  } catch (...) {
    startAgain();
    throw;
  }
  startAgain();
}

void TAutoSave::LoadFromIni(const mv::MemIni& Ini, std::string_view Section, bool) {
  // Missing keys give 10 minutes here, not the 3 a new object starts with.
  const bool confirmation = Ini.readBool(Section, "FConfirmation", true);
  const int32_t interval = Ini.readInteger(Section, "FInterval", 10);
  const bool enabled = Ini.readBool(Section, "FEnabled", true);
  {
    auto lock = writeLock();
    confirmation_ = confirmation;
    enabled_ = enabled;
  }
  SetInterval(interval);
}

void TAutoSave::SaveToIni(mv::MemIni& Ini, std::string_view Section, bool) const {
  auto lock = readLock();
  Ini.writeBool(Section, "FConfirmation", confirmation_);
  Ini.writeInteger(Section, "FInterval", interval_);
  Ini.writeBool(Section, "FEnabled", enabled_);
}
