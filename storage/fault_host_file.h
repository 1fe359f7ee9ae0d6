#pragma once
// A host file system for crash tests. It passes every call to an inner file
// system and counts writes; after the k-th write the "crash" happens: later
// writes, size changes and deletes fail (or are silently dropped), and the
// write right after k can be torn (only its first bytes land). It also keeps
// what each unflushed write overwrote, so a power loss (only flushed writes
// survive) can be played back onto the files afterwards. The failure a
// crashed call returns can be chosen, and a cap on failed writes ends the
// crash, so code that would retry a failing write for ever finishes.

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "storage/host_file.h"

namespace mv {

class FaultInjectingHostFileSystem final : public HostFileSystem {
public:
  enum class AfterCrash { Fail, Drop };

  explicit FaultInjectingHostFileSystem(HostFileSystem& inner);
  ~FaultInjectingHostFileSystem() override;

  // Writes 1..k go through; write k + 1 writes only tornBytes bytes when
  // tornBytes > 0; from then on writes fail with error (EIO unless given)
  // or are dropped.
  void crashAfterWrites(uint64_t k, AfterCrash mode, size_t tornBytes = 0, int32_t error = EIO);
  // Once this many writes have failed, the crash is over: later calls go
  // through again.
  void endCrashAfterFailedWrites(uint64_t failures);
  uint64_t writeCount() const;
  // Writes refused since the crash (failed or dropped).
  uint64_t failedWriteCount() const;
  // Read n (counted from 1 over every file) fails with error; the others go
  // through.
  void failRead(uint64_t n, int32_t error);
  uint64_t readCount() const;
  bool crashed() const;

  // Puts back every byte that reached a file since that file's last flush,
  // and its size at that flush. With keepLastWrite the last write of each
  // file survives all the same, as a disk that reorders writes may leave it.
  // Call after every handle is closed.
  [[nodiscard]] int32_t losePower(bool keepLastWrite = false);

  int32_t create(const std::u16string& name, bool overwrite, bool isJournal,
                 std::unique_ptr<HostFile>& file) override;
  int32_t open(const std::u16string& name, bool& readOnly, bool isJournal,
               std::unique_ptr<HostFile>& file) override;
  int32_t remove(const std::u16string& name) override;
  bool exists(const std::u16string& name) override;

  struct State;

private:
  HostFileSystem& inner_;
  std::shared_ptr<State> state_;
};

}  // namespace mv
