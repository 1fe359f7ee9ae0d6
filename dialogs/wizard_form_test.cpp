/*
 * Drives the project wizard through its public widgets and checks both directions: what a new
 * dialog shows of the settings, and what finishing it writes back. Settings are put in place
 * before the dialog is built, since the constructor reads them into the pages. Tests then move on
 * with NextBtn or toPage(), and page 1 lets them through only with valid start URLs. Where the
 * modal loop is needed, whenShown() gets its callback before exec() is called. Message boxes are
 * recorded in messages and take their replies from answers.
 */
#include "dialogs/wizard_form.h"

#include <QKeyEvent>
#include <QShortcut>

#include "dialogs/dialogs_test_support.h"
#include "engine/project_settings.h"
#include "options/confirmations.h"

namespace {

using namespace mv;

using mv::ProjectSettings;

// Compared whole with the recorded message, so the dialog's wording must match it to the letter,
// punctuation included.
const char* const kUrlError =
    "1. No Start URL defined / one or more Start URL's not valid. Please delete or correct the invalid URL's "
    "(marked in red).";

// GoogleTest builds a new fixture for each test, so nothing carries over between tests. Within one
// test the settings are shared by successive dialogs, so a table loop must set again whatever an
// earlier pass may have written.
class ProjectWizardTest : public mv::test::DialogTest {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    // With this on, Cancel, Escape and the close box ask first; EscapeAndCloseBoxAskToo turns it
    // off to reach the close without a question.
    confirmations.QuittingWizard = true;
  }
  // Pointers into the fixture's own settings, so a loop over them changes what the next dialog
  // reads.
  std::array<TNimbFileFilters*, 5> filters() {
    return {&s.FilterTextFiles, &s.FilterImagesFiles, &s.FilterVideoFiles, &s.FilterAudioFiles,
            &s.FilterArchiveFiles};
  }
  // All five parameters have one type, so swapping two still compiles; the order is archive,
  // audio, text, video, images, as in the case table below.
  void setLocations(TFileFiltersLocation archive, TFileFiltersLocation audio, TFileFiltersLocation text,
                    TFileFiltersLocation video, TFileFiltersLocation images) {
    s.FilterArchiveFiles.SetFileLocation(archive);
    s.FilterAudioFiles.SetFileLocation(audio);
    s.FilterTextFiles.SetFileLocation(text);
    s.FilterVideoFiles.SetFileLocation(video);
    s.FilterImagesFiles.SetFileLocation(images);
  }
  // Goes forward only, and needs a valid start URL to get past page 1. The assertion ends the loop
  // when Next is refused, which would otherwise repeat forever. It returns from this helper only,
  // so the calling test runs on.
  static void toPage(TWizardForm& w, int page) {
    while (w.page() < page) {
      const int before = w.page();
      w.NextBtn->click();
      ASSERT_GT(w.page(), before);
    }
  }

  // A dialog keeps a reference to the settings and a pointer to the confirmations. As fixture
  // members both outlive the dialogs local to a test body.
  ProjectSettings s;
  mv::TConfirmations confirmations;
};

TEST_F(ProjectWizardTest, ReadsTheSettings) {
  s.General.SetProjectName("My site");
  s.General.SetBaseURL({"http://www.a.com/", "http://b.com/x/"});
  s.General.SetLevelLimit(7);
  // Everything on, then two off: a single filter that is off is enough to rule out "download all",
  // and each ticked box stands for a filter whose Download is false.
  for (auto* f : filters()) f->SetDownload(true);
  s.FilterAudioFiles.SetDownload(false);
  s.FilterImagesFiles.SetDownload(false);
  TWizardForm w(s, &confirmations);
  EXPECT_EQ(w.ProjectNameEdt->text(), "My site");
  EXPECT_EQ(w.ProjectUrlList->urls(), QStringList({"http://www.a.com/", "http://b.com/x/"}));
  EXPECT_EQ(w.LevelSpin->value(), 7);
  EXPECT_TRUE(w.SkipLoadingChk->isChecked());
  EXPECT_TRUE(w.SkipPanel->isEnabled());
  EXPECT_TRUE(w.GraphicsChk->isChecked());
  EXPECT_TRUE(w.AudioChk->isChecked());
  EXPECT_FALSE(w.VideoChk->isChecked());
  EXPECT_FALSE(w.ArchiveChk->isChecked());
  EXPECT_FALSE(w.TextChk->isChecked());
  // Text can't be chosen for skipping, so its box stays disabled even while the panel around it is
  // enabled.
  EXPECT_FALSE(w.TextChk->isEnabled());
  w.DownloadAllChk->click();
  EXPECT_FALSE(w.SkipPanel->isEnabled());

  for (auto* f : filters()) f->SetDownload(true);
  TWizardForm all(s, &confirmations);
  EXPECT_TRUE(all.DownloadAllChk->isChecked());
  EXPECT_FALSE(all.SkipPanel->isEnabled());
}

