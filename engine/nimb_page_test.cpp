#include "engine/nimb_page.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "engine/cookie_store.h"
#include "engine/curl_options.h"
#include "engine/download_event_synchronizer.h"
#include "engine/fetch_test_servers.h"
#include "engine/page_test_harness.h"
#include "engine/stored_page.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"

namespace {

using mv::pagetest::Harness;
using mv::pagetest::makeLink;
using mv::pagetest::Report;
using mv::test::spinUntil;
using mv::test::TestHttpServer;
using mv::pagetest::u16;
using mv::pagetest::u8;

// What the server saw of each request.
struct Seen {
  std::string target;
  int remotePort = 0;
  httplib::Headers headers;
};

class RecordingServer : public TestHttpServer {
public:
  using TestHttpServer::TestHttpServer;
  void see(const httplib::Request& req) {
    std::lock_guard<std::mutex> g(mutex_);
    seen_.push_back({req.target, req.remote_port, req.headers});
  }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> g(mutex_);
    return seen_;
  }

private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// Lets hanging responses go on once released.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard<std::mutex> g(m);
    open = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> g(m);
    cv.wait_for(g, std::chrono::seconds(10), [&] { return open; });
  }
};

class PageHttp : public ::testing::Test {
protected:
  void SetUp() override {
    auto& s = server.server();
    s.Get("/plain", [&](const httplib::Request& req, httplib::Response& res) {
      server.see(req);
      res.set_header("Last-Modified", "Tue, 15 Nov 1994 12:45:26 GMT");
      res.set_content("plain body", "text/plain");
    });
    s.Get("/page.html", [&](const httplib::Request& req, httplib::Response& res) {
      server.see(req);
      res.set_content("<html><body><a href=\"next.html\">next</a><img src=\"/img/a.gif\"></body></html>",
                      "text/html; charset=utf-8");
    });
    s.Get("/style.css", [&](const httplib::Request& req, httplib::Response& res) {
      server.see(req);
      res.set_content("body { background: url(back.png) }", "text/css");
    });
    s.Get("/missing", [&](const httplib::Request& req, httplib::Response& res) {
      server.see(req);
      res.status = 404;
      res.set_content("gone", "text/plain");
    });
    s.Get("/broken", [&](const httplib::Request& req, httplib::Response& res) {
      server.see(req);
      res.status = 500;
      res.set_content("oops", "text/plain");
    });
    s.Get("/short", [&](const httplib::Request& req, httplib::Response& res) {
      server.see(req);
      res.set_content_provider(100, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
        sink.write("0123456789", 10);
        return false;  // the connection closes 90 bytes short
      });
    });
    s.Get("/big", [&](const httplib::Request& req, httplib::Response& res) {
      server.see(req);
      res.set_content(std::string(2048, 'x'), "application/octet-stream");
    });
    s.Get("/chunked", [&](const httplib::Request& req, httplib::Response& res) {
      server.see(req);
      res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
        if (offset >= 2048) {
          sink.done();
          return true;
        }
        sink.write(std::string(512, 'y').data(), 512);
        return true;
      });
    });
    s.Get("/endless", [&](const httplib::Request& req, httplib::Response& res) {
      server.see(req);
      res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
        const std::string block(65536, 'z');
        return sink.write(block.data(), block.size());
      });
    });
    s.Get("/hang", [&](const httplib::Request& req, httplib::Response& res) {
      server.see(req);
      res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          sink.write("first", 5);
          return true;
        }
        gate.wait();
        sink.done();
        return true;
      });
    });
    s.Get("/silent", [&](const httplib::Request& req, httplib::Response& res) {
      server.see(req);
      res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
        gate.wait();  // headers only until released
        sink.done();
        return true;
      });
    });
    s.Get("/private", [&](const httplib::Request& req, httplib::Response& res) {
      server.see(req);
      if (req.get_header_value("Authorization") == "Basic dXNlcjpzZWNyZXQ=") {  // user:secret
        res.set_content("welcome", "text/plain");
      } else {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"members\"");
        res.set_content("who are you", "text/plain");
      }
    });
    s.Get(R"(/(redirect|nolocation)/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
      server.see(req);
      res.status = std::stoi(req.matches[2]);
      if (req.matches[1] == "redirect") res.set_header("Location", "/target.html?a=1&b=<2>");
      res.set_content("moved", "text/html");
    });
    s.Get("/echo-cookie", [&](const httplib::Request& req, httplib::Response& res) {
      server.see(req);
      res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    s.Get("/set-cookie", [&](const httplib::Request& req, httplib::Response& res) {
      server.see(req);
      res.set_header("Set-Cookie", "plain=1; Path=/");
      res.set_content("set", "text/plain");
    });
    s.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
      server.see(req);
      res.set_content("any", "text/plain");
    });
    server.start();
  }
  void TearDown() override { gate.release(); }

  std::string url(const std::string& path) { return server.url(path); }

  Gate gate;
  RecordingServer server;
};

