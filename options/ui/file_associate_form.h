#pragma once
// The dialog that offers the ".mrv" association (see OfferFileAssociation).

#include <QDialog>

#include "options/file_association.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace mv {

class WizardHeader;

class TFileAssociateForm : public QDialog {
  Q_OBJECT
public:
  explicit TFileAssociateForm(QWidget* parent = nullptr);

  WizardHeader* Header() const { return header_; }
  QLabel* Text() const { return text_; }
  QCheckBox* DontShowAgain() const { return dontShow_; }
  QPushButton* YesButton() const { return yes_; }
  QPushButton* NoButton() const { return no_; }

private:
  WizardHeader* header_;
  QLabel* text_;
  QCheckBox* dontShow_;
  QPushButton* yes_;
  QPushButton* no_;
};

// Shows the dialog modally; the answer and the state of "Don't show me again".
TFileAssociateAnswer executeFileAssociateForm();

}  // namespace mv
