#pragma once
// Pages of the project properties dialog that edit the link translation and the
// site logins. Logins are edited on private copies of the project's four login
// lists; a row shows a login's address only, and a password is never shown.

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QWidget>
#include <array>

#include "foundation/authorizations.h"

class TNimbLinkTranslation;
class TNimbPasswords;

namespace mv::dlg {

class LinkTranslationPage : public QWidget {
  Q_OBJECT
public:
  explicit LinkTranslationPage(QWidget* Parent = nullptr);

  QGroupBox* AdvLnk;  // enabled exactly when the translation is
  QRadioButton* AdvLinkDoNot;
  QRadioButton* AdvLinkMixed;
  QRadioButton* AdvLinkOffline;

  void fill(const TNimbLinkTranslation& Translation);
  // Sets the mode through its setter (its change event fires), then Enabled.
  void store(TNimbLinkTranslation& Translation) const;
};

// One login list: the rows and the logins of its copy correspond by position.
class LoginListPage : public QWidget {
  Q_OBJECT
public:
  // Names: "AdvPass" + Name + "List", "Address", "User", "Pass", "Add", "Change", "Remove".
  // FillingGuard: while it is set, a tick change does nothing.
  LoginListPage(const QString& Name, const QString& Example, TAuthorizations& Logins,
                const bool& FillingGuard, QWidget* Parent = nullptr);

  QListWidget* List;
  QLineEdit* Address;
  QLineEdit* User;
  QLineEdit* Pass;
  QPushButton* Add;
  QPushButton* Change;
  QPushButton* Remove;

  void fill();  // one row per login of the copy
  bool add();
  bool change();
  void remove();
  int selectedRow() const;

private:
  bool editsFilled();
  void selectionChanged();
  void clearSelection();
  void ticked();

  TAuthorizations& logins_;
  const bool& fillingGuard_;
};

class PasswordsPage : public QWidget {
  Q_OBJECT
public:
  // The login pages in page order.
  enum LoginPage { HttpPage, HttpsPage, FtpPage, HtmlPage, kLoginPages };

  PasswordsPage(const bool& FillingGuard, QWidget* Parent = nullptr);

  QGroupBox* AdvPassGroup1;  // enabled exactly when logins are used
  QComboBox* AdvancedAuthSelCombo;
  QCheckBox* AdvPassAutoAdd;
  QRadioButton* AdvPassPromptChk;
  QRadioButton* AdvPassDefaultChk;
  QStackedWidget* AdvancedAuthSelNotebook;
  std::array<LoginListPage*, kLoginPages> Logins{};
  QGroupBox* AdvPassGroup2;
  QLineEdit* AdvPassDefUserEdt;
  QLineEdit* AdvPassDefPassEdt;

  // The private copy a login page edits.
  TAuthorizations& Copy(LoginPage Page) { return copies_[Page]; }

  void fill(const TNimbPasswords& Passwords);
  void store(TNimbPasswords& Passwords) const;

private:
  std::array<TAuthorizations, kLoginPages> copies_;
};

}  // namespace mv::dlg
