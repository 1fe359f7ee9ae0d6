// The whole program's crawl for crawl_bench: a child process runs the project
// window (offscreen, shown, its link views and site tree) with the real document
// writing its work folder, crawls one site (without pauses, or with the program's
// own) and saves the project; it prints its idle and peak resident memory, the
// crawl's and the save's time, and writes the URLs of its Ready and Failed lists.

#include "bench/crawl_bench_program.h"
#include "bench/heap_allocated.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "document/content_search.h"
#include "document/nimb_document.h"
#include "document/tree_updater.h"
#include "engine/crawl_test_fakes.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/message_dlg.h"
#include "foundation/templates.h"
#include "foundation/ui/qt_main_thread_invoker.h"
#include "options/options.h"
#include "server/nimb_server.h"
#include "shell/browse_panel.h"
#include "shell/link_views.h"
#include "shell/search_pane.h"
#include "shell/www_doc_form.h"

namespace mv::bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const char* Field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(Field) + ":";
  while (std::getline(in, line))
    if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
  return 0;
}

// MV_STEPS=1: the resident memory's parts (file pages are code and data
// touched for the first time) and the allocator's bytes, on stderr.
void residentParts(const char* When) {
  if (std::getenv("MV_STEPS"))
    std::fprintf(stderr, "%s: anonymous %ld KiB, file %ld KiB, allocated %.1f MiB\n", When, statusKiB("RssAnon"),
                 statusKiB("RssFile"), double(HeapAllocated()) / (1024.0 * 1024.0));
}

// The program's own event loop, left when Done holds (looked at every 5 ms), or
// at the limit; whether Done held.
bool runUntil(const std::function<bool()>& Done, std::chrono::seconds Limit) {
  if (Done()) return true;
  QEventLoop loop;
  QTimer check;
  check.setInterval(5);
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (Done()) loop.quit();
  });
  QTimer::singleShot(int(std::chrono::milliseconds(Limit).count()), &loop, &QEventLoop::quit);
  check.start();
  loop.exec();
  return Done();
}

// The program's own event loop until the crawl has ended (its state event
// wakes it: nothing looks in between), or the limit; whether it ended.
// EndedAt: when the main thread learnt of the end, before the window's own
// handler of it ran.
bool runUntilCrawlEnds(TNimbDownload& Dl, std::chrono::seconds Limit, Clock::time_point& EndedAt) {
  const auto ended = [&] { return Dl.State() == edsReady && !Dl.Admitting(); };
  EndedAt = Clock::now();
  if (ended()) return true;
  QEventLoop loop;
  bool timeUp = false;
  auto& handler = Dl.Events().OnStateChange;
  const auto window = handler.function();  // the window's own handler
  handler = [&, window](void* Sender, TNimbState State, const PNimbLink& Link) {
    if (State == edsReady) EndedAt = Clock::now();
    if (window) window(Sender, State, Link);
    if (State == edsReady) loop.quit();
  };
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [&] {
    timeUp = true;
    loop.quit();
  });
  limit.start(int(std::chrono::milliseconds(Limit).count()));
  while (!ended() && !timeUp) {
    if (Dl.State() == edsReady) {
      // Ended, its admission thread letting go of its flag: seldom, and briefly.
      QTimer::singleShot(1, &loop, &QEventLoop::quit);
    }
    loop.exec();
  }
  handler = window;
  return ended();
}

// The process's threads: name, processor ticks and context switches
// (voluntary, involuntary).
struct ThreadFigures {
  std::string name;
  long ticks = 0, voluntary = 0, involuntary = 0;
  int threads = 1;
};

std::map<long, ThreadFigures> threadFigures() {
  std::map<long, ThreadFigures> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    ThreadFigures f;
    f.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 15 && rest >> field; ++i)
      if (i == 14 || i == 15) f.ticks += std::atol(field.c_str());
    std::ifstream status(task.path() / "status");
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) f.voluntary = std::atol(line.c_str() + 24);
      if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) f.involuntary = std::atol(line.c_str() + 27);
    }
    out[std::atol(task.path().filename().c_str())] = f;
  }
  return out;
}

