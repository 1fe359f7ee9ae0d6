/*
 * Checks the backend without a library and the scripted one against the same interface.
 * Notifications are recorded as text, so their order and wording can be compared along with the
 * result code and the active connections. The cancelling tests cover a hang-up from another thread
 * during a hold and one from inside OnDialing. They depend on waitForHold() rather than on sleeps
 * to know that a dial has reached its hold.
 */
#include "platform/dial_up_backend.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/dial_up_backend_fake.h"

using namespace mv;
using namespace std::chrono_literals;

namespace {

using Strings = std::vector<std::string>;

// Records the notifications of one dial as text.
struct Recorder {
  Strings events;
  // The callbacks capture this, so the Recorder must stay in place until the dial has returned.
  DialUpNotify notify() {
    return DialUpNotify{[this] { events.push_back("dialing"); },
                        [this] { events.push_back("connected"); },
                        [this](const std::string& m) { events.push_back("error: " + m); }};
  }
};

TEST(NoDialUpBackend, IsTheLibraryNotFoundPath) {
  auto backend = makeDialUpBackend();
  EXPECT_TRUE(backend->entries().empty());
  EXPECT_TRUE(backend->activeConnections().empty());
  Recorder r;
  EXPECT_NE(backend->dial("Provider", r.notify()), 0);
  EXPECT_EQ(r.events, Strings{"error: Dial-up library not found"});
  // With no callback bound, the dial must still return its code instead of calling an empty
  // function.
  EXPECT_EQ(backend->dial("Provider", DialUpNotify{}), NoDialUpBackend::kResultNoLibrary);
  backend->hangUp();
  backend->hangUpAll();
  EXPECT_THROW(backend->storeDialParams("Provider", "user", "secret"), EDialUpError);
}

TEST(ScriptedDialUpBackend, EachOutcomeNotifiesAndReturnsItsResult) {
  const struct {
    DialOutcome outcome;
    int result;
    Strings events;
    Strings active;
  } cases[] = {
      {DialOutcome::connect(), 0, {"dialing", "connected"}, {"Provider"}},
      {DialOutcome::fail(678, "The remote computer did not respond."), 678,
       {"dialing", "error: The remote computer did not respond."}, {}},
      {DialOutcome::fail(691, ""), 691, {"dialing", "error: "}, {}},
  };
  for (const auto& c : cases) {
    // A fresh backend for each case keeps connections and leftover outcomes from reaching the next
    // one.
    ScriptedDialUpBackend backend({"Provider"});
    backend.script({c.outcome});
    Recorder r;
    EXPECT_EQ(backend.dial("Provider", r.notify()), c.result);
    EXPECT_EQ(r.events, c.events);
    EXPECT_EQ(backend.activeConnections(), c.active);
  }
  ScriptedDialUpBackend unscripted({"Provider"});
  Recorder r;
  EXPECT_EQ(unscripted.dial("Provider", r.notify()), ScriptedDialUpBackend::kResultUnscripted);
  EXPECT_EQ(r.events, (Strings{"dialing", "error: No dial outcome scripted"}));
}

TEST(ScriptedDialUpBackend, DialDropsItsOwnEarlierConnectionAndHangUpsTouchOnlyDialUp) {
  ScriptedDialUpBackend backend({"A", "B"});
  backend.setActiveConnections({"Other"});
  backend.script({DialOutcome::connect(), DialOutcome::connect()});
  EXPECT_EQ(backend.dial("A", {}), 0);
  EXPECT_EQ(backend.activeConnections(), (Strings{"Other", "A"}));
  EXPECT_EQ(backend.dial("B", {}), 0);
  // Dialling B drops A, which this backend dialled, but keeps Other, which was merely set as
  // active.
  EXPECT_EQ(backend.activeConnections(), (Strings{"Other", "B"}));
  backend.hangUp();
  EXPECT_EQ(backend.activeConnections(), Strings{"Other"});
  backend.hangUpAll();
  EXPECT_TRUE(backend.activeConnections().empty());
  EXPECT_EQ(backend.calls(), (Strings{"dial A", "dial B", "hangUp", "hangUpAll"}));
  EXPECT_EQ(backend.dialCount(), 2);
}

TEST(ScriptedDialUpBackend, HeldDialEndsByReleaseOrByAHangUpFromAnotherThread) {
  // One pass ends the hold with hangUp(), the other with hangUpAll().
  for (bool all : {false, true}) {
    ScriptedDialUpBackend backend({"Provider"});
    backend.script({DialOutcome::hold(), DialOutcome::hold()});
    Recorder r;
    int result = -1;
    std::thread dialer([&] { result = backend.dial("Provider", r.notify()); });
    // The hang-up must come after the dial has begun. An earlier one would find no dial to end,
    // and the dial would then hold with nobody to release it.
    ASSERT_TRUE(backend.waitForHold(5s));
    all ? backend.hangUpAll() : backend.hangUp();
    // The dialling thread writes result and the events, so both are read after the join.
    dialer.join();
    EXPECT_EQ(result, ScriptedDialUpBackend::kResultHungUp);
    EXPECT_EQ(r.events, (Strings{"dialing", std::string("error: ") +
                                                ScriptedDialUpBackend::kMessageHungUp}));
    EXPECT_TRUE(backend.activeConnections().empty());

    // A second held dial on the same backend shows that the first hang-up left no flag behind that
    // would end this one too.
    std::thread again([&] { result = backend.dial("Provider", {}); });
    ASSERT_TRUE(backend.waitForHold(5s));
    backend.release(DialOutcome::connect());
    again.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(backend.activeConnections(), Strings{"Provider"});
  }
  ScriptedDialUpBackend idle;
  EXPECT_THROW(idle.release(DialOutcome::connect()), EDialUpError);
}

TEST(ScriptedDialUpBackend, HangUpBeforeTheDialSettlesStillEndsIt) {
  ScriptedDialUpBackend backend({"Provider"});
  // With hold, the hang-up is already recorded when the wait begins, so it returns at once. With
  // connect, the scripted success is replaced by the hang-up result and no connection is added.
  for (DialOutcome outcome : {DialOutcome::hold(), DialOutcome::connect()}) {
    backend.script({outcome});
    DialUpNotify notify;
    notify.OnDialing = [&] { backend.hangUp(); };  // a Cancel as soon as dialing shows
    EXPECT_EQ(backend.dial("Provider", notify), ScriptedDialUpBackend::kResultHungUp);
    EXPECT_TRUE(backend.activeConnections().empty());
  }
}

TEST(ScriptedDialUpBackend, DialParamsAreStoredForKnownEntriesOnly) {
  ScriptedDialUpBackend backend({"Provider"});
  backend.storeDialParams("Provider", "joe", "s3cret");
  auto stored = backend.storedParams("Provider");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->user, "joe");
  EXPECT_EQ(stored->password, "s3cret");
  EXPECT_THROW(backend.storeDialParams("Missing", "joe", "x"), EDialUpError);
  EXPECT_FALSE(backend.storedParams("Missing"));
  // Both attempts are logged, the refused one included, and the log carries the user name but not
  // the password.
  EXPECT_EQ(backend.calls(), (Strings{"store Provider joe", "store Missing joe"}));
}

}  // namespace
