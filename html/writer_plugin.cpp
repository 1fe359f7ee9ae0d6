/*
 * Turns the parser's current piece, or a tag object the caller passes in, back into markup through
 * the plug-in's own writer. The handlers and WriteCurrentPiece end in the same WriteCurrent...
 * methods, which take their data or tag from the attached parser. Raw kinds go through writeData,
 * framed ones between fixed delimiters; tags go through writeBracketTag or WriteSsiTag, which
 * share writeAttributes. The parser or tag is checked before the first byte goes out, so a call
 * without one raises and leaves the output as it was.
 */
#include "html/writer_plugin.h"

#include "html/html_parser.h"
#include "html/html_tags.h"

namespace {

bool endsWithDash(std::u16string_view s) { return !s.empty() && s.back() == u'-'; }

// Fixed ids of the name registries.
constexpr std::uint32_t kScriptTagID = 82;
constexpr std::uint32_t kLanguageAttribID = 60;
constexpr std::uint32_t kTypeAttribID = 119;

}  // namespace

THxHtmlWriterPlugin::THxHtmlWriterPlugin() : writer_(std::make_unique<THxUnicodeHtmlWriter>()) {}

// Detaches while this object is still complete. The writer goes afterwards, as a member, and its
// destructor hands pending bytes to a stream that is still attached.
THxHtmlWriterPlugin::~THxHtmlWriterPlugin() { SetHtmlParser(nullptr); }

THxHtmlParser& THxHtmlWriterPlugin::parser() const {
  if (HtmlParser() == nullptr) RaiseHxError(ClassName(), "HtmlParser is not assigned");
  return *HtmlParser();
}

// ---- handlers: each writes its piece and leaves Show alone ----

void THxHtmlWriterPlugin::HandleAsp(bool&) { WriteCurrentAsp(); }
void THxHtmlWriterPlugin::HandleCData(bool&) { WriteCurrentCData(); }
void THxHtmlWriterPlugin::HandleComment(bool&) { WriteCurrentComment(); }
void THxHtmlWriterPlugin::HandleDtd(bool&) { WriteCurrentDtd(); }
void THxHtmlWriterPlugin::HandleCustomTag(bool&) { WriteCurrentCustomTag(); }
void THxHtmlWriterPlugin::HandlePhp(bool&) { WriteCurrentPhp(); }
void THxHtmlWriterPlugin::HandleHtmlPI(bool&) { WriteCurrentHtmlPI(); }
void THxHtmlWriterPlugin::HandleScript(bool&) { WriteCurrentData(); }
void THxHtmlWriterPlugin::HandleSsiTag(bool&) { WriteCurrentSsiTag(); }
void THxHtmlWriterPlugin::HandleStyle(bool&) { WriteCurrentData(); }
void THxHtmlWriterPlugin::HandleHtmlTag(bool&) { WriteCurrentTag(); }
void THxHtmlWriterPlugin::HandleText(bool&) { WriteCurrentText(); }
void THxHtmlWriterPlugin::HandleTitle(bool&) { WriteCurrentText(); }
void THxHtmlWriterPlugin::HandleXmlPI(bool&) { WriteCurrentXmlPI(); }

// ---- pieces ----

void THxHtmlWriterPlugin::ClearOutput() { writer_->Clear(); }

void THxHtmlWriterPlugin::WriteCurrentPiece() {
  switch (parser().PieceType()) {
    case ptNone: break;
    case ptAsp: WriteCurrentAsp(); break;
    case ptCData: WriteCurrentCData(); break;
    case ptComment: WriteCurrentComment(); break;
    case ptCustomTag: WriteCurrentCustomTag(); break;
    case ptDtd: WriteCurrentDtd(); break;
    case ptHtmlPI: WriteCurrentHtmlPI(); break;
    case ptHtmlTag: WriteCurrentTag(); break;
    case ptPhp: WriteCurrentPhp(); break;
    case ptScript:
    case ptStyle: WriteCurrentData(); break;
    case ptSsiTag: WriteCurrentSsiTag(); break;
    case ptText:
    case ptTitle: WriteCurrentText(); break;
    case ptXmlPI: WriteCurrentXmlPI(); break;
  }
}

