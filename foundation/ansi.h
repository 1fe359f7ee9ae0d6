#pragma once
// Text conversions. "8-bit text" is windows-1252 (the port's system code page);
// the OEM code page is CP437. UTF-16 is std::u16string, UTF-8 is std::string.

#include <string>
#include <string_view>

namespace mv {

// windows-1252 <-> UTF-16. The five bytes that windows-1252 leaves unassigned
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to U+0081... and back. A UTF-16 character
// outside windows-1252 becomes '?'.
std::u16string ansiToUtf16(std::string_view ansi);
std::string utf16ToAnsi(std::u16string_view text);
char16_t ansiCharToUtf16(unsigned char c);
// -1 when the character has no windows-1252 byte.
int utf16CharToAnsi(char16_t c);

// CP437 <-> UTF-16, same rules.
std::u16string oemToUtf16(std::string_view oem);
std::string utf16ToOem(std::u16string_view text);

// UTF-8 <-> UTF-16. Invalid UTF-8 gives U+FFFD per bad sequence; a lone surrogate
// is written as U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);
std::u16string utf8ToUtf16(std::string_view utf8);

// windows-1252 <-> UTF-8 (paths on disk and strings handed to Qt are UTF-8).
std::string ansiToUtf8(std::string_view ansi);
std::string utf8ToAnsi(std::string_view utf8);

// Whether every character is below 0x80: such text is the same in its 8-bit form.
bool isAscii(std::u16string_view text);
bool isAscii(std::string_view text);

// ASCII-only case helpers (the byte 0xA4 and every other non-ASCII byte stay).
std::string asciiUpper(std::string_view s);
std::string asciiLower(std::string_view s);
bool sameTextAscii(std::string_view a, std::string_view b);

// Case-insensitive compare of windows-1252 text the way the system's ANSI
// compare does it for letters: case folded through the code page's letters.
std::string ansiUpper(std::string_view s);
std::string ansiLower(std::string_view s);
void ansiLowerInPlace(std::string& s);
bool sameText(std::string_view a, std::string_view b);
int compareText(std::string_view a, std::string_view b);

}  // namespace mv
