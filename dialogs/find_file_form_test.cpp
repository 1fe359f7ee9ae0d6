// The find-files dialog over a real project file: masks, accumulated searches,
// the state names and icons, the buttons during a search, cancelling, and
// closing or freeing the form while its search thread runs.

#include "dialogs/find_file_form.h"

#include <QFocusEvent>
#include <chrono>
#include <filesystem>
#include <map>

#include "dialogs/project_dialog_test_support.h"
#include "document/work_folder.h"
#include "foundation/main_thread_invoker.h"

namespace {

using namespace mv;
using namespace std::chrono_literals;

// Gives each test nine stored pages whose levels run from 1 to 9, so a level identifies its page.
// The search helper drives the form through its button as a user would, and rows reads the tree
// back for comparison.
class FindFileTest : public test::ProjectDialogTest {
protected:
  // One page per state, one with a state beyond the names and one whose state
  // holds a high bit.
  void SetUp() override {
    ProjectDialogTest::SetUp();
    // Three of the file names contain "part", one of them in a subfolder and one with the word
    // inside the name; the mask tests count on exactly these three.
    store({page("http://site.example/part1.html", 0, 1), page("http://site.example/apart.html", 1, 2),
           page("http://site.example/dir/partx.gif", 2, 3), page("http://site.example/ignored.html", 3, 4),
           page("http://site.example/mail.html", 4, 5), page("http://site.example/working.html", 5, 6),
           page("http://site.example/gone.html", 6, 7), page("http://site.example/odd.html", 9, 8),
           page("http://site.example/high.html", 130, 9)});
    attach();
    // The markup in the name lets the layout test check that the title keeps it as written.
    engine->Settings().General.SetProjectName("My <b>Site");
  }

