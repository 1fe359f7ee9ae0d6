#pragma once
// A small website that behaves like today's servers, served by cpp-httplib on
// 127.0.0.1 on a free port: it knows its paths only as UTF-8 (a request for
// "gr%FC%DFe.html" is not "grüße.html"), tells upper from lower case, serves pages
// without an extension ("about", "docs/intro"), takes "+" and an escaped "#" as
// characters of a name, and its pages use srcset, <picture>, lazy-loading data-src,
// CSS in STYLE blocks, in style attributes and in style sheets (url() and every
// @import form, a quoted url() whose name holds brackets), <base href>, a META
// refresh, EMBED and OBJECT, a VIDEO poster, an AUDIO, SVG pictures, a link named
// "50%off.html" and links of schemes nothing fetches. Its pictures are real PNG,
// GIF and JPEG files a browser decodes. It answers on the loopback under an
// international host name too (its ASCII form given to libcurl as a fixed
// address), and the start page shows a picture from there. It counts every
// request and knows every resource a crawl from its start page must store. A
// test may add pages behind an HTTP Basic login, redirects and changes of a page.

#include <httplib.h>

#include <atomic>
#include <cctype>
#include <set>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/curl_options.h"

namespace mv::test {

// The bytes a base64 text stands for.
inline std::string fromBase64(std::string_view Text) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : Text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;
    bits = (bits << 6) | unsigned(v);
    if ((count += 6) >= 8) {
      count -= 8;
      out += char((bits >> count) & 0xFF);
    }
  }
  return out;
}

