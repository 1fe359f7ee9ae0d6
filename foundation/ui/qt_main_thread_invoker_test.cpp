#include "foundation/ui/qt_main_thread_invoker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <stdexcept>

using namespace mv;

TEST(QtMainThreadInvoker, WorkersRunTheirWorkInTheMainThread) {
  int argc = 1;
  char arg0[] = "test";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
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
