// The export wizard driven offscreen over a project saved from a loopback crawl:
// its pages by kind, the links and e-mail lists, templates, folder and ZIP
// exports, cancelling, and the default page picker.

#include "dialogs/export_form.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <map>

#include "dialogs/default_page_form.h"
#include "dialogs/dialogs_test_support.h"
#include "dialogs/image_filter_forms.h"
#include "document/nimb_bookmarks.h"
#include "document/nimb_document.h"
#include "document/site_tree.h"
#include "engine/admission.h"
#include "engine/crawl_test_fakes.h"
#include "engine/download_thread_manager.h"
#include "engine/fetch_test_servers.h"
#include "engine/nimb_download.h"
#include "export/storage_exe.h"
#include "export/storage_folder.h"
#include "export/storage_zip.h"
#include "export/zip_check_test_support.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/templates.h"
#include "foundation/temp_folder_test_support.h"
#include "foundation/ui/ui_test_support.h"
#include "options/image_viewer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mv::test::TempFolder;

// Reads in binary so that CRLF line ends reach the checks unchanged. A file that does not exist
// gives an empty string rather than an error, so a failed comparison may mean the file was not
// written.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets variables for its lifetime.
class EnvVars {
public:
  // The old value is noted before it is overwritten. A variable that was not set is kept as
  // nullopt, which differs from one set to an empty string: the first is removed again later, the
  // second is put back as empty.
  void set(const char* name, const std::string& value) {
    const char* old = getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    setenv(name, value.c_str(), 1);
  }
  // Undoes the changes from last to first, so that a name set twice ends at its first value. With
  // A replaced by B and then by C, the list holds A, B; going backwards restores B and then A.
  // Going forwards would leave B.
  ~EnvVars() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }

private:
  // Name and earlier value in the order of the set() calls; the destructor depends on that order.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A site crawled once on loopback and saved as a project file: pages, a style
// sheet, an image, a missing page (Failed), a link to another site (Ignored) and
// an e-mail address.
class CrawledSite {
public:
  // The whole crawl happens here, and what remains afterwards is the project file, the start
  // address and the counts. The server is a local, so tests work on stored addresses and not on a
  // live site. Success is reported through ok, since a constructor can return nothing.
  CrawledSite() {
    EnvVars env;
    // Keeps the crawl's cache, documents and state folders inside the temporary folder instead of
    // the home of whoever runs the test. env is the first local, so the variables are restored
    // after the other locals have gone.
    for (const char* var : {"XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR", "XDG_STATE_HOME"}) env.set(var, dir / var);
    // Work that the crawl's threads hand to the main thread waits in this queue until pumpUntil or
    // processPending runs it. The global invoker points to this local, so it must be taken out
    // before the constructor returns.
    mv::QueueInvoker invoker;
    mv::setMainThreadInvoker(&invoker);
    mv::test::TestHttpServer server;
    auto& s = server.server();
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      // One link for each outcome the tests need: pages that exist, "missing.html" without a
      // handler, so the server answers 404, a mail address, and a host under ".invalid", a
      // top-level domain reserved so that it never resolves.
      res.set_content("<html><head><link rel=stylesheet href=\"site.css\"></head><body>"
                      "<a href=\"docs/\">docs</a> <a href=\"a.html\">a</a> <a href=\"missing.html\">gone</a> "
                      "<a href=\"mailto:me@site.test\">mail</a> <a href=\"http://unreachable.invalid/x\">out</a> "
                      "<img src=\"logo.png\"></body></html>",
                      "text/html");
    });
    s.Get("/docs/", [](const httplib::Request&, httplib::Response& res) {
      // "../" from "/docs/" is the root page again, so the crawl meets an address it already has,
      // next to the new "intro.html".
      res.set_content("<html><body><a href=\"../\">home</a><a href=\"intro.html\">intro</a></body></html>",
                      "text/html");
    });
    s.Get("/docs/intro.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><a href=\"mailto:you@site.test\">you</a></body></html>", "text/html");
    });
    s.Get("/a.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><a href=\"/\">home</a></body></html>", "text/html");
    });
    s.Get("/site.css", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("body{color:red}", "text/css");
    });
    s.Get("/logo.png", [](const httplib::Request&, httplib::Response& res) {
      // A PNG signature of 8 bytes followed by 4 bytes of text: enough to be served and stored as
      // an image, but not a picture that could be decoded.
      res.set_content(std::string("\x89PNG\r\n\x1a\n", 8) + "logo", "image/png");
    });
    server.start();
    // Copied because it outlives the server: the tests build the expected addresses from it, for
    // instance start + "a.html".
    start = server.url("/");

    mv::CrawlTiming t;
    // The pauses are cut to a few milliseconds or none, so the suite does not spend its time
    // waiting. The lambda below takes its own copy of these timings.
    t.StepPeriod = 2ms;
    t.AfterGetPause = 0ms;
    t.BulkLinkPause = 0ms;
    t.ShortRetryPause = t.LongRetryPause = 0ms;
    {
      // The download gets a bare pointer to the document, so the document is made first and
      // released last. The block ends both before the invoker is removed.
      auto doc = std::make_unique<mv::TNimbDocument>(false);
      doc->Timing.SaveWaitStep = 5ms;
      auto dl = std::make_unique<TNimbDownload>(
          [t](TNimbDownload& owner) { return std::make_unique<TDownloadThreadManager>(owner, t); }, t,
          std::make_unique<mv::test::NullTimer>());
      mv::InstallAdmission(*dl, t);
      dl->SetNimbDocument(doc.get());
      dl->Settings().System.SetThreadsCount(2);
      doc->SetFileName(file);
      dl->Settings().General.SetBaseURL({start});
      dl->Settings().General.SetProjectName("Site");
      dl->StartDownload();
      // The admission of found links may still file one after the crawl ends.
      ok = invoker.pumpUntil([&] { return dl->State() == edsReady && !dl->Admitting(); }, 30s) && doc->Save(false);
      // The counts are taken while the lists still exist; two lines of reset further on, they are
      // gone. Tests compare a reopened project with them.
      ready = dl->Ready.Count();
      failed = dl->Failed.Count();
      ignored = dl->Ignored.Count();
      emails = dl->Emails.Count();
      // The download goes first because it still points to the document.
      dl.reset();
      doc.reset();
    }
    // Runs what the shutdown above may have queued while the invoker is still alive, and then
    // clears the global pointer to it.
    invoker.processPending();
    mv::setMainThreadInvoker(nullptr);
  }

  TempFolder dir;
  // Initialized from dir, so it must stay declared after it: members are initialized in the order
  // of their declaration.
  std::string file = dir / "site.mrv";
  std::string start;
  bool ok = false;
  int ready = 0, failed = 0, ignored = 0, emails = 0;
};

// Gives each test its own wizard, document and download on a private copy of the crawled project.
// The crawl is slow and is shared by the suite, while the copy lets a test alter or clear lists
// without touching the next one. Tests open a wizard, press its buttons through its public
// members, and then compare pages, recorded messages and files on disk.
class ExportFormTest : public mv::test::OptionsDialogTest {
protected:
  // GoogleTest calls this once per test suite and not once per test. The derived fixtures inherit
  // it, so each of their suites makes a site of its own in the same static pointer; the null left
  // by TearDownTestSuite marks it as free in between.
  static void SetUpTestSuite() { site_ = new CrawledSite; }
  static void TearDownTestSuite() {
    delete site_;
    site_ = nullptr;
  }

