#pragma once
// Per-user local (Unix-domain) stream sockets: the private folder they live in,
// connecting, whole reads and writes against a deadline, and the peer's user.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "foundation/exception.h"

namespace mv {

class ELocalSocketError : public Exception {
public:
  using Exception::Exception;
};

using SocketClock = std::chrono::steady_clock;
using SocketDeadline = SocketClock::time_point;

// Owns one file descriptor; closes it when it goes.
class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release();
  void reset(int fd = -1);

private:
  int fd_ = -1;
};

// The folder that holds this user's sockets: "<XDG_RUNTIME_DIR>/mirravane" when
// XDG_RUNTIME_DIR names an absolute folder owned by this user, else
// "/tmp/mirravane-<uid>". Only computes the name.
std::string localSocketFolderPath();
// Same choice with the inputs given (runtimeDir may be empty).
std::string localSocketFolderPathFor(const std::string& runtimeDir, const std::string& tmpBase);

// Where the socket file `name` goes: in localSocketFolderPath(), or in the
// "/tmp" folder of the fallback when that path would be too long for a socket.
std::string localSocketPath(const std::string& name);

// Makes sure `folder` exists as a folder of this user that nobody else can
// enter (created 0700; group and other bits removed). Throws when it is a
// symbolic link, not a folder, or belongs to another user.
void ensurePrivateFolder(const std::string& folder);

// Longest socket path the system accepts.
size_t maxLocalSocketPath();

// Connects to the socket at `path`. An invalid UniqueFd when nothing listens
// there (no such file, refused, or a stale file). Throws on other errors and
// when the deadline passes first.
UniqueFd connectLocalSocket(const std::string& path, SocketDeadline deadline);

// Binds and listens at `path` (the file made 0600). Non-blocking, close-on-exec.
UniqueFd listenLocalSocket(const std::string& path, int backlog);

// The effective user id of the process at the other end.
uid_t localSocketPeerUid(int fd);
bool localSocketPeerIsThisUser(int fd);

// Writes all of data; throws on error, on a closed peer and at the deadline.
void writeAllLocal(int fd, const void* data, size_t size, SocketDeadline deadline);
// Reads exactly size bytes unless the peer closes first; returns the count
// read. Throws on error and at the deadline.
size_t readFullLocal(int fd, void* data, size_t size, SocketDeadline deadline);

}  // namespace mv
