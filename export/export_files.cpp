/*
 * Puts exported bytes on disk so that a target name shows either its earlier content or the
 * complete new file. Bytes go to a uniquely named sibling that is closed and then renamed over the
 * target, or, when staging finds the target name free, straight under that name. Staging hands
 * back a token that must later go to commit or discard, since the token alone tells which of the
 * two happened. Parent folders are created on the way, with an optional shared, locked record
 * sparing repeated work. Failures surface as ESystemError after the partly written file is
 * removed.
 */
#include "export/export_files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/ansi.h"
#include "foundation/exception.h"
#include "foundation/system_helpers.h"

namespace mv {

bool ExportFolders::has(std::string_view Folder) const {
  std::lock_guard<std::mutex> guard(lock_);
  return made_.find(Folder) != made_.end();
}

// Adding a folder twice is harmless. Two threads may both miss in has(), both create the folder
// and both add it, because the lock covers single calls, not the sequence.
void ExportFolders::add(std::string_view Folder) {
  std::lock_guard<std::mutex> guard(lock_);
  made_.emplace(Folder);
}

void ExportFolders::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  made_.clear();
}

namespace {

// The process id separates processes and the atomic counter separates threads and calls:
// "/out/a.txt" in process 412 first gives "/out/a.txt.mvtmp412-1". Staying in the target's folder
// keeps the later rename within one directory.
std::string tempNameFor(const std::string& pathUtf8) {
  static const std::string pid = std::to_string(::getpid());
  static std::atomic<uint64_t> serial{0};
  return pathUtf8 + ".mvtmp" + pid + "-" + std::to_string(++serial);
}

}  // namespace

namespace {

void makeParentFolder(const std::string& pathUtf8, ExportFolders* MadeFolders) {
  const size_t slash = pathUtf8.rfind('/');
  const std::string_view parent =
      slash == std::string::npos || slash == 0 ? std::string_view() : std::string_view(pathUtf8).substr(0, slash);
  // The parent is empty for a bare file name or a file directly under "/", where nothing needs
  // making. A remembered folder is not checked on disk again, so one removed meanwhile makes the
  // later open fail.
  if (parent.empty() || (MadeFolders && MadeFolders->has(parent))) return;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(parent), ec);
  if (ec) throw ESystemError("Cannot create folder \"" + utf8ToAnsi(parent) + "\". " + ec.message(), ec.value());
  if (MadeFolders) MadeFolders->add(parent);
}

// Makes the file made (it must not exist) and writes bytes into it; false,
// with nothing made, when the name is taken. Any other failure throws, with
// the file removed; errors name shown. Made, when given: the new file's device
// and inode.
bool writeNewFile(const std::string& made, const std::string& shown, std::string_view bytes,
                  struct stat* Made = nullptr) {
  // O_EXCL makes the existence test and the creation one step, so an existing file is never opened
  // or truncated here.
  const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int e = errno;
    if (e == EEXIST) return false;
    throw ESystemError("Cannot create file \"" + utf8ToAnsi(shown) + "\". " + std::strerror(e), e);
  }
  // Does not return. Callers close fd first and pass errno by value, since unlink and close may
  // overwrite it.
  auto fail = [&](int e) {
    ::unlink(made.c_str());
    throw ESystemError("Cannot write file \"" + utf8ToAnsi(shown) + "\". " + std::strerror(e), e);
  };
  const char* p = bytes.data();
  size_t left = bytes.size();
  // write may take fewer bytes than asked, so the loop advances by what was accepted; an
  // interrupted call is simply repeated.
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
  // Asked through the open descriptor, so the identity is that of the file just written, even if
  // the name has changed hands.
  if (Made && ::fstat(fd, Made) != 0) {
    const int e = errno;
    ::close(fd);
    fail(e);
  }
  if (::close(fd) != 0) fail(errno);
  return true;
}

std::string writeTemp(const std::string& pathUtf8, std::string_view bytes) {
  const std::string tmp = tempNameFor(pathUtf8);
  if (!writeNewFile(tmp, pathUtf8, bytes))
    throw ESystemError("Cannot create file \"" + utf8ToAnsi(pathUtf8) + "\". " + std::strerror(EEXIST), EEXIST);
  return tmp;
}

// A staged file written under its own name begins with this byte (never in a
// path), then "device:inode", the byte again and the path.
constexpr char kInPlace = '\0';

}  // namespace

std::string writeExportTemp(const std::string& pathUtf8, std::string_view bytes, ExportFolders* MadeFolders) {
  makeParentFolder(pathUtf8, MadeFolders);
  return writeTemp(pathUtf8, bytes);
}

