#include "server/nimb_server.h"

#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "document/nimb_document.h"
#include "engine/nimb_download.h"
#include "engine/stored_page.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/url_toolbox.h"
#include "options/internet_connection.h"
#include "options/network_adapter.h"
#include "options/options.h"
#include "server/rendered_pages.h"
#include "server/server_pages.h"

using namespace mv;

namespace {

// How long an idle keep-alive connection is kept: stopping waits for it.
constexpr time_t kKeepAliveSeconds = 1;
// Request bodies are not used; a larger one is refused.
constexpr std::size_t kMaxBody = std::size_t(1) << 20;
// A connection keeps its thread until it closes; the library's default of five
// requests per connection makes a browser reconnect all the time.
constexpr std::size_t kKeepAliveRequests = 1000;
// The library listens with a backlog of five: a burst of new connections
// overflows it and the client waits a second for its SYN to be sent again.
constexpr int kListenBacklog = SOMAXCONN;

// SO_REUSEADDR only: the library's default adds SO_REUSEPORT, with which two
// servers could bind one port.
void reuseAddressOnly(socket_t Socket) {
  int yes = 1;
  ::setsockopt(Socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}


// The first IPv4 address the host name resolves to; empty when none.
std::string hostAddress() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &list) != 0) return {};
  std::string address;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) {
      address = text;
      break;
    }
  }
  ::freeaddrinfo(list);
  return address;
}

bool allowLocalOnly(const TNimbDownload* Download) {
  const TOptions* options = Download != nullptr ? Download->NimbOptions : nullptr;
  if (options == nullptr || !options->InternetConnection) return true;
  return options->InternetConnection->AllowLocalConnectionOnly;
}

bool startsWithIgnoringCase(std::string_view Text, std::string_view Prefix) {
  return Text.size() >= Prefix.size() && sameTextAscii(Text.substr(0, Prefix.size()), Prefix);
}

bool containsIgnoringCase(std::string_view Text, std::string_view Word) {
  return asciiUpper(Text).find(asciiUpper(Word)) != std::string::npos;
}

// A Host header naming this machine's loopback address or name with the port:
// any other name may resolve to 127.0.0.1 only for a moment (DNS rebinding).
bool loopbackHost(std::string_view Host, int Port) {
  const std::string port = ":" + std::to_string(Port);
  for (std::string_view name : {std::string_view("127.0.0.1"), std::string_view("localhost")}) {
    if (sameTextAscii(Host, std::string(name) + port)) return true;
    if (Port == 80 && sameTextAscii(Host, name)) return true;
  }
  return false;
}

void ownPage(httplib::Response& Response, int Status, std::string_view Page) {
  Response.status = Status;
  Response.set_content(std::string(Page), kNimbServerPageType);
}

// A stored or rendered body, or the part of it a Range header asks for, written
// from where it is kept: no copy per answer.
void sendBody(const httplib::Request& Request, httplib::Response& Response, const std::string& Type,
              std::shared_ptr<const std::string> Body) {
  const std::size_t size = Body->size();
  ByteRange range;
  // Without validators an If-Range never matches: the whole body then.
  if (Request.has_header("Range") && !Request.has_header("If-Range"))
    range = byteRangeOf(Request.get_header_value("Range"), size);
  Response.set_header("Accept-Ranges", "bytes");
  if (range.kind == ByteRange::Unsatisfiable) {
    Response.status = 416;
    Response.set_header("Content-Range", "bytes */" + std::to_string(size));
    Response.set_content(std::string(), Type);
  } else {
    std::size_t first = 0, length = size;
    Response.status = 200;
    if (range.kind == ByteRange::Part) {
      first = range.first;
      length = range.length;
      Response.status = 206;
      Response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                               std::to_string(first + length - 1) + "/" + std::to_string(size));
    }
    if (length == 0) {
      Response.set_content(std::string(), Type);
    } else {
      Response.set_content_provider(
          length, Type, [Body = std::move(Body), first](std::size_t Offset, std::size_t Length, httplib::DataSink& Sink) {
            return Sink.write(Body->data() + first + Offset, Length);
          });
    }
  }
  if (Type.empty()) Response.headers.erase("Content-Type");
}

}  // namespace

// What requests read of the server: fixed for the life of one listener.
struct TNimbServer::Snapshot {
  int port = 0;
  std::string baseURL;
  std::string ownAddress;
};

struct TNimbServer::Listener {
  Snapshot serving;  // set before it listens
  std::unique_ptr<httplib::Server> http = std::make_unique<httplib::Server>();
  std::thread thread;
  std::atomic<bool> done{false};
  socket_t socket = INVALID_SOCKET;  // the last listening socket the library made
};


