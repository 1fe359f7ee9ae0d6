#pragma once
// THxHtmlWriterPlugin: writes a parsed document back out as HTML, piece by piece,
// through its own THxUnicodeHtmlWriter. Attached to a parser it copies every piece
// its filters show it as the parser delivers it; its owner writes other pieces
// itself (changed or not) through the WriteCurrent... and Write...Tag operations.

#include <memory>
#include <string>

#include "html/html_text_writer.h"
#include "html/parser_plugin.h"

class THxTag;

class THxHtmlWriterPlugin : public THxHtmlParserPlugin {
public:
  THxHtmlWriterPlugin();
  ~THxHtmlWriterPlugin() override;
  std::string ClassName() const override { return "THxHtmlWriterPlugin"; }

  // The output. Call Writer().Flush() (which raises on a failed write) before
  // detaching a stream; destruction flushes only best-effort.
  THxUnicodeHtmlWriter& Writer() { return *writer_; }

  THxQuoteTags QuoteCustomTags = qtSpecialChars;
  THxQuoteTags QuoteHtmlTags = qtSpecialChars;
  THxQuoteTags QuoteSsiTags = qtSpecialChars;
  // Raw pieces keep the characters the encoder refuses: scripts as JavaScript
  // escapes (or references, for a script of another type), styles as CSS escapes,
  // comments and the other framed pieces as references (text_escapes.h).
  bool EscapeRawText = false;
  // The character after "<" that marks a custom tag.
  char16_t CustomTagChar() const { return u'#'; }

  void HandleAsp(bool& Show) override;
  void HandleCData(bool& Show) override;
  void HandleComment(bool& Show) override;
  void HandleDtd(bool& Show) override;
  void HandleCustomTag(bool& Show) override;
  void HandlePhp(bool& Show) override;
  void HandleHtmlPI(bool& Show) override;
  void HandleScript(bool& Show) override;
  void HandleSsiTag(bool& Show) override;
  void HandleStyle(bool& Show) override;
  void HandleHtmlTag(bool& Show) override;
  void HandleText(bool& Show) override;
  void HandleTitle(bool& Show) override;
  void HandleXmlPI(bool& Show) override;

  // The writer's Clear: stream mode hands the pending bytes on, memory mode drops
  // the output.
  void ClearOutput();
  // Writes the parser's current piece by its kind; nothing before the first piece.
  void WriteCurrentPiece();
  void WriteCurrentTag();
  void WriteCurrentCustomTag();
  void WriteCurrentSsiTag();
  // The parser's data, escaped as HTML text.
  void WriteCurrentText();
  // The parser's data as it is (refused characters as InvalidChar).
  void WriteCurrentData();
  void WriteCurrentAsp();
  void WriteCurrentCData();
  void WriteCurrentComment();
  void WriteCurrentDtd();
  void WriteCurrentHtmlPI();
  void WriteCurrentPhp();
  void WriteCurrentXmlPI();
  // One tag of the family, by its TagType; raise when Tag is nullptr.
  void WriteHtmlTag(const THxTag* Tag);
  void WriteCustomTag(const THxTag* Tag);
  void WriteSsiTag(const THxTag* Tag);

private:
  THxHtmlParser& parser() const;
  void writeData();
  // A tag or attribute name as written; refused characters become InvalidChar.
  void writeName(std::u16string_view name);
  void writeFramed(std::string_view open, std::string_view close);
  // " name=value" for every attribute; the last value writer's result (false
  // without attributes).
  bool writeAttributes(const THxTag& tag, bool (THxUnicodeHtmlWriter::*value)(std::u16string_view, THxQuoteTags),
                       THxQuoteTags quote);
  void writeBracketTag(const THxTag* tag, std::string_view open,
                       bool (THxUnicodeHtmlWriter::*value)(std::u16string_view, THxQuoteTags), THxQuoteTags quote);

  std::unique_ptr<THxUnicodeHtmlWriter> writer_;
};
