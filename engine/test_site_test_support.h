#pragma once
// A generated website for whole-site crawls, shared by the engine's tests and the
// crawl benchmark: pages, images, style sheets with url() and data:, scripts,
// redirect chains, missing pages, cycles, a maze of ever deeper pages, non-ASCII
// names written raw and percent-encoded (served under their UTF-8 paths), e-mail links, file types no filter lists
// or downloads, and a page and an image on another host; on request a folder of
// files on an FTP server and a page behind an HTTP login. The same seed gives the
// same site. It is served by cpp-httplib on 127.0.0.1 and on 127.0.0.2 (the other
// host), each on a free port, and it knows what a crawl from its start page with a
// new project's settings must end with. Pages can be changed while it runs.

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/ansi.h"
#include "foundation/url_toolbox.h"

namespace mv::test {

struct SiteShape {
  std::uint32_t Seed = 1;
  int Sections = 6;          // section index pages under the start directory
  int PagesPerSection = 12;  // pages of a section
  int LeavesPerPage = 2;     // pages one level below each page
  int Images = 30;           // images shared by the pages
  int MazeDepth = 14;        // maze pages, each one level deeper
  int RedirectChains = 3;    // chains of redirects
  int RedirectHops = 3;      // redirects in each chain before its page
  int Missing = 6;           // links to pages the server does not have
  int LevelLimit = 10;       // the project's level limit the expectations assume
  int PageFiller = 0;        // bytes of plain text added to every page
  // Images in the folder /pub/ of the FTP server FtpBase ("ftp://127.0.0.1:port"),
  // linked from the start page; the expectations assume the project admits that
  // server. The test serves the files (Body of each node of host 2).
  int FtpFiles = 0;
  std::string FtpBase;
  // A page, /site/members/index.html linked from the start page, served only with
  // this HTTP Basic login; the expectations assume the project holds it.
  bool LoginPage = false;
  std::string LoginUser = "member";
  std::string LoginPassword = "members-only";
};

class GeneratedSite {
public:
  enum class Kind { Html, Css, Script, Image, Data, Archive, Mail };
  enum class Outcome { None, Ready, Failed, Ignored, Email };

  struct Node {
    std::u16string Url;     // as the crawl engine keeps it
    int Host = 0;           // 0: the site's host, 1: the other host
    std::string Path;       // the request path as the server decodes it
    Kind What = Kind::Html;
    int Status = 200;       // 200, 404, or a redirect status
    int RedirectTo = -1;    // node a redirect points to
    // Links in document order: the text written and the node it leads to.
    std::vector<std::pair<std::string, int>> Links;
    // What a crawl with the assumed settings does with it.
    Outcome Expected = Outcome::None;
    std::string Reason;  // for Ignored
    int Level = -1;
    bool NeedsLogin = false;  // served only with the shape's login
  };

  // MainBase and OtherBase: "http://127.0.0.1:port" and "http://127.0.0.2:port";
  // host 2 is the shape's FTP server.
  GeneratedSite(const SiteShape& Shape, std::string MainBase, std::string OtherBase)
      : shape_(Shape), base_{std::move(MainBase), std::move(OtherBase), Shape.FtpBase}, rng_(Shape.Seed) {
    build();
    expect();
  }

