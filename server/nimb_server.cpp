#include "server/nimb_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <poll.h>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdint>
#include <optional>
#include <condition_variable>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/nimb_document.h"
#include "engine/nimb_download.h"
#include "engine/stored_page.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/named_thread.h"
#include "foundation/url_toolbox.h"
#include "options/internet_connection.h"
#include "options/network_adapter.h"
#include "options/options.h"
#include "server/long_url_aliases.h"
#include "server/rendered_pages.h"
#include "server/server_pages.h"

using namespace mv;

namespace mv {

// What the server reads of a request.
struct ServerRequest {
  std::string method;
  std::string target;  // as sent
  std::string version;
  std::string remoteAddr;
  std::size_t hosts = 0;  // Host headers
  std::string host;       // the first
  std::string referer;
  std::optional<std::string> range;
  bool ifRange = false;
};

// What it answers: a status, a type, headers, and Length bytes from First of
// Body, or of the stored Content read as they are sent.
struct ServerAnswer {
  int status = 200;
  std::string type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<const std::string> body;
  std::shared_ptr<const TRecordContent> content;
  uint64_t first = 0;
  uint64_t length = 0;
};

}  // namespace mv

namespace {

// An idle keep-alive connection is closed after this long without a byte.
constexpr unsigned kKeepAliveSeconds = 15;
// Request bodies are not used: one up to this size is read and dropped, a
// larger one read and dropped up to kDrainedBody and refused (413). A body
// larger still is refused at once, the connection closed.
constexpr uint64_t kMaxBody = uint64_t(1) << 20;
constexpr uint64_t kDrainedBody = uint64_t(64) << 20;
// A body whose next bytes do not come within this time gets a 408 answer, and
// the connection is closed.
constexpr std::chrono::milliseconds kBodyDeadline{500};
constexpr std::string_view kBodyTimeout =
    "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
// Seconds a new connection that sends nothing waits to be taken; then its
// header deadline runs.
constexpr int kSilentAccept = 1;
// A burst of new connections must not overflow the queue of the listening socket.
constexpr int kListenBacklog = SOMAXCONN;
// Buffer of one connection: its request line and headers fit in it. No larger:
// the library maps a larger one for each connection and unmaps it at its end,
// which stops every core running the server's threads to flush its address
// translations, per connection.
constexpr std::size_t kConnectionMemory = std::size_t(32) << 10;
// A stored content this long or longer is sent as it is read, a block at a
// time through a buffer of each answer (the library allocates it zeroed, and
// jemalloc zeroes a reused large block that no thread cache holds by handing
// its pages back and faulting them in again, which flushes the address
// translations of every core running the server's threads: one such block an
// answer is nothing only beside megabytes sent). A shorter one is read whole
// at once, kept with the rendered pages, and handed to the library as one
// buffer, as a rendered body is: the library sends what the socket takes of
// it at each round, so a slow client holds no more than its socket's room.
constexpr uint64_t kLargeStream = uint64_t(4) << 20;
constexpr std::size_t kLargeStreamBlock = std::size_t(64) << 10;
// The block of a shorter answer streamed from such a content (a range of
// it): small, so that its zeroed buffer costs little beside its sending.
constexpr std::size_t kStreamBlock = std::size_t(12) << 10;
// A part of such a content this long or shorter (a range a player or a
// download asks) is read at once, in one read of the storage, and handed to
// the library as one buffer: read a block at a time, each block would open
// the stored file again.
constexpr uint64_t kPartReadAtOnce = uint64_t(256) << 10;

// A socket listening on Host:Port with SO_REUSEADDR only (SO_REUSEPORT would let
// two servers bind one port); -1 when the port cannot be bound. Non-blocking: a
// worker woken by it takes one connection, if one is still there. A connection
// is there once its first bytes are in (a silent one after kSilentAccept): the
// worker that takes it answers its request at once, where one taken before its
// request would wait behind whatever that worker meanwhile does for others.
int listenOn(const std::string& Host, int Port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &kSilentAccept, sizeof kSilentAccept);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(Port));
  ::inet_pton(AF_INET, Host.c_str(), &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, kListenBacklog) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The first IPv4 address the host name resolves to; empty when none.
std::string hostAddress() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &list) != 0) return {};
  std::string address;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) {
      address = text;
      break;
    }
  }
  ::freeaddrinfo(list);
  return address;
}

bool allowLocalOnly(const TNimbDownload* Download) {
  const TOptions* options = Download != nullptr ? Download->NimbOptions : nullptr;
  if (options == nullptr || !options->InternetConnection) return true;
  return options->InternetConnection->AllowLocalConnectionOnly;
}

bool startsWithIgnoringCase(std::string_view Text, std::string_view Prefix) {
  return Text.size() >= Prefix.size() && sameTextAscii(Text.substr(0, Prefix.size()), Prefix);
}

bool containsIgnoringCase(std::string_view Text, std::string_view Word) {
  return asciiUpper(Text).find(asciiUpper(Word)) != std::string::npos;
}

// A Host header naming this machine's loopback address or name with the port:
// any other name may resolve to 127.0.0.1 only for a moment (DNS rebinding).
bool loopbackHost(std::string_view Host, int Port) {
  const std::string port = std::to_string(Port);
  for (std::string_view name : {std::string_view("127.0.0.1"), std::string_view("localhost")}) {
    if (Host.size() < name.size() || !sameTextAscii(Host.substr(0, name.size()), name)) continue;
    const std::string_view rest = Host.substr(name.size());
    if (rest.empty() ? Port == 80 : rest[0] == ':' && rest.substr(1) == port) return true;
  }
  return false;
}

ServerAnswer ownPage(int Status, std::string_view Page) {
  ServerAnswer answer;
  answer.status = Status;
  answer.type = kNimbServerPageType;
  answer.body = std::make_shared<const std::string>(Page);
  answer.length = answer.body->size();
  return answer;
}

