/*
 * Exercises a main window through its actions and entry points, then checks open documents, tabs,
 * caption, settings and messages. `script` stands in for the user at dialogs and returns the
 * button pressed; `saveAs` supplies the name for a save, and `shown` collects the messages. All
 * three come from the base fixture, so a test sets them before it triggers the action that needs
 * them. A load ends through an event in the main thread, so tests pump events after a successful
 * `OpenProject` before they look at the loaded window. Several tests clear the changed flag at
 * their end so that no unsaved project is left open.
 */
#include "shell/open_project.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QTabWidget>
#include <algorithm>
#include <atomic>
#include <future>

#include "dialogs/configure_form.h"
#include "dialogs/integration_forms.h"
#include "dialogs/new_project_form.h"
#include "document/nimb_document.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/check_strings.h"
#include "foundation/exception.h"
#include "foundation/ui/doc_pass_form.h"
#include "platform/dde_client.h"
#include "platform/dde_protocol.h"
#include "platform/dde_test_support.h"
#include "shell/main_form_test_support.h"

namespace {

using mv::test::MainFormTest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> baseUrls(TWWWDocForm& Form) { return Form.NimbDownload().Settings().General.BaseURL(); }

// Returns the URLs in queue order, which lets a caller compare the whole sequence. The queue's
// UTF-16 text is converted so it can be matched against plain string literals.
std::vector<std::string> queued(TWWWDocForm& Form) {
  std::vector<std::string> urls;
  TNimbDownload& dl = Form.NimbDownload();
  for (int i = 0; i < dl.Queue.Count(); ++i) urls.push_back(mv::utf16ToAnsi(dl.Queue.Items(i)->URL()));
  return urls;
}

// `GetExcludedKeywords` fills a list owned by this function, so the values are copied out before
// that list goes away.
std::vector<std::string> excluded(TWWWDocForm& Form) {
  TCheckStrings keywords;
  Form.NimbDownload().Settings().FileRules.GetExcludedKeywords(keywords);
  std::vector<std::string> out;
  for (int i = 0; i < keywords.Count(); ++i) out.push_back(keywords.Items(i)->Value);
  return out;
}

// Adds two things to the main window fixture: project files made through the real save action, and
// a gate that keeps a load running for as long as a test needs it. The gate opens once per test,
// because a promise can be fulfilled a single time; later loads then pass straight through.
class OpenProjectTest : public MainFormTest {
protected:
  // A project saved under Name and closed again; its file.
  std::string saved(const std::string& Name, const std::function<void(TWWWDocForm&)>& Setup = {}) {
    // Works on `main`, so the main window must exist before this is called. `Setup` runs after the
    // name is set and before the save, so whatever it changes is in the file.
    TWWWDocForm* p = main->NewBlankProject();
    p->NimbDownload().Settings().General.SetProjectName(Name);
    if (Setup) Setup(*p);
    saveAs = dir / (Name + ".mrv");
    main->Actions().FileSave->trigger();
    // The name is read while the window is still open; `p` must not be used after the close below.
    const std::string file = p->NimbDocument().GetDocName();
    // The save has to be complete here, or the project would be closed with changes pending.
    EXPECT_FALSE(p->NimbDocument().Changed());
    main->Actions().FileClose->trigger();
    return file;
  }
  // The load of the next project window waits for `release`; with failNext its
  // load reports an error.
  void holdLoads() {
    // Affects windows created after this call. Each new document's own load handler is kept in
    // `prev` and called once the gate is open, so the load is still a real one and is merely
    // delayed.
    main->Documents().OnNewDoc = [this](TWWWDocForm* Form) {
      mv::TNimbDocument& doc = Form->NimbDocument();
      doc.OnLoadFiles = [this, prev = doc.OnLoadFiles](const std::string& F, mv::TNimbDocument& D,
                                                       mv::TVaultStorage& S) {
        // Blocks the thread that loads, not the test, which goes on to check the window in its
        // loading state. After `release` is set this returns at once for later loads too.
        gate.wait();
        // Reading and clearing the flag in one step makes exactly one load fail, so a retry of the
        // same file succeeds. The flag is atomic because the test sets it in one thread and the
        // load reads it in another.
        if (failNext.exchange(false)) throw Exception("Cannot read \"AllTree.dat\"");
        if (prev) prev(F, D, S);
      };
    };
  }
  // Gives -1 for a window that is not docked in the tab control.
  int tabOf(TWWWDocForm* Form) const { return main->DocsPageControl->indexOf(Form); }
  // Events must be pumped here, since the load's end is handled in the main thread and a plain
  // wait would hold it up. It is also true when no load was started, so callers check first that
  // the open succeeded, or check the documents afterwards.
  bool loaded() { return mv::test::pumpUntil([&] { return !main->Loading(); }, 10s); }
  // Entries in `shown` have the form title, a bar, then the text. Matching a prefix leaves the end
  // of a long message unchecked; with no messages the answer is false.
  bool anyShownStartsWith(const std::string& Prefix) const {
    for (const std::string& s : shown)
      if (s.rfind(Prefix, 0) == 0) return true;
    return false;
  }

