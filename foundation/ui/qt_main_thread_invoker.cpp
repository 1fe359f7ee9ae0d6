#include "foundation/ui/qt_main_thread_invoker.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace mv {

QtMainThreadInvoker::QtMainThreadInvoker(QObject* context) : context_(context) {}

bool QtMainThreadInvoker::isMainThread() const {
  return QThread::currentThread() == context_->thread();
}

void QtMainThreadInvoker::invoke(std::function<void()> fn) {
  if (isMainThread()) {
    fn();
    return;
  }
  // Queued like a post, so that a main thread sleeping in a wait of its own
  // is woken for it. The call ends when the queued work is done or dropped
  // unrun (its receiver gone at exit).
  struct State {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr error;
  };
  struct Finisher {
    explicit Finisher(std::shared_ptr<State> s) : state(std::move(s)) {}
    Finisher(const Finisher&) = delete;
    Finisher& operator=(const Finisher&) = delete;
    std::shared_ptr<State> state;
    ~Finisher() {
      std::lock_guard<std::mutex> lk(state->mutex);
      state->done = true;
      state->finished.notify_all();
    }
  };
  auto state = std::make_shared<State>();
  auto finisher = std::make_shared<Finisher>(state);
  post([finisher, fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
      finisher->state->error = std::current_exception();
    }
  });
  finisher.reset();
  std::unique_lock<std::mutex> lk(state->mutex);
  state->finished.wait(lk, [&] { return state->done; });
  if (state->error) std::rethrow_exception(state->error);
}

void QtMainThreadInvoker::post(std::function<void()> fn) {
  QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
  notifyMainThreadWork();
}

void QtMainThreadInvoker::postLater(std::chrono::milliseconds Delay, std::function<void()> fn) {
  if (!isMainThread()) {
    post(std::move(fn));
    return;
  }
  // A timer of the main thread's loop: no other thread writes to wake it.
  QTimer::singleShot(Delay, context_, std::move(fn));
}

void QtMainThreadInvoker::processPending() { QCoreApplication::processEvents(); }

}  // namespace mv
