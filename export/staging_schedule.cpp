/*
 * Runs the schedule on a few indices into one record list. Take moves next_ on, Staged marks a
 * slot, TakeReports moves posted_ over marked slots, and Settle moves settled_, which opens the
 * window for both takes and reports. Nothing here locks or waits.
 */
#include "export/staging_schedule.h"

#include <algorithm>

namespace mv {

TStagingSchedule::TStagingSchedule(const std::vector<size_t>& Folders, bool Reports, TLimits Limits)
    : limits_(Limits), reports_(Reports), slots_(Folders.size()), picks_(Folders.size()) {
  for (size_t k = 0; k < Folders.size(); ++k) picks_[k].Folder = Folders[k];
}

// next_ stays at the oldest record not taken: with folders 1, 1, 3 the first two takes get 0 and
// 2, and next_ is still 1.
int64_t TStagingSchedule::Take() {
  const int64_t i = PickStagingRecord(
      picks_, next_, std::min({Count(), settled_ + limits_.Ahead, next_ + limits_.FolderLookahead}), staging_);
  TStagingSlot& pick = picks_[size_t(i)];
  pick.Taken = true;
  if (pick.Folder != 0) staging_.push_back(pick.Folder);
  while (next_ < Count() && picks_[size_t(next_)].Taken) ++next_;
  return i;
}

bool TStagingSchedule::Staged(int64_t I, bool Failed) {
  const size_t folder = picks_[size_t(I)].Folder;
  // Removes one entry, as two workers may share a folder.
  if (folder != 0) staging_.erase(std::find(staging_.begin(), staging_.end(), folder));
  slots_[size_t(I)] = TSlot{true, Failed};
  return I == awaited_;
}

TStagingSchedule::TScan TStagingSchedule::scanReports(bool InFlight) const {
  TScan scan;
  scan.Limit = std::min({Count(), posted_ + limits_.Batch, settled_ + limits_.Ahead});
  scan.End = posted_;
  if (reports_ && !InFlight && failedPosted_ < settled_)
    while (!scan.Failed && scan.End < scan.Limit && slots_[size_t(scan.End)].Staged)
      scan.Failed = slots_[size_t(scan.End++)].Failed;
  return scan;
}

std::optional<TStagingSchedule::TRun> TStagingSchedule::TakeReports(bool InFlight, bool Cancelled) {
  const TScan scan = scanReports(InFlight);
  if (Cancelled || scan.End == posted_ || (scan.End != scan.Limit && !scan.Failed)) return std::nullopt;
  const TRun run{posted_, scan.End};
  posted_ = scan.End;
  if (scan.Failed) failedPosted_ = scan.End - 1;
  return run;
}

void TStagingSchedule::AwaitReports(bool InFlight) {
  if (InFlight || failedPosted_ >= settled_) return;
  const TScan scan = scanReports(InFlight);
  // With a batch of 4 and only record 2 missing, 2 is awaited; with 2 and 3 missing it is 3, which
  // spares a wake-up at 2.
  awaited_ = slots_[size_t(scan.Limit - 1)].Staged ? scan.End : scan.Limit - 1;
}

bool TStagingSchedule::Settle(int64_t I) {
  settled_ = I + 1;
  return settled_ % limits_.WakeEvery == 0;
}

}  // namespace mv
