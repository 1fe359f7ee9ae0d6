// The staged export's schedule, driven step by step without threads: which
// record each worker takes, how far the workers run ahead, which reports go
// out together and what the committing thread waits for.

#include "export/staging_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace mv {
namespace {

using TLimits = TStagingSchedule::TLimits;
using TRun = TStagingSchedule::TRun;

// Takes records in list order (no folders) until record I is taken.
void takeThrough(TStagingSchedule& S, int64_t I, int64_t& Taken) {
  for (; Taken <= I; ++Taken) ASSERT_EQ(S.Take(), Taken);
}

// Workers take in turn: each step of a script is a take (the record it must
// get) or the end of a record's staging.
TEST(StagingSchedule, AWorkerTakesARecordInAFolderNobodyStagesIn) {
  constexpr int64_t kTake = -1;
  struct Step {
    int64_t staged;    // kTake, or the record whose staging ends
    int64_t expected;  // what a take gets
  };
  struct Case {
    const char* what;
    std::vector<size_t> folders;
    std::vector<Step> steps;
  } cases[] = {
      {"three workers, folders of two: each its own folder",
       {1, 1, 3, 3, 5, 5},
       {{kTake, 0}, {kTake, 2}, {kTake, 4}, {0, 0}, {kTake, 1}, {2, 0}, {kTake, 3}}},
      {"a folder freed is taken up again at the first record not taken",
       {1, 1, 1, 3},
       {{kTake, 0}, {kTake, 3}, {0, 0}, {kTake, 1}}},
      {"every folder in the look-ahead busy: the first free record, sharing",
       {1, 1, 1},
       {{kTake, 0}, {kTake, 1}, {kTake, 2}}},
      {"files in no folder are taken in order beside any",
       {1, 0, 0, 1},
       {{kTake, 0}, {kTake, 1}, {kTake, 2}, {kTake, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TStagingSchedule s(c.folders, true);
    for (const Step& step : c.steps) {
      if (step.staged == kTake) {
        ASSERT_TRUE(s.MayTake());
        ASSERT_FALSE(s.AllTaken());
        EXPECT_EQ(s.Take(), step.expected);
      } else {
        s.Staged(step.staged, false);
      }
    }
  }
}

// A folder past the look-ahead is not looked at: sharing a folder is then
// cheaper than the walk.
TEST(StagingSchedule, TheLookAheadBoundsTheSearchForAFreeFolder) {
  std::vector<size_t> folders(20, 1);
  folders.push_back(3);
  TStagingSchedule s(folders, true, TLimits{128, 32, 32, 16});
  EXPECT_EQ(s.Take(), 0);
  EXPECT_EQ(s.Take(), 1);  // record 20's free folder lies past 16 records
}

// Workers stepped in turn over a list sorted by folder stage every record
// once, never two in one folder while the look-ahead holds a free one (four
// folders, three others busy), and never run
// more than the window ahead of the commits, which come in list order.
TEST(StagingSchedule, WorkersInTurnStageEveryRecordOnceInFoldersNobodyElseStagesIn) {
  std::vector<size_t> folders;
  for (size_t f = 0; f < 8; ++f) folders.insert(folders.end(), 4, 2 * f + 1);
  for (size_t k = 0; k < 24; ++k) folders.push_back(101 + 2 * k);
  for (const int workers : {1, 2, 3, 4}) {
    for (const int64_t ahead : {int64_t(4), int64_t(128)}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, window " + std::to_string(ahead));
      TStagingSchedule s(folders, false, TLimits{ahead, 2, 32, 16});
      std::vector<int64_t> held(size_t(workers), -1);  // what each worker stages
      std::vector<int> times(folders.size(), 0);
      std::vector<int64_t> committed;
      for (int round = 0; round < 1000 && int64_t(committed.size()) < s.Count(); ++round) {
        for (int64_t& w : held) {
          if (w >= 0) {
            s.Staged(w, false);
            w = -1;
          } else if (s.MayTake() && !s.AllTaken()) {
            const std::vector<size_t> busy = s.StagingFolders();
            w = s.Take();
            ++times[size_t(w)];
            EXPECT_LT(w, s.Settled() + ahead);
            // A small window may hold busy folders alone: then a worker shares one.
            if (ahead > 16) {
              EXPECT_EQ(std::count(busy.begin(), busy.end(), folders[size_t(w)]), 0) << w;
            }
          }
        }
        // The committing thread settles what is staged, in order.
        while (int64_t(committed.size()) < s.Count() && s.IsStaged(int64_t(committed.size()))) {
          committed.push_back(int64_t(committed.size()));
          s.Settle(committed.back());
        }
      }
      EXPECT_EQ(times, std::vector<int>(folders.size(), 1));
      ASSERT_EQ(int64_t(committed.size()), s.Count());
      EXPECT_TRUE(s.AllTaken());
    }
  }
}

TEST(StagingSchedule, TheWorkersWaitOnceTheWindowIsFull) {
  TStagingSchedule s(std::vector<size_t>(10, 0), true, TLimits{3, 2, 32, 16});
  int64_t taken = 0;
  takeThrough(s, 2, taken);
  EXPECT_FALSE(s.MayTake());
  for (int64_t i = 0; i < 3; ++i) s.Staged(i, false);
  EXPECT_FALSE(s.MayTake());  // staged is not committed
  EXPECT_FALSE(s.Settle(0));
  EXPECT_TRUE(s.MayTake());
  EXPECT_TRUE(s.Settle(1));  // woken each WakeEvery commits
  EXPECT_FALSE(s.Settle(2));
  EXPECT_TRUE(s.Settle(3));
}

// Which staged records' reports go to the main thread together.
TEST(StagingSchedule, ReportsGoInWholeRunsThatEndAtAFailure) {
  struct Case {
    const char* what;
    int64_t count;
    TLimits limits;
    std::string staged;  // per record: '.' not staged, 's' staged, 'f' failed
    int64_t settled;
    bool inFlight, cancelled;
    std::optional<TRun> expected;
    int64_t awaited;  // after AwaitReports when none go
  } cases[] = {
      {"nothing staged", 10, {128, 32, 4, 16}, "", 0, false, false, std::nullopt, 3},
      {"a run short of the batch waits for its last record", 10, {128, 32, 4, 16}, "sss", 0, false, false,
       std::nullopt, 3},
      {"a gap before the batch's last: the gap is awaited", 10, {128, 32, 4, 16}, "ss.s", 0, false, false,
       std::nullopt, 2},
      {"a whole batch", 10, {128, 32, 4, 16}, "sssss", 0, false, false, TRun{0, 4}, -1},
      {"the list's end", 3, {128, 32, 4, 16}, "sss", 0, false, false, TRun{0, 3}, -1},
      {"the window's end", 10, {2, 32, 4, 16}, "sss", 0, false, false, TRun{0, 2}, -1},
      {"a failure ends the run", 10, {128, 32, 4, 16}, "sfss", 0, false, false, TRun{0, 2}, -1},
      {"a batch in flight holds the next", 10, {128, 32, 4, 16}, "ssss", 0, true, false, std::nullopt, -1},
      {"nothing after a cancel", 10, {128, 32, 4, 16}, "ssss", 0, false, true, std::nullopt, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TStagingSchedule s(std::vector<size_t>(size_t(c.count), 0), true, c.limits);
    int64_t taken = 0;
    for (size_t i = 0; i < c.staged.size(); ++i) {
      takeThrough(s, int64_t(i), taken);
      if (c.staged[i] != '.') s.Staged(int64_t(i), c.staged[i] == 'f');
    }
    for (int64_t i = 0; i < c.settled; ++i) s.Settle(i);
    EXPECT_EQ(s.TakeReports(c.inFlight, c.cancelled), c.expected);
    if (!c.expected) {
      s.AwaitReports(c.inFlight);
      EXPECT_EQ(s.Awaited(), c.awaited);
    }
  }
}

// After a failed record's report no report goes out until its question was
// asked (the record settled); the runs then go on from the next record.
TEST(StagingSchedule, NoReportFollowsAFailureBeforeItIsSettled) {
  TStagingSchedule s(std::vector<size_t>(8, 0), true, TLimits{128, 32, 2, 16});
  int64_t taken = 0;
  takeThrough(s, 5, taken);
  for (int64_t i = 0; i < 6; ++i) s.Staged(i, i == 0);
  EXPECT_EQ(s.TakeReports(false, false), (TRun{0, 1}));
  EXPECT_EQ(s.TakeReports(false, false), std::nullopt);
  s.AwaitReports(false);
  EXPECT_EQ(s.Awaited(), -1);  // the question comes first
  s.Settle(0);
  EXPECT_EQ(s.TakeReports(false, false), (TRun{1, 3}));
  EXPECT_EQ(s.TakeReports(false, false), (TRun{3, 5}));
  EXPECT_EQ(s.Reported(), 5);
}

// Without reports nothing goes to the main thread; a record is committed once
// staged, and the committing thread is told when the record it awaits is.
TEST(StagingSchedule, WithoutReportsTheCommitterAwaitsEachRecord) {
  TStagingSchedule s(std::vector<size_t>(4, 0), false);
  int64_t taken = 0;
  takeThrough(s, 1, taken);
  s.Await(1);
  EXPECT_FALSE(s.Staged(0, false));
  EXPECT_TRUE(s.Staged(1, false));
  s.StopAwaiting();
  EXPECT_EQ(s.TakeReports(false, false), std::nullopt);
  EXPECT_TRUE(s.IsStaged(0));
}

}  // namespace
}  // namespace mv
