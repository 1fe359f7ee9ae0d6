#pragma once
// Character classes shared by the HTML writer and the character-set detection:
// the same classes the tokenizer reads by.

namespace mv::html {

// White space: every character below U+0021.
constexpr bool isWhite(char16_t c) { return c < 0x21; }
// Name characters: ASCII letters and digits, "-", ".", ":" and "_".
constexpr bool isNameChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
         c == u'.' || c == u':' || c == u'_';
}

}  // namespace mv::html
