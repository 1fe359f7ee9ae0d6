#include "engine/curl_options.h"

#include <curl/curl.h>

#include <ctime>

namespace mv {

std::string socksProxyUrl(const TProxy& Proxy) {
  const char* scheme = nullptr;
  switch (Proxy.Version) {
    case svSocks4: scheme = "socks4://"; break;
    case svSocks4A: scheme = "socks4a://"; break;
    case svSocks5: scheme = "socks5h://"; break;
    default: return {};
  }
  if (Proxy.Address.empty()) return {};
  std::string host = Proxy.Address;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  return scheme + host + (Proxy.Port > 0 ? ":" + std::to_string(Proxy.Port) : std::string());
}

std::string setSocksProxy(CURL* Handle, const TProxy& Proxy) {
  std::string proxy = socksProxyUrl(Proxy);
  curl_easy_setopt(Handle, CURLOPT_PROXY, proxy.c_str());
  if (!proxy.empty() && !Proxy.User.empty()) {
    curl_easy_setopt(Handle, CURLOPT_PROXYUSERNAME, Proxy.User.c_str());
    curl_easy_setopt(Handle, CURLOPT_PROXYPASSWORD, Proxy.Password.c_str());
  }
  return proxy;
}

int32_t readTimeout(int32_t Project, int32_t Default) { return Project > 0 ? Project : Default; }

TDateTime fileTimeToDate(std::int64_t FileTime) {
  if (FileTime < 0) return 0;
  const std::time_t t = std::time_t(FileTime);
  struct tm tm {};
  if (!::localtime_r(&t, &tm)) return 0;
  return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace mv