std::string stageExportFile(const std::string& pathUtf8, std::string_view bytes, ExportFolders* MadeFolders) {
  makeParentFolder(pathUtf8, MadeFolders);
  struct stat made {};
  if (!writeNewFile(pathUtf8, pathUtf8, bytes, &made)) return writeTemp(pathUtf8, bytes);
  // For device 2049 and inode 77 the token is NUL, "2049:77", NUL, "/out/a.txt". It contains NUL
  // bytes, so it must be kept as a std::string and not passed through c_str().
  return std::string(1, kInPlace) + std::to_string(uint64_t(made.st_dev)) + ':' + std::to_string(uint64_t(made.st_ino)) +
         kInPlace + pathUtf8;
}

void commitStagedExportFile(const std::string& token, const std::string& pathUtf8) {
  // The bytes already stand under the final name, so there is nothing to rename.
  if (!token.empty() && token[0] == kInPlace) return;
  commitExportFile(token, pathUtf8);
}

void discardStagedExportFile(const std::string& token) {
  if (token.empty()) return;
  if (token[0] != kInPlace) {
    ::unlink(token.c_str());
    return;
  }
  // The search starts at 1 to skip the leading mark. With "2049:77" the second mark is at 8, so
  // the id is the 7 characters from 1 and the path starts at 9.
  const size_t end = token.find(kInPlace, 1);
  if (end == std::string::npos) return;
  const std::string id = token.substr(1, end - 1);
  const std::string path = token.substr(end + 1);
  // Only the file this stage made: another record's settled file may have
  // taken the name since.
  struct stat now {};
  // lstat does not follow links, so a symbolic link now holding the name is compared by its own
  // inode, not its target's.
  if (::lstat(path.c_str(), &now) != 0) return;
  if (std::to_string(uint64_t(now.st_dev)) + ':' + std::to_string(uint64_t(now.st_ino)) == id) ::unlink(path.c_str());
}

void commitExportFile(const std::string& tempUtf8, const std::string& pathUtf8) {
  if (::rename(tempUtf8.c_str(), pathUtf8.c_str()) == 0) return;
  const int e = errno;
  ::unlink(tempUtf8.c_str());
  throw ESystemError("Cannot write file \"" + utf8ToAnsi(pathUtf8) + "\". " + std::strerror(e), e);
}

void writeExportFile(const std::string& pathUtf8, std::string_view bytes, ExportFolders* MadeFolders) {
  commitExportFile(writeExportTemp(pathUtf8, bytes, MadeFolders), pathUtf8);
}

namespace {

[[noreturn]] void fileError(const std::string& what, const std::string& path, int e) {
  throw ESystemError(what + " \"" + utf8ToAnsi(path) + "\". " + std::strerror(e), e);
}

}  // namespace

void copyExportFile(const std::string& fromUtf8, const std::string& toUtf8, unsigned Mode) {
  const int in = ::open(fromUtf8.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fileError("Cannot open file", fromUtf8, errno);
  const std::string tmp = tempNameFor(toUtf8);
  // The copy is accessible to its owner alone while being filled; the requested mode is applied
  // once the content is complete.
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    fileError("Cannot create file", toUtf8, e);
  }
  // outOpen is false once close(out) has been tried: a second close could hit a descriptor number
  // another thread has since been given.
  auto fail = [&](int e, bool outOpen) {
    ::close(in);
    if (outOpen) ::close(out);
    ::unlink(tmp.c_str());
    fileError("Cannot write file", toUtf8, e);
  };
  char buf[1 << 16];
  for (;;) {
    const ssize_t r = ::read(in, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      fail(errno, true);
    }
    if (r == 0) break;
    for (ssize_t done = 0; done < r;) {
      const ssize_t w = ::write(out, buf + done, static_cast<size_t>(r - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        fail(errno, true);
      }
      done += w;
    }
  }
  // The mode is set as asked, whatever the umask.
  if (::fchmod(out, static_cast<mode_t>(Mode)) != 0) fail(errno, true);
  // Closed before the rename because close can still report a write error, and the target must not
  // be replaced then.
  if (::close(out) != 0) fail(errno, false);
  ::close(in);
  if (::rename(tmp.c_str(), toUtf8.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    fileError("Cannot write file", toUtf8, e);
  }
}

std::string makeExportTempFolder(const std::string& Ending) {
  std::string base;
  GetSpecialFolder(sfkInternetCache, base);
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  if (ec) throw ESystemError("Cannot create folder \"" + utf8ToAnsi(base) + "\". " + ec.message(), ec.value());
  // One generator serves all threads, and drawing changes its state, hence the lock around the
  // draw only and not around mkdir.
  static std::mt19937 random{std::random_device{}()};
  static std::mutex lock;
  std::uniform_int_distribution<int> draw(0, 999999);
  for (int tries = 0;; ++tries) {
    int n;
    {
      std::lock_guard<std::mutex> guard(lock);
      n = draw(random);
    }
    const std::string folder = base + "/temp" + std::to_string(n) + Ending;
    if (::mkdir(folder.c_str(), 0700) == 0) return folder + "/";
    // A taken name is drawn again; anything else is an error.
    if (errno != EEXIST || tries >= 1000) fileError("Cannot create folder", folder, errno);
  }
}

}  // namespace mv
