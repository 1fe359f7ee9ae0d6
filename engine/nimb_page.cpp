#include "engine/nimb_page.h"

#include <curl/curl.h>
#include <idn2.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/cookie_store.h"
#include "engine/file_filters.h"
#include "engine/curl_options.h"
#include "engine/program_pages.h"
#include "engine/stored_page.h"
#include "foundation/ansi.h"
#include "foundation/html_escape.h"
#include "foundation/named_thread.h"
#include "foundation/system_helpers.h"
#include "foundation/url_toolbox.h"
#include "foundation/work_queue.h"

namespace mv {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

}  // namespace

namespace {

// Where the host of a URL's text lies: after "scheme://" and any user
// information, up to the port, path, query or fragment. Empty when the text has
// no "://".
std::pair<std::size_t, std::size_t> hostSpan(std::string_view Url) {
  const std::size_t scheme = Url.find("://");
  if (scheme == std::string_view::npos) return {0, 0};
  const std::size_t from = scheme + 3;
  const std::size_t end = std::min(Url.find_first_of("/?#", from), Url.size());
  const std::size_t at = Url.substr(0, end).rfind('@');
  const std::size_t start = at == std::string_view::npos || at < from ? from : at + 1;
  std::size_t stop = end;
  if (Url.substr(start, end - start).find('[') == std::string_view::npos) {
    const std::size_t colon = Url.substr(0, end).rfind(':');
    if (colon != std::string_view::npos && colon >= start) stop = colon;
  }
  return {start, stop};
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A host as the resolver takes it: an international name (UTF-8, or the 8-bit
// URL form's escapes of its bytes) in its ASCII form ("xn--", IDNA 2008 with the
// TR46 mapping, as browsers and libcurl convert it), whatever the process's
// locale; as it is when ASCII or when it cannot be converted.
std::string lookupHost(std::string_view Host) {
  std::string utf8;
  bool ascii = true;
  for (std::size_t i = 0; i < Host.size(); ++i) {
    const int hi = Host[i] == '%' && i + 2 < Host.size() ? hexDigit(Host[i + 1]) : -1;
    const int lo = hi >= 8 ? hexDigit(Host[i + 2]) : -1;
    if (lo >= 0) {
      utf8 += char(hi * 16 + lo);
      i += 2;
    } else {
      utf8 += Host[i];
    }
    ascii = ascii && static_cast<unsigned char>(utf8.back()) < 0x80;
  }
  if (ascii) return std::string(Host);
  for (const int flags : {int(IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL), int(IDN2_TRANSITIONAL)}) {
    char* converted = nullptr;
    if (idn2_lookup_u8(reinterpret_cast<const uint8_t*>(utf8.c_str()), reinterpret_cast<uint8_t**>(&converted),
                       flags) == IDN2_OK) {
      std::string out(converted);
      idn2_free(converted);
      return out;
    }
  }
  return utf8;
}

}  // namespace

std::string curlUrlText(std::u16string_view URL) {
  std::string bytes;
  bytes.reserve(URL.size());
  for (std::size_t i = 0; i < URL.size(); ++i) {
    const char16_t c = URL[i];
    if (c < 0x80) {
      bytes += char(c);
      continue;
    }
    char32_t cp = c;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < URL.size() && URL[i + 1] >= 0xDC00 && URL[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(URL[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      cp = 0xFFFD;
    }
    appendUtf8(bytes, cp);
  }
  std::string out;
  out.reserve(bytes.size());
  const auto [hostStart, hostEnd] = hostSpan(bytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char ch = bytes[i];
    const auto b = static_cast<unsigned char>(ch);
    if (i == hostStart && hostEnd > hostStart) {
      out += lookupHost(std::string_view(bytes).substr(hostStart, hostEnd - hostStart));
      i = hostEnd - 1;
      continue;
    }
    // A URL keeps characters its 8-bit form lacks as "%XX" escapes: they go as they are.
    const bool escape = b == '%' && i + 2 < bytes.size() && std::isxdigit(static_cast<unsigned char>(bytes[i + 1])) &&
                        std::isxdigit(static_cast<unsigned char>(bytes[i + 2]));
    if (b <= 0x20 || b >= 0x7F || (b == '%' && !escape)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string refererText(std::u16string_view Base) {
  std::string text = curlUrlText(Base);
  text.resize(std::min(text.find('#'), text.size()));
  const std::size_t scheme = text.find("://");
  if (scheme == std::string::npos) return text.size() > kRefererLimit ? std::string() : text;
  const std::size_t from = scheme + 3;
  const std::size_t end = std::min(text.find_first_of("/?", from), text.size());
  const std::size_t at = std::string_view(text).substr(0, end).rfind('@');
  if (at != std::string::npos && at >= from) text.erase(from, at + 1 - from);
  if (text.size() <= kRefererLimit) return text;
  return text.substr(0, std::min(text.find_first_of("/?", from), text.size())) + "/";
}

std::string ignoredPageText(std::uint64_t Size, bool Ftp, std::u16string_view URL) {
  std::string page = "<HTML><TITLE>Page Ignored</TITLE><BODY><P align=center>";
  page += "Mirravane";
  page += " ignored this page because ";
  page += utf16ToAnsi(FormatByteSize(double(Size)));
  page += Ftp ? " is not in the size bounds allowed size specified for this kind of file." : "is not in allowd range.";
  page += "<br> If you want to browse this file click <a href=";
  page += '"';
  page += mv::escapeHtmlText(storedLinkText(URL));
  page += '"';
  page += ">here</a> to get the online copy</P></BODY></HTML>";
  return page;
}

std::string redirectPageText(std::u16string_view Target) {
  const std::string url = storedLinkText(Target);
  std::string content =
      "<html>\r\n<head>\r\n<meta NAME=\"GENERATOR\" Content=\"Mirravane\">\r\n"
      // The target's quote closes inside the attribute: a well-formed tag.
      "<META HTTP-EQUIV =\"refresh\" content=\"0; URL='\xA4\xA4" "0\xA4\xA4'\">\r\n"
      "<title>Redirecting</title>\r\n";
  appendProgramPageStyle(content);
  appendProgramPageBoxStart(content, "Redirecting");
  content += "             Request has been redirected to\r\n";
  content += "      <STRONG>" + mv::escapeHtmlText(url) + "</STRONG>      while\r\n";
  content +=
      "      trying to access this page.&nbsp;<A href=\"\xA4\xA4" "0\xA4\xA4\">Click here</A> to&nbsp;go to the\r\n"
      "      new location.&nbsp;\r\n";
  appendProgramPageBoxEnd(content);
  return writeStoredPage({url}, content, "\r\n");
}

std::optional<std::string> redirectPageTarget(std::string_view Stored) {
  const StoredPage page = readStoredPage(Stored);
  if (!page.HasHeader || page.Links.size() != 1) return std::nullopt;
  const std::string& body = page.Content;
  const std::string refresh = "<META HTTP-EQUIV =\"refresh\" content=\"0; URL='" + placeholderText(0);
  if (body.find(refresh) == std::string::npos || body.find("<title>Redirecting</title>") == std::string::npos)
    return std::nullopt;
  return page.Links.front();
}

}  // namespace mv

namespace {

constexpr std::string_view kAccept =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-excel, "
    "application/msword, application/x-shockwave-flash, application/vnd.ms-powerpoint, */*";
constexpr std::uint64_t kDiscardCap = 64 * 1024;  // body of an error response read aside

bool isFtpURL(const std::u16string& URL) {
  return URL.size() >= 6 && mv::sameTextAscii(mv::utf16ToAnsi(URL.substr(0, 6)), "ftp://");
}

// Printable text of server bytes: control characters dropped, trimmed.
std::u16string serverText(std::string_view bytes) {
  std::string clean;
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x20) clean += c;
  while (!clean.empty() && clean.back() == ' ') clean.pop_back();
  return mv::ansiToUtf16(clean);
}

std::string trimmed(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

// The charset parameter of a content type, without quotes; empty when none.
std::u16string charsetOf(const std::string& ContentType) {
  std::string lower = ContentType;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::string value = ContentType.substr(at + 8);
  value = value.substr(0, value.find(';'));
  value = trimmed(value);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return mv::ansiToUtf16(value);
}

int niceOf(TThreadPriority Priority) {
  switch (Priority) {
    case tpIdle: return 19;
    case tpLowest: return 15;
    case tpLower: return 10;
    default: return 0;
  }
}

// Runs a transfer callback's body; a failure inside it is kept as the transfer's
// failure and gives Aborted (no exception crosses libcurl).
template <class T, class Body, class Result>
Result guarded(T& Transfer, Result Aborted, Body body) {
  try {
    return body();
  } catch (const std::exception& e) {
    Transfer.failure = mv::ansiToUtf16(e.what());
  } catch (...) {
    Transfer.failure = u"Unknown error";
  }
  return Aborted;
}

}  // namespace

// How often a body of no announced length is held to the size limit.
constexpr std::uint64_t kGrowingSizeCheck = std::uint64_t(1) << 20;

struct TNimbPage::Transfer {
  TNimbPage* page = nullptr;
  PNimbLink link;
  bool ftp = false;
  std::string statusLine;  // of the last response
  std::string location, wwwAuthenticate, contentType;
  long code = 0;
  bool headersDone = false;  // a final response's headers have arrived
  bool discard = false;      // its body is read aside
  std::uint64_t discarded = 0;
  bool workBegun = false, sizeChecked = false;
  std::uint64_t nextSizeCheck = kGrowingSizeCheck;  // a body of no known length
  double total = 0;
  std::uint64_t done = 0;
  std::u16string failure;  // a failure of our own inside a callback
  CURLcode result = CURLE_OK;
  curl_slist* headers = nullptr;

  ~Transfer() { curl_slist_free_all(headers); }
};

namespace {
// In a page's store thread: the nice value it has set itself.
thread_local std::optional<int> t_storeNice;
}  // namespace

// Runs the page's stores beside its fetch thread, in the order given, at the
// page's priority; the events a store raises wake the main thread once.
class TNimbPage::StoreThread {
public:
  explicit StoreThread(const std::atomic<TThreadPriority>& Priority)
      : priority_(Priority), queue_(kStoreThreadName, [] { t_storeNice = 0; }) {
    queue_.Start();
  }
  StoreThread(const StoreThread&) = delete;
  StoreThread& operator=(const StoreThread&) = delete;

  void Start(std::function<void()> Work) {
    queue_.Post([this, Work = std::move(Work)] {
      // Run by the fetch thread as it waits for the works, as it is.
      if (!t_storeNice) {
        Work();
        return;
      }
      if (const int wanted = niceOf(priority_.load()); wanted != *t_storeNice) {
        (void)::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), wanted);
        t_storeNice = wanted;
      }
      TDownloadEventSynchronizer::Batch batch;
      Work();
    });
  }
  // The works given and not yet ended.
  std::size_t Pending() const { return queue_.Pending(); }
  // Returns once at most Left works have not ended. For none left, works the
  // thread has not taken yet run here when it is idle.
  void Wait(std::size_t Left) {
    while (Left == 0 && queue_.RunNextHere()) {
    }
    (void)queue_.WaitPending(Left);
  }

private:
  const std::atomic<TThreadPriority>& priority_;
  mv::WorkQueue queue_;
};

TNimbPage::TNimbPage(std::function<TNimbState()> OwnerState, mv::CookieStore* Cookies, mv::CrawlTiming Timing)
    : ownerState_(std::move(OwnerState)), cookies_(Cookies), timing_(std::move(Timing)), content_(this) {
  mv::initializeCurl();
  easy_ = curl_easy_init();
  multi_ = curl_multi_init();
  if (!easy_ || !multi_) {
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    throw Exception("Cannot make a curl handle");
  }
}

TNimbPage::~TNimbPage() {
  Stop();
  Join();
  curl_easy_cleanup(easy_);
  curl_multi_cleanup(multi_);
}

void TNimbPage::SetLink(const PNimbLink& Link) {
  if (running_) return;
  const std::int32_t level = Link ? Link->Level.load() : 0;
  level_ = level;
  content_.SetLevel(level + 1);
  SetURL(Link ? Link->URL() : std::u16string());
  {
    mv::MutexLock g(mutex_);
    link_ = Link;
  }
  user_.clear();
  password_.clear();
  stopped_ = false;
}

PNimbLink TNimbPage::Link() const {
  mv::MutexLock g(mutex_);
  return link_;
}

std::u16string TNimbPage::URL() const {
  mv::MutexLock g(mutex_);
  return url_;
}

void TNimbPage::SetURL(const std::u16string& URL) {
  {
    mv::MutexLock g(mutex_);
    url_ = URL;
  }
  content_.SetURL(URL);
}

std::u16string TNimbPage::ErrorText() const {
  mv::MutexLock g(mutex_);
  return errorText_;
}

void TNimbPage::SetLogin(const std::string& User, const std::string& Password) {
  user_ = User;
  password_ = Password;
}

void mv::SetCurrentThreadPriority(TThreadPriority Priority) {
  (void)::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), niceOf(Priority));
}

void TNimbPage::SetPriority(TThreadPriority Priority) {
  priority_ = Priority;
  applyPriority();
}

void TNimbPage::applyPriority() {
  mv::MutexLock g(mutex_);
  // A thread may raise its nice value; lowering it again needs a privilege, and
  // without one the thread keeps what it has.
  if (threadId_ != 0) (void)::setpriority(PRIO_PROCESS, id_t(threadId_.load()), niceOf(priority_));
}

bool TNimbPage::Start() {
  if (!finished_) return false;
  if (thread_.joinable()) thread_.join();
  finished_ = false;
  running_ = true;
  thread_ = mv::startNamedThread(kCycleThreadName, [this] { cycle(); });
  return true;
}

void TNimbPage::Stop() {
  stopped_ = true;
  {
    std::lock_guard<std::mutex> g(pauseMutex_);
  }
  pauseWake_.notify_all();
  curl_multi_wakeup(multi_);
}

void TNimbPage::Join() {
  if (thread_.joinable()) thread_.join();
}

bool TNimbPage::CanQueueStore() const {
  return inJobEnd_ && (!storeThread_ || storeThread_->Pending() < kStoreSlots);
}

bool TNimbPage::QueueStore(const mv::FetchContent* Content,
                           std::function<void(const mv::FetchContent* Content)> Store) {
  if (!inJobEnd_ || !Store || (Content && Content != &stream_)) return false;
  if (!storeThread_) {
    try {
      storeThread_ = std::make_unique<StoreThread>(priority_);
    } catch (const std::system_error&) {
      return false;
    }
  }
  // The stores end in order and each clears its slot: with fewer than all the
  // slots' stores pending, the one after the last queued is free.
  if (storeThread_->Pending() >= kStoreSlots) return false;
  mv::FetchContent& slot = storeContent_[nextSlot_];
  nextSlot_ = (nextSlot_ + 1) % kStoreSlots;
  // The next fetch fills stream_ anew: the content moves aside, buffers and all.
  if (Content) slot.Swap(stream_);
  const mv::FetchContent* kept = Content ? &slot : nullptr;
  storeThread_->Start([Store = std::move(Store), kept, &slot] {
    struct Clear {
      ~Clear() { slot.Clear(); }
      mv::FetchContent& slot;
    } clear{slot};
    Store(kept);
  });
  return true;
}

void TNimbPage::WaitForQueuedStores() {
  if (inJobEnd_) finishStores();
}

void TNimbPage::waitStores(std::size_t Left) {
  if (storeThread_) storeThread_->Wait(Left);
}

void TNimbPage::finishStores() { waitStores(0); }

void TNimbPage::cycle() {
  {
    mv::MutexLock g(mutex_);
    threadId_ = int(::syscall(SYS_gettid));
  }
  applyPriority();
  try {
    for (;;) {
      const PNimbLink link = Link();
      if (!link) break;
      const bool ftp = isFtpURL(URL());
      running_ = true;
      fetch(link);
      bool reuse = false;
      finish(link, ftp, reuse);
      if (!reuse) break;
    }
  } catch (...) {
    // A handler that raises ends the page's work.
  }
  finishStores();
  releaseEvents();
  {
    mv::MutexLock g(mutex_);
    threadId_ = 0;
  }
  running_ = false;
  finished_ = true;
}

void TNimbPage::status(TNimbConnectionStatus Status, const std::u16string& Text) {
  if (OnStatus) OnStatus(*this, Status, Link(), Text);
}

void TNimbPage::holdEvents() {
  if (!heldEvents_) heldEvents_.emplace();
}

void TNimbPage::releaseEvents() { heldEvents_.reset(); }

void TNimbPage::pause(std::chrono::milliseconds Period) {
  if (Period.count() <= 0) {
    if (timing_.Sleeper) timing_.sleep(Period);
    return;
  }
  // What came before goes to the main thread; what follows, up to the next
  // transfer's start, goes together as without a pause.
  releaseEvents();
  if (timing_.Sleeper) {
    timing_.sleep(Period);
  } else {
    std::unique_lock<std::mutex> g(pauseMutex_);
    pauseWake_.wait_for(g, Period, [this] { return stopped_.load(); });
  }
  holdEvents();
}

bool TNimbPage::cancelTest() {
  if (ownerState_ && ownerState_() != edsDownload) stopped_ = true;
  return !stopped_;
}

void TNimbPage::fail(const std::u16string& Text, bool NoRetry) {
  retryNeeded_ = true;
  {
    mv::MutexLock g(mutex_);
    errorText_ = Text;
  }
  if (NoRetry) attempts_ = MaxRetries;
}

void TNimbPage::fetch(const PNimbLink& Link) {
  retryNeeded_ = ignored_ = redirected_ = false;
  attempts_ = 0;
  contentType_.clear();
  const std::u16string url = URL();
  const bool ftp = isFtpURL(url);
  const std::string curlUrl = mv::curlUrlText(url);
  host_ = mv::url::host(std::u16string_view(url), true, false);
  if (!ftp && UseIECookies) importIECookies(curlUrl);
  do {
    startTime_ = timing_.now();
    if (retryNeeded_) {
      finishStores();  // not held back by the pause
      lastProgress_ = {};
      progress(0, 0, true);
      status(ecsRetry, u"Retrying ..");
      pause(ftp ? timing_.LongRetryPause : timing_.ShortRetryPause);
    }
    if (!cancelTest()) break;
    attempt(Link, ftp, curlUrl);
    if (retryNeeded_) ++attempts_;
  } while (!ignored_ && !stopped_ && !redirected_ && retryNeeded_ && attempts_ <= MaxRetries);
}

void TNimbPage::attempt(const PNimbLink& Link, bool Ftp, const std::string& Url) {
  bool repeated = false;  // the request was repeated with a login asked for
  for (;;) {
    stream_.Clear();
    Transfer t;
    t.page = this;
    t.link = Link;
    t.ftp = Ftp;
    perform(t, Url);
    if (stopped_ || ignored_) return;
    if (redirected_) break;
    if (!t.failure.empty()) {
      fail(t.failure, false);
      return;
    }
    if (!Ftp && t.headersDone) {
      if (t.code == 401 && !repeated && askLogin(Link, t.wwwAuthenticate)) {
        repeated = true;
        continue;
      }
      if (t.code != 200 && t.code != 302) {
        fail(serverText(t.statusLine), t.code == 404);
        return;
      }
    }
    if (t.result != CURLE_OK) {
      long reply = 0;
      curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &reply);
      if (Ftp && reply == 530 && password_.empty() && !repeated) {
        status(ecsAuthorizing, u"Authorizing...");
        if (askLogin(Link, std::string())) {
          repeated = true;
          continue;
        }
      }
      fail(mv::ansiToUtf16(errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(t.result)), false);
      return;
    }
    break;
  }
  retryNeeded_ = false;
  {
    mv::MutexLock g(mutex_);
    errorText_.clear();
  }
  lastProgress_ = {};
  progress(stream_.Size(), stream_.Size(), true);
  if (!Ftp && !redirected_) pause(timing_.AfterGetPause);
}

bool TNimbPage::askLogin(const PNimbLink& Link, const std::string& Request) {
  if (!OnAuthorization) return false;
  std::string user = user_, password = password_;
  if (!OnAuthorization(*this, Link, URL(), Request, user, password) || user.empty()) return false;
  user_ = user;
  password_ = password;
  return true;
}

void TNimbPage::importIECookies(const std::string& Url) {
  if (!cookies_ || IECookiesFolder.empty()) return;
  std::string host = mv::url::host(Url, true, false);
  const std::size_t colon = host.rfind(':');
  if (colon != std::string::npos && host.find(']') == std::string::npos) host.resize(colon);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(IECookiesFolder, ec)) {
    std::error_code fileEc;
    if (!entry.is_regular_file(fileEc)) continue;
    const std::string name = entry.path().filename().string();
    if (name.size() < 4 || !mv::sameTextAscii(name.substr(name.size() - 4), ".txt")) continue;
    (void)ImportIECookies(entry.path().string(), *cookies_, host);
  }
}

