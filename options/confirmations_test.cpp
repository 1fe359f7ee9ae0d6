/*
 * Tests the confirmation questions with a scripted dialog and, at the end, through the program's
 * message dialog. ScriptedDialog records the arguments of each call and returns a preset answer,
 * so a test can compare both the outcome and what the user would have seen. The two questions with
 * a check box share one table of steps, while the save question has its own test. The last test
 * also saves and reloads the options.
 */
#include "options/confirmations.h"

#include <gtest/gtest.h>

#include "foundation/message_dlg.h"
#include "options/options_test_fixture.h"

using namespace mv;

namespace {

// A dialog that answers from a script and records what it was asked.
struct ScriptedDialog {
  uint16_t answer = mrYes;
  bool tick = false;
  int asked = 0;
  std::string text, comment;
  // These start at values the questions don't pass, so a check can succeed only after the dialog
  // was really called.
  uint8_t type = 0xFF;
  uint16_t buttons = 0;
  int32_t help = -1;
  bool hadCheckBox = false;
  bool flagIn = false;

  // The returned function holds this, so the ScriptedDialog must stay in place for as long as the
  // TConfirmations may call it.
  TConfirmationDialog bind() {
    return [this](const std::string& Text, uint8_t DlgType, uint16_t Buttons, int32_t HelpCtx,
                  const std::string& Comment, bool* Flag) -> uint16_t {
      ++asked;
      text = Text;
      comment = Comment;
      type = DlgType;
      buttons = Buttons;
      help = HelpCtx;
      hadCheckBox = Flag != nullptr;
      if (Flag) {
        // The incoming value is recorded before a tick overwrites it; otherwise flagIn would show
        // the script's own change.
        flagIn = *Flag;
        if (tick) *Flag = false;
      }
      return answer;
    };
  }
};

// Pairs a flag with the method it governs through member pointers, so one loop can drive either
// question.
struct QuestionCase {
  const char* name;
  bool TConfirmations::*flag;
  bool (TConfirmations::*ask)();
  const char* text;
  const char* comment;
};

const QuestionCase kQuestions[] = {
    {"quit", &TConfirmations::ClosingApp, &TConfirmations::ConfirmQuit, "Do you want to quit Mirravane?", "Quit"},
    {"wizard", &TConfirmations::QuittingWizard, &TConfirmations::ConfirmCloseWizard, "Do you want to close Wizard?",
     "Close wizard"},
};

}  // namespace

TEST(Confirmations, QuestionsWithADontAskAgainBox) {
  // flagBefore, answer and tick are the inputs; asked, result and flagAfter are what must come of
  // them.
  struct Step {
    bool flagBefore;
    uint16_t answer;
    bool tick;
    bool asked, result, flagAfter;
  };
  const Step steps[] = {
      {true, mrYes, false, true, true, true},   // asked, box left alone
      {true, mrNo, false, true, false, true},   // No keeps the program running
      {true, mrYes, true, true, true, false},   // ticked: switched off
      {true, mrNo, true, true, false, false},   // ticked with No: still switched off
      {false, mrNo, false, false, true, false}, // switched off: yes without asking
      {true, mrNone, false, true, false, true}, // a dialog that failed answers no
  };
  for (const auto& q : kQuestions) {
    for (const auto& s : steps) {
      SCOPED_TRACE(std::string(q.name) + " answer " + std::to_string(s.answer) + (s.tick ? " ticked" : "") +
                   (s.flagBefore ? "" : " off"));
      // A new object and dialog for each step keep a ticked box or a call count from leaking into
      // the next one.
      TConfirmations c;
      ScriptedDialog d;
      d.answer = s.answer;
      d.tick = s.tick;
      c.Dialog = d.bind();
      // The flags start false, so the one under test has to be set explicitly.
      c.*q.flag = s.flagBefore;
      EXPECT_EQ((c.*q.ask)(), s.result);
      EXPECT_EQ(d.asked, s.asked ? 1 : 0);
      EXPECT_EQ(c.*q.flag, s.flagAfter);
      // When nothing was asked, the recorded fields still hold their initial values and there is
      // nothing to compare.
      if (!s.asked) continue;
      EXPECT_EQ(d.text, q.text);
      EXPECT_EQ(d.comment, q.comment);
      EXPECT_EQ(d.type, mtConfirmation);
      EXPECT_EQ(d.buttons, mbYes | mbNo);
      EXPECT_EQ(d.help, 0);
      EXPECT_TRUE(d.hadCheckBox);
      EXPECT_TRUE(d.flagIn);
    }
  }
}