// MV_BENCH_THREADS=1: each thread's figures, looked at every 250 ms so that
// threads that end before the crawl count too (up to their last look); Print
// sums them by name from the start on, the busiest first, on stderr. The
// watch's own processor time (Own) is left out of the crawl's.
class ThreadWatch {
public:
  ThreadWatch() : on_(std::getenv("MV_BENCH_THREADS") != nullptr) {
    if (!on_) return;
    before_ = threadFigures();
    watch_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "bench-watch");
      std::unique_lock<std::mutex> lock(mutex_);
      while (!stop_) {
        lock.unlock();
        auto now = threadFigures();
        lock.lock();
        for (auto& [tid, f] : now) seen_[tid] = f;
        wake_.wait_for(lock, std::chrono::milliseconds(250));
      }
      rusage u{};
      getrusage(RUSAGE_THREAD, &u);
      own_ = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    });
  }
  ~ThreadWatch() { stop(); }
  // Stops the watch; its processor time.
  double Own() {
    stop();
    return own_;
  }
  void Print() {
    if (!on_) return;
    stop();
    for (auto& [tid, f] : threadFigures()) seen_[tid] = f;
    std::map<std::string, ThreadFigures> byName;
    for (auto [tid, f] : seen_) {
      if (const auto it = before_.find(tid); it != before_.end()) {
        f.ticks -= it->second.ticks;
        f.voluntary -= it->second.voluntary;
        f.involuntary -= it->second.involuntary;
      }
      ThreadFigures& sum = byName[f.name];
      sum.ticks += f.ticks;
      sum.voluntary += f.voluntary;
      sum.involuntary += f.involuntary;
      sum.threads += 1;
    }
    std::vector<std::pair<std::string, ThreadFigures>> rows(byName.begin(), byName.end());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second.ticks > b.second.ticks; });
    const long tick = sysconf(_SC_CLK_TCK);
    for (const auto& [name, f] : rows)
      if (f.ticks > 0 || f.voluntary > 0)
        std::fprintf(stderr, "thread %-16s x%-2d %8.2f s  %8ld switches  %8ld preempted\n", name.c_str(),
                     f.threads - 1, double(f.ticks) / double(tick), f.voluntary, f.involuntary);
  }

private:
  void stop() {
    if (!watch_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    watch_.join();
  }
  bool on_;
  std::map<long, ThreadFigures> before_, seen_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  double own_ = 0;
  std::thread watch_;
};

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

namespace {

// The program's window as a user has it, with its environment in Folder: the
// QApplication, options and templates made by the caller before it.
struct ProgramWindow {
  ProgramWindow(mv::TOptions& Options, TNimbTemplates& Templates, const fs::path& Folder, bool Paced) {
    TWWWDocFormEnvironment e;
    // Paced: the program's own timing. Else no pauses: the crawl's own waits at
    // zero, its progress throttled as always.
    if (!Paced) {
      e.Timing = mv::CrawlTiming::zeroSleep();
      e.Timing.ProgressThrottle = mv::CrawlTiming{}.ProgressThrottle;
      e.Timing.ShortProgressThrottle = mv::CrawlTiming{}.ShortProgressThrottle;
    }
    e.Server.FirstPort = 30000 + int(getpid() % 20000);
    e.Server.LastPort = e.Server.FirstPort + 2000;
    e.Server.AdapterPresent = [] { return true; };
    e.MakeAutoSaveTimer = [] { return std::make_unique<mv::test::NullTimer>(); };
    e.AttachDocument = false;
    e.ControlsFile = Folder / "config/controls.dat";
    main = std::make_unique<QWidget>();
    main->resize(1100, 760);
    form = new TWWWDocForm(Options, Templates, main.get(), std::move(e));
    form->resize(1100, 760);
  }
  ~ProgramWindow() {
    delete form;
    main.reset();
  }
  // Shows the window and lets it settle; the resident memory then.
  long show() {
    main->show();
    const auto settle = Clock::now() + std::chrono::milliseconds(500);
    runUntil([&] { return Clock::now() > settle; }, std::chrono::seconds(5));
    const long idle = statusKiB("VmRSS");
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak from here on
    return idle;
  }

