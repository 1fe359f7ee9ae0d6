// views_bench: how the project window's views keep up with a crawl.
//
// An offscreen project window gets its links through the crawl controller's
// event relay: a script thread puts N links into the Queue, then a scripted pool
// of five connections files them (work events every 10 ms per connection) as
// Ready, Failed and Ignored (60/20/20); the site tree follows through its
// updater; no page records are written. A 10 ms heartbeat timer in the main
// thread records its lateness.
// The peer runs the same crawl into QTreeWidget items, one insert or remove and
// one caption per event.
// Each size runs quiet and again beside a competing load: two busy processes on
// the cores this one may use, as on a machine that does other work meanwhile.
// First the memory a list's rows take, model and view, at --rows rows (shown
// in the window; the links made before are not counted).
//
//   views_bench [--links=10000,100000] [--load=quiet,busy] [--rows=100000] [--no-peer] [--trace]

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QPointer>
#include <QPaintEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_goals.h"
#include "engine/connection_info.h"
#include "engine/crawl_seams.h"
#include "engine/crawl_test_fakes.h"
#include "document/nimb_document.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/templates.h"
#include "foundation/ui/qt_main_thread_invoker.h"
#include "options/options.h"
#include "shell/link_views.h"
#include "bench/heap_allocated.h"
#include "shell/www_doc_form.h"

namespace {

using Clock = std::chrono::steady_clock;

bool g_trace = false;

// The monotonic clock in seconds, as perf's -k CLOCK_MONOTONIC stamps samples.
double monotonicSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Files every link it is handed: 60% Ready, 20% Failed, 20% Ignored, with a work
// event at most every 10 ms per connection.
class ScriptPool : public IConnectionPool {
public:
  explicit ScriptPool(TNimbDownload& Owner) : owner_(Owner) {}
  ~ScriptPool() override { Shutdown(); }
  int Count() const override { return count_.load(); }
  bool StartConnection(const PNimbLink& Link, const mv::FetchSettings&) override {
    std::lock_guard<std::mutex> g(mutex_);
    if (shutdown_) return false;
    ++count_;
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([this, Link, done] {
                          run(Link);
                          *done = true;
                        }),
                        done});
    return true;
  }
  void StopLink(const PNimbLink&, TStopCause) override {}
  void Shutdown() override {
    std::vector<Fetch> threads;
    {
      std::lock_guard<std::mutex> g(mutex_);
      shutdown_ = true;
      threads.swap(threads_);
    }
    for (Fetch& f : threads) {
      while (!*f.done) {
        QCoreApplication::processEvents();
        std::this_thread::yield();
      }
      f.thread.join();
    }
  }

private:
  struct Fetch {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void run(PNimbLink link) {
    auto lastWork = Clock::now() - std::chrono::seconds(1);
    auto info = std::make_shared<TNimbConnectionInfo>();
    while (link) {
      if (Clock::now() - lastWork >= std::chrono::milliseconds(10)) {
        lastWork = Clock::now();
        info->SpeedText = u"12.5 KB/s";
        info->ProgressText = u"50%";
        owner_.Events().Work(this, wmRead, info, link);
      }
      const unsigned n = counter_++ % 5;
      if (n < 3) {
        link = owner_.FetchJobEnd(this, link, eprReady, nullptr);
      } else if (n == 3) {
        link = owner_.FetchError(this, link, 404, u"Not Found");
      } else {
        link = owner_.FetchJobEnd(this, link, eprIgnored, nullptr);
      }
    }
    --count_;
    owner_.WakeStep();  // as the real pool: a step may start another fetch or end the crawl
  }
  TNimbDownload& owner_;
  std::mutex mutex_;
  std::vector<Fetch> threads_;
  std::atomic<int> count_{0};
  std::atomic<unsigned> counter_{0};
  bool shutdown_ = false;
};

