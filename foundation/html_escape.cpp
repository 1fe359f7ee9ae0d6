/*
 * Copies a text byte by byte, swapping four markup characters for references; an ampersand that
 * already starts a reference is escaped again.
 */
#include "foundation/html_escape.h"

namespace mv {

std::string escapeHtmlText(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (char c : Text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace mv
