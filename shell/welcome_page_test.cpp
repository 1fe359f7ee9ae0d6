/*
 * Drives the welcome panel, its recent list, the quick help and the about box without the
 * program's main form. A fixture gives the panel host callbacks that record their calls and answer
 * from fixture fields, and it replaces message dialogs by a recorder, so nothing waits for a user.
 * A typical test writes project files into a temporary folder, calls make(), shows a file with
 * ShowPropertiesPanel and then runs a task by number. It checks the result in three places: the
 * recorded calls, the files on disk and the recent list. The last test loads the page in the real
 * web engine and acts on it through JavaScript.
 */
#include "shell/welcome_page.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QSysInfo>
#include <QTextBrowser>
#include <QThread>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <filesystem>
#include <fstream>

#include "dialogs/small_dialogs.h"
#include "document/project_file.h"
#include "document/project_format.h"
#include "foundation/ansi.h"
#include "foundation/mem_ini.h"
#include "foundation/message_dlg.h"
#include "foundation/password_cipher.h"
#include "foundation/temp_folder_test_support.h"
#include "foundation/ui/ui_test_support.h"
#include "foundation/version_info.h"
#include "platform/test_support.h"
#include "shell/about_form.h"
#include "shell/project_tasks.h"
#include "shell/quick_help.h"
#include "shell/recent_files.h"
#include "shell/welcome_test_support.h"
#include "storage/vault_storage.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One recorded call of the message presenter. The caption comes before the type here, unlike in
// the presenter's parameters, so the aggregate in SetUp must keep this order.
struct Shown {
  std::string text, caption;
  uint8_t type;
};

using mv::test::pumpEventsUntil;

// The panel is built on *recent, so a test that wants its own list sets recent before make() and
// drops the panel before replacing the list.
class WelcomeTest : public mv::test::UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    // Returns the prepared answer at once instead of running a modal dialog, which would block the
    // test.
    mv::setMessageDlgPresenter([this](const std::string& text, uint8_t type, uint16_t, int32_t,
                                      const std::string& caption, bool&) -> uint16_t {
      shown.push_back({text, caption, type});
      return answer;
    });
  }
  void TearDown() override {
    // The panel goes before the list it was built on.
    panel.reset();
    recent.reset();
    // The presenter holds this fixture's pointer, so it must be cleared before the fixture is
    // gone.
    mv::setMessageDlgPresenter({});
    UiTest::TearDown();
  }
  // A project file whose settings say ini.
  std::string project(const std::string& name, const mv::MemIni& ini) {
    return mv::test::writeTestProject(dir / name, ini);
  }
  // A ready count above 0 also writes 5 queued links, so ready = 20 makes 25 links in total; 0
  // makes a project without links.
  std::string project(const std::string& name, const std::string& title = "Shop", int ready = 0) {
    mv::MemIni ini;
    ini.writeString("FGeneral", "FProjectName", title);
    ini.writeInteger("FGeneral", "FBaseUrlCount", 1);
    ini.writeString("FGeneral", "FBaseUrl0", "http://shop.example/");
    ini.writeInteger("FQuickInfo", "FReadyLinks", ready);
    ini.writeInteger("FQuickInfo", "FQueueLinks", ready ? 5 : 0);
    return project(name, ini);
  }
  // Keeps a recent list the test has already filled and otherwise starts an empty one. The
  // callbacks read the fixture's fields when they are called, so openFile, newName and copyTo may
  // still be set after make().
  TWelcomePanel& make(bool browser = false) {
    if (!recent) recent = std::make_unique<TBMRUList>();
    TWelcomeHost host;
    host.LoadProject = [this](const std::string& f, bool withEvent) { loaded.push_back({f, withEvent}); };
    // Compares whole paths; with openFile left empty, no project file counts as open.
    host.IsOpen = [this](const std::string& f) { return f == openFile; };
    host.SaveOptions = [this] { ++saves; };
    host.OpenURL = [this](const QString& u) { opened.push_back(u.toStdString()); };
    // Plays the user in the rename dialog: notes what the form was filled with, types newName and
    // accepts, without showing the form.
    host.ExecRename = [this](TRenameProjectForm& form) {
      renameForm = {form.PathEdt->text().toStdString(), form.OldNameEdt->text().toStdString()};
      form.NewNameEdt->setText(QString::fromStdString(newName));
      return int(QDialog::Accepted);
    };
    // Plays the user in the folder chooser, with copyTo as the chosen folder.
    host.AskFolder = [this](const QString&, const QString& status) {
      folderStatus = status.toStdString();
      return QString::fromStdString(copyTo);
    };
    panel = std::make_unique<TWelcomePanel>(*recent, std::move(host), nullptr, browser);
    panel->resize(900, 600);
    return *panel;
  }

  mv::test::TempFolder dir;
  std::unique_ptr<TBMRUList> recent;
  std::unique_ptr<TWelcomePanel> panel;
  std::vector<Shown> shown;
  uint16_t answer = mv::mrYes;
  std::vector<std::pair<std::string, bool>> loaded;
  std::vector<std::string> opened;
  std::string openFile, newName, copyTo, folderStatus;
  std::pair<std::string, std::string> renameForm;
  int saves = 0;
};

