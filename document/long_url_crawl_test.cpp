// Pages with very long URLs (a long path or a long query) crawled from a server
// that takes request lines of any length but, as nginx, refuses a header line
// longer than 8 KiB: each long page is stored, whatever the length of its
// work-folder path, the pages found on it are asked for with a Referer the
// server takes, and the lists come back whole on reopen.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "document/change_check_test_support.h"
#include "document/loopback_project_test_support.h"
#include "engine/nimb_page.h"
#include "foundation/ansi.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

// An HTTP server on a raw socket, one connection at a time, each closed after
// its answer. A request line may be of any length (up to 1 MiB); a header line
// over 8 KiB gets 400, as from nginx.
class LongLineServer {
public:
  static constexpr std::size_t kHeaderLineLimit = 8192;

  LongLineServer() { fd_ = test::loopbackListener(port_); }
  ~LongLineServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

  // The page served at Target (as the request line has it).
  void page(const std::string& Target, const std::string& Body) { pages_[Target] = Body; }
  void start() {
    thread_ = std::thread([this] { run(); });
  }
  std::string url(const std::string& Target) const { return "http://127.0.0.1:" + std::to_string(port_) + Target; }
  // The longest header line refused, and the longest Referer received.
  std::size_t refused() {
    std::lock_guard<std::mutex> g(m_);
    return refused_;
  }
  std::size_t longestReferer() {
    std::lock_guard<std::mutex> g(m_);
    return longestReferer_;
  }

private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      serve(c);
      ::close(c);
    }
  }
  void serve(int C) {
    std::string head;
    char buf[16384];
    std::size_t end = std::string::npos;
    while (end == std::string::npos && head.size() < (std::size_t(1) << 20)) {
      pollfd q{C, POLLIN, 0};
      if (::poll(&q, 1, 5000) <= 0) return;
      const ssize_t n = ::recv(C, buf, sizeof buf, 0);
      if (n <= 0) return;
      const std::size_t from = head.size() < 3 ? 0 : head.size() - 3;
      head.append(buf, std::size_t(n));
      end = head.find("\r\n\r\n", from);
    }
    if (end == std::string::npos) return;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < end;) {
      const std::size_t next = std::min(head.find("\r\n", at), end);
      lines.push_back(head.substr(at, next - at));
      at = next + 2;
    }
    std::string status = "200 OK", body;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::lock_guard<std::mutex> g(m_);
      if (lines[i].size() > kHeaderLineLimit) {
        status = "400 Bad Request";
        refused_ = std::max(refused_, lines[i].size());
      } else if (lines[i].size() > 8 && sameTextAscii(lines[i].substr(0, 8), "Referer:")) {
        longestReferer_ = std::max(longestReferer_, lines[i].size() - 9);
      }
    }
    const std::size_t a = lines[0].find(' '), b = lines[0].rfind(' ');
    const std::string target = a == std::string::npos || b <= a ? "" : lines[0].substr(a + 1, b - a - 1);
    if (status.starts_with("200")) {
      const auto it = pages_.find(target);
      if (it == pages_.end()) status = "404 Not Found";
      else body = it->second;
    }
    const std::string answer = "HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)::send(C, answer.data(), answer.size(), MSG_NOSIGNAL);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::map<std::string, std::string> pages_;  // set before start()
  std::mutex m_;
  std::size_t refused_ = 0, longestReferer_ = 0;
  std::thread thread_;
};

struct LongCase {
  const char* name;
  std::size_t length;  // of the URL
  bool inQuery;
};

constexpr LongCase kCases[] = {
    {"a path of 20,000", 20000, false}, {"a path of 30,000", 30000, false}, {"a path of 100,000", 100000, false},
    {"a query of 20,000", 20000, true}, {"a query of 30,000", 30000, true}, {"a query of 100,000", 100000, true},
};

