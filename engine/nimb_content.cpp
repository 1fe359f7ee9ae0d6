#include "engine/nimb_content.h"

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
#include "html/charset_registry.h"
#include "html/code_pages.h"

namespace {

using mv::kTagBody;
using Writer = THxUnicodeHtmlWriter;

constexpr char16_t kSign = Writer::PlaceholderSign;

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
// [textStart, textEnd) (inside its quotes when quoted).
struct UrlReference {
  std::size_t start = 0, end = 0, textStart = 0, textEnd = 0;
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
  } else {
    close = s.find(Char(')'), p);
    ref.textStart = p;
    ref.textEnd = close;
    while (ref.textEnd > p && close != s.npos && isBlank(s[ref.textEnd - 1])) --ref.textEnd;
  }
  if (close == s.npos) return false;
  ref.start = at;
  ref.end = close + 1;
  return true;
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
    case mv::kTagParam: return eptEmbed;
    case mv::kTagFrame: return eptFrame;
    case mv::kTagIFrame: return eptIFrame;
    case mv::kTagImg: return eptImage;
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

bool holdsForbiddenChar(std::u16string_view s) {
  return s.find_first_of(u"\\?:<>|*") != std::u16string_view::npos;
}

// The host (without a port's ":" and digits) and the directory of a link's URL
// hold none of the characters a path on disk cannot.
bool fitsLocalPath(const std::u16string& url) {
  std::u16string host = Libraries.UrlHost(url, true, false);
  const std::size_t colon = host.rfind(u':');
  if (colon != std::u16string::npos &&
      host.find_first_not_of(u"0123456789", colon + 1) == std::u16string::npos)
    host.resize(colon);
  return !holdsForbiddenChar(host) && !holdsForbiddenChar(Libraries.UrlDirectory(url));
}

// A byte stream into a string, refusing to grow past the stored page limit.
class CappedOutput : public mv::ByteStream {
public:
  CappedOutput(std::string& bytes, std::uint64_t cap) : bytes_(bytes), cap_(cap) {}
  std::uint32_t Read(void*, std::uint32_t) override { return 0; }
  void SeekToBeginning() override {}
  void Write(const void* Buffer, std::uint32_t Count) override {
    if (std::uint64_t(bytes_.size()) + Count > cap_) throw Exception("The page is too large");
    bytes_.append(static_cast<const char*>(Buffer), Count);
  }

private:
  std::string& bytes_;
  std::uint64_t cap_;
};

void checkSize(std::uint64_t size, std::uint64_t cap) {
  if (size > cap) throw Exception("The page is too large");
}

}  // namespace

// ---- TNimbHTMLElements ----

