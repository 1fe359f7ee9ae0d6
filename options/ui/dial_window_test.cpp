/*
 * Drives TInternetDial through the real dial window against a scripted backend. Each test scripts
 * the dial outcomes, then calls Connect(), which blocks while the window is up; where the user has
 * to act, a whenShown handler registered beforehand reads the window and cancels. The results
 * checked are Connect()'s return value and the calls the backend recorded.
 */
#include "options/ui/dial_window.h"

#include <chrono>

#include "foundation/message_dlg.h"
#include "foundation/ui/ui_test_support.h"
#include "options/internet_dial.h"
#include "platform/dial_up_backend_fake.h"

namespace {

using namespace mv;
using namespace std::chrono_literals;

class DialWindowTest : public test::UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    installDialWindow();
    dial_.Enabled = true;
    dial_.Connection = "Office";
  }
  void TearDown() override {
    setDialWindowFactory({});
    UiTest::TearDown();
  }

  ScriptedDialUpBackend backend_{{"Office"}};
  // Declared after backend_, whose address it keeps, so it is destroyed first.
  TInternetDial dial_{&backend_};  // real seconds between retries
};

TEST_F(DialWindowTest, ShowsTheDialAndCancelClosesItBeforeTheCountdownEnds) {
  dial_.SetRetryBrokenConnection(0);
  dial_.SetIntervalBetweenRetries(10);
  backend_.script({DialOutcome::fail(676, "Line busy")});
  const QString waiting = "Error : Line busy\n\rConnection failed. Waiting 10 sec before retry";
  QString title, header, comment, group, button;
  bool sawWaiting = false;
  std::chrono::steady_clock::time_point clicked{};
  whenShown<TNimbOptionsDialForm>([&](TNimbOptionsDialForm* f) {
    title = f->windowTitle();
    header = f->Header->title();
    comment = f->Header->comment();
    group = f->InfoGroupBox->title();
    button = f->BitBtn1->text();
    // The failure arrives while the window is open, so events are pumped until the status changes;
    // the wait returns false after 10 seconds without it.
    sawWaiting = pumpingWait([&] { return f->StatusLbl->text() == waiting; }, 10s);
    // Timed from the click, so the time spent reaching the waiting state does not count.
    clicked = std::chrono::steady_clock::now();
    f->BitBtn1->click();
  });
  EXPECT_FALSE(dial_.Connect());
  // Not at the countdown's end, 10 s later.
  EXPECT_LT(std::chrono::steady_clock::now() - clicked, 5s);
  EXPECT_TRUE(sawWaiting);
  EXPECT_EQ(title, "Mirravane");
  EXPECT_EQ(header, "Connecting to internet...");
  EXPECT_EQ(comment, "Mirravane is dialing selected internet connection");
  EXPECT_EQ(group, "Connecting to Office");
  EXPECT_EQ(button, "&Cancel");
  // One dial only: cancelling during the wait prevented the retry.
  EXPECT_EQ(backend_.dialCount(), 1);
  EXPECT_FALSE(dial_.Dialer().Busy());
}

TEST_F(DialWindowTest, EscapeCancelsTheDialUnderWay) {
  // Keeps the dial unfinished, so Escape arrives in the middle of it.
  backend_.script({DialOutcome::hold()});
  QString status;
  whenShown<TNimbOptionsDialForm>([&](TNimbOptionsDialForm* f) {
    ASSERT_TRUE(backend_.waitForHold(10s));
    pumpingWait([&] { return f->StatusLbl->text() == "Dialing ..."; }, 10s);
    status = f->StatusLbl->text();
    pressKey(f, Qt::Key_Escape);
  });
  EXPECT_FALSE(dial_.Connect());
  EXPECT_EQ(status, "Dialing ...");
  // The cancel must reach the backend as a hang-up after the dial.
  EXPECT_EQ(backend_.calls(), (std::vector<std::string>{"dial Office", "hangUp"}));
}

// No handler clicks anything here: the first dial fails, the retry follows without a delay and
// connects, and Connect() returns only because the dialer closed the window.
TEST_F(DialWindowTest, TheWindowClosesByItselfOnceConnected) {
  backend_.script({DialOutcome::fail(1, "x"), DialOutcome::connect()});
  dial_.SetIntervalBetweenRetries(0);
  EXPECT_TRUE(dial_.Connect());
  EXPECT_EQ(backend_.dialCount(), 2);
  EXPECT_TRUE(dial_.Connected());
}

}  // namespace
