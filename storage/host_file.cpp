#include "storage/host_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <map>
#include <new>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "foundation/ansi.h"

namespace mv {

namespace {

// A short transfer without errno still must not read as success.
int32_t lastError() { return errno != 0 ? errno : EIO; }

// Reads and writes of whole ranges, looping over short transfers.
int32_t readFully(int fd, uint8_t* p, size_t count, uint64_t offset) {
  while (count > 0) {
    errno = 0;
    ssize_t n = ::pread(fd, p, count, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastError();
    if (n == 0) return ENODATA;
    p += n;
    offset += uint64_t(n);
    count -= size_t(n);
  }
  return 0;
}

// Writes the buffers one after the other from offset on.
int32_t writeFully(int fd, std::vector<iovec>& parts, uint64_t offset) {
  size_t first = 0;
  while (first < parts.size()) {
    const int count = int(std::min<size_t>(parts.size() - first, IOV_MAX));
    errno = 0;
    ssize_t n = ::pwritev(fd, parts.data() + first, count, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return lastError();
    offset += uint64_t(n);
    for (size_t done = size_t(n); done > 0 && first < parts.size();) {
      iovec& v = parts[first];
      const size_t step = std::min(done, v.iov_len);
      v.iov_base = static_cast<uint8_t*>(v.iov_base) + step;
      v.iov_len -= step;
      done -= step;
      if (v.iov_len == 0) ++first;
    }
  }
  return 0;
}

class PosixHostFile final : public HostFile {
public:
  explicit PosixHostFile(int fd) : fd_(fd) {}
  ~PosixHostFile() override { close(); }

  int32_t read(void* buffer, size_t count, uint64_t offset) override {
    std::lock_guard<std::mutex> g(lock_);
    return readLocked(static_cast<uint8_t*>(buffer), count, offset);
  }

  int32_t readLocked(uint8_t* p, size_t count, uint64_t offset) {
    int32_t rc = readHere(p, count, offset);
    // Past the end of the file there may be a gap up to a held write.
    if (rc == ENODATA && !pending_.empty()) {
      if (int32_t drained = drain()) return drained;
      rc = readHere(p, count, offset);
    }
    return rc;
  }

  bool sharesReads() const override { return true; }

  // Straight from the file, past the read-ahead and without its lock; a
  // held write is read as read() reads it.
  int32_t readShared(void* buffer, size_t count, uint64_t offset) override {
    std::shared_lock<std::shared_mutex> open(closing_);
    // fd_ changes only under closing_ held alone. Without held writes the
    // read takes no other lock: a reader inside lock_ (a read-ahead's read)
    // does not hold this one up.
    if (fd_ < 0) return EBADF;
    if (holding_.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> g(lock_);
      if (!pending_.empty()) return readLocked(static_cast<uint8_t*>(buffer), count, offset);
    }
    return readFully(fd_, static_cast<uint8_t*>(buffer), count, offset);
  }

  int32_t readAheadOrShared(void* buffer, size_t count, uint64_t offset) override {
    {
      std::unique_lock<std::mutex> g(lock_, std::try_to_lock);
      if (g.owns_lock()) return readLocked(static_cast<uint8_t*>(buffer), count, offset);
    }
    return readShared(buffer, count, offset);
  }

  int32_t readHere(uint8_t* p, size_t count, uint64_t offset) {
    if (const uint8_t* held = heldBytes(offset, count)) {
      std::memcpy(p, held, count);
      return 0;
    }
    if (int32_t rc = drainOverlapping(offset, count)) return rc;
    const bool sequential = offset == lastReadEnd_;
    lastReadEnd_ = offset + count;
    if (count > 0 && offset >= windowStart_ && offset + count <= windowStart_ + window_.size()) {
      std::memcpy(p, window_.data() + (offset - windowStart_), count);
      return 0;
    }
    if (count > 0 && offset >= nearStart_ && offset + count <= nearStart_ + nearSize_) {
      std::memcpy(p, near_.data() + (offset - nearStart_), count);
      return 0;
    }
    run_ = sequential ? run_ + 1 : 0;
    if (run_ < 2 && count > 0 && count <= near_.size() / 2) {
      ahead_ = 0;
      return readNear(p, count, offset);
    }
    if (run_ < 2 || count >= kMaxWindow) {
      ahead_ = 0;
      return readFully(fd_, p, count, offset);
    }
    // A run of reads, each going on where the last one ended: read ahead,
    // twice as far each time the window runs out (a single step in order
    // may be chance).
    ahead_ = std::clamp<size_t>(ahead_ * 2, kMinWindow, kMaxWindow);
    size_t want = std::max(ahead_, count);
    // The window stops short of held writes (they may still change).
    auto next = pending_.lower_bound(offset + count);
    if (next != pending_.end() && next->first < offset + want) want = size_t(next->first - offset);
    window_.resize(want);
    size_t got = 0;
    while (got < want) {
      errno = 0;
      ssize_t n = ::pread(fd_, window_.data() + got, want - got, off_t(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        window_.clear();
        return lastError();
      }
      if (n == 0) break;
      got += size_t(n);
    }
    window_.resize(got);
    windowStart_ = offset;
    if (got < count) return ENODATA;
    std::memcpy(p, window_.data(), count);
    return 0;
  }

  // A lone small read takes as much again after it, kept apart from the
  // read-ahead window: an object's first page is often followed by its next.
  int32_t readNear(uint8_t* p, size_t count, uint64_t offset) {
    size_t want = count * 2;
    // Held writes may still change: the read stops short of them.
    auto next = pending_.lower_bound(offset + count);
    if (next != pending_.end() && next->first < offset + want) want = size_t(next->first - offset);
    nearSize_ = 0;
    size_t got = 0;
    while (got < want) {
      errno = 0;
      ssize_t n = ::pread(fd_, near_.data() + got, want - got, off_t(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return lastError();
      if (n == 0) break;
      got += size_t(n);
    }
    if (got < count) return ENODATA;
    nearStart_ = offset;
    nearSize_ = got;
    std::memcpy(p, near_.data(), count);
    return 0;
  }

  int32_t write(const void* buffer, size_t count, uint64_t offset) override {
    std::lock_guard<std::mutex> g(lock_);
    auto* p = static_cast<const uint8_t*>(buffer);
    updateWindow(p, count, offset);
    if (batchDepth_ == 0 || count == 0) {
      std::vector<iovec> parts{iovec{const_cast<uint8_t*>(p), count}};
      return writeFully(fd_, parts, offset);
    }
    // A write that falls within a held one changes it (a page written after
    // the growth that made it goes out once); a held write that this one
    // partly covers goes out first.
    if (uint8_t* held = heldBytes(offset, count)) {
      std::memcpy(held, p, count);
      return 0;
    }
    if (overlapsPending(offset, count)) {
      if (int32_t rc = drain()) return rc;
    }
    pending_[offset].assign(p, p + count);
    pendingBytes_ += count;
    holding_.store(true, std::memory_order_release);
    return pendingBytes_ > kMaxPending ? drain() : 0;
  }

  int32_t flush() override {
    std::lock_guard<std::mutex> g(lock_);
    if (int32_t rc = drain()) return rc;
    return ::fdatasync(fd_) == 0 ? 0 : lastError();
  }

  int32_t getSize(uint64_t& size) override {
    std::lock_guard<std::mutex> g(lock_);
    size = 0;
    if (int32_t rc = drain()) return rc;
    struct stat st;
    if (::fstat(fd_, &st) != 0) return lastError();
    size = uint64_t(st.st_size);
    return 0;
  }

  int32_t setSize(uint64_t size) override {
    std::lock_guard<std::mutex> g(lock_);
    if (int32_t rc = drain()) return rc;
    window_.clear();
    nearSize_ = 0;
    return ::ftruncate(fd_, off_t(size)) == 0 ? 0 : lastError();
  }

  int32_t close() override {
    std::unique_lock<std::shared_mutex> reads(closing_);
    std::lock_guard<std::mutex> g(lock_);
    if (fd_ < 0) return 0;
    int32_t rc = drain();
    window_.clear();
    nearSize_ = 0;
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && rc == 0) rc = lastError();
    return rc;
  }

  void beginWriteBatch() override {
    std::lock_guard<std::mutex> g(lock_);
    ++batchDepth_;
    auto holder = thisHolder();
    if (holder != holders_.end()) ++holder->second;
    else holders_.emplace_back(std::this_thread::get_id(), 1);
  }

  // A thread's last end passes its held writes on even while another thread
  // still batches, so each caller learns the fate of its own writes.
  int32_t endWriteBatch() override {
    std::lock_guard<std::mutex> g(lock_);
    if (batchDepth_ == 0) return failed_;
    --batchDepth_;
    auto holder = thisHolder();
    if (holder != holders_.end() && --holder->second > 0) return 0;
    if (holder != holders_.end()) holders_.erase(holder);
    return drain();
  }

private:
  static constexpr size_t kMinWindow = 16 * 1024;
  static constexpr size_t kMaxWindow = 256 * 1024;
  static constexpr size_t kMaxPending = 4 * 1024 * 1024;

  // This thread's entry among the batching threads, or end.
  std::vector<std::pair<std::thread::id, int>>::iterator thisHolder() {
    const std::thread::id self = std::this_thread::get_id();
    return std::find_if(holders_.begin(), holders_.end(), [&](const auto& h) { return h.first == self; });
  }

  bool overlapsPending(uint64_t offset, size_t count) const {
    if (pending_.empty()) return false;
    auto it = pending_.lower_bound(offset);
    if (it != pending_.end() && it->first < offset + count) return true;
    if (it == pending_.begin()) return false;
    --it;
    return it->first + it->second.size() > offset;
  }

  // The held bytes at [offset, offset + count) when one held write has them all.
  uint8_t* heldBytes(uint64_t offset, size_t count) {
    if (pending_.empty() || count == 0) return nullptr;
    auto it = pending_.upper_bound(offset);
    if (it == pending_.begin()) return nullptr;
    --it;
    if (offset + count > it->first + it->second.size()) return nullptr;
    return it->second.data() + (offset - it->first);
  }

  int32_t drainOverlapping(uint64_t offset, size_t count) {
    return overlapsPending(offset, std::max<size_t>(count, 1)) ? drain() : 0;
  }

  // Passes the held writes on, adjacent ones as one write.
  int32_t drain() {
    int32_t result = 0;
    std::vector<iovec> parts;
    auto it = pending_.begin();
    while (it != pending_.end()) {
      const uint64_t start = it->first;
      uint64_t end = start;
      parts.clear();
      for (; it != pending_.end() && it->first == end; ++it) {
        parts.push_back(iovec{it->second.data(), it->second.size()});
        end += it->second.size();
      }
      int32_t rc = writeFully(fd_, parts, start);
      if (result == 0) result = rc;
    }
    pending_.clear();
    pendingBytes_ = 0;
    holding_.store(false, std::memory_order_release);
    // Held writes that failed are gone: every later drain reports it.
    if (failed_ == 0) failed_ = result;
    return failed_;
  }

  // Keeps the read-ahead window the same as the file.
  void updateWindow(const uint8_t* p, size_t count, uint64_t offset) {
    auto update = [&](uint8_t* window, uint64_t start, size_t size) {
      const uint64_t end = start + size;
      if (size == 0 || offset >= end || offset + count <= start) return;
      const uint64_t from = std::max<uint64_t>(offset, start), to = std::min<uint64_t>(offset + count, end);
      std::memcpy(window + (from - start), p + (from - offset), size_t(to - from));
    };
    update(window_.data(), windowStart_, window_.size());
    update(near_.data(), nearStart_, nearSize_);
  }

  // Shared by the reads past lock_, taken alone by close: fd_ stays open under them.
  std::shared_mutex closing_;
  std::mutex lock_;
  int fd_;
  std::vector<uint8_t> window_;
  uint64_t windowStart_ = 0;
  std::array<uint8_t, 8192> near_;  // the last lone small read and what follows it
  uint64_t nearStart_ = 0;
  size_t nearSize_ = 0;
  uint64_t lastReadEnd_ = UINT64_MAX;
  size_t ahead_ = 0;
  uint32_t run_ = 0;
  int batchDepth_ = 0;
  std::vector<std::pair<std::thread::id, int>> holders_;  // batching threads, nesting depth
  int32_t failed_ = 0;
  std::map<uint64_t, std::vector<uint8_t>> pending_;
  size_t pendingBytes_ = 0;
  // Whether pending_ holds writes, read by readShared without lock_.
  std::atomic<bool> holding_{false};
};

std::string pathOf(const std::u16string& name) { return utf16ToUtf8(name); }

// Writers hold an exclusive lock: a second writer is refused, readers may come.
int32_t lockForWriting(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return lastError();
  return 0;
}

// The file of an open descriptor; without memory for it the descriptor (and
// its lock) is given back.
int32_t adopt(int fd, std::unique_ptr<HostFile>& file) {
  file.reset(new (std::nothrow) PosixHostFile(fd));
  if (file) return 0;
  ::close(fd);
  return ENOMEM;
}

class PosixHostFileSystem final : public HostFileSystem {
public:
  int32_t create(const std::u16string& name, bool overwrite, bool /*isJournal*/,
                 std::unique_ptr<HostFile>& file) override {
    file.reset();
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | (overwrite ? 0 : O_EXCL);
    int fd = ::open(pathOf(name).c_str(), flags, 0666);
    if (fd < 0) return lastError();
    int32_t rc = lockForWriting(fd);
    // Emptied only once the lock is held, so a file in use is never cut.
    if (rc == 0 && overwrite && ::ftruncate(fd, 0) != 0) rc = lastError();
    if (rc != 0) {
      ::close(fd);
      return rc;
    }
    return adopt(fd, file);
  }

  int32_t open(const std::u16string& name, bool& readOnly, bool /*isJournal*/,
               std::unique_ptr<HostFile>& file) override {
    file.reset();
    std::string path = pathOf(name);
    if (!readOnly) {
      int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd >= 0 && lockForWriting(fd) == 0) return adopt(fd, file);
      if (fd >= 0) ::close(fd);
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return lastError();
    readOnly = true;
    return adopt(fd, file);
  }

  int32_t remove(const std::u16string& name) override {
    return ::unlink(pathOf(name).c_str()) == 0 ? 0 : lastError();
  }

  bool exists(const std::u16string& name) override {
    struct stat st;
    return ::lstat(pathOf(name).c_str(), &st) == 0;
  }
};

}  // namespace

HostFileSystem& posixHostFileSystem() {
  static PosixHostFileSystem fs;
  return fs;
}

bool VaultHostFileExists(const std::u16string& name) { return posixHostFileSystem().exists(name); }

}  // namespace mv
