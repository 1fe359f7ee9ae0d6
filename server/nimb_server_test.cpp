// The local server over loopback with a libcurl client: ports and base URLs,
// stored pages rewritten for each translation mode, images, status codes and
// headers, hostile request targets, who may connect, and stopping.

#include "server/nimb_server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "document/damaged_bytes_test_support.h"
#include "foundation/message_dlg_test_support.h"
#include "document/nimb_document.h"
#include "document/quick_doc_reader.h"
#include "engine/nimb_download.h"
#include "engine/stored_page.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/message_dlg.h"
#include "foundation/temp_folder_test_support.h"
#include "options/internet_connection.h"
#include "options/options.h"
#include "platform/registry_store.h"
#include "server/long_url_aliases.h"
#include "server/server_pages.h"

namespace mv {
namespace {

// ---- a small HTTP client -------------------------------------------------

struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  long newConnections = 0;
};

struct Ask {
  std::string method = "GET";
  std::string target;          // the raw request target (CURLOPT_REQUEST_TARGET)
  std::string host = "127.0.0.1";
  std::vector<std::string> headers;
  std::string interface;       // the source address
};

class Client {
public:
  Client() : curl_(curl_easy_init()) {}
  ~Client() { curl_easy_cleanup(curl_); }
  // Closes the connections kept for reuse.
  void close() {
    curl_easy_cleanup(curl_);
    curl_ = curl_easy_init();
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Reply get(int port, const Ask& ask) {
    Reply reply;
    curl_easy_reset(curl_);
    const std::string url = "http://" + ask.host + ":" + std::to_string(port) + "/";
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_REQUEST_TARGET, ask.target.c_str());
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
    if (ask.method == "HEAD") curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
    if (ask.method == "POST") curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, "a=1&b=2");
    if (!ask.interface.empty()) curl_easy_setopt(curl_, CURLOPT_INTERFACE, ask.interface.c_str());
    curl_slist* list = nullptr;
    for (const std::string& h : ask.headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
      static_cast<std::string*>(u)->append(p, s * n);
      return s * n;
    });
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
      const std::string line(p, s * n);
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
        (*static_cast<std::map<std::string, std::string>*>(u))[asciiLower(line.substr(0, colon))] = value;
      }
      return s * n;
    });
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &reply.headers);
    reply.code = curl_easy_perform(curl_);
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &reply.newConnections);
    curl_slist_free_all(list);
    return reply;
  }
  Reply get(int port, const std::string& target) {
    Ask ask;
    ask.target = target;
    return get(port, ask);
  }

private:
  CURL* curl_;
};

// A socket listening on Address:Port, holding the port; invalid when it could not.
class PortHolder {
public:
  PortHolder(const char* Address, int Port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(Port));
    ::inet_pton(AF_INET, Address, &a.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~PortHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

private:
  int fd_ = -1;
};

// Bytes sent on a new connection to 127.0.0.1:Port and what comes back until the
// server closes it or Wait passes without a byte.
std::string rawExchange(int Port, const std::string& Bytes,
                        std::chrono::milliseconds Wait = std::chrono::milliseconds(3000)) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(Port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL) == ssize_t(Bytes.size())) {
    pollfd p{fd, POLLIN, 0};
    char buffer[65536];
    while (::poll(&p, 1, int(Wait.count())) == 1) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, std::size_t(n));
    }
  }
  ::close(fd);
  return got;
}

// A socket connected to 127.0.0.1:Port; -1 when it could not connect.
int connectTo(int Port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(Port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the server closed Fd within Wait (bytes it sends meanwhile are read).
// Answers held up by the fault a test looks for wait for the 15 s keep-alive
// time-out or for ever; one given at once comes well within this even on a
// busy machine.
constexpr std::chrono::seconds kWellBeforeTheKeepAliveTimeout{8};

bool closedWithin(int Fd, std::chrono::milliseconds Wait) {
  const auto end = std::chrono::steady_clock::now() + Wait;
  char buffer[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{Fd, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) != 1) return false;
    const ssize_t n = ::recv(Fd, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
  }
}

// A free port with the next few free too (as far as one can tell), for a range of
// its own per test.
int freePortRange(int count) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int first = 20000 + int((unsigned(::getpid()) * 7919u + unsigned(attempt) * 131u) % 30000u);
    bool free = true;
    for (int p = first; p < first + count && free; ++p) free = PortHolder("0.0.0.0", p).ok();
    if (free) return first;
  }
  return 40000;
}

// ---- the fixture ---------------------------------------------------------

const std::string kIndex = "http://site.test/index.html";
const std::string kSheet = "http://site.test/style.css";
const std::string kImage = "http://site.test/img/bg.png";
const std::string kMissing = "http://site.test/missing.html";
const std::string kFtp = "ftp://ftp.site.test/f.zip";
const std::string kMail = "mailto:a@b.test";
// Bytes a text reader would spoil: NUL, the placeholder sign, line ends.
const std::string kImageBytes = std::string("\x89PNG\r\n\x1a\n\0\xA4\xA4" "0\xA4\xA4\r\n\xff", 19);

class ServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    setMainThreadInvoker(&invoker);
    if (const char* old = getenv("XDG_CACHE_HOME")) savedCache = old;
    setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    OptionsEnvironment e;
    e.ConfigFolder = dir / "config";
    e.Registry = &registry;
    options = std::make_unique<TOptions>(std::move(e));
    doc = std::make_unique<TNimbDocument>(false);
    download = std::make_unique<TNimbDownload>();
    download->SetNimbDocument(doc.get());
    download->NimbOptions = options.get();
    firstPort = freePortRange(8);
  }
  void TearDown() override {
    client.close();
    servers.clear();
    download.reset();
    doc.reset();
    options.reset();
    invoker.processPending();
    setMainThreadInvoker(nullptr);
    if (savedCache.empty())
      unsetenv("XDG_CACHE_HOME");
    else
      setenv("XDG_CACHE_HOME", savedCache.c_str(), 1);
  }

  void store(const std::string& url, const std::string& type, const std::string& content,
             TNimbLinkState state = lsReady) {
    const std::u16string u = ansiToUtf16(url);
    doc->SetContent(u, std::string_view(content));
    doc->SetContentType(u, ansiToUtf16(type));
    doc->SetLinkState(u, state);
  }
  // A small site: a page with a stored sheet, a page that is not stored, an FTP
  // file and an e-mail address; the sheet with a stored image.
  void storeSite() {
    store(kIndex, std::string(kStoredHtmlContentType),
          writeStoredPage({kSheet, kMissing, kMail, kFtp},
                          "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html;charset=Windows_1258\">"
                          "<link href=\"\xA4\xA4" "0\xA4\xA4\"></head><body><a href=\"\xA4\xA4" "1\xA4\xA4\">m</a>"
                          "<a href=\"\xA4\xA4" "2\xA4\xA4\">e</a><a href=\"\xA4\xA4" "3\xA4\xA4\">f</a>\r\n"
                          "caf\xE9</body></html>"));
    store(kSheet, "text/css", writeStoredPage({kImage}, "body{background:url(\xA4\xA4" "0\xA4\xA4)}\n"));
    store(kImage, "image/png", kImageBytes);
    store(kMissing, "text/html", "queued, not fetched", lsQueue);
  }
  std::string indexBody(const std::string& sheet, const std::string& missing, const std::string& ftp) const {
    return "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html;charset=Windows_1258\">"
           "<link href=\"" + sheet + "\"></head><body><a href=\"" + missing + "\">m</a><a href=\"" + kMail +
           "\">e</a><a href=\"" + ftp + "\">f</a>\r\ncaf\xE9</body></html>";
  }

  TNimbServer& start(bool localOnly = true, int first = 0, int last = 0) {
    return startWith([](NimbServerEnvironment& e) { e.Threads = 4; }, localOnly, first, last);
  }
  // A server on the test's ports, in the environment Tune sets.
  TNimbServer& startWith(const std::function<void(NimbServerEnvironment&)>& Tune, bool localOnly = true,
                         int first = 0, int last = 0) {
    options->InternetConnection->AllowLocalConnectionOnly = localOnly;
    NimbServerEnvironment e;
    e.FirstPort = first != 0 ? first : firstPort;
    e.LastPort = last != 0 ? last : firstPort + 7;
    e.AdapterPresent = [] { return true; };
    Tune(e);
    servers.push_back(std::make_unique<TNimbServer>(e));
    TNimbServer& s = *servers.back();
    s.SetNimbDownload(download.get());
    s.OnError = [this](TNimbServer&, int code) { errors.push_back(code); };
    s.SetActive(true);
    return s;
  }
  std::string base(const TNimbServer& s) const { return s.GetBaseURL(); }

  QueueInvoker invoker;
  test::TempFolder dir;
  std::string savedCache;
  RegistryStore registry{dir / "registry"};
  std::unique_ptr<TOptions> options;
  std::unique_ptr<TNimbDocument> doc;
  std::unique_ptr<TNimbDownload> download;
  std::vector<std::unique_ptr<TNimbServer>> servers;
  std::vector<int> errors;
  int firstPort = 0;
  Client client;
};

// ---- ports and base URLs ----------------------------------------------------

TEST_F(ServerTest, BaseUrlNamesTheFirstPortThatCanBeBound) {
  TNimbServer& s = start();
  ASSERT_TRUE(errors.empty());
  EXPECT_EQ(s.Port(), firstPort);
  EXPECT_EQ(s.GetBaseURL(), "http://127.0.0.1:" + std::to_string(firstPort) + "/");
  EXPECT_EQ(baseURLForPort(80), "http://127.0.0.1/");
}

TEST_F(ServerTest, APortHeldOnAnyAddressIsSkipped) {
  {
    // Held on every interface: 127.0.0.1 cannot be bound either.
    PortHolder held("0.0.0.0", firstPort);
    ASSERT_TRUE(held.ok());
    TNimbServer& s = start();
    EXPECT_EQ(s.GetBaseURL(), "http://127.0.0.1:" + std::to_string(firstPort + 1) + "/");
    EXPECT_EQ(client.get(s.Port(), "/x").status, 404);
    client.close();
    s.SetActive(false);
  }
  {
    // Held on another loopback address, which a connect to 127.0.0.1 never sees.
    PortHolder held("127.0.0.2", firstPort);
    ASSERT_TRUE(held.ok());
    TNimbServer& s = start(false);
    EXPECT_EQ(s.Port(), firstPort + 1);
  }
}