TNimbServer::TNimbServer(NimbServerEnvironment Environment)
    : env_(std::move(Environment)), pages_(std::make_unique<RenderedPageCache>()) {
  if (!env_.AdapterPresent) env_.AdapterPresent = [] { return NetworkAdapterPresent(); };
}

TNimbServer::~TNimbServer() { stop(); }

void TNimbServer::SetActive(bool Value) {
  active_.store(Value);
  stop();
  if (!Value) return;
  if (!env_.AdapterPresent()) {
    if (OnError) OnError(*this, kErrorNoAdapter);
    return;
  }

  auto listener = std::make_unique<Listener>();
  httplib::Server& http = *listener->http;
  Listener* l = listener.get();
  http.set_socket_options([l](socket_t Socket) {
    reuseAddressOnly(Socket);
    l->socket = Socket;
  });
  http.set_tcp_nodelay(true);
  http.set_keep_alive_timeout(kKeepAliveSeconds);
  http.set_keep_alive_max_count(kKeepAliveRequests);
  http.set_payload_max_length(kMaxBody);
  const std::size_t threads = env_.Threads != 0 ? env_.Threads : kNimbServerThreads;
  http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // GET and HEAD before the library's routing, which matches paths with regular
  // expressions; POST after it, which first reads the body off the connection.
  http.set_pre_routing_handler([this, l](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" && req.method != "HEAD") return httplib::Server::HandlerResponse::Unhandled;
    answer(req, res, l->serving);
    return httplib::Server::HandlerResponse::Handled;
  });
  http.Post(".*", [this, l](const httplib::Request& req, httplib::Response& res) { answer(req, res, l->serving); });

  const std::string host = allowLocalOnly(NimbDownload()) ? "127.0.0.1" : "0.0.0.0";
  int port = -1;
  for (int p = env_.FirstPort; p <= env_.LastPort; ++p) {
    if (http.bind_to_port(host, p)) {
      port = p;
      break;
    }
  }
  if (port < 0) {
    if (OnError) OnError(*this, kErrorNoPort);
    return;
  }
  // Listening again only lengthens the queue of the bound socket.
  if (l->socket != INVALID_SOCKET) ::listen(l->socket, kListenBacklog);
  {
    std::lock_guard lock(mutex_);
    port_ = port;
    baseURL_ = baseURLForPort(port);
    ownAddress_ = hostAddress();
    l->serving = Snapshot{port_, baseURL_, ownAddress_};
  }
  l->thread = std::thread([l] {
    l->http->listen_after_bind();
    l->done.store(true);
  });
  listener_ = std::move(listener);
}

void TNimbServer::stop() {
  std::unique_ptr<Listener> listener = std::move(listener_);
  if (!listener) return;
  // stop() does nothing until the listener runs: ask again until it has ended.
  while (!listener->done.load()) {
    listener->http->stop();
    pumpingWait([&] { return listener->done.load(); }, std::chrono::milliseconds(20));
  }
  listener->thread.join();
  pages_->clear();  // no request runs now
}

TNimbServer::Snapshot TNimbServer::snapshot() const {
  std::lock_guard lock(mutex_);
  return Snapshot{port_, baseURL_.empty() ? baseURLForPort(port_) : baseURL_, ownAddress_};
}

std::string TNimbServer::GetBaseURL() const { return snapshot().baseURL; }

int TNimbServer::Port() const {
  std::lock_guard lock(mutex_);
  return port_;
}

bool TNimbServer::IsLocalURL(const std::string& URL) const {
  std::string_view rest(URL);
  if (startsWithIgnoringCase(rest, "http://")) rest.remove_prefix(7);
  return rest.starts_with(GetBaseURL()) || rest.starts_with("127.0.0.1");
}

std::string TNimbServer::ToOriginalURL(const std::string& URL) const {
  if (!IsLocalURL(URL)) return URL;
  const Snapshot s = snapshot();
  if (startsWithIgnoringCase(URL, s.baseURL)) return URL.substr(s.baseURL.size());
  const std::string prefix = "127.0.0.1:" + std::to_string(s.port) + "/";
  if (URL.starts_with(prefix)) return URL.substr(prefix.size());
  return URL;
}

