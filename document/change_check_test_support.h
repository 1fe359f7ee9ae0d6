#pragma once
// Helpers of the change check's tests: HTTP dates and a server on a raw socket for
// answers cpp-httplib will not give (no Content-Length, no answer at all).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/nimb_link.h"
#include "foundation/ansi.h"

namespace mv::test {

// A link to Url, found on itself.
inline PNimbLink makeCheckLink(const std::string& Url) {
  PNimbLink link = TNimbLink::Create(utf8ToUtf16(Url));
  link->SetLinkText(utf8ToUtf16(Url));
  return link;
}

inline std::string httpDate(std::time_t t) {
  char buf[64];
  struct tm tm {};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

inline constexpr std::time_t kStamp = 1700000000;

// A socket listening on 127.0.0.1 on a free port, and that port.
inline int loopbackListener(int& Port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 16);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  Port = ntohs(a.sin_port);
  return fd;
}

// A server on a raw socket: answers each request with the bytes kept for its
// target (then closes), or holds the connection without a word for targets with
// no answer.
class RawServer {
public:
  RawServer() {
    fd_ = loopbackListener(port_);
    thread_ = std::thread([this] { run(); });
  }
  ~RawServer() {
    stop_ = true;
    thread_.join();
    for (int c : held_) ::close(c);
    ::close(fd_);
  }
  void answer(const std::string& Target, const std::string& Response) {
    std::lock_guard<std::mutex> g(m_);
    answers_[Target] = Response;
  }
  std::string url(const std::string& Target) const { return "http://127.0.0.1:" + std::to_string(port_) + Target; }
  int requests() const { return requests_.load(); }

private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 2000) <= 0) break;
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, std::size_t(n));
      }
      ++requests_;
      const std::size_t a = req.find(' '), b = req.find(' ', a + 1);
      const std::string target = a == std::string::npos || b == std::string::npos ? "" : req.substr(a + 1, b - a - 1);
      std::string response;
      {
        std::lock_guard<std::mutex> g(m_);
        auto it = answers_.find(target);
        if (it != answers_.end()) response = it->second;
      }
      if (response.empty()) {
        held_.push_back(c);  // never answered
        continue;
      }
      (void)::send(c, response.data(), response.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::mutex m_;
  std::map<std::string, std::string> answers_;
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace mv::test
