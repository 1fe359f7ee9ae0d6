#pragma once
// The countdown window of the scheduled disconnect and exit: 30 seconds, a beep
// on each of the first nine, then the action (OK) unless cancelled.

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "foundation/ui/wizard_header.h"

class TNimbOptionsDisconnectForm : public QDialog {
  Q_OBJECT
public:
  explicit TNimbOptionsDisconnectForm(QWidget* parent = nullptr);

  mv::WizardHeader* Header;
  QGroupBox* CountdownGroupBox;
  QLabel* ConnectionImg;
  QLabel* ShutDownImg;
  QLabel* DescrLbl;
  QLabel* StatusLbl;
  QLabel* PressCancelLbl;
  QPushButton* BitBtn1;  // "&OK"
  QPushButton* BitBtn2;  // "&Cancel"
  QTimer* Timer;         // one second, started when the window shows
  int SecondsLeft = 30;
  // The system's default beep; tests count instead.
  std::function<void()> Beep;

  void reject() override;  // Escape, the window manager's close: Cancel

public slots:
  // One second has passed.
  void TimerTimer();

protected:
  void showEvent(QShowEvent* event) override;
};

namespace mv {

// Makes the disconnect and exit show TNimbOptionsDisconnectForm; prepare (when
// given) sees each form before it shows.
void installCountdownWindow(std::function<void(TNimbOptionsDisconnectForm&)> prepare = {});

}  // namespace mv