void TNimbServer::answer(const httplib::Request& Request, httplib::Response& Response, const Snapshot& s) const {
  Response.set_header("Server", kNimbServerName);
  // The ranges are answered here: the library would cut the body again.
  const_cast<httplib::Request&>(Request).ranges.clear();
  TNimbDownload* download = NimbDownload();

  // One Host with a name, or none from an HTTP/1.0 client (the library drops a
  // header without a value).
  if (const std::size_t hosts = Request.get_header_value_count("Host");
      hosts > 1 || (hosts == 1 && Request.get_header_value("Host").empty()) ||
      (hosts == 0 && Request.version != "HTTP/1.0")) {
    Response.status = 400;
    Response.set_header("Connection", "close");
    return;
  }
  if (allowLocalOnly(download)) {
    const bool localClient = Request.remote_addr == "127.0.0.1" ||
                             (!s.ownAddress.empty() && Request.remote_addr == s.ownAddress);
    const bool localHost = !Request.has_header("Host") || loopbackHost(Request.get_header_value("Host"), s.port);
    if (!localClient || !localHost) return ownPage(Response, 403, kAccessDeniedPage);
  }

  std::string url = requestedURL(Request.target);
  const std::string referer = Request.get_header_value("Referer");
  // An FTP URL is absolute too: resolving it against the page would spoil it.
  const TNimbLinkKind kind = ClassifyLink(url, referer);
  if (const std::size_t at = referer.find(s.baseURL); at != std::string::npos && kind != lkAbsolute && kind != lkFTP) {
    const std::u16string site = ansiToUtf16(std::string_view(referer).substr(at + s.baseURL.size()));
    // The browser resolved the page's links against this server's URL of the
    // page: a path that is no URL was a path from the page's site root.
    const std::string path = url.starts_with('/') ? url : "/" + url;
    try {
      url = utf16ToAnsi(Libraries.ResolveLink(site, ansiToUtf16(path), Libraries.UrlHost(site, false, true)));
    } catch (const std::exception&) {
      // Served as asked.
    }
  }

  if (download == nullptr) {
    Response.status = 200;
    return;
  }
  auto* document = dynamic_cast<TNimbDocument*>(download->NimbDocument());
  const TNimbLinkTranslation& translation = download->Settings().LinksTranslation;
  const bool enabled = translation.Enabled();
  const TLinkTranslation mode = translation.Translatation();
  // Read before the page: a write that ends meanwhile changes it, and what is
  // rendered now is then never served again.
  const RenderedGeneration generation{document, document != nullptr ? document->Revision() : 0, enabled, int(mode),
                                      s.port};
  if (document != nullptr) {
    if (const auto page = pages_->find(url, generation))
      return sendBody(Request, Response, page->ContentType, std::shared_ptr<const std::string>(page, &page->Body));
  }
  const std::string asked = url;
  std::optional<TFileContentInfo> stored;
  if (document != nullptr) {
    if (const std::u16string key = ansiToUtf16(url); document->Contains(key, StateBit(lsReady))) {
      stored = document->GetPage(key);
    } else if (std::string plain = unescapedRequestURL(url); !plain.empty()) {
      // The browser's UTF-8 escapes of a URL stored as 8-bit text.
      if (const std::u16string other = ansiToUtf16(plain); document->Contains(other, StateBit(lsReady))) {
        stored = document->GetPage(other);
        url = std::move(plain);
      }
    }
  }
  if (!stored) return ownPage(Response, 404, offlinePage(url));
  std::optional<std::string> content = std::move(stored->Content);
  if (!content) content.emplace();

  std::string type = browserCharsetLabels(stored->ContentType);
  const bool html = containsIgnoringCase(type, "TEXT/HTML");
  if (html || containsIgnoringCase(type, "TEXT/CSS")) {
    StoredPage page = readStoredPage(*content);
    content.reset();
    std::vector<std::string> urls;
    urls.reserve(page.Links.size());
    for (const std::string& link : page.Links) {
      std::string target = link;
      if (enabled) {
        const TNimbLinkKind kind = ClassifyLink(link, url);
        if (kind == lkAbsolute || kind == lkFTP) {
          const bool local = mode == eltNone || mode == EltOffline ||
                             document->Contains(ansiToUtf16(link), StateBit(lsReady));
          if (local) target = s.baseURL + localLinkURL(link);
        }
      }
      urls.push_back(markupSafeURL(target));
    }
    auto rendered = std::make_shared<const RenderedPage>(RenderedPage{std::move(type), page.Render(urls)});
    pages_->put(asked, generation, rendered);
    return sendBody(Request, Response, rendered->ContentType,
                    std::shared_ptr<const std::string>(rendered, &rendered->Body));
  }
  sendBody(Request, Response, type, std::make_shared<const std::string>(std::move(*content)));
}