void TNimbPage::setOptions(Transfer& T, const std::string& Url) {
  CURL* h = easy_;
  curl_easy_reset(h);
  errorBuffer_[0] = '\0';
  curl_easy_setopt(h, CURLOPT_URL, Url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer_);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, T.ftp ? "ftp" : "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &TNimbPage::headerCallback);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &T);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &TNimbPage::writeCallback);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &T);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &TNimbPage::xferCallback);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &T);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &TNimbPage::prereqCallback);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &T);
  curl_easy_setopt(h, CURLOPT_PRIVATE, this);
  mv::setFixedAddresses(h);
  if (ReadTimeout > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(ReadTimeout));
  }
  // The SOCKS proxy is the only proxy; none overrides the environment's too.
  const std::string proxy =
      mv::setSocksProxy(h, T.ftp ? static_cast<const mv::TProxy&>(ProxyFTP) : ProxyHTTP);
  if (!user_.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password_.c_str());
  }
  if (T.ftp) {
    // Active mode only when an FTP SOCKS proxy asks for it.
    if (!proxy.empty() && !ProxyFTP.PasvMode) curl_easy_setopt(h, CURLOPT_FTPPORT, "-");
    return;
  }
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
  curl_easy_setopt(h, CURLOPT_FILETIME, 1L);
  if (cookies_) {
    curl_easy_setopt(h, CURLOPT_SHARE, cookies_->Share());
    if (!cookieEngineOn_) {
      curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // the cookie engine on, no file
      cookieEngineOn_ = true;
    }
  }
  if (!Agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, Agent.c_str());
  // Peers are verified against the system's certificate folder (and CAFile).
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!CAFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, CAFile.c_str());
  if (T.link) {
    const std::string referer = mv::refererText(T.link->BaseURL());
    if (!referer.empty()) curl_easy_setopt(h, CURLOPT_REFERER, referer.c_str());
  }
  T.headers = curl_slist_append(T.headers, std::string(kAccept).c_str());
  T.headers = curl_slist_append(T.headers, "Connection: Keep-Alive");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, T.headers);
}

