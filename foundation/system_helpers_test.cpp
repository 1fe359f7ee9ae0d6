/*
 * Exercises the system helpers against the real system: scripts, symbolic links and environment
 * variables are set up for a test instead of being mocked. Tests that touch the disk work inside a
 * TempFolder, and those that change the environment do it through EnvGuard, so both are undone
 * when the scope ends. Where a test uses both, the guard is declared second, so the variables are
 * put back before the folder they point into is removed. The pure functions are checked with
 * tables of inputs and expected results.
 */
#include "foundation/system_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "foundation/ansi.h"
#include "foundation/exception.h"
#include "foundation/temp_folder_test_support.h"

namespace {

using mv::test::TempFolder;
namespace fs = std::filesystem;
using List = std::vector<std::string>;

// Sets environment variables for one scope and puts the old values back.
class EnvGuard {
public:
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    // Copied before setenv runs, because the pointer from getenv may not survive the change.
    // nullopt records "was not set", which is different from set to an empty text.
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    setenv(name, value.c_str(), 1);
  }
  void unset(const char* name) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    unsetenv(name);
  }
  ~EnvGuard() {
    // Undone newest first: when a name was changed twice, as XDG_DOCUMENTS_DIR and PATH are below,
    // its oldest entry is put back last and wins.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
  }

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A file that cannot be opened reads as an empty text, so a missing file shows up as a mismatch in
// the caller's comparison.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeScript(const std::string& path, const std::string& body) {
  // The unnamed stream closes at the end of the statement, so the script is complete and no longer
  // open for writing when it is run. An existing script is replaced.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
}

// Leading and doubled separators give empty pieces, a trailing one does not: ";a" gives "" and
// "a", but "a;b;" gives two pieces. Matching goes from the left, so "a:::b" cut at "::" leaves
// ":b".
TEST(SplitHelpers, PiecesBetweenSeparators) {
  struct Case {
    std::string text, delimiter;
    List expected;
  } cases[] = {
      {"a;;b", ";", {"a", "", "b"}}, {"a::b", "::", {"a", "b"}}, {"a;b;", ";", {"a", "b"}},
      {";a", ";", {"", "a"}},        {"", ";", {}},              {"abc", "", {"abc"}},
      {"a:::b", "::", {"a", ":b"}},
  };
  for (const Case& c : cases) {
    // The old entry must be gone afterwards: the pieces replace the list's content and are not
    // appended.
    List out = {"old"};
    SplitString(out, c.text, c.delimiter);
    EXPECT_EQ(out, c.expected) << c.text;
  }
  List out;
  SplitPath(out, "/a//b/");
  EXPECT_EQ(out, (List{"a", "", "b"}));
  SplitPath(out, "//a");  // only one leading separator is skipped
  EXPECT_EQ(out, (List{"", "a"}));
  SplitPath(out, "rel/x");
  EXPECT_EQ(out, (List{"rel", "x"}));
}

TEST(DeleteFolderTree, DeletesEverythingAndNeverFollowsLinks) {
  TempFolder t;
  t.write("outside/precious", "p");
  t.mkdirs("tree/a/b");
  t.write("tree/f", "1");
  t.write("tree/a/b/g", "2");
  // One link lies deep in the tree and one at its top. A walk that followed either would destroy
  // outside/precious, which is read back below.
  fs::create_directory_symlink(t / "outside", t / "tree/a/link");
  fs::create_symlink(t / "outside/precious", t / "tree/filelink");

  // With false the folder itself stays and is emptied; with true it goes as well.
  EXPECT_TRUE(DeleteFolderTree(t / "tree", false));
  EXPECT_TRUE(fs::is_directory(t / "tree"));
  EXPECT_TRUE(fs::is_empty(t / "tree"));
  EXPECT_EQ(readFile(t / "outside/precious"), "p");

  t.mkdirs("tree/x");
  EXPECT_TRUE(DeleteFolderTree(t / "tree", true));
  EXPECT_FALSE(t.exists("tree"));

  // Here the path handed over is itself a link. The check covers the target's content, not whether
  // the link is gone.
  fs::create_directory_symlink(t / "outside", t / "direct");
  EXPECT_TRUE(DeleteFolderTree(t / "direct", true));
  EXPECT_EQ(readFile(t / "outside/precious"), "p");
  // A folder that does not exist counts as deleted.
  EXPECT_TRUE(DeleteFolderTree(t / "missing", true));
}

