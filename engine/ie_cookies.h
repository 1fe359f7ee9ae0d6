#pragma once
// Cookies of the Windows browser's cookie files (one text file per site), read into
// a project's cookie store.

#include <string>

// Where imported cookies go: the project's cookie store.
class CookieSink {
public:
  virtual ~CookieSink() = default;
  // Cookie is "name=value"; Path starts with "/".
  virtual void AddCookie(const std::string& Cookie, const std::string& Host, const std::string& Path) = 0;
};

namespace mv {
// The largest cookie file read; a larger one is an error.
inline constexpr long long kMaxCookieFileSize = 1 << 20;
}  // namespace mv

// Reads one cookie file (records of lines: name, value, host and path, further
// lines, and "*") and adds to Sink the cookies whose host line starts with Host
// (ASCII case ignored). True when the file was read, false when it could not be
// read or parsed; never raises.
bool ImportIECookies(const std::string& FileName, CookieSink& Sink, const std::string& Host);
