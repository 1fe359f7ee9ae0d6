#pragma once
// The login window a fetch opens when a site asks for credentials that the project
// does not hold.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "engine/settings_groups.h"
#include "foundation/ui/wizard_header.h"

class TNimbAuthForm : public QDialog {
  Q_OBJECT
public:
  // Logins: the stored logins of the URL's protocol (copied); the caption is the
  // request's site.
  TNimbAuthForm(QWidget* Owner, const TAuthorizations* Logins, const mv::LoginPromptRequest& Request);

  mv::WizardHeader* JvgWizardHeader1;
  QLabel* Label5;
  QLabel* AuthLbl;
  QComboBox* UsersCombo;  // editable
  QLineEdit* PassEdt;     // masked
  QCheckBox* SaveChk;
  QCheckBox* DonotPromptChk;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;

  // What the window answers after it closed.
  mv::LoginPromptAnswer Answer() const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void userChanged(const QString& user);

  TAuthorizations logins_;
};

namespace mv::dlg {
// The login window as the engine's prompt: modal over parent, centred.
LoginPrompt authFormPrompt(QWidget* parent = nullptr);
}  // namespace mv::dlg
