#pragma once
// The system clipboard and the monitor's one-second timer, on Qt.

#include <QObject>
#include <functional>

#include "options/clipboard_monitor.h"

class QClipboard;
class QTimer;

namespace mv {

class QtClipboard : public ClipboardSource {
public:
  // Null: the application's clipboard.
  explicit QtClipboard(QClipboard* clipboard = nullptr);
  bool HasText() override;
  // Throws Exception when there is no clipboard.
  std::u16string Text() override;

private:
  QClipboard* clipboard() const;
  QClipboard* clipboard_;
};

class QtTickTimer : public TickTimer {
public:
  static constexpr int kIntervalMs = 1000;
  explicit QtTickTimer(int intervalMs = kIntervalMs);
  ~QtTickTimer() override;
  QtTickTimer(const QtTickTimer&) = delete;
  QtTickTimer& operator=(const QtTickTimer&) = delete;

  void SetOnTimer(std::function<void()> OnTimer) override;
  void SetEnabled(bool Enabled) override;
  bool Enabled() const;

private:
  QTimer* timer_;
  std::function<void()> onTimer_;
};

}  // namespace mv
