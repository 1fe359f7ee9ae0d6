/*
 * Drives the image filter dialogs as a user would, by clicks, key presses and track moves, and
 * checks what reaches the filters, the options and the saved configuration. A modal run needs its
 * callback registered through whenShown before the call that opens the dialog, since that call
 * returns only once the callback has closed it. Other tests build the form on the stack and finish
 * it with done(mrOk), which takes the same storing path. Message boxes don't block: the fixture
 * takes its replies from answers and records the questions in messages. To tell whether a filter
 * changed, the tests compare its ini text before and after.
 */
#include "dialogs/image_filter_forms.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTextDocument>
#include <string>
#include <vector>

#include "dialogs/dialogs_test_support.h"
#include "foundation/mem_ini.h"
#include "foundation/system_helpers.h"
#include "foundation/ui/thumb_rect.h"
#include "options/options.h"

namespace {

using namespace mv;
using mv::test::DialogTest;
using mv::test::OptionsDialogTest;

// Turns a whole filter into one string, so that a single comparison covers the saved fields. The
// section name is the same for each call, so two results differ only where the filters do.
std::string iniText(const TImageFilter& f) {
  MemIni ini;
  f.SaveToIni(ini, "F");
  return ini.toBytes();
}

// Every field away from its default; the dates carry a time of day.
TImageFilter sampleFilter() {
  // The numbers lie inside the ranges of the spin boxes (0 to 10000 for sizes, 0 to 2046 for the
  // larger width, 0 to 100 for the others), some of them right at the limit. A value outside would
  // be clamped by the form and break the exact round trip tests.
  TImageFilter f;
  f.Name = u"Big photos";
  f.FileSizeSmaller = true;
  f.FileSizeSmallerValue = 9000;
  f.FileSizeLarger = false;
  f.FileSizeLargerValue = 12;
  f.FileWidthSmaller = true;
  f.FileWidthSmallerValue = 99;
  f.FileWidthLarger = true;
  f.FileWidthLargerValue = 2046;
  f.FileHeightSmaller = false;
  f.FileHeightSmallerValue = 7;
  f.FileHeightLarger = true;
  f.FileHeightLargerValue = 100;
  f.ImageNewer = true;
  // Dates count in days, so one second is 1/86400 and the added term is 123 ms. No date edit can
  // show that part, which makes a needless rewrite of the date visible.
  f.ImageNewerDate = EncodeDateTime(2021, 3, 5, 13, 45, 10) + 0.123 / 86400;  // with milliseconds
  f.ImageOlder = false;
  f.ImageOlderDate = EncodeDateTime(2024, 12, 31, 23, 59, 59);
  f.AllImagesTypes = false;
  // The pattern sets each even bit from 0 to 20 and leaves the odd ones clear, so neighbouring
  // lines of the type list differ and a shift by one bit would show.
  f.ImageTypes = 0x155555 & TImageFilter::kAllKinds;
  return f;
}

// Each character as a key press on the spin's edit.
void typeInto(QWidget* w, const QString& text) {
  // The events carry key code 0 and only the text, so each character passes the spin box's
  // validation by itself. setValue would clamp a number that is too large, whereas typing refuses
  // the single character that makes it so.
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
  }
}

// A QSpinBox keeps its text in an inner QLineEdit. With everything selected there, the first
// accepted character replaces the old number instead of being appended to it.
void selectAllOf(QSpinBox* spin) { spin->findChild<QLineEdit*>()->selectAll(); }

// Gives the text a reader would see. Markup that takes effect disappears from it, while escaped
// characters come back as themselves.
QString rendered(const QString& html) {
  QTextDocument doc;
  doc.setHtml(html);
  return doc.toPlainText();
}

// --- TImageFilterForm ---

using ImageFilterFormTest = DialogTest;

TEST_F(ImageFilterFormTest, ShowsTheFilterAndTheRules) {
  TImageFilter f = sampleFilter();
  TImageFilterForm form(f);
  EXPECT_EQ(form.windowTitle(), "Mirravane");
  EXPECT_EQ(form.NameEdt->text(), "Big photos");
  EXPECT_TRUE(form.FileSizeSmaller.Chk->isChecked());
  EXPECT_TRUE(form.FileSizeSmaller.Spin->isEnabled());
  EXPECT_FALSE(form.FileSizeLarger.Chk->isChecked());
  EXPECT_FALSE(form.FileSizeLarger.Spin->isEnabled());
  EXPECT_EQ(form.FileSizeLarger.Spin->value(), 12);  // shown, though switched off
  EXPECT_EQ(form.NewerDate->date(), QDate(2021, 3, 5));
  EXPECT_TRUE(form.NewerDate->isEnabled());
  EXPECT_FALSE(form.OlderDate->isEnabled());
  EXPECT_TRUE(form.SelectedTypesRadio->isChecked());
  EXPECT_TRUE(form.SupportedTypesList->isEnabled());
  ASSERT_EQ(form.SupportedTypesList->count(), 21);
  EXPECT_EQ(form.SupportedTypesList->item(0)->text(), "Tiff images (*.tif, *tiff)");
  EXPECT_EQ(form.SupportedTypesList->item(20)->text(), "JPEG/JIFF Image (*.jpg, *.jpeg)");
  // Row i stands for bit i of ImageTypes, and the sample filter has just the even bits set, so
  // rows 0, 2, up to 20 must be ticked.
  for (int i = 0; i < 21; ++i)
    EXPECT_EQ(form.SupportedTypesList->item(i)->checkState() == Qt::Checked, i % 2 == 0) << i;

  // From here on the enabling rules are checked live: a check box switches its own edit, and the
  // type radios switch the list together with both of its buttons.
  form.FileSizeLarger.Chk->click();
  EXPECT_TRUE(form.FileSizeLarger.Spin->isEnabled());
  form.OlderChk->click();
  EXPECT_TRUE(form.OlderDate->isEnabled());
  form.AllTypesRadio->click();
  EXPECT_FALSE(form.SupportedTypesList->isEnabled());
  EXPECT_FALSE(form.CheckAllBtn->isEnabled());
  EXPECT_FALSE(form.UncheckAllBtn->isEnabled());
  // The list buttons were disabled by the other radio, and click() does nothing on a disabled
  // button, so this choice has to come back before they are tried.
  form.SelectedTypesRadio->click();
  form.CheckAllBtn->click();
  for (int i = 0; i < 21; ++i) EXPECT_EQ(form.SupportedTypesList->item(i)->checkState(), Qt::Checked);
  form.UncheckAllBtn->click();
  for (int i = 0; i < 21; ++i) EXPECT_EQ(form.SupportedTypesList->item(i)->checkState(), Qt::Unchecked);
}

