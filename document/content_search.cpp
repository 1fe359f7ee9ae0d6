#include "document/content_search.h"

#include <chrono>
#include <cmath>
#include <vector>

#include "document/nimb_document.h"
#include "engine/link_unit.h"
#include "engine/nimb_download.h"
#include "engine/stored_page.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"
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
  thread_ = std::thread([this] { run(); });
  if (OnSearchBegin) OnSearchBegin(*this);
}

void TContentSearch::Stop() {
  if (!thread_.joinable()) return;
  terminated_.store(true);
  if (inEvent_) return;  // the thread ends once the event has returned
  while (!pumpingWait([this] { return done_.load(); }, std::chrono::seconds(1))) {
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
  p.writer.Clear();
  startParse(p.text, content, ReadCharWindows1258);
  while (p.text.ParseNextPiece()) {
    if (p.text.PieceType() != ptText) continue;
    const std::u16string_view piece(p.text.Data, p.text.DataLength);
    bool blank = true;
    for (char16_t c : piece) blank = blank && isWhite(c);
    if (!blank) p.writer.WriteHtmlText(piece);
  }
  const std::string plain = p.writer.GetOutputAsString();
  p.writer.Clear();

  startParse(p.find, plain, ReadCharUtf16LE);
  const int at = p.find.FindText(Text, fiShow);
  p.text.SetSourceString(std::string_view());
  p.find.SetSourceString(std::string_view());
  if (at == 0) return false;
  const std::u16string& title = p.title.Title();
  Found.Title = title.empty() ? std::string(kNoTitle) : utf16ToAnsi(title);
  Found.Snippet = utf16ToAnsi(std::u16string_view(p.find.Data, p.find.DataLength)).substr(0, kSnippetLength);
  Found.Color = kFoundColor;
  return true;
}

void TContentSearch::run() {
  try {
    TNimbDownload* download = NimbDownload;
    auto* document = download ? dynamic_cast<TNimbDocument*>(download->NimbDocument()) : nullptr;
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
}

}  // namespace mv
