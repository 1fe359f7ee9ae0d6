// The project wizard after other projects were opened and closed in the same
// run, as a user meets it: the wizard runs modally from the welcome page, and
// every sequence ends in its Finish and a short download of a loopback site.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/export_form.h"
#include "dialogs/integration_forms.h"
#include "document/nimb_document.h"
#include "engine/fetch_test_servers.h"
#include "engine/nimb_download.h"
#include "foundation/message_dlg.h"
#include "foundation/ui/system_helpers_ui.h"
#include "foundation/ui/ui_test_support.h"
#include "shell/main_actions.h"
#include "shell/main_form.h"
#include "shell/main_window_test_home.h"
#include "shell/welcome_binding.h"
#include "shell/welcome_page.h"
#include "shell/www_doc_form.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  return mv::test::pumpEventsUntil(done, limit);
}

enum class Step { Wizard, WizardCrawling, Save, Close, OpenRecent, Open, Export };

const char* stepName(Step S) {
  switch (S) {
    case Step::Wizard: return "wizard";
    case Step::WizardCrawling: return "wizard, still crawling";
    case Step::Save: return "save";
    case Step::Close: return "close";
    case Step::OpenRecent: return "open recent";
    case Step::Open: return "open";
    case Step::Export: return "export";
  }
  return "?";
}

class WizardSequences : public ::testing::Test {
protected:
  void SetUp() override {
    mv::setMessageDlgPresenter([this](const std::string& text, uint8_t, uint16_t, int32_t,
                                      const std::string& caption, bool&) -> uint16_t {
      messages.push_back(caption + ": " + text);
      return mv::mrNo;  // closing without a save
    });
    site.server().Get(R"(/docs/(\w+)\.html)", [](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.matches[1];
      res.set_content("<html><head><title>" + name + "</title></head><body><a href=\"index.html\">i</a> "
                          "<a href=\"two.html\">2</a> <a href=\"three.html\">3</a> <a href=\"/other/x.html\">x</a>"
                          "</body></html>",
                      "text/html");
    });
    // A site far bigger than a test waits for: pages of ten links each, slow.
    site.server().Get(R"(/big/(\d+)\.html)", [](const httplib::Request& req, httplib::Response& res) {
      const long n = std::stol(req.matches[1]);
      std::string body;
      for (long i = 1; i <= 10; ++i) body += "<a href=\"" + std::to_string(n * 10 + i) + ".html\">p</a> ";
      std::this_thread::sleep_for(20ms);
      res.set_content("<html><body>" + body + "</body></html>", "text/html");
    });
    site.start("127.0.0.2");  // the local server takes 127.0.0.1 as its own
  }
  void TearDown() override {
    mv::setMainForm(nullptr);
    delete main;
    main = nullptr;
    mv::setMessageDlgPresenter({});
  }

  void startWindow() {
    mv::setMainForm(nullptr);
    delete main;
    TMainFormEnvironment e = mv::test::mainWindowEnvironment(dir.path(), 29000);
    // The wizard runs modally and is filled in and finished as it shows; the
    // export wizard is run by exportFolder; other dialogs are cancelled.
    e.ExecDialog = [this](QDialog& d) {
      auto* w = qobject_cast<TNimbOptionsIntegrationForm*>(&d);
      if (!w) return int(mv::mrCancel);
      QTimer::singleShot(0, w, [this, w] { finishWizard(*w); });
      return d.exec();
    };
    e.AskOpenFile = [this] { return saved; };
    main = new TMainForm(std::move(e));
    welcome = InstallWelcome(*main);
    mv::setMainForm(main);  // as the program does: the busy window disables it
    main->resize(1100, 760);
    main->show();
  }

  // Page by page as the user goes: the start URL typed, Next to the end,
  // "Download the Project now", Finish.
  void finishWizard(TNimbOptionsIntegrationForm& W) {
    W.NextBtn->click();
    W.ProjectUrl->setText(QString::fromStdString(site.url(startPath, "127.0.0.2")));
    W.NextBtn->click();
    while (W.page() < TNimbOptionsIntegrationForm::pgFinish && W.NextBtn->isVisible()) W.NextBtn->click();
    W.DownloadNowChk->setChecked(true);
    W.FinishBtn->click();
  }

  TWWWDocForm* project() { return main->Documents().Count() ? main->Documents().Items(0) : nullptr; }
  bool downloaded() {
    TWWWDocForm* p = project();
    return p && p->NimbDownload().State() == edsReady && !p->NimbDownload().Admitting() &&
           p->NimbDownload().Ready.Count() == 3;
  }
  bool loaded() {
    return pumpUntil([&] { return !main->Loading() && project() && project()->NimbDocument().Status() == dsReady; });
  }