// A 1x1 PNG (pale blue, for backgrounds) and a 1x1 GIF (transparent).
inline std::string tinyPng() {
  return fromBase64(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAACXBIWXMAAA7EAAAOxAGVKw4bAAAADElEQVQI12O4/fI7AAVeArz7lwOXAAAAAElFTkSuQmCC");
}

inline std::string tinyGif() {
  static const char bytes[] =
      "\x47\x49\x46\x38\x39\x61\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00\x21\xf9\x04\x01\x00\x00\x00\x00"
      "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b";
  return std::string(bytes, sizeof bytes - 1);
}

// A sound of a few silent samples (WAV).
inline std::string tinyWav() {
  static const char bytes[] = "RIFF\x2c\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x40\x1f\0\0\x01\0\x08\0"
                              "data\x08\0\0\0\x80\x80\x80\x80\x80\x80\x80\x80";
  return std::string(bytes, sizeof bytes - 1);
}

// Pictures of 96x64 pixels that a browser decodes and shows: a landscape (PNG),
// stripes (GIF) and a card (JPEG).
inline std::string picturePng() {
  return fromBase64(
      "iVBORw0KGgoAAAANSUhEUgAAAGAAAABACAMAAADS6oI8AAACoFBMVEU+gNBAgdFDg9JFhdNHhtNKiNRMitVOi9ZQjdZZkM2Gn6CnqoC5"
      "sW+9sWurq3ySo5VgksZTj9dmlcS5sXDzwzX3xTHMt1x2mrRVkNiVpZXyxDazrndYkdVXktitrn7Nt11ck9NalNmaqJS+s21blNhcldpy"
      "nML0xDOTpp5el9vDtmvjwEdimNdgmNttnMz2xTKPpqZjmtybqpvAtXFlnN27tHjfv01nnd7LuWXuwj1qn97Su17zxDZsod/Et3HmwEdu"
      "ouCxs4vTvF9wpOGKq7+rs5RzpuF0puDjwUz0xDSBqs11p+Kgsae+uH53qeN4qeLTvWPowkaAq9Z6q+OBrNjjwU3xwzmSr8J8rOSGrtTa"
      "v1zpw0WTscF+ruWBr+G3uI/vwzv1xTPGvHmIsNWAr+aIsdmxuJvXv2Luw0DwxDvfwFe6uo6Rs8yDseaGsuKIsd6Fs+eHtOiJtumMuOmO"
      "ueqQu+uSvOyVvuyXwO2Zwe6YwOuOu9qIt82Ht82Ht8yHt8uJt8+QvNyWv+mWv+iGtsp5r7FsqJlgoYNUmmtMl15IlFdFklBAkEhEkk9J"
      "lFZMll5Umm1foYJqp5d2rq2cw+6bw+2OvNV5r69ko4hTm2pJlVdAkEY/j0VDkU1Nl15cn3psqJd8sbOLus+ZwemUvt9+s7dpppBBkElD"
      "kUtWm25qp5N/s7mTvt6exe+cxOuDtb1gooBHk1NOl19doXtwqpyEtr+XweOQvdZyrKBUm2tAj0ZKllqgxvCNu85op49Nl11ho4J1rqaK"
      "usmcxOqfxu+Mu81uqphPmGKiyPGNvM1bn3ZAj0dOl15tqpZ9s7Gdxemhx/CUwNqEt71pp49KlliSv9FeoXpLllhVnGpbn3Rio39npYhk"
      "pINfonxSmmVDkUyV6SHvAAAACXBIWXMAAA7EAAAOxAGVKw4bAAACB0lEQVRYw+3N91/NURzH8be9Z45N9siWLdkie2WP7L1XSUa2qLgi"
      "HXtkhYRCtrihjBSZ/wqPuA/uOefmdo5PP32fv57X+bwBaoWIoTAxFCGGosRQjBiKE0MJYihpqlTpMmXLla9Q0cUzKpmp7FGF/VK1mjJA"
      "dSM1arI/atVWFKhjoi5z4llPTlDfQAMmaNhIatBYX5Om4gBrJkVors9Lus9atBQjtNLWuo08wNqKFdppa6+4z7zFCh20dVQNdBIrdNbW"
      "RTXQVazQTVt31YCPWKGHNl/VQE+xQi9tvVUDfcQKfbX1Uw30FysM0OY3UL4/yF+sMFjfEHlgqBRhmL7hI8T7I0dJEUYbGDPW+X7AOLnB"
      "eBMTJv59f9JkRYIpRqZOm+44HzhjpqrALEOz58ydx9j8BQsXqd+x+D9YstT1G5YRw3JiWEEMK4lhFTGsJoY1xLCWGNYRQ5Cz4PUhG0I3"
      "btq8JSh/wrZu275j567de8LD9+6LiIzafyAkOPcBNoeD0YcOxxyJ5b8dPXb8xMlTp21uOHP2XEwcl5y/cPHSZRvic125ei2BK8ReT7xx"
      "81Z8HpKSb9/hrt1Fyk/37ifwvDx4+OjxkxTZ09Rnz/k/wG5Pe8Hd8PJVYnpG2mu7w5u37zLfu/EPWdk8Pz58zPn0+cvXnG/f3fwATswa"
      "sAasAWvAGrAGCmTgBxkv2VhdhO1AAAAAAElFTkSuQmCC");
}

inline std::string pictureGif() {
  return fromBase64(
      "R0lGODlhYABAALMAAOh0O2wvjP///wAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAACwAAAAAYABAAAAEzxDISau9"
      "OOvNu/9gKI5kaZ5oqq5s675wLM90bd94ru987//AoHBI1ASOyGMRlmw2lyqn9AktTa/IqgjLzc4E4LB4TC6Xu+iAec1uu9/kdBpOr9vj"
      "8u59z2fn532BfX9ygoZ2hICHi36JiowCL45pWhWTaJUTl5SZm5idnlyZAKGioKVTo6hXqqtSra5Up7EBoxK0Xi2QYbhHu79iuMDDAsLE"
      "wLHHxKvKy6jNzp7KNJ62HY7WH4TZIZzcI6nf4uPk5ebn6Onq6+zt7u/w8fLcEQA7");
}

inline std::string pictureJpeg() {
  return fromBase64(
      "/9j/4AAQSkZJRgABAQEAYABgAAD/2wBDAA4KCw0LCQ4NDA0QDw4RFiQXFhQUFiwgIRokNC43NjMuMjI6QVNGOj1OPjIySGJJTlZYXV5d"
      "OEVmbWVabFNbXVn/2wBDAQ8QEBYTFioXFypZOzI7WVlZWVlZWVlZWVlZWVlZWVlZWVlZWVlZWVlZWVlZWVlZWVlZWVlZWVlZWVlZWVlZ"
      "WVn/wAARCABAAGADASIAAhEBAxEB/8QAHwAAAQUBAQEBAQEAAAAAAAAAAAECAwQFBgcICQoL/8QAtRAAAgEDAwIEAwUFBAQAAAF9AQID"
      "AAQRBRIhMUEGE1FhByJxFDKBkaEII0KxwRVS0fAkM2JyggkKFhcYGRolJicoKSo0NTY3ODk6Q0RFRkdISUpTVFVWV1hZWmNkZWZnaGlq"
      "c3R1dnd4eXqDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uHi4+Tl5ufo6erx8vP09fb3"
      "+Pn6/8QAHwEAAwEBAQEBAQEBAQAAAAAAAAECAwQFBgcICQoL/8QAtREAAgECBAQDBAcFBAQAAQJ3AAECAxEEBSExBhJBUQdhcRMiMoEI"
      "FEKRobHBCSMzUvAVYnLRChYkNOEl8RcYGRomJygpKjU2Nzg5OkNERUZHSElKU1RVVldYWVpjZGVmZ2hpanN0dXZ3eHl6goOEhYaHiImK"
      "kpOUlZaXmJmaoqOkpaanqKmqsrO0tba3uLm6wsPExcbHyMnK0tPU1dbX2Nna4uPk5ebn6Onq8vP09fb3+Pn6/9oADAMBAAIRAxEAPwDN"
      "Ap4FIBTgK9CTO0UCngUgFOArnkyhQKeBSAU8CsJMoAKeBSAU8CueTGKBTgKQCngVhJlCgU4CgCnAVzyZSMQCngUgFPAr6GTOc6vQ7CKG"
      "zjnKhpZBu3EdB6CtYkAZJAHvVTTmCaVA7dFiBP5Vxd/fzX87SSsduflTPCis6dN1GzhrVeR6noAIIyORS1welajLYXKEOfJJw6Z4x6/W"
      "u8qKtN02KlUVRBS0lLWBqFZ+q2kcls8oUCRBnI7itGq99/x4z/7hqJ6xZcHaSscuBTwKQCngV5UmegYgFOAoApwFfQyZznZ6egfSoEbo"
      "0QB/KuL1CwmsJ2jlU7c/K+OGFdZol7FLaJCWCyxjbtPceorUIBGCAR70qdV02cFejzvU4TSdOlv7pAEIhBy744x6fWu8oAAGAMUtTVqu"
      "oxUqSpoKKKWsDUKgvv8Ajym/3DU9UdTuo47dogwMjjGB2FZ1JJRbZcE3JWMECnAUgFPArx5M9ExAKeBSAU8CvoZMwACngUgFPArnkxig"
      "U4CkAp4FYSZQoFOAoApwFc8mUhQKeBSAU4CsJMoUCngUgFOArnkxn//Z");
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

// The url() references of CSS text as CSS reads them: quoted or not, escapes
// read; an unquoted one that CSS cannot read (a "(", a quote or a blank inside
// it) as "(bad url)". Only url() references; @import strings are not read here.
inline std::vector<std::string> cssUrls(std::string_view Css) {
  std::vector<std::string> out;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  // An escape at Css[i] ("\\" seen): its character as UTF-8; i moves past it.
  auto escape = [&](std::size_t& i) {
    unsigned cp = 0;
    int n = 0;
    while (n < 6 && i < Css.size() && hex(Css[i]) >= 0) cp = cp * 16 + unsigned(hex(Css[i++])), ++n;
    if (n == 0) return std::string(1, i < Css.size() ? Css[i++] : '?');
    if (i < Css.size() && blank(Css[i])) ++i;
    std::string u;
    if (cp < 0x80) {
      u += char(cp);
    } else if (cp < 0x800) {
      u += char(0xC0 | (cp >> 6)), u += char(0x80 | (cp & 0x3F));
    } else {
      u += char(0xE0 | (cp >> 12)), u += char(0x80 | ((cp >> 6) & 0x3F)), u += char(0x80 | (cp & 0x3F));
    }
    return u;
  };
  for (std::size_t at = 0; at + 4 <= Css.size(); ++at) {
    if (lower(Css[at]) != 'u' || lower(Css[at + 1]) != 'r' || lower(Css[at + 2]) != 'l' || Css[at + 3] != '(') continue;
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(Css[at - 1])) || Css[at - 1] == '-')) continue;
    std::size_t i = at + 4;
    while (i < Css.size() && blank(Css[i])) ++i;
    std::string url;
    bool bad = false;
    if (i < Css.size() && (Css[i] == '"' || Css[i] == '\'')) {
      const char quote = Css[i++];
      while (i < Css.size() && Css[i] != quote) {
        if (Css[i] == '\n') bad = true;
        if (Css[i] == '\\' && ++i < Css.size()) {
          if (Css[i] == '\n') ++i;
          else url += escape(i);
        } else {
          url += Css[i++];
        }
      }
      ++i;
      while (i < Css.size() && blank(Css[i])) ++i;
      bad = bad || i >= Css.size() || Css[i] != ')';
    } else {
      while (i < Css.size() && Css[i] != ')') {
        const char c = Css[i];
        if (blank(c)) {
          while (i < Css.size() && blank(Css[i])) ++i;
          if (i < Css.size() && Css[i] != ')') bad = true;
          break;
        }
        if (c == '"' || c == '\'' || c == '(' || static_cast<unsigned char>(c) < 0x20) {
          bad = true;
          break;
        }
        if (c == '\\') {
          ++i;
          url += escape(i);
        } else {
          url += c;
          ++i;
        }
      }
    }
    out.push_back(bad ? "(bad url)" : url);
    at = i;
  }
  return out;
}