// A main thread that takes the processor from the worker at each wake, as it does
// from a fetch thread of low priority on a busy machine: a post returns once the
// main thread has run it.
class TurnTakingInvoker : public mv::QueueInvoker {
public:
  void post(std::function<void()> fn) override {
    std::size_t ticket;
    {
      std::lock_guard<std::mutex> g(mutex);
      ticket = ++posted;
    }
    QueueInvoker::post([this, fn = std::move(fn)] {
      fn();
      std::lock_guard<std::mutex> g(mutex);
      ++ran;
      turn.notify_all();
    });
    if (isMainThread()) return;
    std::unique_lock<std::mutex> g(mutex);
    turn.wait_for(g, std::chrono::seconds(5), [&] { return ran >= ticket; });
  }
  // The main thread's own later work (the relay's paced drain) waits until the
  // test runs it: how many events a wake takes does not hang on whether the
  // worker or the main thread gets the processor first.
  void postLater(std::chrono::milliseconds, std::function<void()> fn) override {
    std::lock_guard<std::mutex> g(mutex);
    later.push_back(std::move(fn));
  }
  // Runs the later work and what it queues until none is left.
  void runLater() {
    for (;;) {
      processPending();
      std::vector<std::function<void()>> due;
      {
        std::lock_guard<std::mutex> g(mutex);
        due.swap(later);
      }
      if (due.empty()) return;
      for (auto& fn : due) fn();
    }
  }
  std::size_t wakes() {
    std::lock_guard<std::mutex> g(mutex);
    return posted;
  }

private:
  std::mutex mutex;
  std::condition_variable turn;
  std::size_t posted = 0, ran = 0;
  std::vector<std::function<void()>> later;
};

TEST_F(PageHttp, PagesFetchedOneAfterAnotherWakeTheMainThreadSeldomWithEveryEventInOrder) {
  TurnTakingInvoker invoker;
  mv::setMainThreadInvoker(&invoker);
  {
    constexpr int kPages = 12;
    TDownloadEventSynchronizer relay;
    std::vector<int> seen;  // in the main thread: statuses, and -1 for a progress report
    relay.OnStatus = [&](void*, TNimbConnectionStatus status, const std::u16string&, const PNimbLink&) {
      seen.push_back(int(status));
    };
    relay.OnWork = [&](void*, TWorkMode, const TNimbConnectionInfo*, const PNimbLink&) { seen.push_back(-1); };
    std::atomic<TNimbState> state{edsDownload};
    TNimbPage page([&] { return state.load(); }, nullptr, mv::CrawlTiming::zeroSleep());
    std::vector<int> raised;  // in the fetch thread, as the page raised them
    page.OnStatus = [&](TNimbPage&, TNimbConnectionStatus status, const PNimbLink& link, const std::u16string& text) {
      raised.push_back(int(status));
      relay.Status(&page, status, link, text);
    };
    page.OnWork = [&](TNimbPage&, TWorkMode mode, const PNimbLink& link, std::shared_ptr<const TNimbConnectionInfo> info) {
      raised.push_back(-1);
      relay.Work(&page, mode, std::move(info), link);
    };
    int ready = 0;
    page.OnJobEnd = [&](TNimbPage& p, const mv::FetchContent* content, bool& reuse) {
      if (content && content->ReadAll() == "plain body") ++ready;
      reuse = ready < kPages;
      if (reuse) p.SetLink(makeLink(u16(url("/plain"))));
    };
    page.SetLink(makeLink(u16(url("/plain"))));
    ASSERT_TRUE(page.Start());
    ASSERT_TRUE(invoker.pumpUntil([&] { return page.Finished(); }));
    page.Join();
    invoker.runLater();
    relay.Flush();
    EXPECT_EQ(ready, kPages);
    EXPECT_EQ(seen, raised);  // none lost, none out of order
    EXPECT_GE(raised.size(), std::size_t(7 * kPages));
    // Once a drain has run posted events, those that follow queue without a
    // wake until the paced drain, which the invoker holds until the page ends:
    // how many share a wake does not hang on which thread gets the processor
    // first. Only a relay that wakes the main thread for every event fails.
    RecordProperty("wakes", int(invoker.wakes()));
    EXPECT_LT(invoker.wakes(), raised.size());
  }
  mv::setMainThreadInvoker(nullptr);
}

