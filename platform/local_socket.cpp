/*
 * Sets up Unix-domain stream connections and moves whole buffers over them. Both ends can get the
 * same path from localSocketPath(), and its folder must exist before listenLocalSocket() binds
 * there, which ensurePrivateFolder() sees to. Sockets are made non-blocking, and when a transfer
 * or a started connection cannot go on, waitFor() polls until the descriptor is ready or the
 * deadline passes. Failures surface as ELocalSocketError, and UniqueFd closes descriptors on the
 * way out.
 */
#include "platform/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace mv {
namespace {

std::string errnoText(int err) { return std::strerror(err); }

[[noreturn]] void fail(const std::string& what, int err) {
  throw ELocalSocketError(what + ": " + errnoText(err));
}

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // At most sizeof sun_path - 1 bytes (107 on Linux) are let in, so the zeroed address keeps a
  // closing NUL after the copy.
  if (path.empty() || path.size() > maxLocalSocketPath())
    throw ELocalSocketError("Socket path is empty or too long: " + path);
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

UniqueFd newSocket() {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) fail("Cannot create a local socket", errno);
  return fd;
}

// Milliseconds left until the deadline, for poll(); 0 once it has passed.
int msLeft(SocketDeadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SocketClock::now())
                  .count();
  if (left <= 0) return 0;
  // The cast cut off the fraction, so one is added to avoid waking early: 1.5 ms left becomes 1,
  // then 2. Long waits are capped, 90 s giving 60001, and waitFor() goes round again.
  return static_cast<int>(std::min<long long>(left, 60000)) + 1;
}

// Waits until fd is ready for `events`; throws at the deadline.
void waitFor(int fd, short events, SocketDeadline deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int timeout = msLeft(deadline);
    int n = ::poll(&p, 1, timeout);
    // Also reached for POLLERR and POLLHUP; the caller's next call on fd then meets the error. A
    // ready descriptor counts even when the deadline has passed, since poll() runs before the
    // clock is checked.
    if (n > 0) return;
    if (n < 0 && errno != EINTR) fail("Waiting on a local socket failed", errno);
    if (n == 0 && SocketClock::now() >= deadline)
      throw ELocalSocketError("Timed out waiting on the local socket");
  }
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) {
  // The old descriptor is closed first, so fd must not be the one already held.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string localSocketFolderPathFor(const std::string& runtimeDir, const std::string& tmpBase) {
  if (!runtimeDir.empty() && runtimeDir.front() == '/') {
    struct stat st{};
    if (::stat(runtimeDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
      return runtimeDir + "/mirravane";
  }
  return tmpBase + "/mirravane-" + std::to_string(::geteuid());
}

std::string localSocketFolderPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return localSocketFolderPathFor(runtime ? runtime : "", "/tmp");
}

std::string localSocketPath(const std::string& name) {
  std::string path = localSocketFolderPath() + "/" + name;
  // The fallback path is not measured here; addressOf() throws if it is too long as well.
  if (path.size() > maxLocalSocketPath()) path = localSocketFolderPathFor("", "/tmp") + "/" + name;
  return path;
}

void ensurePrivateFolder(const std::string& folder) {
  // Makes the last level only; a missing parent ends in ENOENT.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    fail("Cannot create the folder " + folder, errno);
  // Owner and mode are checked and changed through this descriptor, so they concern the very
  // folder opened even if the name is pointed elsewhere meanwhile. O_NOFOLLOW refuses a link.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) fail("The socket folder " + folder + " is not a usable folder", errno);
  struct stat st{};
  if (::fstat(dir.get(), &st) != 0) fail("Cannot examine the folder " + folder, errno);
  if (st.st_uid != ::geteuid())
    throw ELocalSocketError("The socket folder " + folder + " belongs to another user");
  if ((st.st_mode & 077) != 0 && ::fchmod(dir.get(), 0700) != 0)
    fail("Cannot make the folder " + folder + " private", errno);
}

size_t maxLocalSocketPath() { return sizeof(sockaddr_un::sun_path) - 1; }

UniqueFd connectLocalSocket(const std::string& path, SocketDeadline deadline) {
  sockaddr_un addr = addressOf(path);
  for (;;) {
    UniqueFd fd = newSocket();
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    int err = errno;
    if (err == ENOENT || err == ECONNREFUSED || err == ENOTSOCK) return {};
    if (err == EAGAIN) {
      // The listener's backlog is full: try again until the deadline.
      if (SocketClock::now() >= deadline)
        throw ELocalSocketError("Timed out connecting to " + path);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    // In both of these cases the connection is still being made. Writability marks its end, and
    // SO_ERROR then tells how it went.
    if (err != EINPROGRESS && err != EINTR) fail("Cannot connect to " + path, err);
    waitFor(fd.get(), POLLOUT, deadline);
    int soErr = 0;
    socklen_t len = sizeof soErr;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soErr, &len) != 0)
      fail("Cannot connect to " + path, errno);
    if (soErr == ECONNREFUSED) return {};
    if (soErr != 0) fail("Cannot connect to " + path, soErr);
    return fd;
  }
}

UniqueFd listenLocalSocket(const std::string& path, int backlog) {
  sockaddr_un addr = addressOf(path);
  UniqueFd fd = newSocket();
  // bind() creates the file and fails with EADDRINUSE when the path exists, so a stale file has to
  // be removed before this call.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    fail("Cannot bind the local socket " + path, errno);
  // Done before listen(), because connections are refused until then and none can come in under a
  // wider mode.
  if (::chmod(path.c_str(), 0600) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    fail("Cannot restrict the local socket " + path, err);
  }
  if (::listen(fd.get(), backlog) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    fail("Cannot listen on the local socket " + path, err);
  }
  return fd;
}

uid_t localSocketPeerUid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
    fail("Cannot learn the local socket's peer", errno);
  return cred.uid;
}

bool localSocketPeerIsThisUser(int fd) { return localSocketPeerUid(fd) == ::geteuid(); }

void writeAllLocal(int fd, const void* data, size_t size, SocketDeadline deadline) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE, which by default ends the
    // process. MSG_DONTWAIT keeps the deadline in force for a blocking fd as well.
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      waitFor(fd, POLLOUT, deadline);
      continue;
    }
    // send() sets no errno when it returns 0, so that case gets EPIPE.
    fail("Writing to the local socket failed", n < 0 ? errno : EPIPE);
  }
}

size_t readFullLocal(int fd, void* data, size_t size, SocketDeadline deadline) {
  char* p = static_cast<char*>(data);
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::recv(fd, p + got, size - got, MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      waitFor(fd, POLLIN, deadline);
      continue;
    }
    // A reset, as when the peer closes with data unread, counts as its end too: the caller gets
    // the short count.
    if (errno == ECONNRESET) break;
    fail("Reading from the local socket failed", errno);
  }
  return got;
}

}  // namespace mv
