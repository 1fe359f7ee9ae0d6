/*
 * Splits HTML input into pieces such as text, tags, comments and scripts, and offers each to the
 * caller and to the attached plug-ins. parseStep() finds the start of a piece, recognise() works
 * out its kind, and a deliver method reads the body, calls listening plug-ins and returns whether
 * to show the piece. The answers to who shows and who listens are computed ahead in visibility_
 * and must be recomputed whenever filters, tables or the plug-in chain change. Reading methods
 * come in a collecting and a skipping form, which must both stop at the same character, or hiding
 * a piece would change how the rest is parsed.
 */
#include "html/html_parser.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "html/case_fold_table.h"
#include "html/code_pages.h"
#include "html/name_registries.h"

namespace {

// Control characters count as white space along with the blank, so a zero character also ends a
// tag name or an unquoted value.
constexpr bool isWhite(char16_t c) { return c < 0x21; }
constexpr bool isLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
constexpr bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
constexpr bool isNameChar(char16_t c) {
  return isLetter(c) || isDigit(c) || c == u'-' || c == u'.' || c == u':' || c == u'_';
}
// Built at compile time for the first 128 characters. The range test in NameChars has to come
// before the lookup, as larger characters would index past the end.
constexpr auto kNameCharTable = [] {
  std::array<bool, 128> t{};
  for (char16_t c = 0; c < 128; ++c) t[c] = isNameChar(c);
  return t;
}();
// Name characters; never a line break, so a run of them only moves the column.
struct NameChars {
  constexpr bool operator()(char16_t c) const { return c < 128 && kNameCharTable[c]; }
  // Returns the length of the run of name characters and sets copied to how many of them went to
  // out. With n = 10, room = 4 and 6 name characters, it copies 4 and returns 6, so the caller has
  // 2 more to fetch.
  std::uint32_t cleanPrefix(const char16_t* s, std::uint32_t n, char16_t* out, std::uint32_t room,
                            std::uint32_t& copied) const {
    // Copied as scanned while there is room, then only scanned.
    const std::uint32_t fit = std::min(n, room);
    std::uint32_t i = 0;
    for (; i < fit; ++i) {
      const char16_t c = s[i];
      if (!(*this)(c)) {
        copied = i;
        return i;
      }
      out[i] = c;
    }
    while (i < n && (*this)(s[i])) ++i;
    copied = fit;
    return i;
  }
} constexpr kNameChars;
struct NameCharsNoDash {
  constexpr bool operator()(char16_t c) const { return c != u'-' && isNameChar(c); }
} constexpr kNameCharsNoDash;
// Where runs of text, values, scripts and script comments end.
constexpr auto kUnquotedValueStops = mv::html::stopAtWhiteOr(u'>', u'&');
constexpr auto kNormalizedTextStops = mv::html::stopAtWhiteOr(u'<', u'&');
// In a script, quotes and slashes stop the scan as well, because strings and comments can hide
// something that looks like the end tag.
constexpr auto kScriptStops = mv::html::stopAt(u'<', u'"', u'\'', u'/');
constexpr auto kScriptCommentStops = mv::html::stopAt(u'\r', u'\n', u'-');
constexpr auto kSsiValueStops = mv::html::stopAtWhiteOr(u'&', u'-');
// Into a string that keeps its buffer from piece to piece: an append copies in
// line, where assign goes through the general replace.
void setText(std::u16string& To, const char16_t* From, std::size_t Length) {
  To.clear();
  To.append(From, Length);
}
char16_t lowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }
int hexValue(char16_t c) {
  if (isDigit(c)) return c - u'0';
  c = lowerAscii(c);
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Highest code point a numeric character reference may name.
constexpr std::uint32_t kMaxReference = 0x10FFFF;

}  // namespace

// Saves the masks and puts them back on leaving the scope, also when a handler throws, so a
// temporary mask cannot outlast the call that set it.
struct THxHtmlParser::MaskGuard {
  explicit MaskGuard(THxHtmlParser& parser) : parser_(parser) {
    std::copy(std::begin(parser.masks_), std::end(parser.masks_), saved_);
  }
  ~MaskGuard() { std::copy(std::begin(saved_), std::end(saved_), parser_.masks_); }
  THxHtmlParser& parser_;
  bool saved_[mv::kFilterSlotCount];
};

THxHtmlParser::THxHtmlParser() {
  // A true mask lets the filter's answer through and a false one suppresses showing. The first
  // recompute fills the answers before any piece asks for them.
  std::fill(std::begin(masks_), std::end(masks_), true);
  recomputeAll();
}

THxHtmlParser::~THxHtmlParser() {
  ReleaseTagFilters();
  // Plug-ins are not owned. Clearing their back pointers lets them live on, and keeps their
  // destructors from calling into a parser that is gone.
  for (THxHtmlParserPlugin* plugin : plugins_) {
    plugin->parser_ = nullptr;
  }
  plugins_.clear();
}

// ---- plug-ins and derived state ----

void THxHtmlParser::rebuildChain() {
  // Both lists hold the enabled plug-ins in order of attachment, under the same indexes.
  // callPlugins() uses those indexes to read the listens flags, so a rebuild has to be followed by
  // recomputeAll(), or the flags would belong to other plug-ins.
  chain_.clear();
  chainPlugins_.clear();
  for (THxHtmlParserPlugin* plugin : plugins_) {
    if (plugin->enabled_) {
      chain_.push_back(plugin);
      chainPlugins_.push_back(plugin);
    }
  }
}

void THxHtmlParser::recomputeAll() { visibility_.RecomputeAll(*this, chain_); }

void THxHtmlParser::FiltersChanged(THxHtmlPieceType kind) { visibility_.RecomputeKind(kind, *this, chain_); }

