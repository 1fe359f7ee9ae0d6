#pragma once
// THxHtmlParser: the HTML tokenizer. Turns the characters of one document into a
// flat sequence of pieces (text, tags, comments, scripts, styles, titles, ...),
// keeping only the current piece. A collected piece longer than the reader's
// DataLimit refuses the page: the parse raises EHxError (see unicode_reader.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "html/html_filters.h"
#include "html/html_tags.h"
#include "html/parser_plugin.h"
#include "html/unicode_reader.h"

class THxHtmlParser : public THxUnicodeReader, public mv::FilterParty {
public:
  THxHtmlParser();
  ~THxHtmlParser() override;
  std::string ClassName() const override { return "THxHtmlParser"; }

  bool EnableASP = false;
  bool EnableCustomTags = false;
  bool EnablePHP = false;
  bool EnableSSI = false;
  bool NormalizeWhiteSpace = false;

  std::uint32_t PieceCharPosition = 0;
  std::uint32_t PieceLine = 0;
  std::uint32_t PieceColumn = 0;

  THxCustomTag& CustomTag() { return customTag_; }
  THxHtmlTag& HtmlTag() { return htmlTag_; }
  THxSsiTag& SsiTag() { return ssiTag_; }
  THxHtmlPieceType PieceType() const { return pieceType_; }

  // Reads pieces until one is shown to the caller (true) or the input ends (false).
  bool ParseNextPiece();
  // Reads the whole input (or until StopParsing) for the plug-ins.
  void ParseDocument();
  void StopParsing() { running_ = false; }
  // Reads on until a text piece contains Text (ignoring case): the 1-based index of
  // the match in that piece's data, or 0 at the end of the input.
  int FindText(std::u16string_view Text, THxFilter Filter);
  void Reset();

  int PluginCount() const { return int(plugins_.size()); }
  void AddPlugin(THxHtmlParserPlugin* Plugin);
  void RemovePlugin(THxHtmlParserPlugin* Plugin);

protected:
  void FiltersChanged(THxHtmlPieceType kind) override;
  void TagTableEntryChanged(std::uint32_t id) override;
  void TagTableReplaced(THxTagFilters* oldTable, THxTagFilters* newTable) override;

private:
  friend class THxHtmlParserPlugin;
  struct MaskGuard;

  bool parseStep();
  bool recognise();
  bool deliver(THxHtmlPieceType kind);
  bool deliverHtmlTag(THxTagType type);
  bool deliverCustomTag(THxTagType type);
  bool deliverSsiTag(THxTagType type);
  bool callPlugins(THxHtmlPieceType kind, int slot, std::uint32_t tagId, bool show);
  void readBody(THxHtmlPieceType kind, bool collect);

  // Grammars, collecting (true) or passing over (false).
  template <bool Collect> void readAttributes(THxTag& tag);
  template <bool Collect> void readSsiAttributes(THxTag& tag);
  template <bool Collect> void readText();
  template <bool Collect> void readTitle();
  template <bool Collect> void readRawContent(std::u16string_view name, bool script);
  template <bool Collect> void readScriptComment();
  template <bool Collect> void readUntilRunThenGt(char16_t runChar, std::uint32_t minRun, bool dropWholeRun);
  template <bool Collect> void readDashRunName(bool& endsTag);
  void readReference(bool collapse);
  bool textStopsAtLt();
  bool atEndTag(std::u16string_view name);
  // Runs of characters: take (Collect) or skip while keep(Char); a StopSet for
  // keep lets the reader pass over many characters at once.
  template <bool Collect, class Keep> void runWhile(Keep keep) { Run<Collect>(keep); }
  template <bool Collect> void runUntil(char16_t a) { Run<Collect>(mv::html::stopAt(a)); }
  template <bool Collect> void runUntil(char16_t a, char16_t b) { Run<Collect>(mv::html::stopAt(a, b)); }
  template <bool Collect> void runUntil(char16_t a, char16_t b, char16_t c3) {
    Run<Collect>(mv::html::stopAt(a, b, c3));
  }
  void skipWhite() {
    if (CharValid && Char <= u' ') SkipWhiteSpace();
  }
  // Takes (or skips) the run of ch at Char; returns its length.
  template <bool Collect> std::uint32_t takeRun(char16_t ch) {
    std::uint32_t run = 0;
    while (CharValid && Char == ch) {
      takeOne<Collect>();
      ++run;
    }
    return run;
  }
  template <bool Collect> void takeOne() {
    if constexpr (Collect) {
      AddCharAndNext();
    } else {
      NextChar();
    }
  }

  void rebuildChain();
  void recomputeAll();

  THxCustomTag customTag_;
  THxHtmlTag htmlTag_;
  THxSsiTag ssiTag_;
  THxHtmlPieceType pieceType_ = ptNone;
  THxHtmlPieceType pending_ = ptNone;
  std::uint32_t preDepth_ = 0;
  bool running_ = false;
  char16_t customTagChar_ = u'#';

  std::vector<THxHtmlParserPlugin*> plugins_;  // attached, in order of attachment
  mv::VisibilityState::Chain chain_;           // the enabled ones, as filter parties
  std::vector<THxHtmlParserPlugin*> chainPlugins_;
  mv::VisibilityState visibility_;
  bool masks_[mv::kFilterSlotCount];
};
