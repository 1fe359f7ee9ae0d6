// Pages whose URLs and headers are longer than a link file's tag holds (signed
// links, long queries, a long content type, a long redirect target): crawled,
// saved, reopened with every field whole, and exported with working links.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "engine/fetch_test_servers.h"
#include "export/deploy_manager.h"
#include "export/export_test_support.h"
#include "foundation/ansi.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string query(size_t Length) {
  std::string q(Length, 'x');
  for (size_t i = 0; i < Length; i += 11) q[i] = char('a' + i % 26);
  return q;
}

class LongFieldsExportTest : public test::LoopbackProjectTest {
protected:
  void SetUp() override {
    LoopbackProjectTest::SetUp();
    auto& s = server.server();
    std::string start = "<html><body>";
    for (size_t length : kQueries) start += "<a href=\"q.html?" + query(length) + "\">q</a> ";
    start += "<a href=\"type.html\">type</a> <a href=\"moved.html\">moved</a></body></html>";
    s.Get("/", [start](const httplib::Request&, httplib::Response& res) { res.set_content(start, "text/html"); });
    s.Get("/q.html", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("<html><body><p>query of " + std::to_string(req.target.size()) + "</p><a href=\"/\">home</a>",
                      "text/html");
    });
    s.Get("/type.html", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content("data of a long type", longType);
    });
    s.Get("/moved.html", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 301;
      res.set_header("Location", longTarget);
    });
    server.start();
  }
  static constexpr size_t kQueries[] = {300, 600, 5000};
  // Kept as sent: the type of a file that is no page.
  std::string longType = "application/x-data; x=" + query(2048);
  // Past what the server takes in a request: the target fails, its long URL
  // kept. (The link checks read pages with std::regex, whose recursion a far
  // longer href would exhaust.)
  std::string longTarget = "/gone.html?" + query(9000);
  std::string file = dir / "site.mrv";
  test::TestHttpServer server;
};

TEST_F(LongFieldsExportTest, LongURLsAndHeadersAreSavedReopenedAndExportedWhole) {
  std::set<std::string> ready, failed;
  auto urls = [](TNimbBaseLinks& list) {
    std::set<std::string> out;
    for (int i = 0; i < list.Count(); ++i) out.insert(utf16ToUtf8(list.Items(i)->URL()));
    return out;
  };
  {
    Project p = project();
    p.doc->SetFileName(file);
    p.dl->Settings().General.SetBaseURL({server.url("/")});
    p.dl->StartDownload();
    ASSERT_TRUE(invoker.pumpUntil([&] { return p.dl->State() == edsReady && !p.dl->Admitting(); }, 30s));
    ready = urls(p.dl->Ready);
    failed = urls(p.dl->Failed);
    ASSERT_TRUE(p.doc->Save(false)) << p.doc->SaveError().substr(0, 300);
  }
  for (size_t length : kQueries)
    EXPECT_EQ(ready.count(server.url("/q.html?" + query(length))), 1u) << length;
  EXPECT_EQ(ready.count(server.url("/type.html")), 1u);

  Project p = project();
  ASSERT_TRUE(p.doc->Open(file));
  ASSERT_TRUE(invoker.pumpUntil([&] { return p.doc->Status() == dsReady; }, 20s));
  EXPECT_EQ(urls(p.dl->Ready), ready);
  EXPECT_EQ(urls(p.dl->Failed), failed);
  for (size_t length : kQueries) {
    const std::u16string url = ansiToUtf16(server.url("/q.html?" + query(length)));
    EXPECT_NE(p.doc->GetContent(url).value_or("").find("query of"), std::string::npos) << length;
  }
  EXPECT_EQ(p.doc->GetContentType(ansiToUtf16(server.url("/type.html"))), ansiToUtf16(longType));

  ASSERT_TRUE(test::exportToFolder(*p.dl, invoker, dir / "folder/"));
  EXPECT_EQ(test::brokenLinks(dir / "folder"), std::vector<std::string>{});
  // Each long page is a file of the export.
  int queryPages = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "folder"))
    if (entry.is_regular_file() && test::readAll(entry.path().string()).find("query of") != std::string::npos)
      ++queryPages;
  EXPECT_EQ(queryPages, int(std::size(kQueries)));
}

}  // namespace
}  // namespace mv
