/*
 * Checks that start-up ties names to the id constants that link extraction compares against, and
 * that the page-parsing lock is a single object. The registries are process-wide, so the first
 * test runs start-up itself before it looks anything up and relies on no other test. Tags,
 * attributes and events are checked from tables by name, entities and character sets by one
 * sample.
 */
#include "engine/link_unit.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "html/charset_registry.h"
#include "html/name_registries.h"

namespace {

TEST(LinkUnit, StartUpFillsTheRegistriesWithTheIdsLinkExtractionUses) {
  mv::initializeLinkUnit();
  mv::initializeLinkUnit();  // a second start-up changes nothing
  const std::pair<std::u16string, std::uint32_t> tags[] = {
      {u"A", mv::kTagA},           {u"APPLET", mv::kTagApplet}, {u"AREA", mv::kTagArea},
      {u"BASE", mv::kTagBase},     {u"BGSOUND", mv::kTagBgSound}, {u"BODY", mv::kTagBody},
      {u"EM", mv::kTagEm},         {u"FORM", mv::kTagForm},     {u"FRAME", mv::kTagFrame},
      {u"IFRAME", mv::kTagIFrame}, {u"IMG", mv::kTagImg},       {u"INPUT", mv::kTagInput},
      {u"LINK", mv::kTagLink},     {u"META", mv::kTagMeta},     {u"OBJECT", mv::kTagObject},
      {u"PARAM", mv::kTagParam},   {u"SCRIPT", mv::kTagScript}, {u"TABLE", mv::kTagTable},
      {u"TD", mv::kTagTD},         {u"TH", mv::kTagTH},         {u"TR", mv::kTagTR},
      {u"SOURCE", mv::kTagSource}, {u"EMBED", mv::kTagEmbed}};
  // The names are plain ASCII, so copying them unit by unit into a narrow string gives readable
  // failure text.
  for (const auto& [name, id] : tags) EXPECT_EQ(HtmlTagId(name), id) << std::string(name.begin(), name.end());

  // The table mixes ids from the general attribute registration with ones that start-up adds by
  // hand, such as "url" and "srcset"; both must be found through the same look-up.
  const std::pair<std::u16string, std::uint32_t> attributes[] = {
      {u"action", mv::kAttribAction},   {u"background", mv::kAttribBackground},
      {u"code", mv::kAttribCode},       {u"codebase", mv::kAttribCodebase},
      {u"content", mv::kAttribContent}, {u"href", mv::kAttribHref},
      {u"name", mv::kAttribName},       {u"onclick", mv::kAttribFirstEvent},
      {u"onunload", mv::kAttribLastEvent}, {u"src", mv::kAttribSrc},
      {u"style", mv::kAttribStyle},     {u"value", mv::kAttribValue},
      {u"img", mv::kAttribImg},         {u"url", mv::kAttribUrl},
      {u"srcset", mv::kAttribSrcset},   {u"data-src", mv::kAttribDataSrc},
      {u"data-srcset", mv::kAttribDataSrcset}, {u"data", mv::kAttribData},
      {u"http-equiv", mv::kAttribHttpEquiv}};
  for (const auto& [name, id] : attributes)
    EXPECT_EQ(HtmlAttribId(name), id) << std::string(name.begin(), name.end());

  // The event attributes fill their range in registry order.
  const char16_t* events[] = {u"onclick",     u"ondblclick",  u"onfocus",    u"onkeydown",
                              u"onkeypress",  u"onkeyup",     u"onload",     u"onmousedown",
                              u"onmousemove", u"onmouseout",  u"onmouseover", u"onmouseup",
                              u"onreset",     u"onselect",    u"onsubmit",   u"onunload"};
  // Link extraction may treat the events as one id range, so no gap is allowed: the 16 names run
  // from 77 for onclick to 77 + 15 = 92 for onunload.
  for (std::uint32_t i = 0; i < std::size(events); ++i)
    EXPECT_EQ(HtmlAttribId(events[i]), mv::kAttribFirstEvent + i);

  // A name present in each of these two registries shows that its own registration call ran, which
  // the id checks above can't tell.
  EXPECT_NE(HtmlEntity(u"amp"), nullptr);
  EXPECT_NE(FindCharSet(u"windows-1258"), nullptr);
}

TEST(LinkUnit, OnePageParsingLockForTheProcess) {
  // Compares addresses, because two separate mutexes would each work alone yet exclude nobody from
  // the other.
  EXPECT_EQ(&mv::pageParsingLock(), &mv::pageParsingLock());
  std::lock_guard<std::mutex> hold(mv::pageParsingLock());
  EXPECT_FALSE(mv::pageParsingLock().try_lock());
}

}  // namespace