TEST_F(ImageFilterFormTest, ANewFilterStartsWithItsValueEditsOff) {
  // A default filter has no name. That doesn't matter here, because the name is checked only on OK
  // and this form is never closed that way.
  TImageFilter f;
  TImageFilterForm form(f);
  for (const auto* b : {&form.FileSizeSmaller, &form.FileSizeLarger, &form.FileWidthSmaller,
                        &form.FileWidthLarger, &form.FileHeightSmaller, &form.FileHeightLarger}) {
    EXPECT_FALSE(b->Spin->isEnabled());
    EXPECT_EQ(b->Spin->text(), "0");
  }
  EXPECT_TRUE(form.AllTypesRadio->isChecked());
  EXPECT_FALSE(form.SupportedTypesList->isEnabled());
  EXPECT_EQ(form.SupportedTypesList->item(17)->checkState(), Qt::Unchecked);  // cursors
}

TEST_F(ImageFilterFormTest, UnchangedFilterRoundTripsExactly) {
  // The second pass uses a name of three blanks, which must be accepted and stored without
  // trimming.
  for (bool blanksName : {false, true}) {
    SCOPED_TRACE(blanksName);
    TImageFilter f = sampleFilter();
    if (blanksName) f.Name = u"   ";  // only an empty name is refused
    // The form edits f itself through a reference, so the comparison needs a separate copy taken
    // beforehand.
    const TImageFilter before = f;
    whenShown<TImageFilterForm>([](TImageFilterForm* d) { d->OkBtn->click(); });
    EXPECT_TRUE(executeImageFilterForm(f));
    EXPECT_EQ(iniText(f), iniText(before));
    EXPECT_EQ(f.Name, before.Name);
    // The ini text alone isn't relied on for the dates. A date left alone in the form must keep
    // its stored value, including the 123 ms that the edit doesn't show.
    EXPECT_EQ(f.ImageNewerDate, before.ImageNewerDate);  // to the millisecond
    EXPECT_EQ(f.ImageOlderDate, before.ImageOlderDate);
    EXPECT_EQ(f.ImageTypes, before.ImageTypes);
  }
}