// A paced page: the events before the pause after its GET go as it begins;
// those after it (the page's end, the next request's set-up) wait for the next
// transfer's start and go in one wake with them, as without a pause.
TEST_F(PageHttp, EventsAfterThePauseAfterAGetWaitForTheNextTransfer) {
  struct CountingInvoker : mv::QueueInvoker {
    void post(std::function<void()> fn) override {
      if (!isMainThread()) ++posts;
      QueueInvoker::post(std::move(fn));
    }
    std::atomic<int> posts{0};
  } invoker;
  mv::setMainThreadInvoker(&invoker);
  {
    constexpr int kPages = 3;
    TDownloadEventSynchronizer relay;
    std::vector<std::string> seen;
    relay.OnStatus = [&](void*, TNimbConnectionStatus, const std::u16string& text, const PNimbLink&) {
      seen.push_back(mv::utf16ToUtf8(text));
    };
    // In each pause the main thread runs everything queued, so nothing it does
    // holds back a post afterwards.
    std::atomic<int> inPause{0}, drained{0}, afterPause{0};
    mv::CrawlTiming timing = mv::CrawlTiming::zeroSleep();
    timing.AfterGetPause = std::chrono::milliseconds(1);
    timing.Sleeper = [&](std::chrono::milliseconds) {
      const int n = ++inPause;
      ASSERT_TRUE(mv::test::spinUntil([&] { return drained.load() == n; }));
      afterPause = invoker.posts.load();
    };
    std::atomic<TNimbState> state{edsDownload};
    TNimbPage page([&] { return state.load(); }, nullptr, timing);
    page.OnStatus = [&](TNimbPage&, TNimbConnectionStatus status, const PNimbLink& link, const std::u16string& text) {
      relay.Status(&page, status, link, text);
    };
    std::vector<int> postsAfterPause;  // in the fetch thread, at each job end
    int ready = 0;
    page.OnJobEnd = [&](TNimbPage& p, const mv::FetchContent*, bool& reuse) {
      relay.Status(&page, ecsStatusText, nullptr, u"end " + mv::utf8ToUtf16(std::to_string(++ready)));
      postsAfterPause.push_back(invoker.posts.load() - afterPause.load());
      reuse = ready < kPages;
      if (reuse) p.SetLink(makeLink(u16(url("/plain"))));
    };
    page.SetLink(makeLink(u16(url("/plain"))));
    ASSERT_TRUE(page.Start());
    for (int pause = 1; pause <= kPages; ++pause) {
      ASSERT_TRUE(invoker.pumpUntil([&] { return inPause.load() == pause; }));
      while (invoker.pendingCount() > 0) invoker.processPending();
      drained = pause;
    }
    ASSERT_TRUE(invoker.pumpUntil([&] { return page.Finished(); }));
    page.Join();
    relay.Flush();
    EXPECT_EQ(postsAfterPause, std::vector<int>(kPages, 0));
    const std::vector<std::string> ends = [&] {
      std::vector<std::string> out;
      for (const std::string& text : seen)
        if (text.starts_with("end ")) out.push_back(text);
      return out;
    }();
    EXPECT_EQ(ends, (std::vector<std::string>{"end 1", "end 2", "end 3"}));
  }
  mv::setMainThreadInvoker(nullptr);
}

TEST_F(PageHttp, APlainResourceComesAsItCameWithItsHeaders) {
  Harness h;
  h.page.Agent = "TestAgent/1.0";
  std::shared_ptr<const TNimbConnectionInfo> last;
  h.page.OnWork = [&](TNimbPage&, TWorkMode, const PNimbLink&, std::shared_ptr<const TNimbConnectionInfo> info) {
    last = std::move(info);
  };
  PNimbLink link = makeLink(u16(url("/plain")), u16(url("/from.html")));
  h.page.SetLink(link);
  const auto reports = h.run();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].result, eprReady);
  EXPECT_EQ(reports[0].content, "plain body");
  EXPECT_EQ(reports[0].contentType, "text/plain");
  EXPECT_EQ(reports[0].size, 10);
  const auto parts = mv::DecodeDateTime(link->Date);
  EXPECT_EQ(parts.year, 1994);
  EXPECT_EQ(parts.month, 11);
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  const auto header = [&](const char* name) {
    auto it = seen[0].headers.find(name);
    return it == seen[0].headers.end() ? std::string("(none)") : it->second;
  };
  EXPECT_EQ(header("User-Agent"), "TestAgent/1.0");
  EXPECT_EQ(header("Referer"), url("/from.html"));
  EXPECT_EQ(header("Connection"), "Keep-Alive");
  EXPECT_EQ(header("Accept-Encoding"), "(none)");
  EXPECT_EQ(header("Accept"),
            "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-excel, application/msword, "
            "application/x-shockwave-flash, application/vnd.ms-powerpoint, */*");
  // The statuses around the transfer, in order.
  std::vector<int> order;
  for (const auto& [s, text] : h.statuses)
    if (order.empty() || order.back() != int(s)) order.push_back(int(s));
  EXPECT_EQ(order, (std::vector<int>{ecsResolving, ecsConnecting, ecsConnected, ecsTransferring, ecsTransferComplete,
                                     ecsDisconnected, ecsTransferring}));
  EXPECT_EQ(h.statusTexts(ecsConnected), std::vector<std::string>{"Connected.Waiting to reply ..."});
  EXPECT_EQ(h.statusTexts(ecsTransferComplete), std::vector<std::string>{"Done."});
  EXPECT_EQ(h.statusTexts(ecsTransferring).at(0), "Reading from 127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(h.pauses, std::vector<long long>{100});  // after the GET
  ASSERT_TRUE(last);  // the last progress report: all received
  EXPECT_EQ(last->Done, 10);
  EXPECT_EQ(last->Total, 10);
  EXPECT_EQ(u8(last->ProgressText), "||||||||||100%");
}

