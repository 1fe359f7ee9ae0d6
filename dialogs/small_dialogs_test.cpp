/*
 * Drives the rename, password, auto-save and recently visited dialogs through their public widgets
 * and checks what an opener would read back afterwards. Text goes in as key events or through the
 * clipboard, and buttons are clicked in code. Where a test needs the modal result, it first hands
 * whenShown a callback and then calls exec(), because exec() returns only once the dialog is
 * closed. The tests of the visited pages build snapshots in memory, load them into the tree and
 * compare the returned addresses, including their order.
 */
#include "dialogs/small_dialogs.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QKeyEvent>

#include "dialogs/dialogs_test_support.h"
#include "document/visited_urls.h"
#include "engine/nimb_download.h"

namespace {

using namespace mv;

using mv::test::DialogTest;

// Each character as a key press on the edit, as typing sends it.
void typeText(QWidget* edit, const QString& text) {
  // sendEvent delivers each press before it returns, so the edit has handled one character before
  // the next arrives. Key code 0 leaves the event's text as the only input.
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(edit, &press);
  }
}

// Goes through the real clipboard, so the edit receives the whole text as one insertion, unlike
// typeText, which offers it character by character.
void paste(QLineEdit* edit, const QString& text) {
  QGuiApplication::clipboard()->setText(text);
  edit->paste();
}

using RenameTest = DialogTest;

// NewName() gives the text untrimmed: three blanks come back as three blanks although OK stays
// disabled. Typing "a" after them makes the text "   a", and that one visible character is enough
// to enable OK.
TEST_F(RenameTest, OkFollowsTheTrimmedName) {
  TRenameProjectForm f;
  EXPECT_EQ(f.Header->title(), "Rename project");
  EXPECT_TRUE(f.PathEdt->isReadOnly());
  EXPECT_TRUE(f.OldNameEdt->isReadOnly());
  EXPECT_FALSE(f.OkBtn->isEnabled());
  typeText(f.NewNameEdt, "   ");
  EXPECT_EQ(f.NewName(), "   ");
  EXPECT_FALSE(f.OkBtn->isEnabled());
  typeText(f.NewNameEdt, "a");
  EXPECT_TRUE(f.OkBtn->isEnabled());
  f.NewNameEdt->clear();
  EXPECT_FALSE(f.OkBtn->isEnabled());
}

// Typing and pasting are refused differently. A typed text is filtered by character, so permitted
// letters may remain and only the absence of separators and dots is checked. A pasted text is
// taken or dropped as a whole, so "a/b" must leave the edit empty.
TEST_F(RenameTest, PathCharactersNeverReachTheName) {
  for (const QString bad : {"../x", "a/b", "a\\b", "a.b"}) {
    SCOPED_TRACE(bad.toStdString());
    TRenameProjectForm f;
    typeText(f.NewNameEdt, bad);
    EXPECT_FALSE(f.NewName().contains('/') || f.NewName().contains('.') || f.NewName().contains('\\'))
        << f.NewName().toStdString();
    // Leftover typed letters would otherwise still be there after the paste and hide whether it
    // was refused.
    f.NewNameEdt->clear();
    paste(f.NewNameEdt, bad);
    EXPECT_EQ(f.NewName(), "");
    EXPECT_FALSE(f.OkBtn->isEnabled());
  }
  TRenameProjectForm f;
  paste(f.NewNameEdt, "My Site 2");
  EXPECT_EQ(f.NewName(), "My Site 2");
  EXPECT_TRUE(f.OkBtn->isEnabled());
}

TEST_F(RenameTest, OkAndCancelAnswer) {
  TRenameProjectForm f;
  whenShown<TRenameProjectForm>([](TRenameProjectForm* d) {
    typeText(d->NewNameEdt, "New");
    d->OkBtn->click();
  });
  EXPECT_EQ(f.exec(), mrOk);
  // Closing the dialog does not destroy it: the form lives on the stack, so its edit can still be
  // read after exec().
  EXPECT_EQ(f.NewName(), "New");
  TRenameProjectForm g;
  whenShown<TRenameProjectForm>([](TRenameProjectForm* d) { d->CancelBtn->click(); });
  EXPECT_EQ(g.exec(), mrCancel);
}

using PasswordTest = DialogTest;