  const std::vector<Node>& Nodes() const { return nodes_; }
  std::string StartURL() const { return base_[0] + "/site/index.html"; }
  // The node a request for Path on Host asks for, or -1.
  int Find(int Host, const std::string& Path) const {
    const auto it = byPath_.find({Host, Path});
    return it == byPath_.end() ? -1 : it->second;
  }
  int FindURL(const std::u16string& Url) const {
    const auto it = byUrl_.find(Url);
    return it == byUrl_.end() ? -1 : it->second;
  }
  // The response body of a node, as served now (changes included).
  std::string Body(int Index) const {
    std::string out = body(nodes_[size_t(Index)]);
    if (const int times = Changes(Index); times > 0) {
      const std::string note = "<p>Changed " + std::to_string(times) + " times</p>\n";
      const size_t at = out.rfind("</body>");
      out.insert(at == std::string::npos ? out.size() : at, note);
    }
    return out;
  }
  // Changes a page's content (and its length) from now on; any thread.
  void ChangePage(int Index) {
    std::lock_guard<std::mutex> g(changeMutex_);
    ++changes_[Index];
  }
  int Changes(int Index) const {
    std::lock_guard<std::mutex> g(changeMutex_);
    const auto it = changes_.find(Index);
    return it == changes_.end() ? 0 : it->second;
  }
  // The text only the page behind the login holds.
  static constexpr const char* kMembersText = "For members only";
  static std::string ContentType(Kind What) {
    switch (What) {
      case Kind::Html: return "text/html; charset=utf-8";
      case Kind::Css: return "text/css";
      case Kind::Script: return "application/javascript";
      case Kind::Image: return "image/png";
      default: return "application/octet-stream";
    }
  }
  // URLs (UTF-8) of the nodes with an expected outcome.
  std::set<std::string> Expected(Outcome What) const {
    std::set<std::string> out;
    for (const Node& n : nodes_)
      if (n.Expected == What) out.insert(utf16ToUtf8(n.Url));
    return out;
  }
  // The distinct link targets of a page or style sheet, in order of first use.
  std::vector<int> DistinctLinks(int Index) const {
    std::vector<int> out;
    for (const auto& [text, target] : nodes_[size_t(Index)].Links)
      if (std::find(out.begin(), out.end(), target) == out.end()) out.push_back(target);
    return out;
  }
  // Fetched pages and style sheets (content the parser rewrites).
  bool Parsed(int Index) const {
    const Node& n = nodes_[size_t(Index)];
    return n.Status == 200 && (n.What == Kind::Html || n.What == Kind::Css);
  }

private:
  int add(int Host, const std::u16string& Path, Kind What, int Status = 200) {
    Node n;
    n.Host = Host;
    // The engine keeps characters that windows-1252 lacks as "%XX" escapes.
    const std::u16string path = ansiToUtf16(urlTextToAnsi(Path));
    n.Url = utf8ToUtf16(base_[Host]) + path;
    n.Path = unescape(wirePath(path));
    n.What = What;
    n.Status = Status;
    if (byPath_.count({Host, n.Path}) || byUrl_.count(n.Url)) throw std::logic_error("duplicate site path");
    nodes_.push_back(std::move(n));
    const int at = int(nodes_.size()) - 1;
    byPath_[{Host, nodes_.back().Path}] = at;
    byUrl_[nodes_.back().Url] = at;
    return at;
  }
  int add(int Host, const std::string& AsciiPath, Kind What, int Status = 200) {
    return add(Host, utf8ToUtf16(AsciiPath), What, Status);
  }
  int mail(const std::string& Address) {
    Node n;
    n.Url = utf8ToUtf16(Address);
    n.What = Kind::Mail;
    nodes_.push_back(std::move(n));
    return int(nodes_.size()) - 1;
  }
  // The engine sends characters as UTF-8, as a browser does; the server decodes
  // the escapes back to those bytes.
  static std::string wirePath(const std::u16string& Path) { return utf16ToUtf8(Path); }
  static std::string unescape(const std::string& Text) {
    std::string out;
    for (size_t i = 0; i < Text.size(); ++i) {
      if (Text[i] == '%' && i + 2 < Text.size() && std::isxdigit((unsigned char)Text[i + 1]) &&
          std::isxdigit((unsigned char)Text[i + 2])) {
        out += char(std::stoi(Text.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += Text[i];
      }
    }
    return out;
  }
  static std::string pathOf(const Node& N) { return utf16ToUtf8(N.Url.substr(N.Url.find(u'/', 8))); }

  // The text a link from page From to node To is written with: absolute,
  // root-relative or relative, by the seed.
  std::string hrefTo(int From, int To) {
    const Node& to = nodes_[size_t(To)];
    if (to.What == Kind::Mail) return "mailto:" + utf16ToUtf8(to.Url);
    const Node& from = nodes_[size_t(From)];
    const std::string target = pathOf(to);
    if (to.Host != from.Host) return utf16ToUtf8(to.Url);
    switch (rng_() % 3) {
      case 0: return utf16ToUtf8(to.Url);
      case 1: return target;
      default: return relative(pathOf(from), target);
    }
  }
  static std::string relative(const std::string& From, const std::string& To) {
    const std::string fromDir = From.substr(0, From.rfind('/') + 1);
    size_t common = 0;
    for (size_t i = 0; i < fromDir.size() && i < To.size() && fromDir[i] == To[i]; ++i)
      if (fromDir[i] == '/') common = i + 1;
    std::string out;
    for (size_t i = common; i < fromDir.size(); ++i)
      if (fromDir[i] == '/') out += "../";
    return out + To.substr(common);
  }
  void link(int From, int To) { nodes_[size_t(From)].Links.push_back({hrefTo(From, To), To}); }
  void linkAs(int From, int To, std::string Text) { nodes_[size_t(From)].Links.push_back({std::move(Text), To}); }

  void build() {
    const int start = add(0, "/site/index.html", Kind::Html);
    const int css = add(0, "/site/css/main.css", Kind::Css);
    for (int i = 0; i < shape_.FtpFiles; ++i) link(start, add(2, "/pub/f" + std::to_string(i) + ".png", Kind::Image));
    if (shape_.LoginPage) {
      const int members = add(0, "/site/members/index.html", Kind::Html);
      nodes_[size_t(members)].NeedsLogin = true;
      link(start, members);
      link(members, start);
    }
    const int css2 = add(0, "/site/css/print.css", Kind::Css);
    const int js = add(0, "/site/js/app.js", Kind::Script);
    std::vector<int> images;
    for (int i = 0; i < shape_.Images; ++i)
      images.push_back(add(0, "/site/img/i" + std::to_string(i) + ".png", Kind::Image));
    const int background = add(0, "/site/img/back.png", Kind::Image);
    link(css, background);
    link(css, images[0]);
    link(css, css2);
    link(css2, background);  // a cycle of style sheets
    link(css2, css);

    link(start, css);
    link(start, js);
    link(start, images[0]);
    link(start, mail("webmaster@site.test"));
    link(start, add(0, "/site/files/data.xyz", Kind::Data));  // no filter lists it
    link(start, add(0, "/site/files/pack.zip", Kind::Archive));  // archives are not downloaded
    link(start, add(1, "/away.html", Kind::Html));
    link(start, add(1, "/away.png", Kind::Image));
    link(start, add(0, "/outside/page.html", Kind::Html));  // above the start directory

    // Non-ASCII names: raw in the UTF-8 page, and percent-encoded.
    const int uni = add(0, "/site/uni/index.html", Kind::Html);
    link(start, uni);
    link(uni, start);
    struct Named {
      std::u16string path;
      std::string text;
    } named[] = {
        {u"/site/uni/stra\u00dfe.html", "stra\xc3\x9f" "e.html"},
        {u"/site/uni/\u65e5\u672c.html", "\xe6\x97\xa5\xe6\x9c\xac.html"},
        {u"/site/uni/\u00e9t\u00e9.html", "%C3%A9t%C3%A9.html"},
        // Not UTF-8: the escape is kept as written, in the URL and on the wire.
        {u"/site/uni/caf%E9 menu.html", "caf%E9%20menu.html"},
    };
    for (const Named& n : named) {
      const int page = add(0, n.path, Kind::Html);
      linkAs(uni, page, n.text);
      link(page, uni);
    }

    // Redirect chains: RedirectHops redirects, then a page.
    for (int c = 0; c < shape_.RedirectChains; ++c) {
      const std::string dir = "/site/moved/c" + std::to_string(c) + "/";
      int previous = -1;
      for (int step = 0; step < shape_.RedirectHops; ++step) {
        static const int statuses[] = {301, 302, 307};
        const int hop = add(0, dir + "hop" + std::to_string(step) + ".html", Kind::Html, statuses[(c + step) % 3]);
        if (previous < 0)
          link(start, hop);
        else
          nodes_[size_t(previous)].RedirectTo = hop;
        previous = hop;
      }
      const int end = add(0, dir + "end.html", Kind::Html);
      nodes_[size_t(previous)].RedirectTo = end;
      link(end, start);
    }

    // The maze: every page one level deeper than the one before.
    int parent = start;
    std::string dir = "/site/maze/";
    for (int d = 1; d <= shape_.MazeDepth; ++d) {
      dir += "d" + std::to_string(d) + "/";
      const int page = add(0, dir + "index.html", Kind::Html);
      link(parent, page);
      link(page, parent);
      link(page, start);
      parent = page;
    }

    std::vector<int> missing;
    for (int i = 0; i < shape_.Missing; ++i)
      missing.push_back(add(0, "/site/gone/g" + std::to_string(i) + ".html", Kind::Html, 404));

    // Sections: an index page, its pages, each with leaves below it.
    std::vector<int> pages;
    for (int s = 0; s < shape_.Sections; ++s) {
      const std::string sdir = "/site/s" + std::to_string(s) + "/";
      const int index = add(0, sdir + "index.html", Kind::Html);
      link(start, index);
      link(index, css);
      link(index, start);
      std::vector<int> own;
      for (int p = 0; p < shape_.PagesPerSection; ++p) own.push_back(add(0, sdir + "p" + std::to_string(p) + ".html", Kind::Html));
      for (int page : own) link(index, page);
      for (size_t p = 0; p < own.size(); ++p) {
        const int page = own[p];
        link(page, css);
        if (rng_() % 4 == 0) link(page, js);
        for (int k = int(rng_() % 3); k > 0; --k) link(page, images[rng_() % images.size()]);
        link(page, index);                                // up: a cycle
        link(page, own[(p + 1) % own.size()]);            // a sibling
        link(page, own[rng_() % own.size()]);
        for (int l = 0; l < shape_.LeavesPerPage; ++l) {
          const int leaf = add(0, sdir + "p" + std::to_string(p) + "/l" + std::to_string(l) + ".html", Kind::Html);
          link(page, leaf);
          link(leaf, page);
          link(leaf, start);
          link(leaf, images[rng_() % images.size()]);
          if (rng_() % 5 == 0) link(leaf, images[rng_() % images.size()]);
        }
        if (!missing.empty() && rng_() % 8 == 0) link(page, missing[rng_() % missing.size()]);
        pages.push_back(page);
      }
    }
    // Every missing page is linked at least once.
    for (int m : missing) link(pages.empty() ? start : pages[rng_() % pages.size()], m);
  }

  // A breadth-first crawl of the generated links under a new project's settings.
  void expect() {
    std::deque<int> fetch;
    auto reach = [&](int Index, int Level) {
      Node& n = nodes_[size_t(Index)];
      if (n.Expected != Outcome::None) return;
      n.Level = Level;
      const std::string type = n.What == Kind::Image ? "images" : "text";
      // Images come from any location, and a page's style sheets and scripts
      // from where its images may.
      const bool anyLocation = n.What == Kind::Image || n.What == Kind::Css || n.What == Kind::Script;
      if (n.What == Kind::Mail) {
        n.Expected = Outcome::Email;
      } else if (n.What == Kind::Archive) {
        n.Expected = Outcome::Ignored;
        n.Reason = "This file type is not listed into one of the filters area";
      } else if (n.Host == 2) {
        n.Expected = Outcome::Ready;  // the project admits the FTP server
        fetch.push_back(Index);
      } else if (n.Host != 0 && !anyLocation) {
        n.Expected = Outcome::Ignored;
        n.Reason = "Downloading text files only from the starting server";
      } else if (Level > shape_.LevelLimit) {
        n.Expected = Outcome::Ignored;
        n.Reason = "Level exceeds the level limit";
      } else if (!anyLocation && (n.Host != 0 || n.Path.rfind("/site/", 0) != 0)) {
        n.Expected = Outcome::Ignored;
        n.Reason = type + " not on starting directory or below";
      } else {
        n.Expected = n.Status == 404 ? Outcome::Failed : Outcome::Ready;
        fetch.push_back(Index);
      }
    };
    reach(0, 0);
    while (!fetch.empty()) {
      const Node& n = nodes_[size_t(fetch.front())];
      fetch.pop_front();
      if (n.RedirectTo >= 0) reach(n.RedirectTo, n.Level + 1);
      if (n.Status == 200)
        for (const auto& [text, target] : n.Links) reach(target, n.Level + 1);
    }
  }

  std::string body(const Node& N) const {
    if (N.RedirectTo >= 0 || N.Status == 404) return "";
    switch (N.What) {
      case Kind::Html: {
        std::string head, bodyText;
        for (const auto& [text, target] : N.Links) {
          switch (nodes_[size_t(target)].What) {
            case Kind::Css: head += "<link rel=\"stylesheet\" href=\"" + text + "\">\n"; break;
            case Kind::Script: head += "<script src=\"" + text + "\"></script>\n"; break;
            case Kind::Image: bodyText += "<p><img src=\"" + text + "\" alt=\"picture\"></p>\n"; break;
            default: bodyText += "<p><a href=\"" + text + "\">go on</a></p>\n"; break;
          }
        }
        if (N.NeedsLogin) bodyText += std::string("<p>") + kMembersText + "</p>\n";
        return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + pathOf(N) + "</title>\n" + head +
               "</head><body>\n<h1>A generated page</h1>\n" + bodyText + filler() + "</body></html>\n";
      }
      case Kind::Css: {
        std::string out = "body { color: #333; }\n";
        int i = 0;
        for (const auto& [text, target] : N.Links) {
          if (nodes_[size_t(target)].What == Kind::Css)
            out += "@import url(\"" + text + "\");\n";
          else
            out += ".c" + std::to_string(i++) + " { background: url(" + text + ") no-repeat; }\n";
        }
        out += ".dot { background-image: url(data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==); }\n";
        // @import must come first: put the imports at the top.
        std::string imports, rules;
        size_t at = 0;
        while (at < out.size()) {
          const size_t end = out.find('\n', at);
          const std::string line = out.substr(at, end - at + 1);
          (line.rfind("@import", 0) == 0 ? imports : rules) += line;
          at = end + 1;
        }
        return imports + rules;
      }
      case Kind::Script: return "function hello() { return 42; }\n";
      case Kind::Image: {
        std::string png = "\x89PNG\r\n\x1a\n";
        png += pathOf(N);
        png.resize(200 + (pathOf(N).size() * 37) % 400, '\x07');
        return png;
      }
      default: return "data of " + pathOf(N) + "\n";
    }
  }
  std::string filler() const {
    if (shape_.PageFiller <= 0) return "";
    std::string out = "<p>";
    while (int(out.size()) < shape_.PageFiller) out += "Lorem ipsum dolor sit amet, consectetur adipiscing elit. ";
    return out + "</p>\n";
  }

  SiteShape shape_;
  std::string base_[3];
  std::mt19937 rng_;
  std::vector<Node> nodes_;
  std::map<std::pair<int, std::string>, int> byPath_;
  std::map<std::u16string, int> byUrl_;
  mutable std::mutex changeMutex_;
  std::map<int, int> changes_;  // node: times changed
};

// The generated site served on 127.0.0.1 and 127.0.0.2, each on a free port; it
// counts the requests of every path.
class SiteServers {
public:
  // CloseEach: every response closes its connection (for clients that do not
  // reuse one well). Otherwise a connection serves 100 requests, as common
  // servers do: closing it every few (the library's 5) made a new connection
  // so often that now and then one met its port's last one still closing on
  // the server, and waited a second for the retry of its SYN.
  explicit SiteServers(SiteShape Shape, bool CloseEach = false) : shape_(Shape) {
    for (int h = 0; h < 2; ++h) {
      servers_[h] = std::make_unique<httplib::Server>();
      httplib::Server& s = *servers_[h];
      s.set_keep_alive_timeout(1);
      s.set_keep_alive_max_count(CloseEach ? 1 : 100);
      s.set_tcp_nodelay(true);
      s.Get(".*", [this, h](const httplib::Request& Req, httplib::Response& Res) { serve(h, Req, Res); });
      ports_[h] = s.bind_to_any_port(h == 0 ? "127.0.0.1" : "127.0.0.2");
      if (ports_[h] <= 0) throw std::runtime_error("cannot listen on the loopback");
    }
    site_ = std::make_unique<GeneratedSite>(Shape, base(0), base(1));
    for (int h = 0; h < 2; ++h) threads_[h] = std::thread([this, h] { servers_[h]->listen_after_bind(); });
  }
  ~SiteServers() {
    ReleaseHeld();
    for (int h = 0; h < 2; ++h) {
      // stop() before the listen loop runs would be lost.
      while (!servers_[h]->is_running()) std::this_thread::yield();
      servers_[h]->stop();
      threads_[h].join();
    }
  }
  SiteServers(const SiteServers&) = delete;
  SiteServers& operator=(const SiteServers&) = delete;

  const GeneratedSite& Site() const { return *site_; }
  // Changes a page's content from the next request on.
  void ChangePage(int Index) { site_->ChangePage(Index); }
  // Requests for a page behind the login answered 401 (without the right login).
  int LoginRefusals() const { return refusals_.load(); }
  std::string base(int Host) const {
    return std::string(Host == 0 ? "http://127.0.0.1:" : "http://127.0.0.2:") + std::to_string(ports_[Host]);
  }
  int port(int Host) const { return ports_[Host]; }
  // Requests per host and path, unknown paths included.
  std::map<std::pair<int, std::string>, int> Requests() const {
    std::lock_guard<std::mutex> g(mutex_);
    return requests_;
  }
  void ClearRequests() {
    std::lock_guard<std::mutex> g(mutex_);
    requests_.clear();
  }
  std::int64_t BytesServed() const { return bytes_.load(); }
  // Answers Count more requests, then holds every later one unanswered (and
  // uncounted) until ReleaseHeld, which answers them 503 without counting them:
  // a client stopped meanwhile never sees them.
  void HoldAfter(int Count) {
    std::lock_guard<std::mutex> g(mutex_);
    answerBeforeHold_ = Count;
    holding_ = true;
  }
  void ReleaseHeld() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      holding_ = false;
    }
    released_.notify_all();
  }

private:
  void serve(int Host, const httplib::Request& Req, httplib::Response& Res) {
    {
      std::unique_lock<std::mutex> g(mutex_);
      if (holding_ && answerBeforeHold_-- <= 0) {
        released_.wait(g, [this] { return !holding_; });
        Res.status = 503;
        return;
      }
      ++requests_[{Host, Req.path}];
    }
    const int at = site_->Find(Host, Req.path);
    if (at < 0) {
      Res.status = 404;
      Res.set_content("<html><body>Not here</body></html>", "text/html");
      return;
    }
    const GeneratedSite::Node& n = site_->Nodes()[size_t(at)];
    if (n.NeedsLogin && Req.get_header_value("Authorization") != basicLogin()) {
      ++refusals_;
      Res.status = 401;
      Res.set_header("WWW-Authenticate", "Basic realm=\"Members\"");
      Res.set_content("<html><body>Login needed</body></html>", "text/html");
      return;
    }
    if (n.RedirectTo >= 0) {
      Res.status = n.Status;
      Res.set_header("Location", curlText(site_->Nodes()[size_t(n.RedirectTo)].Url));
      return;
    }
    Res.status = n.Status;
    const std::string body = n.Status == 404 ? "<html><body>Gone</body></html>" : site_->Body(at);
    bytes_ += std::int64_t(body.size());
    Res.set_content(body, n.Status == 404 ? "text/html" : GeneratedSite::ContentType(n.What));
  }
  std::string basicLogin() const {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string in = shape_.LoginUser + ":" + shape_.LoginPassword;
    std::string out = "Basic ";
    for (size_t i = 0; i < in.size(); i += 3) {
      unsigned v = (unsigned char)in[i] << 16;
      if (i + 1 < in.size()) v |= (unsigned char)in[i + 1] << 8;
      if (i + 2 < in.size()) v |= (unsigned char)in[i + 2];
      out += table[(v >> 18) & 63];
      out += table[(v >> 12) & 63];
      out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
      out += i + 2 < in.size() ? table[v & 63] : '=';
    }
    return out;
  }
  // A Location header value: ASCII with every other byte escaped.
  static std::string curlText(const std::u16string& Url) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char16_t c : Url) {
      const std::string bytes = utf16ToUtf8(std::u16string(1, c));
      for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b <= 0x20 || b >= 0x7F) {
          out += '%';
          out += hex[b >> 4];
          out += hex[b & 0xF];
        } else {
          out += ch;
        }
      }
    }
    return out;
  }

  SiteShape shape_;
  std::unique_ptr<httplib::Server> servers_[2];
  int ports_[2] = {0, 0};
  std::thread threads_[2];
  std::unique_ptr<GeneratedSite> site_;
  mutable std::mutex mutex_;
  std::map<std::pair<int, std::string>, int> requests_;
  bool holding_ = false;
  int answerBeforeHold_ = 0;
  std::condition_variable released_;
  std::atomic<std::int64_t> bytes_{0};
  std::atomic<int> refusals_{0};
};

}  // namespace mv::test
