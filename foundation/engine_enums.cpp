/*
 * Compares enumeration value names without regard to ASCII letter case.
 */
#include "foundation/engine_enums.h"

#include "foundation/ansi.h"

namespace mv {

bool sameEnumName(std::string_view a, std::string_view b) { return sameTextAscii(a, b); }

}  // namespace mv
