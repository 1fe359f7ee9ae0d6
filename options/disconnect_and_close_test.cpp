/*
 * Runs the scheduled disconnect and exit against fakes for the clock, timer, dial-up connection,
 * power control and main window, so that days pass in a few ticks. A typical test builds the
 * options, sets the answer the countdown will give, then ticks the timer or calls an entry point.
 * It then reads what the countdown was asked to show and which calls reached the fakes. The test's
 * own thread plays the main thread; work posted by a worker waits in the invoker until the test
 * processes it.
 */
#include "options/disconnect_and_close.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "foundation/exception.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/message_dlg.h"
#include "options/fake_main_window.h"
#include "options/options.h"
#include "options/schedule.h"
#include "platform/dial_up_backend_fake.h"
#include "platform/registry_store.h"
#include "platform/system_power_fake.h"
#include "platform/test_support.h"

using namespace mv;
using namespace mv::test;
using namespace std::chrono_literals;

namespace {

// The month is fixed, so a test varies only day and time. The set times it is compared with often
// carry another year, which shows that their date is ignored.
TDateTime at(int day, int hour, int minute, int second = 0) {
  return EncodeDateTime(2026, 12, day, hour, minute, second);
}

TEST(TimeOfDayCrossedTest, FiresOncePerCrossingAcrossMidnightAndSkippedMinutes) {
  struct Case {
    const char* name;
    TDateTime previous, now, setTime;
    bool crossed;
  };
  const TDateTime t1405 = EncodeDateTime(1999, 1, 1, 14, 5, 42);  // seconds and date play no part
  // The cases describe an interval open at the previous tick and closed at the current one. From
  // 14:04:00 to 14:05:00 the time 14:05 is crossed; from 14:05:00 to 14:06:00 it is not, so a tick
  // exactly on the minute fires once. Across midnight 00:00 lies between 23:59:30 and 00:00:30,
  // whereas 23:59 was already past.
  const Case cases[] = {
      {"tick in the minute", at(13, 14, 4, 30), at(13, 14, 5, 30), t1405, true},
      {"tick after the minute", at(13, 14, 5, 30), at(13, 14, 6, 30), t1405, false},
      {"tick before the minute", at(13, 14, 3, 30), at(13, 14, 4, 59), t1405, false},
      {"exactly on the minute", at(13, 14, 4, 0), at(13, 14, 5, 0), t1405, true},
      {"the tick after that", at(13, 14, 5, 0), at(13, 14, 6, 0), t1405, false},
      {"a minute skipped by late ticks", at(13, 14, 4, 59), at(13, 14, 6, 1), t1405, true},
      {"the next day", at(14, 14, 4, 30), at(14, 14, 5, 30), t1405, true},
      {"midnight", at(13, 23, 59, 30), at(14, 0, 0, 30), EncodeDateTime(2000, 5, 5, 0, 0, 0), true},
      {"the minute before midnight", at(13, 23, 59, 30), at(14, 0, 0, 30), EncodeDateTime(2000, 5, 5, 23, 59, 0),
       false},
      {"clock set back", at(13, 14, 6, 0), at(13, 14, 4, 0), t1405, false},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeOfDayCrossed(c.previous, c.now, c.setTime), c.crossed) << c.name;
}

// A timer the test ticks by hand.
struct ManualTimerState {
  // Empty before Start and after Stop, which is how tickAt notices a timer that is not running.
  std::function<void()> tick;
  std::chrono::milliseconds interval{};
  // Never reset by Start: once one timer using this state has stopped, it stays true for later
  // ones.
  bool stopped = false;
};

// The state is shared with the fixture rather than owned here, so a test can still read it after
// the options have destroyed their timer.
class ManualTimer : public RepeatingTimer {
public:
  explicit ManualTimer(std::shared_ptr<ManualTimerState> state) : state_(std::move(state)) {}
  void Start(std::chrono::milliseconds Interval, std::function<void()> Tick) override {
    state_->interval = Interval;
    state_->tick = std::move(Tick);
  }
  void Stop() override {
    state_->stopped = true;
    state_->tick = nullptr;
  }

private:
  std::shared_ptr<ManualTimerState> state_;
};

// What one countdown request contained, copied because the event itself is gone once the presenter
// returns, together with the thread it was shown in.
struct Countdown {
  std::string Caption;
  std::string Comment;
  bool IsShutdown;
  bool InMainThread;
};

class DisconnectAndCloseTest : public ::testing::Test {
protected:
  void SetUp() override {
    setMainThreadInvoker(&invoker_);
    setCountdownPresenter([this](const TDisconnectAndCloseEvent& e) {
      // Recorded before the hook runs, so a countdown opened from inside another would follow it
      // in the list and be noticed.
      shown_.push_back({e.Caption, e.Comment, e.IsShutdown, invoker_.isMainThread()});
      if (duringCountdown_) duringCountdown_();
      return answer_;
    });
    // Without an active connection a disconnect ends before its countdown, so the default state
    // has one.
    backend_.setActiveConnections({"Office"});
  }
  // The presenter captures the fixture and the invoker is a member of it; both are installed
  // globally and must be withdrawn before the fixture is destroyed.
  void TearDown() override {
    setCountdownPresenter({});
    setMainThreadInvoker(nullptr);
  }

