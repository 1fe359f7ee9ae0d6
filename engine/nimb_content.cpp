#include "engine/nimb_content.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "engine/link_routines.h"
#include "engine/link_unit.h"
#include "engine/stored_page.h"
#include "foundation/ansi.h"
#include "foundation/exception.h"
#include "foundation/url_toolbox.h"
#include "html/charset_choice.h"
#include "html/charset_registry.h"
#include "html/code_pages.h"
#include "html/text_escapes.h"

namespace {

using mv::kTagBody;
using Writer = THxUnicodeHtmlWriter;

constexpr char16_t kSign = Writer::PlaceholderSign;
// How much of a page is searched for its declared character set before the parse.
constexpr std::size_t kDeclarationScan = 64 * 1024;

// ---- text helpers ----

template <class Char>
constexpr Char upperAscii(Char c) {
  return c >= Char('a') && c <= Char('z') ? Char(c - 32) : c;
}

// Index of the first occurrence of upperWord (ASCII upper case) in s from `from`,
// ignoring case; npos when none.
template <class Char>
std::size_t findIgnoringCase(std::basic_string_view<Char> s, std::string_view upperWord, std::size_t from = 0) {
  if (s.size() < upperWord.size()) return std::basic_string_view<Char>::npos;
  for (std::size_t i = from; i + upperWord.size() <= s.size(); ++i) {
    std::size_t k = 0;
    while (k < upperWord.size() && upperAscii(s[i + k]) == Char(upperWord[k])) ++k;
    if (k == upperWord.size()) return i;
  }
  return std::basic_string_view<Char>::npos;
}

bool startsWithIgnoringCase(std::u16string_view s, std::string_view upperWord) {
  return s.size() >= upperWord.size() && findIgnoringCase(s.substr(0, upperWord.size()), upperWord) == 0;
}

bool equalsIgnoringCase(std::u16string_view s, std::string_view upperWord) {
  return s.size() == upperWord.size() && startsWithIgnoringCase(s, upperWord);
}

template <class Char>
constexpr bool isBlank(Char c) {
  return static_cast<std::make_unsigned_t<Char>>(c) <= 0x20;
}

// CleanText of an attribute value, without a copy when the value is already
// clean (no line break, no blank at either end, no two spaces in a row).
std::u16string_view cleanedValue(std::u16string_view value, std::u16string& buffer) {
  bool clean = !value.empty() && !isBlank(value.front()) && !isBlank(value.back());
  for (std::size_t i = 0; clean && i < value.size(); ++i) {
    const char16_t c = value[i];
    clean = c != u'\r' && c != u'\n' && !(c == u' ' && i + 1 < value.size() && value[i + 1] == u' ');
  }
  if (clean || value.empty()) return value;
  buffer = CleanText<char16_t>(value);
  return buffer;
}

// The placeholder of a link as the HTML writer takes it: its signs are written as
// the byte 0xA4.
std::u16string signedPlaceholder(int number) {
  std::u16string text(2, kSign);
  for (char c : std::to_string(number)) text += char16_t(c);
  text.append(2, kSign);
  return text;
}

// The page's own placeholder signs, which must not reach the output as 0xA4: the
// replacement character, which the writer writes as the signs would be without
// the placeholder path (raw data) or as its invalid character (values).
void dropSigns(std::u16string& text) {
  for (char16_t& c : text)
    if (c == kSign) c = 0xFFFD;
}


// ---- url() references ----

// One url() reference: [start, end) from "url(" to ")", the reference text at
// [textStart, textEnd) (inside its quotes when quoted), and its quote (0: none).
struct UrlReference {
  std::size_t start = 0, end = 0, textStart = 0, textEnd = 0;
  char16_t quote = 0;
};

// The next reference at or after from; false when there is none (a reference
// without its closing quote or parenthesis ends the search).
template <class Char>
bool nextUrlReference(std::basic_string_view<Char> s, std::size_t from, UrlReference& ref) {
  const std::size_t at = findIgnoringCase(s, "URL(", from);
  if (at == std::basic_string_view<Char>::npos) return false;
  std::size_t p = at + 4;
  while (p < s.size() && isBlank(s[p])) ++p;
  std::size_t close;
  if (p < s.size() && (s[p] == Char('"') || s[p] == Char('\''))) {
    const Char quote = s[p];
    std::size_t q = p + 1;
    while (q < s.size() && s[q] != quote) q += s[q] == Char('\\') ? 2 : 1;
    if (q >= s.size()) return false;
    close = s.find(Char(')'), q + 1);
    ref.textStart = p + 1;
    ref.textEnd = q;
    ref.quote = char16_t(static_cast<std::make_unsigned_t<Char>>(quote));
  } else {
    // An escaped ")" ("url(a\).gif)") does not end the reference.
    close = p;
    while (close < s.size() && s[close] != Char(')')) close += s[close] == Char('\\') ? 2 : 1;
    if (close >= s.size()) close = s.npos;
    ref.textStart = p;
    ref.textEnd = close;
    while (ref.textEnd > p && close != s.npos && isBlank(s[ref.textEnd - 1])) --ref.textEnd;
    ref.quote = 0;
  }
  if (close == s.npos) return false;
  ref.start = at;
  ref.end = close + 1;
  return true;
}

// One reference of CSS text: a url() (ref spans "url(" to ")") or the quoted
// string of an @import (ref spans the string with its quotes).
struct CssReference : UrlReference {
  bool import = false;
};

// The next url() or quoted @import at or after from; false when none.
template <class Char>
bool nextCssReference(std::basic_string_view<Char> s, std::size_t from, CssReference& ref) {
  UrlReference url;
  const bool hasUrl = nextUrlReference(s, from, url);
  // Only an @import before the url() found counts: the search stops there.
  const std::basic_string_view<Char> head = s.substr(0, hasUrl ? url.start : s.size());
  for (std::size_t at = from; (at = findIgnoringCase(head, "@IMPORT", at)) != head.npos; at += 7) {
    std::size_t p = at + 7;
    while (p < s.size() && isBlank(s[p])) ++p;
    if (p >= s.size() || (s[p] != Char('"') && s[p] != Char('\''))) continue;
    std::size_t close = p + 1;
    while (close < s.size() && s[close] != s[p]) close += s[close] == Char('\\') ? 2 : 1;
    if (close >= s.size()) return false;
    ref.start = p;
    ref.end = close + 1;
    ref.textStart = p + 1;
    ref.textEnd = close;
    ref.quote = char16_t(static_cast<std::make_unsigned_t<Char>>(s[p]));
    ref.import = true;
    return true;
  }
  if (!hasUrl) return false;
  static_cast<UrlReference&>(ref) = url;
  ref.import = false;
  return true;
}

// A reference's text as CSS reads it: "\\" and up to six hex digits (and one
// blank after them) is that character, "\\" and a line end nothing, "\\" and any
// other character that character.
std::u16string cssUnescaped(std::u16string_view text) {
  if (text.find(u'\\') == text.npos) return std::u16string(text);
  auto hex = [](char16_t c) {
    return c >= u'0' && c <= u'9' ? int(c - u'0')
           : c >= u'a' && c <= u'f' ? int(c - u'a' + 10)
           : c >= u'A' && c <= u'F' ? int(c - u'A' + 10)
                                    : -1;
  };
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != u'\\') {
      out += text[i++];
      continue;
    }
    if (++i >= text.size()) break;
    if (hex(text[i]) < 0) {
      if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      if (text[i] != u'\n' && text[i] != u'\r' && text[i] != u'\f') out += text[i];
      ++i;
      continue;
    }
    char32_t cp = 0;
    for (int n = 0; n < 6 && i < text.size() && hex(text[i]) >= 0; ++n) cp = cp * 16 + char32_t(hex(text[i++]));
    if (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n' || text[i] == u'\f')) {
      ++i;
    } else if (i < text.size() && text[i] == u'\r') {
      i += i + 1 < text.size() && text[i + 1] == u'\n' ? 2 : 1;
    }
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x10000) {
      out += char16_t(cp);
    } else {
      out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return out;
}