TEST_F(ServerTest, TwoServersNeverShareAPort) {
  TNimbServer& a = start();
  TNimbServer& b = start();
  EXPECT_NE(a.Port(), b.Port());
  EXPECT_EQ(client.get(a.Port(), "/x").status, 404);
  EXPECT_EQ(client.get(b.Port(), "/x").status, 404);
}

TEST_F(ServerTest, ErrorsWhenNoAdapterOrNoFreePort) {
  NimbServerEnvironment e;
  e.FirstPort = firstPort;
  e.LastPort = firstPort;
  e.AdapterPresent = [] { return false; };
  TNimbServer noAdapter(e);
  std::vector<int> codes;
  noAdapter.OnError = [&](TNimbServer&, int code) { codes.push_back(code); };
  noAdapter.SetActive(true);
  EXPECT_EQ(codes, std::vector<int>{TNimbServer::kErrorNoAdapter});
  EXPECT_EQ(noAdapter.GetBaseURL(), "http://127.0.0.1/");

  PortHolder held("0.0.0.0", firstPort);
  ASSERT_TRUE(held.ok());
  e.AdapterPresent = [] { return true; };
  TNimbServer noPort(e);
  noPort.OnError = [&](TNimbServer&, int code) { codes.push_back(code); };
  noPort.SetActive(true);
  EXPECT_EQ(codes, (std::vector<int>{TNimbServer::kErrorNoAdapter, TNimbServer::kErrorNoPort}));
  EXPECT_TRUE(noPort.Active());
  EXPECT_EQ(noPort.GetBaseURL(), "http://127.0.0.1/");
}

TEST_F(ServerTest, LocalUrlsAndTheirOriginals) {
  TNimbServer& s = start();
  const std::string b = s.GetBaseURL();
  const std::string port = std::to_string(s.Port());
  struct Case {
    std::string url;
    bool local;
    std::string original;
  };
  const Case cases[] = {
      {b + kIndex, true, kIndex},
      {"HTTP://127.0.0.1:" + port + "/" + kIndex, true, kIndex},
      {"127.0.0.1:" + port + "/" + kIndex, true, kIndex},
      {"http://127.0.0.1:1/" + kIndex, true, "http://127.0.0.1:1/" + kIndex},
      {kIndex, false, kIndex},
      {"http://localhost:" + port + "/" + kIndex, false, "http://localhost:" + port + "/" + kIndex},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s.IsLocalURL(c.url), c.local) << c.url;
    EXPECT_EQ(s.ToOriginalURL(c.url), c.original) << c.url;
  }
}

// ---- stored pages --------------------------------------------------------

TEST_F(ServerTest, MixedModeLinksStoredPagesLocallyAndTheRestLive) {
  storeSite();
  TNimbServer& s = start();
  Reply r = client.get(s.Port(), "/" + kIndex);
  ASSERT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "text/html;charset=windows-1258");
  EXPECT_EQ(r.headers["server"], kNimbServerName);
  // Exactly the rewritten text: no header lines, no bytes left over.
  EXPECT_EQ(r.body, indexBody(base(s) + kSheet, kMissing, kFtp));
  EXPECT_EQ(r.headers["content-length"], std::to_string(r.body.size()));
}

TEST_F(ServerTest, OfflineModeAndNoTranslation) {
  storeSite();
  TNimbServer& s = start();
  download->Settings().LinksTranslation.SetTranslatation(EltOffline);
  EXPECT_EQ(client.get(s.Port(), "/" + kIndex).body, indexBody(base(s) + kSheet, base(s) + kMissing, base(s) + kFtp));
  download->Settings().LinksTranslation.SetTranslatation(eltNone);
  EXPECT_EQ(client.get(s.Port(), "/" + kIndex).body, indexBody(base(s) + kSheet, base(s) + kMissing, base(s) + kFtp));
  download->Settings().LinksTranslation.SetEnabled(false);
  EXPECT_EQ(client.get(s.Port(), "/" + kIndex).body, indexBody(kSheet, kMissing, kFtp));
}

TEST_F(ServerTest, SheetUrlsRewrittenAndImagesByteForByte) {
  storeSite();
  TNimbServer& s = start();
  Reply sheet = client.get(s.Port(), "/" + kSheet);
  EXPECT_EQ(sheet.status, 200);
  EXPECT_EQ(sheet.headers["content-type"], "text/css");
  EXPECT_EQ(sheet.body, "body{background:url(" + base(s) + kImage + ")}\n");

  Reply image = client.get(s.Port(), "/" + kImage);
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.headers["content-type"], "image/png");
  EXPECT_EQ(image.body, kImageBytes);
}

TEST_F(ServerTest, HeadPostAndRequestsSharingOneConnection) {
  storeSite();
  TNimbServer& s = start();
  Reply first = client.get(s.Port(), "/" + kImage);
  EXPECT_EQ(first.newConnections, 1);
  Ask head;
  head.method = "HEAD";
  head.target = "/" + kIndex;
  Reply h = client.get(s.Port(), head);
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.body, "");
  EXPECT_EQ(h.headers["content-length"], std::to_string(indexBody(base(s) + kSheet, kMissing, kFtp).size()));
  EXPECT_EQ(h.newConnections, 0);
  Ask post;
  post.method = "POST";
  post.target = "/" + kSheet;
  Reply p = client.get(s.Port(), post);
  EXPECT_EQ(p.status, 200);
  EXPECT_EQ(p.body, "body{background:url(" + base(s) + kImage + ")}\n");
  // A long target through the library's path matching.
  post.target = "/http://site.test/" + std::string(8000, 'a');
  EXPECT_EQ(client.get(s.Port(), post).status, 404);
  Reply again = client.get(s.Port(), "/" + kImage);
  EXPECT_EQ(again.body, kImageBytes);
  EXPECT_EQ(again.newConnections, 0);
}

TEST_F(ServerTest, AKeepAliveConnectionServesManyRequests) {
  storeSite();
  TNimbServer& s = start();
  ASSERT_EQ(client.get(s.Port(), "/" + kImage).status, 200);
  long reconnects = 0;
  for (int i = 0; i < 40; ++i) {
    const Reply r = client.get(s.Port(), "/" + (i % 2 == 0 ? kIndex : kImage));
    ASSERT_EQ(r.status, 200) << i;
    reconnects += r.newConnections;
  }
  EXPECT_EQ(reconnects, 0);
}

TEST_F(ServerTest, RelativeRequestResolvedAgainstItsReferer) {
  storeSite();
  TNimbServer& s = start();
  Ask ask;
  ask.target = "/img/bg.png";
  ask.headers = {"Referer: " + base(s) + kIndex};
  Reply r = client.get(s.Port(), ask);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kImageBytes);
  // Without the referer it is just a page that is not stored.
  EXPECT_EQ(client.get(s.Port(), "/img/bg.png").status, 404);
  // Absolute URLs stay as asked, FTP ones included.
  store(kFtp, "application/zip", "PK");
  for (const std::string& url : {kFtp, kImage}) {
    ask.target = "/" + url;
    EXPECT_EQ(client.get(s.Port(), ask).status, 200) << url;
  }
}

// Stored URLs hold their accented letters as 8-bit text; a browser sends them as
// UTF-8 escapes. Links to stored pages go out escaped that way and come back to
// the same page.
TEST_F(ServerTest, AccentedUrlsReachTheirStoredPagesThroughUtf8Escapes) {
  const std::string page = "http://site.test/stra\xDF" "e.html";
  const std::string menu = "http://site.test/caf\xE9 menu.html";
  const std::string escaped = "http://site.test/%E6%97%A5.html";  // kept escaped by the crawl
  const std::string latin = "http://site.test/d%E9j%E0 vu+1.html";  // no UTF-8: kept as written
  store(latin, "text/html", "latin");
  store(page, std::string(kStoredHtmlContentType),
        writeStoredPage({menu, escaped}, "<a href=\"\xA4\xA4" "0\xA4\xA4\">m</a><a href=\"\xA4\xA4" "1\xA4\xA4\">j</a>"));
  store(menu, "text/html", "menu");
  store(escaped, "text/html", "nihon");
  TNimbServer& s = start();
  Reply r = client.get(s.Port(), "/http://site.test/stra%C3%9Fe.html");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<a href=\"" + base(s) + "http://site.test/caf%C3%A9%20menu.html\">m</a><a href=\"" + base(s) +
                        escaped + "\">j</a>");
  struct Case {
    std::string target;
    long status;
    std::string body;
  };
  for (const Case& c : std::vector<Case>{
           {"/http://site.test/caf%C3%A9%20menu.html", 200, "menu"},
           {"/http://site.test/caf%c3%a9%20menu.html", 200, "menu"},
           {"/" + escaped, 200, "nihon"},
           {"/http://site.test/caf%E9%20menu.html", 404, ""},  // not UTF-8: not taken back
           {"/http://site.test/stra%C3%9F", 404, ""},
           {"/http://site.test/d%E9j%E0%20vu+1.html", 200, "latin"},
           {"/http://site.test/d%C3%A9j%E0%20vu+1.html", 404, ""},
       }) {
    Reply e = client.get(s.Port(), c.target);
    EXPECT_EQ(e.status, c.status) << c.target;
    if (c.status == 200) {
      EXPECT_EQ(e.body, c.body) << c.target;
    }
  }
}

TEST_F(ServerTest, PagesNotStoredOrNotReadyGetTheOfflinePage) {
  storeSite();
  TNimbServer& s = start();
  for (const std::string& url : {kMissing, std::string("http://other.test/a?b=1&c=2")}) {
    Reply r = client.get(s.Port(), "/" + url);
    EXPECT_EQ(r.status, 404) << url;
    EXPECT_EQ(r.headers["content-type"], kNimbServerPageType);
    EXPECT_EQ(r.body, offlinePage(url));
    // What the browser shows: the page from its first line, no stored-page marker.
    EXPECT_TRUE(r.body.starts_with("<html>\r\n")) << r.body.substr(0, 40);
    EXPECT_EQ(r.body.find("<MIRRAVANE DOCUMENT"), std::string::npos);
  }
  EXPECT_NE(offlinePage("http://other.test/a?b=1&c=2").find("<A href=\"http://other.test/a?b=1&amp;c=2\">Click here</A>"),
            std::string::npos);
  EXPECT_TRUE(offlinePage("javascript:alert(1)").find("href") == std::string::npos);
}

