/*
 * Tests two small windows: the busy window as ShowBusy switches it, and the password prompt as a
 * modal dialog. The busy tests act on the single window that mv::busyForm() keeps, so their
 * fixture frees it and clears the main form afterwards. The prompt tests build their own form on
 * the stack; where it runs modally they act on it from a callback, because exec() holds the test
 * until the dialog closes.
 */
#include "foundation/ui/busy_form.h"

#include <QStyle>

#include "foundation/ui/doc_pass_form.h"
#include "foundation/ui/system_helpers_ui.h"
#include "foundation/ui/ui_test_support.h"

namespace {

class BusyFormTest : public mv::test::UiTest {
protected:
  // A registered main form is a local of the test body and already destroyed here, so the pointer
  // is cleared first. The busy window must go while the application object lives, hence before the
  // base teardown.
  void TearDown() override {
    mv::setMainForm(nullptr);
    mv::releaseBusyForm();
    UiTest::TearDown();
  }
};

TEST_F(BusyFormTest, OnAndOffDoNotNest) {
  QWidget main;
  main.show();
  mv::setMainForm(&main);
  TBusyForm* busy = mv::busyForm();
  EXPECT_EQ(busy->Label1->text(), "Mirravane is busy please stand by");
  EXPECT_EQ(busy->size(), QSize(266, 65));
  EXPECT_LE(busy->Label1->geometry().right(), busy->Gradient->geometry().left());
  EXPECT_EQ(busy->Gradient->geometry(), QRect(222, 34, 28, 2));
  EXPECT_EQ(busy->Image1->geometry(), QRect(16, 17, 32, 32));
  EXPECT_EQ(busy->windowTitle(), "Mirravane");
  EXPECT_TRUE(busy->windowFlags() & Qt::WindowStaysOnTopHint);

  ShowBusy(true);
  // Override cursors form a stack in Qt. If the second call pushed another one, the single
  // ShowBusy(false) below would leave a cursor set and the nullptr check would fail.
  ShowBusy(true);
  EXPECT_TRUE(busy->isVisible());
  EXPECT_FALSE(main.isEnabled());
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  EXPECT_TRUE(busy->Timer1->isActive());
  EXPECT_TRUE(busy->Gradient->running());
  // Centring halves sizes in whole pixels, so the centres may differ by a pixel on each axis: 1 +
  // 1 = 2.
  EXPECT_LE((busy->frameGeometry().center() - main.frameGeometry().center()).manhattanLength(), 2);

  ShowBusy(false);  // one call undoes both
  EXPECT_FALSE(busy->isVisible());
  EXPECT_TRUE(main.isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(busy->Timer1->isActive());
  EXPECT_FALSE(busy->Gradient->running());
  EXPECT_EQ(mv::busyForm(), busy);  // one window for the program's life
}

TEST_F(BusyFormTest, OffWithoutOnLeavesEverythingUsable) {
  QWidget main;
  main.show();
  mv::setMainForm(&main);
  ShowBusy(false);
  EXPECT_TRUE(main.isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  mv::setMainForm(nullptr);
  ShowBusy(true);  // also without a main form
  EXPECT_TRUE(mv::busyForm()->isVisible());
  ShowBusy(false);
  // The main form was unregistered before the second round, so ShowBusy had nothing to disable.
  EXPECT_TRUE(main.isEnabled());
}

TEST_F(BusyFormTest, ComesBackToTheFrontWhenAnotherWindowIsActivated) {
  QWidget other;
  other.show();
  ShowBusy(true);
  TBusyForm* busy = mv::busyForm();
  other.activateWindow();
  EXPECT_TRUE(mv::pumpingWait([&] { return busy->isActiveWindow(); }, std::chrono::seconds(5)));
  ShowBusy(false);
  other.activateWindow();
  EXPECT_TRUE(mv::pumpingWait([&] { return other.isActiveWindow(); }, std::chrono::seconds(5)));
  // Delivers pending activation events first, so a window that still came back to the front would
  // be caught.
  QCoreApplication::processEvents();
  EXPECT_FALSE(busy->isActiveWindow());
}

class DocPassFormTest : public mv::test::UiTest {};

TEST_F(DocPassFormTest, LayoutTextsAndMasking) {
  TDocPassForm form;
  EXPECT_EQ(form.windowTitle(), "Mirravane");
  EXPECT_EQ(form.size(), QSize(368, 174));
  EXPECT_EQ(form.Header->title(), "Password required");
  EXPECT_EQ(form.Header->comment(), "The media you want to open is password protected");
  EXPECT_EQ(form.Label1->text(),
            "In order to open this document plese enter the password you have set previously.");
  EXPECT_EQ(form.PassEdt->echoMode(), QLineEdit::Password);
  EXPECT_EQ(form.PassEdt->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                             form.PassEdt),
            '*');
  EXPECT_EQ(form.OkBtn->text(), "&Ok");
  EXPECT_EQ(form.CancelBtn->text(), "&Cancel");
  EXPECT_EQ(form.Image1->pixmap().size(), QSize(51, 55));
}

TEST_F(DocPassFormTest, EnterConfirmsAsTypedAndCloseBoxCancels) {
  struct Case {
    int action;  // 0 Enter in the box, 1 OK, 2 Cancel, 3 close box, 4 Escape
    int result;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 2}};
  for (const Case& c : cases) {
    TDocPassForm form;
    // Text set before exec() stands for the caller's current password; the callback replaces it,
    // and the new text must survive all five ways of closing, cancelling included.
    form.PassEdt->setText("old");
    int returns = 0;
    QObject::connect(form.PassEdt, &QLineEdit::returnPressed, [&] { ++returns; });
    bool focused = false;
    whenShown<TDocPassForm>([&](TDocPassForm* f) {
      f->activateWindow();
      focused = f->focusWidget() == f->PassEdt;
      f->PassEdt->setText("s3cret");
      switch (c.action) {
        case 0: pressKey(f, Qt::Key_Return); break;
        case 1: f->OkBtn->click(); break;
        case 2: f->CancelBtn->click(); break;
        case 3: f->close(); break;
        case 4: pressKey(f, Qt::Key_Escape); break;
      }
    });
    EXPECT_EQ(form.exec(), c.result) << c.action;
    EXPECT_TRUE(focused);
    EXPECT_EQ(form.PassEdt->text(), "s3cret");
    EXPECT_EQ(returns, 0);  // Enter never reaches the box
  }
}

}  // namespace
