/*
 * Takes URLs apart, brings them to a normal form, resolves links against a page, classifies links
 * and converts escapes. Much of the work is done by templates over char and char16_t text:
 * hostParts splits off scheme and host, hostRaw builds on it, and file name, directory and normal
 * form build on those two. The TLibraries methods wrap these functions for UTF-16 callers; several
 * convert to windows-1252 bytes with ansi(), work there and widen the result. The functions return
 * their results by value and keep no state between calls.
 */
#include "foundation/url_toolbox.h"

#include <idn2.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "foundation/ansi.h"

TLibraries Libraries;

namespace mv {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void appendPercentByte(std::string& out, unsigned char b) {
  out += '%';
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 15];
}

template <class C>
using View = std::basic_string_view<C>;
template <class C>
using Str = std::basic_string<C>;

// An ASCII literal as text of either width.
template <class C>
Str<C> lit(std::string_view ascii) {
  return Str<C>(ascii.begin(), ascii.end());
}

// Changes a to z and leaves other units alone, so comparisons built on it do not depend on a
// locale or code page.
template <class C>
C asciiUpperChar(C c) {
  return (c >= C('a') && c <= C('z')) ? C(c - 32) : c;
}

// The prefix is widened to C unit by unit, so a narrow ASCII literal can be compared with UTF-16
// text. An empty prefix matches, which lets fileNameT erase zero characters when there is no host.
template <class C, class P>
bool startsWithNoCase(View<C> s, const P& prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (asciiUpperChar(s[i]) != asciiUpperChar(C(prefix[i]))) return false;
  return true;
}

// The URL without its query and fragment.
template <class C>
View<C> strippedView(View<C> url) {
  // The two cuts together end the text at whichever mark comes first: "a#b?c" becomes "a#b" and
  // then "a". With no mark, find gives npos and substr keeps the whole text.
  View<C> s = url.substr(0, url.find(C('?')));
  return s.substr(0, s.find(C('#')));
}

template <class C>
Str<C> stripT(View<C> url) {
  return Str<C>(strippedView(url));
}

// The scheme a stripped URL starts with and its host part (user information,
// host and port) as the text has them, quotes taken off.
template <class C>
std::pair<std::string_view, View<C>> hostParts(View<C> stripped) {
  View<C> s = stripped;
  if (!s.empty() && s.front() == C('\'')) s.remove_prefix(1);
  if (!s.empty() && s.back() == C('\'')) s.remove_suffix(1);
  std::string_view scheme;
  // The scheme handed back is the lower-case literal, not the caller's spelling, but its length is
  // the same, which directoryT and normalize rely on for their offsets. The host view points into
  // the argument, whose text must outlive it.
  for (std::string_view candidate : {"http://", "https://", "ftp://"}) {
    if (startsWithNoCase(s, candidate)) {
      scheme = candidate;
      s.remove_prefix(candidate.size());
      break;
    }
  }
  return {scheme, s.substr(0, s.find(C('/')))};
}

// Host form before lower-casing: scheme, user information, host and port as the
// text has them. The "www." rule looks only at the host after any "@".
template <class C>
Str<C> hostRaw(View<C> stripped, bool dropScheme, bool addWww) {
  if (stripped.empty()) return {};
  const auto [scheme, s] = hostParts(stripped);
  Str<C> out(s);
  if (addWww) {
    size_t at = out.rfind(C('@'));
    size_t hostStart = at == Str<C>::npos ? 0 : at + 1;
    size_t dots = static_cast<size_t>(std::count(out.begin() + hostStart, out.end(), C('.')));
    size_t lastDot = out.rfind(C('.'));
    bool lastLabel = dots > 0 && lastDot + 1 < out.size();
    if (!(dots >= 2 && lastLabel)) out.insert(hostStart, lit<C>("www."));
  }
  // Put in front last, because hostStart counts from the start of the text without the scheme.
  if (!dropScheme && !scheme.empty()) out.insert(0, lit<C>(scheme));
  return out;
}

template <class C>
Str<C> fileNameT(View<C> url) {
  // Text without a "/" counts as a bare name and comes back whole, with its query if it has one.
  if (url.find(C('/')) == View<C>::npos) return Str<C>(url);
  Str<C> s = stripT(url);
  Str<C> h = hostRaw<C>(s, false, false);
  if (startsWithNoCase(View<C>(s), h)) s.erase(0, h.size());
  if (s.find(C('.')) == Str<C>::npos) return {};
  size_t slash = s.rfind(C('/'));
  if (slash != Str<C>::npos) s.erase(0, slash + 1);
  // The dot has to be in the last segment: "/v1.2/about" passes the test above but ends here as
  // "about" and gives an empty name.
  return s.find(C('.')) == Str<C>::npos ? Str<C>() : s;
}

template <class C>
Str<C> queryT(View<C> url) {
  // The result keeps its "?" and runs to the end of the URL, fragment included: "a?x#y" gives
  // "?x#y".
  size_t q = url.find(C('?'));
  return q == View<C>::npos ? Str<C>() : Str<C>(url.substr(q));
}

template <class C>
Str<C> serverPathT(View<C> url) {
  size_t p = url.find(lit<C>("//"));
  if (p == View<C>::npos) return {};
  View<C> rest = url.substr(p + 2);
  size_t slash = rest.find(C('/'));
  return slash == View<C>::npos ? Str<C>() : Str<C>(rest.substr(slash));
}

