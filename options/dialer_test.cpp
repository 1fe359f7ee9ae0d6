/*
 * Runs the dialer through TInternetDial over a scripted fake backend, so that neither a phone line
 * nor a real window is needed. A typical test scripts the outcomes of the coming dials, calls
 * Connect, and compares the backend's calls with what the recording window saw. The status texts
 * come from the dialer's worker and are delivered while ShowModal pumps the main thread, so a
 * test's onStatus hook runs in the middle of a request and can cancel it or start another.
 * Countdown steps are counted instead of waited for, except where a test asks for real seconds.
 */
#include "options/dialer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/main_thread_invoker.h"
#include "foundation/message_dlg.h"
#include "options/internet_dial.h"
#include "platform/dial_up_backend_fake.h"

using namespace mv;
using namespace std::chrono_literals;

namespace {

// A dial window that records what it is shown, in the main thread, and lets
// the test act on a status as it arrives.
struct WindowLog {
  // Counted on construction, so 0 proves that a request never got as far as making a window.
  int windows = 0;
  std::vector<std::string> captions;
  std::vector<std::string> statuses;
  std::vector<int> results;
  // Gets the window's cancel callback along with the text, so a test can act at an exact point of
  // the dial loop.
  std::function<void(const std::string& status, const std::function<void()>& cancel)> onStatus;
};

// Writes to a log owned by the fixture, because the window itself is made anew for each request
// and the test looks at the results after Connect has returned.
class RecordingDialWindow : public DialWindow {
public:
  explicit RecordingDialWindow(WindowLog& log) : log_(log) { ++log_.windows; }
  void SetCaption(const std::string& Caption) override { log_.captions.push_back(Caption); }
  void SetStatus(const std::string& Status) override {
    // Recorded before the hook runs: a hook that cancels or re-enters finds its own status in the
    // log already.
    log_.statuses.push_back(Status);
    if (log_.onStatus) log_.onStatus(Status, cancel_);
  }
  int ShowModal(std::function<void()> OnShow, std::function<void()> OnCancel) override {
    // Kept before OnShow, which starts the worker: the first status may already make the hook call
    // cancel_.
    cancel_ = std::move(OnCancel);
    OnShow();
    // Close is posted by the worker and only arrives while this wait pumps. The 10 s limit turns a
    // lost Close into a failed test instead of a hang; the result then stays mrNone.
    EXPECT_TRUE(pumpingWait([this] { return closed_; }, 10s)) << "the dial window never closed";
    log_.results.push_back(result_);
    return result_;
  }
  void Close(int ModalResult) override {
    result_ = ModalResult;
    closed_ = true;
  }

private:
  WindowLog& log_;
  std::function<void()> cancel_;
  bool closed_ = false;
  int result_ = mrNone;
};

class DialerTest : public ::testing::Test {
protected:
  void SetUp() override {
    setMainThreadInvoker(&invoker_);
    // The factory captures the fixture, so TearDown has to take it out before the fixture's
    // members go.
    setDialWindowFactory([this] { return std::make_unique<RecordingDialWindow>(log_); });
  }
  void TearDown() override {
    setDialWindowFactory({});
    setMainThreadInvoker(nullptr);
  }

  // The dial-up group over the fake, every countdown second counted, not waited.
  std::unique_ptr<TInternetDial> makeDial(bool realSeconds = false) {
    DialerTiming timing;
    // With realSeconds the step stays empty, and the dialer uses its own one-second wait that
    // Cancel can cut short.
    if (!realSeconds) timing.Sleep = [this](std::chrono::milliseconds ms) {
      // Each step must ask for exactly one second; that is what lets seconds_ stand for the length
      // of the countdown.
      EXPECT_EQ(ms, 1000ms);
      ++seconds_;
    };
    auto d = std::make_unique<TInternetDial>(&backend_, timing);
    d->Enabled = true;
    d->Connection = "Office";
    return d;
  }