  void SetUp() override {
    OptionsDialogTest::SetUp();
    // A failed ASSERT leaves SetUp, and GoogleTest then skips the test body but still calls
    // TearDown, which copes with pointers that are null.
    ASSERT_TRUE(site_->ok);
    for (const char* var : {"XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR", "XDG_STATE_HOME"}) env_.set(var, path(var));
    // The test opens this copy, so changes to its project never reach the suite's file.
    fs::copy_file(site_->file, file);
    fs::create_directories(path("tpl"));
    templates.SetTemplateFolder(path("tpl/"));
    doc = std::make_unique<mv::TNimbDocument>(false);
    doc->Timing.SaveWaitStep = 5ms;
    doc->Templates = &templates;
    dl = std::make_unique<TNimbDownload>();
    dl->SetNimbDocument(doc.get());
    ASSERT_TRUE(doc->Open(file));
    // Open only starts the loading; the lists are complete when the status is dsReady. Events are
    // pumped meanwhile, since a plain sleep would hold up work meant for the main thread.
    ASSERT_TRUE(mv::pumpingWait([&] { return doc->Status() == dsReady; }, 20s));
    // The reopened project holds what the crawl saved: the page, its style sheet
    // and image, "a.html", "docs/" and its page.
    ASSERT_EQ(dl->Ready.Count(), site_->ready);
    ASSERT_GE(dl->Ready.Count(), 5);
    // The remembered choices belong to the program run and not to a wizard, so without this a test
    // would start with the boxes an earlier test had ticked.
    TExportForm::ResetRememberedChoices();
  }
  // The wizard refers to the download and the document, and its destructor waits for a worker that
  // may still use them, so it goes first. The download goes before the document for the same
  // reason as in CrawledSite.
  void TearDown() override {
    form.reset();
    dl.reset();
    doc.reset();
    OptionsDialogTest::TearDown();
  }

  // The common ground of the tests: no bookmarks, no tray and the running program's folder. Tests
  // that need one of these fill it in on the returned copy before they build the wizard, which
  // keeps a copy of its own.
  TExportProject project() {
    TExportProject p(*dl, *doc, *options, templates);
    p.ReadyTree = &tree;
    return p;
  }
  TExportForm& open(uint8_t kind) {
    // On a second call the new wizard is built before the old one is destroyed. Whatever it takes
    // over from the old one must therefore have been stored when that one closed, not in its
    // destructor.
    form = std::make_unique<TExportForm>(project(), kind);
    form->show();
    // Saved before the replacement below, so that exportWithOpener can test the real opener.
    defaultOpenPath = form->OpenPath;
    // Records the path and answers at once, with no program started. openWorks is read at the time
    // of the call, so a test may change it before or after opening the wizard.
    form->OpenPath = [this](const std::string& Path, std::function<void(bool)> Answered) {
      opened.push_back(Path);
      Answered(openWorks);
    };
    // Widget changes must happen in the main thread.
    auto main = QThread::currentThread();
    // Connected without a receiver object, the lambda runs directly in the thread that emits the
    // signal. That is what lets it notice a worker that touches a widget; a queued connection
    // would always report the main thread.
    auto watch = [this, main] { offThread += QThread::currentThread() != main; };
    QObject::connect(form->SaveProgress, &QProgressBar::valueChanged, watch);
    QObject::connect(form->LinksProgress, &QProgressBar::valueChanged, watch);
    QObject::connect(form->Notebook, &QStackedWidget::currentChanged, watch);
    return *form;
  }
  // Workers report through the main thread, so the wait must keep its events running. Returns
  // false after 20 seconds, and callers assert on it because later checks make no sense on another
  // page.
  bool waitForPage(int page) {
    return mv::pumpingWait([&] { return form->page() == page; }, 20s);
  }
  // A folder export to out/, done, whose folder the wizard's own opener will
  // open: an "xdg-open" that runs Script.
  TExportForm& exportWithOpener(const std::string& Script) {
    const std::string bin = path("bin");
    fs::create_directories(bin);
    // The temporary stream is closed at the end of the statement, so the script is completely
    // written before it is made executable and run.
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\n" << Script;
    fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
    // The search path now holds this folder alone, so a program looked up as "xdg-open" is the
    // script. env_ restores the old path when the fixture is destroyed.
    env_.set("PATH", bin);
    TExportForm& f = open(ekFolder);
    // Puts back the opener that open() had just replaced by the recording one.
    f.OpenPath = defaultOpenPath;
    f.DestinationEdt->setText(QString::fromStdString(path("out")));
    f.next();
    // EXPECT and not ASSERT: GoogleTest's fatal checks return without a value, which does not
    // compile in a function that returns a reference.
    EXPECT_TRUE(waitForPage(TExportForm::pgReady));
    return f;
  }
  // What the user is told when nothing opened Folder.
  static std::string notOpened(const std::string& Folder) {
    // Folder is expected in the form the wizard shows it: a folder typed as "out" is reported as
    // "out/".
    return "Open: No program could open \"" + Folder + "\". The export is there: open it from your file manager.";
  }
  // Joins heading and text of each message, as in "Error: Unable to ...". Tests compare the whole
  // list, so an extra message or a wrong order fails too.
  std::vector<std::string> texts() const {
    std::vector<std::string> t;
    for (const auto& m : messages) t.push_back(m.comment + ": " + m.text);
    return t;
  }

  static CrawledSite* site_;
  EnvVars env_;
  std::string file = path("site.mrv");
  TNimbTemplates templates;
  mv::TSiteTree tree;
  std::unique_ptr<mv::TNimbDocument> doc;
  // Declared after doc and before form, so even without TearDown the members would be destroyed in
  // the needed order: wizard, download, document.
  std::unique_ptr<TNimbDownload> dl;
  std::unique_ptr<TExportForm> form;
  std::vector<std::string> opened;
  bool openWorks = true;  // a program opens what OpenPath is given
  std::function<void(const std::string&, std::function<void(bool)>)> defaultOpenPath;  // the wizard's own
  // Counts value and page changes seen outside the main thread on the widgets watched by open().
  // Tests with a worker expect it to stay 0.
  int offThread = 0;
};

CrawledSite* ExportFormTest::site_ = nullptr;

// One row per export kind: the page the wizard must open on and the state of its controls there.
// The last three fields are compared for kinds that start on the destination page; in other rows
// they are mere fillers.
struct KindCase {
  const char* name;
  uint8_t kind;
  int page;
  bool back;
  TNimbStorageType storage;  // on page 12 only
  bool passwords;
  bool defaultPageBox;
};

// GoogleTest finds this by its name and the argument's type, and prints the row's name on a
// failure instead of the bytes of the struct.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class ExportFormKinds : public ExportFormTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ExportFormKinds, OpenOnTheirFirstPage) {
  const KindCase& c = GetParam();
  TExportForm& f = open(c.kind);
  EXPECT_EQ(f.page(), c.page);
  EXPECT_EQ(f.BackBtn->isEnabled(), c.back);
  EXPECT_TRUE(f.NextBtn->isVisible());
  EXPECT_EQ(f.Header->isVisible(), c.page != TExportForm::pgWelcome);
  // The remaining checks concern controls of the destination page, so rows that start elsewhere
  // end here.
  if (c.page != TExportForm::pgAllSaveSelectDestination) return;
  EXPECT_EQ(f.DeployManager->StorageType, c.storage);
  EXPECT_EQ(f.PasswordPanel->isVisible(), c.passwords);
  EXPECT_EQ(f.DefaultPageEdt->isEnabled(), c.defaultPageBox);
  if (c.defaultPageBox) {
    // The start URL is a Ready page: it is the default page.
    EXPECT_EQ(f.DefaultPageEdt->text().toStdString(), site_->start);
    // The box shows an address while the manager keeps a position in the Ready list. Both are
    // checked, because the text could be right while the export used another page.
    EXPECT_EQ(f.DeployManager->DefaultHTMLPage(), dl->Ready.IndexOfURL(erAggresive, mv::ansiToUtf16(site_->start)));
  } else {
    EXPECT_EQ(f.DefaultPageEdt->text(), "[none]");
  }
  // The proposed target lies beside the project file and takes its base name: "site.mrv" gives
  // "site/" for a folder and "site.zip" for an archive.
  const std::map<TNimbStorageType, std::string> destinations = {
      {estFolder, "site/"}, {estZip, "site.zip"}, {estEbook, "site.chm"}, {estExe, "site.exe"}};
  EXPECT_EQ(f.DestinationEdt->text().toStdString(), path(destinations.at(c.storage)));
}

