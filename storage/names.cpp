/*
 * Finds the first pair of units that still differ after folding and orders by it, consulting the
 * case table only for units that differ as given.
 */
#include "storage/names.h"

#include <algorithm>

namespace mv {

int CompareNames(std::u16string_view a, std::u16string_view b, bool caseSensitive) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = a[i], y = b[i];
    if (x == y) continue;
    if (!caseSensitive) {
      x = NameLowerCase(x);
      y = NameLowerCase(y);
      if (x == y) continue;
    }
    return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace mv
