// The main window's dialogs met the way a user meets them: the find-by-name
// dialog, the update check on a site that is down, the quick help, the drop box,
// the auto-save question during a long download, and a project opened and
// closed without a save.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMenuBar>
#include <QKeyEvent>
#include <QListWidget>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "dialogs/find_file_form.h"
#include "dialogs/small_dialogs.h"
#include "dialogs/update_on_download.h"
#include "document/nimb_document.h"
#include "document/tree_updater.h"
#include "engine/fetch_test_servers.h"
#include "engine/nimb_download.h"
#include "options/options.h"
#include "options/ui/drop_window.h"
#include "shell/link_views.h"
#include "shell/main_form_test_support.h"
#include "shell/quick_help.h"
#include "shell/welcome_binding.h"
#include "shell/site_tree_proxy.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A small site: a start page, a page and a picture in a folder.
class MainFormDialogsTest : public mv::test::MainFormTest {
protected:
  void SetUp() override {
    MainFormTest::SetUp();
    site->server().Get("/start.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><a href=\"dir/found.html\">f</a><img src=\"dir/pic.png\"></body></html>",
                      "text/html");
    });
    site->server().Get("/dir/found.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><title>Found</title></head><body>found</body></html>", "text/html");
    });
    site->server().Get("/dir/pic.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string("\x89PNG\r\n\x1a\n", 8), "image/png");
    });
    site->start();
  }

  // A new project that downloaded the site; its tree holds every page.
  TWWWDocForm* downloaded(TMainForm* m) {
    TWWWDocForm* p = m->NewBlankProject();
    TNimbDownload& dl = p->NimbDownload();
    dl.Settings().General.SetBaseURL({site->url("/start.html")});
    m->Actions().DownloadResume->trigger();
    EXPECT_TRUE(mv::test::pumpUntil([&] { return dl.State() == edsReady && dl.Ready.Count() == 3; }, 20s))
        << dl.Ready.Count();
    EXPECT_TRUE(mv::test::pumpUntil(
        [&] {
          return p->AllTreeUpdater().Idle() &&
                 p->AllTreeUpdater().FindNode(mv::utf8ToUtf16(site->url("/dir/found.html"))) != nullptr;
        },
        10s));
    return p;
  }

  // The downloaded site saved as Name in the test's folder and closed: the file.
  std::string savedAndClosed(TMainForm* m, const char* Name) {
    TWWWDocForm* p = downloaded(m);
    saveAs = dir / Name;
    m->Actions().FileSave->trigger();
    const std::string file = p->NimbDocument().GetDocName();
    m->Actions().FileClose->trigger();
    return file;
  }

  // The window of class W that Owner shows, once it shows; null after a while.
  template <class W>
  static W* shownWindow(QObject* Owner) {
    W* found = nullptr;
    mv::test::pumpUntil(
        [&] {
          const QList<W*> all = Owner->findChildren<W*>();
          found = all.isEmpty() || !all.first()->isVisible() ? nullptr : all.first();
          return found != nullptr;
        },
        5s);
    return found;
  }

  static std::string readFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<mv::test::TestHttpServer> site = std::make_unique<mv::test::TestHttpServer>();
};

// Enter in the mask runs the find; "Go to file" shows the found page selected
// in the project's tree.
TEST_F(MainFormDialogsTest, FindByNameRunsOnEnterAndGoToFileSelectsThePageInTheTree) {
  TMainForm* m = make();
  TWWWDocForm* p = downloaded(m);
  QStringList found;
  script = [&](QDialog& d) {
    auto* f = qobject_cast<TFindFileForm*>(&d);
    if (!f) return int(mv::mrCancel);
    f->show();
    mv::test::focusAsUser(f, f->SearchEdt);
    f->SearchEdt->setText("found*");
    // As the user presses it: at the control that has the focus.
    EXPECT_EQ(mv::test::pressAtFocus(Qt::Key_Return), f->SearchEdt);
    EXPECT_TRUE(mv::test::pumpUntil([&] { return f->Ready() && f->SearchTree->topLevelItemCount() > 0; }, 10s));
    for (int i = 0; i < f->SearchTree->topLevelItemCount(); ++i) found << f->SearchTree->topLevelItem(i)->text(0);
    if (found.isEmpty()) return int(mv::mrCancel);
    f->SearchTree->setCurrentItem(f->SearchTree->topLevelItem(0));
    EXPECT_TRUE(f->GoToBtn->isEnabled());
    f->GoToBtn->click();
    return f->result();
  };
  p->ViewTabs->setCurrentIndex(1);
  m->Actions().EditFindFilesAndFolder->trigger();
  EXPECT_EQ(found, QStringList{QString::fromStdString(site->url("/dir/found.html"))});
  EXPECT_EQ(p->ViewTabs->currentIndex(), 0);
  const QModelIndexList selected = p->AllTree->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_TRUE(QString::fromStdU16String(p->LinkViews->SiteTree->NodePath(selected.first())).endsWith("dir/found.html"))
      << QString::fromStdU16String(p->LinkViews->SiteTree->NodePath(selected.first())).toStdString();
  p->NimbDocument().SetChanged(false);
}

