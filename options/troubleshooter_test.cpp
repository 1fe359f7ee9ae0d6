#include "options/troubleshooter.h"

#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <net/if.h>

#include <atomic>
#include <exception>
#include <thread>

#include "foundation/main_thread_invoker.h"
#include "options/network_adapter.h"
#include "options/options_test_fixture.h"

using namespace mv;

namespace {

// The main thread is this test's thread, served by a queue it pumps; the
// troubleshooter window is scripted.
class TroubleShooterTest : public mv::test::TempOptionsTest {
protected:
  void SetUp() override {
    setMainThreadInvoker(&invoker_);
    setTroubleShooterWindow([this](const std::u16string& Page) {
      shown_.push_back(Page);
      onMainThread_ = onMainThread_ && std::this_thread::get_id() == main_;
      if (failWindow_) throw Exception("no display");
      return tick_;
    });
  }
  void TearDown() override {
    setTroubleShooterWindow({});
    setMainThreadInvoker(nullptr);
  }

  // ShowTrouble from a worker thread while this thread serves the window.
  bool showFromWorker(TTroubleShooter& t, std::u16string_view name) {
    std::atomic<bool> done{false};
    bool result = false;
    std::exception_ptr error;
    std::thread worker([&] {
      try {
        result = t.ShowTrouble(name);
      } catch (...) {
        error = std::current_exception();
      }
      done = true;
    });
    const bool finished = invoker_.pumpUntil([&] { return done.load(); });
    worker.join();
    EXPECT_TRUE(finished);
    if (error) std::rethrow_exception(error);
    return result;
  }

  QueueInvoker invoker_;
  std::thread::id main_ = std::this_thread::get_id();
  std::vector<std::u16string> shown_;
  bool onMainThread_ = true;
  bool tick_ = false;
  bool failWindow_ = false;
};

}  // namespace

TEST_F(TroubleShooterTest, ShownFromAWorkerInTheMainThreadUntilSwitchedOff) {
  TTroubleShooter t;
  EXPECT_FALSE(showFromWorker(t, u"nocard"));  // shown, box left alone
  ASSERT_EQ(t.Count(), 1);
  EXPECT_EQ(t.GetItem(0)->Name, u"nocard");
  EXPECT_TRUE(t.GetItem(0)->Show);

  tick_ = true;
  EXPECT_FALSE(showFromWorker(t, u"nocard"));
  EXPECT_FALSE(t.GetItem(0)->Show);
  EXPECT_TRUE(showFromWorker(t, u"nocard"));  // switched off: nothing shown
  EXPECT_TRUE(t.ShowTrouble(u"nocard"));      // nor from the main thread

  tick_ = false;
  EXPECT_FALSE(t.ShowTrouble(u"NoCard"));  // another letter case is another page
  EXPECT_EQ(t.Count(), 2);
  EXPECT_EQ(t.IndexOf(u"NoCard"), 1);
  EXPECT_EQ(shown_, (std::vector<std::u16string>{u"nocard", u"nocard", u"NoCard"}));
  EXPECT_TRUE(onMainThread_);
}

TEST_F(TroubleShooterTest, AWindowThatCannotShowIsAnErrorAndChangesNothing) {
  TTroubleShooter t;
  failWindow_ = true;
  EXPECT_THROW(showFromWorker(t, u"firewall"), Exception);
  EXPECT_THROW(t.ShowTrouble(u"firewall"), Exception);
  ASSERT_EQ(t.Count(), 1);  // the page is known, still switched on
  EXPECT_TRUE(t.GetItem(0)->Show);

  setTroubleShooterWindow({});
  EXPECT_THROW(showFromWorker(t, u"firewall"), Exception);
}

TEST_F(TroubleShooterTest, NoCardAtStartUpIsRememberedInConfigDat) {
  const auto noAdapter = [] { return false; };
  tick_ = true;
  {
    auto o = loaded();
    CheckNetworkAdapter(*o, noAdapter);  // first start: shown, then saved at once
  }
  EXPECT_EQ(shown_, std::vector<std::u16string>{u"nocard"});
  EXPECT_EQ(saved().sectionValues("FNimbTroubleShooter"),
            (std::vector<std::pair<std::string, std::string>>{{"nocard", "0"}}));
  {
    auto o = loaded();
    CheckNetworkAdapter(*o, noAdapter);  // next start: nothing
    CheckNetworkAdapter(*o, [] { return true; });
  }
  EXPECT_EQ(shown_.size(), 1u);

  // With the box left alone the page stays on, and is saved so.
  std::filesystem::remove(configFile());
  tick_ = false;
  auto o = loaded();
  CheckNetworkAdapter(*o, noAdapter);
  EXPECT_EQ(saved().readString("FNimbTroubleShooter", "nocard", ""), "1");
  CheckNetworkAdapter(*o, [] { return true; });  // an adapter: never asked
  EXPECT_EQ(shown_.size(), 2u);
}

TEST(NetworkAdapter, AnyInterfaceUpCountsLoopbackIncluded) {
  char lo[] = "lo", eth[] = "eth0";
  struct Case {
    const char* name;
    unsigned loFlags, ethFlags;
    bool present;
  };
  const Case cases[] = {
      {"loopback only, up", IFF_UP | IFF_LOOPBACK | IFF_RUNNING, 0, true},
      {"card up", 0, IFF_UP, true},
      {"card up without a carrier", IFF_LOOPBACK, IFF_UP | IFF_BROADCAST, true},
      {"everything down", IFF_LOOPBACK, IFF_BROADCAST, false},
  };
  for (const auto& c : cases) {
    ifaddrs second{};
    second.ifa_name = eth;
    second.ifa_flags = c.ethFlags;
    ifaddrs first{};
    first.ifa_name = lo;
    first.ifa_flags = c.loFlags;
    first.ifa_next = &second;
    EXPECT_EQ(NetworkAdapterPresentIn(&first), c.present) << c.name;
  }
  EXPECT_FALSE(NetworkAdapterPresentIn(nullptr));
}