TEST_F(PasswordTest, TheBoxSwitchesTheMaskedEdit) {
  TSetPasswordForm f;
  EXPECT_EQ(f.PassEdt->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(f.PassEdt->isEnabled());
  f.PassChk->click();
  EXPECT_TRUE(f.PassEdt->isEnabled());
  f.PassChk->click();
  EXPECT_FALSE(f.PassEdt->isEnabled());
}

TEST_F(PasswordTest, PasswordOnlyWhenTickedAndTyped) {
  TSetPasswordForm f;
  f.setPassword("secret");
  EXPECT_TRUE(f.PassChk->isChecked());
  EXPECT_TRUE(f.PassEdt->isEnabled());
  EXPECT_EQ(f.Password(), "secret");
  // The edit keeps "secret" when the box is cleared; Password() looks at the box first and returns
  // an empty text.
  f.PassChk->click();
  EXPECT_EQ(f.Password(), "");  // unticked: no password
  TSetPasswordForm g;
  g.setPassword("");
  EXPECT_FALSE(g.PassChk->isChecked());
  // OK accepts a ticked box with an empty edit, and the opener then reads the same empty password
  // as from an unticked box.
  whenShown<TSetPasswordForm>([](TSetPasswordForm* d) {
    d->PassChk->click();  // ticked, edit left empty
    d->OkBtn->click();
  });
  EXPECT_EQ(g.exec(), mrOk);
  EXPECT_EQ(g.Password(), "");
}

using AutoSaveTest = DialogTest;

TEST_F(AutoSaveTest, CountsDownThenAnswersYes) {
  TAutoSaveDialog f;
  // Thirty ticks of 1 ms replace the thirty seconds a user would see.
  f.setTickInterval(1);
  QStringList captions;
  // Connected after the dialog's constructor has run, so each caption is read once the dialog has
  // handled that tick: the first is 29, not 30. The tick that reaches 0 also ends the dialog, yet
  // its signal still arrives here, which gives the thirty captions from 29 down to 0.
  QObject::connect(f.Timer, &QTimer::timeout, [&] { captions << f.YesBtn->text(); });
  QDeadlineTimer deadline(5000);
  QTimer guard;
  // If the countdown never finished, exec() would block the whole run. After five seconds this
  // closes the dialog with mrCancel, and the comparison with mrYes reports the failure.
  QObject::connect(&guard, &QTimer::timeout, [&] {
    if (deadline.hasExpired()) f.done(mrCancel);
  });
  guard.start(50);
  EXPECT_EQ(f.YesBtn->text(), "&Yes (30s)");
  EXPECT_EQ(f.exec(), mrYes);
  ASSERT_EQ(captions.size(), 30);
  EXPECT_EQ(captions.first(), "&Yes (29s)");
  EXPECT_EQ(captions.last(), "&Yes (0s)");
  EXPECT_FALSE(f.Timer->isActive());
}

TEST_F(AutoSaveTest, NoAnswersNoAndCallerTextsShowAsWritten) {
  TAutoSaveDialog f;
  f.setProjectName("<b>Site</b>");
  f.setProjectUrls({"http://a.com/", "http://b.com/<i>"});
  f.setDocumentName("/tmp/<u>x</u>.mrv");
  EXPECT_EQ(f.ProjectNameLbl->textFormat(), Qt::PlainText);
  EXPECT_EQ(f.ProjectNameLbl->text(), "<b>Site</b>");
  EXPECT_EQ(f.DocumentNameLbl->textFormat(), Qt::PlainText);
  EXPECT_EQ(f.ProjectUrlMemo->toPlainText(), "http://a.com/\nhttp://b.com/<i>");
  EXPECT_TRUE(f.ProjectUrlMemo->isReadOnly());
  EXPECT_EQ(f.InfoLbl->textFormat(), Qt::RichText);
  EXPECT_TRUE(f.ShowConfirmationChk->isChecked());
  EXPECT_FALSE(f.DisableAutosaveChk->isChecked());
  QString topic;
  mv::dlg::setHelpTopicHandler([&](const QString& t) { topic = t; });
  f.HelpBtn->click();
  // The handler refers to the local topic, so it is removed before that string goes out of scope.
  mv::dlg::setHelpTopicHandler({});
  EXPECT_EQ(topic, "PropertiesProjectSavesecurity.html");
  whenShown<TAutoSaveDialog>([](TAutoSaveDialog* d) { d->NoBtn->click(); });
  EXPECT_EQ(f.exec(), mrNo);
  EXPECT_EQ(f.YesBtn->text(), "&Yes (30s)");  // answered before the first tick
}

}  // namespace

