/*
 * Reduces a local path to clean components held on a stack, then joins them with "/" and puts the
 * result below a root. The 8-bit form converts to UTF-16 first, so every variant passes through
 * the same checks in confinedRelative.
 */
#include "foundation/confined_path.h"

#include <vector>

#include "foundation/ansi.h"

namespace mv {

std::string confinedRelative(std::u16string_view localPath) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  while (start <= localPath.size()) {
    size_t end = localPath.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = localPath.size();
    std::u16string_view part = localPath.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == u".") continue;
    if (part.find(u'\0') != std::u16string_view::npos)
      throw PathOutsideRootError("Invalid character in path: " + utf16ToUtf8(localPath));
    if (part == u"..") {
      // Checked at each step, not on the final result: "a\..\..\x" is refused at its second "..",
      // although a name follows.
      if (parts.empty())
        throw PathOutsideRootError("Path leaves its folder: " + utf16ToUtf8(localPath));
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::u16string_view part : parts) {
    if (!out.empty()) out += '/';
    out += utf16ToUtf8(part);
  }
  return out;
}

std::string confinedJoin(const std::string& root, std::u16string_view localPath) {
  std::string relative = confinedRelative(localPath);
  // "a\.." leaves no component, so the root comes back without an added "/".
  if (relative.empty()) return root;
  if (root.empty()) return relative;
  return root.back() == '/' ? root + relative : root + "/" + relative;
}

std::string confinedJoinAnsi(const std::string& root, std::string_view localPath) {
  return confinedJoin(root, ansiToUtf16(localPath));
}

}  // namespace mv
