#include "foundation/ui/qt_main_thread_invoker.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <exception>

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
  std::exception_ptr error;
  QMetaObject::invokeMethod(
      context_,
      [&] {
        try {
          fn();
        } catch (...) {
          error = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (error) std::rethrow_exception(error);
}

void QtMainThreadInvoker::post(std::function<void()> fn) {
  QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
}

void QtMainThreadInvoker::processPending() { QCoreApplication::processEvents(); }

}  // namespace mv
