// The action dialog and the new-project wizard clicked through.

#include "dialogs/integration_forms.h"

#include <QApplication>
#include <QKeyEvent>
#include <QShortcut>

#include "dialogs/dialogs_test_support.h"
#include "foundation/templates.h"

using mv::test::OptionsDialogTest;

namespace {

const std::string kOpenMsg = ". You must select an already open project from list.";
const std::string kFileMsg = ". You must select a file name for this download project.";
const std::string kUrlMsg =
    ". No Start URL defined or one of the Start URL's is not valid. Please delete or correct invalid URL's "
    "(marked in red).";
// The wizard words its link error differently from the action dialog, so the two can't share a
// constant.
const std::string kWizUrlMsg =
    ". No Start URL defined / one or more Start URL's not valid. Please delete or correct the invalid URL's "
    "(marked in red).";

class IntegrationActTest : public OptionsDialogTest {
protected:
  // The remembered choices are static and outlast each form, so without this reset a test would
  // start from whatever the one before it left behind.
  void SetUp() override {
    OptionsDialogTest::SetUp();
    TIntegrationActForm::RememberDownloadNow = true;
    TIntegrationActForm::RememberAddToStart = true;
    TIntegrationActForm::RememberCreateNew = true;
  }
};

// At least the form's fixed heights, grown where the shown controls need more; nothing squashed.
void expectHeight(TIntegrationActForm& form, int least) {
  // Compared with at least, because the height the controls need depends on the font and style in
  // use.
  EXPECT_GE(form.height(), least);
  // Room for a few rows of links and the editor's three buttons.
  EXPECT_GE(form.UrlList->height(), 3 * form.UrlList->fontMetrics().height());
  // A button squeezed out of the editor would end below the editor's own height.
  EXPECT_LE(form.UrlEditor->RemoveButton->geometry().bottom(), form.UrlEditor->height());
  EXPECT_GE(form.OkBtn->geometry().top(), form.AppendChk->geometry().bottom());
}

// Switches the destination back and forth on one form and checks that the height and the enabled
// fields follow: at least 340 for a new project, 530 for appending, and 465 for appending without
// the AddToSelPnl panel.
TEST_F(IntegrationActTest, HeightFollowsTheDestination) {
  TIntegrationActForm form;
  form.show();
  EXPECT_TRUE(form.CreateNewChk->isChecked());
  expectHeight(form, 340);
  // Kept so that switching back can be held to exactly this height, which shows that growing for
  // Append leaves nothing behind.
  const int newHeight = form.height();
  EXPECT_FALSE(form.AppendPanel->isEnabled());
  EXPECT_FALSE(form.AppendPanel->isVisible());
  form.AppendChk->click();
  expectHeight(form, 530);
  const int appendHeight = form.height();
  EXPECT_GT(appendHeight, newHeight);
  EXPECT_TRUE(form.AppendPanel->isVisible());
  EXPECT_TRUE(form.AddToSelPnl->isVisible());
  EXPECT_TRUE(form.AppendPanel->isEnabled());
  EXPECT_TRUE(form.ProjectsCombo->isEnabled());
  EXPECT_FALSE(form.DocumentNameEdt->isEnabled());
  // The two radios inside the panel share out the fields: one enables the combo, the other the
  // file name. The file name stays read-only even when enabled, so it is filled by browsing and
  // not by typing.
  form.SelectRadio->click();
  EXPECT_FALSE(form.ProjectsCombo->isEnabled());
  EXPECT_TRUE(form.DocumentNameEdt->isEnabled());
  EXPECT_TRUE(form.DocumentNameEdt->isReadOnly());
  form.CreateNewChk->click();
  EXPECT_EQ(form.height(), newHeight);
  EXPECT_FALSE(form.DocumentNameEdt->isEnabled());

  // Hidden while the append panel is closed, so the check below also shows that opening the panel
  // doesn't bring it back.
  form.AddToSelPnl->hide();  // the caller's choice
  form.AppendChk->click();
  expectHeight(form, 465);
  EXPECT_LT(form.height(), appendHeight);
  EXPECT_FALSE(form.AddToSelPnl->isVisible());
}

// Append with neither a project nor links gives two numbered lines in one box. With a valid link
// and the file radio chosen only the file is lacking, and the numbering starts again at 1.
TEST_F(IntegrationActTest, AppendChecksAreNumbered) {
  TIntegrationActForm form;
  form.show();
  form.AppendChk->click();
  form.OkBtn->click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "1" + kOpenMsg + "\r\n2" + kUrlMsg + "\r\n");
  EXPECT_EQ(messages[0].comment, "Please correct the following errors");
  EXPECT_TRUE(form.isVisible());