// A body of Size bytes, or the part of it a Range header asks for; the caller
// gives the body unless the answer is 416.
ServerAnswer bodyAnswer(const ServerRequest& Request, std::string Type, uint64_t Size) {
  ServerAnswer answer;
  answer.type = std::move(Type);
  const std::size_t size = std::size_t(Size);
  ByteRange range;
  // Without validators an If-Range never matches: the whole body then.
  if (Request.range && !Request.ifRange) range = byteRangeOf(*Request.range, size);
  answer.headers.emplace_back("Accept-Ranges", "bytes");
  if (range.kind == ByteRange::Unsatisfiable) {
    answer.status = 416;
    answer.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return answer;
  }
  answer.status = 200;
  answer.length = size;
  if (range.kind == ByteRange::Part) {
    answer.status = 206;
    answer.first = range.first;
    answer.length = range.length;
    answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                     std::to_string(range.first + range.length - 1) + "/" +
                                                     std::to_string(size));
  }
  return answer;
}

// A rendered body, or the part of it asked; the answer points into the body
// where it is kept: no copy per answer.
ServerAnswer bodyAnswer(const ServerRequest& Request, std::string Type, std::shared_ptr<const std::string> Body) {
  ServerAnswer answer = bodyAnswer(Request, std::move(Type), Body->size());
  if (answer.status != 416) answer.body = std::move(Body);
  return answer;
}

// Length bytes of a stored content from First on (fewer past its end), read
// at once; raises when they cannot be read.
std::string readPart(const TRecordContent& Content, uint64_t First, uint64_t Length) {
  std::string bytes;
  bytes.resize(std::size_t(Length));
  bytes.resize(Content.Read(First, bytes.data(), bytes.size()));
  return bytes;
}

// A stored content, or the part of it asked, read as it is sent.
ServerAnswer contentAnswer(const ServerRequest& Request, std::string Type,
                           std::shared_ptr<const TRecordContent> Content) {
  ServerAnswer answer = bodyAnswer(Request, std::move(Type), Content->Size());
  if (answer.status != 416) answer.content = std::move(Content);
  return answer;
}

// What a streamed answer reads from: the content, where the answer's part of
// it begins, and the server's count of stored bytes read.
struct ContentStream {
  std::shared_ptr<const TRecordContent> content;
  uint64_t first = 0;
  std::atomic<uint64_t>* read = nullptr;
};

}  // namespace

// What requests read of the server: fixed for the life of one listener.
struct TNimbServer::Snapshot {
  int port = 0;
  std::string baseURL;
  std::string ownAddress;
};

// One listening socket, and the workers that serve its connections. Each worker
// runs one instance of the library on its own thread and waits on the socket
// beside its connections; only one waiting worker wakes for each new connection
// (EPOLLEXCLUSIVE), and a busy one takes none. The worker that takes a
// connection gives it to the worker with the fewest connections, itself when
// it has no more than the others, a busy one never: a burst of keep-alive
// connections is spread over all of them, not kept by the few that woke first.
// The listener also knows of each open connection when it began waiting for a
// request's headers, whether it is idle after an answer (keep-alive) or has not
// asked yet, and when its client last took bytes of an answer.
struct TNimbServer::Listener {
  struct Worker;
  struct Connection {
    int fd = -1;
    Worker* worker = nullptr;
    std::chrono::steady_clock::time_point waitingSince;
    bool waiting = true;     // for a request's headers
    bool receiving = false;  // a request's body; waitingSince: its last bytes
    bool answered = false;   // at least one answer sent: idle keep-alive while waiting
    bool closing = false;    // ended here, not yet reported closed
    // While answering: when the client last took bytes, and how many it had
    // taken then (kUnknown: not looked at yet).
    std::chrono::steady_clock::time_point takenSince;
    uint64_t taken = kUnknown;
  };
  static constexpr uint64_t kUnknown = UINT64_MAX;
  // One request: its raw target, the body its headers announce, and how much
  // of it was read so far.
  struct Exchange {
    std::string target;
    const char* line = nullptr;  // where the target begins in the library's read of the request line
    bool started = false;
    bool chunked = false;
    uint64_t bodyLength = 0;  // from Content-Length
    uint64_t bodyBytes = 0;
  };
  // A connection taken by another worker, to be added by this one.
  struct Given {
    int fd = -1;
    sockaddr_storage address{};
    socklen_t length = 0;
  };
  struct Worker {
    MHD_Daemon* daemon = nullptr;
    int pollFd = -1;  // the socket, the library's connections, its wake and the stop
    int wakeFd = -1;  // connections given to it, or room again after the server was full
    bool accepting = true;
    bool full = false;  // stopped accepting while the server was full
    std::chrono::steady_clock::time_point resumeAt;  // accepting again, after running out of descriptors
    std::vector<Given> given;  // guarded by the listener's mutex
    // Its open connections and those given to it not yet added: what it is
    // given new ones by.
    std::atomic<std::size_t> open{0};
    std::atomic<std::size_t> pending{0};
    // Whether it waits for events, and when it last stopped waiting: a worker
    // out of its wait for long is busy with one request.
    std::atomic<bool> idle{false};
    std::atomic<int64_t> roundStart{0};
    std::thread thread;
  };

  const TNimbServer* server = nullptr;
  Snapshot serving;  // set before it listens
  int listenFd = -1;
  int stopFd = -1;  // an event that ends the workers
  std::vector<Worker> workers;
  std::size_t connectionLimit = 0;
  std::chrono::milliseconds headerDeadline{0};

  std::mutex mutex;  // guards the fields below
  std::unordered_map<MHD_Connection*, Connection> connections;
  std::size_t closing = 0;  // connections ended here, not yet reported closed
  bool full = false;        // new connections wait in the socket's queue for room
  bool ending = false;
  std::condition_variable wake;
  std::thread watch;  // closes connections past their header deadline

