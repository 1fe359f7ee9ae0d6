/*
 * Puts a modal window around one dial attempt: the dialer writes caption and status into it, and
 * the user can only ask to cancel. QtDialWindow adapts the form to the DialWindow interface, and
 * installDialWindow registers a factory that makes one for each request. ShowModal stores the
 * dialer's two callbacks and runs the form; showing it calls the first, cancelling calls the
 * second. The form stays open until Close ends exec() with the given result.
 */
#include "options/ui/dial_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <memory>
#include <utility>

#include "options/dialer.h"
#include "options/ui/qt_text.h"

TNimbOptionsDialForm::TNimbOptionsDialForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setWindowTitle("Mirravane");
  setModal(true);

  Header = new mv::WizardHeader(this);
  Header->setTitle("Connecting to internet...");
  Header->setComment("Mirravane is dialing selected internet connection");

  InfoGroupBox = new QGroupBox("Connecting", this);
  Image1 = new QLabel(InfoGroupBox);
  Image1->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(32, 32));
  Image1->setAlignment(Qt::AlignTop);
  StatusLbl = new QLabel(InfoGroupBox);
  StatusLbl->setWordWrap(true);
  // Status text can come from outside the program, so markup characters in it are shown as they
  // are.
  StatusLbl->setTextFormat(Qt::PlainText);
  StatusLbl->setMinimumSize(280, 60);
  StatusLbl->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* info = new QHBoxLayout(InfoGroupBox);
  info->addWidget(Image1);
  info->addWidget(StatusLbl, 1);

  BitBtn1 = new QPushButton("&Cancel", this);
  connect(BitBtn1, &QPushButton::clicked, this, &TNimbOptionsDialForm::CancelBtnClick);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(BitBtn1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);
  layout->addWidget(Header);
  auto* body = new QVBoxLayout;
  body->setContentsMargins(8, 0, 8, 0);
  body->addWidget(InfoGroupBox);
  body->addLayout(buttons);
  layout->addLayout(body);
  BitBtn1->setFocus();
}

// Only passes the wish on; the window stays up while the dialer stops the dial.
void TNimbOptionsDialForm::CancelBtnClick() {
  if (OnCancel) OnCancel();
}

void TNimbOptionsDialForm::reject() { CancelBtnClick(); }

void TNimbOptionsDialForm::closeEvent(QCloseEvent* event) {
  // Ignored so that the window manager cannot take the window away before the dialer calls Close.
  event->ignore();
  CancelBtnClick();
}

void TNimbOptionsDialForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A repeated show must not run OnFormShow a second time for the same request.
  if (shown_) return;
  shown_ = true;
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  if (OnFormShow) OnFormShow();
}

namespace mv {
namespace {

class QtDialWindow : public DialWindow {
public:
  explicit QtDialWindow(const std::function<void(TNimbOptionsDialForm&)>& prepare) {
    // Runs before ShowModal sets the callbacks, so OnFormShow or OnCancel assigned here would be
    // overwritten.
    if (prepare) prepare(form_);
  }
  void SetCaption(const std::string& Caption) override { form_.InfoGroupBox->setTitle(ansiToQt(Caption)); }
  void SetStatus(const std::string& Status) override { form_.StatusLbl->setText(ansiToQt(Status)); }
  int ShowModal(std::function<void()> OnShow, std::function<void()> OnCancel) override {
    // Both are set before exec(), because exec() shows the form and that already calls OnFormShow.
    form_.OnFormShow = std::move(OnShow);
    form_.OnCancel = std::move(OnCancel);
    return form_.exec();
  }
  // Ends the exec() in ShowModal, which returns ModalResult to its caller.
  void Close(int ModalResult) override { form_.done(ModalResult); }

private:
  TNimbOptionsDialForm form_;
};

}  // namespace

void installDialWindow(std::function<void(TNimbOptionsDialForm&)> prepare) {
  setDialWindowFactory([prepare = std::move(prepare)]() -> std::unique_ptr<DialWindow> {
    return std::make_unique<QtDialWindow>(prepare);
  });
}

}  // namespace mv