// Pages whose bytes in the project file are not those they were stored with: a
// page rendered whole gets an error that names it, a file sent as it is read
// ends short of the length its answer gave; neither is presented as the page.
// Both go back to the Queue, the user is told, and they are then not available
// offline.
TEST_F(ServerTest, DamagedStoredPagesAreNeverServedAsThePage) {
  const std::string big = "http://site.test/big.bin";
  const std::string huge = "http://site.test/huge.bin";  // streamed as it is read
  store(kIndex, std::string(kStoredHtmlContentType),
        writeStoredPage({}, "<html>" + std::string(5000, 'h') + "<<INDEX-MARK>>" + std::string(5000, 'i') + "</html>"));
  store(big, "application/octet-stream", std::string(200000, 'q') + "<<BIG-MARK>>" + std::string(200000, 'r'));
  store(huge, "application/octet-stream",
        std::string(std::size_t(5) << 19, 's') + "<<HUGE-MARK>>" + std::string(std::size_t(5) << 19, 't'));
  for (const std::string& url : {kIndex, big, huge}) doc->SetParentURL(ansiToUtf16(url), u"http://site.test/");
  const std::string file = dir / "site.mrv";
  doc->SetFileName(file);
  ASSERT_TRUE(doc->Save(false)) << doc->SaveError();
  download.reset();
  doc.reset();
  ASSERT_TRUE(test::flipBitIn(file, "<<INDEX-MARK>>"));
  ASSERT_TRUE(test::flipBitIn(file, "<<BIG-MARK>>"));
  ASSERT_TRUE(test::flipBitIn(file, "<<HUGE-MARK>>"));
  // Opened without the open looking at the pages' bytes.
  TNimbDocument::SetVerifyBudgetForTest(1);
  doc = std::make_unique<TNimbDocument>(false);
  download = std::make_unique<TNimbDownload>();
  download->SetNimbDocument(doc.get());
  download->NimbOptions = options.get();
  ASSERT_TRUE(doc->Open(file));
  ASSERT_TRUE(invoker.pumpUntil([&] { return doc->Status() == dsReady; }, std::chrono::seconds(30)));
  TNimbDocument::SetVerifyBudgetForTest(0);
  ASSERT_EQ(download->Ready.Count(), 3);
  test::KeptMessages kept;
  const std::vector<std::string>& told = kept.told;

  TNimbServer& s = start();
  const Reply page = client.get(s.Port(), "/" + kIndex);
  EXPECT_EQ(page.status, 500);
  EXPECT_EQ(page.body, damagedPage(kIndex));
  // A file under the size streamed is read whole before its answer starts.
  const Reply whole = client.get(s.Port(), "/" + big);
  EXPECT_EQ(whole.status, 500);
  EXPECT_EQ(whole.body, damagedPage(big));
  // A longer one ends short of the length it announced: never a whole copy.
  const Reply cut = client.get(s.Port(), "/" + huge);
  EXPECT_NE(cut.code, CURLE_OK);
  EXPECT_LT(cut.body.size(), (std::size_t(5) << 20) + 13);

  EXPECT_TRUE(invoker.pumpUntil([&] { return download->Queue.Count() == 3; }, std::chrono::seconds(30)));
  EXPECT_EQ(download->Ready.Count(), 0);
  for (const std::string& url : {kIndex, big, huge}) {
    EXPECT_EQ(doc->GetLinkState(ansiToUtf16(url)), lsQueue) << url;
    EXPECT_EQ(client.get(s.Port(), "/" + url).status, 404) << url;
  }
  ASSERT_FALSE(told.empty());
  EXPECT_TRUE(told[0].starts_with("The project file is damaged.")) << told[0];
}

// ---- answers as a web server gives them ---------------------------------------

// Asks for parts of URL with Range headers ("0-9", "-7"), each with the first
// byte and the length of the part: each is answered 206 with those bytes of Whole.
void expectParts(Client& C, int Port, const std::string& URL, const std::string& Whole,
                 const std::vector<std::tuple<std::string, std::size_t, std::size_t>>& Parts,
                 const std::string& What = {}) {
  for (const auto& [range, first, length] : Parts) {
    Ask ask;
    ask.target = "/" + URL;
    ask.headers = {"Range: bytes=" + range};
    const Reply r = C.get(Port, ask);
    EXPECT_EQ(r.status, 206) << What << " " << range;
    EXPECT_TRUE(r.body == Whole.substr(first, length)) << What << " " << range;
  }
}

// Every Range form on a stored image and on a rendered page, new and kept.
TEST_F(ServerTest, RangeRequestsGetPartsOrTheWholeBody) {
  storeSite();
  std::string picture(300, '\0');
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = char(i * 7 + 1);
  store(kImage, "image/png", picture);
  TNimbServer& s = start();
  const std::string page = indexBody(base(s) + kSheet, kMissing, kFtp);
  struct Case {
    std::string url;
    std::vector<std::string> headers;
    long status;
    std::string contentRange;  // empty: none
    std::size_t first, length;  // of the body
  };
  const std::string pageSize = std::to_string(page.size());
  const std::vector<Case> cases = {
      {kImage, {}, 200, "", 0, 300},
      {kImage, {"Range: bytes=0-99"}, 206, "bytes 0-99/300", 0, 100},
      {kImage, {"Range: bytes=100-"}, 206, "bytes 100-299/300", 100, 200},
      {kImage, {"Range: bytes=-100"}, 206, "bytes 200-299/300", 200, 100},
      {kImage, {"Range: bytes=250-1000"}, 206, "bytes 250-299/300", 250, 50},
      {kImage, {"Range: bytes=-1000"}, 206, "bytes 0-299/300", 0, 300},
      {kImage, {"Range: bytes=299-299"}, 206, "bytes 299-299/300", 299, 1},
      {kImage, {"Range: bytes=300-"}, 416, "bytes */300", 0, 0},
      {kImage, {"Range: bytes=1000-2000"}, 416, "bytes */300", 0, 0},
      {kImage, {"Range: bytes=-0"}, 416, "bytes */300", 0, 0},
      {kImage, {"Range: bytes=0-9,20-29"}, 200, "", 0, 300},
      {kImage, {"Range: bytes=0-9, 500-600"}, 206, "bytes 0-9/300", 0, 10},
      {kImage, {"Range: bytes=0-9", "If-Range: \"x\""}, 200, "", 0, 300},
      {kIndex, {"Range: bytes=0-9"}, 206, "bytes 0-9/" + pageSize, 0, 10},
      {kIndex, {"Range: bytes=-5"}, 206, "bytes " + std::to_string(page.size() - 5) + "-" +
                                             std::to_string(page.size() - 1) + "/" + pageSize,
       page.size() - 5, 5},
      {kIndex, {}, 200, "", 0, page.size()},
  };
  for (const Case& c : cases) {
    const std::string& whole = c.url == kImage ? picture : page;
    Ask ask;
    ask.target = "/" + c.url;
    ask.headers = c.headers;
    Reply r = client.get(s.Port(), ask);
    const std::string what = c.url + " " + (c.headers.empty() ? "" : c.headers[0]);
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.headers.count("content-range") ? r.headers.at("content-range") : "", c.contentRange) << what;
    if (c.status != 416) {
      EXPECT_EQ(r.body, whole.substr(c.first, c.length)) << what;
      EXPECT_EQ(r.headers["content-length"], std::to_string(c.length)) << what;
    }
  }
  // A long page, sent a block at a time: its parts are those of its whole.
  const std::string longPage = "http://site.test/long.html";
  std::string text;
  for (int i = 0; text.size() < (std::size_t(400) << 10); ++i) text += "<p>line " + std::to_string(i) + "</p>\r\n";
  store(longPage, std::string(kStoredHtmlContentType), writeStoredPage({}, text));
  const Reply whole = client.get(s.Port(), "/" + longPage);
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, text);
  expectParts(client, s.Port(), longPage, text, {{"0-9", 0, 10}, {"300000-370000", 300000, 70001}, {"-7", text.size() - 7, 7}});
  // HEAD tells the part's length; a page not stored stays the offline page.
  Ask head;
  head.method = "HEAD";
  head.target = "/" + kImage;
  head.headers = {"Range: bytes=100-"};
  Reply h = client.get(s.Port(), head);
  EXPECT_EQ(h.status, 206);
  EXPECT_EQ(h.headers["content-length"], "200");
  EXPECT_EQ(h.body, "");
  Ask missing;
  missing.target = "/" + kMissing;
  missing.headers = {"Range: bytes=0-9"};
  const Reply m = client.get(s.Port(), missing);
  EXPECT_EQ(m.status, 404);
  EXPECT_EQ(m.body, offlinePage(kMissing));
}

