/*
 * Runs the update check window against local servers and checks its result code, rows, icons and
 * sizes. The fixture's project checks links on one thread, which makes the order of results
 * predictable. Links on the HTTP server finish by themselves, while links on the raw server keep a
 * check running so that a test can press a button or inspect the window midway. Each test adds its
 * links first and then calls open(), which starts the check.
 */
#include "dialogs/update_on_download.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

#include "dialogs/dialogs_test_support.h"
#include "document/change_check_test_support.h"
#include "engine/curl_options.h"
#include "engine/fetch_test_servers.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

// The check's timer, ticking every few milliseconds.
class QuickTimer : public PostingTimer {
public:
  // Ignores the interval the updater asks for, so the tests don't wait for the real one.
  void Start(std::chrono::milliseconds, std::function<void()> Tick) override { PostingTimer::Start(2ms, std::move(Tick)); }
};

// QIcon has no comparison operator, so icons are drawn at the lists' 16 by 16 size and compared as
// images.
QImage picture(const QIcon& Icon) { return Icon.pixmap(16, 16).toImage(); }

class UpdateOnDownloadTest : public test::DialogTest {
protected:
  // Routes are registered before the server starts. One thread means links are checked one after
  // another, on which the tests with several links rely.
  void SetUp() override {
    DialogTest::SetUp();
    server.server().Get("/len10", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("0123456789", "text/plain");
    });
    server.server().Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server.server().Get("/broken", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    server.start();
    project = std::make_unique<TNimbDownload>();
    project->Settings().System.SetThreadsCount(1);
  }
  void TearDown() override {
    // The form goes first, because its updater was given a raw pointer to the project.
    form.reset();
    project.reset();
    DialogTest::TearDown();
  }
  // Size is the length the check compares with the server's answer: for /len10, a size of 10 means
  // unchanged and 3 means modified.
  void addReady(const std::string& Url, std::int64_t Size) {
    PNimbLink link = test::makeCheckLink(Url);
    link->Size = Size;
    project->Ready.Add(link);
  }
  TUpdateOnDownloadForm& open() {
    form = std::make_unique<TUpdateOnDownloadForm>(nullptr, std::make_unique<QuickTimer>());
    // The project must be set before the form opens, because the first show event starts the
    // check. QDialog::open() returns at once, so the tests pump events themselves.
    form->DocumentUpdater->SetDownload(project.get());
    form->open();
    return *form;
  }
  // Gives false if the window is still visible after ten seconds.
  bool closed() {
    return pumpingWait([&] { return !form->isVisible(); }, 10s);
  }
  QStringList rows(QListWidget* List) {
    QStringList out;
    for (int i = 0; i < List->count(); ++i) out << List->item(i)->text();
    return out;
  }
  QString url(const std::string& Path) { return QString::fromStdString(server.url(Path)); }

  test::TestHttpServer server;
  test::RawServer raw;
  std::unique_ptr<TNimbDownload> project;
  std::unique_ptr<TUpdateOnDownloadForm> form;
};

TEST_F(UpdateOnDownloadTest, AllUnchangedClosesItselfWithOk) {
  addReady(server.url("/len10"), 10);
  // The query makes a second, distinct link that is served by the same route.
  addReady(server.url("/len10?b"), 10);
  TUpdateOnDownloadForm& f = open();
  EXPECT_EQ(rows(f.InProgressView).size(), 2);
  ASSERT_TRUE(closed());
  EXPECT_EQ(f.result(), 1);
  EXPECT_EQ(f.DocumentUpdater->Checked.Count(), 0);
  // Rows leave the progress list as their links finish, and unchanged links add nothing to the
  // results.
  EXPECT_EQ(f.InProgressView->count(), 0);
  EXPECT_EQ(f.ProgressLbl->text(), "2 of 2 items are completed");
  EXPECT_EQ(f.ProgressBar->maximum(), 2);
  EXPECT_EQ(f.ProgressBar->value(), 2);
  EXPECT_EQ(f.CancelBtn->text(), "&Done");
  EXPECT_TRUE(f.SkipBtn->isHidden());
}

