// Pages whose characters windows-1258 lacks, crawled from loopback into a project
// file, saved, opened again, then served by the local server and exported to a
// folder: what a browser reads there (the stored text decoded, its character
// references and its script and style escapes resolved) is the origin's text.

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "document/nimb_document.h"
#include "engine/admission.h"
#include "engine/crawl_test_fakes.h"
#include "engine/download_thread_manager.h"
#include "engine/fetch_test_servers.h"
#include "engine/nimb_download.h"
#include "export/deploy_manager.h"
#include "export/export_test_support.h"
#include "export/storage_folder.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/message_dlg.h"
#include "foundation/temp_folder_test_support.h"
#include "html/code_pages.h"
#include "server/nimb_server.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- what a browser reads -------------------------------------------------

int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

void appendCodePoint(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
    out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
  } else {
    out += char16_t(cp);
  }
}

std::u16string decode(std::string_view bytes, THxUnicodeReadCharFunc decoder) {
  THxUnicodeReader reader;
  reader.SetSourceBuffer(bytes.data(), std::uint32_t(bytes.size()));
  reader.SetReadChar(decoder);
  std::u16string out;
  while (reader.NextChar()) out += reader.Char;
  return out;
}

// Numeric character references and the entities the writer writes.
std::u16string resolveReferences(std::u16string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == u'&' && i + 2 < s.size() && s[i + 1] == u'#') {
      const bool hex = s[i + 2] == u'x' || s[i + 2] == u'X';
      std::size_t k = i + (hex ? 3 : 2);
      char32_t cp = 0;
      while (k < s.size() && s[k] != u';') cp = cp * (hex ? 16 : 10) + char32_t(hexValue(s[k++]));
      appendCodePoint(out, cp);
      i = k;
      continue;
    }
    bool named = false;
    for (auto [name, c] : {std::pair{u"&amp;", u'&'}, std::pair{u"&lt;", u'<'}, std::pair{u"&quot;", u'"'}}) {
      if (s.substr(i, std::char_traits<char16_t>::length(name)) == name) {
        out += c;
        i += std::char_traits<char16_t>::length(name) - 1;
        named = true;
        break;
      }
    }
    if (!named) out += s[i];
  }
  return out;
}

// JavaScript string escapes: "\uXXXX" and an escaped backslash.
std::u16string resolveScriptEscapes(std::u16string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == u'\\' && i + 5 < s.size() && s[i + 1] == u'u') {
      char16_t unit = 0;
      for (std::size_t k = i + 2; k < i + 6; ++k) unit = char16_t(unit * 16 + hexValue(s[k]));
      out += unit;
      i += 5;
    } else if (s[i] == u'\\' && i + 1 < s.size()) {
      out += s[++i];
    } else {
      out += s[i];
    }
  }
  return out;
}

// CSS escapes: one to six hexadecimal digits and one blank after them.
std::u16string resolveCssEscapes(std::u16string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != u'\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    std::size_t k = i + 1;
    char32_t cp = 0;
    while (k < s.size() && k < i + 7 && hexValue(s[k]) >= 0) cp = cp * 16 + char32_t(hexValue(s[k++]));
    if (k == i + 1) {
      out += s[++i];
      continue;
    }
    if (k < s.size() && s[k] == u' ') ++k;
    appendCodePoint(out, cp);
    i = k - 1;
  }
  return out;
}

// The text between the first open and the close after it.
std::u16string between(std::u16string_view s, std::u16string_view open, std::u16string_view close) {
  const std::size_t a = s.find(open);
  if (a == s.npos) return u"(no " + std::u16string(open) + u")";
  const std::size_t b = s.find(close, a + open.size());
  return std::u16string(s.substr(a + open.size(), b == s.npos ? s.npos : b - a - open.size()));
}

std::string u8(std::u16string_view s) { return utf16ToUtf8(s); }

// ---- the site -----------------------------------------------------------