// A stored binary of a few MB, in its work-folder record and then in the saved
// project file, is read only as far as each answer needs it: a range reads its
// bytes (and at most one block more), HEAD reads none.
TEST_F(ServerTest, StoredFilesAreReadOnlyAsFarAsTheAnswerNeeds) {
  const std::string video = "http://site.test/media/clip.bin";
  std::string bytes(std::size_t(5) << 20, '\0');
  uint32_t x = 12345;
  for (char& c : bytes) c = char((x = x * 1103515245u + 12345u) >> 24);
  store(video, "video/mp4", bytes);
  const uint64_t size = bytes.size();
  struct Case {
    const char* name;
    std::string method;
    std::string range;  // the Range header's value; empty: none
    long status;
    uint64_t first, length;
  };
  const std::vector<Case> cases = {
      {"whole", "GET", "", 200, 0, size},
      {"first bytes", "GET", "bytes=0-99", 206, 0, 100},
      {"middle", "GET", "bytes=3000000-3000099", 206, 3000000, 100},
      {"64 KiB", "GET", "bytes=1000001-1065536", 206, 1000001, 65536},
      {"256 KiB and a byte", "GET", "bytes=2000001-2262145", 206, 2000001, 262145},
      {"last bytes", "GET", "bytes=-100", 206, size - 100, 100},
      {"from a point on", "GET", "bytes=5000000-", 206, 5000000, size - 5000000},
      {"HEAD", "HEAD", "", 200, 0, 0},
      {"HEAD of a range", "HEAD", "bytes=100-199", 206, 0, 0},
  };
  // The block a stored content is read in, at most, beyond what is sent.
  constexpr uint64_t kBlock = uint64_t(64) << 10;
  for (const bool saved : {false, true}) {
    if (saved) {
      doc->SetFileName(dir / "project.mrv");
      ASSERT_TRUE(doc->Save(false));
    }
    TNimbServer& s = start();
    for (const Case& c : cases) {
      const std::string what = std::string(saved ? "saved, " : "record, ") + c.name;
      Ask ask;
      ask.method = c.method;
      ask.target = "/" + video;
      if (!c.range.empty()) ask.headers = {"Range: " + c.range};
      const uint64_t before = s.StoredBytesRead();
      Reply r = client.get(s.Port(), ask);
      const uint64_t read = s.StoredBytesRead() - before;
      EXPECT_EQ(r.status, c.status) << what;
      EXPECT_EQ(r.headers["content-type"], "video/mp4") << what;
      EXPECT_TRUE(r.body == bytes.substr(std::size_t(c.first), std::size_t(c.length))) << what;
      if (c.method == "HEAD") {
        EXPECT_EQ(read, 0u) << what;
      } else {
        EXPECT_GE(read, c.length) << what;
        EXPECT_LE(read, c.length + kBlock) << what;
      }
    }
    servers.clear();
    client.close();
  }
}

// A stored file of a few MB that is no page (a site's search index) is read
// whole once, for every answer: whole and in parts, to clients one after
// another and at once, from its work-folder record and from the saved project.
// A HEAD answer reads nothing.
TEST_F(ServerTest, StoredFilesOfAFewMegabytesAreReadOnceForAllAnswers) {
  const std::string script = "http://site.test/_static/searchindex.js";
  std::string bytes(std::size_t(3600) << 10, '\0');
  uint32_t x = 2026;
  for (char& c : bytes) c = char('a' + ((x = x * 1103515245u + 12345u) >> 24) % 26);
  store(script, "application/javascript", bytes);
  for (const bool saved : {false, true}) {
    if (saved) {
      doc->SetFileName(dir / "project.mrv");
      ASSERT_TRUE(doc->Save(false));
    }
    const std::string how = saved ? "saved" : "record";
    TNimbServer& s = start();
    Ask head;
    head.method = "HEAD";
    head.target = "/" + script;
    Reply h = client.get(s.Port(), head);
    EXPECT_EQ(h.status, 200) << how;
    EXPECT_EQ(h.headers["content-length"], std::to_string(bytes.size())) << how;
    EXPECT_EQ(s.StoredBytesRead(), 0u) << how;
    std::vector<std::thread> clients;
    for (int c = 0; c < 6; ++c)
      clients.emplace_back([&, c] {
        Client own;
        for (int k = 0; k < 3; ++k) {
          Reply r = own.get(s.Port(), "/" + script);
          EXPECT_EQ(r.status, 200) << how << " " << c;
          EXPECT_EQ(r.headers["content-type"], "application/javascript") << how << " " << c;
          EXPECT_TRUE(r.body == bytes) << how << " " << c;
        }
      });
    for (std::thread& t : clients) t.join();
    expectParts(client, s.Port(), script, bytes,
                {{"0-99", 0, 100}, {"1000000-1070000", 1000000, 70001}, {"-7", bytes.size() - 7, 7}}, how);
    EXPECT_EQ(s.StoredBytesRead(), bytes.size()) << how;
    servers.clear();
    client.close();
  }
}

// Every stored URL a served page links to this server is answered: each byte
// 0x01-0xFF in a URL, quotes and angle brackets, stored escapes next to bytes
// that need escaping, from a page in Latin-1.
TEST_F(ServerTest, EveryLinkTheServerWritesItAnswers) {
  std::vector<std::string> urls;
  for (int b = 1; b <= 0xFF; ++b) {
    if (b == '#') continue;  // begins the fragment: never sent
    urls.push_back("http://site.test/" + std::to_string(b) + "/b" + std::string(1, char(b)) + "e.html");
  }
  for (const char* u : {"http://site.test/quote\"name.html", "http://site.test/lt<gt>.html",
                        "http://site.test/caf%C3%A9.html", "http://site.test/caf%C3%A9 menu.html",
                        "http://site.test/%E6%97%A5 %zz.html", "http://site.test/100%.html",
                        "http://site.test/two  blanks.html", "http://site.test/q.html?a=\xE9&b=<1>"})
    urls.push_back(u);
  std::string body;
  for (std::size_t i = 0; i < urls.size(); ++i)
    body += "<a href=\"" + placeholderText(i) + "\">" + std::to_string(i) + "</a>\n";
  for (std::string& url : urls) url = storedLinkText(ansiToUtf16(url));
  const std::string index = writeStoredPage(urls, body);
  // Each page stored under the URL its link names (control bytes as the stored
  // page format writes them).
  urls = readStoredPage(index).Links;
  for (std::size_t i = 0; i < urls.size(); ++i) store(urls[i], "text/plain", "page " + std::to_string(i));
  store(kIndex, "text/html; charset=ISO-8859-1", index);
  TNimbServer& s = start();
  download->Settings().LinksTranslation.SetTranslatation(EltOffline);
  const Reply served = client.get(s.Port(), "/" + kIndex);
  ASSERT_EQ(served.status, 200);
  std::size_t at = 0;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const std::size_t from = served.body.find("<a href=\"", at) + 9;
    const std::size_t to = served.body.find("\">" + std::to_string(i) + "</a>", from);
    ASSERT_NE(to, std::string::npos) << i;
    at = to;
    const std::string link = served.body.substr(from, to - from);
    ASSERT_TRUE(link.starts_with(base(s))) << link;
    for (unsigned char c : link) EXPECT_TRUE(c > 0x20 && c < 0x7F && c != '"' && c != '<' && c != '>') << link;
    const Reply r = client.get(s.Port(), link.substr(base(s).size() - 1));
    EXPECT_EQ(r.status, 200) << link;
    EXPECT_EQ(r.body, "page " + std::to_string(i)) << link;
  }
}

// Stored URLs of any length (a query of 100,000 characters, one at the longest
// link written as it is and one past it, one whose escapes make it too long)
// are served by the links the server writes: a link too long for a request line
// goes by a short alias that maps back to the page, shown by its own URL.
TEST_F(ServerTest, LongUrlsAreServedByTheLinksTheServerWrites) {
  const std::string head = "http://site.test/long?q=";
  const std::string huge = head + std::string(100000 - head.size(), 'x');
  const std::string edge = head + std::string(kLongestDirectLink - head.size(), 'e');
  const std::string pastEdge = edge + "f";
  const std::string escaped = head + "caf\xE9 " + std::string(kLongestDirectLink / 2, '\xE9');
  const std::string missing = head + "gone" + std::string(kLongestDirectLink, 'g');
  struct Case {
    std::string url;
    bool aliased;
  };
  const std::vector<Case> cases = {{huge, true}, {edge, false}, {pastEdge, true}, {escaped, true}};
  std::vector<std::string> links;
  std::string body;
  for (const Case& c : cases) links.push_back(c.url);
  links.push_back(huge + "#part");
  links.push_back(missing);
  for (std::size_t i = 0; i < links.size(); ++i)
    body += "<a href=\"" + placeholderText(i) + "\">" + std::to_string(i) + "</a>\n";
  const std::string refer = "http://site.test/refer.html";
  store(refer, "text/html", writeStoredPage(links, body));
  for (const Case& c : cases) store(c.url, "text/plain", "page " + std::to_string(c.url.size()));
  // The long page links a picture beside it, relative in a script the stored
  // page format does not rewrite.
  store(huge, "text/html", writeStoredPage({kImage}, "<img src=\"\xA4\xA4" "0\xA4\xA4\">"));
  store(kImage, "image/png", kImageBytes);
  store("http://site.test/bg.png", "image/png", "beside");
  TNimbServer& s = start();
  download->Settings().LinksTranslation.SetTranslatation(EltOffline);

  const Reply served = client.get(s.Port(), "/" + refer);
  ASSERT_EQ(served.status, 200);
  std::vector<std::string> written;
  for (std::size_t at = 0; (at = served.body.find("<a href=\"", at)) != std::string::npos;) {
    at += 9;
    written.push_back(served.body.substr(at, served.body.find('"', at) - at));
  }
  ASSERT_EQ(written.size(), links.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string& link = written[i];
    const std::string path = link.substr(base(s).size() - 1);
    EXPECT_EQ(path.starts_with("/" + std::string(kLongURLPrefix)), cases[i].aliased) << i;
    EXPECT_LE(path.size(), kLongestDirectLink + 1) << i;
    const Reply r = client.get(s.Port(), path);
    EXPECT_EQ(r.status, 200) << i;
    if (i != 0) {
      EXPECT_EQ(r.body, "page " + std::to_string(cases[i].url.size())) << i;
    }
    // The window shows the page's own URL, and addresses it as the page links it.
    EXPECT_EQ(s.ToOriginalURL(link), cases[i].url) << i;
    EXPECT_EQ(s.LocalURL(cases[i].url), cases[i].aliased ? link : base(s) + cases[i].url) << i;
  }
  EXPECT_EQ(written[4], written[0] + "#part");
  EXPECT_EQ(s.ToOriginalURL(written[4]), huge + "#part");

  // The long page itself, and what it asks for relative to its own address.
  const std::string alias = written[0].substr(base(s).size() - 1);
  EXPECT_EQ(client.get(s.Port(), alias).body, "<img src=\"" + base(s) + kImage + "\">");
  Ask beside;
  beside.target = "/" + std::string(kLongURLPrefix) + "bg.png";
  beside.headers = {"Referer: " + written[0]};
  EXPECT_EQ(client.get(s.Port(), beside).body, "beside");

  // A page not stored gets the offline page with its live URL; an alias of no
  // URL the server wrote is no page.
  const Reply gone = client.get(s.Port(), written[5].substr(base(s).size() - 1));
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, offlinePage(missing));
  EXPECT_EQ(client.get(s.Port(), "/" + std::string(kLongURLPrefix) + std::string(64, '0')).status, 404);
}