void THxHtmlParser::TagTableEntryChanged(std::uint32_t id) { visibility_.RecomputeTag(id, *this, chain_); }

void THxHtmlParser::TagTableReplaced(THxTagFilters*, THxTagFilters*) { recomputeAll(); }

void THxHtmlParser::AddPlugin(THxHtmlParserPlugin* Plugin) {
  if (Plugin == nullptr || Plugin->parser_ == this) {
    return;
  }
  if (Plugin->parser_ != nullptr) {
    Plugin->parser_->RemovePlugin(Plugin);
  }
  plugins_.push_back(Plugin);
  // The chain is rebuilt before parser_ is set and Reset() runs. A filter changed inside Reset()
  // then recomputes against a chain that already has the plug-in, if it is enabled. The final
  // recompute brings in the filters set while it was detached.
  rebuildChain();
  Plugin->parser_ = this;
  Plugin->Reset();
  recomputeAll();
}

void THxHtmlParser::RemovePlugin(THxHtmlParserPlugin* Plugin) {
  if (Plugin == nullptr || Plugin->parser_ == nullptr) {
    return;
  }
  // Checked before anything is changed, so a call on the wrong parser leaves both parsers as they
  // were.
  if (Plugin->parser_ != this) {
    RaiseHxError(Plugin->ClassName(), "Plugin does not belong to this HtmlParser instance");
  }
  plugins_.erase(std::remove(plugins_.begin(), plugins_.end(), Plugin), plugins_.end());
  Plugin->parser_ = nullptr;
  rebuildChain();
  recomputeAll();
}

THxHtmlParserPlugin::~THxHtmlParserPlugin() {
  ReleaseTagFilters();
  if (parser_ != nullptr) {
    parser_->RemovePlugin(this);
  }
}

void THxHtmlParserPlugin::SetHtmlParser(THxHtmlParser* Value) {
  if (Value == parser_) {
    return;
  }
  if (parser_ != nullptr) {
    parser_->RemovePlugin(this);
  }
  if (Value != nullptr) {
    Value->AddPlugin(this);
  }
}

void THxHtmlParserPlugin::SetEnabled(bool Value) {
  if (Value == enabled_) {
    return;
  }
  enabled_ = Value;
  if (parser_ != nullptr) {
    // Enabling shifts the indexes of the plug-ins behind this one, so the chain and the answers
    // are renewed together.
    parser_->rebuildChain();
    parser_->recomputeAll();
  }
}

void THxHtmlParserPlugin::FiltersChanged(THxHtmlPieceType kind) {
  // A disabled plug-in is not in the chain and cannot affect the answers. Its changed filters are
  // picked up when SetEnabled() recomputes everything.
  if (parser_ != nullptr && enabled_) {
    parser_->visibility_.RecomputeKind(kind, *parser_, parser_->chain_);
  }
}

void THxHtmlParserPlugin::TagTableEntryChanged(std::uint32_t id) {
  if (parser_ != nullptr && enabled_) {
    parser_->visibility_.RecomputeTag(id, *parser_, parser_->chain_);
  }
}

void THxHtmlParserPlugin::TagTableReplaced(THxTagFilters*, THxTagFilters*) {
  if (parser_ != nullptr && enabled_) {
    parser_->recomputeAll();
  }
}

// Passes one show flag through the listening plug-ins in chain order, so each sees what the
// previous one decided and the last change wins. A start tag with answers of its own uses those;
// other pieces, and tag id 0, use the answers of the slot. The answers are looked up again when
// the generation moves, so a handler that changes filters affects the plug-ins behind it even for
// the current piece.
bool THxHtmlParser::callPlugins(THxHtmlPieceType kind, int slot, std::uint32_t tagId, bool show) {
  auto lookup = [&]() -> const mv::PieceAnswers* {
    const mv::PieceAnswers* a = tagId != 0 ? visibility_.HtmlStartTag(tagId) : nullptr;
    return a != nullptr ? a : &visibility_.Slot(slot);
  };
  const mv::PieceAnswers* answers = lookup();
  std::uint64_t generation = visibility_.Generation();
  for (std::size_t i = 0; i < chainPlugins_.size(); ++i) {
    if (visibility_.Generation() != generation) {
      // A handler changed filters: later plug-ins follow the new answers.
      answers = lookup();
      generation = visibility_.Generation();
    }
    if (i >= answers->listens.size() || !answers->listens[i]) {
      continue;
    }
    THxHtmlParserPlugin* p = chainPlugins_[i];
    switch (kind) {
      case ptAsp: p->HandleAsp(show); break;
      case ptCData: p->HandleCData(show); break;
      case ptComment: p->HandleComment(show); break;
      case ptCustomTag: p->HandleCustomTag(show); break;
      case ptDtd: p->HandleDtd(show); break;
      case ptHtmlPI: p->HandleHtmlPI(show); break;
      case ptHtmlTag: p->HandleHtmlTag(show); break;
      case ptPhp: p->HandlePhp(show); break;
      case ptScript: p->HandleScript(show); break;
      case ptSsiTag: p->HandleSsiTag(show); break;
      case ptStyle: p->HandleStyle(show); break;
      case ptText: p->HandleText(show); break;
      case ptTitle: p->HandleTitle(show); break;
      case ptXmlPI: p->HandleXmlPI(show); break;
      case ptNone: break;
    }
  }
  return show;
}

// ---- parse loops ----

bool THxHtmlParser::ParseNextPiece() {
  // A last piece that is shown is still returned with true, though the input is used up by then.
  // The next call finds no further character and returns false.
  for (;;) {
    if (parseStep()) {
      return true;
    }
    if (!CharValid) {
      return false;
    }
  }
}

