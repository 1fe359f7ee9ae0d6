// Escape closes every message box the wizards and dialogs show, the error
// boxes with their single OK among them, and the dialog under it stays open.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/dialogs_test_support.h"
#include "dialogs/integration_forms.h"
#include "dialogs/new_project_form.h"
#include "dialogs/options_form.h"
#include "dialogs/wizard_form.h"
#include "engine/project_settings.h"
#include "foundation/ui/message_box_escape_test_support.h"
#include "foundation/ui/message_dlg_form.h"
#include "foundation/ui/wizard_header.h"
#include "options/confirmations.h"

namespace {

// Serves both as the expected outcome of a case and as the record of a box that was seen.
struct Box {
  std::string header;
  int result;
};

class MessageEscapeTest : public mv::test::OptionsDialogTest {
protected:
  // The order matters: the boxes are installed after the base setup, so they are the ones in force
  // while the test runs.
  void SetUp() override {
    OptionsDialogTest::SetUp();
    mv::installMessageDlg();  // the program's own boxes
  }
  // Runs Act; every message box it shows gets Escape. The boxes seen, with
  // the result Escape gave (-1: still open after the key).
  std::vector<Box> escapeEach(const std::function<void()>& Act) {
    // Lives just as long as this call, so boxes shown while a dialog is being opened or destroyed
    // aren't counted. Its records are copied out before it goes.
    mv::test::EscapeEachMessageBox escape;
    Act();
    std::vector<Box> boxes;
    for (const auto& b : escape.boxes) boxes.push_back({b.header, b.result});
    return boxes;
  }
};

TEST_F(MessageEscapeTest, EscapeClosesTheBoxesOfTheWizardsAndDialogs) {
  mv::ProjectSettings settings;
  mv::TConfirmations confirmations;
  confirmations.QuittingWizard = true;
  // The dialog is opened by a function rather than up front, so each case builds its own only when
  // its turn comes.
  struct Case {
    const char* name;
    std::function<QDialog*()> open;    // the dialog, shown
    std::function<void(QDialog*)> act;  // what shows the box
    Box expected;
  };
  // Declared after settings and confirmations and therefore destroyed before them, as the project
  // wizard is given a pointer to confirmations.
  std::unique_ptr<QDialog> dialog;
  // Takes ownership and hands back the bare pointer for the case to work on.
  const auto keep = [&](QDialog* d) {
    dialog.reset(d);
    d->show();
    return d;
  };
  // A box with a single OK reports mrOk on Escape, while the question about closing the wizard
  // reports mrNo, so Escape there means staying in the wizard.
  const Case cases[] = {
      {"project wizard, page 1 without a start URL",
       [&] { return keep(new TWizardForm(settings, &confirmations)); },
       [](QDialog* d) {
         auto* w = static_cast<TWizardForm*>(d);
         // The first click leaves the opening page and the second meets the check for a start URL.
         // The other wizard below needs two clicks for the same reason.
         w->NextBtn->click();
         w->NextBtn->click();
       },
       {"Please correct the following errors", mv::mrOk}},
      {"project wizard, Cancel asks first", [&] { return keep(new TWizardForm(settings, &confirmations)); },
       [](QDialog* d) { static_cast<TWizardForm*>(d)->CancelBtn->click(); }, {"Close wizard", mv::mrNo}},
      {"new project, OK without a start URL", [&] { return keep(new TNewProjectForm()); },
       [](QDialog* d) { static_cast<TNewProjectForm*>(d)->OkBtn->click(); },
       {"Please correct the following errors", mv::mrOk}},
      {"new project wizard, Next without a start URL", [&] { return keep(new TNimbOptionsIntegrationForm()); },
       [](QDialog* d) {
         auto* w = static_cast<TNimbOptionsIntegrationForm*>(d);
         w->NextBtn->click();
         w->NextBtn->click();
       },
       {"Please correct the following errors", mv::mrOk}},
      {"integration action, Append without a file", [&] { return keep(new TIntegrationActForm()); },
       [](QDialog* d) {
         auto* f = static_cast<TIntegrationActForm*>(d);
         // Neither a project nor a link is given, yet one box is expected, because the dialog
         // gathers its errors into a single message.
         f->AppendChk->click();
         f->OkBtn->click();
       },
       {"Please correct the following errors", mv::mrOk}},
      {"Settings, a time that is no time",
       [&] {
         auto* f = new TOptionsForm(*options);
         f->IDisconectAtChk->setChecked(true);
         // Has the shape of a time but no valid hour or minute, so OK has to refuse it.
         f->IDisconectAtTimeEdt->setText("99:99");
         return keep(f);
       },
       [](QDialog* d) { static_cast<TOptionsForm*>(d)->OkBtn->click(); }, {"Invalid Entry", mv::mrOk}},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since the checks below are the same lines for each of
    // them.
    SCOPED_TRACE(c.name);
    QDialog* d = c.open();
    const std::vector<Box> boxes = escapeEach([&] { c.act(d); });
    // Asserted rather than expected, because the lines below read the first box and there might be
    // none.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].header, c.expected.header);
    EXPECT_EQ(boxes[0].result, c.expected.result);
    EXPECT_TRUE(d->isVisible());  // the box closed, not its dialog
    // Closes this case's dialog before the next one opens, so no two are on screen together.
    dialog.reset();
  }
}

}  // namespace
