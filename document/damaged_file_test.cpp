// Damaged project files: a file cut short goes through the repair when it is
// opened, and a new project killed inside its first save leaves a file that
// opens.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "document/nimb_document.h"
#include "document/project_home_test_support.h"
#include "foundation/ansi.h"
#include "foundation/sanitizer.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kPages = 60;

std::u16string pageUrl(int i) { return u"http://site.example/p" + ansiToUtf16(std::to_string(i)) + u".html"; }

class DamagedFileTest : public ::testing::Test {
protected:
  // Opens file in a new document: the links restored, the load's error.
  struct Opened {
    int links = 0;
    std::string error;
    std::vector<std::string> wrongReady;  // pages restored Ready whose bytes are not those saved
  };
  static std::string pageBytes(int i) { return std::string(2000 + i, char('a' + i % 26)); }
  Opened open(const std::string& path) {
    Opened out;
    TNimbDocument doc(false);
    std::vector<std::u16string> ready;
    doc.OnRestoreLink = [&](TNimbDocument&, const PNimbLink& Link, TNimbLinkState State) {
      ++out.links;
      if (State == lsReady) ready.push_back(Link->URL());
    };
    doc.OnLoadError = [&](TNimbDocument&, const std::string& Error) { out.error = Error; };
    try {
      EXPECT_TRUE(doc.Open(path));
    } catch (const std::exception& e) {
      out.error = e.what();
      return out;
    }
    EXPECT_TRUE(home.invoker.pumpUntil([&] { return doc.Status() == dsReady; }, 20s));
    for (const std::u16string& url : ready) {
      for (int i = 0; i < kPages; ++i)
        if (url == pageUrl(i) && doc.GetContent(url).value_or("") != pageBytes(i)) out.wrongReady.push_back(utf16ToUtf8(url));
    }
    return out;
  }

  test::ProjectHome home;
  std::string file = home.dir / "site.mrv";
};

TEST_F(DamagedFileTest, AFileCutShortIsRepairedWhenOpened) {
  {
    TNimbDocument doc(false);
    doc.SetFileName(file);
    for (int i = 0; i < kPages; ++i) {
      doc.SetContent(pageUrl(i), pageBytes(i));
      doc.SetParentURL(pageUrl(i), u"http://site.example/");
      doc.SetLinkState(pageUrl(i), lsReady);
    }
    ASSERT_TRUE(doc.Save(false)) << doc.SaveError();
  }
  const std::string whole = file + ".whole";
  fs::copy_file(file, whole);
  const Opened first = open(file);
  ASSERT_EQ(first.links, kPages) << first.error;
  // No page with other bytes than it was saved with is Ready after the repair:
  // such pages go back to the Queue, and the message says how many.
  for (int percent : {25, 50, 75}) {
    SCOPED_TRACE(testing::Message() << "cut to " << percent << "%");
    fs::copy_file(whole, file, fs::copy_options::overwrite_existing);
    fs::resize_file(file, fs::file_size(whole) * uint64_t(percent) / 100);
    fs::remove(file + ".damaged");
    home.told.clear();
    const Opened opened = open(file);
    ASSERT_EQ(home.told.size(), 1u) << opened.error;
    EXPECT_NE(home.told[0].find("repaired"), std::string::npos) << home.told[0];
    EXPECT_TRUE(fs::exists(file + ".damaged"));
    EXPECT_GT(opened.links, 0) << opened.error;
    EXPECT_EQ(opened.wrongReady, std::vector<std::string>{});
    // The repaired file opens without a word.
    home.told.clear();
    const Opened again = open(file);
    EXPECT_TRUE(home.told.empty());
    EXPECT_EQ(again.links, opened.links);
    EXPECT_EQ(again.error, "");
  }
}

// The child saves a new project with pages and kills itself at a step of
// that first save; the file it leaves opens.
TEST_F(DamagedFileTest, ANewProjectKilledInItsFirstSaveLeavesAFileThatOpens) {
  if (mv::kThreadSanitizer) GTEST_SKIP() << "forks a threaded process, which ThreadSanitizer does not follow";
  for (int step = 0; step < 12; ++step) {
    SCOPED_TRACE(testing::Message() << "killed at save step " << step);
    fs::remove(file);
    const pid_t pid = fork();
    if (pid == 0) {
      TNimbDocument doc(false);
      doc.SetFileName(file);
      for (int i = 0; i < 5; ++i) doc.SetContent(pageUrl(i), std::string(3000, 'x'));
      int seen = 0;
      doc.OnSaveStep = [&](const char*) {
        if (seen++ == step) kill(getpid(), SIGKILL);
      };
      (void)doc.Save(false);
      _exit(3);  // the save had fewer steps
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) break;
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    const Opened opened = open(file);
    EXPECT_EQ(opened.error, "");
  }
}

}  // namespace
}  // namespace mv
