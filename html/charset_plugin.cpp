/*
 * Watches META tags as the parser meets them and swaps the parser's decoder in the middle of the
 * document. HandleHtmlTag takes the name from the content value or, failing that, from the charset
 * attribute, and hands it to changeCharSet, which looks up the decoder and lets the owner's
 * handler have its say. Later text is then read with the new decoder, and a later declaration
 * replaces an earlier one.
 */
#include "html/charset_plugin.h"

#include "html/char_classes.h"
#include "html/charset_registry.h"
#include "html/html_parser.h"

namespace {

using mv::html::isNameChar;
using mv::html::isWhite;

constexpr char16_t lowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

// Index of the first occurrence of lowerWord (lower case) in s, ignoring case.
std::size_t findIgnoringCase(std::u16string_view s, std::u16string_view lowerWord) {
  if (s.size() < lowerWord.size()) return std::u16string_view::npos;
  for (std::size_t i = 0; i + lowerWord.size() <= s.size(); ++i) {
    std::size_t k = 0;
    while (k < lowerWord.size() && lowerAscii(s[i + k]) == lowerWord[k]) ++k;
    if (k == lowerWord.size()) return i;
  }
  return std::u16string_view::npos;
}

std::size_t skipWhite(std::u16string_view s, std::size_t i) {
  while (i < s.size() && isWhite(s[i])) ++i;
  return i;
}

// The run of name characters at s[i]; it may be empty.
std::u16string_view nameAt(std::u16string_view s, std::size_t i) {
  std::size_t end = i;
  while (end < s.size() && isNameChar(s[end])) ++end;
  return s.substr(i, end - i);
}

// The name after "charset" and "=" in a content value; false when there is none.
bool nameFromContent(std::u16string_view content, std::u16string_view& name) {
  // Only the first "charset" is tried: "charset; charset=utf-8" gives no name, as ";" follows it.
  std::size_t i = findIgnoringCase(content, u"charset");
  if (i == std::u16string_view::npos) return false;
  i = skipWhite(content, i + 7);
  if (i >= content.size() || content[i] != u'=') return false;
  i = skipWhite(content, i + 1);
  if (i >= content.size()) return false;
  // May be empty, as for charset='utf-8' in quotes; that still counts as a name and finds no
  // decoder.
  name = nameAt(content, i);
  return true;
}

}  // namespace

THxHtmlCharSetPlugin::THxHtmlCharSetPlugin() {
  metaFilter_.SetTagFilter(MetaTagID, fiShowLocal);
  SetTagFilters(&metaFilter_);
}

THxHtmlCharSetPlugin::~THxHtmlCharSetPlugin() {
  // Both pointers are dropped while metaFilter_ still exists, as members are destroyed after this
  // body.
  SetHtmlParser(nullptr);
  SetTagFilters(nullptr);
}

void THxHtmlCharSetPlugin::Reset() {
  THxHtmlParserPlugin::Reset();
  if (HtmlParser() != nullptr) HtmlParser()->SetReadChar(nullptr);
}

void THxHtmlCharSetPlugin::HandleHtmlTag(bool&) {
  const THxHtmlTag& tag = HtmlParser()->HtmlTag();
  std::u16string_view name;
  // name will point into content, so content has to live until changeCharSet returns.
  const std::u16string content = equalsIgnoringCase(tag.GetAttributeValue(HttpEquivAttribID), u"Content-Type")
                                     ? tag.GetAttributeValue(ContentAttribID)
                                     : std::u16string();
  if (nameFromContent(content, name)) {
    changeCharSet(name);
    return;
  }
  // The HTML5 form, <meta charset="...">, read like the name after "charset=".
  if (tag.TagID != MetaTagID) return;
  const std::u16string charset = tag.GetAttributeValue(CharsetAttribID);
  const std::size_t start = skipWhite(charset, 0);
  if (start < charset.size()) changeCharSet(nameAt(charset, start));
}

void THxHtmlCharSetPlugin::changeCharSet(std::u16string_view name) {
  THxUnicodeReadCharFunc decoder = FindCharSet(name);
  if (OnCharSetChange) {
    bool allowChange = true;
    OnCharSetChange(*this, name, decoder, allowChange);
    // The handler may have detached the plug-in, which leaves no parser to switch.
    if (!allowChange || HtmlParser() == nullptr) return;
  }
  HtmlParser()->SetReadChar(decoder);
}