  // Must stay declared before `gate`, whose initialiser takes its future from this promise.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<bool> failNext{false};
};

// Both files are saved before `holdLoads`. With the gate shut, the first open stays in its loading
// state, and a second open is refused whether it names another file or the one being loaded.
TEST_F(OpenProjectTest, AnOpenFileActivatesItsTabAndASecondOpenDuringALoadDoesNothing) {
  TMainForm* m = make();
  const std::string a = saved("Alpha"), b = saved("Beta");
  holdLoads();
  // True here means the load has started, not that it has ended.
  ASSERT_TRUE(m->OpenProject(a));
  EXPECT_TRUE(m->Loading());
  // The window exists but is not docked while it loads.
  EXPECT_EQ(m->Documents().Count(), 1);
  EXPECT_EQ(m->DocsPageControl->count(), 0);
  EXPECT_FALSE(m->OpenProject(b));
  EXPECT_FALSE(m->OpenProject(a));
  EXPECT_EQ(m->Documents().Count(), 1);
  // Lets the held load continue; the load of Beta further down meets an open gate and needs no
  // release.
  release.set_value();
  ASSERT_TRUE(loaded());
  TWWWDocForm* alpha = m->Documents().Items(0);
  EXPECT_EQ(tabOf(alpha), 0);
  EXPECT_EQ(caption(), "Alpha - Corbelwright Mirravane");
  EXPECT_TRUE(m->isEnabled());

  ASSERT_TRUE(m->OpenProject(b));
  ASSERT_TRUE(loaded());
  ASSERT_EQ(m->DocsPageControl->count(), 2);
  TWWWDocForm* beta = m->Documents().Items(1);
  EXPECT_EQ(m->DocsPageControl->currentIndex(), 1);

  // Already open, with and without a load event: the tab comes forward where it is.
  for (bool withEvent : {false, true}) {
    // Beta is brought forward in each round, so that finding Alpha active afterwards proves the
    // call switched tabs.
    m->DocsPageControl->setCurrentIndex(1);
    auto event = withEvent ? std::make_unique<TWebDocLoadEvent>(*m) : nullptr;
    TWebDocLoadEvent* e = event.get();
    ASSERT_TRUE(m->OpenProject(a, std::move(event)));
    // Checked without pumping: a project already open is activated within the call and no load
    // begins.
    EXPECT_FALSE(m->Loading());
    EXPECT_EQ(m->DocsPageControl->count(), 2);
    EXPECT_EQ(tabOf(alpha), 0);
    EXPECT_EQ(tabOf(beta), 1);
    EXPECT_EQ(m->Documents().ActiveDoc(), alpha);
    EXPECT_EQ(caption(), "Alpha - Corbelwright Mirravane");
    (void)e;
  }
  EXPECT_TRUE(shown.empty());
}

// A load that throws must undo everything the open set up: the window, the loading state and the
// disabled main window. The same file is then opened again to show that nothing of the failure
// remains.
TEST_F(OpenProjectTest, AFailingLoadRemovesItsTabAndTheNextOpenWorks) {
  TMainForm* m = make();
  const std::string a = saved("Alpha");
  holdLoads();
  // Gate and flag are both set before the open, because the load may reach its handler at any time
  // after `OpenProject` starts it.
  release.set_value();
  failNext = true;
  ASSERT_TRUE(m->OpenProject(a));
  // Waits for both conditions, so the checks do not depend on whether the loading state or the
  // window goes first.
  ASSERT_TRUE(mv::test::pumpUntil([&] { return !m->Loading() && m->Documents().Count() == 0; }, 10s));
  EXPECT_EQ(m->DocsPageControl->count(), 0);
  // The exception's text must appear inside the message, between the fixed introduction and the
  // advice that follows it.
  EXPECT_TRUE(anyShownStartsWith("Unable to load file|Mirravane was unable to load selected project. The following "
                                 "error occured :\r\nCannot read \"AllTree.dat\"\r\nMake sure the project"));
  EXPECT_TRUE(m->isEnabled());

  // The failure flag was used up by the first load, so this one runs the real handler.
  TWWWDocForm* again = openAndWait(a);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(tabOf(again), 0);
  EXPECT_EQ(caption(), "Alpha - Corbelwright Mirravane");
}

// The password is asked for inside `OpenProject`, so a cancel makes it return false and the
// results can be checked without pumping. No message is expected, since the user chose to stop.
TEST_F(OpenProjectTest, ACancelledPasswordLeavesNoWindowAndTheNextOpenWorks) {
  TMainForm* m = make();
  const std::string file = saved("Locked", [](TWWWDocForm& p) { p.NimbDownload().Settings().General.SetPassword("secret"); });
  int prompts = 0;
  bool answer = false;
  // The first prompt is cancelled and later ones are given the password. `answer` and `prompts`
  // are captured by reference, so the test can change the reply between two opens without a new
  // script.
  script = [&](QDialog& d) {
    auto* prompt = qobject_cast<TDocPassForm*>(&d);
    if (!prompt) return int(mv::mrCancel);
    ++prompts;
    if (!answer) return int(mv::mrCancel);
    prompt->PassEdt->setText("secret");
    return int(mv::mrOk);
  };
  EXPECT_FALSE(m->OpenProject(file));
  EXPECT_EQ(prompts, 1);
  EXPECT_FALSE(m->Loading());
  EXPECT_EQ(m->Documents().Count(), 0);
  EXPECT_EQ(m->DocsPageControl->count(), 0);
  EXPECT_TRUE(m->isEnabled());
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(caption(), "Corbelwright Mirravane");

  answer = true;
  TWWWDocForm* opened = openAndWait(file);
  ASSERT_NE(opened, nullptr);
  // One prompt for each open: the correct password is accepted the first time it is entered.
  EXPECT_EQ(prompts, 2);
  EXPECT_EQ(caption(), "Locked - Corbelwright Mirravane");
}

// The auto-saved projects the options name at start-up all open, one load after the other.
TEST_F(OpenProjectTest, ProjectsNamedByTheOptionsOpenOneAfterTheOther) {
  TMainForm* m = make();
  const std::string a = saved("Alpha"), b = saved("Beta");
  // The two requests follow each other with no pumping in the test between them. Unlike a second
  // `OpenProject` during a load, the second request here must not be lost.
  m->NimbOptions().OnDocNeedToOpen(nullptr, a);
  m->NimbOptions().OnDocNeedToOpen(nullptr, b);
  // Waits for both tabs as well as the end of loading, because `Loading()` alone could be false
  // between the two loads.
  ASSERT_TRUE(mv::test::pumpUntil([&] { return m->DocsPageControl->count() == 2 && !m->Loading(); }, 10s));
  EXPECT_EQ(m->Documents().IndexOfFile(a), 0);
  EXPECT_EQ(m->Documents().IndexOfFile(b), 1);
  EXPECT_TRUE(shown.empty());
}

// A blank project is named as the numbered Untitled file it saves into.
TEST_F(OpenProjectTest, ABlankProjectBuildsTheIgnoredListAndNotTheEmails) {
  TMainForm* m = make();
  m->Actions().FileNewProjectBlank->trigger();
  ASSERT_EQ(m->Documents().Count(), 1);
  TWWWDocForm* p = m->Documents().Items(0);
  EXPECT_EQ(fs::path(p->NimbDocument().GetDocName()).filename(), "Untitled0.mrv");
  EXPECT_EQ(p->NimbDownload().Settings().General.ProjectName(), "Untitled0.mrv");
  EXPECT_EQ(caption(), "Untitled0.mrv - Corbelwright Mirravane");
  EXPECT_TRUE(p->NimbDownload().Settings().System.BuildIgnored());
  EXPECT_FALSE(p->NimbDownload().Settings().System.BuildEmails());
  EXPECT_EQ(tabOf(p), 0);
  p->NimbDocument().SetChanged(false);
}

// Links for an open project: start URLs once (letter case aside), links the
// project knows not queued again, images never offered as start URLs.
TEST_F(OpenProjectTest, LinksHandedInJoinTheChosenOpenProject) {
  TMainForm* m = make();
  TWWWDocForm* other = m->NewBlankProject();
  other->NimbDownload().Settings().General.SetProjectName("Other");
  TWWWDocForm* shop = m->NewBlankProject();
  TGeneral& general = shop->NimbDownload().Settings().General;
  general.SetProjectName("Shop");
  // Gives Shop a start URL, which the first list below repeats in capitals and which the dialog
  // shows beside the project's name.
  general.SetBaseURL({"http://www.shop.test/"});

  // Holds what the dialog showed, copied while it is open so the checks can run after the call
  // returns. The script assigns the whole struct each time, so the project names of an earlier run
  // do not pile up.
  struct Seen {
    QStringList urls, projects;
    bool panel = false;
    QString title;
  } seen;
  bool addToStart = true;
  script = [&](QDialog& d) {
    auto* f = qobject_cast<TIntegrationActForm*>(&d);
    if (!f) return int(mv::mrCancel);
    // `isHidden` tells whether the panel itself was hidden, whatever the state of the dialog
    // around it; `isVisible` would also be false for a panel inside a dialog that is not on
    // screen.
    seen = {f->UrlList->urls(), {}, !f->AddToSelPnl->isHidden(), f->windowTitle()};
    for (int i = 0; i < f->ProjectsCombo->count(); ++i) seen.projects << f->ProjectsCombo->itemText(i);
    EXPECT_TRUE(f->AlreadyOpenRadio->isChecked());
    f->AppendChk->setChecked(true);
    // Index 1 is Shop, the second project made. Choosing it rather than the default entry proves
    // that the links follow the choice, and Other's queue is checked to be empty.
    f->ProjectsCombo->setCurrentIndex(1);
    f->AddToStartChk->setChecked(addToStart);
    // With no download started, the queue keeps its entries for the counts below.
    f->DownloadNowChk->setChecked(false);
    return int(mv::mrOk);
  };
  // Three URLs become two entries, because URL1 and URL2 differ only in the `#top` fragment. Of
  // those two, the shop's root already is a start URL, so only b.html joins the start URLs; both
  // are queued.
  m->NimbOptionsIntegrationOnIELinks({"URLCount=3", "URL0=HTTP://WWW.SHOP.TEST/", "URL1=http://www.shop.test/b.html",
                                      "URL2=http://www.shop.test/b.html#top", "ProjectName=Shop links",
                                      "IURLCount=1", "IURL0=/private/"},
                                     false, false);
  EXPECT_EQ(seen.title, "Shop links");
  EXPECT_EQ(seen.projects, (QStringList{"Other", "Shop (http://www.shop.test/)"}));
  EXPECT_TRUE(seen.panel);
  ASSERT_EQ(seen.urls.size(), 2) << seen.urls.join(" ").toStdString();
  EXPECT_EQ(baseUrls(*shop), (std::vector<std::string>{"http://www.shop.test/", "http://www.shop.test/b.html"}));
  EXPECT_EQ(queued(*shop).size(), 2u);
  EXPECT_EQ(excluded(*shop), std::vector<std::string>{"/private/"});
  EXPECT_TRUE(shop->NimbDownload().Settings().FileRules.Enabled());
  EXPECT_TRUE(queued(*other).empty());

  // Again, with an image: nothing new is queued, the start URLs stay, the
  // excluded URL is not added twice.
  m->NimbOptionsIntegrationOnIELinks({"URLCount=2", "URL0=http://www.shop.test/b.html", "URL1=http://www.shop.test/i.png",
                                      "ContentType=IMG", "IURLCount=1", "IURL0=/PRIVATE/"},
                                     false, false);
  // `ContentType=IMG` hides the start URL panel. The script still ticks the box inside it, and
  // that tick must neither add a start URL nor be remembered.
  EXPECT_FALSE(seen.panel);
  EXPECT_FALSE(TIntegrationActForm::RememberAddToStart);
  EXPECT_EQ(baseUrls(*shop).size(), 2u);
  // The count goes from two to three: b.html is already known and i.png is added.
  EXPECT_EQ(queued(*shop).size(), 3u);
  const std::vector<std::string> q = queued(*shop);
  EXPECT_NE(std::find(q.begin(), q.end(), "http://www.shop.test/i.png"), q.end());
  // `/PRIVATE/` matches the stored `/private/` without regard to case, so one entry remains.
  EXPECT_EQ(excluded(*shop).size(), 1u);
  for (int i = 0; i < m->Documents().Count(); ++i) m->Documents().Items(i)->NimbDocument().SetChanged(false);
}

TEST_F(OpenProjectTest, ThreeClipboardLinesGoToTheDialogUnderTheFirstHost) {
  TMainForm* m = make();
  QStringList urls;
  QString title;
  bool selectFromDisk = false;
  script = [&](QDialog& d) {
    if (auto* f = qobject_cast<TIntegrationActForm*>(&d)) {
      urls = f->UrlList->urls();
      title = f->windowTitle();
      selectFromDisk = f->SelectRadio->isChecked() && !f->AlreadyOpenRadio->isEnabled();
    }
    return int(mv::mrCancel);
  };
  m->NimbOptionsIntegrationOnClipboardLink(u"http://news.test/1.html\r\nhttp://news.test/2.html\nhttp://news.test/3.html",
                                           false, false);
  EXPECT_EQ(urls.size(), 3);
  EXPECT_EQ(title, "http://www.news.test");
  EXPECT_TRUE(selectFromDisk);  // no project is open
  // Cleared so that links left from the first call cannot be taken for a result of the second.
  urls.clear();
  m->NimbOptionsIntegrationOnClipboardLink(u"", false, false);
  EXPECT_TRUE(urls.isEmpty());
}

// The chosen project is not open yet, so the links and the excluded URL have to outlast the dialog
// and be applied when the load has ended. Link order is part of the check.
TEST_F(OpenProjectTest, LinksKeptForAFileFromDiskAreQueuedAfterItsLoad) {
  TMainForm* m = make();
  const std::string file = saved("Disk");
  script = [&](QDialog& d) {
    auto* f = qobject_cast<TIntegrationActForm*>(&d);
    if (!f) return int(mv::mrCancel);
    f->AppendChk->setChecked(true);
    f->SelectRadio->setChecked(true);
    f->DocumentNameEdt->setText(QString::fromStdString(file));
    return int(mv::mrOk);
  };
  m->NimbOptionsIntegrationOnIELinks({"URLCount=2", "URL0=http://www.disk.test/a.html", "URL1=http://www.disk.test/b.html",
                                      "IURLCount=1", "IURL0=logout"},
                                     false, false);
  ASSERT_TRUE(loaded());
  // Also guards the wait above, which would succeed at once if no load had been started.
  ASSERT_EQ(m->Documents().Count(), 1);
  TWWWDocForm* p = m->Documents().Items(0);
  EXPECT_EQ(p->NimbDocument().GetDocName(), file);
  EXPECT_EQ(queued(*p), (std::vector<std::string>{"http://www.disk.test/a.html", "http://www.disk.test/b.html"}));
  EXPECT_EQ(excluded(*p), std::vector<std::string>{"logout"});
  p->NimbDocument().SetChanged(false);
}

// "Other ...": a blank project, the wizard with the dialog's file, a template.
TEST_F(OpenProjectTest, TheNewProjectDialogMakesBlankWizardAndTemplateProjects) {
  TMainForm* m = make();
  std::string file;
  int runs = 0;
  std::vector<std::string> dialogs;
  QString wizardFile, wizardFileShown;
  // Serves every dialog of the three runs and records their class names, so each run can check
  // which dialogs came and in what order. `file` is captured by reference and must be set before
  // each trigger.
  script = [&](QDialog& d) {
    dialogs.push_back(d.metaObject()->className());
    if (auto* f = qobject_cast<TNewProjectForm*>(&d)) {
      ++runs;
      f->fillTemplates();
      f->ProjectNameEdt->setText("Shop");
      f->UrlList->addItem("http://127.0.0.1:1/");
      f->DocumentNameEdt->setText(QString::fromStdString(file));
      f->BuildEmailsListChk->setChecked(false);
      // Run 1 takes row 0, the blank project, and run 2 takes row 1, the wizard. The third run
      // comes from the template action, which opens the dialog on its other page and so reaches
      // the `else` branch.
      if (f->PageIndex() == 0) {
        f->ProjectView->setCurrentRow(runs == 1 ? 0 : 1);
      } else {
        // `isVisibleTo` answers for the panel as if the dialog were shown, so it works before the
        // dialog is on screen.
        EXPECT_FALSE(f->TemplatePanel->isVisibleTo(f));
        f->TemplatesView->setCurrentRow(0);
        f->ProjectNameEdt->setText("From template");
      }
      return int(mv::mrOk);
    }
    if (auto* f = qobject_cast<TNewProjectActForm*>(&d)) {
      // This choice brings up the properties dialog. That one falls through to the final cancel,
      // which must not undo the new project.
      f->PropertiesChk->setChecked(true);
      return int(mv::mrOk);
    }
    if (auto* f = qobject_cast<TNimbOptionsIntegrationForm*>(&d)) {
      wizardFile = f->FileNameEdt->text();
      EXPECT_EQ(f->ProjectUrlList->urls(), QStringList{"http://127.0.0.1:1/"});
      EXPECT_EQ(f->ProjectNameEdt->text(), "Shop");
      // Shown, it keeps the file it was handed rather than suggesting one.
      f->show();
      // Lets work queued by showing the dialog run before the file name is read again.
      QApplication::processEvents();
      wizardFileShown = f->FileNameEdt->text();
      f->hide();
      // These choices are checked on the finished project. The level becomes 3, skipping with
      // graphics unticked turns image downloads off while text stays on, and the starting server
      // option limits where text files may come from; the location for images stays at any site.
      f->LevelSpin->setValue(3);
      f->SkipLoadingChk->setChecked(true);
      f->GraphicsChk->setChecked(false);
      f->LoadStartingServerChk->setChecked(true);
      f->DownloadLaterChk->setChecked(true);
      return int(mv::mrOk);
    }
    return int(mv::mrCancel);  // the properties dialog
  };

  // Blank: the follow-up question, then the properties.
  file = dir / "blank.mrv";
  m->Actions().FileNewProjectOther->trigger();
  EXPECT_EQ(dialogs, (std::vector<std::string>{"TNewProjectForm", "TNewProjectActForm", "TConfigureForm"}));
  ASSERT_EQ(m->Documents().Count(), 1);
  TWWWDocForm* blank = m->Documents().Items(0);
  EXPECT_EQ(blank->NimbDownload().Settings().General.ProjectName(), "Shop");
  EXPECT_EQ(baseUrls(*blank), std::vector<std::string>{"http://127.0.0.1:1/"});
  EXPECT_FALSE(blank->NimbDownload().Settings().System.BuildEmails());
  EXPECT_EQ(blank->NimbDocument().GetDocName(), file);
  // The project has a file name but its contents are not saved yet, so it counts as changed.
  EXPECT_TRUE(blank->NimbDocument().Changed());
  EXPECT_EQ(blank->NimbDownload().State(), edsReady);

  // Wizard: the dialog's file and the wizard's choices.
  dialogs.clear();
  file = dir / "wizard.mrv";
  m->Actions().FileNewProjectOther->trigger();
  EXPECT_EQ(dialogs, (std::vector<std::string>{"TNewProjectForm", "TNimbOptionsIntegrationForm"}));
  EXPECT_EQ(wizardFile.toStdString(), file);
  EXPECT_EQ(wizardFileShown.toStdString(), file);
  ASSERT_EQ(m->Documents().Count(), 2);
  TWWWDocForm* wizard = m->Documents().Items(1);
  const mv::ProjectSettings& s = wizard->NimbDownload().Settings();
  EXPECT_EQ(s.General.LevelLimit(), 3);
  EXPECT_FALSE(s.FilterImagesFiles.Download());
  EXPECT_TRUE(s.FilterTextFiles.Download());
  EXPECT_EQ(s.FilterTextFiles.FileLocation(), fflStartingServer);
  EXPECT_EQ(s.FilterImagesFiles.FileLocation(), fflAySite);
  EXPECT_EQ(wizard->NimbDocument().GetDocName(), file);
  EXPECT_EQ(m->Documents().ActiveDoc(), wizard);

  // Template: its settings under the dialog's name and file.
  wizard->NimbDownload().Settings().General.SetLevelLimit(7);
  // The level was just raised from the wizard's 3 to 7, so finding 7 in the new project proves it
  // came from the template. The folder is made first so the template has somewhere to go.
  fs::create_directories(dir / "templates");
  ASSERT_TRUE(wizard->NimbDocument().SaveAsTemplate("deep.template"));
  // Clearing the changed flags lets `CloseAll` close each window without unsaved work, which the
  // count below relies on. After that, `Items(0)` is the template's project.
  for (int i = 0; i < m->Documents().Count(); ++i) m->Documents().Items(i)->NimbDocument().SetChanged(false);
  m->Documents().CloseAll();
  ASSERT_EQ(m->Documents().Count(), 0);
  dialogs.clear();
  file = dir / "template.mrv";
  m->Actions().FileNewTemplateProject->trigger();
  EXPECT_EQ(dialogs, std::vector<std::string>{"TNewProjectForm"});
  ASSERT_EQ(m->Documents().Count(), 1);
  TWWWDocForm* t = m->Documents().Items(0);
  // The level comes from the template, while the name and file come from the dialog.
  EXPECT_EQ(t->NimbDownload().Settings().General.LevelLimit(), 7);
  EXPECT_EQ(t->NimbDownload().Settings().General.ProjectName(), "From template");
  EXPECT_EQ(t->NimbDocument().GetDocName(), file);
  t->NimbDocument().SetChanged(false);
}

// A template that cannot be read leaves no window behind and is reported.
TEST_F(OpenProjectTest, AFailingNewProjectLeavesNoUndockedWindow) {
  TMainForm* m = make();
  script = [&](QDialog& d) {
    auto* f = qobject_cast<TNewProjectForm*>(&d);
    if (!f) return int(mv::mrCancel);
    // Adds an entry with no template file behind it, so the failure comes after the dialog has
    // been accepted.
    f->TemplatesView->addItem("gone.template");
    f->TemplatesView->setCurrentRow(0);
    return int(mv::mrOk);
  };
  m->Actions().FileNewTemplateProject->trigger();
  EXPECT_EQ(m->Documents().Count(), 0);
  EXPECT_EQ(m->DocsPageControl->count(), 0);
  // Exactly one message: the failure is reported, and not twice.
  EXPECT_EQ(shown.size(), 1u);
  // A blank project can still be made, and it gets number 0, so the failed one has not kept a
  // numbered file.
  ASSERT_NE(m->NewBlankProject(), nullptr);
  EXPECT_EQ(caption(), "Untitled0.mrv - Corbelwright Mirravane");
  m->Documents().Items(0)->NimbDocument().SetChanged(false);
}

// A project holds its numbered Untitled file while it is open; none is left
// once projects made, saved elsewhere, opened and closed are gone.
TEST_F(OpenProjectTest, NoUntitledFileIsLeftAfterMakeOpenAndClose) {
  TMainForm* m = make();
  const fs::path websites = dir / "XDG_DOCUMENTS_DIR/Mirravane Websites";
  // Reads the folder afresh on each call, so one lambda serves every step. Names are compared in
  // capitals to catch any spelling of the prefix. The folder must exist, since the iterator throws
  // otherwise; the first call comes after a blank project was made.
  auto untitled = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(websites))
      if (mv::ansiUpper(e.path().filename().string()).rfind("UNTITLED", 0) == 0)
        names.push_back(e.path().filename().string());
    return names;
  };
  // A blank project saved under a name of its own.
  TWWWDocForm* named = m->NewBlankProject();
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(untitled(), std::vector<std::string>{"Untitled0.mrv"});
  // One statement sets both the reply for Save As and the expected name, so the two cannot drift
  // apart.
  const std::string alpha = saveAs = dir / "Alpha.mrv";
  m->Actions().FileSaveAs->trigger();
  // Save As may finish after the trigger returns, and both the new name and the removal of the
  // numbered file are checked after it has.
  ASSERT_TRUE(mv::test::pumpUntil([&] { return !named->NimbDocument().Changed(); }, 10s));
  EXPECT_EQ(named->NimbDocument().GetDocName(), alpha);
  EXPECT_EQ(untitled(), std::vector<std::string>{});
  m->Actions().FileClose->trigger();
  EXPECT_EQ(m->Documents().Count(), 0);

  // A blank project, closed without saving.
  TWWWDocForm* blank = m->NewBlankProject();
  ASSERT_NE(blank, nullptr);
  // Number 0 is used again because Save As gave it up.
  EXPECT_EQ(untitled(), std::vector<std::string>{"Untitled0.mrv"});
  blank->NimbDocument().SetChanged(false);
  m->Actions().FileClose->trigger();
  EXPECT_EQ(m->Documents().Count(), 0);

  // An opened project, then closed.
  ASSERT_NE(openAndWait(alpha), nullptr);
  m->Actions().FileClose->trigger();
  EXPECT_EQ(m->Documents().Count(), 0);
  EXPECT_EQ(untitled(), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(alpha));
}