  form.SelectRadio->click();
  form.UrlList->setUrls({"http://www.example.com/"});
  form.OkBtn->click();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].text, "1" + kFileMsg + "\r\n");

  // Queued beforehand as the answer to the next file dialog; requests records what that dialog was
  // asked for.
  files.push_back(QString::fromStdString(path("down/p.mrv")));
  form.DocumentBrowseAct->trigger();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].save);
  EXPECT_EQ(requests[0].title, "Save website to");
  // The count stays at two: with a link and a file in place, OK raises no further box.
  form.OkBtn->click();
  EXPECT_EQ(messages.size(), 2u);
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(options->Directories->DownDirectory(), path("down"));  // an open dialog moves nothing
}

TEST_F(IntegrationActTest, CreateNewPassesWithoutLinksAndF11WaitsForAppend) {
  TIntegrationActForm form;
  form.show();
  bool opened = false;
  // Emitting the signal directly needs no real key press. No handler waits for the input form yet,
  // so it has to stay shut at this point.
  emit form.UrlEditor->DirectInputKey->activated();  // no dialog while creating new
  whenShown<TDirectInputForm>([&](TDirectInputForm* f) {
    opened = true;
    f->reject();
  });
  form.AppendChk->click();
  emit form.UrlEditor->DirectInputKey->activated();
  EXPECT_TRUE(opened);
  // The link list is still empty here. Append would refuse it, but for a new project OK accepts
  // without a message.
  form.CreateNewChk->click();
  form.OkBtn->click();
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(form.result(), QDialog::Accepted);
}

// Three forms in a row, each closed differently. The download choice goes from on to off in the
// first and stays off; the start choice goes off in the second; the destination goes to Append in
// the first and back to new in the second. The third form must show all of these results.
TEST_F(IntegrationActTest, ChoicesAreRememberedAcrossUsesAlsoWhenCancelled) {
  {
    TIntegrationActForm form;
    form.show();
    EXPECT_TRUE(form.DownloadNowChk->isChecked());
    EXPECT_TRUE(form.AddToStartChk->isChecked());
    form.DownloadNowChk->click();
    form.AppendChk->click();
    form.CancelBtn->click();
  }
  {
    TIntegrationActForm form;
    form.show();
    EXPECT_FALSE(form.DownloadNowChk->isChecked());
    EXPECT_TRUE(form.AddToStartChk->isChecked());
    EXPECT_TRUE(form.AppendChk->isChecked());
    // The form opens at the append height at once, without a click on the radio to trigger the
    // resize.
    EXPECT_GE(form.height(), 530);
    form.AddToStartChk->click();
    form.CreateNewChk->click();
    form.close();  // the close box too
  }
  TIntegrationActForm form;
  form.show();
  EXPECT_FALSE(form.DownloadNowChk->isChecked());
  EXPECT_FALSE(form.AddToStartChk->isChecked());
  EXPECT_TRUE(form.CreateNewChk->isChecked());
}

class WizardTest : public OptionsDialogTest {
protected:
  void SetUp() override {
    OptionsDialogTest::SetUp();
    // Made after the base setup, since it is handed the options that the setup provides.
    form = std::make_unique<TNimbOptionsIntegrationForm>();
    form->Options = options.get();
    form->Templates = &templates;
    options->Confirmation->QuittingWizard = true;
    // Stands in for the confirmation box: it notes the question and answers with confirmAnswer, so
    // a test sets that field before clicking Cancel.
    options->Confirmation->Dialog = [this](const std::string& text, uint8_t, uint16_t, int32_t,
                                           const std::string&, bool*) -> uint16_t {
      asked.push_back(text);
      return confirmAnswer;
    };
  }
  void TearDown() override {
    // The form holds plain pointers to options and templates, so it has to go before either of
    // them does.
    form.reset();
    OptionsDialogTest::TearDown();
  }
  TNimbTemplates templates;
  std::unique_ptr<TNimbOptionsIntegrationForm> form;
  std::vector<std::string> asked;
  // No by default, so a click on Cancel keeps the wizard open unless a test says otherwise.
  uint16_t confirmAnswer = mv::mrNo;
};

