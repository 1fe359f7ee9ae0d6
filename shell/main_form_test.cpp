/*
 * Drives a real main window through its actions and checks what the user would meet: tabs,
 * captions, questions, saved files, the tray and the dialogs. Most tests build the window with
 * make() and then steer it through state shared with the fixture. Message boxes take their replies
 * from `answers` and leave their text in `shown`, other dialogs go to `script`, and the tray,
 * dial-up and file layers are fakes that a test can query or make fail. That state has to be set
 * before the action is triggered, because the dialog is answered inside the trigger. A test that
 * leaves a changed project open clears its changed mark at the end, so that no save question is
 * left to ask.
 */
#include "shell/main_form.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QToolBar>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>

#include "dialogs/auth_form.h"
#include "dialogs/integration_forms.h"
#include "dialogs/small_dialogs.h"
#include "dialogs/update_on_download.h"
#include "document/change_check.h"
#include "document/nimb_document.h"
#include "engine/crawl_test_fakes.h"
#include "engine/fetch_test_servers.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/exception.h"
#include "foundation/message_dlg.h"
#include "foundation/ui/busy_form.h"
#include "foundation/ui/message_box_escape_test_support.h"
#include "foundation/ui/message_dlg_form.h"
#include "foundation/temp_folder_test_support.h"
#include "foundation/ui/ui_test_support.h"
#include "options/confirmations.h"
#include "options/disconnect_and_close.h"
#include "options/file_association.h"
#include "options/integration.h"
#include "options/troubleshooter.h"
#include "options/internet_dial.h"
#include "platform/dial_up_backend_fake.h"
#include "platform/file_layer_fake.h"
#include "platform/registry_store.h"
#include "platform/test_support.h"
#include "shell/help_window.h"
#include "shell/main_form_test_support.h"
#include "shell/shell_test_support.h"
#include "shell/tips_form.h"
#include "shell/tray_icon.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using mv::test::FakeTray;
using mv::test::MainFormTest;

// Walks the count of open projects through 0, 1, 2, 1 and 0 and checks the same parts of the
// window at the stops. The welcome panel and the page control take turns: the panel shows at 0,
// the pages from 1 on, and the tab strip itself needs 2.
TEST_F(MainFormTest, TabsCaptionsAndTheAllProjectActionsFollowTheOpenProjects) {
  TMainForm* m = make();
  TMainActions& a = m->Actions();
  EXPECT_EQ(caption(), "Corbelwright Mirravane");
  EXPECT_TRUE(m->WelcomePanel->isVisible());
  EXPECT_FALSE(m->DocsPageControl->isVisible());
  EXPECT_EQ(m->DocsPageControl->tabPosition(), QTabWidget::South);
  EXPECT_FALSE(a.FileSave->isEnabled());

  TWWWDocForm* one = m->NewBlankProject();
  one->NimbDownload().Settings().General.SetProjectName("Shop & Co");
  m->DocsPageControlChange();
  EXPECT_EQ(caption(), "Shop & Co - Corbelwright Mirravane");
  EXPECT_EQ(tray->tip, caption());
  EXPECT_FALSE(m->DocsPageControl->tabBar()->isVisible());
  EXPECT_TRUE(m->DocsPageControl->isVisible());
  EXPECT_FALSE(m->WelcomePanel->isVisible());
  EXPECT_TRUE(a.FileSave->isEnabled());
  EXPECT_EQ(a.StatusInfo()->text(), "Status : Ready");
  // The all-project actions need two projects: they are off here with one, on after the second is
  // made, and off again once the first is closed.
  EXPECT_FALSE(a.DownloadStartAll->isEnabled());
  // Qt reads a single "&" in a tab's text as the mark of a shortcut letter, so the tab needs it
  // doubled to show one. The caption and the tray tip take the name as it is.
  EXPECT_EQ(m->DocsPageControl->tabText(0), "Shop && Co");

  TWWWDocForm* two = m->NewBlankProject();
  two->NimbDownload().Settings().General.SetProjectName("Second");
  m->DocsPageControlChange();
  EXPECT_TRUE(m->DocsPageControl->tabBar()->isVisible());
  EXPECT_TRUE(a.DownloadStartAll->isEnabled());
  EXPECT_TRUE(a.DownloadPauseAll->isEnabled());
  EXPECT_EQ(m->Documents().ActiveDoc(), two);
  EXPECT_EQ(caption(), "Second - Corbelwright Mirravane");
  // Only the active project holds the actions.
  one->Options().SetStatusText("Status : Downloading...");
  EXPECT_EQ(a.StatusInfo()->text(), "Status : Ready");
  // The text set on the first project while it was inactive was kept by that project, and appears
  // as soon as its tab becomes the active one.
  m->DocsPageControl->setCurrentIndex(0);
  EXPECT_EQ(m->Documents().ActiveDoc(), one);
  EXPECT_EQ(a.StatusInfo()->text(), "Status : Downloading...");

  // Lets pending layout and paint events run first, so that the grab shows the window in its
  // settled state. The picture is written to the working directory.
  QApplication::processEvents();
  const QImage shot = m->grab().toImage();
  EXPECT_FALSE(shot.isNull());
  shot.save("main_form.png");

  // The first project is the active one here, so closing it must hand the active place to the
  // second instead of leaving none.
  a.FileClose->trigger();
  EXPECT_EQ(m->Documents().Count(), 1);
  EXPECT_FALSE(a.DownloadStartAll->isEnabled());
  EXPECT_FALSE(m->DocsPageControl->tabBar()->isVisible());
  EXPECT_EQ(m->Documents().ActiveDoc(), two);
  a.FileClose->trigger();
  EXPECT_EQ(m->Documents().Count(), 0);
  EXPECT_EQ(caption(), "Corbelwright Mirravane");
  EXPECT_EQ(tray->tip, "Corbelwright Mirravane");
  EXPECT_TRUE(m->WelcomePanel->isVisible());
  EXPECT_FALSE(a.FileSave->isEnabled());
  EXPECT_EQ(a.StatusInfo()->text(), "");
}

