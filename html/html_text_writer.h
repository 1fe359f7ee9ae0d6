#pragma once
// THxUnicodeHtmlWriter: the character writer with the escaping HTML needs. Text is
// written so that a browser reads back the same characters, attribute values with
// or without quotes as a quoting mode and the value allow, and a character the
// output character set lacks becomes a numeric character reference.
//
// Runs of ASCII characters that need no escaping go straight into the output
// buffer when the encoder writes ASCII as itself (Latin-1, windows-1258); only the
// other characters cost an encoder call.

#include <cstdint>
#include <string>
#include <string_view>

#include "html/text_escapes.h"
#include "html/unicode_writer.h"

namespace mv::html {
struct AsciiMarks;
}

// Quoting mode of attribute values.
enum THxQuoteTags : std::uint8_t { qtAlways = 0, qtSpecialChars = 1, qtWhiteSpace = 2 };

class THxUnicodeHtmlWriter : public THxUnicodeWriter {
public:
  THxUnicodeHtmlWriter() = default;
  std::string ClassName() const override { return "THxUnicodeHtmlWriter"; }

  // Writes U+00A4 in text and attribute values as a character reference, and in
  // raw data (names, scripts, styles, comments) a U+00A4 that follows another, so
  // that a literal "¤¤12¤¤" in a page can never pass for a stored-page placeholder.
  bool EscapeCurrencySign = false;
  // With PlaceholderSigns set, PlaceholderSign is written as the byte 0xA4, whatever
  // the encoder, in text, attribute values and raw data: the crawl engine marks the
  // signs of its own stored-page placeholders with it.
  static constexpr char16_t PlaceholderSign = 0xE0A4;
  bool PlaceholderSigns = false;
  // How raw data writes a character the encoder refuses (text_escapes.h); None
  // writes InvalidChar.
  THxRawTextEscape RawTextEscape = THxRawTextEscape::None;
  // Text and attribute values write U+FFFD as a character reference, not as
  // InvalidChar: a replacement character the page holds stays one.
  bool KeepReplacementChar = false;

  // Text: "&" as "&amp;", "<" as "&lt;", U+FFFD as InvalidChar (a reference with
  // KeepReplacementChar), a character the
  // encoder refuses as a character reference (a surrogate pair as one reference to
  // its code point).
  void WriteHtmlText(const char16_t* Chars, uint32_t Count);
  void WriteHtmlText(std::u16string_view S) { WriteHtmlText(S.data(), static_cast<uint32_t>(S.size())); }
  // "&#x", the code unit in upper-case hexadecimal without leading zeros, ";".
  void WriteCharRef(char16_t Ch) { writeCharRef(Ch); }

  // "=" and the value of one attribute; true when the value was written without
  // quotes (the tag writer may then need a space before "/" or "-->"). An empty
  // value writes nothing: false for HTML tags, true for custom and SSI tags.
  bool WriteHtmlAttributeValue(std::u16string_view Value, THxQuoteTags QuoteTags);
  bool WriteCustomAttributeValue(std::u16string_view Value, THxQuoteTags QuoteTags);
  bool WriteSsiAttributeValue(std::u16string_view Value, THxQuoteTags QuoteTags);

  // What WriteBuffer writes (refused characters as InvalidChar, or escaped as
  // RawTextEscape says), with ASCII runs copied in bulk; placeholder signs and
  // paired currency signs as above.
  void writeRaw(const char16_t* Chars, uint32_t Count);
  // ASCII markup (delimiters), each character through WriteWideChar.
  void writeAscii(std::string_view S);

private:
  enum class Family { Html, Custom, Ssi };
  bool writeAttributeValue(std::u16string_view value, THxQuoteTags quoteTags, Family family);
  // The value's characters; enclosing (when not 0) is written as a reference.
  void writeValueChars(std::u16string_view value, Family family, bool quoted, char16_t enclosing);
  void writeCharRef(std::uint32_t codePoint);
  // WriteBuffer, with the raw rules for placeholder and currency signs and the
  // raw-text escapes; afterBackslash: s follows an odd run of backslashes.
  void writeRawChars(const char16_t* s, uint32_t n, bool afterBackslash);
  // The character (or pair) at s[i], encoded or else escaped by RawTextEscape;
  // returns the number of code units used.
  uint32_t writeRawEscaped(const char16_t* s, uint32_t i, uint32_t n, bool afterBackslash);
  // Encodes the character (or pair) at s[i], else writes its reference; returns
  // the number of code units used.
  uint32_t writeOrReference(const char16_t* s, uint32_t i, uint32_t n);
  // The text and value rule for a character that is no markup: U+FFFD as
  // InvalidChar, U+00A4 as a reference when asked, else writeOrReference.
  uint32_t writeOther(const char16_t* s, uint32_t i, uint32_t n);
  // Writes s[0, n): ASCII runs of characters that marked leaves unmarked are
  // copied, every other character goes to slow(i), which writes the character(s)
  // at i and returns how many code units it took.
  template <class Slow>
  void writeRuns(const char16_t* s, uint32_t n, const mv::html::AsciiMarks& marked, Slow slow);
  // Copies the ASCII characters of s[i, n) that marked leaves unmarked, up to the
  // first one it marks or that is not ASCII; returns the new i.
  uint32_t copyAsciiRun(const char16_t* s, uint32_t i, uint32_t n, const mv::html::AsciiMarks& marked);
};