TEST(GetSpecialFolder, XdgFoldersAndKindsWithoutAFolder) {
  TempFolder t;
  EnvGuard env;
  // HOME points into the test folder, so "$HOME/Docs" and the default folders can be predicted on
  // any machine.
  env.set("HOME", t.path());
  env.set("XDG_CONFIG_HOME", t / "cfg");
  // The trailing slash is deliberate: the expected path below has none.
  env.set("XDG_CACHE_HOME", t / "cache/");
  env.set("XDG_DATA_HOME", t / "data");
  env.unset("XDG_DOCUMENTS_DIR");
  env.unset("XDG_DESKTOP_DIR");
  env.unset("XDG_TEMPLATES_DIR");
  t.mkdirs("cfg");
  // Documents alone is listed here, so Desktop and Templates must come from their defaults below
  // HOME.
  t.write("cfg/user-dirs.dirs", "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");

  struct Case {
    int kind;
    std::string expected;
  } cases[] = {
      {sfkPersonal, t / "Docs"},
      {sfkAppData, t / "cfg"},
      {sfkInternetCache, t / "cache"},
      {sfkPrograms, t / "data/applications"},
      {sfkStartMenu, t / "data/applications"},
      {sfkDesktopDirectory, t / "Desktop"},
      {sfkDesktop, t / "Desktop"},
      {sfkTemplates, t / "Templates"},
      {sfkDrives, ""},
      {sfkFavorites, ""},
      {sfkCookies, ""},
      {sfkCookies2, ""},
  };
  for (const Case& c : cases) {
    // A known kind without a folder must overwrite this with an empty text, while the unknown
    // kinds at the end leave the argument as it was.
    std::string path = "previous";
    GetSpecialFolder(c.kind, path);
    EXPECT_EQ(path, c.expected) << c.kind;
  }
  // The file still says $HOME/Docs, so this shows that the variable goes before the file.
  env.set("XDG_DOCUMENTS_DIR", t / "MyDocs");
  std::string path;
  GetSpecialFolder(sfkPersonal, path);
  EXPECT_EQ(path, t / "MyDocs");

  for (int kind : {int(sfkNone), 13, -1}) {
    std::string kept = "kept";
    GetSpecialFolder(kind, kept);
    EXPECT_EQ(kept, "kept");
  }
}

TEST(RunAndWait, ExitCodeWorkingFolderAndArgumentWithoutShell) {
  TempFolder t;
  t.mkdirs("bin dir");
  const std::string script = t / "bin dir/tool";
  // The script names its output files after its first argument, so the results can be found only
  // if that argument arrives unchanged.
  writeScript(script, "pwd > \"$1.cwd\"\nprintf '%s' \"$1\" > \"$1.arg\"\necho \"$#\" > \"$1.argc\"\nexit 3\n");
  // A shell in between would split this at the spaces, run the $(...) part and end the command at
  // the semicolon. The count of 1 shows that it stays one argument.
  const std::string arg = t / "out $(echo x) \"q\" ;";
  EXPECT_EQ(RunAndWait(script, arg, 1), 3);
  EXPECT_EQ(readFile(arg + ".arg"), arg);
  EXPECT_EQ(readFile(arg + ".argc"), "1\n");
  // The program runs in the folder that holds it, not in the caller's.
  EXPECT_EQ(readFile(arg + ".cwd"), t / "bin dir\n");

  writeScript(t / "ok", "exit 0\n");
  EXPECT_EQ(RunAndWait(t / "ok", "", 0), 0);
  writeScript(t / "killed", "kill -9 $$\n");
  // Death by a signal is reported as 128 plus its number, as shells do: 137 for signal 9.
  EXPECT_EQ(RunAndWait(t / "killed", "", 0), 128 + 9);
}

