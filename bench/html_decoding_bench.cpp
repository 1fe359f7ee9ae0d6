// Decoding a page into UTF-16 with the character reader, against glibc iconv
// doing the same conversion into a buffer. Prints our time over iconv's per case.

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "html/code_pages.h"

namespace {

// A page of markup and text: mostly ASCII with runs of the language's letters,
// about 256 KiB.
std::string makePage(const std::string& letters) {
  std::string page;
  // The size is tested before a paragraph is added, so the page ends on a whole paragraph just
  // past 262,144 bytes.
  for (int i = 0; page.size() < 256 * 1024; ++i) {
    page += "<p class=\"item\"><a href=\"/articles/" + std::to_string(i) + ".html\">";
    for (int w = 0; w < 6; ++w) page += letters + " ";
    page += "</a></p>\n";
  }
  return page;
}

// Built on the first call, which comes before the timed loop, and then shared by the later cases.
const std::string& utf8Page() {
  static const std::string page = makePage("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 word");
  return page;
}

// The six letters take 6 bytes here against 12 in UTF-8, so a page of about the same byte size
// holds more characters.
const std::string& cp1251Page() {
  static const std::string page = makePage("\xCF\xF0\xE8\xE2\xE5\xF2 word");
  return page;
}

// Carries the decoder to oneByOne, whose signature has no room for it. Set it before passing
// oneByOne to a reader: the initial null cannot be called.
THxUnicodeReadCharFunc gInner = nullptr;
// The reader sees this wrapper's address instead of a decoder's own; main sets its time against
// the direct case, which it labels block decoding.
bool oneByOne(THxUnicodeReader& r, char16_t& ch) { return gInner(r, ch); }

void readerDecode(benchmark::State& state, const std::string& page, THxUnicodeReadCharFunc f) {
  THxUnicodeReader reader;
  for (auto _ : state) {
    reader.SetSourceBuffer(page.data(), static_cast<uint32_t>(page.size()));
    reader.SetReadChar(f);
    uint32_t sum = 0;
    while (reader.NextChar()) sum += reader.Char;
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

// The way the tokenizer reads: runs of text up to "<" and of tags up to ">".
void readerRuns(benchmark::State& state, const std::string& page, THxUnicodeReadCharFunc f) {
  THxUnicodeReader reader;
  for (auto _ : state) {
    reader.SetSourceBuffer(page.data(), static_cast<uint32_t>(page.size()));
    reader.SetReadChar(f);
    // The loop tests CharValid, so the first character has to be read before it.
    reader.NextChar();
    uint32_t sum = 0;
    while (reader.CharValid) {
      reader.DataLength = 0;
      reader.AddCharsUntil(u'<');
      sum += reader.DataLength;
      reader.DataLength = 0;
      reader.AddCharsUntil(u'>');
      sum += reader.DataLength;
      reader.NextChar();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

void iconvDecode(benchmark::State& state, const std::string& page, const char* charset) {
  // Naming the byte order keeps a byte order mark out of the output and puts the low byte first,
  // as the summing loop expects.
  iconv_t cd = iconv_open("UTF-16LE", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  // Neither charset gives more than two output bytes per input byte, so iconv cannot run out of
  // room.
  std::vector<char> out(page.size() * 4);
  for (auto _ : state) {
    // The null arguments return the descriptor to its initial state. iconv advances the pointers
    // and counts below, so each iteration sets them again.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(page.data());
    size_t inLeft = page.size();
    char* o = out.data();
    size_t outLeft = out.size();
    iconv(cd, &in, &inLeft, &o, &outLeft);
    // Walk the result once, as the reader's loop does.
    uint32_t sum = 0;
    // iconv left o just past the last byte written. The bytes 1F 04 add 0x1F | 0x400 = 0x41F.
    for (const char* p = out.data(); p < o; p += 2) sum += static_cast<unsigned char>(p[0]) | p[1] << 8;
    benchmark::DoNotOptimize(sum);
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

void BM_Utf8_Reader(benchmark::State& s) { readerDecode(s, utf8Page(), ReadCharUtf8); }
void BM_Utf8_ReaderPerChar(benchmark::State& s) {
  gInner = ReadCharUtf8;
  readerDecode(s, utf8Page(), oneByOne);
}
void BM_Utf8_ReaderRuns(benchmark::State& s) { readerRuns(s, utf8Page(), ReadCharUtf8); }
void BM_Utf8_Iconv(benchmark::State& s) { iconvDecode(s, utf8Page(), "UTF-8"); }
void BM_Cp1251_Reader(benchmark::State& s) { readerDecode(s, cp1251Page(), ReadCharWindows1251); }
void BM_Cp1251_ReaderPerChar(benchmark::State& s) {
  gInner = ReadCharWindows1251;
  readerDecode(s, cp1251Page(), oneByOne);
}
void BM_Cp1251_Iconv(benchmark::State& s) { iconvDecode(s, cp1251Page(), "CP1251"); }

// The function name becomes the benchmark's name, and main looks up the Reader, ReaderPerChar and
// Iconv cases by it, so a rename drops their ratio.
BENCHMARK(BM_Utf8_Reader);
BENCHMARK(BM_Utf8_ReaderPerChar);
BENCHMARK(BM_Utf8_ReaderRuns);
BENCHMARK(BM_Utf8_Iconv);
BENCHMARK(BM_Cp1251_Reader);
BENCHMARK(BM_Cp1251_ReaderPerChar);
BENCHMARK(BM_Cp1251_Iconv);

// Keeps each run's time per iteration to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // A repeated name overwrites the earlier time, so the last run counts.
    for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* set : {"Utf8", "Cp1251"}) {
    const std::string prefix = std::string("BM_") + set + "_";
    const auto ours = reporter.times.find(prefix + "Reader");
    const auto perChar = reporter.times.find(prefix + "ReaderPerChar");
    const auto peer = reporter.times.find(prefix + "Iconv");
    // A command-line filter can leave a case out; the set is then skipped. With 150 for the reader
    // and 100 for iconv the line shows 1.50, and below 1 the reader is faster.
    if (ours == reporter.times.end() || peer == reporter.times.end() || peer->second == 0) continue;
    std::printf("%s: reader / iconv = %.2f", set, ours->second / peer->second);
    if (perChar != reporter.times.end() && ours->second > 0)
      std::printf(", per-character / block decoding = %.2f", perChar->second / ours->second);
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
