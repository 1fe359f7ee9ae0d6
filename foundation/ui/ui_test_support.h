#pragma once
// Shared by the widget tests: an application per test and helpers that act on a
// window once it shows (a modal window runs its own loop meanwhile).

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ui/qt_main_thread_invoker.h"

namespace mv::test {

// Runs the event loop until done() holds or Limit has passed; true when it held.
inline bool pumpEventsUntil(const std::function<bool()>& done,
                            std::chrono::milliseconds Limit = std::chrono::seconds(10)) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > Limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::yieldCurrentThread();
  }
  return true;
}

// The screen the next application starts on: Width x Height device pixels at a
// scale factor, on the offscreen platform. The environment comes back as it was.
class ScreenEnvironment {
public:
  ScreenEnvironment(int Width, int Height, int Scale) {
    for (const char* name : {"QT_QPA_PLATFORM", "QT_SCALE_FACTOR"})
      saved_.emplace_back(name, std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
    char pattern[] = "/tmp/mvscreen-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd >= 0) ::close(fd);
    config_ = pattern;
    std::ofstream(config_) << "{\"screens\": [{\"name\": \"test\", \"x\": 0, \"y\": 0, \"width\": " << Width
                           << ", \"height\": " << Height << ", \"logicalDpi\": 96}]}";
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config_).c_str(), 1);
    ::setenv("QT_SCALE_FACTOR", std::to_string(Scale).c_str(), 1);
  }
  ~ScreenEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    ::unlink(config_.c_str());
  }
  ScreenEnvironment(const ScreenEnvironment&) = delete;
  ScreenEnvironment& operator=(const ScreenEnvironment&) = delete;

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::string config_;
};

class UiTest : public ::testing::Test {
protected:
  void SetUp() override {
    static int argc = 1;
    static char arg0[] = "test";
    static char* argv[] = {arg0, nullptr};
    // Windows that embed the browser start Qt WebEngine: as root it needs its
    // sandbox off, and it shares OpenGL contexts.
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    app_ = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationDisplayName("Mirravane");
    invoker_ = std::make_unique<QtMainThreadInvoker>(app_.get());
    setMainThreadInvoker(invoker_.get());
  }
  void TearDown() override {
    setMainThreadInvoker(nullptr);
    invoker_.reset();
    app_.reset();
  }

  // Calls act on the first visible top-level window of type T once it shows.
  template <class T>
  void whenShown(std::function<void(T*)> act) {
    auto* timer = new QTimer(app_.get());
    timer->setInterval(2);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) {
          timer->stop();
          timer->deleteLater();
          act(t);
          return;
        }
      }
    });
    timer->start();
  }

  // A key press as the focused control of `window` receives it.
  static void pressKey(QWidget* window, int key) {
    QWidget* target = window->focusWidget() ? window->focusWidget() : window;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
  }

  std::unique_ptr<QApplication> app_;
  std::unique_ptr<QtMainThreadInvoker> invoker_;
};

}  // namespace mv::test
