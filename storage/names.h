#pragma once
// Names of directory entries: comparison and order, with or without letter
// case (the lower-case table of name_case_table.h).

#include <cstdint>
#include <string_view>

#include "storage/name_case_table.h"

namespace mv {

// UTF-16 units compared unsigned, each mapped to lower case first when the
// storage is not case-sensitive; a name that is a prefix of a longer one
// sorts first. Negative, 0 or positive.
int CompareNames(std::u16string_view a, std::u16string_view b, bool caseSensitive);

inline bool SameName(std::u16string_view a, std::u16string_view b, bool caseSensitive) {
  return a.size() == b.size() && CompareNames(a, b, caseSensitive) == 0;
}

// The unit map a storage's wildcard matching uses (nullptr: exact).
inline char16_t (*NameFold(bool caseSensitive))(char16_t) { return caseSensitive ? nullptr : &NameLowerCase; }

}  // namespace mv