std::string lowerText(std::string_view s) { return ansiLower(s); }

// Lowers through the windows-1252 byte so that both widths follow ansiLower's rule. A character
// without such a byte stays as it is.
std::u16string lowerText(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) {
    int b = utf16CharToAnsi(c);
    if (b >= 0) c = ansiCharToUtf16(static_cast<unsigned char>(ansiLower(std::string(1, char(b)))[0]));
  }
  return out;
}

template <class C>
Str<C> fileExtT(View<C> url) {
  // Works on the file name, not the URL, so dots in the host or a folder do not count. The part
  // after the last dot is returned without it: "A.TAR.GZ" gives "gz".
  Str<C> n = fileNameT(url);
  size_t dot = n.rfind(C('.'));
  if (dot == Str<C>::npos) return {};
  return lowerText(View<C>(n).substr(dot + 1));
}

bool isTrimmed(unsigned c) { return c <= 32; }

template <class C>
View<C> trimControls(View<C> s) {
  while (!s.empty() && isTrimmed(static_cast<std::make_unsigned_t<C>>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && isTrimmed(static_cast<std::make_unsigned_t<C>>(s.back()))) s.remove_suffix(1);
  return s;
}

int hexValue(unsigned c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  return -1;
}

// Segments between "/" ("a//b/" gives a, "", b); one leading "/" is ignored.
std::vector<std::u16string> splitSegments(std::u16string_view s) {
  std::vector<std::u16string> out;
  if (!s.empty() && s.front() == u'/') s.remove_prefix(1);
  while (!s.empty()) {
    size_t slash = s.find(u'/');
    out.emplace_back(s.substr(0, slash));
    if (slash == std::u16string_view::npos) break;
    s.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

// A character with a windows-1252 byte becomes that byte; another becomes the percent escapes of
// its UTF-8 form, so nothing is replaced by a question mark. U+0416 gives "%D0%96".
std::string urlTextToAnsi(std::u16string_view text) {
  // The ASCII head (most URLs are all of it) is copied in one pass.
  size_t ascii = 0;
  while (ascii < text.size() && text[ascii] < 0x80) ++ascii;
  std::string out(ascii, '\0');
  for (size_t i = 0; i < ascii; ++i) out[i] = static_cast<char>(text[i]);
  if (ascii == text.size()) return out;
  out.reserve(text.size());
  for (size_t i = ascii; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c < 0x80) {  // windows-1252 keeps ASCII
      out += static_cast<char>(c);
      continue;
    }
    int b = utf16CharToAnsi(c);
    if (b >= 0) {
      out += static_cast<char>(b);
      continue;
    }
    char32_t cp = c;
    // A high and a low surrogate make one code point, and the extra step of i consumes the second
    // half. A half without its partner becomes U+FFFD, written "%EF%BF%BD".
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      cp = 0xFFFD;
    }
    unsigned char bytes[4];
    int n;
    if (cp < 0x80) {
      bytes[0] = static_cast<unsigned char>(cp);
      n = 1;
    } else if (cp < 0x800) {
      bytes[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
      n = 2;
    } else if (cp < 0x10000) {
      bytes[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
      n = 3;
    } else {
      bytes[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
      n = 4;
    }
    // Continuation bytes take six bits each from the top down. For U+4E2D, n is 3: the lead byte
    // is E4 and shifts of 6 and 0 give B8 and AD.
    for (int k = 1; k < n; ++k)
      bytes[k] = static_cast<unsigned char>(0x80 | ((cp >> (6 * (n - 1 - k))) & 0x3F));
    for (int k = 0; k < n; ++k) appendPercentByte(out, bytes[k]);
  }
  return out;
}

// Gives 32 upper-case hex digits, or nullopt when OpenSSL does not deliver the digest, so a caller
// needs a fallback as MakeRelativeUrl has.
std::optional<std::string> md5Text(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const EVP_MD* md = EVP_md5();
  if (md == nullptr || EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr) != 1 ||
      length != 16)
    return std::nullopt;
  std::string out;
  out.reserve(32);
  for (unsigned i = 0; i < length; ++i) {
    out += kHexDigits[digest[i] >> 4];
    out += kHexDigits[digest[i] & 15];
  }
  return out;
}

namespace url {

std::string stripQueryAndFragment(std::string_view url) { return stripT(url); }
std::u16string stripQueryAndFragment(std::u16string_view url) { return stripT(url); }

TUrlProtocolKind protocol(std::string_view url) {
  size_t p = url.find("//");
  if (p != std::string_view::npos && p > 0) {
    std::string prefix = asciiUpper(url.substr(0, p));
    if (prefix == "HTTPS:") return upkHttps;
    if (prefix == "FTP:") return upkFtp;
    return upkHttp;
  }
  return url.find('@') != std::string_view::npos ? upkMail : upkHttp;
}

std::string host(std::string_view url, bool dropScheme, bool addWww) {
  return ansiLower(hostRaw<char>(stripT(url), dropScheme, addWww));
}

std::string fileName(std::string_view url) { return fileNameT(url); }
std::u16string fileName(std::u16string_view url) { return fileNameT(url); }
std::string fileExt(std::string_view url) { return fileExtT(url); }
std::u16string fileExt(std::u16string_view url) { return fileExtT(url); }
std::string query(std::string_view url) { return queryT(url); }
std::u16string query(std::u16string_view url) { return queryT(url); }
std::string serverPath(std::string_view url) { return serverPathT(url); }
std::u16string serverPath(std::u16string_view url) { return serverPathT(url); }

template <class C>
Str<C> directoryT(View<C> url) {
  if (url.empty()) return {};
  Str<C> name = fileNameT(url);
  Str<C> s = stripT(url);
  size_t hostLength = hostRaw<C>(s, false, false).size();
  // The 1 is the "/" after the host. A URL that ends with its host has none, so both this cut and
  // the next are clamped to the text's size.
  s.erase(0, std::min(hostLength + 1, s.size()));
  if (!name.empty()) s.resize(s.size() - std::min(name.size(), s.size()));
  return s;
}

std::string directory(std::string_view url) { return directoryT(url); }
std::u16string directory(std::u16string_view url) { return directoryT(url); }

std::u16string host(std::u16string_view url, bool dropScheme, bool addWww) {
  std::u16string h = hostRaw<char16_t>(stripT(url), dropScheme, addWww);
  // Lowers A to Z and nothing else, whereas the byte overload passes its text to ansiLower.
  for (char16_t& c : h)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  return h;
}

std::string normalize(std::string_view url) {
  std::string s = hostRaw<char>(strippedView(url), false, true);
  if (s.empty()) return {};
  ansiLowerInPlace(s);
  // The path as written after the host: a name without an extension is a name, not
  // a folder ("/about" is not "/about/").
  std::string_view v = url;
  if (!v.empty() && v.front() == '\'') v.remove_prefix(1);
  if (!v.empty() && v.back() == '\'') v.remove_suffix(1);
  const auto [scheme, host] = hostParts(strippedView(v));
  std::string_view rest = v.substr(std::min(scheme.size() + host.size(), v.size()));
  rest = rest.substr(0, rest.find('#'));
  s.reserve(s.size() + 1 + rest.size());
  if (rest.empty() || rest.front() != '/') s += '/';
  s += rest;
  const std::string_view trimmed = trimControls(std::string_view(s));
  if (trimmed.size() == s.size()) return s;
  return std::string(trimmed);
}

namespace {

template <class C>
Str<C> removeDotSegmentsT(View<C> path) {
  // A path with no "." or ".." segment comes back as it is.
  bool dots = false;
  // Looks for a dot that starts a segment and is followed, after an optional second dot, by "/" or
  // the end. Names such as "a..b" and "..." do not qualify. The scan stops at the first hit.
  for (std::size_t at = path.find(C('.')); at != View<C>::npos && !dots; at = path.find(C('.'), at + 1)) {
    const bool starts = at == 0 || path[at - 1] == C('/');
    const std::size_t end = at + (at + 1 < path.size() && path[at + 1] == C('.') ? 2 : 1);
    dots = starts && (end == path.size() || path[end] == C('/'));
  }
  if (!dots) return Str<C>(path);
  // Serves as a stack of segments, held as views into path. A ".." takes the last one off, and on
  // an empty stack it is dropped, so a path cannot climb above its root: "/a/../../b" gives "/b".
  std::vector<View<C>> out;
  bool absolute = !path.empty() && path.front() == C('/');
  if (absolute) path.remove_prefix(1);
  bool trailingSlash = false;
  const Str<C> dot = lit<C>("."), dotDot = lit<C>("..");
  while (true) {
    const size_t slash = path.find(C('/'));
    const View<C> segment = path.substr(0, slash);
    const bool last = slash == View<C>::npos;
    if (segment == dot) {
      trailingSlash = last;
    } else if (segment == dotDot) {
      if (!out.empty()) out.pop_back();
      trailingSlash = last;
    } else {
      out.push_back(segment);
    }
    if (last) break;
    path.remove_prefix(slash + 1);
  }
  // A last "." or ".." leaves the path ending with "/": an empty last segment
  // ("a//." is "a//").
  if (trailingSlash) out.emplace_back();
  Str<C> r = absolute ? lit<C>("/") : Str<C>();
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) r += C('/');
    r += out[i];
  }
  // A relative path that cancels itself out, such as "a/..", would otherwise come back empty; it
  // becomes "/".
  if (r.empty() && trailingSlash) r = lit<C>("/");
  return r;
}

// Where a query or fragment begins (npos when neither): one pass over the text
// (find_first_of looks the two characters up at each position).
std::size_t queryOrFragment(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] == '?' || s[i] == '#') return i;
  return std::string_view::npos;
}

}  // namespace