void TNimbPage::perform(Transfer& T, const std::string& Url) {
  holdEvents();
  status(ecsResolving, u"Resolving " + host_ + u" ...");
  status(ecsConnecting, u"Connecting to " + host_ + u" ...");
  setOptions(T, Url);
  releaseEvents();  // the transfer's own events go as they come
  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
    T.failure = u"Cannot start the transfer";
    return;
  }
  bool aborted = false;
  for (;;) {
    if (!cancelTest()) {
      aborted = true;
      break;
    }
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) {
      T.failure = u"The transfer broke down";
      break;
    }
    if (running == 0) break;
    if (curl_multi_poll(multi_, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      T.failure = u"The transfer broke down";
      break;
    }
  }
  holdEvents();
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left))
    if (msg->msg == CURLMSG_DONE) T.result = msg->data.result;
  if (aborted) T.result = CURLE_ABORTED_BY_CALLBACK;
  curl_multi_remove_handle(multi_, easy_);
  const bool complete = T.result == CURLE_OK && T.failure.empty() && !stopped_ && !ignored_ && !redirected_ &&
                        (T.ftp || (T.headersDone && (T.code == 200 || T.code == 302)));
  // A length the server did not announce is checked now.
  if (complete && (T.workBegun || beginWork(T, -1)) && (T.sizeChecked || checkSize(T, stream_.Size()))) {
    status(ecsTransferComplete, u"Done.");
    if (OnWorkEnd) OnWorkEnd(*this, wmRead, T.link);
  }
  status(ecsDisconnected, u"Disconnected.");
}

