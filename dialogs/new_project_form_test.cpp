// The new-project dialog clicked through: errors, suggestions, the download
// folder, templates.

#include "dialogs/new_project_form.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QHelpEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QKeyEvent>

#include "dialogs/dialogs_test_support.h"
#include "foundation/templates.h"
#include "foundation/ui/message_dlg_form.h"

using mv::test::OptionsDialogTest;

namespace {

// Each message begins with ". " because the form puts the error's number right before it: "1" +
// kTypeMsg reads "1. You must select the project type...".
const std::string kTypeMsg =
    ". You must select the project type. Possible values: \"Blank Project\" or \"Project Wizard\".";
const std::string kUrlMsg0 =
    ". No Start URL defined or one of the Start URL's is not valid. Please delete or correct invalid URL's "
    "(marked in red).";
// The URL error has one wording per page: kUrlMsg0 is expected on page 0 and this one on page 1.
const std::string kUrlMsg1 =
    ". No Start URL defined / one or more Start URL's not valid. Please delete or correct the invalid URL's "
    "(marked in red).";
const std::string kFileMsg = ". You must select a file name for this download project.";
const std::string kTplMsg = ". Please select the template you want to use for this project.";

// Gives each test a new form bound to the fixture's options and template list. Dialogs the form
// opens are answered from the queues "answers" and "files", and are recorded in "messages" and
// "requests", so no test waits for a user.
class NewProjectTest : public OptionsDialogTest {
protected:
  void SetUp() override {
    // The base goes first because it supplies the options that setOptions() takes below.
    OptionsDialogTest::SetUp();
    form = std::make_unique<TNewProjectForm>();
    form->setOptions(options.get());
    // The form gets only a pointer, so the fixture's template list has to outlive it.
    form->Templates = &templates;
  }
  void TearDown() override {
    // The form is destroyed before the base tears down, because it was given a raw pointer to the
    // options.
    form.reset();
    OptionsDialogTest::TearDown();
  }
  // Goes through the edit field and the Add button, so the form's own click handling runs,
  // including the suggestion of title and file name.
  void addUrl(const QString& url) {
    form->UrlEdt->setText(url);
    form->AddButton->click();
  }
  // A key as the user presses it in Edit.
  static void type(QLineEdit* Edit, int Key, const QString& Text = QString()) {
    // A key event makes QLineEdit treat the change as an edit by the user, which setText() does
    // not. sendEvent() delivers at once, so the effect can be checked on the next line.
    QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier, Text);
    QApplication::sendEvent(Edit, &press);
  }
  QString downFile(const std::string& name) { return QString::fromStdString(path("down/" + name)); }

  TNimbTemplates templates;
  std::unique_ptr<TNewProjectForm> form;
};

// One row of the error table: the state the form is put into before OK is clicked, and the exact
// message text and header expected from it.
struct ErrorCase {
  const char* name;
  int page;
  bool clearSelection;
  QStringList urls;
  bool clearFile;
  std::string text;
  std::string header;
};

class NewProjectErrors : public NewProjectTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(NewProjectErrors, AreNumberedInCheckOrder) {
  const ErrorCase& c = GetParam();
  // No template file is created in this folder, so there is nothing to select on page 1 and both
  // template rows of the table start with kTplMsg.
  templates.SetTemplateFolder(path("tpl/"));
  form->show();
  // The form opens on page 0, so only rows for page 1 have to move the tree selection.
  if (c.page == 1) form->TreeView1->setCurrentItem(form->TreeView1->topLevelItem(1));
  EXPECT_EQ(form->PageIndex(), c.page);
  if (c.clearSelection) form->ProjectView->clearSelection();
  // setUrls() fills the list directly, which lets a row hold an entry such as "bad url" without
  // passing through the Add button.
  form->UrlList->setUrls(c.urls);
  if (c.clearFile) form->DocumentNameEdt->clear();
  else form->DocumentNameEdt->setText(downFile("x.mrv"));
  form->OkBtn->click();
  // All errors come in a single message box; a second box would fail here and stop the test before
  // messages[0] is read.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, c.text);
  EXPECT_EQ(messages[0].comment, c.header);
  EXPECT_EQ(messages[0].type, mv::mtError);
  EXPECT_EQ(messages[0].buttons, mv::mbOk);
  // After an error the dialog stays open, and its result is still 0, so it was not accepted.
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->result(), 0);
}

