#include "document/content_search.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "document/nimb_document.h"
#include "engine/link_unit.h"
#include "engine/nimb_download.h"
#include "engine/stored_page.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/named_thread.h"
#include "html/case_fold_table.h"
#include "html/charset_plugin.h"
#include "html/code_pages.h"
#include "html/html_parser.h"
#include "html/html_text_writer.h"
#include "html/title_plugin.h"

namespace mv {
namespace {

// The plain text is handed from one parser to the other as UTF-16LE, so no
// character of the page is lost on the way.
bool writeCharUtf16LE(THxUnicodeWriter& Writer, char16_t Ch) {
  Writer.AppendByte(uint8_t(Ch & 0xFF));
  Writer.AppendByte(uint8_t(Ch >> 8));
  return true;
}

bool isWhite(char16_t c) { return c <= u' ' || c == 0x00A0; }

bool isHtml(const std::u16string& type) {
  return asciiUpper(utf16ToAnsi(type)).find("TEXT/HTML") != std::string::npos;
}

void showOnlyText(THxHtmlParser& parser) {
  for (int kind = ptAsp; kind <= ptXmlPI; ++kind) parser.SetFilter(THxHtmlPieceType(kind), fiHide);
  parser.FilterHtmlTags().SetFilter(fiHide);
  parser.FilterCustomTags().SetFilter(fiHide);
  parser.FilterSsiTags().SetFilter(fiHide);
  parser.SetFilterText(fiShow);
}

constexpr bool isSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }
constexpr bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

#if defined(__SSE2__)
// Whether one of the eight units at s is U+D800 or above.
bool anyHighUnit(const char16_t* s) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i over = _mm_subs_epu16(v, _mm_set1_epi16(short(0xD7FF)));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128())) != 0xFFFF;
}
#endif

// Makes Plain, in place, what writing it escaped and reading that back gives:
// the same characters, except U+FFFD, which the writer puts down as Invalid.
// False when Plain holds a surrogate outside a pair (the reader decodes those
// its own way); Plain is then only partly done.
bool readBackInPlace(std::u16string& Plain, char16_t Invalid) {
  char16_t* s = Plain.data();
  const size_t n = Plain.size();
  size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    while (i + 8 <= n && !anyHighUnit(s + i)) i += 8;
#endif
    for (const size_t end = std::min(n, i + 8); i < end; ++i) {
      const char16_t c = s[i];
      if (c < 0xD800) continue;
      if (c == 0xFFFD) {
        s[i] = Invalid;
      } else if (isSurrogate(c)) {
        if (c >= 0xDC00 || i + 1 >= n || !isLowSurrogate(s[i + 1])) return false;
        ++i;
      }
    }
  }
  return true;
}

// The search text case-folded, and the code units that fold to its first one.
struct TFoldedNeedle {
  std::u16string text;  // as given
  std::u16string folded;
  std::vector<char16_t> firsts;

  void set(const std::u16string& Text) {
    if (Text == text && !folded.empty()) return;
    text = Text;
    folded = Text;
    for (char16_t& c : folded) c = foldCase(c);
    firsts.clear();
    if (folded.empty()) return;
    for (uint32_t c = 0; c <= 0xFFFF; ++c)
      if (foldCase(char16_t(c)) == folded[0]) firsts.push_back(char16_t(c));
  }
};

// The first index in [From, To) of S whose unit is one of Units, or To.
size_t findUnit(const char16_t* S, size_t From, size_t To, const std::vector<char16_t>& Units) {
  const size_t count = Units.size();
#if defined(__SSE2__)
  if (count <= 4) {
    __m128i unit[4];
    for (size_t k = 0; k < 4; ++k) unit[k] = _mm_set1_epi16(short(Units[k < count ? k : 0]));
    for (; From + 8 <= To; From += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + From));
      const __m128i eq = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, unit[0]), _mm_cmpeq_epi16(v, unit[1])),
                                      _mm_or_si128(_mm_cmpeq_epi16(v, unit[2]), _mm_cmpeq_epi16(v, unit[3])));
      const unsigned mask = unsigned(_mm_movemask_epi8(eq));
      if (mask != 0) return From + size_t(__builtin_ctz(mask)) / 2;
    }
  }
#endif
  for (; From < To; ++From)
    for (size_t k = 0; k < count; ++k)
      if (S[From] == Units[k]) return From;
  return To;
}