// A long URL's alias, linked by one server, is served by a server started
// afterwards that never wrote it (a reload or a bookmark after the program
// restarted), from the work folder's records and from the saved project;
// paths and queries of 20,000, 30,000 and 100,000 characters.
TEST_F(ServerTest, LongUrlAliasesAreServedAfterARestart) {
  std::vector<std::string> urls;
  for (const std::size_t length : {20000, 30000, 100000}) {
    const std::string path = "http://site.test/p/" + std::to_string(length) + "/";
    urls.push_back(path + std::string(length - path.size(), 'p'));
    const std::string query = "http://site.test/q" + std::to_string(length) + "?q=";
    urls.push_back(query + std::string(length - query.size(), 'q'));
  }
  std::vector<std::string> links = urls;
  links.push_back(kImage);
  std::string body;
  for (std::size_t i = 0; i < links.size(); ++i)
    body += "<a href=\"" + placeholderText(i) + "\">" + std::to_string(i) + "</a>\n";
  const std::string refer = "http://site.test/refer.html";
  store(refer, "text/html", writeStoredPage(links, body));
  for (std::size_t i = 0; i < urls.size(); ++i) store(urls[i], "text/plain", "page " + std::to_string(i));
  // The first long page links a picture beside it, relative in a script the
  // stored page format does not rewrite.
  store(urls[0], "text/html", writeStoredPage({}, "<img src=\"bg.png\">"));
  store("http://site.test/p/20000/bg.png", "image/png", "beside");
  store(kImage, "image/png", kImageBytes);
  download->Settings().LinksTranslation.SetTranslatation(EltOffline);

  std::vector<std::string> aliases;  // the paths the first server wrote
  {
    TNimbServer& first = start();
    const Reply served = client.get(first.Port(), "/" + refer);
    ASSERT_EQ(served.status, 200);
    for (std::size_t at = 0; (at = served.body.find("<a href=\"", at)) != std::string::npos;) {
      at += 9;
      aliases.push_back(served.body.substr(at, served.body.find('"', at) - at).substr(base(first).size() - 1));
    }
    ASSERT_EQ(aliases.size(), links.size());
    aliases.pop_back();
    for (const std::string& alias : aliases) ASSERT_TRUE(alias.starts_with("/" + std::string(kLongURLPrefix))) << alias;
    servers.clear();
    client.close();
  }
  for (const bool saved : {false, true}) {
    if (saved) {
      doc->SetFileName(dir / "project.mrv");
      ASSERT_TRUE(doc->Save(false));
    }
    TNimbServer& s = start();
    for (std::size_t i = 0; i < urls.size(); ++i) {
      const std::string what = std::string(saved ? "saved, " : "record, ") + std::to_string(i);
      const Reply r = client.get(s.Port(), aliases[i]);
      EXPECT_EQ(r.status, 200) << what;
      EXPECT_EQ(r.body, i == 0 ? "<img src=\"bg.png\">" : "page " + std::to_string(i)) << what;
      EXPECT_EQ(s.ToOriginalURL(base(s) + aliases[i].substr(1) + "#part"), urls[i] + "#part") << what;
    }
    // What the long page asks for relative to its own address.
    Ask beside;
    beside.target = "/" + std::string(kLongURLPrefix) + "bg.png";
    beside.headers = {"Referer: " + base(s) + aliases[0].substr(1)};
    EXPECT_EQ(client.get(s.Port(), beside).body, "beside");
    // An alias of no stored URL stays no page, asked twice.
    for (int k = 0; k < 2; ++k)
      EXPECT_EQ(client.get(s.Port(), "/" + std::string(kLongURLPrefix) + std::string(64, '0')).status, 404);
    servers.clear();
    client.close();
  }
}

// The link escape and the request decode undo each other for every byte.
TEST(ServerPagesTest, LinkEscapesRoundTripEveryByte) {
  for (int b = 1; b <= 0xFF; ++b) {
    for (const std::string& url : {"http://site.test/a" + std::string(1, char(b)) + ".html",
                                   "http://site.test/%C3%A9" + std::string(2, char(b)) + "?q=%zz"}) {
      const std::string link = localLinkURL(url);
      for (unsigned char c : link) EXPECT_TRUE(c > 0x20 && c < 0x7F && c != '"' && c != '<' && c != '>') << link;
      EXPECT_EQ(link == url ? link : unescapedRequestURL(link), url) << b;
    }
  }
}

// A root-relative request from a page resolves against the page's site root:
// scheme, host and port.
TEST_F(ServerTest, RootRelativeRequestsResolveAgainstTheSiteRoot) {
  const std::vector<std::string> stored = {
      kIndex, "http://site.test/library/index.html", "http://site.test/_static/pygments.css",
      "https://site.test:8443/index.html", "https://site.test:8443/library/index.html"};
  for (const std::string& url : stored) store(url, "text/plain", url);
  TNimbServer& s = start();
  struct Case {
    std::string target, page, answer;
  };
  for (const Case& c : std::vector<Case>{
           {"/index.html", "http://site.test/library/book/ch1.html", kIndex},
           {"/_static/pygments.css", "http://site.test/library/book/ch1.html", "http://site.test/_static/pygments.css"},
           {"/library/index.html", "http://site.test/library/book/ch1.html", "http://site.test/library/index.html"},
           {"/index.html", "https://site.test:8443/library/a.html", "https://site.test:8443/index.html"},
           {"/http://site.test/library/index.html", "https://site.test:8443/library/a.html",
            "http://site.test/library/index.html"},
       }) {
    Ask ask;
    ask.target = c.target;
    ask.headers = {"Referer: " + base(s) + c.page};
    const Reply r = client.get(s.Port(), ask);
    EXPECT_EQ(r.status, 200) << c.target << " from " << c.page;
    EXPECT_EQ(r.body, c.answer) << c.target << " from " << c.page;
  }
}

