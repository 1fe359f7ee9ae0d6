/*
 * Writes and reads pages stored with a header: a marker line, one line per link in angle brackets,
 * a second marker line, then the content. In the content, numbered placeholders stand for links,
 * counted from 0 in the order of the header. Both readers find the border through findHeader, and
 * Render puts URLs back in place of the numbers. The charset functions at the end work on any text
 * and need no header. Texts are handled as bytes, and no state is kept between calls.
 */
#include "engine/stored_page.h"

#include <algorithm>
#include <cstring>

#include "foundation/ansi.h"
#include "foundation/url_toolbox.h"

namespace mv {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::string_view kMarkerPrefix = "<MIRRAVANE DOCUMENT";

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// Only s is folded to upper case, so upperWord must already be in capitals.
bool containsIgnoringCase(std::string_view s, std::string_view upperWord) {
  if (s.size() < upperWord.size()) return false;
  for (std::size_t i = 0; i + upperWord.size() <= s.size(); ++i) {
    std::size_t k = 0;
    while (k < upperWord.size() && upperAscii(s[i + k]) == upperWord[k]) ++k;
    if (k == upperWord.size()) return true;
  }
  return false;
}

// One line of a text: its bytes and the length of the line end after it (0 at the
// end of the text).
struct Line {
  std::string_view text;
  std::size_t end = 0;  // offset of the line end
  std::size_t breakLength = 0;
};

// Takes "\r\n" as one line end and a lone "\r" or "\n" as one too. For "ab\r\ncd" from 0 the line
// is "ab", end is 2 and breakLength 2, so the next line starts at 4. A from equal to the size
// gives an empty last line.
Line lineAt(std::string_view text, std::size_t from) {
  Line line;
  std::size_t i = from;
  while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
  line.text = text.substr(from, i - from);
  line.end = i;
  if (i < text.size()) line.breakLength = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
  return line;
}

// Where the content of a stored page starts and the header lines before it; npos
// when the text has no content marker line.
struct Header {
  std::size_t contentStart = std::string_view::npos;
  std::vector<std::string_view> lines;
};

// Reads line by line until the content marker, so a text without one is scanned to its end. The
// lines are views into text and last only as long as it does.
Header findHeader(std::string_view text) {
  Header header;
  bool firstEndsWithCrLf = false;
  std::size_t pos = 0;
  for (bool first = true;; first = false) {
    const Line line = lineAt(text, pos);
    if (first) firstEndsWithCrLf = line.breakLength == 2;
    if (sameTextAscii(line.text, kStoredContentMarker)) {
      std::size_t breakLength = line.breakLength;
      // "\r\n" after the marker of a header written with "\r" alone: the "\n" is
      // the content's.
      if (breakLength == 2 && !firstEndsWithCrLf) breakLength = 1;
      // With the marker at the very end of the text this equals the text's size: an empty content,
      // which is different from npos.
      header.contentStart = line.end + breakLength;
      return header;
    }
    header.lines.push_back(line.text);
    if (line.breakLength == 0) break;
    pos = line.end + line.breakLength;
  }
  // Without a marker the lines were ordinary text, not links.
  header.lines.clear();
  return header;
}

}  // namespace

// The number is written without padding: 7 gives five bytes, 12 gives six. placeholderLength
// accepts just this form.
std::string placeholderText(std::size_t Number) {
  std::string text(2, kPlaceholderSign);
  text += std::to_string(Number);
  text.append(2, kPlaceholderSign);
  return text;
}

