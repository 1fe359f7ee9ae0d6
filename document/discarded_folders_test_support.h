#pragma once
// Holds the deleter of discarded folders while a test looks at what it has
// not deleted yet.

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "document/work_folder_trash.h"

namespace mv::test {

class DiscardedFoldersHeld {
public:
  DiscardedFoldersHeld() {
    DiscardedFolderDeleter().Post([gate = gate_.get_future().share()] { gate.wait(); });
  }
  ~DiscardedFoldersHeld() { Release(); }
  DiscardedFoldersHeld(const DiscardedFoldersHeld&) = delete;
  DiscardedFoldersHeld& operator=(const DiscardedFoldersHeld&) = delete;
  void Release() {
    if (released_) return;
    released_ = true;
    gate_.set_value();
  }

private:
  std::promise<void> gate_;
  bool released_ = false;
};

// Waits until the deleter has deleted what was discarded so far (a hang
// guard).
inline bool discardedFoldersDeleted() {
  return DiscardedFolderDeleter().WaitPending(0, std::chrono::seconds(60)) == WorkWake::Done;
}

// The entries of a folder; none when it is missing.
inline size_t entriesIn(const std::string& Folder) {
  std::error_code ec;
  size_t n = 0;
  for (std::filesystem::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

}  // namespace mv::test
