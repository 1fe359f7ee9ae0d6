#pragma once
// The global busy window, shown while a long operation runs in the main thread.

#include <QFrame>
#include <QLabel>
#include <QTimer>
#include <QWidget>

class TWaitingGradient;

class TBusyForm : public QWidget {
  Q_OBJECT
public:
  TBusyForm();

  QFrame* Panel1;
  QLabel* Image1;
  QLabel* Label1;
  TWaitingGradient* Gradient;
  QTimer* Timer1;

  // Whenever the window loses activation it brings itself back to the front.
  void setKeepInFront(bool keep) { keepInFront_ = keep; }

protected:
  bool event(QEvent* e) override;

private:
  bool keepInFront_ = false;
};

// A short bar with a gradient band running across it, restarting at each end.
class TWaitingGradient : public QWidget {
  Q_OBJECT
public:
  explicit TWaitingGradient(QWidget* parent);
  bool running() const { return timer_.isActive(); }
  int offset() const { return offset_; }
  static constexpr int kGradientWidth = 50;

protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

private:
  QTimer timer_;
  int offset_ = -kGradientWidth;
};

// Shows or hides the busy window: hourglass cursor, main form disabled while it
// is shown. Calls do not nest. Main thread only.
void ShowBusy(bool Show);

namespace mv {

// The one busy window, made on first use.
TBusyForm* busyForm();
// Frees it; call before the application object goes.
void releaseBusyForm();

}  // namespace mv
