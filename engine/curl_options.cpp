/*
 * Turns proxy and address settings into options on libcurl easy handles, and converts file times.
 * Fixed addresses sit in one process-wide store behind a mutex: one overload builds a list and
 * makes it current, the other gives the current list to a handle, so handles set up earlier keep
 * theirs. The remaining functions share no state.
 */
#include "engine/curl_options.h"

#include <curl/curl.h>

#include <ctime>
#include <memory>
#include <mutex>

namespace mv {

namespace {

struct SlistFree {
  void operator()(curl_slist* List) const { curl_slist_free_all(List); }
};

struct FixedAddresses {
  std::mutex mutex;
  curl_slist* current = nullptr;
  // Every list handed out stays: a handle may still hold one.
  std::vector<std::unique_ptr<curl_slist, SlistFree>> lists;
};

FixedAddresses& fixedAddresses() {
  static FixedAddresses addresses;
  return addresses;
}

}  // namespace

void addFixedAddress(const std::string& Entry) {
  std::vector<std::string> entries;
  {
    FixedAddresses& a = fixedAddresses();
    std::lock_guard<std::mutex> g(a.mutex);
    for (const curl_slist* item = a.current; item != nullptr; item = item->next) entries.emplace_back(item->data);
  }
  entries.push_back(Entry);
  // The block above has released the mutex, which is not recursive and is locked again in here.
  setFixedAddresses(std::move(entries));
}

void setFixedAddresses(std::vector<std::string> Entries) {
  std::unique_ptr<curl_slist, SlistFree> list;
  for (const std::string& entry : Entries) {
    curl_slist* longer = curl_slist_append(list.get(), entry.c_str());
    // A failed append leaves the earlier current list in force; the partial one is freed.
    if (longer == nullptr) return;
    (void)list.release();
    // Append returns the same head once the list has one, so reset without the release before it
    // would free the list still in use.
    list.reset(longer);
  }
  FixedAddresses& a = fixedAddresses();
  std::lock_guard<std::mutex> g(a.mutex);
  a.current = list.get();
  if (list) a.lists.push_back(std::move(list));
}

void setFixedAddresses(CURL* Handle) {
  FixedAddresses& a = fixedAddresses();
  std::lock_guard<std::mutex> g(a.mutex);
  if (a.current != nullptr) curl_easy_setopt(Handle, CURLOPT_RESOLVE, a.current);
}

std::string socksProxyUrl(const TProxy& Proxy) {
  const char* scheme = nullptr;
  switch (Proxy.Version) {
    case svSocks4: scheme = "socks4://"; break;
    case svSocks4A: scheme = "socks4a://"; break;
    // With socks5h, as with socks4a, the proxy resolves host names; with socks4 libcurl does.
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
  // libcurl copies string options, so the local string may go afterwards.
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
  // tm counts years from 1900 and months from 0: 124 and 2 mean March 2024.
  return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace mv
