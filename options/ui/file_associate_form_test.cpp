/*
 * Checks the offer's texts and first state on a form that is never shown, then runs the real modal
 * call and answers it by clicking. Each case fixes the button and whether the box is cleared, and
 * both must come back in the answer.
 */
#include "options/ui/file_associate_form.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "foundation/ui/ui_test_support.h"
#include "foundation/ui/wizard_header.h"

using namespace mv;
using namespace mv::test;

namespace {
class FileAssociateFormTest : public UiTest {};
}  // namespace

TEST_F(FileAssociateFormTest, ShowsTheOfferAndReturnsTheAnswerWithTheBox) {
  {
    TFileAssociateForm form;
    EXPECT_EQ(form.windowTitle(), "Mirravane");
    EXPECT_EQ(form.Header()->title(), "File associate");
    EXPECT_EQ(form.Text()->text(),
              "Mirravane is currently not the default program used for opening <b>.mrv</b> files. "
              "<p>Do you want to use Mirravane to open all <b>.mrv</b> files ?</p>");
    EXPECT_EQ(form.DontShowAgain()->text(), "Don't show me again");
    EXPECT_TRUE(form.DontShowAgain()->isChecked());
    EXPECT_EQ(form.YesButton()->text(), "&Yes");
    EXPECT_EQ(form.NoButton()->text(), "&No");
  }
  struct Case {
    bool yes;
    bool untick;
  };
  for (const Case c : {Case{true, false}, Case{false, true}, Case{false, false}}) {
    // Registered before the blocking call below, because exec() does not return until one of the
    // buttons has been clicked.
    whenShown<TFileAssociateForm>([c](TFileAssociateForm* f) {
      if (c.untick) f->DontShowAgain()->setChecked(false);
      (c.yes ? f->YesButton() : f->NoButton())->click();
    });
    const TFileAssociateAnswer a = executeFileAssociateForm();
    EXPECT_EQ(a.Yes, c.yes);
    // The box starts ticked, so leaving it alone must give true.
    EXPECT_EQ(a.DontShowAgain, !c.untick);
  }
}
