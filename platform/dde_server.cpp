/*
 * Serves DDE requests on a listener thread and passes accepted macros to the main thread through
 * the invoker. The constructor takes a lock file, replaces a leftover socket and starts the
 * thread, which polls a wake pipe, the listening socket and the open connections. Queued macros
 * hold the Shared block by shared_ptr, so one that comes up after the server is gone still finds
 * its alive flag. stop() clears that flag, wakes and joins the thread, and removes the socket
 * before it lets go of the lock.
 */
#include "platform/dde_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "foundation/ansi.h"
#include "foundation/named_thread.h"
#include "platform/local_socket.h"

namespace mv {

// The handlers are set before the thread starts and not replaced afterwards, so only the flag
// needs to be atomic.
struct DdeServer::Shared {
  std::atomic<bool> alive{true};
  DdeMacroHandler onMacro;
  DdeErrorHandler onError;

  // Runs in the main thread.
  void report(const std::string& message) const {
    if (!onError) return;
    try {
      onError(message);
    } catch (...) {
      // Nothing is left to tell; the main loop must go on.
    }
  }

  // Runs in the main thread.
  void run(const DdeExecute& request) const {
    // stop() belongs to the main thread too, so it cannot slip in between this test and the
    // handler call.
    if (!alive || !onMacro) return;
    try {
      onMacro(request);
    } catch (const std::exception& e) {
      report(e.what());
    } catch (...) {
      report("Unknown error while handling a DDE macro");
    }
  }
};

// Owns the descriptors, the lock among them, and run() is the body of the thread. config_ refers
// to the server's copy, so the listener must not outlive the server.
class DdeServer::Listener {
public:
  Listener(const DdeServerConfig& config, UniqueFd listenFd, UniqueFd lockFd,
           std::shared_ptr<Shared> shared, MainThreadInvoker& invoker)
      : config_(config),
        listen_(std::move(listenFd)),
        lock_(std::move(lockFd)),
        shared_(std::move(shared)),
        invoker_(invoker) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
      throw EDdeError(std::string("Cannot create the DDE server's wake pipe: ") +
                      std::strerror(errno));
    wakeRead_.reset(fds[0]);
    wakeWrite_.reset(fds[1]);
  }

  // Called from the stopping thread. Nobody reads the byte: run() returns as soon as poll reports
  // the pipe.
  void wake() {
    char c = 1;
    while (::write(wakeWrite_.get(), &c, 1) < 0 && errno == EINTR) {
    }
  }

  void run();

private:
  // One client and its partly read request. sizes is set once the header is complete; serve()
  // resets it and the buffer after each request, so the next one starts afresh.
  struct Connection {
    UniqueFd fd;
    std::string buffer;
    std::optional<DdeRequestSizes> sizes;
    SocketDeadline idleUntil;
    bool open = true;
  };

  void acceptAll(std::vector<Connection>& connections);
  // Reads what is there; false once the connection is to be closed.
  bool serve(Connection& c);
  bool answer(Connection& c, DdeStatus status, const std::string& text);
  DdeStatus check(const DdeRequest& r, std::string& text) const;
  SocketDeadline idleDeadline() const { return SocketClock::now() + config_.idleTimeout; }

  const DdeServerConfig& config_;
  UniqueFd listen_;
  UniqueFd lock_;
  UniqueFd wakeRead_, wakeWrite_;
  std::shared_ptr<Shared> shared_;
  MainThreadInvoker& invoker_;
};