// The file dialogs of Open and Save As start in the projects folder, not in
// the working directory.
TEST_F(OpenProjectTest, OpenAndSaveAsStartInTheProjectsFolder) {
  TMainFormEnvironment e = environment();
  // Without the fixture's substitute for the save question, the real file dialog appears. That is
  // why the window is built by hand here instead of with `make()`.
  e.AskSaveFile = nullptr;
  main = new TMainForm(std::move(e));
  main->show();
  const QString projects = QString::fromStdString(main->NimbOptions().Directories->DownDirectory());
  ASSERT_FALSE(projects.isEmpty());
  EXPECT_EQ(QString::fromStdString(main->ProjectsFolder()), projects);
  // If the two folders were the same, a dialog starting in the working directory would pass
  // unnoticed.
  ASSERT_NE(fs::current_path(), fs::path(projects.toStdString()));
  // The handler has to be set up before the trigger, which does not return while the dialog is
  // open; rejecting the dialog is what lets it go on. If no dialog appears the result is empty and
  // cannot equal `projects`, which was checked not to be empty.
  auto startedIn = [&](QAction* Action) {
    QString at;
    whenShown<QFileDialog>([&](QFileDialog* d) {
      at = d->directory().absolutePath();
      d->reject();
    });
    Action->trigger();
    return at;
  };
  EXPECT_EQ(startedIn(main->Actions().FileOpenProject), projects);
  TWWWDocForm* p = main->NewBlankProject();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(startedIn(main->Actions().FileSaveAs), projects);
  p->NimbDocument().SetChanged(false);
}

