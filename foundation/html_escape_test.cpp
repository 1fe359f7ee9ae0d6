/*
 * Checks the escaping of markup characters, including text that already holds a reference, a zero
 * byte and empty text.
 */
#include "foundation/html_escape.h"

#include <gtest/gtest.h>

TEST(HtmlEscape, MarkupCharactersBecomeReferences) {
  EXPECT_EQ(mv::escapeHtmlText("a&b<c>\"d\"'e'"), "a&amp;b&lt;c&gt;&quot;d&quot;'e'");
  EXPECT_EQ(mv::escapeHtmlText("&amp;"), "&amp;amp;");
  EXPECT_EQ(mv::escapeHtmlText(std::string("\xA4\0x", 3)), std::string("\xA4\0x", 3));
  EXPECT_EQ(mv::escapeHtmlText(""), "");
}
