/*
 * Pins the edge cases of the link text routines: line breaks inside a value, runs of spaces, empty
 * or all-blank input, and near misses of the file prefix.
 */
#include "engine/link_routines.h"

#include <gtest/gtest.h>

namespace {

TEST(LinkRoutines, CleanTextMakesAnAttributeValueFitForALink) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"  page.htm  ", "page.htm"},
      {"\tpage.htm\r\n", "page.htm"},
      {"pa\r\nge.htm", "page.htm"},
      {"a  b", "a b"},
      {"a    b", "a  b"},  // one pass: each pair once
      {"a   b", "a  b"},
      {" \r\n ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanText(c.in), c.out) << '"' << c.in << '"';
}

TEST(LinkRoutines, RemoveCharAndIsFileURL) {
  EXPECT_EQ(RemoveChar("a'b'c'", '\''), "abc");
  EXPECT_EQ(RemoveChar("", 'x'), "");
  EXPECT_TRUE(IsFileURL("file:///home/x.htm"));
  EXPECT_TRUE(IsFileURL("FiLe://x"));
  // Seven characters long, so it passes the length test and fails on the text.
  EXPECT_FALSE(IsFileURL("file:/x"));
  EXPECT_FALSE(IsFileURL(" file://x"));
}

}  // namespace