TEST_F(WizardTest, TitleAndFileAreSuggestedAfreshOnShow) {
  form->ProjectUrlList->setUrls({"http://example.com/a"});
  form->ProjectNameEdt->setText("Handed in");
  form->show();
  EXPECT_EQ(form->ProjectNameEdt->text(), "www.example.com");
  EXPECT_EQ(form->FileNameEdt->text(), QString::fromStdString(path("down/www.example.com.mrv")));

  TNimbOptionsIntegrationForm empty;
  empty.Options = options.get();
  empty.ProjectNameEdt->setText("Handed in");
  empty.show();
  EXPECT_EQ(empty.ProjectNameEdt->text(), "Handed in");
  EXPECT_EQ(empty.FileNameEdt->text(), "");
}

// The route is 0, 1, 1 again after the refused Next, then 3, back to 1, 3, 4, 5 and 6. Page 2 is
// skipped in both directions because ShowTemplates is off.
TEST_F(WizardTest, PagingWithoutTemplates) {
  form->ShowTemplates = false;
  form->show();
  EXPECT_EQ(form->page(), 0);
  EXPECT_TRUE(form->Header->isHidden());
  EXPECT_FALSE(form->BackBtn->isEnabled());
  EXPECT_TRUE(form->FinishBtn->isHidden());
  form->NextBtn->click();
  EXPECT_EQ(form->page(), 1);
  EXPECT_FALSE(form->Header->isHidden());
  EXPECT_EQ(form->Header->comment(), "Project URL and name");

  form->NextBtn->click();  // no links, no file
  ASSERT_EQ(messages.size(), 1u);
  // The comparison is exact down to the line ends, which differ between the two lines.
  EXPECT_EQ(messages[0].text, "1" + kWizUrlMsg + "\n\r2" + kFileMsg + "\r\n");
  EXPECT_EQ(messages[0].comment, "Please correct the following errors");
  EXPECT_EQ(form->page(), 1);

  form->ProjectUrl->setText("http://example.org/x");  // pending, taken by Next
  form->NextBtn->click();
  // The count is unchanged, so the link typed last also supplied the file name that was missing a
  // moment ago.
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(form->ProjectUrlList->urls(), QStringList({"http://www.example.org/x"}));  // normal form: the name as written
  EXPECT_EQ(form->ProjectNameEdt->text(), "www.example.org");
  EXPECT_EQ(form->page(), 3);
  EXPECT_EQ(form->LevelSpin->value(), 10);
  form->BackBtn->click();
  EXPECT_EQ(form->page(), 1);
  form->NextBtn->click();
  // The click just above has led from page 1 to page 3 again, so the loop starts from there.
  for (int p : {4, 5, 6}) {
    form->NextBtn->click();
    EXPECT_EQ(form->page(), p);
  }
  // On the last page Finish takes the place of both Next and Cancel.
  EXPECT_FALSE(form->FinishBtn->isHidden());
  EXPECT_TRUE(form->NextBtn->isHidden());
  EXPECT_TRUE(form->CancelBtn->isHidden());
  EXPECT_EQ(form->Header->comment(), "You have just set up the basic project properties");
  EXPECT_TRUE(form->DownloadLaterChk->isChecked());
  form->FinishBtn->click();
  EXPECT_EQ(form->result(), QDialog::Accepted);
}

// Keys typed once Next led to the URL page go into the URL box.
TEST_F(WizardTest, TheUrlPageTakesTheKeysAtOnce) {
  form->ShowTemplates = false;
  form->show();
  // Focus is put on the button on purpose: turning the page has to move it to the URL box by
  // itself.
  form->NextBtn->setFocus();
  form->NextBtn->click();
  ASSERT_EQ(form->page(), 1);
  // The form's own focusWidget is asked rather than the application's, as it also answers when the
  // window isn't the active one.
  ASSERT_EQ(form->focusWidget(), form->ProjectUrl);
  form->ProjectUrl->clear();
  for (QChar c : QString("example.org")) {
    // The key code is 0 because the line edit inserts the event's text. The receiver is looked up
    // anew for each character, so focus lost halfway would show in the result.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(form->focusWidget(), &press);
  }
  EXPECT_EQ(form->ProjectUrl->text(), "example.org");
}