// The international host name the site answers under, and its ASCII form.
inline constexpr const char* kInternationalHost = "www.b\xc3\xbc" "cher.test";
inline constexpr const char* kInternationalAsciiHost = "www.xn--bcher-kva.test";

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
    addFixedAddress(std::string(kInternationalAsciiHost) + ":" + std::to_string(port_) + ":127.0.0.1");
    if (resources_.empty()) resources_ = Standard();
    // "{INTL}" in a body stands for the international base, "{ASCII}" for it
    // with its host's ASCII form, "{BASE}" for the base.
    const std::string ascii = std::string("http://") + kInternationalAsciiHost + ":" + std::to_string(port_);
    for (auto& [path, resource] : resources_)
      for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{INTL}", InternationalBase()},
                                        {"{ASCII}", ascii}, {"{BASE}", Base()}})
        for (std::size_t at; (at = resource.Body.find(mark)) != std::string::npos;)
          resource.Body.replace(at, mark.size(), value);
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
  // The site under its international name (UTF-8), as a page or a user writes it.
  std::string InternationalBase() const {
    return std::string("http://") + kInternationalHost + ":" + std::to_string(port_);
  }
  // The Host headers of the requests.
  std::set<std::string> Hosts() const {
    std::lock_guard<std::mutex> g(mutex_);
    return hosts_;
  }
  std::string StartURL() const { return Base() + "/index.html"; }
  // A page of the site (UTF-8 body) as the site serves it.
  static Resource Page(const std::string& Head, const std::string& Body) { return Page("t", Head, Body); }
  static Resource Page(const std::string& Title, const std::string& Head, const std::string& Body) {
    return Resource{"text/html; charset=utf-8", "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + Title +
                                                     "</title>\n" + Head + "</head><body>\n" + Body +
                                                     "\n</body></html>\n"};
  }
  int Port() const { return port_; }
  // Every resource by its path (UTF-8, decoded); not while Change runs.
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
  void ClearRequests() {
    std::lock_guard<std::mutex> g(mutex_);
    requests_.clear();
    missing_.clear();
  }

  // The paths that start with Prefix answer 401 to a request without this HTTP
  // Basic login.
  void Protect(const std::string& Prefix, const std::string& User, const std::string& Password) {
    std::lock_guard<std::mutex> g(mutex_);
    logins_[Prefix] = "Basic " + toBase64(User + ":" + Password);
  }
  // Requests for a protected path answered 401.
  int LoginRefusals() const { return refusals_.load(); }
  // From answers 301 with To (a path of the site) as its new place.
  void Redirect(const std::string& From, const std::string& To) {
    std::lock_guard<std::mutex> g(mutex_);
    redirects_[From] = To;
  }
  // Path serves Body from now on.
  void Change(const std::string& Path, std::string Body) {
    std::lock_guard<std::mutex> g(mutex_);
    resources_.at(Path).Body = std::move(Body);
  }

  // The site's sound: a new project's rules download no audio.
  static constexpr const char* kAudioPath = "/media/chime.wav";
  // The picture the start page shows from the site's international name only.
  static constexpr const char* kInternationalPath = "/img/intl.png";

  // The resources of the site described above.
  static std::map<std::string, Resource> Standard() {
    std::map<std::string, Resource> r;
    auto add = [&](const std::string& Path, const std::string& Type, std::string Body) {
      r[Path] = Resource{Type, std::move(Body)};
    };
    auto page = [&](const std::string& Path, const std::string& Title, const std::string& Head,
                    const std::string& Body) { r[Path] = Page(Title, Head, Body); };
    page("/index.html", "Harbour Lights",
         "<style>\n@import url(\"css/a.css\");\n@import 'css/b.css';\n"
         "body { background: url(img/bg.png) repeat-x; font-family: sans-serif; }\n"
         ".dot { background: url(data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==); }\n"
         "</style>\n"
         "<meta http-equiv=\"refresh\" content=\"600; url=refreshed.html\">\n",
         "<h1>Harbour Lights</h1>\n<p>The harbour, its boats and its lights, as today's servers serve them.</p>\n"
         "<p><a href=\"about\">About</a> <a href=\"docs/intro\">Intro</a></p>\n"
         "<p><a href=\"gr\xc3\xbc\xc3\x9f" "e.html\">Gr\xc3\xbc\xc3\x9f" "e</a> <a href=\"%C3%BCber.html\">\xc3\x9c" "ber</a></p>\n"
         "<p><a href=\"plus+sign.html\">Plus</a> <a href=\"hash%23name.html\">Hash</a> "
         "<a href=\"Case.html\">Case</a> <a href=\"based/page.html\">Base</a></p>\n"
         "<p><img src=\"img/a.png\" srcset=\"img/a.png 1x, img/a2x.png 2x\" alt=\"a\">\n"
         "<picture><source srcset=\"img/wide.gif 800w, img/narrow.gif 400w\" media=\"(min-width: 600px)\">"
         "<img src=\"img/fallback.png\" alt=\"p\"></picture>\n"
         "<img src=\"img/photo.jpg\" alt=\"photo\">\n"
         "<img src=\"data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==\" "
         "data-src=\"img/lazy.png\" data-srcset=\"img/lazy.png 1x, img/lazy2x.png 2x\" alt=\"lazy\"></p>\n"
         "<div style=\"background: url(img/d1.png), url('img/d2.png')\">Two pictures in one style.</div>\n"
         "<embed src=\"media/clip.swf\"> <object data=\"media/movie.swf\"></object>\n"
         "<p><img src=\"{INTL}" + std::string(kInternationalPath) + "\" alt=\"intl\"></p>\n"
         "<div class=\"w\">A picture whose name holds brackets.</div>\n"
         "<p><video poster=\"img/poster.jpg\" width=\"96\" height=\"64\"></video> "
         "<audio controls src=\"media/chime.wav\"></audio></p>\n"
         "<p><svg width=\"96\" height=\"64\"><image href=\"img/sea.png\" width=\"96\" height=\"64\"/></svg> "
         "<svg width=\"96\" height=\"64\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
         "<image xlink:href=\"img/sky.gif\" width=\"96\" height=\"64\"/></svg></p>\n"
         "<p><a href=\"50%off.html\">Half price</a> <a href=\"news:harbour.lights\">News</a> "
         "<a href=\"tel:+15550100\">Call</a> <a href=\"mailto:keeper@harbour.test\">Write</a></p>");
    page("/about", "About", "",
         "<h1>About</h1><p>Who keeps the harbour lights.</p>"
         "<p><a href=\"index.html\">home</a> <a href=\"docs/intro\">intro</a></p>");
    page("/docs/intro", "Introduction", "",
         "<h1>Introduction</h1><p><a href=\"../about\">about</a> <a href=\"guide\">guide</a></p>");
    page("/docs/guide", "Guide", "",
         "<h1>Guide</h1><p>How to find the harbour at night.</p>"
         "<p><a href=\"intro\">intro</a> <a href=\"/index.html\">home</a></p>");
    page("/gr\xc3\xbc\xc3\x9f" "e.html", "Gr\xc3\xbc\xc3\x9f" "e", "",
         "<p><img src=\"img/stra\xc3\x9f" "e.png\" alt=\"s\"></p>");
    page("/\xc3\xbc" "ber.html", "\xc3\x9c" "ber", "", "<p><a href=\"gr%C3%BC%C3%9Fe.html\">raw</a></p>");
    page("/plus+sign.html", "Plus", "", "<p>plus</p>");
    page("/hash#name.html", "Hash", "", "<p>hash</p>");
    page("/Case.html", "Case", "", "<p>upper case</p>");
    page("/refreshed.html", "Refreshed", "", "<p>refreshed</p>");
    page("/based/page.html", "Based", "<base href=\"/deep/\">\n",
         "<p><a href=\"target.html\">target</a> <img src=\"pic.png\" alt=\"d\"></p>");
    page("/deep/target.html", "Deep", "", "<p>deep</p>");
    page("/50%off.html", "Half price", "", "<p>Everything at half price.</p>");
    add("/css/a.css", "text/css", "@import \"c.css\";\n.x { background: url(../img/c1.png); }\n");
    add("/css/b.css", "text/css",
        ".z { background: url(\"../img/b1.png\"); }\n.w { background: url('../img/photo (1).png') repeat-x; }\n");
    add("/css/c.css", "text/css", ".y { background-image: url('../img/c2.gif'); }\n");
    // Pictures shown as images; backgrounds of one pixel.
    for (const char* name : {"a.png", "a2x.png", "fallback.png", "lazy.png", "lazy2x.png", "stra\xc3\x9f" "e.png"})
      add(std::string("/img/") + name, "image/png", picturePng());
    add("/deep/pic.png", "image/png", picturePng());
    add(kInternationalPath, "image/png", picturePng());
    add("/img/sea.png", "image/png", picturePng());
    add("/img/sky.gif", "image/gif", pictureGif());
    add("/img/poster.jpg", "image/jpeg", pictureJpeg());
    add("/img/photo (1).png", "image/png", tinyPng());
    add(kAudioPath, "audio/wav", tinyWav());
    for (const char* name : {"wide.gif", "narrow.gif"}) add(std::string("/img/") + name, "image/gif", pictureGif());
    add("/img/photo.jpg", "image/jpeg", pictureJpeg());
    for (const char* name : {"bg.png", "d1.png", "d2.png", "c1.png", "b1.png"})
      add(std::string("/img/") + name, "image/png", tinyPng());
    add("/img/c2.gif", "image/gif", tinyGif());
    add("/media/clip.swf", "application/x-shockwave-flash", "FWS\x08 not a real movie");
    add("/media/movie.swf", "application/x-shockwave-flash", "FWS\x08 another movie");
    return r;
  }

