/*
 * Checks that a project's menu and status state, held in a TWWWOptions, reaches the shared
 * main-window actions while that object is applied to them. The first tests set the state by hand,
 * and a table then checks what ApplyDownloadState makes of a state and an outcome. Edit routing is
 * tested with focus events sent straight to the widgets. The last tests run a real crawl against a
 * local HTTP server: the fixture's callbacks collect balloons and tab images while the test pumps
 * the event loop.
 */
#include "shell/www_options.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QThread>
#include <QTreeView>
#include <chrono>

#include "document/nimb_document.h"
#include "engine/crawl_test_fakes.h"
#include "engine/fetch_test_servers.h"
#include "engine/nimb_download.h"
#include "foundation/templates.h"
#include "foundation/temp_folder_test_support.h"
#include "foundation/ui/ui_test_support.h"
#include "options/options.h"
#include "platform/test_support.h"
#include "shell/edit_routing.h"
#include "shell/main_actions.h"
#include "shell/www_doc_form.h"

namespace {

using namespace std::chrono_literals;

// Adds nothing to UiTest but a suite name of its own.
class WWWOptionsTest : public mv::test::UiTest {};

// The actions that a detach must switch off. The first test walks this list after Apply(nullptr),
// so a per-project action left out here would go unchecked.
std::vector<QAction*> projectActions(TMainActions& a) {
  return {a.FileSave,    a.FileSaveAs,      a.FileClose,          a.EditDelete,        a.FilePassProtectAct,
          a.EditCut,     a.EditCopy,        a.EditPaste,          a.EditFindContent,   a.EditFindFilesAndFolder,
          a.ViewProperties, a.ViewStatus,   a.DownloadResume,     a.DownloadUpdate,    a.ToolsExport,
          a.ExportLinks, a.ExportEmails,    a.ExportPages,        a.ExportCHM,         a.ExportFolder,
          a.ExportArchive, a.SaveProjSettings, a.DownloadPause,   a.ViewWizard};
}

TEST_F(WWWOptionsTest, ApplyPushesTheStateAndDetachTakesItBack) {
  TMainActions actions;
  TWWWOptions o;
  int edits = 0;
  // Set before Apply on purpose: the trigger below shows that a handler given while detached is
  // kept and connected later.
  o.SetOnEditExecute([&](QObject*) { ++edits; });
  o.SetEditCopy(true);
  o.SetProgressText("Saving...");
  o.SetProgressPosition(40);
  o.SetProgressVisible(true);
  // Detached, a change is only kept.
  EXPECT_FALSE(actions.FileSave->isEnabled());
  EXPECT_EQ(o.MainForm(), nullptr);

  o.Apply(&actions);
  EXPECT_EQ(o.MainForm(), &actions);
  for (QAction* a : {actions.FileSave, actions.FileSaveAs, actions.FileClose, actions.FilePassProtectAct,
                     actions.EditCopy, actions.EditFindContent, actions.ViewProperties, actions.DownloadResume,
                     actions.DownloadUpdate, actions.ExportCHM, actions.SaveProjSettings, actions.ViewWizard})
    EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
  // Nothing has set these four, so this pins their default to off, while EditCopy is on through
  // SetEditCopy.
  for (QAction* a : {actions.EditDelete, actions.EditCut, actions.EditPaste, actions.DownloadPause})
    EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
  EXPECT_EQ(actions.StatusInfo()->text(), "Status : Ready");
  // The progress text is shown as the bar's own format string.
  EXPECT_EQ(actions.StatusInfo1()->format(), "Saving...");
  EXPECT_EQ(actions.StatusInfo1()->value(), 40);
  // isHidden() reads the widget's own hide flag, so the check holds even when no parent window is
  // shown.
  EXPECT_FALSE(actions.StatusInfo1()->isHidden());
  actions.EditCopy->trigger();
  EXPECT_EQ(edits, 1);

  // Attached, a change reaches the main window at once.
  o.SetDownloadResume(false);
  // One flag drives two actions: SetDownloadResume(false) must switch off DownloadUpdate as well.
  EXPECT_FALSE(actions.DownloadResume->isEnabled());
  EXPECT_FALSE(actions.DownloadUpdate->isEnabled());
  o.SetStatusText("Status : Downloading...");
  EXPECT_EQ(actions.StatusInfo()->text(), "Status : Downloading...");
  o.SetExport(false);
  EXPECT_FALSE(actions.ToolsExport->isEnabled());

  // Apply(nullptr) is the detach: it disables the project's actions and also clears the label, the
  // bar and the edit handler, so nothing of this project is left for the next one.
  o.Apply(nullptr);
  EXPECT_EQ(o.MainForm(), nullptr);
  for (QAction* a : projectActions(actions)) EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
  EXPECT_EQ(actions.StatusInfo()->text(), "");
  EXPECT_TRUE(actions.StatusInfo1()->isHidden());
  EXPECT_EQ(actions.StatusInfo1()->value(), 0);
  EXPECT_FALSE(actions.HasEditExecute());
  // The actions the table does not name stay as they were.
  EXPECT_TRUE(actions.FileOpenProject->isEnabled());
}

// Two projects share one set of actions. The test shows that only the attached one may change
// them, and that a detached one keeps its changes until it is applied.
TEST_F(WWWOptionsTest, ABackgroundProjectShowsItsLatestStateWhenActivatedAndClosingItLeavesTheOtherAlone) {
  TMainActions actions;
  TWWWOptions active, background;
  active.Apply(&actions);
  // The background project starts downloading while detached.
  ASSERT_FALSE(ApplyDownloadState(background, edsDownload, {}));
  // The window still shows the active project: its Resume is on and its Pause off, although the
  // background project now holds the opposite.
  EXPECT_FALSE(actions.DownloadPause->isEnabled());
  EXPECT_TRUE(actions.DownloadResume->isEnabled());
  // A detach of a window that is not attached changes nothing.
  background.Apply(nullptr);
  EXPECT_TRUE(actions.DownloadResume->isEnabled());
  EXPECT_EQ(actions.StatusInfo()->text(), "Status : Ready");

  // The order matters: the old project lets go before the new one is applied. The other way round,
  // both would hold the same actions at once.
  active.Apply(nullptr);
  background.Apply(&actions);
  EXPECT_TRUE(actions.DownloadPause->isEnabled());
  EXPECT_FALSE(actions.DownloadResume->isEnabled());
  EXPECT_FALSE(actions.FileClose->isEnabled());
  EXPECT_EQ(actions.StatusInfo()->text(), "Status : Downloading...");
  // Switching back and forth keeps Find in files working.
  background.Apply(nullptr);
  active.Apply(&actions);
  EXPECT_TRUE(actions.EditFindContent->isEnabled());
  background.Apply(nullptr);
  // The background project was already detached, so this second detach must leave the active
  // project's actions alone.
  EXPECT_TRUE(actions.EditFindContent->isEnabled());
}

// One row of the table: the state and outcome passed in, then the status text, flags and balloon
// expected back.
struct StateCase {
  // Becomes the last part of the test's name, so it must be unique and hold only characters that
  // GoogleTest accepts there.
  const char* name;
  TNimbState state;
  TDownloadOutcome outcome;
  const char* status;
  // The save value is checked against both FileSave and FileSaveAs. The last flag is not called
  // export because that is a C++ keyword.
  bool save, close, resume, pause, exportFlag;
  const char* title;  // empty: no balloon
  const char* text;
  bool warning;
};

// Works on a TWWWOptions that is never attached and is read back through its getters, so no main
// window takes part.
class DownloadStateTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(DownloadStateTest, SetsStatusFlagsAndBalloon) {
  const StateCase& c = GetParam();
  TWWWOptions o;
  const std::optional<TDownloadBalloon> b = ApplyDownloadState(o, c.state, c.outcome);
  EXPECT_EQ(o.StatusText(), c.status);
  EXPECT_EQ(o.FileSave(), c.save);
  EXPECT_EQ(o.FileSaveAs(), c.save);
  EXPECT_EQ(o.FileClose(), c.close);
  EXPECT_EQ(o.DownloadResume(), c.resume);
  EXPECT_EQ(o.DownloadPause(), c.pause);
  EXPECT_EQ(o.Export(), c.exportFlag);
  // The std::string compares the characters; comparing the two pointers would not tell whether the
  // title is empty. As an ASSERT, it also guarantees that a missing balloon below was expected.
  ASSERT_EQ(b.has_value(), std::string(c.title) != "");
  if (!b) return;
  EXPECT_EQ(b->Title, c.title);
  EXPECT_EQ(b->Text, c.text);
  EXPECT_EQ(b->Warning, c.warning);
}

// Also passed for the states that are not ready. Those rows expect no balloon, so a finished
// outcome must not be announced before the state is edsReady.
const TDownloadOutcome kDone{false, 0, "Shop", true};

// In the outcomes, the first value tells stopped from finished, and the second picks the text for
// a stop: 0 the program, 1 the user, 2 no connection. The third is the project name. A false last
// value keeps Close and Export off, as in ReadyWhileSaving. Texts are compared in full, spacing
// included, and only the lost connection is a warning.
INSTANTIATE_TEST_SUITE_P(
    States, DownloadStateTest,
    ::testing::Values(
        StateCase{"Completed", edsReady, kDone, "Status : Ready", true, true, true, false, true, "Download completed",
                  "Mirravane finished the download of project \"Shop\"", false},
        StateCase{"StoppedByProgram", edsReady, {true, 0, "Shop", true}, "Status : Stopped", true, true, true, false,
                  true, "Download paused",
                  "Mirravane stopped  the download of project \"Shop\". You can resume the download anytime later.",
                  false},
        StateCase{"StoppedByUser", edsReady, {true, 1, "Shop", true}, "Status : Stopped", true, true, true, false, true,
                  "Download paused",
                  "You stopped  the download of project \"Shop\". You can resume the download anytime.", false},
        StateCase{"NoConnection", edsReady, {true, 2, "Shop", true}, "Status : Stopped", true, true, true, false, true,
                  "Download paused",
                  "Mirravane stopped the download of project \"Shop\" because he detected no internet connection. "
                  "Check you internet connection and then use the \"Resume\" option to continue your download. "
                  "This action was taken based on your dial-up settings.",
                  true},
        StateCase{"ReadyWhileSaving", edsReady, {false, 0, "Shop", false}, "Status : Ready", true, false, true, false,
                  false, "Download completed", "Mirravane finished the download of project \"Shop\"", false},
        StateCase{"Downloading", edsDownload, kDone, "Status : Downloading...", true, false, false, true, false, "",
                  "", false},
        StateCase{"Stopping", edsCancel, kDone, "Status : Stopping...(Finishing threads)", true, false, false, true,
                  false, "", "", false},
        StateCase{"Loading", edsLoading, kDone, "Status : Loading...", false, false, false, false, false, "", "",
                  false},
        StateCase{"Saving", edsSaving, kDone, "Status : Saving...", false, false, false, false, false, "", "",
                  false}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

// Focus events as Qt sends them.
void focus(QWidget* w, QEvent::Type type, Qt::FocusReason reason) {
  // sendEvent delivers at once and does not take ownership, so the event can live on the stack and
  // its effects can be checked as soon as this returns. The application's real focus does not
  // move.
  QFocusEvent e(type, reason);
  QApplication::sendEvent(w, &e);
}

// Walks one routing object through three kinds of control. The focus leaves each control before
// entering the next, so the actions seen belong to the control last entered.
TEST_F(WWWOptionsTest, EditActionsFollowTheFocusedControl) {
  TMainActions actions;
  TWWWOptions o;
  // The routing is given only the options object, so its changes reach the actions because that
  // object is attached here.
  o.Apply(&actions);
  TEditRouting routing(o);
  // Owns the three controls. Being declared after the routing, it is destroyed first and takes the
  // watched widgets with it.
  QWidget window;
  auto* box = new QComboBox(&window);
  // Needed for the test below: a combo box has a lineEdit() only while it is editable.
  box->setEditable(true);
  box->addItem("http://a.test/");
  box->setEditText("http://typed.test/page");
  auto* tree = new QTreeView(&window);
  QStandardItemModel model;
  model.appendRow(new QStandardItem("host"));
  tree->setModel(&model);
  auto* browser = new QWidget(&window);
  std::vector<int> treeRuns;
  int browserCopies = 0;
  bool copyButton = false;
  routing.WatchAddressBox(box);
  // The flags stand in the order Delete, Cut, Copy, Paste, so this menu allows Delete and Copy.
  // The number passed to the callback follows the same order, counted from 0.
  routing.WatchSiteTree(tree, [] { return TEditRouting::Allowed{true, false, true, false}; },
                        [&](int Which) { treeRuns.push_back(Which); });
  routing.WatchBrowser(browser, [&] { ++browserCopies; }, [&](bool On) { copyButton = On; });

  // The address box: Copy copies its selection.
  QApplication::clipboard()->setText("from clipboard");
  focus(box, QEvent::FocusIn, Qt::MouseFocusReason);
  EXPECT_TRUE(actions.EditCut->isEnabled());
  EXPECT_TRUE(actions.EditCopy->isEnabled());
  EXPECT_TRUE(actions.EditPaste->isEnabled());
  box->lineEdit()->setSelection(7, 5);
  actions.EditCopy->trigger();
  // The clipboard held other text before, so this can only have come from Copy.
  EXPECT_EQ(QApplication::clipboard()->text(), "typed");
  // Opening the Edit menu takes the focus for a while: the actions stay.
  focus(box, QEvent::FocusOut, Qt::PopupFocusReason);
  EXPECT_TRUE(actions.EditCopy->isEnabled());
  actions.EditCut->trigger();
  // Cut removed the selected "typed" and left the cursor in its place, which is why Paste then
  // restores the full address.
  EXPECT_EQ(box->currentText(), "http://.test/page");
  actions.EditPaste->trigger();
  EXPECT_EQ(box->currentText(), "http://typed.test/page");
  // Enabled by hand, so that the trigger does not depend on what the routing chose for this
  // action.
  actions.EditDelete->setEnabled(true);
  actions.EditDelete->trigger();
  EXPECT_EQ(box->currentText(), "");
  // Delete empties the list along with the text: the one item added above is gone too.
  EXPECT_EQ(box->count(), 0);
  // Unlike the popup reason above, Tab really leaves the box, so now all four actions go off and
  // the handler is dropped.
  focus(box, QEvent::FocusOut, Qt::TabFocusReason);
  for (QAction* a : {actions.EditDelete, actions.EditCut, actions.EditCopy, actions.EditPaste})
    EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
  EXPECT_FALSE(actions.HasEditExecute());

  // The site tree: what the menu allows; the menu runs only with a selection.
  focus(tree, QEvent::FocusIn, Qt::MouseFocusReason);
  EXPECT_TRUE(actions.EditDelete->isEnabled());
  EXPECT_FALSE(actions.EditCut->isEnabled());
  EXPECT_TRUE(actions.EditCopy->isEnabled());
  // Copy is enabled but no row is selected yet, so the trigger must not reach the callback.
  actions.EditCopy->trigger();
  EXPECT_TRUE(treeRuns.empty());
  tree->selectionModel()->select(model.index(0, 0), QItemSelectionModel::Select);
  actions.EditCopy->trigger();
  actions.EditDelete->trigger();
  // Copy arrives as 2 and Delete as 0, in the order they were triggered.
  EXPECT_EQ(treeRuns, (std::vector<int>{2, 0}));
  focus(tree, QEvent::FocusOut, Qt::MouseFocusReason);

  // The browser: Copy only.
  focus(browser, QEvent::FocusIn, Qt::MouseFocusReason);
  // The second callback follows the focus: true on entering the browser, false on leaving it.
  EXPECT_TRUE(copyButton);
  EXPECT_FALSE(actions.EditDelete->isEnabled());
  EXPECT_TRUE(actions.EditCopy->isEnabled());
  actions.EditCopy->trigger();
  EXPECT_EQ(browserCopies, 1);
  focus(browser, QEvent::FocusOut, Qt::MouseFocusReason);
  EXPECT_FALSE(copyButton);
  EXPECT_FALSE(actions.EditCopy->isEnabled());
}

// A project window crawling a loopback site reports its state changes to the
// main window's actions, its tab and its balloon.
class DownloadStatusTest : public mv::test::UiTest {
protected:
  // Builds the surroundings before the form: environment, options, a running server, then the form
  // that uses them.
  void SetUp() override {
    UiTest::SetUp();
    // Points these folders into the temporary one, so the test does not work in the user's own.
    // The guards sit in a member and so outlast the form and the options, which TearDown destroys.
    for (const char* var : {"XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR", "XDG_STATE_HOME"})
      env.push_back(std::make_unique<mv::test::EnvGuard>(var, (dir / var).c_str()));
    mv::OptionsEnvironment oe;
    oe.ConfigFolder = dir / "config";
    options = std::make_unique<mv::TOptions>(oe);
    // The index page links to p0.html through p5.html, which link nowhere. The site therefore has
    // seven pages and a crawl of it ends on its own.
    server.server().Get(R"(/site/(\w+)\.html)", [](const httplib::Request& req, httplib::Response& res) {
      std::string body = "<html><body>";
      if (req.matches[1] == "index")
        for (int i = 0; i < 6; ++i) body += "<a href=\"p" + std::to_string(i) + ".html\">p</a> ";
      res.set_content(body + "</body></html>", "text/html");
    });
    // Answers only once released (or after 5 s).
    server.server().Get("/slow/index.html", [this](const httplib::Request&, httplib::Response& res) {
      // Runs on a server thread, so sleeping here does not hold up the test's event loop. The time
      // limit lets the thread finish even if a test fails before setting the flag.
      QElapsedTimer t;
      t.start();
      while (!release && t.elapsed() < 5000) QThread::msleep(5);
      res.set_content("<html></html>", "text/html");
    });
    server.start();
    TWWWDocFormEnvironment e;
    // Short periods keep the crawl well within the limits the tests wait for.
    e.Timing.StepPeriod = 2ms;
    e.Timing.AfterGetPause = 0ms;
    e.Timing.BulkLinkPause = 0ms;
    // The start port depends on the process id, so test processes running side by side seldom
    // start at the same one. Process 45678 gets 22000 + 5678 = 27678 and may go up to 29678; the
    // highest possible port is 43999.
    e.Server.FirstPort = 22000 + int(getpid() % 20000);
    e.Server.LastPort = e.Server.FirstPort + 2000;
    e.Server.AdapterPresent = [] { return true; };
    e.MakeAutoSaveTimer = [] { return std::make_unique<mv::test::NullTimer>(); };
    e.AttachDocument = false;
    e.ControlsFile = dir / "config/controls.dat";
    main = std::make_unique<QWidget>();
    form = new TWWWDocForm(*options, templates, main.get(), std::move(e));
    // Both callbacks write into members of the fixture, so the form must be gone before those are
    // destroyed; TearDown sees to that.
    form->OnBalloon = [this](TWWWDocForm&, const TDownloadBalloon& b) { balloons.push_back(b); };
    form->OnTabImage = [this](TWWWDocForm&, int i) { images.push_back(i); };
    form->NimbDownload().Settings().General.SetProjectName("Loop");
    form->NimbDownload().Settings().General.SetBaseURL({server.url("/site/index.html")});
  }
  void TearDown() override {
    // The form goes first, because it was given references to the options and has main as its
    // parent. Deleting a child takes it off its parent's list, so main does not delete it again.
    delete form;
    main.reset();
    options.reset();
    UiTest::TearDown();
  }
  // Runs this thread's event loop until the condition holds, and gives false once the limit has
  // passed. Plain sleeping would not do, because Qt timers and queued calls of this thread run
  // only while events are processed.
  static bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
      if (t.elapsed() > limit.count()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      // processEvents returns early when nothing is pending, so the loop gives the server and
      // crawl threads a turn.
      QThread::yieldCurrentThread();
    }
    return true;
  }

  // Declared first and so destroyed last, after the members that use paths inside it.
  mv::test::TempFolder dir;
  std::vector<std::unique_ptr<mv::test::EnvGuard>> env;
  std::unique_ptr<mv::TOptions> options;
  TNimbTemplates templates;
  std::unique_ptr<QWidget> main;
  TWWWDocForm* form = nullptr;
  // Starts as true, so the slow page waits only in a test that clears it. It stands before the
  // server and so outlives it.
  std::atomic<bool> release{true};  // read by the server's threads
  mv::test::TestHttpServer server;
  std::vector<TDownloadBalloon> balloons;
  std::vector<int> images;
};

TEST_F(DownloadStatusTest, ACrawlThatEndsOnItsOwnSaysCompletedAndMarksTheDocument) {
  TMainActions actions;
  form->Options().Apply(&actions);
  form->NimbDownload().StartDownload();
  // Checked without pumping events: the change to downloading must reach the actions within
  // StartDownload itself.
  EXPECT_TRUE(actions.DownloadPause->isEnabled());
  EXPECT_FALSE(actions.DownloadResume->isEnabled());
  EXPECT_EQ(form->DownloadInfoTabs->currentIndex(), 1);
  // The balloon marks the end of the crawl, so the checks below wait for it.
  ASSERT_TRUE(pumpUntil([&] { return !balloons.empty(); }, 20s));
  EXPECT_EQ(form->NimbDownload().State(), edsReady);
  EXPECT_EQ(balloons[0].Title, "Download completed");
  EXPECT_EQ(balloons[0].Text, "Mirravane finished the download of project \"Loop\"");
  EXPECT_EQ(actions.StatusInfo()->text(), "Status : Ready");
  EXPECT_TRUE(actions.DownloadResume->isEnabled());
  EXPECT_TRUE(actions.FileClose->isEnabled());
  EXPECT_TRUE(form->NimbDocument().Changed());
  ASSERT_FALSE(images.empty());
  // Only the first and last images are fixed: 1 when the download starts and 0 when it is over.
  EXPECT_EQ(images.front(), 1);
  EXPECT_EQ(images.back(), 0);
  // The actions are local to this test and die before TearDown deletes the form, so the form has
  // to let go of them here.
  form->DetachOptions();
}

TEST_F(DownloadStatusTest, ABackgroundDownloadPausedByTheUserSaysSo) {
  // The page is not answered yet: the crawl is still running when the user
  // pauses it.
  release = false;
  // Replaces the address from SetUp with the page that waits for the flag.
  form->NimbDownload().Settings().General.SetBaseURL({server.url("/slow/index.html")});
  form->NimbDownload().StartDownload();
  // Waits until a request is under way, so that Stop meets a running crawl.
  ASSERT_TRUE(pumpUntil([&] { return form->NimbDownload().Working.Count() > 0; }, 10s));
  EXPECT_EQ(form->Options().StatusText(), "Status : Downloading...");
  // Stop comes before the release. With the page answered first, the crawl could end by itself and
  // report a completed download.
  form->NimbDownload().Stop(CRUser);
  release = true;
  ASSERT_TRUE(pumpUntil([&] { return !balloons.empty(); }, 20s));
  EXPECT_EQ(balloons[0].Title, "Download paused");
  // rfind with position 0 matches only at the start, so this is a prefix check; the table above
  // covers the full text.
  EXPECT_EQ(balloons[0].Text.rfind("You stopped  the download of project \"Loop\"", 0), 0u);
  EXPECT_EQ(form->Options().StatusText(), "Status : Stopped");
  EXPECT_TRUE(form->Options().DownloadResume());
}

}  // namespace