// The quote a rewritten url() reference takes: none when its URL holds nothing
// that unquoted CSS cannot ("(", ")", quotes, "\\", blanks); else its own quote
// unless the URL holds that one, or else a double quote.
char16_t urlReferenceQuote(std::u16string_view url, char16_t own) {
  bool needed = false;
  for (char16_t c : url)
    needed = needed || c <= 0x20 || c == u'(' || c == u')' || c == u'\'' || c == u'"' || c == u'\\';
  if (!needed) return 0;
  const char16_t quote = own != 0 ? own : u'"';
  if (url.find(quote) == url.npos) return quote;
  return quote == u'"' ? u'\'' : u'"';
}

// Appends style-sheet bytes; a run that would read as a placeholder ("¤¤12¤¤" in
// the sheet's own bytes) has its second sign written as the CSS escape of U+00A4.
void appendSheetBytes(std::string& out, std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t at = bytes.find("\xA4\xA4", i);
    if (at == std::string_view::npos) break;
    out.append(bytes.substr(i, at + 1 - i));
    if (mv::placeholderLength(bytes, at) != 0) {
      out += "\\A4 ";
      i = at + 2;
    } else {
      i = at + 1;
    }
  }
  out.append(bytes.substr(i));
}

std::u16string decodeBytes(std::string_view bytes, THxUnicodeReadCharFunc decoder) {
  THxUnicodeReader reader;
  reader.SetSourceBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  reader.SetReadChar(decoder);
  std::u16string out;
  while (reader.NextChar()) out += reader.Char;
  return out;
}

// ---- links ----

TNimbPublishedTagsKind elementKind(std::uint32_t tagId) {
  switch (tagId) {
    case mv::kTagA: return eptAnchor;
    case mv::kTagApplet: return eptApplet;
    case mv::kTagArea: return eptArea;
    case mv::kTagBase: return eptBase;
    case mv::kTagBgSound: return eptBgSound;
    case mv::kTagBody: return eptBody;
    case mv::kTagEm:
    case mv::kTagEmbed:
    case mv::kTagSource:
    case mv::kTagVideo:
    case mv::kTagTrack:
    case mv::kTagParam: return eptEmbed;
    case mv::kTagFrame: return eptFrame;
    case mv::kTagIFrame: return eptIFrame;
    case mv::kTagImg:
    case mv::kTagSvgImage:
    case mv::kTagSvgUse: return eptImage;
    case mv::kTagAudio: return eptSound;
    case mv::kTagInput: return eptInput;
    case mv::kTagLink: return eptLink;
    case mv::kTagObject: return eptObject;
    case mv::kTagScript: return eptScript;
    case mv::kTagTable: return eptTable;
    case mv::kTagTD: return eptTD;
    case mv::kTagTH: return eptTH;
    case mv::kTagTR: return eptTR;
    default: return eptUnknown;
  }
}

// The tags whose links the walk has always read; any other tag is written as it
// came unless one of its attributes made a link.
bool isLinkTag(std::uint32_t tagId) {
  switch (tagId) {
    case mv::kTagA: case mv::kTagApplet: case mv::kTagArea: case mv::kTagBase: case mv::kTagBgSound:
    case mv::kTagBody: case mv::kTagEm: case mv::kTagForm: case mv::kTagFrame: case mv::kTagIFrame:
    case mv::kTagImg: case mv::kTagInput: case mv::kTagLink: case mv::kTagMeta: case mv::kTagObject:
    case mv::kTagParam: case mv::kTagScript: case mv::kTagTable: case mv::kTagTD: case mv::kTagTH:
    case mv::kTagTR:
      return true;
    default:
      return false;
  }
}

bool holdsForbiddenChar(std::u16string_view s) {
  return s.find_first_of(u"\\?:<>|*") != std::u16string_view::npos;
}

// True when an ASCII URL of the usual shape plainly fits (see fitsLocalPath): a
// scheme, then a host with at most a port's ":" and digits up to its path, query
// or fragment. False when it must be looked at.
bool plainlyFitsLocalPath(std::u16string_view url) {
  std::size_t at = 0;
  for (std::string_view scheme : {"HTTP://", "HTTPS://", "FTP://"}) {
    if (startsWithIgnoringCase(url, scheme)) {
      at = scheme.size();
      break;
    }
  }
  if (at == 0) return false;
  bool port = false;
  for (; at < url.size(); ++at) {
    const char16_t c = url[at];
    if (c == u'/' || c == u'?' || c == u'#') return true;
    if (c >= 0x80 || c == u'\\' || c == u'<' || c == u'>' || c == u'|' || c == u'*') return false;
    if (c == u':') {
      if (port) return false;
      port = true;
    } else if (port && (c < u'0' || c > u'9')) {
      return false;
    }
  }
  return true;
}