INSTANTIATE_TEST_SUITE_P(
    ByKind, ExportFormKinds,
    ::testing::Values(KindCase{"Wizard", ekWizard, TExportForm::pgWelcome, false, estZip, false, false},
                      KindCase{"Links", ekLinks, TExportForm::pgLinksSelect, false, estZip, false, false},
                      KindCase{"Emails", ekEmails, TExportForm::pgEmailsSelect, false, estZip, false, false},
                      KindCase{"Pages", ekPages, TExportForm::pgPagesSelect, false, estZip, false, false},
                      KindCase{"HtmlHelp", ekHtmlHelp, TExportForm::pgAllSaveSelectDestination, false, estEbook,
                               false, true},
                      KindCase{"Folder", ekFolder, TExportForm::pgAllSaveSelectDestination, false, estFolder,
                               false, true},
                      KindCase{"Archive", ekArchive, TExportForm::pgAllSaveSelectDestination, false, estZip, true,
                               false},
                      KindCase{"Template", ekTemplate, TExportForm::pgSettings, false, estZip, false, false},
                      KindCase{"Viewer", ekViewer, TExportForm::pgAllSaveSelectDestination, false, estExe, true,
                               true}),
    [](const ::testing::TestParamInfo<KindCase>& i) { return std::string(i.param.name); });

// Follows one wizard down three branches and back, to show that the way back depends on the
// choices made: the destination page returns to the target page, and the template page to the
// first choice.
TEST_F(ExportFormTest, BackAndNextWalkThePagesOfTheWizard) {
  TExportForm& f = open(ekWizard);
  EXPECT_FALSE(f.WelcomePicture->pixmap().isNull());
  EXPECT_TRUE(f.Animation->isValid());
  f.next();
  EXPECT_EQ(f.page(), TExportForm::pgLinkDocument);
  EXPECT_TRUE(f.SelectedObjectsRb->isChecked());  // the first choices
  f.next();
  EXPECT_EQ(f.page(), TExportForm::pgObjects);
  EXPECT_TRUE(f.PagesRb->isChecked());
  f.next();
  EXPECT_EQ(f.page(), TExportForm::pgPagesSelect);
  EXPECT_TRUE(f.BackBtn->isEnabled());
  f.back();
  EXPECT_EQ(f.page(), TExportForm::pgObjects);
  f.back();
  // Back on the first choice, the other branch is taken: the whole project leads to the target
  // page and skips the choice of objects.
  f.EntireProjectRb->setChecked(true);
  f.next();
  EXPECT_EQ(f.page(), TExportForm::pgAllSaveType);
  EXPECT_TRUE(f.FolderRb->isChecked());
  EXPECT_TRUE(f.FolderBookmarksChk->isEnabled());
  EXPECT_FALSE(f.ZipBookmarksChk->isEnabled());
  // Each target has its own bookmarks box and only that of the chosen target is enabled, so the
  // two boxes must change places here.
  f.ZipRb->setChecked(true);
  EXPECT_FALSE(f.FolderBookmarksChk->isEnabled());
  EXPECT_TRUE(f.ZipBookmarksChk->isEnabled());
  f.next();
  EXPECT_EQ(f.page(), TExportForm::pgAllSaveSelectDestination);
  EXPECT_TRUE(f.BackBtn->isEnabled());
  EXPECT_EQ(f.DeployManager->StorageType, estZip);
  // An empty destination disables Next, so an export cannot start without a target. Back still
  // works from there.
  f.DestinationEdt->clear();
  EXPECT_FALSE(f.NextBtn->isEnabled());
  f.back();
  EXPECT_EQ(f.page(), TExportForm::pgAllSaveType);
  f.back();
  f.SettingsRb->setChecked(true);
  f.next();
  EXPECT_EQ(f.page(), TExportForm::pgSettings);
  f.back();
  EXPECT_EQ(f.page(), TExportForm::pgLinkDocument);
}

TEST_F(ExportFormTest, TheTemplateIsNamedAfterTheProjectAndSavedUnderTheTypedName) {
  TExportForm& f = open(ekTemplate);
  // The proposal is the project's file name with another extension: "site.mrv" becomes
  // "site.template".
  EXPECT_EQ(f.TemplateNameEdt->text(), "site.template");
  f.TemplateNameEdt->setText("mine");
  // A typed name without the extension gets it: "mine" is shown and stored as "mine.template".
  // Saving happens inside next(), so the last page is reached without waiting.
  f.next();
  EXPECT_EQ(f.TemplateNameEdt->text(), "mine.template");
  EXPECT_EQ(f.page(), TExportForm::pgReady);
  EXPECT_TRUE(fs::exists(path("tpl/mine.template")));
  EXPECT_FALSE(readAll(path("tpl/mine.template")).empty());
  EXPECT_FALSE(f.FinishPanel->isVisible());
  EXPECT_TRUE(messages.empty());
}

TEST_F(ExportFormTest, ATemplateNameTheLibraryRefusesKeepsThePage) {
  TExportForm& f = open(ekTemplate);
  // The name would lead out of the template folder. The library must refuse it, and the user stays
  // on the page to type another one.
  f.TemplateNameEdt->setText("../away.TEMPLATE");
  f.next();
  EXPECT_EQ(texts(), std::vector<std::string>{
                         "Error: Unable to copy the settings to template library.Please try with a different name !"});
  EXPECT_EQ(f.page(), TExportForm::pgSettings);
  f.TemplateNameEdt->clear();
  EXPECT_FALSE(f.NextBtn->isEnabled());
}

TEST_F(ExportFormTest, ADeletedTemplateLosesItsFile) {
  std::ofstream(path("tpl/old.template")) << "[General]\n";
  std::ofstream(path("tpl/keep.template")) << "[General]\n";
  // The files were written after SetUp had given the library this folder, so the folder is set
  // again for the list to include them.
  templates.SetTemplateFolder(path("tpl/"));
  TExportForm& f = open(ekTemplate);
  ASSERT_EQ(f.TemplatesList->count(), 2);
  f.TemplatesList->setCurrentRow(1);
  ASSERT_EQ(f.TemplatesList->currentItem()->text(), "old.template");
  // Declined first and accepted second: the count stays 2 after the first click and drops to 1
  // after the second. Both clicks ask, hence two recorded messages.
  answers = {mv::mrNo};
  f.DeleteTemplateBtn->click();
  EXPECT_EQ(f.TemplatesList->count(), 2);
  answers = {mv::mrYes};
  f.DeleteTemplateBtn->click();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].text, "Are you sure you want to delete \"old.template\" ?");
  EXPECT_EQ(messages[1].comment, "Delete");
  EXPECT_EQ(f.TemplatesList->count(), 1);
  EXPECT_FALSE(fs::exists(path("tpl/old.template")));
  EXPECT_TRUE(fs::exists(path("tpl/keep.template")));
  // Clicking a template names it in the box.
  emit f.TemplatesList->itemClicked(f.TemplatesList->item(0));
  EXPECT_EQ(f.TemplateNameEdt->text(), "keep.template");
}