TEST_F(OpenProjectTest, TheProjectWizardStartsEmptyAndCancelMakesNothing) {
  TMainForm* m = make();
  QString name;
  // Starts at -1 so that a dialog that never came is not mistaken for one with an empty list.
  int urls = -1;
  script = [&](QDialog& d) {
    if (auto* f = qobject_cast<TNimbOptionsIntegrationForm*>(&d)) {
      name = f->ProjectNameEdt->text();
      urls = f->ProjectUrlList->count();
      EXPECT_TRUE(f->ShowTemplates);
      EXPECT_TRUE(f->StartNow);
    }
    return int(mv::mrCancel);
  };
  // Checked first because triggering a disabled action does nothing, and the later failures would
  // not tell why.
  ASSERT_TRUE(m->Actions().FileNewProjectWizard->isEnabled());
  m->Actions().FileNewProjectWizard->trigger();
  EXPECT_EQ(name, "New project");
  EXPECT_EQ(urls, 0);
  EXPECT_EQ(m->Documents().Count(), 0);
}

// A link list from any local process: counts beyond the lines present, missing
// entries and URLs the toolbox refuses are handled at once.
TEST_F(OpenProjectTest, AHostileLinkListOverTheDdeSocketIsHandledAtOnce) {
  // Declared before the window is made, so the server finds its runtime folder in place when it
  // starts.
  mv::TempRuntimeDir runtime;
  TMainFormEnvironment e = environment();
  e.Options.ServeDde = true;
  // The last part of this path is the name the sender uses below to reach this server.
  e.Options.ProgramPath = dir / "mvhostile";
  main = new TMainForm(std::move(e));
  ASSERT_EQ(main->NimbOptions().Integration->DdeServerError(), "");
  std::vector<QStringList> lists;
  script = [&](QDialog& d) {
    if (auto* f = qobject_cast<TIntegrationActForm*>(&d)) lists.push_back(f->UrlList->urls());
    return int(mv::mrCancel);
  };
  // Twenty thousand unrelated lines make the first message large, so a slow search through it for
  // each entry would show in the elapsed time.
  std::string junk;
  for (int i = 0; i < 20000; ++i) junk += "X" + std::to_string(i) + "=y\r\n";
  // The first list claims 2147483647 URLs but has entries only at 0, 3, 4 and 5, so the gap at 1
  // and 2 must not end the reading. Its second count is too large for an integer. The other three
  // have no count, a negative one and one that is not a number.
  const std::vector<std::string> macros = {
      "URLCount=2147483647\r\nIURLCount=99999999999999999999\r\nURL0=http://ok.test/a\r\nURL3=http://ok.test/b\r\n"
      "URL4=ht!tp://\r\nURL5=\r\n" + junk,
      "ProjectName=only a name",
      "URLCount=-5\r\nURL0=http://ok.test/c",
      "URLCount=abc\r\nURL0=http://ok.test/d",
  };
  QElapsedTimer t;
  t.start();
  for (const std::string& macro : macros) {
    const mv::DdeSendResult sent = mv::sendDdeMacro("mvhostile", mv::kDdeTopic, std::string(mv::kDdeItem), macro, 60s);
    ASSERT_TRUE(sent) << sent.error;
  }
  // Each message must bring up a dialog, even one that holds no usable link, so four lists are
  // awaited.
  ASSERT_TRUE(mv::test::pumpUntil([&] { return lists.size() == macros.size(); }, 60s));
  EXPECT_LT(t.elapsed(), 60000);  // a loop up to the claimed count would take many minutes
  // The lists may be served in another order than sent.
  std::sort(lists.begin(), lists.end(), [](const QStringList& a, const QStringList& b) { return a.size() > b.size(); });
  // The two links (and the text the toolbox still takes for one); the empty entry is left out.
  ASSERT_EQ(lists[0].size(), 3) << lists[0].join(" ").toStdString();
  EXPECT_TRUE(lists[0][0].startsWith("http://www.ok.test/a"));
  EXPECT_TRUE(lists[0][1].startsWith("http://www.ok.test/b"));
  // Without a usable count, `URL0` is not taken although the line is present.
  for (size_t i = 1; i < lists.size(); ++i) EXPECT_TRUE(lists[i].isEmpty()) << lists[i].join(" ").toStdString();
  // The server goes before its runtime folder.
  delete main;
  // Keeps the fixture from holding a pointer to the deleted window.
  main = nullptr;
}

TEST_F(OpenProjectTest, TheFirstInstanceOpensItsParameterWithoutABox) {
  TMainForm* m = make();
  const std::string file = saved("Started");
  int dialogs = 0;
  script = [&](QDialog&) {
    ++dialogs;
    return int(mv::mrOk);
  };
  // Remembers the count at this point, so messages from preparing the file do not disturb the
  // comparison.
  const size_t messages = shown.size();
  QElapsedTimer t;
  t.start();
  m->HandleCommandLine(file);
  ASSERT_TRUE(mv::test::pumpUntil([&] { return m->Documents().Count() == 1 && !m->Loading(); }, 5s));
  // The timer starts before the call, so this lower limit fails if the file is opened at once
  // instead of after a delay.
  EXPECT_GE(t.elapsed(), 450);  // once the main window shows
  EXPECT_EQ(dialogs, 0);
  EXPECT_EQ(shown.size(), messages);
  EXPECT_EQ(caption(), "Started - Corbelwright Mirravane");
}

}  // namespace