std::string removeDotSegments(std::string_view path) { return removeDotSegmentsT(path); }
std::u16string removeDotSegments(std::u16string_view path) { return removeDotSegmentsT(path); }

// Merges a link with the base's path and returns a path that starts with "/", with query and
// fragment. The link's first character picks the case, and dot segments are removed from the
// merged text at the end.
std::string resolvePath(std::string_view basePath, std::string_view link) {
  // An empty reference or a fragment alone keeps the base's query.
  const std::string_view withQuery = basePath.substr(0, basePath.find('#'));
  // Cut before the last "/" is looked for, so that a slash in the base's query does not count:
  // base "/a/b?x=/y" with link "c" gives "/a/c".
  basePath = basePath.substr(0, queryOrFragment(basePath));
  std::string merged;
  if (!link.empty() && link.front() == '/') {
    merged = std::string(link);
  } else if (link.empty() || link.front() == '#') {
    if (withQuery.empty() || withQuery.front() != '/') merged = "/";
    merged += withQuery;
    merged += link;
  } else if (link.front() == '?') {
    // A link that is a query alone replaces the base's query and keeps its path, last segment
    // included: "/a/b?x" with "?y" gives "/a/b?y".
    merged = std::string(basePath.empty() ? "/" : basePath);
    merged += link;
  } else {
    // The link takes the place of what follows the base's last "/". A base without a slash counts
    // as the root, and one that lacks its leading "/" gets it here.
    const size_t slash = basePath.rfind('/');
    merged = slash == std::string_view::npos ? "/" : std::string(basePath.substr(0, slash + 1));
    if (merged.front() != '/') merged.insert(0, 1, '/');
    merged += link;
  }
  // Dots after the path are data and must stay: "/a/../b?x=../y" becomes "/b?x=../y".
  const size_t tail = queryOrFragment(merged);
  std::string path = removeDotSegments(std::string_view(merged).substr(0, tail));
  if (tail != std::string::npos) path += merged.substr(tail);
  return path;
}