// Takes the save question through its outcomes: No closes without saving, Yes with a failing save
// keeps the project, and Yes with a working save closes it and leaves its file.
TEST_F(MainFormTest, AChangedProjectIsSavedOrDiscardedAndAFailingSaveKeepsItOpen) {
  TMainForm* m = make();
  TWWWDocForm* p = m->NewBlankProject();
  p->NimbDocument().SetChanged(true);
  answers = {mv::mrNo};  // do not save
  m->Actions().FileClose->trigger();
  EXPECT_EQ(m->Documents().Count(), 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("Your download project has change."), std::string::npos);

  // Yes with a save that fails: the project stays; Close All stops there too.
  for (int i = 0; i < 2; ++i) {
    mv::TNimbDocument& doc = m->NewBlankProject()->NimbDocument();
    doc.SetChanged(true);
    // Throwing from the save step imitates a full disk: the save is broken off from inside, as a
    // real write error would do.
    doc.OnSaveStep = [](const char*) { throw Exception("No space left on device"); };
  }
  answers = {mv::mrYes};
  m->DocsPageControl->setCurrentIndex(0);
  m->Actions().FileClose->trigger();
  EXPECT_EQ(m->Documents().Count(), 2);
  // One answer is queued for two changed projects, because Close All is expected to stop at the
  // first save that fails and so ask once.
  answers = {mv::mrYes};
  m->Actions().FileCloseAll->trigger();
  EXPECT_EQ(m->Documents().Count(), 2);
  // Quitting then refuses: a project is left.
  answers = {mv::mrYes, mv::mrYes};
  // The two answers go to the quit question and then to the first project's save question. Its
  // save still throws, so close() returns false and both projects stay.
  EXPECT_FALSE(m->close());
  EXPECT_EQ(m->Documents().Count(), 2);

  // A project that saves closes.
  m->DocsPageControl->setCurrentIndex(0);
  mv::TNimbDocument& first = m->Documents().Items(0)->NimbDocument();
  first.OnSaveStep = nullptr;
  // The name is copied before the close, since the document goes away with its project and the
  // reference must not be used after that.
  const std::string file = first.GetDocName();
  answers = {mv::mrYes};
  m->Actions().FileClose->trigger();
  EXPECT_EQ(m->Documents().Count(), 1);
  EXPECT_TRUE(fs::exists(file));
  m->Documents().Items(0)->NimbDocument().SetChanged(false);
}

// A project never saved loses its file and its pages with No: the question
// says so under its own text; a project saved once keeps the plain question.
TEST_F(MainFormTest, TheCloseQuestionOfANeverSavedDownloadSaysWhatNoDiscards) {
  TMainForm* m = make();
  // The fixture records a message box as its title, a bar and its text, so the whole string can be
  // compared.
  const std::string question = "Save changes|Your download project has change. Do you want to save the changes?";
  struct Case {
    const char* name;
    // Number of links put in the Ready list. Besides choosing "page" or "pages" in the text, 0
    // gives the plain question even for a project never saved, as no pages would be lost.
    int pages;
    bool savedFirst;
    std::string expected;  // after the question; empty: the question alone
  };
  // Made before the cases because their expected texts quote the path. The cases share this one
  // file, so each has to leave the path free for the next.
  const std::string file = dir / "site.mrv";
  const Case cases[] = {
      {"never saved, 2 pages", 2, false,
       "\r\n\r\nThis project was never saved: No deletes \"" + file + "\" and the 2 pages downloaded into it."},
      {"never saved, 1 page", 1, false,
       "\r\n\r\nThis project was never saved: No deletes \"" + file + "\" and the 1 page downloaded into it."},
      {"never saved, nothing downloaded", 0, false, ""},
      {"saved once", 2, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TWWWDocForm* p = m->NewBlankProject();
    mv::TNimbDocument& doc = p->NimbDocument();
    doc.SetFileName(file);
    for (int i = 0; i < c.pages; ++i) {
      // The links are put straight into Ready as if they had been downloaded; nothing is fetched
      // from these addresses.
      PNimbLink link = TNimbLink::Create(mv::utf8ToUtf16("http://127.0.0.1:1/" + std::to_string(i) + ".html"));
      p->NimbDownload().Ready.Add(link);
    }
    if (c.savedFirst) {
      // The save comes before SetChanged(true): the project then counts as saved once and still
      // has a change to ask about.
      ASSERT_TRUE(doc.Save(false));
    }
    doc.SetChanged(true);
    shown.clear();
    answers = {mv::mrNo};
    m->Actions().FileClose->trigger();
    EXPECT_EQ(m->Documents().Count(), 0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], question + c.expected);
    // No removes the file of a project never saved, also in the case with 0 pages, where the
    // question does not mention it. The project saved once keeps its file, which is why the
    // expected value is simply savedFirst.
    EXPECT_EQ(fs::exists(file), c.savedFirst);
    // Clears away the file the "saved once" case leaves. For the other cases it is already gone,
    // and fs::remove then just returns false.
    fs::remove(file);
  }
}

