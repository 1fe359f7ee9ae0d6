#pragma once
// Which decoder reads a fetched document, decided before it is parsed: a
// byte-order mark first, then the character set the response names, then the one
// the document declares itself (its first META, or a style sheet's @charset). A
// document that names only sets nothing here reads keeps its bytes: it is read and
// written through the kept-byte pair below.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "html/unicode_reader.h"
#include "html/unicode_writer.h"

struct THxCharSetChoice {
  THxUnicodeReadCharFunc Decoder = nullptr;  // nullptr: no set named (the caller's default) or Unreadable
  std::uint32_t MarkLength = 0;              // bytes of a byte-order mark, which the decoder skips
  bool Unreadable = false;                   // sets were named, none of them readable
};

// "utf-16" from a response reads little-endian; declared in the document (which
// was read as ASCII to find it) it means UTF-8.
THxCharSetChoice ChooseCharSet(std::string_view Bytes, std::u16string_view ResponseCharSet,
                               std::u16string_view DeclaredCharSet);
// The same, asking for the declared set only when the mark and the response
// leave the choice open.
THxCharSetChoice ChooseCharSet(std::string_view Bytes, std::u16string_view ResponseCharSet,
                               const std::function<std::u16string()>& DeclaredCharSet);
// The set the first META of an HTML document names, as the character-set plug-in
// reads it (http-equiv Content-Type with a charset in its content, or a charset
// attribute); empty when none.
std::u16string DeclaredHtmlCharSet(std::string_view Bytes);
// The set of a style sheet's leading @charset "name"; rule; empty when none.
std::u16string DeclaredCssCharSet(std::string_view Bytes);

// The kept-byte pair: bytes from 0x80 up read as the units U+DC80 to U+DCFF and
// are written back as the same bytes; ASCII as itself. Other characters (from
// character references) are refused, so the HTML writer writes references.
bool ReadCharKeptByte(THxUnicodeReader& Reader, char16_t& Ch);
bool WriteCharKeptByte(THxUnicodeWriter& Writer, char16_t Ch);
