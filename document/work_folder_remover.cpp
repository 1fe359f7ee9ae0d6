#include "document/work_folder_remover.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>
#include <utility>

namespace mv {

void TFolderRemover::Remove(SharedFolderFd Parent, std::string Name) {
  const auto remove = [parent = std::move(Parent), name = std::move(Name)] {
    (void)unlinkat(parent->fd, name.c_str(), AT_REMOVEDIR);
  };
  try {
    // The walk is the one poster: what it sees pending only shrinks.
    while (queue_.Pending() >= bound_) {
      if (!queue_.RunNextHere()) (void)queue_.WaitPending(bound_ - 1);
    }
    if (queue_.Post(remove)) return;
  } catch (const std::system_error&) {
    // No thread to spare: nothing was queued before, so the order holds.
  }
  remove();
}

}  // namespace mv