// The peer: QTreeWidget items, one change and one caption per event.
class PeerViews {
public:
  explicit PeerViews(TNimbDownload& Download) : dl_(Download) {
    tabs_.resize(1000, 200);
    for (QTreeWidget** w : {&queue_, &failed_, &ignored_, &progress_}) {
      *w = new QTreeWidget(&tabs_);
      (*w)->setUniformRowHeights(true);
    }
    tabs_.addTab(new QWidget(&tabs_), "Links Ready : 0");
    tabs_.addTab(progress_, "Downloaded - 0 files(s), 5 threads");
    tabs_.addTab(queue_, "Queued : 0");
    tabs_.addTab(failed_, "Failed : 0");
    tabs_.addTab(ignored_, "Ignored : 0");
    for (int i = 0; i < 5; ++i) new QTreeWidgetItem(progress_, QStringList{QString("Thread #%1").arg(i + 1)});
    tabs_.show();
  }
  void Bind() {
    TDownloadEventSynchronizer& ev = dl_.Events();
    auto add = [this](QTreeWidget* w, int tab, const char* prefix) {
      return [this, w, tab, prefix](void*, const PNimbLink& Link) {
        auto* item = new QTreeWidgetItem(w, QStringList{QString::fromStdU16String(Link->URL()),
                                                        QString::number(Link->Level.load()),
                                                        QString::fromStdU16String(Link->BaseURL())});
        Link->TreeNode.store(item);
        tabs_.setTabText(tab, prefix + QString::number(w->topLevelItemCount()));
      };
    };
    auto del = [this](QTreeWidget* w, int tab, const char* prefix) {
      return [this, w, tab, prefix](void*, void* Node) {
        delete static_cast<QTreeWidgetItem*>(Node);
        tabs_.setTabText(tab, prefix + QString::number(w->topLevelItemCount()));
      };
    };
    ev.OnNewQueue = add(queue_, 2, "Queue : ");
    ev.OnDelQueue = del(queue_, 2, "Queue : ");
    ev.OnNewFailed = add(failed_, 3, "Failed : ");
    ev.OnDelFailed = del(failed_, 3, "Failed : ");
    ev.OnNewIgnored = add(ignored_, 4, "Ignored : ");
    ev.OnDelIgnored = del(ignored_, 4, "Ignored : ");
    auto caption = [this] {
      tabs_.setTabText(1, "Downloaded - " + QString::number(dl_.Ready.Count()) + " files(s), 5 threads");
    };
    ev.OnNewReady = [caption](void*, const PNimbLink&) { caption(); };
    ev.OnDelReady = [caption](void*, void*) { caption(); };
    ev.OnNewWorking = [this](void*, const PNimbLink& Link) {
      for (int i = 0; i < progress_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = progress_->topLevelItem(i);
        if (item->data(0, Qt::UserRole).toBool()) continue;
        item->setData(0, Qt::UserRole, true);
        item->setText(0, QString::fromStdU16String(Link->URL()));
        item->setText(7, "Connecting ...");
        Link->TreeNode.store(item);
        return;
      }
      auto* item = new QTreeWidgetItem(progress_, QStringList{QString::fromStdU16String(Link->URL())});
      item->setData(0, Qt::UserRole, true);
      Link->TreeNode.store(item);
    };
    ev.OnDelWorking = [](void*, void* Node) {
      auto* item = static_cast<QTreeWidgetItem*>(Node);
      if (!item) return;
      item->setData(0, Qt::UserRole, false);
      item->setText(0, "Thread");
      item->setText(7, "Ready");
    };
    ev.OnWork = [](void*, TWorkMode, const TNimbConnectionInfo* Info, const PNimbLink& Link) {
      auto* item = static_cast<QTreeWidgetItem*>(Link->TreeNode.load());
      if (!item || !Info) return;
      item->setText(1, QString::fromStdU16String(Info->SpeedText));
      item->setText(2, QString::fromStdU16String(Info->ProgressText));
    };
  }

private:
  TNimbDownload& dl_;
  QTabWidget tabs_;
  QTreeWidget *queue_ = nullptr, *failed_ = nullptr, *ignored_ = nullptr, *progress_ = nullptr;
};