void THxHtmlParser::ParseDocument() {
  MaskGuard guard(*this);
  // With the masks off no piece starts out as shown, but listening does not depend on masks, so
  // plug-ins get their calls. The step runs before the test because, with no current character
  // yet, parseStep() is what reads the first one. Once running_ turns false the loop ends after
  // the piece in hand.
  std::fill(std::begin(masks_), std::end(masks_), false);
  running_ = true;
  do {
    parseStep();
  } while (running_ && CharValid);
  running_ = false;
}

namespace {

// 1-based index of the first match of folded needle in text, or 0.
int findFolded(std::u16string_view text, const std::u16string& needle) {
  // The text is folded character by character while comparing, but the needle must come in already
  // folded. Looking for "bc" in "abc" matches at i = 1 and gives 2. An empty needle counts as not
  // found.
  if (needle.empty() || needle.size() > text.size()) {
    return 0;
  }
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    std::size_t j = 0;
    while (j < needle.size() && mv::foldCase(text[i + j]) == needle[j]) {
      ++j;
    }
    if (j == needle.size()) {
      return int(i + 1);
    }
  }
  return 0;
}

}  // namespace

// Searches from the current position and stops on the first text piece that holds the needle,
// leaving that piece current. Pieces are searched one at a time, so a match that runs across a tag
// is not found. The return value is the 1-based index within the piece, or 0 once the input ends.
int THxHtmlParser::FindText(std::u16string_view Text, THxFilter Filter) {
  std::u16string needle(Text);
  for (char16_t& c : needle) {
    c = mv::foldCase(c);
  }
  THxFilter savedFilter = FilterText();
  SetFilterText(Filter);
  int found = 0;
  try {
    MaskGuard guard(*this);
    for (int slot = 0; slot < mv::kFilterSlotCount; ++slot) {
      if (slot != mv::filterSlot(ptText)) {
        masks_[slot] = false;
      }
    }
    while (ParseNextPiece()) {
      // Masks do not stop a handler from showing a piece of another kind, so the kind is tested
      // again here.
      if (pieceType_ == ptText) {
        found = findFolded(std::u16string_view(Data, DataLength), needle);
        if (found != 0) {
          break;
        }
      }
    }
  } catch (...) {
    // The guard inside the try block has already restored the masks. The filter needs its own
    // restore on both ways out, because setting it also recomputes the answers.
    SetFilterText(savedFilter);
    throw;
  }
  SetFilterText(savedFilter);
  return found;
}

void THxHtmlParser::Reset() {
  DataLength = 0;
  customTag_.Clear();
  htmlTag_.Clear();
  ssiTag_.Clear();
  pieceType_ = ptNone;
  pending_ = ptNone;
  preDepth_ = 0;
  // Loops over a copy, because a plug-in's Reset() may attach or detach plug-ins and so change
  // plugins_ under the loop.
  std::vector<THxHtmlParserPlugin*> plugins = plugins_;
  for (THxHtmlParserPlugin* plugin : plugins) {
    plugin->Reset();
  }
}

// ---- one parse step ----

bool THxHtmlParser::parseStep() {
  // Text, titles, scripts and styles end with the current character on the "<" that follows them,
  // which belongs to the next piece. The other kinds end on their own ">", so the parser has to
  // move on first. Advancing in the first case would lose the "<" of the next tag.
  bool stay = CharValid && (pieceType_ == ptScript || pieceType_ == ptStyle || pieceType_ == ptText ||
                            pieceType_ == ptTitle);
  if (!stay && !NextChar()) {
    return false;
  }
  PieceCharPosition = CharPosition;
  PieceLine = Line;
  PieceColumn = Column;
  DataLength = 0;
  // The start tag before this point announced a script, style or title body. It is delivered even
  // when empty, for instance when the end tag follows at once.
  if (pending_ != ptNone) {
    THxHtmlPieceType kind = pending_;
    pending_ = ptNone;
    return deliver(kind);
  }
  // The "<" goes into the data before the kind is known. If no construct follows, the piece
  // becomes text and the characters read so far are already in place.
  if (Char != u'<' || !AddCharAndNext()) {
    return deliver(ptText);
  }
  return recognise();
}