// Where Text first holds Needle, comparing the case-folded code units of
// both; npos when it does not.
size_t findFolded(std::u16string_view Text, const TFoldedNeedle& Needle) {
  const std::u16string& folded = Needle.folded;
  if (folded.empty() || folded.size() > Text.size()) return std::u16string_view::npos;
  const size_t starts = Text.size() - folded.size() + 1;
  for (size_t i = findUnit(Text.data(), 0, starts, Needle.firsts); i < starts;
       i = findUnit(Text.data(), i + 1, starts, Needle.firsts)) {
    size_t j = 1;
    while (j < folded.size() && foldCase(Text[i + j]) == folded[j]) ++j;
    if (j == folded.size()) return i;
  }
  return std::u16string_view::npos;
}

// At most kSnippetLength characters of Text that show the hit at HitAt (of
// HitLength): from the start when the hit lies within them, else the hit
// amid the text around it.
std::u16string_view snippetAround(std::u16string_view Text, size_t HitAt, size_t HitLength) {
  if (HitAt == std::u16string_view::npos || HitAt + HitLength <= kSnippetLength) return Text.substr(0, kSnippetLength);
  size_t start = HitAt - std::min(HitAt, (kSnippetLength - std::min(HitLength, kSnippetLength)) / 2);
  // Not inside a surrogate pair.
  if (start > 0 && (Text[start] & 0xFC00) == 0xDC00) --start;
  return Text.substr(start, kSnippetLength);
}

// The largest plain-text buffer kept from one page to the next, in code units.
constexpr size_t kKeptPlainCapacity = size_t(1) << 22;

// Starts Parser on Bytes, read with Decoder from the first byte.
void startParse(THxHtmlParser& Parser, std::string_view Bytes, THxUnicodeReadCharFunc Decoder) {
  Parser.SetSourceString(Bytes);
  Parser.Reset();
  Parser.Rewind();
  Parser.ResetPosition();
  Parser.SetReadChar(Decoder);
}

}  // namespace

// The page's text is taken by one parser (with the character-set and title
// plug-ins) and written out escaped; a second parser searches exactly that
// text.
struct TContentSearch::Parsers {
  THxHtmlParser text;
  THxHtmlCharSetPlugin charset;
  THxHtmlTitlePlugin title;
  THxUnicodeHtmlWriter writer;
  THxHtmlParser find;
  std::u16string plain;   // the page's text pieces, one after the other
  TFoldedNeedle needle;

  Parsers() {
    showOnlyText(text);
    text.NormalizeWhiteSpace = true;
    charset.OnCharSetChange = [](THxHtmlCharSetPlugin&, std::u16string_view, THxUnicodeReadCharFunc& ReadChar,
                                 bool& AllowChange) {
      // A name the engine does not know keeps the current decoder.
      if (ReadChar == nullptr) AllowChange = false;
    };
    charset.SetHtmlParser(&text);
    title.SetHtmlParser(&text);
    writer.SetWriteChar(writeCharUtf16LE);
    showOnlyText(find);
  }
  ~Parsers() {
    title.SetHtmlParser(nullptr);
    charset.SetHtmlParser(nullptr);
  }
};

TContentSearch::TContentSearch() {
  initializeLinkUnit();
  parsers_ = std::make_unique<Parsers>();
}

TContentSearch::~TContentSearch() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

void TContentSearch::Search(const std::u16string& Text) {
  // Inside one of its events the last thread still waits for the event to end.
  if (!idle_.load() || inEvent_) return;
  if (thread_.joinable()) thread_.join();  // the last search's thread, already ending
  searchText_ = Text;
  idle_.store(false);
  terminated_.store(false);
  done_.store(false);
  thread_ = mv::startNamedThread("mv-search", [this] { run(); });
  if (OnSearchBegin) OnSearchBegin(*this);
}

void TContentSearch::Stop() {
  if (!thread_.joinable()) return;
  terminated_.store(true);
  if (inEvent_) return;  // the thread ends once the event has returned
  while (!pumpingWait([this] { return done_.load(); }, std::chrono::seconds(1), std::chrono::seconds(1))) {
  }
  thread_.join();
}

void TContentSearch::inMainThread(const std::function<void()>& fn) {
  mainThreadInvoker().invoke([&] {
    inEvent_ = true;
    try {
      fn();
    } catch (...) {
      inEvent_ = false;
      throw;
    }
    inEvent_ = false;
  });
}