// With --trace, every pass of the main thread's loop that handles one event
// for longer than 20 ms is printed with what it handled, the thread's own CPU
// time in it and how often it slept or was preempted; so are paints over 2 ms
// and heartbeats over 20 ms late.
class TracingApplication : public QApplication {
public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (g_trace && depth_ > 0 && event->type() == QEvent::Paint) {
      QElapsedTimer t;
      t.start();
      const QRect r = static_cast<QPaintEvent*>(event)->rect();
      const QPointer<QObject> alive(receiver);
      const bool ok = QApplication::notify(receiver, event);
      const double ms = double(t.nsecsElapsed()) / 1e6;
      if (ms > 2 && alive)
        std::fprintf(stderr, "trace: %.3f   paint %.1f ms %s \"%s\" of %s %dx%d\n", monotonicSeconds(), ms,
                     receiver->metaObject()->className(),
                     qPrintable(receiver->objectName()),
                     receiver->parent() ? receiver->parent()->metaObject()->className() : "-", r.width(), r.height());
      return ok;
    }
    if (!g_trace || depth_ > 0) return QApplication::notify(receiver, event);
    ++depth_;
    QElapsedTimer t;
    t.start();
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    const int type = event->type();
    // The event may delete its receiver (a single-shot timer's does).
    const char* className = receiver->metaObject()->className();
    const QPointer<QObject> alive(receiver);
    const bool r = QApplication::notify(receiver, event);
    --depth_;
    const double ms = double(t.nsecsElapsed()) / 1e6;
    getrusage(RUSAGE_THREAD, &after);
    auto cpu = [](const rusage& u) {
      return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
             double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    };
    if (ms > 20 && !alive)
      std::fprintf(stderr, "trace: %.3f %8.1f ms (cpu %.1f ms, %ld waits, %ld preempted)  event %d to %s, deleted by it\n",
                   monotonicSeconds(), ms,
                   cpu(after) - cpu(before), after.ru_nvcsw - before.ru_nvcsw, after.ru_nivcsw - before.ru_nivcsw, type,
                   className);
    else if (ms > 20)
      std::fprintf(stderr, "trace: %.3f %8.1f ms (cpu %.1f ms, %ld waits, %ld preempted)  event %d to %s \"%s\" of %s\n",
                   monotonicSeconds(), ms,
                   cpu(after) - cpu(before), after.ru_nvcsw - before.ru_nvcsw, after.ru_nivcsw - before.ru_nivcsw, type,
                   className,
                   qobject_cast<QTimer*>(receiver)
                       ? qPrintable(QString("interval %1").arg(qobject_cast<QTimer*>(receiver)->interval()))
                       : qPrintable(receiver->objectName()),
                   receiver->parent() ? receiver->parent()->metaObject()->className() : "-");
    return r;
  }

private:
  int depth_ = 0;
};

struct Result {
  double seconds = 0;
  uint64_t events = 0;
  double worstMs = 0, p99Ms = 0;
  double mainCpuSeconds = 0;  // the main thread's processor time in the crawl
};

double threadCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Counts every relayed list and work event on top of the bound handlers.
void countEvents(TDownloadEventSynchronizer& ev, std::atomic<uint64_t>& n) {
  for (TNimbNewLinkEvent* h : {&ev.OnNewQueue, &ev.OnNewReady, &ev.OnNewFailed, &ev.OnNewWorking, &ev.OnNewIgnored}) {
    auto inner = *h;
    *h = [inner, &n](void* s, const PNimbLink& l) {
      ++n;
      if (inner) inner(s, l);
    };
  }
  for (TNimbDelLinkEvent* h : {&ev.OnDelQueue, &ev.OnDelReady, &ev.OnDelFailed, &ev.OnDelWorking, &ev.OnDelIgnored}) {
    auto inner = *h;
    *h = [inner, &n](void* s, void* node) {
      ++n;
      if (inner) inner(s, node);
    };
  }
  auto work = ev.OnWork;
  ev.OnWork = [work, &n](void* s, TWorkMode m, const TNimbConnectionInfo* i, const PNimbLink& l) {
    ++n;
    if (work) work(s, m, i, l);
  };
}

