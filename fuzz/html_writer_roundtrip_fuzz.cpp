// Arbitrary bytes parsed and written back through the writer plug-in in
// windows-1258, three times over: the page as it came (read with a decoder the
// fuzzer picks), then the writer's output read back as windows-1258, twice. Once
// written, a page is stable: the second and the third outputs are the same bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "html/code_pages.h"
#include "html/html_parser.h"
#include "html/html_test_support.h"
#include "html/writer_plugin.h"

namespace {

struct Settings {
  bool asp, php, ssi, custom, normalize, escapeCurrency;
  THxQuoteTags html, customQuote, ssiQuote;
  THxUnicodeReadCharFunc firstDecoder;
};

Settings settingsFrom(uint8_t a, uint8_t b) {
  static const THxUnicodeReadCharFunc decoders[] = {ReadCharWindows1258, ReadCharUtf8, ReadCharLatin1,
                                                    ReadCharUtf16LE};
  const auto quote = [](int v) { return static_cast<THxQuoteTags>(v % 3); };
  return {bool(a & 1),   bool(a & 2),       bool(a & 4),      bool(a & 8),     bool(a & 16),
          bool(a & 32),  quote(b & 3),      quote(b >> 2 & 3), quote(b >> 4 & 3), decoders[a >> 6]};
}

std::string copyOnce(const Settings& s, std::string_view input, THxUnicodeReadCharFunc decoder) {
  THxHtmlParser parser;
  parser.EnableASP = s.asp;
  parser.EnablePHP = s.php;
  parser.EnableSSI = s.ssi;
  parser.EnableCustomTags = s.custom;
  parser.NormalizeWhiteSpace = s.normalize;
  THxHtmlWriterPlugin writer;
  mv::test::showEverything(writer, fiShowLocal);
  writer.QuoteHtmlTags = s.html;
  writer.QuoteCustomTags = s.customQuote;
  writer.QuoteSsiTags = s.ssiQuote;
  writer.Writer().SetWriteChar(WriteCharWindows1258);
  writer.Writer().EscapeCurrencySign = s.escapeCurrency;
  writer.SetHtmlParser(&parser);
  writer.ClearOutput();
  parser.SetSourceString(input);
  parser.SetReadChar(decoder);
  parser.Reset();
  parser.ParseDocument();
  std::string out = writer.Writer().GetOutputAsString();
  writer.SetHtmlParser(nullptr);
  return out;
}

// Bytes for the report: printable ASCII as it is, others as \xHH.
std::string shown(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    mv::test::registerNames();
    return true;
  }();
  (void)registered;
  if (size < 2) return 0;
  const Settings s = settingsFrom(data[0], data[1]);
  const std::string_view page(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::string first = copyOnce(s, page, s.firstDecoder);
  const std::string second = copyOnce(s, first, ReadCharWindows1258);
  const std::string third = copyOnce(s, second, ReadCharWindows1258);
  if (second != third) {
    std::fprintf(stderr, "first:  [%s]\nsecond: [%s]\nthird:  [%s]\n", shown(first).c_str(), shown(second).c_str(),
                 shown(third).c_str());
  }
  FUZZ_CHECK(second == third);
  return 0;
}
