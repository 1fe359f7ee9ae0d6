#pragma once
// The prompt for the password of a protected project file. The caller puts the
// current password into PassEdt, runs exec() and reads PassEdt unless the
// result is 2 (cancelled).

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "foundation/ui/wizard_header.h"

class TDocPassForm : public QDialog {
  Q_OBJECT
public:
  explicit TDocPassForm(QWidget* parent = nullptr);

  mv::WizardHeader* Header;
  QLabel* Image1;
  QLabel* Label1;
  QLineEdit* PassEdt;
  QFrame* BottomPanel;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;

  void reject() override;  // close box: cancelled (2)

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};
