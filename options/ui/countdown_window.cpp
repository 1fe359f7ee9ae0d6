/*
 * Shows a modal countdown and turns its end into a result code: mrOk when OK is clicked or the
 * time runs out, mrCancel when the user cancels or closes it. Showing the form starts a one-second
 * timer, and TimerTimer counts SecondsLeft down, beeps and finally closes the form.
 * installCountdownWindow registers a presenter that builds a new form for each request, fills it
 * from the request and returns what exec() gives back.
 */
#include "options/ui/countdown_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <utility>

#include "foundation/message_dlg.h"
#include "options/disconnect_and_close.h"
#include "options/ui/qt_text.h"

// The window hints ask for a title bar without a close button and keep the countdown above other
// windows.
TNimbOptionsDisconnectForm::TNimbOptionsDisconnectForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      Beep([] { QApplication::beep(); }) {
  setWindowTitle("Mirravane");
  setModal(true);

  Header = new mv::WizardHeader(this);

  CountdownGroupBox = new QGroupBox("Countdown", this);
  ConnectionImg = new QLabel(CountdownGroupBox);
  ConnectionImg->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(32, 32));
  ShutDownImg = new QLabel(CountdownGroupBox);
  ShutDownImg->setPixmap(style()->standardIcon(QStyle::SP_BrowserStop).pixmap(32, 32));
  ShutDownImg->hide();
  DescrLbl = new QLabel(CountdownGroupBox);
  DescrLbl->setWordWrap(true);
  StatusLbl = new QLabel("Time left 30 sec.", CountdownGroupBox);
  QFont bold = StatusLbl->font();
  bold.setBold(true);
  StatusLbl->setFont(bold);
  PressCancelLbl = new QLabel("Press Cancel to stop the countdown ", CountdownGroupBox);

  auto* pictures = new QVBoxLayout;
  pictures->addWidget(ConnectionImg);
  pictures->addWidget(ShutDownImg);
  pictures->addStretch(1);
  auto* texts = new QVBoxLayout;
  texts->addWidget(DescrLbl);
  texts->addWidget(StatusLbl);
  texts->addWidget(PressCancelLbl);
  texts->addStretch(1);
  auto* group = new QHBoxLayout(CountdownGroupBox);
  group->addLayout(pictures);
  group->addLayout(texts, 1);

  BitBtn1 = new QPushButton("&OK", this);
  BitBtn2 = new QPushButton("&Cancel", this);
  connect(BitBtn1, &QPushButton::clicked, this, [this] { done(mv::mrOk); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { done(mv::mrCancel); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(BitBtn1);
  buttons->addWidget(BitBtn2);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);
  layout->addWidget(Header);
  auto* body = new QVBoxLayout;
  body->setContentsMargins(8, 0, 8, 0);
  body->addWidget(CountdownGroupBox);
  body->addLayout(buttons);
  layout->addLayout(body);

  // Enter and the initial focus both go to Cancel, so a stray key press stops the countdown
  // instead of confirming it.
  BitBtn2->setDefault(true);
  BitBtn2->setFocus();

  Timer = new QTimer(this);
  Timer->setInterval(1000);
  connect(Timer, &QTimer::timeout, this, &TNimbOptionsDisconnectForm::TimerTimer);
}

// QDialog's own reject() would end with QDialog::Rejected; going through done() gives the caller
// the same code as the Cancel button.
void TNimbOptionsDisconnectForm::reject() { done(mv::mrCancel); }

void TNimbOptionsDisconnectForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  Timer->start();
}

void TNimbOptionsDisconnectForm::TimerTimer() {
  --SecondsLeft;
  // The count drops before this test: the first tick leaves 29 and beeps, the ninth leaves 21 and
  // beeps, the tenth leaves 20 and is silent.
  if (SecondsLeft > 20 && Beep) Beep();
  StatusLbl->setText(QString("Time left %1 sec.").arg(SecondsLeft));
  if (SecondsLeft <= 0) {
    // Stopped before closing, so that no further tick can count below zero or call done() again.
    Timer->stop();
    done(mv::mrOk);
  }
}

namespace mv {

void installCountdownWindow(std::function<void(TNimbOptionsDisconnectForm&)> prepare) {
  setCountdownPresenter([prepare = std::move(prepare)](const TDisconnectAndCloseEvent& request) {
    TNimbOptionsDisconnectForm form;
    // Exactly one of the two pictures shows, chosen by the kind of request.
    form.ShutDownImg->setVisible(request.IsShutdown);
    form.ConnectionImg->setVisible(!request.IsShutdown);
    form.Header->setTitle(ansiToQt(request.Caption));
    form.Header->setComment(ansiToQt(request.Comment));
    // Runs after the form is filled in and before exec(), so it can override the texts, the timer
    // interval or the beep.
    if (prepare) prepare(form);
    return static_cast<int32_t>(form.exec());
  });
}

}  // namespace mv
