// The start-URL editor typed into and clicked, the red rows, direct input.

#include "dialogs/url_list_editor.h"

#include <QAction>
#include <QImage>
#include <QShortcut>

#include "dialogs/dialogs_test_support.h"

using mv::test::DialogTest;

namespace {

// Drives the editor as a user would, through its widgets, so the cases below also cover the signal
// connections between edit, list and buttons.
class UrlEditorTest : public DialogTest {
protected:
  // Selecting the whole text first makes insert() replace it, so what a row click or an earlier
  // reset left in the edit does not mix with the new text.
  static void type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    edit->insert(text);
  }
  // Gives -1 when no row is selected, the same value EditorCase uses for none, so the result
  // compares directly with expectSelected.
  static int selectedRow(const TUrlsListBox* list) {
    const auto sel = list->selectedItems();
    return sel.isEmpty() ? -1 : list->row(sel.first());
  }
};

enum class Op { Add, Enter, Change, Remove };

// One run: rows are loaded, a row may be picked, typed replaces the edit's text, op is carried
// out, and the three expect fields describe the list, selection and edit afterwards.
struct EditorCase {
  const char* name;
  QStringList rows;
  int select;  // row clicked first, -1 none
  QString typed;
  Op op;
  QStringList expectRows;
  int expectSelected;
  QString expectEdit;
};

class UrlEditorCases : public UrlEditorTest, public ::testing::WithParamInterface<EditorCase> {};

TEST_P(UrlEditorCases, ActsAsTyped) {
  const EditorCase& c = GetParam();
  UrlListEditor editor;
  editor.show();
  editor.UrlList->setUrls(c.rows);
  // The guard is needed because item(-1) is null. setCurrentRow(-1) below is valid and leaves no
  // current row.
  if (c.select >= 0) editor.UrlList->item(c.select)->setSelected(true);
  editor.UrlList->setCurrentRow(c.select);
  if (c.select >= 0) {
    // Picking a row has to enable Change and copy the row into the edit. This is checked here
    // because type() overwrites that text next.
    EXPECT_TRUE(editor.ChangeBtn->isEnabled());
    EXPECT_EQ(editor.UrlEdt->text(), c.rows[c.select]);
  }
  type(editor.UrlEdt, c.typed);
  switch (c.op) {
    case Op::Add: editor.AddButton->click(); break;
    case Op::Enter: pressKey(&editor, Qt::Key_Return); break;
    case Op::Change: editor.ChangeBtn->click(); break;
    case Op::Remove: editor.RemoveButton->click(); break;
  }
  EXPECT_EQ(editor.UrlList->urls(), c.expectRows);
  EXPECT_EQ(selectedRow(editor.UrlList), c.expectSelected);
  EXPECT_EQ(editor.UrlEdt->text(), c.expectEdit);
  // Remove and Change follow the selection alone, so expectSelected also gives their expected
  // state: enabled for 0 and up, disabled for -1.
  EXPECT_EQ(editor.RemoveButton->isEnabled(), c.expectSelected >= 0);
  EXPECT_EQ(editor.ChangeBtn->isEnabled(), c.expectSelected >= 0);
}

const QString A = "http://www.example.com/a.html";
const QString B = "http://www.example.org/";

INSTANTIATE_TEST_SUITE_P(
    Table, UrlEditorCases,
    ::testing::Values(
        EditorCase{"AddWebAddress", {}, -1, A, Op::Add, {A}, 0, "http://"},
        EditorCase{"EnterAdds", {}, -1, A, Op::Enter, {A}, 0, "http://"},
        EditorCase{"SameAddressOtherCaseSelectsRow", {B, A}, -1, "HTTP://WWW.EXAMPLE.COM/a.html#top", Op::Add,
                   {B, A}, 1, "http://"},
        EditorCase{"FtpWithDottedHost", {}, -1, "ftp://ftp.example.org/pub/", Op::Add,
                   {"ftp://ftp.example.org/pub/"}, 0, "http://"},
        EditorCase{"HostWithoutDotIgnored", {}, -1, "http://localhost/", Op::Add, {}, -1, "http://localhost/"},
        EditorCase{"NoSchemeIgnored", {}, -1, "www.example.com", Op::Add, {}, -1, "www.example.com"},
        EditorCase{"DotFirstIgnored", {}, -1, "http://.example/", Op::Add, {}, -1, "http://.example/"},
        EditorCase{"DotLastIgnored", {}, -1, "http://example.", Op::Add, {}, -1, "http://example."},
        EditorCase{"MailIgnored", {}, -1, "mailto:a@example.com", Op::Add, {}, -1, "mailto:a@example.com"},
        EditorCase{"ChangeReplacesRow", {A}, 0, B, Op::Change, {B}, 0, B},
        EditorCase{"ChangeToOtherRowsUrlRemovesChanged", {A, B}, 1, A, Op::Change, {A}, 0, A},
        EditorCase{"ChangeToItselfKeepsRow", {A, B}, 0, A, Op::Change, {A, B}, 0, A},
        EditorCase{"ChangeRefusesBadText", {A}, 0, "http://nodot/", Op::Change, {A}, 0, "http://nodot/"},
        EditorCase{"RemoveClearsSelection", {A, B}, 0, A, Op::Remove, {B}, -1, "http://"}),
    [](const ::testing::TestParamInfo<EditorCase>& info) { return std::string(info.param.name); });