  // Returns a fresh value each time, so a test can replace one entry, such as DialUp or Power,
  // without affecting others. It holds pointers into the fixture, hence the options must be
  // destroyed first.
  OptionsEnvironment env() {
    OptionsEnvironment e;
    e.ConfigFolder = dir_.path() + "/config";
    e.Registry = &reg_;
    e.Now = [this] { return now_; };
    e.DialUp = &backend_;
    e.Power = &power_;
    e.MakeTimer = [this] { return std::make_unique<ManualTimer>(timer_); };
    return e;
  }
  std::unique_ptr<TOptions> make(OptionsEnvironment e) {
    auto o = std::make_unique<TOptions>(std::move(e));
    main_.Bind(*o);
    return o;
  }
  std::unique_ptr<TOptions> make() { return make(env()); }
  // The clock moves before the callback runs, because the tick compares the current time with that
  // of the previous tick.
  void tickAt(TDateTime t) {
    now_ = t;
    ASSERT_TRUE(timer_->tick);
    timer_->tick();
  }
  std::vector<std::string> captions() const {
    std::vector<std::string> out;
    for (const auto& c : shown_) out.push_back(c.Caption);
    return out;
  }

  QueueInvoker invoker_;
  TempDir dir_;
  // Built from dir_, so it has to stay declared after it.
  RegistryStore reg_{dir_.path() + "/registry"};
  ScriptedDialUpBackend backend_{{"Office"}};
  FakeSystemPower power_;
  std::shared_ptr<ManualTimerState> timer_ = std::make_shared<ManualTimerState>();
  TDateTime now_ = at(13, 14, 4, 30);
  FakeMainWindow main_;
  std::vector<Countdown> shown_;
  int32_t answer_ = mrOk;
  std::function<void()> duringCountdown_;
};

const char kDisconnectComment[] =
    "Mirravane is about to all active internet connections based on your \"Options - Disconnect and Exit\" settings.";
const char kExitComment[] =
    "Mirravane is about to shutdown  based on your \"Options - Disconnect and Exit\" settings.";

// The first set time is 14:05 daily. A tick at 14:04:30 is too early, 14:05:30 fires, and the
// second day fires again although no tick falls within the minute itself.
TEST_F(DisconnectAndCloseTest, TheTimerFiresASetTimeEveryDayOnceDisconnectFirst) {
  auto o = make();
  EXPECT_EQ(timer_->interval, 60000ms);
  TDisconnectAndClose& d = *o->InternetDisconnect;
  d.DisconnectAt = true;
  d.DisconnectAtTime = EncodeDateTime(2001, 3, 3, 14, 5, 0);
  // Cancelling keeps the countdown the only effect, so the same connection remains available for
  // the next day's tick.
  answer_ = mrCancel;
  tickAt(at(13, 14, 4, 30));
  EXPECT_TRUE(shown_.empty());
  tickAt(at(13, 14, 5, 30));
  EXPECT_EQ(captions(), (std::vector<std::string>{"Closing internet conections"}));
  tickAt(at(13, 14, 6, 30));
  // Almost a full day lies between this tick and the last, from 14:06:30 to 14:04:59, yet 14:05 is
  // not inside that span and nothing fires.
  tickAt(at(14, 14, 4, 59));
  EXPECT_EQ(shown_.size(), 1u);
  tickAt(at(14, 14, 6, 1));  // the ticks skipped minute 14:05
  EXPECT_EQ(shown_.size(), 2u);

  d.ExitAt = true;
  d.ExitAtTime = d.DisconnectAtTime;
  shown_.clear();
  // Both times are crossed by this single tick. Cancelling the disconnect does not hold back the
  // exit that follows it.
  tickAt(at(15, 14, 5, 10));
  EXPECT_EQ(captions(), (std::vector<std::string>{"Closing internet conections", "Shutting down"}));
  EXPECT_EQ(backend_.calls(), std::vector<std::string>{});  // both cancelled
  EXPECT_FALSE(main_.ShutDownCalled);

  // Destroying the options destroys the scheduler too, and its destructor has to stop the timer;
  // otherwise a later tick would reach a dead object.
  o.reset();
  EXPECT_TRUE(timer_->stopped);
}

// Separates the two decisions in a disconnect: whether to ask at all, and what to do with the
// answer. Only mrOk hangs up; mrCancel and mrNone both leave the connection alone.
TEST_F(DisconnectAndCloseTest, DisconnectAsksOnlyWhenItShouldAndHangsUpOnOk) {
  struct Case {
    const char* name;
    bool auto_;
    bool whenComplete;
    bool downloading;
    std::vector<std::string> entries;
    std::vector<std::string> active;
    int32_t answer;
    bool countdown;
    std::vector<std::string> calls;
    // Downloads are stopped only after the user agreed: the manual case with a running download
    // expects 1, the same case cancelled expects 0.
    int stops;
  };
  const std::vector<std::string> office{"Office"};
  const Case cases[] = {
      {"automatic, option off", true, false, false, office, office, mrOk, false, {}, 0},
      {"automatic, another project downloads", true, true, true, office, office, mrOk, false, {}, 0},
      {"automatic, all complete", true, true, false, office, office, mrOk, true, {"hangUpAll"}, 0},
      {"not connected", false, false, false, office, {}, mrOk, false, {}, 0},
      {"no phone book counts as connected", false, false, false, {}, {}, mrOk, true, {"hangUpAll"}, 0},
      {"by hand while downloading", false, false, true, office, office, mrOk, true, {"hangUpAll"}, 1},
      {"cancelled", false, false, true, office, office, mrCancel, true, {}, 0},
      {"countdown window closed otherwise", false, false, false, office, office, mrNone, true, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The phone book entries are given at construction, so each case needs its own backend. It is
    // declared before the options that point to it and therefore outlives them.
    ScriptedDialUpBackend backend(c.entries);
    backend.setActiveConnections(c.active);
    OptionsEnvironment e = env();
    e.DialUp = &backend;
    auto o = make(std::move(e));
    FakeProject p{"/p/a.mrv"};
    p.Downloading = c.downloading;
    main_.Projects = {&p};
    // The main window fake is shared by all cases, so its counter and the recorded countdowns
    // start again from zero in each.
    main_.StopCalls = 0;
    shown_.clear();
    answer_ = c.answer;
    o->InternetDisconnect->DisconnectWhenDownloadsComplete = c.whenComplete;
    o->InternetDisconnect->Disconnect(c.auto_);
    ASSERT_EQ(shown_.size(), c.countdown ? 1u : 0u);
    if (c.countdown) {
      EXPECT_EQ(shown_[0].Caption, "Closing internet conections");
      EXPECT_EQ(shown_[0].Comment, kDisconnectComment);
      EXPECT_FALSE(shown_[0].IsShutdown);
    }
    EXPECT_EQ(backend.calls(), c.calls);
    EXPECT_EQ(main_.StopCalls, c.stops);
    EXPECT_FALSE(main_.ShutDownCalled);
  }
}

// Follows a confirmed exit to the end and then a second start from the same folder. The config
// file is the only link between the two runs, carrying the list of auto-saved projects.
TEST_F(DisconnectAndCloseTest, ExitSavesClosesEveryProjectAndShutsDownAndTheSavedProjectsReopen) {
  std::vector<std::pair<std::string, bool>> shutingDownSeen;
  {
    auto o = make();
    TDisconnectAndClose& d = *o->InternetDisconnect;
    FakeProject a{"/p/a.mrv"}, b{"/p/b.mrv"};
    a.Downloading = true;
    main_.Projects = {&a, &b};
    d.SaveDownloadsBeforeExit = true;
    // The handler bound by the fake is kept and called from the wrapper, since it is what removes
    // the project; the wrapper only notes whether the exit flag is set at that moment.
    auto close = o->OnDocNeedToClose;
    o->OnDocNeedToClose = [&](void* s, void* doc) {
      shutingDownSeen.emplace_back("close", d.ShutingDown());
      close(s, doc);
    };
    auto shutDown = o->OnShutDown;
    o->OnShutDown = [&](void* s) {
      shutingDownSeen.emplace_back("shutdown", d.ShutingDown());
      shutDown(s);
      o->Save();  // as the main window's close does
    };
    d.ExitProgram(false);

    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].Caption, "Shutting down");
    EXPECT_EQ(shown_[0].Comment, kExitComment);
    EXPECT_TRUE(shown_[0].IsShutdown);
    EXPECT_EQ(main_.StopCalls, 1);
    EXPECT_TRUE(main_.Projects.empty());
    EXPECT_EQ(a.Saves, 2);  // the auto-save, then the save of the close
    EXPECT_TRUE(main_.ShutDownCalled);
    EXPECT_EQ(power_.requests(), 0);
    EXPECT_FALSE(d.ShutingDown());
    EXPECT_EQ(shutingDownSeen, (std::vector<std::pair<std::string, bool>>{
                                   {"close", true}, {"close", true}, {"shutdown", true}}));
    // The log also holds queries such as the document count, which are left out here so that only
    // the order of the steps with an effect is checked.
    std::vector<std::string> order;
    for (const auto& c : main_.Calls)
      if (c.Event == "OnStopDownloads" || c.Event == "OnAutoSave" || c.Event == "OnDocNeedToClose" ||
          c.Event == "OnShutDown")
        order.push_back(c.Event);
    EXPECT_EQ(order, (std::vector<std::string>{"OnStopDownloads", "OnAutoSave", "OnDocNeedToClose",
                                               "OnDocNeedToClose", "OnShutDown"}));
  }
  const std::string configFile = dir_.path() + "/config/config.dat";
  MemIni written;
  written.loadFromFile(configFile);
  EXPECT_EQ(written.sectionValues("FAutoSaved"), (std::vector<std::pair<std::string, std::string>>{
                                                     {"Count", "2"}, {"File0", "/p/a.mrv"}, {"File1", "/p/b.mrv"}}));