// Decides the kind from the characters after "<", collecting them along the way. A construct that
// fails to match is delivered as text, and readText() continues behind the collected part. Once an
// introducer matches, DataLength is set back to 0 so that it does not show up in the data. HTML
// and custom tags keep theirs, and their deliver methods cut it off the name.
bool THxHtmlParser::recognise() {
  const char16_t c = Char;
  if (c == u'!') {
    if (!AddCharAndNext()) {
      return deliver(ptText);
    }
    if (Char == u'-') {
      if (!AddCharAndNext() || Char != u'-') {
        return deliver(ptText);
      }
      if (!AddCharAndNext()) {
        return deliver(ptComment);  // "<!--" at the very end
      }
      DataLength = 0;
      // Without a letter after "#" or "#/" this is an ordinary comment, and the characters already
      // collected stay as the start of its data.
      if (EnableSSI && Char == u'#' && AddCharAndNext()) {
        if (isLetter(Char)) {
          DataLength = 0;
          return deliverSsiTag(ttStartTag);
        }
        if (Char == u'/' && AddCharAndNext() && isLetter(Char)) {
          DataLength = 0;
          return deliverSsiTag(ttEndTag);
        }
      }
      return deliver(ptComment);
    }
    if (Char == u'D' || Char == u'd') {
      AddCharAndNext();
      for (char16_t k : std::u16string_view(u"octyp")) {
        if (!CharValid || lowerAscii(Char) != k) {
          return deliver(ptText);
        }
        AddCharAndNext();
      }
      if (!CharValid || lowerAscii(Char) != u'e') {
        return deliver(ptText);
      }
      // The last letter is passed without being collected, as the data is cleared anyway. An input
      // like "<!docs" fails at the "s", and the collected "<!doc" becomes the start of a text
      // piece.
      NextChar();
      DataLength = 0;
      return deliver(ptDtd);
    }
    if (Char == u'[') {
      AddCharAndNext();
      for (char16_t k : std::u16string_view(u"cdata")) {
        if (!CharValid || lowerAscii(Char) != k) {
          return deliver(ptText);
        }
        AddCharAndNext();
      }
      if (!CharValid || Char != u'[') {
        return deliver(ptText);
      }
      NextChar();
      DataLength = 0;
      return deliver(ptCData);
    }
    return deliver(ptText);
  }
  if (c == u'?') {
    DataLength = 0;
    if (!NextChar()) {
      return deliver(ptHtmlPI);
    }
    // "<?xml" and, when enabled, "<?php"; a partial match stays in the PI's data.
    auto keyword = [&](std::u16string_view word) {
      for (std::size_t i = 0; i < word.size(); ++i) {
        if (!CharValid || lowerAscii(Char) != word[i]) {
          return false;
        }
        // The last letter is not collected, since a full match clears the data. For "<?xsl" the
        // "x" is collected, the "s" does not match, and the instruction's data goes on to read
        // "xsl".
        if (i + 1 < word.size()) {
          AddCharAndNext();
        }
      }
      NextChar();
      DataLength = 0;
      return true;
    };
    if (lowerAscii(Char) == u'x') {
      return deliver(keyword(u"xml") ? ptXmlPI : ptHtmlPI);
    }
    if (EnablePHP && lowerAscii(Char) == u'p') {
      return deliver(keyword(u"php") ? ptPhp : ptHtmlPI);
    }
    return deliver(ptHtmlPI);
  }
  if (c == u'%' && EnableASP) {
    NextChar();
    DataLength = 0;
    return deliver(ptAsp);
  }
  // After a tag name: white space, ">" or the end; a start tag also allows "/" before ">".
  auto nameEndsTag = [&](bool start) {
    if (!CharValid || isWhite(Char) || Char == u'>') {
      return true;
    }
    if (!start || Char != u'/') {
      return false;
    }
    return !AddCharAndNext() || Char == u'>';
  };
  if (c == u'/') {
    if (!AddCharAndNext() || !isLetter(Char)) {
      return deliver(ptText);
    }
    runWhile<true>(kNameChars);
    return nameEndsTag(false) ? deliverHtmlTag(ttEndTag) : deliver(ptText);
  }
  if (isLetter(c)) {
    runWhile<true>(kNameChars);
    return nameEndsTag(true) ? deliverHtmlTag(ttStartTag) : deliver(ptText);
  }
  if (c == customTagChar_ && EnableCustomTags) {
    if (!AddCharAndNext()) {
      return deliver(ptText);
    }
    if (Char == u'/') {
      char16_t next;
      if (!PeekChar(0, next) || !isLetter(next)) {
        return deliver(ptText);
      }
      AddCharAndNext();
      runWhile<true>(kNameChars);
      return nameEndsTag(false) ? deliverCustomTag(ttEndTag) : deliver(ptText);
    }
    if (isLetter(Char)) {
      runWhile<true>(kNameChars);
      return nameEndsTag(true) ? deliverCustomTag(ttStartTag) : deliver(ptText);
    }
  }
  return deliver(ptText);
}

// ---- delivery ----

bool THxHtmlParser::deliver(THxHtmlPieceType kind) {
  // The body is read even for a hidden piece, because that is what moves the input to its end.
  // Collecting is needed as soon as somebody listens, as a handler may look at the data and turn
  // the flag on.
  pieceType_ = kind;
  const int slot = mv::filterSlot(kind);
  const mv::PieceAnswers& answers = visibility_.Slot(slot);
  bool show = answers.show && masks_[slot];
  const bool listens = answers.anyListens;
  readBody(kind, show || listens);
  return listens ? callPlugins(kind, slot, 0, show) : show;
}

void THxHtmlParser::readBody(THxHtmlPieceType kind, bool collect) {
  switch (kind) {
    case ptText:
      collect ? readText<true>() : readText<false>();
      break;
    case ptTitle:
      collect ? readTitle<true>() : readTitle<false>();
      break;
    case ptScript:
      // The flag makes quotes and comments count. A style body ends at the first matching end tag,
      // wherever that stands.
      collect ? readRawContent<true>(u"script", true) : readRawContent<false>(u"script", true);
      break;
    case ptStyle:
      collect ? readRawContent<true>(u"style", false) : readRawContent<false>(u"style", false);
      break;
    case ptComment:
      collect ? readUntilRunThenGt<true>(u'-', 2, true) : readUntilRunThenGt<false>(u'-', 2, true);
      break;
    case ptCData:
      collect ? readUntilRunThenGt<true>(u']', 2, false) : readUntilRunThenGt<false>(u']', 2, false);
      break;
    case ptAsp:
      collect ? readUntilRunThenGt<true>(u'%', 1, false) : readUntilRunThenGt<false>(u'%', 1, false);
      break;
    case ptPhp:
    case ptXmlPI:
      collect ? readUntilRunThenGt<true>(u'?', 1, false) : readUntilRunThenGt<false>(u'?', 1, false);
      break;
    case ptHtmlPI:
    case ptDtd:
      // The first ">" ends these two, even inside quotes.
      collect ? runUntil<true>(u'>') : runUntil<false>(u'>');
      break;
    default:
      break;
  }
}