  std::unique_ptr<QWidget> main;
  TWWWDocForm* form = nullptr;
};

// Runs Body(options, templates) with the process set up as the program's:
// its folders in Folder, the offscreen platform, the main-thread invoker and a
// message presenter that prints.
int asProgram(int argc, char** argv, const fs::path& Folder,
              const std::function<int(mv::TOptions&, TNimbTemplates&)>& Body) {
  for (const char* var : {"XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR", "XDG_STATE_HOME", "XDG_DATA_HOME", "HOME"}) {
    fs::create_directories(Folder / var);
    setenv(var, (Folder / var).c_str(), 1);
  }
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qtArgc = 1;
  (void)argc;
  QApplication app(qtArgc, argv);
  mv::QtMainThreadInvoker invoker(&app);
  mv::setMainThreadInvoker(&invoker);
  mv::setMessageDlgPresenter(
      [](const std::string& Text, uint8_t, uint16_t, int32_t, const std::string&, bool&) -> uint16_t {
        std::fprintf(stderr, "message: %s\n", Text.c_str());
        return mv::mrOk;
      });
  int rc = 0;
  {
    mv::OptionsEnvironment oe;
    oe.ConfigFolder = Folder / "config";
    mv::TOptions options(oe);
    TNimbTemplates templates;
    rc = Body(options, templates);
  }
  mv::setMessageDlgPresenter({});
  mv::setMainThreadInvoker(nullptr);
  return rc;
}

}  // namespace

