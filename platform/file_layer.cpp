/*
 * Carries out the settings-file operations with POSIX calls and turns their failures into
 * ESystemError through throwFileError. A missing file is reported as an empty optional by read and
 * status, while other errors throw. Stamps are built in one place from stat data, so those from
 * read, status and write can be compared with each other.
 */
#include "platform/file_layer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/ansi.h"
#include "foundation/mem_ini.h"

namespace mv {
namespace {

// Seconds and nanoseconds are joined into one count: 2 s and 5 ns give 2000000005.
FileStamp stampOf(const struct stat& st) {
  return FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                   static_cast<int64_t>(st.st_size),
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

class SystemFileLayer : public FileLayer {
public:
  std::optional<FileContent> read(const std::string& path) override {
    // Non-blocking, so that a FIFO in the file's place cannot stall the start.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      if (errno == ENOENT) return std::nullopt;
      throwFileError("read file", path, errno);
    }
    // Closes the descriptor on each way out below, the throwing ones included.
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throwFileError("read file", path, errno);
    // Opening a folder read-only succeeds, so it has to be refused here.
    if (S_ISDIR(st.st_mode)) throwFileError("read file", path, EISDIR);
    if (!S_ISREG(st.st_mode)) throwFileError("read file", path, EINVAL);
    if (st.st_size > kMaxSettingsFileSize) throwFileError("read file", path, EFBIG);
    FileContent content{std::string(), stampOf(st)};
    content.bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (true) {
      // A full buffer must grow before the next read, because a read of zero bytes returns 0 and
      // would look like the end of the file. A 10-byte file is read in full, the buffer grows to
      // 4106, the next read returns 0, and the content is cut back to 10.
      if (got == content.bytes.size()) {
        // The file grew since fstat: read on up to the cap.
        if (static_cast<int64_t>(got) > kMaxSettingsFileSize) throwFileError("read file", path, EFBIG);
        content.bytes.resize(got + 4096);
      }
      const ssize_t n = ::read(fd, content.bytes.data() + got, content.bytes.size() - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        throwFileError("read file", path, errno);
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    content.bytes.resize(got);
    return content;
  }

  std::optional<FileStatus> status(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return std::nullopt;
      throwFileError("read file", path, errno);
    }
    return FileStatus{stampOf(st), static_cast<unsigned>(st.st_mode & 07777)};
  }

  FileStamp write(const std::string& path, std::string_view bytes, unsigned mode) override {
    writeFileAtomic(path, bytes, mode);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throwFileError("write file", path, errno);
    return stampOf(st);
  }

  void makeFolder(const std::string& path) override {
    size_t pos = 0;
    while (pos < path.size()) {
      // Takes one more level each round: "/a/b" gives "/a" and then "/a/b". Searching from pos + 1
      // steps over the slash that ended the previous level.
      size_t next = path.find('/', pos + 1);
      if (next == std::string::npos) next = path.size();
      const std::string level = path.substr(0, next);
      pos = next;
      if (level.empty() || level == "/") continue;
      struct stat st {};
      // If stat fails, mkdir decides. EEXIST is accepted there, since another process may have
      // made the level in between.
      if (::stat(level.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) throwFileError("create the folder", level, ENOTDIR);
      } else if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
        throwFileError("create the folder", level, errno);
      }
    }
  }
};

}  // namespace

FileLayer& systemFileLayer() {
  static SystemFileLayer layer;
  return layer;
}

// Callers pass errno as an argument, so its value is taken before the string work here can change
// it.
void throwFileError(std::string_view what, const std::string& path, int error) {
  throw ESystemError("Cannot " + std::string(what) + " \"" + utf8ToAnsi(path) + "\". " + std::strerror(error),
                     error);
}

}  // namespace mv
