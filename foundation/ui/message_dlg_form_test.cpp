/*
 * Tests the message dialog from three sides: the pixel arithmetic of messageDlgLayout by itself,
 * the form driven by clicks and keys, and ShowMessageDlg as callers use it, from the main thread
 * and from a worker. A modal run blocks the test, so an action is registered with whenShown first
 * and must leave the dialog closed, or exec() would not return. The fixture installs the presenter
 * before each test and removes it afterwards. A second fixture repeats one check on several
 * screens, to show that long texts fit the box and the box fits the screen.
 */
#include "foundation/ui/message_dlg_form.h"

#include <QFontMetrics>
#include <QScreen>
#include <QThread>
#include <atomic>
#include <optional>
#include <ostream>
#include <thread>

#include "foundation/ui/ui_test_support.h"

namespace {

using namespace mv;

class MessageDlgFormTest : public test::UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    installMessageDlg();
  }
  // A test's help handler captures locals of the test body, which are gone by now, so it must not
  // stay installed.
  void TearDown() override {
    setMessageDlgPresenter(nullptr);
    setHelpContextHandler(nullptr);
    UiTest::TearDown();
  }
  // Runs the form modally; act runs once it shows.
  int execWith(TMessageDlgForm& form, std::function<void(TMessageDlgForm*)> act) {
    whenShown<TMessageDlgForm>(std::move(act));
    return form.exec();
  }
};

TEST_F(MessageDlgFormTest, WorkerThreadGetsTheAnswerOfTheDialogInTheMainThread) {
  // -1 is none of the dialog's results, so it marks that no answer has come; atomic because the
  // worker writes it while the main thread polls it.
  std::atomic<int> result{-1};
  bool inMain = false;
  QString title, text;
  whenShown<TMessageDlgForm>([&](TMessageDlgForm* f) {
    inMain = QThread::currentThread() == app_->thread();
    title = f->Header->title();
    text = f->messageLabel()->text();
    f->buttons()[1]->click();  // "&No"
  });
  std::thread worker([&] {
    bool flag = false;
    result = ShowMessageDlg("Delete the page?", mtConfirmation, mbYes | mbNo, 0, "", flag);
  });
  // The main thread has to keep its event loop running here, as the dialog runs in it; joining the
  // worker first would leave both threads waiting for each other.
  EXPECT_TRUE(pumpingWait([&] { return result != -1; }, std::chrono::seconds(20)));
  worker.join();
  EXPECT_EQ(result, mrNo);
  EXPECT_TRUE(inMain);
  EXPECT_EQ(title, "Confirmation");
  EXPECT_EQ(text, "Delete the page?");
}

TEST_F(MessageDlgFormTest, ButtonsComeInBitOrderWithTheirResults) {
  const char* captions[] = {"&Yes",  "&No",    "&Ok",     "&Cancel", "A&bort",
                            "&Retry", "&Ignore", "&All", "&Help"};
  // Eight results for nine captions: Help does not close the dialog, so the loop below stops
  // before bit 8 and Help has no result to compare.
  const int results[] = {6, 7, 1, 2, 3, 4, 5, 8};
  // Any subset keeps bit order: the odd bits alone.
  {
    TMessageDlgForm form("m", mtWarning, mbNo | mbCancel | mbRetry | mbAll, 0, "", false);
    ASSERT_EQ(form.buttons().size(), 4u);
    EXPECT_EQ(form.buttons()[0]->text(), "&No");
    EXPECT_EQ(form.buttons()[3]->text(), "&All");
    EXPECT_LT(form.buttons()[0]->x(), form.buttons()[1]->x());
  }
  // Enter's button, the first default one, carries the default mark.
  {
    // Of these three just OK is a default kind, so the mark skips No, although No comes first and
    // gets the focus.
    TMessageDlgForm form("m", mtWarning, mbNo | mbOk | mbCancel, 0, "", false);
    ASSERT_EQ(form.buttons().size(), 3u);
    EXPECT_FALSE(form.buttons()[0]->isDefault());
    EXPECT_TRUE(form.buttons()[1]->isDefault());
    EXPECT_FALSE(form.buttons()[2]->isDefault());
  }
  for (int bit = 0; bit < 8; ++bit) {
    // 0x1FF sets the nine low bits, one for each button. A new form is made per round, since each
    // round closes it.
    TMessageDlgForm form("m", mtWarning, 0x1FF, 0, "", false);
    ASSERT_EQ(form.buttons().size(), 9u);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(form.buttons()[i]->text(), captions[i]);
    EXPECT_EQ(execWith(form, [bit](TMessageDlgForm* f) { f->buttons()[bit]->click(); }),
              results[bit])
        << captions[bit];
  }
}

