#include "foundation/ui/qt_main_thread_invoker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace mv;

namespace {

struct TestApp {
  int argc = 1;
  char arg0[5] = "test";
  char* argv[2] = {arg0, nullptr};
  QCoreApplication app{argc, argv};
};

}  // namespace

TEST(QtMainThreadInvoker, WorkersRunTheirWorkInTheMainThread) {
  TestApp t;
  QCoreApplication& app = t.app;
  QtMainThreadInvoker inv(&app);
  ASSERT_TRUE(inv.isMainThread());

  std::atomic<int> done{0};
  std::atomic<int> onMain{0};
  std::atomic<bool> caught{false};
  auto worker = [&] {
    for (int i = 0; i < 10; ++i)
      inv.invoke([&] {
        if (QThread::currentThread() == app.thread()) ++onMain;
      });
    try {
      inv.invoke([] { throw std::runtime_error("x"); });
    } catch (const std::runtime_error&) {
      caught = true;
    }
    ++done;
  };
  std::thread a(worker), b(worker);
  setMainThreadInvoker(&inv);
  EXPECT_TRUE(pumpingWait([&] { return done == 2; }, std::chrono::seconds(20)));
  setMainThreadInvoker(nullptr);
  a.join();
  b.join();
  EXPECT_EQ(onMain, 20);
  EXPECT_TRUE(caught);
}

// Work set for later runs in the main thread's loop once its time has come,
// after work posted meanwhile; from a worker it is posted at once.
TEST(QtMainThreadInvoker, WorkSetForLaterRunsInTheLoopAfterItsDelay) {
  TestApp t;
  QCoreApplication& app = t.app;
  QtMainThreadInvoker inv(&app);
  std::vector<std::string> ran;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration laterAfter{};
  inv.postLater(std::chrono::milliseconds(30), [&] {
    laterAfter = std::chrono::steady_clock::now() - start;
    ran.push_back("later");
  });
  inv.post([&] { ran.push_back("posted"); });
  std::thread worker([&] { inv.postLater(std::chrono::hours(1), [&] { ran.push_back("from a worker"); }); });
  worker.join();
  setMainThreadInvoker(&inv);
  EXPECT_TRUE(pumpingWait([&] { return ran.size() == 3; }, std::chrono::seconds(20)));
  setMainThreadInvoker(nullptr);
  EXPECT_EQ(ran, (std::vector<std::string>{"posted", "from a worker", "later"}));
  EXPECT_GE(laterAfter, std::chrono::milliseconds(30));
}
