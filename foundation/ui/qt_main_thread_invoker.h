#pragma once
// The main-thread side of MainThreadInvoker for the Qt application.

#include "foundation/main_thread_invoker.h"

class QObject;

namespace mv {

class QtMainThreadInvoker : public MainThreadInvoker {
public:
  // `context` lives in the main thread (normally the application object).
  explicit QtMainThreadInvoker(QObject* context);
  bool isMainThread() const override;
  void invoke(std::function<void()> fn) override;
  void post(std::function<void()> fn) override;
  void postLater(std::chrono::milliseconds Delay, std::function<void()> fn) override;
  void processPending() override;

private:
  QObject* context_;
};

}  // namespace mv