TEST_F(MessageDlgFormTest, HelpShowsTheTopicAndKeepsTheDialogOpen) {
  std::vector<int32_t> topics;
  setHelpContextHandler([&](int32_t ctx) { topics.push_back(ctx); });
  // Context 0 means no topic, so its Help click must not reach the handler; of the two rounds just
  // 77 is recorded.
  for (int32_t ctx : {0, 77}) {
    TMessageDlgForm form("m", mtInformation, mbOk | mbHelp, ctx, "", false);
    bool stillOpen = false;
    EXPECT_EQ(execWith(form,
                       [&](TMessageDlgForm* f) {
                         f->buttons()[1]->click();
                         stillOpen = f->isVisible();
                         f->buttons()[0]->click();
                       }),
              mrOk);
    EXPECT_TRUE(stillOpen);
  }
  EXPECT_EQ(topics, std::vector<int32_t>{77});
}

TEST_F(MessageDlgFormTest, EnterAndEscape) {
  struct Case {
    uint16_t buttons;
    bool check;
    int key;
    int expected;  // -1: the key leaves the dialog open
  } cases[] = {
      {mbYes | mbNo, false, Qt::Key_Return, mrYes},
      {mbYes | mbNo, false, Qt::Key_Escape, mrNo},
      {mbOk | mbCancel, false, Qt::Key_Enter, mrOk},
      {mbOk | mbCancel, false, Qt::Key_Escape, mrCancel},
      {mbYes | mbNo | mbOk | mbCancel, false, Qt::Key_Escape, mrCancel},  // Cancel over No
      {mbYes | mbNo | mbCancel, false, Qt::Key_Escape, mrCancel},         // the close question
      {mbNo | mbCancel, false, Qt::Key_Escape, mrCancel},
      {mbOk, true, Qt::Key_Return, mrOk},                             // focus on the check box
      {mbYes | mbNo | mbOk | mbCancel, true, Qt::Key_Return, mrYes},  // first default button
      {mbNo | mbCancel, false, Qt::Key_Return, mrNo},                 // focused button
      {mbOk, false, Qt::Key_Escape, mrOk},                            // an OK box closes too
      {mbOk | mbHelp, true, Qt::Key_Escape, mrOk},
      {mbAbort | mbRetry, false, Qt::Key_Escape, mrCancel},           // as the close box
      {mbAbort | mbRetry, true, Qt::Key_Return, -1},
      {0, false, Qt::Key_Escape, mrCancel},
  };
  for (const Case& c : cases) {
    // c.check also moves the initial focus: to the check box if shown, else to the first button.
    // That decides Enter for a box without Yes or OK, so No and Cancel without the check box
    // answer mrNo.
    TMessageDlgForm form("m", mtWarning, c.buttons, 0, "", c.check);
    bool openAfterKey = false;
    int r = execWith(form, [&](TMessageDlgForm* f) {
      f->activateWindow();
      pressKey(f, c.key);
      openAfterKey = f->isVisible();
      // Ends exec() for a key that did nothing; the close box then gives mrCancel, as checked
      // below.
      if (openAfterKey) f->close();
    });
    if (c.expected == -1) {
      EXPECT_TRUE(openAfterKey) << c.buttons << " key " << c.key;
      EXPECT_EQ(r, mrCancel);  // closed by its close box
    } else {
      EXPECT_EQ(r, c.expected) << c.buttons << " key " << c.key;
    }
  }
}

TEST_F(MessageDlgFormTest, CloseBoxGivesCancel) {
  // With an empty mask there is nothing to click, and closing must still yield a result: reject()
  // gives 2, the value of mrCancel.
  TMessageDlgForm form("no buttons", mtError, 0, 0, "", false);
  EXPECT_TRUE(form.buttons().empty());
  EXPECT_EQ(execWith(form, [](TMessageDlgForm* f) { f->close(); }), 2);
}

TEST_F(MessageDlgFormTest, CheckBoxFlagRules) {
  // A true flag shows the check box, and a tick turns it to false. In the third case the check box
  // is not shown, so the user cannot tick it and the flag comes back true.
  struct Case {
    bool flagIn, tick, flagOut;
  } cases[] = {{true, true, false}, {true, false, true}, {false, false, true}};
  for (const Case& c : cases) {
    bool shown = true;
    whenShown<TMessageDlgForm>([&](TMessageDlgForm* f) {
      shown = !f->DontShowAgainChk->isHidden();
      EXPECT_EQ(f->DontShowAgainChk->text(), "&Don't ask me again");
      if (c.tick) f->DontShowAgainChk->setChecked(true);
      f->buttons()[0]->click();
    });
    bool flag = c.flagIn;
    EXPECT_EQ(ShowMessageDlg("m", mtWarning, mbOk, 0, "", flag), mrOk);
    EXPECT_EQ(shown, c.flagIn);
    EXPECT_EQ(flag, c.flagOut);
  }
}

