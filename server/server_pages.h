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
