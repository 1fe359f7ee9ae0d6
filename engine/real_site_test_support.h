#pragma once
// A small website that behaves like today's servers, served by cpp-httplib on
// 127.0.0.1 on a free port: it knows its paths only as UTF-8 (a request for
// "gr%FC%DFe.html" is not "grüße.html"), tells upper from lower case, serves pages
// without an extension ("about", "docs/intro"), takes "+" and an escaped "#" as
// characters of a name, and its pages use srcset, <picture>, lazy-loading data-src,
// CSS in STYLE blocks, in style attributes and in style sheets (url() and every
// @import form), <base href>, a META refresh, EMBED and OBJECT. Its pictures are
// real GIF and PNG files a browser can decode. It counts every request and knows
// every resource a crawl from its start page must store.

#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mv::test {

// A 1x1 PNG and a 1x1 GIF.
inline std::string tinyPng() {
  static const char bytes[] =
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00"
      "\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\x64\xf8\xcf\x50\x0f\x00\x03\x86\x01\x80"
      "\x5a\x34\x7d\x6b\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
  return std::string(bytes, sizeof bytes - 1);
}

inline std::string tinyGif() {
  static const char bytes[] =
      "\x47\x49\x46\x38\x39\x61\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00\x21\xf9\x04\x01\x00\x00\x00\x00"
      "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b";
  return std::string(bytes, sizeof bytes - 1);
}