// U+2192, U+65E5 and U+FFFD in a script, a style block, text and a style sheet.
const std::string kScript = "var s = \"\xE2\x86\x92 \xE6\x97\xA5\xE6\x9C\xAC \xEF\xBF\xBD\";";
const std::string kStyle = "p:before{content:\"\xE2\x86\x92\xE6\x97\xA5\xEF\xBF\xBD\"}";
const std::string kText = "\xE2\x86\x92 \xE6\x97\xA5 \xEF\xBF\xBD";
const std::string kSheet = "body:after{content:\"\xE2\x86\x92\xE6\x97\xA5\xEF\xBF\xBD\"}";
// The East Asian pages' text, and its bytes in their sets.
const std::string kKorean = "\xEC\xA3\xBC\xEC\x86\x8C\xEC\x99\x80 \xED\x8F\xAC\xED\x8A\xB8 \xEC\xA7\x80\xEC\xA0\x95";
const std::string kKoreanBytes = "\xC1\xD6\xBC\xD2\xBF\xCD \xC6\xF7\xC6\xAE \xC1\xF6\xC1\xA4";
const std::string kJapanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
const std::string kJapaneseBytes = "\x93\xFA\x96\x7B\x8C\xEA";
const std::string kChinese = "\xE4\xB8\xAD\xE6\x96\x87";
const std::string kChineseBytes = "\xA4\xA4\xA4\xE5";

class LoopbackCharsetTest : public test::LoopbackProjectTest {
protected:
  void SetUp() override {
    LoopbackProjectTest::SetUp();
    auto& s = server.server();
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><meta charset=\"utf-8\"><link rel=stylesheet href=\"site.css\">"
                      "<style>" + kStyle + "</style><script>" + kScript + "</script></head><body><p>" + kText +
                          "</p><a href=\"kr.html\">kr</a> <a href=\"sjis.html\">sjis</a> <a href=\"big5.html\">big5</a>"
                          " <a href=\"wide.html\">wide</a> <a href=\"odd.html\">odd</a></body></html>",
                      "text/html; charset=utf-8");
    });
    s.Get("/site.css", [](const httplib::Request&, httplib::Response& res) { res.set_content(kSheet, "text/css"); });
    s.Get("/kr.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-kr\"></head>"
                      "<body><p>" + kKoreanBytes + "</p></body></html>",
                      "text/html");
    });
    s.Get("/sjis.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><p>" + kJapaneseBytes + "</p></body></html>", "text/html; charset=Shift_JIS");
    });
    s.Get("/big5.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><meta charset=big5></head><body><p>" + kChineseBytes + "</p></body></html>",
                      "text/html");
    });
    // UTF-16 named without its byte order: the mark gives it.
    s.Get("/wide.html", [](const httplib::Request&, httplib::Response& res) {
      const std::u16string page = u"\uFEFF<html><body><p>\u2192\u65E5</p></body></html>";
      std::string bytes;
      for (char16_t c : page) {
        bytes += char(c >> 8);
        bytes += char(c & 0xFF);
      }
      res.set_content(bytes, "text/html; charset=utf-16");
    });
    // A set nothing here reads: the page keeps its bytes and its declaration.
    s.Get("/odd.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><meta charset=x-bogus></head><body><p>\x93\xE9</p></body></html>", "text/html");
    });
    server.start();
  }
  // A port the system had free a moment ago.
  static int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
      port = ntohs(a.sin_port);
    ::close(fd);
    return port;
  }

  std::string file = dir / "site.mrv";
  test::TestHttpServer server;
};

// What a browser reads of a page stored in windows-1258: the text with references
// resolved; of its script, the script escapes resolved; of its style, the CSS ones.
struct Read {
  std::string script, style, text;
};

Read readPage(const std::string& bytes) {
  const std::u16string page = decode(bytes, ReadCharWindows1258);
  return {u8(resolveScriptEscapes(between(page, u"<script>", u"</script>"))),
          u8(resolveCssEscapes(between(page, u"<style>", u"</style>"))),
          u8(resolveReferences(between(page, u"<p>", u"</p>")))};
}

