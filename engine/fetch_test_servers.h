/*
 * Gives tests local peers whose ports the system picks, so no fixed port has to be free.
 * TestHttpServer listens only after start(), once its handlers are set through server();
 * TestFtpServer and TestSocksRelay start in their constructors, and port() is valid when these
 * return. The destructors stop the thread or child process behind each server and wait for it.
 * Gate holds request threads inside a handler so that a test can observe how many run at once.
 */
#pragma once
// Servers the page fetcher's tests talk to, all on 127.0.0.1 on a free port: an
// HTTP(S) server (cpp-httplib), a certificate authority made with the openssl tool,
// an FTP server (python3-pyftpdlib in a child process) and a SOCKS 4/4A/5 relay.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_test_support.h"
#include "foundation/run_program_test_support.h"
#include "foundation/temp_folder_test_support.h"

// Declared at global scope: inside mv::test it would name a different variable. It hands the
// test's environment to the FTP child.
extern char** environ;

namespace mv::test {

// A cpp-httplib server (HTTP, or HTTPS when made with a certificate) run in a
// thread of its own from start() until it goes.
class TestHttpServer {
public:
  TestHttpServer() : server_(std::make_unique<httplib::Server>()) {}
  TestHttpServer(const std::string& CertFile, const std::string& KeyFile)
      : server_(std::make_unique<httplib::SSLServer>(CertFile.c_str(), KeyFile.c_str())), tls_(true) {}
  ~TestHttpServer() {
    if (thread_.joinable()) {
      // stop() has no effect on a server that isn't running yet. Without this wait, a test that
      // ends right after start() could stop too early and then hang in join().
      spinUntil([&] { return server_->is_running(); });
      server_->stop();
      thread_.join();
    }
  }

  httplib::Server& server() { return *server_; }

  // Listens on Host (a loopback address).
  void start(const std::string& Host = "127.0.0.1") {
    server_->set_tcp_nodelay(true);
    server_->set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // An idle kept-alive connection occupies a worker for at most about a second, which limits the
    // wait in the destructor.
    server_->set_keep_alive_timeout(1);
    port_ = server_->bind_to_any_port(Host);
    // On failure this returns from start() before the thread exists, so the destructor has nothing
    // to join.
    ASSERT_GT(port_, 0);
    // The port is already bound here, so port() and url() are valid as soon as start() returns,
    // whatever the thread has done so far.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }

  int port() const { return port_; }
  // The URL of Path on this server under Host.
  std::string url(const std::string& Path, const std::string& Host = "127.0.0.1") const {
    return std::string(tls_ ? "https://" : "http://") + Host + ":" + std::to_string(port_) + Path;
  }

private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
};

// A certificate authority and a server certificate for 127.0.0.1, 127.0.0.2 and
// localhost,
// made in a temporary folder with the openssl tool (EC keys: quick).
struct TestCertificates {
  TempFolder folder;
  std::string caFile, certFile, keyFile;
  bool ok = false;

