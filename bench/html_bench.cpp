// HTML tokenizing speed over a generated corpus of web pages, in MB/s of input:
// our tokenizer, and our tokenize + write back in windows-1258, against the myhtml
// tokenizer without tree building and libxml2's HTML SAX parser without a tree, on
// the same bytes in the same run. A summary with the ratios follows the benchmark
// table.
//
// Every contender gets each page in its stored charset (UTF-8 or windows-1251) with
// that charset named, decodes it, splits it into tags with attributes, text,
// comments, scripts and styles, decodes character references, and hands every
// piece to a callback that reads it.

#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <myhtml/api.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_goals.h"
#include "bench/html_bench_mirravane.h"
#include "bench/html_corpus.h"

namespace mv::bench {
namespace {

constexpr std::size_t kCorpusBytes = 4 * 1000 * 1000;

// ---- the corpus and its subsets ----

struct Subset {
  std::string name;
  std::vector<const CorpusPage*> pages;
  std::size_t bytes = 0;
};

struct Corpus {
  std::vector<CorpusPage> pages;
  std::vector<Subset> subsets;
  std::uint64_t checksum = 0;  // FNV-1a of every byte: the same on every machine
};

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus c;
    c.pages = makeHtmlCorpus(kCorpusBytes);
    c.subsets = {{"all", {}, 0}, {"utf-8", {}, 0}, {"windows-1251", {}, 0}};
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (const CorpusPage& p : c.pages) {
      for (Subset* s : {&c.subsets[0], &c.subsets[p.charset == PageCharset::Utf8 ? 1 : 2]}) {
        s->pages.push_back(&p);
        s->bytes += p.bytes.size();
      }
      for (unsigned char b : p.bytes) h = (h ^ b) * 0x100000001B3ull;
    }
    c.checksum = h;
    return c;
  }();
  return c;
}

// ---- peers ----

// myhtml in single-thread mode with tree building off: the tokenizer, and the
// token processing that decodes text, references and attributes, then a callback
// per token.
class MyhtmlTokenizer {
public:
  MyhtmlTokenizer() {
    myhtml_ = myhtml_create();
    if (myhtml_init(myhtml_, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyHTML_STATUS_OK) {
      throw std::runtime_error("myhtml_init failed");
    }
    tree_ = myhtml_tree_create();
    if (myhtml_tree_init(tree_, myhtml_) != MyHTML_STATUS_OK) throw std::runtime_error("myhtml_tree_init failed");
  }
  ~MyhtmlTokenizer() {
    myhtml_tree_destroy(tree_);
    myhtml_destroy(myhtml_);
  }
  MyhtmlTokenizer(const MyhtmlTokenizer&) = delete;
  MyhtmlTokenizer& operator=(const MyhtmlTokenizer&) = delete;

  void parse(const CorpusPage& page, TokenTally& tally) {
    myhtml_tree_clean(tree_);
    myhtml_tree_parse_flags_set(tree_, MyHTML_TREE_PARSE_FLAGS_WITHOUT_BUILD_TREE);
    myhtml_callback_after_token_done_set(tree_, onToken, &tally);
    const myencoding_t encoding = page.charset == PageCharset::Utf8 ? MyENCODING_UTF_8 : MyENCODING_WINDOWS_1251;
    if (myhtml_parse(tree_, encoding, page.bytes.data(), page.bytes.size()) != MyHTML_STATUS_OK) {
      throw std::runtime_error("myhtml_parse failed");
    }
  }

private:
  static void* onToken(myhtml_tree_t*, myhtml_token_node_t* token, void* ctx) {
    TokenTally& tally = *static_cast<TokenTally*>(ctx);
    const myhtml_tag_id_t id = myhtml_token_node_tag_id(token);
    if (id == MyHTML_TAG__TEXT || id == MyHTML_TAG__COMMENT) {
      size_t length = 0;
      myhtml_token_node_text(token, &length);
      tally.textUnits += length;
    } else if (id != MyHTML_TAG__END_OF_FILE && id != MyHTML_TAG__DOCTYPE) {
      ++tally.tags;
      for (myhtml_tree_attr_t* a = myhtml_token_node_attribute_first(token); a; a = myhtml_attribute_next(a)) {
        size_t key = 0, value = 0;
        myhtml_attribute_key(a, &key);
        myhtml_attribute_value(a, &value);
        ++tally.attributes;
        tally.textUnits += value;
      }
    }
    return ctx;
  }

  myhtml_t* myhtml_ = nullptr;
  myhtml_tree_t* tree_ = nullptr;
};

// libxml2's HTML parser with a SAX handler for elements, text, scripts and
// comments and nothing else: no document, no tree.
class LibxmlSax {
public:
  LibxmlSax() {
    xmlInitParser();
    ctxt_ = htmlNewParserCtxt();
    if (ctxt_ == nullptr) throw std::runtime_error("htmlNewParserCtxt failed");
    htmlSAXHandler sax{};
    sax.startElement = onStart;
    sax.endElement = onEnd;
    sax.characters = onText;
    sax.ignorableWhitespace = onText;
    sax.cdataBlock = onText;
    sax.comment = onComment;
    *ctxt_->sax = sax;
  }
  ~LibxmlSax() { htmlFreeParserCtxt(ctxt_); }
  LibxmlSax(const LibxmlSax&) = delete;
  LibxmlSax& operator=(const LibxmlSax&) = delete;

