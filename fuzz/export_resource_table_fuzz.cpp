// The viewer's resource table on arbitrary file bytes: the reader asks only for
// bytes inside the file, and a table it accepts lists resources that lie before
// the table, never share a byte and never repeat a type and number.

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "export/resource_table.h"
#include "fuzz/fuzz_support.h"

namespace {

std::vector<mv::ResourceEntry> read(const std::string& file) {
  return mv::readResourceTable(file.size(), [&](uint64_t offset, size_t size) {
    FUZZ_CHECK(offset <= file.size() && size <= file.size() - offset);
    return file.substr(static_cast<size_t>(offset), size);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  std::vector<mv::ResourceEntry> entries;
  try {
    entries = read(file);
  } catch (const mv::EResourceTableError&) {
    return 0;
  }
  const uint64_t tableOffset = file.size() - mv::restable::kTrailerSize - entries.size() * mv::restable::kEntrySize;
  std::set<std::pair<uint32_t, uint32_t>> ids;
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (const mv::ResourceEntry& e : entries) {
    FUZZ_CHECK(e.Offset <= tableOffset && e.Size <= tableOffset - e.Offset);
    FUZZ_CHECK(ids.emplace(e.Type, e.Number).second);
    if (e.Size) spans.emplace_back(e.Offset, e.Offset + e.Size);
  }
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i) FUZZ_CHECK(spans[i - 1].second <= spans[i].first);
  return 0;
}