  // The next start opens both and writes the section back empty.
  FakeMainWindow next;
  auto o = std::make_unique<TOptions>(env());
  // Bound before Load, because loading hands the saved projects to the open handler while it runs.
  next.Bind(*o);
  o->Load();
  EXPECT_EQ(next.Opened, (std::vector<std::string>{"/p/a.mrv", "/p/b.mrv"}));
  // The list must be empty by now, or the Save below would write the projects again and every
  // later start would reopen them.
  EXPECT_EQ(o->InternetDisconnect->AutoSaved.Count(), 0);
  o->Save();
  written.loadFromFile(configFile);
  EXPECT_EQ(written.sectionValues("FAutoSaved"), (std::vector<std::pair<std::string, std::string>>{{"Count", "0"}}));
}

// The first project closes and the second refuses. The exit has to notice that the count no longer
// falls and give up, instead of asking the same project again and again.
TEST_F(DisconnectAndCloseTest, AProjectThatStaysOpenAbortsTheExit) {
  auto o = make();
  TDisconnectAndClose& d = *o->InternetDisconnect;
  FakeProject a{"/p/a.mrv"}, b{"/p/b.mrv"};
  b.SaveFails = true;
  main_.Projects = {&a, &b};
  d.SaveDownloadsBeforeExit = true;
  d.ShutDownOnExit = true;
  d.ExitProgram(false);
  EXPECT_EQ(main_.Projects, (std::vector<FakeProject*>{&b}));
  EXPECT_EQ(b.Saves, 2);  // auto-save and one close request: the loop ended
  EXPECT_EQ(main_.SendersOf("OnDocNeedToClose").size(), 2u);
  EXPECT_FALSE(main_.ShutDownCalled);
  EXPECT_EQ(power_.requests(), 0);
  EXPECT_FALSE(d.ShutingDown());
  // The auto-save had listed both projects. The abandoned exit drops them, so saving the options
  // later does not record them for reopening.
  EXPECT_EQ(d.AutoSaved.Count(), 0);
}

