// The confirmation questions through the program's real message dialog.

#include <gtest/gtest.h>

#include <QPushButton>

#include "foundation/message_dlg.h"
#include "foundation/ui/message_dlg_form.h"
#include "foundation/ui/ui_test_support.h"
#include "options/confirmations.h"

using namespace mv;

namespace {

// Installs the real message dialog before each test and clears the presenter afterwards, so a
// later test does not inherit it.
class ConfirmationDialogTest : public mv::test::UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    installMessageDlg();
  }
  void TearDown() override {
    setMessageDlgPresenter({});
    UiTest::TearDown();
  }

  // Answers the next dialog with the button captioned `caption`, ticking the box first when asked.
  void answer(const QString& caption, bool tick, QString* text = nullptr, bool* boxShown = nullptr) {
    // Has to be arranged before the question is asked, because the asking call returns only once a
    // button was clicked. The pointers are captured by value, so the caller's variables must still
    // exist when the dialog shows.
    whenShown<TMessageDlgForm>([=](TMessageDlgForm* form) {
      if (text) *text = form->messageLabel()->text();
      if (boxShown) *boxShown = form->DontShowAgainChk->isVisible();
      if (tick) form->DontShowAgainChk->setChecked(true);
      // Captions carry a mnemonic mark, so "&Yes" is compared as "Yes".
      for (QPushButton* b : form->buttons())
        if (b->text().remove('&') == caption) b->click();
    });
  }
};

}  // namespace

TEST_F(ConfirmationDialogTest, DontAskAgainSwitchesTheQuestionOff) {
  TConfirmations c;
  c.ClosingApp = true;
  QString text;
  bool boxShown = false;
  answer("Yes", true, &text, &boxShown);
  EXPECT_TRUE(c.ConfirmQuit());
  EXPECT_EQ(text, "Do you want to quit Mirravane?");
  EXPECT_TRUE(boxShown);
  EXPECT_FALSE(c.ClosingApp);
  EXPECT_TRUE(c.ConfirmQuit());  // no dialog now

  // An unticked box leaves the setting on, whatever the answer.
  c.QuittingWizard = true;
  answer("No", false);
  EXPECT_FALSE(c.ConfirmCloseWizard());
  EXPECT_TRUE(c.QuittingWizard);

  // boxShown still holds true from the first question, so the check below passes only if this
  // dialog wrote false.
  answer("Yes", false, &text, &boxShown);
  EXPECT_EQ(c.AskSaveChanges(), mrYes);
  EXPECT_EQ(text, "Your download project has change. Do you want to save the changes?");
  EXPECT_FALSE(boxShown);
  answer("No", false);
  EXPECT_EQ(c.AskSaveChanges(), mrNo);
  answer("Cancel", false);
  EXPECT_EQ(c.AskSaveChanges(), mrCancel);
}