// Needs a file system that tells a.mrv from A.mrv; otherwise the two projects would be one file.
TEST_F(WelcomeTest, RecentListKeepsExistingFilesMostRecentFirstComparedExactly) {
  const std::string a = project("a.mrv"), upperA = project("A.mrv"), b = project("b.mrv");
  mv::MemIni ini;
  ini.writeInteger("Recent", "Count", 4);
  ini.writeString("Recent", "File0", b);
  // Never created, so loading has to drop it and three of the four entries remain.
  ini.writeString("Recent", "File1", dir / "gone.mrv");
  ini.writeString("Recent", "File2", a);
  ini.writeString("Recent", "File3", upperA);
  TBMRUList list;
  int changes = 0;
  QObject::connect(&list, &TBMRUList::Changed, [&] { ++changes; });
  list.Load(ini);
  EXPECT_EQ(list.Items(), (std::vector<std::string>{b, a, upperA}));
  EXPECT_EQ(list.IndexOf(dir / "B.mrv"), -1);  // letter case counts
  EXPECT_FALSE(list.Add(b));                      // listed already
  EXPECT_FALSE(list.Add(dir / "missing.mrv"));    // must exist
  EXPECT_TRUE(list.Remove(a));
  EXPECT_FALSE(list.Remove(a));
  EXPECT_TRUE(list.Add(a));
  EXPECT_EQ(list.Items().front(), a);
  // The load, the successful Remove and the successful Add; the refused calls must not signal a
  // change.
  EXPECT_EQ(changes, 3);

  // A key beyond the three entries left. It must be gone after Save, which therefore can't just
  // overwrite File0 to File2.
  ini.writeString("Recent", "File9", "stale");
  list.Save(ini);
  EXPECT_EQ(ini.readInteger("Recent", "Count", -1), 3);
  EXPECT_EQ(ini.readString("Recent", "File0", ""), a);
  // Removing a and adding it again moved it to the front, which gives a, b, A.mrv.
  EXPECT_EQ(ini.readString("Recent", "File2", ""), upperA);
  EXPECT_EQ(ini.readString("Recent", "File9", "none"), "none");

  // With the three entries already there, 28 files compete for the places, and the oldest ones
  // fall off the end.
  for (int i = 0; i < 25; ++i) list.Add(project("p" + std::to_string(i) + ".mrv"));
  EXPECT_EQ(int(list.Items().size()), TBMRUList::MaxItemCount);
  EXPECT_EQ(list.Items().front(), dir / "p24.mrv");

  QMenu menu;
  std::string clicked;
  list.OnClick = [&](const std::string& f) { clicked = f; };
  list.FillMenu(menu);
  ASSERT_EQ(menu.actions().size(), 20);
  // The menu follows the list's order, newest first: action 0 is p24 and action 1 is p23.
  menu.actions()[1]->trigger();
  EXPECT_EQ(clicked, dir / "p23.mrv");
}

