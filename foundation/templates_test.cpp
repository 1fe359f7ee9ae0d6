/*
 * Checks the template list against real files. The fixture gives a test its own folder tree and
 * removes it afterwards; a test writes files, points a TNimbTemplates at the folder and compares
 * both the list and the disk with what is expected. Where it matters what was really saved, a
 * second TNimbTemplates reads the folder afresh, since the first holds its settings in memory. The
 * last test covers the seeding of the user's folder and the path it is looked for at.
 */
#include "foundation/templates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "foundation/exception.h"
#include "foundation/list_error.h"

namespace fs = std::filesystem;

namespace {

class TemplatesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folders.
    root = fs::temp_directory_path() /
           ("mv_templates_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a broken-off run with the same process id may have left behind.
    fs::remove_all(root);
    fs::create_directories(root / "Templates");
    // The list joins folder and name as plain text, so the slash has to be part of the folder.
    folder = (root / "Templates").string() + "/";
  }
  void TearDown() override { fs::remove_all(root); }
  void write(const std::string& name, const std::string& text) {
    // Closed at the end of the statement, so the text is on disk before a test reads it.
    std::ofstream(folder + name, std::ios::binary) << text;
  }
  fs::path root;
  std::string folder;
};

TEST_F(TemplatesTest, ListsTemplatesSortedByName) {
  write("b.template", "");
  write("A.template", "");
  // The extension matches in any case, but it has to end the name: "a.template.bak" below is not
  // listed.
  write("c.TEMPLATE", "");
  write("notes.txt", "");
  write("a.template.bak", "");
  fs::create_directory(folder + "sub.template");
  TNimbTemplates t;
  t.SetTemplateFolder(folder);
  ASSERT_EQ(t.Count(), 4);
  EXPECT_EQ(t.Items(0)->Name, "A.template");
  EXPECT_EQ(t.Items(1)->Name, "b.template");
  EXPECT_EQ(t.Items(2)->Name, "c.TEMPLATE");
  EXPECT_EQ(t.Items(3)->Name, "sub.template");  // a folder is listed like a file
  EXPECT_EQ(t.Items(0)->FileName(), folder + "A.template");
  EXPECT_THROW(t.Items(4), EListError);
  EXPECT_EQ(t.IndexOf("b.template"), 1);
  EXPECT_EQ(t.IndexOf("B.template"), -1);  // case-sensitive
  // The folder "sub.template" reads as empty settings, so its summary shows a depth of 0 instead
  // of an error.
  EXPECT_NE(t.Description(3).find("Download Depth : 0"), std::string::npos);

  TNimbTemplates missing;
  missing.SetTemplateFolder((root / "none").string() + "/");
  EXPECT_EQ(missing.Count(), 0);
}

TEST_F(TemplatesTest, SettingTheFolderAgainRereadsTheDisk) {
  write("one.template", "");
  TNimbTemplates t;
  t.SetTemplateFolder(folder);
  // Written after the listing, so it is seen only once the folder is set again.
  write("two.template", "");
  EXPECT_EQ(t.Count(), 1);  // the list shows the folder as it was
  t.SetTemplateFolder(folder);
  EXPECT_EQ(t.Count(), 2);
  t.SetTemplateFolder((root / "none").string() + "/");
  EXPECT_EQ(t.Count(), 0);
  EXPECT_TRUE(fs::exists(folder + "one.template"));  // clearing never deletes files
}

TEST_F(TemplatesTest, DescriptionSeparatesNameFromSummary) {
  write("deep.template",
        "[FGeneral]\r\nFLevelLimit=5\r\n\r\n[FServerRules]\r\nFServerRules=2\r\nFFTP=1\r\n\r\n"
        "[FDirectoryRules]\r\nDirectoryRules=1\r\n\r\n");
  TNimbTemplates t;
  t.SetTemplateFolder(folder);
  EXPECT_EQ(t.Description(0),
            "deep.template\r\n\r\nDownload Depth : 5\r\nLoading only from protocols : FTP\r\n"
            "Loading files from all directories");
}

TEST_F(TemplatesTest, AddWriteAndReadBack) {
  TNimbTemplates t;
  t.SetTemplateFolder(folder);
  int i = t.Add("new.template");
  EXPECT_EQ(i, 0);
  EXPECT_FALSE(fs::exists(folder + "new.template"));  // only writing makes the file
  // Changes the settings in memory; the file appears with the UpdateFile call that follows.
  t.Items(i)->IniFile().writeInteger("FGeneral", "FLevelLimit", 3);
  t.Items(i)->UpdateFile();
  // The list now holds the name twice, but there is one file, so the fresh list below counts 1.
  EXPECT_EQ(t.Add("new.template"), 1);  // no check for a listed name

  TNimbTemplates other;
  other.SetTemplateFolder(folder);
  ASSERT_EQ(other.Count(), 1);
  // The default of 0 differs from the stored 3, so a value that was not saved would be noticed.
  EXPECT_EQ(other.Items(other.IndexOf("new.template"))->IniFile().readInteger("FGeneral", "FLevelLimit", 0), 3);
}

TEST_F(TemplatesTest, DeleteWithAndWithoutFile) {
  write("a.template", "");
  write("b.template", "");
  TNimbTemplates t;
  t.SetTemplateFolder(folder);
  t.Delete(0, false);
  EXPECT_TRUE(fs::exists(folder + "a.template"));
  // The later templates move up by one, so the next Delete takes index 0 again.
  EXPECT_EQ(t.Items(0)->Name, "b.template");
  t.Delete(0, true);
  EXPECT_FALSE(fs::exists(folder + "b.template"));
  EXPECT_EQ(t.Count(), 0);
  // The index is checked before any file is touched, so an empty list gives EListError.
  EXPECT_THROW(t.Delete(0, true), EListError);

  // Lists a.template again, which the first Delete left on disk. The file is then removed behind
  // the list's back.
  t.SetTemplateFolder(folder);
  fs::remove(folder + "a.template");
  EXPECT_NO_THROW(t.Delete(0, true));  // already gone: silently fine

  // unlink refuses a folder with an error other than ENOENT, which gives a failure that does not
  // depend on permissions.
  fs::create_directory(folder + "sub.template");
  t.SetTemplateFolder(folder);
  EXPECT_THROW(t.Delete(0, true), Exception);  // cannot delete: reported, still listed
  EXPECT_EQ(t.Count(), 1);
}

TEST_F(TemplatesTest, ClearWithFiles) {
  write("a.template", "");
  write("b.template", "");
  TNimbTemplates t;
  t.SetTemplateFolder(folder);
  t.Clear(true);
  EXPECT_EQ(t.Count(), 0);
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(TemplatesTest, UserFolderIsSeededOnce) {
  write("shipped.template", "[FGeneral]\r\nFLevelLimit=2\r\n");
  // Neither this folder nor its parents exist yet, so they must be created. The path also matches
  // what userTemplatesFolder gives once XDG_DATA_HOME points at root / "data".
  std::string user = (root / "data/Mirravane/Templates").string() + "/";
  mv::prepareTemplatesFolder(folder, user);
  EXPECT_TRUE(fs::exists(user + "shipped.template"));
  fs::remove(user + "shipped.template");
  mv::prepareTemplatesFolder(folder, user);  // a deleted copy does not come back
  EXPECT_FALSE(fs::exists(user + "shipped.template"));

  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied because setenv may invalidate the pointer; afterwards old serves just to tell whether
  // the variable was set.
  std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  EXPECT_EQ(mv::userTemplatesFolder(), user);
  if (old)
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