// ---- transfer callbacks (in the fetch thread, inside libcurl) ----

std::size_t TNimbPage::headerCallback(char* Data, std::size_t Size, std::size_t Count, void* User) {
  auto& t = *static_cast<Transfer*>(User);
  const std::size_t n = Size * Count;
  if (t.ftp) return n;  // FTP replies
  return guarded(t, std::size_t(0), [&]() -> std::size_t {
    const std::string_view line(Data, n);
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
      // A new response: an interim one, or the one after a repeat.
      t.statusLine = trimmed(line);
      t.location.clear();
      t.wwwAuthenticate.clear();
      t.contentType.clear();
      t.headersDone = false;
      t.discard = false;
      return n;
    }
    if (trimmed(line).empty()) {
      long code = 0;
      curl_easy_getinfo(t.page->easy_, CURLINFO_RESPONSE_CODE, &code);
      if (code / 100 == 1) return n;  // interim: the real response follows
      t.code = code;
      t.headersDone = true;
      return t.page->headersEnd(t) ? n : 0;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    const std::string_view name = line.substr(0, colon);
    const std::string value = trimmed(line.substr(colon + 1));
    if (mv::sameTextAscii(name, "Location")) {
      t.location = value;
    } else if (mv::sameTextAscii(name, "WWW-Authenticate")) {
      if (!t.wwwAuthenticate.empty()) t.wwwAuthenticate += ", ";
      t.wwwAuthenticate += value;
    } else if (mv::sameTextAscii(name, "Content-Type")) {
      t.contentType = value;
    }
    return n;
  });
}

