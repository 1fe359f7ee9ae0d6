#pragma once
// Date-times as the user reads them: the short date and the time of the
// user's regional format (LC_TIME), the time left out at midnight.

#include <string>

#include "options/config_values.h"

namespace mv {

// 8-bit text.
std::string DateTimeToText(TDateTime Value);

}  // namespace mv
