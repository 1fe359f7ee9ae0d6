#pragma once
// Cookies, access to the local server and the user-agent identity.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/mem_ini.h"

namespace mv {

enum TNmibAgentIdentifyType : uint8_t {
  EaitMIRRAVANE,
  EaitVemblort,
  EaitQuisdrane,
  EaitNetscape30,
  EaitNetscape47,
  EaitNetscape60,
  EaitIE30,
  EaitIE40,
  Eait50,
  Eait60,
  EaitAnonymous,
  EaitCustom,
};

// Seconds without a byte before a fetch fails, where a project sets no time-out
// of its own: a silent server must not hold a connection until Stop.
inline constexpr int32_t kDefaultConnectionTimeout = 60;

class TInternetConnection {
public:
  bool UseMSIECookies = true;
  bool AllowLocalConnectionOnly = true;
  // Kept as read, also out of range.
  TNmibAgentIdentifyType AgentIdentify = Eait50;
  std::string CustomAgentIdentify;
  // The fetches' time-out where the project sets none (0); held in memory only.
  int32_t ConnectionTimeout = kDefaultConnectionTimeout;

  // The whole user-agent value; empty for a value outside the table.
  std::u16string GetAgentString() const;

  void LoadFromIni(const MemIni& Ini, std::string_view Section);
  void SaveToIni(MemIni& Ini, std::string_view Section) const;
};

}  // namespace mv