TEST_F(ImageFilterFormTest, ValuesOutsideTheRangesComeBackClamped) {
  // Pairs a filter's stored number with the form's controls for it through member pointers, so one
  // loop can test all six bounds, each with its own upper limit.
  struct Case {
    const char* name;
    int32_t TImageFilter::*value;
    TImageFilterForm::Bound TImageFilterForm::*bound;
    int high;
  };
  const Case cases[] = {
      {"FileSizeSmaller", &TImageFilter::FileSizeSmallerValue, &TImageFilterForm::FileSizeSmaller, 10000},
      {"FileSizeLarger", &TImageFilter::FileSizeLargerValue, &TImageFilterForm::FileSizeLarger, 10000},
      {"FileWidthSmaller", &TImageFilter::FileWidthSmallerValue, &TImageFilterForm::FileWidthSmaller, 100},
      {"FileWidthLarger", &TImageFilter::FileWidthLargerValue, &TImageFilterForm::FileWidthLarger, 2046},
      {"FileHeightSmaller", &TImageFilter::FileHeightSmallerValue, &TImageFilterForm::FileHeightSmaller, 100},
      {"FileHeightLarger", &TImageFilter::FileHeightLargerValue, &TImageFilterForm::FileHeightLarger, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides of the range are tried: 300000 must come back as the upper limit of the bound,
    // and -5 as 0. The bounds are switched off in this filter, so the number is written back
    // whatever its check box says.
    for (const auto& [stored, expected] : std::vector<std::pair<int32_t, int32_t>>{{300000, c.high}, {-5, 0}}) {
      TImageFilter f;
      // Without a name done(mrOk) would be refused, nothing would be stored, and the value would
      // stay at 300000 or -5.
      f.Name = u"x";
      f.*c.value = stored;
      TImageFilterForm form(f);
      EXPECT_EQ((form.*c.bound).Spin->minimum(), 0);
      EXPECT_EQ((form.*c.bound).Spin->maximum(), c.high);
      form.done(mrOk);
      EXPECT_EQ(f.*c.value, expected);
    }
  }
  TImageFilter f;
  // 300 would fit the range of the larger width (up to 2046) but not that of the smaller width, so
  // it must end at 100.
  f.FileWidthSmallerValue = 300;
  f.Name = u"x";
  TImageFilterForm form(f);
  form.done(mrOk);
  EXPECT_EQ(f.FileWidthSmallerValue, 100);
}

TEST_F(ImageFilterFormTest, TypedValuesOutsideTheRangeAreRefused) {
  TImageFilter f;
  f.Name = u"x";
  // The bound has to be on, because a disabled spin box ignores key presses and the typed text
  // would be lost.
  f.FileWidthLarger = true;
  TImageFilterForm form(f);
  QSpinBox* spin = form.FileWidthLarger.Spin;
  selectAllOf(spin);
  // 9, 99 and 999 are accepted in turn; the fourth key would make 9999, so it is dropped and 999
  // stays.
  typeInto(spin, "9999");  // the last 9 would pass 2046
  EXPECT_EQ(spin->value(), 999);
  selectAllOf(spin);
  typeInto(spin, "2046");
  EXPECT_EQ(spin->value(), 2046);
  selectAllOf(spin);
  // The minimum is 0, so the minus sign is refused just like the letters. As no character is
  // accepted, the selected 2046 isn't replaced.
  typeInto(spin, "-ab");
  EXPECT_EQ(spin->value(), 2046);
  selectAllOf(spin);
  typeInto(spin, "1500");
  EXPECT_EQ(spin->value(), 1500);
  QSpinBox* size = form.FileSizeSmaller.Spin;
  form.FileSizeSmaller.Chk->click();
  selectAllOf(size);
  // The value grows through 1, 10, 100 and 1000. The last key would make 10001, one above the
  // limit of 10000, and is dropped.
  typeInto(size, "10001");
  EXPECT_EQ(size->value(), 1000);
  form.done(mrOk);
  EXPECT_EQ(f.FileWidthLargerValue, 1500);
  EXPECT_EQ(f.FileSizeSmallerValue, 1000);
  EXPECT_TRUE(f.FileSizeSmaller);
}

TEST_F(ImageFilterFormTest, OkWritesEveryControl) {
  TImageFilter f;
  TImageFilterForm form(f);
  form.NameEdt->setText("Wide");
  form.FileWidthLarger.Chk->click();
  form.FileWidthLarger.Spin->setValue(2046);
  form.FileSizeSmaller.Chk->click();
  form.FileSizeSmaller.Spin->setValue(10000);
  form.OlderChk->click();
  // 29 February exists in 2020, a leap year; QDateEdit would not take an invalid date.
  form.OlderDate->setDate(QDate(2020, 2, 29));
  form.SelectedTypesRadio->click();
  form.UncheckAllBtn->click();
  form.SupportedTypesList->item(20)->setCheckState(Qt::Checked);
  form.done(mrOk);
  EXPECT_EQ(f.Name, u"Wide");
  EXPECT_TRUE(f.FileWidthLarger);
  EXPECT_EQ(f.FileWidthLargerValue, 2046);
  EXPECT_TRUE(f.FileSizeSmaller);
  EXPECT_EQ(f.FileSizeSmallerValue, 10000);
  EXPECT_TRUE(f.ImageOlder);
  // A changed date is joined with the time of day stored before, which for a new filter is
  // midnight.
  EXPECT_EQ(f.ImageOlderDate, EncodeDateTime(2020, 2, 29, 0, 0, 0));
  EXPECT_FALSE(f.AllImagesTypes);
  // The only ticked row is 20, so the mask must be exactly bit 20 with nothing left over from the
  // other rows.
  EXPECT_EQ(f.ImageTypes, 1u << 20);
}

TEST_F(ImageFilterFormTest, AChangedDateKeepsTheStoredTimeOfDay) {
  TImageFilter f = sampleFilter();
  TImageFilterForm form(f);
  form.NewerDate->setDate(QDate(1999, 7, 1));
  form.done(mrOk);
  // Only the day is replaced. The time 13:45:10 comes from the old value, but its 123 ms are gone,
  // unlike for a date that wasn't touched.
  EXPECT_EQ(f.ImageNewerDate, EncodeDateTime(1999, 7, 1, 13, 45, 10));
}

TEST_F(ImageFilterFormTest, TypeTicksAreStoredUnderAllSupportedImages) {
  TImageFilter f = sampleFilter();
  TImageFilterForm form(f);
  // The ticks have to be set while "selected types" is still chosen, since the next radio disables
  // this button. The test then shows that OK stores the mask even when all types are accepted, so
  // the choice survives a later switch back.
  form.CheckAllBtn->click();
  form.SupportedTypesList->item(3)->setCheckState(Qt::Unchecked);
  form.AllTypesRadio->click();
  form.done(mrOk);
  EXPECT_TRUE(f.AllImagesTypes);
  EXPECT_EQ(f.ImageTypes, TImageFilter::kAllKinds & ~(1u << 3));
}

TEST_F(ImageFilterFormTest, EmptyNameIsRefusedWithTheBalloon) {
  TImageFilter f = sampleFilter();
  const std::string before = iniText(f);
  // Set inside the callback and checked after the dialog has closed, because a refused OK can only
  // be observed while the modal run is still going on.
  bool stayedOpen = false;
  whenShown<TImageFilterForm>([&](TImageFilterForm* d) {
    d->NameEdt->clear();
    // Changed before the refusal and checked at the end: refusing OK must keep what the user has
    // entered, so that the later OK stores it.
    d->FileSizeLarger.Chk->click();
    d->OkBtn->click();
    stayedOpen = d->isVisible();
    QWidget* balloon = dlg::missingFieldBalloon();
    EXPECT_NE(balloon, nullptr);
    if (balloon) {
      EXPECT_EQ(balloon->findChild<QLabel*>("Header")->text(), "Missing field");
      EXPECT_EQ(balloon->findChild<QLabel*>("Text")->text(), "Please enter the image filter name !");
    }
    d->OkBtn->click();  // a second refusal replaces the first balloon
    // If either refusal had closed the dialog, the callback could not go on to enter a name and
    // finish the run with OK.
    EXPECT_TRUE(d->isVisible());
    d->NameEdt->setText("Named");
    d->OkBtn->click();
  });
  EXPECT_TRUE(executeImageFilterForm(f));
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(f.Name, u"Named");
  EXPECT_TRUE(f.FileSizeLarger);
  EXPECT_NE(iniText(f), before);
}

// The edits touch a text, a check box, a date, the ticks and the radios, so a control that wrote
// straight into the filter instead of waiting for OK would show up in the ini text.
TEST_F(ImageFilterFormTest, CancelAndEscapeLeaveTheFilterUntouched) {
  for (bool escape : {false, true}) {
    SCOPED_TRACE(escape);
    TImageFilter f = sampleFilter();
    const std::string before = iniText(f);
    whenShown<TImageFilterForm>([escape](TImageFilterForm* d) {
      d->NameEdt->setText("Other");
      d->FileSizeLarger.Chk->click();
      d->NewerDate->setDate(QDate(2000, 1, 1));
      d->UncheckAllBtn->click();
      d->AllTypesRadio->click();
      // QDialog answers the Escape key with reject(), so calling it directly stands for that key.
      // Both ways must end as a cancel.
      if (escape)
        d->reject();
      else
        d->CancelBtn->click();
    });
    EXPECT_FALSE(executeImageFilterForm(f));
    EXPECT_EQ(iniText(f), before);
    EXPECT_EQ(f.Name, u"Big photos");
  }
}

// --- ImageFilterListEditor ---

class ImageFilterListTest : public DialogTest {
protected:
  // The editor works directly on the fixture's filters, so a test can compare the model through
  // names() with the visible lines through lines(). The two must agree after each edit.
  void SetUp() override {
    DialogTest::SetUp();
    for (const char16_t* name : {u"a", u"b", u"c"}) filters.Add()->Name = name;
    editor = std::make_unique<ImageFilterListEditor>();
    editor->setFilters(&filters);
  }
  void TearDown() override {
    // The widget goes first, while the base fixture is still set up and the filter list it points
    // to still exists.
    editor.reset();
    DialogTest::TearDown();
  }
  std::vector<std::u16string> names() const {
    std::vector<std::u16string> out;
    for (int i = 0; i < filters.Count(); ++i) out.push_back(filters.GetItem(i)->Name);
    return out;
  }
  QStringList lines() const {
    QStringList out;
    for (int i = 0; i < editor->ImageFiltersList->count(); ++i) out << editor->ImageFiltersList->item(i)->text();
    return out;
  }
  int selected() const {
    // Asks for the selection and not the current row, because a list can have a current line with
    // nothing selected. The result is -1 when no line is selected.
    const auto items = editor->ImageFiltersList->selectedItems();
    return items.isEmpty() ? -1 : editor->ImageFiltersList->row(items.first());
  }
  // Change, Remove, Move up, Move down.
  std::vector<bool> buttons() const {
    return {editor->ChangeBtn->isEnabled(), editor->RemoveBtn->isEnabled(), editor->MoveUpBtn->isEnabled(),
            editor->MoveDownBtn->isEnabled()};
  }
  // setCurrentRow selects the line but doesn't refresh the editor, which waits for the user's
  // pick. Qt sends itemClicked only for a real mouse click, so the signal is emitted here by hand.
  void click(int row) {
    editor->ImageFiltersList->setCurrentRow(row);
    emit editor->ImageFiltersList->itemClicked(editor->ImageFiltersList->item(row));
  }

  TViewerImageFilters filters;
  std::unique_ptr<ImageFilterListEditor> editor;
};

TEST_F(ImageFilterListTest, AClickSetsTheButtonsAndTheSummary) {
  EXPECT_EQ(lines(), QStringList({"a", "b", "c"}));
  EXPECT_EQ(selected(), -1);
  EXPECT_EQ(buttons(), (std::vector<bool>{false, false, false, false}));
  EXPECT_EQ(editor->MoveUpBtn->text(), "Move up");
  EXPECT_EQ(editor->MoveDownBtn->text(), "Move down");
  // One entry per row, in the order of buttons(): the first row can't move up, the last can't move
  // down, and the middle one can do both.
  const std::vector<std::vector<bool>> expected = {
      {true, true, false, true}, {true, true, true, true}, {true, true, true, false}};
  for (int row : {0, 1, 2}) {
    SCOPED_TRACE(row);
    click(row);
    EXPECT_EQ(buttons(), expected[row]);
    EXPECT_EQ(editor->QuickInfoLbl->text(), ImageFilterListEditor::QuickInfo(*filters.GetItem(row)));
  }
  EXPECT_TRUE(rendered(editor->QuickInfoLbl->text()).startsWith("Name: c"));
}

TEST_F(ImageFilterListTest, MovesSwapInTheCopyAndStopAtBothEnds) {
  // The filter "a" is followed through the whole test: from row 0 to 1 to 2 and back up to 0. The
  // selection has to travel with it, or the second press would move a different filter.
  click(0);
  editor->MoveDownBtn->click();
  EXPECT_EQ(names(), (std::vector<std::u16string>{u"b", u"a", u"c"}));
  EXPECT_EQ(lines(), QStringList({"b", "a", "c"}));
  EXPECT_EQ(selected(), 1);
  EXPECT_EQ(buttons(), (std::vector<bool>{true, true, true, true}));
  editor->MoveDownBtn->click();
  EXPECT_EQ(selected(), 2);
  EXPECT_EQ(buttons(), (std::vector<bool>{true, true, true, false}));
  // Calls the method itself because the button is disabled on the last line and a click on it
  // would do nothing. The method must stop at the end by its own check.
  editor->MoveDown();  // past the end: nothing
  EXPECT_EQ(names(), (std::vector<std::u16string>{u"b", u"c", u"a"}));
  EXPECT_EQ(selected(), 2);
  editor->MoveUp();
  editor->MoveUp();
  EXPECT_EQ(names(), (std::vector<std::u16string>{u"a", u"b", u"c"}));
  EXPECT_EQ(selected(), 0);
  EXPECT_EQ(buttons(), (std::vector<bool>{true, true, false, true}));
  editor->MoveUp();  // past the top: nothing
  EXPECT_EQ(lines(), QStringList({"a", "b", "c"}));

  // With no line selected both moves must leave the order alone, whatever state the buttons are
  // in.
  editor->ImageFiltersList->clearSelection();
  editor->MoveDown();
  editor->MoveUp();
  EXPECT_EQ(names(), (std::vector<std::u16string>{u"a", u"b", u"c"}));
}

TEST_F(ImageFilterListTest, RemoveAsksThenLeavesNothingSelectedAndTheButtonsStale) {
  click(1);
  // Supplies a reply for the first question only. The second one finds no reply left and counts as
  // OK.
  answers = {mrCancel};
  editor->RemoveBtn->click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Are you sure you want to delete selected image filter ?");
  EXPECT_EQ(messages[0].comment, "Delete");
  EXPECT_EQ(messages[0].type, mtConfirmation);
  EXPECT_EQ(messages[0].buttons, mbOk | mbCancel);
  EXPECT_EQ(filters.Count(), 3);

  editor->RemoveBtn->click();  // answered OK
  EXPECT_EQ(names(), (std::vector<std::u16string>{u"a", u"c"}));
  EXPECT_EQ(lines(), QStringList({"a", "c"}));
  EXPECT_EQ(selected(), -1);
  // These are still the states of the middle line of three, picked before the removal, since
  // removing a line doesn't refresh them.
  EXPECT_EQ(buttons(), (std::vector<bool>{true, true, true, true}));

  editor->Remove();  // nothing selected: no question, nothing removed
  editor->Change();
  // Remove and Change can be reached with nothing selected because their buttons stay enabled, so
  // both check the selection themselves. The count stays at the two questions asked earlier.
  EXPECT_EQ(messages.size(), 2u);
  EXPECT_EQ(filters.Count(), 2);
}

TEST_F(ImageFilterListTest, AddAppendsAndSelectsWithoutRefreshing) {
  TViewerImageFilters empty;
  // Hands the editor another list in the middle of its life: the old lines must vanish, and later
  // edits must go to the new list only.
  editor->setFilters(&empty);
  EXPECT_EQ(lines(), QStringList());
  whenShown<TImageFilterForm>([](TImageFilterForm* d) {
    EXPECT_EQ(d->NameEdt->text(), "");
    d->NameEdt->setText("New one");
    d->OkBtn->click();
  });
  editor->AddBtn->click();
  ASSERT_EQ(empty.Count(), 1);
  EXPECT_EQ(empty.GetItem(0)->Name, u"New one");
  EXPECT_TRUE(empty.GetItem(0)->AllImagesTypes);
  EXPECT_EQ(lines(), QStringList({"New one"}));
  EXPECT_EQ(selected(), 0);
  // The new line is selected, yet the buttons remain off as they were for the empty list. Only the
  // click that follows brings them up to date.
  EXPECT_EQ(buttons(), (std::vector<bool>{false, false, false, false}));
  click(0);
  EXPECT_EQ(buttons(), (std::vector<bool>{true, true, false, false}));

  whenShown<TImageFilterForm>([](TImageFilterForm* d) {
    d->NameEdt->setText("Dropped");
    d->CancelBtn->click();
  });
  // A cancelled form must leave neither an unnamed entry in the list nor a line on the screen.
  editor->Add();
  EXPECT_EQ(empty.Count(), 1);
  EXPECT_EQ(lines(), QStringList({"New one"}));

  whenShown<TImageFilterForm>([](TImageFilterForm* d) {
    d->NameEdt->setText("Second");
    d->OkBtn->click();
  });
  editor->Add();
  // The selection moves on to the new row 1 while the buttons keep what the click on the then
  // single line gave them, with both moves off.
  EXPECT_EQ(selected(), 1);
  // Still the state of the first line: moving the last line down is offered.
  EXPECT_EQ(buttons(), (std::vector<bool>{true, true, false, false}));
  // Row 1 is now the last of two, so this must change nothing.
  editor->MoveDown();
  EXPECT_EQ(lines(), QStringList({"New one", "Second"}));
}

TEST_F(ImageFilterListTest, ChangeEditsTheCopyInPlace) {
  click(1);
  // Kept to prove that Change edits the existing object. Replacing it with a new one would leave
  // other holders of the pointer behind.
  TImageFilter* b = filters.GetItem(1);
  whenShown<TImageFilterForm>([](TImageFilterForm* d) {
    EXPECT_EQ(d->NameEdt->text(), "b");
    d->NameEdt->setText("bee");
    d->FileSizeLarger.Chk->click();
    d->OkBtn->click();
  });
  editor->ChangeBtn->click();
  EXPECT_EQ(filters.GetItem(1), b);
  EXPECT_EQ(b->Name, u"bee");
  EXPECT_TRUE(b->FileSizeLarger);
  EXPECT_EQ(lines(), QStringList({"a", "bee", "c"}));
  // After a change, unlike after adding, the editor refreshes itself, so the new name appears in
  // the summary without another click.
  EXPECT_TRUE(rendered(editor->QuickInfoLbl->text()).startsWith("Name: bee"));

  const std::string before = iniText(*b);
  whenShown<TImageFilterForm>([](TImageFilterForm* d) {
    d->NameEdt->setText("ignored");
    d->CancelBtn->click();
  });
  // A double click on a line takes the same way as the Change button, and cancelling that form
  // must leave both the filter and the line as they were.
  emit editor->ImageFiltersList->itemDoubleClicked(editor->ImageFiltersList->item(1));
  EXPECT_EQ(iniText(*b), before);
  EXPECT_EQ(lines(), QStringList({"a", "bee", "c"}));
}

TEST_F(ImageFilterListTest, QuickInfoShowsTheNameAsWritten) {
  // The name holds a tag, quotes and an ampersand, each with a meaning in HTML. Put into the
  // summary unescaped, the tag would be taken for a picture and drop out of the visible text.
  filters.GetItem(2)->Name = u"<img src=\"x\">&";
  // The line texts were made in SetUp from the old names, so the list has to be filled again after
  // changing a name behind the editor's back.
  editor->setFilters(&filters);
  click(2);
  const QString html = editor->QuickInfoLbl->text();
  EXPECT_FALSE(html.contains("<img")) << html.toStdString();
  EXPECT_TRUE(rendered(html).startsWith("Name: <img src=\"x\">&")) << rendered(html).toStdString();
  // GetDescription leaves the name raw, so the escaping has to happen in QuickInfo. The prefix is
  // 23 characters long: 13 for the bold label and 10 for the start of the tag.
  EXPECT_EQ(filters.GetItem(2)->GetDescription().substr(0, 23), "<b>Name: </b><img src=\"");
  EXPECT_EQ(lines()[2], "<img src=\"x\">&");
}

// --- ThumbnailPreview ---

using ThumbnailPreviewTest = DialogTest;

TEST_F(ThumbnailPreviewTest, TracksAndTheirPreview) {
  ThumbnailPreview p;
  // One step of the size tracks is ten pixels, so thumbnails range from 20 to 150 wide and from 20
  // to 130 high. The border track counts single pixels.
  EXPECT_EQ(p.IT_WidthTrack->minimum(), 2);
  EXPECT_EQ(p.IT_WidthTrack->maximum(), 15);
  EXPECT_EQ(p.IT_HeightTrack->minimum(), 2);
  EXPECT_EQ(p.IT_HeightTrack->maximum(), 13);
  EXPECT_EQ(p.IT_HeightTrack->orientation(), Qt::Vertical);
  EXPECT_EQ(p.IT_BorderTrack->minimum(), 1);
  EXPECT_EQ(p.IT_BorderTrack->maximum(), 20);
  EXPECT_EQ(p.preview().size(), QSize(150, 20));  // the default positions
  p.IT_WidthTrack->setValue(7);
  p.IT_HeightTrack->setValue(5);
  EXPECT_EQ(p.preview().size(), QSize(70, 50));
  EXPECT_EQ(p.PreviewImage->pixmap().size(), QSize(70, 50));
  // The sample picture fills the middle; the frame is drawn round it.
  EXPECT_EQ(p.preview().pixel(0, 0), kThumbFrameColor.rgb());
  EXPECT_NE(p.preview().pixel(35, 25), kThumbWindowColor.rgb());
  const QImage before = p.preview();
  // Ticking the box alone leaves the picture as it was; the next move of a track draws it again.
  p.IT_StretchChk->click();  // not redrawn by the box
  EXPECT_EQ(p.preview(), before);
  p.IT_HeightTrack->setValue(4);
  EXPECT_NE(p.preview().pixel(35, 20), kThumbWindowColor.rgb());
  // The preview is 70 by 40 here. A border of 20 on both sides uses up the whole height (40 - 2 *
  // 20 = 0), so no picture is drawn and its centre keeps the window colour.
  p.IT_BorderTrack->setValue(20);  // no room left inside the border
  EXPECT_EQ(p.preview().pixel(35, 20), kThumbWindowColor.rgb());
}

TEST_F(ThumbnailPreviewTest, LoadAndStore) {
  ThumbnailPreview p;
  TViewerThumnails t;
  // Load divides by ten and drops the rest, then the track limits apply: 87 becomes position 8,
  // 400 would be 40 but stops at 13, and a border of 0 rises to 1.
  t.Width = 87;
  t.Height = 400;
  t.ThumbBorder = 0;
  t.StretchSmall = true;
  t.DisplayInfo = 5;
  p.load(t);
  EXPECT_EQ(p.IT_WidthTrack->value(), 8);
  EXPECT_EQ(p.IT_HeightTrack->value(), 13);
  EXPECT_EQ(p.IT_BorderTrack->value(), 1);
  EXPECT_EQ(p.preview().size(), QSize(80, 130));
  p.store(t);
  // Loading and storing without an edit can therefore change the settings: 87 comes back as 80 and
  // 400 as 130. Only sizes that are multiples of ten within the limits survive unchanged.
  EXPECT_EQ(t.Width, 80);
  EXPECT_EQ(t.Height, 130);
  EXPECT_EQ(t.ThumbBorder, 1);
  EXPECT_TRUE(t.StretchSmall);
  // No control shows DisplayInfo, so store must leave the caller's value in place.
  EXPECT_EQ(t.DisplayInfo, 5);
}

TEST_F(ThumbnailPreviewTest, WithoutThePictureTheFrameAloneIsDrawn) {
  // An empty module has no preview picture. The widget must still open and draw, with the frame
  // alone.
  ResourceModule none;
  ThumbnailPreview p(nullptr, &none);
  p.IT_HeightTrack->setValue(10);
  const QImage img = p.preview();
  ASSERT_EQ(img.size(), QSize(150, 100));
  EXPECT_EQ(img.pixel(0, 0), kThumbFrameColor.rgb());
  EXPECT_EQ(img.pixel(149, 99), kThumbFrameColor.rgb());
  // The frame is one pixel wide, so the inside runs from 1 to 148 across and from 1 to 98 down.
  for (int y = 1; y < 99; ++y)
    for (int x = 1; x < 149; ++x) ASSERT_EQ(img.pixel(x, y), kThumbWindowColor.rgb()) << x << "," << y;
  ResourceModule broken;
  // Here the resource exists but can't be decoded as a picture, which must be survived just like a
  // missing one.
  broken.add("GIF", "PREVTHUMB", "not a picture");
  ThumbnailPreview q(nullptr, &broken);
  EXPECT_EQ(q.preview().size(), QSize(150, 20));
}

// --- TImageFiltersSettingsForm ---

class ImageFiltersSettingsTest : public OptionsDialogTest {
protected:
  void SetUp() override {
    OptionsDialogTest::SetUp();
    TViewerImageFilters& f = options->ImageViewer->ImageFilters;
    // Starts from an empty list, so the rows in the tests are known: 0 is the sample filter and 1
    // is "Second".
    f.Clear();
    *f.Add() = sampleFilter();
    f.Add()->Name = u"Second";
    TViewerThumnails& t = options->ImageViewer->Thumbnails;
    // Both sizes are multiples of ten within the track limits, so passing through the tracks (12
    // and 9) gives back the same numbers.
    t.Width = 120;
    t.Height = 90;
    t.ThumbBorder = 4;
    t.StretchSmall = false;
    t.DisplayInfo = 3;
  }
  // The options as Save writes them.
  std::string saved() {
    // Writes the options first, so the bytes show their present state in memory. For the same
    // reason it can't be used to find out whether a dialog has saved them.
    options->Save();
    QFile f(QString::fromStdString(options->ConfigFileName()));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll().toStdString();
  }
};

TEST_F(ImageFiltersSettingsTest, ShowsTheOptions) {
  TImageFiltersSettingsForm form(*options);
  EXPECT_EQ(form.windowTitle(), "Mirravane");
  EXPECT_EQ(form.Header->title(), "Image viewer settings");
  EXPECT_EQ(form.Header->comment(), "Customize image filters and thumbnails");
  ASSERT_EQ(form.PageControl->count(), 2);
  EXPECT_EQ(form.PageControl->tabText(0), "Image filters");
  EXPECT_EQ(form.PageControl->tabText(1), "Thumbnails");
  EXPECT_EQ(form.InfoLbl->text(),
            "Please use this dialog if you want to customize filters you can use to filter images in the "
            "Mirravane images viewer");
  EXPECT_EQ(form.FilterEditor->ImageFiltersList->count(), 2);
  EXPECT_EQ(form.FilterEditor->ImageFiltersList->item(0)->text(), "Big photos");
  // The copy has to be deep. If only the list were new and its filters shared, an edit in place
  // would reach the options even after a cancel.
  EXPECT_NE(&form.WorkingFilters(), &options->ImageViewer->ImageFilters);
  EXPECT_NE(form.WorkingFilters().GetItem(0), options->ImageViewer->ImageFilters.GetItem(0));
  EXPECT_EQ(form.Thumbnails->IT_WidthTrack->value(), 12);
  EXPECT_EQ(form.Thumbnails->IT_HeightTrack->value(), 9);
  EXPECT_EQ(form.Thumbnails->IT_BorderTrack->value(), 4);
  EXPECT_EQ(form.Thumbnails->preview().size(), QSize(120, 90));
  EXPECT_EQ(form.OkBtn->text(), "&Ok");
  EXPECT_EQ(form.CancelBtn->text(), "&Cancel");

  // The pictures are written to the working directory to be looked at by eye. The test itself only
  // checks that the first file exists.
  form.resize(520, 480);
  form.show();
  form.grab().save("image_filters_settings.png");
  form.PageControl->setCurrentIndex(1);
  form.grab().save("image_filters_thumbnails.png");
  TImageFilter f = sampleFilter();
  TImageFilterForm filterForm(f);
  filterForm.show();
  filterForm.grab().save("image_filter_form.png");
  EXPECT_TRUE(QFile::exists("image_filters_settings.png"));
}

TEST_F(ImageFiltersSettingsTest, OpensWithoutThePreviewPicture) {
  ResourceModule none;
  TImageFiltersSettingsForm form(*options, nullptr, &none);
  whenShown<TImageFiltersSettingsForm>([](TImageFiltersSettingsForm* d) { d->OkBtn->click(); });
  EXPECT_EQ(form.exec(), mrOk);
  const QImage img = form.Thumbnails->preview();
  ASSERT_EQ(img.size(), QSize(120, 90));
  // The middle of a 120 by 90 thumbnail would be covered by the picture; the window colour there
  // shows that none was drawn.
  EXPECT_EQ(img.pixel(60, 45), kThumbWindowColor.rgb());
  EXPECT_EQ(options->ImageViewer->Thumbnails.Width, 120);
}

TEST_F(ImageFiltersSettingsTest, CancelLeavesTheOptionsUntouchedAfterEveryEdit) {
  saved();  // the first save of new options orders the sections once
  for (bool escape : {false, true}) {
    SCOPED_TRACE(escape);
    const std::string before = saved();
    // The address is remembered because cancelling must not even replace the filter with an equal
    // one.
    const TImageFilter* first = options->ImageViewer->ImageFilters.GetItem(0);
    TImageFiltersSettingsForm form(*options);
    form.show();
    ImageFilterListEditor* e = form.FilterEditor;
    e->ImageFiltersList->setCurrentRow(0);
    whenShown<TImageFilterForm>([](TImageFilterForm* d) {
      d->NameEdt->setText("Changed");
      d->FileSizeLarger.Chk->click();
      d->OkBtn->click();
    });
    // The three edits build on each other: row 0 is renamed, moves to row 1 with its selection,
    // and is then removed there. Only "Second" is left in the working copy.
    e->Change();
    e->MoveDown();
    e->Remove();  // answered OK
    form.Thumbnails->IT_WidthTrack->setValue(3);
    form.Thumbnails->IT_StretchChk->click();
    EXPECT_EQ(form.WorkingFilters().Count(), 1);
    if (escape)
      form.reject();
    else
      form.CancelBtn->click();
    EXPECT_EQ(options->ImageViewer->ImageFilters.GetItem(0), first);
    EXPECT_EQ(first->Name, u"Big photos");
    // Saves once more and compares the whole file, which also covers the thumbnail settings
    // changed above.
    EXPECT_EQ(saved(), before);
  }
}

TEST_F(ImageFiltersSettingsTest, OkWritesACopyAndTheThumbnailsThenSaves) {
  whenShown<TImageFiltersSettingsForm>([this](TImageFiltersSettingsForm* d) {
    ImageFilterListEditor* e = d->FilterEditor;
    e->ImageFiltersList->setCurrentRow(1);
    // Registered from inside the outer callback, because the filter form opens on top of the
    // settings window while that one is still running.
    whenShown<TImageFilterForm>([](TImageFilterForm* f) {
      f->NameEdt->setText("Renamed");
      f->OkBtn->click();
    });
    e->Change();
    d->Thumbnails->IT_WidthTrack->setValue(15);
    d->Thumbnails->IT_HeightTrack->setValue(2);
    d->Thumbnails->IT_BorderTrack->setValue(20);
    d->Thumbnails->IT_StretchChk->click();
    d->OkBtn->click();
  });
  EXPECT_TRUE(executeImageFiltersSettingsForm(*options));
  const TViewerImageFilters& f = options->ImageViewer->ImageFilters;
  ASSERT_EQ(f.Count(), 2);
  // The filter that wasn't edited must come through the copy and the writing back with the same
  // saved text.
  EXPECT_EQ(iniText(*f.GetItem(0)), iniText(sampleFilter()));
  EXPECT_EQ(f.GetItem(1)->Name, u"Renamed");
  const TViewerThumnails& t = options->ImageViewer->Thumbnails;
  EXPECT_EQ(t.Width, 150);
  EXPECT_EQ(t.Height, 20);
  EXPECT_EQ(t.ThumbBorder, 20);
  EXPECT_TRUE(t.StretchSmall);
  EXPECT_EQ(t.DisplayInfo, 3);
  EXPECT_TRUE(messages.empty());
  // Read straight from the disk, without saved(), which would write the options itself and hide a
  // missing save.
  QFile config(QString::fromStdString(options->ConfigFileName()));
  ASSERT_TRUE(config.open(QIODevice::ReadOnly));
  EXPECT_TRUE(config.readAll().contains("Name=Renamed"));

  whenShown<TImageFiltersSettingsForm>([](TImageFiltersSettingsForm* d) { d->CancelBtn->click(); });
  EXPECT_FALSE(executeImageFiltersSettingsForm(*options));
}

TEST_F(ImageFiltersSettingsTest, AFailedSaveIsShown) {
  // config.dat that cannot be read: the options refuse to write over it.
  const std::string folder = path("unreadable");
  // Makes config.dat a folder, so it can't be opened as a file.
  QDir().mkpath(QString::fromStdString(folder + "/config.dat"));
  OptionsEnvironment env;
  env.ConfigFolder = folder;
  env.Registry = registry.get();
  TOptions other(std::move(env));
  // The rest has meaning only if the options really failed to read their file, so the test stops
  // here otherwise.
  ASSERT_FALSE(other.ReadError().empty());
  whenShown<TImageFiltersSettingsForm>([](TImageFiltersSettingsForm* d) {
    d->Thumbnails->IT_WidthTrack->setValue(4);
    d->OkBtn->click();
  });
  // The result tells whether OK changed the options, not whether they reached the disk, so it is
  // true despite the error. The width of 40 from track position 4 stays in memory.
  EXPECT_TRUE(executeImageFiltersSettingsForm(other));
  EXPECT_EQ(other.ImageViewer->Thumbnails.Width, 40);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, mtError);
  // Searching backwards from position 0 can only match at the very start, so this tests the
  // beginning of the message and leaves the rest of it open.
  EXPECT_EQ(messages[0].text.rfind("The options could not be saved.", 0), 0u) << messages[0].text;
}

}  // namespace