namespace {

// Escapes a link keeps as written: bytes with a meaning in a URL ("%", "#", "?",
// "/", "\\" that reads as "/", "+", "&", "=", ";", '"') and control bytes, which
// would change the URL or the line it is stored on once decoded.
bool keepsEscape(unsigned char b) {
  // "%" has to be in this list: with "%25" decoded, "%2541" would turn into "%41" and then read as
  // another escape.
  return b < 0x20 || b == 0x7F || b == '%' || b == '#' || b == '?' || b == '/' || b == '\\' || b == '+' ||
         b == '&' || b == '=' || b == ';' || b == '"';
}

// Length of the UTF-8 sequence starting at bytes[i] and its code point; 0 when
// the bytes there are no well-formed sequence.
size_t utf8Sequence(const std::vector<unsigned char>& bytes, size_t i, char32_t& cp) {
  const unsigned char b = bytes[i];
  size_t n;
  char32_t min;
  // The lead byte gives the length and the first bits. C0 and C1 are left out because they can
  // start only overlong forms, and bytes above F4 because they lead past U+10FFFF.
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > bytes.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((bytes[i + k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (bytes[i + k] & 0x3F);
  }
  // Refuses overlong forms, values out of range and surrogates: E0 80 80 passes the byte checks
  // but yields 0, below the minimum of 0x800. cp may hold a partial value after a failure, so look
  // at the returned length first.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

void appendCodePoint(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += char16_t(cp);
  } else {
    // Splits a value above 0xFFFF into its surrogate pair: U+1F600 leaves 0xF600, whose upper ten
    // bits give D83D and lower ten DE00.
    cp -= 0x10000;
    out += char16_t(0xD800 + (cp >> 10));
    out += char16_t(0xDC00 + (cp & 0x3FF));
  }
}

}  // namespace

// Makes a link readable while it still names the same resource. Escapes that form UTF-8 become
// characters, and those that do not, or that keepsEscape holds back, stay as written: "%C3%A9%2F"
// becomes U+00E9 followed by "%2F". The run is gathered first because one character may span
// several escapes.
std::u16string decodeLinkText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != u'%') {
      out += text[i++];
      continue;
    }
    // A run of escapes: its bytes, and where each was written.
    std::vector<unsigned char> bytes;
    std::vector<size_t> at;
    while (i < text.size() && text[i] == u'%') {
      const bool room = i + 2 < text.size();
      const int hi = room ? hexValue(text[i + 1]) : -1;
      const int lo = room ? hexValue(text[i + 2]) : -1;
      // Leaves i on the "%", which the code after the run then consumes; without that step the
      // outer loop would not advance.
      if (hi < 0 || lo < 0) break;
      bytes.push_back(static_cast<unsigned char>(hi * 16 + lo));
      at.push_back(i);
      i += 3;
    }
    for (size_t k = 0; k < bytes.size();) {
      char32_t cp = 0;
      const size_t n = bytes[k] >= 0x80 ? utf8Sequence(bytes, k, cp) : 0;
      if (n > 0) {
        appendCodePoint(out, cp);
        k += n;
      } else if (bytes[k] < 0x80 && !keepsEscape(bytes[k])) {
        out += char16_t(bytes[k++]);
      } else {
        // Copied from the source and not rebuilt from the byte, so the hex digits keep their case.
        // A lone "%E9" takes this way, being no whole UTF-8 sequence.
        out.append(text.substr(at[k], 3));
        ++k;
      }
    }
    // A "%" that starts no escape is a character of the name: sent as "%25".
    if (i < text.size() && text[i] == u'%') {
      out += u"%25";
      ++i;
    }
  }
  return out;
}