TEST_F(PageHttp, HtmlAndCssGoThroughTheContentParser) {
  Harness h;
  std::vector<std::string> found;
  h.page.Content().OnLinksFound = [&](TNimbPage*, TNimbLevelLinks& links, const PNimbLink&) {
    for (int i = 0; i < links.Count(); ++i) found.push_back(u8(links.Items(i)->URL()));
  };
  const auto reports = h.fetch({u16(url("/page.html")), u16(url("/style.css"))});
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].result, eprReady);
  EXPECT_EQ(reports[0].contentType, "text/html;charset=windows_1258");
  const mv::StoredPage html = mv::readStoredPage(reports[0].content);
  EXPECT_EQ(html.Links, (std::vector<std::string>{url("/next.html"), url("/img/a.gif")}));
  EXPECT_NE(html.Content.find(mv::placeholderText(1)), std::string::npos);
  EXPECT_EQ(reports[1].contentType, "text/css");
  EXPECT_EQ(mv::readStoredPage(reports[1].content).Links, std::vector<std::string>{url("/back.png")});
  EXPECT_EQ(found, (std::vector<std::string>{url("/next.html"), url("/img/a.gif"), url("/back.png")}));
}

TEST_F(PageHttp, ANotFoundPageFailsAfterOneAttemptWhateverTheRetries) {
  Harness h;
  h.page.MaxRetries = 3;
  const auto reports = h.fetch(url("/missing"));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].result, eprFailed);
  EXPECT_EQ(reports[0].error, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(h.statusTexts(ecsError), std::vector<std::string>{"Error : HTTP/1.1 404 Not Found"});
}

TEST_F(PageHttp, AServerErrorIsTriedRetriesPlusOneTimes) {
  Harness h;
  h.page.MaxRetries = 2;
  const auto reports = h.fetch(url("/broken"));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].result, eprFailed);
  EXPECT_EQ(reports[0].error, "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(server.seen().size(), 3u);
  EXPECT_EQ(h.statusTexts(ecsRetry), (std::vector<std::string>{"Retrying ..", "Retrying .."}));
  EXPECT_EQ(h.pauses, (std::vector<long long>{500, 500}));
}

TEST_F(PageHttp, AShortBodyFailsWithCurlsText) {
  Harness h;
  h.page.MaxRetries = 1;
  const auto reports = h.fetch(url("/short"));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].result, eprFailed);
  EXPECT_NE(reports[0].error.find("90 bytes remaining"), std::string::npos) << reports[0].error;
  EXPECT_EQ(server.seen().size(), 2u);
}

TEST_F(PageHttp, EachRedirectCodeGivesTheRedirectPage) {
  for (int code : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(code);
    Harness h;
    std::vector<std::string> dests;
    h.page.OnRedirect = [&](TNimbPage&, const std::u16string& dest, const PNimbLink&) { dests.push_back(u8(dest)); };
    h.page.MaxRetries = 2;
    const auto reports = h.fetch(url("/redirect/" + std::to_string(code)));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].result, eprRedirected);
    EXPECT_EQ(dests, std::vector<std::string>{"/target.html?a=1&b=<2>"});
    const std::string target = url("/target.html?a=1&b=<2>");
    EXPECT_EQ(reports[0].content, mv::redirectPageText(u16(target)));
    EXPECT_EQ(mv::readStoredPage(reports[0].content).Links, std::vector<std::string>{target});
    EXPECT_NE(reports[0].content.find("<STRONG>" + url("/target.html?a=1&amp;b=&lt;2&gt;") + "</STRONG>"),
              std::string::npos);
    EXPECT_EQ(reports[0].contentType, "text/html;charset=windows_1258");
    EXPECT_EQ(reports[0].size, std::int64_t(reports[0].content.size()));
  }
  // A 302 without a location is a page like any other; another code fails.
  Harness plain;
  EXPECT_EQ(plain.fetch(url("/nolocation/302")).at(0).result, eprReady);
  Harness other;
  EXPECT_EQ(other.fetch(url("/nolocation/301")).at(0).error, "HTTP/1.1 301 Moved Permanently");
}

TEST_F(PageHttp, TheRedirectPageLines) {
  const std::string page = mv::redirectPageText(u"http://x.test/a");
  const std::string head =
      "<MIRRAVANE DOCUMENT LINKS>\r\n<http://x.test/a>\r\n<MIRRAVANE DOCUMENT CONTENT>\r\n<html>\r\n";
  EXPECT_EQ(page.substr(0, head.size()), head);
  EXPECT_NE(page.find("\r\n<META HTTP-EQUIV =\"refresh\" content=\"0; URL='\xA4\xA4" "0\xA4\xA4'\">\r\n"),
            std::string::npos);
  EXPECT_NE(page.find("\r\n      <STRONG>http://x.test/a</STRONG>      while\r\n"), std::string::npos);
  EXPECT_EQ(page.substr(page.size() - 18), "</body>\r\n</html>\r\n");
  EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 45);
}

TEST_F(PageHttp, ARefusedSizeGivesTheIgnoredPageKnownOrChunked) {
  for (const char* path : {"/big", "/chunked"}) {
    SCOPED_TRACE(path);
    const std::size_t before = server.seen().size();
    Harness h;
    std::vector<std::int64_t> asked;
    h.page.OnCheckSize = [&](TNimbPage&, bool& allowed, const PNimbLink& link) {
      asked.push_back(link->Size);
      allowed = link->Size < 1000;
    };
    h.page.MaxRetries = 2;
    const auto reports = h.fetch(url(path));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].result, eprIgnored);
    EXPECT_EQ(asked, std::vector<std::int64_t>{2048});
    EXPECT_EQ(reports[0].content, mv::ignoredPageText(2048, false, u16(url(path))));
    EXPECT_NE(reports[0].content.find("because 2.0 Kbis not in allowd range."), std::string::npos);
    EXPECT_EQ(reports[0].contentType, "text/html;charset=windows_1258");
    EXPECT_EQ(reports[0].size, std::int64_t(reports[0].content.size()));
    EXPECT_EQ(server.seen().size() - before, 1u);  // no retry
  }
}