// Makes three calls that must all change nothing: one cancelled, one with its option off and one
// held back by a running download. Only the first shows a countdown, so the number shown stays at
// 1.
TEST_F(DisconnectAndCloseTest, CancelOrAnAutomaticCallThatShouldNotExitLeavesEverythingAsItWas) {
  auto o = make();
  TDisconnectAndClose& d = *o->InternetDisconnect;
  FakeProject a{"/p/a.mrv"};
  a.Downloading = true;
  main_.Projects = {&a};
  d.SaveDownloadsBeforeExit = d.ShutDownOnExit = true;
  answer_ = mrCancel;
  d.ExitProgram(false);
  EXPECT_EQ(shown_.size(), 1u);

  // From here a countdown shown by mistake would be confirmed and carry the exit out, which the
  // checks below would reveal.
  answer_ = mrOk;
  d.ExitProgram(true);  // ExitWhenDownloadsComplete off
  d.ExitWhenDownloadsComplete = true;
  d.ExitProgram(true);  // a project still downloads
  EXPECT_EQ(shown_.size(), 1u);
  EXPECT_EQ(main_.Projects.size(), 1u);
  EXPECT_EQ(a.Saves, 0);
  EXPECT_EQ(main_.StopCalls, 0);
  EXPECT_FALSE(main_.ShutDownCalled);
  EXPECT_EQ(power_.requests(), 0);
  EXPECT_FALSE(d.ShutingDown());
}