std::u16string encode(std::u16string_view text, bool spaceAsPlus) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
        c == u'-' || c == u'.' || c == u'_') {
      out += c;
    } else if (c == u' ' && spaceAsPlus) {
      out += u'+';
    } else {
      // Works on UTF-16 units, not on UTF-8 bytes: U+00E9 gives "%E9", and a unit above 0xFF gets
      // three or four digits after one "%", so U+0416 gives "%416".
      out += u'%';
      if (c > 0xFF) {
        if (c > 0xFFF) out += char16_t(kHexDigits[c >> 12]);
        out += char16_t(kHexDigits[(c >> 8) & 15]);
      }
      out += char16_t(kHexDigits[(c >> 4) & 15]);
      out += char16_t(kHexDigits[c & 15]);
    }
  }
  return out;
}

// A letter, then letters, digits, "+", "-" or ".", up to a ":". Another character ends the search,
// so "a/b:c" has no scheme, while "site.example:81" counts as having one.
bool startsWithScheme(std::u16string_view reference) {
  auto letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  if (reference.empty() || !letter(reference.front())) return false;
  for (std::size_t i = 1; i < reference.size(); ++i) {
    const char16_t c = reference[i];
    if (c == u':') return true;
    if (!letter(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.') return false;
  }
  return false;
}

namespace {

// A host whose labels hold an ASCII form ("xn--") written as its characters;
// as it is when it has none or one does not read back.
std::u16string hostCharacters(std::u16string_view host) {
  bool ascii = true, encoded = false;
  // One pass answers both questions: whether the host is pure ASCII, and whether some label, at
  // the start or after a ".", begins with "xn--".
  for (std::size_t i = 0; i < host.size(); ++i) {
    ascii = ascii && host[i] < 0x80;
    encoded = encoded ||
              ((i == 0 || host[i - 1] == u'.') && startsWithNoCase(host.substr(i), std::string_view("xn--")));
  }
  if (!ascii || !encoded) return std::u16string(host);
  // Narrowing loses nothing here, as the host was found to be ASCII. The copy also supplies the
  // terminating NUL that libidn2 reads up to.
  const std::string text(host.begin(), host.end());
  char* converted = nullptr;
  if (idn2_to_unicode_8z8z(text.c_str(), &converted, 0) != IDN2_OK) return std::u16string(host);
  std::u16string out = utf8ToUtf16(converted);
  // libidn2 allocated the buffer, so its own function frees it, after the text has been converted
  // into out.
  idn2_free(converted);
  // Written as it is read: in lower case.
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  return out;
}

}  // namespace

std::u16string serverSpelling(std::u16string_view url) {
  std::size_t schemeLength = 0;
  std::u16string_view defaultPort;
  for (const auto& [scheme, port] : {std::pair<std::string_view, std::u16string_view>{"http://", u"80"},
                                     {"https://", u"443"}, {"ftp://", u"21"}}) {
    if (startsWithNoCase(url, scheme)) {
      schemeLength = scheme.size();
      defaultPort = port;
      break;
    }
  }
  if (schemeLength == 0) return std::u16string(url);
  // The search starts behind the scheme, whose own slashes would otherwise end the authority at
  // once.
  const std::size_t authorityEnd = std::min(url.find_first_of(u"/?#", schemeLength), url.size());
  const std::u16string_view authority = url.substr(schemeLength, authorityEnd - schemeLength);
  const std::size_t at = authority.rfind(u'@');
  const std::size_t hostStart = at == std::u16string_view::npos ? 0 : at + 1;
  std::u16string_view host = authority.substr(hostStart), port;
  // A colon with a "]" after it lies inside a bracketed IPv6 address and starts no port: "[::1]"
  // has none, and "[::1]:81" has 81.
  if (const std::size_t colon = host.rfind(u':');
      colon != std::u16string_view::npos && host.find(u']', colon) == std::u16string_view::npos) {
    port = host.substr(colon);  // with its ":"
    host = host.substr(0, colon);
  }
  // The port as a number, without leading zeros; one of other characters stays.
  std::u16string_view number = port.empty() ? port : port.substr(1);
  // True for an empty number too, so a bare ":" after the host is dropped below. The
  // zero-stripping loop keeps the last digit, so ":000" becomes ":0".
  const bool digits = number.find_first_not_of(u"0123456789") == std::u16string_view::npos;
  if (digits) {
    while (number.size() > 1 && number.front() == u'0') number.remove_prefix(1);
    if (number.empty() || number == defaultPort) port = {};
  }
  std::u16string out(url.substr(0, schemeLength));
  out += authority.substr(0, hostStart);
  out += hostCharacters(host);
  if (!port.empty()) {
    out += u':';
    out += digits ? number : port.substr(1);
  }
  const std::u16string_view rest = url.substr(authorityEnd);
  const std::size_t tail = std::min(rest.find_first_of(u"?#"), rest.size());
  out += removeDotSegments(rest.substr(0, tail));
  out += rest.substr(tail);
  return out;
}

}  // namespace url

}  // namespace mv

namespace {

// Not reversible for characters outside windows-1252: those become escapes, and wide(ansi(text))
// then holds "%D0%96" where U+0416 stood. Methods that stay in UTF-16, such as UrlFileName, keep
// the character.
std::string ansi(const std::u16string& text) { return mv::urlTextToAnsi(text); }
std::u16string wide(std::string_view text) { return mv::ansiToUtf16(text); }

}  // namespace