// The path of a resource as a browser sends it: UTF-8, "%XX" for every byte that is
// not plain in a path ("#", "?", "%", space and anything outside ASCII).
inline std::string wireEscapedPath(const std::string& Utf8Path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char c : Utf8Path) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F || c == '#' || c == '?' || c == '%' || c == '"') {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

class RealSite {
public:
  struct Resource {
    std::string Type;
    std::string Body;
  };

  // The site described above.
  RealSite() : RealSite(std::map<std::string, Resource>()) {}
  // A site of the given resources (by decoded UTF-8 path) served the same way;
  // none: the site described above.
  explicit RealSite(std::map<std::string, Resource> Resources)
      : server_(std::make_unique<httplib::Server>()), resources_(std::move(Resources)) {
    httplib::Server& s = *server_;
    s.set_keep_alive_timeout(1);
    s.set_tcp_nodelay(true);
    s.set_socket_options([](socket_t Socket) {
      int yes = 1;
      ::setsockopt(Socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    s.Get(".*", [this](const httplib::Request& Req, httplib::Response& Res) { serve(Req, Res); });
    port_ = s.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot listen on the loopback");
    if (resources_.empty()) build();
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  ~RealSite() {
    while (!server_->is_running()) std::this_thread::yield();
    server_->stop();
    thread_.join();
  }
  RealSite(const RealSite&) = delete;
  RealSite& operator=(const RealSite&) = delete;

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string StartURL() const { return Base() + "/index.html"; }
  // A page of the site (UTF-8 body) as the site serves it.
  static Resource Page(const std::string& Head, const std::string& Body) {
    return Resource{"text/html; charset=utf-8", "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>t</title>\n" +
                                                     Head + "</head><body>\n" + Body + "\n</body></html>\n"};
  }
  int Port() const { return port_; }
  // Every resource by its path (UTF-8, decoded).
  const std::map<std::string, Resource>& Resources() const { return resources_; }
  // Decoded request paths and how often each was asked for; Missing: those the
  // site does not have.
  std::map<std::string, int> Requests() const {
    std::lock_guard<std::mutex> g(mutex_);
    return requests_;
  }
  std::map<std::string, int> Missing() const {
    std::lock_guard<std::mutex> g(mutex_);
    return missing_;
  }

private:
  void add(const std::string& Path, const std::string& Type, std::string Body) {
    resources_[Path] = Resource{Type, std::move(Body)};
  }
  void page(const std::string& Path, const std::string& Head, const std::string& Body) {
    resources_[Path] = Page(Head, Body);
  }

  void build() {
    const std::string png = tinyPng(), gif = tinyGif();
    page("/index.html",
         "<style>\n@import url(\"css/a.css\");\n@import 'css/b.css';\n"
         "body { background: url(img/bg.png) repeat-x; }\n"
         ".dot { background: url(data:image/gif;base64,R0lGODlhAQABAAAAACw=); }\n</style>\n"
         "<meta http-equiv=\"refresh\" content=\"600; url=refreshed.html\">\n",
         "<p><a href=\"about\">About</a> <a href=\"docs/intro\">Intro</a></p>\n"
         "<p><a href=\"gr\xc3\xbc\xc3\x9f" "e.html\">raw</a> <a href=\"%C3%BCber.html\">escaped</a></p>\n"
         "<p><a href=\"plus+sign.html\">plus</a> <a href=\"hash%23name.html\">hash</a> "
         "<a href=\"Case.html\">case</a> <a href=\"based/page.html\">base</a></p>\n"
         "<img src=\"img/a.png\" srcset=\"img/a.png 1x, img/a2x.png 2x\" alt=\"a\">\n"
         "<picture><source srcset=\"img/wide.gif 800w, img/narrow.gif 400w\" media=\"(min-width: 600px)\">"
         "<img src=\"img/fallback.png\" alt=\"p\"></picture>\n"
         "<img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\" data-src=\"img/lazy.png\" "
         "data-srcset=\"img/lazy.png 1x, img/lazy2x.png 2x\" alt=\"lazy\">\n"
         "<div style=\"background: url(img/d1.png), url('img/d2.png')\">two</div>\n"
         "<embed src=\"media/clip.swf\"> <object data=\"media/movie.swf\"></object>");
    page("/about", "", "<p><a href=\"index.html\">home</a> <a href=\"docs/intro\">intro</a></p>");
    page("/docs/intro", "", "<p><a href=\"../about\">about</a> <a href=\"guide\">guide</a></p>");
    page("/docs/guide", "", "<p><a href=\"intro\">intro</a> <a href=\"/index.html\">home</a></p>");
    page("/gr\xc3\xbc\xc3\x9f" "e.html", "", "<p><img src=\"img/stra\xc3\x9f" "e.png\" alt=\"s\"></p>");
    page("/\xc3\xbc" "ber.html", "", "<p><a href=\"gr%C3%BC%C3%9Fe.html\">raw</a></p>");
    page("/plus+sign.html", "", "<p>plus</p>");
    page("/hash#name.html", "", "<p>hash</p>");
    page("/Case.html", "", "<p>upper case</p>");
    page("/refreshed.html", "", "<p>refreshed</p>");
    page("/based/page.html", "<base href=\"/deep/\">\n",
         "<p><a href=\"target.html\">target</a> <img src=\"pic.png\" alt=\"d\"></p>");
    page("/deep/target.html", "", "<p>deep</p>");
    add("/css/a.css", "text/css", "@import \"c.css\";\n.x { background: url(../img/c1.png); }\n");
    add("/css/b.css", "text/css", ".z { background: url(\"../img/b1.png\"); }\n");
    add("/css/c.css", "text/css", ".y { background-image: url('../img/c2.gif'); }\n");
    for (const char* name : {"a.png", "a2x.png", "fallback.png", "lazy.png", "lazy2x.png", "bg.png", "d1.png",
                             "d2.png", "c1.png", "b1.png", "stra\xc3\x9f" "e.png"})
      add(std::string("/img/") + name, "image/png", png);
    add("/deep/pic.png", "image/png", png);
    for (const char* name : {"wide.gif", "narrow.gif", "c2.gif"}) add(std::string("/img/") + name, "image/gif", gif);
    add("/media/clip.swf", "application/x-shockwave-flash", "FWS\x08 not a real movie");
    add("/media/movie.swf", "application/x-shockwave-flash", "FWS\x08 another movie");
  }

  void serve(const httplib::Request& Req, httplib::Response& Res) {
    const auto it = resources_.find(Req.path);
    {
      std::lock_guard<std::mutex> g(mutex_);
      ++requests_[Req.path];
      if (it == resources_.end()) ++missing_[Req.path];
    }
    if (it == resources_.end()) {
      Res.status = 404;
      Res.set_content("<html><body>Not Found</body></html>", "text/html");
      return;
    }
    Res.status = 200;
    Res.set_content(it->second.Body, it->second.Type);
  }

  std::unique_ptr<httplib::Server> server_;
  std::map<std::string, Resource> resources_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, int> requests_;
  std::map<std::string, int> missing_;
};

}  // namespace mv::test
