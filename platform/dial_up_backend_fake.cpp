/*
 * Plays out scripted dial results against in-memory lists of entries and connections. dial() takes
 * the next outcome, reports dialing, waits if the outcome is a hold, then settles and reports the
 * result. release() and the hang-ups reach a dial in another thread through flags guarded by
 * mutex_ and signalled on cv_. The notifications run with the mutex unlocked, so a callback may
 * call back into the backend.
 */
#include "platform/dial_up_backend_fake.h"

#include <algorithm>

namespace mv {

ScriptedDialUpBackend::ScriptedDialUpBackend(std::vector<std::string> entries)
    : entries_(std::move(entries)) {}

void ScriptedDialUpBackend::setEntries(std::vector<std::string> entries) {
  std::lock_guard lock(mutex_);
  entries_ = std::move(entries);
}

void ScriptedDialUpBackend::setActiveConnections(std::vector<std::string> connections) {
  std::lock_guard lock(mutex_);
  active_ = std::move(connections);
  // own_ must name a connection that is still in active_; otherwise a later hangUp() would act on
  // a connection this list no longer holds.
  if (own_ && std::find(active_.begin(), active_.end(), *own_) == active_.end()) own_.reset();
}

void ScriptedDialUpBackend::script(std::initializer_list<DialOutcome> outcomes) {
  std::lock_guard lock(mutex_);
  script_.insert(script_.end(), outcomes);
}

bool ScriptedDialUpBackend::waitForHold(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return holding_; });
}

void ScriptedDialUpBackend::release(DialOutcome outcome) {
  if (outcome.kind == DialOutcome::Kind::Hold) throw EDialUpError("A held dial ends with a result");
  std::lock_guard lock(mutex_);
  if (!holding_) throw EDialUpError("No dial is held");
  released_ = std::move(outcome);
  cv_.notify_all();
}

int ScriptedDialUpBackend::dialCount() const {
  std::lock_guard lock(mutex_);
  return dials_;
}

std::vector<std::string> ScriptedDialUpBackend::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<ScriptedDialUpBackend::DialParams> ScriptedDialUpBackend::storedParams(
    const std::string& entry) const {
  std::lock_guard lock(mutex_);
  auto it = params_.find(entry);
  if (it == params_.end()) return std::nullopt;
  return it->second;
}

// The caller holds mutex_, which is not recursive, so the Locked helpers must not lock it again.
void ScriptedDialUpBackend::dropOwnLocked() {
  if (!own_) return;
  std::erase(active_, *own_);
  own_.reset();
}

void ScriptedDialUpBackend::endDialLocked() {
  // Without a dial under way the hang-up leaves no mark.
  if (!inDial_) return;
  hungUpInDial_ = true;
  cv_.notify_all();
}

int ScriptedDialUpBackend::dial(const std::string& entry, const DialUpNotify& notify) {
  DialOutcome outcome = DialOutcome::fail(kResultUnscripted, kMessageUnscripted);
  {
    std::lock_guard lock(mutex_);
    ++dials_;
    calls_.push_back("dial " + entry);
    dropOwnLocked();
    if (!script_.empty()) {
      outcome = std::move(script_.front());
      script_.pop_front();
    }
    // Both flags are set before OnDialing runs, so a hang-up made inside that callback is already
    // recorded against this dial.
    inDial_ = true;
    hungUpInDial_ = false;
  }
  if (notify.OnDialing) notify.OnDialing();
  {
    std::unique_lock lock(mutex_);
    if (outcome.kind == DialOutcome::Kind::Hold) {
      holding_ = true;
      cv_.notify_all();
      // The predicate is tested before sleeping, so a hang-up during OnDialing ends the hold
      // without any wait.
      cv_.wait(lock, [&] { return released_.has_value() || hungUpInDial_; });
      holding_ = false;
      if (released_) outcome = std::move(*released_);
      // Cleared so that the next held dial does not end at once with this outcome.
      released_.reset();
    }
    // Checked last, so a hang-up wins over a scripted connect and over a release that came at the
    // same time.
    if (hungUpInDial_) outcome = DialOutcome::fail(kResultHungUp, kMessageHungUp);
    inDial_ = false;
    hungUpInDial_ = false;
    if (outcome.kind == DialOutcome::Kind::Connect) {
      // An entry already listed by setActiveConnections() is not listed twice, but it becomes this
      // backend's own connection all the same.
      if (std::find(active_.begin(), active_.end(), entry) == active_.end()) active_.push_back(entry);
      own_ = entry;
    }
  }
  if (outcome.kind == DialOutcome::Kind::Connect) {
    if (notify.OnConnected) notify.OnConnected();
    return 0;
  }
  if (notify.OnError) notify.OnError(outcome.message);
  return outcome.code;
}

std::vector<std::string> ScriptedDialUpBackend::entries() {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> ScriptedDialUpBackend::activeConnections() {
  std::lock_guard lock(mutex_);
  return active_;
}

void ScriptedDialUpBackend::hangUp() {
  std::lock_guard lock(mutex_);
  calls_.push_back("hangUp");
  dropOwnLocked();
  endDialLocked();
}

void ScriptedDialUpBackend::hangUpAll() {
  std::lock_guard lock(mutex_);
  calls_.push_back("hangUpAll");
  active_.clear();
  own_.reset();
  endDialLocked();
}

void ScriptedDialUpBackend::storeDialParams(const std::string& entry, const std::string& user,
                                            const std::string& password) {
  std::lock_guard lock(mutex_);
  calls_.push_back("store " + entry + " " + user);
  // The call is logged before this check, so a refused store still appears in calls().
  if (std::find(entries_.begin(), entries_.end(), entry) == entries_.end())
    throw EDialUpError("The phone-book entry \"" + entry + "\" does not exist");
  params_[entry] = DialParams{user, password};
}

}  // namespace mv