TNimbHTMLElements::TNimbHTMLElements() {
  mv::initializeLinkUnit();
  // The walk sees scripts, styles, ASP and PHP blocks and the tags that hold links.
  for (int kind = ptAsp; kind <= ptXmlPI; ++kind) Parser.SetFilter(THxHtmlPieceType(kind), fiHide);
  for (THxHtmlPieceType kind : {ptAsp, ptPhp, ptScript, ptStyle}) Parser.SetFilter(kind, fiShow);
  Parser.FilterHtmlTags().SetFilter(fiHide);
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

TNimbContent::TNimbContent(TNimbPage* Page) : page_(Page) {}

THxUnicodeReadCharFunc TNimbContent::StartDecoder() const {
  THxUnicodeReadCharFunc decoder = ResponseCharSet.empty() ? nullptr : FindCharSet(ResponseCharSet);
  return decoder != nullptr ? decoder : ReadCharWindows1252;
}

void TNimbContent::Parse(std::string Stream) {
  input_ = std::move(Stream);
  // The content goes whatever happens.
  struct Release {
    std::string& input;
    ~Release() { std::string().swap(input); }
  } release{input_};
  Links.Clear();
  Output.clear();
  if (OnAnalyze) OnAnalyze(page_, Link);
  if (mv::sameTextAscii(Kind, "TEXT/HTML")) {
    HtmlWalk();
  } else if (mv::sameTextAscii(Kind, "TEXT/CSS")) {
    RewriteStyleSheet();
  } else {
    Output = std::move(input_);
  }
  std::string().swap(input_);
  if (OnLinksFound) OnLinksFound(page_, Links, Link);
  if (OnJobEnd) OnJobEnd(page_, Output);
}

int TNimbContent::AddLink(const std::u16string& Text, std::uint32_t TagId) {
  if (Text.empty()) return -1;
  PNimbLink link = TNimbLink::Create(BaseURL());
  link->Level = LinkLevel();
  link->ElementKind = elementKind(TagId);
  try {
    link->SetLinkText(Text);
  } catch (const ESafecallException&) {
    return -1;  // a bad escape ("50%off.html"): no link, the text stays
  }
  // Nothing to fetch: the page itself by a fragment, or a script (no URL).
  if (link->LinkKind() == lkAnchor) return -1;
  const std::u16string url = link->URL();
  if (url.empty() || !fitsLocalPath(url)) return -1;
  const int existing = Links.IndexOf(url);
  if (existing >= 0) return existing;
  return Links.Add(link);
}

void TNimbContent::HtmlWalk() {
  checkSize(input_.size(), MaxPageSize);
  Writer& writer = WriterPlugin.Writer();
  CappedOutput output(Output, MaxPageSize);
  {
    // The parser, the writer and the links are this page's own and the engine's
    // registries are only read: pages are walked side by side, each fetch thread
    // at its own priority, with no lock that another thread could wait for.
    // Whatever happens, the writer lets go of the output and the parser of the
    // content; after a failure the pending bytes are dropped.
    struct Detach {
      Writer& writer;
      THxHtmlParser& parser;
      bool done = false;
      ~Detach() {
        writer.PlaceholderSigns = false;
        if (!done) writer.OutputLength = 0;
        try {
          writer.SetOutputStream(nullptr);
          parser.SetSourceBuffer(nullptr, 0);
        } catch (...) {
        }
      }
    } detach{writer, Parser};
    writer.SetOutputStream(&output);
    Parser.SetSourceBuffer(input_.data(), static_cast<std::uint32_t>(input_.size()));
    Parser.Reset();
    Parser.SetReadChar(StartDecoder());
    KeepDecoder = !ResponseCharSet.empty() && FindCharSet(ResponseCharSet) != nullptr;
    while (Parser.ParseNextPiece()) {
      switch (Parser.PieceType()) {
        case ptHtmlTag:
          ProcessTag();
          break;
        case ptStyle: {
          std::u16string text(Parser.Data, Parser.DataLength);
          dropSigns(text);
          text = RewriteImports(text);
          writer.PlaceholderSigns = true;
          writer.writeRaw(text.data(), static_cast<std::uint32_t>(text.size()));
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
  for (std::size_t i = 0; i < tag.Count(); ++i) dropSigns(tag[i].Value);
  const std::uint32_t id = tag.TagID;
  switch (id) {
    case mv::kTagA:
    case mv::kTagArea:
    case mv::kTagBase:
    case mv::kTagLink:
      ProcessAttribute(mv::kAttribHref, id, false);
      break;
    case mv::kTagApplet:
      ProcessAttribute(mv::kAttribSrc, id, false);
      ProcessAttribute(mv::kAttribCode, id, false);
      ProcessAttribute(mv::kAttribCodebase, id, false);
      break;
    case mv::kTagBgSound:
    case mv::kTagEm:
    case mv::kTagFrame:
    case mv::kTagIFrame:
    case mv::kTagImg:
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
      break;
    case mv::kTagObject:
      ProcessAttribute(mv::kAttribCodebase, id, false);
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
    default:  // TR: no link attribute
      break;
  }
  if (id != mv::kTagParam && id != mv::kTagScript) ProcessAttribute(mv::kAttribStyle, id, true);
  EventAttributes(id);
  Writer& writer = WriterPlugin.Writer();
  writer.PlaceholderSigns = true;
  WriterPlugin.WriteCurrentTag();
  writer.PlaceholderSigns = false;
}

void TNimbContent::ProcessAttribute(std::uint32_t AttributeId, std::uint32_t TagId, bool StyleMode) {
  THxHtmlTag& tag = Parser.HtmlTag();
  const std::u16string value = tag.GetAttributeValue(AttributeId);
  const std::u16string cleaned = CleanText<char16_t>(value);
  if (cleaned.empty()) return;
  if (StyleMode) {
    // Reference by reference; the text around them and a reference that makes no
    // link stay as written.
    const std::u16string_view s(value);
    std::u16string out;
    bool changed = false;
    std::size_t from = 0;
    UrlReference ref;
    while (nextUrlReference(s, from, ref)) {
      out.append(s.substr(from, ref.start - from));
      const int number = AddLink(CleanText<char16_t>(s.substr(ref.textStart, ref.textEnd - ref.textStart)), TagId);
      if (number >= 0) {
        out += u"URL(" + signedPlaceholder(number) + u")";
        changed = true;
      } else {
        out.append(s.substr(ref.start, ref.end - ref.start));
      }
      from = ref.end;
    }
    if (changed) {
      out.append(s.substr(from));
      tag.SetAttributeValue(AttributeId, out);
    }
    return;
  }
  if (startsWithIgnoringCase(cleaned, "JAVASCRIPT:")) {
    bool changed = false;
    const std::u16string script = ScriptLinks(value, TagId, changed);
    if (changed) tag.SetAttributeValue(AttributeId, script);
    return;
  }
  if (startsWithIgnoringCase(cleaned, "FILE://")) return;
  const std::size_t hash = cleaned.find(u'#');
  const int number = AddLink(cleaned.substr(0, hash), TagId);
  if (number >= 0)
    tag.SetAttributeValue(AttributeId,
                          signedPlaceholder(number) + (hash == std::u16string::npos ? u"" : cleaned.substr(hash)));
}

void TNimbContent::EventAttributes(std::uint32_t TagId) {
  THxHtmlTag& tag = Parser.HtmlTag();
  for (std::uint32_t id = mv::kAttribFirstEvent; id <= mv::kAttribLastEvent; ++id) {
    const std::u16string value = tag.GetAttributeValue(id);
    if (CleanText<char16_t>(value).empty()) continue;
    bool changed = false;
    const std::u16string script = ScriptLinks(value, TagId, changed);
    if (changed) tag.SetAttributeValue(id, script);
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

std::u16string TNimbContent::RewriteImports(const std::u16string& StyleText) {
  const std::u16string_view s(StyleText);
  std::u16string out;
  out.reserve(s.size());
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = findIgnoringCase(s, "@IMPORT", from);
    if (at == s.npos) break;
    std::size_t quote = at + 7;
    while (quote < s.size() && isBlank(s[quote])) ++quote;
    // Only a double-quoted string right after the keyword names a sheet.
    if (quote >= s.size() || s[quote] != u'"') {
      out.append(s.substr(from, at + 7 - from));
      from = at + 7;
      continue;
    }
    const std::size_t close = s.find(u'"', quote + 1);
    if (close == s.npos) break;
    out.append(s.substr(from, quote + 1 - from));
    const std::u16string_view text = s.substr(quote + 1, close - quote - 1);
    const int number = AddLink(std::u16string(text), kTagBody);
    if (number >= 0)
      out += signedPlaceholder(number);
    else
      out.append(text);
    out += u'"';
    from = close + 1;
  }
  out.append(s.substr(from));
  return out;
}

void TNimbContent::RewriteStyleSheet() {
  checkSize(input_.size(), MaxPageSize);
  const std::string_view s(input_);
  const THxUnicodeReadCharFunc decoder = StartDecoder();
  std::string out;
  out.reserve(s.size());
  std::size_t from = 0;
  UrlReference ref;
  while (nextUrlReference(s, from, ref)) {
    appendSheetBytes(out, s.substr(from, ref.start - from));
    const std::u16string text = CleanText<char16_t>(decodeBytes(s.substr(ref.textStart, ref.textEnd - ref.textStart), decoder));
    const int number = AddLink(text, kTagBody);
    if (number >= 0) {
      out.append(s.substr(ref.start, 4));  // "url(" as written
      out += mv::placeholderText(std::size_t(number));
      out += ')';
    } else {
      appendSheetBytes(out, s.substr(ref.start, ref.end - ref.start));
    }
    from = ref.end;
  }
  appendSheetBytes(out, s.substr(from));
  checkSize(out.size(), MaxPageSize);
  Output = std::move(out);
  WriteStoredPage();
}

void TNimbContent::WriteStoredPage() {
  std::vector<std::string> lines;
  Links.BeginRead();
  try {
    const int count = Links.Count();
    lines.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
      const PNimbLink link = Links.Items(i);
      const std::string url = mv::storedLinkText(link->URL());
      lines.push_back(link->LinkKind() == lkMail ? "mailto:" + url : url);
    }
  } catch (...) {
    Links.EndRead();
    throw;
  }
  Links.EndRead();
  Output = mv::writeStoredPage(lines, Output);
  checkSize(Output.size(), MaxPageSize);
}