TEST_F(WelcomeTest, ProjectInformationShowsTheHeaderAndIsReadOncePerFile) {
  const std::string title = "<b>A very long project title that goes on</b>";
  const std::string shop = project("shop.mrv", title, 20);
  make();
  // The panel itself is never shown here, so isVisible() would be false throughout; isVisibleTo()
  // asks whether a child would show along with the panel.
  EXPECT_TRUE(panel->QuickStartPanel->isVisibleTo(panel.get()));
  EXPECT_FALSE(panel->TasksPanel->isVisibleTo(panel.get()));
  panel->ShowPropertiesPanel(true, shop);
  EXPECT_FALSE(panel->QuickStartPanel->isVisibleTo(panel.get()));
  EXPECT_TRUE(panel->PropertiesPanel->isVisibleTo(panel.get()));
  EXPECT_TRUE(panel->TasksPanel->isVisibleTo(panel.get()));
  EXPECT_EQ(panel->ProjectInfoNotebook->currentWidget(), panel->InfoPage);
  // The cut comes before the escaping: "<b>" counts as 3 characters and the next 27 end at the "t"
  // of "that". Cutting the escaped text instead would give a shorter title and could split an
  // entity.
  const QString text = panel->ProjectDescLbl->text();
  // The title's first 30 characters, as text.
  EXPECT_TRUE(text.startsWith("<B>Project Title : </B><BR>&lt;b&gt;A very long project title t<BR>")) << text.toStdString();
  EXPECT_TRUE(text.contains("<a href=\"http://shop.example/\">http://shop.example/</a>")) << text.toStdString();
  // 20 ready and 5 queued links; the total is also the maximum of the bar.
  EXPECT_EQ(panel->LinksFoundLbl->text(), "25");
  EXPECT_EQ(panel->DownloadedPrg->maximum(), 25);
  EXPECT_EQ(panel->DownloadedPrg->value(), 20);
  EXPECT_EQ(panel->QueuedLbl->text(), "5");
  EXPECT_EQ(panel->InfoFile(), shop);

  // The same file again is not read again.
  fs::remove(shop);
  // The file is gone by now, so a second read would fail and could not leave InfoPage in front.
  panel->ShowPropertiesPanel(true, shop);
  EXPECT_EQ(panel->ProjectInfoNotebook->currentWidget(), panel->InfoPage);
  panel->ShowPropertiesPanel(false, "");
  EXPECT_TRUE(panel->QuickStartPanel->isVisibleTo(panel.get()));
  EXPECT_FALSE(panel->PropertiesPanel->isVisibleTo(panel.get()));

  // No links: empty bars of 100.
  panel->ShowPropertiesPanel(true, project("empty.mrv", "Empty", 0));
  // The maximum must not be 0 here: a QProgressBar whose minimum and maximum are both 0 shows a
  // busy indicator instead of an empty bar.
  for (QProgressBar* bar : {panel->DownloadedPrg, panel->QueuedPrg, panel->FailedPrg, panel->IgnoredPrg}) {
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);
  }
  // Only web addresses of the description are opened.
  for (const char* link : {"http://a.example/", "https://b.example/", "ftp://c.example/", "file:///etc/passwd",
                           "javascript:alert(1)"})
    panel->ProjectDescLblLinkClick(link);
  EXPECT_EQ(opened, (std::vector<std::string>{"http://a.example/", "https://b.example/", "ftp://c.example/"}));
}

// Shows one file after the other in the same panel, so the second also proves that the notebook
// leaves LogonPage again.
TEST_F(WelcomeTest, LockedAndUnreadableProjectsShowTheirPages) {
  mv::MemIni locked;
  locked.writeString("FGeneral", "FProjectName", "Locked");
  // The encrypted password under GUI is what sets this file apart from the ones project() writes
  // by title.
  locked.writeString("FGeneral", "GUI", EncryptPassword("secret"));
  const std::string lockedFile = project("locked.mrv", locked);
  std::ofstream(dir / "junk.mrv") << "not a project";
  make();
  panel->ShowPropertiesPanel(true, lockedFile);
  EXPECT_EQ(panel->ProjectInfoNotebook->currentWidget(), panel->LogonPage);
  EXPECT_TRUE(panel->PropertiesPanel->isVisibleTo(panel.get()));
  panel->ShowPropertiesPanel(true, dir / "junk.mrv");
  EXPECT_EQ(panel->ProjectInfoNotebook->currentWidget(), panel->ErrorPage);
  // 29 is the length of the expected beginning; the text after it is left open.
  EXPECT_EQ(static_cast<QLabel*>(panel->ErrorPage)->text().left(29), "<b>Unable to read file</b><p>");
}

