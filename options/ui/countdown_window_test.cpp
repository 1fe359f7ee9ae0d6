/*
 * Tests the countdown form alone and then behind the disconnect and exit code that asks for it.
 * The fixture installs the real window with a slowed timer and a counting beep, and gives the
 * options a scripted dial-up backend and fake power control, so nothing real is hung up or
 * switched off. Tests register a whenShown handler first, then make the call that opens the
 * window; the handler clicks a button or ticks by hand, and the fakes show what was carried out.
 */
#include "options/ui/countdown_window.h"

#include <QThread>
#include <thread>

#include "foundation/message_dlg.h"
#include "foundation/ui/ui_test_support.h"
#include "options/fake_main_window.h"
#include "options/options.h"
#include "platform/dial_up_backend_fake.h"
#include "platform/registry_store.h"
#include "platform/system_power_fake.h"
#include "platform/test_support.h"

namespace {

using namespace mv;
using namespace std::chrono_literals;

// Ignores Start, so the callbacks the options hand to their timers never run and cannot interfere
// with a test.
class IdleTimer : public RepeatingTimer {
public:
  void Start(std::chrono::milliseconds, std::function<void()>) override {}
  void Stop() override {}
};

class CountdownWindowTest : public test::UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    installCountdownWindow([this](TNimbOptionsDisconnectForm& f) {
      // Showing the form starts its timer; an hour between ticks keeps it from counting while a
      // test drives it.
      f.Timer->setInterval(3600 * 1000);  // the test ticks
      f.Beep = [this] { ++beeps_; };
    });
    OptionsEnvironment e;
    e.ConfigFolder = dir_.path() + "/config";
    e.Registry = &reg_;
    e.DialUp = &backend_;
    e.Power = &power_;
    e.MakeTimer = [] { return std::make_unique<IdleTimer>(); };
    options_ = std::make_unique<TOptions>(std::move(e));
    main_.Bind(*options_);
    backend_.setActiveConnections({"Office"});
  }
  void TearDown() override {
    // The options hold pointers to the registry, backend and power members, so they go first,
    // while those still exist.
    options_.reset();
    setCountdownPresenter({});
    UiTest::TearDown();
  }

  test::TempDir dir_;
  RegistryStore reg_{dir_.path() + "/registry"};
  ScriptedDialUpBackend backend_{{"Office"}};
  FakeSystemPower power_;
  FakeMainWindow main_;
  std::unique_ptr<TOptions> options_;
  int beeps_ = 0;
};

