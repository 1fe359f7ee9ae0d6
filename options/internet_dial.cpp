#include "options/internet_dial.h"

#include "options/config_values.h"

namespace mv {

void TInternetDial::LoadFromIni(const MemIni& Ini, std::string_view Section) {
  Enabled = config::readFlagIs1(Ini, Section, "FEnabled", false);
  Connection = config::readText(Ini, Section, "FConnection", "");
  Username = config::readText(Ini, Section, "FUsername", "");
  Password = config::readPassword(Ini, Section, "FPassword");
  SetRetryBrokenConnection(static_cast<uint8_t>(config::readInt(Ini, Section, "FRetryBroken", 99)));
  SetIntervalBetweenRetries(config::readInt(Ini, Section, "FInterval", 10));
  PauseWhenNotConnected = config::readFlagNot0(Ini, Section, "FPauseWhenNotConnected", false);
}

void TInternetDial::SaveToIni(MemIni& Ini, std::string_view Section) const {
  config::writeFlag(Ini, Section, "FEnabled", Enabled);
  config::writeText(Ini, Section, "FConnection", Connection);
  config::writeText(Ini, Section, "FUsername", Username);
  config::writePassword(Ini, Section, "FPassword", Password);
  config::writeInt(Ini, Section, "FRetryBroken", RetryBrokenConnection_);
  config::writeInt(Ini, Section, "FInterval", IntervalBetweenRetries_);
  config::writeFlag(Ini, Section, "FPauseWhenNotConnected", PauseWhenNotConnected);
}

}  // namespace mv