void expectOriginsText(const std::string& where, const std::string& start, const std::string& sheet,
                       const std::vector<std::pair<std::string, std::string>>& others) {
  SCOPED_TRACE(where);
  const Read read = readPage(start);
  EXPECT_EQ(read.script, kScript);
  EXPECT_EQ(read.style, kStyle);
  EXPECT_EQ(read.text, kText);
  // The sheet is ASCII: whatever set it is read in, its escapes give the characters.
  EXPECT_EQ(u8(resolveCssEscapes(decode(sheet, ReadCharWindows1258))), kSheet);
  for (const auto& [page, text] : others) EXPECT_EQ(readPage(page).text, text) << page;
}

TEST_F(LoopbackCharsetTest, ServedAndExportedPagesReadAsTheOriginsText) {
  {
    Project p = project();
    p.doc->SetFileName(file);
    p.dl->Settings().General.SetBaseURL({server.url("/")});
    p.dl->StartDownload();
    ASSERT_TRUE(invoker.pumpUntil([&] { return p.dl->State() == edsReady; }, 30s));
    ASSERT_EQ(p.dl->Ready.Count(), 7);
    ASSERT_TRUE(p.doc->Save(false));
  }
  Project p = project();
  ASSERT_TRUE(p.doc->Open(file));
  ASSERT_TRUE(invoker.pumpUntil([&] { return p.doc->Status() == dsReady; }, 20s));

  // Served by the local server.
  const int port = freePort();
  ASSERT_GT(port, 0);
  NimbServerEnvironment e;
  e.FirstPort = port;
  e.LastPort = port + 7;
  e.AdapterPresent = [] { return true; };
  e.Threads = 2;
  TNimbServer local(e);
  local.SetNimbDownload(p.dl.get());
  local.SetActive(true);
  ASSERT_TRUE(local.Active());
  httplib::Client client("127.0.0.1", local.Port());
  // The stored pages are served as windows-1258, which the response says.
  const auto get = [&](const std::string& path, std::string type = "text/html;charset=windows-1258") {
    const auto reply = client.Get("/" + server.url(path));
    EXPECT_TRUE(reply && reply->status == 200) << path;
    if (!reply) return std::string();
    EXPECT_EQ(reply->get_header_value("Content-Type"), type) << path;
    return reply->body;
  };
  const std::string served = get("/");
  const std::string servedSheet = get("/site.css", "text/css");
  const std::vector<std::pair<std::string, std::string>> servedOthers = {
      {get("/kr.html"), kKorean},
      {get("/sjis.html"), kJapanese},
      {get("/big5.html"), kChinese},
      {get("/wide.html"), "\xE2\x86\x92\xE6\x97\xA5"}};
  expectOriginsText("served", served, servedSheet, servedOthers);
  // The page in a set nothing reads comes back as it came, with its own type.
  EXPECT_EQ(get("/odd.html", "text/html"),
            "<html><head><meta charset=x-bogus></head><body><p>\x93\xE9</p></body></html>");
  local.SetActive(false);

  // Exported to a folder.
  ASSERT_TRUE(test::exportToFolder(*p.dl, invoker, dir / "folder/"));
  std::map<std::string, std::string> files;  // by name
  for (const auto& f : fs::recursive_directory_iterator(dir / "folder"))
    if (f.is_regular_file()) files[f.path().filename().string()] = test::readAll(f.path().string());
  ASSERT_EQ(files.count("index.html"), 1u);
  ASSERT_EQ(files.count("site.css"), 1u);
  expectOriginsText("exported", files["index.html"], files["site.css"],
                    {{files["kr.html"], kKorean},
                     {files["sjis.html"], kJapanese},
                     {files["big5.html"], kChinese},
                     {files["wide.html"], "\xE2\x86\x92\xE6\x97\xA5"}});
  EXPECT_EQ(files["odd.html"], "<html><head><meta charset=x-bogus></head><body><p>\x93\xE9</p></body></html>");
  EXPECT_TRUE(told.empty()) << told.front();
}

}  // namespace
}  // namespace mv
