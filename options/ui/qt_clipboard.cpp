/*
 * Puts Qt's clipboard and timer behind the ClipboardSource and TickTimer interfaces. The clipboard
 * is looked up again on each call.
 */
#include "options/ui/qt_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include "foundation/exception.h"

namespace mv {

QtClipboard::QtClipboard(QClipboard* clipboard) : clipboard_(clipboard) {}

QClipboard* QtClipboard::clipboard() const {
  if (clipboard_) return clipboard_;
  // QGuiApplication::clipboard() needs a GUI application object; under a plain QCoreApplication,
  // or none, the cast gives null.
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

bool QtClipboard::HasText() {
  QClipboard* c = clipboard();
  const QMimeData* data = c ? c->mimeData() : nullptr;
  return data && data->hasText();
}

std::u16string QtClipboard::Text() {
  QClipboard* c = clipboard();
  if (!c) throw Exception("There is no clipboard");
  return c->text().toStdU16String();
}

QtTickTimer::QtTickTimer(int intervalMs) : timer_(new QTimer) {
  timer_->setInterval(intervalMs);
  // The lambda holds this, which is sound because the destructor deletes the timer and its
  // connection.
  QObject::connect(timer_, &QTimer::timeout, [this] {
    // Runs a copy, so a handler that calls SetOnTimer does not destroy the function being
    // executed.
    auto onTimer = onTimer_;
    if (onTimer) onTimer();
  });
}

QtTickTimer::~QtTickTimer() { delete timer_; }

void QtTickTimer::SetOnTimer(std::function<void()> OnTimer) { onTimer_ = std::move(OnTimer); }

void QtTickTimer::SetEnabled(bool Enabled) {
  if (Enabled)
    timer_->start();
  else
    timer_->stop();
}

bool QtTickTimer::Enabled() const { return timer_->isActive(); }

}  // namespace mv