// The location button follows the archive, audio, text and video filters when all four agree;
// otherwise the starting server is chosen. The images filter has no say.
TEST_F(ProjectWizardTest, LocationFromTheFourFiltersWithoutImages) {
  struct Case {
    const char* name;
    TFileFiltersLocation archive, audio, text, video, images;
    const char* selected;
  };
  // In "mixed" only audio differs from fflAySite, yet the server button is expected although no
  // filter holds that value. In the row before it images differ and the answer is still "any
  // location".
  const Case cases[] = {
      {"all server", fflStartingServer, fflStartingServer, fflStartingServer, fflStartingServer, fflAySite,
       "LoadStartingServerChk"},
      {"all directory", fflStartingDirectory, fflStartingDirectory, fflStartingDirectory, fflStartingDirectory,
       fflAySite, "LoadStartingUrlChk"},
      {"all any, images differ", fflAySite, fflAySite, fflAySite, fflAySite, fflStartingDirectory,
       "LoadAnyLocationChk"},
      {"mixed", fflAySite, fflStartingDirectory, fflAySite, fflAySite, fflAySite, "LoadStartingServerChk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setLocations(c.archive, c.audio, c.text, c.video, c.images);
    TWizardForm w(s, &confirmations);
    // Checks all three buttons, so a second checked one fails as well. The match relies on each
    // object name being equal to its field name.
    for (QRadioButton* r : {w.LoadStartingServerChk, w.LoadStartingUrlChk, w.LoadAnyLocationChk})
      EXPECT_EQ(r->isChecked(), r->objectName() == c.selected) << r->objectName().toStdString();
  }
}

TEST_F(ProjectWizardTest, PagesSetHeaderAndButtons) {
  s.General.SetBaseURL({"http://www.a.com/"});
  TWizardForm w(s, &confirmations);
  // Qt reports children of a hidden window as not visible, so the isVisible() checks need the
  // dialog shown.
  w.show();
  EXPECT_EQ(w.page(), 0);
  EXPECT_FALSE(w.Header->isVisible());
  EXPECT_FALSE(w.BackBtn->isEnabled());
  EXPECT_TRUE(w.NextBtn->isEnabled());
  EXPECT_FALSE(w.FinishBtn->isVisible());
  w.NextBtn->click();
  EXPECT_EQ(w.page(), 1);
  EXPECT_TRUE(w.Header->isVisible());
  EXPECT_EQ(w.Header->title(), "Project properties wizard");
  EXPECT_TRUE(w.BackBtn->isEnabled());
  toPage(w, 5);
  EXPECT_FALSE(w.BackBtn->isVisible());
  EXPECT_FALSE(w.NextBtn->isVisible());
  EXPECT_FALSE(w.CancelBtn->isVisible());
  EXPECT_TRUE(w.FinishBtn->isVisible());
  EXPECT_TRUE(w.DownloadLaterChk->isChecked());
  // The last page hides Back, Next and Cancel; going back to page 4 must bring all three back and
  // hide Finish again.
  w.back();
  EXPECT_EQ(w.page(), 4);
  EXPECT_TRUE(w.BackBtn->isVisible());
  EXPECT_TRUE(w.NextBtn->isVisible());
  EXPECT_TRUE(w.CancelBtn->isVisible());
  EXPECT_FALSE(w.FinishBtn->isVisible());
  while (w.page() > 0) w.BackBtn->click();
  EXPECT_FALSE(w.BackBtn->isEnabled());
  // On the first page back() does nothing, so the index can't fall below 0.
  w.back();
  EXPECT_EQ(w.page(), 0);
  w.hide();
}

TEST_F(ProjectWizardTest, NextAddsTheTypedUrlAndNamesAnUntitledProject) {
  TWizardForm w(s, &confirmations);
  ASSERT_EQ(w.ProjectNameEdt->text(), "Untitled");
  w.NextBtn->click();
  w.ProjectUrl->setText("http://Example.com/dir/page.html");
  w.NextBtn->click();
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(w.page(), 2);
  EXPECT_EQ(w.ProjectUrlList->count(), 1);
  EXPECT_EQ(w.ProjectNameEdt->text(), "www.example.com");
}

// Case and trailing blanks count in the comparison, so "untitled" and "Untitled " are kept as
// titles the user chose.
TEST_F(ProjectWizardTest, OnlyTheExactUntitledTitleIsReplaced) {
  for (const QString t : {"untitled", "Untitled ", "Site"}) {
    SCOPED_TRACE(t.toStdString());
    s.General.SetProjectName(t.toStdString());
    s.General.SetBaseURL({"http://example.com/"});
    TWizardForm w(s, &confirmations);
    toPage(w, 2);
    EXPECT_EQ(w.ProjectNameEdt->text(), t);
  }
}

TEST_F(ProjectWizardTest, EmptyOrInvalidListStaysOnPageOne) {
  TWizardForm w(s, &confirmations);
  w.NextBtn->click();
  w.NextBtn->click();  // nothing typed, nothing listed
  EXPECT_EQ(w.page(), 1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, kUrlError);
  EXPECT_EQ(messages[0].comment, "Please correct the following errors");
  EXPECT_EQ(messages[0].type, mtError);
  EXPECT_EQ(messages[0].buttons, mbOk);

  // One bad entry is enough to hold the page, even next to a valid one.
  w.ProjectUrlList->setUrls({"http://www.a.com/", "not a url"});
  w.NextBtn->click();
  EXPECT_EQ(w.page(), 1);
  EXPECT_EQ(messages.size(), 2u);
}

// The starting values differ from the expected ones, so the checks can't pass on settings left as
// they were: downloads go from off to on, locations from server to directory.
TEST_F(ProjectWizardTest, FinishWritesEverySetting) {
  setLocations(fflStartingServer, fflStartingServer, fflStartingServer, fflStartingServer, fflStartingDirectory);
  for (auto* f : filters()) f->SetDownload(false);
  TWizardForm w(s, &confirmations);
  // Registered first because exec() blocks until the dialog closes; the callback does all the
  // clicking from inside that loop.
  whenShown<TWizardForm>([](TWizardForm* d) {
    d->NextBtn->click();
    d->ProjectUrl->setText("http://www.site.org/");
    d->NextBtn->click();
    d->ProjectNameEdt->setText("Site");
    d->LevelSpin->setValue(3);
    d->NextBtn->click();
    // skip loading with every box unticked
    for (QCheckBox* c : {d->GraphicsChk, d->AudioChk, d->VideoChk, d->ArchiveChk}) c->setChecked(false);
    d->NextBtn->click();
    d->LoadStartingUrlChk->click();
    d->NextBtn->click();
    d->FinishBtn->click();
  });
  EXPECT_EQ(w.exec(), mrOk);  // the opener marks the document changed on OK
  EXPECT_TRUE(messages.empty());  // Finish never asks
  EXPECT_EQ(s.General.ProjectName(), "Site");
  EXPECT_EQ(s.General.BaseURL(), std::vector<std::string>{"http://www.site.org/"});
  EXPECT_EQ(s.General.LevelLimit(), 3);
  // Skipping with no type ticked skips nothing, so every filter ends up downloading.
  for (auto* f : filters()) EXPECT_TRUE(f->Download());
  for (auto* f : {&s.FilterArchiveFiles, &s.FilterAudioFiles, &s.FilterTextFiles, &s.FilterVideoFiles})
    EXPECT_EQ(f->FileLocation(), fflStartingDirectory);
  // Images don't follow the choice made for the other four: they go from the starting directory to
  // any site.
  EXPECT_EQ(s.FilterImagesFiles.FileLocation(), fflAySite);
}

TEST_F(ProjectWizardTest, SkippedTypesStopDownloadingButTextNeverDoes) {
  s.General.SetBaseURL({"http://www.a.com/"});
  // Off beforehand, so the check after finish() shows that text is switched on even when skipping
  // is chosen.
  s.FilterTextFiles.SetDownload(false);
  TWizardForm w(s, &confirmations);
  toPage(w, 3);
  w.SkipLoadingChk->click();
  w.GraphicsChk->setChecked(true);
  w.ArchiveChk->setChecked(true);
  w.AudioChk->setChecked(false);
  w.VideoChk->setChecked(false);
  toPage(w, 5);
  // Called without exec(): the settings are written and result() is set all the same.
  w.finish();
  EXPECT_EQ(w.result(), mrOk);
  EXPECT_TRUE(s.FilterTextFiles.Download());
  EXPECT_FALSE(s.FilterImagesFiles.Download());
  EXPECT_FALSE(s.FilterArchiveFiles.Download());
  EXPECT_TRUE(s.FilterAudioFiles.Download());
  EXPECT_TRUE(s.FilterVideoFiles.Download());
}

TEST_F(ProjectWizardTest, EachLocationChoiceSetsTheDirectoryRuleItsWordsPromise) {
  struct Case {
    const char* name;
    TNimbDirRules before;
    // A pointer to member lets the table name a button before any dialog exists; it is bound to
    // the dialog of each pass.
    QRadioButton* TWizardForm::*choice;
    TNimbDirRules after;
  };
  // "Any location" lifts a starting-directory rule and "starting URLs" imposes it, while "starting
  // server" leaves edrAll alone. A keyword rule survives "any location".
  const Case cases[] = {
      {"any location, every directory", edrOnlyStartingDirectory, &TWizardForm::LoadAnyLocationChk, edrAll},
      {"within the starting URLs", edrAll, &TWizardForm::LoadStartingUrlChk, edrOnlyStartingDirectory},
      {"the starting server keeps the rule", edrAll, &TWizardForm::LoadStartingServerChk, edrAll},
      {"keywords stay", edrKeywords, &TWizardForm::LoadAnyLocationChk, edrKeywords},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.General.SetBaseURL({"http://www.a.com/"});
    // Set in each pass, because finish() in the pass before may have changed it.
    s.DirectoryRules.SetDirectoryRules(c.before);
    TWizardForm w(s, &confirmations);
    (w.*c.choice)->setChecked(true);
    toPage(w, 5);
    w.finish();
    EXPECT_EQ(s.DirectoryRules.DirectoryRules(), c.after);
  }
}

TEST_F(ProjectWizardTest, CancelAsksAndWritesNothing) {
  s.General.SetProjectName("Keep");
  s.General.SetBaseURL({"http://www.a.com/"});
  s.General.SetLevelLimit(5);
  TWizardForm w(s, &confirmations);
  // Used in order: the first Cancel gets No and keeps page and edits, the second gets Yes and
  // closes.
  answers = {mrNo, mrYes};
  whenShown<TWizardForm>([&](TWizardForm* d) {
    d->NextBtn->click();
    d->ProjectNameEdt->setText("Changed");
    d->NextBtn->click();
    d->LevelSpin->setValue(9);
    d->NextBtn->click();  // page 3
    d->CancelBtn->click();  // answered No: stays
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->page(), 3);
    EXPECT_EQ(d->ProjectNameEdt->text(), "Changed");
    EXPECT_EQ(d->LevelSpin->value(), 9);
    d->CancelBtn->click();  // Yes
  });
  EXPECT_EQ(w.exec(), mrCancel);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, "Do you want to close Wizard?");
  // The edits lived only in the widgets, so the settings still hold the values from before the
  // dialog.
  EXPECT_EQ(s.General.ProjectName(), "Keep");
  EXPECT_EQ(s.General.LevelLimit(), 5);
}

