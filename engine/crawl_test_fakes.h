#pragma once
// Fakes of the crawl controller's seams for the engine's tests: a recording
// document, tree updater, a turn-counting sleeper and a connection pool that files
// its Working links by script.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/crawl_seams.h"
#include "engine/document_interface.h"
#include "engine/fetch_content.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/exception.h"
#include "foundation/main_thread_invoker.h"
#include "options/schedule.h"

namespace mv::test {

inline std::string u8(const std::u16string& s) { return utf16ToUtf8(s); }

// A document that takes every write and keeps nothing; fakes override what they need.
class NullDocument : public IDocument {
public:
  TDocStatus Status() const override { return dsReady; }
  bool Save(bool) override { return true; }
  void SetHooks(TDocumentHooks) override {}
  void SetLinkState(const std::u16string&, TNimbLinkState) override {}
  void SetLevel(const std::u16string&, std::int32_t) override {}
  void SetParentURL(const std::u16string&, const std::u16string&) override {}
  void SetSize(const std::u16string&, std::int64_t) override {}
  void SetErrorText(const std::u16string&, const std::u16string&) override {}
  void SetReason(const std::u16string&, const std::u16string&) override {}
  void SetContentType(const std::u16string&, const std::u16string&) override {}
  void SetDate(const std::u16string&, mv::TDateTime) override {}
  void SetContent(const std::u16string&, const FetchContent&) override {}
  void DeletePage(const std::u16string&) override {}
};

// Records every field write as one line: "<op> <url> <value>".
class RecordingDocument : public IDocument {
public:
  TDocStatus Status() const override { return status.load(); }
  bool Save(bool) override { return true; }
  void SetHooks(TDocumentHooks Value) override { Hooks = std::move(Value); }
  void SetLinkState(const std::u16string& URL, TNimbLinkState State) override {
    record("state " + u8(URL) + " " + std::to_string(int(State)));
  }
  void SetLevel(const std::u16string& URL, std::int32_t Level) override {
    record("level " + u8(URL) + " " + std::to_string(Level));
  }
  void SetParentURL(const std::u16string& URL, const std::u16string& Parent) override {
    record("parent " + u8(URL) + " " + u8(Parent));
  }
  void SetSize(const std::u16string& URL, std::int64_t Size) override {
    record("size " + u8(URL) + " " + std::to_string(Size));
  }
  void SetErrorText(const std::u16string& URL, const std::u16string& Text) override {
    record("error " + u8(URL) + " " + u8(Text));
  }
  void SetReason(const std::u16string& URL, const std::u16string& Reason) override {
    record("reason " + u8(URL) + " " + u8(Reason));
  }
  void SetContentType(const std::u16string& URL, const std::u16string& Type) override {
    record("type " + u8(URL) + " " + u8(Type));
  }
  void SetDate(const std::u16string& URL, TDateTime) override { record("date " + u8(URL)); }
  void SetContent(const std::u16string& URL, const FetchContent& Content) override {
    record("content " + u8(URL) + " " + Content.ReadAll());
  }
  void DeletePage(const std::u16string& URL) override { record("delete " + u8(URL)); }

  std::vector<std::string> writes() const {
    std::lock_guard<std::mutex> g(mutex_);
    return writes_;
  }
  // The writes about one URL, without the URL.
  std::vector<std::string> writesOf(const std::string& url) const {
    std::vector<std::string> out;
    for (const std::string& w : writes()) {
      const size_t sp = w.find(' ');
      const size_t sp2 = w.find(' ', sp + 1);
      if (w.substr(sp + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp - 1) == url)
        out.push_back(w.substr(0, sp) + (sp2 == std::string::npos ? "" : w.substr(sp2)));
    }
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> g(mutex_);
    writes_.clear();
  }

