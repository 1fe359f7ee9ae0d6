// Local path rule on arbitrary URLs: no component of a local path climbs, the login
// of a URL never reaches its path, and the path put below a root stays below it.

#include <string>

#include "foundation/confined_path.h"
#include "foundation/local_path.h"
#include "foundation/url_toolbox.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr char16_t kRoot[] = u"/srv/copy";

void checkComponents(const std::u16string& path) {
  size_t start = 0;
  while (true) {
    const size_t end = path.find_first_of(u"\\/", start);
    const std::u16string_view part = std::u16string_view(path).substr(start, end - start);
    FUZZ_CHECK(part != u"." && part != u"..");
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
}

bool containsNoCase(std::string_view text, std::string_view word) {
  return mv::asciiLower(text).find(mv::asciiLower(word)) != std::string::npos;
}

void checkLocalPath(const std::u16string& url, const std::u16string& defaultName) {
  TLibraries lib;
  const std::u16string path = lib.UrlToLocalPath(url, false, u"text/html", defaultName);
  FUZZ_CHECK(path == mv::localPathOf(url, defaultName));

  bool blank = true;
  for (char16_t c : url) blank = blank && c <= 32;
  FUZZ_CHECK(path.empty() == blank);
  if (blank) return;
  checkComponents(path);
  const std::u16string_view p(path);
  FUZZ_CHECK(p.starts_with(u"http") || p.starts_with(u"ftp") || p.starts_with(u"$$email$$\\"));

  // Put below a root: below it, unless the path holds a character no file name can.
  if (path.find(u'\0') == std::u16string::npos) {
    const std::string root = mv::utf16ToUtf8(kRoot);
    const std::string joined = mv::confinedJoin(root, path);
    FUZZ_CHECK(joined == root || joined.starts_with(root + "/"));
  }
}

// A login in front of the host: the password text must not show in the path.
void checkLoginDropped(const std::string& scheme, const std::string& rest,
                       const std::string& defaultName) {
  static const std::string kPassword = "pwsecret";
  if (containsNoCase(rest, kPassword) || containsNoCase(defaultName, kPassword)) return;
  const std::string url = scheme + "user:" + kPassword + "@" + rest;
  const std::string path = UrlToLocalPath(url, false, {}, defaultName);
  FUZZ_CHECK(!containsNoCase(path, kPassword));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  static const char* const kSchemes[] = {"http://", "https://", "ftp://", "HTTP://"};
  const std::string scheme = kSchemes[in.ConsumeIntegralInRange<int>(0, 3)];
  const std::u16string defaultName = mv::fuzz::takeText16(in, 80);
  const std::u16string url = mv::fuzz::takeText16(in, 1024);

  checkLocalPath(url, defaultName);
  checkLoginDropped(scheme, mv::urlTextToAnsi(url), mv::urlTextToAnsi(defaultName));
  FUZZ_CHECK(EscapeFileName(mv::urlTextToAnsi(url)).find_first_of("*/:<>?\\| ") == std::string::npos);
  return 0;
}