bool TNimbPage::headersEnd(Transfer& T) {
  if (!cancelTest()) return false;
  const long code = T.code;
  const bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
  if (redirect && !T.location.empty()) {
    // The location's bytes as UTF-8 text when they are UTF-8, else as Latin-1.
    std::u16string dest = mv::utf8ToUtf16(T.location);
    if (mv::utf16ToUtf8(dest) != T.location) {
      dest.clear();
      for (char c : T.location) dest += char16_t(static_cast<unsigned char>(c));
    }
    if (OnRedirect) OnRedirect(*this, dest, T.link);
    std::u16string target;
    try {
      const PNimbLink resolved = TNimbLink::Create(URL());
      resolved->SetLinkText(dest);
      target = resolved->URL();
    } catch (const ESafecallException&) {
      // A location that cannot be read: the status line is the failure.
    }
    if (!target.empty()) {
      stream_.Clear();
      stream_.Append(mv::redirectPageText(target));
      redirected_ = true;
      result_ = eprRedirected;
      T.link->Size = std::int64_t(stream_.Size());
      T.link->SetContentType(mv::ansiToUtf16(mv::kStoredHtmlContentType));
      T.discard = true;
      return true;
    }
  }
  if (code != 200 && code != 302) {
    T.discard = true;  // read aside; the status line is the failure
    return true;
  }
  contentType_ = T.contentType;
  curl_off_t length = -1;
  curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  return beginWork(T, length);
}

