#pragma once
// SystemPower for tests: counts requests, can be told to fail.

#include <atomic>
#include <string>

#include "platform/system_power.h"

namespace mv {

class FakeSystemPower : public SystemPower {
public:
  void powerOff() override;

  int requests() const { return requests_; }
  // While set, requests are counted and then fail with this message.
  void failWith(std::string message) { failure_ = std::move(message); }

private:
  std::atomic<int> requests_{0};
  std::string failure_;
};

}  // namespace mv
