/*
 * Asks the user for a name and password on behalf of a fetch and hands back what was entered.
 * authFormPrompt wraps the window as a callable: a call builds the form on the stack, runs it
 * modally and reads Answer once it has closed. The form keeps its own copy of the stored logins,
 * from which it offers user names and fills in the matching password.
 */
#include "dialogs/auth_form.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include "dialogs/dialog_kit.h"
#include "foundation/message_dlg.h"

using namespace mv::dlg;

TNimbAuthForm::TNimbAuthForm(QWidget* Owner, const TAuthorizations* Logins,
                             const mv::LoginPromptRequest& Request)
    : QDialog(Owner) {
  if (Logins) logins_.Assign(*Logins);
  auto* layout = formLayout(this, "NimbAuthForm", JvgWizardHeader1, "Authorization required",
                            "You need to login in to access this server");
  setWindowTitle(QString::fromStdString(Request.Caption));
  JvgWizardHeader1->setObjectName("JvgWizardHeader1");

  auto* body = new QWidget(this);
  auto* grid = new QGridLayout(body);
  layout->addWidget(body, 1);
  Label5 = new QLabel(body);
  Label5->setObjectName("Label5");
  Label5->setWordWrap(true);
  setPlainText(Label5,
               "Mirravane is about to download content from a password protected area. Please provide "
               "the authorization information it should use. ");
  AuthLbl = new QLabel(body);
  AuthLbl->setObjectName("AuthLbl");
  AuthLbl->setWordWrap(true);
  setPlainText(AuthLbl, QString::fromStdString(Request.AuthText));

  auto* userLabel = new QLabel("&User name", body);
  userLabel->setObjectName("Label2");
  UsersCombo = new QComboBox(body);
  UsersCombo->setObjectName("UsersCombo");
  UsersCombo->setEditable(true);
  UsersCombo->setInsertPolicy(QComboBox::NoInsert);
  const QIcon userIcon = style()->standardIcon(QStyle::SP_DirHomeIcon);
  // Logins without a user name are skipped, so a row's index in the box need not be its index in
  // logins_; userChanged therefore looks up by name.
  for (int i = 0; i < logins_.Count(); ++i) {
    const std::string& user = logins_.Items(i)->User;
    if (!user.empty()) UsersCombo->addItem(userIcon, QString::fromStdString(user));
  }
  // Adding the first item to an empty combo box makes it current, so the choice is cleared again.
  // This runs before userChanged is connected, so filling the box sets no password.
  UsersCombo->setCurrentIndex(-1);
  UsersCombo->setEditText(QString());
  userLabel->setBuddy(UsersCombo);

  auto* passLabel = new QLabel("&Password", body);
  passLabel->setObjectName("Label3");
  PassEdt = new QLineEdit(body);
  PassEdt->setObjectName("PassEdt");
  PassEdt->setEchoMode(QLineEdit::Password);
  passLabel->setBuddy(PassEdt);

  SaveChk = new QCheckBox("Save the password", body);
  SaveChk->setObjectName("SaveChk");
  DonotPromptChk = new QCheckBox("Do not prompt for password", body);
  DonotPromptChk->setObjectName("DonotPromptChk");

  grid->addWidget(Label5, 0, 0, 1, 2);
  grid->addWidget(AuthLbl, 1, 0, 1, 2);
  grid->addWidget(userLabel, 2, 0);
  grid->addWidget(UsersCombo, 2, 1);
  grid->addWidget(passLabel, 3, 0);
  grid->addWidget(PassEdt, 3, 1);
  grid->addWidget(SaveChk, 4, 1);
  grid->addWidget(DonotPromptChk, 5, 1);
  grid->setColumnStretch(1, 1);

  OkBtn = makeButton("&Ok", this, "OkBtn");
  OkBtn->setDefault(true);
  CancelBtn = makeButton("&Cancel", this, "CancelBtn");
  addButtonRow(layout, {}, {OkBtn, CancelBtn});
  connect(OkBtn, &QPushButton::clicked, this, [this] { done(mv::mrOk); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { done(mv::mrCancel); });
  connect(UsersCombo, &QComboBox::currentTextChanged, this, &TNimbAuthForm::userChanged);

  // Enter moves on to the next control; on the buttons it presses them.
  for (QWidget* w : {static_cast<QWidget*>(UsersCombo), static_cast<QWidget*>(PassEdt),
                     static_cast<QWidget*>(SaveChk), static_cast<QWidget*>(DonotPromptChk)})
    w->installEventFilter(this);
  // An editable combo box types through an inner line edit, a separate widget that needs the
  // filter too.
  if (UsersCombo->lineEdit()) UsersCombo->lineEdit()->installEventFilter(this);
  setTabOrder(UsersCombo, PassEdt);
  setTabOrder(PassEdt, SaveChk);
  setTabOrder(SaveChk, DonotPromptChk);
  setTabOrder(DonotPromptChk, OkBtn);
  setTabOrder(OkBtn, CancelBtn);
  UsersCombo->setFocus();

  resize(420, sizeHint().height());
  // Subtracting half the form's size from the screen centre gives its top left corner, so resize
  // has to come first.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

// Returning true keeps Enter from reaching QDialog, which would press the default button OkBtn and
// close the form before the password is typed. Focus moves in the order given to setTabOrder.
bool TNimbAuthForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      focusNextChild();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Takes the first login with exactly this name: with first/p1 and a later first/p-late, both rows
// fill p1. A name that matches none leaves PassEdt as it is.
void TNimbAuthForm::userChanged(const QString& user) {
  const std::string name = user.toStdString();
  for (int i = 0; i < logins_.Count(); ++i) {
    if (logins_.Items(i)->User == name) {
      PassEdt->setText(QString::fromStdString(logins_.Items(i)->Password));
      return;
    }
  }
}

// OkBtn closes with mv::mrOk, the code tested here; after a close with another code the default
// answer is returned and the typed text is dropped.
mv::LoginPromptAnswer TNimbAuthForm::Answer() const {
  mv::LoginPromptAnswer a;
  a.Ok = result() == mv::mrOk;
  if (!a.Ok) return a;
  a.User = UsersCombo->currentText().toStdString();
  a.Password = PassEdt->text().toStdString();
  a.SavePassword = SaveChk->isChecked();
  a.DoNotPrompt = DonotPromptChk->isChecked();
  return a;
}

namespace mv::dlg {

// QPointer turns null if the parent is destroyed before the prompt is called, and the form then
// opens without an owner.
LoginPrompt authFormPrompt(QWidget* parent) {
  return [owner = QPointer<QWidget>(parent)](const LoginPromptRequest& Request) {
    TNimbAuthForm form(owner.data(), Request.Logins, Request);
    form.exec();
    return form.Answer();
  };
}

}  // namespace mv::dlg
