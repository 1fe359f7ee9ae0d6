#include "options/proxy.h"

#include <cstdlib>

#include "options/config_values.h"
#include "platform/registry_store.h"

namespace mv {

namespace {

const char* const kInternetSettings = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

void splitHostPort(std::string_view entry, std::string& Host, std::string& Port) {
  size_t colon = entry.find(':');
  if (colon == std::string_view::npos) {
    Host = std::string(entry);
    Port.clear();
  } else {
    Host = std::string(entry.substr(0, colon));
    Port = std::string(entry.substr(colon + 1));
  }
}

}  // namespace

void ReadSystemProxy(const RegistryStore& Registry, int Protocol, std::string& Host,
                     std::string& Port) {
  Host.clear();
  Port.clear();
  if (!Registry.keyExists(RegistryHive::CurrentUser, kInternetSettings)) return;
  std::string v =
      Registry.readString(RegistryHive::CurrentUser, kInternetSettings, "ProxyServer").value_or("");
  std::string entry;
  if (v.find('=') != std::string::npos) {
    static const char* const prefixes[] = {"http=", "https=", "ftp=", "gopher=", "socks="};
    if (Protocol < 0 || Protocol > 4) return;
    std::string p = prefixes[Protocol];
    size_t at = v.find(p);
    if (at != std::string::npos) {
      std::string rest = v.substr(at + p.size());
      entry = rest.substr(0, rest.find(';'));
    }
  } else {
    entry = v;
  }
  if (entry.empty()) return;
  splitHostPort(entry, Host, Port);
}

void ParseProxyUrl(std::string_view url, std::string& Host, std::string& Port) {
  Host.clear();
  Port.clear();
  size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  size_t at = url.rfind('@');
  if (at != std::string_view::npos) url.remove_prefix(at + 1);
  if (!url.empty() && url.front() == '[') {
    size_t close = url.find(']');
    if (close == std::string_view::npos) return;
    Host = std::string(url.substr(0, close + 1));
    if (close + 1 < url.size() && url[close + 1] == ':') Port = std::string(url.substr(close + 2));
    return;
  }
  splitHostPort(url, Host, Port);
}

void ReadDefaultProxy(const RegistryStore* Registry, std::string& Host, std::string& Port) {
  Host.clear();
  Port.clear();
  try {
    if (Registry &&
        !Registry->readString(RegistryHive::CurrentUser, kInternetSettings, "ProxyServer").value_or("").empty()) {
      ReadSystemProxy(*Registry, 0, Host, Port);
      return;
    }
  } catch (const ERegistryError&) {
    // A hive that cannot be read has no proxy to offer; it is not written over.
    Host.clear();
    Port.clear();
  }
  if (const char* env = std::getenv("http_proxy")) ParseProxyUrl(env, Host, Port);
}

void TProxy::LoadFromIni(const MemIni& Ini, std::string_view Section) {
  std::string host, portText;
  ReadDefaultProxy(Registry, host, portText);
  int32_t defPort = 0;
  if (!portText.empty() && !parseInt32(portText, defPort)) defPort = 1080;
  Version = static_cast<TSocksVersion>(static_cast<uint8_t>(config::readInt(Ini, Section, "FVersion", 0)));
  Port = config::readInt(Ini, Section, "FPort", defPort);
  Address = config::readText(Ini, Section, "FAddress", host);
  User = config::readText(Ini, Section, "FUser", "");
  Password = config::readPassword(Ini, Section, "FPassword");
}

void TProxy::SaveToIni(MemIni& Ini, std::string_view Section) const {
  config::writeInt(Ini, Section, "FVersion", Version);
  config::writeInt(Ini, Section, "FPort", Port);
  config::writeText(Ini, Section, "FAddress", Address);
  config::writeText(Ini, Section, "FUser", User);
  config::writePassword(Ini, Section, "FPassword", Password);
}

void TProxyFTP::LoadFromIni(const MemIni& Ini, std::string_view Section) {
  PasvMode = config::readFlagIs1(Ini, Section, "FPasvMode", false);
  TProxy::LoadFromIni(Ini, Section);
}

void TProxyFTP::SaveToIni(MemIni& Ini, std::string_view Section) const {
  config::writeFlag(Ini, Section, "FPasvMode", PasvMode);
  TProxy::SaveToIni(Ini, Section);
}

}  // namespace mv