std::u16string TLibraries::StripQueryAndFragment(const std::u16string& Url) {
  return mv::safecall([&] { return mv::url::stripQueryAndFragment(Url); });
}

TUrlProtocolKind TLibraries::UrlProtocol(const std::u16string& Url) {
  return mv::safecall([&] { return mv::url::protocol(ansi(Url)); });
}

std::u16string TLibraries::UrlHost(const std::u16string& Url, bool DropScheme, bool AddWww) {
  return mv::safecall([&] { return wide(mv::url::host(ansi(Url), DropScheme, AddWww)); });
}

std::u16string TLibraries::UrlDirectory(const std::u16string& Url) {
  return mv::safecall([&] { return wide(mv::url::directory(ansi(Url))); });
}

std::u16string TLibraries::UrlFileName(const std::u16string& Url) {
  return mv::safecall([&] { return mv::url::fileName(std::u16string_view(Url)); });
}

std::u16string TLibraries::UrlFileExt(const std::u16string& Url) {
  return mv::safecall([&] { return mv::url::fileExt(std::u16string_view(Url)); });
}

std::u16string TLibraries::UrlQuery(const std::u16string& Url) {
  return mv::safecall([&] { return mv::url::query(std::u16string_view(Url)); });
}

std::u16string TLibraries::UrlServerPath(const std::u16string& Url) {
  return mv::safecall([&] { return mv::url::serverPath(std::u16string_view(Url)); });
}

std::u16string TLibraries::NormalizeUrl(const std::u16string& Url) {
  return mv::safecall([&] { return wide(mv::url::normalize(ansi(Url))); });
}

std::u16string TLibraries::ResolveLink(const std::u16string& Base, const std::u16string& Link,
                                       const std::u16string& Host) {
  return mv::safecall([&]() -> std::u16string {
    std::u16string_view link(Link);
    // An absolute link has no use for the base and comes back as it is, less its scheme.
    if (link.starts_with(u"http://")) return Link.substr(7);
    if (link.starts_with(u"https://")) return Link.substr(8);
    // RFC 3986 5.2: the reference merged with the base's path, dot segments removed.
    const std::string basePath = ansi(Base.substr(std::min(Host.size(), Base.size())));
    return wide(ansi(Host) + mv::url::resolvePath(basePath, ansi(Link)));
  });
}

std::u16string TLibraries::ResolveAndNormalize(const std::u16string& Base, const std::u16string& Link,
                                               const std::u16string& Host) {
  return mv::safecall([&] {
    return ResolveAndNormalize(ansi(Host), ansi(Base.substr(std::min(Host.size(), Base.size()))), Link);
  });
}

// Takes host and base path already as bytes, so a caller with many links on one page can convert
// them once. AnsiBasePath is the base without its host.
std::u16string TLibraries::ResolveAndNormalize(std::string_view AnsiHost, std::string_view AnsiBasePath,
                                               const std::u16string& Link) {
  std::u16string_view link(Link);
  if (link.starts_with(u"http://")) return NormalizeUrl(Link.substr(7));
  if (link.starts_with(u"https://")) return NormalizeUrl(Link.substr(8));
  return mv::safecall([&]() -> std::u16string {
    std::string resolved(AnsiHost);
    resolved += mv::url::resolvePath(AnsiBasePath, mv::urlTextToAnsi(link));
    // An ASCII URL reads back as it is: no round trip through UTF-16.
    if (!mv::isAscii(std::string_view(resolved))) resolved = ansi(wide(resolved));
    return wide(mv::url::normalize(resolved));
  });
}

std::u16string TLibraries::MakeRelativeUrl(const std::u16string& FromUrl,
                                           const std::u16string& ToUrl,
                                           const std::u16string& DefaultName,
                                           bool HashLongNames) {
  return mv::safecall([&]() -> std::u16string {
    std::string from = ansi(FromUrl), to = ansi(ToUrl);
    if (mv::url::host(from, false, true) != mv::url::host(to, false, true)) return {};
    std::u16string a = wide(mv::url::directory(from));
    std::u16string b = wide(mv::url::directory(to));
    // A folder without an extension in its last segment comes back without its slash; joining the
    // name directly would turn "a/b" and "c.html" into "a/bc.html".
    if (!b.empty() && b.back() != u'/') b += u'/';
    std::u16string toName = mv::url::fileName(std::u16string_view(ToUrl));
    std::u16string name = toName;
    // A name over 64 units becomes the 32 digits of its MD5 plus the extension, which keeps
    // distinct long names apart. Without a digest it is cut to 64 units, extension included if it
    // lies beyond.
    if (HashLongNames && name.size() > 64) {
      if (auto digest = mv::md5Text(ansi(name)))
        name = wide(*digest) + u"." + mv::url::fileExt(std::u16string_view(ToUrl));
      else
        name.resize(64);
    }
    std::vector<std::u16string> segA = mv::splitSegments(a), segB = mv::splitSegments(b + name);
    size_t common = 0;
    while (common < segA.size() && common < segB.size() && segA[common] == segB[common]) ++common;
    std::u16string r;
    // One step up for each folder of FromUrl that ToUrl does not share. From "a/b/" to
    // "a/c/y.html" the common part is "a", so "../" is followed by "c/y.html".
    for (size_t i = common; i < segA.size(); ++i) r += u"../";
    for (size_t i = common; i < segB.size(); ++i) {
      if (!r.empty() && r.back() != u'/') r += u'/';
      r += segB[i];
    }
    // The target is a folder here, so DefaultName stands for the file in it. When both URLs lie in
    // the same folder, r is still empty and the result is DefaultName alone.
    if (toName.empty()) {
      if (!r.empty() && r.back() != u'/') r += u'/';
      r += DefaultName;
    }
    return r;
  });
}