class LongURLCrawlTest : public test::LoopbackProjectTest {
protected:
  void SetUp() override {
    std::string start = "<html><body>";
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
      const std::string target = longTarget(i);
      start += "<a href=\"" + target + "\">long</a> ";
      server.page(target, "<html><body>long " + std::to_string(i) + " <a href=\"/found-" + std::to_string(i) +
                              ".html\">found</a></body></html>");
      server.page("/found-" + std::to_string(i) + ".html", "<html><body>found " + std::to_string(i) + "</body></html>");
    }
    server.page("/", start + "</body></html>");
    server.start();
  }

  // The target of case I, its URL kCases[I].length characters long: folders of
  // 200 characters, or one long query.
  std::string longTarget(std::size_t I) const {
    const LongCase& c = kCases[I];
    const std::size_t room = c.length - server.url("").size();
    const std::string tag = std::to_string(I);
    std::string target;
    if (c.inQuery) {
      target = "/q" + tag + ".html?x=";
      while (target.size() < room) target += char('a' + target.size() % 26);
      return target;
    }
    target = "/p" + tag;
    while (target.size() + 200 < room) target += "/" + std::string(199, char('a' + target.size() % 26));
    target += "/";
    while (target.size() + 5 < room) target += char('a' + target.size() % 26);
    return target + ".html";
  }

  static std::map<std::string, std::string> listed(TNimbBaseLinks& List, bool Reasons) {
    std::map<std::string, std::string> out;
    for (int i = 0; i < List.Count(); ++i) {
      const PNimbLink link = List.Items(i);
      out[utf16ToUtf8(link->URL())] = Reasons ? utf16ToUtf8(link->ErrorText()) : "";
    }
    return out;
  }

  LongLineServer server;
  std::string file = dir / "long.mrv";
};

TEST_F(LongURLCrawlTest, LongPagesAreStoredAndThePagesFoundOnThemAreFetched) {
  for (std::size_t i = 0; i < std::size(kCases); ++i) ASSERT_EQ(server.url(longTarget(i)).size(), kCases[i].length);
  std::map<std::string, std::string> ready, failed;
  {
    Project p = project();
    p.doc->SetFileName(file);
    p.dl->Settings().General.SetBaseURL({server.url("/")});
    p.dl->StartDownload();
    ASSERT_TRUE(invoker.pumpUntil([&] { return p.Ended(); }, 60s));
    ready = listed(p.dl->Ready, false);
    failed = listed(p.dl->Failed, true);
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
      SCOPED_TRACE(kCases[i].name);
      const std::string url = server.url(longTarget(i));
      // Stored, whatever the length of its work-folder path would be.
      ASSERT_EQ(ready.count(url), 1u) << (failed.count(url) ? failed[url].substr(0, 300) : "not listed");
      EXPECT_NE(p.doc->GetContent(ansiToUtf16(url)).value_or("").find("long " + std::to_string(i)),
                std::string::npos);
      // The page found on it, asked for with a Referer the server takes.
      EXPECT_EQ(ready.count(server.url("/found-" + std::to_string(i) + ".html")), 1u);
    }
    for (const auto& [url, reason] : failed) EXPECT_FALSE(reason.empty()) << url.substr(0, 200);
    ASSERT_TRUE(p.doc->Save(false)) << p.doc->SaveError().substr(0, 300);
  }
  EXPECT_EQ(server.refused(), 0u);
  EXPECT_LE(server.longestReferer(), kRefererLimit);

  Project p = project();
  ASSERT_TRUE(p.doc->Open(file));
  ASSERT_TRUE(invoker.pumpUntil([&] { return p.doc->Status() == dsReady; }, 30s));
  EXPECT_EQ(listed(p.dl->Ready, false), ready);
  EXPECT_EQ(listed(p.dl->Failed, true), failed);
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].name);
    EXPECT_NE(p.doc->GetContent(ansiToUtf16(server.url(longTarget(i)))).value_or("").find("long " + std::to_string(i)),
              std::string::npos);
  }
}

}  // namespace
}  // namespace mv
