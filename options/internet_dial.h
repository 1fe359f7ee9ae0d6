#pragma once
// Dial-up settings, and dialling the connection on request through the dialer.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/mem_ini.h"
#include "options/dialer.h"

namespace mv {

class TInternetDial {
public:
  // Dials through Backend (not owned); none: the system's backend.
  explicit TInternetDial(DialUpBackend* Backend = nullptr, DialerTiming Timing = {});
  ~TInternetDial();
  TInternetDial(const TInternetDial&) = delete;
  TInternetDial& operator=(const TInternetDial&) = delete;

  bool PauseWhenNotConnected = false;
  bool Enabled = false;
  std::string Connection;  // phone-book entry
  std::string Username;    // empty: keep the entry's stored one
  std::string Password;    // plain in memory, enciphered in config.dat

  // True when the phone book holds no entry or a dial-up connection is active.
  // Any thread.
  bool Connected();
  // When Enabled, dials (TDialer::Dial); otherwise true.
  bool Connect();
  // The phone-book entries, read afresh.
  std::vector<std::string> GetEntries();
  // When connected, hangs up every active dial-up connection.
  void Disconnect();

  uint8_t RetryBrokenConnection() const { return RetryBrokenConnection_; }
  int32_t IntervalBetweenRetries() const { return IntervalBetweenRetries_; }
  void SetRetryBrokenConnection(uint8_t Value);
  void SetIntervalBetweenRetries(int32_t Value);

  TDialer& Dialer() { return *dialer_; }

  void LoadFromIni(const MemIni& Ini, std::string_view Section);
  void SaveToIni(MemIni& Ini, std::string_view Section) const;

private:
  void DialerGetParams(void* Sender, std::string& Entry, std::string& User, std::string& Password);

  std::unique_ptr<DialUpBackend> ownBackend_;
  std::unique_ptr<TDialer> dialer_;
  uint8_t RetryBrokenConnection_ = 99;
  int32_t IntervalBetweenRetries_ = 10;
};

}  // namespace mv