// Cancel at "save changes?" calls the close off: nothing is saved or closed,
// and quitting stops there too.
TEST_F(MainFormTest, CancelAtTheSaveQuestionKeepsTheProjectOpen) {
  TMainForm* m = make();
  mv::TNimbDocument& doc = m->NewBlankProject()->NimbDocument();
  doc.SetChanged(true);
  int saves = 0;
  // Counts saves as they begin, so that even a save that was started and then failed would show up
  // in the check for 0.
  doc.OnSaveBegin = [&](mv::TNimbDocument&) { ++saves; };
  for (QAction* close : {m->Actions().FileClose, m->Actions().FileCloseAll}) {
    answers = {mv::mrCancel};
    close->trigger();
    EXPECT_EQ(m->Documents().Count(), 1) << close->text().toStdString();
  }
  answers = {mv::mrYes, mv::mrCancel};  // quit: yes; save: cancel
  EXPECT_FALSE(m->close());
  EXPECT_EQ(m->Documents().Count(), 1);
  EXPECT_EQ(saves, 0);
  EXPECT_TRUE(doc.Changed());
  // Quitting shows two boxes, the quit question and then the save question, so the last one
  // recorded must be the save question. This proves that the Cancel was given there and not at the
  // first box.
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(shown.back().find("Your download project has change."), std::string::npos);
  doc.SetChanged(false);
}

// The program's own close question, answered with Escape: a download never
// saved stays open with its file, whether its window closes or the program
// quits.
TEST_F(MainFormTest, EscapeAtTheCloseQuestionKeepsANeverSavedDownload) {
  TMainForm* m = make();
  m->NimbOptions().Confirmation->ClosingApp = false;  // quitting asks about the project alone
  // Puts the program's own message box in place of the scripted answers, since what is tested is
  // how that box translates the Escape key.
  mv::installMessageDlg();
  TWWWDocForm* p = m->NewBlankProject();
  mv::TNimbDocument& doc = p->NimbDocument();
  const std::string file = dir / "site.mrv";
  doc.SetFileName(file);
  p->NimbDownload().Ready.Add(TNimbLink::Create(u"http://127.0.0.1:1/page.html"));
  doc.SetChanged(true);
  // The file is already on disk although the project was never saved. Without this check the later
  // ones, that Escape keeps the file, would have nothing to prove.
  ASSERT_TRUE(fs::exists(file));

  mv::test::EscapeEachMessageBox escape;
  const std::pair<const char*, std::function<void()>> ways[] = {
      {"close", [&] { m->Actions().FileClose->trigger(); }},
      {"quit", [&] { EXPECT_FALSE(m->close()); }},
  };
  for (const auto& [name, act] : ways) {
    SCOPED_TRACE(name);
    escape.boxes.clear();
    act();
    ASSERT_EQ(escape.boxes.size(), 1u);
    EXPECT_EQ(escape.boxes[0].header, "Save changes");
    EXPECT_NE(escape.boxes[0].text.find("This project was never saved"), std::string::npos) << escape.boxes[0].text;
    // Escape has to count as Cancel. Taken as No, it would close the project and delete the file
    // together with its one page.
    EXPECT_EQ(escape.boxes[0].result, mv::mrCancel);
    EXPECT_EQ(m->Documents().Count(), 1);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(doc.Changed());
  }
  doc.SetChanged(false);
}

// The first start's ".mrv" question comes once the main window shows, with
// no busy window over it.
TEST_F(MainFormTest, TheAssociationQuestionWaitsForTheShownMainWindow) {
  TMainFormEnvironment e = environment();
  e.Options.IsAdministrator = [] { return true; };
  int asked = 0;
  // Both flags start at the value that fails the test, so a question that never came could not
  // pass by accident.
  bool mainShown = false, busyShown = true;
  e.Options.AskAssociate = [&] {
    ++asked;
    // `main` is not yet assigned while the constructor runs, so a question asked too early finds
    // it null. The test on the pointer turns that into a failed check instead of a crash.
    mainShown = main && main->isVisible();
    busyShown = mv::busyForm()->isVisible();
    return mv::TFileAssociateAnswer{false, true};
  };
  // The hooks are set before this line because the environment is moved into the window and `e` is
  // not to be used afterwards.
  main = new TMainForm(std::move(e));
  EXPECT_EQ(asked, 0);  // not while the options load
  main->show();
  ASSERT_TRUE(mv::test::pumpUntil([&] { return asked > 0; }, 5s));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(mainShown);
  EXPECT_FALSE(busyShown);
  EXPECT_TRUE(main->NimbOptions().Integration->NotShowAssociate);
}

