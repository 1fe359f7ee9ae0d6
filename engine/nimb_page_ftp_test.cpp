#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/fetch_test_servers.h"
#include "engine/nimb_page.h"
#include "engine/page_test_harness.h"

namespace {

using mv::pagetest::Harness;
using mv::pagetest::u16;

class PageFtp : public ::testing::Test {
protected:
  void SetUp() override {
    if (!mv::test::TestFtpServer::available()) GTEST_SKIP() << "python3 with pyftpdlib is missing";
    root.write("pub.txt", "public file");
    root.write("big.bin", std::string(4096, 'b'));
    root.write("private/secret.txt", "secret file");
  }
  std::unique_ptr<mv::test::TestFtpServer> serve(bool anonymous) {
    auto server = std::make_unique<mv::test::TestFtpServer>(root.path(), anonymous);
    EXPECT_GT(server->port(), 0);
    return server;
  }

  mv::test::TempFolder root;
};

TEST_F(PageFtp, AnonymousAndUserLogins) {
  auto ftp = serve(true);
  Harness anonymous;
  auto reports = anonymous.fetch(ftp->url("/pub.txt"));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].result, eprReady) << reports[0].error;
  EXPECT_EQ(reports[0].content, "public file");
  EXPECT_EQ(reports[0].contentType, "Binary FTP");
  EXPECT_EQ(reports[0].size, 11);

  Harness user;
  user.page.SetLink(mv::pagetest::makeLink(u16(ftp->url("/secret.txt"))));
  user.page.SetLogin("user", "secret");
  reports = user.run();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].result, eprReady) << reports[0].error;
  EXPECT_EQ(reports[0].content, "secret file");
}

TEST_F(PageFtp, ARefusedLoginAsksTheLoginHandlerWithoutCountingARetry) {
  auto ftp = serve(false);
  Harness refused;
  auto reports = refused.fetch(ftp->url("/secret.txt"));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].result, eprFailed);
  EXPECT_NE(reports[0].error.find("530"), std::string::npos) << reports[0].error;

  Harness prompted;  // RetriesOnFailed 0
  int asked = 0;
  prompted.page.OnAuthorization = [&](TNimbPage&, const PNimbLink&, const std::u16string&, const std::string&,
                                      std::string& user, std::string& password) {
    ++asked;
    user = "user";
    password = "secret";
    return true;
  };
  reports = prompted.fetch(ftp->url("/secret.txt"));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].result, eprReady) << reports[0].error;
  EXPECT_EQ(reports[0].content, "secret file");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(prompted.statusTexts(ecsAuthorizing), std::vector<std::string>{"Authorizing..."});
}

TEST_F(PageFtp, ARefusedSizeGivesTheIgnoredPageAsBinaryFtp) {
  auto ftp = serve(true);
  Harness h;
  std::vector<std::int64_t> asked;
  h.page.OnCheckSize = [&](TNimbPage&, bool& allowed, const PNimbLink& link) {
    asked.push_back(link->Size);
    allowed = link->Size < 1000;
  };
  const auto reports = h.fetch(ftp->url("/big.bin"));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].result, eprIgnored) << reports[0].error;
  EXPECT_EQ(asked, std::vector<std::int64_t>{4096});
  EXPECT_EQ(reports[0].content, mv::ignoredPageText(4096, true, u16(ftp->url("/big.bin"))));
  EXPECT_EQ(reports[0].contentType, "Binary FTP");
}

TEST_F(PageFtp, OneCycleTakesHttpAndFtpLinksInTurn) {
  auto ftp = serve(true);
  mv::test::TestHttpServer http;
  http.server().Get("/a", [](const httplib::Request&, httplib::Response& res) { res.set_content("http a", "text/plain"); });
  http.start();
  Harness h;
  const auto reports =
      h.fetch({u16(http.url("/a")), u16(ftp->url("/pub.txt")), u16(http.url("/a")), u16(ftp->url("/big.bin"))});
  ASSERT_EQ(reports.size(), 4u);
  const std::vector<std::string> contents = {"http a", "public file", "http a", std::string(4096, 'b')};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(reports[i].result, eprReady) << i << reports[i].error;
    EXPECT_EQ(reports[i].content, contents[i]) << i;
  }
}

}  // namespace