// Builds the form directly, without the installed presenter, so the timer keeps its real interval
// and the beep must be replaced here.
TEST_F(CountdownWindowTest, NineBeepsThirtySecondsThenOk) {
  TNimbOptionsDisconnectForm f;
  f.Beep = [this] { ++beeps_; };
  EXPECT_EQ(f.windowTitle(), "Mirravane");
  EXPECT_TRUE(f.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(f.CountdownGroupBox->title(), "Countdown");
  EXPECT_EQ(f.StatusLbl->text(), "Time left 30 sec.");
  EXPECT_TRUE(f.StatusLbl->font().bold());
  EXPECT_EQ(f.PressCancelLbl->text(), "Press Cancel to stop the countdown ");
  EXPECT_EQ(f.BitBtn1->text(), "&OK");
  EXPECT_EQ(f.BitBtn2->text(), "&Cancel");
  EXPECT_EQ(f.focusWidget(), f.BitBtn2);
  EXPECT_EQ(f.DescrLbl->text(), "");
  f.show();
  EXPECT_TRUE(f.Timer->isActive());
  EXPECT_EQ(f.Timer->interval(), 1000);
  // From here on only the loop counts; a real tick in between would upset the expected numbers.
  f.Timer->stop();
  for (int tick = 1; tick <= 30; ++tick) {
    ASSERT_TRUE(f.isVisible()) << tick;
    f.TimerTimer();
    EXPECT_EQ(f.StatusLbl->text(), QString("Time left %1 sec.").arg(30 - tick));
    // Tick 9 leaves 21 seconds and still beeps, tick 10 leaves 20 and does not, so the count stays
    // at 9.
    EXPECT_EQ(beeps_, std::min(tick, 9)) << tick;
  }
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(f.result(), mrOk);
}

// Cancel must leave the projects, the main window and the power untouched; a second request on the
// same object, answered with OK, then does the whole exit.
TEST_F(CountdownWindowTest, CancelCarriesOutNothingAndOkExits) {
  FakeProject a{"/p/a.mrv"};
  main_.Projects = {&a};
  TDisconnectAndClose& d = *options_->InternetDisconnect;
  d.ShutDownOnExit = d.SaveDownloadsBeforeExit = true;
  QString header, comment;
  // Both start as the opposite of what is expected, so the checks fail if the handler never ran.
  bool shutDownImg = false, connectionImg = true;
  whenShown<TNimbOptionsDisconnectForm>([&](TNimbOptionsDisconnectForm* f) {
    header = f->Header->title();
    comment = f->Header->comment();
    shutDownImg = f->ShutDownImg->isVisible();
    connectionImg = f->ConnectionImg->isVisible();
    f->BitBtn2->click();
  });
  d.ExitProgram(false);
  EXPECT_EQ(header, "Shutting down");
  EXPECT_EQ(comment, "Mirravane is about to shutdown  based on your \"Options - Disconnect and Exit\" settings.");
  EXPECT_TRUE(shutDownImg);
  EXPECT_FALSE(connectionImg);
  EXPECT_EQ(main_.Projects.size(), 1u);
  EXPECT_EQ(a.Saves, 0);
  EXPECT_FALSE(main_.ShutDownCalled);
  EXPECT_EQ(power_.requests(), 0);

  whenShown<TNimbOptionsDisconnectForm>([](TNimbOptionsDisconnectForm* f) { f->BitBtn1->click(); });
  d.ExitProgram(false);
  EXPECT_TRUE(main_.Projects.empty());
  EXPECT_TRUE(main_.ShutDownCalled);
  EXPECT_EQ(power_.requests(), 1);
  EXPECT_FALSE(d.ShutingDown());
}

TEST_F(CountdownWindowTest, TheCountdownReachingZeroHangsUpAsOkDoes) {
  bool connectionImg = false;
  QString header;
  whenShown<TNimbOptionsDisconnectForm>([&](TNimbOptionsDisconnectForm* f) {
    connectionImg = f->ConnectionImg->isVisible() && !f->ShutDownImg->isVisible();
    header = f->Header->title();
    // The thirtieth tick closes the form with mrOk, with no button clicked.
    for (int i = 0; i < 30; ++i) f->TimerTimer();
  });
  options_->InternetDisconnect->Disconnect(false);
  EXPECT_TRUE(connectionImg);
  EXPECT_EQ(header, "Closing internet conections");
  EXPECT_EQ(beeps_, 9);
  EXPECT_EQ(backend_.calls(), (std::vector<std::string>{"hangUpAll"}));
}

// The crawl ends on a worker thread, but widgets may be used only in the main thread, so the
// request has to cross over.
TEST_F(CountdownWindowTest, TheEndOfACrawlShowsTheCountdownInTheMainThread) {
  TDisconnectAndClose& d = *options_->InternetDisconnect;
  d.DisconnectWhenDownloadsComplete = true;
  bool inMain = false;
  whenShown<TNimbOptionsDisconnectForm>([&](TNimbOptionsDisconnectForm* f) {
    inMain = QThread::currentThread() == app_->thread();
    f->BitBtn1->click();
  });
  std::thread worker([&] { d.CrawlEnded(); });
  // The main thread handles no events while it joins, so CrawlEnded must return without waiting
  // for the window; the window appears only in the pumping wait that follows.
  worker.join();
  EXPECT_TRUE(pumpingWait([&] { return !backend_.calls().empty(); }, 10s));
  EXPECT_TRUE(inMain);
  EXPECT_EQ(backend_.calls(), (std::vector<std::string>{"hangUpAll"}));
}

}  // namespace