bool TNimbPage::beginWork(Transfer& T, std::int64_t Announced) {
  T.workBegun = true;
  if (Announced >= 0 && !checkSize(T, std::uint64_t(Announced))) return false;
  if (OnWorkBegin) OnWorkBegin(*this, wmRead, T.link, Announced >= 0 ? double(Announced) : 0);
  T.done = 0;
  T.total = Announced >= 0 ? double(Announced) : 0;
  if (Announced >= 0) {
    T.link->Size = Announced;
    if (!T.discard) stream_.Reserve(std::uint64_t(Announced));
  }
  if (!T.ftp) {
    curl_off_t filetime = -1;
    if (curl_easy_getinfo(easy_, CURLINFO_FILETIME_T, &filetime) == CURLE_OK && filetime >= 0) {
      if (const mv::TDateTime date = mv::fileTimeToDate(filetime); date != 0) T.link->Date = date;
    }
  }
  return true;
}

bool TNimbPage::checkSize(Transfer& T, std::uint64_t Size, bool Growing) {
  T.sizeChecked = true;
  T.link->Size = std::int64_t(Size);
  bool allowed = true;
  if (OnCheckSize) OnCheckSize(*this, allowed, T.link);
  // A body of no announced length never grows past the fetch's own cap.
  if (Growing && Size > MaxBodySize) {
    allowed = false;
    if (T.link->Reason().empty()) T.link->SetReason(kSizeOutReason);
  }
  if (allowed) return true;
  ignore(T, Size);
  return false;
}