void DdeServer::Listener::run() {
  std::vector<Connection> connections;
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({wakeRead_.get(), POLLIN, 0});
    // When the table is full, the listening socket is polled for no input: new clients wait in its
    // backlog without waking the loop again and again.
    const bool room = connections.size() < config_.maxConnections;
    fds.push_back({listen_.get(), static_cast<short>(room ? POLLIN : 0), 0});
    int timeout = -1;
    const auto now = SocketClock::now();
    for (const Connection& c : connections) {
      fds.push_back({c.fd.get(), POLLIN, 0});
      // Rounding up keeps poll from waking just before the deadline and spinning: 0.4 ms left
      // becomes 1 ms, not 0. The clamp makes the value fit an int; waking early after a minute
      // only costs another round.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(c.idleUntil - now).count();
      int ms = static_cast<int>(std::clamp<long long>(left, 0, 60000));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    int n = ::poll(fds.data(), fds.size(), timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno belongs to this thread, so its text is made here and not in the queued call.
      invoker_.post([shared = shared_, why = std::string(std::strerror(errno))] {
        if (shared->alive) shared->report("The DDE server stopped: " + why);
      });
      return;
    }
    if (fds[0].revents != 0) return;
    // Entries 0 and 1 are the pipe and the listening socket, so connection i has entry i + 2. The
    // list must keep its order during this loop; closed connections are only marked, and erasing
    // and accepting follow.
    for (size_t i = 0; i < connections.size(); ++i) {
      Connection& c = connections[i];
      if (fds[i + 2].revents != 0 && !serve(c)) c.open = false;
      if (c.open && SocketClock::now() >= c.idleUntil) c.open = false;
    }
    std::erase_if(connections, [](const Connection& c) { return !c.open; });
    if (fds[1].revents != 0) acceptAll(connections);
  }
}

void DdeServer::Listener::acceptAll(std::vector<Connection>& connections) {
  for (;;) {
    UniqueFd fd(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN, or out of descriptors: try at the next wake-up
    }
    // Stays false when the peer's user cannot be found out, so such a client is dropped like
    // another user's.
    bool sameUser = false;
    try {
      sameUser = localSocketPeerIsThisUser(fd.get());
    } catch (const ELocalSocketError&) {
    }
    if (!sameUser || connections.size() >= config_.maxConnections) continue;  // closes it
    connections.push_back(Connection{std::move(fd), {}, std::nullopt, idleDeadline()});
  }
}

bool DdeServer::Listener::serve(Connection& c) {
  const size_t header = kDdeRequestHeaderSize;
  // Reading stops at the end of the current request; bytes of a following one stay in the socket,
  // and poll reports them again. A finished request is cleared before serve() returns, so want is
  // above old here and a recv result of 0 can only mean that the peer closed.
  const size_t want = c.sizes ? header + c.sizes->total() : header;
  const size_t old = c.buffer.size();
  // The cap per call lets other connections have their turn during a large request.
  const size_t chunk = std::min<size_t>(want - old, 64 * 1024);
  c.buffer.resize(old + chunk);
  ssize_t n = ::recv(c.fd.get(), c.buffer.data() + old, chunk, MSG_DONTWAIT);
  if (n <= 0) {
    c.buffer.resize(old);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  }
  c.buffer.resize(old + static_cast<size_t>(n));
  c.idleUntil = idleDeadline();
  if (!c.sizes && c.buffer.size() == header) {
    c.sizes = decodeDdeRequestHeader(c.buffer);
    if (!c.sizes) {
      answer(c, DdeStatus::Malformed, "Not a DDE request");
      return false;
    }
    // Refused before any body is buffered. The unread body would be taken for the next header, so
    // the connection has to end.
    if (c.sizes->total() > config_.maxMessage) {
      answer(c, DdeStatus::TooLarge,
             "The request has " + std::to_string(c.sizes->total()) + " bytes; the limit is " +
                 std::to_string(config_.maxMessage));
      return false;
    }
  }
  if (!c.sizes || c.buffer.size() < header + c.sizes->total()) return true;

  DdeRequest request = decodeDdeRequestBody(*c.sizes, std::string_view(c.buffer).substr(header));
  c.buffer.clear();
  c.buffer.shrink_to_fit();
  c.sizes.reset();
  std::string text;
  DdeStatus status = check(request, text);
  if (status == DdeStatus::Accepted) {
    // Posted before the answer goes out, so an acknowledged macro is already queued. It also stays
    // queued when the answer cannot be sent.
    invoker_.post([shared = shared_,
                   execute = DdeExecute{std::move(request.service), std::move(request.topic),
                                        std::move(request.item), std::move(request.macro)}] {
      shared->run(execute);
    });
  }
  return answer(c, status, text);
}

