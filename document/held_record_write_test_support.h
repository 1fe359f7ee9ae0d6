#pragma once
// A record write held up (SetRecordWriteFault): the first write of a given
// size waits until the test lets it go, so a store stops at a chosen write
// while the test does other work.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "document/work_folder.h"

namespace mv::test {

class HeldRecordWrite {
public:
  explicit HeldRecordWrite(size_t Count) {
    SetRecordWriteFault([this, Count](size_t Written) {
      std::unique_lock lock(mutex_);
      if (Written != Count || held_) return 0;
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      return 0;
    });
  }
  // The writer must be done with it.
  ~HeldRecordWrite() {
    LetGo();
    SetRecordWriteFault(nullptr);
  }
  HeldRecordWrite(const HeldRecordWrite&) = delete;
  HeldRecordWrite& operator=(const HeldRecordWrite&) = delete;

  // Whether the write came within Timeout (a hang guard).
  bool WaitHeld(std::chrono::milliseconds Timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, Timeout, [this] { return held_; });
  }
  void LetGo() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // For LetGoOnSignal.
  void Signal() {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    changed_.notify_all();
  }
  // Lets the write go once Signal was called, or after Timeout.
  void LetGoOnSignal(std::chrono::milliseconds Timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, Timeout, [this] { return signalled_; });
    released_ = true;
    changed_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false, released_ = false, signalled_ = false;
};

}  // namespace mv::test
