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

// The byte of the "%XX" escape at URL[i], or -1.
int escapedByte(std::string_view URL, std::size_t i) {
  if (URL[i] != '%' || i + 2 >= URL.size()) return -1;
  const int hi = hexValue(URL[i + 1]), lo = hexValue(URL[i + 2]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// The 8-bit character of the UTF-8 sequence escaped at URL[i] ("%C3%A9"), and
// the length of its escapes; 0 when there is none or windows-1252 lacks it.
std::size_t escapedCharacter(std::string_view URL, std::size_t i, char& Ansi) {
  const int lead = escapedByte(URL, i);
  const std::size_t n = lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
  if (n == 0) return 0;
  std::string bytes(1, static_cast<char>(lead));
  for (std::size_t k = 1; k < n; ++k) {
    const int b = i + 3 * k < URL.size() ? escapedByte(URL, i + 3 * k) : -1;
    if (b < 0x80 || b > 0xBF) return 0;
    bytes += static_cast<char>(b);
  }
  const std::u16string text = utf8ToUtf16(bytes);
  if (text.size() != 1 || utf16ToUtf8(text) != bytes) return 0;
  const int ansi = utf16CharToAnsi(text[0]);
  if (ansi < 0) return 0;
  Ansi = static_cast<char>(ansi);
  return 3 * n;
}

}  // namespace

std::string unescapedRequestURL(std::string_view URL) {
  std::string out;
  out.reserve(URL.size());
  bool decoded = false;
  for (std::size_t i = 0; i < URL.size();) {
    char ansi = 0;
    if (escapedByte(URL, i) == 0x20) {
      out += ' ';
      i += 3;
      decoded = true;
    } else if (const std::size_t length = escapedCharacter(URL, i, ansi); length > 0) {
      out += ansi;
      i += length;
      decoded = true;
    } else {
      out += URL[i++];
    }
  }
  return decoded ? out : std::string();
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