// An empty or a doubled Host header is a bad request, as a web server answers it.
TEST_F(ServerTest, EmptyOrDoubledHostIsABadRequest) {
  storeSite();
  for (bool localOnly : {true, false}) {
    TNimbServer& s = start(localOnly);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(s.Port()) + "\r\n";
    auto status = [&](const std::string& headers) {
      const std::string reply =
          rawExchange(s.Port(), "GET /" + kImage + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n");
      return reply.substr(0, 12);
    };
    EXPECT_EQ(status(host), "HTTP/1.1 200") << localOnly;
    EXPECT_EQ(status("Host: \r\n"), "HTTP/1.1 400") << localOnly;
    EXPECT_EQ(status("Host:\r\n"), "HTTP/1.1 400") << localOnly;
    EXPECT_EQ(status(host + host), "HTTP/1.1 400") << localOnly;
    EXPECT_EQ(status(host + "Host: evil.test\r\n"), "HTTP/1.1 400") << localOnly;
    s.SetActive(false);
  }
}

// ---- pages kept between requests ---------------------------------------------

// A rendered page is kept, but never served after a write of the project: its own
// or a linked page's, which turns a link from live to stored and back.
TEST_F(ServerTest, APageServedAfterAWriteReflectsIt) {
  storeSite();
  TNimbServer& s = start();
  auto index = [&] { return client.get(s.Port(), "/" + kIndex).body; };
  EXPECT_EQ(index(), indexBody(base(s) + kSheet, kMissing, kFtp));
  EXPECT_EQ(index(), indexBody(base(s) + kSheet, kMissing, kFtp));
  doc->SetLinkState(ansiToUtf16(kMissing), lsReady);
  EXPECT_EQ(index(), indexBody(base(s) + kSheet, base(s) + kMissing, kFtp));
  doc->DeletePage(ansiToUtf16(kSheet));
  EXPECT_EQ(index(), indexBody(kSheet, base(s) + kMissing, kFtp));
  doc->SetLinkState(ansiToUtf16(kMissing), lsFailed);
  EXPECT_EQ(index(), indexBody(kSheet, kMissing, kFtp));
  doc->SetContent(ansiToUtf16(kIndex), std::string_view(writeStoredPage({kFtp}, "<a href=\"\xA4\xA4" "0\xA4\xA4\">new</a>")));
  EXPECT_EQ(index(), "<a href=\"" + kFtp + "\">new</a>");
  doc->SetLinkState(ansiToUtf16(kIndex), lsQueue);
  EXPECT_EQ(client.get(s.Port(), "/" + kIndex).status, 404);
}

// Eight threads write while pages are served: each thread, right after its write,
// is served a page whose link to its page says what it wrote; no page is torn.
TEST_F(ServerTest, WritesOfEightThreadsAreSeenByTheNextRequest) {
  constexpr int kThreads = 8, kRounds = 12;
  std::vector<std::string> linked, marks;
  std::string body;
  for (int t = 0; t < kThreads; ++t) {
    linked.push_back("http://site.test/p" + std::to_string(t) + ".html");
    body += "<a href=\"" + placeholderText(std::size_t(t)) + "\">" + std::to_string(t) + "</a>";
    store(linked.back(), "text/html", "p", lsQueue);
  }
  store(kIndex, std::string(kStoredHtmlContentType), writeStoredPage(linked, body));
  TNimbServer& s = start();
  // One link as served: to this server when stored, else live.
  auto link = [&](int t, bool stored) {
    return "<a href=\"" + (stored ? base(s) : std::string()) + linked[size_t(t)] + "\">" + std::to_string(t) + "</a>";
  };
  std::atomic<int> stale{0}, torn{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Client own;
      Ask ask;
      ask.target = "/" + kIndex;
      ask.headers = {"Connection: close"};  // the server has four threads for eight clients
      for (int round = 0; round < kRounds; ++round) {
        const bool stored = round % 2 == 0;
        doc->SetLinkState(ansiToUtf16(linked[size_t(t)]), stored ? lsReady : lsQueue);
        const Reply r = own.get(s.Port(), ask);
        if (r.status != 200) {
          ++failed;
          continue;
        }
        if (r.body.find(link(t, stored)) == std::string::npos) ++stale;
        std::size_t at = 0;
        for (int k = 0; k < kThreads; ++k) {
          const std::string& either = r.body.compare(at, link(k, true).size(), link(k, true)) == 0 ? link(k, true)
                                                                                                   : link(k, false);
          if (r.body.compare(at, either.size(), either) != 0) break;
          at += either.size();
        }
        if (at != r.body.size()) ++torn;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(stale, 0);
  EXPECT_EQ(torn, 0);
  std::string expected;
  for (int t = 0; t < kThreads; ++t) expected += link(t, (kRounds - 1) % 2 == 0);
  EXPECT_EQ(client.get(s.Port(), "/" + kIndex).body, expected);
}

TEST_F(ServerTest, WithoutAControllerTheAnswerIsEmpty) {
  TNimbServer& s = start();
  s.SetNimbDownload(nullptr);
  Reply r = client.get(s.Port(), "/" + kIndex);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
}

// ---- hostile input -----------------------------------------------------------

struct HostileCase {
  const char* name;
  std::string target;
  std::vector<std::string> headers;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileTest : public ServerTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileTest, NothingOutsideTheProjectAndNoRawMarkup) {
  storeSite();
  const std::string secret = "SECRET-OUTSIDE-THE-PROJECT";
  for (const char* place : {"x", "cache/x", "cache/Mirravane/x", "secret.txt"}) dir.write(place, secret);
  TNimbServer& s = start();
  HostileCase c = GetParam();
  Ask ask;
  ask.target = c.target;
  for (std::string h : c.headers) {
    const auto at = h.find("BASE/");
    if (at != std::string::npos) h.replace(at, 5, base(s));
    ask.headers.push_back(h);
  }
  Reply r = client.get(s.Port(), ask);
  ASSERT_EQ(r.code, CURLE_OK);
  EXPECT_TRUE(r.status == 404 || r.status == 414 || r.status == 400) << r.status;
  EXPECT_EQ(r.body.find(secret), std::string::npos);
  EXPECT_EQ(r.body.find("<script"), std::string::npos);
  // Still serving.
  EXPECT_EQ(client.get(s.Port(), "/" + kImage).body, kImageBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, HostileTest,
    ::testing::Values(HostileCase{"DotDot", "/../../x", {}}, HostileCase{"DotDotDeep", "/../../../secret.txt", {}},
                      HostileCase{"EncodedDotDot", "/%2e%2e/%2e%2e/x", {}},
                      HostileCase{"EncodedDotDotInUrl", "/http://site.test/%2e%2e/%2e%2e/%2e%2e/x", {}},
                      HostileCase{"Nul", "/http://site.test/%00", {}},
                      HostileCase{"HugeTarget", "/http://site.test/" + std::string(100 * 1024, 'a'), {}},
                      HostileCase{"NearLimitTarget", "/http://site.test/" + std::string(8000, 'a'), {}},
                      HostileCase{"NonAscii", "/http://site.test/caf\xE9\xFF\x80", {}},
                      HostileCase{"ControlBytes", "/http://site.test/a\x01\x7f\tb", {}},
                      HostileCase{"Markup", "/http://x.test/\"><script>alert(1)</script>", {}},
                      HostileCase{"ScriptScheme", "/javascript:alert(1)//<script>", {}},
                      HostileCase{"RefererWithMarkup",
                                  "/a.html",
                                  {"Referer: BASE/http://x.test/\"><script>alert(1)</script>/p.html"}}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST_F(ServerTest, RedirectPageFromAHostileUrlServedWithoutMarkup) {
  const std::string hostile = "http://evil.test/\"><script>alert(1)</script>";
  const std::string content =
      "<html>\r\n<META HTTP-EQUIV =\"refresh\" content=\"0; URL='\xA4\xA4" "0\xA4\xA4\">'\r\n"
      "      <STRONG>" + EscapeHtmlText(hostile) + "</STRONG>      while\r\n"
      "      trying to access this page.&nbsp;<A href=\"\xA4\xA4" "0\xA4\xA4\">Click here</A>\r\n</html>\r\n";
  store(kIndex, std::string(kStoredHtmlContentType), writeStoredPage({hostile}, content, "\r\n"));
  TNimbServer& s = start();
  Reply r = client.get(s.Port(), "/" + kIndex);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.find("<script"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("<A href=\"http://evil.test/%22%3E%3Cscript%3Ealert(1)%3C/script%3E\">"), std::string::npos)
      << r.body;
}

// The status line and headers of the first answer on a new connection to Port
// after Bytes, read until they are in, the server closes, or Wait passes;
// Elapsed: how long that took.
std::string firstAnswerHead(int Port, const std::string& Bytes, std::chrono::milliseconds Wait,
                            std::chrono::milliseconds& Elapsed) {
  const auto t0 = std::chrono::steady_clock::now();
  const int fd = connectTo(Port);
  std::string got;
  if (fd >= 0 && ::send(fd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL) == ssize_t(Bytes.size())) {
    const auto end = t0 + Wait;
    char buffer[65536];
    while (got.find("\r\n\r\n") == std::string::npos) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) != 1) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, std::size_t(n));
    }
  }
  Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  if (fd >= 0) ::close(fd);
  return got.substr(0, got.find("\r\n\r\n"));
}

// Requests a page of a browser could send to hurt the server each get their
// answer at once (well within the header deadline), with the status that fits.
TEST_F(ServerTest, HostileRequestsGetAPromptAnswer) {
  storeSite();
  std::string query;
  for (int i = 0; i < 600; ++i) query += (i == 0 ? "?p" : "&p") + std::to_string(i) + "=" + std::to_string(i);
  store(kIndex + query, "text/plain", "many parameters");
  TNimbServer& s = start();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.Port()) + "\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  const std::vector<Case> cases = {
      {"600 parameters", "GET /" + kIndex + query + " HTTP/1.1\r\n" + host + "\r\n", 200},
      {"2 MB body", "POST /" + kIndex + " HTTP/1.1\r\n" + host + "Content-Length: 2097152\r\n\r\n" +
                        std::string(2097152, 'x'), 413},
      {"two lengths", "POST /" + kIndex + " HTTP/1.1\r\n" + host + "Content-Length: 3\r\nContent-Length: 5\r\n\r\nabcde",
       400},
      {"NUL in the target", "GET /" + kIndex + "%00.png HTTP/1.1\r\n" + host + "\r\n", 404},
      {"NUL in a relative target",
       "GET /index.html%00.png HTTP/1.1\r\n" + host + "Referer: " + base(s) + kIndex + "\r\n\r\n", 404},
      // Sent raw, a NUL byte would cut the target short of what was asked.
      {"raw NUL in the target", "GET /" + kIndex + std::string(1, '\0') + ".png HTTP/1.1\r\n" + host + "\r\n", 400},
      {"raw NUL at the target's end", "GET /" + kIndex + std::string(1, '\0') + " HTTP/1.1\r\n" + host + "\r\n",
       400},
      {"TRACE", "TRACE /" + kIndex + " HTTP/1.1\r\n" + host + "\r\n", 405},
      {"PUT", "PUT /" + kIndex + " HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\nabc", 405},
      {"DELETE", "DELETE /" + kIndex + " HTTP/1.1\r\n" + host + "\r\n", 405},
      {"short body", "POST /" + kIndex + " HTTP/1.1\r\n" + host + "Content-Length: 100\r\n\r\nabc", 408},
      {"body never sent", "POST /" + kIndex + " HTTP/1.1\r\n" + host + "Content-Length: 100\r\n\r\n", 408},
      {"huge chunk", "POST /" + kIndex + " HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFF\r\nabc",
       408},
      {"whole body", "POST /" + kIndex + " HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\nabc", 200},
      {"whole chunked body",
       "POST /" + kIndex + " HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200},
  };
  for (const Case& c : cases) {
    std::chrono::milliseconds took{};
    const std::string head = firstAnswerHead(s.Port(), c.bytes, kWellBeforeTheKeepAliveTimeout, took);
    EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << c.name << ": " << head;
    RecordProperty(std::string(c.name) + "_ms", int(took.count()));
    if (c.status == 405) {
      EXPECT_NE(head.find("Allow: GET, HEAD, POST"), std::string::npos) << c.name;
    }
  }
  EXPECT_EQ(client.get(s.Port(), "/" + kImage).body, kImageBytes);
}

// ---- who may connect -------------------------------------------------------------

TEST_F(ServerTest, LocalAccessOnlyBindsLoopbackAndRefusesOtherClientsAndHosts) {
  storeSite();
  TNimbServer& s = start(true);
  Ask other;
  other.host = "127.0.0.2";
  other.target = "/" + kImage;
  EXPECT_EQ(client.get(s.Port(), other).code, CURLE_COULDNT_CONNECT);

  Ask fromOther;
  fromOther.interface = "127.0.0.2";
  fromOther.target = "/" + kImage;
  // Its own client: curl would reuse the connection from 127.0.0.2.
  Client fromOtherClient;
  Reply r = fromOtherClient.get(s.Port(), fromOther);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, kAccessDeniedPage);
  EXPECT_EQ(r.headers["content-type"], kNimbServerPageType);

  Ask foreignHost;
  foreignHost.target = "/" + kImage;
  foreignHost.headers = {"Host: rebound.example:" + std::to_string(s.Port())};
  EXPECT_EQ(client.get(s.Port(), foreignHost).status, 403);
  foreignHost.headers = {"Host: LOCALHOST:" + std::to_string(s.Port())};
  EXPECT_EQ(client.get(s.Port(), foreignHost).status, 200);
  // Only the loopback names with the server's own port (none only on port 80).
  const std::string port = std::to_string(s.Port());
  const struct {
    std::string host;
    long status;
  } hosts[] = {{"127.0.0.1:" + port, 200}, {"127.0.0.1", 403},         {"localhost", 403},
               {"localhost:" + port + "0", 403}, {"localhost:1" + port, 403}, {"localhost." + port, 403},
               {"127.0.0.1:" + port + ".", 403}, {"x127.0.0.1:" + port, 403}};
  for (const auto& h : hosts) {
    foreignHost.headers = {"Host: " + h.host};
    EXPECT_EQ(client.get(s.Port(), foreignHost).status, h.status) << h.host;
  }

  // With the option off, after the next activation, both are served.
  options->InternetConnection->AllowLocalConnectionOnly = false;
  client.close();
  fromOtherClient.close();
  s.SetActive(true);
  other.target = fromOther.target = "/" + kImage;
  r = client.get(s.Port(), other);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kImageBytes);
  EXPECT_EQ(fromOtherClient.get(s.Port(), fromOther).body, kImageBytes);
  // The rule runs per request: the option set again refuses at once.
  options->InternetConnection->AllowLocalConnectionOnly = true;
  EXPECT_EQ(fromOtherClient.get(s.Port(), fromOther).status, 403);
  fromOtherClient.close();
}

