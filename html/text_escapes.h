#pragma once
// The escapes by which script and style text keeps a character its output
// character set lacks: the same string to a browser, written in ASCII.
//
//   script (JavaScript, JSON)   "\u2192", a character beyond U+FFFF as its pair
//                               "\uD83D\uDE00"
//   style (CSS)                 "\2192 ", the code point in hexadecimal and a space
//   other raw text              "&#x2192;", a character reference
//
// After an odd run of backslashes the character itself is escaped ("\→" in a
// string or "\→" in CSS): the escape is then written without its backslash, which
// the text already has.

#include <cstdint>
#include <string>
#include <string_view>

#include "html/unicode_reader.h"

// How raw data (scripts, styles, comments) writes a character the encoder refuses.
enum class THxRawTextEscape : std::uint8_t {
  None,     // the writer's InvalidChar
  Script,   // JavaScript and JSON escapes
  Css,      // CSS hex escapes
  CharRef,  // numeric character references (text a script hands to HTML, comments)
};

namespace mv::html {

// The escape of CodePoint (a lone surrogate stands for itself) in Kind, appended to
// Out; AfterBackslash leaves out the leading backslash. None and CharRef write a
// character reference.
void appendTextEscape(std::string& Out, THxRawTextEscape Kind, char32_t CodePoint, bool AfterBackslash);

// The escape a script's text needs, by its type and language attributes (empty when
// absent): Script for JavaScript, modules and JSON (import maps among them),
// CharRef for any other kind (templates, VBScript).
THxRawTextEscape scriptTextEscape(std::u16string_view Type, std::u16string_view Language);

// Decodes Bytes with Decoder into UTF-8 (a surrogate pair as its code point, a lone
// surrogate as U+FFFD).
std::string decodeToUtf8(std::string_view Bytes, THxUnicodeReadCharFunc Decoder);

// Bytes is well-formed UTF-8.
bool isUtf8(std::string_view Bytes);

// UTF-8 style-sheet text as ASCII: every character from U+0080 up as its CSS
// escape; a byte Keep where a character starts is copied as it is (the stored
// page's placeholder signs). Malformed UTF-8 escapes as U+FFFD.
std::string utf8ToAsciiCss(std::string_view Utf8, char Keep);

}  // namespace mv::html
