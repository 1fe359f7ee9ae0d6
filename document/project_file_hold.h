#pragma once
// A project file held open by a document: a shared flock on a small file
// named by the project file's device and inode, in ".open" of the program's
// folder in the Internet cache, for as long as the document has the file
// attached. Before a file is written over a project file (Save As), the
// writer asks whether a document holds it, in this process or another. The
// project file's own flock is the storage's and is taken by a writer only:
// a project that was opened and not yet saved holds none.

#include <sys/types.h>

#include <string>
#include <utility>

namespace mv {

class TProjectFileHold {
public:
  TProjectFileHold() = default;
  ~TProjectFileHold() { Release(); }
  TProjectFileHold(const TProjectFileHold&) = delete;
  TProjectFileHold& operator=(const TProjectFileHold&) = delete;

  // Holds FileName, letting go of what was held before; false when it could
  // not be held (no such file), and nothing is held. Where the hold's file
  // cannot be made, the file is still held in this process.
  bool Hold(const std::string& FileName) noexcept;
  // Lets go; the hold's file goes when no one else holds it.
  void Release() noexcept;
  bool Held() const { return heldHere_; }

private:
  int fd_ = -1;  // the hold's file in the cache, seen by other instances
  std::string path_;
  bool heldHere_ = false;
  std::pair<dev_t, ino_t> id_{};
};

// True when a document holds FileName (any name of the same file) open.
bool ProjectFileHeld(const std::string& FileName);

}  // namespace mv