TEST_F(MessageDlgFormTest, LayoutRules) {
  QFont font("MS Sans Serif");
  font.setPointSize(8);
  const QFontMetrics fm(font);
  const int screen = 1024;

  // A short message: width 300, text height raised to the icon's 32.
  MessageDlgLayout s = messageDlgLayout(fm, "Hi", mtWarning, 1, false, screen);
  EXPECT_EQ(s.clientWidth, 300);
  // Makes sure the text alone is lower than the icon, or the next check would not show the
  // raising.
  EXPECT_LT(s.textHeight, 32);
  EXPECT_EQ(s.rowHeight, 32);
  EXPECT_EQ(s.clientHeight, 32 + s.buttonHeight + s.vertSpacing + s.vertMargin);
  EXPECT_EQ(s.buttonTop, s.vertMargin + 32 + s.vertSpacing - 5);
  EXPECT_EQ(s.textLeft, s.horzMargin + 32 + s.horzSpacing);
  EXPECT_EQ(s.rowLeft, (300 - s.buttonWidth) / 2);
  // The message starts at vertMargin, so a smaller value would put it under the header.
  EXPECT_GE(s.vertMargin, WizardHeader::kHeight);

  // A long line wraps at half the screen width.
  const QString longText = QString("word ").repeated(200);
  MessageDlgLayout w = messageDlgLayout(fm, longText, mtError, 1, false, screen);
  EXPECT_LE(w.textWidth, screen / 2);
  // Lines break between words, so the widest one may fall short of 512 by part of a word; 60
  // pixels allow for that.
  EXPECT_GT(w.textWidth, screen / 2 - 60);
  EXPECT_GT(w.textHeight, 3 * fm.height());
  EXPECT_EQ(w.clientWidth, w.textWidth + 32 + w.horzSpacing + 2 * w.horzMargin);

  // Custom: no icon, width from the text alone.
  MessageDlgLayout c = messageDlgLayout(fm, "Hi", mtCustom, 0, false, screen);
  EXPECT_EQ(c.clientWidth, 3 * c.horzMargin + c.textWidth);
  EXPECT_EQ(c.textLeft, c.horzMargin);
  EXPECT_EQ(c.rowHeight, c.textHeight);

  // Nine buttons widen the dialog to the row plus both margins.
  MessageDlgLayout n = messageDlgLayout(fm, "Hi", mtWarning, 9, false, screen);
  const int row = 9 * n.buttonWidth + 8 * n.buttonSpacing;
  EXPECT_EQ(n.clientWidth, row + 2 * n.horzMargin);
  EXPECT_EQ(n.rowLeft, n.horzMargin);

  // The check box adds a 20-pixel strip and sits 3 pixels above the bottom.
  MessageDlgLayout k = messageDlgLayout(fm, "Hi", mtWarning, 1, true, screen);
  EXPECT_EQ(k.clientHeight, s.clientHeight + 20);
  EXPECT_EQ(k.checkTop + 17 + 3, k.clientHeight);
  EXPECT_GE(k.checkTop, k.buttonTop + k.buttonHeight);
}

TEST_F(MessageDlgFormTest, FormFollowsTheLayout) {
  TMessageDlgForm custom("Just text", mtCustom, mbOk, 0, "note", true);
  // The icon label is created for the four standard types alone; for mtCustom the pointer stays
  // null.
  EXPECT_EQ(custom.iconLabel(), nullptr);
  EXPECT_EQ(custom.Header->title(), "");
  EXPECT_EQ(custom.Header->comment(), "note");
  const MessageDlgLayout& l = custom.layoutInfo();
  EXPECT_EQ(custom.size(), QSize(l.clientWidth, l.clientHeight));
  EXPECT_EQ(custom.DontShowAgainChk->geometry(), QRect(8, l.checkTop, 145, 17));
  EXPECT_EQ(custom.windowTitle(), "Mirravane");

  const char* titles[] = {"Warning", "Error", "Information", "Confirmation"};
  for (uint8_t t = 0; t < 4; ++t) {
    TMessageDlgForm form("m", t, mbOk, 0, "", false);
    EXPECT_EQ(form.Header->title(), titles[t]);
    ASSERT_NE(form.iconLabel(), nullptr);
    EXPECT_EQ(form.iconLabel()->geometry(),
              QRect(form.layoutInfo().horzMargin, form.layoutInfo().vertMargin, 32, 32));
    EXPECT_TRUE(form.DontShowAgainChk->isHidden());
  }
}

}  // namespace

