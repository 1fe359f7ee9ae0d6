/*
 * Counts each request before failing it, so refused ones count too.
 */
#include "platform/system_power_fake.h"

namespace mv {

void FakeSystemPower::powerOff() {
  ++requests_;
  if (!failure_.empty()) throw ESystemPowerError(failure_);
}

}  // namespace mv
