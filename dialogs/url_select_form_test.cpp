// The link picker over a fake source: roots, order, selection, cancel and close.

#include "dialogs/url_select_form.h"

#include <QApplication>
#include <QCloseEvent>

#include "dialogs/dialogs_test_support.h"
#include "dialogs/url_list_editor.h"

using mv::dlg::PickerFolder;
using mv::dlg::UrlPickerSources;
using mv::test::DialogTest;

namespace {

// Hands out fixed lists and stops as soon as the sink answers false, as the interface asks of its
// sources.
class FakeSources : public UrlPickerSources {
public:
  QStringList windows, typed;
  std::vector<PickerFolder> folders;
  std::function<void(int)> duringTyped;  // runs after the n-th typed address was handed over
  int typedHanded = 0;

  void browserWindows(const Sink& sink) override {
    for (const QString& u : windows)
      if (!sink(u)) return;
  }
  void typedUrls(const Sink& sink) override {
    for (const QString& u : typed) {
      // Counted before the sink is asked, so the total includes the address at which the sink
      // answered false. duringTyped does not run for that one.
      ++typedHanded;
      if (!sink(u)) return;
      if (duringTyped) duringTyped(typedHanded);
    }
  }
  std::vector<PickerFolder> bookmarks() override { return folders; }
};

// Reads the children in their current tree order, so comparing the result checks the sorting as
// well as the content.
QStringList captions(const QTreeWidgetItem* parent) {
  QStringList out;
  for (int i = 0; i < parent->childCount(); ++i) out << parent->child(i)->text(0);
  return out;
}

QStringList rootCaptions(const QTreeWidget* tree) {
  QStringList out;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) out << tree->topLevelItem(i)->text(0);
  return out;
}

// Returns null when no such root exists, which the cancel test uses to show that a step never
// began.
QTreeWidgetItem* root(const QTreeWidget* tree, const QString& caption) {
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    if (tree->topLevelItem(i)->text(0) == caption) return tree->topLevelItem(i);
  return nullptr;
}

const QString kWindows = "Internet Explorer currently running windows";
const QString kTyped = "List of URLs recently typed in Internet Explorer";
const QString kFavorites = "Internet Explorer Favorites";

class UrlPickerTest : public DialogTest {
protected:
  std::shared_ptr<FakeSources> src = std::make_shared<FakeSources>();
};

// Needs no widgets, hence no fixture. The last three addresses have no host and come back empty
// for that reason.
TEST(PickerAddress, KeepsPortDropsQueryFragmentAndOtherSchemes) {
  EXPECT_EQ(mv::dlg::pickerAddress("http://host.example:8080/a/b.html?x=1#f"), "http://host.example:8080/a/b.html");
  EXPECT_EQ(mv::dlg::pickerAddress("https://user:pw@www.example.com/"), "https://www.example.com/");
  EXPECT_EQ(mv::dlg::pickerAddress("ftp://ftp.example.org/pub"), "ftp://ftp.example.org/pub");
  EXPECT_EQ(mv::dlg::pickerAddress("javascript:alert(1)"), "");
  EXPECT_EQ(mv::dlg::pickerAddress("file:///etc/passwd"), "");
  EXPECT_EQ(mv::dlg::pickerAddress("mailto:a@example.com"), "");
}

TEST_F(UrlPickerTest, LoadsRootsInOrderAndSelectsOnlyLinks) {
  src->windows = {"http://www.b.example/page?q=1", "about:blank", "http://127.0.0.1:8081/http://live.example/"};
  src->typed = {"http://www.a.example/", "https://z.example/x#frag"};
  // Zeta is given before Alpha, so the order found later must come from the tree's sorting.
  PickerFolder project{"Project One", {PickerFolder{"Sub", {}, {{"Deep", "http://deep.example/"}}}},
                       {{"Zeta", "http://zeta.example/"}, {"Alpha", "http://alpha.example/"}}};
  src->folders = {project, PickerFolder{"Empty project", {}, {}}};
  TUrlSelectForm form(nullptr, src);
  EXPECT_EQ(form.windowTitle(), "Mirravane");
  EXPECT_EQ(form.Header->comment(), "Select the hyoerklink you want to use");
  EXPECT_FALSE(form.OkBtn->isEnabled());
  // Showing merely queues the loading, so the event loop has to be run until loaded() turns true.
  form.show();
  while (!form.loaded()) QApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(form.Progress->value(), 100);
  EXPECT_FALSE(form.LoadingPanel->isVisible());
  EXPECT_TRUE(form.BottomPanel->isEnabled());

  // roots with children first, then byte order ("F" before "c")
  EXPECT_EQ(rootCaptions(form.Tree), QStringList({kFavorites, kWindows, kTyped}));
  EXPECT_EQ(captions(root(form.Tree, kWindows)),
            QStringList({"http://127.0.0.1:8081/http://live.example/", "http://www.b.example/page"}));
  EXPECT_EQ(captions(root(form.Tree, kTyped)), QStringList({"http://www.a.example/", "https://z.example/x"}));
  QTreeWidgetItem* fav = root(form.Tree, kFavorites);
  // "Project One" has children and so precedes "Empty project", although "E" sorts before "P".
  EXPECT_EQ(captions(fav), QStringList({"Project One", "Empty project"}));
  EXPECT_EQ(captions(fav->child(0)), QStringList({"Sub", "Alpha", "Zeta"}));

  // a link fills the edit and enables OK; a folder or root empties it
  form.Tree->setCurrentItem(fav->child(0)->child(1));
  // Index 1 is Alpha, because the folder Sub with its child takes index 0.
  EXPECT_EQ(form.UrlEdt->text(), "http://alpha.example/");
  EXPECT_TRUE(form.OkBtn->isEnabled());
  form.Tree->setCurrentItem(fav->child(0));
  EXPECT_EQ(form.UrlEdt->text(), "");
  EXPECT_FALSE(form.OkBtn->isEnabled());
  form.Tree->setCurrentItem(root(form.Tree, kTyped)->child(0));
  EXPECT_TRUE(form.OkBtn->isEnabled());
  form.Tree->setCurrentItem(root(form.Tree, kTyped));
  EXPECT_EQ(form.UrlEdt->text(), "");
  EXPECT_FALSE(form.OkBtn->isEnabled());
}

