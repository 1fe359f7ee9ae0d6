#pragma once
// The texts the local server makes itself and the rules by which it reads a
// request's URL.

#include <cstddef>
#include <string>
#include <string_view>

namespace mv {

inline constexpr std::string_view kAccessDeniedPage =
    "<html><head><title>Access denied</title></head><body><div align=center>Access denied. Only local "
    "access permited !</div></body></html>";

// The page URL a request target asks for: without its leading "/", every blank or
// control byte before the last byte made a blank, runs of blanks made one, and a
// leading and a trailing blank removed.
std::string requestedURL(std::string_view Target);

// The stored URL a request URL names when it came through localLinkURL's
// escapes: every %XX decoded, the result read as UTF-8 and taken back to 8-bit
// text. Empty when URL has no escape, a bad one, or the bytes are not UTF-8.
std::string unescapedRequestURL(std::string_view URL);

// A stored URL that keeps escapes as written, asked with the browser's UTF-8
// escapes of its blanks and of the characters windows-1252 has: only those
// decoded to 8-bit text, any other escape kept. Empty when URL has none.
std::string partlyUnescapedRequestURL(std::string_view URL);

// A stored URL linked to this server, as a browser sends it back unchanged
// whatever the page's character set: as it is when every byte is a plain URL
// character (its own escapes kept); else with every other byte escaped, "%"
// included, 8-bit characters as the %XX of their UTF-8. A "#" stays: it begins
// the fragment. The stored URL is the URL itself or unescapedRequestURL of it.
std::string localLinkURL(std::string_view URL);

// What a Range header asks of a body of Size bytes: the whole body (no header,
// not bytes, bad syntax, or several ranges), one part of it, or nothing it holds.
struct ByteRange {
  enum Kind { Whole, Part, Unsatisfiable };
  Kind kind = Whole;
  std::size_t first = 0;
  std::size_t length = 0;
};
ByteRange byteRangeOf(std::string_view Header, std::size_t Size);

// "http://127.0.0.1/" for port 80, else "http://127.0.0.1:" port "/".
std::string baseURLForPort(int Port);

// A URL put into a served page: blanks, double quotes and angle brackets as %XX
// (as a browser sends them anyway), so the URL cannot end the attribute or the
// tag it stands in.
std::string markupSafeURL(std::string_view URL);

// The "Page not available offline" page for URL (8-bit text), from its
// "<html>" line. URL appears escaped, and is linked only when it is an http,
// https or ftp URL.
std::string offlinePage(std::string_view URL);

// The page that answers (500) for a stored page whose bytes could not be read
// or are not those it was stored with: it names URL (8-bit text, escaped).
std::string damagedPage(std::string_view URL);

}  // namespace mv
