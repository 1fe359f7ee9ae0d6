#include "server/server_pages.h"

#include "document/quick_doc_reader.h"
#include "engine/program_pages.h"
#include "foundation/ansi.h"

namespace mv {

namespace {

constexpr std::string_view kCrLf = "\r\n";

bool linkable(std::string_view URL) {
  const std::string upper = asciiUpper(URL.substr(0, 8));
  const std::string_view u(upper);
  return u.starts_with("HTTP://") || u.starts_with("HTTPS://") || u.starts_with("FTP://");
}

}  // namespace

std::string requestedURL(std::string_view Target) {
  if (Target.starts_with('/')) Target.remove_prefix(1);
  std::string url;
  url.reserve(Target.size());
  for (std::size_t i = 0; i < Target.size(); ++i) {
    char c = Target[i];
    if (i + 1 < Target.size() && static_cast<unsigned char>(c) <= 0x20) c = ' ';
    if (c == ' ' && !url.empty() && url.back() == ' ') continue;
    url += c;
  }
  if (url.starts_with(' ')) url.erase(0, 1);
  if (url.ends_with(' ')) url.pop_back();
  return url;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

std::string unescapedRequestURL(std::string_view URL) {
  std::string out;
  out.reserve(URL.size());
  bool decoded = false;
  for (std::size_t i = 0; i < URL.size(); ++i) {
    if (URL[i] == '%' && i + 2 < URL.size()) {
      const int hi = hexValue(URL[i + 1]), lo = hexValue(URL[i + 2]);
      const int byte = hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
      if (byte >= 0x80 || byte == 0x20) {
        out += static_cast<char>(byte);
        i += 2;
        decoded = true;
        continue;
      }
    }
    out += URL[i];
  }
  if (!decoded || !validUtf8(out)) return {};
  return utf8ToAnsi(out);
}

std::string localLinkURL(std::string_view URL) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(URL.size());
  std::size_t start = 0;
  for (std::size_t i = 0; i <= URL.size(); ++i) {
    if (i < URL.size() && static_cast<unsigned char>(URL[i]) < 0x80) continue;
    out.append(URL.substr(start, i - start));
    if (i == URL.size()) break;
    for (unsigned char b : ansiToUtf8(URL.substr(i, 1))) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
    start = i + 1;
  }
  return out;
}

std::string baseURLForPort(int Port) {
  if (Port == 80) return "http://127.0.0.1/";
  return "http://127.0.0.1:" + std::to_string(Port) + "/";
}

std::string markupSafeURL(std::string_view URL) {
  std::string out;
  out.reserve(URL.size());
  for (char c : URL) {
    switch (c) {
      case ' ': out += "%20"; break;
      case '"': out += "%22"; break;
      case '<': out += "%3C"; break;
      case '>': out += "%3E"; break;
      default: out += c;
    }
  }
  return out;
}

std::string offlinePage(std::string_view URL) {
  std::string page;
  page.reserve(2600 + URL.size() * 2);
  auto line = [&page](std::string_view text) {
    page += text;
    page += kCrLf;
  };
  line("<MIRRAVANE DOCUMENT CONTENT>");
  line("<html>");
  line("<head>");
  line("<meta NAME=\"GENERATOR\" Content=\"Mirravane\">");
  line("<title>Page not available offline</title>");
  appendProgramPageStyle(page);
  appendProgramPageBoxStart(page, "Document not found");
  line("             This page is not available offline. It might have not been downloaded or it was removed "
       "by a user.");
  line("             Possible reasons for not being downloaded: URL was excluded due to Project settings, "
       "document was ");
  line("      not available online during Project download or the download was stopped before being "
       "completed.");
  std::string link = "      &nbsp;<br><br><A";
  if (linkable(URL)) {
    link += " href=\"";
    link += EscapeHtmlText(std::string(URL));
    link += '"';
  }
  link += ">Click here</A> to&nbsp; to go online";
  line(link);
  appendProgramPageBoxEnd(page);
  return page;
}

}  // namespace mv
