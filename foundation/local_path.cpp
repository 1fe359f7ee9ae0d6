#include "foundation/local_path.h"

#include <vector>

#include "foundation/ansi.h"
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

std::u16string localPathOf(std::u16string_view url16, std::u16string_view defaultName) {
  size_t first = 0;
  while (first < url16.size() && url16[first] <= 32) ++first;
  if (first == url16.size()) return {};

  std::string url = urlTextToAnsi(url16);
  TUrlProtocolKind kind = url::protocol(url);
  if (kind == upkMail) return ansiToUtf16(escapeDotComponents("$$email$$\\" + url));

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
      segments.push_back(shortened(EscapeFileName(dir.substr(start, slash - start))));
      start = slash + 1;
    }
    std::string joined = joinSegments(segments);
    if (joined.empty() || joined[0] != '\\') p += '\\';
    p += joined;
  }

  std::string name = urlTextToAnsi(url::encode(url::fileName(url16), true));
  if (name.empty()) name = urlTextToAnsi(defaultName);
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
    p += EscapeFileName(query);

  size_t colon = p.find(':');
  if (colon != std::string::npos) p[colon] = '_';
  std::string collapsed;
  collapsed.reserve(p.size());
  for (char c : p)
    if (c != '\\' || collapsed.empty() || collapsed.back() != '\\') collapsed += c;
  return ansiToUtf16(escapeDotComponents(collapsed));
}

}  // namespace mv