bool TContentSearch::CheckPage(std::string_view Stored, const std::u16string& Text, TSearchFound& Found) {
  std::string_view content = Stored.substr(0, Stored.find('\0'));
  const size_t marker = content.find(kStoredContentMarker);
  if (marker != std::string_view::npos) content = content.substr(marker + kStoredContentMarker.size());

  Parsers& p = *parsers_;
  std::u16string& plain = p.plain;
  plain.clear();
  startParse(p.text, content, ReadCharWindows1258);
  while (p.text.ParseNextPiece()) {
    if (p.text.PieceType() != ptText) continue;
    const std::u16string_view piece(p.text.Data, p.text.DataLength);
    bool blank = true;
    for (char16_t c : piece) blank = blank && isWhite(c);
    if (!blank) plain.append(piece);
  }
  p.text.SetSourceString(std::string_view());

  // The plain text is the pieces written out escaped, and the search reads
  // that back as one text piece. Read back, it is the pieces themselves but
  // for a few characters, so the search runs on them directly; only a page
  // with a lone surrogate, or too long to read back, takes the written way.
  bool hit = false;
  std::u16string_view snippet;
  size_t hitAt = std::u16string_view::npos;  // in the snippet's text, when known
  p.needle.set(Text);
  if (plain.size() < p.find.DataLimit() && readBackInPlace(plain, p.writer.InvalidChar)) {
    hitAt = findFolded(plain, p.needle);
    hit = hitAt != std::u16string_view::npos;
    snippet = plain;
  } else {
    p.writer.Clear();
    p.writer.WriteHtmlText(plain);
    const std::string written = p.writer.GetOutputAsString();
    p.writer.Clear();
    startParse(p.find, written, ReadCharUtf16LE);
    hit = p.find.FindText(Text, fiShow) != 0;
    p.find.SetSourceString(std::string_view());
    snippet = std::u16string_view(p.find.Data, p.find.DataLength);
    if (hit) hitAt = findFolded(snippet, p.needle);
  }
  if (hit) {
    const std::u16string& title = p.title.Title();
    Found.Title = title.empty() ? std::string(kNoTitle) : utf16ToAnsi(title);
    Found.Snippet = utf16ToAnsi(snippetAround(snippet, hitAt, p.needle.folded.size())).substr(0, kSnippetLength);
    Found.Color = kFoundColor;
  }
  // The buffer is kept for the next page, unless a huge one grew it.
  if (plain.capacity() > kKeptPlainCapacity) std::u16string().swap(plain);
  return hit;
}

void TContentSearch::run() {
  try {
    TNimbDownload* download = NimbDownload;
    auto* document = download ? download->ProjectDocument() : nullptr;
    std::vector<std::u16string> urls;
    if (document) document->ListFiles(urls, u"", u"*", true, true);
    int lastPercent = 0;
    for (size_t i = 0; i < urls.size() && !terminated_.load(); ++i) {
      const std::u16string& url = urls[i];
      if (!isHtml(document->GetContentType(url))) continue;
      const std::string url8 = utf16ToAnsi(url);
      if (OnSearchProgress) {
        const int percent = int(std::nearbyint(double(i) / double(urls.size()) * 100.0));
        if (percent > lastPercent) {
          lastPercent = percent;
          bool stop = false;
          inMainThread([&] {
            if (OnSearchProgress) OnSearchProgress(*this, percent, stop, url8);
          });
          if (stop) terminated_.store(true);
        }
      }
      const std::optional<std::string> content = document->GetContent(url);
      TSearchFound found;
      bool hit = false;
      try {
        hit = content && CheckPage(*content, searchText_, found);
      } catch (const std::exception&) {
        // A page the parser refuses (a piece past its limit) is passed over.
      }
      if (hit) {
        found.URL = url8;
        inMainThread([&] {
          if (OnFound) OnFound(*this, found);
        });
      }
    }
  } catch (const std::exception&) {
    // A listing that fails ends the search like its end.
  }
  try {
    inMainThread([this] {
      idle_.store(true);
      if (OnSearchEnd) OnSearchEnd(*this);
    });
  } catch (...) {
    idle_.store(true);
  }
  done_.store(true);
  notifyMainThreadWork();
}

}  // namespace mv