// Ready and Failed stay checked, while Queue and Ignored are cleared. The file must hold the
// sections and addresses of the first two and no trace of the others, not even an empty heading.
TEST_F(ExportFormTest, TheLinksFileHoldsTheCheckedListsOnly) {
  ASSERT_GT(site_->failed, 0);
  ASSERT_GT(site_->ignored, 0);
  TExportForm& f = open(ekLinks);
  EXPECT_EQ(f.LinksFileEdt->text().toStdString(), path("down/links.txt"));
  f.QueueChk->setChecked(false);
  f.IgnoredChk->setChecked(false);
  f.next();
  EXPECT_EQ(f.page(), TExportForm::pgLinksDestFile);
  f.next();
  ASSERT_TRUE(waitForPage(TExportForm::pgReady));
  const std::string text = readAll(path("down/links.txt"));
  // rfind with position 0 can match at the beginning only, so this checks that the text starts
  // with the heading.
  EXPECT_EQ(text.rfind("[Links Ready]\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("\r\n[Failed Links]\r\n"), std::string::npos);
  EXPECT_EQ(text.find("[Queue Links]"), std::string::npos);
  EXPECT_EQ(text.find("[Ignored Links]"), std::string::npos);
  EXPECT_NE(text.find(site_->start + "\r\n"), std::string::npos);
  // "missing.html" got a 404 in the crawl and stands in the Failed list; the ".invalid" address
  // below stands in the Ignored list, whose box was cleared.
  EXPECT_NE(text.find(site_->start + "missing.html\r\n"), std::string::npos);
  EXPECT_EQ(text.find("unreachable.invalid"), std::string::npos);
  EXPECT_EQ(f.LinksProgress->value(), 100);
  EXPECT_EQ(offThread, 0);
  EXPECT_TRUE(messages.empty());
}

TEST_F(ExportFormTest, ALinksFileThatCannotBeWrittenIsReportedAndNothingIsLeft) {
  // A path below a file can never be written, whoever runs the test.
  std::ofstream(path("down/plain")) << "x";
  const std::string target = path("down/plain/links.txt");
  TExportForm& f = open(ekLinks);
  f.LinksFileEdt->setText(QString::fromStdString(target));
  f.next();
  f.next();
  ASSERT_TRUE(waitForPage(TExportForm::pgLinksDestFile));
  EXPECT_EQ(texts(), std::vector<std::string>{"Error: Unable to save links to \"" + target + "\" file"});
  EXPECT_FALSE(f.linksRunning());
  EXPECT_FALSE(fs::exists(target));
  // The folder holds "plain" and nothing else: a failed attempt leaves no temporary file behind
  // either.
  EXPECT_EQ(std::distance(fs::directory_iterator(path("down")), fs::directory_iterator()), 1);
}

TEST_F(ExportFormTest, AStoppedLinkListLeavesTheOldFileAndClosesTheWizard) {
  const std::string target = path("down/links.txt");
  // Written in binary so that the comparison at the end is byte for byte.
  std::ofstream(target, std::ios::binary) << "old\r\nlist\r\n";
  TExportForm& f = open(ekLinks);
  f.next();
  // The list stays locked while the user stops the worker.
  dl->Ready.BeginWrite();
  f.next();
  ASSERT_EQ(f.page(), TExportForm::pgLinksWorking);
  EXPECT_FALSE(f.CancelBtn->isEnabled());
  EXPECT_FALSE(f.BackBtn->isEnabled());
  // The first answer keeps the worker running and the second stops it. The Cancel button is
  // disabled on this page, so the request comes through reject().
  answers = {mv::mrNo};
  f.reject();  // the close box and Escape
  EXPECT_TRUE(f.linksRunning());
  answers = {mv::mrYes};
  f.reject();
  // Must come before the wait: the worker has to get past the lock to see that it should stop, and
  // the wizard closes only after it has ended.
  dl->Ready.EndWrite();
  ASSERT_TRUE(mv::pumpingWait([&] { return !f.isVisible(); }, 10s));
  EXPECT_EQ(f.result(), mv::mrCancel);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].text, "Are you sure you want to cancel this operation");
  EXPECT_EQ(messages[1].comment, "Stop");
  // The stopped list has not replaced or shortened the file of an earlier run.
  EXPECT_EQ(readAll(target), "old\r\nlist\r\n");
}

TEST_F(ExportFormTest, ThePickedEmailsAreSavedOnePerLine) {
  ASSERT_GE(site_->emails, 2);
  TExportForm& f = open(ekEmails);
  ASSERT_EQ(f.EmailsList->topLevelItemCount(), site_->emails);
  QTreeWidgetItem* first = f.EmailsList->topLevelItem(0);
  EXPECT_EQ(first->checkState(0), Qt::Checked);
  EXPECT_FALSE(first->text(1).isEmpty());
  EXPECT_TRUE(first->text(2).startsWith(QString::fromStdString(site_->start)));
  f.UncheckAllBtn->click();
  f.next();
  EXPECT_EQ(texts(), std::vector<std::string>{"Nothing selected: At least one email address must be selected."});
  EXPECT_EQ(f.page(), TExportForm::pgEmailsSelect);
  f.CheckAllBtn->click();
  // Leaves out exactly one address. The crawl found at least two, so the expected file is not
  // empty and differs from the full list.
  first->setCheckState(0, Qt::Unchecked);
  f.next();
  EXPECT_EQ(f.page(), TExportForm::pgEmailsDestination);
  EXPECT_EQ(f.EmailsFileEdt->text().toStdString(), path("down/emails.txt"));
  f.next();
  EXPECT_EQ(f.page(), TExportForm::pgReady);
  std::string expected;
  // Starts at 1 because row 0 was unchecked above. The order of the list is the order of the file,
  // and the last line ends with CRLF too.
  for (int i = 1; i < f.EmailsList->topLevelItemCount(); ++i)
    expected += f.EmailsList->topLevelItem(i)->text(0).toStdString() + "\r\n";
  EXPECT_EQ(readAll(path("down/emails.txt")), expected);
}

TEST_F(ExportFormTest, AProjectWithoutAddressesCannotLeaveTheEmailsPage) {
  // Emptied before the wizard is opened. The same message must appear for a list without rows as
  // for one with nothing checked.
  dl->Emails.Clear();
  TExportForm& f = open(ekEmails);
  EXPECT_EQ(f.EmailsList->topLevelItemCount(), 0);
  f.next();
  EXPECT_EQ(f.page(), TExportForm::pgEmailsSelect);
  EXPECT_EQ(texts(), std::vector<std::string>{"Nothing selected: At least one email address must be selected."});
}

TEST_F(ExportFormTest, AnEmailsFileThatCannotBeWrittenKeepsThePage) {
  std::ofstream(path("down/plain")) << "x";
  TExportForm& f = open(ekEmails);
  // The addresses are checked when the page opens, so Next passes without a choice.
  f.next();
  f.EmailsFileEdt->setText(QString::fromStdString(path("down/plain/e.txt")));
  f.next();
  EXPECT_EQ(texts(), std::vector<std::string>{"Error: Unable to save emails to \"" + path("down/plain/e.txt") +
                                              "\" file"});
  EXPECT_EQ(f.page(), TExportForm::pgEmailsDestination);
}

TEST_F(ExportFormTest, PagesOfTheChosenKindsGoToATypedFolder) {
  TExportForm& f = open(ekPages);
  // With every kind cleared, Next must refuse. Images is then chosen alone, because the filter
  // controls depend on that box.
  f.ArchiveChk->setChecked(false);
  f.AudioChk->setChecked(false);
  f.ImagesChk->setChecked(false);
  f.TextChk->setChecked(false);
  f.VideoChk->setChecked(false);
  EXPECT_FALSE(f.FilterCombo->isEnabled());
  f.next();
  EXPECT_EQ(texts(), std::vector<std::string>{"Nothing Selected: No file types were selected."});
  EXPECT_EQ(f.page(), TExportForm::pgPagesSelect);
  f.ImagesChk->setChecked(true);
  EXPECT_TRUE(f.FilterCombo->isEnabled());
  EXPECT_TRUE(f.ConfigureBtn->isEnabled());
  f.next();
  EXPECT_EQ(f.page(), TExportForm::pgPagesDestination);
  // Unlike the other exports, this one proposes no folder, so Next waits for text. The typed
  // folder does not exist yet; the export creates it.
  EXPECT_FALSE(f.NextBtn->isEnabled());
  f.PagesFolderEdt->setText(QString::fromStdString(path("typed")));
  EXPECT_TRUE(f.NextBtn->isEnabled());
  f.next();
  ASSERT_TRUE(waitForPage(TExportForm::pgReady));
  EXPECT_EQ(f.TaskLbl->text(), "Done.");
  EXPECT_EQ(f.DeployManager->WorkingMode, ewmSelected);
  // Only the image was exported.
  std::vector<std::string> files;
  // Goes through subfolders as well and keeps the bare file names, so the result does not depend
  // on where in the folder the image was put.
  for (const auto& e : fs::recursive_directory_iterator(path("typed")))
    if (e.is_regular_file()) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"logo.png"}));
  EXPECT_EQ(offThread, 0);
}