int programChild(int argc, char** argv) {
  // URL THREADS LEVEL FOLDER LINKS [PACED]
  if (argc < 7) return 2;
  const std::string url = argv[2];
  const int threads = std::atoi(argv[3]);
  const int level = std::atoi(argv[4]);
  const fs::path folder = argv[5];
  const long links = std::atol(argv[6]);
  const bool paced = argc > 7 && std::atoi(argv[7]) != 0;
  return asProgram(argc, argv, folder, [&](mv::TOptions& options, TNimbTemplates& templates) {
    int rc = 0;
    ProgramWindow w(options, templates, folder, paced);
    TWWWDocForm* form = w.form;
    form->NimbDocument().SetFileName(folder / "site.mrv");
    TNimbDownload& dl = form->NimbDownload();
    dl.Settings().General.SetBaseURL({url});
    dl.Settings().General.SetLevelLimit(level);
    dl.Settings().System.SetThreadsCount(threads);
    const long idle = w.show();
    residentParts("idle");
    ThreadWatch threadWatch;
    const double cpu0 = cpuSeconds();
    const auto start = Clock::now();
    dl.StartDownload();
    bool done = false;
    Clock::time_point endedAt = Clock::now() - std::chrono::hours(1);  // the polling waits: when they saw it
    if (links > 0) {
      // The links of the start page admitted: every one is in a list past Bulk.
      done = runUntil(
          [&] {
            return dl.Bulk.Count() == 0 &&
                   long(dl.Queue.Count()) + dl.Working.Count() + dl.Ready.Count() + dl.Failed.Count() +
                           dl.Ignored.Count() >
                       links;
          },
          std::chrono::seconds(600));
    } else if (std::getenv("MV_BENCH_TIMELINE") == nullptr) {
      done = runUntilCrawlEnds(dl, std::chrono::seconds(3600), endedAt);
    } else {
      // MV_BENCH_TIMELINE=1: the lists' counts every 5 ms on stderr.
      const bool timeline = true;
      done = runUntil(
          [&] {
            if (timeline)
              std::fprintf(stderr, "timeline %.3f bulk %d queue %d working %d ready %d failed %d admitting %d\n",
                           std::chrono::duration<double>(Clock::now() - start).count(), int(dl.Bulk.Count()),
                           int(dl.Queue.Count()), int(dl.Working.Count()), int(dl.Ready.Count()),
                           int(dl.Failed.Count()), dl.Admitting() ? 1 : 0);
            return dl.State() == edsReady && !dl.Admitting();
          },
          std::chrono::seconds(3600));
    }
    if (!done || endedAt < start) endedAt = Clock::now();
    const double crawl = std::chrono::duration<double>(endedAt - start).count();
    const double cpu = cpuSeconds() - cpu0 - threadWatch.Own();
    threadWatch.Print();
    const long crawlPeak = statusKiB("VmHWM");
    residentParts("crawl end");
    const int ready = dl.Ready.Count(), failed = dl.Failed.Count(), queued = dl.Queue.Count();
    double save = 0;
    long saveStart = 0, savePeak = 0;
    // MV_BENCH_EXIT_AFTER_CRAWL=1: the child ends here with everything held, so
    // that a heap profiler's leaks are what the crawl holds at its end.
    if (std::getenv("MV_BENCH_EXIT_AFTER_CRAWL") != nullptr) {
      std::printf("%ld %ld %.3f %.3f %d %d %d %.2f %d %ld %ld\n", idle, crawlPeak, crawl, save, ready, failed,
                  queued, cpu, done ? 1 : 0, saveStart, savePeak);
      std::fflush(stdout);
      std::_Exit(0);
    }
    if (links > 0) {
      dl.Stop(CRUser);
      runUntil([&] { return dl.State() == edsReady && !dl.Admitting(); }, std::chrono::seconds(60));
    } else {
      form->LinkViews->FlushAll();
      // The save's own peak: from the resident memory it starts at.
      { std::ofstream("/proc/self/clear_refs") << "5"; }
      saveStart = statusKiB("VmRSS");
      // MV_STEPS=1: how long each step of the save took, and the processor
      // time of the process meanwhile (the machine is shared) and the save's peak
      // so far with the allocator's bytes, on stderr.
      std::string lastStep;
      auto stepAt = Clock::now();
      double stepCpu = cpuSeconds();
      auto endStep = [&](const char* next) {
        const auto now = Clock::now();
        const double cpu = cpuSeconds();
        std::fprintf(stderr, "save step %-8s %9.1f ms, %9.1f ms CPU, peak %+8.1f MiB, allocated %8.1f MiB\n",
                     lastStep.empty() ? "start" : lastStep.c_str(),
                     std::chrono::duration<double, std::milli>(now - stepAt).count(), (cpu - stepCpu) * 1000.0,
                     double(statusKiB("VmHWM") - saveStart) / 1024.0, double(HeapAllocated()) / (1024.0 * 1024.0));
        lastStep = next;
        stepAt = now;
        stepCpu = cpu;
      };
      if (std::getenv("MV_STEPS"))
        form->NimbDocument().OnSaveStep = [&](const char* step) {
          if (lastStep != step) endStep(step);
          // MV_STEPS_EXIT=STEP: the process ends as that step begins, for a
          // heap profiler to list what the save holds there.
          if (const char* exitAt = std::getenv("MV_STEPS_EXIT"); exitAt && lastStep == exitAt) std::exit(9);
        };
      const auto saveBegan = Clock::now();
      if (!form->NimbDocument().Save(false)) rc = 3;
      if (std::getenv("MV_STEPS")) {
        endStep("");
        form->NimbDocument().OnSaveStep = nullptr;
      }
      save = std::chrono::duration<double>(Clock::now() - saveBegan).count();
      savePeak = statusKiB("VmHWM");
    }
    for (const auto& [list, name] :
         {std::pair<TNimbBaseLinks*, const char*>{&dl.Ready, "ready.txt"}, {&dl.Failed, "failed.txt"}}) {
      std::ofstream out(folder / name);
      TLinksReadGuard guard(*list);
      for (int i = 0; i < list->Count(); ++i) out << mv::utf16ToUtf8(list->Items(i)->URL()) << '\n';
    }
    std::printf("%ld %ld %.3f %.3f %d %d %d %.2f %d %ld %ld\n", idle, crawlPeak, crawl, save, ready, failed, queued,
                cpu, done ? 1 : 0, saveStart, savePeak);
    std::fflush(stdout);
    if (std::getenv("MV_STEPS")) {
      // The window closed right after the save, as a user would.
      const auto closing = Clock::now();
      delete w.form;
      w.form = nullptr;
      std::fprintf(stderr, "close after the save %9.1f ms\n",
                   std::chrono::duration<double, std::milli>(Clock::now() - closing).count());
    }
    return rc;
  });
}

int reopenChild(int argc, char** argv) {
  // FOLDER (its site.mrv)
  if (argc < 3) return 2;
  const fs::path folder = argv[2];
  return asProgram(argc, argv, folder, [&](mv::TOptions& options, TNimbTemplates& templates) {
    ProgramWindow w(options, templates, folder, false);
    const long idle = w.show();
    residentParts("idle");
    const auto start = Clock::now();
    if (!w.form->OpenDocument(folder / "site.mrv")) return 3;
    TNimbDocument& doc = w.form->NimbDocument();
    bool done = runUntil([&] { return doc.Status() == dsReady; }, std::chrono::seconds(600));
    const double loaded = std::chrono::duration<double>(Clock::now() - start).count();
    // Then the window's own work until the user sees the project: the site
    // tree's passes and the link views' pending rows, and one paint of it all.
    done = done && runUntil([&] { return w.form->AllTreeUpdater().Idle(); }, std::chrono::seconds(600));
    w.form->LinkViews->FlushAll();
    (void)w.main->grab();
    const double shown = std::chrono::duration<double>(Clock::now() - start).count();
    const long peak = statusKiB("VmHWM");
    residentParts("open");
    std::printf("%ld %ld %.3f %d %d %.3f\n", idle, peak, loaded, w.form->NimbDownload().Ready.Count(), done ? 1 : 0,
                shown);
    std::fflush(stdout);
    return 0;
  });
}

