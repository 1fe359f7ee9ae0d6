/*
 * Passes files through to an inner file system while one State, shared under a lock by every
 * handle, counts writes and decides when the crash has come. A write asks admitWrite first, saves
 * the bytes it will cover with remember, and then goes to the inner file; a flush forgets what was
 * saved under that name. losePower plays the saved bytes back, newest first, and restores the size
 * noted at the first change after a flush. The notes are kept by file name, so they outlive the
 * handle that made them.
 */
#include "storage/fault_host_file.h"

#include <algorithm>
#include <cerrno>

namespace mv {

struct FaultInjectingHostFileSystem::State {
  struct Undo {
    uint64_t offset;
    std::vector<uint8_t> bytes;
  };
  struct Unflushed {
    uint64_t sizeAtFlush = 0;
    std::vector<Undo> undo;
    Undo lastWrite{0, {}};  // what the last write put there
  };

  std::mutex lock;
  uint64_t writes = 0;
  uint64_t crashAfter = UINT64_MAX;
  AfterCrash mode = AfterCrash::Fail;
  size_t tornBytes = 0;
  int32_t error = EIO;
  bool isCrashed = false;
  uint64_t failedWrites = 0;
  uint64_t failureCap = UINT64_MAX;
  uint64_t reads = 0;
  uint64_t failingRead = 0;
  int32_t readError = EIO;
  std::map<std::u16string, Unflushed> unflushed;

  // Decides the fate of one write: the number of bytes that may land, or -1
  // when the crash has happened.
  int64_t admitWrite(size_t count) {
    // With a cap of 3, three writes are refused and the fourth goes through. crashAfter is lifted
    // as well, because the write count goes on from where the crash began and would start it anew.
    if (isCrashed && failedWrites >= failureCap) {
      isCrashed = false;
      crashAfter = UINT64_MAX;
    }
    if (isCrashed) return refuse();
    ++writes;
    if (writes <= crashAfter) return int64_t(count);
    isCrashed = true;
    // With k = 2 and tornBytes = 100, a third write of 512 bytes lands 100 and is not counted as
    // failed; with tornBytes = 0 it is refused and counted.
    return tornBytes > 0 ? int64_t(std::min(tornBytes, count)) : refuse();
  }
  int64_t refuse() {
    ++failedWrites;
    return -1;
  }
  int32_t crashResult() const { return mode == AfterCrash::Fail ? error : 0; }
};

namespace {

using State = FaultInjectingHostFileSystem::State;

class FaultHostFile final : public HostFile {
public:
  FaultHostFile(std::unique_ptr<HostFile> inner, std::u16string name, std::shared_ptr<State> state)
      : inner_(std::move(inner)), name_(std::move(name)), state_(std::move(state)) {}

  int32_t read(void* buffer, size_t count, uint64_t offset) override {
    {
      std::lock_guard<std::mutex> g(state_->lock);
      // The count starts at 1, so a failingRead of 0 matches no read. Reads go through during a
      // crash too.
      if (++state_->reads == state_->failingRead) return state_->readError;
    }
    return inner_->read(buffer, count, offset);
  }

  int32_t write(const void* buffer, size_t count, uint64_t offset) override {
    std::lock_guard<std::mutex> g(state_->lock);
    int64_t allowed = state_->admitWrite(count);
    if (allowed < 0) return state_->crashResult();
    // The old bytes are saved before the inner write replaces them, and the lock is held across
    // both. If saving fails, nothing is written.
    int32_t rc = remember(offset, size_t(allowed));
    if (rc == 0) {
      auto* p = static_cast<const uint8_t*>(buffer);
      state_->unflushed[name_].lastWrite = State::Undo{offset, std::vector<uint8_t>(p, p + allowed)};
      rc = inner_->write(buffer, size_t(allowed), offset);
    }
    // A torn write reports the crash although its first bytes landed. If tornBytes covers the
    // whole write, this one succeeds and the next is the first to be refused.
    if (rc == 0 && size_t(allowed) < count) rc = state_->crashResult();
    return rc;
  }

  // Works by name, so it settles the writes of every handle open under it. During a crash the
  // notes stay, even in Drop mode, where the caller is told 0.
  int32_t flush() override {
    std::lock_guard<std::mutex> g(state_->lock);
    if (state_->isCrashed) return state_->crashResult();
    // Durability is what this file system models; the real disk need not be asked.
    state_->unflushed.erase(name_);
    return 0;
  }

  int32_t getSize(uint64_t& size) override { return inner_->getSize(size); }

  int32_t setSize(uint64_t size) override {
    std::lock_guard<std::mutex> g(state_->lock);
    if (state_->isCrashed) return state_->crashResult();
    uint64_t old = 0;
    int32_t rc = inner_->getSize(old);
    // Shrinking loses the range from size to old, so that is saved. Growing loses nothing; the
    // count of 0 just gets the size noted.
    if (rc == 0 && size < old) rc = remember(size, size_t(old - size));
    else if (rc == 0) rc = remember(old, 0);
    return rc == 0 ? inner_->setSize(size) : rc;
  }