// The two headers differ only in the blank at the end. The comparison is exact, so the page 0 rows
// need this one and the page 1 rows the next.
const std::string kH0 = "Please correct the following errors";
const std::string kH1 = "Please correct the following errors ";

// Numbers count the errors found, not the checks made: in StandardInvalidUrlAndFile the type is
// fine, so the URL error is 1 and the file error 2. The line ends are part of the expected text:
// on page 0 the type and URL errors end in "\n\r" and the file error in "\r\n", while on page 1
// each error ends in "\r\n". StandardTypeOnly shows that the ending follows an error even when it
// is the last one.
INSTANTIATE_TEST_SUITE_P(
    Table, NewProjectErrors,
    ::testing::Values(
        ErrorCase{"StandardAllThree", 0, true, {}, true,
                  "1" + kTypeMsg + "\n\r2" + kUrlMsg0 + "\n\r3" + kFileMsg + "\r\n", kH0},
        ErrorCase{"StandardTypeOnly", 0, true, {"http://www.example.com/"}, false, "1" + kTypeMsg + "\n\r", kH0},
        ErrorCase{"StandardInvalidUrlAndFile", 0, false, {"http://www.example.com/", "bad url"}, true,
                  "1" + kUrlMsg0 + "\n\r2" + kFileMsg + "\r\n", kH0},
        ErrorCase{"TemplatesAllThree", 1, false, {}, true,
                  "1" + kTplMsg + "\r\n2" + kUrlMsg1 + "\r\n3" + kFileMsg + "\r\n", kH1},
        ErrorCase{"TemplatesFileOnly", 1, false, {"http://www.example.com/"}, true,
                  "1" + kTplMsg + "\r\n2" + kFileMsg + "\r\n", kH1}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST_F(NewProjectTest, OkRightAwayKeepsBlankProjectAndTakesPendingUrlAndTitle) {
  form->show();
  EXPECT_EQ(form->PrjTypeLbl->text(), "Project type : Blank Project");
  EXPECT_EQ(form->PrjTypeLbl->textFormat(), Qt::PlainText);
  EXPECT_EQ(form->ProjectNameEdt->text(), "Untitled");
  // typing in the title stops the title from following the URL ...
  QFocusEvent in(QEvent::FocusIn);
  // Entering the field is enough to switch AutoProjectName off; no key has to be pressed.
  QApplication::sendEvent(form->ProjectNameEdt, &in);
  EXPECT_FALSE(form->Naming->AutoProjectName);
  form->UrlEdt->setText("http://example.com/start.html");  // pending, not added
  // OK has to take over the URL still waiting in the edit field, otherwise the list would be empty
  // and an error would come up.
  form->OkBtn->click();
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(form->StartUrls(), QStringList({"http://www.example.com/start.html"}));  // normal form
  // ... but "Untitled" still becomes the bare host on OK
  EXPECT_EQ(form->ProjectTitle(), "www.example.com");
  EXPECT_EQ(form->SelectedCaption(), "Blank Project");
  EXPECT_EQ(form->FileName(), downFile("www.example.com.mrv"));
  EXPECT_TRUE(form->BuildIgnoredLinks());
  EXPECT_TRUE(form->BuildEmailsList());
}

TEST_F(NewProjectTest, SchemelessHostIsNotAddedAndOkReportsTheUrl) {
  form->show();
  form->UrlEdt->setText("www.example.com");
  form->OkBtn->click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "1" + kUrlMsg0 + "\n\r2" + kFileMsg + "\r\n");
  EXPECT_EQ(form->UrlList->count(), 0);
}

TEST_F(NewProjectTest, FileNameIsFirstFreeOfHostThenNumberedApart) {
  form->show();
  addUrl("http://example.com/");
  EXPECT_EQ(form->FileName(), downFile("www.example.com.mrv"));
  EXPECT_EQ(form->ProjectTitle(), "www.example.com");
  // The suggestion looks at the disk, so creating the file makes the first name taken.
  touch(path("down/www.example.com.mrv"));
  // The row is selected first because Change is meant to replace that entry.
  form->UrlList->item(0)->setSelected(true);
  form->UrlEdt->setText("http://example.com/");
  form->ChangeBtn->click();  // same URL: the suggestion runs again
  EXPECT_EQ(form->FileName(), downFile("www.example.com (2).mrv"));
  touch(path("down/www.example.com (2).mrv"));
  addUrl("http://www.other.example.org/");  // only the first URL counts
  EXPECT_EQ(form->FileName(), downFile("www.example.com (3).mrv"));
  // A host ending in a digit keeps its number apart.
  form->UrlList->clear();
  addUrl("http://127.0.0.1/");
  touch(path("down/127.0.0.1.mrv"));
  form->UrlList->item(0)->setSelected(true);
  form->UrlEdt->setText("http://127.0.0.1/");
  form->ChangeBtn->click();
  EXPECT_EQ(form->FileName(), downFile("127.0.0.1 (2).mrv"));
}

// A suggested file keeps to the names FAT, exFAT and SMB shares take: the
// port's colon among them. The title keeps the host as typed.
TEST_F(NewProjectTest, SuggestedFilesHoldNoCharacterThatSharedDisksRefuse) {
  const struct {
    const char* url;
    const char* file;
    const char* title;
  } cases[] = {
      {"http://127.0.0.1:18052/", "127.0.0.1_18052.mrv", "127.0.0.1:18052"},
      {"http://www.example.com:8080/a.html", "www.example.com_8080.mrv", "www.example.com:8080"},
      {"http://example.com/", "www.example.com.mrv", "www.example.com"},
  };
  form->show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Suggestions follow the first URL of the list, so the list is emptied to make this row's URL
    // the first one.
    form->UrlList->clear();
    addUrl(c.url);
    EXPECT_EQ(form->FileName(), downFile(c.file));
    EXPECT_EQ(form->ProjectTitle(), c.title);
  }
  touch(path("down/127.0.0.1_18052.mrv"));
  form->UrlList->clear();
  addUrl("http://127.0.0.1:18052/");
  EXPECT_EQ(form->FileName(), downFile("127.0.0.1_18052 (2).mrv"));

  // Each refused character, the tab included, turns into one underscore, so "a/b\c" gives "a_b_c".
  // Dots and blanks at the end are dropped rather than replaced.
  const struct {
    const char* in;
    const char* out;
  } names[] = {{"a:b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h"}, {"a/b\\c", "a_b_c"}, {"tab\there", "tab_here"},
               {"ends with dots..", "ends with dots"}, {"ends with blank ", "ends with blank"}, {"plain", "plain"}};
  for (const auto& n : names) EXPECT_EQ(mv::dlg::portableFileName(n.in), n.out) << n.in;
  // Only the last part of a path is changed: the folder "a:b" keeps its colon while the file name
  // loses its own.
  EXPECT_EQ(mv::dlg::withPortableFileName("/a:b/127.0.0.1:18052 (2).zip"), "/a:b/127.0.0.1_18052 (2).zip");
  // With a slash at the end, the last folder name counts as the last part, and the slash is kept.
  EXPECT_EQ(mv::dlg::withPortableFileName("/down/127.0.0.1:18052/"), "/down/127.0.0.1_18052/");
}