// The tabs and the caption follow a project's name when it changes, with no
// timer to wait for.
TEST_F(MainFormTest, ARenamedProjectRenamesItsTabAndTheCaptionAtOnce) {
  TMainForm* m = make();
  TWWWDocForm* one = m->NewBlankProject();
  TWWWDocForm* two = m->NewBlankProject();
  // No refresh is called by hand here, unlike in the first test: setting the name must by itself
  // reach the tab, the caption and the tray tip.
  two->NimbDownload().Settings().General.SetProjectName("Active");
  EXPECT_EQ(caption(), "Active - Corbelwright Mirravane");
  EXPECT_EQ(tray->tip, caption());
  EXPECT_EQ(m->DocsPageControl->tabText(1), "Active");
  // Renaming the inactive project changes its own tab and leaves the caption with the active one.
  one->NimbDownload().Settings().General.SetProjectName("Other & Co");
  EXPECT_EQ(m->DocsPageControl->tabText(0), "Other && Co");
  EXPECT_EQ(caption(), "Active - Corbelwright Mirravane");
}

// Closing a project runs events while it shuts down; the main window's
// refresh then must not reach the half-destroyed project.
TEST_F(MainFormTest, ARefreshWhileAProjectShutsDownSkipsIt) {
  // Calls back from its destructor. As a child of a project it is deleted by Qt while that project
  // is being torn down, which is the moment when a refresh could still find the project. OnDestroy
  // must be set before the probe dies, since calling an empty std::function throws.
  struct Probe : QObject {
    std::function<void()> OnDestroy;
    ~Probe() override { OnDestroy(); }
  };
  TMainForm* m = make();
  TWWWDocForm* first = m->NewBlankProject();
  TWWWDocForm* second = m->NewBlankProject();
  int refreshed = 0;
  // Closes the first project while another is left to become active, then the last one, after
  // which there is no active project.
  for (TWWWDocForm* closing : {first, second}) {
    m->DocsPageControl->setCurrentIndex(m->Documents().IndexOf(closing));
    ASSERT_EQ(m->Documents().ActiveDoc(), closing);
    auto* probe = new Probe;
    probe->OnDestroy = [&] {
      m->DocsPageControlChange();
      ++refreshed;
    };
    probe->setParent(closing);
    m->Actions().FileClose->trigger();
  }
  // Shows that the probe really ran during both closes; without it the test would pass even if no
  // refresh had taken place.
  EXPECT_EQ(refreshed, 2);
  EXPECT_EQ(m->Documents().Count(), 0);
  EXPECT_EQ(m->Documents().ActiveDoc(), nullptr);
}

TEST_F(MainFormTest, OpenShowsASavedProjectOnceAndABadFileNotAtAll) {
  TMainForm* m = make();
  TWWWDocForm* p = m->NewBlankProject();
  p->NimbDownload().Settings().General.SetProjectName("Saved");
  saveAs = dir / "saved.mrv";
  m->Actions().FileSave->trigger();
  // Taken before the close, after which `p` must not be used.
  const std::string file = p->NimbDocument().GetDocName();
  ASSERT_TRUE(fs::exists(file));
  m->Actions().FileClose->trigger();
  ASSERT_EQ(m->Documents().Count(), 0);

  TWWWDocForm* opened = openAndWait(file);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(m->Documents().Count(), 1);
  EXPECT_EQ(caption(), "Saved - Corbelwright Mirravane");
  EXPECT_TRUE(m->isEnabled());
  // Opening a file that is already open gives back the same project window, and the count stays at
  // 1.
  EXPECT_EQ(openAndWait(file), opened);
  EXPECT_EQ(m->Documents().Count(), 1);

  const std::string bad = dir / "bad.mrv";
  FILE* f = std::fopen(bad.c_str(), "wb");
  std::fputs("not a project", f);
  std::fclose(f);
  shown.clear();
  // A file that is not a project is refused by the call itself, with one message. The checks after
  // it make sure that the failed load does not leave the window disabled or still marked as
  // loading, and that the project already open is untouched.
  EXPECT_FALSE(m->OpenProject(bad));
  EXPECT_FALSE(m->Loading());
  EXPECT_EQ(m->Documents().Count(), 1);
  ASSERT_EQ(shown.size(), 1u);
  // rfind with position 0 matches at the very start or not at all, so this tests how the message
  // begins and leaves the rest of it free.
  EXPECT_EQ(shown[0].rfind("Unable to load file|Mirravane was unable to load selected project.", 0), 0u) << shown[0];
  EXPECT_TRUE(m->isEnabled());
}

TEST_F(MainFormTest, FileSaveThatFailsSaysWriteError) {
  TMainForm* m = make();
  m->NewBlankProject()->NimbDocument().OnSaveStep = [](const char*) { throw Exception("No space left on device"); };
  m->Actions().FileSave->trigger();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().rfind("Write Error|Unable to save to save file \"", 0), 0u);
  m->Documents().Items(0)->NimbDocument().SetChanged(false);
}