  int32_t close() override { return inner_->close(); }

private:
  // Keeps what the range held before it is overwritten (once per flush epoch
  // the size is noted too).
  int32_t remember(uint64_t offset, size_t count) {
    uint64_t size = 0;
    int32_t rc = inner_->getSize(size);
    if (rc != 0) return rc;
    auto found = state_->unflushed.find(name_);
    if (found == state_->unflushed.end()) {
      found = state_->unflushed.emplace(name_, State::Unflushed{}).first;
      found->second.sizeAtFlush = size;
    }
    // Bytes past the current end have no old content: with size 100, a write of 50 at 80 saves 20,
    // and the rest goes when losePower sets the size back to 100.
    if (offset >= size || count == 0) return 0;
    State::Undo undo{offset, std::vector<uint8_t>(size_t(std::min<uint64_t>(count, size - offset)))};
    rc = inner_->read(undo.bytes.data(), undo.bytes.size(), offset);
    if (rc == 0) found->second.undo.push_back(std::move(undo));
    return rc;
  }

  std::unique_ptr<HostFile> inner_;
  std::u16string name_;
  std::shared_ptr<State> state_;
};

}  // namespace

FaultInjectingHostFileSystem::FaultInjectingHostFileSystem(HostFileSystem& inner)
    : inner_(inner), state_(std::make_shared<State>()) {}

FaultInjectingHostFileSystem::~FaultInjectingHostFileSystem() = default;

// k is measured against all writes admitted so far, not from this call: after 10 writes, k = 12
// lets two more through.
void FaultInjectingHostFileSystem::crashAfterWrites(uint64_t k, AfterCrash mode, size_t tornBytes, int32_t error) {
  std::lock_guard<std::mutex> g(state_->lock);
  state_->crashAfter = k;
  state_->mode = mode;
  state_->tornBytes = tornBytes;
  state_->error = error;
}

void FaultInjectingHostFileSystem::endCrashAfterFailedWrites(uint64_t failures) {
  std::lock_guard<std::mutex> g(state_->lock);
  state_->failureCap = failures;
}

uint64_t FaultInjectingHostFileSystem::writeCount() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->writes;
}

uint64_t FaultInjectingHostFileSystem::failedWriteCount() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->failedWrites;
}

void FaultInjectingHostFileSystem::failRead(uint64_t n, int32_t error) {
  std::lock_guard<std::mutex> g(state_->lock);
  state_->failingRead = n;
  state_->readError = error;
}

uint64_t FaultInjectingHostFileSystem::readCount() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->reads;
}

bool FaultInjectingHostFileSystem::crashed() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->isCrashed;
}

// Works on the inner file system directly, so the crash and the counters do not touch it. A file
// that fails does not stop the others; the first failure is returned, and the notes are cleared
// either way.
int32_t FaultInjectingHostFileSystem::losePower(bool keepLastWrite) {
  std::lock_guard<std::mutex> g(state_->lock);
  int32_t result = 0;
  for (auto& [name, pending] : state_->unflushed) {
    bool readOnly = false;
    std::unique_ptr<HostFile> file;
    int32_t rc = inner_.open(name, readOnly, false, file);
    if (rc == 0 && readOnly) rc = EACCES;
    // Newest first, since writes overlap: where A was overwritten by B and then by C, the notes
    // hold A and B, and putting back B, then A, ends at A.
    for (auto it = pending.undo.rbegin(); rc == 0 && it != pending.undo.rend(); ++it)
      rc = file->write(it->bytes.data(), it->bytes.size(), it->offset);
    if (rc == 0) rc = file->setSize(pending.sizeAtFlush);
    const State::Undo& last = pending.lastWrite;
    // Comes after the size is reset, because the last write may reach past that size.
    if (rc == 0 && keepLastWrite && !last.bytes.empty()) rc = file->write(last.bytes.data(), last.bytes.size(), last.offset);
    if (rc == 0) rc = file->flush();
    if (file) {
      int32_t closed = file->close();
      if (rc == 0) rc = closed;
    }
    if (result == 0) result = rc;
  }
  state_->unflushed.clear();
  return result;
}

int32_t FaultInjectingHostFileSystem::create(const std::u16string& name, bool overwrite, bool isJournal,
                                             std::unique_ptr<HostFile>& file) {
  {
    std::lock_guard<std::mutex> g(state_->lock);
    // Fails in Drop mode too: a result of 0 would promise the caller a file.
    if (state_->isCrashed) return state_->error;
  }
  std::unique_ptr<HostFile> inner;
  int32_t rc = inner_.create(name, overwrite, isJournal, inner);
  if (rc == 0) file = std::make_unique<FaultHostFile>(std::move(inner), name, state_);
  return rc;
}

int32_t FaultInjectingHostFileSystem::open(const std::u16string& name, bool& readOnly, bool isJournal,
                                           std::unique_ptr<HostFile>& file) {
  std::unique_ptr<HostFile> inner;
  int32_t rc = inner_.open(name, readOnly, isJournal, inner);
  if (rc == 0) file = std::make_unique<FaultHostFile>(std::move(inner), name, state_);
  return rc;
}

int32_t FaultInjectingHostFileSystem::remove(const std::u16string& name) {
  {
    std::lock_guard<std::mutex> g(state_->lock);
    if (state_->isCrashed) return state_->crashResult();
  }
  return inner_.remove(name);
}

bool FaultInjectingHostFileSystem::exists(const std::u16string& name) { return inner_.exists(name); }

}  // namespace mv
