#pragma once
// The texts the local server makes itself and the rules by which it reads a
// request's URL.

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

// The stored page a browser means by URL when it sent the URL's non-ASCII
// characters and blanks as UTF-8 escapes (as browsers do) while stored URLs hold
// them as 8-bit text: the escapes of blanks and of UTF-8 characters windows-1252
// has decoded to 8-bit text; any other escape (one the stored URL keeps as
// written) stays. Empty when URL has no such escape.
std::string unescapedRequestURL(std::string_view URL);

// A stored URL linked to this server: its 8-bit characters as UTF-8 escapes, so
// the browser asks for the same URL whatever the page's character set.
std::string localLinkURL(std::string_view URL);

// "http://127.0.0.1/" for port 80, else "http://127.0.0.1:" port "/".
std::string baseURLForPort(int Port);

// A URL put into a served page: blanks, double quotes and angle brackets as %XX
// (as a browser sends them anyway), so the URL cannot end the attribute or the
// tag it stands in.
std::string markupSafeURL(std::string_view URL);

// The "Page not available offline" page for URL (8-bit text). URL appears
// escaped, and is linked only when it is an http, https or ftp URL.
std::string offlinePage(std::string_view URL);

}  // namespace mv
