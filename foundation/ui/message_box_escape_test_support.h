#pragma once
// Shared by the window tests: while an EscapeEachMessageBox lives, each message
// box of the program that shows gets Escape, as from the keyboard, and is
// recorded with the result the key gave.

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QTimer>
#include <string>
#include <vector>

#include "foundation/ui/message_dlg_form.h"
#include "foundation/ui/wizard_header.h"

namespace mv::test {

class EscapeEachMessageBox {
public:
  struct Box {
    std::string header;
    std::string text;
    int result = -1;  // still open after the key
  };

  EscapeEachMessageBox() {
    poll_.setInterval(5);
    QObject::connect(&poll_, &QTimer::timeout, [this] { escapeShownBox(); });
    poll_.start();
  }

  std::vector<Box> boxes;

private:
  void escapeShownBox() {
    auto* box = qobject_cast<TMessageDlgForm*>(QApplication::activeModalWidget());
    if (!box || box->property("escaped").toBool()) return;
    box->setProperty("escaped", true);
    const size_t at = boxes.size();
    QObject::connect(box, &QDialog::finished, [this, at](int r) {
      if (at < boxes.size()) boxes[at].result = r;
    });
    boxes.push_back({box->Header->comment().toStdString(), box->messageLabel()->text().toStdString()});
    QWidget* target = box->focusWidget() ? box->focusWidget() : box;
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(target, &escape);
    if (box->isVisible()) box->close();  // the key failed: end the test's wait
  }

  QTimer poll_;
};

}  // namespace mv::test
