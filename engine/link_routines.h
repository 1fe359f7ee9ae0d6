#pragma once
// Small text routines of the link unit that the page fetcher and parser call
// (8-bit text).

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

// S without any occurrence of Ch.
std::string RemoveChar(const std::string& S, char Ch);
// An attribute value made fit for use as a link: CR and LF removed, blanks and
// control characters trimmed from both ends, each pair of spaces made one space.
template <class Char>
std::basic_string<Char> CleanText(std::basic_string_view<Char> S) {
  std::basic_string<Char> text;
  text.reserve(S.size());
  for (Char c : S)
    if (c != Char('\r') && c != Char('\n')) text += c;
  auto blank = [](Char c) { return static_cast<std::make_unsigned_t<Char>>(c) <= 0x20; };
  std::basic_string_view<Char> v(text);
  while (!v.empty() && blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && blank(v.back())) v.remove_suffix(1);
  // One pass from the left: four spaces become two.
  std::basic_string<Char> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    out += v[i];
    if (v[i] == Char(' ') && i + 1 < v.size() && v[i + 1] == Char(' ')) ++i;
  }
  return out;
}
inline std::string CleanText(const std::string& S) { return CleanText(std::string_view(S)); }
// True when S begins with "FILE://" in any letter case.
bool IsFileURL(const std::string& S);
