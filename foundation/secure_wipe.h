#pragma once
// Overwrites memory that held key material or a password so the compiler cannot drop it.

#include <cstddef>

namespace mv {

void secureWipe(void* data, size_t size, unsigned char fill = 0);

}  // namespace mv