  // The form must be Ready, since a click during a search would cancel it. A failed ASSERT leaves
  // just this helper, and the calling test goes on.
  static void search(TFindFileForm& f, const QString& mask) {
    f.SearchEdt->setText(mask);
    f.SearchBtn->click();
    // The wait has to pump, because the rows and the end step are run by this same thread.
    ASSERT_TRUE(pumpingWait([&] { return f.Ready(); }, 10s));
  }
  // Keyed by URL, so the order is lost and repeated URLs collapse into one entry. Tests that care
  // about either read the tree directly.
  static std::map<QString, QStringList> rows(const TFindFileForm& f) {
    std::map<QString, QStringList> out;
    for (int i = 0; i < f.SearchTree->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* it = f.SearchTree->topLevelItem(i);
      out[it->text(0)] = {it->text(1), it->text(2), it->icon(0).isNull() ? "no icon" : "icon"};
    }
    return out;
  }
};

TEST_F(FindFileTest, LayoutAndTheProjectTitle) {
  TFindFileForm f(nullptr, *engine);
  EXPECT_EQ(f.windowTitle(), "Mirravane");
  EXPECT_EQ(f.Header->title(), "Searching for files in \"My <b>Site\"");
  ASSERT_EQ(f.SearchTree->columnCount(), 3);
  EXPECT_EQ(f.SearchTree->headerItem()->text(0), "URL");
  EXPECT_EQ(f.SearchTree->headerItem()->text(1), "Status");
  EXPECT_EQ(f.SearchTree->headerItem()->text(2), "Level");
  EXPECT_EQ(f.SearchTree->columnWidth(0), 400);
  // The label starts with a capital "Records"; endSearch later writes it in lower case.
  EXPECT_EQ(f.StatusLbl->text(), "0 Records found");
  EXPECT_EQ(f.SearchEdt->text(), "<Type your keyword here>");
  EXPECT_FALSE(f.GoToBtn->isEnabled());
  EXPECT_TRUE(f.Ready());
}

// Covers the seven named states plus two edge values: 9 has no name or icon and shows its number,
// while 130 loses its high bit and shows as state 2.
TEST_F(FindFileTest, EveryStateWithItsNameLevelAndIcon) {
  TFindFileForm f(nullptr, *engine);
  search(f, "*");
  const std::map<QString, QStringList> expected = {
      {"http://site.example/part1.html", {"Ready", "1", "icon"}},
      {"http://site.example/apart.html", {"Queue", "2", "icon"}},
      {"http://site.example/dir/partx.gif", {"Failed", "3", "icon"}},
      {"http://site.example/ignored.html", {"Ignored", "4", "icon"}},
      {"http://site.example/mail.html", {"Email", "5", "icon"}},
      {"http://site.example/working.html", {"Working", "6", "icon"}},
      {"http://site.example/gone.html", {"Deleted", "7", "icon"}},
      {"http://site.example/odd.html", {"9", "8", "no icon"}},    // no name past the seven
      {"http://site.example/high.html", {"Failed", "9", "icon"}},  // 130 modulo 128
  };
  EXPECT_EQ(rows(f), expected);
  EXPECT_EQ(f.StatusLbl->text(), "9 records found");
  EXPECT_EQ(f.SearchBtn->text(), "&Search");
  EXPECT_TRUE(f.CloseBtn->isEnabled());
}

TEST_F(FindFileTest, Masks) {
  struct Case {
    const char* name;
    QString mask;
    std::vector<QString> urls;
  };
  const Case cases[] = {
      {"part of the name", "*part*",
       {"http://site.example/part1.html", "http://site.example/apart.html", "http://site.example/dir/partx.gif"}},
      {"a whole name", "ignored.html", {"http://site.example/ignored.html"}},
      {"no match", "nothing*", {}},
      {"the untouched prompt is searched as written", TFindFileForm::kKeywordPrompt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new form for each case, since searches in one form add up and would spoil the counts.
    TFindFileForm f(nullptr, *engine);
    search(f, c.mask);
    std::map<QString, QStringList> got = rows(f);
    // Equal sizes together with the membership checks below prove the two sets equal, as the
    // expected URLs are distinct.
    EXPECT_EQ(got.size(), c.urls.size());
    for (const QString& url : c.urls) EXPECT_TRUE(got.count(url)) << url.toStdString();
    EXPECT_EQ(f.StatusLbl->text(), QString::number(c.urls.size()) + " records found");
  }
}

// The first mask gives three rows and the second appends one, so the new row sits at index 3 and
// the label counts the whole list, not the last search.
TEST_F(FindFileTest, TwoSearchesAddUpInTheListAndTheCount) {
  TFindFileForm f(nullptr, *engine);
  search(f, "*part*");
  search(f, "ignored.html");
  EXPECT_EQ(f.SearchTree->topLevelItemCount(), 4);
  EXPECT_EQ(f.SearchTree->topLevelItem(3)->text(0), "http://site.example/ignored.html");
  EXPECT_EQ(f.StatusLbl->text(), "4 records found");
}

TEST_F(FindFileTest, ThePromptLeavesOnFocusAndComesBackWhenEmpty) {
  TFindFileForm f(nullptr, *engine);
  // Sends the focus events straight to the edit, so the test needs neither a visible window nor
  // real keyboard focus.
  auto focus = [&](QEvent::Type type) {
    QFocusEvent e(type, Qt::TabFocusReason);
    QApplication::sendEvent(f.SearchEdt, &e);
  };
  focus(QEvent::FocusIn);
  EXPECT_EQ(f.SearchEdt->text(), "");
  focus(QEvent::FocusOut);
  EXPECT_EQ(f.SearchEdt->text(), TFindFileForm::kKeywordPrompt);
  focus(QEvent::FocusIn);
  // Typed text must survive both losing and regaining the focus, unlike the prompt.
  f.SearchEdt->setText("*.gif");
  focus(QEvent::FocusOut);
  focus(QEvent::FocusIn);
  EXPECT_EQ(f.SearchEdt->text(), "*.gif");
}

// The test holds the document lock, so the search thread waits in its listing
// until the test lets it go.
TEST_F(FindFileTest, GoToFileOnlyWhileNoSearchRuns) {
  TFindFileForm f(nullptr, *engine);
  search(f, "*part*");
  f.SearchTree->topLevelItem(0)->setSelected(true);
  EXPECT_TRUE(f.GoToBtn->isEnabled());

  // Taken before the click, so the search cannot finish while the checks below look at the running
  // state.
  DocumentLock().lock();
  f.SearchEdt->setText("*");
  f.SearchBtn->click();
  EXPECT_FALSE(f.Ready());
  EXPECT_EQ(f.SearchBtn->text(), "&Cancel");
  EXPECT_EQ(f.StatusLbl->text(), "Searching ...");
  EXPECT_FALSE(f.CloseBtn->isEnabled());
  EXPECT_FALSE(f.GoToBtn->isEnabled());
  // A selection change calls updateGoTo, which must keep the button disabled while the search
  // runs.
  f.SearchTree->topLevelItem(1)->setSelected(true);
  EXPECT_FALSE(f.GoToBtn->isEnabled());
  emit f.SearchTree->itemDoubleClicked(f.SearchTree->topLevelItem(1), 0);
  EXPECT_NE(f.result(), mrOk);
  DocumentLock().unlock();

  ASSERT_TRUE(pumpingWait([&] { return f.Ready(); }, 10s));
  // Three rows from the first search plus nine from the second. The row selected during the search
  // is still selected, so the end step enables the button.
  EXPECT_EQ(f.SearchTree->topLevelItemCount(), 12);
  EXPECT_TRUE(f.GoToBtn->isEnabled());
  emit f.SearchTree->itemDoubleClicked(f.SearchTree->topLevelItem(1), 0);
  EXPECT_EQ(f.result(), mrOk);
}

// The second click sets Cancel while the thread is held at the lock. Once released, it lists nine
// files but leaves the loop at its first check, so no row is posted.
TEST_F(FindFileTest, CancelStopsBeforeTheNextRow) {
  TFindFileForm f(nullptr, *engine);
  DocumentLock().lock();
  f.SearchEdt->setText("*");
  f.SearchBtn->click();
  f.SearchBtn->click();  // "&Cancel"
  DocumentLock().unlock();
  ASSERT_TRUE(pumpingWait([&] { return f.Ready(); }, 10s));
  EXPECT_EQ(f.SearchTree->topLevelItemCount(), 0);
  EXPECT_EQ(f.StatusLbl->text(), "0 records found");
  EXPECT_EQ(f.SearchBtn->text(), "&Search");
  EXPECT_TRUE(f.CloseBtn->isEnabled());
}

// Escape and the close box close the form during a search: the search is
// cancelled and its thread joined before exec() returns.
TEST_F(FindFileTest, ClosingDuringASearchCancelsAndWaits) {
  for (const char* how : {"Escape", "close box"}) {
    SCOPED_TRACE(how);
    TFindFileForm f(nullptr, *engine);
    bool searching = false;
    // The callback runs inside exec(), so what it sees is kept in a local and checked after exec()
    // returns.
    whenShown<TFindFileForm>([&](TFindFileForm* d) {
      DocumentLock().lock();
      d->SearchEdt->setText("*");
      d->SearchBtn->click();
      searching = !d->Ready() && !d->CloseBtn->isEnabled();
      // Let the thread go only once the form waits for it.
      mainThreadInvoker().post([] { DocumentLock().unlock(); });
      if (std::string(how) == "Escape")
        pressKey(d, Qt::Key_Escape);
      else
        d->close();
    });
    EXPECT_NE(f.exec(), mrOk);
    EXPECT_TRUE(searching);
    EXPECT_TRUE(f.Ready());
    EXPECT_FALSE(f.isVisible());
    // The posted unlock runs when done() pumps, which is after Cancel was set, so the thread stops
    // before its first row.
    EXPECT_EQ(f.SearchTree->topLevelItemCount(), 0);
  }
}

// A listing that fails ends the search and says why.
TEST_F(FindFileTest, AFailedListingIsShown) {
  const std::u16string url = u"http://site.example/record.html";
  doc->SetContent(url, std::string(100, 'c'));
  const std::string path = TWorkFolder(doc->Folder()).RecordPath(StorageNameOf(url));
  // Cuts the stored record to 10 bytes, less than its 100 bytes of content, so that reading it
  // fails.
  std::filesystem::resize_file(path, 10);
  TFindFileForm f(nullptr, *engine);
  search(f, "*");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, mtError);
  EXPECT_FALSE(messages[0].text.empty());
  // Compared with the tree and not a fixed number, because rows gathered before the failure stay
  // in the list.
  EXPECT_EQ(f.StatusLbl->text(), QString::number(f.SearchTree->topLevelItemCount()) + " records found");
  EXPECT_TRUE(f.CloseBtn->isEnabled());
}

TEST_F(FindFileTest, FreeingTheFormDuringASearch) {
  auto* f = new TFindFileForm(nullptr, *engine);
  DocumentLock().lock();
  f->SearchEdt->setText("*");
  f->SearchBtn->click();
  mainThreadInvoker().post([] { DocumentLock().unlock(); });
  // The unlock posted above runs only if the destructor pumps while it waits; a plain join would
  // block here for good.
  delete f;
  // Whatever the thread posted for the form finds it gone.
  QApplication::processEvents();
  // A second form finding all nine pages shows that the lock was released and the document is
  // still usable.
  TFindFileForm g(nullptr, *engine);
  search(g, "*");
  EXPECT_EQ(g.SearchTree->topLevelItemCount(), 9);
}

}  // namespace