bool THxHtmlParser::deliverHtmlTag(THxTagType type) {
  pieceType_ = ptHtmlTag;
  THxHtmlTag& tag = htmlTag_;
  const bool end = type == ttEndTag;
  tag.ClearAttributes();
  tag.TagType = type;
  const std::uint32_t skip = end ? 2 : 1;
  setText(tag.TagName, Data + skip, DataLength - skip);
  // The name is needed even for a hidden tag, since its id selects the answers and decides whether
  // a raw body follows. It is copied out before readAttributes() reuses the data buffer.
  tag.TagID = HtmlTagId(tag.TagName);
  const int slot = mv::filterSlot(ptHtmlTag, end);
  const mv::PieceAnswers* answers = end ? nullptr : visibility_.HtmlStartTag(tag.TagID);
  if (answers == nullptr) {
    answers = &visibility_.Slot(slot);
  }
  bool show = answers->show && masks_[slot];
  const bool listens = answers->anyListens;
  if (!end && (show || listens)) {
    readAttributes<true>(tag);
  } else {
    readAttributes<false>(tag);
  }
  // Tested after the attributes, because readAttributes() may have turned the start tag into an
  // empty-element tag, which announces no body and opens no level. Tag 77 raises the depth that
  // switches off white space normalization in readText(). A stray end tag leaves the depth at 0.
  if (tag.TagType == ttStartTag) {
    switch (tag.TagID) {
      case 82: pending_ = ptScript; break;
      case 89: pending_ = ptStyle; break;
      case 99: pending_ = ptTitle; break;
      case 77: ++preDepth_; break;
      default: break;
    }
  } else if (tag.TagType == ttEndTag && tag.TagID == 77 && preDepth_ != 0) {
    --preDepth_;
  }
  return listens ? callPlugins(ptHtmlTag, slot, end ? 0 : tag.TagID, show) : show;
}

bool THxHtmlParser::deliverCustomTag(THxTagType type) {
  pieceType_ = ptCustomTag;
  THxCustomTag& tag = customTag_;
  const bool end = type == ttEndTag;
  tag.TagType = type;
  const int slot = mv::filterSlot(ptCustomTag, end);
  const mv::PieceAnswers& answers = visibility_.Slot(slot);
  bool show = answers.show && masks_[slot];
  const bool listens = answers.anyListens;
  // When hidden and unwatched, customTag_ gets just the new type; its name and attributes remain
  // those of the last collected tag.
  if (show || listens) {
    tag.ClearAttributes();
    const std::uint32_t skip = end ? 3 : 2;
    setText(tag.TagName, Data + skip, DataLength - skip);
    tag.TagID = HtmlTagId(tag.TagName);
  }
  if (!end && (show || listens)) {
    readAttributes<true>(tag);
  } else {
    readAttributes<false>(tag);
  }
  return listens ? callPlugins(ptCustomTag, slot, 0, show) : show;
}

// Unlike the other tags, this one arrives with its name still unread, because the name may run
// straight into the closing dashes. In "<!--#echo-->" readDashRunName() yields "echo" and reports
// the end, so no attributes are looked for. End tags have their attributes collected as well.
bool THxHtmlParser::deliverSsiTag(THxTagType type) {
  pieceType_ = ptSsiTag;
  THxSsiTag& tag = ssiTag_;
  tag.TagType = type;
  const int slot = mv::filterSlot(ptSsiTag, type == ttEndTag);
  const mv::PieceAnswers& answers = visibility_.Slot(slot);
  bool show = answers.show && masks_[slot];
  const bool listens = answers.anyListens;
  bool endsTag = false;
  if (show || listens) {
    readDashRunName<true>(endsTag);
    tag.ClearAttributes();
    setText(tag.TagName, Data, DataLength);
    tag.TagID = HtmlTagId(tag.TagName);
    if (!endsTag) {
      readSsiAttributes<true>(tag);
    }
  } else {
    readDashRunName<false>(endsTag);
    if (!endsTag) {
      readSsiAttributes<false>(tag);
    }
  }
  return listens ? callPlugins(ptSsiTag, slot, 0, show) : show;
}

// ---- grammars ----

template <bool Collect>
void THxHtmlParser::readAttributes(THxTag& tag) {
  // Leaves the current character on the closing ">", which parseStep() relies on. Characters that
  // cannot start a name are passed over one by one, so "1b=2" gives an attribute "b" with the
  // value "2". A "/" makes an empty-element tag only when ">" follows directly.
  skipWhite();
  while (CharValid) {
    const char16_t c = Char;
    if (c == u'/') {
      NextChar();
      if (CharValid && Char == u'>' && tag.TagType == ttStartTag) {
        tag.TagType = ttEmptyElementTag;
        return;
      }
      continue;
    }
    if (c == u'>') {
      return;
    }
    if (!isLetter(c)) {
      NextChar();
      continue;
    }
    THxTagAttribute* attribute = nullptr;
    if constexpr (Collect) {
      DataLength = 0;
      runWhile<true>(kNameChars);
      std::u16string_view name(Data, DataLength);
      // The name is a view into the data buffer, so it has to be handed over before the value
      // overwrites that buffer.
      attribute = &tag.AddAttribute(name, HtmlAttribId(name));
    } else {
      runWhile<false>(kNameChars);
    }
    skipWhite();
    if (!CharValid) {
      return;
    }
    if (Char != u'=') {
      continue;
    }
    NextChar();
    skipWhite();
    if (!CharValid) {
      return;
    }
    if (Char == u'"' || Char == u'\'') {
      const char16_t quote = Char;
      NextChar();
      skipWhite();
      if constexpr (Collect) {
        DataLength = 0;
        for (;;) {
          runUntil<true>(quote, u'&');
          if (!CharValid || Char == quote) {
            break;
          }
          readReference(false);
        }
        // Leading white space was skipped before the loop. Trimming comes after decoding, so a
        // trailing blank written as a numeric reference is removed too.
        while (DataLength != 0 && isWhite(Data[DataLength - 1])) {
          --DataLength;
        }
        setText(attribute->Value, Data, DataLength);
      } else {
        // References can be ignored when skipping, as none can contain a quote; the scan still
        // ends where the collecting one does.
        runUntil<false>(quote);
      }
      NextChar();
      skipWhite();
    } else {
      if constexpr (Collect) {
        DataLength = 0;
        for (;;) {
          // A "/" does not stop the value. In "href=x/" before ">" the value is "x/" and the tag
          // stays a plain start tag.
          runWhile<true>(kUnquotedValueStops);
          if (!CharValid || Char != u'&') {
            break;
          }
          readReference(false);
        }
        setText(attribute->Value, Data, DataLength);
      } else {
        runWhile<false>(mv::html::stopAtWhiteOr(u'>'));
      }
      skipWhite();
    }
  }
}