// A body without a length is held to the size limit while it grows: an
// endless one is cut there.
TEST_F(PageHttp, AnEndlessBodyIsCutAtTheSizeLimit) {
  Harness h;
  std::vector<std::int64_t> asked;
  constexpr std::int64_t kLimit = std::int64_t(3) << 20;
  h.page.OnCheckSize = [&](TNimbPage&, bool& allowed, const PNimbLink& link) {
    asked.push_back(link->Size);
    allowed = link->Size < kLimit;
  };
  const auto reports = h.fetch(url("/endless"));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].result, eprIgnored);
  ASSERT_FALSE(asked.empty());
  EXPECT_GE(asked.back(), kLimit);
  EXPECT_LT(asked.back(), kLimit + (std::int64_t(2) << 20));
  EXPECT_EQ(reports[0].content, mv::ignoredPageText(std::uint64_t(asked.back()), false, u16(url("/endless"))));
}

// With no limit of the project's, the fetch's own cap cuts it.
TEST_F(PageHttp, AnEndlessBodyIsCutAtTheFetchCap) {
  Harness h;
  h.page.MaxBodySize = std::uint64_t(2) << 20;
  const auto reports = h.fetch(url("/endless"));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].result, eprIgnored);
  EXPECT_NE(reports[0].content.find("allowd range"), std::string::npos);
}

TEST(PageTexts, TheIgnoredPageEscapesTheURL) {
  EXPECT_EQ(mv::ignoredPageText(100, true, u"ftp://h/a&b\"<c>"),
            "<HTML><TITLE>Page Ignored</TITLE><BODY><P align=center>Mirravane ignored this page because 100 Bytes"
            " is not in the size bounds allowed size specified for this kind of file.<br> If you want to browse "
            "this file click <a href=\"ftp://h/a&amp;b&quot;&lt;c&gt;\">here</a> to get the online copy</P></BODY>"
            "</HTML>");
}

TEST(PageTexts, CurlURLText) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"http://h/a b", "http://h/a%20b"},
      {u"http://h/caf\u00e9", "http://h/caf%C3%A9"},  // UTF-8, as a browser sends it
      {u"http://h/\u20ac", "http://h/%E2%82%AC"},
      {u"http://h/100%", "http://h/100%25"},
      {u"http://h/%E6%97%A5.html", "http://h/%E6%97%A5.html"},  // as the 8-bit URL form keeps it
      {u"http://h/50%off%2", "http://h/50%25off%252"},
      {u"http://h/a\tb\x7f", "http://h/a%09b%7F"},
      {u"http://h/\U0001F600", "http://h/%F0%9F%98%80"},
      {u"http://h/p?q=1&r=~", "http://h/p?q=1&r=~"},
      // An international host goes in its ASCII form, whatever the locale (this
      // test runs in "C"); the 8-bit form's escapes of its characters read as
      // UTF-8, in any case. The path keeps its escapes.
      {u"http://www.b\u00fccher.test/b\u00fccher.html", "http://www.xn--bcher-kva.test/b%C3%BC" "cher.html"},
      {u"http://WWW.B\u00dcCHER.test:8080/a b", "http://www.xn--bcher-kva.test:8080/a%20b"},
      {u"http://www.%E4%B8%AD.test:8080/", "http://www.xn--fiq.test:8080/"},
      {u"https://u:p%41@www.%e4%b8%ad.test?q=%E4", "https://u:p%41@www.xn--fiq.test?q=%E4"},
      {u"http://www.xn--bcher-kva.test/", "http://www.xn--bcher-kva.test/"},
      {u"http://[::1]:8080/\u00fc", "http://[::1]:8080/%C3%BC"},
  };
  for (const Case& c : cases) EXPECT_EQ(mv::curlUrlText(c.in), c.out) << c.out;
}

TEST_F(PageHttp, AnInternationalHostIsAskedForInItsAsciiForm) {
  // The name reaches this server on the loopback.
  mv::setFixedAddresses({"www.xn--bcher-kva.test:" + std::to_string(server.port()) + ":127.0.0.1"});
  struct Forget {
    ~Forget() { mv::setFixedAddresses({}); }
  } forget;
  Harness h;
  const std::u16string host = u"http://www.b\u00fccher.test:" + u16(std::to_string(server.port()));
  PNimbLink link = makeLink(host + u"/plain", host + u"/from.html");
  h.page.SetLink(link);
  const auto reports = h.run();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].result, eprReady) << reports[0].error;
  EXPECT_EQ(reports[0].content, "plain body");
  EXPECT_EQ(link->URL(), host + u"/plain");  // the project keeps the name as given
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  const std::string ascii = "www.xn--bcher-kva.test:" + std::to_string(server.port());
  EXPECT_EQ(seen[0].headers.find("Host")->second, ascii);
  EXPECT_EQ(seen[0].headers.find("Referer")->second, "http://" + ascii + "/from.html");
  EXPECT_EQ(h.statusTexts(ecsResolving), std::vector<std::string>{"Resolving www.b\xc3\xbc" "cher.test:" +
                                                                    std::to_string(server.port()) + " ..."});
}