TEST_F(UrlPickerTest, CancelDuringTypedAddressesKeepsWhatWasRead) {
  src->windows = {"http://www.one.example/"};
  src->typed = {"http://t1.example/", "http://t2.example/", "http://t3.example/", "http://t4.example/"};
  src->folders = {PickerFolder{"Never", {}, {{"x", "http://x.example/"}}}};
  TUrlSelectForm form(nullptr, src);
  src->duringTyped = [&](int n) {
    // The click is queued rather than made at once, so it arrives while the form handles events
    // for a later address, as a real click would.
    if (n == 2) QTimer::singleShot(0, form.WorkCancelBtn, &QPushButton::click);
  };
  form.show();
  while (!form.loaded()) QApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_TRUE(form.cancelled());
  EXPECT_EQ(captions(root(form.Tree, kWindows)), QStringList({"http://www.one.example/"}));
  const QStringList typed = captions(root(form.Tree, kTyped));
  // The third address may or may not be in the tree, depending on when the queued click is
  // handled; the fourth must not be.
  ASSERT_GE(typed.size(), 2);
  EXPECT_LT(typed.size(), 4);
  EXPECT_EQ(typed.mid(0, 2), QStringList({"http://t1.example/", "http://t2.example/"}));
  // The favorites step was never entered, so even its root is missing.
  EXPECT_EQ(root(form.Tree, kFavorites), nullptr);
  EXPECT_TRUE(form.isVisible());  // usable with what was loaded
  EXPECT_TRUE(form.Tree->isEnabled());
}

TEST_F(UrlPickerTest, ClosingDuringLoadingWaitsForTheLoadingToReturn) {
  // Fifty addresses leave plenty unread when the close requests come after the third, so an early
  // stop is clearly visible.
  for (int i = 0; i < 50; ++i) src->typed << QString("http://t%1.example/").arg(i);
  bool escaped = false, closed = false;
  src->duringTyped = [&](int n) {
    if (n == 3) {
      // The editor creates the picker itself, so the test has no pointer to it and looks among the
      // top-level windows.
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<TUrlSelectForm*>(w)) {
          UiTest::pressKey(f, Qt::Key_Escape);
          escaped = !f->isHidden();
          QCloseEvent close;
          QApplication::sendEvent(f, &close);
          // An event starts out accepted, so finding it not accepted shows that closeEvent()
          // refused it.
          closed = !close.isAccepted();
        }
    }
  };
  mv::dlg::setUrlPickerSources(src);
  UrlListEditor editor;
  editor.UrlEdt->setText("http://kept.example/");
  editor.BrowseAct->trigger();  // runs the picker modally; the form is freed after
  EXPECT_TRUE(escaped);  // Escape did not close it during the loading
  EXPECT_TRUE(closed);   // neither did the close box
  // The cancel flag is set after the third address, so the sink refuses the fourth and the count
  // ends at 4.
  EXPECT_LT(src->typedHanded, 50);
  // A picker that was closed rather than accepted must leave the editor's text alone.
  EXPECT_EQ(editor.UrlEdt->text(), "http://kept.example/");
}

TEST_F(UrlPickerTest, OkCopiesTheLinkIntoTheEditor) {
  src->typed = {"http://www.picked.example/a"};
  // Bound for the whole program, because the editor opens the picker without being given any
  // sources.
  mv::dlg::setUrlPickerSources(src);
  UrlListEditor editor;
  whenShown<TUrlSelectForm>([](TUrlSelectForm* form) {
    // Finds the root by its caption, so it does not depend on where sorting has put it. Selecting
    // the link must enable Ok, since click() does nothing on a disabled button.
    auto pick = [form] {
      for (int i = 0; i < form->Tree->topLevelItemCount(); ++i)
        if (form->Tree->topLevelItem(i)->text(0) == kTyped)
          form->Tree->setCurrentItem(form->Tree->topLevelItem(i)->child(0));
      form->OkBtn->click();
    };
    // The form may be seen before or after its loading. In the first case the pick waits for
    // loadingDone, and the queued connection lets load() return before Ok ends the dialog.
    if (form->loaded())
      pick();
    else
      QObject::connect(form, &TUrlSelectForm::loadingDone, form, pick, Qt::QueuedConnection);
  });
  editor.browse();
  EXPECT_EQ(editor.UrlEdt->text(), "http://www.picked.example/a");
}

}  // namespace
