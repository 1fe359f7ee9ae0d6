/*
 * Exercises the folder and account helpers on a real disk, each folder test inside its own
 * TempFolder. Most tests call the mv functions directly and then look at the disk as well as at
 * the result, since a right return value alone would not show what was created or removed. The
 * last test repeats a few calls through the Libraries object, where errors arrive as another
 * exception type.
 */
#include "foundation/libraries_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/ansi.h"
#include "foundation/exception.h"
#include "foundation/temp_folder_test_support.h"
#include "foundation/url_toolbox.h"

namespace {

using mv::test::TempFolder;
namespace fs = std::filesystem;

std::u16string u16(const std::string& s) { return mv::utf8ToUtf16(s); }

TEST(CreatePathFolders, CreatesMissingLevelsAndKeepsWhatExists) {
  TempFolder t;
  t.mkdirs("x");
  t.write("x/keep", "k");
  EXPECT_TRUE(mv::createPathFolders(u16(t / "x/y/z/")));
  EXPECT_TRUE(fs::is_directory(t / "x/y/z"));
  EXPECT_TRUE(t.exists("x/keep"));
  // Again: nothing to do; doubled separators are harmless.
  EXPECT_TRUE(mv::createPathFolders(u16(t / "x//y/z")));
  // Non-ASCII names survive (no 8-bit round trip).
  EXPECT_TRUE(mv::createPathFolders(u16(t / "ж/漢")));
  EXPECT_TRUE(fs::is_directory(t / "ж/漢"));
  EXPECT_TRUE(mv::createPathFolders(u""));
}

TEST(CreatePathFolders, FileInTheWayStopsNothingButTheLevelBelowFails) {
  TempFolder t;
  t.mkdirs("x");
  t.write("x/y", "file");
  EXPECT_TRUE(mv::createPathFolders(u16(t / "x/y")));  // exists as a file: left alone
  EXPECT_TRUE(fs::is_regular_file(t / "x/y"));
  EXPECT_THROW(mv::createPathFolders(u16(t / "x/y/z")), Exception);
}

// The working directory belongs to the whole process, so the test saves it, switches to the temp
// folder and puts it back before the last check. Once a exists, only b and c are created.
TEST(CreatePathFolders, RelativePathTakesItsFirstPieceAsItStands) {
  TempFolder t;
  const fs::path old = fs::current_path();
  fs::current_path(t.path());
  EXPECT_THROW(mv::createPathFolders(u"a/b"), Exception);  // a is never created
  EXPECT_FALSE(t.exists("a"));
  t.mkdirs("a");
  EXPECT_TRUE(mv::createPathFolders(u"a/b/c"));
  fs::current_path(old);
  EXPECT_TRUE(fs::is_directory(t / "a/b/c"));
}

// B holds only the empty C, so both go, while D stays because of a file two levels down.
TEST(RemoveEmptyFolders, RemovesFoldersWithoutFilesAndTellsWhetherOneIsLeft) {
  TempFolder t;
  t.mkdirs("w/A");
  t.write("w/file", "f");
  t.mkdirs("w/B/C");
  t.mkdirs("w/D/E");
  t.write("w/D/E/deep", "d");
  EXPECT_TRUE(mv::removeEmptyFolders(u16(t / "w/")));
  EXPECT_FALSE(t.exists("w/A"));
  EXPECT_FALSE(t.exists("w/B"));
  EXPECT_TRUE(t.exists("w/D/E/deep"));

  t.mkdirs("e/A/B");
  t.mkdirs("e/C");
  EXPECT_FALSE(mv::removeEmptyFolders(u16(t / "e/")));
  EXPECT_TRUE(fs::is_empty(t / "e"));  // the folder itself stays
}

// If the link were followed, outside/empty would be removed. Counted as a file, the link also
// keeps w/sub alive and makes the result true.
TEST(RemoveEmptyFolders, SymbolicLinksCountAsFilesAndAreNotFollowed) {
  TempFolder t;
  t.mkdirs("outside/empty");
  t.mkdirs("w/sub");
  fs::create_directory_symlink(t / "outside", t / "w/sub/link");
  EXPECT_TRUE(mv::removeEmptyFolders(u16(t / "w/")));
  EXPECT_TRUE(t.exists("w/sub/link"));
  EXPECT_TRUE(t.exists("outside/empty"));  // not reached through the link

  // A linked folder given as Folder is not walked either.
  fs::create_directory_symlink(t / "outside", t / "direct");
  EXPECT_FALSE(mv::removeEmptyFolders(u16(t / "direct/")));
  EXPECT_TRUE(t.exists("outside/empty"));
}

// Other accounts are skipped because their answer depends on the groups of whoever runs the test.
TEST(IsUserAdministrator, RootIsAnAdministrator) {
  if (geteuid() != 0) GTEST_SKIP() << "not root";
  EXPECT_TRUE(mv::isUserAdministrator());
}

}  // namespace

namespace {

// The failure below p/file must arrive as ESafecallException with its fixed text. The
// administrator check is compared with the direct call, as no constant fits each account.
TEST(LibrariesFiles, MethodsGoThroughTheSafecallGuard) {
  TempFolder t;
  EXPECT_TRUE(Libraries.CreatePathFolders(u16(t / "p/q")));
  EXPECT_TRUE(fs::is_directory(t / "p/q"));
  EXPECT_FALSE(Libraries.RemoveEmptyFolders(u16(t / "p/")));
  EXPECT_FALSE(t.exists("p/q"));
  t.write("p/file", "x");
  try {
    Libraries.CreatePathFolders(u16(t / "p/file/sub"));
    ADD_FAILURE() << "no exception";
  } catch (const ESafecallException& e) {
    EXPECT_STREQ(e.what(), "Exception in safecall method");
  }
  EXPECT_EQ(Libraries.IsUserAdministrator(), mv::isUserAdministrator());
}

}  // namespace
