#include "foundation/local_path.h"

#include <vector>

#include "foundation/ansi.h"
#include "foundation/hex_digit.h"
#include "foundation/url_toolbox.h"

namespace {

constexpr size_t kMaxNameLength = 64;
constexpr size_t kMaxQueryLength = 32;

// A segment holding a double quote or a character 1..32 is quoted, inner quotes
// doubled; a directory of one empty segment is written as two double quotes.
std::string joinSegments(const std::vector<std::string>& segments) {
  if (segments.size() == 1 && segments[0].empty()) return "\"\"";
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '\\';
    const std::string& s = segments[i];
    bool quote = false;
    for (char c : s) {
      unsigned char u = static_cast<unsigned char>(c);
      if (c == '"' || (u >= 1 && u <= 32)) quote = true;
    }
    if (!quote) {
      out += s;
      continue;
    }
    out += '"';
    for (char c : s) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

// A long segment or name becomes its MD5 text; should the digest fail, its first
// 64 characters.
std::string shortened(const std::string& s) {
  if (s.size() <= kMaxNameLength) return s;
  if (auto digest = mv::md5Text(s)) return *digest;
  return s.substr(0, kMaxNameLength);
}

// Components that read "." or ".." would climb when the path is put on disk.
std::string escapeDotComponents(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  size_t start = 0;
  while (true) {
    size_t end = path.find_first_of("\\/", start);
    std::string_view part = std::string_view(path).substr(start, end - start);
    if (part == ".")
      out += "%2E";
    else if (part == "..")
      out += "%2E%2E";
    else
      out += part;
    if (end == std::string::npos) break;
    out += path[end];
    start = end + 1;
  }
  return out;
}

// A character a file name cannot hold on the systems an export may land on.
bool unfitForName(char32_t c) {
  return c < 0x20 || c == 0x7F || (c < 0x80 && std::string_view("\"*/:<>?\\|").find(char(c)) != std::string_view::npos);
}

void appendEscape(std::u16string& Out, unsigned char Byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  Out += u'%';
  Out += char16_t(kHex[Byte >> 4]);
  Out += char16_t(kHex[Byte & 15]);
}

void appendCodePoint(std::u16string& Out, char32_t c) {
  if (c < 0x10000) {
    Out += char16_t(c);
  } else {
    Out += char16_t(0xD800 + ((c - 0x10000) >> 10));
    Out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
  }
}

// The code point of the UTF-8 sequence at Bytes[i] and its length; 0 when
// there is none (a byte of 8-bit text then).
size_t utf8At(const std::string& Bytes, size_t i, char32_t& Code) {
  const auto b = static_cast<unsigned char>(Bytes[i]);
  const size_t n = b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF5 ? 4 : 0;
  if (n == 0 || i + n > Bytes.size()) return 0;
  char32_t c = b & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) {
    const auto t = static_cast<unsigned char>(Bytes[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    c = (c << 6) | (t & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  Code = c;
  return n;
}

// 8-bit URL text as a readable part of a file name: its escapes decoded (UTF-8
// where they spell it, else windows-1252 bytes), its 8-bit characters as
// themselves; only what a name cannot hold stays (or becomes) an escape.
std::u16string readablePart(std::string_view Text) {
  std::u16string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size();) {
    std::string run;  // the bytes of a run of escapes
    while (i + 2 < Text.size() && Text[i] == '%' && mv::hexDigitValue(Text[i + 1]) >= 0 &&
           mv::hexDigitValue(Text[i + 2]) >= 0) {
      run += char(mv::hexDigitValue(Text[i + 1]) * 16 + mv::hexDigitValue(Text[i + 2]));
      i += 3;
    }
    if (run.empty()) run = Text[i++];  // a plain character: read as a run of one
    for (size_t k = 0; k < run.size();) {
      char32_t c = 0;
      size_t n = utf8At(run, k, c);
      if (n == 0) {
        c = mv::ansiCharToUtf16(static_cast<unsigned char>(run[k]));
        n = 1;
      }
      if (unfitForName(c))
        appendEscape(out, static_cast<unsigned char>(run[k]));
      else
        appendCodePoint(out, c);
      k += n;
    }
  }
  return out;
}

// A type's extensions, the first the one given to a name without any of them.
std::vector<std::u16string_view> typeExtensions(std::u16string_view ContentType) {
  std::string type = mv::asciiLower(mv::urlTextToAnsi(ContentType.substr(0, ContentType.find(u';'))));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  while (!type.empty() && type.front() == ' ') type.erase(0, 1);
  // Each type under the names servers send it by.
  static const std::pair<std::string_view, std::vector<std::u16string_view>> kTypes[] = {
      {"text/html", {u"html", u"htm"}},
      {"text/css", {u"css"}},
      // scripts
      {"text/javascript", {u"js", u"mjs"}},
      {"application/javascript", {u"js", u"mjs"}},
      {"application/x-javascript", {u"js", u"mjs"}},
      {"text/x-javascript", {u"js", u"mjs"}},
      {"application/ecmascript", {u"js", u"mjs"}},
      {"application/x-ecmascript", {u"js", u"mjs"}},
      {"text/ecmascript", {u"js", u"mjs"}},
      {"text/jscript", {u"js", u"mjs"}},
      {"application/wasm", {u"wasm"}},
      // pictures
      {"image/png", {u"png"}},
      {"image/apng", {u"apng", u"png"}},
      {"image/gif", {u"gif"}},
      {"image/jpeg", {u"jpg", u"jpeg", u"jpe", u"jfif"}},
      {"image/jpg", {u"jpg", u"jpeg", u"jpe", u"jfif"}},
      {"image/pjpeg", {u"jpg", u"jpeg", u"jpe", u"jfif"}},
      {"image/svg+xml", {u"svg", u"svgz"}},
      {"image/webp", {u"webp"}},
      {"image/avif", {u"avif"}},
      {"image/bmp", {u"bmp"}},
      {"image/x-ms-bmp", {u"bmp"}},
      {"image/tiff", {u"tif", u"tiff"}},
      {"image/x-icon", {u"ico"}},
      {"image/vnd.microsoft.icon", {u"ico"}},
      // fonts
      {"font/woff", {u"woff"}},
      {"font/woff2", {u"woff2"}},
      {"font/ttf", {u"ttf"}},
      {"font/otf", {u"otf"}},
      {"font/sfnt", {u"ttf", u"otf"}},
      {"font/collection", {u"ttc"}},
      {"application/font-woff", {u"woff"}},
      {"application/x-font-woff", {u"woff"}},
      {"application/font-woff2", {u"woff2"}},
      {"application/x-font-ttf", {u"ttf"}},
      {"application/x-font-truetype", {u"ttf"}},
      {"application/font-sfnt", {u"ttf", u"otf"}},
      {"application/x-font-otf", {u"otf"}},
      {"application/x-font-opentype", {u"otf"}},
      {"application/vnd.ms-fontobject", {u"eot"}},
      // audio
      {"audio/mpeg", {u"mp3"}},
      {"audio/mp3", {u"mp3"}},
      {"audio/mp4", {u"m4a", u"mp4"}},
      {"audio/x-m4a", {u"m4a"}},
      {"audio/aac", {u"aac"}},
      {"audio/ogg", {u"ogg", u"oga", u"opus"}},
      {"audio/opus", {u"opus"}},
      {"audio/flac", {u"flac"}},
      {"audio/wav", {u"wav"}},
      {"audio/wave", {u"wav"}},
      {"audio/x-wav", {u"wav"}},
      {"audio/webm", {u"weba", u"webm"}},
      // video and subtitles
      {"video/mp4", {u"mp4", u"m4v"}},
      {"video/webm", {u"webm"}},
      {"video/ogg", {u"ogv", u"ogg"}},
      {"video/quicktime", {u"mov"}},
      {"video/x-msvideo", {u"avi"}},
      {"video/mpeg", {u"mpg", u"mpeg"}},
      {"video/mp2t", {u"ts"}},
      {"text/vtt", {u"vtt"}},
      // data
      {"application/json", {u"json"}},
      {"application/ld+json", {u"jsonld", u"json"}},
      {"application/manifest+json", {u"webmanifest", u"json"}},
      {"application/xml", {u"xml"}},
      {"text/xml", {u"xml"}},
      {"application/rss+xml", {u"rss", u"xml"}},
      {"application/atom+xml", {u"atom", u"xml"}},
      {"application/pdf", {u"pdf"}},
      {"application/x-shockwave-flash", {u"swf"}}};
  for (const auto& [name, extensions] : kTypes)
    if (type == name) return extensions;
  // Any HTML type ("text/html" is the common one) reads as HTML.
  if (type.find("html") != std::string::npos) return {u"html", u"htm"};
  return {};
}

bool endsWithExtension(std::u16string_view Path, std::u16string_view Extension) {
  if (Path.size() <= Extension.size() || Path[Path.size() - Extension.size() - 1] != u'.') return false;
  for (size_t i = 0; i < Extension.size(); ++i) {
    char16_t c = Path[Path.size() - Extension.size() + i];
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    if (c != Extension[i]) return false;
  }
  return true;
}

}  // namespace

std::string EscapeFileName(const std::string& Text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(Text.size());
  for (char c : Text) {
    switch (c) {
      case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': case ' ':
        out += '%';
        out += kHex[static_cast<unsigned char>(c) >> 4];
        out += kHex[static_cast<unsigned char>(c) & 15];
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string UrlToLocalPath(const std::string& Url, bool /*Flag*/, const std::string& /*ContentType*/,
                           const std::string& DefaultName) {
  return mv::utf16ToAnsi(mv::localPathOf(mv::ansiToUtf16(Url), mv::ansiToUtf16(DefaultName)));
}

namespace mv {

namespace {

// The local path rule; Readable: each directory segment, file name and query
// short enough to be kept written as readablePart makes it (the hashed forms
// stay those of the rule).
std::u16string pathOf(std::u16string_view url16, std::u16string_view defaultName, bool Readable) {
  size_t first = 0;
  while (first < url16.size() && url16[first] <= 32) ++first;
  if (first == url16.size()) return {};

  std::string url = urlTextToAnsi(url16);
  TUrlProtocolKind kind = url::protocol(url);
  if (kind == upkMail) return ansiToUtf16(escapeDotComponents("$$email$$\\" + url));

  // Readable parts are kept aside (UTF-16), each behind a marker byte that the
  // 8-bit path never holds at that place, and put in at the end.
  std::vector<std::u16string> kept;
  auto keep = [&](std::u16string Part) {
    kept.push_back(std::move(Part));
    return std::string(1, '\0');
  };

  std::string p = kind == upkHttps ? "https" : kind == upkFtp ? "ftp" : "http";
  std::string host = url::host(url, false, true);
  if (!host.empty()) {
    size_t scheme = host.find("://");
    if (scheme != std::string::npos) host.erase(0, scheme + 3);
    // The login belongs to the project's logins, not to the path.
    size_t at = host.rfind('@');
    if (at != std::string::npos) host.erase(0, at + 1);
    p += '-';
    p += host;
  }

  std::string dir = url::directory(url);
  if (!dir.empty()) {
    std::vector<std::string> segments;
    for (size_t start = 0; start < dir.size();) {
      size_t slash = dir.find('/', start);
      if (slash == std::string::npos) slash = dir.size();
      const std::string segment = dir.substr(start, slash - start);
      const std::string stored = shortened(EscapeFileName(segment));
      segments.push_back(Readable && !segment.empty() && stored.size() == EscapeFileName(segment).size()
                             ? keep(readablePart(segment))
                             : stored);
      start = slash + 1;
    }
    std::string joined = joinSegments(segments);
    if (joined.empty() || joined[0] != '\\') p += '\\';
    p += joined;
  }

  const std::u16string plainName = url::fileName(url16);
  std::string name = urlTextToAnsi(url::encode(plainName, true));
  if (name.empty()) {
    name = urlTextToAnsi(defaultName);
  } else if (name.size() <= kMaxNameLength && Readable) {
    name = keep(readablePart(urlTextToAnsi(plainName)));
  }
  if (name.size() > kMaxNameLength) {
    if (auto digest = md5Text(name))
      name = *digest + "." + urlTextToAnsi(url::fileExt(url16));
    else
      name.resize(kMaxNameLength);
  }
  if (p.empty() || p.back() != '\\') p += '\\';
  p += name;

  std::string query = url::query(url);
  std::optional<std::string> queryDigest;
  if (query.size() > kMaxQueryLength) queryDigest = md5Text(query);
  if (queryDigest)
    p += "@h=" + *queryDigest;
  else if (!query.empty())
    p += Readable ? keep(readablePart(query)) : EscapeFileName(query);

  size_t colon = p.find(':');
  if (colon != std::string::npos) p[colon] = '_';
  std::string collapsed;
  collapsed.reserve(p.size());
  for (char c : p)
    if (c != '\\' || collapsed.empty() || collapsed.back() != '\\') collapsed += c;
  const std::u16string path = ansiToUtf16(escapeDotComponents(collapsed));
  if (kept.empty()) return path;
  std::u16string out;
  size_t next = 0;
  for (char16_t c : path) {
    if (c == 0 && next < kept.size()) {
      const std::u16string& part = kept[next++];
      // A part that would read "." or ".." keeps the rule's escape of its dots.
      if (part == u"." || part == u"..")
        for (size_t i = 0; i < part.size(); ++i) out += u"%2E";
      else
        out += part;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::u16string localPathOf(std::u16string_view url16, std::u16string_view defaultName) {
  return pathOf(url16, defaultName, false);
}

std::u16string exportPathOf(std::u16string_view Url, std::u16string_view DefaultName,
                            std::u16string_view ContentType) {
  const std::vector<std::u16string_view> extensions = typeExtensions(ContentType);
  // A URL without a file name names its default file for its type.
  const std::u16string named = extensions.empty() ? std::u16string(DefaultName) : u"index." + std::u16string(extensions.front());
  std::u16string path = pathOf(Url, named, true);
  if (path.empty() || extensions.empty()) return path;
  for (std::u16string_view e : extensions)
    if (endsWithExtension(path, e)) return path;
  // A hashed name without an extension already ends in its ".".
  if (path.back() != u'.' || path.size() < 2 || path[path.size() - 2] == u'\\') path += u'.';
  path += extensions.front();
  return path;
}

std::u16string typeExtension(std::u16string_view ContentType) {
  const std::vector<std::u16string_view> extensions = typeExtensions(ContentType);
  return extensions.empty() ? std::u16string() : std::u16string(extensions.front());
}

}  // namespace mv
