#include "engine/link_routines.h"

#include <algorithm>
#include <string_view>

#include "foundation/ansi.h"

std::string RemoveChar(const std::string& S, char Ch) {
  std::string out = S;
  out.erase(std::remove(out.begin(), out.end(), Ch), out.end());
  return out;
}

std::string CleanText(const std::string& S) {
  std::string text;
  text.reserve(S.size());
  for (char c : S)
    if (c != '\r' && c != '\n') text += c;
  std::string_view s(text);
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  // One pass from the left: four spaces become two.
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == ' ' && i + 1 < s.size() && s[i + 1] == ' ') ++i;
  }
  return out;
}

bool IsFileURL(const std::string& S) {
  return S.size() >= 7 && mv::sameTextAscii(std::string_view(S).substr(0, 7), "FILE://");
}