// Passes on the parser's own tag object, so changes made to it since it was parsed are written
// too.
void THxHtmlWriterPlugin::WriteCurrentTag() { WriteHtmlTag(&parser().HtmlTag()); }
void THxHtmlWriterPlugin::WriteCurrentCustomTag() { WriteCustomTag(&parser().CustomTag()); }
void THxHtmlWriterPlugin::WriteCurrentSsiTag() { WriteSsiTag(&parser().SsiTag()); }

void THxHtmlWriterPlugin::WriteCurrentText() {
  const THxHtmlParser& p = parser();
  writer_->WriteHtmlText(p.Data, p.DataLength);
}

void THxHtmlWriterPlugin::WriteCurrentData() {
  // Called for its check alone: writeData dereferences HtmlParser() without testing it.
  parser();
  writeData();
}

void THxHtmlWriterPlugin::writeData() {
  THxHtmlParser& p = *HtmlParser();
  if (!EscapeRawText) {
    writer_->writeRaw(p.Data, p.DataLength);
    return;
  }
  THxRawTextEscape escape = THxRawTextEscape::CharRef;
  if (p.PieceType() == ptStyle) {
    escape = THxRawTextEscape::Css;
  } else if (p.PieceType() == ptScript) {
    // The script's start tag is still the parser's tag.
    const THxHtmlTag& tag = p.HtmlTag();
    escape = tag.TagID == kScriptTagID && tag.TagType == ttStartTag
                 ? mv::html::scriptTextEscape(tag.GetAttributeValue(kTypeAttribID),
                                              tag.GetAttributeValue(kLanguageAttribID))
                 : THxRawTextEscape::Script;
  }
  // The form belongs to the shared writer, so it is put back on both ways out; otherwise a failed
  // stream write would leave, say, CSS escapes in force for later pieces.
  const THxRawTextEscape saved = writer_->RawTextEscape;
  writer_->RawTextEscape = escape;
  try {
    writer_->writeRaw(p.Data, p.DataLength);
  } catch (...) {
    writer_->RawTextEscape = saved;
    throw;
  }
  writer_->RawTextEscape = saved;
}

void THxHtmlWriterPlugin::writeName(std::u16string_view name) {
  writer_->writeRaw(name.data(), static_cast<uint32_t>(name.size()));
}

void THxHtmlWriterPlugin::writeFramed(std::string_view open, std::string_view close) {
  parser();
  writer_->writeAscii(open);
  writeData();
  writer_->writeAscii(close);
}

void THxHtmlWriterPlugin::WriteCurrentAsp() { writeFramed("<%", "%>"); }
void THxHtmlWriterPlugin::WriteCurrentCData() { writeFramed("<![CDATA[", "]]>"); }
void THxHtmlWriterPlugin::WriteCurrentComment() {
  // Dashes that end the text would be read back as part of the closing "-->".
  const THxHtmlParser& p = parser();
  // Data "a--" gives "<!--a-- -->". The length is tested first because an empty comment has no
  // last character to look at.
  const bool space = p.DataLength != 0 && p.Data[p.DataLength - 1] == u'-';
  writeFramed("<!--", space ? " -->" : "-->");
}
// Data starts right after the keyword, so the space in "<!DOCTYPE html>" comes from Data and not
// from the delimiter.
void THxHtmlWriterPlugin::WriteCurrentDtd() { writeFramed("<!DOCTYPE", ">"); }
void THxHtmlWriterPlugin::WriteCurrentHtmlPI() { writeFramed("<?", ">"); }
void THxHtmlWriterPlugin::WriteCurrentPhp() { writeFramed("<?php", "?>"); }
void THxHtmlWriterPlugin::WriteCurrentXmlPI() { writeFramed("<?xml", "?>"); }

// ---- tags ----