  TestCertificates() {
    caFile = folder / "ca.pem";
    certFile = folder / "server.pem";
    keyFile = folder / "server.key";
    const std::string caKey = folder / "ca.key", csr = folder / "server.csr", ext = folder / "ext.cnf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before openssl reads it.
    std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:localhost\n";
    // The steps depend on each other, and && stops at the first failure: a self-signed authority,
    // then a server key with its signing request, then the certificate signed by the authority.
    // The host names are passed in the last step through ext, since the request doesn't carry
    // them.
    ok = runProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-keyout", caKey, "-out", caFile, "-days", "2", "-subj", "/CN=Mirravane Test CA"}) == 0 &&
         runProgram({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", keyFile, "-out", csr, "-subj", "/CN=127.0.0.1"}) == 0 &&
         runProgram({"openssl", "x509", "-req", "-in", csr, "-CA", caFile, "-CAkey", caKey, "-CAcreateserial",
                     "-out", certFile, "-days", "2", "-extfile", ext}) == 0;
  }
};

// An FTP server (pyftpdlib) started by the test: Root holds the anonymous
// files ("pub"), Root/private the files of user "user" with password "secret".
// Without Anonymous only the user may log in.
class TestFtpServer {
public:
  // Starts the child and blocks until it reports its port. When anything fails, port_ stays or
  // becomes 0.
  TestFtpServer(const std::string& Root, bool Anonymous) {
    // The script binds port 0 and prints the port it was given. The flush matters because stdout
    // is a pipe here: Python would otherwise hold the line in its buffer while the parent waits
    // for it.
    static const char* const kScript = R"(
import sys, logging
logging.disable(logging.CRITICAL)
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
root, anonymous = sys.argv[1], sys.argv[2] == '1'
a = DummyAuthorizer()
a.add_user('user', 'secret', root + '/private', perm='elr')
if anonymous:
    a.add_anonymous(root)
class H(FTPHandler):
    authorizer = a
    auth_failed_timeout = 0
s = FTPServer(('127.0.0.1', 0), H)
print(s.address[1], flush=True)
s.serve_forever(timeout=0.2)
)";
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, and its standard error is
    // discarded.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {interpreter(), "-c", kScript, Root, Anonymous ? "1" : "0"};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay alive and unchanged until the spawn
    // call returns.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      // pid_ is unspecified after a failed spawn; zero keeps the destructor from signalling some
      // other process.
      pid_ = 0;
      ::close(fds[0]);
      return;
    }
    // The first line is the port; an end of file means the server could not start.
    std::string line;
    // Reading ends at the newline, since the running server keeps its end open. End of file can
    // only arrive because the parent closed its own copy of the write end above.
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    // An empty line gives 0.
    port_ = std::atoi(line.c_str());
  }
  ~TestFtpServer() {
    // A pid of 0 would make kill signal the test's own process group. waitpid then reaps the child
    // so that no zombie remains.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  // The first Python 3 that has pyftpdlib (the system's first: the Debian package
  // goes there); empty when none has.
  static const std::string& interpreter() {
    // Found once per process, because each probe starts a Python interpreter.
    static const std::string found = [] {
      for (const char* candidate : {"/usr/bin/python3", "python3"})
        if (runProgram({candidate, "-c", "import pyftpdlib"}) == 0) return std::string(candidate);
      return std::string();
    }();
    return found;
  }
  // Check this before making a server: without an interpreter there is no program to start.
  static bool available() { return !interpreter().empty(); }
  int port() const { return port_; }
  std::string url(const std::string& Path) const { return "ftp://127.0.0.1:" + std::to_string(port_) + Path; }

private:
  pid_t pid_ = 0;
  int port_ = 0;
};

// A SOCKS 4, 4A and 5 relay: records what each client asked for and relays the
// bytes both ways. SOCKS 5 takes no authentication, or user and password when the
// client offers it.
class TestSocksRelay {
public:
  struct Request {
    int version = 0;   // 4 or 5
    std::string host;  // the address or the host name asked for
    int port = 0;
    std::string user, password;  // SOCKS 4 user id; SOCKS 5 login
  };

  // Binds the loopback address with port 0, then asks getsockname which port was given. The
  // accepting thread starts last, when listener_ and port_ are set.
  TestSocksRelay() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 16);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] { acceptLoop(); });
  }
  ~TestSocksRelay() {
    // stop_ is set before the shutdown wakes the blocked accept4, and the listener is closed only
    // after the join, so the accepting thread never uses a closed descriptor.
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    accepter_.join();
    ::close(listener_);
    std::vector<std::thread> relays;
    {
      std::lock_guard<std::mutex> g(mutex_);
      // The threads are joined outside the lock because serve() takes mutex_ to record its
      // request; joining with the lock held could deadlock. No thread is added any more, as the
      // accepting thread has ended.
      relays.swap(relays_);
    }
    for (std::thread& t : relays) t.join();
  }
  int port() const { return port_; }
  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> g(mutex_);
    return requests_;
  }

