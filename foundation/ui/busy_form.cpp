/*
 * Shows a small "please stand by" window over the main window while the program is occupied.
 * ShowBusy switches the wait cursor, the form, its timer and the main window's enabled state
 * together. The form is made on first use, hidden between uses and destroyed by releaseBusyForm,
 * while its gradient bar animates itself whenever it is visible. Calls do not nest: one
 * ShowBusy(false) ends any number of ShowBusy(true) calls. Like all widget code, this belongs on
 * the GUI thread.
 */
#include "foundation/ui/busy_form.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStyle>

#include "foundation/ui/system_helpers_ui.h"

namespace {

// Turns null when the form is destroyed, so busyForm makes a new one instead of returning a dead
// pointer.
QPointer<TBusyForm> g_busyForm;
// Qt keeps override cursors on a stack. This flag limits the code to one entry, so that a single
// restore takes it off again.
bool g_busyCursor = false;

}  // namespace

TBusyForm::TBusyForm() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("BusyForm");
  setWindowTitle("Mirravane");
  QFont font("MS Shell Dlg 2");
  font.setPointSize(8);
  setFont(font);
  setFixedSize(266, 65);

  Panel1 = new QFrame(this);
  Panel1->setObjectName("Panel1");
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Panel1->setLineWidth(2);
  Panel1->setGeometry(0, 0, 266, 65);

  Image1 = new QLabel(Panel1);
  Image1->setObjectName("Image1");
  Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  Image1->setGeometry(16, 17, 32, 32);

  Label1 = new QLabel("Mirravane is busy please stand by", Panel1);
  Label1->setObjectName("Label1");
  Label1->move(52, 25);
  Label1->adjustSize();
  // The label ends before the gradient bar; a wider stand-in font is made smaller.
  for (QFont f = font; Label1->width() > 222 - 52 - 2 && f.pointSizeF() > 6;) {
    // Half a point less each time until the label fits 222 - 52 - 2 = 168 pixels, or the size has
    // come down to 6 points.
    f.setPointSizeF(f.pointSizeF() - 0.5);
    Label1->setFont(f);
    Label1->adjustSize();
  }

  Gradient = new TWaitingGradient(Panel1);
  Gradient->setGeometry(222, 34, 28, 2);

  Timer1 = new QTimer(this);
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, [] { QCoreApplication::processEvents(); });
}

bool TBusyForm::event(QEvent* e) {
  if (e->type() == QEvent::WindowDeactivate && keepInFront_) {
    // Come back once the other window's activation has settled.
    QTimer::singleShot(0, this, [this] {
      // Asked again because ShowBusy(false) may have run before this delayed call. Passing this as
      // context drops the call if the form is destroyed first.
      if (keepInFront_ && isVisible()) ForceForegroundWindow(this);
    });
  }
  return QWidget::event(e);
}

TWaitingGradient::TWaitingGradient(QWidget* parent) : QWidget(parent) {
  setObjectName("WaitingGradient");
  timer_.setInterval(40);
  connect(&timer_, &QTimer::timeout, this, [this] {
    offset_ += 2;
    // Moving 2 pixels every 40 ms, the band leaves a 28-pixel bar on the right once the offset
    // exceeds 28, then starts again just outside the left edge.
    if (offset_ > width()) offset_ = -kGradientWidth;  // restart at the end
    update();
  });
}

void TWaitingGradient::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Window));
  // The gradient is anchored at offset_, so it travels with the band. Both of its ends have the
  // window's colour and blend into the background.
  QLinearGradient g(offset_, 0, offset_ + kGradientWidth, 0);
  const QColor window = palette().color(QPalette::Window);
  g.setColorAt(0, window);
  g.setColorAt(0.5, palette().color(QPalette::Highlight));
  g.setColorAt(1, window);
  p.fillRect(QRect(offset_, 0, kGradientWidth, height()), g);
}

void TWaitingGradient::showEvent(QShowEvent*) { timer_.start(); }
void TWaitingGradient::hideEvent(QHideEvent*) { timer_.stop(); }

namespace mv {

TBusyForm* busyForm() {
  if (!g_busyForm) g_busyForm = new TBusyForm;
  return g_busyForm;
}

void releaseBusyForm() {
  // Deleting null does nothing, so this also works when no form was ever made.
  delete g_busyForm.data();
  if (g_busyCursor) {
    QApplication::restoreOverrideCursor();
    g_busyCursor = false;
  }
}

}  // namespace mv

void ShowBusy(bool Show) {
  TBusyForm* form = mv::busyForm();
  QWidget* main = mv::mainForm();
  if (Show) {
    if (!g_busyCursor) QApplication::setOverrideCursor(Qt::WaitCursor);
    g_busyCursor = true;
    form->Timer1->start();
    form->setKeepInFront(true);
    // Centred on the main window, else on the primary screen, else on a fixed area when there is
    // no screen.
    const QRect around = main ? main->frameGeometry()
                              : (QGuiApplication::primaryScreen()
                                     ? QGuiApplication::primaryScreen()->geometry()
                                     : QRect(0, 0, 1024, 768));
    form->move(around.center() - QPoint(form->width() / 2, form->height() / 2));
    form->show();
    form->raise();
    form->activateWindow();
    // Disabled so that the event handling below cannot pass clicks or keys to the main window
    // while work is going on.
    if (main) main->setEnabled(false);
  } else {
    if (g_busyCursor) QApplication::restoreOverrideCursor();
    g_busyCursor = false;
    form->hide();
    form->setKeepInFront(false);
    form->Timer1->stop();
    if (main) main->setEnabled(true);
  }
  // Paints the change at once, as a busy caller may not return to the event loop soon. Other
  // pending handlers can run inside this call too.
  QCoreApplication::processEvents();
}