int sessionChild(int argc, char** argv) {
  // URL THREADS LEVEL FOLDER MINUTES
  if (argc < 7) return 2;
  const std::string url = argv[2];
  const int threads = std::atoi(argv[3]);
  const int level = std::atoi(argv[4]);
  const fs::path folder = argv[5];
  const double minutes = std::atof(argv[6]);
  return asProgram(argc, argv, folder, [&](mv::TOptions& options, TNimbTemplates& templates) {
    int rc = 0;
    // One project window for the whole session: a second window made after the
    // first was freed crashes in the browser's profile.
    ProgramWindow w(options, templates, folder, false);
    TWWWDocForm* form = w.form;
    const long idle = w.show();
    std::fprintf(stderr, "session idle %ld KiB\n", idle);
    // The resident memory once the event loop ran a while after a cycle.
    auto settledKiB = [] {
      const auto until = Clock::now() + std::chrono::milliseconds(500);
      runUntil([&] { return Clock::now() > until; }, std::chrono::seconds(5));
      return statusKiB("VmRSS");
    };
    auto load = [] {
      std::ifstream in("/proc/loadavg");
      std::string first;
      in >> first;
      return first;
    };
    form->NimbDocument().SetFileName(folder / "session.mrv");
    TNimbDownload& dl = form->NimbDownload();
    dl.Settings().General.SetBaseURL({url});
    dl.Settings().General.SetLevelLimit(level);
    dl.Settings().System.SetThreadsCount(threads);
    TSearchPane& search = *form->BrowsePanel->SearchPane;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(minutes * 60);
    int cycle = 0;
    long last = 0, most = 0;
    while (Clock::now() < end && rc == 0) {
      ++cycle;
      const auto cycleStart = Clock::now();
      // The crawl (again), saved.
      dl.StartDownload();
      if (!runUntil([&] { return dl.State() == edsReady && !dl.Admitting(); }, std::chrono::seconds(600))) rc = 4;
      form->LinkViews->FlushAll();
      if (!form->NimbDocument().Save(false)) rc = 3;
      // Every Ready page fetched from the local server by another thread.
      std::vector<std::string> pages;
      {
        TLinksReadGuard guard(dl.Ready);
        for (int i = 0; i < dl.Ready.Count(); ++i) pages.push_back(mv::utf16ToUtf8(dl.Ready.Items(i)->URL()));
      }
      const std::string base = form->NimbServer().GetBaseURL();
      std::atomic<int> served{0};
      std::atomic<bool> fetched{false};
      std::thread browser([&] {
        httplib::Client client(base.substr(0, base.size() - 1));
        client.set_keep_alive(true);
        for (const std::string& page : pages)
          if (auto res = client.Get("/" + page); res && res->status == 200) ++served;
        fetched = true;
      });
      runUntil([&] { return fetched.load(); }, std::chrono::seconds(600));
      browser.join();
      // A word of every page searched as the user does: the list cleared, then filled.
      search.SearchEdt->setText("adipiscing");
      search.SearchBtn->click();
      runUntil([&] { return form->SearchListBox().Idle(); }, std::chrono::seconds(600));
      last = settledKiB();
      most = std::max(most, last);
      std::fprintf(stderr,
                   "session cycle %d at %.0f s: %.1f s, %zu ready, %d served, %d found, RSS %ld KiB, peak %ld KiB, "
                   "load %s\n",
                   cycle, std::chrono::duration<double>(Clock::now() - start).count(),
                   std::chrono::duration<double>(Clock::now() - cycleStart).count(), pages.size(), served.load(),
                   search.SearchListBox->count(), last, statusKiB("VmHWM"), load().c_str());
    }
    std::printf("%ld %ld %ld %d %.0f %d\n", idle, last, most, cycle,
                std::chrono::duration<double>(Clock::now() - start).count(), rc);
    std::fflush(stdout);
    return rc;
  });
}

}  // namespace mv::bench
