/*
 * Tests how external programs are started and how their lists survive a load and save. The first
 * tests run real programs and judge them by the files they leave behind, or by the exception when
 * they cannot start. The last one loads settings from ini text, changes the lists, saves, and
 * compares the written keys one by one.
 */
#include "options/utility_apps.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "foundation/main_thread_invoker.h"
#include "options/external_program.h"
#include "options/options_test_fixture.h"

using namespace mv;
using namespace mv::test;
namespace fs = std::filesystem;

namespace {

// Started programs run on their own, so their effects are polled for every 2 ms, for up to 10
// seconds.
bool eventually(const std::function<bool()>& pred) {
  return pumpingWait(pred, std::chrono::seconds(10), std::chrono::milliseconds(2));
}

class UtilityAppsTest : public TempOptionsTest {};

}  // namespace

// The document name reaches the program as one argument, untouched by any shell.
TEST_F(UtilityAppsTest, ExternalProgramsGetAnArgumentVector) {
  TUtilityApp app;
  app.File = "/usr/bin/touch";
  // touch creates a file named after its argument. A shell would split this name at the spaces and
  // run the parts in $( ) and backquotes, so a file with exactly this name shows that it came
  // through whole.
  const std::string name = dir_.path() + "/page $(echo no) `x`; \"q\" 'a b' *.html";
  app.Start(name);
  ASSERT_TRUE(eventually([&] { return fs::exists(name); }));
  EXPECT_TRUE(eventually([] { return ReapStartedPrograms() == 0; }));

  // Our descriptors stay ours, close-on-exec or not.
  const int leaked = ::dup2(STDERR_FILENO, 77);
  ASSERT_EQ(leaked, 77);
  const std::string list = dir_.path() + "/fds";
  // The argument after the script becomes the shell's $0, here the output path, and $$ is the
  // shell's own process id, so its open descriptors are listed. The list is written to a .tmp file
  // and then renamed, so the wait below cannot see it half written.
  EXPECT_GT(StartProgram("/bin/sh", {"-c", "ls /proc/$$/fd > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", list}), 0);
  ::close(leaked);
  ASSERT_TRUE(eventually([&] { return fs::exists(list); }));
  const std::string fds = readFile(list);
  // Finding standard error shows that the listing has content; in an empty list the missing 77
  // would prove nothing.
  EXPECT_NE(fds.find("2\n"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("77"), std::string::npos) << fds;
  EXPECT_TRUE(eventually([] { return ReapStartedPrograms() == 0; }));
}

TEST_F(UtilityAppsTest, AProgramThatCannotStartIsAnError) {
  TUtilityApp app;
  app.File = dir_.path() + "/missing-program";
  try {
    app.Start("page.html");
    FAIL() << "started";
  } catch (const Exception& e) {
    // Error code 2 is ENOENT, no such file. It is raised by Start itself, so the caller learns of
    // the failure at once.
    EXPECT_STREQ(e.what(), "Failed to execute program.  Error Code 2");
  }
  writeFile(dir_.path() + "/not-executable", "#!/bin/sh\n");
  ::chmod((dir_.path() + "/not-executable").c_str(), 0644);
  // This file exists but mode 0644 has no execute bit, so it fails for another reason than the
  // missing one.
  app.File = dir_.path() + "/not-executable";
  EXPECT_THROW(app.Start("page.html"), Exception);
  app.File = "";
  EXPECT_THROW(app.Start("page.html"), Exception);
}

TEST_F(UtilityAppsTest, ListsAppendOnAssignAndRoundTripThroughConfigDat) {
  // The second browser has no keys of its own, and the editor's flag is 2 instead of 1; both show
  // how incomplete or odd input is read.
  auto o = loaded(
      "[FExtBrowsers]\r\nCount_=2\r\n0FCaption=Viewer\r\n0FEnabled=1\r\n0FFile=/usr/bin/v\r\n0FHotKey=16467\r\n"
      "0FWindowStyle=2\r\n[FExtEditors]\r\nCount_=1\r\n0FCaption=Edit\r\n0FEnabled=2\r\n");
  ASSERT_EQ(o->ExtBrowsers->Count(), 2);
  const TUtilityApp* first = o->ExtBrowsers->GetItem(0);
  EXPECT_EQ(first->Caption, "Viewer");
  EXPECT_TRUE(first->Enabled);
  EXPECT_EQ(first->File, "/usr/bin/v");
  EXPECT_EQ(first->HotKey, 16467);
  EXPECT_EQ(first->WindowStyle, 2);
  EXPECT_EQ(o->ExtBrowsers->GetItem(1)->Caption, "");  // only "Count_" said it is there
  EXPECT_EQ(o->ExtBrowsers->GetItem(1)->File, "");
  EXPECT_FALSE(o->ExtEditors->GetItem(0)->Enabled);  // "2" is not 1

  // Assign appends: two browsers and one editor make three.
  o->ExtBrowsers->Assign(*o->ExtEditors);
  ASSERT_EQ(o->ExtBrowsers->Count(), 3);
  EXPECT_EQ(o->ExtBrowsers->GetItem(2)->Caption, "Edit");
  // Different addresses show that the entry was copied, so each list owns its own object.
  EXPECT_NE(o->ExtBrowsers->GetItem(2), o->ExtEditors->GetItem(0));
  // Removes the blank browser, which moves "Edit" from index 2 to 1; it must then be saved under
  // the "1F" keys.
  o->ExtBrowsers->Delete(1);
  o->HTMLCompiler->FileName = "/usr/bin/chmcmd";
  o->HTMLCompiler->FullSearch = true;
  o->Save();

  MemIni ini = saved();
  // The whole section is compared, so a leftover key would fail too. The editor's flag, read from
  // "2" as off, is written as "0", and fields it never had are written with their defaults.
  EXPECT_EQ(ini.sectionValues("FExtBrowsers"),
            (std::vector<std::pair<std::string, std::string>>{{"Count_", "2"},
                                                              {"0FCaption", "Viewer"},
                                                              {"0FEnabled", "1"},
                                                              {"0FFile", "/usr/bin/v"},
                                                              {"0FHotKey", "16467"},
                                                              {"0FWindowStyle", "2"},
                                                              {"1FCaption", "Edit"},
                                                              {"1FEnabled", "0"},
                                                              {"1FFile", ""},
                                                              {"1FHotKey", "0"},
                                                              {"1FWindowStyle", "0"}}));
  EXPECT_EQ(ini.sectionValues("FHTMLCompiler"),
            (std::vector<std::pair<std::string, std::string>>{{"FFileName", "/usr/bin/chmcmd"}, {"FFullSearch", "1"}}));
  // Loading again reads what Save() wrote and closes the round trip.
  auto again = loaded();
  EXPECT_EQ(again->ExtBrowsers->Count(), 2);
  EXPECT_EQ(again->HTMLCompiler->FileName, "/usr/bin/chmcmd");
  EXPECT_TRUE(again->HTMLCompiler->FullSearch);
  EXPECT_STREQ(THTMLCompiler::CompilerFileName, "mirravane-chmc");
}