  void parse(const CorpusPage& page, TokenTally& tally) {
    current_ = &tally;
    const char* encoding = page.charset == PageCharset::Utf8 ? "UTF-8" : "windows-1251";
    htmlDocPtr doc = htmlCtxtReadMemory(ctxt_, page.bytes.data(), static_cast<int>(page.bytes.size()), nullptr,
                                        encoding, HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                                      HTML_PARSE_NOIMPLIED);
    if (doc != nullptr) xmlFreeDoc(doc);  // none is built without the document callbacks
    current_ = nullptr;
  }

private:
  static void onStart(void*, const xmlChar*, const xmlChar** attrs) {
    ++current_->tags;
    for (const xmlChar** a = attrs; a != nullptr && a[0] != nullptr; a += 2) {
      ++current_->attributes;
      if (a[1] != nullptr) current_->textUnits += xmlStrlen(a[1]);
    }
  }
  static void onEnd(void*, const xmlChar*) { ++current_->tags; }
  static void onText(void*, const xmlChar*, int length) { current_->textUnits += static_cast<std::size_t>(length); }
  static void onComment(void*, const xmlChar* text) { current_->textUnits += xmlStrlen(text); }

  static inline thread_local TokenTally* current_ = nullptr;
  htmlParserCtxtPtr ctxt_ = nullptr;
};

}  // namespace

namespace {

// ---- running ----

template <class Contender>
void passes(benchmark::State& state, const Subset& subset) {
  Contender contender;
  TokenTally tally;
  for (auto _ : state) {
    tally = TokenTally{};
    for (const CorpusPage* page : subset.pages) contender.parse(*page, tally);
    benchmark::DoNotOptimize(tally);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * subset.bytes));
  state.counters["tags"] = static_cast<double>(tally.tags);
  state.counters["attrs"] = static_cast<double>(tally.attributes);
  state.counters["text"] = static_cast<double>(tally.textUnits);
  if (tally.outputBytes != 0) state.counters["out"] = static_cast<double>(tally.outputBytes);
}

struct ContenderEntry {
  const char* name;
  void (*run)(benchmark::State&, const Subset&);
};

const char* const kOurs = "mirravane_tokenize";
const char* const kOursWrite = "mirravane_tokenize_write1258";
const char* const kMyhtml = "myhtml_tokenizer";
const char* const kLibxml = "libxml2_html_sax";

std::vector<ContenderEntry> contenders() {
  return {{kOurs, passes<MirravaneTokenizer>},
          {kOursWrite, passes<MirravaneTokenizeWrite>},
          {kMyhtml, passes<MyhtmlTokenizer>},
          {kLibxml, passes<LibxmlSax>}};
}

// Shows one line per benchmark (the median of the repetitions, or the single run),
// in the order of registration once all have run, and remembers each input rate
// for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
  explicit SummaryReporter(std::vector<std::string> order)
      : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular), order_(std::move(order)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    bool aggregated = false;
    for (const Run& run : runs) aggregated = aggregated || run.run_type == Run::RT_Aggregate;
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (aggregated ? !median : run.run_type != Run::RT_Iteration) continue;
      shown_.push_back(run);
      const auto it = run.counters.find("bytes_per_second");
      if (!run.error_occurred && it != run.counters.end()) rates_[run.run_name.function_name] = it->second.value;
    }
  }
  void Finalize() override {
    const auto rank = [this](const Run& run) {
      return std::find(order_.begin(), order_.end(), run.run_name.function_name) - order_.begin();
    };
    std::stable_sort(shown_.begin(), shown_.end(), [&](const Run& a, const Run& b) { return rank(a) < rank(b); });
    if (!shown_.empty()) ConsoleReporter::ReportRuns(shown_);
    ConsoleReporter::Finalize();
  }
  // MB/s (10^6 bytes) of a contender on a subset; 0 when it did not run.
  bool empty() const { return rates_.empty(); }
  double mbps(const std::string& contender, const std::string& subset) const {
    const auto it = rates_.find(contender + "/" + subset);
    return it == rates_.end() ? 0.0 : it->second / 1e6;
  }

private:
  std::vector<std::string> order_;
  std::vector<Run> shown_;
  std::map<std::string, double> rates_;
};