TEST_F(WizardTest, TemplatePageAndFileTypes) {
  QDir().mkpath(QString::fromStdString(path("tpl")));
  touch(path("tpl/site.template"));
  templates.SetTemplateFolder(path("tpl/"));
  // Must be set before show, which is when the last page's choice is made.
  form->StartNow = true;
  form->ProjectUrlList->setUrls({"http://www.example.com/"});
  form->show();
  EXPECT_TRUE(form->DownloadNowChk->isChecked());
  form->NextBtn->click();
  form->NextBtn->click();
  EXPECT_EQ(form->page(), 2);
  // The folder holds a single template file, so the list has exactly one row, and selecting it
  // copies its name to TemplateFileName.
  ASSERT_EQ(form->TemplatesListView->count(), 1);
  form->TemplatesListView->item(0)->setSelected(true);
  EXPECT_EQ(form->TemplateFileName->text(), "site.template");
  form->NextBtn->click();
  form->NextBtn->click();
  EXPECT_EQ(form->page(), 4);
  // The file type boxes are out of reach while everything is downloaded. Choosing SkipLoadingChk
  // frees them except TextChk, which stays ticked and disabled, so text can't be left out.
  EXPECT_FALSE(form->GraphicsChk->isEnabled());
  form->SkipLoadingChk->click();
  EXPECT_TRUE(form->GraphicsChk->isEnabled());
  EXPECT_TRUE(form->ArchiveChk->isEnabled());
  EXPECT_FALSE(form->TextChk->isEnabled());
  EXPECT_TRUE(form->TextChk->isChecked());
  // ShowTemplates is on by default, so two steps back from page 4 pass the level page and end on
  // the template page.
  form->BackBtn->click();
  form->BackBtn->click();
  EXPECT_EQ(form->page(), 2);
}

// Only the Cancel button asks. A No keeps the wizard open, the close box shuts it without a
// question, and a Yes closes it as rejected.
TEST_F(WizardTest, CancelAsksOtherClosesDoNot) {
  form->show();
  form->CancelBtn->click();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(form->isVisible());  // answered No
  form->close();                   // the close box asks nothing
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_FALSE(form->isVisible());

  // The same form is shown again, so a cancel begun in the earlier round must not linger in
  // Cancelling.
  form->show();
  EXPECT_FALSE(form->Cancelling);
  confirmAnswer = mv::mrYes;
  form->CancelBtn->click();
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->result(), QDialog::Rejected);
}

// The same file is chosen in two rounds that differ in how they end: after Cancel the download
// folder is still down, after Finish it is chosen.
TEST_F(WizardTest, ChosenFileMovesTheDownloadFolderOnlyOnFinish) {
  QDir().mkpath(QString::fromStdString(path("chosen")));
  form->ProjectUrlList->setUrls({"http://www.example.com/"});
  form->show();
  form->NextBtn->click();
  files.push_back(QString::fromStdString(path("chosen/w.mrv")));
  form->FileBrowseAct->trigger();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].filter, "Mirravane website document|*.mrv");
  EXPECT_EQ(form->FileNameEdt->text(), QString::fromStdString(path("chosen/w.mrv")));
  confirmAnswer = mv::mrYes;
  form->CancelBtn->click();
  EXPECT_EQ(options->Directories->DownDirectory(), path("down"));

  form->show();
  form->NextBtn->click();
  files.push_back(QString::fromStdString(path("chosen/w.mrv")));
  form->FileBrowseAct->trigger();
  form->ShowTemplates = false;
  form->NextBtn->click();
  while (form->page() != TNimbOptionsIntegrationForm::pgFinish) form->NextBtn->click();
  form->FinishBtn->click();
  EXPECT_EQ(options->Directories->DownDirectory(), path("chosen"));
}

}  // namespace
