#pragma once
// The work folder's trash and the discarded folders beside it
// (TWorkFolder::DiscardRecords, EmptyTrash, DiscardTree, SweepDiscarded in
// work_folder_trash.cpp).

#include "foundation/work_queue.h"

namespace mv {

// The process's deleter of discarded folders (TWorkFolder::DiscardTree): one
// thread that deletes them in order. At the process's end it stops between
// two files; the rest waits for the next SweepDiscarded.
WorkQueue& DiscardedFolderDeleter();

}  // namespace mv
