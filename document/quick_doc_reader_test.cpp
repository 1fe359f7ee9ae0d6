// The quick project header reader: password outcomes, starting URLs,
// description, counts, the date form, and files it must not create.

#include "document/quick_doc_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "document/project_file.h"
#include "foundation/ansi.h"
#include "foundation/mem_ini.h"
#include "foundation/password_cipher.h"
#include "foundation/quick_ini.h"
#include "foundation/settings_summary.h"
#include "foundation/temp_folder_test_support.h"
#include "storage/vault_storage.h"

namespace mv {
namespace {

// Builds real project containers in a temporary folder and reads them back, so the storage and
// settings code take part as well. GoogleTest makes a new fixture object for each test, so no test
// sees another's files.
class QuickDocReaderTest : public ::testing::Test {
protected:
  test::TempFolder dir;

  // Writes a container with the given settings and closes it before the reader opens it. Calls
  // that keep the default name reuse the same file within a test, so WriteSettingsFile must
  // replace the settings written before.
  std::string make(const MemIni& ini, const std::string& name = "p.mrv") {
    const std::string path = dir / name;
    TVaultStorage s;
    SetupProjectStorage(s);
    s.SetFileName(utf8ToUtf16(path));
    s.Open(project::kOpenOrCreate);
    WriteSettingsFile(s, ini);
    s.Close();
    return path;
  }
  // Gets the expected settings lines from the same DescribeQuickIniSettings that Read calls. The
  // tests therefore check where these lines stand in the description, not how they are worded.
  static std::vector<std::string> summary(const MemIni& ini) {
    TNimbQuickIni q;
    q.LoadFromText(ini.toBytes());
    std::vector<std::string> lines;
    DescribeQuickIniSettings(q, lines);
    return lines;
  }
  // Turns the outcome into text, so success and each error can be compared in one table. Only
  // Exception is caught: another type escaping Read fails the test.
  static std::string readError(TQuickDocReader& r, const std::string& path, const std::string& password) {
    try {
      r.Read(path, password);
    } catch (const Exception& e) {
      return e.what();
    }
    return "(no error)";
  }
};

TEST_F(QuickDocReaderTest, PasswordOutcomes) {
  MemIni plain;
  plain.writeString("FGeneral", "FProjectName", "Plain");
  MemIni locked;
  locked.writeString("FGeneral", "FProjectName", "Locked");
  // Read decrypts this key, so the password has to be stored encrypted.
  locked.writeString("FGeneral", "GUI", EncryptPassword("s"));
  const std::string plainFile = make(plain, "plain.mrv");
  const std::string lockedFile = make(locked, "locked.mrv");

  struct Case {
    const char* name;
    std::string file, given, error;
  };
  const Case cases[] = {
      {"no password, none given", plainFile, "", "(no error)"},
      {"no password, one given", plainFile, "anything", "(no error)"},
      {"password, none given", lockedFile, "", kPasswordRequired},
      {"password, other case", lockedFile, "S", kInvalidPassword},
      {"password, wrong", lockedFile, "x", kInvalidPassword},
      {"password, right", lockedFile, "s", "(no error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new reader for each case, so that no field is carried over from the one before.
    TQuickDocReader r;
    EXPECT_EQ(readError(r, c.file, c.given), c.error);
    // Holds for the failing cases too, because Read sets HasPassword before it raises.
    EXPECT_EQ(r.HasPassword, c.file == lockedFile);
  }
}

TEST_F(QuickDocReaderTest, FailedPasswordLeavesEarlierFields) {
  MemIni plain;
  plain.writeString("FGeneral", "FProjectName", "First");
  plain.writeInteger("FQuickInfo", "FReadyLinks", 4);
  MemIni locked;
  locked.writeString("FGeneral", "FProjectName", "Second");
  locked.writeString("FGeneral", "GUI", EncryptPassword("pw"));
  // One reader serves both files; the test is about what the second, failing Read leaves in place.
  TQuickDocReader r;
  ASSERT_TRUE(r.Read(make(plain, "a.mrv"), ""));
  EXPECT_EQ(readError(r, make(locked, "b.mrv"), ""), kPasswordRequired);
  EXPECT_EQ(r.ProjectName, "First");
  EXPECT_EQ(r.ReadyLinks, 4);
  // Password already belongs to the second file, unlike the two fields above, since it is assigned
  // before the password test.
  EXPECT_EQ(r.Password, "pw");
}

TEST_F(QuickDocReaderTest, StartURLs) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> keys;
    std::string expected;
  };
  const Case cases[] = {
      {"none, old single key", {{"FBaseUrl", "http://old.example/"}}, "<LINK>http://old.example/</LINK>"},
      {"none, no key", {}, "<LINK></LINK>"},
      {"one", {{"FBaseUrlCount", "1"}, {"FBaseUrl0", "http://a.example/"}}, "<Link>http://a.example/</link>"},
      {"one without its key", {{"FBaseUrlCount", "1"}}, "<Link>http://</link>"},
      {"three", {{"FBaseUrlCount", "3"}}, "<BR>3 starting url's selected"},
      {"crafted URL is escaped",
       {{"FBaseUrlCount", "1"}, {"FBaseUrl0", "http://x/\"><script>a&b</script>"}},
       "<Link>http://x/&quot;&gt;&lt;script&gt;a&amp;b&lt;/script&gt;</link>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemIni ini;
    for (const auto& [k, v] : c.keys) ini.writeString("FGeneral", k, v);
    TQuickDocReader r;
    // Every case writes the same default file name. "one without its key" passes only if FBaseUrl0
    // from the case before is gone.
    ASSERT_TRUE(r.Read(make(ini), ""));
    EXPECT_EQ(r.StartURLs, c.expected);
  }
}

TEST_F(QuickDocReaderTest, DescriptionAndCounts) {
  // Four different counts, so that swapped fields would show; their sum is 5 + 6 + 7 + 8 = 26.
  MemIni none;
  none.writeInteger("FQuickInfo", "FReadyLinks", 5);
  none.writeInteger("FQuickInfo", "FQueueLinks", 6);
  none.writeInteger("FQuickInfo", "FFailedLinks", 7);
  none.writeInteger("FQuickInfo", "FIgnoredLinks", 8);
  TQuickDocReader r;
  ASSERT_TRUE(r.Read(make(none, "none.mrv"), ""));
  // With no description lines, the "Description :" heading and the blank line must both be absent.
  std::vector<std::string> expected{"Settings :"};
  for (const auto& l : summary(none)) expected.push_back(l);
  EXPECT_EQ(r.Description, expected);
  EXPECT_EQ(r.TotalLinks, 26);
  EXPECT_EQ(r.IgnoredLinks, 8);

  MemIni two;
  two.writeInteger("FGeneral", "DescriptionCount", 2);
  two.writeString("FGeneral", "FDescription0", "line one");
  // Lower case on purpose: Read asks for "FDescription1", so key lookup has to ignore case.
  two.writeString("FGeneral", "fdescription1", "line two");
  ASSERT_TRUE(r.Read(make(two, "two.mrv"), ""));
  expected = {"Description :", "line one", "line two", "", "Settings :"};
  for (const auto& l : summary(two)) expected.push_back(l);
  EXPECT_EQ(r.Description, expected);
  // The second file has no FQuickInfo section, so the counts must return to 0 instead of keeping 5
  // to 8 from the first Read.
  EXPECT_EQ(r.ReadyLinks + r.QueueLinks + r.FailedLinks + r.IgnoredLinks, 0);
  EXPECT_EQ(r.TotalLinks, 0);
  EXPECT_FALSE(r.FileSize.empty());
  EXPECT_FALSE(r.FileDate.empty());
}

TEST_F(QuickDocReaderTest, ADamagedDescriptionCountMakesNoMoreLinesThanTheSectionHasKeys) {
  struct Case {
    const char* name;
    const char* count;
    std::vector<std::string> lines;
  };
  // The section has two keys: the count and one line; a missing line reads empty.
  for (const Case& c : {Case{"huge", "2147483647", {"Description :", "one", "", "", "Settings :"}},
                        Case{"negative", "-5", {"Settings :"}},
                        Case{"as written", "1", {"Description :", "one", "", "Settings :"}}}) {
    SCOPED_TRACE(c.name);
    MemIni ini;
    // Written as text, as it would stand in a damaged file. For "huge" the smaller of 2147483647
    // and 2 keys is 2, giving "one" and an empty line; -5 stays -5 and the loop makes no pass.
    ini.writeString("FGeneral", "DescriptionCount", c.count);
    ini.writeString("FGeneral", "FDescription0", "one");
    TQuickDocReader r;
    ASSERT_TRUE(r.Read(make(ini, std::string(c.name) + ".mrv"), ""));
    std::vector<std::string> expected = c.lines;
    for (const auto& l : summary(ini)) expected.push_back(l);
    EXPECT_EQ(r.Description, expected);
  }
}

// Guards the open mode: with open-or-create, a mistyped path would leave a new file behind.
TEST_F(QuickDocReaderTest, MissingNameCreatesNothing) {
  TQuickDocReader r;
  const std::string path = dir / "missing.mrv";
  // The message is the storage engine's own, so the test asks only that there is one.
  EXPECT_NE(readError(r, path, ""), "(no error)");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(QuickDocReaderTest, NotAContainerAndNoSettings) {
  dir.write("junk.mrv", "this is no container");
  const std::string junk = dir / "junk.mrv";
  const auto before = std::filesystem::file_size(junk);
  TQuickDocReader r;
  EXPECT_NE(readError(r, junk, ""), "(no error)");
  // A failed open must leave a foreign file's size as it was.
  EXPECT_EQ(std::filesystem::file_size(junk), before);

  // A valid container without "settings.dat" must also end in an error, not in a project with
  // empty fields.
  const std::string empty = dir / "empty.mrv";
  {
    TVaultStorage s;
    SetupProjectStorage(s);
    s.SetFileName(utf8ToUtf16(empty));
    s.Open(project::kOpenOrCreate);
    s.Close();
  }
  EXPECT_NE(readError(r, empty, ""), "(no error)");
}

// Covers the edges of the 12-hour form: hour 0 is 12 AM, 12 is 12 PM, 23 is 11 PM, and minute 5 is
// padded to 05. Weekdays 0, 1 and 4 tie the name table to Sunday as 0.
TEST(QuickDocDate, Form) {
  EXPECT_EQ(FormatQuickDocDate(2026, 12, 14, 1, 2, 5), "Monday, December 14, 2026, 2:05 AM");
  EXPECT_EQ(FormatQuickDocDate(2024, 1, 1, 1, 0, 0), "Monday, January 1, 2024, 12:00 AM");
  EXPECT_EQ(FormatQuickDocDate(2024, 6, 30, 0, 12, 30), "Sunday, June 30, 2024, 12:30 PM");
  EXPECT_EQ(FormatQuickDocDate(2024, 2, 29, 4, 23, 59), "Thursday, February 29, 2024, 11:59 PM");
}

}  // namespace
}  // namespace mv