// The host of a link's URL (without a port's ":" and digits) holds none of the
// characters a host cannot. Its path may hold any: the stored name escapes them.
bool fitsLocalPath(const std::u16string& url) {
  if (plainlyFitsLocalPath(url)) return true;
  // A URL of ASCII (most are) is read as it is, without its 8-bit form.
  std::u16string host = mv::isAscii(url) ? mv::url::host(url, true, false) : Libraries.UrlHost(url, true, false);
  const std::size_t colon = host.rfind(u':');
  if (colon != std::u16string::npos &&
      host.find_first_not_of(u"0123456789", colon + 1) == std::u16string::npos)
    host.resize(colon);
  return !holdsForbiddenChar(host);
}

// Where the user information of an absolute URL lies ("user:password@" of
// "http://user:password@host/"), as [from, to); empty when it has none.
std::pair<std::size_t, std::size_t> userInfoSpan(std::u16string_view url) {
  const std::size_t scheme = url.find(u"://");
  if (scheme == std::u16string_view::npos || url.substr(0, scheme).find_first_of(u"/?#") != url.npos) return {0, 0};
  const std::size_t from = scheme + 3;
  const std::size_t end = std::min(url.find_first_of(u"/?#", from), url.size());
  const std::size_t at = url.substr(0, end).rfind(u'@');
  return at == std::u16string_view::npos || at < from ? std::pair<std::size_t, std::size_t>{0, 0}
                                                        : std::pair<std::size_t, std::size_t>{from, at + 1};
}

void checkSize(std::uint64_t size, std::uint64_t cap) {
  if (size > cap) throw Exception("The page is too large");
}

}  // namespace

// ---- TNimbHTMLElements ----

TNimbHTMLElements::TNimbHTMLElements() {
  mv::initializeLinkUnit();
  // The walk sees scripts, styles, ASP and PHP blocks and every HTML tag (any
  // element's style attribute may hold links).
  for (int kind = ptAsp; kind <= ptXmlPI; ++kind) Parser.SetFilter(THxHtmlPieceType(kind), fiHide);
  for (THxHtmlPieceType kind : {ptAsp, ptPhp, ptScript, ptStyle}) Parser.SetFilter(kind, fiShow);
  Parser.FilterHtmlTags().SetFilter(fiShow);
  Parser.FilterCustomTags().SetFilter(fiHide);
  Parser.FilterSsiTags().SetFilter(fiHide);
  WalkTags.SetTagsFilter({mv::kTagA, mv::kTagApplet, mv::kTagArea, mv::kTagBase, mv::kTagBgSound, mv::kTagBody,
                          mv::kTagEm, mv::kTagForm, mv::kTagFrame, mv::kTagIFrame, mv::kTagImg, mv::kTagInput,
                          mv::kTagLink, mv::kTagMeta, mv::kTagObject, mv::kTagParam, mv::kTagScript, mv::kTagTable,
                          mv::kTagTD, mv::kTagTH, mv::kTagTR},
                         fiShow);
  Parser.SetTagFilters(&WalkTags);
  Parser.NormalizeWhiteSpace = false;

  // The output is windows-1258, so a META that names a character set is made to
  // name that one (both forms of the declaration).
  CharSetPlugin.OnCharSetChange = [this](THxHtmlCharSetPlugin& Sender, std::u16string_view,
                                         THxUnicodeReadCharFunc&, bool& AllowChange) {
    if (KeepDeclaration) {
      AllowChange = false;
      return;
    }
    THxHtmlTag& tag = Sender.HtmlParser()->HtmlTag();
    if (equalsIgnoringCase(tag.GetAttributeValue(THxHtmlCharSetPlugin::HttpEquivAttribID), "CONTENT-TYPE"))
      tag.SetAttributeValue(THxHtmlCharSetPlugin::ContentAttribID, u"text/html;charset=Windows_1258");
    if (!tag.GetAttributeValue(THxHtmlCharSetPlugin::CharsetAttribID).empty())
      tag.SetAttributeValue(THxHtmlCharSetPlugin::CharsetAttribID, u"Windows_1258");
    if (KeepDecoder) AllowChange = false;
  };
  CharSetPlugin.SetHtmlParser(&Parser);

  // The writer writes every piece the walk does not see, in document order.
  for (int kind = ptAsp; kind <= ptXmlPI; ++kind) WriterPlugin.SetFilter(THxHtmlPieceType(kind), fiShowHidden);
  WriterPlugin.FilterHtmlTags().SetFilter(fiShowHidden);
  WriterPlugin.FilterCustomTags().SetFilter(fiShowHidden);
  WriterPlugin.FilterSsiTags().SetFilter(fiShowHidden);
  WriterPlugin.Writer().SetWriteChar(WriteCharWindows1258);
  WriterPlugin.Writer().EscapeCurrencySign = true;
  // Scripts, styles and text keep every character (the language's escapes).
  WriterPlugin.Writer().KeepReplacementChar = true;
  WriterPlugin.EscapeRawText = true;
  WriterPlugin.SetHtmlParser(&Parser);  // after the character-set plug-in
}

TNimbHTMLElements::~TNimbHTMLElements() {
  WriterPlugin.SetHtmlParser(nullptr);
  CharSetPlugin.SetHtmlParser(nullptr);
  Parser.SetTagFilters(nullptr);
}

void TNimbHTMLElements::SetURL(const std::u16string& URL) {
  if (URL != baseURL_) baseURL_ = URL;
}

void TNimbHTMLElements::SetLevel(std::int32_t Level) {
  if (Level == linkLevel_) return;
  linkLevel_ = Level;
  Links.SetLevel(Level);
}

// ---- TNimbContent ----

// A byte stream into the page's output, refusing to grow past the stored page
// limit. The writer keeps it (and its buffer) from page to page.
class TNimbContent::CappedOutput : public mv::ByteStream {
public:
  void Target(std::string& Bytes, std::uint64_t Cap) {
    bytes_ = &Bytes;
    content_ = nullptr;
    cap_ = Cap;
  }
  // A large page's body: to a content that goes to its temporary file.
  void Target(mv::FetchContent& Content, std::uint64_t Cap) {
    bytes_ = nullptr;
    content_ = &Content;
    cap_ = Cap;
  }
  std::uint32_t Read(void*, std::uint32_t) override { return 0; }
  void SeekToBeginning() override {}
  void Write(const void* Buffer, std::uint32_t Count) override {
    const std::uint64_t size = bytes_ ? bytes_->size() : content_->Size();
    if (size + Count > cap_) throw Exception("The page is too large");
    if (bytes_)
      bytes_->append(static_cast<const char*>(Buffer), Count);
    else
      content_->Append(std::string_view(static_cast<const char*>(Buffer), Count));
  }

private:
  std::string* bytes_ = nullptr;
  mv::FetchContent* content_ = nullptr;
  std::uint64_t cap_ = 0;
};