TEST_F(DisconnectAndCloseTest, PowerOffIsAskedOnceAndOnlyWhenSet) {
  TempDir records;
  const std::string file = records.path() + "/power";
  EnvGuard recorder("MIRRAVANE_SYSTEM_POWER", ("record:" + file).c_str());
  // The round without power-off comes first, so an empty record proves that nothing was asked; the
  // second round must then leave exactly one line.
  for (bool shutDown : {false, true}) {
    OptionsEnvironment e = env();
    e.Power = nullptr;  // the system's, which the setting turns into the recorder
    auto o = make(std::move(e));
    main_.ShutDownCalled = false;
    o->InternetDisconnect->ShutDownOnExit = shutDown;
    o->InternetDisconnect->ExitProgram(false);
    EXPECT_TRUE(main_.ShutDownCalled);
    EXPECT_EQ(readFile(file), shutDown ? "poweroff\n" : "");
  }
  // A failed request does not stop the exit.
  auto o = make();
  power_.failWith("refused");
  main_.ShutDownCalled = false;
  o->InternetDisconnect->ShutDownOnExit = true;
  o->InternetDisconnect->ExitProgram(false);
  EXPECT_EQ(power_.requests(), 1);
  EXPECT_TRUE(main_.ShutDownCalled);
}

TEST_F(DisconnectAndCloseTest, TheMachineGoesDownOnlyAfterTheShutDownHandlerSaved) {
  auto o = make();
  TDisconnectAndClose& d = *o->InternetDisconnect;
  d.ShutDownOnExit = true;
  // Starting at -1 tells a handler that never ran apart from one that ran before any power-off
  // request, which gives 0.
  int requestsAtHandler = -1;
  o->OnShutDown = [&](void*) { requestsAtHandler = power_.requests(); };
  d.ExitProgram(false);
  EXPECT_EQ(requestsAtHandler, 0);
  EXPECT_EQ(power_.requests(), 1);

  // A save that fails is shown and ends the exit: no power-off.
  std::vector<std::string> messages;
  // An exception from the shutdown handler does not leave ExitProgram; its text arrives here as a
  // message box. The presenter refers to a local list and is removed as soon as the call returns.
  setMessageDlgPresenter([&](const std::string& text, uint8_t, uint16_t, int32_t, const std::string&,
                             bool&) -> uint16_t {
    messages.push_back(text);
    return mrOk;
  });
  o->OnShutDown = [](void*) { throw Exception("Cannot write config.dat"); };
  d.ExitProgram(false);
  setMessageDlgPresenter({});
  EXPECT_EQ(messages, std::vector<std::string>{"Cannot write config.dat"});
  // Still the one request of the first exit; the failed one added none.
  EXPECT_EQ(power_.requests(), 1);
  EXPECT_FALSE(d.ShutingDown());
}

