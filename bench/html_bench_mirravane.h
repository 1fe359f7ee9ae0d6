#pragma once
// Our own contenders of html_bench, each behind one small adapter class:
//   MirravaneTokenizer      tokenize only: every piece shown, tags with their
//                           attributes, references decoded, UTF-16 out;
//   MirravaneTokenizeWrite  tokenize and write every piece back through the writer
//                           plug-in in windows-1258.

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "bench/html_corpus.h"
#include "html/code_pages.h"
#include "html/html_parser.h"
#include "html/name_registries.h"
#include "html/writer_plugin.h"

namespace mv::bench {

// What one pass produced; the same figures for every contender, so that a
// contender doing less work shows up.
struct TokenTally {
  std::size_t tags = 0;        // start and end tags
  std::size_t attributes = 0;  // attributes of those tags
  std::size_t textUnits = 0;   // text, comment, script and style units plus attribute values
  std::size_t outputBytes = 0; // bytes written back (tokenize + write only)
};

inline THxUnicodeReadCharFunc decoderFor(PageCharset charset) {
  return charset == PageCharset::Utf8 ? ReadCharUtf8 : ReadCharWindows1251;
}

inline void registerHtmlNamesOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterHtmlTags();
    RegisterHtmlAttributes();
    RegisterHtmlEntities();
  });
}

// Every piece kind and every tag shown to the party.
inline void showEverything(mv::FilterParty& party) {
  for (int k = ptAsp; k <= ptXmlPI; ++k) party.SetFilter(THxHtmlPieceType(k), fiShow);
  party.FilterHtmlTags().SetFilter(fiShow);
  party.FilterCustomTags().SetFilter(fiShow);
  party.FilterSsiTags().SetFilter(fiShow);
}

inline void startPage(THxHtmlParser& parser, const CorpusPage& page) {
  parser.SetSourceBuffer(page.bytes.data(), static_cast<std::uint32_t>(page.bytes.size()));
  parser.SetReadChar(decoderFor(page.charset));
  parser.Reset();
}

inline void tallyTag(const THxTag& tag, TokenTally& tally) {
  ++tally.tags;
  for (std::size_t i = 0; i < tag.Count(); ++i) {
    ++tally.attributes;
    tally.textUnits += tag[i].Value.size();
  }
}

class MirravaneTokenizer {
public:
  MirravaneTokenizer() {
    registerHtmlNamesOnce();
    showEverything(parser_);
  }

  void parse(const CorpusPage& page, TokenTally& tally) {
    startPage(parser_, page);
    while (parser_.ParseNextPiece()) {
      switch (parser_.PieceType()) {
        case ptHtmlTag: tallyTag(parser_.HtmlTag(), tally); break;
        case ptCustomTag: tallyTag(parser_.CustomTag(), tally); break;
        case ptSsiTag: tallyTag(parser_.SsiTag(), tally); break;
        default: tally.textUnits += parser_.DataLength; break;
      }
    }
  }

private:
  THxHtmlParser parser_;
};

// The page rewriter's road: the writer plug-in copies every piece as the parser
// reads it, into windows-1258 bytes in memory.
class MirravaneTokenizeWrite {
public:
  MirravaneTokenizeWrite() {
    registerHtmlNamesOnce();
    showEverything(parser_);
    showEverything(writer_);
    writer_.SetHtmlParser(&parser_);
    writer_.Writer().SetWriteChar(WriteCharWindows1258);
  }
  ~MirravaneTokenizeWrite() { writer_.SetHtmlParser(nullptr); }

  void parse(const CorpusPage& page, TokenTally& tally) {
    writer_.ClearOutput();
    startPage(parser_, page);
    parser_.ParseDocument();
    tally.outputBytes += writer_.Writer().OutputLength;
  }

private:
  THxHtmlParser parser_;
  THxHtmlWriterPlugin writer_;
};

}  // namespace mv::bench
