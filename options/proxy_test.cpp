#include "options/proxy.h"

#include <gtest/gtest.h>

#include "foundation/password_cipher.h"
#include "options/internet_connection.h"
#include "platform/test_support.h"
#include "platform/registry_store.h"

using namespace mv;
using namespace mv::test;

namespace {

const char* const kSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

class SystemProxyTest : public ::testing::Test {
protected:
  TempDir dir_;
  RegistryStore reg_{dir_.path()};
};

}  // namespace

TEST_F(SystemProxyTest, ReadsInternetExplorersProxyServerValue) {
  struct Case {
    const char* value;
    int protocol;
    const char* host;
    const char* port;
  };
  const Case cases[] = {
      {"proxy.local:8080", 0, "proxy.local", "8080"},
      {"proxy.local:8080", 2, "proxy.local", "8080"},
      {"ftp=ftphost:21;http=webhost:3128", 0, "webhost", "3128"},
      {"ftp=ftphost:21;http=webhost:3128", 2, "ftphost", "21"},
      {"ftp=ftphost:21;https=secure:443", 0, "", ""},
      {"ftp=ftphost:21;socks=s:1080", 0, "", ""},
      {"https=secure:443;http=last:81", 1, "secure", "443"},
      {"ftp=a:1;http=last:81", 0, "last", "81"},
      {"ftp=a:1;http=last:81x", 0, "last", "81x"},
      {"barehost", 0, "barehost", ""},
      {"host:", 0, "host", ""},
      {"", 0, "", ""},
  };
  for (const auto& c : cases) {
    reg_.writeString(RegistryHive::CurrentUser, kSettings, "ProxyServer", c.value);
    std::string host = "x", port = "y";
    ReadSystemProxy(reg_, c.protocol, host, port);
    EXPECT_EQ(host, c.host) << c.value << " / " << c.protocol;
    EXPECT_EQ(port, c.port) << c.value << " / " << c.protocol;
  }
  reg_.deleteKey(RegistryHive::CurrentUser, kSettings);
  std::string host = "x", port = "y";
  ReadSystemProxy(reg_, 0, host, port);
  EXPECT_EQ(host, "");
  EXPECT_EQ(port, "");
}

