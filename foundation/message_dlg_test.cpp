/*
 * Runs ShowMessageDlg against a recording presenter, with the test's own thread acting as the main
 * thread. Requests from a worker wait in a QueueInvoker until the test pumps it, so such a test
 * has to pump first and join afterwards. The fixture fields answer, tick and fail steer what the
 * presenter does, and seen keeps what it was given.
 */
#include "foundation/message_dlg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

// The presenter fills this by position, so the member order must match its braced list. The
// initial type 99 is none of the dialog types, which shows up a presenter that was not called.
struct Seen {
  std::string text, comment;
  uint8_t type = 99;
  uint16_t buttons = 0;
  int32_t help = 0;
  bool flagIn = false;
  std::thread::id thread;
};

class MessageDlgTest : public ::testing::Test {
protected:
  mv::QueueInvoker invoker;
  Seen seen;
  uint16_t answer = mv::mrYes;
  bool tick = false;  // the user ticks "don't ask me again"
  bool fail = false;

  void SetUp() override {
    mv::setMainThreadInvoker(&invoker);
    mv::setMessageDlgPresenter([this](const std::string& Text, uint8_t DlgType, uint16_t Buttons,
                                      int32_t HelpCtx, const std::string& Comment, bool& Flag) {
      // Recorded before the possible throw, so a failing call leaves its arguments in seen too.
      seen = {Text, Comment, DlgType, Buttons, HelpCtx, Flag, std::this_thread::get_id()};
      if (fail) throw std::runtime_error("cannot show");
      // Gives false only for a shown and ticked box. With the box hidden, the incoming false comes
      // back as true.
      Flag = !(Flag && tick);
      return answer;
    });
  }
  void TearDown() override {
    // The installed lambda holds this fixture's address, so it must be gone before the fixture is.
    mv::setMessageDlgPresenter(nullptr);
    mv::setMainThreadInvoker(nullptr);
  }
};

TEST_F(MessageDlgTest, WorkerRequestRunsInMainThreadAndReturnsTheAnswer) {
  answer = mv::mrNo;
  // The answer is an unsigned 16-bit value, so -1 can only mean that none has arrived yet.
  std::atomic<int> result{-1};
  std::thread worker([&] {
    result = ShowMessageDlg("Delete?", mv::mtConfirmation, mv::mbYes | mv::mbNo, 12, "Sure");
  });
  // Joining first would hang: the worker waits for a dialog that only this thread can run.
  EXPECT_TRUE(invoker.pumpUntil([&] { return result != -1; }));
  worker.join();
  EXPECT_EQ(result, mv::mrNo);
  EXPECT_EQ(seen.thread, std::this_thread::get_id());
  EXPECT_EQ(seen.text, "Delete?");
  EXPECT_EQ(seen.comment, "Sure");
  EXPECT_EQ(seen.type, mv::mtConfirmation);
  EXPECT_EQ(seen.buttons, 3);
  EXPECT_EQ(seen.help, 12);
  EXPECT_FALSE(seen.flagIn);  // the form without a flag shows no check box
}

TEST_F(MessageDlgTest, FlagRules) {
  struct Case {
    bool in, tick, out;
  } cases[] = {{false, false, true}, {false, true, true}, {true, false, true}, {true, true, false}};
  for (const Case& c : cases) {
    tick = c.tick;
    bool flag = c.in;
    EXPECT_EQ(ShowMessageDlg("t", mv::mtWarning, mv::mbOk, 0, "", flag), mv::mrYes);
    EXPECT_EQ(seen.flagIn, c.in);
    EXPECT_EQ(flag, c.out) << c.in << c.tick;

    // The value 5 checks that any non-zero word, not just -1 or 1, is taken as true.
    int16_t word = c.in ? 5 : 0;
    ShowMessageDlg("t", mv::mtWarning, mv::mbOk, 0, "", word);
    EXPECT_EQ(seen.flagIn, c.in);
    EXPECT_EQ(word, c.out ? -1 : 0);
  }
}

TEST_F(MessageDlgTest, FailureGivesZeroAndKeepsTheFlag) {
  fail = true;
  bool flag = true;
  EXPECT_EQ(ShowMessageDlg("t", mv::mtError, mv::mbOk, 0, "", flag), 0);
  EXPECT_TRUE(flag);
  // A presenter that succeeded would turn this false into true, so finding it still false proves
  // that nothing was written back.
  flag = false;
  std::atomic<int> result{-1};
  std::thread worker([&] { result = ShowMessageDlg("t", mv::mtError, mv::mbOk, 0, "", flag); });
  EXPECT_TRUE(invoker.pumpUntil([&] { return result != -1; }));
  worker.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(flag);

  mv::setMessageDlgPresenter(nullptr);
  EXPECT_EQ(ShowMessageDlg("t", mv::mtError, mv::mbOk, 0, ""), 0);
  TConfirmationDialogEvent ev;
  EXPECT_FALSE(ev.Execute());
  EXPECT_EQ(ev.ModalResult, 0u);
}

}  // namespace