TEST_F(MainFormTest, QuittingWhileAProjectDownloadsIsRefused) {
  mv::test::TestHttpServer server;
  // Read by the handler on the server's thread and written by the test, hence atomic. The handler
  // also gives up after 5 seconds, so a test that stops early does not leave the request waiting
  // for good.
  std::atomic<bool> release{false};
  server.server().Get("/slow.html", [&](const httplib::Request&, httplib::Response& res) {
    QElapsedTimer t;
    t.start();
    while (!release && t.elapsed() < 5000) QThread::msleep(5);
    res.set_content("<html></html>", "text/html");
  });
  server.start();
  TMainForm* m = make();
  TWWWDocForm* p = m->NewBlankProject();
  p->NimbDownload().Settings().General.SetBaseURL({server.url("/slow.html")});
  m->Actions().DownloadResume->trigger();
  EXPECT_TRUE(m->Actions().DownloadPause->isEnabled());
  EXPECT_FALSE(m->close());
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(),
            "Can not quiting at this time|Please stop all the downloads in progress before trying to quit Mirravane");
  EXPECT_EQ(m->Documents().Count(), 1);
  // Pause comes before the release: the page is still held back, so the download ends because the
  // user stopped it and not because it had finished. The balloon text checked below depends on
  // that.
  m->Actions().DownloadPause->trigger();
  release = true;
  ASSERT_TRUE(mv::test::pumpUntil([&] { return p->NimbDownload().State() == edsReady; }, 10s));
  // The user paused it: the balloon has no tray here and goes to the status bar.
  EXPECT_TRUE(mv::test::pumpUntil([&] { return m->statusBar()->currentMessage().startsWith("Download paused"); }, 2s));
  p->NimbDocument().SetChanged(false);
}

TEST_F(MainFormTest, UpdateRequeuesWhatTheCheckFoundChanged) {
  TMainForm* m = make();
  TWWWDocForm* p = m->NewBlankProject();
  TNimbDownload& dl = p->NimbDownload();
  const auto linkOf = [](const std::u16string& url) {
    PNimbLink link = TNimbLink::Create(url);
    link->SetLinkText(url);
    return link;
  };
  for (const char* url : {"http://127.0.0.1:1/a.html", "http://127.0.0.1:1/b.html", "http://127.0.0.1:1/c.html"})
    dl.Ready.Add(linkOf(mv::utf8ToUtf16(url)));
  // The dialog's scripted outcomes: no change with OK; skipped before any change.
  std::vector<std::pair<int, std::vector<int>>> runs;
  // Index of the next entry in `runs`. Each update check uses one, so the triggers below must come
  // in the same order as the entries. The script holds `runs` by reference, which lets it be
  // filled after the script is set.
  int run = 0;
  script = [&](QDialog& d) {
    auto* form = qobject_cast<TUpdateOnDownloadForm*>(&d);
    if (!form) return int(mv::mrCancel);
    EXPECT_FALSE(m->Actions().DownloadResume->isEnabled());
    TDocumentUpdater& u = *form->DocumentUpdater;
    EXPECT_EQ(u.UnChecked.Count(), 3);
    const auto& [result, actions] = runs[size_t(run++)];
    for (size_t i = 0; i < actions.size(); ++i) {
      // Action i is given to the page at place i of the Ready list, through a new link with the
      // same address.
      PNimbLink link = linkOf(dl.Ready.Items(int(i))->URL());
      u.Checked.Add(std::make_unique<TCheckedLink>(link, uint8_t(actions[i])));
    }
    return result;
  };
  // Four checks: finished with nothing found, skipped with nothing found, cancelled after one
  // change, and skipped after three. In the last, actions 0, 1 and 2 fall on a.html, b.html and
  // c.html: modified, moved and failed.
  runs = {{mv::mrOk, {}}, {mv::mrIgnore, {}}, {mv::mrCancel, {0}}, {mv::mrIgnore, {0, 1, 2}}};
  m->Actions().DownloadUpdate->trigger();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("Update ready|Mirravane has found no files that were modified", 0), 0u);
  EXPECT_TRUE(m->Actions().DownloadResume->isEnabled());
  m->Actions().DownloadUpdate->trigger();  // skipped before any change: nothing
  m->Actions().DownloadUpdate->trigger();  // cancelled: nothing
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_EQ(dl.Ready.Count(), 3);
  EXPECT_EQ(dl.State(), edsReady);
  // Skipped after changes: a modified page is fetched again, a moved one is
  // dropped, an error is left alone.
  m->Actions().DownloadUpdate->trigger();
  // Of 3 pages b.html is dropped, which leaves 2. The lists are added up because a.html is being
  // fetched again and may be in any of them by now, while c.html must still be in Ready.
  EXPECT_EQ(dl.Ready.Count() + dl.Working.Count() + dl.Failed.Count() + dl.Queue.Count(), 2);
  EXPECT_EQ(dl.Ready.IndexOf(u"http://127.0.0.1:1/c.html") >= 0, true);
  EXPECT_NE(dl.State(), edsReady);  // resumed
  dl.Stop(CRUser);
  ASSERT_TRUE(mv::test::pumpUntil([&] { return dl.State() == edsReady; }, 10s));
  p->NimbDocument().SetChanged(false);
}

