/*
 * Checks the date-time conversions, the flag and integer readers, the line-break filter and the
 * password storage. The INI cases work on a MemIni in memory, filled either from literal bytes or
 * through the writers under test. Most cases sit in tables, and a failing row is named by its text
 * or key where the loop streams one.
 */
#include "options/config_values.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/password_cipher.h"
#include "platform/test_support.h"

using namespace mv;

TEST(ConfigDateTime, EncodesDaysSince1899AndRoundTripsTheWrittenForm) {
  // The epoch itself is 0, and 1900-01-01 noon is two days and a half later, which pins both the
  // day origin and the fraction.
  EXPECT_EQ(EncodeDateTime(1899, 12, 30, 0, 0, 0), 0.0);
  EXPECT_EQ(EncodeDateTime(1900, 1, 1, 12, 0, 0), 2.5);
  EXPECT_EQ(EncodeDateTime(2026, 12, 13, 0, 0, 0), 46369.0);
  TDateTime t = EncodeDateTime(2026, 12, 13, 14, 5, 9);
  EXPECT_EQ(FormatConfigDateTime(t), "2026-12-13 14:05:09");
  TDateTime back = 0;
  ASSERT_TRUE(ParseConfigDateTime("2026-12-13 14:05:09", back));
  EXPECT_EQ(FormatConfigDateTime(back), "2026-12-13 14:05:09");
  // The tolerance of 1e-9 days is about 0.09 ms, far below the one second the written form
  // resolves.
  EXPECT_NEAR(back, t, 1e-9);
  // Rounding to the second carries into the next day.
  EXPECT_EQ(FormatConfigDateTime(EncodeDateTime(2024, 2, 29, 0, 0, 0) - 1e-9), "2024-02-29 00:00:00");
  EXPECT_EQ(FormatConfigDateTime(EncodeDateTime(2024, 2, 28, 23, 59, 59) + 0.9999 / 86400.0),
            "2024-02-29 00:00:00");
}

TEST(ConfigDateTime, ReadsTheWrittenFormTheLocaleShortFormAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    const char* expect;
  };
  // In the C locale the short form is mm/dd/yy.
  test::EnvGuard locale("LC_ALL", "C");
  // Row by row: the full form, surrounding blanks with the seconds left out, the date alone, then
  // the two C locale forms. The refused rows cover a day February lacks, hour 24, an hour without
  // minutes, trailing text, a word and the empty text.
  const Case cases[] = {
      {"2026-12-13 14:05:09", true, "2026-12-13 14:05:09"},
      {" 2026-12-13 14:05 ", true, "2026-12-13 14:05:00"},
      {"2026-12-13", true, "2026-12-13 00:00:00"},
      {"12/13/26 14:05:09", true, "2026-12-13 14:05:09"},
      {"12/13/26", true, "2026-12-13 00:00:00"},
      {"2026-02-30 10:00:00", false, ""},
      {"2026-12-13 24:00:00", false, ""},
      {"2026-12-13 14", false, ""},
      {"2026-12-13 14:05:09x", false, ""},
      {"yesterday", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    TDateTime v = -1;
    EXPECT_EQ(ParseConfigDateTime(c.text, v), c.ok) << c.text;
    // Refused rows check only the return value; their expect column isn't read.
    if (c.ok) {
      EXPECT_EQ(FormatConfigDateTime(v), c.expect) << c.text;
    }
  }
}

TEST(ConfigValues, FlagKindsIntegersAndDatesReadTheirDefaults) {
  MemIni ini;
  ini.loadFromBytes("[S]\r\nTwo=2\r\nOne=1\r\nZero=0\r\nWord=yes\r\nNeg=-1\r\nDate=soon\r\n");
  struct Case {
    const char* key;
    bool def;
    bool is1;
    bool not0;
  };
  // "Two" and "Neg" tell the two flag kinds apart. "Word" appears with both defaults to show that
  // text which isn't a number yields the default, whichever it is.
  const Case cases[] = {
      {"Two", false, false, true}, {"One", false, true, true},   {"Zero", true, false, false},
      {"Word", true, true, true},  {"Word", false, false, false}, {"Neg", false, false, true},
      {"Missing", true, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config::readFlagIs1(ini, "S", c.key, c.def), c.is1) << c.key;
    EXPECT_EQ(config::readFlagNot0(ini, "S", c.key, c.def), c.not0) << c.key;
  }
  EXPECT_EQ(config::readInt(ini, "S", "Word", 7), 7);
  // "soon" fits no date form, so the default comes back just as it does for a missing key.
  EXPECT_EQ(config::readDateTime(ini, "S", "Date", 123.5), 123.5);
  EXPECT_EQ(config::readDateTime(ini, "S", "Missing", 9.0), 9.0);
}

TEST(ConfigValues, LineBreaksNeverLeaveTheValue) {
  // Two CR LF pairs in a row give two separators. Unfiltered, the "[Injected]" row would open a
  // section of its own in the file.
  const std::pair<const char*, const char*> cases[] = {
      {"zip\r\nrar\r\nmp3", "zip;rar;mp3"},
      {"a\nb\rc", "a;b;c"},
      {"x\r\n[Injected]\r\nKey=1", "x;[Injected];Key=1"},
      {"\r\n\r\n", ";;"},
      {"plain", "plain"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(config::withoutLineBreaks(in), out);
  MemIni ini;
  config::writeText(ini, "S", "K", "x\r\n[Injected]\r\nKey=1");
  // The exact bytes show one section with one key line, so the bracketed text stayed part of K's
  // value.
  EXPECT_EQ(ini.toBytes(), "[S]\r\nK=x;[Injected];Key=1\r\n\r\n");
}

TEST(ConfigValues, PasswordsAreStoredEnciphered) {
  MemIni ini;
  config::writePassword(ini, "S", "FPassword", "Secret word");
  std::string stored = ini.readString("S", "FPassword", "");
  // Comparing with a second EncryptPassword call works only while the cipher gives equal output
  // for equal input.
  EXPECT_EQ(stored, EncryptPassword("Secret word"));
  EXPECT_EQ(ini.toBytes().find("Secret"), std::string::npos);
  EXPECT_EQ(config::readPassword(ini, "S", "FPassword"), "Secret word");
  EXPECT_EQ(config::readPassword(ini, "S", "Missing"), "");
  config::writePassword(ini, "S", "Empty", "");
  // The default "x" would come back if the key hadn't been written at all.
  EXPECT_EQ(ini.readString("S", "Empty", "x"), "");
}
