/*
 * Turns the chosen browser identity into a user-agent value and keeps the connection settings in
 * an ini section. Loading takes the stored number without a range check, so the lookup has to cope
 * with values beyond the table.
 */
#include "options/internet_connection.h"

#include "foundation/ansi.h"
#include "options/config_values.h"

namespace mv {

namespace {

// Indexed by TNmibAgentIdentifyType, so the order must follow the enumerators from 0 to
// EaitAnonymous, 10. A new identity needs its place in both.
const char* const kAgents[] = {
    "Mirravane: Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.0.1) Mirravane/2.X",
    "Vemblort : Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.0.1) Vemblort/2.0",
    "Quisdrane : Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.0.1) Quisdrane/2.0",
    "Netscape: Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.0.1) Netscape/3.0",
    "Netscape: Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.0.1) Netscape/4.7",
    "Netscape: Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.0.1) Gecko/20020823 Netscape/6.0",
    "IE: Mozilla/4.0 (compatible; MSIE 3.0; Windows NT 5.1; .NET CLR 1.0.3705)",
    "IE: Mozilla/4.0 (compatible; MSIE 4.0; Windows NT 5.1; .NET CLR 1.0.3705)",
    "IE: Mozilla/4.0 (compatible; MSIE 5.0; Windows NT 5.1; .NET CLR 1.0.3705)",
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.0.3705; .NET CLR 1.1.4322)",
    "Anonymous",
};

}  // namespace

std::u16string TInternetConnection::GetAgentString() const {
  if (AgentIdentify == EaitCustom) return ansiToUtf16(CustomAgentIdentify);
  // EaitCustom, 11, is one past the last entry, which makes this test the bounds check as well.
  // Larger values fall through to the empty string.
  if (AgentIdentify < EaitCustom) return ansiToUtf16(kAgents[AgentIdentify]);
  return {};
}

void TInternetConnection::LoadFromIni(const MemIni& Ini, std::string_view Section) {
  UseMSIECookies = config::readFlagIs1(Ini, Section, "FUseMSIECookies", true);
  AllowLocalConnectionOnly = config::readFlagIs1(Ini, Section, "FAllowLocalConnectionOnly", true);
  // The cast keeps the low 8 bits: a stored 267 becomes 11, EaitCustom, and -1 becomes 255, which
  // yields no agent.
  AgentIdentify = static_cast<TNmibAgentIdentifyType>(
      static_cast<uint8_t>(config::readInt(Ini, Section, "FAgentIdentify", Eait50)));
  CustomAgentIdentify = config::readText(Ini, Section, "FCustomAgentIdentify", "");
}

void TInternetConnection::SaveToIni(MemIni& Ini, std::string_view Section) const {
  config::writeFlag(Ini, Section, "FUseMSIECookies", UseMSIECookies);
  config::writeFlag(Ini, Section, "FAllowLocalConnectionOnly", AllowLocalConnectionOnly);
  config::writeInt(Ini, Section, "FAgentIdentify", AgentIdentify);
  config::writeText(Ini, Section, "FCustomAgentIdentify", CustomAgentIdentify);
}

}  // namespace mv
