/*
 * Checks TAutoSave without real time or a real timer. The fixture hands it a clock the test sets
 * in minutes, a timer that merely records being started and stopped, and a document that logs its
 * saves; tickAt moves the clock and calls Tick. A queueing invoker holds calls posted from other
 * threads until the test runs processPending, so the moment between a switch and its effect can be
 * looked at.
 */
#include "engine/auto_save.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/main_thread_invoker.h"
#include "foundation/message_dlg.h"

namespace {

using std::chrono::milliseconds;

// A timer the test ticks by hand.
struct TimerState {
  bool running = false;
  milliseconds period{0};
  // Counts Start calls, which shows a restart that running and period alone would hide.
  int starts = 0;
  std::function<void()> tick;
};

// Writes into a state shared with the fixture, because TAutoSave owns the timer and the test still
// has to read it.
class HandTimer : public mv::RepeatingTimer {
public:
  explicit HandTimer(std::shared_ptr<TimerState> state) : state_(std::move(state)) {}
  void Start(milliseconds Interval, std::function<void()> Tick) override {
    state_->running = true;
    state_->period = Interval;
    state_->tick = std::move(Tick);
    ++state_->starts;
  }
  void Stop() override {
    state_->running = false;
    state_->tick = nullptr;
  }

private:
  std::shared_ptr<TimerState> state_;
};

class FakeDocument : public IDocument {
public:
  TDocStatus Status() const override { return status; }
  bool Save(bool AutoSave) override {
    // Logged before the throw or the result, so saves counts attempts, failed ones included.
    saves.push_back(AutoSave);
    if (raise) throw std::runtime_error("disk full");
    return result;
  }

  TDocStatus status = dsReady;
  bool result = true;
  bool raise = false;
  std::vector<bool> saves;
};

constexpr double kMinute = 1.0 / 1440;
constexpr double kStart = 45000.5;  // a day at noon

class AutoSaveTest : public ::testing::Test {
protected:
  void SetUp() override { mv::setMainThreadInvoker(&invoker_); }
  void TearDown() override {
    // Destroyed first, while the invoker, the clock and the document it uses are still in place.
    autoSave_.reset();
    mv::setMainThreadInvoker(nullptr);
  }

  TAutoSave& make() {
    autoSave_ = std::make_unique<TAutoSave>(nullptr, std::make_unique<HandTimer>(timer_),
                                            [this] { return now_.load(); });
    autoSave_->SetDocument(&document_);
    return *autoSave_;
  }
  void at(double minutes) { now_ = kStart + minutes * kMinute; }
  // Calls Tick itself, not the stored callback. A failed ASSERT leaves just this helper; the test
  // goes on.
  void tickAt(double minutes) {
    at(minutes);
    ASSERT_TRUE(timer_->running);
    autoSave_->Tick();
  }

