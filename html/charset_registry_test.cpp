/*
 * Looks names up in the registry and compares the returned function pointer with the decoder
 * expected, so no text is decoded here. The fixture registers the built-in sets before each test
 * and again after it, because the registry is one global map shared by the tests of a process.
 * knownSets supplies the expected pairs for the main test, while the others cover what may vary in
 * a name, what must not, and what a second registration does.
 */
#include "html/charset_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/code_pages.h"
#include "html/multi_byte_sets.h"

namespace {

struct CharSet {
  THxUnicodeReadCharFunc decoder;
  std::vector<std::u16string> names;
};

// Built on the first call and returned by reference, so repeated calls see one list. The spellings
// are examples to look up; the test derives the upper-case and lower-case forms itself.
const std::vector<CharSet>& knownSets() {
  static const std::vector<CharSet> sets = {
      {ReadCharUsAscii, {u"US-ASCII", u"ASCII", u"us"}},
      {ReadCharUtf8, {u"Utf-8"}},
      {ReadCharUtf16BE, {u"Utf-16BE"}},
      {ReadCharUtf16LE, {u"Utf-16LE"}},
      {ReadCharLatin1, {u"ISO-8859-1", u"ISO_8859-1", u"latin1", u"l1", u"ISO_8859-1:1987"}},
      {ReadCharIso8859_2, {u"ISO-8859-2", u"ISO_8859-2", u"latin2", u"l2", u"ISO_8859-2:1987"}},
      {ReadCharIso8859_3, {u"ISO-8859-3", u"ISO_8859-3", u"latin3", u"l3", u"ISO_8859-3:1988"}},
      {ReadCharIso8859_4, {u"ISO-8859-4", u"ISO_8859-4", u"latin4", u"l4", u"ISO_8859-4:1988"}},
      {ReadCharIso8859_6, {u"ISO-8859-6", u"ISO_8859-6", u"arabic", u"ISO_8859-6:1987"}},
      {ReadCharIso8859_7, {u"ISO-8859-7", u"ISO_8859-7", u"greek", u"greek8", u"ISO_8859-7:1987"}},
      {ReadCharIso8859_8, {u"ISO-8859-8", u"ISO_8859-8", u"hebrew"}},
      {ReadCharIso8859_9, {u"ISO-8859-9", u"ISO_8859-9", u"latin5", u"l5", u"ISO_8859-9:1989"}},
      {ReadCharIso8859_10, {u"ISO-8859-10", u"latin6", u"l6", u"ISO_8859-10:1992"}},
      {ReadCharIso8859_13, {u"ISO-8859-13"}},
      {ReadCharIso8859_14, {u"ISO-8859-14", u"ISO_8859-14", u"latin8", u"l8", u"ico-celtic", u"ISO_8859-14:1998"}},
      {ReadCharIso8859_15, {u"ISO-8859-15"}},
      {ReadCharIso8859_16, {u"ISO-8859-16"}},
      {ReadCharGB18030, {u"GB18030"}},
      {ReadCharIbm424, {u"IBM424", u"cp424"}},
      {ReadCharIbm437, {u"IBM437", u"cp437", u"437"}},
      {ReadCharIbm850, {u"IBM850", u"cp850", u"850"}},
      {ReadCharIbm852, {u"IBM852", u"cp852", u"852"}},
      {ReadCharIbm855, {u"IBM855", u"cp855", u"855"}},
      {ReadCharIbm857, {u"IBM857", u"cp857", u"857"}},
      {ReadCharIbm860, {u"IBM860", u"cp860", u"860"}},
      {ReadCharIbm861, {u"IBM861", u"cp861", u"861"}},
      {ReadCharIbm862, {u"IBM862", u"cp862", u"862"}},
      {ReadCharIbm863, {u"IBM863", u"cp863", u"863"}},
      {ReadCharIbm864, {u"IBM864", u"cp864", u"864"}},
      {ReadCharIbm865, {u"IBM865", u"cp865", u"865"}},
      {ReadCharIbm866, {u"IBM866", u"cp866", u"866"}},
      {ReadCharIbm869, {u"IBM869", u"cp869", u"869"}},
      {ReadCharWindows1250, {u"windows-1250"}},
      {ReadCharWindows1251, {u"windows-1251"}},
      {ReadCharWindows1252, {u"windows-1252"}},
      {ReadCharWindows1253, {u"windows-1253"}},
      {ReadCharWindows1254, {u"windows-1254"}},
      {ReadCharWindows1255, {u"windows-1255"}},
      {ReadCharWindows1256, {u"windows-1256"}},
      {ReadCharWindows1257, {u"windows-1257"}},
      {ReadCharWindows1258, {u"windows-1258", u"windows_1258"}},
      {ReadCharKoi8R, {u"KOI8-R"}},
      {ReadCharKoi8U, {u"KOI8-U"}},
  };
  return sets;
}

// Moves ASCII letters only, by the fixed distance of 32 (a is 0x61, A is 0x41); digits, hyphens,
// underscores and colons stay. The argument is a copy, so the caller's name is untouched.
std::u16string withCase(std::u16string s, bool upper) {
  for (char16_t& c : s) {
    if (upper && c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if (!upper && c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return s;
}

class CharSetRegistry : public ::testing::Test {
protected:
  void SetUp() override { RegisterCharSets(); }
  // Binds the built-in names again, since a test may have bound one of them to another decoder and
  // the map lives on into the next test.
  void TearDown() override { RegisterCharSets(); }
};

TEST_F(CharSetRegistry, EveryNameResolvesInAnyCase) {
  // Counts the names once each, not once per form: 110 names in three forms make 330 lookups. The
  // two totals below fail when a row or an alias is dropped from the list.
  size_t names = 0;
  for (const CharSet& set : knownSets()) {
    for (const std::u16string& name : set.names) {
      ++names;
      for (const std::u16string& form : {name, withCase(name, true), withCase(name, false)})
        EXPECT_EQ(FindCharSet(form), set.decoder) << ::testing::PrintToString(form);
    }
  }
  EXPECT_EQ(knownSets().size(), 43u);
  EXPECT_EQ(names, 110u);  // with the "windows_1258" alias
}

TEST_F(CharSetRegistry, StoredPagesNameResolves) {
  // The page rewriter writes "text/html;charset=Windows_1258" into stored pages.
  EXPECT_EQ(FindCharSet(u"Windows_1258"), &ReadCharWindows1258);
}

// Several names share one decoder here: GBK and gb2312 resolve to the GB 18030 decoder, as that
// set extends them.
TEST_F(CharSetRegistry, EastAsianSetsResolve) {
  const struct {
    const char16_t* name;
    THxUnicodeReadCharFunc decoder;
  } cases[] = {
      {u"EUC-KR", &ReadCharEucKr},       {u"cp949", &ReadCharEucKr},         {u"ks_c_5601-1987", &ReadCharEucKr},
      {u"Shift_JIS", &ReadCharShiftJis}, {u"windows-31J", &ReadCharShiftJis}, {u"x-sjis", &ReadCharShiftJis},
      {u"EUC-JP", &ReadCharEucJp},       {u"ISO-2022-JP", &ReadCharIso2022Jp}, {u"Big5", &ReadCharBig5},
      {u"big5-hkscs", &ReadCharBig5},    {u"GBK", &ReadCharGB18030},        {u"gb2312", &ReadCharGB18030},
  };
  for (const auto& c : cases) EXPECT_EQ(FindCharSet(c.name), c.decoder) << ::testing::PrintToString(std::u16string(c.name));
}

// Apart from case a name must match exactly. Blanks are not trimmed, and an underscore replaces a
// hyphen only where that alias is registered: ISO_8859-9 is known, ISO_8859-10 is not.
TEST_F(CharSetRegistry, OtherNamesAreUnknown) {
  for (const char16_t* name : {u"ISO-8859-5", u"ISO-8859-11", u"Shift-JIS2", u"EUC_JP", u"EUC-TW", u"Big5-2003",
                               u"GB_18030", u"UTF-32", u"UTF-16", u"utf8", u"UTF_8", u"ISO_8859-10", u"ISO_8859-13",
                               u"windows_1252", u"KOI8_R", u"", u" utf-8", u"utf-8 ", u"cp1252", u"ISO-8859-1 "})
    EXPECT_EQ(FindCharSet(name), nullptr) << ::testing::PrintToString(std::u16string(name));
}

// Case folding goes beyond ASCII: the Kelvin sign U+212A folds to k and the long s U+017F to s, so
// the second name reads as us. U+00DC folds to U+00FC, which is not u, and finds nothing.
TEST_F(CharSetRegistry, CaseFoldingReachesKelvinAndLongS) {
  EXPECT_EQ(FindCharSet(u"\u212AOI8-U"), &ReadCharKoi8U);
  EXPECT_EQ(FindCharSet(u"u\u017F"), &ReadCharUsAscii);
  EXPECT_EQ(FindCharSet(u"\u00DCtf-8"), nullptr);
}

TEST_F(CharSetRegistry, LooksUpASliceOfAString) {
  const std::u16string content = u"text/html; charset=utf-8; x";
  // The value starts at offset 19 (10 for the type with its semicolon, 1 blank, 8 for the key with
  // its equals sign). The slice is followed by more text, so the lookup has to respect the view's
  // length.
  EXPECT_EQ(FindCharSet(std::u16string_view(content).substr(19, 5)), &ReadCharUtf8);
  EXPECT_EQ(FindCharSet(std::u16string(200, u'a')), nullptr);
}

TEST_F(CharSetRegistry, RegisteringAgainRebinds) {
  RegisterCharSet({u"x-custom", u"UTF-8"}, ReadCharLatin1);
  EXPECT_EQ(FindCharSet(u"X-CUSTOM"), &ReadCharLatin1);
  EXPECT_EQ(FindCharSet(u"utf-8"), &ReadCharLatin1);
  // Two runs in a row show that registering is repeatable: the rebound utf-8 returns to its own
  // decoder and the other names keep theirs.
  RegisterCharSets();
  RegisterCharSets();
  EXPECT_EQ(FindCharSet(u"utf-8"), &ReadCharUtf8);
  EXPECT_EQ(FindCharSet(u"hebrew"), &ReadCharIso8859_8);
  EXPECT_EQ(FindCharSet(u"ISO_8859-7:1987"), &ReadCharIso8859_7);
  EXPECT_EQ(FindCharSet(u"LATIN1"), &ReadCharLatin1);
}

}  // namespace