TEST_F(NewProjectTest, EmptyDownloadFolderFallsBackToDocuments) {
  options->Directories->SetDownDirectory("");
  form->show();
  addUrl("http://www.example.com/");
  EXPECT_EQ(form->FileName(), QString::fromStdString(path("documents/www.example.com.mrv")));
}

TEST_F(NewProjectTest, HostileHostsNeverLeaveTheFolder) {
  const std::string folder = path("down");
  // The hosts cover plain and percent-encoded dots and slashes, backslashes, and control
  // characters both encoded and raw.
  const char* urls[] = {"http://../",          "http://..../x",        "http://%2e%2e/",
                        "http://a%2f..%2f..%2fetc/", "http://a\\..\\..\\b.example/", "http://www.ex%01ample.com/",
                        "http://ex\x01" "ample.com/", "http://../../etc/passwd", "http://.example./"};
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    // A host that leaves no usable name may give no suggestion at all. The loop accepts that, and
    // checks the place and ending of those that do give one.
    const auto file = mv::dlg::suggestProjectFile(folder, url);
    if (file) {
      // Comparing the parent folder for equality rules out a file above the download folder as
      // well as one in a subfolder of it.
      EXPECT_EQ(QFileInfo(QString::fromStdString(*file)).absolutePath(), QString::fromStdString(folder));
      EXPECT_TRUE(file->ends_with(".mrv"));
    }
  }
  // Here the empty result is required: a host of only dots leaves no name, and without a name
  // there is no file to suggest.
  EXPECT_EQ(mv::dlg::suggestedHost("http://../"), "");
  EXPECT_FALSE(mv::dlg::suggestProjectFile(folder, "http://../").has_value());
}

