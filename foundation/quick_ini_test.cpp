/*
 * Feeds small INI texts to TNimbQuickIni and checks which lines it keeps, which key it finds and
 * which numbers it accepts. Most texts go in through a stream; one test uses a real file to cover
 * the constructor. Lookups pass a default that the text cannot yield, so a refused or missing
 * value can be told from one that was read.
 */
#include "foundation/quick_ini.h"

#include "foundation/exception.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Builds a fresh reader for each text, so no lines carry over from one case to the next.
TNimbQuickIni fromText(const std::string& text) {
  TNimbQuickIni ini;
  std::istringstream in(text);
  ini.LoadFromStream(in);
  return ini;
}

TEST(QuickIni, StringsKeysAndSections) {
  // The text mixes "\r\n", "\n", a lone "\r" and "\n\r" on purpose, and its last line has no line
  // end at all.
  auto ini = fromText(
      "early=before any section\r\n"
      "[Main]\r\n"
      "  Name  =  some value  \r\n"
      "empty=\n"
      "k=a=b\r"
      "quoted=\"q\"\n"
      "Name=second\n"
      "; comment=1\n"
      "   ;indented=1\n"
      "#hash=yes\n"
      "bare line\n"
      "\n\r\n\n"
      "[ Spaced ]\n"
      "x=1\n"
      "[main]\n"
      "other=from the second Main\n"
      "[Last]\n"
      "z=9");
  struct Case {
    const char *section, *key, *expect;
  } cases[] = {
      {"Main", "Name", "some value"},          // blanks trimmed, first of two wins
      {"MAIN", "name", "some value"},          // case of section and key ignored
      {"Main", "empty", "dflt"},               // empty value gives the default
      {"Main", "k", "a=b"},                    // value from the first "="
      {"Main", "quoted", "\"q\""},             // quotes stay
      {"Main", "comment", "dflt"},             // comment lines are dropped
      {"Main", ";indented", "dflt"},
      {"Main", "#hash", "yes"},                // a hash sign starts an ordinary line
      {"Main", "other", "dflt"},               // only the first "Main" section counts
      {"", "early", "dflt"},                   // nothing before the first header
      {"Main", "early", "dflt"},
      {"Spaced", "x", "dflt"},                 // blanks inside brackets are part of the name
      {" Spaced ", "x", "1"},
      {"Last", "z", "9"},                      // last line without a line end
      {"Missing", "z", "dflt"},
      {"Main", "bare line", "dflt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ini.ReadString(c.section, c.key, "dflt"), c.expect) << c.section << "/" << c.key;
  // The key line before the first header takes position 0, so "[Main]" is at 1. The later "[main]"
  // at 11 is not reported.
  EXPECT_EQ(ini.FindSection("main"), 1);
  EXPECT_EQ(ini.FindSection("Last"), 13);  // comments and blank lines are not kept
  EXPECT_EQ(ini.FindSection("Nope"), -1);
}

TEST(QuickIni, ZeroByteEndsTheText) {
  // The length 13 counts the zero byte and the 4 bytes after it. Without it the string would end
  // at the zero and the test would prove nothing.
  auto ini = fromText(std::string("[S]\na=1\n\0b=2\n", 13));
  EXPECT_EQ(ini.ReadString("S", "a", ""), "1");
  EXPECT_EQ(ini.ReadString("S", "b", "none"), "none");
}

TEST(QuickIni, StreamReadFromItsPositionAndReloadReplaces) {
  std::istringstream in("[A]\nx=1\n[B]\ny=2\n");
  // "[A]\nx=1\n" is 8 bytes long, so reading starts at "[B]" and section A is not seen.
  in.seekg(8);
  TNimbQuickIni ini;
  ini.LoadFromStream(in);
  EXPECT_EQ(ini.ReadString("A", "x", "-"), "-");
  EXPECT_EQ(ini.ReadString("B", "y", "-"), "2");
  // Loading an empty text still clears the earlier lines and the section index.
  ini.LoadFromText("");
  EXPECT_EQ(ini.ReadString("B", "y", "-"), "-");
}

TEST(QuickIni, Integers) {
  // -7 is the default and none of the accepted values, so it marks refusal. "FFFFFFFF" is refused
  // for want of a prefix and "$123456789" for its ninth digit, while "$FFFFFFFF" is taken as a bit
  // pattern and gives -1.
  struct Case {
    const char* value;
    int32_t expect;
  } cases[] = {
      {"31", 31},         {"0x1F", 31},        {"0X1f", 31},        {"$1F", 31},
      {"x1F", 31},        {"X1f", 31},         {"FFFFFFFF", -7},    {"$FFFFFFFF", -1},
      {"0xFFFFFFFF", -1}, {"$", -7},           {"0x", -7},          {"x", -7},
      {"12ab", -7},       {"2147483647", 2147483647},               {"2147483648", -7},
      {"-2147483648", INT32_MIN},              {"-2147483649", -7}, {"+5", 5},
      {"-$10", -16},      {"$123456789", -7},  {"yes", -7},         {"1.5", -7},
      {"007", 7},         {"- 5", -7},         {"99999999999999999999", -7},
  };
  for (const auto& c : cases) {
    auto ini = fromText(std::string("[S]\nv=") + c.value + "\n");
    EXPECT_EQ(ini.ReadInteger("S", "v", -7), c.expect) << c.value;
  }
  // An empty value and a missing key must both end in the default.
  auto ini = fromText("[S]\nv=\n");
  EXPECT_EQ(ini.ReadInteger("S", "v", -7), -7);
  EXPECT_EQ(ini.ReadInteger("S", "missing", 3), 3);
}

TEST(QuickIni, Booleans) {
  // "yes" appears with both defaults to show that the default decides, not the word. The zeros are
  // tried with a true default, so a false result must come from the text.
  struct Case {
    const char* value;
    bool def, expect;
  } cases[] = {
      {"1", false, true},   {"2", false, true},  {"-1", false, true}, {"0", true, false},
      {"yes", false, false}, {"yes", true, true}, {"", true, true},    {"$0", true, false},
  };
  for (const auto& c : cases) {
    auto ini = fromText(std::string("[S]\nb=") + c.value + "\n");
    EXPECT_EQ(ini.ReadBool("S", "b", c.def), c.expect) << c.value << " " << c.def;
  }
}

TEST(QuickIni, LoadsANamedFile) {
  // The process id in the name keeps test runs at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("quick_ini_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = (dir / "s.ini").string();
  // The stream is a temporary that closes at the end of this statement, so the bytes are in the
  // file before the reader opens it.
  std::ofstream(path, std::ios::binary) << "[S]\r\nkey=value\r\n";
  TNimbQuickIni ini(path);
  EXPECT_EQ(ini.ReadString("S", "key", ""), "value");
  TNimbQuickIni missing((dir / "none.ini").string());  // no file: empty, no error
  EXPECT_EQ(missing.ReadString("S", "key", "d"), "d");
  // The constructor skipped the missing file, but an explicit load has to report it.
  EXPECT_THROW(missing.LoadFromFile(), Exception);
  std::filesystem::remove_all(dir);
}

}  // namespace