TEST_F(MainFormTest, ASiteAskingForALoginTheProjectLacksOpensTheLoginWindow) {
  TMainForm* m = make();
  TWWWDocForm* p = m->NewBlankProject();
  TNimbPasswords& passwords = p->NimbDownload().Settings().Passwords;
  std::vector<std::string> windows;
  script = [&](QDialog& d) {
    auto* form = qobject_cast<TNimbAuthForm*>(&d);
    if (!form) return int(mv::mrCancel);
    windows.push_back(form->windowTitle().toStdString());
    form->UsersCombo->setEditText("kim");
    form->PassEdt->setText("k-pass");
    // Ticking the save box is what lets the later call for b.html find the password without
    // another window.
    form->SaveChk->setChecked(true);
    return int(mv::mrOk);
  };
  // Before the first request no window; after the site's challenge, the window.
  EXPECT_EQ(passwords.GetLogin(u"http://members.test/a.html", false).User, "");
  EXPECT_TRUE(windows.empty());
  const mv::SiteLogin login = passwords.GetLogin(u"http://members.test/a.html", true, "Basic realm=\"Members\"");
  EXPECT_EQ(login.User, "kim");
  EXPECT_EQ(login.Password, "k-pass");
  // One entry proves that the call made before the challenge opened no window and the one made
  // after it did.
  EXPECT_EQ(windows, std::vector<std::string>{"http://www.members.test"});
  // Saved in the project: the next fetch of the site sends it at once.
  EXPECT_EQ(passwords.GetLogin(u"http://members.test/b.html", false).Password, "k-pass");
  // Cancelled: no login, the fetch fails as before.
  script = [&](QDialog&) { return int(mv::mrCancel); };
  EXPECT_EQ(passwords.GetLogin(u"http://other.test/", true).User, "");
  p->NimbDocument().SetChanged(false);
}

TEST_F(MainFormTest, TheAutoSaveQuestionShowsTheProjectAndItsShortenedFile) {
  TMainForm* m = make();
  TWWWDocForm* p = m->NewBlankProject();
  // Builds a path long enough to need shortening: three folders of 30 letters and "/p.mrv" add 3 *
  // 31 + 6 = 99 characters to the "deep" folder.
  std::string deep = dir / "deep";
  for (char c : {'d', 'e', 'f'}) deep += "/" + std::string(30, c);
  deep += "/p.mrv";
  fs::create_directories(fs::path(deep).parent_path());
  p->NimbDocument().SetFileName(deep);
  p->NimbDownload().Settings().General.SetProjectName("Shop");
  int32_t result = 0;
  bool autoSaveOn = true, askAgain = true, answered = false;
  // The call returns while the question is still open; the result comes later through the
  // callback, once a button is pressed.
  p->AutoSaveDialog(*p, [&](int32_t Result, bool On, bool Ask) {
    result = Result;
    autoSaveOn = On;
    askAgain = Ask;
    answered = true;
  });
  // The question shows and waits for the user.
  EXPECT_FALSE(answered);
  const QList<TAutoSaveDialog*> open = p->findChildren<TAutoSaveDialog*>();
  ASSERT_EQ(open.size(), 1);
  TAutoSaveDialog* dialog = open.first();
  EXPECT_TRUE(dialog->isVisible());
  // The label texts are copied before Yes is clicked, so that the checks do not depend on the
  // dialog after it has been answered.
  const QString name = dialog->DocumentNameLbl->text();
  const QString project = dialog->ProjectNameLbl->text();
  // The first box works in reverse: ticking "disable" must arrive as On = false. Clearing the
  // second arrives as Ask = false. Both variables started as true, so the callback has to change
  // them.
  dialog->DisableAutosaveChk->setChecked(true);
  dialog->ShowConfirmationChk->setChecked(false);
  dialog->YesBtn->click();
  ASSERT_TRUE(answered);
  EXPECT_EQ(result, mv::mrYes);
  EXPECT_FALSE(autoSaveOn);
  EXPECT_FALSE(askAgain);
  EXPECT_EQ(project, "Shop");
  EXPECT_TRUE(name.contains(".."));
  EXPECT_TRUE(name.endsWith("p.mrv"));
  EXPECT_LT(name.size(), int(deep.size()));
}

TEST_F(MainFormTest, HangUpWithoutADownloadDisconnectsWithoutAQuestion) {
  dialUp.setActiveConnections({"Office"});
  TMainForm* m = make();
  m->Actions().HangUpNow->trigger();
  // Comparing the whole list shows that the countdown was the one thing shown and that no question
  // came before it.
  EXPECT_EQ(shown, std::vector<std::string>{"countdown|Closing internet conections"});
  const std::vector<std::string> calls = dialUp.calls();
  EXPECT_FALSE(calls.empty());
  m->Actions().ShutdownWhenDownloadCompleted->trigger();
  EXPECT_TRUE(m->NimbOptions().InternetDisconnect->ExitWhenDownloadsComplete);
  m->Actions().HangUpWhenDownloadsCompleted->trigger();
  EXPECT_TRUE(m->NimbOptions().InternetDisconnect->DisconnectWhenDownloadsComplete);
}

TEST_F(MainFormTest, TheScheduledExitWritesTheOptionsBeforeThePowerOff) {
  // With this setting the power-off request is recorded in a file and the machine stays on. The
  // file's existence then tells whether the exit got as far as the power-off.
  mv::test::EnvGuard recorder("MIRRAVANE_SYSTEM_POWER", ("record:" + files.powerFile).c_str());
  TMainForm* m = make();
  m->NewBlankProject();
  mv::TDisconnectAndClose& d = *m->NimbOptions().InternetDisconnect;
  d.ShutDownOnExit = true;
  d.SaveDownloadsBeforeExit = true;
  d.ExitProgram(false);
  EXPECT_EQ(m->Documents().Count(), 0);
  EXPECT_TRUE(fs::exists(files.powerFile));
  EXPECT_TRUE(files.writtenBeforePowerOff);
  const std::string config = *files.fileBytes(m->NimbOptions().ConfigFileName());
  // The searches below start from this section's place, so a File0 entry in an earlier section
  // could not satisfy them.
  const size_t saved = config.find("[FAutoSaved]");
  ASSERT_NE(saved, std::string::npos);
  EXPECT_NE(config.find("File0=", saved), std::string::npos);
  EXPECT_NE(config.find(".mrv", saved), std::string::npos);
  EXPECT_FALSE(m->isVisible());
}

