/*
 * Turns clipboard text into a list of download URLs. SplitTextLines yields lines in the form
 * AcceptedClipboardUrls takes; that function rejects the whole list if one line is not a URL, then
 * normalizes each line and filters it by extension.
 */
#include "options/clipboard_monitor.h"

#include "foundation/ansi.h"
#include "foundation/url_toolbox.h"
#include "options/integration.h"

namespace mv {

bool IsUrlText(std::u16string_view Text) {
  for (std::u16string_view scheme : {u"HTTP://", u"HTTPS://", u"FTP://"}) {
    // Keeps Text[i] within range for texts shorter than the scheme.
    if (Text.size() < scheme.size()) continue;
    bool same = true;
    for (size_t i = 0; i < scheme.size() && same; ++i) {
      char16_t c = Text[i];
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
      same = c == scheme[i];
    }
    if (same) return true;
  }
  return false;
}

bool AllLinesAreUrls(const std::vector<std::u16string>& Lines) {
  for (const auto& line : Lines)
    if (!IsUrlText(line)) return false;
  return true;
}

std::vector<std::u16string> SplitTextLines(std::u16string_view Text) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  while (start < Text.size()) {
    size_t end = Text.find_first_of(u"\r\n", start);
    if (end == std::u16string_view::npos) {
      lines.emplace_back(Text.substr(start));
      break;
    }
    lines.emplace_back(Text.substr(start, end - start));
    // CR LF counts as one break: in "a\r\nb" end is 1 and start becomes 3. "a\n\nb" yields an
    // empty middle line, which fails IsUrlText.
    start = end + (Text[end] == u'\r' && end + 1 < Text.size() && Text[end + 1] == u'\n' ? 2 : 1);
  }
  return lines;
}

std::u16string AcceptedClipboardUrls(const std::vector<std::u16string>& Lines, TNimbClipBoardFilter Usage,
                                     const std::string& Filter) {
  std::u16string out;
  if (!AllLinesAreUrls(Lines)) return out;
  for (const auto& line : Lines) {
    const std::u16string url = Libraries.NormalizeUrl(line);
    const std::u16string ext = Libraries.UrlFileExt(url);
    // A URL without an extension passes whatever Usage says.
    bool accept = ext.empty();
    if (!accept) {
      // A plain substring test: "mp" is listed by "mp3".
      const bool listed = Filter.find(utf16ToAnsi(ext)) != std::string::npos;
      // Any Usage other than these two rejects every URL that has an extension.
      accept = Usage == ecbfDoNotAccept ? !listed : Usage == ecbfAcceptOnly && listed;
    }
    if (accept) out += url + u"\r\n";
  }
  return out;
}

}  // namespace mv
