/*
 * Keeps cookies inside a libcurl share handle rather than in a container of its own. Adding and
 * listing each make a short-lived easy handle that joins the share, does one operation on the jar
 * and is cleaned up, while the cookies stay with the share. libcurl calls back into lock and
 * unlock around its use of shared data, so threads may work at once.
 */
#include "engine/cookie_store.h"

#include <curl/curl.h>

#include <memory>

#include "foundation/exception.h"

namespace mv {

void initializeCurl() {
  static std::once_flag once;
  // If the call throws, the flag stays unset and the next caller tries again.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw Exception("Cannot initialise libcurl");
  });
}

namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

// A private handle that joined the share, for reading and writing the jar.
std::unique_ptr<CURL, EasyDeleter> jarHandle(CURLSH* share) {
  std::unique_ptr<CURL, EasyDeleter> h(curl_easy_init());
  if (!h) throw Exception("Cannot make a curl handle");
  curl_easy_setopt(h.get(), CURLOPT_SHARE, share);
  return h;
}

// Tabs separate the fields of a cookie line and line breaks end it, so either would shift or cut
// the fields.
bool plain(const std::string& s) { return s.find_first_of("\t\r\n") == std::string::npos; }

}  // namespace

CookieStore::CookieStore() {
  initializeCurl();
  share_ = curl_share_init();
  if (!share_) throw Exception("Cannot make a curl share handle");
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CookieStore::lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CookieStore::unlock);
  // The static callbacks get the object back through this pointer, so it must stay at one address.
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

CookieStore::~CookieStore() { curl_share_cleanup(share_); }

void CookieStore::lock(void*, int Data, int, void* User) {
  auto* self = static_cast<CookieStore*>(User);
  // The access kind is ignored, so readers exclude each other too; the modulo keeps the index
  // inside the array.
  self->locks_[unsigned(Data) % 8].lock();
}

void CookieStore::unlock(void*, int Data, void* User) {
  auto* self = static_cast<CookieStore*>(User);
  self->locks_[unsigned(Data) % 8].unlock();
}

void CookieStore::AddCookie(const std::string& Cookie, const std::string& Host, const std::string& Path) {
  // Splits at the first "=": "a=b=c" becomes name a, value b=c.
  const std::size_t eq = Cookie.find('=');
  if (eq == std::string::npos || eq == 0 || Host.empty() || !plain(Cookie) || !plain(Host) || !plain(Path))
    return;
  const std::string path = Path.empty() || Path[0] != '/' ? "/" : Path;
  // Netscape line: domain, subdomains, path, secure, expiry (0: session), name, value.
  const std::string line = Host + "\tFALSE\t" + path + "\tFALSE\t0\t" + Cookie.substr(0, eq) + "\t" +
                           Cookie.substr(eq + 1);
  auto h = jarHandle(share_);
  curl_easy_setopt(h.get(), CURLOPT_COOKIELIST, line.c_str());
}

std::vector<std::string> CookieStore::List() const {
  auto h = jarHandle(share_);
  curl_slist* list = nullptr;
  std::vector<std::string> out;
  if (curl_easy_getinfo(h.get(), CURLINFO_COOKIELIST, &list) == CURLE_OK) {
    for (curl_slist* p = list; p; p = p->next) out.emplace_back(p->data);
    // libcurl hands the list over to the caller; the strings were copied out above.
    curl_slist_free_all(list);
  }
  return out;
}

}  // namespace mv