private:
  // Reads exactly n bytes, however recv splits them; false when the peer closes early or an error
  // occurs. For n = 0 it succeeds without touching the socket.
  static bool readAll(int fd, void* buf, std::size_t n) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
      const ssize_t r = ::recv(fd, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= std::size_t(r);
    }
    return true;
  }
  static bool writeAll(int fd, const void* buf, std::size_t n) {
    auto* p = static_cast<const char*>(buf);
    while (n > 0) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
      // SIGPIPE that would end the test process.
      const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
      if (r <= 0) return false;
      p += r;
      n -= std::size_t(r);
    }
    return true;
  }
  // Reads one byte at a time so that nothing behind the zero is consumed; those bytes belong to
  // the next field or to the relayed stream. Up to 255 characters are accepted, and the 256th
  // fails the read.
  static bool readZeroEnded(int fd, std::string& out) {
    char c;
    for (;;) {
      if (!readAll(fd, &c, 1)) return false;
      if (c == 0) return true;
      out += c;
      if (out.size() > 255) return false;
    }
  }
  // Resolves host names on the relay's side, which is what a client relies on when it sends a name
  // instead of an address. Only the first IPv4 result is tried; -1 on failure.
  static int connectTo(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int rc = ::connect(fd, res->ai_addr, res->ai_addrlen);
    ::freeaddrinfo(res);
    if (rc != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  void acceptLoop() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      if (stop_) {
        ::close(fd);
        return;
      }
      std::lock_guard<std::mutex> g(mutex_);
      // The new thread may need mutex_ at once; it then waits until this iteration releases the
      // lock.
      relays_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Runs one client from handshake to close and owns both descriptors. The first byte picks the
  // protocol, so socks4 and socks5 start reading at the second byte. Another version leaves target
  // at -1 and the connection is just closed.
  void serve(int client) {
    Request req;
    int target = -1;
    unsigned char head[2];
    if (readAll(client, head, 1)) {
      if (head[0] == 4) target = socks4(client, req);
      if (head[0] == 5) target = socks5(client, req);
    }
    // Only requests whose target was reached are recorded. This happens after the reply but before
    // relaying, so a client that has received bytes from the target will find its request in
    // requests().
    if (target >= 0) {
      {
        std::lock_guard<std::mutex> g(mutex_);
        requests_.push_back(req);
      }
      relay(client, target);
      ::close(target);
    }
    ::close(client);
  }

  int socks4(int client, Request& req) {
    unsigned char h[7];  // command, port, address
    if (!readAll(client, h, 7) || h[0] != 1) return -1;
    req.version = 4;
    // The port comes high byte first: bytes 31 and 144 give 31 * 256 + 144 = 8080.
    req.port = h[1] << 8 | h[2];
    if (!readZeroEnded(client, req.user)) return -1;
    if (h[3] == 0 && h[4] == 0 && h[5] == 0 && h[6] != 0) {
      if (!readZeroEnded(client, req.host)) return -1;  // 4A: the name follows
    } else {
      req.host = std::to_string(h[3]) + "." + std::to_string(h[4]) + "." + std::to_string(h[5]) + "." +
                 std::to_string(h[6]);
    }
    const int target = connectTo(req.host, req.port);
    // The client gets a reply for a failed connection too, so it sees a refusal and not just a
    // closed socket.
    const unsigned char reply[8] = {0, static_cast<unsigned char>(target >= 0 ? 90 : 91), 0, 0, 0, 0, 0, 0};
    writeAll(client, reply, 8);
    return target;
  }

  int socks5(int client, Request& req) {
    unsigned char n;
    if (!readAll(client, &n, 1)) return -1;
    std::vector<unsigned char> methods(n);
    if (n && !readAll(client, methods.data(), n)) return -1;
    // Login is chosen whenever the client offers it, even beside other methods, so that the
    // credentials get recorded.
    const bool login = std::find(methods.begin(), methods.end(), 2) != methods.end();
    const unsigned char choice[2] = {5, static_cast<unsigned char>(login ? 2 : 0)};
    if (!writeAll(client, choice, 2)) return -1;
    if (login) {
      unsigned char v, len;
      if (!readAll(client, &v, 1) || !readAll(client, &len, 1)) return -1;
      req.user.resize(len);
      if (len && !readAll(client, req.user.data(), len)) return -1;
      if (!readAll(client, &len, 1)) return -1;
      req.password.resize(len);
      if (len && !readAll(client, req.password.data(), len)) return -1;
      // Every user and password is accepted; a test compares them through requests().
      const unsigned char ok[2] = {1, 0};
      if (!writeAll(client, ok, 2)) return -1;
    }
    unsigned char h[4];  // version, command, reserved, address type
    if (!readAll(client, h, 4) || h[1] != 1) return -1;
    req.version = 5;
    // Type 1 carries four address bytes, type 3 a length byte and a name. Other types end the
    // connection without a reply.
    if (h[3] == 1) {
      unsigned char ip[4];
      if (!readAll(client, ip, 4)) return -1;
      req.host = std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
                 std::to_string(ip[3]);
    } else if (h[3] == 3) {
      unsigned char len;
      if (!readAll(client, &len, 1)) return -1;
      req.host.resize(len);
      if (!readAll(client, req.host.data(), len)) return -1;
    } else {
      return -1;
    }
    unsigned char port[2];
    if (!readAll(client, port, 2)) return -1;
    req.port = port[0] << 8 | port[1];
    const int target = connectTo(req.host, req.port);
    const unsigned char reply[10] = {5, static_cast<unsigned char>(target >= 0 ? 0 : 5), 0, 1, 127, 0, 0, 1, 0, 0};
    writeAll(client, reply, 10);
    return target;
  }

  // Copies bytes both ways until either side closes, a write fails or stop_ is set; serve() then
  // closes both sockets.
  void relay(int a, int b) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buf[16384];
    while (!stop_) {
      // The timeout of 100 ms lets the loop notice stop_ on a silent connection, so the destructor
      // needn't wait for the peers.
      if (::poll(fds, 2, 100) < 0) return;
      for (int i = 0; i < 2; ++i) {
        // Hang-up and error also lead to recv, which drains what is left and then returns 0 or
        // less to end the relay.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t r = ::recv(fds[i].fd, buf, sizeof buf, 0);
        if (r <= 0 || !writeAll(fds[1 - i].fd, buf, std::size_t(r))) return;
      }
    }
  }

  int listener_ = -1;
  int port_ = 0;
  // Atomic because the accepting and relaying threads read it without mutex_, which guards relays_
  // and requests_.
  std::atomic<bool> stop_{false};
  std::thread accepter_;
  mutable std::mutex mutex_;
  std::vector<std::thread> relays_;
  std::vector<Request> requests_;
};