// ByHost is set by every caller; the rule is the same either way. Only the host
// after any user information counts.
bool TLibraries::IsValidUrl(const std::u16string& Url, bool /*ByHost*/) {
  return mv::safecall([&] {
    if (Url.empty()) return false;
    std::string s = mv::asciiUpper(mv::url::host(ansi(Url), false, true));
    std::string_view v(s);
    if (!v.starts_with("HTTP://") && !v.starts_with("HTTPS://") && !v.starts_with("FTP://"))
      return false;
    v.remove_prefix(v.find("//") + 2);
    size_t at = v.rfind('@');
    if (at != std::string_view::npos) v.remove_prefix(at + 1);
    size_t dots = static_cast<size_t>(std::count(v.begin(), v.end(), '.'));
    return dots >= 2 && v.rfind('.') + 1 < v.size();
  });
}

std::u16string TLibraries::UrlDecode(const std::u16string& Text) {
  return mv::safecall([&] {
    std::u16string out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
      char16_t c = Text[i];
      if (c == u'%') {
        int hi = i + 2 < Text.size() ? mv::hexValue(Text[i + 1]) : -1;
        int lo = i + 2 < Text.size() ? mv::hexValue(Text[i + 2]) : -1;
        // Strict, unlike UnescapeUrl, which leaves a malformed escape in place: here a bad or
        // cut-off one throws. Each escape yields one unit from 0 to 255, so "%C3%A9" gives two
        // units and not one character.
        if (hi < 0 || lo < 0) throw Exception("Invalid hex digit in URL");
        out += char16_t(hi * 16 + lo);
        i += 2;
      } else {
        out += c == u'+' ? u' ' : c;
      }
    }
    return out;
  });
}

std::u16string TLibraries::UrlEncode(const std::u16string& Text, bool SpaceAsPlus) {
  return mv::safecall([&] { return mv::url::encode(Text, SpaceAsPlus); });
}

namespace {

// The extension a file of a content type is known by, for the types a browser
// reads from a file only under their own extension; empty for HTML and others.
std::u16string extensionOfType(std::u16string_view ContentType) {
  // Parameters are cut off and case is ignored: "Text/CSS ; charset=utf-8" is looked up as
  // "text/css". The loop below removes the space left before the ";".
  std::string type = mv::asciiLower(mv::urlTextToAnsi(ContentType.substr(0, ContentType.find(u';'))));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  static constexpr std::pair<std::string_view, std::u16string_view> kTypes[] = {
      {"text/css", u"css"},         {"image/png", u"png"},        {"image/gif", u"gif"},
      {"image/jpeg", u"jpg"},       {"image/svg+xml", u"svg"},    {"image/webp", u"webp"},
      {"image/x-icon", u"ico"},     {"text/javascript", u"js"},   {"application/javascript", u"js"},
      {"application/pdf", u"pdf"},  {"application/x-shockwave-flash", u"swf"}};
  for (const auto& [name, ext] : kTypes)
    if (type == name) return std::u16string(ext);
  return {};
}

}  // namespace

std::u16string TLibraries::UrlToLocalPath(const std::u16string& Url, bool /*Flag*/,
                                          const std::u16string& ContentType,
                                          const std::u16string& DefaultName) {
  return mv::safecall([&] {
    // A name without an extension ("/styles", "/img/photo") is a folder with a
    // default file in it, named for its content where the type needs its own
    // extension to be read from a file.
    const std::u16string path = mv::url::stripQueryAndFragment(mv::url::serverPath(std::u16string_view(Url)));
    // Applies to a path whose last segment has no dot and no "/" after it: "/styles" sent as
    // "text/css" is stored with "index.css" as its default name. For "/styles/", or for a type
    // missing from the table, DefaultName is used.
    if (!path.empty() && path.back() != u'/' && mv::url::fileName(std::u16string_view(Url)).empty())
      if (const std::u16string ext = extensionOfType(ContentType); !ext.empty())
        return mv::localPathOf(Url, u"index." + ext);
    return mv::localPathOf(Url, DefaultName);
  });
}

namespace {

// A reference that begins with a scheme other than http, https and ftp
// ("news:", "tel:", "irc:", "sms:"): it names nothing the program fetches. A
// name with a "." before its ":" is read as a host and port ("www.site.example:81").
bool otherScheme(std::string_view s) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (s.empty() || !letter(s.front())) return false;
  size_t colon = 1;
  while (colon < s.size() &&
         (letter(s[colon]) || (s[colon] >= '0' && s[colon] <= '9') || s[colon] == '+' || s[colon] == '-'))
    ++colon;
  if (colon >= s.size() || s[colon] != ':') return false;
  const std::string scheme = mv::asciiLower(s.substr(0, colon));
  return scheme != "http" && scheme != "https" && scheme != "ftp";
}

}  // namespace