TEST_F(ExportFormTest, AFolderExportRunsToTheEndAndFinishOpensTheFolder) {
  TExportForm& f = open(ekFolder);
  const std::string out = path("out/");
  // Typed without a slash at the end. The check box text and the opened path below must both show
  // the folder as "out/".
  f.DestinationEdt->setText(QString::fromStdString(path("out")));
  f.next();
  EXPECT_EQ(f.page(), TExportForm::pgAllSaveTypeWorking);
  ASSERT_TRUE(waitForPage(TExportForm::pgReady));
  EXPECT_EQ(f.TaskLbl->text(), "Done.");
  EXPECT_TRUE(f.FinishBtn->isVisible());
  EXPECT_FALSE(f.BackBtn->isVisible());
  ASSERT_TRUE(f.FinishPanel->isVisible());
  EXPECT_EQ(f.OpenResultChk->text().toStdString(), "Open \"" + out + "\" folder");
  EXPECT_TRUE(f.OpenResultChk->isChecked());
  EXPECT_FALSE(fs::exists(out + "autorun.inf"));
  const TNimbDepFiles& exported = f.DeployManager->Files();
  ASSERT_GE(exported.DefaultHTMLPage, 0);
  // OfflinePath separates folders with backslashes, as in "docs\intro.html". They are turned into
  // slashes before the path is used on this file system.
  std::string start = exported.Items(exported.DefaultHTMLPage).OfflinePath();
  std::replace(start.begin(), start.end(), '\\', '/');
  // The root page links to "a.html", so finding that name shows that the default page is the start
  // page and was written with its content.
  EXPECT_NE(readAll(out + start).find("a.html"), std::string::npos);
  EXPECT_EQ(offThread, 0);
  EXPECT_TRUE(messages.empty());
  f.FinishBtn->click();
  EXPECT_EQ(opened, std::vector<std::string>{out});
  EXPECT_EQ(f.result(), mv::mrOk);
  EXPECT_FALSE(f.isVisible());
}

// No program opens folders: the user is told, the export stays done.
TEST_F(ExportFormTest, AFolderNoProgramOpensIsReported) {
  // The recording opener now answers that no program took the folder. The result stays mrOk,
  // because the export itself succeeded.
  openWorks = false;
  TExportForm& f = open(ekFolder);
  const std::string out = path("out/");
  f.DestinationEdt->setText(QString::fromStdString(path("out")));
  f.next();
  ASSERT_TRUE(waitForPage(TExportForm::pgReady));
  ASSERT_TRUE(f.OpenResultChk->isChecked());
  f.FinishBtn->click();
  EXPECT_EQ(opened, std::vector<std::string>{out});
  EXPECT_EQ(texts(), std::vector<std::string>{notOpened(out)});
  EXPECT_EQ(f.result(), mv::mrOk);
}

// The desktop's opener starts but finds no program for folders: its failure
// is heard, and the user is told.
TEST_F(ExportFormTest, AnOpenerThatFindsNoProgramIsReported) {
  // The script notes its argument and exits with a status other than 0. That status is the only
  // sign of failure the wizard gets, since starting the script worked.
  TExportForm& f = exportWithOpener("echo \"$1\" > '" + path("opener-args") + "'\n" +
                                    "echo 'xdg-open: no method available for opening '\"$1\" >&2\nexit 3\n");
  ASSERT_TRUE(f.OpenResultChk->isChecked());
  f.FinishBtn->click();
  // The wizard has closed with OK before the script's status is known; the message arrives later,
  // which is why events are pumped for it.
  EXPECT_EQ(f.result(), mv::mrOk);
  ASSERT_TRUE(mv::test::pumpEventsUntil([&] { return !messages.empty(); }, 20s));
  // One line with the folder's path: it was passed as a single argument, with its slash at the
  // end.
  EXPECT_EQ(readAll(path("opener-args")), path("out/") + "\n");
  EXPECT_EQ(texts(), std::vector<std::string>{notOpened(path("out/"))});
}

// An opener that keeps running (a file manager of its own) does not hold the
// wizard: it closes at once, and a failure the opener reports later is told
// all the same.
TEST_F(ExportFormTest, TheWizardClosesWithoutWaitingForTheOpener) {
  // Runs until the test lets it go (or ten seconds pass), then fails.
  const std::string release = path("release"), gaveUp = path("gave-up");
  TExportForm& f = exportWithOpener("i=0\nwhile [ ! -e '" + release + "' ] && [ $i -lt 100 ]; do sleep 0.1; " +
                                    "i=$((i+1)); done\n[ -e '" + release + "' ] || touch '" + gaveUp + "'\nexit 3\n");
  f.FinishBtn->click();
  // Closed while the opener still runs.
  EXPECT_FALSE(fs::exists(gaveUp));
  EXPECT_EQ(f.result(), mv::mrOk);
  EXPECT_FALSE(f.isVisible());
  EXPECT_TRUE(messages.empty());
  // The wizard is destroyed while its opener is still unanswered. The message that follows must
  // therefore not depend on the wizard being there.
  form.reset();
  std::ofstream(release) << "";
  ASSERT_TRUE(mv::test::pumpEventsUntil([&] { return !messages.empty(); }, 20s));
  EXPECT_EQ(texts(), std::vector<std::string>{notOpened(path("out/"))});
}

TEST_F(ExportFormTest, AZipExportThroughTheWizardWritesTheArchive) {
  TExportForm& f = open(ekWizard);
  f.next();
  f.EntireProjectRb->setChecked(true);
  f.next();
  f.ZipRb->setChecked(true);
  f.next();
  ASSERT_EQ(f.page(), TExportForm::pgAllSaveSelectDestination);
  // A ZIP archive has no default page, so the box shows "[none]" and its button is disabled.
  EXPECT_EQ(f.DefaultPageEdt->text(), "[none]");
  EXPECT_FALSE(f.DefaultPageBtn->isEnabled());
  // The destination chosen with the box's button.
  files = {QString::fromStdString(path("chosen.zip"))};
  f.DestinationBrowse->trigger();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].filter, "Zip Files|*.zip");
  EXPECT_EQ(requests[0].initial.toStdString(), path("site.zip"));
  EXPECT_EQ(f.DestinationEdt->text().toStdString(), path("chosen.zip"));
  f.next();
  ASSERT_TRUE(waitForPage(TExportForm::pgReady));
  EXPECT_EQ(f.TaskLbl->text(), "Done.");
  // For an archive, the offer is to open the folder that holds it and not the archive itself.
  EXPECT_EQ(f.OpenResultChk->text().toStdString(), "Open \"" + path("") + "\" folder");
  const std::string zip = readAll(path("chosen.zip"));
  // The signature of a local file header, with which a ZIP archive that has entries begins. Entry
  // names are stored uncompressed, so they can be searched for in the raw bytes.
  EXPECT_EQ(zip.rfind("PK\x03\x04", 0), 0u);
  EXPECT_NE(zip.find("logo.png"), std::string::npos);
  EXPECT_NE(zip.find("a.html"), std::string::npos);
  EXPECT_EQ(offThread, 0);
  // With the box cleared, Finish only closes the wizard.
  f.OpenResultChk->setChecked(false);
  f.FinishBtn->click();
  EXPECT_TRUE(opened.empty());
}