TEST(PageTexts, RefererText) {
  const std::string longPath = "http://h.test:8080/" + std::string(mv::kRefererLimit, 'p');
  const std::string longQuery = "https://h.test/q?" + std::string(mv::kRefererLimit, 'q');
  struct Case {
    std::u16string in;
    std::string out;
  };
  const Case cases[] = {
      {u"http://h.test/from.html", "http://h.test/from.html"},
      {u"http://h.test/a b/caf\u00e9.html?q=1", "http://h.test/a%20b/caf%C3%A9.html?q=1"},
      {u"http://u:secret@h.test/from.html", "http://h.test/from.html"},
      {u"http://h.test/from.html#part", "http://h.test/from.html"},
      {u16(longPath.substr(0, mv::kRefererLimit)), longPath.substr(0, mv::kRefererLimit)},  // at the limit: whole
      {u16(longPath), "http://h.test:8080/"},
      {u16(longQuery), "https://h.test/"},
      {u"http://u:p@h.test?" + u16(std::string(mv::kRefererLimit, 'q')), "http://h.test/"},
      {u"http://www.b\u00fccher.test/" + u16(std::string(mv::kRefererLimit, 'p')), "http://www.xn--bcher-kva.test/"},
  };
  for (const Case& c : cases) EXPECT_EQ(mv::refererText(c.in), c.out) << c.out.substr(0, 80);
}

// A page found on a page with a very long URL is asked for with the Referer cut
// to its origin: a server refuses a longer header line (this one, as nginx, with
// 400).
TEST_F(PageHttp, ALinkFoundOnAPageWithAVeryLongURLIsFetchedWithAShortReferer) {
  struct Case {
    const char* name;
    std::string from;
    std::string referer;
  };
  const std::string origin = url("/");
  const Case cases[] = {
      {"a short page", url("/from.html?q=1"), url("/from.html?q=1")},
      {"20,000 characters of path", url("/" + std::string(20000, 'p') + ".html"), origin},
      {"30,000 characters of query", url("/from.html?" + std::string(30000, 'q')), origin},
      {"100,000 characters of path and query", url("/" + std::string(50000, 'p') + "?" + std::string(50000, 'q')),
       origin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server.seen().size();
    Harness h;
    h.page.SetLink(makeLink(u16(url("/plain")), u16(c.from)));
    const auto reports = h.run();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].result, eprReady) << reports[0].error;
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), before + 1);
    const auto referer = seen.back().headers.find("Referer");
    ASSERT_NE(referer, seen.back().headers.end());
    EXPECT_EQ(referer->second, c.referer);
    EXPECT_LE(referer->second.size(), mv::kRefererLimit);
  }
}

TEST_F(PageHttp, BlanksAndNonAsciiReachTheServerEscaped) {
  Harness h;
  const std::u16string link = u16(url("/a b/")) + u"caf\u00e9/\u20ac%25?q=\u00fc";
  const auto reports = h.fetch(std::vector<std::u16string>{link});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].result, eprReady);
  ASSERT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(server.seen()[0].target, "/a%20b/caf%C3%A9/%E2%82%AC%25?q=%C3%BC");
}

TEST_F(PageHttp, SeveralLinksGoOverOneConnection) {
  Harness h;
  const auto reports = h.fetch({u16(url("/plain")), u16(url("/one")), u16(url("/two"))});
  ASSERT_EQ(reports.size(), 3u);
  for (const Report& r : reports) EXPECT_EQ(r.result, eprReady);
  EXPECT_EQ(reports[2].url, url("/two"));
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].remotePort, seen[0].remotePort);
  EXPECT_EQ(seen[2].remotePort, seen[0].remotePort);
}

TEST_F(PageHttp, AnAuthorizationRequestAsksTheLoginHandlerAndRepeatsOnce) {
  struct Case {
    const char* name;
    std::string user, password;
    TNimbPageResult result;
    std::size_t requests;
  } cases[] = {
      {"a login that works", "user", "secret", eprReady, 2},
      {"a wrong login", "user", "wrong", eprFailed, 2},
      {"no login", "", "", eprFailed, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server.seen().size();
    Harness h;
    std::vector<std::string> requests;
    h.page.OnAuthorization = [&](TNimbPage&, const PNimbLink&, const std::u16string& u, const std::string& request,
                                 std::string& user, std::string& password) {
      EXPECT_EQ(u8(u), url("/private"));
      requests.push_back(request);
      user = c.user;
      password = c.password;
      return true;
    };
    const auto reports = h.fetch(url("/private"));  // no retries: the repeat is not one
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].result, c.result);
    if (c.result == eprReady) {
      EXPECT_EQ(reports[0].content, "welcome");
    } else {
      EXPECT_EQ(reports[0].error, "HTTP/1.1 401 Unauthorized");
    }
    EXPECT_EQ(requests, std::vector<std::string>{"Basic realm=\"members\""});
    EXPECT_EQ(server.seen().size() - before, c.requests);
  }
}