TEST_F(ProjectWizardTest, EscapeAndCloseBoxAskToo) {
  struct Case {
    const char* name;
    std::function<void(TWizardForm*)> close;
  };
  const Case cases[] = {
      {"escape", [](TWizardForm* d) { mv::test::UiTest::pressKey(d, Qt::Key_Escape); }},
      {"close box", [](TWizardForm* d) { d->close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each pass so that the count of one below belongs to this way of closing alone.
    messages.clear();
    answers = {mrYes};
    TWizardForm w(s, &confirmations);
    whenShown<TWizardForm>([&](TWizardForm* d) { c.close(d); });
    EXPECT_EQ(w.exec(), mrCancel);
    EXPECT_EQ(messages.size(), 1u);
  }
  confirmations.QuittingWizard = false;  // option off: closes at once
  messages.clear();
  TWizardForm w(s, &confirmations);
  whenShown<TWizardForm>([](TWizardForm* d) { d->CancelBtn->click(); });
  EXPECT_EQ(w.exec(), mrCancel);
  EXPECT_TRUE(messages.empty());
}

TEST_F(ProjectWizardTest, DirectInputOnlyOnPageOneAndEnterAdds) {
  s.General.SetBaseURL({"http://www.a.com/"});
  TWizardForm w(s, &confirmations);
  int opened = 0;
  // Emitting the signal stands in for the key press, so the test doesn't depend on keyboard focus.
  emit w.UrlEditor->DirectInputKey->activated();  // page 0: nothing opens
  toPage(w, 1);
  whenShown<TDirectInputForm>([&](TDirectInputForm* form) {
    ++opened;
    form->reject();
  });
  emit w.UrlEditor->DirectInputKey->activated();
  EXPECT_EQ(opened, 1);
  w.ProjectUrl->setText("http://www.b.com/");
  // Return in the URL field must add the URL without also pressing Next, hence the check that page
  // 1 is still shown.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(w.ProjectUrl, &enter);
  EXPECT_EQ(w.ProjectUrlList->urls(), QStringList({"http://www.a.com/", "http://www.b.com/"}));
  EXPECT_EQ(w.page(), 1);
}

TEST_F(ProjectWizardTest, HelpTopic) {
  QString topic;
  mv::dlg::setHelpTopicHandler([&](const QString& t) { topic = t; });
  TWizardForm w(s, &confirmations);
  w.HelpBtn->click();
  // The handler is set through a free function and captures a local by reference, so it must be
  // removed before the test returns.
  mv::dlg::setHelpTopicHandler({});
  EXPECT_EQ(topic, "HowToCreateNewProject2.html");
}

}  // namespace