TEST_F(MainFormTest, AScheduledExitWhoseOptionsCannotBeWrittenStopsBeforeThePowerOff) {
  mv::test::EnvGuard recorder("MIRRAVANE_SYSTEM_POWER", ("record:" + files.powerFile).c_str());
  TMainForm* m = make();
  // Set after make(), so the window starts normally and the write that fails is the one the exit
  // does. The exit must then stop: no power-off, a message naming the file, and the window still
  // showing.
  files.fail(mv::FakeFileLayer::Op::Write, m->NimbOptions().ConfigFileName(), EACCES);
  mv::TDisconnectAndClose& d = *m->NimbOptions().InternetDisconnect;
  d.ShutDownOnExit = true;
  d.ExitProgram(false);
  EXPECT_FALSE(fs::exists(files.powerFile));
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(shown.back().find("config.dat"), std::string::npos);
  EXPECT_TRUE(m->isVisible());
}

TEST_F(MainFormTest, TheOptionsPiecesLive) {
  // Must be set before make(), because the check for an adapter runs while the window is being
  // built. The troubleshooter hook is put in place before it for the same reason, and taken out
  // afterwards.
  adapter = false;
  std::vector<std::u16string> links, pages;
  mv::setTroubleShooterWindow([&](const std::u16string& Page) {
    pages.push_back(Page);
    return false;
  });
  TMainForm* m = make();
  mv::setTroubleShooterWindow({});
  // No adapter: the troubleshooter's "nocard" page was shown and the options saved.
  EXPECT_EQ(pages, std::vector<std::u16string>{u"nocard"});
  EXPECT_EQ(files.writes(m->NimbOptions().ConfigFileName()), 1);
  // A link copied goes to the dialog that asks where it goes.
  script = [&](QDialog& d) {
    if (auto* f = qobject_cast<TIntegrationActForm*>(&d))
      for (const QString& url : f->UrlList->urls()) links.push_back(url.toStdU16String());
    return int(mv::mrCancel);
  };
  mv::TOptions& o = m->NimbOptions();
  // Looks for the real widget on the screen, so the option's own flag and what the user sees are
  // checked separately.
  const auto dropShown = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<mv::DropWindowWidget*>(w) && w->isVisible()) return true;
    return false;
  };
  const bool before = o.DropBox->Visible();
  m->Actions().ViewDropBox->trigger();
  EXPECT_EQ(o.DropBox->Visible(), !before);
  EXPECT_EQ(dropShown(), !before);
  m->Actions().ViewDropBox->trigger();
  EXPECT_EQ(o.DropBox->Visible(), before);
  EXPECT_EQ(dropShown(), before);

  o.Integration->MonitorClipboard = true;
  QApplication::clipboard()->setText("http://copied.test/page.html");
  // Runs the clipboard check directly instead of waiting for its timer. Monitoring is turned on
  // before the text is copied, so the copy counts as new.
  o.Integration->ClipboardTimer();
  ASSERT_EQ(links.size(), 1u);
  EXPECT_NE(links[0].find(u"copied.test/page.html"), std::u16string::npos);
}

TEST_F(MainFormTest, MinimisedWithoutATrayTheWindowStaysReachable) {
  TMainForm* m = make();
  m->showMinimized();
  QApplication::processEvents();
  QApplication::processEvents();
  // With no tray to come back from, hiding the window would leave the user no way to reach it, so
  // it stays minimised and no balloon is sent.
  EXPECT_TRUE(tray->messages.empty());
  EXPECT_FALSE(m->isHidden());
  m->Actions().ShowMirravane->trigger();
  EXPECT_FALSE(m->isMinimized());

  // With a tray: hidden to it with the balloon, back by the tray's activation.
  tray->available = true;
  m->showMinimized();
  ASSERT_TRUE(mv::test::pumpUntil([&] { return m->isHidden(); }, 2s));
  ASSERT_EQ(tray->messages.size(), 1u);
  EXPECT_EQ(tray->messages[0].title, "Mirravane is running in background");
  EXPECT_EQ(tray->messages[0].ms, 5000);
  // Stands for the user's click on the tray icon, which must both show the window and undo the
  // minimising.
  tray->OnActivate();
  EXPECT_TRUE(m->isVisible());
  EXPECT_FALSE(m->isMinimized());
  // A project's balloon goes to the tray.
  m->ShowBalloon("Download completed", "done", false);
  EXPECT_EQ(tray->messages.back().title, "Download completed");
}

