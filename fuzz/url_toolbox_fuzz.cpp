// URL toolbox on arbitrary link and base texts: every TLibraries operation but
// UrlDecode completes without raising, and the parts it cuts out are parts of the URL.

#include <string>
#include <vector>

#include "foundation/url_toolbox.h"
#include "fuzz/fuzz_support.h"

namespace {

// Tests the toolbox by properties, since arbitrary text has no expected output to compare with.
// One input is cut into a URL, a base, a host and a default name; checkParts and checkEscapes take
// the URL as 16-bit text, and checkAnsiRoutines takes it and the base narrowed to 8-bit. Calls
// whose results are dropped are there only to show that they return without raising.
bool hasAny(const std::u16string& s, std::u16string_view chars) {
  return s.find_first_of(chars) != std::u16string::npos;
}

// The size test comes first because the subtraction would wrap around for a longer tail.
bool endsWith(const std::u16string& s, const std::u16string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void checkParts(const std::u16string& url) {
  TLibraries lib;
  const std::u16string stripped = lib.StripQueryAndFragment(url);
  FUZZ_CHECK(url.starts_with(stripped) && !hasAny(stripped, u"?#"));

  const std::u16string query = lib.UrlQuery(url);
  FUZZ_CHECK(query.empty() || (query[0] == u'?' && endsWith(url, query)));

  const std::u16string path = lib.UrlServerPath(url);
  FUZZ_CHECK(path.empty() || (path[0] == u'/' && endsWith(url, path)));

  const std::u16string name = lib.UrlFileName(url);
  if (url.find(u'/') == std::u16string::npos)
    FUZZ_CHECK(name == url);
  else
    FUZZ_CHECK(name.empty() || (!hasAny(name, u"/?#") && name.find(u'.') != std::u16string::npos));
  FUZZ_CHECK(lib.UrlFileExt(url).find(u'.') == std::u16string::npos);

  for (bool addWww : {false, true})
    FUZZ_CHECK(lib.UrlHost(url, true, addWww).find(u'/') == std::u16string::npos);
  lib.UrlHost(url, false, true);
  lib.UrlDirectory(url);
  lib.UrlProtocol(url);

  // The normal form of a valid URL is its own normal form: pages compare by it.
  const std::u16string normal = lib.NormalizeUrl(url);
  if (lib.IsValidUrl(url, true)) FUZZ_CHECK(lib.NormalizeUrl(normal) == normal);
}

void checkEscapes(const std::u16string& text) {
  TLibraries lib;
  for (bool plus : {false, true}) {
    const std::u16string encoded = lib.UrlEncode(text, plus);
    for (char16_t c : encoded)
      FUZZ_CHECK((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                 c == u'-' || c == u'.' || c == u'_' || c == u'%' || c == u'+');
    // Escapes of characters up to U+00FF decode back to the text.
    bool narrow = true;
    // A single unit above U+00FF switches the round trip off for the whole text.
    for (char16_t c : text) narrow = narrow && c <= 0xFF;
    if (narrow) FUZZ_CHECK(lib.UrlDecode(encoded) == text);
  }
  try {
    // Raw text may hold malformed escapes, so this one call may raise, but only
    // ESafecallException; any other type escapes.
    lib.UrlDecode(text);
  } catch (const ESafecallException&) {
  }
}

void checkAnsiRoutines(const std::string& link, const std::string& base) {
  FUZZ_CHECK(ClassifyLink(link, base) <= lkAnchor);

  const std::string plain = UnescapeUrl(link);
  FUZZ_CHECK(plain.size() <= link.size());
  // An escape must not produce a zero byte: %00 has none itself, so its result may have none
  // either.
  if (link.find('\0') == std::string::npos) FUZZ_CHECK(plain.find('\0') == std::string::npos);

  // The link always matches itself, so the answer is 1 unless the base already matches it at 0.
  FUZZ_CHECK(IndexOfUrl(link, {base, link}) == (IndexOfUrl(link, {base}) == 0 ? 0 : 1));
  FUZZ_CHECK(IndexOfUrl(link, {base, link + "#top"}) <= 1);
  FUZZ_CHECK(IsSameSite(link, link));
  IsSameSite(link, base);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // The order and limits of these takes decide which input bytes become which text; changing them
  // gives saved inputs another meaning.
  const std::u16string url = mv::fuzz::takeText16(in, 512);
  const std::u16string base = mv::fuzz::takeText16(in, 256);
  const std::u16string host = mv::fuzz::takeText16(in, 64);
  const std::u16string defaultName = mv::fuzz::takeText16(in, 32);
  const bool hashLongNames = in.ConsumeBool();

  checkParts(url);
  checkEscapes(url);
  checkAnsiRoutines(mv::urlTextToAnsi(url), mv::urlTextToAnsi(base));

  TLibraries lib;
  lib.ResolveLink(base, url, host);
  // Resolved again with the host taken from the base, since the arbitrary host above will rarely
  // agree with it.
  lib.ResolveLink(base, url, lib.UrlHost(base, false, true));
  lib.MakeRelativeUrl(base, url, defaultName, hashLongNames);
  lib.UrlToLocalPath(url, false, {}, defaultName);
  return 0;
}
