/*
 * Drives MemIni through its public calls and often compares toBytes with exact text, so that
 * order, line ends and the empty line after a section are checked along with the values. The file
 * test works in a temporary folder named after the process id and removes it at the end.
 */
#include "foundation/mem_ini.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "foundation/exception.h"

using namespace mv;

TEST(MemIni, WritesTheSettingsLayoutByteForByte) {
  MemIni ini;
  ini.writeString("FGeneral", "FProjectName", "Site \xA4 copy");
  ini.writeInteger("FGeneral", "FLevelLimit", -3);
  ini.writeBool("FGeneral", "FUseLimit", true);
  // 5000000000 exceeds 32 bits, so this covers the 64-bit write.
  ini.writeInt64("FSystem", "FDiskSpaceLimit", 5000000000LL);
  ini.writeBool("FSystem", "FEnabled", false);
  EXPECT_EQ(ini.toBytes(),
            "[FGeneral]\r\nFProjectName=Site \xA4 copy\r\nFLevelLimit=-3\r\nFUseLimit=1\r\n\r\n"
            "[FSystem]\r\nFDiskSpaceLimit=5000000000\r\nFEnabled=0\r\n\r\n");
}

TEST(MemIni, ErasedAndRewrittenSectionMovesToTheEndUnknownSectionsStay) {
  MemIni ini;
  ini.loadFromBytes(
      "[List]\r\nCount=2\r\nItem0=a\r\nItem1=b\r\n\r\n[Unknown]\r\nKeep=me\r\nraw line\r\n\r\n");
  // Erasing first makes the rewritten section a new one, so it lands behind [Unknown] and the old
  // Item1 does not survive.
  ini.eraseSection("LIST");
  ini.writeInteger("List", "Count", 1);
  ini.writeString("List", "Item0", "c");
  EXPECT_EQ(ini.toBytes(),
            "[Unknown]\r\nKeep=me\r\nraw line\r\n\r\n[List]\r\nCount=1\r\nItem0=c\r\n\r\n");
}

TEST(MemIni, ReadsWithoutCaseAndFirstKeyWins) {
  MemIni ini;
  // [Sec] and [sec] stay two sections in the list, but lookups by name reach only the first, so
  // "three" is not found.
  ini.loadFromBytes(
      "; comment\n[Sec]\n  Key = one \nkey=two\n\n[sec]\nKey=three\n[Other]\nN=$10\nM=0x1F\n"
      "Big=99999999999\nNeg=-2147483648\nHex=$FFFFFFFF\nBad=12a\n");
  EXPECT_EQ(ini.readString("SEC", "KEY", "d"), "one");
  EXPECT_EQ(ini.readString("sec", "missing", "d"), "d");
  EXPECT_EQ(ini.readInteger("Other", "N", 0), 16);
  EXPECT_EQ(ini.readInteger("Other", "M", 0), 31);
  // The number does not fit 32 bits, so the default comes back; the 64-bit read of the same text
  // succeeds.
  EXPECT_EQ(ini.readInteger("Other", "Big", 7), 7);
  EXPECT_EQ(ini.readInt64("Other", "Big", 7), 99999999999LL);
  // Written as a difference because the literal 2147483648 does not fit a 32-bit int, and the
  // minus sign would be applied only after that.
  EXPECT_EQ(ini.readInteger("Other", "Neg", 0), -2147483647 - 1);
  EXPECT_EQ(ini.readInteger("Other", "Hex", 0), -1);
  EXPECT_EQ(ini.readInteger("Other", "Bad", 5), 5);
  EXPECT_TRUE(ini.readBool("Other", "N", false));
  EXPECT_FALSE(ini.readBool("Other", "Missing", false));
  EXPECT_TRUE(ini.sectionExists("OTHER"));
  EXPECT_TRUE(ini.valueExists("other", "n"));
  EXPECT_EQ(ini.sectionNames(), (std::vector<std::string>{"Sec", "sec", "Other"}));
  EXPECT_EQ(ini.keyNames("Sec"), (std::vector<std::string>{"Key", "key"}));
}

TEST(MemIni, WriteReplacesTheFirstKeyInPlace) {
  MemIni ini;
  ini.loadFromBytes("[A]\r\nx=1\r\ny=2\r\n");
  ini.writeString("a", "X", "9");
  ini.deleteKey("A", "y");
  EXPECT_EQ(ini.toBytes(), "[A]\r\nx=9\r\n\r\n");
}