// Runs the rename against a good name, a taken name, an open project and names that are no plain
// file names. A refusal must leave the disk, the list and the options as they were.
TEST_F(WelcomeTest, RenameTask) {
  struct Case {
    const char* name;
    std::string newName;
    bool targetExists, open;
    std::string message;  // empty: renamed
  } cases[] = {
      {"renamed", "store", false, false, ""},
      {"existing target", "store", true, false, "A project file named \"store.mrv\" already exists in"},
      {"open project", "store", false, true, "The project \"shop\" is open in Mirravane"},
      {"path in the name", "../store", false, false, "\"../store\" is not a valid project name."},
      {"dot dot", "..", false, false, "\"..\" is not a valid project name."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves store.mrv behind, which would turn the later cases into "existing
    // target".
    fs::remove_all(dir / "sites");
    fs::create_directories(dir / "sites");
    const std::string shop = project("sites/shop.mrv");
    if (c.targetExists) std::ofstream(dir / "sites/store.mrv") << "other";
    recent = std::make_unique<TBMRUList>();
    recent->Add(project("other.mrv"));
    // Added last and so first in the list, where the checks below look for the old or the new
    // path.
    recent->Add(shop);
    make();
    panel->ShowPropertiesPanel(true, shop);
    openFile = c.open ? shop : "";
    newName = c.newName;
    shown.clear();
    saves = 0;
    panel->PTTasksOnExecute(2);
    // The form gets the folder with its closing slash and the name without its extension; the task
    // puts ".mrv" back, so "store" becomes sites/store.mrv.
    EXPECT_EQ(renameForm.first, dir / "sites/");
    EXPECT_EQ(renameForm.second, "shop");
    if (c.message.empty()) {
      EXPECT_TRUE(shown.empty());
      EXPECT_FALSE(fs::exists(shop));
      EXPECT_TRUE(fs::exists(dir / "sites/store.mrv"));
      EXPECT_EQ(recent->Items().front(), dir / "sites/store.mrv");
      EXPECT_EQ(saves, 1);
    } else {
      // Stops the test here when nothing was shown, since the next lines read shown[0].
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].text.substr(0, c.message.size()), c.message);
      EXPECT_EQ(shown[0].caption, "Rename Error");
      EXPECT_TRUE(fs::exists(shop));
      EXPECT_EQ(recent->Items().front(), shop);
      if (c.targetExists) {
        // A refused rename must not have written over the file that holds the name.
        EXPECT_EQ(mv::test::readFile(dir / "sites/store.mrv"), "other");
      }
      EXPECT_EQ(saves, 0);
    }
    // The next round replaces recent, so the panel built on it has to go first.
    panel.reset();
  }
}

// Copies shop.mrv into a folder that already holds an old shop.mrv, into its own folder, into a
// path that is no folder, and while the project is open.
TEST_F(WelcomeTest, CopyTask) {
  struct Case {
    const char* name;
    std::string to;  // relative to dir
    bool open;
    std::string caption, message;
  } cases[] = {
      {"copied over an old copy", "backup", false, "Project Copied",
       "Project \"shop\" copied to \"" + (dir / "backup") + "\"."},
      {"same folder", "sites", false, "Copy Error", "Project \"shop\" is already in"},
      {"folder that is a file", "afile", false, "Copy Error", "Unable to copy \"shop\" file to"},
      {"open project", "backup", true, "Copy Error", "The project \"shop\" is open in Mirravane"},
  };
  fs::create_directories(dir / "sites");
  const std::string shop = project("sites/shop.mrv");
  const std::string bytes = mv::test::readFile(shop);
  std::ofstream(dir / "afile") << "x";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "backup");
    fs::create_directories(dir / "backup");
    // Tells the outcomes apart: a copy replaces "old" with the project's bytes, and a refusal has
    // to leave "old" in place.
    std::ofstream(dir / "backup/shop.mrv") << "old";
    make();
    panel->ShowPropertiesPanel(true, shop);
    openFile = c.open ? shop : "";
    copyTo = dir / c.to;
    shown.clear();
    panel->PTTasksOnExecute(3);
    EXPECT_EQ(folderStatus, "Select the place where you want to copy \"shop\". Then click the OK button");
    // Exactly one message in each case, so a successful copy replaces the old file without a
    // question first.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, c.caption);
    EXPECT_EQ(shown[0].text.substr(0, c.message.size()), c.message);
    EXPECT_EQ(mv::test::readFile(shop), bytes);  // the source is never touched
    EXPECT_EQ(mv::test::readFile(dir / "backup/shop.mrv"), c.caption == "Project Copied" ? bytes : "old");
    for (const auto& e : fs::directory_iterator(dir / "backup"))
      EXPECT_EQ(e.path().filename(), "shop.mrv");  // no temporary file left
    panel.reset();
  }
}

