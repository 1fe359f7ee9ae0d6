// The progress windows: Cancel, the finish routine before and after showing,
// the borderless windows staying open, and the images they show.

#include "dialogs/progress_forms.h"

#include <QMovie>
#include <type_traits>

#include "dialogs/dialogs_test_support.h"

namespace {

using namespace mv;
using test::DialogTest;

template <class Form>
class ProgressFormTest : public DialogTest {};

struct FormNames {
  // The index argument is unused because the type alone picks the name. Whatever is not matched
  // falls through to "Delete", so a form added to the type lists needs its own branch here.
  template <class Form>
  static std::string GetName(int) {
    if (std::is_same_v<Form, TSearchContentForm>) return "Search";
    if (std::is_same_v<Form, TBuildLinksIndexForm>) return "Index";
    return "Delete";
  }
};

using AllForms = ::testing::Types<TSearchContentForm, TBuildLinksIndexForm, TDeleteLinksForm>;
TYPED_TEST_SUITE(ProgressFormTest, AllForms, FormNames);

TYPED_TEST(ProgressFormTest, FinishBeforeShowingReturnsAtOnce) {
  TypeParam f;
  bool shown = false;
  // The base class depends on the template parameter, so the call needs both "this->" and
  // "template" to compile.
  this->template whenShown<TypeParam>([&](TypeParam* w) {
    shown = true;
    // Should the window show after all, this closes it, so the test fails on the flag instead of
    // hanging in exec().
    w->Finish();
  });
  f.Finish();
  f.exec();
  EXPECT_FALSE(shown);
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(f.windowTitle(), "Mirravane");
}

TYPED_TEST(ProgressFormTest, FinishWhileShownClosesIt) {
  TypeParam f;
  bool shown = false;
  this->template whenShown<TypeParam>([&](TypeParam* w) {
    // Visibility is recorded before Finish, since afterwards the window is already closed.
    shown = w->isVisible();
    w->Finish();
  });
  f.exec();
  EXPECT_TRUE(shown);
  EXPECT_TRUE(f.Finished());
  EXPECT_FALSE(f.isVisible());
}

template <class Form>
class BorderlessFormTest : public DialogTest {};
using BorderlessForms = ::testing::Types<TBuildLinksIndexForm, TDeleteLinksForm>;
TYPED_TEST_SUITE(BorderlessFormTest, BorderlessForms, FormNames);

TYPED_TEST(BorderlessFormTest, EscapeAndCloseRequestsLeaveItOpen) {
  TypeParam f;
  // Both flags are checked because CustomizeWindowHint is what makes the absence of the close
  // button hint count.
  EXPECT_FALSE(f.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(f.windowFlags() & Qt::CustomizeWindowHint);
  bool stayed = false;
  this->template whenShown<TypeParam>([&](TypeParam* w) {
    // Escape and close() are tried in turn and visibility is read only after both, so either one
    // closing the window fails the test. Finish then ends the modal loop.
    this->pressKey(w, Qt::Key_Escape);
    w->close();
    stayed = w->isVisible();
    w->Finish();
  });
  f.exec();
  EXPECT_TRUE(stayed);
  EXPECT_FALSE(f.isVisible());
}

using ProgressFormsTest = DialogTest;

TEST_F(ProgressFormsTest, CancelSetsTheFlagAndDisablesTheButton) {
  TSearchContentForm s;
  TDeleteLinksForm d;
  // The first pair spells out its type and the second takes it over from there. Neither window is
  // shown: click() works on a hidden button as long as it is enabled.
  for (auto [button, flag] : {std::pair<QPushButton*, std::atomic<bool>*>{s.CancelBtn, &s.Cancelled},
                              {d.CancelBtn, &d.Cancelled}}) {
    EXPECT_EQ(button->text(), "&Cancel");
    EXPECT_FALSE(flag->load());
    button->click();
    EXPECT_TRUE(flag->load());
    EXPECT_FALSE(button->isEnabled());
  }
}

TEST_F(ProgressFormsTest, TextsAndPictures) {
  TSearchContentForm s;
  EXPECT_EQ(s.Header->title(), "Searching");
  EXPECT_EQ(s.Header->comment(), "Mirravane is searching specified keyword");
  EXPECT_EQ(s.InLbl->text(), "Mirravane is searching in");
  EXPECT_TRUE(s.InLbl->isHidden());
  EXPECT_TRUE(s.SearchInLbl->isHidden());
  EXPECT_EQ(s.Progress->maximum(), 100);

  TBuildLinksIndexForm b;
  EXPECT_EQ(b.TextLbl->text(), "Building selected files index...");
  EXPECT_FALSE(b.Picture->pixmap().isNull());
  // The seven icons, 0 to 6, are checked by size because a missing resource gives a null pixmap of
  // size 0 by 0.
  for (int state = 0; state <= 6; ++state) {  // the find-files dialog's state icons
    const QPixmap icon(QString(":/dialogs/state_%1.png").arg(state));
    EXPECT_EQ(icon.size(), QSize(16, 16)) << state;
  }

  TDeleteLinksForm d;
  EXPECT_EQ(d.Header->title(), "Delete");
  EXPECT_EQ(d.Header->comment(), "Mirravane is deleting selected items");
  // An unreadable animation ends the test here, since the frame count and states below would mean
  // nothing.
  ASSERT_TRUE(d.Movie->isValid());
  EXPECT_EQ(d.Movie->frameCount(), 8);
  EXPECT_EQ(d.Movie->state(), QMovie::NotRunning);
  // Starting from NotRunning makes the later check fail if the callback never runs.
  QMovie::MovieState whileShown = QMovie::NotRunning;
  whenShown<TDeleteLinksForm>([&](TDeleteLinksForm* w) {
    whileShown = w->Movie->state();
    w->Finish();
  });
  d.exec();
  EXPECT_EQ(whileShown, QMovie::Running);
  EXPECT_EQ(d.Movie->state(), QMovie::NotRunning);
}

}  // namespace
