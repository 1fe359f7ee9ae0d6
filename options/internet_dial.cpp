/*
 * Holds the dial-up settings and hands them to a dialer that does the work. The retry count and
 * the interval are pushed into the dialer as soon as they change, while entry, user name and
 * password are pulled by it through OnGetParams, so those three can be edited freely between
 * dials. Loading goes through the same two setters, which keeps the dialer in step with the file.
 */
#include "options/internet_dial.h"

#include <utility>

#include "options/config_values.h"

namespace mv {

TInternetDial::TInternetDial(DialUpBackend* Backend, DialerTiming Timing) {
  if (!Backend) {
    // ownBackend_ is declared before dialer_, so it is destroyed after the dialer that was given
    // it.
    ownBackend_ = makeDialUpBackend();
    Backend = ownBackend_.get();
  }
  dialer_ = std::make_unique<TDialer>(*Backend, std::move(Timing));
  dialer_->SetRetries(RetryBrokenConnection_);
  dialer_->SetInterval(IntervalBetweenRetries_);
  dialer_->OnGetParams = [this](void* Sender, std::string& Entry, std::string& User, std::string& Pass) {
    DialerGetParams(Sender, Entry, User, Pass);
  };
}

TInternetDial::~TInternetDial() = default;

bool TInternetDial::Connected() { return dialer_->GetConnected(); }

bool TInternetDial::Connect() { return Enabled ? dialer_->Dial() : true; }

std::vector<std::string> TInternetDial::GetEntries() { return dialer_->GetEntries(); }

void TInternetDial::Disconnect() {
  if (Connected()) dialer_->HangUp(true);
}

void TInternetDial::SetRetryBrokenConnection(uint8_t Value) {
  RetryBrokenConnection_ = Value;
  dialer_->SetRetries(Value);
}

void TInternetDial::SetIntervalBetweenRetries(int32_t Value) {
  IntervalBetweenRetries_ = Value;
  dialer_->SetInterval(Value);
}

void TInternetDial::DialerGetParams(void*, std::string& Entry, std::string& User, std::string& Pass) {
  Entry = Connection;
  User = Username;
  Pass = Password;
}

void TInternetDial::LoadFromIni(const MemIni& Ini, std::string_view Section) {
  // FEnabled is set by a 1 alone, FPauseWhenNotConnected by anything but 0: a stored 2 reads as
  // false here and as true there.
  Enabled = config::readFlagIs1(Ini, Section, "FEnabled", false);
  Connection = config::readText(Ini, Section, "FConnection", "");
  Username = config::readText(Ini, Section, "FUsername", "");
  Password = config::readPassword(Ini, Section, "FPassword");
  // The cast keeps the low eight bits, so 300 in the file becomes 44.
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
