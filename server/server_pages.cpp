/*
 * Maps between the URLs a browser sends and the stored 8-bit URLs, reads Range headers, and builds
 * the HTML the server answers with itself. localLinkURL and unescapedRequestURL form a pair: what
 * the first escapes in a link, the second takes back when the link is requested.
 * partlyUnescapedRequestURL covers stored URLs that contain escapes of their own. Both decoders
 * return an empty string to say that they offer no other reading of the URL. The functions share
 * no state.
 */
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
    // The unsigned cast keeps bytes from 0x80 up, negative where char is signed, from counting as
    // control bytes. Blanks are made before runs are collapsed, so "a", tab, blank, "b" gives "a
    // b".
    if (i + 1 < Target.size() && static_cast<unsigned char>(c) <= 0x20) c = ' ';
    if (c == ' ' && !url.empty() && url.back() == ' ') continue;
    url += c;
  }
  // Runs are already collapsed, so at most one blank can stand at each end and removing one is
  // enough.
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
    // The top bits of the lead byte give the sequence length: 0xC3 >> 5 is 6, so two bytes. A
    // stray continuation byte such as 0xA9 matches no pattern and gives 0, which rejects the text,
    // as does a sequence cut off by the end.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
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
    // escapedByte reads its first character unchecked, so the position is tested here. Its -1 for
    // a bad escape then fails the continuation range below.
    const int b = i + 3 * k < URL.size() ? escapedByte(URL, i + 3 * k) : -1;
    if (b < 0x80 || b > 0xBF) return 0;
    bytes += static_cast<char>(b);
  }
  const std::u16string text = utf8ToUtf16(bytes);
  // One UTF-16 unit is required, which rules out four-byte sequences, as they need a surrogate
  // pair. Encoding back must give the same bytes, so only the regular spelling of a character is
  // accepted.
  if (text.size() != 1 || utf16ToUtf8(text) != bytes) return 0;
  const int ansi = utf16CharToAnsi(text[0]);
  if (ansi < 0) return 0;
  Ansi = static_cast<char>(ansi);
  // Each byte took three characters: "%E2%82%AC", the euro sign, gives one 8-bit character and
  // returns 9.
  return 3 * n;
}

}  // namespace

std::string unescapedRequestURL(std::string_view URL) {
  std::string out;
  out.reserve(URL.size());
  bool decoded = false;
  for (std::size_t i = 0; i < URL.size(); ++i) {
    if (URL[i] != '%') {
      out += URL[i];
      continue;
    }
    // A missing or bad first digit makes both values -1, so the single test of lo below catches
    // every malformed escape. "%00" is refused there as well, keeping NUL out of the URL.
    const int hi = i + 2 < URL.size() ? hexValue(URL[i + 1]) : -1, lo = hi < 0 ? -1 : hexValue(URL[i + 2]);
    if (lo < 0 || (hi == 0 && lo == 0)) return {};
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
    decoded = true;
  }
  // The check runs on the whole result, so bytes that arrived unescaped must be UTF-8 too.
  // "caf%C3%A9" passes and ends as four 8-bit characters.
  if (!decoded || !validUtf8(out)) return {};
  return utf8ToAnsi(out);
}

std::string partlyUnescapedRequestURL(std::string_view URL) {
  std::string out;
  out.reserve(URL.size());
  bool decoded = false;
  for (std::size_t i = 0; i < URL.size();) {
    char ansi = 0;
    // A blank is the one ASCII escape decoded: "a%2Fb%20c" becomes "a%2Fb c".
    if (escapedByte(URL, i) == 0x20) {
      out += ' ';
      i += 3;
      decoded = true;
    } else if (const std::size_t length = escapedCharacter(URL, i, ansi); length > 0) {
      out += ansi;
      i += length;
      decoded = true;
    } else {
      // For an escape that is kept, only the "%" is copied here; its two digits follow as ordinary
      // characters in the next rounds.
      out += URL[i++];
    }
  }
  return decoded ? out : std::string();
}

namespace {

// Bytes a browser sends back as written in every part of a URL and that cannot
// end an attribute: letters, digits and the URL delimiters.
bool plainUrlByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&()*+,;=:/?@[]#%").find(char(c)) != std::string_view::npos;
}

}  // namespace