// Checks that the file, its list entry and the panel change together: after a deletion all three
// follow, and after a refusal or an error none does.
TEST_F(WelcomeTest, DeleteTask) {
  struct Case {
    const char* name;
    uint16_t answer;
    bool directory, open;
    bool deleted;
    std::string lastCaption;
  } cases[] = {
      {"yes", mv::mrYes, false, false, true, "Delete Confirmation"},
      {"no", mv::mrNo, false, false, false, "Delete Confirmation"},
      {"not a file", mv::mrYes, true, false, false, "Delete Error"},
      {"open project", mv::mrYes, false, true, false, "Delete Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all, because the "not a file" case leaves a folder of this name, where the next
    // project file could not be written.
    fs::remove_all(dir / "d.mrv");
    const std::string file = project("d.mrv");
    recent = std::make_unique<TBMRUList>();
    recent->Add(file);
    if (c.directory) {
      // Swapped for a folder after the file was listed, so the user's yes is followed by a
      // deletion that fails.
      fs::remove(file);
      fs::create_directories(file);
    }
    make();
    panel->ShowPropertiesPanel(true, file);
    openFile = c.open ? file : "";
    answer = c.answer;
    shown.clear();
    const size_t listed = recent->Items().size();
    panel->PTTasksOnExecute(4);
    ASSERT_FALSE(shown.empty());
    // The question, where there is one, comes before the error, so the last message tells how the
    // task ended.
    EXPECT_EQ(shown.back().caption, c.lastCaption);
    if (!c.open) {
      EXPECT_EQ(shown[0].text, "Are you sure you want to permanently delete \"d.mrv\" project file from your disk ?\n\r"
                               "There is no way to recover a deleted project file.");
    }
    EXPECT_EQ(fs::exists(file), !c.deleted);
    EXPECT_EQ(recent->Items().size(), c.deleted ? listed - 1 : listed);
    // After a deletion there is no project left to show and the panel returns to its start view;
    // otherwise the properties stay.
    EXPECT_EQ(panel->QuickStartPanel->isVisibleTo(panel.get()), c.deleted);
    panel.reset();
  }
}

TEST_F(WelcomeTest, OpenAndResumeLoadWithTheEventAndNothingWithoutAFile) {
  const std::string shop = project("shop.mrv");
  make();
  panel->PTTasksOnExecute(0);  // no file shown yet
  EXPECT_TRUE(loaded.empty());
  panel->ShowPropertiesPanel(true, shop);
  panel->PTTasksOnExecute(0);
  panel->PTTasksOnExecute(1);
  // Tasks 0 and 1 both hand the shown file to the host with the event flag set; the double click
  // in the browser test loads without it.
  EXPECT_EQ(loaded, (std::vector<std::pair<std::string, bool>>{{shop, true}, {shop, true}}));
  // The page's object acts only on the files it was given.
  panel->External->LoadProject("/etc/passwd");
  panel->External->ShowPropertiesPanel(true, "/etc/passwd");
  // Still the two loads of the tasks: the page's object ignored a path that is not on the recent
  // list.
  EXPECT_EQ(loaded.size(), 2u);
  EXPECT_EQ(panel->InfoFile(), shop);
}

// The help takes the right 228 pixels of the work area and the main window the rest. The second
// area does not start at 0, so its right edge is 100 + 800 = 900 and the help begins at 900 - 228
// = 672; leaving out the origin would give 572.
TEST(QuickHelpPlacementTest, HelpAtTheRightEdgeAndTheMainWindowBeside) {
  struct Case {
    QRect work;
    QRect help, main;
  } cases[] = {
      {{0, 0, 1920, 1040}, {1692, 0, 228, 1040}, {0, 0, 1692, 1040}},
      {{100, 30, 800, 600}, {672, 30, 228, 600}, {100, 30, 572, 600}},
  };
  for (const Case& c : cases) {
    const TQuickHelpPlacement p = QuickHelpPlacement(c.work, 228);
    EXPECT_EQ(p.Help, c.help);
    EXPECT_EQ(p.Main, c.main);
  }
}

TEST_F(WelcomeTest, QuickHelpSitsBesideTheMainWindowAndClosesWithIt) {
  auto main = std::make_unique<QMainWindow>();
  main->show();
  // A QPointer turns null when its object is deleted, which lets the test watch the form's
  // lifetime.
  QPointer<TQuickHelpMainForm> help = new TQuickHelpMainForm(main.get());
  // A fixed area instead of the real screen's, set before show() so that the placement uses it:
  // 1000 - 228 = 772 is where the two frames meet.
  help->WorkArea = [] { return QRect(0, 0, 1000, 700); };
  bool closed = false;
  help->OnClose = [&](TQuickHelpMainForm&) { closed = true; };
  help->show();
  EXPECT_EQ(help->windowTitle(), "Quick help");
  // The frames, title bars included, fill the work area.
  EXPECT_EQ(help->frameGeometry(), QRect(772, 0, 228, 700));
  EXPECT_EQ(main->frameGeometry(), QRect(0, 0, 772, 700));
  EXPECT_TRUE(help->IE->toHtml().contains("Copy a website"));
  help->close();
  // The form is deleted through the event loop some time after close(), so events are pumped until
  // the pointer is null.
  ASSERT_TRUE(pumpEventsUntil([&] { return help.isNull(); }));
  EXPECT_TRUE(closed);
  // Closing the help gives its strip back to the main window.
  EXPECT_EQ(main->frameGeometry(), QRect(0, 0, 1000, 700));

  help = new TQuickHelpMainForm(main.get());
  help->WorkArea = [] { return QRect(0, 0, 1000, 700); };
  help->show();
  main.reset();
  // The main window is the help's parent and deletes it along with itself, so no events need to be
  // pumped here.
  EXPECT_TRUE(help.isNull());
}

TEST_F(WelcomeTest, AboutBoxShowsTheVersionRecordAndTheSystem) {
  mv::VersionBlock block;
  // Language and code page. As eight hex digits they form the "040904E4" in the keys below, so the
  // two must be changed together.
  block.translations.push_back({0x0409, 0x04E4});
  const std::string base = "\\StringFileInfo\\040904E4\\";
  block.values[base + "FileVersion"] = "1.2.3.4";
  block.values[base + "ProductVersion"] = "1.2";
  block.values[base + "ProductName"] = "Mirravane";
  block.values[base + "CompanyName"] = "Corbelwright";
  block.values[base + "LegalTradeMarks"] = "Mirravane(TM)";
  block.values[base + "LegalCopyright"] = "Copyright 2026";
  TVVersionInfo version(block, "mirravane");
  TAboutForm about(version);
  EXPECT_EQ(about.windowTitle(), "Mirravane");
  EXPECT_EQ(about.BuildLbl->text(), "Build : 1.2.3.4");
  EXPECT_EQ(about.CopyrightLbl->text(), "Corbelwright Mirravane(TM)");
  EXPECT_EQ(about.Copyright->text(), "Copyright 2026");
  EXPECT_EQ(about.NameLbl->text(), "Mirravane 1.2");
  EXPECT_EQ(about.WindowsLbl->text(), QSysInfo::prettyProductName());
  // show() rather than exec(), which would not return until the box was closed; result() still
  // tells how it was closed.
  about.show();
  about.OkBtn->click();
  EXPECT_EQ(about.result(), QDialog::Accepted);
}

// The page in the real browser engine.
class WelcomeBrowserTest : public WelcomeTest {
protected:
  void SetUp() override {
    // Qt wants this attribute in place before the application object is constructed, so it stays
    // ahead of the rest of the setup.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    WelcomeTest::SetUp();
  }
  // Runs a script and waits for its value. runJavaScript returns at once and delivers the value to
  // a callback later, so events are pumped until it has come; without an answer in time the check
  // fails and the result is an invalid QVariant.
  QVariant js(QWebEnginePage* page, const QString& script) {
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant& v) {
      result = v;
      done = true;
    });
    EXPECT_TRUE(pumpEventsUntil([&] { return done; })) << script.toStdString();
    return result;
  }
};

