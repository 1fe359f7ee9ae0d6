/*
 * Runs one page object through a list of URLs and keeps what its callbacks deliver, so a test can
 * check it afterwards. A fetch queues the later links, starts the page and waits for it to finish;
 * each end or error callback records a report, then gives the page the next queued link. Reports
 * and statuses are shared with those callbacks under one mutex.
 */
#pragma once
// A page fetcher with recording handlers for the fetcher's tests.

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine_test_support.h"
#include "engine/nimb_page.h"
#include "foundation/ansi.h"

namespace mv::pagetest {

inline std::string u8(const std::u16string& s) { return mv::utf16ToUtf8(s); }
inline std::u16string u16(const std::string& s) { return mv::utf8ToUtf16(s); }

// With no base, the URL serves as both the link's base and its text.
inline PNimbLink makeLink(const std::u16string& url, const std::u16string& base = {}) {
  PNimbLink link = TNimbLink::Create(base.empty() ? url : base);
  link->SetLinkText(url);
  return link;
}

// One fetch's report, as the pool would see it.
struct Report {
  TNimbPageResult result = eprNone;
  std::string url;
  std::string content;
  std::string error;
  std::string contentType;
  std::int64_t size = 0;
};

// A page with recording handlers; the links after the first are handed on at each
// end (Reuse), as the pool does.
class Harness {
public:
  explicit Harness(mv::CookieStore* cookies = nullptr) : page([this] { return state.load(); }, cookies, timing()) {
    page.OnJobEnd = [this](TNimbPage& p, const mv::FetchContent* content, bool& reuse) {
      // Recording comes before handOn, which replaces the link that record reads. Null content is
      // stored as an empty string.
      record(p, p.Result(), content ? content->ReadAll() : "", "");
      reuse = handOn(p);
    };
    page.OnError = [this](TNimbPage& p, std::int32_t, const std::u16string& text, bool& reuse) {
      record(p, eprFailed, "", u8(text));
      reuse = handOn(p);
    };
    page.OnStatus = [this](TNimbPage&, TNimbConnectionStatus s, const PNimbLink&, const std::u16string& text) {
      std::lock_guard<std::mutex> g(mutex);
      statuses.emplace_back(s, u8(text));
    };
  }

  // Fetches the URLs in turn on the one page; the reports.
  std::vector<Report> fetch(const std::vector<std::u16string>& urls) {
    // Starts at 1 because the first URL goes straight to the page; an empty list skips the loop
    // and at(0) then throws.
    for (std::size_t i = 1; i < urls.size(); ++i) waiting.push_back(makeLink(urls[i]));
    page.SetLink(makeLink(urls.at(0)));
    return run();
  }
  std::vector<Report> fetch(const std::string& url) { return fetch(std::vector<std::u16string>{u16(url)}); }
  std::vector<Report> run() {
    EXPECT_TRUE(page.Start());
    EXPECT_TRUE(mv::test::spinUntil([&] { return page.Finished(); }));
    page.Join();
    std::lock_guard<std::mutex> g(mutex);
    // A copy of everything recorded since construction, so a second fetch on the same harness also
    // returns the first one's reports.
    return reports;
  }
  std::vector<std::string> statusTexts(TNimbConnectionStatus which) {
    std::lock_guard<std::mutex> g(mutex);
    std::vector<std::string> out;
    for (const auto& [s, text] : statuses)
      if (s == which) out.push_back(text);
    return out;
  }
  std::size_t reportCount() {
    std::lock_guard<std::mutex> g(mutex);
    return reports.size();
  }

  std::atomic<TNimbState> state{edsDownload};
  std::vector<long long> pauses;  // milliseconds, in the fetch thread
  std::deque<PNimbLink> waiting;
  std::mutex mutex;
  std::vector<Report> reports;
  std::vector<std::pair<TNimbConnectionStatus, std::string>> statuses;
  // Declared last so that the members its callbacks use are built before it and destroyed after
  // it.
  TNimbPage page;

private:
  mv::CrawlTiming timing() {
    mv::CrawlTiming t;
    // Notes the requested pause and returns at once, so tests don't wait in real time.
    t.Sleeper = [this](std::chrono::milliseconds ms) { pauses.push_back(ms.count()); };
    return t;
  }
  void record(TNimbPage& p, TNimbPageResult result, std::string content, std::string error) {
    const PNimbLink link = p.Link();
    std::lock_guard<std::mutex> g(mutex);
    reports.push_back({result, u8(p.URL()), std::move(content), std::move(error), u8(link->ContentType()),
                       link->Size.load()});
  }
  // True asks for the page to be reused, with its new link already set; false means the queue is
  // empty.
  bool handOn(TNimbPage& p) {
    if (waiting.empty()) return false;
    p.SetLink(waiting.front());
    waiting.pop_front();
    return true;
  }
};

}  // namespace mv::pagetest
