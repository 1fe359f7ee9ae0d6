#pragma once
// Removes the folders a walk has emptied on a work queue of its own, beside
// the walk, in the order they are handed over (sub-folders before their
// folder). At most Bound removals wait: a walk far ahead runs the next one
// itself, or waits for one to end, before it hands over another (each
// waiting removal holds its parent folder open). Every folder handed over is
// removed, or found not empty, once the remover is gone.

#include <cstddef>
#include <string>

#include "document/work_folder_io.h"
#include "foundation/work_queue.h"

namespace mv {

class TFolderRemover {
public:
  static constexpr size_t kBound = 256;
  explicit TFolderRemover(size_t Bound = kBound) : bound_(Bound == 0 ? 1 : Bound) {}
  // Joins the queue once every removal handed over has run.
  ~TFolderRemover() = default;
  TFolderRemover(const TFolderRemover&) = delete;
  TFolderRemover& operator=(const TFolderRemover&) = delete;

  // Removes Name below Parent once it is its turn; nothing happens while
  // anything is left in it. Done here when no thread can be made.
  void Remove(SharedFolderFd Parent, std::string Name);
  // The removals handed over and not yet ended.
  size_t Pending() const { return queue_.Pending(); }

private:
  const size_t bound_;
  WorkQueue queue_{"mv-folder-rm"};
};

}  // namespace mv