namespace {

// Builds page snapshots and flattens tree nodes and result lists into string vectors, which keep
// their order and print readably when a comparison fails.
class RecentVisitedTest : public mv::test::DialogTest {
protected:
  static TPageSnapshot pageAt(const std::string& url, const std::string& title,
                              std::vector<std::optional<std::string>> links) {
    TPageSnapshot p;
    p.Location = url;
    p.Title = title;
    p.Collections[0] = std::move(links);
    return p;
  }
  std::vector<std::string> children(const QTreeWidgetItem* item) {
    std::vector<std::string> out;
    for (int i = 0; i < item->childCount(); ++i) out.push_back(item->child(i)->text(0).toStdString());
    return out;
  }
  static std::vector<std::string> values(const TCheckStrings& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(list.Items(i)->Value);
    return out;
  }
};

TEST_F(RecentVisitedTest, FilesAreGroupedByKindAndEachAddressIsReturnedOnce) {
  TNimbDownload download;  // the default filters of a new project
  TVisitedURLS pages;
  pages.Add(pageAt("http://www.site.test/a.html", "A",
                   {"z.html", "pic.gif", "song.mp3", "folder/", "shared.css", "http://www.site.test/b.zip"}),
            {});
  pages.Add(pageAt("http://www.site.test/b.html", "B", {"shared.css"}), {});
  TRecentVisitedForm form;
  // Set before loading, since the filters of this project decide the groups while the tree is
  // filled.
  form.Download = &download;
  form.LoadVisitedPages(pages);

  ASSERT_EQ(form.ElemTree->topLevelItemCount(), 2);
  QTreeWidgetItem* a = form.ElemTree->topLevelItem(0);
  EXPECT_EQ(a->text(0), "A (http://www.site.test/a.html)");
  // Archives and sounds are not downloaded by default: "Others"; a folder is "Text".
  EXPECT_EQ(children(a), (std::vector<std::string>{"Images", "Text", "Others"}));
  EXPECT_EQ(children(a->child(1)),
            (std::vector<std::string>{"http://www.site.test/folder/", "http://www.site.test/shared.css",
                                      "http://www.site.test/z.html"}));
  EXPECT_EQ(children(a->child(2)),
            (std::vector<std::string>{"http://www.site.test/b.zip", "http://www.site.test/song.mp3"}));

  // All ticked: each page, then its files; the shared sheet once.
  EXPECT_EQ(values(*form.GetCheckedUrls()),
            (std::vector<std::string>{"http://www.site.test/a.html", "http://www.site.test/pic.gif",
                                      "http://www.site.test/folder/", "http://www.site.test/shared.css",
                                      "http://www.site.test/z.html", "http://www.site.test/b.zip",
                                      "http://www.site.test/song.mp3", "http://www.site.test/b.html"}));

  // A partly ticked page gives its ticked files only; an unticked page nothing.
  a->child(2)->setCheckState(0, Qt::Unchecked);
  // With Others already cleared, b.zip and song.mp3 are gone; this also removes folder/. The page
  // is now partly ticked, so its own address is left out as well.
  a->child(1)->child(0)->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(a->checkState(0), Qt::PartiallyChecked);
  form.ElemTree->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(values(*form.GetCheckedUrls()),
            (std::vector<std::string>{"http://www.site.test/pic.gif", "http://www.site.test/shared.css",
                                      "http://www.site.test/z.html"}));

  form.CheckAllBtn->click();
  // The two pages hold 1 + 6 and 1 + 1 addresses, nine in all; shared.css occurs under both and
  // counts once, which leaves eight.
  EXPECT_EQ(form.GetCheckedUrls()->Count(), 8);
  form.UncheckAllBtn->click();
  EXPECT_EQ(form.GetCheckedUrls()->Count(), 0);
}

TEST_F(RecentVisitedTest, TitlesAreShownAsTheyAre) {
  TVisitedURLS pages;
  pages.Add(pageAt("http://www.site.test/", "<b>bold</b> & co", {}), {});
  TRecentVisitedForm form;
  form.LoadVisitedPages(pages);
  EXPECT_EQ(form.ElemTree->topLevelItem(0)->text(0), "<b>bold</b> & co (http://www.site.test/)");
  EXPECT_EQ(form.ClearHistoryChk->text(), "Clear this project's navigation history ");
  EXPECT_EQ(form.Header->title(), "Recent visited webpages");
}

}  // namespace