  // The expected countdown text: the error of the failed dial, a line break in the order "\n\r",
  // then the seconds left. The tests compare whole strings, so that order counts.
  static std::string waiting(const std::string& error, int n) {
    return error + "\n\rConnection failed. Waiting " + std::to_string(n) + " sec before retry";
  }

  QueueInvoker invoker_;
  ScriptedDialUpBackend backend_{{"Office", "Home"}};
  WindowLog log_;
  // Atomic because the step function adds to it in the dialer's worker while the tests read it in
  // the main thread.
  std::atomic<int> seconds_{0};
};

TEST_F(DialerTest, WithoutDialingEnabledOrWithoutPhoneBookEntriesNothingIsDialled) {
  auto d = makeDial();
  d->Enabled = false;
  EXPECT_FALSE(d->Connected());
  // With dialing switched off Connect still succeeds although Connected says false, so a caller
  // without dial-up is not held back.
  EXPECT_TRUE(d->Connect());

  backend_.setEntries({});
  d->Enabled = true;
  EXPECT_TRUE(d->Connected());
  EXPECT_TRUE(d->Connect());
  EXPECT_EQ(backend_.dialCount(), 0);
  EXPECT_EQ(log_.windows, 0);
}

// The retries count the further attempts: 0 gives one dial, 2 gives three. The countdown follows
// the last failure too, so the second case waits 10 seconds with nothing left to try. The last
// case fails twice with interval 2 and so counts 4 seconds.
TEST_F(DialerTest, AttemptsCountdownsAndStatusTexts) {
  const std::string busy = "Error : Line busy";
  struct Case {
    const char* name;
    uint8_t retries;
    int32_t interval;
    std::vector<DialOutcome> script;
    bool connected;
    int dials;
    int seconds;
    std::vector<std::string> statuses;
  };
  std::vector<std::string> countdown10{"Dialing ...", busy};
  // Runs from 10 down to 1; a text with 0 seconds is never shown.
  for (int n = 10; n >= 1; --n) countdown10.push_back(waiting(busy, n));
  const Case cases[] = {
      {"connects at once", 99, 10, {DialOutcome::connect()}, true, 1, 0, {"Dialing ..."}},
      {"one attempt, then a 10-second countdown", 0, 10, {DialOutcome::fail(676, "Line busy")}, false, 1, 10,
       countdown10},
      {"no countdown with interval 0", 2, 0,
       {DialOutcome::fail(676, "Line busy"), DialOutcome::fail(676, "Line busy"), DialOutcome::fail(680, "No dial tone")},
       false, 3, 0,
       {"Dialing ...", busy, "Dialing ...", busy, "Dialing ...", "Error : No dial tone"}},
      {"connects on the third attempt", 5, 2,
       {DialOutcome::fail(676, "Line busy"), DialOutcome::fail(676, "Line busy"), DialOutcome::connect()}, true, 3, 4,
       {"Dialing ...", busy, waiting(busy, 2), waiting(busy, 1), "Dialing ...", busy, waiting(busy, 2),
        waiting(busy, 1), "Dialing ..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A connection left by the case before would make Connect return without dialing.
    backend_.setActiveConnections({});
    log_ = {};
    seconds_ = 0;
    // The fake is shared by the cases and its dial count runs on, so only the difference belongs
    // to this case.
    const int before = backend_.dialCount();
    auto d = makeDial();
    d->SetRetryBrokenConnection(c.retries);
    d->SetIntervalBetweenRetries(c.interval);
    // Each case dials as often as its script has outcomes, so none is left over for the next case.
    for (const auto& o : c.script) backend_.script({o});
    EXPECT_EQ(d->Connect(), c.connected);
    EXPECT_EQ(backend_.dialCount() - before, c.dials);
    EXPECT_EQ(seconds_, c.seconds);
    EXPECT_EQ(log_.captions, (std::vector<std::string>{"Connecting to Office"}));
    EXPECT_EQ(log_.statuses, c.statuses);
    // Running out of attempts closes the window with the same result as a cancel.
    EXPECT_EQ(log_.results, (std::vector<int>{c.connected ? mrOk : mrCancel}));
    EXPECT_FALSE(d->Dialer().Busy());
    EXPECT_EQ(d->Connected(), c.connected);
  }
}

TEST_F(DialerTest, ARequestThatRanOutOfAttemptsLeavesTheDialerIdleForTheNext) {
  auto d = makeDial();
  d->SetRetryBrokenConnection(1);
  d->SetIntervalBetweenRetries(0);
  // One retry makes two dials, so the first request uses up "a" and "b" and leaves the connecting
  // outcome to the second.
  backend_.script({DialOutcome::fail(1, "a"), DialOutcome::fail(1, "b"), DialOutcome::connect()});
  EXPECT_FALSE(d->Connect());
  EXPECT_EQ(backend_.dialCount(), 2);
  EXPECT_TRUE(d->Connect());
  EXPECT_EQ(backend_.dialCount(), 3);
  EXPECT_EQ(log_.windows, 2);
  // Connected now: the next request dials nothing.
  EXPECT_TRUE(d->Connect());
  EXPECT_EQ(backend_.dialCount(), 3);
}

TEST_F(DialerTest, CancelDuringTheCountdownClosesTheWindowAtOnceAndTheNextRequestDialsAgain) {
  // Real seconds are needed here: the test is about a step that ends early, which the counting
  // replacement cannot show.
  auto d = makeDial(/*realSeconds=*/true);
  d->SetRetryBrokenConnection(0);
  d->SetIntervalBetweenRetries(10);
  backend_.script({DialOutcome::fail(676, "Line busy")});
  std::chrono::steady_clock::time_point cancelled{};
  log_.onStatus = [&](const std::string& status, const std::function<void()>& cancel) {
    // Cancels on the first countdown text, when the full 10 seconds are still to run.
    if (status == waiting("Error : Line busy", 10)) {
      cancelled = std::chrono::steady_clock::now();
      cancel();
    }
  };
  EXPECT_FALSE(d->Connect());
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 5s);  // the countdown runs 10 s
  EXPECT_EQ(log_.results, (std::vector<int>{mrCancel}));
  // No text with 9 follows: the countdown stops at the step in which the cancel came.
  EXPECT_EQ(log_.statuses.back(), waiting("Error : Line busy", 10));
  EXPECT_EQ(backend_.calls().back(), "hangUp");
  EXPECT_FALSE(d->Dialer().Busy());

  log_.onStatus = nullptr;
  backend_.script({DialOutcome::connect()});
  EXPECT_TRUE(d->Connect());
  EXPECT_EQ(backend_.dialCount(), 2);
}

TEST_F(DialerTest, CancelDuringADialHangsItUpWithoutCountdownOrFurtherAttempts) {
  auto d = makeDial();
  backend_.script({DialOutcome::hold(), DialOutcome::connect()});
  log_.onStatus = [&](const std::string& status, const std::function<void()>& cancel) {
    // Waits until the worker is inside the held dial, so that the cancel has to hang up a dial
    // under way. Blocking the main thread here is possible because the worker posts its status and
    // goes on without waiting.
    if (status == "Dialing ..." && backend_.waitForHold(5s)) cancel();
  };
  EXPECT_FALSE(d->Connect());
  // The second scripted outcome would connect; a count of 1 shows that it was never tried.
  EXPECT_EQ(backend_.dialCount(), 1);
  EXPECT_EQ(seconds_, 0);
  EXPECT_EQ(log_.statuses, (std::vector<std::string>{
                               "Dialing ...", std::string("Error : ") + ScriptedDialUpBackend::kMessageHungUp}));
  EXPECT_EQ(log_.results, (std::vector<int>{mrCancel}));
  EXPECT_FALSE(d->Dialer().Busy());
}

TEST_F(DialerTest, ASecondRequestWaitsForTheRunningOneAndReturnsItsState) {
  auto d = makeDial();
  backend_.script({DialOutcome::hold()});
  std::optional<bool> second;
  std::thread releaser;
  log_.onStatus = [&](const std::string& status, const std::function<void()>&) {
    if (status != "Dialing ..." || second) return;
    // The hold is released from a third thread, since the worker sits in the dial and the main
    // thread is about to wait in the nested Connect.
    releaser = std::thread([&] {
      if (backend_.waitForHold(5s)) backend_.release(DialOutcome::connect());
    });
    second = d->Connect();  // re-entered from inside the first request's window
  };
  EXPECT_TRUE(d->Connect());
  releaser.join();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(*second);
  EXPECT_EQ(backend_.dialCount(), 1);
  EXPECT_EQ(log_.windows, 1);
}

TEST_F(DialerTest, CredentialsAreStoredOnlyWhenAUserNameIsGiven) {
  auto d = makeDial();
  backend_.script({DialOutcome::connect(), DialOutcome::connect()});
  d->Password = "secret";
  EXPECT_TRUE(d->Connect());
  EXPECT_FALSE(backend_.storedParams("Office"));

  // Drops the first connection; otherwise the second Connect would not dial, and the user name
  // would not be stored.
  backend_.setActiveConnections({});
  d->Username = "bob";
  EXPECT_TRUE(d->Connect());
  auto params = backend_.storedParams("Office");
  ASSERT_TRUE(params);
  EXPECT_EQ(params->user, "bob");
  EXPECT_EQ(params->password, "secret");
  // The order matters: the credentials are in the entry before the dial that uses them.
  EXPECT_EQ(backend_.calls(), (std::vector<std::string>{"dial Office", "store Office bob", "dial Office"}));

  // An entry that cannot take them: the request fails before any dial.
  backend_.setActiveConnections({});
  d->Connection = "Gone";
  // The fake's phone book has only Office and Home, and a user name is still set, so storing fails
  // and the exception reaches the caller.
  EXPECT_THROW(d->Connect(), EDialUpError);
  EXPECT_EQ(backend_.dialCount(), 2);
  EXPECT_FALSE(d->Dialer().Busy());
}

TEST_F(DialerTest, DisconnectHangsUpEveryDialUpConnectionOnlyWhenConnected) {
  auto d = makeDial();
  d->Disconnect();
  EXPECT_TRUE(backend_.calls().empty());
  // Home is not the entry chosen in makeDial, yet it counts as connected and is hung up as well.
  backend_.setActiveConnections({"Home"});
  EXPECT_TRUE(d->Connected());
  d->Disconnect();
  EXPECT_EQ(backend_.calls(), (std::vector<std::string>{"hangUpAll"}));
  EXPECT_FALSE(d->Connected());
  EXPECT_EQ(d->GetEntries(), (std::vector<std::string>{"Office", "Home"}));
}

TEST_F(DialerTest, TheSystemBackendWithoutALibraryCountsAsConnected) {
  TInternetDial d;
  d.Enabled = true;
  d.Connection = "Office";
  d.Username = "bob";
  EXPECT_TRUE(d.GetEntries().empty());
  EXPECT_TRUE(d.Connected());
  // An empty phone book counts as connected, so the request ends before a window is made. DialOnce
  // below skips that check and reports the failed dial.
  EXPECT_TRUE(d.Connect());
  d.Disconnect();
  EXPECT_EQ(log_.windows, 0);
  EXPECT_FALSE(d.Dialer().DialOnce());
  EXPECT_FALSE(d.Dialer().Busy());
}

TEST_F(DialerTest, ARequestFromAWorkerThreadRunsInTheMainThread) {
  auto d = makeDial();
  backend_.script({DialOutcome::connect()});
  std::atomic<bool> done{false};
  bool result = false;
  std::thread worker([&] {
    result = d->Connect();
    done = true;
  });
  // The main thread has to pump before it joins: the worker waits for its request to run here, and
  // joining first would block both threads.
  EXPECT_TRUE(invoker_.pumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(log_.windows, 1);
}

}  // namespace
