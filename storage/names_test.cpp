#include "storage/names.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/host_services.h"

namespace mv {
namespace {

struct CaseCase {
  const char16_t* a;
  const char16_t* b;
  bool same;
};

// Only the Unicode 3.2 table gives every one of these answers: later versions
// added U+1E9E -> U+00DF and U+2183 -> U+2184, and lower() hides U+0130 -> U+0069.
TEST(NamesTest, CaseInsensitiveEqualityFollowsUnicode32) {
  const CaseCase cases[] = {
      {u"\u00C4\u00D6\u00DC", u"\u00E4\u00F6\u00FC", true},  // umlauts
      {u"\uFF21", u"\uFF41", true},                          // fullwidth A, a
      {u"\uFF3A\uFF21", u"\uFF5A\uFF41", true},
      {u"\u0130", u"i", true},
      {u"\u1E9E", u"\u00DF", false},  // capital sharp s: not in 3.2
      {u"\u2183", u"\u2184", false},  // reversed c: no mapping in 3.2
      {u"\u00DF", u"ss", false},
      {u"\u2126", u"\u03C9", true},  // ohm sign
      {u"\u212A", u"k", true},       // kelvin sign
      {u"\u2160", u"\u2170", true},  // roman numeral one
      {u"\u24B6", u"\u24D0", true},  // circled A
      {u"\u1F88", u"\u1F80", true},  // Greek with prosgegrammeni
      {u"\u0391\u0392", u"\u03B1\u03B2", true},
      {u"\u0410", u"\u0430", true},  // Cyrillic A
      {u"\u10A0", u"\u2D00", false},  // Georgian: outside the mapped ranges
      {u"\u0049", u"\u0131", false},  // I and dotless i
      {u"ABC", u"abc", true},
      {u"abc", u"abd", false},
  };
  for (const CaseCase& c : cases) {
    EXPECT_EQ(SameName(c.a, c.b, false), c.same) << std::u16string(c.a).size();
    EXPECT_EQ(SameName(c.a, c.b, true), std::u16string_view(c.a) == c.b);
  }
}

TEST(NamesTest, OrderIsByUnsignedUnitsWithPrefixFirst) {
  EXPECT_LT(CompareNames(u"abc", u"abcd", true), 0);
  EXPECT_GT(CompareNames(u"b", u"abcd", true), 0);
  EXPECT_LT(CompareNames(u"Z", u"a", true), 0);
  EXPECT_GT(CompareNames(u"Z", u"a", false), 0);
  EXPECT_LT(CompareNames(u"a", u"\uFFFF", true), 0);  // unsigned
  EXPECT_LT(CompareNames(u"\u00E9", std::u16string(1, char16_t(0xD800)), false), 0);
  EXPECT_EQ(CompareNames(u"", u"", false), 0);
  EXPECT_LT(CompareNames(u"", u"a", false), 0);
}

TEST(NamesTest, WildcardsUseTheCaseRule) {
  EXPECT_TRUE(MatchesMask(u"\u00C4BC.TXT", u"\u00E4*.txt", NameFold(false)));
  EXPECT_FALSE(MatchesMask(u"\u00C4BC.TXT", u"\u00E4*.txt", NameFold(true)));
}

}  // namespace
}  // namespace mv
