#pragma once
// A hash of 8-bit text that a std::string key's table also takes a view or a
// part of a text by (with std::equal_to<>), without a copy.

#include <cstddef>
#include <functional>
#include <string_view>

namespace mv {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view Text) const { return std::hash<std::string_view>()(Text); }
};

}  // namespace mv
