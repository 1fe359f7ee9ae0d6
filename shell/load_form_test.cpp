/*
 * Checks the loading dialog's look, its progress clamping, its error box and its closing. The
 * fixture replaces the message box with a presenter that records each call and answers mrOk at
 * once, so no test waits for a user. The tests then compare the dialog's public widgets and the
 * recorded calls with what is expected.
 */
#include "shell/load_form.h"

#include <gtest/gtest.h>

#include "foundation/message_dlg.h"
#include "foundation/ui/ui_test_support.h"

namespace {

struct Shown {
  std::string text, caption;
  uint8_t type;
  uint16_t buttons;
  // Read while the box is being presented, because the form's state after the call would not prove
  // that it was hidden first.
  bool formVisible;
};

class LoadFormTest : public mv::test::UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    form = std::make_unique<TLoadForm>();
    mv::setMessageDlgPresenter([this](const std::string& text, uint8_t type, uint16_t buttons,
                                      int32_t, const std::string& comment, bool&) -> uint16_t {
      shown.push_back({text, comment, type, buttons, form->isVisible()});
      return mv::mrOk;
    });
  }
  // The presenter dereferences form, so it is removed before form is destroyed. The base fixture
  // is torn down last, mirroring SetUp().
  void TearDown() override {
    mv::setMessageDlgPresenter({});
    form.reset();
    UiTest::TearDown();
  }
  std::unique_ptr<TLoadForm> form;
  std::vector<Shown> shown;
};

TEST_F(LoadFormTest, IsABorderlessOnTopBoxWithHeaderAndBar) {
  EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(form->size(), QSize(282, 104));
  EXPECT_EQ(form->Header->title(), "Loading");
  EXPECT_EQ(form->Header->comment(), "Please standby...");
  EXPECT_EQ(form->Progress->size(), QSize(249, 17));
  EXPECT_EQ(form->Progress->minimum(), 0);
  EXPECT_EQ(form->Progress->maximum(), 100);
}

TEST_F(LoadFormTest, ProgressFillsFromEmptyToFull) {
  form->show();
  for (uint8_t p : {uint8_t(0), uint8_t(37), uint8_t(100)}) {
    form->SetProgress(p);
    EXPECT_EQ(form->Progress->value(), p);
  }
  // 250 fits in uint8_t but lies above the bar's maximum, so this value reaches the clamp.
  form->SetProgress(250);
  EXPECT_EQ(form->Progress->value(), 100);
}

TEST_F(LoadFormTest, ErrorBoxIsTitledByKindAndShownWithTheWindowHidden) {
  struct Case {
    uint8_t kind;
    const char* caption;
  };
  for (const Case& c : {Case{0, "Can not read"}, Case{1, "Invalid Document"}, Case{7, ""}}) {
    SCOPED_TRACE(int(c.kind));
    // The previous kind left one record behind and the window hidden, so each pass starts by
    // clearing the list and showing the form again.
    shown.clear();
    form->show();
    ASSERT_TRUE(form->isVisible());
    form->ShowLoadError("Unable to load \"a.mrv\"", c.kind);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Unable to load \"a.mrv\"");
    EXPECT_EQ(shown[0].caption, c.caption);
    EXPECT_EQ(shown[0].type, mv::mtError);
    EXPECT_EQ(shown[0].buttons, mv::mbOk);
    EXPECT_FALSE(shown[0].formVisible);
    EXPECT_EQ(form->result(), QDialog::Rejected);
  }
}

TEST_F(LoadFormTest, CloseLoadWindowCancelsAndHides) {
  form->show();
  form->CloseLoadWindow();
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->result(), QDialog::Rejected);
}

}  // namespace
