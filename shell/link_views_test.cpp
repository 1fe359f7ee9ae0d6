/*
 * Runs the list views inside a project window, with a scripted pool in place of real transfers,
 * and checks what the models, tab captions, menus and browser requests end up showing. A test
 * calls open() first, because that fills the form, views and pool pointers the rest relies on. It
 * then puts links into the engine's lists; their events mark changes that the views hold back
 * until the event loop runs a refresh or FlushAll is called, so a model is read only after one of
 * the two. Scripted outcomes and recorded navigations live in the fixture, where the lambdas
 * installed by open() reach them.
 */
#include "shell/link_views.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMenu>
#include <QPaintEvent>
#include <QRegion>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTreeView>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "document/nimb_document.h"
#include "document/tree_updater.h"
#include "engine/crawl_test_fakes.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/message_dlg.h"
#include "foundation/templates.h"
#include "foundation/temp_folder_test_support.h"
#include "foundation/ui/ui_test_support.h"
#include "options/options.h"
#include "platform/test_support.h"
#include "shell/project_window_test_support.h"
#include "shell/site_tree_proxy.h"
#include "shell/www_doc_form.h"

namespace {

using namespace std::chrono_literals;
using mv::test::FakePool;
using mv::test::Outcome;

// Reads a cell as the view would display it. An invalid index gives an empty string, so a missing
// row looks like an empty cell; check rowCount first where the difference matters.
QString text(QAbstractItemModel* m, int row, int column) { return m->index(row, column).data().toString(); }

// Holds what the tests share with the lambdas that open() installs. Those lambdas capture the
// fixture, so a test can change script or clear navigated at any time after open().
class LinkViewsTest : public mv::test::ProjectWindowTest {
protected:
  // Answers Yes to message dialogs, so an action that asks for confirmation goes on without
  // waiting for a user.
  void SetUp() override {
    ProjectWindowTest::SetUp();
    mv::setMessageDlgPresenter([](const std::string&, uint8_t, uint16_t, int32_t, const std::string&,
                                  bool&) -> uint16_t { return mv::mrYes; });
  }
  // Opens the window on a fake pool and records the browser's requests instead of following them.
  // The environment has to be complete before the base class opens the window; the Navigate hook
  // can be set only afterwards, once the views exist.
  TWWWDocForm* open() {
    TWWWDocFormEnvironment e = environment(22000);
    e.MakePool = [this](TNimbDownload& owner) {
      auto p = std::make_unique<FakePool>(owner);
      // Looks script up at each transfer, not when the pool is made, so a test may assign it after
      // open(). With no script a URL ends as Ready.
      p->Script = [this](const std::string& url) { return script ? script(url) : Outcome::Ready; };
      // Keeps a plain pointer while the returned unique_ptr carries the ownership, so it is good
      // only as long as the new owner keeps the pool.
      pool = p.get();
      return p;
    };
    // Context menus open from a timer; a delay of 1 ms keeps the menu test short while the menu
    // still opens later than the click.
    e.Views.PopupDelay = 1ms;
    ProjectWindowTest::open(std::move(e));
    views = form->LinkViews;
    views->Navigate = [this](const std::string& url) { navigated.push_back(url); };
    return form;
  }
  // Replaces the selection by whole rows. It goes through the selection model, so the view's
  // current index is not moved; an empty list just clears the selection.
  void select(QAbstractItemView* view, std::initializer_list<int> rows) {
    view->clearSelection();
    for (int r : rows)
      view->selectionModel()->select(view->model()->index(r, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // Tab 1 is "Downloaded", 2 Queue, 3 Failed, 4 Ignored and 5 Emails.
  QString tab(int i) const { return form->DownloadInfoTabs->tabText(i); }

  // Borrowed from the form and null until open() has run.
  TLinkViews* views = nullptr;
  FakePool* pool = nullptr;
  // Maps a URL to the way its transfer ends; empty means Ready for all.
  std::function<Outcome(const std::string&)> script;
  // The URLs the views asked the browser to open, in order.
  std::vector<std::string> navigated;
};

// Follows 100 queued links through one refresh, then through deletes of rows already shown,
// counting the model's signals to see that changes are grouped.
TEST_F(LinkViewsTest, ListChangesAreQueuedAndShownInOneBatch) {
  open();
  TNimbDownload& dl = form->NimbDownload();
  int inserted = 0, removed = 0;
  QObject::connect(views->QueueModel, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
  QObject::connect(views->QueueModel, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
  addLinks(dl.Queue, "http://www.site.test/p", 100);
  // The adds have reached the engine's list, yet the model is still empty because no event loop
  // pass has run since.
  EXPECT_EQ(views->QueueModel->rowCount(), 0);  // nothing shown before the tick
  EXPECT_EQ(tab(2), "Queue : 0");
  // Added and deleted in one period: never shown.
  dl.Queue.Delete(dl.Queue.IndexOf(u"http://www.site.test/p5.html"));
  ASSERT_TRUE(pumpUntil([&] { return views->QueueModel->rowCount() == 99; }));
  // The 99 remaining links arrive with a single insert signal, not one signal per link.
  EXPECT_EQ(inserted, 1);
  EXPECT_EQ(tab(2), "Queue : 99");
  EXPECT_EQ(text(views->QueueModel, 0, 0), "http://www.site.test/p0.html");
  EXPECT_EQ(text(views->QueueModel, 0, 1), "1");
  // The third column of the Queue is the page a link was found on; here it is the one the link
  // helper fills in when none is given.
  EXPECT_EQ(text(views->QueueModel, 0, 2), "http://www.s.test/");
  // With p5 gone before it was shown, p6 takes row 5.
  EXPECT_EQ(text(views->QueueModel, 5, 0), "http://www.site.test/p6.html");

  // Deletes of shown rows go by key, a range at a time.
  for (int i = 0; i < 10; ++i) dl.Queue.Delete(0);
  // Ten deletes at index 0 took p0 to p4 and p6 to p10, so p50 is the eleventh and stands apart
  // from them.
  dl.Queue.Delete(dl.Queue.IndexOf(u"http://www.site.test/p50.html"));
  views->FlushAll();
  // 99 rows less 11 leaves 88.
  EXPECT_EQ(views->QueueModel->rowCount(), 88);
  // One signal for the run of ten rows at the top and one for p50 alone.
  EXPECT_EQ(removed, 2);
  EXPECT_EQ(tab(2), "Queue : 88");
  EXPECT_EQ(text(views->QueueModel, 0, 0), "http://www.site.test/p11.html");
}

// The views' changes wait for one refresh that shows them all (one paint);
// with nothing changed none is due and none runs.
TEST_F(LinkViewsTest, TheViewsRefreshTogetherAfterAChangeAndNotWhileNothingChanges) {
  open();
  TNimbDownload& dl = form->NimbDownload();
  TViewsRefresh* refresh = views->Refresh;
  // Opening the window may leave a refresh due; it has to pass first, or it would be counted with
  // the ones below.
  ASSERT_TRUE(pumpUntil([&] { return !refresh->Due(); }));
  const std::uint64_t before = refresh->Refreshes();
  // Gives a refresh that should not be there twenty passes of the event loop in which to show
  // itself.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(refresh->Due());
  EXPECT_EQ(refresh->Refreshes(), before);

  // Changes three lists in a row without running the event loop, so their updates have to share
  // one refresh.
  addLinks(dl.Queue, "http://www.site.test/q", 3);
  PNimbLink failed = link(u"http://www.site.test/f");
  failed->SetErrorText(u"Not Found");
  dl.Failed.Add(failed);
  addLinks(dl.Ready, "http://www.site.test/r", 2);
  // The refresh is due as soon as the links are added, while the models still show their old rows.
  EXPECT_TRUE(refresh->Due());
  EXPECT_EQ(views->QueueModel->rowCount(), 0);
  ASSERT_TRUE(pumpUntil([&] { return !refresh->Due(); }));
  EXPECT_EQ(refresh->Refreshes(), before + 1);
  EXPECT_EQ(views->QueueModel->rowCount(), 3);
  EXPECT_EQ(views->FailedModel->rowCount(), 1);
  EXPECT_EQ(tab(2), "Queue : 3");
  // Only the start is compared, as the number of threads follows in the same caption.
  EXPECT_TRUE(tab(1).startsWith("Downloaded - 2 files(s)")) << tab(1).toStdString();

  // The refresh must not make itself due again; the count stays where it was.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(refresh->Due());
  EXPECT_EQ(refresh->Refreshes(), before + 1);
}

// A long list is shown a few thousand new rows a pass of the event loop, in
// the order they came, the caption following; FlushAll shows all that wait.
TEST_F(LinkViewsTest, ALongListIsShownAFewThousandRowsAPass) {
  open();
  TNimbDownload& dl = form->NimbDownload();
  // Collects the size of each insert, so both the limit per pass and the number of passes can be
  // checked.
  std::vector<int> batches;
  QObject::connect(views->QueueModel, &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int first, int last) { batches.push_back(last - first + 1); });
  addLinks(dl.Queue, "http://www.site.test/p", 5000);
  ASSERT_TRUE(pumpUntil([&] { return views->QueueModel->rowCount() == 5000; }));
  // At 2000 rows a pass at most, 5000 rows need three passes or more, for example 2000, 2000 and
  // 1000.
  EXPECT_GE(batches.size(), 3u);
  for (int b : batches) EXPECT_LE(b, 2000);
  // Rows 1999 and 2000 lie on either side of a full first batch, where a lost or doubled row would
  // shift the rest.
  for (int i : {0, 1999, 2000, 4999})
    EXPECT_EQ(text(views->QueueModel, i, 0), QString("http://www.site.test/p%1.html").arg(i));
  EXPECT_EQ(tab(2), "Queue : 5000");

  // Deletes of rows shown and of rows still waiting, between two passes.
  addLinks(dl.Queue, "http://www.site.test/q", 5000);
  // Ends the loop below if no row ever comes; the asserts after it then fail instead of the test
  // hanging.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (views->QueueModel->rowCount() == 5000 && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents();  // one pass at a time
  // The loop stops at the first pass that adds rows, so part of the second 5000 is shown and part
  // still waits. Both asserts below are needed for the deletes to meet the two cases.
  const int shown = views->QueueModel->rowCount();
  ASSERT_GT(shown, 5000);
  ASSERT_LT(shown, 10000);
  // q10 belongs to row 5010, near the start of the new rows, and q4500 to row 9500, near their
  // end: the first is deleted as a shown row, the second as a waiting one.
  dl.Queue.Delete(dl.Queue.IndexOf(u"http://www.site.test/q10.html"));
  dl.Queue.Delete(dl.Queue.IndexOf(u"http://www.site.test/q4500.html"));
  views->FlushAll();
  // 10000 links less the two deleted.
  ASSERT_EQ(views->QueueModel->rowCount(), 9998);
  EXPECT_EQ(tab(2), "Queue : 9998");
  // Behind one deleted row everything moves up by one: q11 goes from row 5011 to 5010, and q4499
  // from 9499 to 9498.
  EXPECT_EQ(text(views->QueueModel, 5010, 0), "http://www.site.test/q11.html");
  EXPECT_EQ(text(views->QueueModel, 9498, 0), "http://www.site.test/q4499.html");
  // Behind both deleted rows the shift is two: q4501 goes from row 9501 to 9499, and q4999 from
  // 9999 to 9997.
  EXPECT_EQ(text(views->QueueModel, 9499, 0), "http://www.site.test/q4501.html");
  EXPECT_EQ(text(views->QueueModel, 9997, 0), "http://www.site.test/q4999.html");
}

// Holds a link's text lock in a thread of its own, as a connection thread that
// lost its processor meanwhile, until released or For has passed.
class TextLockHolder {
public:
  // A std::thread destroyed while joinable ends the program, so the thread is let go and joined
  // here too, also when a failed ASSERT leaves the test early.
  ~TextLockHolder() { Release(); }
  // Returns only once the new thread has the lock, so the caller can count on the lock being held
  // from the next statement on. An earlier hold is waited out first, which without a Release may
  // take its full time.
  void Hold(const PNimbLink& L, std::chrono::milliseconds For) {
    Join();
    // Reset only after the join, as the former thread still reads and writes these flags.
    holding_ = release_ = released_ = false;
    thread_ = std::thread([this, L, For] {
      // Taken and unlocked inside the thread, because a std::mutex must be unlocked by the thread
      // that locked it.
      std::unique_lock<std::mutex> lock = L->HoldTextLockForTest();
      holding_ = true;
      // The time limit lets a main thread that does wait for the lock go on in the end, so the
      // test fails instead of blocking for good.
      const auto deadline = std::chrono::steady_clock::now() + For;
      while (!release_ && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
      released_ = true;  // before it lets go: a main thread that waited sees it
      lock.unlock();
    });
    while (!holding_) std::this_thread::yield();
  }
  // Tells whether the hold is over. Still false after a step, it proves the step did not wait for
  // the lock; true after a step that nobody released it for, it shows the hold ran out.
  bool Released() const { return released_; }
  // Ends the hold early and returns when the thread has finished.
  void Release() {
    release_ = true;
    Join();
  }
  // Waits for the thread without asking it to stop, so a hold that was not released runs until its
  // time is up.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

private:
  // Atomic because the holding thread and the main thread both use them without a lock.
  std::atomic<bool> holding_{false}, release_{false}, released_{false};
  std::thread thread_;
};

// Counts the paints of the widgets it watches and the rows they covered.
class PaintCounter : public QObject {
public:
  std::map<QObject*, int> Paints;
  std::map<QObject*, QRegion> Painted;
  // Starts the widget at zero and sees its events before the widget does.
  void Watch(QObject* W) {
    Paints[W] = 0;
    W->installEventFilter(this);
  }
  // Sets the counts back but keeps the widgets watched; the painted regions are dropped
  // altogether.
  void Reset() {
    for (auto& [w, n] : Paints) n = 0;
    Painted.clear();
  }
  bool eventFilter(QObject* W, QEvent* E) override {
    if (E->type() == QEvent::Paint) {
      ++Paints[W];
      // Adds up the painted regions in the widget's own coordinates, so several small paints read
      // as one area.
      Painted[W] += static_cast<QPaintEvent*>(E)->region();
    }
    // Lets the event through, so the widget still paints as usual.
    return false;
  }
};

// A new count repaints the tab's caption, not the whole bottom panel with
// the list shown in it, nor the dock and tab widget under the captions.
TEST_F(LinkViewsTest, ACountRepaintsTheCaptionsOnly) {
  open();
  main->show();
  // A window that is not exposed gets no paint events, and the zero counts expected later would
  // then prove nothing.
  ASSERT_TRUE(pumpUntil([&] { return main->windowHandle() && main->windowHandle()->isExposed(); }));
  QTabWidget* tabs = form->DownloadInfoTabs;
  PaintCounter counter;
  counter.Watch(form->DownloadInfoTab);
  counter.Watch(tabs);
  counter.Watch(tabs->tabBar());
  counter.Watch(views->InfoInProgressTree->viewport());
  // Settled: the window painted and nothing waits to be painted.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  // Forces a full paint to show that the counter does see the tab widget; only then does a count
  // of zero after the reset mean anything.
  main->repaint();
  EXPECT_GT(counter.Paints[tabs], 0);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  // From here on the counts hold only what the new caption causes.
  counter.Reset();

  TNimbDownload& dl = form->NimbDownload();
  dl.Queue.Add(link(u"http://www.site.test/a.html"));
  views->FlushAll();
  EXPECT_EQ(tab(2), "Queue : 1");
  // Waits for the tab bar's own paint, then runs a few more passes so a paint of the other widgets
  // that comes late is counted as well.
  ASSERT_TRUE(pumpUntil([&] { return counter.Paints[tabs->tabBar()] > 0; }));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  // The tab widget paints at most what lies under its bar.
  EXPECT_LE(counter.Painted[tabs].boundingRect().bottom(), tabs->tabBar()->geometry().bottom());
  // The list shown in the panel belongs to another tab than the one whose count changed, so its
  // rows have no reason to be drawn again.
  EXPECT_EQ(counter.Paints[views->InfoInProgressTree->viewport()], 0);
  EXPECT_EQ(counter.Paints[tabs], 0);
  EXPECT_EQ(counter.Paints[form->DownloadInfoTab], 0);
}

// A fetcher may take a queued link and its delete reach the window before the
// queue event of the thread that queued it: the late add shows no row.
TEST_F(LinkViewsTest, ALinkDeletedBeforeItsAddEventGetsNoRow) {
  open();
  TNimbDownload& dl = form->NimbDownload();
  TDownloadEventSynchronizer& ev = dl.Events();
  // Keeps the views' own handler, so the replacement can put something in front of it and then
  // pass the event on.
  auto add = ev.OnNewQueue;
  ev.OnNewQueue = [&](void* list, const PNimbLink& l) {
    // Deletes the link inside its own add event: the delete is reported and the link has left the
    // Queue before the views' add handler sees it.
    if (l->URL().ends_with(u"gone.html")) dl.Queue.Delete(dl.Queue.IndexOf(l->URL()));
    add(list, l);
  };
  dl.Queue.Add(link(u"http://www.s.test/gone.html"));
  dl.Queue.Add(link(u"http://www.s.test/kept.html"));
  views->FlushAll();
  // The second link goes the ordinary way and shows that only the deleted one is dropped.
  ASSERT_EQ(views->QueueModel->rowCount(), 1);
  EXPECT_EQ(text(views->QueueModel, 0, 0), "http://www.s.test/kept.html");
  EXPECT_EQ(tab(2), "Queue : 1");
}

// The delete can also reach the window while its link still names the Queue as
// its owner: the add that follows shows a row, which the next flush drops.
TEST_F(LinkViewsTest, ARowShownAfterItsLinkLeftGoesAtTheNextFlush) {
  open();
  TNimbDownload& dl = form->NimbDownload();
  TDownloadEventSynchronizer& ev = dl.Events();
  auto add = ev.OnNewQueue;
  auto del = ev.OnDelQueue;
  ev.OnNewQueue = [&](void* list, const PNimbLink& l) {
    // Hands the views a delete while the link is in fact still in the Queue, so the add that
    // follows finds it owned by the list and accepts it.
    if (l->URL().ends_with(u"gone.html")) del(list, nullptr);  // the fetcher's delete, first
    add(list, l);
  };
  dl.Queue.Add(link(u"http://www.s.test/gone.html"));
  dl.Queue.Add(link(u"http://www.s.test/kept.html"));
  // Silences the delete event for the real removal below; otherwise the views would hear of the
  // same delete twice and the row would not be left for the flush to find.
  ev.OnDelQueue = [](void*, void*) {};  // its event ran already
  dl.Queue.Delete(dl.Queue.IndexOf(u"http://www.s.test/gone.html"));
  // The views' handler goes back in before the flush.
  ev.OnDelQueue = del;
  views->FlushAll();
  // With no delete event for it after its add, the row of gone.html has to be dropped by the flush
  // itself.
  ASSERT_EQ(views->QueueModel->rowCount(), 1);
  EXPECT_EQ(text(views->QueueModel, 0, 0), "http://www.s.test/kept.html");
  EXPECT_EQ(tab(2), "Queue : 1");
}

// A connection thread that lost its processor while it held a link's text
// lock does not keep the main thread waiting for it: that link's row and the
// rows after it come in a later pass, in order. A flush waits for the lock.
TEST_F(LinkViewsTest, ARowWhoseLinksTextsAWorkerHoldsComesInALaterPass) {
  open();
  TNimbDownload& dl = form->NimbDownload();
  TDownloadEventSynchronizer& ev = dl.Events();
  TextLockHolder holder;
  auto add = ev.OnNewQueue;
  // Locks the link's texts just before the views hear of the link, so their first attempt to read
  // them meets a lock that is taken.
  ev.OnNewQueue = [&](void* list, const PNimbLink& l) {
    if (l->URL().ends_with(u"held.html") || l->URL().ends_with(u"flushed.html")) {
      // Five seconds is far more than a pass takes, so a pass that waited would be noticed. The
      // flush is meant to wait, so 20 ms will do there.
      holder.Hold(l, l->URL().ends_with(u"held.html") ? 5000ms : 20ms);
    }
    add(list, l);
  };
  dl.Queue.Add(link(u"http://www.s.test/before.html"));
  dl.Queue.Add(link(u"http://www.s.test/held.html"));
  dl.Queue.Add(link(u"http://www.s.test/after.html"));
  EXPECT_FALSE(holder.Released());
  ASSERT_TRUE(pumpUntil([&] { return views->QueueModel->rowCount() > 0; }));
  // Only the row before the held one has come. after.html is free to read but stays back as well,
  // or it would stand above held.html.
  EXPECT_EQ(views->QueueModel->rowCount(), 1);
  EXPECT_FALSE(holder.Released());
  holder.Release();
  ASSERT_TRUE(pumpUntil([&] { return views->QueueModel->rowCount() == 3; }));
  const QStringList names{"before", "held", "after"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(text(views->QueueModel, i, 0), "http://www.s.test/" + names[i] + ".html");
  // The held link's other texts are there too once the lock is free.
  EXPECT_EQ(text(views->QueueModel, 1, 2), "http://www.s.test/");

  dl.Queue.Add(link(u"http://www.s.test/flushed.html"));
  views->FlushAll();
  // Nobody released this hold, so the flush returned only after the 20 ms were over. The flag is
  // set before the unlock, which is why it can be relied on here.
  EXPECT_TRUE(holder.Released());
  holder.Join();
  ASSERT_EQ(views->QueueModel->rowCount(), 4);
  EXPECT_EQ(text(views->QueueModel, 3, 0), "http://www.s.test/flushed.html");
  EXPECT_EQ(tab(2), "Queue : 4");
}

// A row painted while a worker holds its link's text lock does not keep the
// window waiting: it shows its texts as read a moment ago, or none until it is
// painted again once the lock is free.
TEST_F(LinkViewsTest, APaintDoesNotWaitForALinksTexts) {
  open();
  TNimbDownload& dl = form->NimbDownload();
  // Two links for two cases: the texts of the first are read once before they are locked, those of
  // the second are locked before anything reads them.
  PNimbLink shown = link(u"http://www.s.test/shown.html"), fresh = link(u"http://www.s.test/fresh.html");
  dl.Queue.Add(shown);
  dl.Queue.Add(fresh);
  views->FlushAll();
  // This read matters for what follows: it gives the model the texts it can fall back on while the
  // lock is held.
  ASSERT_EQ(text(views->QueueModel, 0, 0), "http://www.s.test/shown.html");
  TextLockHolder holder;
  holder.Hold(shown, 5000ms);
  // Answered from the texts read before, with the lock still held by the other thread.
  EXPECT_EQ(text(views->QueueModel, 0, 0), "http://www.s.test/shown.html");
  EXPECT_EQ(text(views->QueueModel, 0, 2), "http://www.s.test/");
  EXPECT_FALSE(holder.Released());
  holder.Release();

  int repaints = 0;
  // Counts the model's notices that a row has to be painted again.
  QObject::connect(views->QueueModel, &QAbstractItemModel::dataChanged, [&] { ++repaints; });
  holder.Hold(fresh, 5000ms);
  // No earlier texts exist for this row, so the cell stays empty instead of waiting.
  EXPECT_EQ(text(views->QueueModel, 1, 0), "");
  EXPECT_FALSE(holder.Released());
  holder.Release();
  // The model comes back to the row by itself once the lock is free and reports it changed;
  // without that the view would keep the empty cell.
  ASSERT_TRUE(pumpUntil([&] { return repaints > 0; }));
  EXPECT_EQ(text(views->QueueModel, 1, 0), "http://www.s.test/fresh.html");
}

// The lists move as the program's lists of rows do: whole rows, the current
// index in the first column, Home and End to the first and last row, Left and
// Right scroll, typing finds a row by its URL; each row as high as a tree's.
TEST_F(LinkViewsTest, TheListsMoveByRows) {
  open();
  main->show();
  TNimbDownload& dl = form->NimbDownload();
  addLinks(dl.Queue, "http://www.site.test/p", 50);
  // Row 50, and the only URL that begins with "f", so typing that letter has one place to go.
  dl.Queue.Add(link(u"ftp://files.site.test/a.zip"));
  views->FlushAll();
  form->DownloadInfoTabs->setCurrentIndex(2);
  TLinkListView* v = views->InfoQueueTree;
  TLinkListModel* m = views->QueueModel;
  // Makes the first column three times as wide as the view, as Left and Right can only be seen to
  // work where there is something to scroll.
  v->header()->resizeSection(0, 3 * v->viewport()->width());
  ASSERT_TRUE(pumpUntil([&] { return v->horizontalScrollBar()->maximum() > 0; }));
  v->setFocus();
  v->setCurrentIndex(m->index(3, 2));  // a click on a cell
  // The view moves the current index from the third column to the first, keeping the row.
  EXPECT_EQ(v->currentIndex(), m->index(3, 0));
  ASSERT_EQ(v->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(v->selectionModel()->selectedRows()[0].row(), 3);

  // One key press and the state expected after it.
  struct Case {
    int key;
    int row;
    int scroll;  // the horizontal scroll against the key before: -1, 0 or 1
  };
  // The order counts, since each key starts where the one before left off. Two steps to the right
  // and one back leave the view scrolled, so the jump made by typing "f" can be seen to bring the
  // first column back.
  const Case cases[] = {{Qt::Key_End, 50, 0},  {Qt::Key_Home, 0, 0},  {Qt::Key_Down, 1, 0},
                        {Qt::Key_Right, 1, 1}, {Qt::Key_Right, 1, 1}, {Qt::Key_Left, 1, -1},
                        {Qt::Key_F, 50, -1}};
  for (const Case& c : cases) {
    const int before = v->horizontalScrollBar()->value();
    // The letter needs its text as well as its key code, because the search by typing works on the
    // text of the event.
    QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier, c.key == Qt::Key_F ? "f" : "");
    QApplication::sendEvent(v, &press);
    EXPECT_EQ(v->currentIndex(), m->index(c.row, 0)) << c.key;
    const int after = v->horizontalScrollBar()->value();
    // Reduces the movement to its sign, as the size of a scroll step depends on the style.
    EXPECT_EQ((after > before) - (after < before), c.scroll) << c.key;
    ASSERT_EQ(v->selectionModel()->selectedRows().size(), 1) << c.key;
    EXPECT_EQ(v->selectionModel()->selectedRows()[0].row(), c.row) << c.key;
  }

  // A tree over the same model gives the row height to compare with, so no pixel number has to be
  // fixed for a style or font.
  QTreeView tree;
  tree.setRootIsDecorated(false);
  tree.setUniformRowHeights(true);
  tree.setModel(m);
  tree.show();
  ASSERT_TRUE(pumpUntil([&] { return tree.visualRect(m->index(0, 0)).height() > 0; }));
  EXPECT_EQ(v->rowHeight(0), tree.visualRect(m->index(0, 0)).height());
  EXPECT_EQ(v->rowHeight(50), v->rowHeight(0));
  EXPECT_EQ(v->rowViewportPosition(1) - v->rowViewportPosition(0), v->rowHeight(0));  // no grid between
}

TEST_F(LinkViewsTest, RowsShowTheirListsFieldsAndStartingURLsStandOut) {
  open();
  TNimbDownload& dl = form->NimbDownload();
  // Makes start.html a starting URL of the project; the Failed list marks the row by this setting.
  dl.Settings().General.SetBaseURL({"http://www.site.test/start.html"});
  PNimbLink failed = link(u"http://www.site.test/start.html", 0);
  failed->SetErrorText(u"Not Found");
  dl.Failed.Add(failed);
  PNimbLink other = link(u"http://www.site.test/x.html", 2, u"http://www.site.test/from.html");
  other->SetErrorText(u"Gone");
  dl.Failed.Add(other);
  PNimbLink ignored = link(u"http://www.site.test/i.zip", 3);
  ignored->SetReason(u"Too big");
  dl.Ignored.Add(ignored);
  dl.Emails.Add(link(u"mailto:someone@site.test", 1, u"http://www.site.test/contact.html"));
  views->FlushAll();
  TLinkListModel* f = views->FailedModel;
  EXPECT_EQ(text(f, 0, 1), "Not Found");
  // A starting URL shows this text where other rows show the page they were found on.
  EXPECT_EQ(text(f, 0, 3), "(Start URL)");
  EXPECT_TRUE(f->index(0, 0).data(Qt::FontRole).value<QFont>().bold());
  EXPECT_EQ(text(f, 1, 1), "Gone");
  EXPECT_EQ(text(f, 1, 2), "2");
  EXPECT_EQ(text(f, 1, 3), "http://www.site.test/from.html");
  // Ordinary rows answer with no font at all, so the view's own font applies.
  EXPECT_FALSE(f->index(1, 0).data(Qt::FontRole).isValid());
  EXPECT_EQ(text(views->IgnoredModel, 0, 1), "Too big");
  // The address is shown without its "mailto:" prefix.
  EXPECT_EQ(text(views->EmailsModel, 0, 0), "someone@site.test");
  EXPECT_EQ(text(views->EmailsModel, 0, 2), "http://www.site.test/contact.html");
  EXPECT_EQ(tab(3), "Failed : 2");
  EXPECT_EQ(tab(4), "Ignored : 1");
  EXPECT_EQ(tab(5), "Emails : 1");
  EXPECT_EQ(TLinkListModel::Columns(TLinkListKind::Emails), (QStringList{"Adress", "Level", "Page"}));
}

TEST_F(LinkViewsTest, AHeaderClickSortsStablyAndFlipsOnTheSecondClick) {
  open();
  TNimbDownload& dl = form->NimbDownload();
  // Two rows share level 9, with b added before c, to show that equal rows keep their order.
  const std::pair<const char16_t*, int> rows[] = {{u"http://www.s.test/b", 9}, {u"http://www.s.test/a", 10}, {u"http://www.s.test/c", 9}};
  for (auto [url, level] : rows) dl.Queue.Add(link(url, level));
  views->FlushAll();
  QHeaderView* header = views->InfoQueueTree->header();
  // Compared as text, level 10 comes first; b and c tie and stay in the order they were added,
  // giving a, b, c.
  emit header->sectionClicked(1);  // Level, as text: "10" before "9"
  EXPECT_EQ(text(views->QueueModel, 0, 0), "http://www.s.test/a");
  EXPECT_EQ(text(views->QueueModel, 1, 0), "http://www.s.test/b");
  EXPECT_EQ(text(views->QueueModel, 2, 0), "http://www.s.test/c");
  // The column sorted by gets a shaded background; the others have none.
  EXPECT_EQ(views->QueueModel->index(0, 1).data(Qt::BackgroundRole).value<QColor>(), QColor(0xF7, 0xF7, 0xF7));
  EXPECT_FALSE(views->QueueModel->index(0, 0).data(Qt::BackgroundRole).isValid());
  // Turns the order round to b, c, a. The tied rows are not swapped, which a plain reversal of the
  // list would do.
  emit header->sectionClicked(1);
  EXPECT_EQ(text(views->QueueModel, 0, 0), "http://www.s.test/b");
  EXPECT_EQ(text(views->QueueModel, 2, 0), "http://www.s.test/a");
  dl.Queue.Add(link(u"http://www.s.test/0", 1));  // appended, not sorted in
  views->FlushAll();
  EXPECT_EQ(text(views->QueueModel, 3, 0), "http://www.s.test/0");
}

TEST_F(LinkViewsTest, MovesCarryTheirReasonsAndTheCaptionsFollow) {
  open();
  TNimbDownload& dl = form->NimbDownload();
  dl.Settings().System.SetBuildIgnored(true);
  addLinks(dl.Queue, "http://www.s.test/q", 5);
  PNimbLink failed = link(u"http://www.s.test/f");
  failed->SetErrorText(u"Not Found");
  // An old reason that must not survive the move back to the Queue.
  failed->SetReason(u"old");
  dl.Failed.Add(failed);
  views->FlushAll();

  // Three rows that are not neighbours, so removing one shifts those still to be moved.
  select(views->InfoQueueTree, {0, 2, 4});
  EXPECT_FALSE(views->QueueActions[0]->isEnabled());  // Locate: one row only
  EXPECT_TRUE(views->QueueActions[2]->isEnabled());
  EXPECT_TRUE(views->QueueActions[3]->isEnabled());
  // The "Ignore selected" action: three of five links leave the Queue and each gets the reason the
  // Ignored list shows.
  views->QueueActions[2]->trigger();
  views->FlushAll();
  EXPECT_EQ(dl.Queue.Count(), 2);
  ASSERT_EQ(dl.Ignored.Count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dl.Ignored.Items(i)->Reason(), u"Ignored by user");
  EXPECT_EQ(tab(2), "Queue : 2");
  EXPECT_EQ(tab(4), "Ignored : 3");
  EXPECT_EQ(text(views->IgnoredModel, 0, 1), "Ignored by user");

  select(views->InfoFailedTree, {0});
  views->FailedActions[2]->trigger();  // Retry
  views->FlushAll();
  EXPECT_EQ(dl.Failed.Count(), 0);
  EXPECT_EQ(views->FailedModel->rowCount(), 0);
  ASSERT_EQ(dl.Queue.Count(), 3);
  // The link is appended: the Queue held two links after the first move, so it lands at index 2.
  EXPECT_EQ(dl.Queue.Items(2)->URL(), u"http://www.s.test/f");
  // Retry wipes the reason the link carried.
  EXPECT_EQ(dl.Queue.Items(2)->Reason(), u"");

  select(views->InfoIgnoredTree, {1});
  views->IgnoredActions[2]->trigger();  // Add to Queue
  views->FlushAll();
  // Three links in the Queue and one brought back make four; the Ignored list falls from three to
  // two.
  EXPECT_EQ(dl.Queue.Count(), 4);
  EXPECT_EQ(tab(4), "Ignored : 2");
}

TEST_F(LinkViewsTest, EmailActionsWorkOnTheSelectedAddresses) {
  open();
  TNimbDownload& dl = form->NimbDownload();
  for (const char16_t* a : {u"mailto:a@s.test", u"mailto:b@s.test", u"mailto:c@s.test"})
    dl.Emails.Add(link(a, 1, u"http://www.s.test/contact.html"));
  views->FlushAll();
  std::vector<std::string> deleted, opened, clipboard;
  // The three hooks stand in for the project, the desktop and the clipboard, so the actions leave
  // nothing behind outside the test.
  views->DeleteURLs = [&](std::vector<std::string> urls) { deleted = std::move(urls); };
  views->OpenShell = [&](const std::string& target) { opened.push_back(target); };
  views->SetClipboardText = [&](const std::string& t) { clipboard.push_back(t); };

  select(views->InfoEmailTree, {0, 2});
  EXPECT_TRUE(views->EmailsActions[0]->isEnabled());
  // Cut is off while more than one address is selected; Delete is on.
  EXPECT_FALSE(views->EmailsActions[1]->isEnabled());
  views->EmailsActions[0]->trigger();
  // The selected addresses are passed on in row order, again without their prefix.
  EXPECT_EQ(deleted, (std::vector<std::string>{"a@s.test", "c@s.test"}));

  select(views->InfoQueueTree, {});
  select(views->InfoEmailTree, {1});
  emit views->InfoEmailTree->doubleClicked(views->EmailsModel->index(1, 0));
  // Opening a row puts "mailto:" back in front of the shown address.
  EXPECT_EQ(opened, (std::vector<std::string>{"mailto:b@s.test"}));

  views->EmailsActions[2]->trigger();  // Copy
  EXPECT_EQ(dl.Emails.Count(), 3);
  views->EmailsActions[1]->trigger();  // Cut
  // Both Copy and Cut set the clipboard, so the address appears twice, but only Cut takes the link
  // out of the list.
  EXPECT_EQ(clipboard, (std::vector<std::string>{"b@s.test", "b@s.test"}));
  EXPECT_EQ(dl.Emails.Count(), 2);
  views->FlushAll();
  EXPECT_EQ(tab(5), "Emails : 2");
}

TEST_F(LinkViewsTest, HidingTheActiveOptionalPanelActivatesTheOneBefore) {
  open();
  main->show();
  TNimbDownload& dl = form->NimbDownload();
  dl.Settings().System.SetBuildIgnored(true);
  dl.Settings().System.SetBuildEmails(true);
  // The tabs follow the settings through the event loop, so the change is waited for rather than
  // read at once.
  ASSERT_TRUE(pumpUntil([&] { return form->DownloadInfoTabs->isTabVisible(4); }));
  form->DownloadInfoTabs->setCurrentIndex(4);
  dl.Settings().System.SetBuildIgnored(false);
  ASSERT_TRUE(pumpUntil([&] { return !form->DownloadInfoTabs->isTabVisible(4); }));
  // The hidden panel was the active one, so the tab before it takes over.
  EXPECT_EQ(form->DownloadInfoTabs->currentIndex(), 3);
  dl.Settings().System.SetBuildIgnored(true);
  form->DownloadInfoTabs->setCurrentIndex(2);
  dl.Settings().System.SetBuildEmails(false);
  ASSERT_TRUE(pumpUntil([&] { return !form->DownloadInfoTabs->isTabVisible(5); }));
  // Emails was hidden while the Queue was active, so the active tab stays as it is.
  EXPECT_EQ(form->DownloadInfoTabs->currentIndex(), 2);
}

TEST_F(LinkViewsTest, SlotsFollowTheConnectionCountAndTheirTransfers) {
  open();
  TNimbDownload& dl = form->NimbDownload();
  TTransferSlotModel* slotModel = views->Slots;
  ASSERT_EQ(slotModel->SlotCount(), 5);
  EXPECT_EQ(text(slotModel, 0, 0), "Thread #1");
  EXPECT_EQ(text(slotModel, 0, 7), "Ready");

  views->SetConnectionsBtnOnClick(20);
  ASSERT_EQ(slotModel->SlotCount(), 20);
  EXPECT_EQ(text(slotModel, 5, 0), "Thread #6");
  EXPECT_EQ(text(slotModel, 19, 0), "Thread #20");
  EXPECT_EQ(tab(1), "Downloaded - 0 files(s), 20 threads");
  // Lowering the number with no transfer running takes effect at once, which gives the five slots
  // the next part starts from.
  views->SetConnectionsBtnOnClick(5);

  // Five transfers run; lowering to two keeps their slotModel until they end.
  script = [](const std::string&) { return Outcome::Hang; };
  std::vector<std::string> starts;
  for (int i = 0; i < 5; ++i) starts.push_back("http://www.s.test/s" + std::to_string(i) + ".html");
  dl.Settings().General.SetBaseURL(starts);
  dl.StartDownload();
  ASSERT_TRUE(pumpUntil([&] { return dl.Working.Count() == 5; }));
  // The slots follow the Working list's events, which reach the window a moment later.
  EXPECT_TRUE(pumpUntil([&] {
    views->FlushAll();
    return text(slotModel, 4, 7) == "Connecting ...";
  }));
  EXPECT_EQ(text(slotModel, 0, 7), "Connecting ...");
  // Five transfers are running, so the slots and the caption stay at five although only two
  // connections are wanted.
  views->SetConnectionsBtnOnClick(2);
  EXPECT_EQ(slotModel->SlotCount(), 5);
  EXPECT_EQ(tab(1), "Downloaded - 0 files(s), 5 threads");
  for (int i = 0; i < 5; ++i) {
    // Ends one transfer at a time, so each removal of a slot can be seen.
    pool->release(starts[size_t(i)]);
    ASSERT_TRUE(pumpUntil([&] { return dl.Working.Count() == 4 - i; }));
    EXPECT_TRUE(pumpUntil([&] {
      views->FlushAll();
      // The slots shrink with the transfers still running but never below the two wanted: 4, 3, 2,
      // 2 and 2.
      return slotModel->SlotCount() == std::max(2, 4 - i);
    })) << i;
  }
  ASSERT_TRUE(pumpUntil([&] { return dl.State() == edsReady; }));
  views->FlushAll();
  EXPECT_EQ(tab(1), "Downloaded - 0 files(s), 2 threads");
  // The slots left over are numbered from 1 again, whichever transfers ended first.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(text(slotModel, i, 0), QString("Thread #%1").arg(i + 1));
}

TEST_F(LinkViewsTest, SkipWritesTheReasonAndStopsTheTransfer) {
  open();
  TNimbDownload& dl = form->NimbDownload();
  dl.Settings().System.SetBuildIgnored(true);
  // The slow page runs until it is stopped; the start page finishes at once.
  script = [](const std::string& url) { return url.find("slow") != std::string::npos ? Outcome::Stoppable : Outcome::Ready; };
  dl.Settings().General.SetBaseURL({"http://www.s.test/index.html"});
  dl.Queue.Add(link(u"http://www.s.test/slow.html"));
  dl.StartDownload();
  // One transfer running and nothing queued means the start page is done and only the slow one is
  // left.
  ASSERT_TRUE(pumpUntil([&] { return dl.Working.Count() == 1 && dl.Queue.Count() == 0; }));
  int busy = -1;
  // The slow page's slot (the start page's slot may not have been cleared yet),
  // once the Working list's events reached the window.
  ASSERT_TRUE(pumpUntil([&] {
    views->FlushAll();
    for (int i = 0; i < views->Slots->SlotCount(); ++i)
      if (views->Slots->Slot(i).Link && views->Slots->Slot(i).Link->URL() == u"http://www.s.test/slow.html") busy = i;
    return busy >= 0;
  }));
  // In this list the row number is the slot number, so the slot found above can be selected
  // directly.
  select(views->InfoInProgressTree, {busy});
  EXPECT_TRUE(views->IpSkip->isEnabled());
  views->IpSkip->trigger();
  ASSERT_TRUE(pumpUntil([&] { return dl.State() == edsReady; }));
  // The skipped link ends in the Ignored list, and the crawl comes to its end without it.
  ASSERT_EQ(dl.Ignored.Count(), 1);
  EXPECT_EQ(dl.Ignored.Items(0)->URL(), u"http://www.s.test/slow.html");
  views->FlushAll();
  EXPECT_EQ(views->IgnoredModel->rowCount(), 1);
}

TEST_F(LinkViewsTest, ListRowsOpenInTheBrowserByTheLinkTranslation) {
  open();
  TNimbDownload& dl = form->NimbDownload();
  // The local server's address; a URL opened through the server has this put in front of it.
  const std::string base = form->NimbServer().GetBaseURL();
  dl.Queue.Add(link(u"http://www.s.test/q.html", 1, u"http://www.s.test/parent.html"));
  views->FlushAll();
  select(views->InfoQueueTree, {0});
  // Leaves the browser's tab first, so the double-click can be seen to bring it back.
  form->BrowseTabContainer->setCurrentIndex(1);
  emit views->InfoQueueTree->doubleClicked(views->QueueModel->index(0, 0));
  EXPECT_EQ(form->BrowseTabContainer->currentIndex(), 0);
  // Enter goes through the server even in the mode in which a double-click opens the live site.
  views->OpenListRow(TLinkListKind::Queue, true);
  // In offline mode the double-click goes through the server as well.
  dl.Settings().LinksTranslation.SetTranslatation(EltOffline);
  views->OpenListRow(TLinkListKind::Queue, false);
  views->QueueActions[1]->trigger();  // Browse: the live site
  views->QueueActions[5]->trigger();  // Parent page: through the server
  EXPECT_EQ(navigated, (std::vector<std::string>{"http://www.s.test/q.html", base + "http://www.s.test/q.html",
                                                 base + "http://www.s.test/q.html", "http://www.s.test/q.html",
                                                 base + "http://www.s.test/parent.html"}));
}

TEST_F(LinkViewsTest, TheSiteTreeShowsSortsLocatesAndOpensItsNodes) {
  open();
  TNimbDownload& dl = form->NimbDownload();
  mv::TNimbDocument& doc = form->NimbDocument();
  dl.Settings().General.SetBaseURL({"http://www.s.test/index.html"});
  const std::u16string image = u"http://www.s.test/img/logo.png";
  // Only the image gets stored content. The other nodes exist in the tree without any, which
  // decides below where they open.
  doc.SetContent(image, std::string_view("PNG"));
  doc.SetContentType(image, u"image/png");
  doc.SetLinkState(image, lsReady);
  const std::u16string longQuery = u"http://www.s.test/find.php?q=0123456789012345678901234";
  for (const std::u16string& url : {std::u16string(u"http://www.s.test/index.html"), image,
                                    std::u16string(u"http://www.s.test/b.html"), longQuery})
    form->AllTreeUpdater().AddLink(link(url), 0);
  // Six nodes: the host, the folder img, and the four files.
  ASSERT_TRUE(pumpUntil([&] { return form->AllTreeUpdater().Idle() && form->SiteTree().Count() == 6; }));
  TSiteTreeProxy* tree = views->SiteTree;
  const QModelIndex host = tree->index(0, 0);
  ASSERT_EQ(tree->rowCount(host), 4);
  EXPECT_EQ(text(tree, 0, 0), "http://www.s.test");
  // The folder first, then the files by caption.
  EXPECT_EQ(tree->index(0, 0, host).data().toString(), "img");
  EXPECT_EQ(tree->index(1, 0, host).data().toString(), "b.html");
  // A long caption is cut to 28 characters and two dots, 30 in all.
  EXPECT_EQ(tree->index(2, 0, host).data().toString(), "find.php?q=01234567890123456..");
  EXPECT_EQ(tree->index(3, 0, host).data().toString(), "index.html");
  // The project's starting URL stands out in bold; other nodes give no font.
  EXPECT_TRUE(tree->index(3, 0, host).data(Qt::FontRole).value<QFont>().bold());
  EXPECT_FALSE(tree->index(1, 0, host).data(Qt::FontRole).isValid());
  EXPECT_EQ(tree->index(1, 0, host).data(Qt::ToolTipRole).toString(), "b.html\r\nStatus : Ready");

  std::vector<std::string> folders;
  views->ShowImageFolder = [&](const std::string& f) { folders.push_back(f); };
  views->LocateInProjectTree("http://www.s.test/img/logo.png");
  const QModelIndexList selected = form->AllTree->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(tree->NodePath(selected[0]), image);
  // Locating a node also opens the folder above it, or the selected row would stay out of sight.
  EXPECT_TRUE(form->AllTree->isExpanded(selected[0].parent()));
  ASSERT_FALSE(folders.empty());
  // Selecting the node tells the image browser as well, with the node's own URL.
  EXPECT_EQ(folders.back(), "http://www.s.test/img/logo.png");
  views->OpenSiteTreeNode();
  EXPECT_EQ(form->BrowseTabContainer->currentIndex(), 1);  // "Browse images"
  // A stored image opens in the image browser, so the web browser is asked for nothing.
  EXPECT_TRUE(navigated.empty());

  views->LocateInProjectTree("http://www.s.test/b.html");
  views->OpenSiteTreeNode();  // not stored: the live site
  EXPECT_EQ(form->BrowseTabContainer->currentIndex(), 0);
  views->LocateInProjectTree("http://other.test/none.html");  // no node: the browser goes there
  EXPECT_EQ(navigated, (std::vector<std::string>{"http://www.s.test/b.html", "http://other.test/none.html"}));
}

// Enter on a folder node goes to the local server in every mode, never to the
// live site: to the folder's stored index page, else to the folder's URL there,
// which the server answers with its page saying it is not stored.
TEST_F(LinkViewsTest, EnterOnAFolderNodeBrowsesItsStoredIndexOrTheServersWordNeverTheLiveSite) {
  open();
  TNimbDownload& dl = form->NimbDownload();
  mv::TNimbDocument& doc = form->NimbDocument();
  main->show();
  dl.Settings().General.SetBaseURL({"http://www.s.test/manual/index.html"});
  // Two folders: manual has a stored index page, empty has stored only b.html, and its folder sub
  // holds a page that is not stored at all.
  const std::u16string index = u"http://www.s.test/manual/index.html", page = u"http://www.s.test/manual/a.html",
                       other = u"http://www.s.test/empty/b.html", deep = u"http://www.s.test/empty/sub/c.html";
  for (const std::u16string& url : {index, page, other}) {
    doc.SetContent(url, std::string_view("<html></html>"));
    doc.SetContentType(url, u"text/html");
    doc.SetLinkState(url, lsReady);
  }
  for (const std::u16string& url : {index, page, other, deep}) form->AllTreeUpdater().AddLink(link(url), 0);
  // Eight nodes: the host, the folders manual, empty and sub, and four pages.
  ASSERT_TRUE(pumpUntil([&] { return form->AllTreeUpdater().Idle() && form->SiteTree().Count() == 8; }));
  const std::string base = form->NimbServer().GetBaseURL();
  // A page inside the folder is named because locating works on URLs of pages; the folder is then
  // reached as its parent.
  struct Case {
    TLinkTranslation mode;
    std::u16string inFolder;  // a page of the folder pressed
    std::string shown;
  };
  // Covers a folder with a stored index, one without, and one with nothing stored, then repeats
  // the first two in other translation modes. Each expected address begins with the server's.
  const Case cases[] = {
      {eltOnline, page, base + "http://www.s.test/manual/index.html"},
      {eltOnline, other, base + "http://www.s.test/empty/"},
      {eltOnline, deep, base + "http://www.s.test/empty/sub/"},
      {EltOffline, page, base + "http://www.s.test/manual/index.html"},
      {eltNone, other, base + "http://www.s.test/empty/"},
  };
  QTreeView* tree = form->AllTree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    dl.Settings().LinksTranslation.SetTranslatation(c.mode);
    views->LocateInProjectTree(mv::utf16ToAnsi(c.inFolder));
    const QModelIndexList selected = tree->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    // Moves both selection and current index from the page to its folder, the node Enter is meant
    // for.
    tree->selectionModel()->setCurrentIndex(selected.first().parent(),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Drops what earlier cases recorded, so only this key press is compared.
    navigated.clear();
    // Starts on the other tab, so the switch to the browser can be seen.
    form->BrowseTabContainer->setCurrentIndex(1);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(tree, &enter);
    EXPECT_EQ(navigated, std::vector<std::string>{c.shown});
    EXPECT_EQ(form->BrowseTabContainer->currentIndex(), 0);
  }
}

TEST_F(LinkViewsTest, ListContextMenusOpenAfterTheRightButtonIsReleased) {
  open();
  main->show();
  form->NimbDownload().Queue.Add(link(u"http://www.s.test/q.html"));
  views->FlushAll();
  form->DownloadInfoTabs->setCurrentIndex(2);
  QWidget* viewport = views->InfoQueueTree->viewport();
  // A point inside the first row, so the click lands on a link and its actions become available.
  const QPoint at = views->InfoQueueTree->visualRect(views->QueueModel->index(0, 0)).center();
  QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at), Qt::RightButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &release);
  // The release only starts the timer; the menu must not be open within the same event.
  EXPECT_FALSE(views->QueuePopup->isVisible());
  ASSERT_TRUE(pumpUntil([&] { return views->QueuePopup->isVisible(); }, 2s));
  EXPECT_TRUE(views->QueueActions[0]->isEnabled());
  QStringList captions;
  for (QAction* a : views->QueuePopup->actions()) captions << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(captions, (QStringList{"Locate file in project tree", "Browse", "-", "Ignore selected", "&Delete", "-",
                                   "Parent page"}));
  // The shortcut works only while its own list has the focus, so the same key in another list does
  // not reach the Queue.
  EXPECT_EQ(views->QueueActions[3]->shortcutContext(), Qt::WidgetShortcut);
  views->QueuePopup->hide();
}

TEST_F(LinkViewsTest, TenThousandLinksKeepTheWindowResponsiveAndFillIt) {
  open();
  main->show();
  TNimbDownload& dl = form->NimbDownload();
  // Lives on this test's stack, so the window's own document has to be put back before the test
  // ends.
  mv::test::NullDocument records;  // the views alone: no page records
  dl.SetNimbDocument(&records);
  dl.Settings().System.SetBuildIgnored(true);
  dl.Settings().System.SetBuildEmails(true);
  // Draws the outcome from a hash of the URL, so a given URL has one outcome for the whole run:
  // about three in five Ready, one Failed, one Ignored.
  script = [](const std::string& url) {
    const size_t n = std::hash<std::string>()(url) % 5;
    return n < 3 ? Outcome::Ready : n == 3 ? Outcome::Failed : Outcome::Ignored;
  };
  // Measured once the window has shown and painted.
  (void)main->grab();
  QCoreApplication::processEvents();
  std::atomic<bool> fed{false};
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.elapsed(), worst = 0;
  QTimer heartbeat;
  // Ticks every 10 ms in the main thread; a tick that comes late shows how long the thread was
  // busy elsewhere.
  heartbeat.setInterval(10);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    // The time since the last tick less the 10 ms it should take: a tick after 250 ms counts as
    // 240 ms late.
    worst = std::max(worst, clock.elapsed() - last - 10);
    last = clock.elapsed();
  });
  heartbeat.start();
  // A script thread files 10,000 links through the relay (the Ready ones into
  // the site tree as well); the last 500 are queued and crawled.
  std::thread feeder([&] {
    // Repeats the same shares: of the first 9500 links 5700 go to Ready, 1900 to Failed and 1900
    // to Ignored.
    TNimbBaseLinks* lists[] = {&dl.Ready, &dl.Ready, &dl.Ready, &dl.Failed, &dl.Ignored};
    for (int i = 0; i < 10000; ++i) {
      // Spreads the links over 7 hosts and 40 folders, so the site tree gets branches and not one
      // long list.
      const std::string url = "http://www.site" + std::to_string(i % 7) + ".test/d" + std::to_string(i % 40) + "/p" +
                              std::to_string(i) + ".html";
      PNimbLink l = link(mv::ansiToUtf16(url), 1 + i % 3, u"http://www.site.test/index.html");
      if (i % 5 == 3) l->SetErrorText(u"Not Found");
      (i >= 9500 ? dl.Queue : *lists[i % 5]).Add(l);
    }
    dl.Emails.Add(link(u"mailto:info@www.site.test", 1, u"http://www.site.test/contact.html"));
    fed = true;
  });
  // The main thread keeps its event loop running while the links are filed, which is the load the
  // heartbeat measures; the thread is joined only when it has nothing left to do.
  ASSERT_TRUE(pumpUntil([&] { return fed.load(); }, 60s));
  feeder.join();
  dl.StartDownload();
  ASSERT_TRUE(pumpUntil([&] { return dl.State() == edsReady && dl.Queue.Count() == 0; }, 60s));
  heartbeat.stop();
  // A frozen window, not a slow machine: views_bench measures the lateness itself.
  EXPECT_LT(worst, 2000);
  views->FlushAll();
  EXPECT_EQ(views->QueueModel->rowCount(), 0);
  // Each link ends in just one of the three lists, so nothing was lost or shown twice. The Ready
  // links are counted in the engine's own list.
  EXPECT_EQ(views->FailedModel->rowCount() + views->IgnoredModel->rowCount() + dl.Ready.Count(), 10000);
  EXPECT_EQ(tab(3), QString("Failed : %1").arg(dl.Failed.Count()));
  EXPECT_EQ(tab(1), QString("Downloaded - %1 files(s), 5 threads").arg(dl.Ready.Count()));
  // The site tree is filled at its own pace and may still be working after the lists are done.
  ASSERT_TRUE(pumpUntil([&] { return form->AllTreeUpdater().Idle(); }, 60s));
  form->AllTree->expand(views->SiteTree->index(0, 0));
  form->DownloadInfoTabs->setCurrentIndex(3);
  const QImage shot = main->grab().toImage();
  EXPECT_FALSE(shot.isNull());
  shot.save("link_views.png");
  // Puts the window's document back, as records goes out of scope here while the window lives on
  // until the fixture is torn down.
  dl.SetNimbDocument(&form->NimbDocument());
}

}  // namespace
