// The desktop's opener is asked and its answer heard: a failure it reports
// after it started is a failure. The asker never waits for it.

#include "dialogs/desktop_open.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "foundation/temp_folder_test_support.h"
#include "foundation/ui/ui_test_support.h"

namespace {

namespace fs = std::filesystem;
using OpenerTest = mv::test::UiTest;
using namespace std::chrono_literals;

// Asks the opener and serves the event loop until it answers.
std::optional<bool> answerOf(const std::string& Target, std::chrono::milliseconds Wait = mv::dlg::kOpenerAnswerWait) {
  std::optional<bool> answer;
  int answers = 0;
  mv::dlg::openInDesktop(QString::fromStdString(Target), [&](bool Opened) {
    answer = Opened;
    ++answers;
  }, Wait);
  EXPECT_FALSE(answer.has_value()) << "answered inside the call";
  mv::test::pumpEventsUntil([&] { return answer.has_value(); }, 60s);
  // Once only.
  mv::test::pumpEventsUntil([] { return false; }, 50ms);
  EXPECT_EQ(answers, 1);
  return answer;
}

TEST_F(OpenerTest, OpensOnlyWhenTheOpenerSaysSo) {
  struct Case {
    const char* name;
    std::optional<std::string> body;  // the stub opener's script; none: no opener
    bool opened;
  };
  const Case cases[] = {
      {"the opener opens", "exit 0", true},
      {"no method available", "echo 'xdg-open: no method available for opening '\"$1\" >&2\nexit 3", false},
      {"the opener cannot find the folder", "exit 2", false},
      {"the opener is killed", "kill -9 $$", false},
      {"no opener at all", std::nullopt, false},
  };
  const char* oldPath = std::getenv("PATH");
  const std::string saved = oldPath ? oldPath : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mv::test::TempFolder dir;
    const std::string bin = dir / "bin";
    fs::create_directories(bin);
    if (c.body) {
      std::ofstream(bin + "/xdg-open") << "#!/bin/sh\necho \"$1\" > '" << (dir / "args") << "'\n" << *c.body << "\n";
      fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
    }
    setenv("PATH", bin.c_str(), 1);
    const std::optional<bool> opened = answerOf(dir / "folder/");
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(opened, c.opened);
    if (c.body) {
      std::ifstream args(dir / "args");
      std::string arg;
      std::getline(args, arg);
      EXPECT_EQ(arg, dir / "folder/");
    }
  }
}

// An opener that keeps running (it shows the folder itself) counts as opened
// once the wait is over, and is left running.
TEST_F(OpenerTest, AnOpenerStillRunningAfterTheWaitHasOpened) {
  mv::test::TempFolder dir;
  const std::string bin = dir / "bin";
  fs::create_directories(bin);
  std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nexec sleep 30\n";
  fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
  const char* oldPath = std::getenv("PATH");
  const std::string saved = oldPath ? oldPath : "";
  setenv("PATH", (bin + ":" + saved).c_str(), 1);
  EXPECT_EQ(answerOf(dir.path(), 200ms), true);
  setenv("PATH", saved.c_str(), 1);
}

}  // namespace
