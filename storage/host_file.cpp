#include "storage/host_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/ansi.h"

namespace mv {

namespace {

// A short transfer without errno still must not read as success.
int32_t lastError() { return errno != 0 ? errno : EIO; }

class PosixHostFile final : public HostFile {
public:
  explicit PosixHostFile(int fd) : fd_(fd) {}
  ~PosixHostFile() override { close(); }

  int32_t read(void* buffer, size_t count, uint64_t offset) override {
    auto* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
      errno = 0;
      ssize_t n = ::pread(fd_, p, count, off_t(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return lastError();
      if (n == 0) return ENODATA;
      p += n;
      offset += uint64_t(n);
      count -= size_t(n);
    }
    return 0;
  }

  int32_t write(const void* buffer, size_t count, uint64_t offset) override {
    auto* p = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
      errno = 0;
      ssize_t n = ::pwrite(fd_, p, count, off_t(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return lastError();
      p += n;
      offset += uint64_t(n);
      count -= size_t(n);
    }
    return 0;
  }

  int32_t flush() override { return ::fdatasync(fd_) == 0 ? 0 : lastError(); }

  int32_t getSize(uint64_t& size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
      size = 0;
      return lastError();
    }
    size = uint64_t(st.st_size);
    return 0;
  }

  int32_t setSize(uint64_t size) override { return ::ftruncate(fd_, off_t(size)) == 0 ? 0 : lastError(); }

  int32_t close() override {
    if (fd_ < 0) return 0;
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : lastError();
  }

private:
  int fd_;
};

std::string pathOf(const std::u16string& name) { return utf16ToUtf8(name); }

// Writers hold an exclusive lock: a second writer is refused, readers may come.
int32_t lockForWriting(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return lastError();
  return 0;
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
    file = std::make_unique<PosixHostFile>(fd);
    return 0;
  }

  int32_t open(const std::u16string& name, bool& readOnly, bool /*isJournal*/,
               std::unique_ptr<HostFile>& file) override {
    file.reset();
    std::string path = pathOf(name);
    if (!readOnly) {
      int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd >= 0 && lockForWriting(fd) == 0) {
        file = std::make_unique<PosixHostFile>(fd);
        return 0;
      }
      if (fd >= 0) ::close(fd);
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return lastError();
    readOnly = true;
    file = std::make_unique<PosixHostFile>(fd);
    return 0;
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
