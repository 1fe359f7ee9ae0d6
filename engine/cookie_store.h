#pragma once
// The cookies of one project: one libcurl cookie jar shared by every fetcher of the
// project, so a cookie one fetch receives goes with every later fetch, with its
// domain, path and Secure flag as the server set them.

#include <mutex>
#include <string>
#include <vector>

#include "engine/ie_cookies.h"

typedef void CURLSH;

namespace mv {

class CookieStore : public CookieSink {
public:
  CookieStore();
  ~CookieStore() override;
  CookieStore(const CookieStore&) = delete;
  CookieStore& operator=(const CookieStore&) = delete;

  // The share handle a fetcher's curl handle joins. Outlives every handle that
  // joined it (the fetchers end before their project).
  CURLSH* Share() const { return share_; }

  // Adds a session cookie ("name=value") for exactly Host under Path; one with a
  // tab or line break, or without "=", is dropped. Any thread.
  void AddCookie(const std::string& Cookie, const std::string& Host, const std::string& Path) override;
  // The cookies held, as libcurl lists them (one Netscape cookie-file line each).
  std::vector<std::string> List() const;

private:
  static void lock(void* Handle, int Data, int Access, void* User);
  static void unlock(void* Handle, int Data, void* User);

  CURLSH* share_ = nullptr;
  std::mutex locks_[8];  // one per curl_lock_data
};

// curl_global_init, once per process.
void initializeCurl();

}  // namespace mv