// ---- many and slow clients ------------------------------------------------------

// 256 clients that send a byte a second hold no worker: a normal request is
// answered at once, while they trickle and after.
TEST_F(ServerTest, SlowClientsDoNotStopTheServer) {
  storeSite();
  TNimbServer& s = startWith([](NimbServerEnvironment&) {});
  ASSERT_TRUE(s.Active());
  std::vector<int> slow;
  for (int i = 0; i < 256; ++i) {
    const int fd = connectTo(s.Port());
    ASSERT_GE(fd, 0) << i;
    slow.push_back(fd);
  }
  const std::string request =
      "GET /" + kImage + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.Port()) + "\r\n\r\n";
  for (std::size_t sent = 0; sent < 3; ++sent) {
    for (int fd : slow) ::send(fd, request.data() + sent, 1, MSG_NOSIGNAL);
    const auto t0 = std::chrono::steady_clock::now();
    Client own;
    const Reply r = own.get(s.Port(), "/" + kImage);
    EXPECT_EQ(r.body, kImageBytes) << sent;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kWellBeforeTheKeepAliveTimeout) << sent;
    if (sent < 2) std::this_thread::sleep_for(std::chrono::seconds(1));  // the clients' pace, not a wait for the server
  }
  for (int fd : slow) ::close(fd);
}

// 100 requests sent at once on one connection are answered in order.
TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  for (int i = 0; i < 100; ++i)
    store("http://site.test/p" + std::to_string(i) + ".html", "text/plain", "page " + std::to_string(i));
  TNimbServer& s = start();
  std::string requests;
  for (int i = 0; i < 100; ++i)
    requests += "GET /http://site.test/p" + std::to_string(i) + ".html HTTP/1.1\r\nHost: 127.0.0.1:" +
                std::to_string(s.Port()) + "\r\n" + (i == 99 ? "Connection: close\r\n" : "") + "\r\n";
  const std::string replies = rawExchange(s.Port(), requests);
  std::size_t at = 0;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(replies.compare(at, 15, "HTTP/1.1 200 OK"), 0) << i << ": " << replies.substr(at, 40);
    const std::size_t end = replies.find("\r\n\r\n", at);
    ASSERT_NE(end, std::string::npos) << i;
    const std::string head = asciiLower(replies.substr(at, end - at));
    const std::size_t length = std::stoul(head.substr(head.find("content-length:") + 15));
    EXPECT_EQ(replies.substr(end + 4, length), "page " + std::to_string(i));
    at = end + 4 + length;
  }
  EXPECT_EQ(at, replies.size());
}

// A connection whose request for the image holds its worker while the caller
// holds the document's lock; -1 when it could not be sent or was answered.
int heldRequest(int Port) {
  const int fd = connectTo(Port);
  if (fd < 0) return -1;
  const std::string image =
      "GET /" + kImage + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port) + "\r\nConnection: close\r\n\r\n";
  pollfd p{fd, POLLIN, 0};
  if (::send(fd, image.data(), image.size(), MSG_NOSIGNAL) != ssize_t(image.size()) || ::poll(&p, 1, 300) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;  // its worker waits for the document
}

// A worker held up by one request (here waiting for the document) takes no new
// connection meanwhile: the other workers answer every new one.
TEST_F(ServerTest, NewConnectionsDoNotWaitBehindABusyWorker) {
  storeSite();
  TNimbServer& s = startWith([](NimbServerEnvironment& e) { e.Threads = 2; });
  ASSERT_TRUE(s.Active());
  // The page rendered once: asked again, it is answered without the document.
  const std::string page = client.get(s.Port(), "/" + kIndex).body;
  ASSERT_FALSE(page.empty());
  client.close();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.Port()) + "\r\n";
  std::unique_lock writing(DocumentLock());
  const int held = heldRequest(s.Port());
  ASSERT_GE(held, 0);
  for (int i = 0; i < 16; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string reply =
        rawExchange(s.Port(), "GET /" + kIndex + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
                    kWellBeforeTheKeepAliveTimeout);
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK") << i;
    EXPECT_NE(reply.find(page), std::string::npos) << i;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kWellBeforeTheKeepAliveTimeout) << i;
  }
  writing.unlock();
  std::string reply;
  char buffer[4096];
  pollfd p{held, POLLIN, 0};
  while (::poll(&p, 1, int(std::chrono::milliseconds(kWellBeforeTheKeepAliveTimeout).count())) == 1) {
    const ssize_t n = ::recv(held, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, std::size_t(n));
  }
  ::close(held);
  EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
  ASSERT_GE(reply.size(), kImageBytes.size());
  EXPECT_EQ(reply.substr(reply.size() - kImageBytes.size()), kImageBytes);
}

// Connections opened before a worker is held up, their requests sent after: no
// worker took them before their requests came, so a free worker answers each
// while the held one waits.
TEST_F(ServerTest, ConnectionsOpenedEarlyAreAnsweredByAFreeWorker) {
  storeSite();
  TNimbServer& s = startWith([](NimbServerEnvironment& e) { e.Threads = 2; });
  ASSERT_TRUE(s.Active());
  const std::string page = client.get(s.Port(), "/" + kIndex).body;  // rendered: no document needed again
  ASSERT_FALSE(page.empty());
  client.close();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.Port()) + "\r\n";
  std::vector<int> early;
  for (int i = 0; i < 16; ++i) {
    early.push_back(connectTo(s.Port()));
    ASSERT_GE(early.back(), 0) << i;
  }
  std::unique_lock writing(DocumentLock());
  const int held = heldRequest(s.Port());
  ASSERT_GE(held, 0);
  const std::string request = "GET /" + kIndex + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
  for (int fd : early) ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  const auto end = std::chrono::steady_clock::now() + kWellBeforeTheKeepAliveTimeout;
  for (std::size_t i = 0; i < early.size(); ++i) {
    std::string reply;
    char buffer[65536];
    pollfd q{early[i], POLLIN, 0};
    auto left = [&] {
      return int(std::max<long long>(
          0, std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count()));
    };
    while (reply.find(page) == std::string::npos && ::poll(&q, 1, left()) == 1) {
      const ssize_t n = ::recv(early[i], buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reply.append(buffer, std::size_t(n));
    }
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK") << i;
    EXPECT_NE(reply.find(page), std::string::npos) << i;
  }
  writing.unlock();
  EXPECT_TRUE(closedWithin(held, kWellBeforeTheKeepAliveTimeout));  // answered, then closed
  ::close(held);
  for (int fd : early) ::close(fd);
}

// A client that sends its headers too slowly, or stays idle after an answer, is
// closed at the header deadline; one that sends nothing a second later (it is
// taken when its first bytes come, or after a second); one that keeps to it is
// answered.
TEST_F(ServerTest, RequestHeadersHaveADeadline) {
  storeSite();
  TNimbServer& s = startWith([](NimbServerEnvironment& e) { e.HeaderDeadline = std::chrono::milliseconds(400); });
  const int slow = connectTo(s.Port());
  const int idle = connectTo(s.Port());
  const int silent = connectTo(s.Port());
  ASSERT_GE(slow, 0);
  ASSERT_GE(idle, 0);
  ASSERT_GE(silent, 0);
  const std::string request =
      "GET /" + kImage + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.Port()) + "\r\n\r\n";
  ASSERT_EQ(::send(idle, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  ::send(slow, "GE", 2, MSG_NOSIGNAL);
  EXPECT_TRUE(closedWithin(slow, kWellBeforeTheKeepAliveTimeout));
  EXPECT_TRUE(closedWithin(idle, kWellBeforeTheKeepAliveTimeout));  // after its answer
  EXPECT_TRUE(closedWithin(silent, kWellBeforeTheKeepAliveTimeout));
  ::close(slow);
  ::close(idle);
  ::close(silent);
  EXPECT_EQ(client.get(s.Port(), "/" + kImage).body, kImageBytes);
}

// With connections running short, idle keep-alive ones are closed for new ones.
TEST_F(ServerTest, IdleKeepAliveConnectionsMakeRoomForNewOnes) {
  storeSite();
  TNimbServer& s = startWith([](NimbServerEnvironment& e) { e.Threads = 2; e.Connections = 16; });
  const std::string request =
      "GET /" + kImage + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.Port()) + "\r\n\r\n";
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) {
    const int fd = connectTo(s.Port());
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, int(std::chrono::milliseconds(kWellBeforeTheKeepAliveTimeout).count())), 1) << i;  // answered
    ASSERT_GT(::recv(fd, buffer, sizeof buffer, 0), 12) << i;
    ASSERT_EQ(std::string(buffer, 12), "HTTP/1.1 200") << i;
  }
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(client.get(s.Port(), "/" + kImage).body, kImageBytes);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, kWellBeforeTheKeepAliveTimeout);
  EXPECT_TRUE(closedWithin(idle.front(), kWellBeforeTheKeepAliveTimeout));
  for (int fd : idle) ::close(fd);
}

