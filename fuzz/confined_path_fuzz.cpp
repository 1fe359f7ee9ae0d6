// Confined join on arbitrary local paths: the result is the root or below it, made of
// plain components only, and exactly the paths that climb above their start (or hold
// a NUL character) are refused.

#include <string>
#include <vector>

#include "foundation/confined_path.h"
#include "fuzz/fuzz_support.h"

namespace {

std::vector<std::u16string_view> components(std::u16string_view path) {
  std::vector<std::u16string_view> out;
  size_t start = 0;
  while (true) {
    const size_t end = path.find_first_of(u"\\/", start);
    out.push_back(path.substr(start, end == std::u16string_view::npos ? end : end - start));
    if (end == std::u16string_view::npos) return out;
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  static const char* const kRoots[] = {"/srv/copy", "/srv/copy/", "", "out", "/"};
  const std::string root = kRoots[in.ConsumeIntegralInRange<int>(0, 4)];
  const bool ansi = in.ConsumeBool();
  std::string ansiPath;
  std::u16string path;
  if (ansi) {
    ansiPath = in.ConsumeRemainingBytesAsString();
    path = mv::ansiToUtf16(ansiPath);
  } else {
    path = mv::fuzz::takeText16(in, size);
  }

  // What the join must do, worked out component by component.
  bool climbs = false;
  size_t depth = 0;
  for (std::u16string_view part : components(path)) {
    if (part.empty() || part == u".") continue;
    if (part != u"..") ++depth;
    else if (depth == 0) climbs = true;
    else --depth;
  }
  const bool hasNul = path.find(u'\0') != std::u16string::npos;

  std::string joined;
  bool refused = false;
  try {
    joined = ansi ? mv::confinedJoinAnsi(root, ansiPath) : mv::confinedJoin(root, path);
  } catch (const mv::PathOutsideRootError&) {
    refused = true;
  }
  FUZZ_CHECK(refused == (climbs || hasNul));
  if (refused) return 0;

  std::string relative;
  if (depth == 0) {
    FUZZ_CHECK(joined == root);
  } else {
    const std::string prefix = root.empty() || root.back() == '/' ? root : root + "/";
    FUZZ_CHECK(joined.starts_with(prefix));
    relative = joined.substr(prefix.size());
  }
  size_t count = 0;
  const std::u16string relative16 = mv::utf8ToUtf16(relative);
  for (std::u16string_view part : components(relative16)) {
    if (relative.empty()) break;
    FUZZ_CHECK(!part.empty() && part != u"." && part != u"..");
    ++count;
  }
  FUZZ_CHECK(count == depth);
  return 0;
}