TEST_F(ExportFormTest, AViewerProgramWithAPasswordIsMadeAndLaunched) {
  // The viewer program the export starts from.
  std::ofstream(path("viewer-template"), std::ios::binary) << "VIEWER TEMPLATE";
  fs::create_directories(path("prog"));
  // The export looks for the viewer under this name in ProgramFolder, so the stand-alone text file
  // placed there takes the part of the program.
  fs::copy_file(path("viewer-template"), path("prog/mirravane-viewer"));
  TExportProject p = project();
  p.ProgramFolder = path("prog");
  form = std::make_unique<TExportForm>(p, ekViewer);
  TExportForm& f = *form;
  f.show();
  // This wizard was not made by open(), which could not pass the program folder, so the opener has
  // to be replaced here as well.
  f.OpenPath = [this](const std::string& Path, std::function<void(bool)> Answered) {
    opened.push_back(Path);
    Answered(true);
  };
  EXPECT_EQ(f.DestinationEdt->text().toStdString(), path("site.exe"));
  f.PasswordChk->setChecked(true);
  f.PasswordEdt->setText("secret");
  f.Password2Edt->setText("secret");
  f.next();
  ASSERT_TRUE(waitForPage(TExportForm::pgReady));
  EXPECT_EQ(texts(), std::vector<std::string>{});
  EXPECT_EQ(f.TaskLbl->text(), "Done.");
  EXPECT_TRUE(f.DeployManager->Exe().UsePassword);
  EXPECT_EQ(f.DeployManager->Exe().Password, "secret");
  // The result starts with the template's bytes: the project's data comes after the program and
  // does not overwrite it.
  EXPECT_EQ(readAll(path("site.exe")).rfind("VIEWER TEMPLATE", 0), 0u);
  EXPECT_NE(f.DeployManager->Exe().IndexText().find("Signature="), std::string::npos);
  EXPECT_EQ(f.OpenResultChk->text(), "Launch \"site.exe\" ebook");
  f.FinishBtn->click();
  EXPECT_EQ(opened, std::vector<std::string>{path("site.exe")});
}

TEST_F(ExportFormTest, AnHtmlHelpFileIsCompiledWithTheOptionsCompiler) {
  // A compiler that makes a help file beside the project it is given.
  std::ofstream(path("compile")) << "#!/bin/sh\nprintf 'ITSF....' > \"$(dirname \"$1\")/temp.chm\"\n";
  fs::permissions(path("compile"), fs::perms::owner_all);
  options->HTMLCompiler->FileName = path("compile");
  TExportForm& f = open(ekHtmlHelp);
  EXPECT_EQ(f.DestinationEdt->text().toStdString(), path("site.chm"));
  EXPECT_FALSE(f.PasswordPanel->isVisible());
  f.next();
  ASSERT_TRUE(waitForPage(TExportForm::pgReady));
  EXPECT_EQ(texts(), std::vector<std::string>{});
  EXPECT_EQ(f.TaskLbl->text(), "Done.");
  EXPECT_EQ(readAll(path("site.chm")), "ITSF....");
  EXPECT_EQ(f.OpenResultChk->text(), "Open \"site.chm\" ebook");
}

TEST_F(ExportFormTest, HtmlHelpWithoutACompilerEndsCancelled) {
  // No compiler is set in the options here. The export still ends on the last page, marked as
  // cancelled and with no result to open.
  TExportForm& f = open(ekHtmlHelp);
  f.next();
  ASSERT_TRUE(waitForPage(TExportForm::pgReady));
  EXPECT_EQ(texts(), std::vector<std::string>{
                         "Missing Compiler: There is no HTML Help compiler selected. Please go to Options > Export "
                         "and follow the wizard that will guide you through the configuration process."});
  EXPECT_EQ(f.TaskLbl->text(), "Cancelled.");
  EXPECT_FALSE(f.FinishPanel->isVisible());
  EXPECT_FALSE(fs::exists(path("site.chm")));
}

TEST_F(ExportFormTest, HelpOpensTheExportTopic) {
  QString topic;
  mv::dlg::setHelpTopicHandler([&](const QString& t) { topic = t; });
  open(ekWizard).HelpBtn->click();
  // The handler is global and refers to the local topic, so it is removed before that variable
  // goes out of scope.
  mv::dlg::setHelpTopicHandler({});
  EXPECT_EQ(topic, "export.html");
}

TEST_F(ExportFormTest, PasswordsMustBeGivenAndMatch) {
  TExportForm& f = open(ekArchive);
  EXPECT_FALSE(f.PasswordEdt->isEnabled());
  f.PasswordChk->setChecked(true);
  EXPECT_TRUE(f.PasswordEdt->isEnabled());
  EXPECT_EQ(f.PasswordEdt->echoMode(), QLineEdit::Password);
  // Pressed with both boxes empty, which gives the first message; the differing "one" and "two"
  // give the second. Neither press leaves the page.
  f.next();
  f.PasswordEdt->setText("one");
  f.Password2Edt->setText("two");
  f.next();
  EXPECT_EQ(texts(),
            (std::vector<std::string>{
                "Passwords required: Please enter the password you want to use to protect the output file",
                "Passwords not match: The passwords you have entered to protect your output file does not match. "
                "Please re-type the password."}));
  EXPECT_EQ(f.page(), TExportForm::pgAllSaveSelectDestination);
  f.Password2Edt->setText("one");
  f.DestinationEdt->setText(QString::fromStdString(path("locked.zip")));
  f.next();
  ASSERT_TRUE(waitForPage(TExportForm::pgReady));
  EXPECT_TRUE(f.DeployManager->Zip().UsePassword);
  EXPECT_EQ(f.DeployManager->Zip().Password, "one");
  // Tests the finished archive with the password, since the settings checked above would be right
  // even if the entries were not encrypted.
  EXPECT_TRUE(mv::test::unzipTests(path("locked.zip"), "one"));
}

TEST_F(ExportFormTest, CancelDuringAnExportStopsItAndReturns) {
  TExportForm& f = open(ekFolder);
  f.DestinationEdt->setText(QString::fromStdString(path("stopped")));
  // The user presses Cancel while the first file is reported.
  auto report = f.DeployManager->OnSaveProgress;
  bool cancelled = false;
  f.DeployManager->OnSaveProgress = [&](TNimbDeployManager* m, const TNimbDepFile& file,
                                        const TNimbConnectionInfo& info) {
    report(m, file, info);
    // Progress can be reported again while the export winds down. The flag keeps it to one click,
    // and thus to the one question checked below.
    if (cancelled) return;
    cancelled = true;
    answers = {mv::mrYes};
    f.CancelBtn->click();
  };
  f.next();
  ASSERT_TRUE(waitForPage(TExportForm::pgReady));
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(f.TaskLbl->text(), "Cancelled.");
  // After a cancelled export the wizard stays open on its last page but offers nothing to open,
  // and Finish calls no opener.
  EXPECT_FALSE(f.FinishPanel->isVisible());
  EXPECT_TRUE(f.isVisible());
  EXPECT_EQ(texts(), std::vector<std::string>{"Stop: Are you sure you want to cancel this operation"});
  f.FinishBtn->click();
  EXPECT_TRUE(opened.empty());
}

TEST_F(ExportFormTest, CancelOnAPageClosesAfterTheWizardConfirmation) {
  TExportForm& f = open(ekWizard);
  f.next();
  // The confirmation is the options' own; declined, the wizard stays.
  options->Confirmation->QuittingWizard = true;
  answers = {mv::mrNo};
  f.CancelBtn->click();
  EXPECT_TRUE(f.isVisible());
  answers = {mv::mrYes};
  f.CancelBtn->click();
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(f.result(), mv::mrCancel);
}