// Runs the main thread's event loop as the program's own runs it, asleep while
// nothing is due, until Done holds (looked at every 5 ms) or Deadline passes. A
// loop that polled instead would keep the thread busy, and the scheduler would
// then give it the processor later than it gives a window that waits for work.
void runUntil(const std::function<bool()>& Done, Clock::time_point Deadline = Clock::time_point::max()) {
  if (Done()) return;
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (Done() || Clock::now() >= Deadline) loop.quit();
  });
  check.start(5);
  loop.exec();
}

// A project window of its own folder, fed by the scripted pool, without a
// document on disk or a network adapter.
TWWWDocFormEnvironment scriptedWindow(const std::string& folder) {
  TWWWDocFormEnvironment e;
  e.Server.AdapterPresent = [] { return false; };
  e.AttachDocument = false;
  e.ControlsFile = folder + "/controls.dat";
  e.MakePool = [](TNimbDownload& owner) { return std::make_unique<ScriptPool>(owner); };
  return e;
}

Result runCrawl(mv::TOptions& options, TNimbTemplates& templates, size_t links, bool peer, const std::string& folder) {
  if (g_trace) std::fprintf(stderr, "trace: %s, %zu links\n", peer ? "QTreeWidget" : "views", links);
  TWWWDocFormEnvironment e = scriptedWindow(folder);
  e.Timing.StepPeriod = std::chrono::milliseconds(2);
  e.Timing.AfterGetPause = std::chrono::milliseconds(0);
  e.Timing.BulkLinkPause = std::chrono::milliseconds(0);
  QWidget main;
  main.resize(1200, 800);
  auto* form = new TWWWDocForm(options, templates, &main, e);
  form->resize(1200, 800);
  main.show();
  TNimbDownload& dl = form->NimbDownload();
  // The views alone: the page records' disk writes would set the pace otherwise.
  mv::test::NullDocument records;
  dl.SetNimbDocument(&records);
  dl.Settings().System.SetBuildIgnored(true);
  std::unique_ptr<PeerViews> peerViews;
  if (peer) {
    peerViews = std::make_unique<PeerViews>(dl);
    peerViews->Bind();
  }
  std::atomic<uint64_t> events{0};
  countEvents(dl.Events(), events);
  // The window's first show and paint are not the views' work: they are done
  // before the heartbeat starts (the first expose arrives a little after the
  // window says it is exposed).
  runUntil([&] { return main.windowHandle() && main.windowHandle()->isExposed(); },
           Clock::now() + std::chrono::seconds(10));
  runUntil([] { return false; }, Clock::now() + std::chrono::milliseconds(500));

  std::vector<double> lateness;
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed();
  QTimer heartbeat;
  heartbeat.setTimerType(Qt::PreciseTimer);
  heartbeat.setInterval(10);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    lateness.push_back(std::max(0.0, double(now - last) / 1e6 - 10.0));
    if (g_trace && lateness.back() > 20)
      std::fprintf(stderr, "trace: %.3f heartbeat %.1f ms late\n", monotonicSeconds(), lateness.back());
    last = now;
  });
  heartbeat.start();

  const auto start = Clock::now();
  const double cpuStart = threadCpuSeconds();
  std::atomic<bool> fed{false};
  std::thread script([&] {
    for (size_t i = 0; i < links; ++i) {
      const std::u16string url =
          u"http://www.site" + mv::ansiToUtf16(std::to_string(i % 50)) + u".test/dir" +
          mv::ansiToUtf16(std::to_string(i % 200)) + u"/page" + mv::ansiToUtf16(std::to_string(i)) + u".html";
      PNimbLink l = TNimbLink::Create(u"http://www.site.test/");
      l->SetLinkText(url);
      l->Level = int(i % 7);
      dl.Queue.Add(l);
    }
    fed = true;
  });
  runUntil([&] { return fed.load(); });
  script.join();
  dl.StartDownload();
  runUntil([&] { return dl.State() == edsReady && dl.Queue.Count() == 0; });
  if (form->LinkViews && !peer) form->LinkViews->FlushAll();
  QCoreApplication::processEvents();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double mainCpu = threadCpuSeconds() - cpuStart;
  heartbeat.stop();
  if (!peer) form->grab().save(QString::fromStdString(folder + "/views_bench.png"));
  dl.SetNimbDocument(&form->NimbDocument());
  delete form;

  Result r;
  r.seconds = seconds;
  r.mainCpuSeconds = mainCpu;
  r.events = events.load();
  std::sort(lateness.begin(), lateness.end());
  if (!lateness.empty()) {
    r.worstMs = lateness.back();
    r.p99Ms = lateness[std::min(lateness.size() - 1, size_t(double(lateness.size()) * 0.99))];
  }
  return r;
}