TEST_F(PageHttp, BasicCredentialsGoWithTheFirstRequestAndNotToTheNextLink) {
  Harness h;
  h.page.SetLink(makeLink(u16(url("/private"))));
  h.page.SetLogin("user", "secret");
  h.waiting.push_back(makeLink(u16(url("/plain"))));
  const auto reports = h.run();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].content, "welcome");
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].headers.count("Authorization"), 0u);
}

TEST_F(PageHttp, StoppingDuringATransferEndsItOnceAsStopped) {
  for (int stops : {1, 2}) {
    SCOPED_TRACE(stops);
    Harness h;
    std::atomic<bool> receiving{false};
    h.page.OnWork = [&](TNimbPage&, TWorkMode, const PNimbLink&, std::shared_ptr<const TNimbConnectionInfo>) {
      receiving = true;
    };
    h.page.SetLink(makeLink(u16(url("/hang"))));
    ASSERT_TRUE(h.page.Start());
    ASSERT_TRUE(spinUntil([&] { return receiving.load(); }));
    for (int i = 0; i < stops; ++i) h.page.Stop();
    ASSERT_TRUE(spinUntil([&] { return h.page.Finished(); }));
    h.page.Join();
    ASSERT_EQ(h.reportCount(), 1u);
    EXPECT_EQ(h.reports[0].result, eprStopped);
    EXPECT_TRUE(h.statusTexts(ecsError).empty());
  }
}

TEST_F(PageHttp, TheCrawlLeavingTheDownloadStateStopsTheFetch) {
  Harness h;
  std::atomic<bool> receiving{false};
  h.page.OnWork = [&](TNimbPage&, TWorkMode, const PNimbLink&, std::shared_ptr<const TNimbConnectionInfo>) {
    receiving = true;
  };
  h.waiting.push_back(makeLink(u16(url("/plain"))));  // handed on, then ended as stopped too
  h.page.SetLink(makeLink(u16(url("/hang"))));
  ASSERT_TRUE(h.page.Start());
  ASSERT_TRUE(spinUntil([&] { return receiving.load(); }));
  h.state = edsCancel;
  ASSERT_TRUE(spinUntil([&] { return h.page.Finished(); }));
  h.page.Join();
  ASSERT_EQ(h.reportCount(), 2u);
  EXPECT_EQ(h.reports[0].result, eprStopped);
  EXPECT_EQ(h.reports[1].result, eprStopped);
  EXPECT_EQ(h.reports[1].url, url("/plain"));
  EXPECT_EQ(server.seen().size(), 1u);
}

TEST_F(PageHttp, AReadTimeOutFails) {
  Harness h;
  h.page.ReadTimeout = 1;
  const auto reports = h.fetch(url("/silent"));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].result, eprFailed);
  EXPECT_NE(reports[0].error.find("too slow"), std::string::npos) << reports[0].error;
}

TEST_F(PageHttp, OtherSchemesAreRefused) {
  for (const char* u : {"file:///etc/hostname", "dict://127.0.0.1:1/x", "gopher://127.0.0.1:1/"}) {
    SCOPED_TRACE(u);
    // A link text of such a scheme has no URL; one that has it all the same is
    // refused by the fetcher.
    EXPECT_EQ(makeLink(u16(u))->URL(), u"");
    Harness h;
    PNimbLink link = TNimbLink::Create(u16(u));
    link->SetStoredLinkText(u16(u));
    link->SetLinkKind(lkAbsolute);
    ASSERT_EQ(link->URL(), u16(u));
    h.page.SetLink(link);
    const auto reports = h.run();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].result, eprFailed);
    EXPECT_NE(reports[0].error.find("not supported"), std::string::npos) << reports[0].error;
  }
}

TEST_F(PageHttp, NoSocksProxyMeansNoProxyAtAll) {
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  Harness h;
  const auto reports = h.fetch(url("/plain"));
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].result, eprReady);
}

TEST_F(PageHttp, OneFetchsCookieGoesWithTheNextOfTheProject) {
  mv::CookieStore cookies;
  Harness first(&cookies);
  ASSERT_EQ(first.fetch(url("/set-cookie")).at(0).result, eprReady);
  // The same connection's next fetches too, its cookie engine switched on once.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(first.fetch(url("/echo-cookie")).back().content, "plain=1") << i;
  Harness second(&cookies);
  EXPECT_EQ(second.fetch(url("/echo-cookie")).at(0).content, "plain=1");
  Harness without;
  EXPECT_EQ(without.fetch(url("/echo-cookie")).at(0).content, "");
}

TEST_F(PageHttp, TheBrowsersCookieFilesOfTheHostAreImported) {
  mv::test::TempFolder folder;
  folder.write("user@127.0.0.1.txt", "ie\nyes\n127.0.0.1/\n1024\n0\n0\n0\n0\n*\nother\nno\nexample.com/\n0\n*\n");
  mv::CookieStore cookies;
  Harness h(&cookies);
  h.page.UseIECookies = true;
  h.page.IECookiesFolder = folder.path();
  EXPECT_EQ(h.fetch(url("/echo-cookie")).at(0).content, "ie=yes");
}