TEST(MemIni, FileRoundTripAndAtomicSave) {
  auto dir = std::filesystem::temp_directory_path() / ("mv_ini_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "config.dat").string();
  MemIni missing;
  missing.loadFromFile(path);  // a missing file is an empty INI text
  EXPECT_TRUE(missing.sectionNames().empty());

  MemIni ini;
  ini.writeString("S", "K", "V");
  ini.saveToFile(path, 0600);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  MemIni back;
  back.loadFromFile(path);
  EXPECT_EQ(back.toBytes(), ini.toBytes());

  // A save into a folder that cannot be written fails and leaves the old file.
  if (::geteuid() != 0) {
    ::chmod(dir.c_str(), 0500);
    // Root is not held back by the folder's permissions, so this part runs only for other users.
    MemIni other;
    other.writeString("S", "K", "changed");
    EXPECT_THROW(other.saveToFile(path), Exception);
    ::chmod(dir.c_str(), 0700);
    back.loadFromFile(path);
    EXPECT_EQ(back.readString("S", "K", ""), "V");
  }
  try {
    ini.saveToFile((dir / "no" / "such" / "x.dat").string());
    // Reached only if the save did not throw, so a missing exception fails the test.
    ADD_FAILURE() << "saved into a missing folder";
  } catch (const ESystemError& e) {
    // The cause stays with the error.
    EXPECT_EQ(e.error(), ENOENT);
    EXPECT_NE(std::string(e.what()).find(std::strerror(ENOENT)), std::string::npos) << e.what();
  }
  std::filesystem::remove_all(dir);
}

TEST(MemIni, LineBreaksInValuesCannotStartKeysOrSections) {
  MemIni ini;
  // Holds all three kinds of break: two CR LF pairs, one LF and one CR, which leave four
  // semicolons.
  ini.writeString("S", "K", "a\r\n[X]\r\nk=1\nb\rc");
  EXPECT_EQ(ini.toBytes(), "[S]\r\nK=a;[X];k=1;b;c\r\n\r\n");
  MemIni back;
  back.loadFromBytes(ini.toBytes());
  EXPECT_FALSE(back.sectionExists("X"));
}

TEST(MemIni, ChangesKeepTheFirstOfRepeatedNamesFindable) {
  MemIni ini;
  ini.loadFromBytes("[S]\nK=1\nk=2\nraw\n[s]\nK=3\n[T]\nx=1\n");
  ini.deleteKey("s", "K");  // the first K goes, the repeated one is read now
  EXPECT_EQ(ini.readString("S", "k", ""), "2");
  ini.writeString("S", "New", "n");
  EXPECT_EQ(ini.readString("S", "NEW", ""), "n");
  // The first K was deleted and New added; the raw line is not counted, so k and New make 2.
  EXPECT_EQ(ini.keyCount("S"), 2u);
  ini.eraseSection("S");  // both [S] and [s]
  EXPECT_FALSE(ini.sectionExists("s"));
  // [T] moved from position 2 to 0, so this read depends on the section index having been rebuilt.
  EXPECT_EQ(ini.readString("T", "X", ""), "1");
  ini.writeString("s", "K", "4");
  EXPECT_EQ(ini.toBytes(), "[T]\r\nx=1\r\n\r\n[s]\r\nK=4\r\n\r\n");
}

TEST(MemIni, CountsAreCappedByWhatTheSectionHolds) {
  struct Case {
    const char* count;
    size_t cap;
    int32_t expect;
  };
  // A cap of 0 gives 0 even for a large count; "$FFFFFFFF" reads as -1 and ends up like "-5";
  // nullptr leaves the key unwritten.
  const Case cases[] = {
      {nullptr, 10, 0}, {"2", 10, 2}, {"2000000000", 10, 10}, {"2000000000", 0, 0},
      {"-5", 10, 0},    {"$FFFFFFFF", 10, 0}, {"junk", 10, 0},
  };
  for (const Case& c : cases) {
    MemIni ini;
    if (c.count) ini.writeString("L", "Count", c.count);
    EXPECT_EQ(ini.readCount("L", "Count", c.cap), c.expect) << (c.count ? c.count : "none");
  }
  // Without a cap the keys of the section are the cap: Count and two items here.
  MemIni ini;
  ini.loadFromBytes("[L]\nCount=2000000000\nItem0=a\nraw line\nItem1=b\n");
  EXPECT_EQ(ini.readCount("L", "Count"), 3);
  EXPECT_EQ(ini.readCount("Missing", "Count"), 0);
}

TEST(MemIni, LookupsInALargeSectionDoNotGrowWithIt) {
  // 50,000 keys: a search through the section per lookup would take seconds.
  constexpr int kKeys = 50000;
  std::string text = "[Big]\r\n";
  for (int i = 0; i < kKeys; ++i) text += "File" + std::to_string(i) + "=f" + std::to_string(i) + "\r\n";
  MemIni ini;
  ini.loadFromBytes(text);
  size_t found = 0;
  // Asks for "file" where the text has "File", so the lookups also fold case at this size.
  for (int i = 0; i < kKeys; ++i) found += ini.readString("Big", "file" + std::to_string(i), "") == "f" + std::to_string(i);
  EXPECT_EQ(found, static_cast<size_t>(kKeys));
  MemIni copy;
  // Builds the same section one write at a time; each write looks up its key first, so this loop
  // depends on the index as well.
  for (int i = 0; i < kKeys; ++i) copy.writeString("Big", "File" + std::to_string(i), "f" + std::to_string(i));
  // The input text has no empty line after its section, and toBytes adds one, hence the extra CR
  // LF.
  EXPECT_EQ(copy.toBytes(), text + "\r\n");
}
