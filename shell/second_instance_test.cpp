// Two processes: the test is the running instance (its options serve the
// conversation), the built program the second one.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <filesystem>

#include "dialogs/integration_forms.h"
#include "document/nimb_document.h"
#include "platform/dde_test_support.h"
#include "shell/main_form_test_support.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class SecondInstanceTest : public mv::test::MainFormTest {
protected:
  void SetUp() override {
    MainFormTest::SetUp();  // with a private runtime folder
    TMainFormEnvironment e = environment();
    e.Options.ServeDde = true;
    e.Options.ProgramPath = MV_PROGRAM;
    main = new TMainForm(std::move(e));
    mv::TOptions& o = main->NimbOptions();
    ASSERT_EQ(o.Integration->DdeServerError(), "");
    // What reaches the options from the conversation, then the window's handling.
    o.OnIntegrationOpenFile = [this, next = o.OnIntegrationOpenFile](void* s, const std::string& f) {
      openFiles.push_back(f);
      next(s, f);
    };
    o.IntegrationOnIELinks = [this, next = o.IntegrationOnIELinks](void* s, const mv::TLinkLines& l, bool a, bool b) {
      linkLists.push_back(l);
      next(s, l, a, b);
    };
    script = [](QDialog&) { return int(mv::mrCancel); };
  }

  // Runs the program in Folder with Args while the events run; its exit
  // status, or -1 when it did not end within the limit (it is then killed).
  int runSecond(const std::string& Folder, const std::vector<std::string>& Args) {
    std::vector<std::string> words{MV_PROGRAM};
    words.insert(words.end(), Args.begin(), Args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(Folder.c_str()) != 0) ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    if (!mv::test::pumpUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10s)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Runs what the conversation has queued for this thread.
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  std::vector<std::string> openFiles;
  std::vector<mv::TLinkLines> linkLists;
};

TEST_F(SecondInstanceTest, ARelativeProjectPathIsHandedOverAndOpensOnce) {
  TWWWDocForm* p = main->NewBlankProject();
  p->NimbDownload().Settings().General.SetProjectName("Handed");
  saveAs = dir / "handed.mrv";
  main->Actions().FileSave->trigger();
  const std::string file = p->NimbDocument().GetDocName();
  main->Actions().FileClose->trigger();
  ASSERT_EQ(main->Documents().Count(), 0);

  // Started in the project's folder with its bare name.
  const fs::path path(file);
  EXPECT_EQ(runSecond(path.parent_path().string(), {path.filename().string()}), 0);
  ASSERT_TRUE(mv::test::pumpUntil([&] { return main->Documents().Count() == 1 && !main->Loading(); }, 10s))
      << ::testing::PrintToString(openFiles) << ::testing::PrintToString(shown);
  settle();
  EXPECT_EQ(openFiles, std::vector<std::string>{file});
  ASSERT_EQ(main->Documents().Count(), 1);
  EXPECT_EQ(main->Documents().Items(0)->NimbDocument().GetDocName(), file);
  EXPECT_EQ(main->DocsPageControl->count(), 1);
}

TEST_F(SecondInstanceTest, WithoutAParameterTheSecondInstanceEndsAndNothingArrives) {
  EXPECT_EQ(runSecond(dir.path(), {}), 0);
  settle();
  EXPECT_TRUE(openFiles.empty());
  EXPECT_TRUE(linkLists.empty());
  EXPECT_EQ(main->Documents().Count(), 0);
}

TEST_F(SecondInstanceTest, AParameterHoldingUrlArrivesUnchangedAsALinkList) {
  std::vector<QStringList> dialogs;
  script = [&](QDialog& d) {
    if (auto* f = qobject_cast<TIntegrationActForm*>(&d)) dialogs.push_back({f->windowTitle()});
    return int(mv::mrCancel);
  };
  EXPECT_EQ(runSecond(dir.path(), {"url=http://a.test/p\nProjectName=Handed links"}), 0);
  ASSERT_TRUE(mv::test::pumpUntil([&] { return !dialogs.empty(); }, 5s))
      << ::testing::PrintToString(openFiles) << ::testing::PrintToString(shown);
  EXPECT_TRUE(openFiles.empty());
  ASSERT_EQ(linkLists.size(), 1u);
  EXPECT_EQ(linkLists[0], (mv::TLinkLines{"url=http://a.test/p", "ProjectName=Handed links"}));
  EXPECT_EQ(dialogs[0], QStringList{"Handed links"});
}

}  // namespace