TEST(ProxyUrl, KeepsHostAndPortOnly) {
  struct Case {
    const char* url;
    const char* host;
    const char* port;
  };
  const Case cases[] = {
      {"http://user:secret@proxy.example:3128/", "proxy.example", "3128"},
      {"http://proxy.example:8080", "proxy.example", "8080"},
      {"proxy.example:8080", "proxy.example", "8080"},
      {"http://proxy.example/", "proxy.example", ""},
      {"socks5://[::1]:1080", "[::1]", "1080"},
      {"http://u@h:1?x", "h", "1"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    std::string host, port;
    ParseProxyUrl(c.url, host, port);
    EXPECT_EQ(host, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
  }
}

TEST_F(SystemProxyTest, ProxyDefaultsComeFromTheRegistryElseFromHttpProxy) {
  EnvGuard env("http_proxy", "http://someone:pw@envproxy:3128/");
  MemIni empty;
  TProxyFTP ftp;
  ftp.Registry = &reg_;
  ftp.LoadFromIni(empty, "FProxyFTP");
  EXPECT_EQ(ftp.Address, "envproxy");
  EXPECT_EQ(ftp.Port, 3128);
  EXPECT_EQ(ftp.User, "");
  EXPECT_EQ(ftp.Password, "");

  // Both groups take the HTTP entry, the FTP proxy included.
  reg_.writeString(RegistryHive::CurrentUser, kSettings, "ProxyServer", "ftp=ftphost:21;http=webhost:3129");
  ftp.LoadFromIni(empty, "FProxyFTP");
  EXPECT_EQ(ftp.Address, "webhost");
  EXPECT_EQ(ftp.Port, 3129);

  struct Case {
    const char* value;
    const char* address;
    int32_t port;
  };
  const Case cases[] = {
      {"ftp=ftphost:21", "", 0},
      {"webhost:80a", "webhost", 1080},
      {"webhost", "webhost", 0},
  };
  for (const auto& c : cases) {
    reg_.writeString(RegistryHive::CurrentUser, kSettings, "ProxyServer", c.value);
    TProxyHTTP http;
    http.Registry = &reg_;
    http.LoadFromIni(empty, "FProxyHTTP");
    EXPECT_EQ(http.Address, c.address) << c.value;
    EXPECT_EQ(http.Port, c.port) << c.value;
  }

  // Stored keys win over every default.
  MemIni ini;
  ini.loadFromBytes("[FProxyHTTP]\r\nFAddress=\r\nFPort=0\r\n");
  TProxyHTTP http;
  http.Registry = &reg_;
  http.LoadFromIni(ini, "FProxyHTTP");
  EXPECT_EQ(http.Address, "");
  EXPECT_EQ(http.Port, 0);

  EnvGuard none("http_proxy", nullptr);
  reg_.deleteKey(RegistryHive::CurrentUser, "Software");
  http.LoadFromIni(empty, "FProxyHTTP");
  EXPECT_EQ(http.Address, "");
  EXPECT_EQ(http.Port, 0);
}

TEST(ProxyGroups, WriteTheirKeysInOrderWithTheFtpFlagFirst) {
  EnvGuard env("http_proxy", nullptr);
  TProxyFTP ftp;
  ftp.PasvMode = true;
  ftp.Version = svSocks5;
  ftp.Port = 1081;
  ftp.Address = "socks.local";
  ftp.User = "me";
  ftp.Password = "pw";
  MemIni ini;
  ftp.SaveToIni(ini, "FProxyFTP");
  EXPECT_EQ(ini.toBytes(), "[FProxyFTP]\r\nFPasvMode=1\r\nFVersion=3\r\nFPort=1081\r\nFAddress=socks.local\r\n"
                           "FUser=me\r\nFPassword=" + EncryptPassword("pw") + "\r\n\r\n");
  TProxyFTP back;
  back.LoadFromIni(ini, "FProxyFTP");
  EXPECT_TRUE(back.PasvMode);
  EXPECT_EQ(back.Version, svSocks5);
  EXPECT_EQ(back.Port, 1081);
  EXPECT_EQ(back.Address, "socks.local");
  EXPECT_EQ(back.User, "me");
  EXPECT_EQ(back.Password, "pw");
}

TEST(UserAgent, TableCustomAndOutOfRange) {
  TInternetConnection c;
  const std::pair<int, const char*> cases[] = {
      {0, "Mirravane: Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.0.1) Mirravane/2.X"},
      {1, "Vemblort : Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.0.1) Vemblort/2.0"},
      {2, "Quisdrane : Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.0.1) Quisdrane/2.0"},
      {3, "Netscape: Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.0.1) Netscape/3.0"},
      {4, "Netscape: Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.0.1) Netscape/4.7"},
      {5, "Netscape: Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.0.1) Gecko/20020823 Netscape/6.0"},
      {6, "IE: Mozilla/4.0 (compatible; MSIE 3.0; Windows NT 5.1; .NET CLR 1.0.3705)"},
      {7, "IE: Mozilla/4.0 (compatible; MSIE 4.0; Windows NT 5.1; .NET CLR 1.0.3705)"},
      {8, "IE: Mozilla/4.0 (compatible; MSIE 5.0; Windows NT 5.1; .NET CLR 1.0.3705)"},
      {9, "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.0.3705; .NET CLR 1.1.4322)"},
      {10, "Anonymous"},
      {11, ""},
      {12, ""},
      {255, ""},
  };
  for (const auto& [n, text] : cases) {
    c.AgentIdentify = static_cast<TNmibAgentIdentifyType>(n);
    std::u16string expect(text, text + std::char_traits<char>::length(text));
    EXPECT_EQ(c.GetAgentString(), expect) << n;
  }
  EXPECT_EQ(TInternetConnection().AgentIdentify, Eait50);
  c.AgentIdentify = EaitCustom;
  c.CustomAgentIdentify = "MyBot/1.0 \xE9";
  EXPECT_EQ(c.GetAgentString(), u"MyBot/1.0 \u00E9");
}
