/*
 * The tests drive the site tree's context menu inside a project window. A test opens the window,
 * stores pages, waits until the tree updater has made nodes for them, selects nodes and then calls
 * Popup or one of the selection operations. The message dialog is replaced by a presenter that
 * records each question and answers it at once from the fixture's fields. Deleting runs in worker
 * threads, so those tests serve the main thread until the menu's callbacks arrive. The last two
 * tests need no window and check the static functions that restore a stored page and start a
 * program.
 */
#include "shell/tree_popup_menu.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QElapsedTimer>
#include <QKeySequence>
#include <QMimeData>
#include <QThread>
#include <QTimer>
#include <QApplication>
#include <QTreeView>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "document/nimb_document.h"
#include "document/tree_updater.h"
#include "engine/crawl_test_fakes.h"
#include "engine/links_lock.h"
#include "engine/nimb_download.h"
#include "engine/stored_page.h"
#include "foundation/ansi.h"
#include "foundation/message_dlg.h"
#include "foundation/templates.h"
#include "foundation/temp_folder_test_support.h"
#include "foundation/ui/ui_test_support.h"
#include "options/confirmations.h"
#include "options/options.h"
#include "platform/test_support.h"
#include "shell/browse_panel.h"
#include "shell/link_views.h"
#include "shell/project_window_test_support.h"
#include "shell/site_tree_proxy.h"
#include "shell/www_doc_form.h"