TEST_F(ExportFormTest, TheChoicesOfOneWizardAreTheNextOnesFirst) {
  {
    TExportForm& f = open(ekWizard);
    f.EntireProjectRb->setChecked(true);
    f.ZipRb->setChecked(true);
    f.QueueChk->setChecked(false);
    f.VideoChk->setChecked(false);
    // Without the confirmation, Cancel closes directly. Closing by Cancel keeps the choices too,
    // not only a completed export.
    options->Confirmation->QuittingWizard = false;
    f.CancelBtn->click();
  }
  TExportForm& f = open(ekWizard);
  EXPECT_TRUE(f.EntireProjectRb->isChecked());
  // The first choices must have been cleared and not merely joined by the restored ones. The Ready
  // box was not touched and keeps its first value.
  EXPECT_FALSE(f.SelectedObjectsRb->isChecked());
  EXPECT_TRUE(f.ZipRb->isChecked());
  EXPECT_FALSE(f.FolderRb->isChecked());
  EXPECT_FALSE(f.QueueChk->isChecked());
  EXPECT_FALSE(f.VideoChk->isChecked());
  EXPECT_TRUE(f.ReadyChk->isChecked());
}

TEST_F(ExportFormTest, TheBookmarkedPagesGoToAFolderWithTheirPage) {
  mv::TNimbBookmarks bookmarks;
  bookmarks.NimbDownload = dl.get();
  // The address is stored with an "(Offline)-" prefix; the export must still find the Ready page
  // behind it.
  bookmarks.AddBookmark(nullptr, "Page A", "(Offline)-" + site_->start + "a.html");
  TExportProject p = project();
  p.Bookmarks = &bookmarks;
  form = std::make_unique<TExportForm>(p, ekWizard);
  TExportForm& f = *form;
  f.show();
  f.next();
  f.BookmarksRb->setChecked(true);
  f.next();
  EXPECT_EQ(f.page(), TExportForm::pgAllSaveType);
  f.FolderRb->setChecked(true);
  f.FolderBookmarksChk->click();
  f.next();
  f.DestinationEdt->setText(QString::fromStdString(path("marks")));
  f.next();
  ASSERT_TRUE(waitForPage(TExportForm::pgReady));
  EXPECT_EQ(f.TaskLbl->text(), "Done.");
  EXPECT_EQ(f.DeployManager->WorkingMode, evmBookmarks);
  // One bookmark gives one exported file, although the project holds at least five Ready pages.
  // "Bookmarks.html" and its picture come in addition and are not in this list.
  ASSERT_EQ(f.DeployManager->Files().Count(), 1);
  const std::string local = f.DeployManager->Files().Items(0).OfflinePath();
  std::string slashed = local;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  EXPECT_TRUE(fs::exists(path("marks/") + slashed));
  const std::string page = readAll(path("marks/Bookmarks.html"));
  EXPECT_NE(page.find("Page A"), std::string::npos);
  EXPECT_NE(page.find("a.html"), std::string::npos);
  EXPECT_EQ(page.find(site_->start + "a.html"), std::string::npos) << "the link is the exported file's";
  EXPECT_TRUE(fs::exists(path("marks/book.gif")));
}

TEST_F(ExportFormTest, TheImageFilterListNamesTheOptionsFilters) {
  auto& filters = options->ImageViewer->ImageFilters;
  filters.Add()->Name = u"Large";
  filters.Add()->Name = u"Small";
  TExportForm& f = open(ekPages);
  ASSERT_EQ(f.FilterCombo->count(), 2);
  EXPECT_EQ(f.FilterCombo->itemText(1), "Small");
  // Nothing is chosen at first, and index -1 goes with a null filter. From then on, the row number
  // is the position in the options' list: row 1 is "Small".
  EXPECT_EQ(f.FilterCombo->currentIndex(), -1);
  EXPECT_EQ(f.DeployManager->ImageFilter, nullptr);
  f.FilterCombo->setCurrentIndex(1);
  EXPECT_EQ(f.DeployManager->ImageFilter, filters.GetItem(1));
  // The configure button opens the filter settings; on OK the options are saved
  // and the list filled again.
  f.ConfigureImageFilters = [&](QWidget*, mv::TOptions& o) {
    o.ImageViewer->ImageFilters.Add()->Name = u"New";
    return true;
  };
  ASSERT_TRUE(f.ConfigureBtn->isEnabled());
  f.ConfigureBtn->click();
  EXPECT_EQ(f.FilterCombo->count(), 3);
  // Filling the list again drops the selection, so the manager must not keep pointing to the
  // filter chosen before.
  EXPECT_EQ(f.DeployManager->ImageFilter, nullptr);
  EXPECT_NE(readAll(options->ConfigFileName()).find("New"), std::string::npos);
  EXPECT_TRUE(messages.empty());
}

TEST_F(ExportFormTest, ConfigureOpensTheImageFilterSettings) {
  TExportForm& f = open(ekPages);
  // Arranged before the click, because the click does not return until the settings window has
  // been closed.
  whenShown<TImageFiltersSettingsForm>([](TImageFiltersSettingsForm* s) { s->CancelBtn->click(); });
  f.ConfigureBtn->click();
  EXPECT_FALSE(fs::exists(options->ConfigFileName()));  // Cancel saves nothing
  EXPECT_TRUE(f.ImagesChk->isChecked());
  f.ImagesChk->setChecked(false);
  EXPECT_FALSE(f.ConfigureBtn->isEnabled());
  EXPECT_FALSE(f.FilterCombo->isEnabled());
}

TEST_F(ExportFormTest, AFinishedExportOfAMinimizedWizardTellsTheTray) {
  std::vector<std::string> balloons;
  TExportProject p = project();
  p.ShowTrayMessage = [&](const QString& Title, const QString& Text, int Ms) {
    balloons.push_back(Title.toStdString() + "|" + Text.toStdString() + "|" + std::to_string(Ms));
  };
  // Saving a template ends within next(), so the last page is reached while the window is
  // minimized, with no worker to wait for.
  form = std::make_unique<TExportForm>(p, ekTemplate);
  form->show();
  form->setWindowState(Qt::WindowMinimized);
  form->next();
  ASSERT_EQ(form->page(), TExportForm::pgReady);
  EXPECT_EQ(balloons, std::vector<std::string>{"Mirravane Export Wizard|The export wizard is ready.|5000"});
}

// The default page picker, on a tree of the crawled site's shape.
class DefaultPageTest : public ExportFormTest {
protected:
  void SetUp() override {
    ExportFormTest::SetUp();
    const std::string host = site_->start.substr(0, site_->start.size() - 1);  // without its "/"
    // The nodes are added out of order on purpose, for the sorting test. "empty" and "Z.html" have
    // no stored page behind them, which the tests of the OK button use.
    mv::TSiteTreeNode* top = tree.AddChild(nullptr, {mv::ansiToUtf16(host), 5, 5, 5});
    mv::TSiteTreeNode* docs = tree.AddChild(top, {u"docs", 6, 7, 7});
    tree.AddChild(docs, {u"intro.html", 0, 0, 0});
    mv::TSiteTreeNode* empty = tree.AddChild(top, {u"empty", 6, 7, 7});
    tree.AddChild(empty, {u"gone.html", 0, 0, 0});
    tree.AddChild(top, {u"a.html", 0, 0, 0});
    tree.AddChild(top, {u"logo.png", 0, 0, 0});
    tree.AddChild(top, {u"Z.html", 3, 3, 3});
    // The start page is the file node "a.html" here.
    dl->Settings().General.SetBaseURL({host + "/A.HTML"});
  }
  QModelIndex node(TDefaultPageForm& p, const QString& caption) {
    // Searches all levels for the exact caption and stops at the first hit. Without a hit the
    // index is invalid, and selecting it selects nothing.
    const auto found = p.AllTree->model()->match(p.AllTree->model()->index(0, 0), Qt::DisplayRole, caption, 1,
                                                 Qt::MatchRecursive | Qt::MatchExactly);
    return found.isEmpty() ? QModelIndex() : found.first();
  }
};

TEST_F(DefaultPageTest, SortsFoldersFirstThenCaptionsByByte) {
  TDefaultPageForm p(*dl, *doc, SnapshotSiteTree(tree));
  const QAbstractItemModel* m = p.AllTree->model();
  const QModelIndex top = m->index(0, 0);
  QStringList order;
  for (int i = 0; i < m->rowCount(top); ++i) order << m->index(i, 0, top).data().toString();
  // Folders come first. Among the files, "Z" (0x5A) comes before "a" (0x61), which an order that
  // ignores case would turn round.
  EXPECT_EQ(order, (QStringList{"docs", "empty", "Z.html", "a.html", "logo.png"}));
}