TEST_F(DisconnectAndCloseTest, WithoutAShutDownHandlerTheApplicationEnds) {
  // Created without options, so none of its events is bound: there are no projects to close, and
  // the exit goes straight on to EndApplication.
  TDisconnectAndClose d([this] { return now_; }, std::make_unique<ManualTimer>(timer_));
  int ended = 0;
  d.EndApplication = [&] { ++ended; };
  d.ExitProgram(false);
  EXPECT_EQ(ended, 1);

  // The same through the options when the main window bound no handler.
  auto o = std::make_unique<TOptions>(env());
  // These options were built without make(), which would have bound the fake's shutdown handler
  // and kept EndApplication from being called.
  o->InternetDisconnect->EndApplication = [&] { ++ended; };
  o->InternetDisconnect->ExitProgram(false);
  EXPECT_EQ(ended, 2);
}

TEST_F(DisconnectAndCloseTest, RequestsDuringACountdownAreIgnored) {
  auto o = make();
  TDisconnectAndClose& d = *o->InternetDisconnect;
  std::vector<bool> shutingDown;
  // Runs inside both countdowns below. If the nested requests were accepted, each would open
  // another countdown that runs this hook again.
  duringCountdown_ = [&] {
    d.Disconnect(false);
    d.ExitProgram(false);
    shutingDown.push_back(d.ShutingDown());
  };
  answer_ = mrCancel;
  d.ExitProgram(false);
  d.Disconnect(false);
  EXPECT_EQ(captions(), (std::vector<std::string>{"Shutting down", "Closing internet conections"}));
  // The flag is already set while the exit's countdown is open, before the user has agreed, and is
  // not set during a disconnect's countdown.
  EXPECT_EQ(shutingDown, (std::vector<bool>{true, false}));
  EXPECT_FALSE(d.ShutingDown());
}

TEST_F(DisconnectAndCloseTest, TheEndOfACrawlInAWorkerPostsOneTaskAndReturnsAtOnce) {
  auto o = make();
  TDisconnectAndClose& d = *o->InternetDisconnect;
  d.DisconnectWhenDownloadsComplete = d.ExitWhenDownloadsComplete = true;
  FakeProject a{"/p/a.mrv"};
  main_.Projects = {&a};
  // The worker returns without the main thread running anything: closing the
  // project may join it.
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    d.CrawlEnded();
    returned = true;
  });
  // Joining at once would hang if CrawlEnded waited for this thread, so the flag is polled for at
  // most ten seconds.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!returned && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(returned);
  worker.join();
  EXPECT_TRUE(shown_.empty());
  EXPECT_EQ(invoker_.pendingCount(), 1u);

  // The project is not downloading, so both automatic calls go ahead, one after the other within
  // the single posted task.
  invoker_.processPending();
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(captions(), (std::vector<std::string>{"Closing internet conections", "Shutting down"}));
  EXPECT_TRUE(shown_[0].InMainThread && shown_[1].InMainThread);
  EXPECT_EQ(backend_.calls(), (std::vector<std::string>{"hangUpAll"}));
  EXPECT_TRUE(main_.Projects.empty());
  EXPECT_TRUE(main_.ShutDownCalled);

  // The entry points called from a worker are posted as well.
  shown_.clear();
  std::thread direct([&] { d.ExitProgram(false); });
  direct.join();
  EXPECT_TRUE(shown_.empty());
  invoker_.processPending();
  EXPECT_EQ(captions(), (std::vector<std::string>{"Shutting down"}));
}

}  // namespace