TEST_F(PageHttp, ThePriorityRaisesTheFetchThreadsNiceValue) {
  Harness h;
  std::atomic<int> nice{-100};
  h.page.OnJobEnd = [&](TNimbPage&, const mv::FetchContent*, bool&) {
    errno = 0;
    nice = ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
  };
  const int before = ::getpriority(PRIO_PROCESS, 0);
  h.page.SetPriority(tpLower);
  h.page.SetLink(makeLink(u16(url("/plain"))));
  h.run();
  EXPECT_GE(nice.load(), 10);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), before);  // the caller's thread keeps its own
}

// ---- HTTPS ----

class PageHttps : public ::testing::Test {
protected:
  void SetUp() override {
    if (!certs.ok) GTEST_SKIP() << "the openssl tool is missing";
    https = std::make_unique<TestHttpServer>(certs.certFile, certs.keyFile);
    https->server().Get("/set", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "secure=1; Secure; Path=/");
      res.headers.emplace("Set-Cookie", "open=2; Path=/");
      res.set_content("set", "text/plain");
    });
    https->server().Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    https->start(host);
    http.server().Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    http.start(host);
  }

  // Not 127.0.0.1: curl sends Secure cookies to that name over plain HTTP too.
  const std::string host = "127.0.0.2";
  mv::test::TestCertificates certs;
  std::unique_ptr<TestHttpServer> https;
  TestHttpServer http;
};

TEST_F(PageHttps, ATrustedPeerWorksAnUntrustedOneFails) {
  Harness trusted;
  trusted.page.CAFile = certs.caFile;
  EXPECT_EQ(trusted.fetch(https->url("/echo", host)).at(0).result, eprReady);
  Harness untrusted;
  const auto reports = untrusted.fetch(https->url("/echo", host));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].result, eprFailed);
  EXPECT_NE(reports[0].error.find("SSL certificate problem"), std::string::npos) << reports[0].error;
}

TEST_F(PageHttps, ASecureCookieStaysOffPlainHttp) {
  mv::CookieStore cookies;
  Harness set(&cookies);
  set.page.CAFile = certs.caFile;
  ASSERT_EQ(set.fetch(https->url("/set", host)).at(0).result, eprReady);
  Harness plain(&cookies);
  EXPECT_EQ(plain.fetch(http.url("/echo", host)).at(0).content, "open=2");
  Harness secure(&cookies);
  secure.page.CAFile = certs.caFile;
  const std::string sent = secure.fetch(https->url("/echo", host)).at(0).content;
  EXPECT_NE(sent.find("secure=1"), std::string::npos) << sent;
  EXPECT_NE(sent.find("open=2"), std::string::npos) << sent;
}

// ---- SOCKS ----

struct SocksCase {
  const char* name;
  mv::TSocksVersion version;
  const char* urlHost;
  int relayVersion;
  const char* relayHost;  // what the relay is asked for
};

class PageSocks : public PageHttp, public ::testing::WithParamInterface<SocksCase> {};

TEST_P(PageSocks, TheRelayCarriesTheRequest) {
  const SocksCase& c = GetParam();
  mv::test::TestSocksRelay relay;
  Harness h;
  h.page.ProxyHTTP.Version = c.version;
  h.page.ProxyHTTP.Address = "127.0.0.1";
  h.page.ProxyHTTP.Port = relay.port();
  h.page.ProxyHTTP.User = "puser";
  h.page.ProxyHTTP.Password = "ppass";
  const auto reports = h.fetch(server.url("/plain", c.urlHost));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].result, eprReady) << reports[0].error;
  EXPECT_EQ(reports[0].content, "plain body");
  const auto requests = relay.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].version, c.relayVersion);
  EXPECT_EQ(requests[0].host, c.relayHost);
  EXPECT_EQ(requests[0].port, server.port());
  EXPECT_EQ(requests[0].user, "puser");
  if (c.relayVersion == 5) {
    EXPECT_EQ(requests[0].password, "ppass");
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, PageSocks,
                         ::testing::Values(SocksCase{"Socks4", mv::svSocks4, "127.0.0.1", 4, "127.0.0.1"},
                                           SocksCase{"Socks4A", mv::svSocks4A, "localhost", 4, "localhost"},
                                           SocksCase{"Socks5", mv::svSocks5, "localhost", 5, "localhost"}),
                         [](const ::testing::TestParamInfo<SocksCase>& info) { return std::string(info.param.name); });

TEST_F(PageHttp, AnUnknownSocksVersionIsNoProxy) {
  mv::test::TestSocksRelay relay;
  Harness h;
  h.page.ProxyHTTP.Version = mv::TSocksVersion(7);
  h.page.ProxyHTTP.Address = "127.0.0.1";
  h.page.ProxyHTTP.Port = relay.port();
  EXPECT_EQ(h.fetch(url("/plain")).at(0).result, eprReady);
  EXPECT_TRUE(relay.requests().empty());
}

}  // namespace
