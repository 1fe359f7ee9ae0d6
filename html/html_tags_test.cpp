/*
 * Checks the tag objects through their public methods: attributes are added, looked up and changed
 * by id, then whole tags are copied between kinds and cleared for reuse. The ids are plain numbers
 * handed straight to AddAttribute, so no name registry has to be filled first.
 */
#include "html/html_tags.h"

#include <gtest/gtest.h>

namespace {

TEST(TagTest, AttributeLookupsById) {
  THxHtmlTag tag;
  tag.AddAttribute(u"HREF", 52).Value = u"first";
  tag.AddAttribute(u"href", 52).Value = u"second";
  tag.AddAttribute(u"data-x", 0).Value = u"unregistered";
  EXPECT_EQ(tag.GetAttributeValue(52), u"first");
  // Id 0 finds nothing although data-x was added with it, so an attribute without a registered id
  // has to be reached by index.
  EXPECT_EQ(tag.GetAttributeValue(0), u"");
  EXPECT_EQ(tag.GetAttributeValue(33), u"");
  ASSERT_NE(tag.FindAttribute(52), nullptr);
  EXPECT_EQ(tag.FindAttribute(52), &tag[0]);
  EXPECT_EQ(tag.FindAttribute(0), nullptr);
  EXPECT_EQ(tag.FindAttribute(33), nullptr);
  tag.SetAttributeValue(52, u"changed");
  tag.SetAttributeValue(33, u"ignored");
  tag.SetAttributeValue(0, u"ignored");
  ASSERT_EQ(tag.Count(), 3u);
  EXPECT_EQ(tag[0].Value, u"changed");
  EXPECT_EQ(tag[1].Value, u"second");
  EXPECT_EQ(tag[2].Value, u"unregistered");
}

TEST(TagTest, ClearAndAssign) {
  THxHtmlTag html;
  html.TagName = u"A";
  html.TagID = 1;
  html.TagType = ttEmptyElementTag;
  html.AddAttribute(u"href", 52).Value = u"x";

  THxSsiTag ssi;
  ssi.TagName = u"include";
  ssi.TagID = 0;
  // Name, type and attributes cross from one tag class to another here, and the name set before is
  // overwritten.
  ssi.Assign(html);
  EXPECT_EQ(ssi.TagName, u"A");
  EXPECT_EQ(ssi.TagType, ttEmptyElementTag);
  EXPECT_EQ(ssi.GetAttributeValue(52), u"x");

  // From a non-HTML tag only the attribute list is copied.
  THxCustomTag custom;
  custom.TagName = u"box";
  custom.AddAttribute(u"a", 0);
  THxHtmlTag target;
  target.TagName = u"kept";
  target.Assign(custom);
  EXPECT_EQ(target.TagName, u"kept");
  EXPECT_EQ(target.Count(), 1u);

  html.Clear();
  EXPECT_EQ(html.Count(), 0u);
  EXPECT_EQ(html.TagID, 0u);
  EXPECT_EQ(html.TagName, u"");
  EXPECT_EQ(html.TagType, ttStartTag);
  // Entries are reused after Clear, starting empty.
  THxTagAttribute& again = html.AddAttribute(u"alt", 8);
  EXPECT_EQ(again.Value, u"");
}

}  // namespace
