/*
 * Checks the login window through its public controls: what it shows for a request, how choosing a
 * name fills the password, what it answers after Ok and Cancel, and where Enter moves the focus.
 * The fixture supplies four logins, one without a user name and two sharing one. The last test
 * goes through authFormPrompt and drives the window from inside its own modal loop.
 */
#include "dialogs/auth_form.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

#include "dialogs/dialogs_test_support.h"

namespace {

using mv::test::DialogTest;

class AuthFormTest : public DialogTest {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    add("http://a.test", "first", "p1");
    add("http://b.test", "", "p0");  // no user name: not offered
    add("http://c.test", "second", "p2");
    add("http://d.test", "first", "p-late");
    request.Caption = "http://www.site.test";
    request.AuthText = "Basic realm=\"<b>Members</b>\"";
    // A pointer to the fixture's own list, which therefore has to live as long as request is used.
    request.Logins = &logins;
  }
  void add(const char* address, const char* user, const char* password) {
    TAuthorization* a = logins.Add();
    a->Address = address;
    a->User = user;
    a->Password = password;
    a->Enabled = true;
  }
  static void pressEnter(QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // sendEvent delivers before it returns, so a test can check the focus on its next line, and
    // the event may live on the stack.
    QApplication::sendEvent(w, &press);
  }

  TAuthorizations logins;
  mv::LoginPromptRequest request;
};

TEST_F(AuthFormTest, ShowsTheSiteTheRequestAndTheStoredUserNames) {
  TNimbAuthForm form(nullptr, &logins, request);
  EXPECT_EQ(form.windowTitle(), "http://www.site.test");
  // text() returns the raw string in either format, so this check is the one that shows the tags
  // are not rendered.
  EXPECT_EQ(form.AuthLbl->textFormat(), Qt::PlainText);
  EXPECT_EQ(form.AuthLbl->text(), "Basic realm=\"<b>Members</b>\"");
  // Four logins less the one without a name; the repeated name keeps its own row.
  ASSERT_EQ(form.UsersCombo->count(), 3);
  EXPECT_EQ(form.UsersCombo->itemText(0), "first");
  EXPECT_EQ(form.UsersCombo->itemText(1), "second");
  EXPECT_EQ(form.UsersCombo->itemText(2), "first");
  EXPECT_TRUE(form.UsersCombo->isEditable());
  EXPECT_EQ(form.UsersCombo->currentText(), "");
  EXPECT_EQ(form.PassEdt->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(form.SaveChk->isChecked());
  EXPECT_FALSE(form.DonotPromptChk->isChecked());
  EXPECT_EQ(form.SaveChk->text(), "Save the password");
  EXPECT_EQ(form.DonotPromptChk->text(), "Do not prompt for password");
  EXPECT_EQ(form.JvgWizardHeader1->title(), "Authorization required");
}

TEST_F(AuthFormTest, ChoosingAUserFillsThePasswordOfTheFirstLoginWithThatName) {
  TNimbAuthForm form(nullptr, &logins, request);
  form.UsersCombo->setCurrentIndex(1);
  EXPECT_EQ(form.PassEdt->text(), "p2");
  form.UsersCombo->setCurrentIndex(2);  // the second "first"
  // The lookup goes by name and stops at the first match, so p-late is not reached from this row.
  EXPECT_EQ(form.PassEdt->text(), "p1");
  form.UsersCombo->setEditText("stranger");  // unknown: the password stays
  EXPECT_EQ(form.PassEdt->text(), "p1");
}

TEST_F(AuthFormTest, OkAnswersTheEnteredLoginAndCancelAnswersNothing) {
  {
    TNimbAuthForm form(nullptr, &logins, request);
    form.UsersCombo->setEditText("newbie");
    form.PassEdt->setText("typed");
    form.SaveChk->setChecked(true);
    form.DonotPromptChk->setChecked(true);
    form.OkBtn->click();
    const mv::LoginPromptAnswer a = form.Answer();
    EXPECT_TRUE(a.Ok);
    EXPECT_EQ(a.User, "newbie");
    EXPECT_EQ(a.Password, "typed");
    EXPECT_TRUE(a.SavePassword);
    EXPECT_TRUE(a.DoNotPrompt);
  }
  {
    TNimbAuthForm form(nullptr, &logins, request);
    form.UsersCombo->setCurrentIndex(0);
    form.SaveChk->setChecked(true);
    // Choosing row 0 has already filled in p1, yet the answer below must carry neither name nor
    // password.
    form.CancelBtn->click();
    const mv::LoginPromptAnswer a = form.Answer();
    EXPECT_FALSE(a.Ok);
    EXPECT_EQ(a.User, "");
    EXPECT_EQ(a.Password, "");
    EXPECT_FALSE(a.SavePassword);
  }
}

TEST_F(AuthFormTest, EnterMovesToTheNextControl) {
  TNimbAuthForm form(nullptr, &logins, request);
  form.show();
  form.UsersCombo->setFocus();
  pressEnter(form.UsersCombo->lineEdit());
  EXPECT_EQ(form.focusWidget(), form.PassEdt);
  pressEnter(form.PassEdt);
  EXPECT_EQ(form.focusWidget(), form.SaveChk);
  EXPECT_TRUE(form.isVisible());  // Enter did not close the window
}

TEST_F(AuthFormTest, ThePromptRunsTheWindowModally) {
  const mv::LoginPrompt prompt = mv::dlg::authFormPrompt();
  // Queued before the prompt is called, because that call blocks in exec; the timer fires in the
  // dialog's event loop, and the click on OkBtn lets the call return.
  QTimer::singleShot(0, [] {
    auto* form = qobject_cast<TNimbAuthForm*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    form->UsersCombo->setCurrentIndex(1);
    form->OkBtn->click();
  });
  const mv::LoginPromptAnswer a = prompt(request);
  EXPECT_TRUE(a.Ok);
  EXPECT_EQ(a.User, "second");
  EXPECT_EQ(a.Password, "p2");
}

}  // namespace