// Enter on a found row goes to it as "Go to file" does.
TEST_F(MainFormDialogsTest, EnterOnAFoundRowGoesToIt) {
  TMainForm* m = make();
  TWWWDocForm* p = downloaded(m);
  script = [&](QDialog& d) {
    auto* f = qobject_cast<TFindFileForm*>(&d);
    if (!f) return int(mv::mrCancel);
    f->show();
    f->SearchEdt->setText("pic.png");
    f->SearchBtn->click();
    EXPECT_TRUE(mv::test::pumpUntil([&] { return f->Ready() && f->SearchTree->topLevelItemCount() == 1; }, 10s));
    mv::test::focusAsUser(f, f->SearchTree);
    f->SearchTree->setCurrentItem(f->SearchTree->topLevelItem(0));
    EXPECT_EQ(mv::test::pressAtFocus(Qt::Key_Return), f->SearchTree);
    return f->result();
  };
  m->Actions().EditFindFilesAndFolder->trigger();
  const QModelIndexList selected = p->AllTree->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_TRUE(QString::fromStdU16String(p->LinkViews->SiteTree->NodePath(selected.first())).endsWith("dir/pic.png"));
  p->NimbDocument().SetChanged(false);
}

// With the site down every page is listed as "error checking", none as a
// change; the update then leaves them all in the project.
TEST_F(MainFormDialogsTest, UpdateWithTheSiteDownListsErrorsNotChanges) {
  TMainForm* m = make();
  TWWWDocForm* p = openAndWait(savedAndClosed(m, "down.mrv"));
  ASSERT_NE(p, nullptr);
  TNimbDownload& dl = p->NimbDownload();
  site.reset();
  QStringList rows;
  script = [&](QDialog& d) {
    auto* f = qobject_cast<TUpdateOnDownloadForm*>(&d);
    if (!f) return int(mv::mrCancel);
    f->open();
    EXPECT_TRUE(mv::test::pumpUntil([&] { return !f->isVisible(); }, 20s));
    for (int i = 0; i < f->ResultsView->count(); ++i) rows << f->ResultsView->item(i)->text();
    return f->result();
  };
  ASSERT_TRUE(mv::test::pumpUntil([&] { return m->Actions().DownloadUpdate->isEnabled(); }, 5s));
  m->Actions().DownloadUpdate->trigger();
  ASSERT_EQ(rows.size(), 3) << rows.join("\n").toStdString();
  for (const QString& row : rows) EXPECT_TRUE(row.endsWith("\" (error checking file)")) << row.toStdString();
  ASSERT_TRUE(mv::test::pumpUntil([&] { return dl.State() == edsReady; }, 10s));
  EXPECT_EQ(dl.Ready.Count(), 3);
  EXPECT_EQ(dl.Queue.Count(), 0);
  p->NimbDocument().SetChanged(false);
}

// Opening a saved project and closing it again, with nothing saved, leaves
// its file as it was, byte for byte and time stamp.
TEST_F(MainFormDialogsTest, OpeningAndClosingAProjectLeavesItsFileAsItWas) {
  TMainForm* m = make();
  const std::string file = savedAndClosed(m, "kept.mrv");
  ASSERT_EQ(m->Documents().Count(), 0);
  const std::string before = readFile(file);
  const fs::file_time_type stamp = fs::last_write_time(file);
  ASSERT_FALSE(before.empty());

  shown.clear();
  ASSERT_NE(openAndWait(file), nullptr);
  m->Actions().FileClose->trigger();
  ASSERT_EQ(m->Documents().Count(), 0);
  EXPECT_TRUE(shown.empty()) << shown.front();  // not even a question
  EXPECT_EQ(fs::last_write_time(file), stamp);
  EXPECT_TRUE(readFile(file) == before) << "the project file changed";
}