// A name of name characters in which a run of two or more "-" directly followed
// by ">" ends both the name and the tag (endsTag); that run is not part of it.
template <bool Collect>
void THxHtmlParser::readDashRunName(bool& endsTag) {
  endsTag = false;
  while (CharValid && isNameChar(Char)) {
    if (Char != u'-') {
      if constexpr (Collect) {
        runWhile<true>(kNameCharsNoDash);
      } else {
        runWhile<false>(kNameCharsNoDash);
      }
      continue;
    }
    const std::uint32_t run = takeRun<Collect>(u'-');
    // A run that does not close the tag stays in the name, so "a--b" is read as one name.
    if (run >= 2 && CharValid && Char == u'>') {
      if constexpr (Collect) {
        DataLength -= run;
      }
      endsTag = true;
      return;
    }
  }
}

template <bool Collect>
void THxHtmlParser::readSsiAttributes(THxTag& tag) {
  // Here the tag closes at two or more dashes followed by ">", and a lone ">" or "-" is passed
  // over. Names may also begin with a digit, unlike in readAttributes().
  skipWhite();
  while (CharValid) {
    const char16_t c = Char;
    if (c == u'-') {
      NextChar();
      if (CharValid && Char == u'-') {
        runWhile<false>([](char16_t c) { return c == u'-'; });
        if (CharValid && Char == u'>') {
          return;
        }
      }
      continue;
    }
    if (c == u'/') {
      NextChar();
      const std::uint32_t run = takeRun<false>(u'-');
      if (run >= 2 && CharValid && Char == u'>') {
        if (tag.TagType == ttStartTag) {
          tag.TagType = ttEmptyElementTag;
        }
        return;
      }
      continue;
    }
    if (!isNameChar(c)) {
      NextChar();
      continue;
    }
    bool endsTag = false;
    THxTagAttribute* attribute = nullptr;
    if constexpr (Collect) {
      DataLength = 0;
    }
    readDashRunName<Collect>(endsTag);
    if constexpr (Collect) {
      std::u16string_view name(Data, DataLength);
      attribute = &tag.AddAttribute(name, HtmlAttribId(name));
    }
    if (endsTag) {
      return;
    }
    skipWhite();
    if (!CharValid || Char != u'=') {
      continue;
    }
    NextChar();
    skipWhite();
    if (!CharValid) {
      return;
    }
    if constexpr (Collect) {
      DataLength = 0;
    }
    if (Char == u'"' || Char == u'\'' || Char == u'`') {
      const char16_t quote = Char;
      NextChar();
      skipWhite();
      while (CharValid && Char != quote) {
        // The backslash is passed first and the next character decides. Before the quote it
        // vanishes and the quote is taken as data. Otherwise it is added by hand and the following
        // character is left for the next round. Dashes followed by ">" do not close the tag inside
        // quotes.
        if (Char == u'\\') {
          // A backslash before the quote stands for the quote; any other stays.
          NextChar();
          if (CharValid && Char == quote) {
            takeOne<Collect>();
          } else if constexpr (Collect) {
            AddChar(u'\\');
          }
        } else if (Collect && Char == u'&') {
          readReference(false);
        } else if constexpr (Collect) {
          runUntil<true>(quote, u'\\', u'&');
        } else {
          runUntil<false>(quote, u'\\');
        }
      }
      if constexpr (Collect) {
        while (DataLength != 0 && isWhite(Data[DataLength - 1])) {
          --DataLength;
        }
        setText(attribute->Value, Data, DataLength);
      }
      NextChar();
      skipWhite();
      continue;
    }
    bool valueEndsTag = false;
    // An unquoted value runs to white space or to the closing dashes, so a ">" without two dashes
    // before it belongs to the value.
    while (CharValid && !isWhite(Char)) {
      if (Char == u'-') {
        const std::uint32_t run = takeRun<Collect>(u'-');
        if (run >= 2 && CharValid && Char == u'>') {
          if constexpr (Collect) {
            DataLength -= run;
          }
          valueEndsTag = true;
          break;
        }
      } else if (Collect && Char == u'&') {
        readReference(false);
      } else if constexpr (Collect) {
        runWhile<true>(kSsiValueStops);
      } else {
        runWhile<false>(kSsiValueStops);
        // After "#" there can be only digits and letters of a number, without a dash, so the
        // normal loop handles that case.
        if (CharValid && Char == u'&' && NextChar() && Char != u'#') {
          // A reference's name may hold "-": pass it over as the collector takes it.
          runWhile<false>(kNameChars);
        }
      }
    }
    if constexpr (Collect) {
      setText(attribute->Value, Data, DataLength);
    }
    if (valueEndsTag) {
      return;
    }
  }
}