TEST(RunAndWait, ProgramThatCannotStartRaisesWithTheErrorCode) {
  TempFolder t;
  // TempFolder::write sets no execute permission, hence code 13 (EACCES); the missing file gives 2
  // (ENOENT).
  t.write("plain", "not a program");
  struct Case {
    std::string program, message;
  } cases[] = {
      {t / "missing", "Failed to execute program.  Error Code 2"},
      {t / "plain", "Failed to execute program.  Error Code 13"},
  };
  for (const Case& c : cases) {
    try {
      RunAndWait(c.program, "x", 1);
      // Reached when nothing was thrown. It records a failure without leaving the loop, so the
      // next row still runs.
      ADD_FAILURE() << c.program;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(Wallpaper, StoredValuesPerStyle) {
  struct Case {
    int style;
    std::string tile, stored, x, y;
  } cases[] = {
      {0, "1", "0", "0", "0"}, {1, "0", "0", "0", "0"}, {2, "0", "2", "0", "0"},
      {3, "0", "0", "12", "-5"}, {10, "0", "10", "0", "0"},
  };
  for (const Case& c : cases) {
    // The same origin goes in for all rows, but it appears in the result for style 3 alone; the
    // other rows expect "0".
    TWallpaperValues v = WallpaperValues("/p/w.bmp", c.style, 12, -5);
    EXPECT_EQ(v.Wallpaper, "/p/w.bmp");
    EXPECT_EQ(v.TileWallpaper, c.tile) << c.style;
    EXPECT_EQ(v.WallpaperStyle, c.stored) << c.style;
    EXPECT_EQ(v.WallpaperOriginX, c.x) << c.style;
    EXPECT_EQ(v.WallpaperOriginY, c.y) << c.style;
  }
}

TEST(Wallpaper, SetThroughGsettingsOrFails) {
  TempFolder t;
  EnvGuard env;
  t.mkdirs("bin");
  // Stands in for the real gsettings and appends its arguments to a log, so several calls can be
  // compared in order.
  writeScript(t / "bin/gsettings", "echo \"$*\" >> \"" + (t / "log") + "\"\n");
  // PATH holds nothing else, so the desktop's own settings stay untouched. The script gets by with
  // the shell's built-in echo.
  env.set("PATH", t / "bin");
  SetDesktopWallpaper("/pics/my wall.bmp", 0, 0, 0);
  SetDesktopWallpaper("/pics/w.bmp", 2, 0, 0);
  EXPECT_EQ(readFile(t / "log"),
            "set org.gnome.desktop.background picture-uri file:///pics/my%20wall.bmp\n"
            "set org.gnome.desktop.background picture-options wallpaper\n"
            "set org.gnome.desktop.background picture-uri file:///pics/w.bmp\n"
            "set org.gnome.desktop.background picture-options stretched\n");

  // A gsettings that runs but reports failure must raise, just like one that cannot be found,
  // which is tried next.
  writeScript(t / "bin/gsettings", "exit 1\n");
  EXPECT_THROW(SetDesktopWallpaper("/pics/w.bmp", 1, 0, 0), Exception);
  env.set("PATH", t / "nothing-here");
  EXPECT_THROW(SetDesktopWallpaper("/pics/w.bmp", 1, 0, 0), Exception);
}

TEST(LoadResourceToStream, TypeFromExtensionNameWithoutIt) {
  mv::ResourceModule module;
  module.add("HTM", "welcome", "<html>");
  module.add("GIF", "PREVTHUMB", "GIF89a");
  std::string stream = "old";
  LoadResourceToStream(module, "welcome.htm", stream);
  EXPECT_EQ(stream, "<html>");
  // The entry was added as "PREVTHUMB" under "GIF", so the lookup has to ignore case.
  LoadResourceToStream(module, "prevthumb.gif", stream);
  EXPECT_EQ(stream, "GIF89a");
  LoadResourceToStream(module, "welcome.gif", stream);  // missing: untouched
  EXPECT_EQ(stream, "GIF89a");
}

// A unit changes just above its limit: 1024 is still Bytes, 1025 is "1.0 Kb". Decimals are cut,
// not rounded: 2047 / 1024 = 1.999 shows as 1.9. Gb is the largest unit, so 5 * 1024 Gb stays
// "5120.0 Gb".
TEST(FormatByteSize, Table) {
  struct Case {
    double size;
    const char16_t* text;
  } cases[] = {
      {0, u"0 Bytes"},           {1, u"1 Bytes"},           {1023.9, u"1023 Bytes"},
      {1024, u"1024 Bytes"},     {1025, u"1.0 Kb"},         {1536, u"1.5 Kb"},
      {2047, u"1.9 Kb"},         {1048576, u"1024.0 Kb"},   {1048577, u"1.0 Mb"},
      {1073741824, u"1024.0 Mb"}, {1073741825, u"1.0 Gb"},  {3221225472.0, u"3.0 Gb"},
      {1099511627776.0 * 5, u"5120.0 Gb"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatByteSize(c.size), c.text) << c.size;
}

// Parts that are zero are left out and each printed part ends with a space, so 0 seconds gives an
// empty text. 93784 = 86400 + 2 * 3600 + 3 * 60 + 4.
TEST(FormatDuration, Table) {
  struct Case {
    int32_t seconds;
    const char* text;
  } cases[] = {
      {0, ""},     {59, "59s "},   {60, "1m "},           {3600, "1h "},
      {86400, "1d "}, {90061, "1d 1h 1m 1s "}, {93784, "1d 2h 3m 4s "}, {86401, "1d 1s "},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

}  // namespace
