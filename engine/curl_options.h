#pragma once
// libcurl settings shared by every HTTP client of the engine: the SOCKS proxy of
// the application options, the read time-out and the Last-Modified time as a
// date-time.

#include <cstdint>
#include <string>
#include <vector>

#include "options/config_values.h"
#include "options/proxy.h"

typedef void CURL;

namespace mv {

// The proxy URL of a SOCKS setting; empty: no proxy.
std::string socksProxyUrl(const TProxy& Proxy);
// Sets Proxy as the handle's only proxy (no proxy also overrides the
// environment's), with its login when it has a user name. Answers the proxy URL.
std::string setSocksProxy(CURL* Handle, const TProxy& Proxy);
// Host names that every handle set up from now on reaches at fixed addresses:
// entries "name:port:address" as libcurl's resolve option takes them, the name
// in the resolver's (ASCII) form. None (the system's resolver alone) unless a
// test asks for them; Add keeps those given before.
void setFixedAddresses(std::vector<std::string> Entries);
void addFixedAddress(const std::string& Entry);
// Hands the fixed addresses to a handle; nothing when there are none.
void setFixedAddresses(CURL* Handle);
// The read time-out of a fetch: the project's, or where it sets none (0 or less)
// the options' default.
int32_t readTimeout(int32_t Project, int32_t Default);
// A file time as libcurl gives it (seconds since 1970, negative: none) as a local
// date-time; 0 when there is none.
TDateTime fileTimeToDate(std::int64_t FileTime);

}  // namespace mv