void printRatio(double ours, double peer, double goal) {
  if (ours <= 0 || peer <= 0) {
    std::printf(" %10s", "-");
  } else {
    std::printf("  %5.2fx %s", ours / peer, ours / peer >= goal * goalScale() ? "ok   " : "below");
  }
}

// One ratio's verdict; a contender with no figure gets none: a failure, unless
// a filter left it out.
void judgeRatio(Goals& goals, const std::string& What, double ours, double peer, double goal, bool filtered) {
  if (ours > 0 && peer > 0)
    goals.atLeast(What, ours / peer, goal);
  else if (filtered)
    goals.leftOut(What, "not in --benchmark_filter");
  else
    goals.failed(What, "no figure");
}

void printSummary(const SummaryReporter& r, Goals& goals, bool filtered) {
  if (r.empty()) {
    goals.failed("HTML tokenizing", "nothing ran");
    return;
  }
  const Corpus& c = corpus();
  std::printf("\nHTML tokenizing, MB/s of input (1 MB = 10^6 bytes)\n");
  std::printf("%-13s %7s %10s %10s %10s %10s | %-13s %-13s %-13s\n", "subset", "MB", "ours", "ours+write",
              "myhtml", "libxml2", "ours/myhtml", "ours/libxml2", "write/myhtml");
  std::printf("%-13s %7s %10s %10s %10s %10s | %-13s %-13s %-13s\n", "", "", "", "", "", "", "goal >= 1.5",
              "goal >= 3", "goal >= 1");
  for (const Subset& s : c.subsets) {
    const double ours = r.mbps(kOurs, s.name);
    const double write = r.mbps(kOursWrite, s.name);
    const double myhtml = r.mbps(kMyhtml, s.name);
    const double libxml = r.mbps(kLibxml, s.name);
    if (ours + write + myhtml + libxml == 0) continue;
    const auto cell = [](double v) {
      if (v > 0) {
        std::printf(" %10.1f", v);
      } else {
        std::printf(" %10s", "-");
      }
    };
    std::printf("%-13s %7.2f", s.name.c_str(), s.bytes / 1e6);
    cell(ours);
    cell(write);
    cell(myhtml);
    cell(libxml);
    std::printf(" |");
    printRatio(ours, myhtml, 1.5);
    printRatio(ours, libxml, 3.0);
    printRatio(write, myhtml, 1.0);
    std::printf("\n");
  }
  for (const Subset& s : c.subsets) {
    const double ours = r.mbps(kOurs, s.name), write = r.mbps(kOursWrite, s.name);
    const double myhtml = r.mbps(kMyhtml, s.name), libxml = r.mbps(kLibxml, s.name);
    judgeRatio(goals, s.name + ", ours/myhtml", ours, myhtml, 1.5, filtered);
    judgeRatio(goals, s.name + ", ours/libxml2", ours, libxml, 3.0, filtered);
    judgeRatio(goals, s.name + ", write/myhtml", write, myhtml, 1.0, filtered);
  }
  if (r.mbps(kMyhtml, "all") > 0 && r.mbps(kLibxml, "all") > 0) {
    std::printf("peers: myhtml/libxml2 on all pages: %.2fx\n", r.mbps(kMyhtml, "all") / r.mbps(kLibxml, "all"));
  }
}

}  // namespace
}  // namespace mv::bench

int main(int argc, char** argv) {
  using namespace mv::bench;
  const Corpus& c = corpus();
  std::size_t pages1251 = c.subsets[2].pages.size();
  std::printf("corpus: %zu pages (%zu windows-1251), %.2f MB, seed %016llx, checksum %016llx\n", c.pages.size(),
              pages1251, c.subsets[0].bytes / 1e6, static_cast<unsigned long long>(kCorpusSeed),
              static_cast<unsigned long long>(c.checksum));
  std::vector<std::string> names;
  for (const Subset& s : c.subsets) {
    for (const ContenderEntry& e : contenders()) {
      names.push_back(std::string(e.name) + "/" + s.name);
      benchmark::RegisterBenchmark(names.back().c_str(),
                                   [run = e.run, &s](benchmark::State& st) { run(st, s); })
          ->Unit(benchmark::kMillisecond);
    }
  }
  // Defaults, before the caller's flags so that those win: repetitions of the
  // contenders interleaved at random, so that a busy machine slows all of them alike,
  // and their median.
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=5";
  char minTime[] = "--benchmark_min_time=0.2";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {repetitions, minTime, interleave, aggregates});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  SummaryReporter reporter(names);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  Goals goals;
  bool filtered = false;
  for (int i = 1; i < argc; ++i) filtered = filtered || std::string(argv[i]).rfind("--benchmark_filter", 0) == 0;
  printSummary(reporter, goals, filtered);
  benchmark::Shutdown();
  return goals.exitCode();
}