// Covers one link per outcome: size 3 against 10 bytes is modified, 404 is moved or deleted, 500
// is an error, and the matching size is left out. That leaves three rows out of four links.
TEST_F(UpdateOnDownloadTest, ResultsAreListedWithWhatTheySay) {
  addReady(server.url("/len10"), 3);
  addReady(server.url("/gone"), 10);
  addReady(server.url("/len10?same"), 10);
  addReady(server.url("/broken"), 10);
  TUpdateOnDownloadForm& f = open();
  ASSERT_TRUE(closed());
  EXPECT_EQ(f.result(), 1);
  EXPECT_EQ(f.PageControl1->tabText(f.PageControl1->indexOf(f.ChangesSheet)), "File changes found (3)");
  EXPECT_EQ(rows(f.ResultsView), (QStringList{"\"" + url("/len10") + "\" (modified)",
                                              "\"" + url("/gone") + "\" (moved or deleted)",
                                              "\"" + url("/broken") + "\" (error checking file)"}));
  // The expected rows are in the order of their action numbers, so row i must carry picture i.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(picture(f.ResultsView->item(i)->icon()), picture(QIcon(QString(":/update/change_%1.png").arg(i))));
  EXPECT_EQ(f.DocumentUpdater->Checked.Count(), 3);
}

// Sizes 1 and 2 both differ from the 10 bytes served, which gives two changes before the check
// reaches the raw server.
TEST_F(UpdateOnDownloadTest, SkipAfterTwoChangesKeepsBoth) {
  addReady(server.url("/len10"), 1);
  addReady(server.url("/len10?b"), 2);
  addReady(raw.url("/silent"), 1);
  addReady(raw.url("/silent2"), 1);
  TUpdateOnDownloadForm& f = open();
  // With a single thread, the first raw request shows that both earlier links are done and the
  // last one has not begun.
  ASSERT_TRUE(pumpingWait([&] { return raw.requests() == 1; }, 10s));
  ASSERT_EQ(f.DocumentUpdater->Checked.Count(), 2);
  // The rows follow the states: the silent one is being checked, the last waits.
  ASSERT_EQ(rows(f.InProgressView), (QStringList{QString::fromStdString(raw.url("/silent")),
                                                  QString::fromStdString(raw.url("/silent2"))}));
  EXPECT_EQ(picture(f.InProgressView->item(0)->icon()), picture(QIcon(":/update/check_1.png")));
  EXPECT_EQ(picture(f.InProgressView->item(1)->icon()), picture(QIcon(":/update/check_0.png")));
  EXPECT_TRUE(f.SkipBtn->isEnabled());
  f.SkipBtn->click();
  ASSERT_TRUE(closed());
  // Skip gives 5, and the changes found up to then stay available to the opener.
  EXPECT_EQ(f.result(), 5);
  EXPECT_EQ(f.DocumentUpdater->State(), TMSCancelled);
  EXPECT_EQ(f.DocumentUpdater->Checked.Count(), 2);
  EXPECT_EQ(f.ResultsView->count(), 2);
}

// Here the cancelled state must yield the button's own result, 2, and not the fallback of 5.
TEST_F(UpdateOnDownloadTest, CancelDownloadGivesCancel) {
  addReady(raw.url("/silent"), 1);
  TUpdateOnDownloadForm& f = open();
  ASSERT_TRUE(pumpingWait([&] { return raw.requests() == 1; }, 10s));
  f.CancelBtn->click();
  ASSERT_TRUE(closed());
  EXPECT_EQ(f.result(), 2);
  // The cancelled state was shown on the way.
  EXPECT_EQ(f.CancelBtn->text(), "&Done");
  EXPECT_EQ(f.DocumentUpdater->State(), TMSCancelled);
}

TEST_F(UpdateOnDownloadTest, DetailsTogglesTheHeight) {
  // The unanswered link keeps the window open while the buttons are tried.
  addReady(raw.url("/silent"), 1);
  TUpdateOnDownloadForm& f = open();
  EXPECT_EQ(f.height(), 190);
  EXPECT_TRUE(f.LessBtn->isHidden());
  EXPECT_TRUE(f.PageControl1->isHidden());
  f.MoreBtn->click();
  EXPECT_EQ(f.height(), 423);
  EXPECT_TRUE(f.MoreBtn->isHidden());
  EXPECT_FALSE(f.LessBtn->isHidden());
  EXPECT_FALSE(f.PageControl1->isHidden());
  f.LessBtn->click();
  EXPECT_EQ(f.height(), 190);
  EXPECT_FALSE(f.MoreBtn->isHidden());
}

TEST_F(UpdateOnDownloadTest, MinimisingMinimisesTheMainWindow) {
  addReady(raw.url("/silent"), 1);
  TUpdateOnDownloadForm& f = open();
  int minimised = 0;
  f.OnMinimize = [&] { ++minimised; };
  // The state change event is delivered within this call, so the counter can be read right after
  // it.
  f.setWindowState(Qt::WindowMinimized);
  EXPECT_EQ(minimised, 1);
}

}  // namespace
}  // namespace mv