// The first wrong name decides the answer, in the order service, topic, item.
DdeStatus DdeServer::Listener::check(const DdeRequest& r, std::string& text) const {
  if (!sameText(r.service, config_.service)) {
    text = "Unknown DDE service \"" + r.service + "\"";
    return DdeStatus::UnknownService;
  }
  if (!sameText(r.topic, config_.topic)) {
    text = "Unknown DDE topic \"" + r.topic + "\"";
    return DdeStatus::UnknownTopic;
  }
  if (!r.item.empty() && !sameText(r.item, config_.item)) {
    text = "Unknown DDE item \"" + r.item + "\"";
    return DdeStatus::UnknownItem;
  }
  return DdeStatus::Accepted;
}

bool DdeServer::Listener::answer(Connection& c, DdeStatus status, const std::string& text) {
  const std::string bytes = encodeDdeAnswer(status, text);
  // Answers are small: one send fits unless the peer stopped reading.
  ssize_t n = ::send(c.fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // After a partial answer the peer could not find the start of the next one, so this counts as
  // failure and closes the connection.
  return n == static_cast<ssize_t>(bytes.size());
}

DdeServer::DdeServer(DdeServerConfig config, DdeMacroHandler onMacro, DdeErrorHandler onError,
                     MainThreadInvoker& invoker)
    : config_(std::move(config)) {
  path_ = ddeSocketPath(config_.service);
  ensurePrivateFolder(path_.substr(0, path_.rfind('/')));

  // The lock needs its own file because the socket file is deleted and made anew. stop() leaves it
  // in place: if it were removed, two servers could each lock a different file of the same name.
  const std::string lockPath = path_ + ".lock";
  UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock)
    throw EDdeError("Cannot open " + lockPath + ": " + std::strerror(errno));
  // The kernel drops the lock when its holder's process ends, even in a crash, so a leftover lock
  // file blocks nobody.
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK)
      throw EDdeServiceInUse("The DDE service \"" + config_.service +
                             "\" is served by another instance");
    throw EDdeError("Cannot lock " + lockPath + ": " + std::strerror(errno));
  }
  // Holding the lock, whatever lies at the path is a leftover.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
    throw EDdeError("Cannot remove the old socket " + path_ + ": " + std::strerror(errno));
  UniqueFd listenFd = listenLocalSocket(path_, 64);

  shared_ = std::make_shared<Shared>();
  shared_->onMacro = std::move(onMacro);
  shared_->onError = std::move(onError);
  // The socket file exists from here on, and the destructor does not run when a constructor
  // throws, so a failure has to remove the file here.
  try {
    listener_ = std::make_unique<Listener>(config_, std::move(listenFd), std::move(lock), shared_,
                                           invoker);
    // Started last, once listener_ and shared_ are complete. The bare pointer stays valid because
    // stop() joins the thread before it resets listener_.
    thread_ = mv::startNamedThread("mv-dde", [l = listener_.get()] { l->run(); });
  } catch (...) {
    ::unlink(path_.c_str());
    throw;
  }
}

DdeServer::~DdeServer() { stop(); }

void DdeServer::stop() {
  // Makes a second call do nothing, such as the destructor's after an explicit stop().
  if (!thread_.joinable()) return;
  shared_->alive = false;
  listener_->wake();
  thread_.join();  // the listener never waits for the main thread
  ::unlink(path_.c_str());
  listener_.reset();  // releases the lock after the socket is gone
}

}  // namespace mv