TEST_F(MainFormTest, MenusToolbarsTipsAndHelp) {
  TMainForm* m = make();
  QStringList menus;
  for (QAction* a : m->menuBar()->actions()) menus << a->text();
  EXPECT_EQ(menus, (QStringList{"&File", "&Edit", "&View", "&Download", "&Tools", "&Help"}));
  EXPECT_EQ(m->ToolBars[3]->actions().size(), 5);
  m->Actions().ViewTextLabels->trigger();
  EXPECT_EQ(m->ToolBars[0]->toolButtonStyle(), Qt::ToolButtonIconOnly);
  m->Actions().ViewStandardButtons->trigger();
  EXPECT_FALSE(m->ToolBars[5]->isVisible());
  QMenu* bars = m->createPopupMenu();
  EXPECT_TRUE(bars->actions().contains(m->Actions().ViewTextLabels));
  // createPopupMenu hands the menu to its caller, who must delete it; the actions in it belong to
  // the main window and stay.
  delete bars;

  // The tips: eleven, one after the other; the check box is kept.
  EXPECT_EQ(TTipsOfDay::Tips().size(), 11);
  script = [](QDialog& d) {
    auto* tips = qobject_cast<TTipsOfDay*>(&d);
    if (!tips) return int(mv::mrCancel);
    tips->show();
    tips->NextBtn->click();
    EXPECT_EQ(tips->TipIndex(), 1);
    tips->ShowOnStartupChk->setChecked(false);
    tips->CloseBtn->click();
    return int(mv::mrOk);
  };
  m->Actions().TipsAction->trigger();
  // Clearing the box must reach the current user's registry as 0, where a later start can read it.
  EXPECT_EQ(registry->readDword(mv::RegistryHive::CurrentUser, TTipsOfDay::kStorageKey, "ShowOnStartup"), 0u);

  m->Actions().HelpHelp->trigger();
  EXPECT_TRUE(m->HelpWindow()->isVisible());
  EXPECT_EQ(m->HelpWindow()->Page(), "index.html");
  mv::showHelpContext(205);
  EXPECT_EQ(m->HelpWindow()->Page(), "HowToCreateNewProject2.html");
  m->Actions().HelpFeedbackAct->trigger();
  m->Actions().HelpsupportViaEmailAct->trigger();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_TRUE(opened[0].endsWith("/Support/Feedback.asp"));
  EXPECT_TRUE(opened[1].startsWith("mailto:"));
  EXPECT_TRUE(opened[1].endsWith("subject=MIRRAVANE Request for support"));
}

}  // namespace

// The dialogs of the Tools menu open from the main window: the settings always,
// the export wizard on the active project.
TEST_F(MainFormTest, TheSettingsAndExportActionsOpenTheirDialogs) {
  TMainForm* m = make();
  TMainActions& a = m->Actions();
  std::vector<std::string> opened;
  // Closes the next modal dialog once it shows and records its class.
  auto closeNextModal = [&] {
    // Must be started before the action is triggered: a modal dialog runs its own event loop, so
    // trigger() does not return until something inside that loop closes the dialog. A tick that
    // finds no visible modal dialog does nothing and tries again 20 ms later.
    auto* t = new QTimer(m);
    t->setInterval(20);
    QObject::connect(t, &QTimer::timeout, m, [&opened, t] {
      QDialog* d = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* x = qobject_cast<QDialog*>(w); x && x->isVisible() && x->isModal()) d = x;
      if (!d) return;
      opened.push_back(d->metaObject()->className());
      // The timer is stopped before the dialog is closed, so one call closes one dialog and cannot
      // catch the next.
      t->stop();
      t->deleteLater();
      d->done(QDialog::Rejected);
    });
    t->start();
  };
  ASSERT_TRUE(a.ToolsOptions->isEnabled());
  closeNextModal();
  a.ToolsOptions->trigger();
  ASSERT_NE(m->NewBlankProject(), nullptr);
  ASSERT_TRUE(a.ToolsExport->isEnabled());
  closeNextModal();
  a.ToolsExport->trigger();
  ASSERT_EQ(opened.size(), 2u);
  // Searches within the class name because Qt puts the namespace in front of it when there is one.
  EXPECT_NE(opened[0].find("TOptionsForm"), std::string::npos) << opened[0];
  EXPECT_NE(opened[1].find("TExportForm"), std::string::npos) << opened[1];
}

// Closing a project leaves the main window's pending repaint and layout to it:
// the window draws its new contents without waiting for a resize.
TEST_F(MainFormTest, TheWindowIsDrawnAgainAfterAProjectCloses) {
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      // The comparison adds 1 for a paint event and 0 for others. Returning false lets the event
      // go on to the panel, so counting does not change what is drawn.
      paints += e->type() == QEvent::Paint;
      return false;
    }
  };
  TMainForm* m = make();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    m->NewBlankProject();
    QApplication::processEvents();
    m->Actions().FileClose->trigger();
    ASSERT_EQ(m->Documents().Count(), 0);
    PaintCounter counter;
    m->WelcomePanel->installEventFilter(&counter);
    // Asks for a paint, which Qt delivers later from the event loop. If closing the project had
    // upset the window's pending repaint, the counter would stay at 0 until the wait ran out. The
    // second round repeats this on a window that has already been through one close.
    m->WelcomePanel->update();
    EXPECT_TRUE(mv::test::pumpUntil([&] { return counter.paints > 0; }, 10s));
    m->WelcomePanel->removeEventFilter(&counter);
  }
}