// Control bytes are escaped because a line break inside a URL would end its header line early: a
// "\n" becomes "%0A".
std::string storedLinkText(std::u16string_view URL) {
  const std::string ansi = urlTextToAnsi(URL);
  std::string out;
  out.reserve(ansi.size());
  for (char c : ansi) {
    // Where char is signed, a byte from 0x80 up is negative and would pass the test below as a
    // control byte.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20) {
      out += '%';
      out += kHexDigits[b >> 4];
      out += kHexDigits[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// Appends to Lines, so a header can be built up link by link in one string. The quick path gives
// the same bytes as storedLinkText without the temporary strings.
void appendStoredLinkLine(std::string& Lines, std::u16string_view URL, bool Mail, std::string_view LineEnd) {
  Lines += '<';
  if (Mail) Lines += "mailto:";
  // A URL of printable ASCII (most are) is its own stored text.
  if (std::all_of(URL.begin(), URL.end(), [](char16_t c) { return c >= 0x20 && c < 0x80; })) {
    const std::size_t at = Lines.size();
    Lines.resize(at + URL.size());
    std::transform(URL.begin(), URL.end(), Lines.begin() + std::ptrdiff_t(at),
                   [](char16_t c) { return static_cast<char>(c); });
  } else {
    Lines += storedLinkText(URL);
  }
  Lines += '>';
  Lines += LineEnd;
}

std::string storedPageHead(std::string_view LinkLines, std::string_view LineEnd) {
  std::string head;
  appendStoredPageHead(head, LinkLines, LineEnd);
  return head;
}

// LinkLines must be empty or end with a line end, since nothing is put between it and the content
// marker. LineEnd should be the one used in LinkLines, because findHeader judges the header's
// style by its first line.
void appendStoredPageHead(std::string& Head, std::string_view LinkLines, std::string_view LineEnd) {
  Head.reserve(Head.size() + kStoredLinksMarker.size() + kStoredContentMarker.size() + 2 * LineEnd.size() +
               LinkLines.size());
  Head += kStoredLinksMarker;
  Head += LineEnd;
  Head += LinkLines;
  Head += kStoredContentMarker;
  Head += LineEnd;
}

// The links are written as they are, without escaping, so a link must not contain a line break.
std::string writeStoredPage(const std::vector<std::string>& Links, std::string_view Content,
                            std::string_view LineEnd) {
  std::size_t size = 0;
  for (const std::string& link : Links) size += link.size() + 2 + LineEnd.size();
  std::string lines;
  lines.reserve(size);
  for (const std::string& link : Links) {
    lines += '<';
    lines += link;
    lines += '>';
    lines += LineEnd;
  }
  std::string page = storedPageHead(lines, LineEnd);
  page += Content;
  return page;
}

// A text without the content marker is returned whole as Content, with HasHeader and Links left as
// built.
StoredPage readStoredPage(std::string_view Text) {
  StoredPage page;
  const Header header = findHeader(Text);
  if (header.contentStart == std::string_view::npos) {
    page.Content.assign(Text);
    return page;
  }
  page.HasHeader = true;
  for (std::size_t i = 0; i < header.lines.size(); ++i) {
    const std::string_view line = header.lines[i];
    // The first line is skipped only if it holds the marker's beginning; otherwise it counts as a
    // link line.
    if (i == 0 && containsIgnoringCase(line, kMarkerPrefix)) continue;
    page.Links.emplace_back(line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string_view());
  }
  page.Content.assign(Text.substr(header.contentStart));
  return page;
}

// Returns a view into Text, without copying, so Text must outlive the result.
std::string_view storedPageContent(std::string_view Text) {
  const Header header = findHeader(Text);
  return header.contentStart == std::string_view::npos ? Text : Text.substr(header.contentStart);
}

// Returns the length of the placeholder that starts at At, or 0 if there is none. Five bytes are
// the least: two signs, one digit, two signs. Number is written only on success.
std::size_t placeholderLength(std::string_view Text, std::size_t At, std::uint64_t* Number) {
  if (At + 5 > Text.size() || Text[At] != kPlaceholderSign || Text[At + 1] != kPlaceholderSign) return 0;
  std::size_t k = At + 2;
  std::uint64_t number = 0;
  // Eighteen digits always fit into 64 bits. A nineteenth is left unread, stands where a sign is
  // required and so makes the check below fail.
  while (k < Text.size() && Text[k] >= '0' && Text[k] <= '9' && k - At - 2 < 18)
    number = number * 10 + std::uint64_t(Text[k++] - '0');
  const std::size_t digits = k - At - 2;
  // Refuses leading zeros, so "0" is a number but "07" is not, just as placeholderText writes
  // them.
  if (digits == 0 || (digits > 1 && Text[At + 2] == '0')) return 0;
  if (k + 2 > Text.size() || Text[k] != kPlaceholderSign || Text[k + 1] != kPlaceholderSign) return 0;
  if (Number != nullptr) *Number = number;
  return k + 2 - At;
}

// Copies the content and replaces placeholder n by URLs[n]. With two URLs, number 1 becomes the
// second one, while number 2 stays in the text as it is.
std::string StoredPage::Render(const std::vector<std::string>& URLs) const {
  const std::string_view text = Content;
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = text.find("\xA4\xA4", i);
    if (at == std::string_view::npos) break;
    std::uint64_t number = 0;
    const std::size_t length = placeholderLength(text, at, &number);
    if (length == 0) {
      // Moves on by a single byte, because the second sign may begin a real placeholder: with
      // three signs before the digit, the match starts at the second.
      out.append(text, i, at + 1 - i);
      i = at + 1;
      continue;
    }
    out.append(text, i, at - i);
    if (number < URLs.size())
      out += URLs[std::size_t(number)];
    else
      out.append(text, at, length);
    i = at + length;
  }
  if (i < text.size()) out.append(text, i, std::string_view::npos);
  return out;
}

// The label and its replacement are both 12 bytes long, so the text keeps its size and nothing has
// to move. Thus charset="Windows_1258" becomes charset="windows-1258".
void browserCharsetLabelsInPlace(std::string& Text) {
  static constexpr std::string_view kCharset = "CHARSET";  // then '='
  static constexpr std::string_view kLabel = "WINDOWS_1258";
  // Each '=' is found with memchr: most of a page holds none.
  char* const begin = Text.data();
  const size_t size = Text.size();
  // Starting at 7, the length of the word, means there is always room for it before the "=", so
  // name never points ahead of the text.
  for (size_t from = kCharset.size(); from < size;) {
    const void* hit = std::memchr(begin + from, '=', size - from);
    if (!hit) break;
    const size_t eq = size_t(static_cast<const char*>(hit) - begin);
    from = eq + 1;
    size_t k = 0;
    const char* name = begin + eq - kCharset.size();
    while (k < kCharset.size() && upperAscii(name[k]) == kCharset[k]) ++k;
    if (k < kCharset.size()) continue;
    size_t at = eq + 1;
    // One opening quote may precede the label; a space on either side of the "=" prevents the
    // match.
    if (at < size && (begin[at] == '"' || begin[at] == '\'')) ++at;
    size_t m = 0;
    while (m < kLabel.size() && at + m < size && upperAscii(begin[at + m]) == kLabel[m]) ++m;
    if (m == kLabel.size()) std::memcpy(begin + at, "windows-1258", kLabel.size());
  }
}

std::string browserCharsetLabels(std::string_view Text) {
  std::string out(Text);
  browserCharsetLabelsInPlace(out);
  return out;
}

}  // namespace mv