TEST_F(DefaultPageTest, OnlyOneStoredPageEnablesOk) {
  TDefaultPageForm p(*dl, *doc, SnapshotSiteTree(tree));
  p.show();
  EXPECT_EQ(p.Header->comment(), "The page that will load when the file is opened.");
  EXPECT_FALSE(p.OkBtn->isEnabled());
  QItemSelectionModel* sel = p.AllTree->selectionModel();
  sel->select(node(p, "empty"), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(p.SelectedURL(), mv::ansiToUtf16(site_->start + "empty"));
  EXPECT_FALSE(p.OkBtn->isEnabled());  // a folder: no page stored under its path
  sel->select(node(p, "Z.html"), QItemSelectionModel::ClearAndSelect);
  EXPECT_FALSE(p.OkBtn->isEnabled());  // not stored
  sel->select(node(p, "a.html"), QItemSelectionModel::ClearAndSelect);
  EXPECT_TRUE(p.OkBtn->isEnabled());
  // Added to the selection instead of replacing it. With two pages picked there is no single
  // address, so SelectedURL is empty; removing "a.html" again leaves "docs/intro.html" as the only
  // one.
  sel->select(node(p, "intro.html"), QItemSelectionModel::Select);
  EXPECT_TRUE(p.SelectedURL().empty());
  EXPECT_FALSE(p.OkBtn->isEnabled());  // two pages
  sel->select(node(p, "a.html"), QItemSelectionModel::Deselect);
  EXPECT_EQ(p.SelectedURL(), mv::ansiToUtf16(site_->start + "docs/intro.html"));
  EXPECT_TRUE(p.OkBtn->isEnabled());
}

TEST_F(DefaultPageTest, TheStartPageIsBoldWithItsOwnImage) {
  TDefaultPageForm p(*dl, *doc, SnapshotSiteTree(tree));
  const QModelIndex start = node(p, "a.html"), other = node(p, "Z.html");
  EXPECT_TRUE(p.IsStartNode(start));
  EXPECT_FALSE(p.IsStartNode(other));
  // Equal cache keys mean that both icons share the same image data, so no pixels need comparing.
  EXPECT_EQ(start.data(Qt::DecorationRole).value<QIcon>().cacheKey(),
            TreeImage(TDefaultPageForm::kStartPageImage).cacheKey());
  EXPECT_EQ(other.data(TreeImageRole).toInt(), 3);
  auto* delegate = static_cast<TDefaultPageDelegate*>(p.AllTree->itemDelegate());
  QStyleOptionViewItem option;
  // Asks the delegate directly for the style it would paint with, so the bold font can be checked
  // without drawing anything.
  delegate->initStyleOption(&option, start);
  EXPECT_TRUE(option.font.bold());
  QStyleOptionViewItem plain;
  delegate->initStyleOption(&plain, other);
  EXPECT_FALSE(plain.font.bold());
}

TEST_F(DefaultPageTest, ThePickedPageBecomesTheDefaultAndCancelKeepsIt) {
  TExportForm& f = open(ekFolder);
  // Position and text are noted before the first picker opens, since Cancel must leave both as
  // they were.
  const int64_t before = f.DeployManager->DefaultHTMLPage();
  const QString shown = f.DefaultPageEdt->text();
  whenShown<TDefaultPageForm>([](TDefaultPageForm* p) { p->CancelBtn->click(); });
  f.DefaultPageBtn->click();
  EXPECT_EQ(f.DeployManager->DefaultHTMLPage(), before);
  EXPECT_EQ(f.DefaultPageEdt->text(), shown);
  whenShown<TDefaultPageForm>([this](TDefaultPageForm* p) {
    p->AllTree->selectionModel()->select(node(*p, "intro.html"), QItemSelectionModel::ClearAndSelect);
    p->OkBtn->click();
  });
  f.DefaultPageBtn->click();
  const std::string intro = site_->start + "docs/intro.html";
  EXPECT_EQ(f.DefaultPageEdt->text().toStdString(), intro);
  EXPECT_EQ(f.DeployManager->DefaultHTMLPage(), dl->Ready.IndexOfURL(erAggresive, mv::ansiToUtf16(intro)));
}

// The last page wraps its texts, a long folder name included, inside the
// wizard's width: no horizontal scroll bar, nothing cut at the right.
struct ExportScreen {
  int width, height, scale;
};

class ExportFormScreenTest : public ExportFormTest, public ::testing::WithParamInterface<ExportScreen> {
protected:
  void SetUp() override {
    // The screen is set up before the base fixture, so the application's windows are made under
    // it. TearDown goes the other way round and closes the wizard first.
    screen_.emplace(GetParam().width, GetParam().height, GetParam().scale);
    ExportFormTest::SetUp();
  }
  void TearDown() override {
    ExportFormTest::TearDown();
    screen_.reset();
  }
  std::optional<mv::test::ScreenEnvironment> screen_;
};

TEST_P(ExportFormScreenTest, TheLastPageWrapsALongFolderName) {
  TExportForm& f = open(ekFolder);
  std::string out = path("out");
  // Each round adds 34 characters, so the six of them make the path 204 characters longer: too
  // much for one line at the wizard's width.
  for (int i = 0; i < 6; ++i) out += "/a_folder_with_quite_a_long_name_" + std::to_string(i);
  f.DestinationEdt->setText(QString::fromStdString(out));
  f.next();
  ASSERT_TRUE(waitForPage(TExportForm::pgReady));
  ASSERT_TRUE(f.FinishPanel->isVisible());
  // A wrapped text changes its height after its width is known, so the layout gets a few rounds of
  // events to settle before it is measured.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  auto* scroll = f.findChild<QScrollArea*>("NotebookScroll");
  ASSERT_NE(scroll, nullptr);
  EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
  const int viewport = scroll->viewport()->width();
  for (QWidget* w : std::initializer_list<QWidget*>{f.ReadyLbl, f.OpenResultChk}) {
    SCOPED_TRACE(w->objectName().toStdString());
    // The right edge, measured in the viewport's coordinates, must lie within it. The next two
    // checks do the same for the height: enough room for the wrapped lines, and a bottom edge
    // above the end of the notebook's area.
    EXPECT_LE(w->mapTo(scroll->viewport(), QPoint(w->width(), 0)).x(), viewport);
    EXPECT_LE(w->heightForWidth(w->width()), w->height());
    EXPECT_LE(w->mapTo(&f, QPoint(0, w->height())).y(), f.Notebook->parentWidget()->mapTo(&f, QPoint(0, 0)).y() +
                                                             f.Notebook->parentWidget()->height());
  }
  EXPECT_LE(f.OpenResultChk->geometry().bottom(), f.FinishPanel->height());
  // The text wrapped at the check box's width takes the lines it shows.
  const QRect text = f.OpenResultChk->fontMetrics().boundingRect(QRect(0, 0, f.OpenResultChk->width(), 0),
                                                                 Qt::TextWordWrap, f.OpenResultChk->text());
  // More than one line high, which proves that the text did wrap. Otherwise the checks above would
  // also pass with a short text.
  EXPECT_GT(text.height(), f.OpenResultChk->fontMetrics().height());
  EXPECT_LE(text.height(), f.OpenResultChk->height());
  f.OpenResultChk->setChecked(false);
}

INSTANTIATE_TEST_SUITE_P(Screens, ExportFormScreenTest,
                         ::testing::Values(ExportScreen{1400, 900, 1}, ExportScreen{1920, 1080, 2}),
                         [](const ::testing::TestParamInfo<ExportScreen>& info) {
                           // Gives names such as "1400x900_scale1". GoogleTest accepts only
                           // letters, digits and underscores here, and the names must differ from
                           // each other.
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
                                  "_scale" + std::to_string(info.param.scale);
                         });

}  // namespace
