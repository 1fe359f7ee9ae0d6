#include "options/directories.h"

#include <gtest/gtest.h>

#include "options/options_test_fixture.h"
#include "platform/user_folders.h"

using namespace mv;
using namespace mv::test;
namespace fs = std::filesystem;

namespace {

class DirectoriesTest : public TempOptionsTest {};

}  // namespace

TEST_F(DirectoriesTest, FirstStartMakesTheDefaultFolderEmpty) {
  auto o = loaded();
  const std::string folder = docs() + "/Mirravane Websites";
  EXPECT_EQ(o->Directories->DownDirectory(), folder);
  ASSERT_TRUE(fs::is_directory(folder));
  // No Windows "Desktop.ini" or anything else is written into it.
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(o->Directories->DiskSpaceLimit, 5000);

  o->Save();
  EXPECT_EQ(saved().readString("FDirectories", "FDownDirectory", ""), folder);
  // The next start finds the folder and leaves it as it is.
  EXPECT_EQ(loaded()->Directories->DownDirectory(), folder);
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(DirectoriesTest, AStoredFolderThatCannotBeMadeGivesTheDocumentsFolder) {
  writeFile(dir_.path() + "/plain-file", "x");
  struct Case {
    const char* name;
    std::string stored;
    std::string expected;
  };
  const Case cases[] = {
      // The documents folder exists already: it is taken itself.
      {"below a file", dir_.path() + "/plain-file/websites", docs()},
      {"an unknown root", "/proc/no-such-drive/websites", docs()},
      {"a file", dir_.path() + "/plain-file", docs()},
      {"empty", "", docs() + "/Mirravane Websites"},
  };
  fs::create_directories(docs());
  for (const auto& c : cases) {
    auto o = loaded("[FDirectories]\r\nFDownDirectory=" + c.stored + "\r\nFDiskSpaceLimit=250\r\n");
    EXPECT_EQ(o->Directories->DownDirectory(), c.expected) << c.name;
    EXPECT_EQ(o->Directories->DiskSpaceLimit, 250) << c.name;
    EXPECT_FALSE(fs::exists(docs() + "/Desktop.ini")) << c.name;
  }
}

// The cap of a download of no announced length: 8 GiB at first, kept as
// stored, and the default for a value out of range.
TEST_F(DirectoriesTest, TheUnsizedDownloadLimitIsStoredWithTheOptions) {
  auto o = loaded();
  EXPECT_EQ(o->Directories->UnsizedDownloadLimit, 8192);
  o->Directories->UnsizedDownloadLimit = 300;
  o->Save();
  EXPECT_EQ(saved().readInt64("FDirectories", "FUnsizedDownloadLimit", 0), 300);
  EXPECT_EQ(loaded()->Directories->UnsizedDownloadLimit, 300);
  for (const char* stored : {"0", "-5", "99999999999", "many"})
    EXPECT_EQ(loaded(std::string("[FDirectories]\r\nFUnsizedDownloadLimit=") + stored + "\r\n")
                  ->Directories->UnsizedDownloadLimit,
              8192)
        << stored;
}

TEST_F(DirectoriesTest, SetDownDirectory) {
  TDirectories d;
  d.DocumentsFolder = [this] { return docs(); };

  d.SetDownDirectory("");
  EXPECT_EQ(d.DownDirectory(), "");  // stored, nothing made

  const std::string made = dir_.path() + "/a/b/c";
  d.SetDownDirectory(made);
  EXPECT_EQ(d.DownDirectory(), made);
  // Made empty: no "Desktop.ini" in it or its parents.
  EXPECT_TRUE(fs::is_empty(made));
  EXPECT_FALSE(fs::exists(dir_.path() + "/a/Desktop.ini"));

  // A folder that exists is taken as it is.
  fs::create_directories(dir_.path() + "/kept");
  d.SetDownDirectory(dir_.path() + "/kept");
  EXPECT_EQ(d.DownDirectory(), dir_.path() + "/kept");
  EXPECT_TRUE(fs::is_empty(dir_.path() + "/kept"));

  // The documents folder is taken even when it does not exist yet.
  d.SetDownDirectory("/proc/no-such-drive/x");
  EXPECT_EQ(d.DownDirectory(), docs());
}
