#pragma once
// The crash sweep of the storage tests: a workload runs once per crash point
// on the in-memory file system, behind a fault-injecting file system that
// crashes after write k, for every k up to the writes of a run without a
// crash. Each crash point starts from the same files; after the crash (and
// the power loss, when asked) the test's check reopens the storage and hands
// it to reopened() before looking at what it holds.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "storage/storage_invariants.h"
#include "storage/fault_host_file.h"
#include "storage/memory_host_file_system.h"
#include "storage/storage_context.h"

namespace mv::test {

// How the crash comes.
struct CrashMode {
  FaultInjectingHostFileSystem::AfterCrash afterCrash = FaultInjectingHostFileSystem::AfterCrash::Drop;
  // The write at the crash lands only its first tornBytes bytes (0: none).
  size_t tornBytes = 0;
  // Afterwards only what was flushed survives ...
  bool powerLoss = false;
  // ... and, with this, the last write of each file.
  bool keepLastWrite = false;
};

inline void PrintTo(const CrashMode& m, std::ostream* os) {
  *os << (m.afterCrash == FaultInjectingHostFileSystem::AfterCrash::Fail ? "writes fail" : "writes dropped");
  if (m.tornBytes) *os << ", torn after " << m.tornBytes << " bytes";
  if (m.powerLoss) *os << ", power lost";
  if (m.keepLastWrite) *os << " keeping the last write";
}

class CrashSweep {
public:
  // The workload; faults tells whether the crash has come.
  using Run = std::function<void(FaultInjectingHostFileSystem& faults)>;
  // Checks what the crash after write k left: reopens the storage, calls
  // reopened() with it, and looks at what it holds.
  using Check = std::function<void(uint64_t k)>;

  // disk: where the storage lives (SetStorageFileSystem(context, &disk)).
  explicit CrashSweep(MemoryHostFileSystem& disk) : disk(disk) {}

  MemoryHostFileSystem& disk;

  // The files as they are now are where every run starts.
  void keepBase() { base_ = disk.snapshot(); }

  // One run from the base without a crash; gives the writes it made.
  uint64_t dryRun(const Run& run) {
    disk.restore(base_);
    FaultInjectingHostFileSystem faults(disk);
    run(faults);
    return faults.writeCount();
  }

  // Crashes after write k for k = first..last, each run from the base,
  // each followed by the check. Stops at a fatal failure, or at any failure
  // with stopAtFailure.
  void sweep(const std::string& label, const CrashMode& mode, uint64_t first, uint64_t last, const Run& run,
             const Check& check, bool stopAtFailure = false) {
    for (uint64_t k = first; k <= last; ++k) {
      SCOPED_TRACE(testing::Message() << label << (label.empty() ? "" : ": ") << "crash after write " << k);
      disk.restore(base_);
      {
        FaultInjectingHostFileSystem faults(disk);
        faults.crashAfterWrites(k, mode.afterCrash, mode.tornBytes);
        run(faults);
        if (testing::Test::HasFatalFailure()) return;
        if (mode.powerLoss) {
          ASSERT_EQ(faults.losePower(mode.keepLastWrite), 0);
        }
      }
      reopens_ = 0;
      check(k);
      if (testing::Test::HasFatalFailure() || (stopAtFailure && testing::Test::HasFailure())) return;
      ASSERT_EQ(reopens_, 1) << "the check hands the reopened storage to reopened() once";
    }
  }

  // Every check calls this once, right after it opened the storage the crash
  // left (recovery has run). Checks that hold for any storage after a crash
  // belong here.
  void reopened(StorageContext& context) {
    ++reopens_;
    EXPECT_EQ(CheckStorageInvariants(context), std::vector<std::string>{});
  }

private:
  MemoryHostFileSystem::Files base_;
  int reopens_ = 0;
};

}  // namespace mv::test