TEST_F(NewProjectTest, CancelledFileDialogLeavesTheDownloadFolder) {
  form->show();
  // This folder does not exist. The check further down makes sure that opening the file dialog on
  // such a path does not create it.
  form->DocumentNameEdt->setText(QString::fromStdString(path("typed/deeper/site.mrv")));
  form->Naming->AutoFileName = false;
  // An empty name is the queued reply that stands for a cancelled file dialog.
  files.push_back(QString());
  form->DocumentBrowseAct->trigger();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].title, "Save website to");
  EXPECT_EQ(requests[0].filter, "Mirravane document|*.mrv");
  EXPECT_EQ(requests[0].defaultSuffix, "mrv");
  EXPECT_TRUE(requests[0].save);
  EXPECT_TRUE(form->Naming->AutoFileName);  // cancelling sets it again
  EXPECT_EQ(options->Directories->DownDirectory(), path("down"));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path("typed"))));
  form->CancelBtn->click();
  EXPECT_EQ(options->Directories->DownDirectory(), path("down"));
}

TEST_F(NewProjectTest, ConfirmedFileMovesTheDownloadFolderOnlyOnOk) {
  QDir().mkpath(QString::fromStdString(path("chosen")));
  form->show();
  // The queued reply is the file the dialog returns as chosen.
  files.push_back(QString::fromStdString(path("chosen/mine.mrv")));
  form->DocumentBrowseAct->trigger();
  // A confirmed file switches the suggestion off, which is why the URL added below does not change
  // the name.
  EXPECT_FALSE(form->Naming->AutoFileName);
  EXPECT_EQ(form->FileName(), QString::fromStdString(path("chosen/mine.mrv")));
  // The choice is held in the form until OK; the options still have the old folder, and Cancel
  // leaves it so.
  EXPECT_EQ(options->Directories->DownDirectory(), path("down"));
  addUrl("http://www.example.com/");
  EXPECT_EQ(form->FileName(), QString::fromStdString(path("chosen/mine.mrv")));  // no longer suggested
  form->CancelBtn->click();
  EXPECT_EQ(options->Directories->DownDirectory(), path("down"));

  // A second form works on the same options, now closed with OK, to show that the chosen file's
  // folder becomes the download folder.
  TNewProjectForm again;
  again.setOptions(options.get());
  again.show();
  files.push_back(QString::fromStdString(path("chosen/mine.mrv")));
  again.DocumentBrowseAct->trigger();
  // OK needs a valid URL to accept, so one is left pending here.
  again.UrlEdt->setText("http://www.example.com/");
  again.OkBtn->click();
  EXPECT_EQ(again.result(), QDialog::Accepted);
  EXPECT_EQ(options->Directories->DownDirectory(), path("chosen"));
}