namespace {

using namespace mv;

struct Screen {
  int width, height, scale;
};

// GoogleTest finds this by argument-dependent lookup and prints a parameter with it, such as
// 1400x900_scale2, instead of its raw bytes.
void PrintTo(const Screen& s, std::ostream* os) { *os << s.width << "x" << s.height << "_scale" << s.scale; }

// A message box shows all of its texts: the header's comment and the message
// wrap inside what the box shows, and the box stays on the screen.
class MessageDlgFitTest : public test::UiTest, public ::testing::WithParamInterface<Screen> {
protected:
  // The screen environment is set up before the base fixture and dropped after it, so the base
  // runs wholly within it.
  void SetUp() override {
    screen_.emplace(GetParam().width, GetParam().height, GetParam().scale);
    UiTest::SetUp();
  }
  void TearDown() override {
    UiTest::TearDown();
    screen_.reset();
  }
  std::optional<test::ScreenEnvironment> screen_;
};

TEST_P(MessageDlgFitTest, WholeTextShows) {
  const QString longPath = "/tmp/shots-home-1/Documents/Mirravane Websites/127.0.0.1_8765.mrv";
  // Twelve times 26 characters is 312 without a single space, so the text has no gaps between
  // words to wrap at.
  const QString veryLongPath =
      "/home/user/" + QString("a_folder_with_a_long_name/").repeated(12) + "project_with_a_long_name.mrv";
  // The line break inside gives the comment a second line even where the width would do for one.
  const QString prefix = "Unable to write the file to sepcified location.\r\nError description :";
  struct Case {
    const char* name;
    QString text, comment;
  } cases[] = {
      {"short", "File Error", prefix + "No space left on device."},
      {"open project", "File Error",
       prefix + "\"" + longPath + "\" is a project open in Mirravane. Close it first, or choose another name."},
      {"very long path in the comment", "File Error", prefix + "\"" + veryLongPath + "\" could not be written."},
      {"very long path in the message", "Could not open \"" + veryLongPath + "\".", "Open"},
  };
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMessageDlgForm form(c.text, mtError, mbOk, 0, c.comment, true);
    form.show();
    QApplication::processEvents();

    // The comment, wrapped at the width of its place, fits that place.
    const QRect place = WizardHeader::commentRect(form.Header->size());
    const QRect needed = QFontMetrics(WizardHeader::commentFont())
                             .boundingRect(QRect(0, 0, place.width(), 0), Qt::TextWordWrap, c.comment);
    // A word that cannot be broken makes the measured rectangle wider than the wrapping width, so
    // width is checked as well as height.
    EXPECT_LE(needed.width(), place.width());
    EXPECT_LE(needed.height(), place.height()) << form.Header->size().width() << "x" << form.Header->height();
    EXPECT_EQ(form.Header->width(), form.width());

    // The message, below the header, wrapped at its label's width, fits the label.
    QLabel* message = form.messageLabel();
    const QRect text = message->fontMetrics().boundingRect(QRect(0, 0, message->width(), 0),
                                                           Qt::TextWordWrap | Qt::TextExpandTabs, c.text);
    EXPECT_LE(text.width(), message->width());
    EXPECT_LE(text.height(), message->height());
    // The header may have grown for its comment; these two lines check that message and icon moved
    // down with it.
    EXPECT_GE(message->y(), form.Header->height() + form.Panel1->height());
    EXPECT_GE(form.iconLabel()->y(), form.Header->height() + form.Panel1->height());
    EXPECT_LE(message->geometry().right(), form.width());
    for (QPushButton* b : form.buttons()) EXPECT_GE(b->y(), message->geometry().bottom());
    EXPECT_GE(form.DontShowAgainChk->y(), form.buttons().front()->geometry().bottom());

    // The box fits the screen.
    EXPECT_LE(form.width(), area.width());
    EXPECT_LE(form.height(), area.height());
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, MessageDlgFitTest,
                         ::testing::Values(Screen{1400, 900, 1}, Screen{1400, 900, 2}, Screen{1920, 1080, 2}),
                         [](const ::testing::TestParamInfo<Screen>& info) {
                           // Test names may hold just letters, digits and underscores, and must be
                           // unique; the scale tells the two 1400x900 entries apart.
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
                                  "_scale" + std::to_string(info.param.scale);
                         });

}  // namespace