// What comes on Fd until one answer with a Content-Length is whole, the server
// closes it, or Wait passes.
std::string oneAnswer(int Fd, std::chrono::milliseconds Wait = std::chrono::milliseconds(10000)) {
  const auto end = std::chrono::steady_clock::now() + Wait;
  std::string got;
  char buffer[65536];
  for (;;) {
    if (const std::size_t head = got.find("\r\n\r\n"); head != std::string::npos) {
      const std::string lower = asciiLower(got.substr(0, head));
      const std::size_t at = lower.find("content-length:");
      if (at != std::string::npos && got.size() >= head + 4 + std::stoul(lower.substr(at + 15))) return got;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{Fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) != 1) return got;
    const ssize_t n = ::recv(Fd, buffer, sizeof buffer, 0);
    if (n <= 0) return got;
    got.append(buffer, std::size_t(n));
  }
}

std::size_t total(const std::vector<std::size_t>& Counts) {
  std::size_t sum = 0;
  for (std::size_t c : Counts) sum += c;
  return sum;
}

// 64 keep-alive connections opened at once, their requests sent together, are
// spread over the workers, not kept by the few that woke first.
TEST_F(ServerTest, KeepAliveConnectionsOpenedAtOnceSpreadOverTheWorkers) {
  storeSite();
  TNimbServer& s = startWith([](NimbServerEnvironment&) {});
  ASSERT_TRUE(s.Active());
  const std::string request =
      "GET /" + kImage + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.Port()) + "\r\n\r\n";
  std::vector<int> fds;
  for (int i = 0; i < 64; ++i) {
    fds.push_back(connectTo(s.Port()));
    ASSERT_GE(fds.back(), 0) << i;
  }
  for (int fd : fds) ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  for (std::size_t i = 0; i < fds.size(); ++i) {
    const std::string reply = oneAnswer(fds[i]);
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK") << i;
    EXPECT_TRUE(reply.ends_with(kImageBytes)) << i;
  }
  const std::vector<std::size_t> counts = s.ConnectionsPerWorker();  // all 64 still open
  ASSERT_EQ(counts.size(), kNimbServerThreads);
  EXPECT_EQ(total(counts), 64u);
  // None holds half as many again as its share; a worker the system did not run
  // during the burst may hold none.
  std::size_t serving = 0;
  for (std::size_t w = 0; w < counts.size(); ++w) {
    EXPECT_LE(counts[w], 12u) << "worker " << w;
    serving += counts[w] != 0 ? 1 : 0;
  }
  EXPECT_GE(serving, kNimbServerThreads - 2);
  for (int fd : fds) ::close(fd);
}

const std::string kLong = "http://site.test/files/long.bin";

// A stored file larger than a socket's buffers can hold at both ends.
std::string longBody() {
  std::string bytes(std::size_t(24) << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = char(i >> 12);
  return bytes;
}

// A connection sent the start of the long file's answer; -1 when it was not.
int longAnswerStarted(int Port) {
  const int fd = connectTo(Port);
  if (fd < 0) return -1;
  const std::string request =
      "GET /" + kLong + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port) + "\r\n\r\n";
  char buffer[1024];
  pollfd p{fd, POLLIN, 0};
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()) || ::poll(&p, 1, 10000) != 1 ||
      ::recv(fd, buffer, sizeof buffer, 0) < 12 || std::string(buffer, 12) != "HTTP/1.1 200") {
    ::close(fd);
    return -1;
  }
  return fd;
}

// On a server of one worker, a long answer being sent, whether its client reads
// on or stops, leaves short requests on other connections answered.
TEST_F(ServerTest, ALongBodyDoesNotHoldUpShortRequestsOnItsWorker) {
  storeSite();
  const std::string bytes = longBody();
  store(kLong, "application/octet-stream", bytes);
  TNimbServer& s = startWith([](NimbServerEnvironment& e) { e.Threads = 1; });
  ASSERT_TRUE(s.Active());
  for (const bool reads : {false, true}) {
    const int fd = longAnswerStarted(s.Port());
    ASSERT_GE(fd, 0) << reads;
    std::atomic<uint64_t> got{0};
    std::thread reader;
    if (reads)
      reader = std::thread([fd, &got] {
        char buffer[65536];
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 10000) == 1) {
          const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          got += uint64_t(n);
        }
      });
    for (int i = 0; i < 5; ++i) {
      Client own;
      const Reply r = own.get(s.Port(), "/" + kImage);
      EXPECT_EQ(r.code, CURLE_OK) << reads << " " << i;
      EXPECT_EQ(r.body, kImageBytes) << reads << " " << i;
    }
    ::shutdown(fd, SHUT_RDWR);
    if (reader.joinable()) reader.join();
    ::close(fd);
  }
}

// A site whose rendered pages exceed the server's cache: small pages that
// overflow it, and large pages (rendered to tens of kilobytes here, megabytes
// on real sites). A large page is rendered once while it is asked for, by
// many clients at once and between other pages.
TEST_F(ServerTest, LargePagesAreRenderedOnceWhileTheyAreAskedFor) {
  constexpr int kSmall = 120, kLarge = 3, kClients = 6;
  const auto smallURL = [](int i) { return "http://site.test/small" + std::to_string(i) + ".html"; };
  const auto largeURL = [](int i) { return "http://site.test/contents" + std::to_string(i) + ".html"; };
  for (int i = 0; i < kSmall; ++i)
    store(smallURL(i), std::string(kStoredHtmlContentType),
          writeStoredPage({smallURL((i + 1) % kSmall)},
                          "<html><body><a href=\"\xA4\xA4" "0\xA4\xA4\">next</a>" + std::string(1500, 's') +
                              "</body></html>"));
  for (int i = 0; i < kLarge; ++i) {
    std::vector<std::string> links;
    std::string body = "<html><body><ul>";
    for (int k = 0; k < 800; ++k) {
      links.push_back(smallURL(k % kSmall) + "#" + std::to_string(k));
      body += "<li><a href=\"" + placeholderText(links.size() - 1) + "\">entry " + std::to_string(k) + "</a></li>";
    }
    store(largeURL(i), std::string(kStoredHtmlContentType), writeStoredPage(links, body + "</ul></body></html>"));
  }
  // 16 shards of 8 KiB for the small pages (about 80 of them fit), and the
  // large pages, of 50-70 KB, beside them.
  TNimbServer& s = startWith([](NimbServerEnvironment& e) {
    e.Threads = 4;
    e.RenderedBudget = 16 * 8192;
    e.RenderedLargeBudget = 120 * 1024;
  });
  ASSERT_TRUE(s.Active());
  const auto askAll = [&](int From, int Count) {
    Client own;
    for (int i = From; i < From + Count; ++i) EXPECT_EQ(own.get(s.Port(), "/" + smallURL(i % kSmall)).status, 200) << i;
  };
  for (int i = 0; i < kLarge; ++i) {
    const std::string target = "/" + largeURL(i);
    const uint64_t before = s.PagesRendered();
    std::string first;
    std::mutex mutex;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
      clients.emplace_back([&, c] {
        Client own;
        for (int k = 0; k < 3; ++k) {
          const Reply r = own.get(s.Port(), target);
          EXPECT_EQ(r.status, 200) << c;
          EXPECT_GT(r.body.size(), std::size_t(48000)) << c;
          std::lock_guard lock(mutex);
          if (first.empty()) first = r.body;
          EXPECT_EQ(r.body, first) << c;
        }
      });
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(s.PagesRendered() - before, 1u) << i;
    // Every small page, more than the cache holds, then the large page again.
    askAll(0, kSmall);
    const uint64_t between = s.PagesRendered();
    EXPECT_GT(between, before + 1);  // small pages rendered again
    EXPECT_EQ(Client().get(s.Port(), target).body, first);
    EXPECT_EQ(s.PagesRendered(), between) << i;
  }
}

// A server full of clients that send their headers too slowly and of clients
// that stopped reading their answers closes the slowest for an ordinary request,
// which is answered; a burst of connections past the limit waits for room and
// is answered too, none refused.
TEST_F(ServerTest, AFullServerAnswersOrdinaryRequests) {
  storeSite();
  store(kLong, "application/octet-stream", longBody());
  TNimbServer& s = startWith([](NimbServerEnvironment& e) {
    e.Threads = 2;
    e.Connections = 16;
    e.HeaderDeadline = std::chrono::milliseconds(60000);  // only the server's need may close them
  });
  ASSERT_TRUE(s.Active());
  std::vector<int> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(connectTo(s.Port()));
    ASSERT_GE(slow.back(), 0) << i;
    ASSERT_EQ(::send(slow.back(), "GET /", 5, MSG_NOSIGNAL), 5);
    slow.push_back(longAnswerStarted(s.Port()));
    ASSERT_GE(slow.back(), 0) << i;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (total(s.ConnectionsPerWorker()) < 16 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(total(s.ConnectionsPerWorker()), 16u);
  const Reply r = client.get(s.Port(), "/" + kImage);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kImageBytes);
  client.close();
  for (int fd : slow) ::close(fd);

  const std::string request = "GET /" + kImage + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.Port()) +
                              "\r\nConnection: close\r\n\r\n";
  std::vector<int> burst;
  for (int i = 0; i < 200; ++i) {
    burst.push_back(connectTo(s.Port()));
    ASSERT_GE(burst.back(), 0) << i;
  }
  for (int fd : burst) ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  int answered = 0;
  for (int fd : burst) {
    const std::string reply = oneAnswer(fd);
    answered += reply.starts_with("HTTP/1.1 200 OK") && reply.ends_with(kImageBytes) ? 1 : 0;
    ::close(fd);
  }
  EXPECT_EQ(answered, 200);
}

// ---- stopping ----------------------------------------------------------------------

TEST_F(ServerTest, StoppingWithAnOpenKeepAliveConnectionIsQuick) {
  storeSite();
  TNimbServer& s = start();
  const int port = s.Port();
  ASSERT_EQ(client.get(port, "/" + kImage).status, 200);  // the connection stays open
  const auto t0 = std::chrono::steady_clock::now();
  s.SetActive(false);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, kWellBeforeTheKeepAliveTimeout);
  EXPECT_FALSE(s.Active());
  EXPECT_NE(client.get(port, "/" + kImage).code, CURLE_OK);
  // Started again it serves.
  client.close();
  s.SetActive(true);
  EXPECT_EQ(client.get(s.Port(), "/" + kImage).body, kImageBytes);
}

}  // namespace
}  // namespace mv

