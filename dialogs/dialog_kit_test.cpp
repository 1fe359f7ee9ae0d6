// The kit: the balloon, numbered error lines, plain labels.

#include "dialogs/dialog_kit.h"

#include <QLabel>
#include <QLineEdit>

#include "dialogs/dialogs_test_support.h"

using mv::test::DialogTest;

namespace {

class DialogKitTest : public DialogTest {};

// Shows two balloons on one edit: the second must take the place of the first, and markup in its
// text must come back unchanged.
TEST_F(DialogKitTest, MissingFieldBalloonShowsAtTheEditOneAtATime) {
  QWidget window;
  auto* edit = new QLineEdit(&window);
  window.show();
  mv::dlg::showMissingField(edit, "Please enter a title");
  QWidget* first = mv::dlg::missingFieldBalloon();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->findChild<QLabel*>("Header")->text(), "Missing field");
  auto* text = first->findChild<QLabel*>("Text");
  EXPECT_EQ(text->text(), "Please enter a title");
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  mv::dlg::showMissingField(edit, "<b>second</b>");
  QWidget* second = mv::dlg::missingFieldBalloon();
  EXPECT_NE(second, first);
  EXPECT_EQ(second->findChild<QLabel*>("Text")->text(), "<b>second</b>");
  second->close();
  // close() only schedules the deletion, so the deferred delete is delivered by hand before the
  // pointer is checked for null.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(mv::dlg::missingFieldBalloon(), nullptr);
}

TEST_F(DialogKitTest, ErrorLinesAreNumberedFromOneWithTheirOwnLineEnds) {
  mv::dlg::ErrorLines none;
  // Without lines no dialog may appear, so the fixture has recorded no message.
  EXPECT_FALSE(none.show("Header"));
  EXPECT_TRUE(messages.empty());

  mv::dlg::ErrorLines lines;
  // The first line brings its own line end and the second takes the default; the expected text
  // below keeps both.
  lines.add(". First.", "\n\r");
  lines.add(". Second.");
  EXPECT_EQ(lines.count(), 2);
  // True because there were lines, not because of the answer given to the message.
  EXPECT_TRUE(lines.show("Please correct the following errors"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "1. First.\n\r2. Second.\r\n");
  EXPECT_EQ(messages[0].comment, "Please correct the following errors");
  EXPECT_EQ(messages[0].type, mv::mtError);
  EXPECT_EQ(messages[0].buttons, mv::mbOk);
}

// A label left at automatic detection could take this tag for rich text.
TEST_F(DialogKitTest, PlainLabelsNeverReadMarkup) {
  QLabel label;
  mv::dlg::setPlainText(&label, "<img src=x>");
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  EXPECT_EQ(label.text(), "<img src=x>");
}

}  // namespace