// True when the "<" at Char begins a construct and so ends a text piece.
bool THxHtmlParser::textStopsAtLt() {
  // Looks ahead without consuming anything. The test is wider than recognise(): "<%" ends the text
  // even when ASP is disabled, and a second text piece then starts there. In "a < b" the blank
  // after "<" keeps it all in one piece.
  char16_t next, second, third;
  if (!PeekChar(0, next)) {
    return false;
  }
  if (next == u'?' || next == u'!' || next == u'%' || isLetter(next)) {
    return true;
  }
  if (next == u'/') {
    return PeekChar(1, second) && isLetter(second);
  }
  if (EnableCustomTags && next == customTagChar_ && PeekChar(1, second)) {
    if (isLetter(second)) {
      return true;
    }
    return second == u'/' && PeekChar(2, third) && isLetter(third);
  }
  return false;
}

// The data is not cleared here, since it may already hold characters from a construct that
// recognise() gave up on. Skipping can ignore references because none contains "<". A "<" that
// starts nothing must be consumed, or the loop would stop at it forever.
template <bool Collect>
void THxHtmlParser::readText() {
  if constexpr (!Collect) {
    for (;;) {
      runUntil<false>(u'<');
      if (!CharValid || textStopsAtLt()) {
        return;
      }
      NextChar();
    }
  } else if (NormalizeWhiteSpace && preDepth_ == 0) {
    for (;;) {
      runWhile<true>(kNormalizedTextStops);
      if (!CharValid) {
        return;
      }
      if (Char == u'&') {
        readReference(true);
      } else if (Char == u'<') {
        if (textStopsAtLt()) {
          return;
        }
        AddCharAndNext();
      } else {
        AddSpace();
        skipWhite();
      }
    }
  } else {
    for (;;) {
      runUntil<true>(u'<', u'&');
      if (!CharValid) {
        return;
      }
      if (Char == u'&') {
        readReference(false);
      } else {
        if (textStopsAtLt()) {
          return;
        }
        AddCharAndNext();
      }
    }
  }
}

// True when the "<" at Char begins "</name", optional white space and ">".
bool THxHtmlParser::atEndTag(std::u16string_view name) {
  // Offsets count from the character after "<". For "title", 0 is the slash, 1 to 5 are the name
  // and 6 is the first character behind it. Nothing is consumed, so the "<" stays current whatever
  // the answer.
  const std::uint32_t n = std::uint32_t(name.size());
  // As FillCharBuffer(n + 2) and a look at those characters.
  char16_t c;
  if (!PeekChar(n + 1, c) || !PeekChar(0, c) || c != u'/') {
    return false;
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!PeekChar(i + 1, c) || lowerAscii(c) != name[i]) {
      return false;
    }
  }
  FillCharBuffer(n + 2);
  for (std::uint32_t i = n + 1;; ++i) {
    // Long runs of white space grow the look-ahead geometrically.
    if (i >= CharBufferCount && !FillCharBuffer(std::max(i + 1, 2 * CharBufferCount))) {
      // The doubled request may fail near the end of the input although character i did arrive, so
      // the count decides and not the result of the call.
      if (i >= CharBufferCount) {
        return false;
      }
    }
    const char16_t c = CharBuffer[i];
    if (c == u'>') {
      return true;
    }
    if (!isWhite(c)) {
      return false;
    }
  }
}

// A title always has its white space normalized, whatever NormalizeWhiteSpace says. Other tags
// inside it are plain characters, and without an end tag it runs to the end of the input. The
// skipping form stops only at "<", so it does not reach the last two branches.
template <bool Collect>
void THxHtmlParser::readTitle() {
  for (;;) {
    if constexpr (Collect) {
      runWhile<true>(kNormalizedTextStops);
    } else {
      runUntil<false>(u'<');
    }
    if (!CharValid) {
      return;
    }
    if (Char == u'<') {
      if (atEndTag(u"title")) {
        return;
      }
      takeOne<Collect>();
    } else if (Char == u'&') {
      readReference(true);
    } else {
      AddSpace();
      skipWhite();
    }
  }
}

template <bool Collect>
void THxHtmlParser::readRawContent(std::u16string_view name, bool script) {
  for (;;) {
    if constexpr (Collect) {
      script ? runWhile<true>(kScriptStops) : runUntil<true>(u'<');
    } else {
      script ? runWhile<false>(kScriptStops) : runUntil<false>(u'<');
    }
    if (!CharValid) {
      return;
    }
    const char16_t c = Char;
    if (c == u'<') {
      if (atEndTag(name)) {
        return;
      }
      char16_t a, b, c3;
      // The farthest character is asked for first. The four characters of "<!--" are then taken,
      // and the rest of the line is treated like a line comment, in which an end tag is not looked
      // for.
      if (script && PeekChar(2, c3) && PeekChar(0, a) && PeekChar(1, b) && a == u'!' && b == u'-' && c3 == u'-') {
        for (int i = 0; i < 4; ++i) {
          takeOne<Collect>();
        }
        readScriptComment<Collect>();
      } else {
        takeOne<Collect>();
      }
    } else if (c == u'"' || c == u'\'') {
      // A string up to the same quote; a backslash takes the next character with it.
      takeOne<Collect>();
      // A line break does not end the string, so without its closing quote it runs to the end of
      // the input. An end tag inside it is just characters.
      for (;;) {
        if constexpr (Collect) {
          runUntil<true>(c, u'\\');
        } else {
          runUntil<false>(c, u'\\');
        }
        if (!CharValid) {
          return;
        }
        const bool escape = Char == u'\\';
        takeOne<Collect>();
        if (!escape) {
          break;
        }
        if (CharValid) {
          takeOne<Collect>();
        }
      }
    } else {
      // "/": a line comment, a block comment or a lone slash.
      takeOne<Collect>();
      if (!CharValid) {
        return;
      }
      if (Char == u'/') {
        takeOne<Collect>();
        readScriptComment<Collect>();
      } else if (Char == u'*') {
        takeOne<Collect>();
        // Only one star is taken per round, so that a closing written with two stars before the
        // slash is still found at the second star.
        for (;;) {
          if constexpr (Collect) {
            runUntil<true>(u'*');
          } else {
            runUntil<false>(u'*');
          }
          if (!CharValid) {
            return;
          }
          takeOne<Collect>();
          if (CharValid && Char == u'/') {
            takeOne<Collect>();
            break;
          }
        }
      }
    }
  }
}