TEST_F(NewProjectTest, DeletingATemplateTakesItsFile) {
  QDir().mkpath(QString::fromStdString(path("tpl")));
  // Both files exist before the folder is set and the form is shown, so the view has two rows to
  // list.
  touch(path("tpl/a.template"));
  touch(path("tpl/b.template"));
  templates.SetTemplateFolder(path("tpl/"));
  form->show();
  form->TreeView1->setCurrentItem(form->TreeView1->topLevelItem(1));
  ASSERT_EQ(form->TemplatesView->count(), 2);
  EXPECT_EQ(form->TemplateNameEdt->text(), "none");
  form->TemplatesView->item(0)->setSelected(true);
  // The name field follows the selection in the view, and reads "none" while no template is
  // selected.
  EXPECT_EQ(form->TemplateNameEdt->text(), "a.template");
  // The first click is answered with No and must leave both rows in place.
  answers.push_back(mv::mrNo);
  form->DeleteBtn->click();
  EXPECT_EQ(form->TemplatesView->count(), 2);
  form->TemplatesView->item(0)->setSelected(true);
  // Yes removes the template everywhere: its row, its file on disk and its entry in the template
  // list are each checked below.
  answers.push_back(mv::mrYes);
  form->DeleteBtn->click();
  // Each click asks once, so the question for the second click is messages[1].
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].text, "Do you want to delete a.template ?");
  EXPECT_EQ(messages[1].comment, "Delete cofirmation");
  EXPECT_EQ(messages[1].type, mv::mtConfirmation);
  EXPECT_EQ(messages[1].buttons, mv::mbYes | mv::mbNo);
  ASSERT_EQ(form->TemplatesView->count(), 1);
  EXPECT_EQ(form->TemplatesView->item(0)->text(), "b.template");
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path("tpl/a.template"))));
  EXPECT_EQ(templates.Count(), 1);

  // a template project: page 1 with its own comment
  form->TemplatesView->item(0)->setSelected(true);
  addUrl("http://www.example.com/");
  form->OkBtn->click();
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(form->PageIndex(), 1);
  EXPECT_EQ(form->SelectedCaption(), "b.template");
}

TEST_F(NewProjectTest, ATypedFileNameStaysWhenUrlsAreAdded) {
  form->show();
  addUrl("http://example.com/");
  EXPECT_EQ(form->FileName(), downFile("www.example.com.mrv"));
  // Typed: kept through the next URLs and changes.
  form->DocumentNameEdt->clear();
  // The whole path arrives as the text of one key event, which is enough for the form to count the
  // name as typed.
  type(form->DocumentNameEdt, Qt::Key_unknown, "/data/mine.mrv");
  addUrl("http://other.example.org/");
  // Emptying the list makes the third host the first URL. The title follows it while the typed
  // file name stays.
  form->UrlList->clear();
  addUrl("http://third.example.net/");
  EXPECT_EQ(form->FileName(), "/data/mine.mrv");
  EXPECT_EQ(form->ProjectTitle(), "third.example.net");  // the title was not typed
  // Emptied by the user: suggested again.
  form->DocumentNameEdt->selectAll();
  // Backspace over the selected text empties the field as a user's edit, which turns the
  // suggestion back on; clear() would be a change by the program.
  type(form->DocumentNameEdt, Qt::Key_Backspace);
  ASSERT_TRUE(form->DocumentNameEdt->text().isEmpty());
  addUrl("http://fourth.example.net/");
  // The fourth URL triggers the suggestion, but the third is still first in the list and gives the
  // name.
  EXPECT_EQ(form->FileName(), downFile("third.example.net.mrv"));
}

TEST_F(NewProjectTest, MoreAndLessAndTheFollowUpQuestion) {
  form->show();
  const int h = form->height();
  form->MoreBtn->click();
  // More and Less swap places, and the 30 pixels the first one adds must be taken back in full by
  // the second.
  EXPECT_EQ(form->height(), h + 30);
  EXPECT_TRUE(form->MoreBtn->isHidden());
  EXPECT_FALSE(form->LessBtn->isHidden());
  form->LessBtn->click();
  EXPECT_EQ(form->height(), h);
  EXPECT_FALSE(form->MoreBtn->isHidden());

  // In this mode the tree is hidden, so the form is fixed to the templates page and the given text
  // replaces the header's comment.
  form->showTemplatesOnly("Create a project from a template");
  EXPECT_EQ(form->PageIndex(), 1);
  EXPECT_TRUE(form->TreeView1->isHidden());
  EXPECT_EQ(form->Header->comment(), "Create a project from a template");

  TNewProjectActForm act;
  EXPECT_EQ(act.Header->title(), "What do you want to do next?");
  EXPECT_TRUE(act.PropertiesChk->isChecked());
  EXPECT_FALSE(act.DownloadChk->isChecked());
  act.show();
  act.OkBtn->click();
  EXPECT_EQ(act.result(), QDialog::Accepted);
}