namespace {

using namespace std::chrono_literals;

struct Asked {
  std::string text, caption;
};

// The helpers depend on each other in this order: open() sets form and menu, store() needs the
// open project, and select() needs the nodes that waitForTree() waits for.
class TreePopupMenuTest : public mv::test::ProjectWindowTest {
protected:
  void SetUp() override {
    ProjectWindowTest::SetUp();
    // The presenter reads answer and tickDontAsk when a question comes, so a test can change them
    // between two calls.
    mv::setMessageDlgPresenter([this](const std::string& text, uint8_t, uint16_t, int32_t,
                                      const std::string& comment, bool& flag) -> uint16_t {
      asked.push_back({text, comment});
      // A false flag stands for a ticked "don't ask" box; left alone, the option to ask stays on.
      if (tickDontAsk) flag = false;
      return answer;
    });
  }
  // Without ProgressWindows the menu's run events reach the test alone, not the
  // window's modal progress windows.
  TWWWDocForm* open(bool ProgressWindows = false) {
    TWWWDocFormEnvironment e = environment(24000);
    // The default would hold the collecting thread back for 500 ms in each folder delete.
    e.Popup.CollectDelay = 0ms;
    ProjectWindowTest::open(std::move(e));
    menu = form->ProjectTreePopup;
    // A test that wants a callback must set it after open(), because this block clears all five.
    if (!ProgressWindows) {
      menu->OnBuildIndexStart = menu->OnBuildIndexDone = nullptr;
      menu->OnDeleteStart = menu->OnDeleteDone = nullptr;
      menu->OnDeleteProgress = nullptr;
    }
    return form;
  }
  // A downloaded page: in Ready, stored with its content, in the site tree.
  void store(const std::u16string& url, const std::string& content, const std::u16string& type = u"text/html") {
    // The link and the document get the same URL, so a delete can be checked in both places.
    PNimbLink l = TNimbLink::Create(u"http://www.s.test/");
    l->SetLinkText(url);
    form->NimbDownload().Ready.Add(l);
    form->NimbDocument().SetContent(url, std::string_view(content));
    form->NimbDocument().SetContentType(url, type);
  }
  void waitForTree() {
    ASSERT_TRUE(pumpUntil([&] { return form->AllTreeUpdater().Idle(); }));
    // Events that were posted by the time the updater became idle are still delivered before the
    // test looks at the tree.
    QCoreApplication::processEvents();
  }
  // Selects the nodes of the URLs (each must have one).
  void select(std::initializer_list<std::u16string> urls) {
    form->AllTree->clearSelection();
    for (const std::u16string& url : urls) {
      // The updater finds its own node; the view's selection needs the model index that the proxy
      // gives for it.
      const QModelIndex at = form->LinkViews->SiteTree->indexOf(form->AllTreeUpdater().FindNode(url));
      ASSERT_TRUE(at.isValid()) << mv::utf16ToUtf8(url);
      // Select adds to the selection instead of replacing it, which is why the old one is cleared
      // first and several URLs can be chosen.
      form->AllTree->selectionModel()->select(at, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
  // Gives each item as its caption with "+" for enabled or "-" for disabled. The text after a tab
  // is the shortcut and is cut off, so an enabled "Copy\tCtrl+C" becomes "Copy+".
  QStringList items() const {
    QStringList out;
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) continue;
      out << a->text().section('\t', 0, 0) + (a->isEnabled() ? "+" : "-");
    }
    return out;
  }
  // Binary mode keeps CR LF pairs as written, since the tests compare line ends too.
  std::string tempText() const {
    std::ifstream in(menu->TempFile(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TNimbOptionsPopupMenu* menu = nullptr;
  std::vector<Asked> asked;
  uint16_t answer = mv::mrYes;
  bool tickDontAsk = false;
};

TEST_F(TreePopupMenuTest, ItemsFollowTheSelection) {
  open();
  store(u"http://www.s.test/dir/a.html", "a");
  store(u"http://www.s.test/dir/b.html", "b");
  // An enabled external program must exist for "Browse with" to be offered at all in the page
  // case.
  mv::TUtilityApp* app = options->ExtBrowsers->Add();
  app->Caption = "Other browser";
  app->File = "/bin/true";
  app->Enabled = true;
  waitForTree();
  struct Case {
    const char* name;
    std::vector<std::u16string> nodes;
    QStringList items;
    bool browseWith;
  };
  // Only the single page can be browsed, cut or copied; a folder or a pair of pages leaves just
  // Delete enabled, and Paste is disabled in all three.
  const std::vector<Case> cases = {
      {"folder", {u"http://www.s.test/dir/"}, {"Browse-", "Delete+", "Cut-", "Copy-", "Copy As Shortcut-", "Paste-"}, false},
      {"page", {u"http://www.s.test/dir/a.html"}, {"Browse+", "Delete+", "Cut+", "Copy+", "Copy As Shortcut+", "Paste-"}, true},
      {"two pages",
       {u"http://www.s.test/dir/a.html", u"http://www.s.test/dir/b.html"},
       {"Browse-", "Delete+", "Cut-", "Copy-", "Copy As Shortcut-", "Paste-"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form->AllTree->clearSelection();
    for (const std::u16string& url : c.nodes) {
      const QModelIndex at = form->LinkViews->SiteTree->indexOf(form->AllTreeUpdater().FindNode(url));
      ASSERT_TRUE(at.isValid());
      form->AllTree->selectionModel()->select(at, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    menu->Popup(form->AllTree, {10, 10});
    QStringList got = items();
    // Taking the item out of the list lets one comparison cover the rest. The count must be
    // exactly 1, so a doubled item fails the page case as well.
    const bool hasWith = got.removeAll("Browse with+") == 1;
    EXPECT_EQ(got, c.items);
    EXPECT_EQ(hasWith, c.browseWith);
    // No two items show the same key; Ctrl+C stays Copy's.
    QStringList keys;
    for (QAction* a : menu->actions()) {
      // Everything after the first tab is the shortcut; items without one are left out of the
      // check for doubles.
      const QString key = a->text().section('\t', 1);
      if (key.isEmpty()) continue;
      EXPECT_FALSE(keys.contains(key)) << key.toStdString();
      keys << key;
      if (key == QKeySequence("Ctrl+C").toString(QKeySequence::NativeText)) {
        EXPECT_EQ(a->text().section('\t', 0, 0), "Copy");
      }
    }
    // Popup returns while the menu is still shown, so it is hidden before the next case builds it
    // again.
    menu->hide();
  }
  // Any other control: no menu.
  menu->Popup(form->LinkViews->InfoQueueTree, {10, 10});
  // The last case left items in the menu, so an empty list means they are dropped even when the
  // control is refused.
  EXPECT_TRUE(menu->actions().isEmpty());
  EXPECT_FALSE(menu->isVisible());
}

TEST_F(TreePopupMenuTest, DeletingAFolderDeletesItsPagesAndTheStartingURLAmongThem) {
  open();
  TNimbDownload& dl = form->NimbDownload();
  // One starting URL lies in the folder and one outside: the run has to remove the first and keep
  // the second.
  dl.Settings().General.SetBaseURL({"http://www.s.test/dir/a.html", "http://www.s.test/other.html"});
  store(u"http://www.s.test/dir/a.html", "a");
  store(u"http://www.s.test/dir/sub/b.html", "b");
  store(u"http://www.s.test/other.html", "o");
  waitForTree();
  options->Confirmation->DeletingFiles = true;
  int started = 0, done = 0, indexed = 0;
  menu->OnBuildIndexDone = [&](TNimbOptionsPopupMenu&) { ++indexed; };
  menu->OnDeleteStart = [&](TNimbOptionsPopupMenu&) { ++started; };
  menu->OnDeleteDone = [&](TNimbOptionsPopupMenu&) { ++done; };
  // Just the folder is selected. Its pages, one directly below and one a level deeper, have to be
  // found by the collecting thread.
  select({u"http://www.s.test/dir/"});
  EXPECT_TRUE(menu->DeleteSelection(form->AllTree));
  // DeleteSelection has returned with the work still under way; the end of the delete run comes
  // after the index is built, so waiting for it covers both.
  ASSERT_TRUE(pumpUntil([&] { return done == 1; }));
  EXPECT_EQ(indexed, 1);
  EXPECT_EQ(started, 1);
  ASSERT_EQ(asked.size(), 1u);
  // The 2 are dir/a.html and dir/sub/b.html; the folder nodes dir/ and dir/sub/ are not counted.
  EXPECT_EQ(asked[0].text, "Are you sure you want to delete 2 links and pages from project?");
  EXPECT_EQ(asked[0].caption, "Delete");
  EXPECT_EQ(dl.Ready.Count(), 1);
  EXPECT_EQ(dl.Ready.Items(0)->URL(), u"http://www.s.test/other.html");
  EXPECT_TRUE(dl.Deleted.ContainsURL(erAggresive, u"http://www.s.test/dir/a.html"));
  EXPECT_TRUE(dl.Deleted.ContainsURL(erAggresive, u"http://www.s.test/dir/sub/b.html"));
  EXPECT_FALSE(form->NimbDocument().Contains(u"http://www.s.test/dir/a.html", mv::kAllLinkStates));
  EXPECT_EQ(dl.Settings().General.BaseURL(), (std::vector<std::string>{"http://www.s.test/other.html"}));
  // The tree follows the lists with a delay, so the node may still be there when the run has
  // ended.
  ASSERT_TRUE(pumpUntil([&] { return form->AllTreeUpdater().Idle() && !form->AllTreeUpdater().FindNode(u"http://www.s.test/dir/a.html"); }));
  EXPECT_NE(form->AllTreeUpdater().FindNode(u"http://www.s.test/other.html"), nullptr);
}

// In the project window the index and the delete run behind their modal progress
// windows: the delete returns once both have come and gone, with its work done.
TEST_F(TreePopupMenuTest, AFolderIsDeletedBehindTheProgressWindows) {
  open(true);
  TNimbDownload& dl = form->NimbDownload();
  dl.Settings().General.SetBaseURL({"http://www.s.test/other.html"});
  // The pages p0.html to p39.html give the 40 in the question; other.html lies outside the folder
  // and must remain.
  for (int i = 0; i < 40; ++i) store(u"http://www.s.test/dir/p" + mv::ansiToUtf16(std::to_string(i)) + u".html", "p");
  store(u"http://www.s.test/other.html", "o");
  waitForTree();
  options->Confirmation->DeletingFiles = true;
  QStringList shown;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      const QString name = w->metaObject()->className();
      if (!shown.contains(name)) shown << name;
    }
  });
  // A zero timer fires whenever the event loop has nothing else to do, also in the nested loop of
  // a modal window, so it can look around while DeleteSelection has not returned yet.
  watch.start(0);
  select({u"http://www.s.test/dir/"});
  EXPECT_TRUE(menu->DeleteSelection(form->AllTree));
  watch.stop();
  // No pumping comes before this check: unlike in the tests without progress windows, the run must
  // be over when the call returns.
  EXPECT_FALSE(menu->Busy());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].text, "Are you sure you want to delete 40 links and pages from project?");
  EXPECT_EQ(dl.Ready.Count(), 1);
  EXPECT_EQ(form->BrowsePanel->BuildIndexForm, nullptr);
  EXPECT_EQ(form->BrowsePanel->DeleteForm, nullptr);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // A window may come and go between two ticks, so shown can lack one. The check is therefore that
  // no other modal window appeared, not that both were seen.
  for (const QString& name : shown) EXPECT_TRUE(name == "TBuildLinksIndexForm" || name == "TDeleteLinksForm") << name.toStdString();
}

TEST_F(TreePopupMenuTest, TheDontAskBoxAndADeclinedQuestionAreKept) {
  open();
  TNimbDownload& dl = form->NimbDownload();
  store(u"http://www.s.test/a.html", "a");
  store(u"http://www.s.test/b.html", "b");
  waitForTree();
  options->Confirmation->DeletingFiles = true;
  answer = mv::mrNo;
  menu->DeleteURLs({"http://www.s.test/a.html"});
  // A declined question must not start a worker, so there is nothing to wait for.
  EXPECT_FALSE(menu->Busy());
  EXPECT_EQ(dl.Ready.Count(), 2);  // declined: nothing changes
  EXPECT_TRUE(options->Confirmation->DeletingFiles);

  int done = 0;
  menu->OnDeleteDone = [&](TNimbOptionsPopupMenu&) { ++done; };
  answer = mv::mrYes;
  tickDontAsk = true;
  menu->DeleteURLs({"http://www.s.test/a.html"});
  ASSERT_TRUE(pumpUntil([&] { return done == 1; }));
  // The ticked box is written back to the option, and the next delete then runs without a
  // question.
  EXPECT_FALSE(options->Confirmation->DeletingFiles);
  asked.clear();
  menu->DeleteURLs({"http://www.s.test/b.html"});
  // The counter runs on over both deletes, so the second one ends at 2.
  ASSERT_TRUE(pumpUntil([&] { return done == 2; }));
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(dl.Ready.Count(), 0);
}

TEST_F(TreePopupMenuTest, CopyRestoresTheStoredPageIntoAFileNamedAfterIt) {
  open();
  // The page refers to its two links by number, 0 for the image and 1 for the next page. The
  // literals are split before each digit because a hex escape takes in all hex digits that follow
  // it: "\xA40" would be read as one escape.
  const std::string stored = mv::writeStoredPage({"http://www.s.test/img/a.png", "http://www.s.test/next.html"},
                                                 "<html>\r\n   <img src=\"\xA4\xA4" "0\xA4\xA4\">\r\n\r\n<a href='\xA4\xA4" "1\xA4\xA4'>n</a></html>");
  store(u"http://www.s.test/page.html", stored, u"text/html;charset=windows_1258");
  waitForTree();
  select({u"http://www.s.test/page.html"});
  EXPECT_TRUE(menu->CopySelection(form->AllTree));
  ASSERT_FALSE(menu->TempFile().empty());
  EXPECT_EQ(std::filesystem::path(menu->TempFile()).filename(), "page.html");
  // Restoring puts the URLs back for the numbers, drops the indent of the second line and the
  // empty line, and ends the last line with CR LF.
  EXPECT_EQ(tempText(), "<html>\r\n<img src=\"http://www.s.test/img/a.png\">\r\n<a href='http://www.s.test/next.html'>n</a></html>\r\n");
  const QMimeData* clip = QApplication::clipboard()->mimeData();
  ASSERT_NE(clip, nullptr);
  ASSERT_EQ(clip->urls().size(), 1);
  EXPECT_EQ(clip->urls()[0].toLocalFile().toStdString(), menu->TempFile());
  // GNOME file managers read this format; its first line says whether the files are copied or cut.
  EXPECT_TRUE(clip->data("x-special/gnome-copied-files").startsWith("copy\n"));
  EXPECT_TRUE(form->NimbDocument().Contains(u"http://www.s.test/page.html", mv::StateBit(lsReady)));

  // "Copy As Shortcut": the path as text.
  menu->Popup(form->AllTree, {5, 5});
  for (QAction* a : menu->actions())
    if (a->text().startsWith("Copy As Shortcut")) a->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "http://www.s.test/page.html");
  menu->hide();
}

TEST_F(TreePopupMenuTest, HostilePageNamesStayInTheMenusFolder) {
  open();
  // Taken before any copy, to show later that the clipboard file was not written among the
  // document's own files.
  const std::string workFolder = form->NimbDocument().Folder();
  struct Case {
    std::u16string url;
    std::string name;
  };
  // A last path part that begins with a dot, ".." included, is replaced by index.html; an ordinary
  // name is kept.
  const std::vector<Case> cases = {
      {u"http://www.s.test/.lock", "index.html"},  {u"http://www.s.test/x/.tmp", "index.html"},
      {u"http://www.s.test/x/..", "index.html"},   {u"http://www.s.test/x/.hidden.html", "index.html"},
      {u"http://www.s.test/plain.css", "plain.css"},
  };
  for (const Case& c : cases) store(c.url, "body", u"text/plain");
  waitForTree();
  for (const Case& c : cases) {
    SCOPED_TRACE(mv::utf16ToUtf8(c.url));
    mv::TSiteTreeNode* node = form->AllTreeUpdater().FindNode(c.url);
    if (!node) continue;  // a name the tree does not keep
    select({c.url});
    ASSERT_TRUE(menu->CopySelection(form->AllTree));
    ASSERT_FALSE(menu->TempFile().empty());
    const std::filesystem::path file(menu->TempFile());
    EXPECT_EQ(file.filename(), c.name);
    EXPECT_NE(file.parent_path(), std::filesystem::path(workFolder));
    EXPECT_EQ(tempText(), "body");
  }
  // This must be a copy: TempFile() returns a reference into the menu, and the file is looked for
  // after close().
  const std::string last = menu->TempFile();
  close();
  EXPECT_FALSE(std::filesystem::exists(last));
}

TEST_F(TreePopupMenuTest, ACutPageLeavesTheListsButADeletedOneCannotBeCut) {
  open();
  TNimbDownload& dl = form->NimbDownload();
  store(u"http://www.s.test/a.html", "a");
  store(u"http://www.s.test/b.html", "b");
  waitForTree();
  select({u"http://www.s.test/a.html"});
  EXPECT_TRUE(menu->CutSelection(form->AllTree));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].text, "Are you sure you want to cut \n\rhttp://www.s.test/a.html from project?");
  EXPECT_EQ(asked[0].caption, "Cut");
  EXPECT_EQ(dl.Ready.Count(), 1);
  // Cutting takes the page from Ready without listing it as deleted, which is the difference from
  // a delete.
  EXPECT_FALSE(dl.Deleted.ContainsURL(erAggresive, u"http://www.s.test/a.html"));
  EXPECT_EQ(tempText(), "a\r\n");  // written before the page left the lists
  EXPECT_EQ(QApplication::clipboard()->mimeData()->urls().value(0).toLocalFile().toStdString(), menu->TempFile());

