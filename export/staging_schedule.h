#pragma once
// The decisions of a staged export (TNimbStorageBase::WriteRecordsStaged),
// without its threads: which record a staging worker takes, how far the
// workers run ahead of the commits, which staged records' reports go to the
// main thread together, and what the committing thread waits for. The caller
// holds one lock around every call and does the waiting and waking.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "export/staging_pick.h"

namespace mv {

class TStagingSchedule {
public:
  struct TLimits {
    // How far the workers may run ahead of the commits: what a stop throws
    // away. They are woken each WakeEvery commits: a thread woken per record
    // costs more than the record.
    int64_t Ahead = 128;
    int64_t WakeEvery = 32;
    // The reports of this many staged records go to the main thread at once
    // (fewer at the end of the list or of the window, or up to a failed one).
    int64_t Batch = 32;
    // A worker takes the first record not taken yet unless another worker is
    // staging a file in its folder: then the first within this many that lies
    // in a folder nobody stages in.
    int64_t FolderLookahead = 16;
  };
  // A run of records [Begin, End) whose reports go to the main thread.
  struct TRun {
    int64_t Begin = 0;
    int64_t End = 0;
    bool operator==(const TRun&) const = default;
  };

  // Folders: each record's folder (a hash, 0 for none). Reports: whether the
  // main thread is told of each record; without, a record is committed once
  // staged.
  TStagingSchedule(const std::vector<size_t>& Folders, bool Reports, TLimits Limits);
  TStagingSchedule(const std::vector<size_t>& Folders, bool Reports) : TStagingSchedule(Folders, Reports, TLimits{}) {}

  int64_t Count() const { return int64_t(slots_.size()); }

  // The workers. Every record is taken.
  bool AllTaken() const { return next_ >= Count(); }
  // A worker may take a record (or end): the window has room, or none is left.
  bool MayTake() const { return AllTaken() || next_ < settled_ + limits_.Ahead; }
  // Takes the record a worker stages next; only when MayTake and not AllTaken.
  int64_t Take();
  // The worker ended the staging of record I; Failed: it failed. True when
  // the committing thread waits for that record.
  bool Staged(int64_t I, bool Failed);
  // The folders staged in now, one entry a worker.
  const std::vector<size_t>& StagingFolders() const { return staging_; }

  // The committing thread.
  bool IsStaged(int64_t I) const { return slots_[size_t(I)].Staged; }
  // The next run of staged records whose reports go to the main thread, none
  // while a batch is InFlight, after a Cancel, or before the run is whole: it
  // ends at the batch's size, the window's or the list's end, or at a failed
  // record (no report follows a failure before its question). A run given
  // counts as reported.
  std::optional<TRun> TakeReports(bool InFlight, bool Cancelled);
  // Before a wait for the reports: the record whose staging lets the next
  // run go is awaited (none while a batch is InFlight or a failure's question
  // is ahead).
  void AwaitReports(bool InFlight);
  // Before a wait for record I's staging.
  void Await(int64_t I) { awaited_ = I; }
  void StopAwaiting() { awaited_ = -1; }
  int64_t Awaited() const { return awaited_; }
  // Record I is committed or given up; true when the workers are to be woken.
  bool Settle(int64_t I);
  // The records before this one are committed or given up.
  int64_t Settled() const { return settled_; }
  // The records whose reports went out.
  int64_t Reported() const { return posted_; }

private:
  struct TSlot {
    bool Staged = false;
    bool Failed = false;
  };
  struct TScan {
    int64_t Limit = 0;
    int64_t End = 0;
    bool Failed = false;
  };
  TScan scanReports(bool InFlight) const;

  const TLimits limits_;
  const bool reports_;
  std::vector<TSlot> slots_;
  std::vector<TStagingSlot> picks_;
  std::vector<size_t> staging_;  // the folders the workers stage in now
  int64_t next_ = 0;             // the first record no worker has taken
  int64_t settled_ = 0;          // the records before it are committed or given up
  int64_t awaited_ = -1;         // the record whose staging the committing thread waits for
  int64_t posted_ = 0;           // the records whose reports went out
  int64_t failedPosted_ = -1;    // the last failed record reported
};

}  // namespace mv