// A script's line comment: up to and including the line break or "-->".
template <bool Collect>
void THxHtmlParser::readScriptComment() {
  for (;;) {
    if constexpr (Collect) {
      runWhile<true>(kScriptCommentStops);
    } else {
      runWhile<false>(kScriptCommentStops);
    }
    if (!CharValid) {
      return;
    }
    // Of a carriage return and line feed pair just the first is taken here; the other goes through
    // as ordinary script.
    if (Char != u'-') {
      takeOne<Collect>();
      return;
    }
    const std::uint32_t run = takeRun<Collect>(u'-');
    if (run >= 2 && CharValid && Char == u'>') {
      takeOne<Collect>();
      return;
    }
  }
}

// Up to a run of at least minRun runChar directly followed by ">" (which stays
// current); the data drops the whole run or only its last minRun characters.
template <bool Collect>
void THxHtmlParser::readUntilRunThenGt(char16_t runChar, std::uint32_t minRun, bool dropWholeRun) {
  // With "a]]]" before ">" and minRun 2, the run is 3. Dropping the last two leaves "a]", as for
  // CDATA, while dropping the whole run leaves "a", as for comments. A run that is too short or
  // not followed by ">" stays in the data, and the search goes on.
  for (;;) {
    if constexpr (Collect) {
      runUntil<true>(runChar);
    } else {
      runUntil<false>(runChar);
    }
    if (!CharValid) {
      return;
    }
    const std::uint32_t run = takeRun<Collect>(runChar);
    if (run >= minRun && CharValid && Char == u'>') {
      if constexpr (Collect) {
        DataLength -= dropWholeRun ? run : minRun;
      }
      return;
    }
  }
}

// A character reference at "&", decoded in place in the data when well formed.
void THxHtmlParser::readReference(bool collapse) {
  // The characters are first collected as written and amp remembers where the "&" stands. Each
  // early return thus leaves the source text unchanged, for example when the ";" is missing. On
  // success the data is cut back to amp and the decoded text takes its place: "&#65;" becomes "A".
  const std::uint32_t amp = DataLength;
  if (!AddCharAndNext()) {
    return;
  }
  if (Char == u'#') {
    if (!AddCharAndNext()) {
      return;
    }
    std::uint32_t value = 0;
    int digits = 0;
    const bool hex = Char == u'x' || Char == u'X';
    if (hex && !AddCharAndNext()) {
      return;
    }
    while (CharValid) {
      const int d = hex ? hexValue(Char) : (isDigit(Char) ? Char - u'0' : -1);
      if (d < 0) {
        break;
      }
      const std::uint32_t next = value * (hex ? 16 : 10) + std::uint32_t(d);
      // Stopping before the limit is passed also keeps the product within 32 bits. The digit that
      // was too much stays current, so the test for ";" fails and the reference remains as
      // written.
      if (next > kMaxReference) {
        break;
      }
      value = next;
      ++digits;
      AddCharAndNext();
    }
    if (digits == 0 || !CharValid || Char != u';') {
      return;
    }
    DataLength = amp;
    NextChar();
    if (value > 0xFFFF) {
      // Beyond the BMP: a surrogate pair.
      value -= 0x10000;
      // For 0x1F600 the remainder is 0xF600, which gives 0xD83D and then 0xDE00.
      AddChar(char16_t(0xD800 + (value >> 10)));
      AddChar(char16_t(0xDC00 + (value & 0x3FF)));
    } else if (collapse && value < 0x21) {
      AddSpace();
    } else {
      AddChar(char16_t(value));
    }
    return;
  }
  const std::uint32_t nameStart = DataLength;
  runWhile<true>(kNameChars);
  if (!CharValid || Char != u';') {
    return;
  }
  // Looked up before the cut, because the name lies in the same buffer that the replacement will
  // overwrite. An unknown name stays as written.
  const std::u16string* replacement = HtmlEntity(std::u16string_view(Data + nameStart, DataLength - nameStart));
  if (replacement == nullptr) {
    return;
  }
  DataLength = amp;
  NextChar();
  collapse ? AddStringNormalized(*replacement) : AddString(*replacement);
}

// ---- THxHtmlTag::SetAsString ----

void THxHtmlTag::SetAsString(const std::u16string& S) {
  // A parser of its own runs over S, passing over pieces in front of the first HTML tag, start or
  // end. The result is assigned before that parser goes out of scope. Without a tag in S this
  // object is cleared rather than left with its old content.
  THxHtmlParser parser;
  parser.FilterHtmlTags().SetFilter(fiShow);
  parser.SetSourceString(std::u16string_view(S));
  parser.SetReadChar(ReadCharUtf16LE);
  if (parser.ParseNextPiece()) {
    Assign(parser.HtmlTag());
  } else {
    Clear();
  }
}
