// Fuzz target for the HTML tokenizer. The first byte chooses the parser's options
// and the decoder; the rest is the document. Besides memory errors it checks that
// pieces passed over end where collected ones do: every kind shown alone gives
// the same pieces as in the run that shows everything.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "html/code_pages.h"
#include "html/html_parser.h"
#include "html/html_test_support.h"

namespace {

struct Options {
  bool asp, php, ssi, custom, normalize;
  THxUnicodeReadCharFunc decoder;
};

Options optionsFrom(std::uint8_t b) {
  static const THxUnicodeReadCharFunc decoders[] = {ReadCharLatin1, ReadCharUtf8, ReadCharUtf16LE, ReadCharLatin1};
  return {bool(b & 1), bool(b & 2), bool(b & 4), bool(b & 8), bool(b & 16), decoders[(b >> 5) & 3]};
}

void prepare(THxHtmlParser& p, const Options& o, std::string_view input) {
  p.EnableASP = o.asp;
  p.EnablePHP = o.php;
  p.EnableSSI = o.ssi;
  p.EnableCustomTags = o.custom;
  p.NormalizeWhiteSpace = o.normalize;
  p.SetSourceString(input);
  p.SetReadChar(o.decoder);
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Sees everything without showing it, and hides every other text piece.
class Meddler : public THxHtmlParserPlugin {
public:
  void HandleText(bool& Show) override { Show = (++count_ & 1) != 0; }
  void HandleHtmlTag(bool& Show) override { Show = HtmlParser()->HtmlTag().Count() == 0; }

private:
  unsigned count_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = [] {
    mv::test::registerNames();
    return true;
  }();
  (void)registered;
  if (size == 0) {
    return 0;
  }
  const Options options = optionsFrom(data[0]);
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  THxHtmlParser all;
  mv::test::showEverything(all);
  prepare(all, options, input);
  const std::vector<std::string> everything = mv::test::pieces(all);

  struct Only {
    THxHtmlPieceType kind;
    const char* prefix;
  };
  static const Only kinds[] = {
      {ptText, "text:"},   {ptTitle, "title:"}, {ptScript, "script:"},   {ptStyle, "style:"},
      {ptComment, "comment:"}, {ptCData, "cdata:"}, {ptXmlPI, "xml:"},   {ptPhp, "php:"},
      {ptAsp, "asp:"},     {ptDtd, "dtd:"},     {ptHtmlPI, "pi:"},       {ptSsiTag, "ssi:"},
      {ptCustomTag, "custom:"}, {ptHtmlTag, "<"},
  };
  const Only& only = kinds[(size * 7 + data[size - 1]) % (sizeof(kinds) / sizeof(kinds[0]))];
  THxHtmlParser one;
  if (only.kind == ptSsiTag) {
    one.FilterSsiTags().SetFilter(fiShow);
  } else if (only.kind == ptCustomTag) {
    one.FilterCustomTags().SetFilter(fiShow);
  } else if (only.kind == ptHtmlTag) {
    one.FilterHtmlTags().SetFilter(fiShow);
  } else {
    one.SetFilter(only.kind, fiShow);
  }
  prepare(one, options, input);
  std::vector<std::string> expected;
  for (const std::string& piece : everything) {
    if (startsWith(piece, only.prefix)) {
      expected.push_back(piece);
    }
  }
  if (mv::test::pieces(one) != expected) {
    std::abort();
  }

  // Plug-ins that change Show, a document run and a search.
  THxHtmlParser withPlugin;
  Meddler meddler;
  mv::test::showEverything(meddler, fiShowLocal);
  meddler.SetHtmlParser(&withPlugin);
  prepare(withPlugin, options, input);
  mv::test::pieces(withPlugin);
  withPlugin.Rewind();
  withPlugin.Reset();
  withPlugin.ParseDocument();
  withPlugin.Rewind();
  withPlugin.Reset();
  withPlugin.FindText(input.size() > 2 ? u"e\u00e9" : u"x", fiShow);
  return 0;
}
