#pragma once
// Dial-up settings. The dialling itself comes with the dial-up backend.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/mem_ini.h"

namespace mv {

class TInternetDial {
public:
  virtual ~TInternetDial() = default;

  bool PauseWhenNotConnected = false;
  bool Enabled = false;
  std::string Connection;  // phone-book entry
  std::string Username;    // empty: keep the entry's stored one
  std::string Password;    // plain in memory, enciphered in config.dat

  uint8_t RetryBrokenConnection() const { return RetryBrokenConnection_; }
  int32_t IntervalBetweenRetries() const { return IntervalBetweenRetries_; }
  virtual void SetRetryBrokenConnection(uint8_t Value) { RetryBrokenConnection_ = Value; }
  virtual void SetIntervalBetweenRetries(int32_t Value) { IntervalBetweenRetries_ = Value; }

  void LoadFromIni(const MemIni& Ini, std::string_view Section);
  void SaveToIni(MemIni& Ini, std::string_view Section) const;

private:
  uint8_t RetryBrokenConnection_ = 99;
  int32_t IntervalBetweenRetries_ = 10;
};

}  // namespace mv