TNimbContent::TNimbContent(TNimbPage* Page)
    : page_(Page), output_(std::make_unique<CappedOutput>()) {}

TNimbContent::~TNimbContent() {
  try {
    WriterPlugin.Writer().SetOutputStream(nullptr);
  } catch (...) {
  }
}

THxUnicodeReadCharFunc TNimbContent::StartDecoder() const {
  THxUnicodeReadCharFunc decoder = ResponseCharSet.empty() ? nullptr : FindCharSet(ResponseCharSet);
  return decoder != nullptr ? decoder : ReadCharWindows1252;
}

void TNimbContent::Parse(std::string Stream) {
  input_ = std::move(Stream);
  // The content goes whatever happens.
  struct Release {
    TNimbContent& content;
    ~Release() { content.releaseInput(); }
  } release{*this};
  Links.Clear();
  Output.clear();
  wroteLarge_ = false;
  KeepDeclaration = false;
  linkBase_.clear();
  forgetLinkNumbers();
  baseLink_.reset();
  headerLines_.clear();
  headerCount_ = 0;
  baseSeen_ = false;
  if (OnAnalyze) OnAnalyze(page_, Link);
  if (mv::sameTextAscii(Kind, "TEXT/HTML")) {
    HtmlWalk();
  } else if (mv::sameTextAscii(Kind, "TEXT/CSS")) {
    RewriteStyleSheet();
  } else {
    Output = std::move(input_);
  }
  releaseInput();
  if (OnLinksFound) OnLinksFound(page_, Links, Link);
  if (OnJobEnd) OnJobEnd(page_, Output);
}

void TNimbContent::releaseInput() {
  // A buffer not too large is kept for the next page's output rather than a
  // new one a page (on glibc each would consolidate its fastbins).
  if (input_.capacity() <= kKeptSpare && input_.capacity() > spare_.capacity()) {
    input_.clear();
    spare_.swap(input_);
  }
  std::string().swap(input_);
}

void TNimbContent::forgetLinkNumbers() {
  // A clear costs the table's whole size: one grown by a page of many links
  // would slow every later page.
  if (linkNumbers_.bucket_count() > kKeptLinkNumberBuckets)
    decltype(linkNumbers_)().swap(linkNumbers_);
  else
    linkNumbers_.clear();
}

int TNimbContent::AddLink(std::u16string_view Text, std::uint32_t TagId) {
  return AddLink(Text, elementKind(TagId));
}

int TNimbContent::AddLink(std::u16string_view Text, TNimbPublishedTagsKind Kind) {
  if (Text.empty() || startsWithIgnoringCase(Text, "DATA:")) return -1;
  // A page names most of its links several times: each text is read once.
  textKey_.assign(Text);
  const auto [known, added] = linkNumbers_.try_emplace(textKey_, -1);
  if (!added) return known->second;
  known->second = makeLink(known->first, Kind);
  return known->second;
}

namespace {

// Whether a text's URL follows from its base's folder alone (as for "a.html",
// "/x", "../y" or "./z"), not from the page's own name as for "?q" or "#f".
bool urlFollowsFolder(const std::u16string& Text) {
  auto alnum = [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
  };
  if (Text.empty()) return false;
  if (alnum(Text[0]) || Text[0] == u'/') return true;
  if (Text.starts_with(u"../")) return true;
  return Text.size() > 2 && Text.starts_with(u"./") && alnum(Text[2]);
}

// The base up to its folder's last "/" (all of it before "?" or "#" when it has
// no path): scheme, host and folder.
std::u16string_view baseFolder(std::u16string_view Base) {
  const std::u16string_view cut = Base.substr(0, Base.find_first_of(u"?#"));
  const std::size_t authority = cut.find(u"://");
  const std::size_t slash = cut.rfind(u'/');
  const std::size_t pathFrom = authority == std::u16string_view::npos ? 0 : authority + 3;
  if (slash == std::u16string_view::npos || slash < pathFrom) return cut;
  return cut.substr(0, slash + 1);
}

}  // namespace

const TNimbContent::MadeLink* TNimbContent::findMade(const std::u16string& Text) {
  if (madeFolder_ < 0) {
    if (madeFolders_.size() >= kMadeLinks) {
      // Many folders met: start again rather than grow.
      madeFolders_.clear();
      made_.Clear();
    }
    const std::u16string folder(baseFolder(baseLink_->BaseURL()));
    madeFolder_ = madeFolders_.try_emplace(folder, std::uint32_t(madeFolders_.size())).first->second;
  }
  madeKey_.assign(1, char16_t(madeFolder_ & 0xFFFF));
  madeKey_ += char16_t(madeFolder_ >> 16);
  madeKey_ += Text;
  return made_.Find(madeKey_);
}

void TNimbContent::keepMade(MadeLink Made) {
  const std::size_t bytes =
      mv::heldBytes(Made.text) + mv::heldBytes(Made.url) + Made.keys.Of(erAggresive).size() + 1;
  made_.Put(madeKey_, std::move(Made), bytes);
}

