#include "export/export_files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/ansi.h"
#include "foundation/exception.h"

namespace mv {

void writeExportFile(const std::string& pathUtf8, std::string_view bytes,
                     std::unordered_set<std::string>* MadeFolders) {
  const std::filesystem::path parent = std::filesystem::path(pathUtf8).parent_path();
  if (!parent.empty() && !(MadeFolders && MadeFolders->count(parent.string()))) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec)
      throw ESystemError("Cannot create folder \"" + utf8ToAnsi(parent.string()) + "\". " + ec.message(),
                         ec.value());
    if (MadeFolders) MadeFolders->insert(parent.string());
  }
  static std::atomic<uint64_t> serial{0};
  const std::string tmp = pathUtf8 + ".mvtmp" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  auto fail = [&](int e) {
    ::unlink(tmp.c_str());
    throw ESystemError("Cannot write file \"" + utf8ToAnsi(pathUtf8) + "\". " + std::strerror(e), e);
  };
  if (fd < 0) {
    const int e = errno;
    throw ESystemError("Cannot create file \"" + utf8ToAnsi(pathUtf8) + "\". " + std::strerror(e), e);
  }
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      fail(e);
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  if (::close(fd) != 0) fail(errno);
  if (::rename(tmp.c_str(), pathUtf8.c_str()) != 0) fail(errno);
}

}  // namespace mv