// The memory a list's rows take, model and view: Rows failed links (made
// first) handed to the Failed list's model of a shown window.
double rowBytes(mv::TOptions& options, TNimbTemplates& templates, size_t Rows, const std::string& folder) {
  TWWWDocFormEnvironment e = scriptedWindow(folder);
  QWidget main;
  main.resize(1200, 800);
  auto* form = new TWWWDocForm(options, templates, &main, e);
  form->resize(1200, 800);
  main.show();
  form->DownloadInfoTabs->setCurrentIndex(3);
  // Shown and painted first: the window's own buffers are not the rows'.
  runUntil([&] { return main.windowHandle() && main.windowHandle()->isExposed(); },
           Clock::now() + std::chrono::seconds(10));
  runUntil([] { return false; }, Clock::now() + std::chrono::milliseconds(500));
  std::vector<PNimbLink> links;
  links.reserve(Rows);
  for (size_t i = 0; i < Rows; ++i) {
    PNimbLink l = TNimbLink::Create(u"http://www.site" + mv::ansiToUtf16(std::to_string(i % 50)) + u".test/index.html");
    l->SetLinkText(u"http://www.site" + mv::ansiToUtf16(std::to_string(i % 50)) + u".test/dir" +
                   mv::ansiToUtf16(std::to_string(i % 200)) + u"/page" + mv::ansiToUtf16(std::to_string(i)) + u".html");
    l->SetErrorText(i % 3 ? u"Not Found" : u"Time out");
    (void)l->URL();
    links.push_back(std::move(l));
  }
  QCoreApplication::processEvents();
  const size_t before = mv::bench::HeapAllocated();
  for (const PNimbLink& l : links) form->LinkViews->FailedModel->QueueAdd(l);
  form->LinkViews->FlushAll();
  runUntil([] { return false; }, Clock::now() + std::chrono::milliseconds(300));
  const size_t after = mv::bench::HeapAllocated();
  delete form;
  return (double(after) - double(before)) / double(Rows);
}