  mv::QueueInvoker invoker_;
  std::shared_ptr<TimerState> timer_ = std::make_shared<TimerState>();
  // Atomic because SetActive reads the clock in whichever thread calls it.
  std::atomic<double> now_{kStart};
  FakeDocument document_;
  std::unique_ptr<TAutoSave> autoSave_;
};

TEST_F(AutoSaveTest, TimerRunsWhileActiveWithTheIntervalInMinutes) {
  TAutoSave& a = make();
  EXPECT_FALSE(a.Active());
  EXPECT_FALSE(timer_->running);
  // Away from kStart, so the check of LastSave below proves that the clock was read at the switch.
  at(7);
  a.SetActive(true);
  EXPECT_TRUE(timer_->running);
  EXPECT_EQ(timer_->period, milliseconds(3 * 60000));
  EXPECT_EQ(a.LastSave(), now_.load());  // becoming active counts as a save

  a.SetInterval(10);
  EXPECT_EQ(timer_->period, milliseconds(10 * 60000));
  a.SetInterval(0);  // no period: never ticks
  EXPECT_FALSE(timer_->running);
  a.SetInterval(2);
  EXPECT_TRUE(timer_->running);

  at(9);
  a.SetActive(true);  // already active: the last save stays
  EXPECT_EQ(a.LastSave(), kStart + 7 * kMinute);
  a.SetActive(false);
  EXPECT_FALSE(timer_->running);
  // The interval is stored, but the period stays 0 while inactive.
  a.SetInterval(5);
  EXPECT_FALSE(timer_->running);
}

TEST_F(AutoSaveTest, WithoutConfirmationSavesEveryIntervalAndSkipsABusyDocument) {
  TAutoSave& a = make();
  a.SetConfirmation(false);
  int asked = 0;
  a.OnAutoSaveEvent = [&](TAutoSave&, int32_t&, bool&, bool&) { ++asked; };
  a.SetActive(true);

  tickAt(2.999);  // under 3 whole minutes
  EXPECT_TRUE(document_.saves.empty());
  tickAt(3);
  EXPECT_EQ(document_.saves, std::vector<bool>{true});
  EXPECT_EQ(a.LastSave(), now_.load());

  document_.status = dsSaving;
  // 3.5 minutes after the save at 3, and 3.7 at the next tick, so due by time; the status alone
  // holds the save back.
  tickAt(6.5);
  document_.status = dsLoading;
  tickAt(6.7);
  EXPECT_EQ(document_.saves.size(), 1u);  // nothing while busy
  document_.status = dsReady;
  // Four whole minutes since 3: the skipped ticks recorded nothing, so the save is still due.
  tickAt(7);
  EXPECT_EQ(document_.saves.size(), 2u);
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(timer_->running);
}

TEST_F(AutoSaveTest, ConfirmationAsksAndSavesOnYesOnly) {
  TAutoSave& a = make();
  int32_t answer = mv::mrNo;
  std::vector<std::tuple<int32_t, bool, bool>> questions;
  a.OnAutoSaveEvent = [&](TAutoSave& sender, int32_t& modal, bool& disable, bool& confirm) {
    EXPECT_EQ(&sender, &a);
    EXPECT_EQ(sender.Interval(), 3);  // the settings are readable meanwhile
    questions.emplace_back(modal, disable, confirm);
    modal = answer;
  };
  a.SetActive(true);

  tickAt(3);
  EXPECT_TRUE(document_.saves.empty());
  EXPECT_EQ(a.LastSave(), kStart);  // no save, no record
  answer = mv::mrYes;
  // One minute after the refusal is enough, as the span still runs from the start: 4 minutes
  // against an interval of 3.
  tickAt(4);
  EXPECT_EQ(document_.saves, std::vector<bool>{true});
  EXPECT_EQ(a.LastSave(), now_.load());
  // ModalResult starts at 0; Disable carries Enabled and Confirm Confirmation.
  ASSERT_EQ(questions.size(), 2u);
  for (const auto& q : questions) EXPECT_EQ(q, std::make_tuple(0, true, true));
}

TEST_F(AutoSaveTest, DisableAndConfirmAreWrittenBack) {
  TAutoSave& a = make();
  a.OnAutoSaveEvent = [&](TAutoSave&, int32_t& modal, bool&, bool& confirm) {
    modal = mv::mrYes;
    confirm = false;  // "do not ask again"
  };
  a.SetActive(true);
  tickAt(3);
  EXPECT_FALSE(a.Confirmation());
  EXPECT_TRUE(a.Enabled());
  EXPECT_EQ(document_.saves.size(), 1u);

  a.SetConfirmation(true);
  a.OnAutoSaveEvent = [&](TAutoSave&, int32_t& modal, bool& disable, bool&) {
    modal = mv::mrNo;
    disable = false;  // "disable auto-save for this document"
  };
  // The save at 3 was recorded, so at 6 the question is due again.
  tickAt(6);
  EXPECT_FALSE(a.Enabled());
  EXPECT_TRUE(a.Confirmation());
  // 17 minutes since the save at 3 would do. Enabled holds it back, yet the timer keeps running,
  // since syncTimer does not look at Enabled.
  tickAt(20);  // disabled: neither asked nor saved
  EXPECT_EQ(document_.saves.size(), 1u);
  EXPECT_TRUE(timer_->running);
}

TEST_F(AutoSaveTest, NothingWithoutADocumentOrWhenDisabled) {
  TAutoSave& a = make();
  a.SetConfirmation(false);
  a.SetActive(true);
  a.SetDocument(nullptr);
  // Due by time, 30 minutes against 3, so it is the missing document that stops the save.
  tickAt(30);
  a.SetDocument(&document_);
  a.SetEnabled(false);
  tickAt(40);
  EXPECT_TRUE(document_.saves.empty());
}

// A save that raises used to leave the timer stopped for the rest of the session.
TEST_F(AutoSaveTest, ASaveThatRaisesOrFailsKeepsTheTimerAndRecordsNothing) {
  TAutoSave& a = make();
  a.SetConfirmation(false);
  a.SetActive(true);
  const int starts = timer_->starts;

  document_.raise = true;
  at(5);
  EXPECT_THROW(a.Tick(), std::runtime_error);
  EXPECT_TRUE(timer_->running);
  EXPECT_EQ(timer_->period, milliseconds(3 * 60000));
  // The tick stops and starts the timer once, also when it ends by an exception.
  EXPECT_EQ(timer_->starts, starts + 1);
  EXPECT_EQ(a.LastSave(), kStart);

  document_.raise = false;
  document_.result = false;  // given up
  tickAt(6);
  EXPECT_EQ(a.LastSave(), kStart);
  EXPECT_TRUE(timer_->running);

  document_.result = true;
  tickAt(7);
  EXPECT_EQ(a.LastSave(), now_.load());
  // The attempts at 5, 6 and 7; just the last one was recorded.
  EXPECT_EQ(document_.saves.size(), 3u);

  // A question that raises too.
  a.SetConfirmation(true);
  a.OnAutoSaveEvent = [](TAutoSave&, int32_t&, bool&, bool&) { throw std::runtime_error("x"); };
  at(20);
  EXPECT_THROW(a.Tick(), std::runtime_error);
  EXPECT_TRUE(timer_->running);
}

TEST_F(AutoSaveTest, ATickDuringWhichTheDownloadEndsLeavesTheTimerOff) {
  TAutoSave& a = make();
  a.OnAutoSaveEvent = [&](TAutoSave& sender, int32_t& modal, bool&, bool&) {
    // Clears Active while the tick has the timer stopped; the restart at the end then finds a
    // period of 0. The answer still counts, so the document is saved.
    sender.SetActive(false);
    modal = mv::mrYes;
  };
  a.SetActive(true);
  tickAt(3);
  EXPECT_EQ(document_.saves.size(), 1u);
  EXPECT_FALSE(timer_->running);
}

TEST_F(AutoSaveTest, SwitchesFromOtherThreadsArePostedAndTheLastOneWins) {
  TAutoSave& a = make();
  std::thread([&] { a.SetActive(true); }).join();
  EXPECT_TRUE(a.Active());
  EXPECT_FALSE(timer_->running);  // not before the main thread runs it
  invoker_.processPending();
  EXPECT_TRUE(timer_->running);

  // Queues a sync for the switch off. By the time it runs, Active is true again and the period
  // matches the running one, so it changes nothing.
  std::thread([&] { a.SetActive(false); }).join();
  a.SetActive(true);  // the main thread asks again before the posted switch runs
  invoker_.processPending();
  EXPECT_TRUE(timer_->running);

  std::thread([&] { a.SetActive(false); }).join();
  autoSave_.reset();  // a switch posted for a group that is gone does nothing
  invoker_.processPending();
}

TEST_F(AutoSaveTest, KeysRoundTripAndReadingRetimesTheTimer) {
  TAutoSave& a = make();
  a.SetConfirmation(false);
  a.SetInterval(15);
  a.SetEnabled(false);
  mv::MemIni ini;
  a.SaveToIni(ini, "FAutoSave", false);
  EXPECT_EQ(ini.sectionValues("FAutoSave"),
            (std::vector<std::pair<std::string, std::string>>{
                {"FConfirmation", "0"}, {"FInterval", "15"}, {"FEnabled", "0"}}));

  a.SetActive(true);
  TAutoSave& b = a;
  // An empty ini yields the reading defaults, 10 minutes and both flags on, which replace the 15
  // minutes and the cleared flags.
  b.LoadFromIni(mv::MemIni(), "FAutoSave", false);
  EXPECT_EQ(b.Interval(), 10);
  EXPECT_TRUE(b.Confirmation());
  EXPECT_TRUE(b.Enabled());
  EXPECT_EQ(timer_->period, milliseconds(10 * 60000));
  b.LoadFromIni(ini, "FAutoSave", false);
  EXPECT_EQ(timer_->period, milliseconds(15 * 60000));
  EXPECT_FALSE(b.Confirmation());
  EXPECT_FALSE(b.Enabled());
}

}  // namespace