  PNimbLink gone = TNimbLink::Create(u"http://www.s.test/");
  gone->SetLinkText(u"http://www.s.test/b.html");
  // b.html now stands in both Ready and Deleted. The cut must then stop before its question and
  // leave Ready as it is.
  dl.Deleted.Add(gone);
  asked.clear();
  select({u"http://www.s.test/b.html"});
  menu->CutSelection(form->AllTree);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(dl.Ready.Count(), 1);
}

TEST_F(TreePopupMenuTest, ClosingDuringADeleteRunCancelsAndJoinsIt) {
  open();
  TNimbDownload& dl = form->NimbDownload();
  const std::vector<std::string> urls = addLinks(dl.Queue, "http://www.s.test/p", 120);
  std::vector<int> progress;
  menu->OnDeleteProgress = [&](TNimbOptionsPopupMenu&, int percent, bool&) { progress.push_back(percent); };
  menu->DeleteURLs(urls);
  ASSERT_TRUE(menu->Busy());
  // Closing before the first progress would not show that a run in full swing is cancelled.
  ASSERT_TRUE(pumpUntil([&] { return !progress.empty(); }));
  close();  // mid-run: the worker is cancelled and joined first
  // Percentages may repeat but not fall: 3, 3, 5 passes and 5, 3 does not.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(TreePopupMenuTest, ACancelFromTheProgressStopsTheRun) {
  open();
  TNimbDownload& dl = form->NimbDownload();
  const std::vector<std::string> urls = addLinks(dl.Failed, "http://www.s.test/q", 60);
  int done = 0;
  // The run's first delete waits on the document until the cancel was given:
  // the run cannot end before its progress reaches the main thread.
  std::atomic<bool> cancelled{false}, held{false};
  // The thread keeps the document lock until the progress handler has cancelled. The limit of 10
  // seconds lets the test fail instead of hang if no progress comes.
  std::thread holder([&] {
    std::unique_lock<mv::LinksLock> lock(mv::DocumentLock());
    held = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cancelled && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!held) std::this_thread::yield();
  menu->OnDeleteProgress = [&](TNimbOptionsPopupMenu&, int, bool& cancel) {
    cancel = true;
    cancelled = true;
  };
  menu->OnDeleteDone = [&](TNimbOptionsPopupMenu&) { ++done; };
  menu->DeleteURLs(urls);
  // The result is kept and checked after the join: a failed ASSERT leaves the function, and
  // destroying a thread that is still joinable ends the program.
  const bool ended = pumpUntil([&] { return done == 1; });
  holder.join();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(cancelled);
  // How many links went before the cancel took effect is not fixed, so the test asks only that
  // some of the 60 remain.
  EXPECT_GT(dl.Failed.Count(), 0);
}

TEST(StoredContentTest, PagesAreRestoredLineByLine) {
  struct Case {
    const char* name;
    std::string type, content, restored;
  };
  const std::string ph0 = mv::placeholderText(0), ph1 = mv::placeholderText(1);
  // Content that is not text comes back byte for byte. In text, indents and empty lines go, each
  // line ends with CR LF, a line break inside quotes does not split the line, and a zero byte ends
  // the page. The lengths 11 and 7 are given because a plain literal would stop at its zero byte.
  const std::vector<Case> cases = {
      {"not a page", "image/png", std::string("\x89PNG\r\n\0data", 11), std::string("\x89PNG\r\n\0data", 11)},
      {"no header", "text/html", "  a\r\n\r\n\n b", "a\r\nb\r\n"},
      {"quoted line break", "text/html", "<a title='x\ny'>\nz", "<a title='x\ny'>\r\nz\r\n"},
      {"zero byte ends", "text/css", std::string("a\nb\0c\nd", 7), "a\r\nb\r\n"},
      {"links", "TEXT/HTML;charset=windows_1258",
       "<MIRRAVANE DOCUMENT LINKS>\r<http://x/a>\r<mailto:m@x>\r<MIRRAVANE DOCUMENT CONTENT>\r<a href=\"" + ph0 +
           "\">" + ph1 + ph0 + "</a>",
       "<a href=\"http://x/a\">mailto:m@xhttp://x/a</a>\r\n"},
  };
  mv::test::TempFolder dir;
  // Set before the document is created. Destruction runs in reverse, so the document goes before
  // the variable is restored and the folder removed.
  mv::test::EnvGuard cache("XDG_CACHE_HOME", (dir / "cache").c_str());
  mv::TNimbDocument doc(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string url = u"http://x/" + mv::ansiToUtf16(c.name);
    doc.SetContent(url, std::string_view(c.content));
    doc.SetContentType(url, mv::ansiToUtf16(c.type));
    EXPECT_EQ(TNimbOptionsPopupMenu::GetStoredContent(doc, url), c.restored);
  }
}

TEST(OpenWithTest, AProgramThatCannotStartIsReportedWithItsName) {
  try {
    TNimbOptionsPopupMenu::OpenWith("/nonexistent/browser", "http://x/");
    // Reached only when OpenWith returned without an error.
    FAIL() << "no error";
  } catch (const std::exception& e) {
    // Code 2 is the system's ENOENT, no such file.
    EXPECT_EQ(std::string(e.what()), "Failed to execute \"/nonexistent/browser\".  (Error Code 2). Please check your settings.");
  }
}

}  // namespace