bool THxHtmlWriterPlugin::writeAttributes(const THxTag& tag,
                                          bool (THxUnicodeHtmlWriter::*value)(std::u16string_view, THxQuoteTags),
                                          THxQuoteTags quote) {
  bool open = false;
  for (std::size_t i = 0; i < tag.Count(); ++i) {
    writer_->WriteWideChar(u' ');
    writeName(tag[i].Name);
    // The value method writes the "=" too: an attribute with an empty value comes out as its bare
    // name. Overwriting open keeps the last result, the one that matters to the closing
    // characters.
    open = ((*writer_).*value)(tag[i].Value, quote);
  }
  return open;
}

// Shared by HTML and custom tags, which differ in opening characters, value method and quoting
// mode. An end tag is written as slash and name; attributes it may carry are left out.
void THxHtmlWriterPlugin::writeBracketTag(const THxTag* tag, std::string_view open,
                                          bool (THxUnicodeHtmlWriter::*value)(std::u16string_view, THxQuoteTags),
                                          THxQuoteTags quote) {
  if (tag == nullptr) RaiseHxError(ClassName(), "Tag is not assigned");
  writer_->writeAscii(open);
  if (tag->TagType == ttEndTag) {
    writer_->WriteWideChar(u'/');
    writeName(tag->TagName);
    writer_->WriteWideChar(u'>');
    return;
  }
  writeName(tag->TagName);
  const bool lastOpen = writeAttributes(*tag, value, quote);
  // A slash right after an unquoted value would be read as part of it, so clear=all is followed by
  // " /", while id="x" can take the "/" directly.
  if (tag->TagType == ttEmptyElementTag) {
    // Without attributes the space keeps "/" out of the name: "<br/>" reads back as
    // a start tag named "br/".
    if (lastOpen || tag->Count() == 0) writer_->WriteWideChar(u' ');
    writer_->WriteWideChar(u'/');
  }
  writer_->WriteWideChar(u'>');
}

void THxHtmlWriterPlugin::WriteHtmlTag(const THxTag* Tag) {
  writeBracketTag(Tag, "<", &THxUnicodeHtmlWriter::WriteHtmlAttributeValue, QuoteHtmlTags);
}

void THxHtmlWriterPlugin::WriteCustomTag(const THxTag* Tag) {
  const char open[] = {'<', static_cast<char>(CustomTagChar())};
  writeBracketTag(Tag, std::string_view(open, 2), &THxUnicodeHtmlWriter::WriteCustomAttributeValue,
                  QuoteCustomTags);
}

void THxHtmlWriterPlugin::WriteSsiTag(const THxTag* Tag) {
  if (Tag == nullptr) RaiseHxError(ClassName(), "Tag is not assigned");
  writer_->writeAscii("<!--#");
  if (Tag->TagType == ttEndTag) {
    writer_->WriteWideChar(u'/');
    writeName(Tag->TagName);
    writer_->writeAscii(endsWithDash(Tag->TagName) ? " -->" : "-->");
    return;
  }
  writeName(Tag->TagName);
  const bool lastOpen = writeAttributes(*Tag, &THxUnicodeHtmlWriter::WriteSsiAttributeValue, QuoteSsiTags);
  bool space;
  // Without attributes the name stands last, and "x-" gets its space even before "/-->".
  if (Tag->Count() == 0) {
    space = endsWithDash(Tag->TagName);
  } else if (Tag->TagType == ttEmptyElementTag) {
    // The slash already parts the value from the dashes, so only an open value needs the space:
    // file="b-" is followed directly by "/-->".
    space = lastOpen;
  } else {
    // The closing dashes must not run into a "-" that ends the attribute.
    const THxTagAttribute& last = (*Tag)[Tag->Count() - 1];
    // An unquoted a- needs the space; a quoted "b-" ends in its quote and does not. With an empty
    // value the name is what stands last, as in "<!--#include x- -->".
    space = lastOpen && endsWithDash(last.Value.empty() ? last.Name : last.Value);
  }
  if (space) writer_->WriteWideChar(u' ');
  writer_->writeAscii(Tag->TagType == ttEmptyElementTag ? "/-->" : "-->");
}