  std::atomic<TDocStatus> status{dsReady};
  TDocumentHooks Hooks;

private:
  void record(std::string line) {
    std::lock_guard<std::mutex> g(mutex_);
    writes_.push_back(std::move(line));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> writes_;
};

class RecordingTreeUpdater : public ITreeUpdater {
public:
  void AddLink(const PNimbLink& Link, int ListPosition) override {
    record("add " + u8(Link->URL()) + " " + std::to_string(ListPosition));
  }
  void RemoveLink(const PNimbLink& Link) override { record("remove " + u8(Link->URL())); }
  void LoadFromFile(TVaultStorage&, const std::u16string& Name) override { record("load " + u8(Name)); }
  void SaveToFile(TVaultStorage&, const std::u16string& Name) override { record("save " + u8(Name)); }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> g(mutex_);
    return lines_;
  }

private:
  void record(std::string line) {
    std::lock_guard<std::mutex> g(mutex_);
    lines_.push_back(std::move(line));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class NullTimer : public RepeatingTimer {
public:
  void Start(std::chrono::milliseconds, std::function<void()>) override {}
  void Stop() override {}
};

// Counts the main thread's turns instead of sleeping; other threads only yield.
// OnTurn runs at each main-thread turn; past Cap turns it throws, so a wait that
// never ends fails the test instead of hanging it.
class TurnSleeper {
public:
  explicit TurnSleeper(MainThreadInvoker& invoker) : invoker_(invoker) {}
  void operator()(std::chrono::milliseconds) {
    if (!invoker_.isMainThread()) {
      std::this_thread::yield();
      return;
    }
    const long turn = ++turns;
    if (OnTurn) OnTurn(turn);
    if (turn > Cap) throw Exception("runaway wait");
    std::this_thread::yield();
  }
  std::atomic<long> turns{0};
  long Cap = 2000000;
  std::function<void(long turn)> OnTurn;

private:
  MainThreadInvoker& invoker_;
};

// How a scripted fetch ends.
enum class Outcome { Ready, Failed, Ignored, Skip, Hang, Stoppable };

// Runs every fetch in a thread of its own and files it through the controller:
// Ready, Failed and Ignored at once; Skip ends as stopped; Hang waits until
// released (stop requests are only recorded); Stoppable ends as stopped when its
// stop is asked.
class FakePool : public IConnectionPool {
public:
  explicit FakePool(TNimbDownload& Owner) : owner_(Owner) {}
  ~FakePool() override { Shutdown(); }

  int Count() const override {
    const int n = count_.load();
    if (OnCount) OnCount(n);
    return n;
  }
  bool StartConnection(const PNimbLink& Link, const FetchSettings& Settings) override {
    if (ThrowOnStart) throw Exception("The pool broke");
    std::lock_guard<std::mutex> g(mutex_);
    if (shutdown_) return false;
    LastSettings = Settings;
    ++count_;
    ++started;
    auto fetch = std::make_shared<Fetch>();
    fetch->thread = std::thread([this, Link, fetch] {
      run(Link);
      fetch->done = true;
    });
    fetches_.push_back(fetch);
    return true;
  }
  void StopLink(const PNimbLink& Link, TStopCause) override {
    std::lock_guard<std::mutex> g(mutex_);
    stopRequests.push_back({TurnNow ? TurnNow() : 0, u8(Link->URL())});
    stopped_.insert(u8(Link->URL()));
    cv_.notify_all();
  }
  void Shutdown() override {
    std::vector<std::shared_ptr<Fetch>> fetches;
    {
      std::lock_guard<std::mutex> g(mutex_);
      shutdown_ = true;
      fetches.swap(fetches_);
      cv_.notify_all();
    }
    MainThreadInvoker& invoker = mainThreadInvoker();
    for (auto& f : fetches) {
      while (!f->done) {
        if (invoker.isMainThread()) invoker.processPending();
        std::this_thread::yield();
      }
      f->thread.join();
    }
  }
  // Ends the hanging fetch of url as stopped.
  void release(const std::string& url) {
    std::lock_guard<std::mutex> g(mutex_);
    releasedURLs_.insert(url);
    cv_.notify_all();
  }
  // Ends every hanging fetch as stopped.
  void releaseAll() {
    std::lock_guard<std::mutex> g(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  bool shutDown() const {
    std::lock_guard<std::mutex> g(mutex_);
    return shutdown_;
  }

  std::function<Outcome(const std::string& url)> Script;
  std::function<long()> TurnNow;
  std::function<void(int running)> OnCount;  // on each Count()
  std::atomic<bool> ThrowOnStart{false};
  std::atomic<int> started{0};
  FetchSettings LastSettings;
  std::vector<std::pair<long, std::string>> stopRequests;  // under mutex_ (read after waits)

private:
  struct Fetch {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void run(PNimbLink link) {
    while (link) {
      const std::string url = u8(link->URL());
      const Outcome outcome = Script ? Script(url) : Outcome::Ready;
      PNimbLink next;
      switch (outcome) {
        case Outcome::Ready: {
          FetchContent content;
          content.Append("body of " + url);
          link->SetContentType(u"text/html");
          next = owner_.FetchJobEnd(this, link, eprReady, &content);
          break;
        }
        case Outcome::Failed: next = owner_.FetchError(this, link, 404, u"Not Found"); break;
        case Outcome::Ignored: next = owner_.FetchJobEnd(this, link, eprIgnored, nullptr); break;
        case Outcome::Skip: next = owner_.FetchJobEnd(this, link, eprStopped, nullptr); break;
        case Outcome::Hang:
        case Outcome::Stoppable: {
          std::unique_lock<std::mutex> g(mutex_);
          cv_.wait(g, [&] {
            return released_ || shutdown_ || releasedURLs_.count(url) ||
                   (outcome == Outcome::Stoppable && stopped_.count(url));
          });
          g.unlock();
          next = owner_.FetchJobEnd(this, link, eprStopped, nullptr);
          break;
        }
      }
      link = next;
    }
    --count_;
    owner_.WakeStep();  // as the real pool: a step may start another fetch or end the crawl
  }

  TNimbDownload& owner_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Fetch>> fetches_;
  std::set<std::string> stopped_;
  std::set<std::string> releasedURLs_;
  std::atomic<int> count_{0};
  bool shutdown_ = false;
  bool released_ = false;
};

}  // namespace mv::test