int TNimbContent::makeLink(const std::u16string& Text, TNimbPublishedTagsKind Kind) {
  // Relative links read from the page's first BASE href when it has one; the
  // page's links share that base's text.
  if (!baseLink_) {
    baseLink_ = TNimbLink::Create(linkBase_.empty() ? BaseURL() : linkBase_);
    madeFolder_ = -1;
  }
  std::u16string keptBytes;
  if (KeepDeclaration) {
    // A kept byte stands in a link as the character of its value (Latin-1).
    keptBytes = Text;
    for (char16_t& c : keptBytes)
      if (c >= 0xDC80 && c <= 0xDCFF) c = static_cast<char16_t>(c - 0xDC00);
  }
  const std::u16string& text = KeepDeclaration ? keptBytes : Text;
  auto newLink = [&] {
    PNimbLink link = TNimbLink::CreateFrom(*baseLink_);
    link->Level = LinkLevel();
    link->ElementKind = Kind;
    return link;
  };
  const bool sampled = made_.Sampled();
  if (const MadeLink* made = sampled ? findMade(text) : nullptr) {
    if (made->refused) return -1;
    const int existing = Links.IndexOfURL(erAggresive, made->keys);
    if (existing >= 0) return existing;
    PNimbLink link = newLink();
    link->SetResolvedText(made->text, made->kind, made->url);
    return addMadeLink(link, made->url, made->kind, made->keys);
  }
  PNimbLink link = newLink();
  try {
    link->SetLinkText(text);
  } catch (const ESafecallException&) {
    return -1;  // a bad escape ("50%off.html"): no link, the text stays
  }
  // The kind follows from the base's host; the URL from its folder only for
  // some texts.
  const TNimbLinkKind kind = link->LinkKind();
  const bool folderWide = urlFollowsFolder(text);
  // Nothing to fetch: the page itself by a fragment, or a script (no URL).
  if (kind == lkAnchor) {
    if (sampled) keepMade(MadeLink::Refused());
    return -1;
  }
  std::u16string url = link->URL();
  if (const auto [from, to] = userInfoSpan(url); to > from) {
    // A login written into a link is neither sent nor kept (lists, stored pages):
    // the page is asked for from the host after the "@", as any other link to
    // that host, and the site's logins answer when it asks for one.
    url.erase(from, to - from);
    try {
      link->SetLinkText(url);
    } catch (const ESafecallException&) {
      return -1;
    }
    url = link->URL();
  }
  if (url.empty() || !fitsLocalPath(url)) {
    if (sampled && folderWide) keepMade(MadeLink::Refused());
    return -1;
  }
  // The URL's keys serve the look-up and the insert.
  mv::LinkUrlKeys keys(url);
  if (sampled && folderWide) keepMade(MadeLink{false, kind, link->LinkText(), url, keys});
  const int existing = Links.IndexOfURL(erAggresive, keys);
  if (existing >= 0) return existing;
  return addMadeLink(link, url, kind, keys);
}

int TNimbContent::addMadeLink(const PNimbLink& Link, const std::u16string& URL, TNimbLinkKind Kind,
                              const mv::LinkUrlKeys& Keys) {
  const int number = Links.AddKeyed(Link, Keys);
  if (number == headerCount_) {
    // Its header line while its URL is at hand.
    mv::appendStoredLinkLine(headerLines_, URL, Kind == lkMail);
    ++headerCount_;
  }
  return number;
}

void TNimbContent::HtmlWalk() {
  checkSize(input_.size(), MaxPageSize);
  Writer& writer = WriterPlugin.Writer();
  // The stored page is about the size of the page: room for it at once, in the
  // last page's buffer when Output has none.
  wroteLarge_ = false;
  if (LargeOutput && input_.size() >= LargePageAt) {
    // Written to a temporary file as it goes: the page is held once.
    if (!largeBody_) largeBody_ = std::make_unique<mv::FetchContent>(std::size_t(1) << 20);
    largeBody_->Clear();
    output_->Target(*largeBody_, MaxPageSize);
    wroteLarge_ = true;
  } else {
    if (Output.empty() && Output.capacity() < spare_.capacity()) Output.swap(spare_);
    Output.reserve(std::size_t(std::min<std::uint64_t>(MaxPageSize, input_.size() + input_.size() / 8 + 4096)));
    output_->Target(Output, MaxPageSize);
  }
  {
    // The parser, the writer and the links are this page's own and the engine's
    // registries are only read: pages are walked side by side, each fetch thread
    // at its own priority, with no lock that another thread could wait for.
    // Whatever happens, the parser lets go of the content; after a failure the
    // pending bytes are dropped. The writer keeps its stream (and buffer) for the
    // next page: a new buffer a page would make glibc consolidate its fastbins.
    struct Detach {
      Writer& writer;
      THxHtmlParser& parser;
      bool done = false;
      ~Detach() {
        writer.PlaceholderSigns = false;
        writer.RawTextEscape = THxRawTextEscape::None;
        if (!done) writer.OutputLength = 0;
        try {
          parser.SetSourceBuffer(nullptr, 0);
        } catch (...) {
        }
      }
    } detach{writer, Parser};
    writer.SetOutputStream(output_.get());
    // The set is chosen before the parse, from the page's first 64 KiB; then no
    // META switches it. A set first declared further on switches where it stands.
    const THxCharSetChoice choice = ChooseCharSet(input_, ResponseCharSet, [this] {
      return DeclaredHtmlCharSet(std::string_view(input_).substr(0, kDeclarationScan));
    });
    KeepDeclaration = choice.Unreadable;
    KeepDecoder = choice.Decoder != nullptr || KeepDeclaration;
    writer.SetWriteChar(KeepDeclaration ? WriteCharKeptByte : WriteCharWindows1258);
    Parser.SetSourceBuffer(input_.data() + choice.MarkLength,
                           static_cast<std::uint32_t>(input_.size() - choice.MarkLength));
    Parser.Reset();
    Parser.SetReadChar(KeepDeclaration ? ReadCharKeptByte : choice.Decoder ? choice.Decoder : ReadCharWindows1252);
    while (Parser.ParseNextPiece()) {
      switch (Parser.PieceType()) {
        case ptHtmlTag:
          ProcessTag();
          break;
        case ptStyle: {
          std::u16string text(Parser.Data, Parser.DataLength);
          dropSigns(text);
          text = RewriteStyleBlock(text);
          writer.PlaceholderSigns = true;
          writer.RawTextEscape = THxRawTextEscape::Css;
          writer.writeRaw(text.data(), static_cast<std::uint32_t>(text.size()));
          writer.RawTextEscape = THxRawTextEscape::None;
          writer.PlaceholderSigns = false;
          break;
        }
        default:  // ASP, PHP and scripts: unchanged
          WriterPlugin.WriteCurrentPiece();
          break;
      }
    }
    writer.Flush();
    detach.done = true;
  }
  WriteStoredPage();
}