private:
  static std::string toBase64(const std::string& In) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < In.size(); i += 3) {
      unsigned v = unsigned(static_cast<unsigned char>(In[i])) << 16;
      if (i + 1 < In.size()) v |= unsigned(static_cast<unsigned char>(In[i + 1])) << 8;
      if (i + 2 < In.size()) v |= static_cast<unsigned char>(In[i + 2]);
      out += table[(v >> 18) & 63];
      out += table[(v >> 12) & 63];
      out += i + 1 < In.size() ? table[(v >> 6) & 63] : '=';
      out += i + 2 < In.size() ? table[v & 63] : '=';
    }
    return out;
  }

  void serve(const httplib::Request& Req, httplib::Response& Res) {
    std::lock_guard<std::mutex> g(mutex_);
    ++requests_[Req.path];
    hosts_.insert(Req.get_header_value("Host"));
    for (const auto& [prefix, login] : logins_) {
      if (Req.path.rfind(prefix, 0) != 0 || Req.get_header_value("Authorization") == login) continue;
      ++refusals_;
      Res.status = 401;
      Res.set_header("WWW-Authenticate", "Basic realm=\"Members\"");
      Res.set_content("<html><body>Login needed</body></html>", "text/html");
      return;
    }
    if (const auto to = redirects_.find(Req.path); to != redirects_.end()) {
      Res.status = 301;
      Res.set_header("Location", Base() + wireEscapedPath(to->second));
      return;
    }
    const auto it = resources_.find(Req.path);
    if (it == resources_.end()) {
      ++missing_[Req.path];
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
  std::set<std::string> hosts_;
  std::map<std::string, std::string> logins_;     // path prefix -> Authorization value
  std::map<std::string, std::string> redirects_;  // path -> path
  std::atomic<int> refusals_{0};
};

}  // namespace mv::test