TEST_F(WelcomeBrowserTest, RecentProjectsAreTextClickShowsInfoDoubleClickOpensAndTheViewStaysHome) {
  // A legal file name that is also markup: inserted as HTML, the picture would fail to load and
  // its onerror would change the page's title.
  const std::string hostile = project("<img src=x onerror=document.title='owned'>.mrv");
  const std::string amp = project("a&b.mrv", "A and B", 3);
  recent = std::make_unique<TBMRUList>();
  recent->Add(hostile);
  // Added last, so a&b.mrv is the first link, the one the scripts below click.
  recent->Add(amp);
  make(true);
  panel->show();
  QWebEnginePage* page = panel->Welcome->page();
  // Waits for the page's own ready mark. The script tests document.body first because getAttribute
  // would throw while there is no body yet.
  ASSERT_TRUE(pumpEventsUntil([&] { return js(page, "document.body && document.body.getAttribute('data-ready')") == "1"; }));
  EXPECT_EQ(js(page, "Array.from(document.querySelectorAll('#RecentProjects a')).map(a => a.textContent).join('|')")
                .toString()
                .toStdString(),
            "a&b.mrv|<img src=x onerror=document.title='owned'>.mrv");
  // The launch pictures belong to the page, so any other picture in the list would have come from
  // a file name.
  EXPECT_EQ(js(page, "document.querySelectorAll('#RecentProjects img:not(.launch)').length").toInt(), 0);
  EXPECT_EQ(js(page, "document.querySelectorAll('#RecentProjects img.launch')[0].title").toString(), "Click to load");
  EXPECT_EQ(js(page, "document.querySelector('#RecentProjects tr td:nth-child(2)').textContent").toString(),
            QString::fromStdString(dir.path()));
  EXPECT_NE(js(page, "document.title").toString(), "owned");
  EXPECT_EQ(js(page, "window.external === undefined").toBool(), false);

  js(page, "document.querySelector('#RecentProjects a').click()");
  // The click reaches the panel asynchronously, so its effect is waited for; a single click shows
  // the project and must not load it.
  ASSERT_TRUE(pumpEventsUntil([&] { return panel->InfoFile() == amp; }));
  EXPECT_TRUE(panel->PropertiesPanel->isVisibleTo(panel.get()));
  EXPECT_TRUE(loaded.empty());
  // The event bubbles, so a handler on an enclosing element would see it as it sees a real double
  // click.
  js(page, "document.querySelector('#RecentProjects a').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))");
  ASSERT_TRUE(pumpEventsUntil([&] { return !loaded.empty(); }));
  EXPECT_EQ(loaded[0], std::make_pair(amp, false));

  QImage shot;
  // The condition never holds, so this simply pumps events for the full 100 ms.
  pumpEventsUntil([] { return false; }, 100ms);  // the engine paints a little after
  panel->grab().save("welcome_page.png");

  // The page cannot leave our pages nor open windows.
  js(page, "window.location.href = 'http://127.0.0.1:1/'");
  // Waiting for the counter shows that the navigation was tried and refused; the address alone
  // could look right because the attempt had not begun.
  ASSERT_TRUE(pumpEventsUntil([&] { return panel->RefusedNavigations >= 1; }));
  EXPECT_TRUE(js(page, "window.open('http://127.0.0.1:1/') === null").toBool());
  EXPECT_EQ(page->url().toString(), TWelcomePanel::kPageURL);

  // A browser of a project gets no channel.
  QWebEngineView plain;
  bool ready = false;
  QObject::connect(&plain, &QWebEngineView::loadFinished, [&] { ready = true; });
  plain.setHtml("<html><body>project page</body></html>");
  ASSERT_TRUE(pumpEventsUntil([&] { return ready; }));
  // The channel's script objects live under qt. typeof gives "undefined" for a missing name, where
  // reading the name itself would throw.
  EXPECT_EQ(js(plain.page(), "typeof qt").toString(), "undefined");
}

}  // namespace
