#pragma once
// The HTTP and FTP proxy groups and the system proxy they start from.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/mem_ini.h"

namespace mv {

class RegistryStore;

enum TSocksVersion : uint8_t { svNoSocks, svSocks4, svSocks4A, svSocks5 };

// Internet Explorer's proxy for Protocol (0 http, 1 https, 2 ftp, 3 gopher,
// 4 socks) from the registry stand-in's "ProxyServer" value. Host and Port stay
// empty when there is none. An entry without ":" is taken as a bare host. A hive
// that cannot be read throws ERegistryError.
void ReadSystemProxy(const RegistryStore& Registry, int Protocol, std::string& Host,
                     std::string& Port);
// Host and port of a proxy URL such as http_proxy holds; user and password are
// dropped.
void ParseProxyUrl(std::string_view url, std::string& Host, std::string& Port);
// The default proxy of the options: Internet Explorer's HTTP proxy when the
// registry stand-in holds a "ProxyServer" value, else the http_proxy variable
// (also when the hive cannot be read: loading the options goes on without it).
void ReadDefaultProxy(const RegistryStore* Registry, std::string& Host, std::string& Port);

class TProxy {
public:
  virtual ~TProxy() = default;

  TSocksVersion Version = svNoSocks;  // kept as read, also out of range
  int32_t Port = 0;
  std::string Address;
  std::string User;
  std::string Password;  // plain in memory, enciphered in config.dat

  // Where the defaults of a missing address and port come from; none: only the
  // http_proxy variable.
  const RegistryStore* Registry = nullptr;

  virtual void LoadFromIni(const MemIni& Ini, std::string_view Section);
  virtual void SaveToIni(MemIni& Ini, std::string_view Section) const;
};

class TProxyHTTP : public TProxy {};

class TProxyFTP : public TProxy {
public:
  bool PasvMode = false;

  void LoadFromIni(const MemIni& Ini, std::string_view Section) override;
  void SaveToIni(MemIni& Ini, std::string_view Section) const override;
};

}  // namespace mv