// Requests that wait until released (or a deadline), counted while they wait.
class Gate {
public:
  // Counts the caller in, then blocks. The wait releases m_, so further callers can enter and the
  // counters can be read meanwhile. With three callers waiting, inside, entered and most are all
  // 3; once they have left, inside is 0 and the other two stay 3.
  void enter() {
    std::unique_lock<std::mutex> g(m_);
    const int now = ++inside_;
    most_ = std::max(most_, now);
    ++entered_;
    cv_.notify_all();
    // The predicate is tested before sleeping, so callers that arrive after open() pass straight
    // through. At the deadline the caller goes on as well, with the gate still closed.
    cv_.wait_for(g, std::chrono::seconds(20), [&] { return open_; });
    --inside_;
  }
  void open() {
    std::lock_guard<std::mutex> g(m_);
    open_ = true;
    cv_.notify_all();
  }
  int inside() const {
    std::lock_guard<std::mutex> g(m_);
    return inside_;
  }
  int entered() const {
    std::lock_guard<std::mutex> g(m_);
    return entered_;
  }
  int most() const {
    std::lock_guard<std::mutex> g(m_);
    return most_;
  }

private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  int inside_ = 0, most_ = 0, entered_ = 0;
  // Never set back, so a gate serves for one release.
  bool open_ = false;
};

}  // namespace mv::test
