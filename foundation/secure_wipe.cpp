/*
 * Writes through a volatile pointer so the stores stay; size zero writes nothing.
 */
#include "foundation/secure_wipe.h"

namespace mv {

void secureWipe(void* data, size_t size, unsigned char fill) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < size; ++i)
    p[i] = fill;
}

}  // namespace mv