  void run(Step S) {
    SCOPED_TRACE(stepName(S));
    TMainActions& a = main->Actions();
    switch (S) {
      case Step::Wizard: {
        // From the welcome page's link, as the newcomer starts it.
        ASSERT_EQ(main->Documents().Count(), 0);
        QPushButton* link = nullptr;
        for (QPushButton* b : welcome->Panel()->findChildren<QPushButton*>())
          if (b->text() == "Project wizard") link = b;
        ASSERT_NE(link, nullptr);
        ASSERT_TRUE(link->isVisible());
        link->click();
        ASSERT_EQ(main->Documents().Count(), 1);
        EXPECT_TRUE(pumpUntil([&] { return downloaded(); }, 30s)) << project()->NimbDownload().Ready.Count();
        break;
      }
      case Step::WizardCrawling: {
        // Paused in the middle of its crawl, and closed by the next step.
        ASSERT_EQ(main->Documents().Count(), 0);
        startPath = "/big/1.html";
        main->Actions().FileNewProjectWizard->trigger();
        startPath = "/docs/index.html";
        ASSERT_EQ(main->Documents().Count(), 1);
        EXPECT_TRUE(pumpUntil([&] { return project()->NimbDownload().Ready.Count() >= 5; }, 30s));
        EXPECT_NE(project()->NimbDownload().State(), edsReady);
        main->Actions().DownloadPause->trigger();  // a crawl is paused before its project closes
        break;
      }
      case Step::Save:
        ASSERT_TRUE(pumpUntil([&] { return a.FileSave->isEnabled(); }));
        a.FileSave->trigger();
        ASSERT_TRUE(pumpUntil([&] { return !project()->NimbDocument().Changed(); }));
        saved = project()->NimbDocument().GetDocName();
        break;
      case Step::Close: {
        // Only a save writes the file: a project opened and left unchanged
        // closes without touching it.
        const bool unchanged = !project()->NimbDocument().Changed() && !opened.empty();
        // The window's actions follow the project's state a moment later.
        ASSERT_TRUE(pumpUntil([&] { return a.FileClose->isEnabled(); }));
        a.FileClose->trigger();
        ASSERT_TRUE(pumpUntil([&] { return main->Documents().Count() == 0; }));
        if (unchanged) {
          EXPECT_EQ(mv::test::readFile(saved), opened) << "the file after the close";
        }
        opened.clear();
        break;
      }
      case Step::OpenRecent: {
        auto* menu = main->findChild<QMenu*>("RecentMenu");
        ASSERT_NE(menu, nullptr);
        QAction* entry = nullptr;
        for (QAction* x : menu->actions())
          if (x->text().endsWith(QString::fromStdString(saved))) entry = x;
        ASSERT_NE(entry, nullptr);
        opened = mv::test::readFile(saved);
        entry->trigger();
        ASSERT_TRUE(loaded());
        EXPECT_EQ(project()->NimbDownload().Ready.Count(), 3);
        break;
      }
      case Step::Open:
        opened = mv::test::readFile(saved);
        a.FileOpenProject->trigger();
        ASSERT_TRUE(loaded());
        EXPECT_EQ(project()->NimbDownload().Ready.Count(), 3);
        break;
      case Step::Export:
        exportFolder(dir / "export");
        EXPECT_TRUE(fs::exists(dir / "export"));
        break;
    }
  }

  // The folder export's wizard: the destination, then Finish.
  void exportFolder(const std::string& Destination) {
    bool finished = false;
    auto* poll = new QTimer(main);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, main, [&, poll] {
      TExportForm* f = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* x = qobject_cast<TExportForm*>(w); x && x->isVisible()) f = x;
      if (!f) return;
      if (f->page() == TExportForm::pgAllSaveSelectDestination) {
        f->DestinationEdt->setText(QString::fromStdString(Destination));
        f->next();
      } else if (f->page() == TExportForm::pgReady) {
        poll->stop();
        poll->deleteLater();
        f->OpenResultChk->setChecked(false);
        f->FinishBtn->click();
        finished = true;
      }
    });
    poll->start();
    main->Actions().ExportFolder->trigger();
    EXPECT_TRUE(finished);
  }

  mv::test::TempFolder dir;
  mv::test::TestHome home{dir.path(), false};
  mv::test::TestHttpServer site;
  TMainForm* main = nullptr;
  TWelcomeBinding* welcome = nullptr;
  std::string saved;
  std::string startPath = "/docs/index.html";  // the wizard's start URL
  std::string opened;  // the saved file's bytes when it was opened
  std::vector<std::string> messages;
};

// Each sequence in a window of its own, all in one process: a project made by
// the wizard and saved first gives the later ones a file to open.
TEST_F(WizardSequences, TheWizardFinishesAndDownloadsAfterProjectsWereOpenedAndClosed) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a saved project to open later", {Step::Wizard, Step::Save, Step::Close}},
      {"wizard, close, wizard", {Step::Wizard, Step::Close, Step::Wizard}},
      {"open recent, close, wizard", {Step::OpenRecent, Step::Close, Step::Wizard}},
      {"open, export, close, wizard", {Step::Open, Step::Export, Step::Close, Step::Wizard}},
      {"paused mid-crawl, closed, wizard", {Step::WizardCrawling, Step::Close, Step::Wizard}},
      {"open, close, paused mid-crawl, closed, wizard",
       {Step::Open, Step::Close, Step::WizardCrawling, Step::Close, Step::Wizard}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startWindow();
    for (Step s : c.steps) {
      run(s);
      if (HasFatalFailure()) return;
    }
    if (c.steps.back() != Step::Wizard) continue;
    // The last wizard's project: its own file, with the site in its lists.
    ASSERT_NE(project(), nullptr);
    EXPECT_TRUE(fs::exists(project()->NimbDocument().GetDocName()));
    EXPECT_EQ(project()->NimbDownload().Ready.Count(), 3);
    EXPECT_EQ(project()->NimbDownload().Ignored.Count(), 1);
  }
  EXPECT_FALSE(saved.empty());
}

}  // namespace
