/*
 * Checks the tag, attribute and entity registries against known ids and values, then the
 * single-unit case folding of the fold table. The fixture fills the shared registries before each
 * of its tests, and names registered by one test stay there for the next. Tests that would disturb
 * the shared tables therefore work on a registry of their own or allow for the extra names.
 */
#include "html/name_registries.h"

#include <gtest/gtest.h>

#include "html/case_fold_table.h"

namespace {

class NameRegistriesTest : public ::testing::Test {
protected:
  // Runs before each test of the fixture, so the same names are registered repeatedly in one
  // process. The exact counts below hold only because a repeated registration adds nothing.
  void SetUp() override {
    RegisterHtmlTags();
    RegisterHtmlAttributes();
    RegisterHtmlEntities();
  }
};

TEST_F(NameRegistriesTest, CountsOfTheStandardTables) {
  EXPECT_EQ(HtmlTagIds().Count(), 93u);
  EXPECT_EQ(HtmlEntities().Count(), 253u);
  RegisterHtmlTags();
  RegisterHtmlEntities();
  EXPECT_EQ(HtmlTagIds().Count(), 93u);
  EXPECT_EQ(HtmlEntities().Count(), 253u);
  // The attribute registry may also hold the crawl engine's "img" and "url".
  EXPECT_GE(HtmlAttribIds().Count(), 121u);
  // The upper bound is 121 names plus the two that AttributeLookupsAndLateRegistration adds, so
  // the test passes whichever of the two runs first.
  EXPECT_LE(HtmlAttribIds().Count(), 123u);
}

TEST_F(NameRegistriesTest, TagLookupsIgnoreCase) {
  // An id of 0 means the name is not registered. "br/" and "scripts" show that the whole name must
  // match, not a prefix.
  struct Case {
    std::u16string name;
    std::uint32_t id;
  } cases[] = {
      {u"script", 82}, {u"Script", 82}, {u"SCRIPT", 82}, {u"a", 1},         {u"pre", 77},
      {u"style", 89},  {u"TiTlE", 99},  {u"meta", 68},   {u"brackenwork", 105},
      {u"embed", 0},   {u"br/", 0},     {u"", 0},        {u"scripts", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HtmlTagId(c.name), c.id) << std::string(c.name.begin(), c.name.end());
  }
}

TEST_F(NameRegistriesTest, AttributeLookupsAndLateRegistration) {
  EXPECT_EQ(HtmlAttribId(u"HTTP-EQUIV"), 55u);
  EXPECT_EQ(HtmlAttribId(u"href"), 52u);
  EXPECT_EQ(HtmlAttribId(u"Content"), 33u);
  EXPECT_EQ(HtmlAttribId(u"left"), 130u);
  EXPECT_EQ(HtmlAttribId(u"top"), 131u);
  EXPECT_EQ(HtmlAttribId(u"onmouseover"), 87u);
  EXPECT_EQ(HtmlAttribId(u"data-x"), 0u);

  RegisterHtmlAttribute(u"img", 132);
  RegisterHtmlAttribute(u"url", 133);
  EXPECT_EQ(HtmlAttribId(u"IMG"), 132u);
  EXPECT_EQ(HtmlAttribId(u"Url"), 133u);
  // Taken once both names are in, so the check holds whether or not an earlier run had added them.
  std::size_t count = HtmlAttribIds().Count();
  RegisterHtmlAttribute(u"URL", 133);
  EXPECT_EQ(HtmlAttribIds().Count(), count);
}

TEST(NameRegistryTest, ReRegisteringMovesTheName) {
  mv::HtmlNameRegistry registry;
  EXPECT_EQ(registry.Find(u"x"), 0u);
  registry.Register(u"Name", 7);
  registry.Register(u"NAME", 9);
  // Id 0 is what Find returns for a missing name, so registering it stores nothing and the count
  // stays 1.
  registry.Register(u"zero", 0);
  EXPECT_EQ(registry.Count(), 1u);
  EXPECT_EQ(registry.Find(u"name"), 9u);
  EXPECT_EQ(registry.Find(u"zero"), 0u);
  // Unicode folding, not only ASCII; long names too.
  registry.Register(u"\u00C9T\u00C9", 3);
  EXPECT_EQ(registry.Find(u"\u00E9t\u00E9"), 3u);
  std::u16string longName(200, u'Q');
  registry.Register(longName, 4);
  EXPECT_EQ(registry.Find(std::u16string(200, u'q')), 4u);
}

TEST_F(NameRegistriesTest, EntitiesAreCaseSensitive) {
  struct Case {
    std::u16string name;
    char16_t code;  // 0: not registered
  } cases[] = {
      {u"AElig", 0x00C6}, {u"aelig", 0x00E6}, {u"amp", u'&'},   {u"apos", u'\''},
      {u"nbsp", 0x00A0},  {u"yuml", 0x00FF},  {u"euro", 0x20AC}, {u"Yuml", 0x0178},
      {u"fnof", 0x0192},  {u"diams", 0x2666}, {u"lArr", 0x21D0}, {u"larr", 0x2190},
      {u"Amp", 0},        {u"AMP", 0},        {u"foo", 0},      {u"", 0},
  };
  for (const Case& c : cases) {
    const std::u16string* value = HtmlEntity(c.name);
    if (c.code == 0) {
      EXPECT_EQ(value, nullptr);
    } else {
      // ASSERT ends the test here, before a null pointer would be dereferenced.
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(*value, std::u16string(1, c.code));
    }
  }
}

// Folding maps one unit to one unit, so U+00DF stays itself instead of becoming "ss". A lone
// surrogate such as 0xD800 comes back unchanged, and the Cherokee small letters fold to the
// capitals (0x13F8 to 0x13F0).
TEST(CaseFoldTest, SimpleFoldingSamples) {
  struct Case {
    char16_t in, out;
  } cases[] = {
      {u'A', u'a'},       {u'z', u'z'},       {u'@', u'@'},       {0x00C0, 0x00E0},
      {0x00DF, 0x00DF},   {0x1E9E, 0x00DF},   {0x0130, 0x0130},   {0x03A3, 0x03C3},
      {0x03C2, 0x03C3},   {0x00B5, 0x03BC},   {0x017F, u's'},     {0x212A, u'k'},
      {0x0410, 0x0430},   {0xFF21, 0xFF41},   {0x13F8, 0x13F0},   {0xAB70, 0x13A0},
      {0xD800, 0xD800},   {0x1F88, 0x1F80},   {0x2126, 0x03C9},   {0xFFFF, 0xFFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mv::foldCase(c.in), c.out) << std::hex << int(c.in);
  }
}

}  // namespace