void TNimbContent::ProcessTag() {
  THxHtmlTag& tag = Parser.HtmlTag();
  const std::uint32_t id = tag.TagID;
  const bool linkTag = isLinkTag(id);
  Writer& writer = WriterPlugin.Writer();
  // Another tag is written as it came unless it makes a link: its values as read.
  std::vector<std::u16string> asRead;
  bool signs = false;
  for (std::size_t i = 0; i < tag.Count() && !signs; ++i) signs = tag[i].Value.find(kSign) != std::u16string::npos;
  if (signs) {
    if (!linkTag)
      for (std::size_t i = 0; i < tag.Count(); ++i) asRead.push_back(tag[i].Value);
    for (std::size_t i = 0; i < tag.Count(); ++i) dropSigns(tag[i].Value);
  }
  tagChanged_ = false;
  switch (id) {
    case mv::kTagBase:
      ProcessBase();
      break;
    case mv::kTagA:
    case mv::kTagArea:
    case mv::kTagLink:
      ProcessAttribute(mv::kAttribHref, id, false);
      break;
    case mv::kTagApplet:
      ProcessAttribute(mv::kAttribSrc, id, false);
      ProcessAttribute(mv::kAttribCode, id, false);
      ProcessAttribute(mv::kAttribCodebase, id, false);
      break;
    case mv::kTagImg:
      ProcessAttribute(mv::kAttribSrc, id, false);
      ProcessSrcset(mv::kAttribSrcset);
      ProcessAttribute(mv::kAttribDataSrc, id, false);
      ProcessSrcset(mv::kAttribDataSrcset);
      break;
    case mv::kTagSource:
      ProcessAttribute(mv::kAttribSrc, id, false);
      ProcessSrcset(mv::kAttribSrcset);
      ProcessSrcset(mv::kAttribDataSrcset);
      break;
    case mv::kTagVideo:
      ProcessAttribute(mv::kAttribPoster, id, false);
      ProcessAttribute(mv::kAttribSrc, id, false);
      break;
    case mv::kTagAudio:
    case mv::kTagTrack:
      ProcessAttribute(mv::kAttribSrc, id, false);
      break;
    case mv::kTagSvgImage:
    case mv::kTagSvgUse:
      ProcessAttribute(mv::kAttribHref, id, false);
      ProcessAttribute(mv::kAttribXlinkHref, id, false);
      break;
    case mv::kTagBgSound:
    case mv::kTagEm:
    case mv::kTagEmbed:
    case mv::kTagFrame:
    case mv::kTagIFrame:
    case mv::kTagScript:
      ProcessAttribute(mv::kAttribSrc, id, false);
      break;
    case mv::kTagBody:
    case mv::kTagTable:
    case mv::kTagTD:
    case mv::kTagTH:
      ProcessAttribute(mv::kAttribBackground, id, false);
      break;
    case mv::kTagForm:
      ProcessAttribute(mv::kAttribAction, id, false);
      break;
    case mv::kTagInput:
      ProcessAttribute(mv::kAttribImg, id, false);
      ProcessAttribute(mv::kAttribSrc, id, false);
      break;
    case mv::kTagMeta:
      ProcessAttribute(mv::kAttribUrl, id, false);
      ProcessRefresh();
      break;
    case mv::kTagObject:
      ProcessAttribute(mv::kAttribCodebase, id, false);
      ProcessAttribute(mv::kAttribData, id, false);
      break;
    case mv::kTagParam: {
      const std::u16string name = tag.GetAttributeValue(mv::kAttribName);
      if (!equalsIgnoringCase(name, "MOVIE") && !equalsIgnoringCase(name, "SRC")) {
        WriterPlugin.WriteCurrentTag();
        return;
      }
      ProcessAttribute(mv::kAttribValue, id, false);
      break;
    }
    default:  // TR and the others: style (and for TR events) only
      break;
  }
  if (id != mv::kTagParam && id != mv::kTagScript) ProcessAttribute(mv::kAttribStyle, id, true);
  if (linkTag) EventAttributes(id);
  if (!linkTag && !tagChanged_) {
    for (std::size_t i = 0; i < asRead.size() && i < tag.Count(); ++i) tag[i].Value = std::move(asRead[i]);
    WriterPlugin.WriteCurrentTag();
    return;
  }
  writer.PlaceholderSigns = true;
  WriterPlugin.WriteCurrentTag();
  writer.PlaceholderSigns = false;
}

void TNimbContent::SetValue(std::uint32_t AttributeId, const std::u16string& Value) {
  Parser.HtmlTag().SetAttributeValue(AttributeId, Value);
  tagChanged_ = true;
}

void TNimbContent::ProcessBase() {
  // As in a browser, the first BASE href is the base of every later relative
  // link. The links are stored absolute, so the stored page keeps no href: a
  // BASE left in it would misdirect the relative links of a copy.
  THxHtmlTag& tag = Parser.HtmlTag();
  const std::u16string href = CleanText<char16_t>(std::u16string_view(tag.GetAttributeValue(mv::kAttribHref)));
  bool found = false;
  for (std::size_t i = 0; i < tag.Count(); ++i) found = found || tag[i].AttribID == mv::kAttribHref;
  if (!found) return;
  if (!baseSeen_ && !href.empty()) {
    baseSeen_ = true;
    PNimbLink base = TNimbLink::Create(BaseURL());
    try {
      base->SetLinkText(href);
      const TNimbLinkKind kind = base->LinkKind();
      if (kind == lkRelative || kind == lkRooted || kind == lkAbsolute) {
        linkBase_ = base->URL();
        baseLink_.reset();
        forgetLinkNumbers();  // later texts read from the new base
      }
    } catch (const ESafecallException&) {
      // A base that cannot be read: the page's own URL stays the base.
    }
  }
  std::vector<THxTagAttribute> kept;
  for (std::size_t i = 0; i < tag.Count(); ++i)
    if (tag[i].AttribID != mv::kAttribHref) kept.push_back(tag[i]);
  tag.ClearAttributes();
  for (const THxTagAttribute& a : kept) tag.AddAttribute(a.Name, a.AttribID).Value = a.Value;
  tagChanged_ = true;
}