// Quick Help puts both windows, their frames and title bars included, inside
// the screen's work area, side by side.
TEST_F(MainFormDialogsTest, QuickHelpKeepsBothWindowsAndTheirTitleBarsOnTheScreen) {
  TMainForm* m = make();
  InstallWelcome(*m);  // as the program does
  ASSERT_TRUE(m->Actions().HelpQuickHelp->isEnabled());
  m->Actions().HelpQuickHelp->trigger();
  TQuickHelpMainForm* help = shownWindow<TQuickHelpMainForm>(m);
  ASSERT_NE(help, nullptr);
  QApplication::processEvents();
  const QRect work = m->screen()->availableGeometry();
  const QRect main = m->frameGeometry(), side = help->frameGeometry();
  EXPECT_GT(m->geometry().top(), main.top());  // the title bar has room above the window
  EXPECT_TRUE(work.contains(main)) << main.top() << " " << main.bottom() << " " << work.bottom();
  EXPECT_TRUE(work.contains(side)) << side.top() << "," << side.left();
  EXPECT_FALSE(main.intersects(side));
  help->close();
  QApplication::processEvents();
  EXPECT_TRUE(work.contains(m->frameGeometry())) << m->frameGeometry().top();
}

// The auto-save question of a long download shows without holding it: pages
// keep arriving while it waits, and Yes then saves the project.
TEST_F(MainFormDialogsTest, TheAutoSaveQuestionDoesNotHoldTheDownload) {
  constexpr int kPages = 100;
  site->server().Get("/many.html", [](const httplib::Request&, httplib::Response& res) {
    std::string body = "<html><body>";
    for (int i = 0; i < kPages; ++i) body += "<a href=\"p" + std::to_string(i) + ".html\">p</a>";
    res.set_content(body + "</body></html>", "text/html");
  });
  site->server().Get(R"(/p(\d+)\.html)", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(40ms);  // a slow site
    res.set_content("<html><body>page</body></html>", "text/html");
  });
  TMainForm* m = make();
  TWWWDocForm* p = m->NewBlankProject();
  TNimbDownload& dl = p->NimbDownload();
  dl.Settings().General.SetBaseURL({site->url("/many.html")});
  m->Actions().DownloadResume->trigger();
  ASSERT_TRUE(mv::test::pumpUntil([&] { return dl.Ready.Count() >= 2; }, 10s));

  // The auto-save falls due.
  TAutoSave& autoSave = dl.Settings().AutoSave;
  autoSave.SetInterval(0);
  QTimer::singleShot(0, m, [&] { autoSave.Tick(); });
  TAutoSaveDialog* question = shownWindow<TAutoSaveDialog>(p);
  ASSERT_NE(question, nullptr);
  const int before = dl.Ready.Count();
  EXPECT_TRUE(mv::test::pumpUntil([&] { return dl.Ready.Count() >= before + 3; }, 10s))
      << before << " then " << dl.Ready.Count();
  EXPECT_TRUE(question->isVisible());
  EXPECT_EQ(dl.State(), edsDownload);

  mv::TNimbDocument& doc = p->NimbDocument();
  const auto sizeNow = [&] {
    std::error_code ec;
    const auto size = fs::file_size(doc.GetDocName(), ec);
    return ec ? 0 : size;
  };
  const auto unsaved = sizeNow();
  question->YesBtn->click();
  EXPECT_TRUE(mv::test::pumpUntil([&] { return doc.Status() == dsReady && sizeNow() > unsaved; }, 10s))
      << doc.GetDocName();
  dl.Stop(CRUser);
  ASSERT_TRUE(mv::test::pumpUntil([&] { return dl.State() == edsReady; }, 10s));
  doc.SetChanged(false);
}

// The drop box, shown from the View menu over a window that fills the screen,
// hides none of its buttons (Help's included) and no part of its menu bar.
TEST_F(MainFormDialogsTest, TheDropBoxHidesNoControlOfTheMainWindow) {
  TMainForm* m = make();
  m->setGeometry(m->screen()->availableGeometry());
  QApplication::processEvents();
  mv::TOptions& o = m->NimbOptions();
  if (o.DropBox->Visible()) m->Actions().ViewDropBox->trigger();
  m->Actions().ViewDropBox->trigger();
  mv::DropWindowWidget* box = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<mv::DropWindowWidget*>(w); d && d->isVisible()) box = d;
  ASSERT_NE(box, nullptr);
  const QRect spot = box->frameGeometry();
  EXPECT_TRUE(m->screen()->availableGeometry().contains(spot));
  std::vector<QWidget*> controls{m->menuBar()};
  for (QAbstractButton* b : m->findChildren<QAbstractButton*>())
    if (b->isVisible()) controls.push_back(b);
  for (QWidget* c : controls) {
    const QRect at(c->mapToGlobal(QPoint(0, 0)), c->size());
    EXPECT_FALSE(at.intersects(spot)) << c->metaObject()->className() << " "
                                      << qPrintable(c->toolTip().isEmpty() ? c->objectName() : c->toolTip());
  }
}

}  // namespace