TEST(Confirmations, SaveChangesIsAlwaysAskedWithCancelAndWithoutABox) {
  // The last pair covers a dialog that returns mrNone: it must come back as mrCancel, not as
  // permission to discard.
  const std::pair<uint16_t, uint16_t> answers[] = {
      {mrYes, mrYes}, {mrNo, mrNo}, {mrCancel, mrCancel}, {mrNone, mrCancel}};
  for (auto [answer, result] : answers) {
    TConfirmations c;  // every flag off: the question is asked anyway
    ScriptedDialog d;
    d.answer = answer;
    c.Dialog = d.bind();
    EXPECT_EQ(c.AskSaveChanges(), result) << answer;
    EXPECT_EQ(d.asked, 1);
    EXPECT_EQ(d.text, "Your download project has change. Do you want to save the changes?");
    EXPECT_EQ(d.comment, "Save changes");
    EXPECT_EQ(d.type, mtConfirmation);
    EXPECT_EQ(d.buttons, mbYes | mbNo | mbCancel);
    // With no check box the dialog receives a null flag, so this question can't be switched off
    // from the dialog.
    EXPECT_FALSE(d.hadCheckBox);
  }
}

class ConfirmationsThroughMessageDlg : public mv::test::TempOptionsTest {
protected:
  // The presenter is set program-wide and refers to the test's local variables, so it must be
  // removed before another test could call it.
  void TearDown() override { setMessageDlgPresenter({}); }
};

// Without a scripted dialog the questions go to the program's message dialog,
// and a ticked box reaches config.dat at the next save.
TEST_F(ConfirmationsThroughMessageDlg, TickedBoxReachesConfigDat) {
  std::vector<std::string> asked;
  setMessageDlgPresenter([&](const std::string& Text, uint8_t, uint16_t, int32_t, const std::string& Comment,
                             bool& Flag) -> uint16_t {
    // Flag arrives true for a question with a check box and false for one without, which the
    // recorded "box" and "nobox" show.
    asked.push_back(Text + "|" + Comment + "|" + (Flag ? "box" : "nobox"));
    if (Comment == "Quit") Flag = false;  // "Don't ask me again" ticked
    return mrYes;
  });
  auto o = loaded();
  ASSERT_TRUE(o->Confirmation->ClosingApp);
  EXPECT_TRUE(o->Confirmation->ConfirmQuit());
  EXPECT_FALSE(o->Confirmation->ClosingApp);
  EXPECT_TRUE(o->Confirmation->ConfirmQuit());  // not asked again
  EXPECT_EQ(o->Confirmation->AskSaveChanges(), mrYes);
  // ConfirmQuit ran twice but appears once: the second call returned true without reaching the
  // presenter.
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "Do you want to quit Mirravane?|Quit|box",
                       "Your download project has change. Do you want to save the changes?|Save changes|nobox"}));
  o->Save();
  // The default "" would show a key that wasn't written. The wizard flag, left alone, must still
  // be stored as 1.
  EXPECT_EQ(saved().readString("FConfirmation", "FClosingApp", ""), "0");
  EXPECT_EQ(saved().readString("FConfirmation", "FQuittingWizard", ""), "1");
  // A fresh load has to bring the switched-off state back from the file.
  EXPECT_FALSE(loaded()->Confirmation->ClosingApp);
}