void TNimbContent::ProcessRefresh() {
  // <meta http-equiv=refresh content="5; url=next.html">: the target is a page
  // link. As in a browser, "url=" may be left out after the delay
  // (content="0; next.html"), and the target may be quoted.
  THxHtmlTag& tag = Parser.HtmlTag();
  if (!equalsIgnoringCase(CleanText<char16_t>(std::u16string_view(tag.GetAttributeValue(mv::kAttribHttpEquiv))),
                          "REFRESH"))
    return;
  const std::u16string content = tag.GetAttributeValue(mv::kAttribContent);
  const std::u16string_view s(content);
  const auto skipBlanks = [&](std::size_t at) {
    while (at < s.size() && isBlank(s[at])) ++at;
    return at;
  };
  std::size_t p = skipBlanks(0);
  const std::size_t delay = p;
  while (p < s.size() && ((s[p] >= u'0' && s[p] <= u'9') || s[p] == u'.')) ++p;
  const bool timed = p > delay;
  p = skipBlanks(p);
  if (timed && p < s.size() && (s[p] == u';' || s[p] == u',')) p = skipBlanks(p + 1);
  bool named = false;
  if (startsWithIgnoringCase(s.substr(p), "URL")) {
    const std::size_t equals = skipBlanks(p + 3);
    if (equals < s.size() && s[equals] == u'=') {
      named = true;
      p = skipBlanks(equals + 1);
    }
  }
  if ((!timed && !named) || p >= s.size()) return;
  std::size_t end = s.size();
  if (s[p] == u'\'' || s[p] == u'"') {
    const std::size_t close = s.find(s[p], p + 1);
    ++p;
    end = close == s.npos ? s.size() : close;
  }
  const std::u16string text = CleanText<char16_t>(s.substr(p, end - p));
  const std::size_t hash = text.find(u'#');
  const int number = AddLink(text.substr(0, hash), eptAnchor);
  if (number < 0) return;
  SetValue(mv::kAttribContent, std::u16string(s.substr(0, p)) + signedPlaceholder(number) +
                                   (hash == std::u16string::npos ? u"" : text.substr(hash)) +
                                   std::u16string(s.substr(end)));
}

void TNimbContent::ProcessSrcset(std::uint32_t AttributeId) {
  // Image candidates: a URL, then descriptors ("2x", "480w") up to a comma outside
  // parentheses. Each URL becomes its placeholder; the rest stays as written.
  THxHtmlTag& tag = Parser.HtmlTag();
  const std::u16string value = tag.GetAttributeValue(AttributeId);
  const std::u16string_view s(value);
  std::u16string out;
  bool changed = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    while (i < s.size() && (isBlank(s[i]) || s[i] == u',')) ++i;
    out.append(s.substr(start, i - start));
    if (i >= s.size()) break;
    const std::size_t urlStart = i;
    while (i < s.size() && !isBlank(s[i])) ++i;
    std::size_t urlEnd = i;
    while (urlEnd > urlStart && s[urlEnd - 1] == u',') --urlEnd;
    const std::u16string url(s.substr(urlStart, urlEnd - urlStart));
    const std::size_t hash = url.find(u'#');
    const int number = AddLink(url.substr(0, hash), eptImage);
    if (number >= 0) {
      out += signedPlaceholder(number);
      if (hash != std::u16string::npos) out += url.substr(hash);
      changed = true;
    } else {
      out += url;
    }
    out.append(s.substr(urlEnd, i - urlEnd));
    if (urlEnd < i) continue;  // the candidate ended with its comma
    const std::size_t descriptors = i;
    int depth = 0;
    while (i < s.size() && !(s[i] == u',' && depth == 0)) {
      if (s[i] == u'(') ++depth;
      if (s[i] == u')' && depth > 0) --depth;
      ++i;
    }
    out.append(s.substr(descriptors, i - descriptors));
  }
  if (changed) SetValue(AttributeId, out);
}

void TNimbContent::ProcessAttribute(std::uint32_t AttributeId, std::uint32_t TagId, bool StyleMode) {
  THxHtmlTag& tag = Parser.HtmlTag();
  const THxTagAttribute* attribute = tag.FindAttribute(AttributeId);
  if (attribute == nullptr || attribute->Value.empty()) return;
  // Read in place; every new value is made before it is set.
  const std::u16string& value = attribute->Value;
  std::u16string cleanedText;
  const std::u16string_view cleaned = cleanedValue(value, cleanedText);
  if (cleaned.empty()) return;
  if (StyleMode) {
    // Reference by reference; the text around them and a reference that makes no
    // link stay as written. A tag that never had links gives its pictures the
    // image rules.
    bool changed = false;
    const std::u16string out =
        RewriteCss(value, isLinkTag(TagId) ? elementKind(TagId) : eptImage, true, changed);
    if (changed) SetValue(AttributeId, out);
    return;
  }
  if (startsWithIgnoringCase(cleaned, "JAVASCRIPT:")) {
    bool changed = false;
    const std::u16string script = ScriptLinks(value, TagId, changed);
    if (changed) SetValue(AttributeId, script);
    return;
  }
  if (startsWithIgnoringCase(cleaned, "FILE://")) return;
  const std::size_t hash = cleaned.find(u'#');
  // A poster and a lazy picture are pictures whatever their tag.
  const TNimbPublishedTagsKind kind =
      (AttributeId == mv::kAttribDataSrc && TagId == mv::kTagImg) || AttributeId == mv::kAttribPoster
          ? eptImage
          : elementKind(TagId);
  const int number = AddLink(cleaned.substr(0, hash), kind);
  if (number < 0) return;
  std::u16string placeholder = signedPlaceholder(number);
  if (hash != std::u16string_view::npos) placeholder += cleaned.substr(hash);
  SetValue(AttributeId, placeholder);
}

void TNimbContent::EventAttributes(std::uint32_t TagId) {
  THxHtmlTag& tag = Parser.HtmlTag();
  // Most tags have no event attribute: one look at them.
  bool any = false;
  for (std::size_t i = 0; i < tag.Count() && !any; ++i)
    any = tag[i].AttribID >= mv::kAttribFirstEvent && tag[i].AttribID <= mv::kAttribLastEvent;
  if (!any) return;
  for (std::uint32_t id = mv::kAttribFirstEvent; id <= mv::kAttribLastEvent; ++id) {
    const std::u16string value = tag.GetAttributeValue(id);
    if (CleanText<char16_t>(value).empty()) continue;
    bool changed = false;
    const std::u16string script = ScriptLinks(value, TagId, changed);
    if (changed) SetValue(id, script);
  }
}