std::string localLinkURL(std::string_view URL) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  bool plain = true;
  for (char c : URL) plain = plain && plainUrlByte(static_cast<unsigned char>(c));
  // A URL of plain bytes keeps its escapes: "a%20b" is returned as it is. Once one byte needs
  // escaping, "%" must be escaped too, or decoding could not tell old escapes from new: "a%20b c"
  // becomes "a%2520b%20c", which decodes once to the stored URL.
  if (plain) return std::string(URL);
  std::string out;
  out.reserve(URL.size() * 3);
  auto escape = [&out](unsigned char b) {
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  };
  for (char c : URL) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) {
      for (unsigned char u : ansiToUtf8(std::string_view(&c, 1))) escape(u);
    } else if (b == '%' || !plainUrlByte(b)) {
      escape(b);
    } else {
      out += c;
    }
  }
  return out;
}

ByteRange byteRangeOf(std::string_view Header, std::size_t Size) {
  auto trim = [](std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
  };
  // A decimal number; false for an empty or bad one.
  auto number = [](std::string_view t, std::size_t& value) {
    // Eighteen digits stay below 2^63, so a 64-bit value cannot overflow, nor can the b + 1
    // further down.
    if (t.empty() || t.size() > 18) return false;
    value = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + std::size_t(c - '0');
    }
    return true;
  };
  Header = trim(Header);
  if (Header.size() < 6 || asciiLower(Header.substr(0, 6)) != "bytes=") return {};
  Header.remove_prefix(6);
  // Stays Unsatisfiable unless some range overlaps the body; a syntax error returns the default
  // Whole instead, even after a good range.
  ByteRange found{ByteRange::Unsatisfiable};
  int satisfiable = 0;
  while (true) {
    const std::size_t comma = Header.find(',');
    const std::string_view spec = trim(Header.substr(0, comma));
    const std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return {};
    const std::string_view from = trim(spec.substr(0, dash)), to = trim(spec.substr(dash + 1));
    std::size_t a = 0, b = 0;
    if (from.empty()) {
      // The last b bytes.
      if (!number(to, b)) return {};
      if (b > 0 && Size > 0) {
        // A suffix longer than the body is cut to it: "-500" of 200 bytes gives first 0, length
        // 200.
        const std::size_t n = b < Size ? b : Size;
        found = ByteRange{ByteRange::Part, Size - n, n};
        ++satisfiable;
      }
    } else {
      if (!number(from, a)) return {};
      if (to.empty()) {
        b = Size;  // to the end
      } else {
        if (!number(to, b) || b < a) return {};
        // Turns the inclusive last byte into an exclusive end, capped at Size: "0-99" of 1000
        // bytes gives length 100, "900-2000" gives 100 from 900.
        b = b + 1 < Size ? b + 1 : Size;
      }
      if (a < Size) {
        found = ByteRange{ByteRange::Part, a, b - a};
        ++satisfiable;
      }
    }
    if (comma == std::string_view::npos) break;
    Header.remove_prefix(comma + 1);
  }
  // Ranges beyond the body do not count: of 1000 bytes, "0-99,5000-" is still one part, while
  // "0-99,200-299" gets the whole body.
  if (satisfiable > 1) return {};
  return found;
}

std::string baseURLForPort(int Port) {
  // 80 is the default port of http, so it is left out of the URL.
  if (Port == 80) return "http://127.0.0.1/";
  return "http://127.0.0.1:" + std::to_string(Port) + "/";
}

// "%" passes unchanged, so escapes already in the URL are not escaped twice.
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

std::string damagedPage(std::string_view URL) {
  const std::string url = EscapeHtmlText(std::string(URL));
  return "<html><head><title>Page damaged</title></head><body><div align=center>The stored copy of " + url +
         " is damaged. It was put back in the Queue to be downloaded again.</div></body></html>";
}

std::string offlinePage(std::string_view URL) {
  std::string page;
  page.reserve(2600 + URL.size() * 2);
  auto line = [&page](std::string_view text) {
    page += text;
    page += kCrLf;
  };
  // It begins with the page itself: the stored-page marker would be shown as text.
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
  // For any other scheme the A element is written without href, so the words show but lead
  // nowhere.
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
