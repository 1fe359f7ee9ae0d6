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
#include <cstdlib>
#include <functional>
#include <memory>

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
