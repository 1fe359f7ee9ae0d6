#pragma once
// The program's own data files (the bookmark page template, ...), compiled into
// the program and read without Qt.

#include "foundation/system_helpers.h"

namespace mv {

// Filled on first use; only read afterwards.
const ResourceModule& ProgramResources();

}  // namespace mv