  ~Listener() {
    {
      std::lock_guard lock(mutex);
      ending = true;
    }
    wake.notify_all();
    if (watch.joinable()) watch.join();
    for (Worker& w : workers) {
      if (w.daemon != nullptr) MHD_stop_daemon(w.daemon);
      if (w.pollFd >= 0) ::close(w.pollFd);
      if (w.wakeFd >= 0) ::close(w.wakeFd);
      for (const Given& g : w.given) ::close(g.fd);
    }
    if (listenFd >= 0) ::close(listenFd);
    if (stopFd >= 0) ::close(stopFd);
  }

  enum : uint32_t { kListenEvent, kLibraryEvent, kWakeEvent, kStopEvent };

  static int64_t nowTicks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

  // The worker's wait: the listening socket (one waiting worker woken for each
  // new connection), the library's own set of connections, its wake and the stop.
  bool prepare(Worker& W) {
    W.pollFd = ::epoll_create1(EPOLL_CLOEXEC);
    W.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const MHD_DaemonInfo* info = MHD_get_daemon_info(W.daemon, MHD_DAEMON_INFO_EPOLL_FD);
    if (W.pollFd < 0 || W.wakeFd < 0 || info == nullptr) return false;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u32 = kLibraryEvent;
    if (::epoll_ctl(W.pollFd, EPOLL_CTL_ADD, info->epoll_fd, &e) != 0) return false;
    e.data.u32 = kWakeEvent;
    if (::epoll_ctl(W.pollFd, EPOLL_CTL_ADD, W.wakeFd, &e) != 0) return false;
    e.data.u32 = kStopEvent;
    if (::epoll_ctl(W.pollFd, EPOLL_CTL_ADD, stopFd, &e) != 0) return false;
    return listen(W, true);
  }

  bool listen(Worker& W, bool On) {
    epoll_event e{};
    e.events = EPOLLIN | EPOLLEXCLUSIVE;
    e.data.u32 = kListenEvent;
    W.accepting = On;
    return ::epoll_ctl(W.pollFd, On ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listenFd, &e) == 0;
  }

