#pragma once
// The stored page format: how an HTML page or a style sheet is kept in a project,
// with its links in a header and a numbered placeholder in the content wherever a
// link stood.
//
//   <MIRRAVANE DOCUMENT LINKS>             line end
//   <absolute URL of link 0>               line end   ("<mailto:" address ">" for e-mail)
//   ...
//   <MIRRAVANE DOCUMENT CONTENT>           line end
//   content, with link n written as 0xA4 0xA4, n in decimal, 0xA4 0xA4
//
// The content parser ends header lines with a carriage return alone; the redirect
// page uses carriage return and line feed. HTML content is windows-1258 text, style
// sheets keep their bytes. Text without a content marker line (the "Page Ignored"
// page) is plain content without links.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

inline constexpr std::string_view kStoredLinksMarker = "<MIRRAVANE DOCUMENT LINKS>";
inline constexpr std::string_view kStoredContentMarker = "<MIRRAVANE DOCUMENT CONTENT>";
// The byte around a placeholder's number, twice on each side.
inline constexpr char kPlaceholderSign = '\xA4';
// Content types the stored pages are kept with.
inline constexpr std::string_view kStoredHtmlContentType = "text/html;charset=windows_1258";
inline constexpr std::string_view kStoredCssContentType = "text/css";
// The largest page the content parser takes or writes.
inline constexpr std::uint64_t kMaxStoredPageSize = std::uint64_t(1) << 30;

// "¤¤" Number "¤¤" as bytes.
std::string placeholderText(std::size_t Number);
// Length of the placeholder at Text[At] ("¤¤", decimal digits without a leading
// zero, "¤¤"), or 0 when none starts there; its number goes to Number.
std::size_t placeholderLength(std::string_view Text, std::size_t At, std::uint64_t* Number = nullptr);

// A link's URL as a header line holds it (without the angle brackets): the 8-bit
// URL form (urlTextToAnsi), bytes below 0x20 as "%XX", so a decoded line break
// never splits a line.
std::string storedLinkText(std::u16string_view URL);

// Appends the header line of a link to Lines: "<", "mailto:" for an e-mail
// address, the URL as storedLinkText gives it, ">" and LineEnd.
void appendStoredLinkLine(std::string& Lines, std::u16string_view URL, bool Mail, std::string_view LineEnd = "\r");
// What comes before a stored page's content: the links marker's line, the
// header lines LinkLines (each ended by LineEnd) and the content marker's line.
std::string storedPageHead(std::string_view LinkLines, std::string_view LineEnd = "\r");
// The same, appended to Head.
void appendStoredPageHead(std::string& Head, std::string_view LinkLines, std::string_view LineEnd = "\r");

// The stored page of Content with one header line per entry of Links (texts as
// storedLinkText gives them; "mailto:" and the address for e-mail), lines ended by
// LineEnd.
std::string writeStoredPage(const std::vector<std::string>& Links, std::string_view Content,
                            std::string_view LineEnd = "\r");

// A stored page read back.
struct StoredPage {
  bool HasHeader = false;          // the text held a content marker line
  std::vector<std::string> Links;  // link n's URL (the line without its angle brackets)
  std::string Content;             // the bytes after the content marker's line end

  // Content with the placeholder of link n replaced by URLs[n]; a placeholder whose
  // number has no entry stays as written. One pass from the start: a URL put in is
  // never searched again.
  std::string Render(const std::vector<std::string>& URLs) const;
};

// Reads a stored page. Lines end at a carriage return, a line feed or both. The
// header ends at the first line equal to the content marker (ignoring case); every
// line before it is a link line, the first one aside when it holds
// "<MIRRAVANE DOCUMENT". The content starts after the marker's line end, taken as
// CR LF only when the first line ends so too (a header written with CR alone keeps
// a line feed that starts its content).
StoredPage readStoredPage(std::string_view Text);
// Only the content of a stored page (the whole text when it has no header).
std::string_view storedPageContent(std::string_view Text);

// Text for a browser or an export: the stored charset label "windows_1258" after
// "charset=" (any case, the value possibly quoted) becomes "windows-1258", in a
// content type or in a page's META.
std::string browserCharsetLabels(std::string_view Text);
// The same on Text itself (the label keeps its length).
void browserCharsetLabelsInPlace(std::string& Text);

}  // namespace mv
