/*
 * Checks the settings summary against a table of ini texts and their expected lines. Each text is
 * loaded into both ini classes, and both public functions must give the same lines, one joined by
 * CR LF and the other appended to a list.
 */
#include "foundation/settings_summary.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* settings;
  std::vector<std::string> lines;
};

// The cases cover missing keys, the three server rules, a depth that is not a number, and ordinals
// out of range, which drop their line. The seventh stores FDirectoryRules instead of
// DirectoryRules, so its 1 is ignored and the line for the default 0 appears.
const Case kCases[] = {
    {"",
     {"Download Depth : 0", "Loading from any protocol",
      "Loading files only from starting directory and below"}},
    {"[FGeneral]\nFLevelLimit=10\n[FServerRules]\nFServerRules=1\nFHTTP=1\n"
     "[FDirectoryRules]\nDirectoryRules=1\n",
     {"Download Depth : 10", "Loading only from starting protocol",
      "Loading files from all directories"}},
    {"[FGeneral]\nFLevelLimit=deep\n[FServerRules]\nFServerRules=2\nFHTTP=1\nFHTTPS=1\nFFTP=1\n"
     "[FDirectoryRules]\nDirectoryRules=2\n",
     {"Download Depth : deep", "Loading only from protocols : HTTP HTTPS FTP",
      "Loading files using custom keywords configuration"}},
    {"[FServerRules]\nFServerRules=2\nFHTTPS=1\n",
     {"Download Depth : 0", "Loading only from protocols : HTTPS",
      "Loading files only from starting directory and below"}},
    {"[FServerRules]\nFServerRules=2\nFHTTP=0\n",
     {"Download Depth : 0", "Loading only from protocols :",
      "Loading files only from starting directory and below"}},
    {"[FServerRules]\nFServerRules=0\nFHTTP=1\nFFTP=1\n",  // flags only count for ordinal 2
     {"Download Depth : 0", "Loading from any protocol",
      "Loading files only from starting directory and below"}},
    {"[FServerRules]\nFServerRules=3\n[FDirectoryRules]\nFDirectoryRules=1\n",
     {"Download Depth : 0", "Loading files only from starting directory and below"}},
    {"[FServerRules]\nFServerRules=-1\n[FDirectoryRules]\nDirectoryRules=3\n",
     {"Download Depth : 0"}},
};

TEST(SettingsSummary, LinesFromBothReaders) {
  for (const auto& c : kCases) {
    mv::MemIni ini;
    ini.loadFromBytes(c.settings);
    // Not empty at the start, to show that the function replaces the text.
    std::string text = "old";
    DescribeSettings(ini, text);
    std::string joined;
    for (size_t i = 0; i < c.lines.size(); ++i)
      joined += (i ? "\r\n" : "") + c.lines[i];
    EXPECT_EQ(text, joined) << c.settings;

    TNimbQuickIni quick;
    quick.LoadFromText(c.settings);
    // The entry already there must stay first, because this function appends.
    std::vector<std::string> lines{"kept"};
    DescribeQuickIniSettings(quick, lines);
    std::vector<std::string> expect{"kept"};
    expect.insert(expect.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(lines, expect) << c.settings;
  }
}

}  // namespace
