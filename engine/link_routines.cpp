/*
 * Strips a character from 8-bit text and tests for file URLs.
 */
#include "engine/link_routines.h"

#include <algorithm>
#include <string_view>

#include "foundation/ansi.h"

std::string RemoveChar(const std::string& S, char Ch) {
  std::string out = S;
  // std::remove only shifts kept characters forward; erase cuts the leftover tail.
  out.erase(std::remove(out.begin(), out.end(), Ch), out.end());
  return out;
}

bool IsFileURL(const std::string& S) {
  return S.size() >= 7 && mv::sameTextAscii(std::string_view(S).substr(0, 7), "FILE://");
}