void TNimbPage::ignore(Transfer& T, std::uint64_t Size) {
  ignored_ = true;
  ignoredPage_ = mv::ignoredPageText(Size, T.ftp, URL());
  T.link->Size = std::int64_t(ignoredPage_.size());
  if (!T.ftp) T.link->SetContentType(mv::ansiToUtf16(mv::kStoredHtmlContentType));
  result_ = eprIgnored;
}

std::size_t TNimbPage::writeCallback(char* Data, std::size_t Size, std::size_t Count, void* User) {
  auto& t = *static_cast<Transfer*>(User);
  TNimbPage& self = *t.page;
  const std::size_t n = Size * Count;
  return guarded(t, std::size_t(0), [&]() -> std::size_t {
    if (t.discard) {
      t.discarded += n;
      return t.discarded > kDiscardCap ? 0 : n;
    }
    if (!t.workBegun) {
      curl_off_t length = -1;
      curl_easy_getinfo(self.easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (!self.beginWork(t, length)) return 0;
    }
    self.stream_.Append(std::string_view(Data, n));
    // A body of no announced length is held to the size limit as it grows,
    // and checked whole at its end.
    if (!t.sizeChecked && self.stream_.Size() >= t.nextSizeCheck) {
      t.nextSizeCheck = self.stream_.Size() + kGrowingSizeCheck;
      if (!self.checkSize(t, self.stream_.Size(), true)) return 0;
      t.sizeChecked = false;
    }
    return n;
  });
}

int TNimbPage::xferCallback(void* User, std::int64_t, std::int64_t DlNow, std::int64_t, std::int64_t) {
  auto& t = *static_cast<Transfer*>(User);
  TNimbPage& self = *t.page;
  return guarded(t, 1, [&] {
    if (!self.cancelTest()) return 1;
    if (t.workBegun && !t.discard && DlNow > 0 && std::uint64_t(DlNow) > t.done) {
      t.done = std::uint64_t(DlNow);
      self.progress(t.total, double(t.done), false);
    }
    return 0;
  });
}

int TNimbPage::prereqCallback(void* User, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(User);
  TNimbPage& self = *t.page;
  return guarded(t, int(CURL_PREREQFUNC_ABORT), [&] {
    self.status(ecsConnected, u"Connected.Waiting to reply ...");
    return self.cancelTest() ? int(CURL_PREREQFUNC_OK) : int(CURL_PREREQFUNC_ABORT);
  });
}

void TNimbPage::progress(double Total, double Done, bool Force) {
  const auto now = timing_.now();
  const auto throttle = isFtpURL(URL()) ? timing_.ShortProgressThrottle : timing_.ProgressThrottle;
  if (!Force && lastProgress_ != mv::CrawlTiming::TimePoint{} && now - lastProgress_ < throttle) return;
  TDownloadEventSynchronizer::Batch batch;  // the status and the work: one wake
  status(ecsTransferring, u"Reading from " + host_);
  if (OnWork) {
    const double elapsedMs = double(std::chrono::duration_cast<std::chrono::milliseconds>(now - startTime_).count());
    OnWork(*this, wmRead, Link(), std::make_shared<const TNimbConnectionInfo>(Total, elapsedMs, Done));
  }
  lastProgress_ = now;
}

// ---- finishing step (in the fetch thread) ----

void TNimbPage::jobEnd(const mv::FetchContent* Content, bool& Reuse) {
  Reuse = false;
  if (!OnJobEnd) return;
  inJobEnd_ = true;
  struct Leave {
    std::atomic<bool>& inJobEnd;
    ~Leave() { inJobEnd = false; }
  } leave{inJobEnd_};
  // The store before the last one ends before this page is reported (and the
  // last one too before its handler lets the fetcher go).
  waitStores(kStoreSlots - 1);
  OnJobEnd(*this, Content, Reuse);
  // No next link: the page's stores end with its report.
  if (!Reuse) finishStores();
}

void TNimbPage::finish(const PNimbLink& Link, bool Ftp, bool& Reuse) {
  running_ = false;
  Reuse = false;
  // A refused size ends the fetch however the cut connection ended it.
  if (ignored_) {
    stream_.Clear();
    stream_.Append(ignoredPage_);
    if (Ftp) Link->SetContentType(u"Binary FTP");
    Link->Size = std::int64_t(stream_.Size());
    result_ = eprIgnored;
    jobEnd(&stream_, Reuse);
    return;
  }
  if (stopped_) {
    result_ = eprStopped;
    jobEnd(nullptr, Reuse);
    return;
  }
  if (retryNeeded_ && !redirected_) {
    const std::u16string text = ErrorText();
    status(ecsError, u"Error : " + text);
    result_ = eprFailed;
    finishStores();
    if (OnError) OnError(*this, 0, text, Reuse);
    return;
  }
  if (redirected_) {
    result_ = eprRedirected;
    jobEnd(&stream_, Reuse);
    return;
  }
  Link->Size = std::int64_t(stream_.Size());
  if (Ftp) {
    Link->SetContentType(u"Binary FTP");
    result_ = eprReady;
    jobEnd(&stream_, Reuse);
    return;
  }
  Link->SetContentType(mv::ansiToUtf16(contentType_));
  std::string upper = contentType_;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  const bool html = upper.find("TEXT/HTML") != std::string::npos;
  if (!html && upper.find("TEXT/CSS") == std::string::npos) {
    result_ = eprReady;
    jobEnd(&stream_, Reuse);
    return;
  }
  try {
    Link->SetContentType(mv::ansiToUtf16(html ? mv::kStoredHtmlContentType : mv::kStoredCssContentType));
    content_.Kind = html ? "TEXT/HTML" : "TEXT/CSS";
    content_.ResponseCharSet = charsetOf(contentType_);
    content_.Link = Link;
    std::string input = stream_.TakeAll(content_.MaxPageSize);
    std::string output;
    content_.OnJobEnd = [&output](TNimbPage*, std::string& Output) { output.swap(Output); };
    // A large page's stored form goes to the content as it is written: the
    // page is not held twice.
    content_.LargeOutput = &stream_;
    content_.Parse(std::move(input));
    // A page in a set nothing here reads keeps its bytes, and its own content type.
    if (html && content_.KeepsPageBytes()) Link->SetContentType(mv::ansiToUtf16(contentType_));
    content_.OnJobEnd = nullptr;
    content_.Link = nullptr;
    content_.LargeOutput = nullptr;
    if (!content_.WroteLargeOutput()) stream_.Assign(std::move(output));
  } catch (const std::exception& e) {
    content_.OnJobEnd = nullptr;
    content_.Link = nullptr;
    content_.LargeOutput = nullptr;
    const std::u16string text = mv::ansiToUtf16(e.what());
    {
      mv::MutexLock g(mutex_);
      errorText_ = text;
    }
    status(ecsError, u"Error : " + text);
    result_ = eprFailed;
    finishStores();
    if (OnError) OnError(*this, 0, text, Reuse);
    return;
  }
  result_ = eprReady;
  jobEnd(&stream_, Reuse);
}
