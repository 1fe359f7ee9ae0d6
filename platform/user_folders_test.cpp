/*
 * Points HOME at a fresh temporary folder and checks how the folder functions choose between the
 * XDG variables, user-dirs.dirs and the fallbacks. Each block's guards restore the variables at
 * its end, while HOME stays set for all of them.
 */
#include "platform/user_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/test_support.h"

using namespace mv;
using mv::test::EnvGuard;
namespace fs = std::filesystem;


TEST(SpecialFolders, FollowXdgWithFallbacks) {
  char tmpl[] = "/tmp/mv_folders_XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  EnvGuard home("HOME", dir.c_str());
  {
    EnvGuard cfg("XDG_CONFIG_HOME", nullptr);
    EnvGuard docs("XDG_DOCUMENTS_DIR", nullptr);
    EXPECT_EQ(applicationDataFolder(), dir + "/.config");
    EXPECT_EQ(documentsFolder(), dir + "/Documents");
    fs::create_directories(dir + "/.config");
    std::ofstream(dir + "/.config/user-dirs.dirs") << "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n";
    EXPECT_EQ(documentsFolder(), dir + "/Docs");
  }
  {
    // The trailing "/" must be gone from the result.
    EnvGuard cfg("XDG_CONFIG_HOME", (dir + "/cfg/").c_str());
    EnvGuard docs("XDG_DOCUMENTS_DIR", "/srv/docs");
    EXPECT_EQ(applicationDataFolder(), dir + "/cfg");
    EXPECT_EQ(documentsFolder(), "/srv/docs");
  }
  {
    // A relative path does not count, so the fallback under HOME applies.
    EnvGuard cfg("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(applicationDataFolder(), dir + "/.config");
  }
  EXPECT_EQ(fs::path(programPath()).parent_path().string(), programFolder());
  EXPECT_FALSE(programFolder().empty());
  fs::remove_all(dir);
}