// An empty list counts as not valid, and one bad row beside a good one is enough to make the whole
// list invalid.
TEST_F(UrlEditorTest, AllValidNeedsRowsAndValidUrls) {
  TUrlsListBox list;
  EXPECT_FALSE(list.AllValid());
  list.setUrls({"http://www.example.com/"});
  EXPECT_TRUE(list.AllValid());
  list.addItem("not a url");
  EXPECT_FALSE(list.AllValid());
}

// Counts pixels close to a colour in the list's picture.
int pixelsNear(const QImage& img, QColor c) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor p = img.pixelColor(x, y);
      // Each channel must differ by less than 50, so edge pixels blended with the background can
      // still count. For pure red, (206, 49, 49) is counted and (205, 0, 0) is not.
      if (std::abs(p.red() - c.red()) < 50 && std::abs(p.green() - c.green()) < 50 &&
          std::abs(p.blue() - c.blue()) < 50)
        ++n;
    }
  return n;
}

// The lower bound of 10 leaves room for different fonts, whereas the other colour must be absent
// altogether.
TEST_F(UrlEditorTest, InvalidRowsArePaintedRedValidOnesBlue) {
  TUrlsListBox list;
  list.resize(300, 60);
  list.setUrls({"not a url at all"});
  QImage bad = list.grab().toImage();
  EXPECT_GT(pixelsNear(bad, QColor(255, 0, 0)), 10);
  EXPECT_EQ(pixelsNear(bad, QColor(0, 0, 255)), 0);
  // setUrls() replaces the earlier row, so the second picture holds the valid address alone.
  list.setUrls({"http://www.example.com/"});
  QImage good = list.grab().toImage();
  EXPECT_EQ(pixelsNear(good, QColor(255, 0, 0)), 0);
  EXPECT_GT(pixelsNear(good, QColor(0, 0, 255)), 10);
}

TEST_F(UrlEditorTest, DirectInputReplacesListWithTakenLines) {
  UrlListEditor editor;
  editor.show();
  editor.UrlList->setUrls({A});
  int changes = 0;
  // Set after setUrls(), so the counter covers what direct input does and not the preparation.
  editor.afterChange = [&] { ++changes; };
  QString shown;
  whenShown<TDirectInputForm>([&](TDirectInputForm* form) {
    shown = form->Memo->toPlainText();
    EXPECT_EQ(form->windowTitle(), "Url(s) input");
    // Six lines go in and two rows come out: the empty line, the blank line, the mail address and
    // the repeated address are dropped, and the padded address is trimmed.
    form->Memo->setPlainText("\n   \nmailto:someone@example.com\n  http://www.example.net/x.html  \n"
                             "http://example./\nhttp://www.example.net/x.html");
    form->OkAct->trigger();
  });
  emit editor.DirectInputKey->activated();
  EXPECT_EQ(shown, A);
  // the dot test of Add does not apply: a host ending with its dot is taken (and drawn red)
  ASSERT_EQ(editor.UrlList->count(), 2);
  EXPECT_EQ(editor.UrlList->item(0)->text(), "http://www.example.net/x.html");
  EXPECT_FALSE(mv::dlg::isValidStartUrl(editor.UrlList->item(1)->text()));
  EXPECT_FALSE(editor.UrlList->AllValid());
  EXPECT_EQ(changes, 1);
}

// The hook runs after a cancelled dialog too, so code attached to afterChange must not take a call
// as proof that the list changed.
TEST_F(UrlEditorTest, DirectInputCancelKeepsListAndStillRunsHook) {
  UrlListEditor editor;
  editor.UrlList->setUrls({A});
  int changes = 0;
  editor.afterChange = [&] { ++changes; };
  whenShown<TDirectInputForm>([](TDirectInputForm* form) {
    form->Memo->setPlainText("http://www.example.net/");
    form->CancelAct->trigger();
  });
  editor.directInput();
  EXPECT_EQ(editor.UrlList->urls(), QStringList({A}));
  EXPECT_EQ(changes, 1);
}

TEST_F(UrlEditorTest, F11IsGatedByThePageTest) {
  UrlListEditor editor;
  bool allowed = false;
  // Captures the flag by reference, so setting it to true further down opens the gate without
  // installing a new function.
  editor.directInputAllowed = [&] { return allowed; };
  bool opened = false;
  emit editor.DirectInputKey->activated();  // nothing opens: no dialog to answer
  // Registered after the first activation, so opened can become true through the second one alone.
  whenShown<TDirectInputForm>([&](TDirectInputForm* form) {
    opened = true;
    form->reject();
  });
  allowed = true;
  emit editor.DirectInputKey->activated();
  EXPECT_TRUE(opened);
}

}  // namespace
