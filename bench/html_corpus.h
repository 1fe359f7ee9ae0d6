#pragma once
// A deterministic corpus of generated web pages for the HTML benchmarks: several
// languages, head sections with styles and scripts, navigation, articles with
// inline markup and character references, comments, tables and forms, attribute
// values in double, single and no quotes. Most pages are UTF-8; a Russian subset is
// stored in windows-1251. The same seed gives the same bytes on every machine.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mv::bench {

enum class PageCharset { Utf8, Windows1251 };

struct CorpusPage {
  std::string bytes;  // the page as stored, in its charset
  PageCharset charset = PageCharset::Utf8;
  std::string language;  // "en", "de", "ru", ...
};

struct CorpusStats {
  std::size_t pages = 0;
  std::size_t bytes = 0;
};

inline constexpr std::uint64_t kCorpusSeed = 0x4D69727261766E65ull;

// Pages until their total size reaches targetBytes.
std::vector<CorpusPage> makeHtmlCorpus(std::size_t targetBytes, std::uint64_t seed = kCorpusSeed);

CorpusStats corpusStats(const std::vector<CorpusPage>& pages);

// UTF-8 to windows-1251 for the characters the generator uses; throws on others.
std::string utf8ToWindows1251(const std::string& utf8);

}  // namespace mv::bench
