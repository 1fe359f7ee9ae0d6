#pragma once
// Test helpers: a parser that shows everything, and a text form of its pieces.

#include <string>
#include <vector>

#include "foundation/ansi.h"
#include "html/html_parser.h"
#include "html/name_registries.h"

namespace mv::test {

inline void registerNames() {
  RegisterHtmlTags();
  RegisterHtmlAttributes();
  RegisterHtmlEntities();
}

inline void showEverything(mv::FilterParty& party, THxFilter filter = fiShow) {
  for (int k = ptAsp; k <= ptXmlPI; ++k) {
    party.SetFilter(THxHtmlPieceType(k), filter);
  }
  party.FilterHtmlTags().SetFilter(filter);
  party.FilterCustomTags().SetFilter(filter);
  party.FilterSsiTags().SetFilter(filter);
}

inline std::string utf8(std::u16string_view s) { return mv::utf16ToUtf8(s); }

inline std::string describeTag(const THxTag& tag) {
  std::string out = tag.TagType == ttEndTag ? "</" : "<";
  out += utf8(tag.TagName);
  for (std::size_t i = 0; i < tag.Count(); ++i) {
    out += " " + utf8(tag[i].Name) + "='" + utf8(tag[i].Value) + "'";
  }
  out += tag.TagType == ttEmptyElementTag ? "/>" : ">";
  return out;
}

// One piece as text: kind, then its data or its tag.
inline std::string describe(THxHtmlParser& p) {
  const std::string data = utf8(p.DataAsString());
  switch (p.PieceType()) {
    case ptAsp: return "asp:" + data;
    case ptCData: return "cdata:" + data;
    case ptComment: return "comment:" + data;
    case ptCustomTag: return "custom:" + describeTag(p.CustomTag());
    case ptDtd: return "dtd:" + data;
    case ptHtmlPI: return "pi:" + data;
    case ptHtmlTag: return describeTag(p.HtmlTag());
    case ptPhp: return "php:" + data;
    case ptScript: return "script:" + data;
    case ptSsiTag: return "ssi:" + describeTag(p.SsiTag());
    case ptStyle: return "style:" + data;
    case ptText: return "text:" + data;
    case ptTitle: return "title:" + data;
    case ptXmlPI: return "xml:" + data;
    default: return "?";
  }
}

// describe, and for a tag piece also its tag id and the ids of its attributes, so
// that a tag the registry knows and one it does not never look alike.
inline std::string describeWithIds(THxHtmlParser& p) {
  std::string out = describe(p);
  const THxTag* tag = nullptr;
  switch (p.PieceType()) {
    case ptHtmlTag: tag = &p.HtmlTag(); break;
    case ptCustomTag: tag = &p.CustomTag(); break;
    case ptSsiTag: tag = &p.SsiTag(); break;
    default: break;
  }
  if (tag != nullptr) {
    out += " #" + std::to_string(tag->TagID);
    for (std::size_t i = 0; i < tag->Count(); ++i) out += " " + std::to_string((*tag)[i].AttribID);
  }
  return out;
}

inline std::vector<std::string> pieces(THxHtmlParser& p) {
  std::vector<std::string> out;
  while (p.ParseNextPiece()) {
    out.push_back(describe(p));
  }
  return out;
}

}  // namespace mv::test