TEST_F(NewProjectTest, HelpButtonsAndWhatsThisReachTheShell) {
  QString topic;
  // The handlers capture local variables by reference, so both are replaced with empty ones before
  // the test ends. A handler left in place would write to variables that no longer exist.
  mv::dlg::setHelpTopicHandler([&](const QString& t) { topic = t; });
  int32_t ctx = 0;
  mv::setHelpContextHandler([&](int32_t c) { ctx = c; });
  form->HelpBtn->click();
  EXPECT_EQ(topic, "HowToCreateNewProject1.html");
  QHelpEvent what(QEvent::WhatsThis, QPoint(1, 1), QPoint(1, 1));
  QApplication::sendEvent(form->DocumentNameEdt, &what);
  EXPECT_EQ(ctx, 302);
  mv::dlg::setHelpTopicHandler({});
  mv::setHelpContextHandler({});
}

// All fields show without scrolling on the screens of the table, and the
// project kinds show whole in their list.
struct NewProjectScreen {
  int width, height, scale;
};

class NewProjectScreenTest : public NewProjectTest, public ::testing::WithParamInterface<NewProjectScreen> {
protected:
  void SetUp() override {
    // The screen has to be in place before the base creates the form, because the form's size and
    // position depend on it. TearDown() goes the opposite way, so the form is gone before the
    // screen.
    screen_.emplace(GetParam().width, GetParam().height, GetParam().scale);
    NewProjectTest::SetUp();
  }
  void TearDown() override {
    NewProjectTest::TearDown();
    screen_.reset();
  }
  // Being optional, it can be built in SetUp() from the test's parameter and destroyed at a chosen
  // point of TearDown().
  std::optional<mv::test::ScreenEnvironment> screen_;
};

TEST_P(NewProjectScreenTest, EveryFieldShowsWithoutScrolling) {
  form->show();
  // Lets pending layout and resize events run, so the geometry read below is the final one.
  QApplication::processEvents();
  const QRect area = form->screen()->availableGeometry();
  EXPECT_TRUE(area.contains(form->geometry()));
  auto* scroll = form->findChild<QScrollArea*>("BodyScroll");
  // Stops the test on a null pointer, since the lines below use the scroll area.
  ASSERT_NE(scroll, nullptr);
  EXPECT_FALSE(scroll->verticalScrollBar()->isVisible()) << form->width() << "x" << form->height();
  EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
  const QRect viewport = scroll->viewport()->rect();
  for (QWidget* w : std::initializer_list<QWidget*>{form->TreeView1, form->ProjectView, form->ProjectNameEdt,
                                                   form->UrlEdt, form->UrlList, form->DocumentNameEdt,
                                                   form->BuildIgnoredLinksChk, form->BuildEmailsListChk}) {
    SCOPED_TRACE(w->objectName().toStdString());
    // The fields are nested at different depths, so each one's corner is mapped to the viewport's
    // coordinates before the whole rectangle is compared.
    EXPECT_TRUE(viewport.contains(QRect(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size())));
    // A layout short of room could avoid scrolling by squeezing the fields; this check makes that
    // fail too.
    EXPECT_GE(w->height(), w->minimumSizeHint().height());
  }
  // The project kinds are not cut.
  for (int i = 0; i < form->TreeView1->topLevelItemCount(); ++i) {
    const QModelIndex index = form->TreeView1->model()->index(i, 0);
    const QRect item = form->TreeView1->visualRect(index);
    SCOPED_TRACE(index.data().toString().toStdString());
    // The width the row really gets is compared with the width its delegate asks for; a smaller
    // one would cut the caption.
    EXPECT_GE(item.width(), form->TreeView1->itemDelegate()->sizeHint(QStyleOptionViewItem(), index).width());
    EXPECT_LE(item.right(), form->TreeView1->viewport()->width());
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, NewProjectScreenTest,
                         ::testing::Values(NewProjectScreen{1400, 900, 1}, NewProjectScreen{1400, 900, 2},
                                           NewProjectScreen{1920, 1080, 1}, NewProjectScreen{1920, 1080, 2}),
                         [](const ::testing::TestParamInfo<NewProjectScreen>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, giving for example "1400x900_scale2".
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
                                  "_scale" + std::to_string(info.param.scale);
                         });

}  // namespace