// Two processes that spin on the cores this one may use (they inherit its
// affinity) while it lives. Each is this program started again to spin: a
// forked copy would share this one's memory copy-on-write, and every page this
// one then writes would cost it a copy.
class CompetingLoad {
public:
  explicit CompetingLoad(bool On) {
    for (int i = 0; On && i < 2; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        // Dies with this process, even when it crashes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() == 1) _exit(0);
        execl("/proc/self/exe", "views_bench", "--spin", static_cast<char*>(nullptr));
        _exit(127);
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~CompetingLoad() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  CompetingLoad(const CompetingLoad&) = delete;
  CompetingLoad& operator=(const CompetingLoad&) = delete;

private:
  std::vector<pid_t> pids_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--spin") == 0) {
    volatile unsigned long spin = 0;
    for (;;) spin = spin + 1;
  }
  std::vector<size_t> sizes = {10000, 100000};
  size_t rows = 100000;
  std::vector<std::string> loads = {"quiet", "busy"};
  bool withPeer = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-peer") == 0) withPeer = false;
    if (std::strncmp(argv[i], "--rows=", 7) == 0) rows = std::strtoul(argv[i] + 7, nullptr, 10);
    if (std::strncmp(argv[i], "--links=", 8) == 0) {
      sizes.clear();
      for (const char* p = argv[i] + 8; *p;) {
        sizes.push_back(std::strtoul(p, const_cast<char**>(&p), 10));
        if (*p == ',') ++p;
      }
    }
    if (std::strncmp(argv[i], "--load=", 7) == 0) {
      loads.clear();
      for (const char* p = argv[i] + 7; *p;) {
        const char* end = std::strchr(p, ',');
        loads.emplace_back(p, end ? size_t(end - p) : std::strlen(p));
        p = end ? end + 1 : p + std::strlen(p);
      }
    }
  }
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string folder = std::filesystem::temp_directory_path() / ("views_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder + "/cache");
  setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
  TracingApplication app(argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--trace") == 0) g_trace = true;
  mv::QtMainThreadInvoker invoker(&app);
  mv::setMainThreadInvoker(&invoker);
  mv::OptionsEnvironment oe;
  oe.ConfigFolder = folder + "/config";
  mv::TOptions options(oe);
  TNimbTemplates templates;

  if (rows > 0)
    std::printf("list rows: %zu failed links in a shown list, %.0f bytes a row (model and view; %s)\n", rows,
                rowBytes(options, templates, rows, folder), mv::bench::OnJemalloc() ? "jemalloc's stats.allocated" : "mallinfo2");

  cpu_set_t cores;
  CPU_ZERO(&cores);
  sched_getaffinity(0, sizeof cores, &cores);
  std::printf("measured: the project window's views fed by a scripted crawl, quiet and beside two busy processes "
              "on the same %d cores\n",
              CPU_COUNT(&cores));
  std::printf("%-8s %-6s %-12s %10s %12s %10s %10s %12s\n", "links", "load", "contender", "seconds", "events/s",
              "worst ms", "p99 ms", "main cpu s");
  bool ok = true;
  for (size_t n : sizes) {
    for (const std::string& load : loads) {
      Result ours, peer;
      {
        CompetingLoad competing(load == "busy");
        ours = runCrawl(options, templates, n, false, folder);
        if (withPeer) peer = runCrawl(options, templates, n, true, folder);
      }
      for (const auto& [name, r] : {std::pair<const char*, const Result&>{"views", ours}, {"QTreeWidget", peer}}) {
        if (!withPeer && &r == &peer) continue;
        std::printf("%-8zu %-6s %-12s %10.2f %12.0f %10.1f %10.1f %12.2f\n", n, load.c_str(), name, r.seconds,
                    double(r.events) / r.seconds, r.worstMs, r.p99Ms, r.mainCpuSeconds);
      }
      const double ratio =
          withPeer ? (double(ours.events) / ours.seconds) / (double(peer.events) / peer.seconds) : 0.0;
      const double scale = mv::bench::goalScale();
      const bool lateOk = ours.worstMs <= 100 / scale && ours.p99Ms <= 20 / scale;
      const bool ratioOk = !withPeer || n < 100000 || ratio >= 3.0 * scale;
      if (withPeer)
        std::printf("%-8zu %-6s ratio %.2fx (goal %s), ", n, load.c_str(), ratio, n < 100000 ? "none" : ">= 3x");
      else
        std::printf("%-8zu %-6s no peer, ", n, load.c_str());
      double machineLoad[1] = {0};
      getloadavg(machineLoad, 1);
      std::printf("worst <= 100 ms and p99 <= 20 ms: %s (machine load %.1f)\n", lateOk ? "met" : "missed",
                  machineLoad[0]);
      ok = ok && lateOk && ratioOk;
    }
  }
  std::printf("screenshot: %s/views_bench.png\n", folder.c_str());
  mv::setMainThreadInvoker(nullptr);
  return ok ? 0 : 1;
}
