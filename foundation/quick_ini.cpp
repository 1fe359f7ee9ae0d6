/*
 * Turns INI text into a list of trimmed lines and answers each query by scanning that list. Files
 * and streams are both read whole and passed to LoadFromText, which replaces the earlier content.
 * The section index holds positions in the line list, so the two must always be rebuilt together.
 * ReadBool rests on ReadInteger and ReadInteger on ReadString, so all three find a key by the same
 * rules.
 */
#include "foundation/quick_ini.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>

#include "foundation/ansi.h"
#include "foundation/hex_digit.h"
#include "foundation/exception.h"

namespace {

// Strips control characters as well as spaces. The cast matters where char is signed: bytes above
// 127 would be negative there and would be stripped as blanks.
std::string_view trimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32)
    ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
    --e;
  return s.substr(b, e - b);
}

bool isHeader(std::string_view line) {
  return !line.empty() && line.front() == '[' && line.back() == ']';
}

}  // namespace

namespace mv {

// Writes out only on success. Blanks are skipped only before the sign, so " -5" is accepted and "-
// 5" is not.
bool parseQuickInt(std::string_view text, int32_t& out) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ')
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+'))
    negative = text[i++] == '-';
  std::string_view rest = text.substr(i);
  size_t prefix = 0;
  if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X'))
    prefix = 1;
  else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X'))
    prefix = 2;
  if (prefix) {
    std::string_view digits = rest.substr(prefix);
    // Eight digits fill 32 bits exactly; a ninth would push the first one out of v unnoticed.
    if (digits.empty() || digits.size() > 8)
      return false;
    uint32_t v = 0;
    for (char c : digits) {
      int d = mv::hexDigitValue(c);
      if (d < 0)
        return false;
      v = v << 4 | uint32_t(d);
    }
    // Negating as unsigned wraps instead of overflowing: "-$10" gives 0 - 16 = 0xFFFFFFF0, which
    // reads as -16.
    out = static_cast<int32_t>(negative ? 0u - v : v);
    return true;
  }
  if (rest.empty())
    return false;
  int64_t v = 0;
  for (char c : rest) {
    if (c < '0' || c > '9')
      return false;
    v = v * 10 + (c - '0');
    // Testing after each digit keeps a very long number from overflowing the 64-bit value. The
    // bound is one above INT32_MAX so that "-2147483648" passes; the same digits without the minus
    // are refused after the loop.
    if (v > 2147483648LL)
      return false;
  }
  if (negative)
    v = -v;
  if (v > INT32_MAX)
    return false;
  out = static_cast<int32_t>(v);
  return true;
}

}  // namespace mv

TNimbQuickIni::TNimbQuickIni(const std::string& FileName) : fFileName(FileName) {
  struct stat st;
  // A missing file or a directory leaves the reader empty without an error, whereas calling
  // LoadFromFile directly throws if the file cannot be opened.
  if (!fFileName.empty() && ::stat(fFileName.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    LoadFromFile();
}

void TNimbQuickIni::LoadFromFile() {
  std::ifstream in(fFileName, std::ios::binary);
  if (!in)
    throw Exception("Cannot open file \"" + fFileName + "\". " + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    throw Exception("Cannot read file \"" + fFileName + "\".");
  LoadFromText(bytes);
}

void TNimbQuickIni::LoadFromStream(std::istream& Stream) {
  std::string bytes((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>());
  LoadFromText(bytes);
}

void TNimbQuickIni::LoadFromText(std::string_view Text) {
  fLines.clear();
  fSections.clear();
  Text = Text.substr(0, Text.find('\0'));  // a zero byte ends the text
  size_t pos = 0;
  while (pos < Text.size()) {
    size_t end = Text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos)
      end = Text.size();
    std::string_view line = trimBlanks(Text.substr(pos, end - pos));
    // Steps over one line end, which may be "\r\n", "\r" or "\n". The pair "\n\r" counts as two,
    // but the empty line between them is dropped anyway.
    pos = end;
    if (pos < Text.size() && Text[pos] == '\r')
      ++pos;
    if (pos < Text.size() && Text[pos] == '\n')
      ++pos;
    // The line is already trimmed, so an indented ";" also marks a comment.
    if (line.empty() || line.front() == ';')
      continue;
    fLines.emplace_back(line);
    if (isHeader(line))
      fSections.emplace_back(line, int(fLines.size() - 1));
  }
}

// The first matching header wins, so a later section of the same name cannot be reached. The name
// is not trimmed: "[ A ]" is found only as " A ".
int TNimbQuickIni::FindSection(std::string_view Name) const {
  std::string header;
  header.reserve(Name.size() + 2);
  header.append("[").append(Name).append("]");
  for (const auto& [text, position] : fSections)
    if (mv::sameText(text, header))
      return position;
  return -1;
}

// Counts lines, not distinct or filled keys: "a=1", "a=2" and "b=" make 3. A missing section gives
// 0.
int32_t TNimbQuickIni::KeyCount(std::string_view Section) const {
  const int p = FindSection(Section);
  if (p < 0)
    return 0;
  int32_t keys = 0;
  for (size_t i = size_t(p) + 1; i < fLines.size() && !isHeader(fLines[i]); ++i)
    if (fLines[i].find('=') != std::string::npos)
      ++keys;
  return keys;
}

std::string TNimbQuickIni::ReadString(std::string_view Section, std::string_view Ident,
                                      const std::string& Default) const {
  if (fLines.empty())
    return Default;
  int p = FindSection(Section);
  if (p < 0)
    return Default;
  for (size_t i = size_t(p) + 1; i < fLines.size() && !isHeader(fLines[i]); ++i) {
    std::string_view line = fLines[i];
    size_t eq = line.find('=');
    // A line without "=" gets an empty name, so an ordinary key never matches it.
    std::string_view name = eq == std::string_view::npos ? std::string_view() : trimBlanks(line.substr(0, eq));
    if (mv::sameTextAscii(name, Ident)) {
      std::string_view value = eq == std::string_view::npos ? std::string_view() : trimBlanks(line.substr(eq + 1));
      // The first line with the key decides. If its value is empty the default is returned, even
      // when a later line gives the key a value.
      return value.empty() ? Default : std::string(value);
    }
  }
  return Default;
}

int32_t TNimbQuickIni::ReadInteger(std::string_view Section, std::string_view Ident,
                                   int32_t Default) const {
  // With an empty default, a missing key and an empty value both arrive as empty text, which
  // parseQuickInt refuses, so they end in Default like any malformed number.
  std::string s = ReadString(Section, Ident, {});
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
    s.replace(0, 2, "$");
  int32_t v;
  return mv::parseQuickInt(s, v) ? v : Default;
}

// Any non-zero number is true, "2" and "-1" included. Words such as "yes" are not numbers, so they
// give Default.
bool TNimbQuickIni::ReadBool(std::string_view Section, std::string_view Ident, bool Default) const {
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}
