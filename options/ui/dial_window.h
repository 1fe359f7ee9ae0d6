#pragma once
// The dial window: shows the progress of one dial request and offers Cancel.
// The dialer (options/dialer.h) drives it through installDialWindow().

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <functional>

#include "foundation/ui/wizard_header.h"

class TNimbOptionsDialForm : public QDialog {
  Q_OBJECT
public:
  explicit TNimbOptionsDialForm(QWidget* parent = nullptr);

  mv::WizardHeader* Header;
  QGroupBox* InfoGroupBox;
  QLabel* Image1;
  QLabel* StatusLbl;
  QPushButton* BitBtn1;  // "&Cancel"

  // Run when the window shows (once) and when the user cancels.
  std::function<void()> OnFormShow;
  std::function<void()> OnCancel;

  // Escape or a close request of the window manager cancel; the dialer closes
  // the window once the dial has stopped.
  void reject() override;

public slots:
  void CancelBtnClick();

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  bool shown_ = false;
};

namespace mv {

// Makes the dialer show TNimbOptionsDialForm; prepare (when given) sees each
// form before it shows.
void installDialWindow(std::function<void(TNimbOptionsDialForm&)> prepare = {});

}  // namespace mv
