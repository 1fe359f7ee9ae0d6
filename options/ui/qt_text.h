#pragma once
// 8-bit (windows-1252) texts of the options as Qt strings.

#include <QString>
#include <string>

#include "foundation/ansi.h"

namespace mv {

inline QString ansiToQt(const std::string& ansi) { return QString::fromStdString(ansiToUtf8(ansi)); }

}  // namespace mv