TNimbLinkKind ClassifyLink(const std::string& Link, const std::string& Base) {
  // The host keeps the scheme that Base was given with, and is upper-cased because
  // ClassifyLinkOnHost compares it with upper-cased text. A caller that passes its own host has to
  // do the same.
  return ClassifyLinkOnHost(Link, mv::ansiUpper(mv::url::host(Base, false, true)));
}

TNimbLinkKind ClassifyLinkOnHost(std::string_view Link, std::string_view host) {
  std::string_view s(Link);
  if (s.empty()) return lkEmpty;
  if (s.front() == '"') s.remove_prefix(1);
  if (!s.empty() && s.back() == '"') s.remove_suffix(1);
  // Checked a second time because a link of nothing but quotes is empty once they are off.
  if (s.empty()) return lkEmpty;
  // Only the head is read: upper case as far as the longest prefix looked at.
  std::string upper = mv::ansiUpper(s.substr(0, std::max<std::size_t>(host.size(), 11)));
  std::string_view u(upper);
  // The order matters: "mailto:" must be recognised before otherScheme, which would report it as
  // lkScript. "#" and the known schemes come before the host comparison, and what matches nothing
  // is relative.
  if (u.starts_with("#")) return lkAnchor;
  if (u.starts_with("MAILTO:")) return lkMail;
  if (u.starts_with("JAVASCRIPT:")) return lkScript;
  if (u.starts_with("FTP://") || u.starts_with("FTP.")) return lkFTP;
  if (u.starts_with("HTTP://") || u.starts_with("HTTPS://")) return lkAbsolute;
  if (otherScheme(s)) return lkScript;
  if (!host.empty() && u.starts_with(host)) return lkAbsolute;
  if (u.starts_with("/")) return lkRooted;
  return lkRelative;
}

int IndexOfUrl(const std::string& Url, const std::vector<std::string>& List) {
  // Fragments are cut on both sides, so "a.html#x" finds "a.html#y". The first match wins, and -1
  // means there is none.
  auto cut = [](std::string_view s) { return s.substr(0, s.find('#')); };
  std::string_view url = cut(Url);
  for (size_t i = 0; i < List.size(); ++i)
    if (mv::sameText(cut(List[i]), url)) return static_cast<int>(i);
  return -1;
}

namespace {

std::vector<std::string_view> siteLabels(std::string_view s) {
  size_t scheme = s.find("//");
  if (scheme != std::string_view::npos) s.remove_prefix(scheme + 2);
  if (s.starts_with("www.")) s.remove_prefix(4);
  size_t lastDot = s.rfind('.');
  if (lastDot != std::string_view::npos && lastDot > 0) s = s.substr(0, lastDot);
  std::vector<std::string_view> labels;
  while (!s.empty()) {
    size_t dot = s.find('.');
    labels.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
    if (s.empty()) labels.emplace_back();
  }
  return labels;
}

}  // namespace

bool IsSameSite(const std::string& A, const std::string& B) {
  if (A == B) return true;
  std::vector<std::string_view> labelsB = siteLabels(B);
  // One label of A found inside one of B is enough. The test has a direction: "site" is found in
  // "mysite", but "mysite" is not found in "site".
  for (std::string_view a : siteLabels(A))
    for (std::string_view b : labelsB)
      if (b.find(a) != std::string_view::npos) return true;
  return false;
}

// "%XX" is read upper-cased, and an "H" in second place ends the number ("%4H" is
// 4). An escape that is not a number, that gives 0, or that is cut off stays as it
// is written, so the result never holds a NUL byte.
namespace {

// A byte value becomes the character of the same value.
template <class C>
std::basic_string<C> unescapeUrlText(std::basic_string_view<C> Text) {
  using U = std::make_unsigned_t<C>;
  std::basic_string<C> out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    const C c = Text[i];
    if (c == C('%')) {
      // Fewer than two characters follow the "%", so the rest is copied as it stands and the loop
      // ends: "a%4" stays "a%4".
      if (i + 2 >= Text.size()) {
        out.append(Text.substr(i));
        break;
      }
      const U c2 = static_cast<U>(Text[i + 2]);
      const int hi = mv::hexValue(static_cast<U>(Text[i + 1])), lo = mv::hexValue(c2);
      // Reads the two digits, or the first one alone when an "H" follows. Zero fails the test
      // below just as -1 does, so "%00" stays as three characters.
      const int value = hi < 0 ? -1 : lo >= 0 ? hi * 16 + lo : (c2 == 'H' || c2 == 'h') ? hi : -1;
      if (value > 0)
        out += static_cast<C>(static_cast<U>(value));
      else
        out.append(Text.substr(i, 3));
      // Passes over the whole escape even when it was kept, so a second "%" inside it starts
      // nothing: "%%41" stays "%%41".
      i += 2;
    } else {
      out += c == C('+') ? C(' ') : c;
    }
  }
  return out;
}

}  // namespace

std::string UnescapeUrl(const std::string& Text) { return unescapeUrlText<char>(Text); }

std::u16string UnescapeUrl(std::u16string_view Text) { return unescapeUrlText<char16_t>(Text); }
