// The save marker and the document's GUID.

#include "document/save_marker.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "document/project_guid.h"
#include "foundation/temp_folder_test_support.h"

namespace mv {
namespace {

// Points XDG_STATE_HOME into a temporary folder, so that markers never land in the user's own
// state folder, and offers one empty project file reachable both directly and through a linked
// folder.
class SaveMarkerTest : public ::testing::Test {
protected:
  test::TempFolder dir;
  std::string saved;
  // Tells a variable that was unset from one set to an empty string; saved is empty in both cases,
  // but TearDown must restore them differently.
  bool hadState = false;

  void SetUp() override {
    if (const char* old = getenv("XDG_STATE_HOME")) {
      hadState = true;
      saved = old;
    }
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    dir.write("projects/p.mrv", "");
    std::filesystem::create_directory_symlink(dir / "projects", dir / "link");
  }
  void TearDown() override {
    if (hadState)
      setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else
      unsetenv("XDG_STATE_HOME");
  }
};

// The expected name is worked out with OpenSSL's SHA1 and the canonical path, independently of the
// hashing and path code under test.
TEST_F(SaveMarkerTest, NamedByTheSha1OfTheRealPath) {
  const std::string real = std::filesystem::canonical(dir / "projects/p.mrv");
  EXPECT_EQ(SaveMarkerFolder(), dir / "state/Mirravane/saving");
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(real.data()), real.size(), digest);
  std::string hex;
  for (unsigned char b : digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  const std::string path = SaveMarkerPath(dir / "projects/p.mrv");
  EXPECT_EQ(path, dir / "state/Mirravane/saving/" + hex);
  // Every spelling of the same file has the same marker; a file not made yet
  // takes its folder's real path.
  EXPECT_EQ(SaveMarkerPath(dir / "link/p.mrv"), path);
  // The link is followed before ".." is applied: link leads to projects, its parent is the
  // temporary folder, and from there projects/p.mrv is reached again.
  EXPECT_EQ(SaveMarkerPath(dir / "link/../projects/./p.mrv"), path);
  EXPECT_EQ(SaveMarkerPath(dir / "link/new.mrv"), SaveMarkerPath(dir / "projects/new.mrv"));
  EXPECT_NE(SaveMarkerPath(dir / "projects/new.mrv"), path);

  // Written through the link and looked up by the direct path, then removed the other way round,
  // so the marker must not depend on the spelling used.
  WriteSaveMarker(dir / "link/p.mrv");
  EXPECT_TRUE(SaveMarkerExists(dir / "projects/p.mrv"));
  std::ifstream in(path);
  std::string text;
  // getline drops the newline that the writer puts after the path.
  std::getline(in, text);
  EXPECT_EQ(text, real);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(SaveMarkerFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  RemoveSaveMarker(dir / "projects/p.mrv");
  EXPECT_FALSE(SaveMarkerExists(dir / "link/p.mrv"));
  // The marker is already gone here; unlink reports ENOENT, which counts as success.
  EXPECT_NO_THROW(RemoveSaveMarker(dir / "projects/p.mrv"));
}

TEST_F(SaveMarkerTest, WithoutStateHomeUnderHome) {
  unsetenv("XDG_STATE_HOME");
  const char* home = getenv("HOME");
  EXPECT_EQ(SaveMarkerFolder(), std::string(home ? home : "") + "/.local/state/Mirravane/saving");
  // Only a value starting with "/" is taken, so this one must give the same folder as no value at
  // all.
  setenv("XDG_STATE_HOME", "relative/is/ignored", 1);
  EXPECT_EQ(SaveMarkerFolder(), std::string(home ? home : "") + "/.local/state/Mirravane/saving");
}

TEST(ProjectGuid, RegistryForm) {
  TGUID guid;
  // Mixed case goes in, while GuidToString below must give upper case throughout.
  ASSERT_TRUE(GuidFromString("{0123abcd-4567-89EF-0123-456789ABCDEF}", guid));
  EXPECT_EQ(guid.D1, 0x0123ABCDu);
  EXPECT_EQ(guid.D2, 0x4567u);
  EXPECT_EQ(guid.D3, 0x89EFu);
  // The last two groups fill D4 byte by byte in text order: "0123" gives 01 and 23, and the final
  // "EF" is D4[7].
  EXPECT_EQ(guid.D4[0], 0x01);
  EXPECT_EQ(guid.D4[7], 0xEF);
  EXPECT_EQ(GuidToString(guid), "{0123ABCD-4567-89EF-0123-456789ABCDEF}");
  EXPECT_EQ(GuidToString(TGUID{}), "{00000000-0000-0000-0000-000000000000}");
  EXPECT_TRUE(IsNullGuid(TGUID{}));

  for (const char* bad : {"", "{}", "0123ABCD-4567-89EF-0123-456789ABCDEF", "{0123ABCD-4567-89EF-0123-456789ABCDE}",
                          "{0123ABCD-4567-89EF-0123-456789ABCDEF0}", "{0123ABCD+4567-89EF-0123-456789ABCDEF}",
                          "{0123ABCD-4567-89EF-0123-456789ABCDEG}", "{../../../../../../../../tmp/evil/x}",
                          "(0123ABCD-4567-89EF-0123-456789ABCDEF)"}) {
    // Starts from a valid GUID, so a parser that stores some fields before it meets the bad
    // character is caught: a refused text must leave the target as it was.
    TGUID kept = guid;
    EXPECT_FALSE(GuidFromString(bad, kept)) << bad;
    EXPECT_EQ(kept, guid) << bad;
  }
}

TEST(ProjectGuid, NewGuidsAreRandomVersionFour) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const TGUID g = NewGuid();
    const std::string text = GuidToString(g);
    // Counting the brace as index 0, the third group starts at 15 with the version digit and the
    // fourth at 20, where the variant's top bits 10 allow only 8, 9, A or B.
    EXPECT_EQ(text[15], '4') << text;
    EXPECT_NE(std::string("89AB").find(text[20]), std::string::npos) << text;
    TGUID back;
    ASSERT_TRUE(GuidFromString(text, back));
    EXPECT_EQ(back, g);
    seen.insert(text);
  }
  // The set drops repeats, so 200 entries mean that no two GUIDs were equal.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace mv