std::u16string TNimbContent::ScriptLinks(const std::u16string& Text, std::uint32_t TagId, bool& Changed) {
  std::u16string out;
  out.reserve(Text.size());
  bool inside = false;
  std::size_t i = 0;
  while (i < Text.size()) {
    if (Text[i] == u'\'') {
      out += u'\'';
      inside = !inside;
      ++i;
      continue;
    }
    std::size_t end = Text.find(u'\'', i);
    if (end == std::u16string::npos) end = Text.size();
    const std::u16string_view token(Text.data() + i, end - i);
    i = end;
    bool candidate = inside && token.find(u'.') != token.npos &&
                     findIgnoringCase(token, "DOCUMENT") == std::u16string_view::npos;
    for (char16_t c : token) candidate = candidate && !isBlank(c);
    if (candidate) {
      const std::size_t hash = token.find(u'#');
      const std::u16string decoded = UnescapeUrl(token.substr(0, hash));
      if (!startsWithIgnoringCase(decoded, "FILE://")) {
        const int number = AddLink(decoded, TagId);
        if (number >= 0) {
          out += signedPlaceholder(number);
          if (hash != token.npos) out.append(token.substr(hash));
          Changed = true;
          continue;
        }
      }
    }
    out.append(token);
  }
  return out;
}

std::u16string TNimbContent::RewriteCss(const std::u16string& Text, TNimbPublishedTagsKind Kind, bool UpperUrl,
                                        bool& Changed) {
  const std::u16string_view s(Text);
  std::u16string out;
  out.reserve(s.size());
  std::size_t from = 0;
  CssReference ref;
  while (nextCssReference(s, from, ref)) {
    out.append(s.substr(from, ref.start - from));
    // The escapes are read first: a "\\" before a line end joins the lines.
    const std::u16string text =
        CleanText<char16_t>(cssUnescaped(s.substr(ref.textStart, ref.textEnd - ref.textStart)));
    const int number = AddLink(text, Kind);
    if (number < 0) {
      out.append(s.substr(ref.start, ref.end - ref.start));
    } else if (ref.import) {
      out += s[ref.start];
      out += signedPlaceholder(number);
      out += s[ref.start];
      Changed = true;
    } else {
      out += UpperUrl ? std::u16string(u"URL(") : std::u16string(s.substr(ref.start, 4));
      const char16_t quote = urlReferenceQuote(Links.Items(number)->URL(), ref.quote);
      if (quote != 0) out += quote;
      out += signedPlaceholder(number);
      if (quote != 0) out += quote;
      out += u')';
      Changed = true;
    }
    from = ref.end;
  }
  out.append(s.substr(from));
  return out;
}

std::u16string TNimbContent::RewriteStyleBlock(const std::u16string& StyleText) {
  bool changed = false;
  return RewriteCss(StyleText, eptBody, false, changed);
}

void TNimbContent::RewriteStyleSheet() {
  checkSize(input_.size(), MaxPageSize);
  THxUnicodeReadCharFunc decoder = StartDecoder();
  // A sheet with characters beyond ASCII is stored in ASCII, each such character as
  // its CSS escape, which reads the same in whatever set a browser takes the sheet
  // to be in; one in a set nothing here reads keeps its bytes.
  bool escaped = false;
  if (std::any_of(input_.begin(), input_.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    const THxCharSetChoice choice = ChooseCharSet(input_, ResponseCharSet, DeclaredCssCharSet(input_));
    if (!choice.Unreadable) {
      THxUnicodeReadCharFunc sheetDecoder = choice.Decoder;
      if (sheetDecoder == nullptr) sheetDecoder = mv::html::isUtf8(input_) ? ReadCharUtf8 : ReadCharWindows1252;
      input_ = mv::html::decodeToUtf8(std::string_view(input_).substr(choice.MarkLength), sheetDecoder);
      checkSize(input_.size(), MaxPageSize);  // the escapes write at most 2.5 bytes for each
      decoder = ReadCharUtf8;
      escaped = true;
    }
  }
  const std::string_view s(input_);
  std::string out;
  out.reserve(s.size());
  std::size_t from = 0;
  CssReference ref;
  while (nextCssReference(s, from, ref)) {
    appendSheetBytes(out, s.substr(from, ref.start - from));
    const std::u16string text = CleanText<char16_t>(
        cssUnescaped(decodeBytes(s.substr(ref.textStart, ref.textEnd - ref.textStart), decoder)));
    const int number = AddLink(text, kTagBody);
    if (number < 0) {
      appendSheetBytes(out, s.substr(ref.start, ref.end - ref.start));
    } else if (ref.import) {
      out += s[ref.start];
      out += mv::placeholderText(std::size_t(number));
      out += s[ref.start];
    } else {
      out.append(s.substr(ref.start, 4));  // "url(" as written
      const char quote = char(urlReferenceQuote(Links.Items(number)->URL(), ref.quote));
      if (quote != 0) out += quote;
      out += mv::placeholderText(std::size_t(number));
      if (quote != 0) out += quote;
      out += ')';
    }
    from = ref.end;
  }
  appendSheetBytes(out, s.substr(from));
  if (escaped) out = mv::html::utf8ToAsciiCss(out, mv::kPlaceholderSign);
  checkSize(out.size(), MaxPageSize);
  Output = std::move(out);
  WriteStoredPage();
}

void TNimbContent::WriteStoredPage() {
  if (headerCount_ != Links.Count()) {
    // The list changed behind the walk: the header from the list itself.
    headerLines_.clear();
    TLinksReadGuard guard(Links);
    const int count = Links.Count();
    for (int i = 0; i < count; ++i) {
      const PNimbLink link = Links.Items(i);
      mv::appendStoredLinkLine(headerLines_, link->URL(), link->LinkKind() == lkMail);
    }
    headerCount_ = count;
  }
  // Put before the content in place, made in a buffer kept from page to page (a
  // new one a page would make glibc consolidate its fastbins).
  head_.clear();
  mv::appendStoredPageHead(head_, headerLines_);
  if (wroteLarge_) {
    // The header, then the body in blocks from its temporary file.
    checkSize(std::uint64_t(head_.size()) + largeBody_->Size(), MaxPageSize);
    struct Drop {
      mv::FetchContent& body;
      ~Drop() { body.Clear(); }
    } drop{*largeBody_};
    LargeOutput->Clear();
    LargeOutput->Append(head_);
    constexpr std::size_t kBlock = std::size_t(256) << 10;
    const auto block = std::make_unique_for_overwrite<char[]>(kBlock);
    for (std::uint64_t at = 0; at < largeBody_->Size();) {
      const std::size_t n = largeBody_->Read(at, block.get(), kBlock);
      if (n == 0) throw Exception("The stored page could not be read back");
      LargeOutput->Append(std::string_view(block.get(), n));
      at += n;
    }
    return;
  }
  checkSize(std::uint64_t(head_.size()) + Output.size(), MaxPageSize);
  Output.insert(0, head_);
}