  static void signal(int Fd) {
    const uint64_t one = 1;
    while (::write(Fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  // One worker's loop, until the stop.
  void serve(Worker& W) {
    for (;;) {
      MHD_UNSIGNED_LONG_LONG due = 0;
      long long timeout = -1;  // none of the library's connections is due
      if (MHD_get_timeout(W.daemon, &due) == MHD_YES)
        timeout = static_cast<long long>(std::min<MHD_UNSIGNED_LONG_LONG>(due, INT_MAX));
      const auto now = std::chrono::steady_clock::now();
      if (!W.accepting && !W.full) {
        if (now >= W.resumeAt) {
          listen(W, true);
        } else {
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(W.resumeAt - now).count();
          timeout = timeout < 0 ? left : std::min<long long>(timeout, left);
        }
      }
      epoll_event events[4];
      W.idle.store(true, std::memory_order_relaxed);
      const int n = ::epoll_wait(W.pollFd, events, 4, int(timeout));
      W.roundStart.store(nowTicks(), std::memory_order_relaxed);
      W.idle.store(false, std::memory_order_relaxed);
      if (n < 0 && errno != EINTR) return;
      bool incoming = false, woken = false;
      for (int i = 0; i < n; ++i) {
        if (events[i].data.u32 == kStopEvent) return;
        if (events[i].data.u32 == kListenEvent) incoming = true;
        if (events[i].data.u32 == kWakeEvent) woken = true;
      }
      if (woken) takeGiven(W);
      if (incoming && W.accepting) accept(W);
      MHD_run(W.daemon);
    }
  }

  // Adds the connections other workers gave it, and listens again when the
  // server has room after being full.
  void takeGiven(Worker& W) {
    uint64_t count = 0;
    while (::read(W.wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    std::vector<Given> given;
    bool room;
    {
      std::lock_guard lock(mutex);
      given.swap(W.given);
      room = !full;
    }
    for (const Given& g : given) {
      MHD_add_connection(W.daemon, g.fd, reinterpret_cast<const sockaddr*>(&g.address), g.length);
      W.pending.fetch_sub(1, std::memory_order_relaxed);
    }
    if (W.full && room) {
      W.full = false;
      listen(W, true);
    }
  }

  // A round that began this long ago and has not ended: the worker is held up
  // by one request.
  static constexpr std::chrono::milliseconds kBusyRound{100};

  // The worker a new connection goes to: the one with the fewest connections
  // that is waiting or in a short round, Taker on a tie.
  Worker& leastLoaded(Worker& Taker) {
    const auto load = [](const Worker& w) { return w.open.load(std::memory_order_relaxed) + w.pending.load(std::memory_order_relaxed); };
    const int64_t busySince =
        nowTicks() - std::chrono::duration_cast<std::chrono::steady_clock::duration>(kBusyRound).count();
    Worker* best = &Taker;
    std::size_t least = load(Taker);
    for (Worker& w : workers) {
      if (&w == &Taker || least == 0) continue;
      if (!w.idle.load(std::memory_order_relaxed) && w.roundStart.load(std::memory_order_relaxed) < busySince)
        continue;
      if (const std::size_t l = load(w); l < least) {
        best = &w;
        least = l;
      }
    }
    return *best;
  }

  // New connections taken at one wake, at most: a burst is spread quickly while
  // the worker's own connections wait little.
  static constexpr int kAcceptBatch = 8;

  // Takes waiting connections and gives each to the least loaded worker. When
  // the server is full of busy connections it takes none: they wait in the
  // socket's queue until there is room. Out of descriptors or memory, the worker
  // stops accepting for a moment.
  void accept(Worker& W) {
    for (int i = 0; i < kAcceptBatch; ++i) {
      {
        std::lock_guard lock(mutex);
        // At the limit room is made only for a connection that is there.
        if (open() >= connectionLimit && !connectionWaiting()) return;
        if (!admit()) {
          full = true;
          W.full = true;
          listen(W, false);
          return;
        }
      }
      Given g;
      g.length = sizeof g.address;
      g.fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&g.address), &g.length, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (g.fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          listen(W, false);
          W.resumeAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        }
        return;
      }
      Worker& to = leastLoaded(W);
      to.pending.fetch_add(1, std::memory_order_relaxed);
      if (&to == &W) {
        MHD_add_connection(W.daemon, g.fd, reinterpret_cast<const sockaddr*>(&g.address), g.length);
        W.pending.fetch_sub(1, std::memory_order_relaxed);
      } else {
        {
          std::lock_guard lock(mutex);
          to.given.push_back(g);
        }
        signal(to.wakeFd);
      }
    }
  }

  bool connectionWaiting() const {
    pollfd p{listenFd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }

  void stopServing() {
    if (stopFd >= 0) signal(stopFd);
    for (Worker& w : workers)
      if (w.thread.joinable()) w.thread.join();
  }

  // Closing the socket's both ways ends the connection in its worker, which
  // then reports it closed; called with mutex held, so the socket is still its.
  void end(Connection& C) {
    if (C.closing) return;
    C.closing = true;
    ++closing;
    ::shutdown(C.fd, SHUT_RDWR);
  }

  // Room again for the connections waiting in the socket's queue; mutex held.
  void roomAgain() {
    if (!full || ending) return;
    full = false;
    for (Worker& w : workers) signal(w.wakeFd);
  }

  // How many bytes of its answers the client has taken; kUnknown when the
  // system does not say.
  static uint64_t takenBytes(int Fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(Fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
      return kUnknown;
    return info.tcpi_bytes_acked;
  }

  void watchDeadlines() {
    std::unique_lock lock(mutex);
    const auto step = std::min(headerDeadline / 4, std::chrono::milliseconds(250));
    while (!ending) {
      // With no connection open there is nothing to watch: it sleeps until one opens.
      if (connections.empty())
        wake.wait(lock, [this] { return ending || !connections.empty(); });
      else
        wake.wait_for(lock, step);
      const auto now = std::chrono::steady_clock::now();
      // Which answers stall is looked at only while connections run short.
      const bool pressed = open() >= connectionLimit / 2;
      for (auto& [connection, c] : connections) {
        if (c.waiting && now - c.waitingSince > headerDeadline) end(c);
        if (c.receiving && !c.closing && now - c.waitingSince > kBodyDeadline) {
          // The library answers only once a body is whole: this answer goes
          // beside it, while it sends nothing.
          ::send(c.fd, kBodyTimeout.data(), kBodyTimeout.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          end(c);
        }
        if (pressed && !c.waiting && !c.receiving && !c.closing) {
          const uint64_t taken = takenBytes(c.fd);
          if (taken != c.taken || c.taken == kUnknown) {
            c.taken = taken;
            c.takenSince = now;
          }
        }
      }
      // Clients waiting in the socket's queue: room once a slow one can go.
      if (full && makeRoom() != 0) roomAgain();
    }
  }

  // Connections open and not being closed.
  std::size_t open() const { return connections.size() - closing; }

  // A client this long without sending a request's headers, or without taking
  // any byte of its answer, is slow: it goes when the server is full.
  static constexpr std::chrono::milliseconds kSlowClient{1000};

  // A new connection when few are left: the idle keep-alive ones that waited
  // longest are closed, a quarter of the limit at a time. At the limit, with
  // none idle, the slow ones that stalled longest go, an eighth at a time.
  std::size_t makeRoom() {
    const bool atLimit = open() >= connectionLimit;
    if (!atLimit && open() + connectionLimit / 8 < connectionLimit) return 0;
    using Since = std::pair<std::chrono::steady_clock::time_point, Connection*>;
    std::vector<Since> idle, slow;
    const auto now = std::chrono::steady_clock::now();
    for (auto& [connection, c] : connections) {
      if (c.closing || c.receiving) continue;
      if (c.waiting && c.answered) idle.emplace_back(c.waitingSince, &c);
      else if (!atLimit) continue;
      else if (c.waiting && now - c.waitingSince >= kSlowClient) slow.emplace_back(c.waitingSince, &c);
      else if (!c.waiting && c.taken != kUnknown && now - c.takenSince >= kSlowClient) slow.emplace_back(c.takenSince, &c);
    }
    std::vector<Since>& chosen = !idle.empty() ? idle : slow;
    const std::size_t batch = &chosen == &idle ? connectionLimit / 4 : connectionLimit / 8;
    const std::size_t n = std::min(chosen.size(), std::max<std::size_t>(batch, 1));
    std::partial_sort(chosen.begin(), chosen.begin() + std::ptrdiff_t(n), chosen.end(),
                      [](const Since& a, const Since& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < n; ++i) end(*chosen[i].second);
    return n;
  }

  // The limit on connections is kept here, not per worker by the library: at
  // the limit a new connection is taken in the place of idle or slow ones being
  // closed. Mutex held.
  bool admit() {
    if (open() < connectionLimit) return true;
    return makeRoom() != 0;
  }

  static void onConnection(void* Cls, MHD_Connection* C, void**, MHD_ConnectionNotificationCode Code) {
    auto* l = static_cast<Listener*>(Cls);
    std::lock_guard lock(l->mutex);
    if (Code == MHD_CONNECTION_NOTIFY_CLOSED) {
      if (const auto it = l->connections.find(C); it != l->connections.end()) {
        if (it->second.closing) --l->closing;
        if (it->second.worker != nullptr) it->second.worker->open.fetch_sub(1, std::memory_order_relaxed);
        l->connections.erase(it);
        l->roomAgain();
      }
      return;
    }
    const MHD_ConnectionInfo* info = MHD_get_connection_info(C, MHD_CONNECTION_INFO_CONNECTION_FD);
    const MHD_ConnectionInfo* daemon = MHD_get_connection_info(C, MHD_CONNECTION_INFO_DAEMON);
    Worker* worker = nullptr;
    for (Worker& w : l->workers)
      if (daemon != nullptr && w.daemon == daemon->daemon) worker = &w;
    if (worker != nullptr) worker->open.fetch_add(1, std::memory_order_relaxed);
    l->makeRoom();
    if (l->connections.empty()) l->wake.notify_all();  // the watch sleeps while none is open
    Connection& c = l->connections[C];
    c.fd = info != nullptr ? info->connect_fd : -1;
    c.worker = worker;
    c.waitingSince = std::chrono::steady_clock::now();
  }

  static void* onRequestLine(void* Cls, const char* Uri, MHD_Connection*) {
    (void)Cls;
    auto* e = new Exchange;
    e->target = Uri != nullptr ? Uri : "";
    e->line = Uri;
    // The query is read from the raw target, never as the library's arguments:
    // it would keep each in the connection's memory, and a query of a few
    // hundred of them leaves the request stuck, unanswered, when that runs out.
    // The library splits the query off at the '?' after this call; what
    // follows it is emptied in its read buffer, which holds the line.
    if (const std::size_t mark = e->target.find('?'); mark != std::string::npos)
      const_cast<char*>(Uri)[mark + 1] = '\0';
    return e;
  }

  static void onCompleted(void* Cls, MHD_Connection* C, void** Context, MHD_RequestTerminationCode) {
    auto* l = static_cast<Listener*>(Cls);
    delete static_cast<Exchange*>(*Context);
    *Context = nullptr;
    std::lock_guard lock(l->mutex);
    if (const auto it = l->connections.find(C); it != l->connections.end()) {
      it->second.waiting = true;
      it->second.answered = true;
      it->second.waitingSince = std::chrono::steady_clock::now();
    }
  }

  static std::optional<std::string> header(MHD_Connection* C, const char* Name) {
    const char* v = MHD_lookup_connection_value(C, MHD_HEADER_KIND, Name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }

  // What the headers alone decide: a method the server does not serve, a body
  // whose length is given twice or is more than it reads.
  static std::optional<ServerAnswer> refusal(MHD_Connection* C, std::string_view Method, Exchange& E) {
    if (Method != "GET" && Method != "HEAD" && Method != "POST") {
      ServerAnswer a = ownPage(405, "");
      a.headers.emplace_back("Allow", "GET, HEAD, POST");
      return a;
    }
    struct Lengths {
      std::optional<std::string> first;
      bool differ = false;
    } lengths;
    MHD_get_connection_values(
        C, MHD_HEADER_KIND,
        +[](void* L, MHD_ValueKind, const char* Key, const char* Value) {
          auto* l = static_cast<Lengths*>(L);
          if (Key == nullptr || !sameTextAscii(Key, "Content-Length")) return MHD_YES;
          const std::string value = Value != nullptr ? Value : "";
          if (!l->first) l->first = value;
          else if (*l->first != value) l->differ = true;
          return MHD_YES;
        },
        &lengths);
    if (lengths.differ) return ownPage(400, "");
    E.chunked = header(C, "Transfer-Encoding").has_value();
    if (lengths.first && !E.chunked) {
      uint64_t length = 0;
      for (char c : *lengths.first) {
        if (c < '0' || c > '9' || length > kDrainedBody) break;
        length = length * 10 + uint64_t(c - '0');
      }
      if (length > kDrainedBody) return tooLarge();
      E.bodyLength = length;
    }
    return std::nullopt;
  }

  // Whether the target as sent holds a NUL byte: the library hands it over up
  // to the first one, while in its read of the line the version follows the
  // whole target and one blank.
  static bool cutByNul(const Exchange& E, const char* Version) {
    if (E.line == nullptr || Version == nullptr || *Version == '\0') return false;
    const auto target = reinterpret_cast<std::uintptr_t>(E.line), version = reinterpret_cast<std::uintptr_t>(Version);
    if (version <= target || version - target - 1 > kConnectionMemory) return false;
    return version - target - 1 > E.target.size();
  }

  static ServerAnswer tooLarge() {
    ServerAnswer a = ownPage(413, "");
    a.headers.emplace_back("Connection", "close");
    return a;
  }

  // The body being read: its connection under the body deadline, or out of it.
  void receiving(MHD_Connection* C, bool On) {
    std::lock_guard lock(mutex);
    if (const auto it = connections.find(C); it != connections.end()) {
      it->second.receiving = On;
      it->second.waitingSince = std::chrono::steady_clock::now();
    }
  }

  static MHD_Result onRequest(void* Cls, MHD_Connection* C, const char*, const char* Method, const char* Version,
                              const char*, size_t* UploadSize, void** Context) {
    auto* l = static_cast<Listener*>(Cls);
    auto* e = static_cast<Exchange*>(*Context);
    if (e == nullptr) return MHD_NO;
    if (!e->started) {
      // The headers are in: the deadline is met.
      e->started = true;
      {
        std::lock_guard lock(l->mutex);
        if (const auto it = l->connections.find(C); it != l->connections.end()) {
          it->second.waiting = false;
          it->second.taken = kUnknown;
        }
      }
      if (cutByNul(*e, Version)) {
        ServerAnswer bad = ownPage(400, "");
        bad.headers.emplace_back("Connection", "close");
        return l->queue(C, bad);
      }
      if (std::optional<ServerAnswer> refused = refusal(C, Method, *e)) return l->queue(C, *refused);
      if (e->chunked || e->bodyLength != 0) l->receiving(C, true);
      // Answered on the next call, after the body: an answer queued now would
      // end the connection after it.
      return MHD_YES;
    }
    if (*UploadSize != 0) {
      // The body is read and dropped; a chunked one past kDrainedBody ends the
      // connection.
      e->bodyBytes += *UploadSize;
      *UploadSize = 0;
      l->receiving(C, true);
      return e->bodyBytes > kDrainedBody ? MHD_NO : MHD_YES;
    }
    if (e->chunked || e->bodyLength != 0) l->receiving(C, false);
    if (e->bodyBytes > kMaxBody) return l->queue(C, tooLarge());

    ServerRequest request;
    request.method = Method;
    request.target = e->target;
    request.version = Version;
    if (const MHD_ConnectionInfo* info = MHD_get_connection_info(C, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        info != nullptr && info->client_addr != nullptr && info->client_addr->sa_family == AF_INET) {
      char text[INET_ADDRSTRLEN] = {};
      const auto* in = reinterpret_cast<const sockaddr_in*>(info->client_addr);
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) request.remoteAddr = text;
    }
    MHD_get_connection_values(
        C, MHD_HEADER_KIND,
        +[](void* R, MHD_ValueKind, const char* Key, const char* Value) {
          if (Key != nullptr && sameTextAscii(Key, "Host")) {
            auto* r = static_cast<ServerRequest*>(R);
            ++r->hosts;
            if (r->hosts == 1) r->host = Value != nullptr ? Value : "";
          }
          return MHD_YES;
        },
        &request);
    request.referer = header(C, "Referer").value_or("");
    request.range = header(C, "Range");
    request.ifRange = header(C, "If-Range").has_value();

    return l->queue(C, l->server->answer(request, l->serving));
  }

  MHD_Result queue(MHD_Connection* C, const ServerAnswer& Answer) const {
    MHD_Response* response;
    if (Answer.content && Answer.length != 0) {
      auto* stream = new ContentStream{Answer.content, Answer.first, &server->storedRead_};
      response = MHD_create_response_from_callback(
          Answer.length, Answer.length >= kLargeStream ? kLargeStreamBlock : kStreamBlock,
          +[](void* Stream, uint64_t At, char* Buffer, size_t Max) -> ssize_t {
            auto* s = static_cast<ContentStream*>(Stream);
            try {
              const std::size_t n = s->content->Read(s->first + At, Buffer, Max);
              s->read->fetch_add(n, std::memory_order_relaxed);
              return n != 0 ? ssize_t(n) : MHD_CONTENT_READER_END_WITH_ERROR;
            } catch (const std::exception&) {
              return MHD_CONTENT_READER_END_WITH_ERROR;  // the connection ends short of the length it gave
            }
          },
          stream, +[](void* Stream) { delete static_cast<ContentStream*>(Stream); });
      if (response == nullptr) delete stream;
    } else if (Answer.body && Answer.length != 0) {
      auto* keep = new std::shared_ptr<const std::string>(Answer.body);
      response = MHD_create_response_from_buffer_with_free_callback_cls(
          Answer.length, const_cast<char*>(Answer.body->data() + Answer.first),
          +[](void* Keep) { delete static_cast<std::shared_ptr<const std::string>*>(Keep); }, keep);
    } else {
      response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    }
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, "Server", kNimbServerName);
    if (!Answer.type.empty()) MHD_add_response_header(response, "Content-Type", Answer.type.c_str());
    for (const auto& [name, value] : Answer.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
    const MHD_Result queued = MHD_queue_response(C, unsigned(Answer.status), response);
    MHD_destroy_response(response);
    return queued;
  }
};


TNimbServer::TNimbServer(NimbServerEnvironment Environment)
    : env_(std::move(Environment)),
      pages_(std::make_unique<RenderedPageCache>(
          env_.RenderedBudget != 0 ? env_.RenderedBudget : RenderedPageCache::kDefaultBudget,
          env_.RenderedLargeBudget != 0 ? env_.RenderedLargeBudget : RenderedPageCache::kDefaultLargeBudget)),
      aliases_(std::make_unique<LongURLAliases>()) {
  if (!env_.AdapterPresent) env_.AdapterPresent = [] { return NetworkAdapterPresent(); };
}

TNimbServer::~TNimbServer() { stop(); }

void TNimbServer::SetActive(bool Value) {
  active_.store(Value);
  stop();
  if (!Value) return;
  if (!env_.AdapterPresent()) {
    if (OnError) OnError(*this, kErrorNoAdapter);
    return;
  }

  const std::string host = allowLocalOnly(NimbDownload()) ? "127.0.0.1" : "0.0.0.0";
  int port = -1, socket = -1;
  for (int p = env_.FirstPort; p <= env_.LastPort && socket < 0; ++p) {
    socket = listenOn(host, p);
    if (socket >= 0) port = p;
  }
  if (socket < 0) {
    if (OnError) OnError(*this, kErrorNoPort);
    return;
  }
  auto listener = std::make_unique<Listener>();
  Listener* l = listener.get();
  l->listenFd = socket;
  l->server = this;
  l->connectionLimit = env_.Connections != 0 ? env_.Connections : kNimbServerConnections;
  l->headerDeadline = env_.HeaderDeadline.count() != 0 ? env_.HeaderDeadline : kNimbServerHeaderDeadline;
  {
    mv::MutexLock lock(mutex_);
    port_ = port;
    baseURL_ = baseURLForPort(port);
    ownAddress_ = hostAddress();
    l->serving = Snapshot{port_, baseURL_, ownAddress_};
  }
  const std::size_t threads = env_.Threads != 0 ? env_.Threads : kNimbServerThreads;
  l->stopFd = ::eventfd(0, EFD_CLOEXEC);
  l->workers = std::vector<Listener::Worker>(threads);
  bool ready = l->stopFd >= 0;
  for (Listener::Worker& w : l->workers) {
    if (!ready) break;
    // Each instance may hold every connection: the limit is kept by the listener,
    // which lets new ones in while idle ones it closed are still closing.
    w.daemon = MHD_start_daemon(
        MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_TURBO, 0, nullptr, nullptr, &Listener::onRequest, l,
        MHD_OPTION_CONNECTION_LIMIT, unsigned(2 * l->connectionLimit), MHD_OPTION_CONNECTION_TIMEOUT,
        kKeepAliveSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_NOTIFY_CONNECTION,
        &Listener::onConnection, l, MHD_OPTION_URI_LOG_CALLBACK, &Listener::onRequestLine, l,
        MHD_OPTION_NOTIFY_COMPLETED, &Listener::onCompleted, l, MHD_OPTION_END);
    ready = w.daemon != nullptr && l->prepare(w);
  }
  if (!ready) {
    listener.reset();
    if (OnError) OnError(*this, kErrorNoPort);
    return;
  }
  for (Listener::Worker& w : l->workers) w.thread = mv::startNamedThread("mv-http", [l, &w] { l->serve(w); });
  l->watch = mv::startNamedThread("mv-http-watch", [l] { l->watchDeadlines(); });
  mv::MutexLock lock(mutex_);
  listener_ = std::move(listener);
}

void TNimbServer::stop() {
  std::unique_ptr<Listener> listener;
  {
    mv::MutexLock lock(mutex_);
    listener = std::move(listener_);
  }
  if (!listener) return;
  // A request may wait for main-thread work: serve it while the workers end.
  std::atomic<bool> done{false};
  std::thread stopper = mv::startNamedThread("mv-http-stop", [&] {
    listener->stopServing();
    listener.reset();  // the connections closed
    done.store(true);
  });
  while (!done.load()) pumpingWait([&] { return done.load(); }, std::chrono::milliseconds(20));
  stopper.join();
  pages_->clear();  // no request runs now
}

std::vector<std::size_t> TNimbServer::ConnectionsPerWorker() const {
  mv::MutexLock lock(mutex_);
  std::vector<std::size_t> counts;
  if (listener_)
    for (const Listener::Worker& w : listener_->workers) counts.push_back(w.open.load(std::memory_order_relaxed));
  return counts;
}

TNimbServer::Snapshot TNimbServer::snapshot() const {
  mv::MutexLock lock(mutex_);
  return Snapshot{port_, baseURL_.empty() ? baseURLForPort(port_) : baseURL_, ownAddress_};
}

std::string TNimbServer::GetBaseURL() const { return snapshot().baseURL; }

int TNimbServer::Port() const {
  mv::MutexLock lock(mutex_);
  return port_;
}

bool TNimbServer::IsLocalURL(const std::string& URL) const {
  std::string_view rest(URL);
  if (startsWithIgnoringCase(rest, "http://")) rest.remove_prefix(7);
  return rest.starts_with(GetBaseURL()) || rest.starts_with("127.0.0.1");
}

std::string TNimbServer::ToOriginalURL(const std::string& URL) const {
  if (!IsLocalURL(URL)) return URL;
  const Snapshot s = snapshot();
  const auto original = [this](std::string Path) { return this->original(Path).value_or(std::move(Path)); };
  if (startsWithIgnoringCase(URL, s.baseURL)) return original(URL.substr(s.baseURL.size()));
  const std::string prefix = "127.0.0.1:" + std::to_string(s.port) + "/";
  if (URL.starts_with(prefix)) return original(URL.substr(prefix.size()));
  return URL;
}

std::string TNimbServer::LocalURL(const std::string& URL) const { return GetBaseURL() + aliases_->AddressPath(URL); }

std::optional<std::string> TNimbServer::original(std::string_view Path) const {
  const TNimbDownload* download = NimbDownload();
  TNimbDocument* document = download != nullptr ? download->ProjectDocument() : nullptr;
  if (document == nullptr) return aliases_->Original(Path);
  return aliases_->Resolve(Path, document, document->Revision(), [document] {
    std::vector<std::u16string> stored;
    try {
      document->ListFiles(stored, u"", u"*", true, true);
    } catch (const std::exception&) {
      // What was listed before the damaged record.
    }
    std::vector<std::string> urls;
    urls.reserve(stored.size());
    for (const std::u16string& url : stored) urls.push_back(utf16ToAnsi(url));
    return urls;
  });
}

ServerAnswer TNimbServer::answer(const ServerRequest& Request, const Snapshot& s) const {
  TNimbDownload* download = NimbDownload();

  // One Host with a name, or none from an HTTP/1.0 client.
  if (Request.hosts > 1 || (Request.hosts == 1 && Request.host.empty()) ||
      (Request.hosts == 0 && Request.version != "HTTP/1.0")) {
    ServerAnswer bad;
    bad.status = 400;
    bad.headers.emplace_back("Connection", "close");
    return bad;
  }
  if (allowLocalOnly(download)) {
    const bool localClient = Request.remoteAddr == "127.0.0.1" ||
                             (!s.ownAddress.empty() && Request.remoteAddr == s.ownAddress);
    const bool localHost = Request.hosts == 0 || loopbackHost(Request.host, s.port);
    if (!localClient || !localHost) return ownPage(403, kAccessDeniedPage);
  }

  std::string url = requestedURL(Request.target);
  const std::string& referer = Request.referer;
  // An FTP URL is absolute too: resolving it against the page would spoil it.
  const TNimbLinkKind kind = ClassifyLink(url, referer);
  if (std::optional<std::string> original = this->original(url)) {
    url = std::move(*original);
  } else if (const std::size_t at = referer.find(s.baseURL);
             at != std::string::npos && kind != lkAbsolute && kind != lkFTP) {
    std::string page = referer.substr(at + s.baseURL.size());
    std::optional<std::string> aliased = this->original(page);
    const std::u16string site = ansiToUtf16(aliased ? *aliased : page);
    // The browser resolved the page's links against this server's URL of the
    // page: a path that is no URL was a path from the page's site root, or,
    // from a page under its alias, one from the page's folder.
    const bool fromAlias = aliased && LongURLAliases::IsAliasPath(url);
    const std::string path = fromAlias ? url.substr(kLongURLPrefix.size()) : url.starts_with('/') ? url : "/" + url;
    try {
      // The host as the page's URL spells it: the page's folder follows it.
      url = utf16ToAnsi(Libraries.ResolveLink(site, ansiToUtf16(path), Libraries.UrlHost(site, false, false)));
    } catch (const std::exception&) {
      // Served as asked.
    }
  }

  if (download == nullptr) {
    ServerAnswer empty;
    empty.status = 200;
    return empty;
  }
  auto* document = download->ProjectDocument();
  const TNimbLinkTranslation& translation = download->Settings().LinksTranslation;
  const bool enabled = translation.Enabled();
  const TLinkTranslation mode = translation.Translatation();
  // Read before the page: a write that ends meanwhile changes it, and what is
  // rendered now is then never served again.
  const RenderedGeneration generation{document, document != nullptr ? document->Revision() : 0, enabled, int(mode),
                                      s.port};
  if (document != nullptr) {
    if (const auto page = pages_->find(url, generation))
      return bodyAnswer(Request, page->ContentType, std::shared_ptr<const std::string>(page, &page->Body));
  }
  const std::string asked = url;
  std::optional<TNimbDocument::TOpenPage> stored;
  if (document != nullptr) {
    stored = document->OpenPage(ansiToUtf16(url), StateBit(lsReady));
    if (!stored) {
      // The browser's UTF-8 escapes of a URL stored as 8-bit text, whole or
      // beside escapes the stored URL keeps as written.
      for (auto* decode : {&unescapedRequestURL, &partlyUnescapedRequestURL}) {
        std::string plain = decode(url);
        if (plain.empty()) continue;
        if (stored = document->OpenPage(ansiToUtf16(plain), StateBit(lsReady)); stored) {
          url = std::move(plain);
          break;
        }
      }
    }
  }
  if (!stored) return ownPage(404, offlinePage(url));

  std::string type = browserCharsetLabels(stored->Fields.ContentType);
  const bool html = containsIgnoringCase(type, "TEXT/HTML");
  std::shared_ptr<const TRecordContent> stream = std::move(stored->Content);
  // Stored bytes, read at once; nullopt when they cannot be read, with
  // damaged set when they fail their check (the page is queued and told).
  bool damaged = false;
  const auto readStored = [&](uint64_t First, uint64_t Length) -> std::optional<std::string> {
    try {
      std::string content = readPart(*stream, First, Length);
      storedRead_.fetch_add(content.size(), std::memory_order_relaxed);
      stream.reset();
      return content;
    } catch (const EPageDamaged&) {
      damaged = true;
      return std::nullopt;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  const auto unread = [&] { return damaged ? ownPage(500, damagedPage(url)) : ownPage(404, offlinePage(url)); };
  if (!html && !containsIgnoringCase(type, "TEXT/CSS")) {
    // A long file is read as it is sent, a short part of it (a range) at
    // once, only its bytes; a HEAD answer reads nothing. Any other file is
    // read whole at once, kept and sent like a rendered page.
    if (stream->Size() >= kLargeStream || Request.method == "HEAD") {
      ServerAnswer answer = contentAnswer(Request, std::move(type), stream);
      if (!answer.content || Request.method == "HEAD" || answer.length > kPartReadAtOnce) return answer;
      answer.content.reset();
      std::optional<std::string> part = readStored(answer.first, answer.length);
      if (!part || part->size() != answer.length) return unread();
      answer.body = std::make_shared<const std::string>(std::move(*part));
      answer.first = 0;
      return answer;
    }
    const auto file = pages_->obtain(asked, generation, [&]() -> std::shared_ptr<const RenderedPage> {
      std::optional<std::string> content = readStored(0, stream->Size());
      if (!content) return nullptr;
      return std::make_shared<const RenderedPage>(RenderedPage{type, std::move(*content)});
    });
    if (!file) return unread();
    return bodyAnswer(Request, std::move(type), std::shared_ptr<const std::string>(file, &file->Body));
  }

  // A page or a style sheet is rendered whole, and kept; once for all who ask
  // for it while it is rendered.
  const auto rendered = pages_->obtain(asked, generation, [&]() -> std::shared_ptr<const RenderedPage> {
    std::optional<std::string> content = readStored(0, stream->Size());
    if (!content) return nullptr;
    StoredPage page = readStoredPage(*content);
    content.reset();
    std::vector<std::string> urls;
    urls.reserve(page.Links.size());
    for (const std::string& link : page.Links) {
      std::string target = link;
      if (enabled) {
        const TNimbLinkKind kind = ClassifyLink(link, url);
        if (kind == lkAbsolute || kind == lkFTP) {
          const bool local = mode == eltNone || mode == EltOffline ||
                             document->Contains(ansiToUtf16(link), StateBit(lsReady));
          if (local) target = s.baseURL + aliases_->LinkPath(link);
        }
      }
      urls.push_back(markupSafeURL(target));
    }
    rendered_.fetch_add(1, std::memory_order_relaxed);
    return std::make_shared<const RenderedPage>(RenderedPage{std::move(type), page.Render(urls)});
  });
  if (!rendered) return unread();
  return bodyAnswer(Request, rendered->ContentType, std::shared_ptr<const std::string>(rendered, &rendered->Body));
}
