#pragma once
// The error of a list operation with an index outside the list.

#include <cstddef>
#include <string>

#include "foundation/exception.h"

class EListError : public Exception {
public:
  using Exception::Exception;
};

namespace mv {

[[noreturn]] inline void throwListIndexError(long long index) {
  throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

// Throws EListError unless 0 <= index < count.
inline void checkListIndex(long long index, size_t count) {
  if (index < 0 || static_cast<unsigned long long>(index) >= count)
    throwListIndexError(index);
}

}  // namespace mv
