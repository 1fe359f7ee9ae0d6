/*
 * Builds the loading dialog once in the constructor and then leaves it to its caller, which pushes
 * progress in through SetProgress(). CloseLoadWindow() and ShowLoadError() both take the window
 * off the screen and leave Rejected as the dialog result.
 */
#include "shell/load_form.h"

#include <QFrame>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "foundation/message_dlg.h"

TLoadForm::TLoadForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setFixedSize(282, 104);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* panel = new QFrame(this);
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panel->setLineWidth(1);
  outer->addWidget(panel);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  Header = new mv::WizardHeader(panel);
  Header->setTitle("Loading");
  Header->setComment("Please standby...");
  Header->setFixedHeight(mv::WizardHeader::kHeight);
  layout->addWidget(Header);
  Progress = new QProgressBar(panel);
  Progress->setRange(0, 100);
  Progress->setValue(0);
  Progress->setFixedSize(249, 17);
  Progress->setTextVisible(false);
  layout->addStretch(1);
  layout->addWidget(Progress, 0, Qt::AlignHCenter);
  layout->addStretch(1);
  // Without a screen the position is left alone. rect().center() is (140, 51) for this size, so an
  // available area centred on (959, 539) puts the top left corner at (819, 488).
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

// QProgressBar ignores a value outside its range, so an unclamped 250 would leave the bar where it
// was instead of filling it.
void TLoadForm::SetProgress(uint8_t Percent) { Progress->setValue(std::min<int>(Percent, 100)); }

std::string TLoadForm::ErrorCaption(uint8_t Kind) {
  switch (Kind) {
    case 0: return "Can not read";
    case 1: return "Invalid Document";
    default: return {};
  }
}

void TLoadForm::ShowLoadError(const std::string& Text, uint8_t Kind) {
  // A stay-on-top window would cover the box and the load would look hung.
  hide();
  ShowMessageDlg(Text, mv::mtError, mv::mbOk, 0, ErrorCaption(Kind));
  setResult(QDialog::Rejected);
}

void TLoadForm::CloseLoadWindow() {
  // close() rejects only a visible dialog, so the result is set here for one that is already
  // hidden.
  setResult(QDialog::Rejected);
  close();
}
