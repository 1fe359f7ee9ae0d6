/*
 * Pins down the list's behaviour and the exact bytes of its stored forms. Most tests fill a list
 * with known values and flags, run one conversion and compare the entries that result. Lists that
 * are about to be loaded or assigned first get an old entry, which shows that the operation
 * replaces the contents and does not append to them.
 */
#include "foundation/check_strings.h"

#include <gtest/gtest.h>

#include "foundation/list_error.h"

namespace {

void fill(TCheckStrings& list, std::initializer_list<std::pair<const char*, bool>> entries) {
  list.Clear();
  for (auto [value, checked] : entries) {
    TCheckString* e = list.Add();
    e->Value = value;
    e->Checked = checked;
  }
}

TEST(CheckStrings, AddGivesCheckedEmptyEntry) {
  TCheckStrings list;
  TCheckString* e = list.Add();
  EXPECT_TRUE(e->Checked);
  EXPECT_EQ(e->Value, "");
  // Items hands out the same object that Add returned, so a change made through either pointer is
  // a change to the list's entry.
  EXPECT_EQ(list.Items(0), e);
  EXPECT_THROW(list.Items(1), EListError);
  EXPECT_THROW(list.Delete(-1), EListError);
  list.Delete(0);
  EXPECT_EQ(list.Count(), 0);
}

TEST(CheckStrings, TextForm) {
  struct Case {
    const char* text;
    std::vector<std::string> values;
    const char* readBack;
  } cases[] = {
      {"", {}, ""},
      {"htm;html", {"htm", "html"}, "htm;html;"},
      {"htm;;html", {"htm", "", "html"}, "htm;;html;"},
      {"htm;html;", {"htm", "html"}, "htm;html;"},
      {";", {""}, ";"},
      {";;", {"", ""}, ";;"},
  };
  for (const auto& c : cases) {
    TCheckStrings list;
    fill(list, {{"old", false}});
    list.SetText(c.text);
    // Must be an ASSERT: with a wrong count the loop below would index past the end of c.values.
    ASSERT_EQ(list.Count(), int(c.values.size())) << c.text;
    for (int i = 0; i < list.Count(); ++i) {
      EXPECT_EQ(list.Items(i)->Value, c.values[size_t(i)]) << c.text;
      EXPECT_TRUE(list.Items(i)->Checked);
    }
    // The text read back ends in a separator even where the input had none: "htm;html" returns as
    // "htm;html;".
    EXPECT_EQ(list.Text(), c.readBack);
  }
}

TEST(CheckStrings, IndexOfCheckedIgnoresCaseAndUncheckedEntries) {
  TCheckStrings list;
  fill(list, {{"htm", false}, {"gif", true}, {"HTM", true}});
  // Entry 0 has the exact spelling but is unchecked, so the search passes over it and finds "HTM"
  // at 2.
  EXPECT_EQ(list.IndexOfChecked("htm"), 2);
  EXPECT_EQ(list.IndexOfChecked("GIF"), 1);
  EXPECT_EQ(list.IndexOfChecked("jpg"), -1);
}

TEST(CheckStrings, SettingsTextByteForByte) {
  mv::MemIni ini;
  ini.writeString("FImages", "Other", "kept");
  TCheckStrings list;
  fill(list, {{"gif", true}, {"jp\xE9g", false}, {"", true}});
  list.SaveToIni(ini, "FImages", "Img");
  EXPECT_EQ(ini.readString("FImages", "ImgFilterValues", ""), "gif\xA4jp\xE9g\xA4\xA4");
  // The literals are split because a hex escape takes in every hex digit after it: "\xA4" followed
  // directly by 0 would be read as one longer escape.
  EXPECT_EQ(ini.readString("FImages", "ImgFilterChecked", ""), "1\xA4" "0\xA4" "1\xA4");
  EXPECT_EQ(ini.readString("FImages", "Other", ""), "kept");  // the rest of the section stays
  EXPECT_EQ(ini.toBytes(),
            "[FImages]\r\nOther=kept\r\nImgFilterValues=gif\xA4jp\xE9g\xA4\xA4\r\n"
            "ImgFilterChecked=1\xA4" "0\xA4" "1\xA4\r\n\r\n");

  TCheckStrings back;
  back.LoadFromIni(ini, "FImages", "Img");
  ASSERT_EQ(back.Count(), 3);
  EXPECT_EQ(back.Items(1)->Value, "jp\xE9g");
  EXPECT_FALSE(back.Items(1)->Checked);
  // The empty last value survives because its own separator follows it: the stored text ends in
  // two separators, and just the final one adds no piece.
  EXPECT_EQ(back.Items(2)->Value, "");
  EXPECT_TRUE(back.Items(2)->Checked);
}

TEST(CheckStrings, LoadingPairsValuesWithFlags) {
  struct Case {
    const char *values, *flags;
    std::vector<std::pair<std::string, bool>> expect;
  } cases[] = {
      {"a\xA4" "b\xA4" "c\xA4", "1\xA4" "0\xA4", {{"a", true}, {"b", false}}},  // shorter flags
      {"a\xA4", "1\xA4" "1\xA4" "1\xA4", {{"a", true}}},
      {"a\xA4" "b\xA4" "c\xA4" "d\xA4", "2\xA4true\xA4 1\xA4" "1\xA4",
       {{"a", false}, {"b", false}, {"c", false}, {"d", true}}},  // only exactly "1" checks
      {"", "1\xA4", {}},
      {"a\xA4\xA4" "b", "0\xA4" "1\xA4" "1", {{"a", false}, {"", true}, {"b", true}}},
  };
  // The empty prefix makes the keys plain "FilterValues" and "FilterChecked". In the third case
  // "2", "true" and " 1" with its leading blank all load as unchecked.
  for (const auto& c : cases) {
    mv::MemIni ini;
    ini.writeString("S", "FilterValues", c.values);
    ini.writeString("S", "FilterChecked", c.flags);
    TCheckStrings list;
    fill(list, {{"old", true}});
    list.LoadFromIni(ini, "S", "");
    ASSERT_EQ(list.Count(), int(c.expect.size())) << c.values;
    for (int i = 0; i < list.Count(); ++i) {
      EXPECT_EQ(list.Items(i)->Value, c.expect[size_t(i)].first);
      EXPECT_EQ(list.Items(i)->Checked, c.expect[size_t(i)].second) << c.values << " " << i;
    }
  }
}

TEST(CheckStrings, AssignToChecksEveryEntry) {
  TCheckStrings source, dest;
  fill(source, {{"a", true}, {"b", false}});
  fill(dest, {{"x", false}});
  source.AssignTo(dest);
  ASSERT_EQ(dest.Count(), 2);
  EXPECT_EQ(dest.Items(1)->Value, "b");
  EXPECT_TRUE(dest.Items(1)->Checked);
  // The flags are lost in the destination alone; the source keeps "b" unchecked.
  EXPECT_FALSE(source.Items(1)->Checked);
}

}  // namespace
