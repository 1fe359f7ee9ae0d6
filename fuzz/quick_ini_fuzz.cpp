// Quick INI reader on arbitrary text: loading from a stream and from text agree, every
// section header of the text is found, a read gives its default only where the value
// is missing or empty, and integers written in either form read back.

#include <sstream>
#include <string>
#include <vector>

#include "foundation/quick_ini.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

// Section names of the headers and the names left of "=" in the text (before any zero
// byte): the names a reader is asked for.
void namesOf(std::string_view text, std::vector<std::string>& sections, std::vector<std::string>& keys) {
  text = text.substr(0, text.find('\0'));
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trimBlanks(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
      sections.emplace_back(line.substr(1, line.size() - 2));
    else if (size_t eq = line.find('='); eq != std::string_view::npos)
      keys.emplace_back(trimBlanks(line.substr(0, eq)));
  }
}

void checkIntegers(int32_t v) {
  int32_t out = 0;
  FUZZ_CHECK(mv::parseQuickInt(std::to_string(v), out) && out == v);
  char hex[16];
  std::snprintf(hex, sizeof hex, "$%X", static_cast<uint32_t>(v));
  FUZZ_CHECK(mv::parseQuickInt(hex, out) && out == v);
  std::snprintf(hex, sizeof hex, "0x%x", static_cast<uint32_t>(v));
  FUZZ_CHECK(mv::parseQuickInt(hex, out) && out == v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int32_t number = in.ConsumeIntegral<int32_t>();
  const std::string extraName = in.ConsumeRandomLengthString(16);
  const std::string text = in.ConsumeRemainingBytesAsString();

  checkIntegers(number);
  int32_t parsed;
  mv::parseQuickInt(text, parsed);

  TNimbQuickIni fromText, fromStream;
  fromText.LoadFromText(text);
  std::istringstream stream(text);
  fromStream.LoadFromStream(stream);

  std::vector<std::string> sections, keys;
  namesOf(text, sections, keys);
  for (const std::string& s : sections) FUZZ_CHECK(fromText.FindSection(s) >= 0);
  sections.push_back(extraName);
  keys.push_back(extraName);
  if (sections.size() > 16) sections.resize(16);
  if (keys.size() > 16) keys.resize(16);

  for (const std::string& s : sections) {
    FUZZ_CHECK(fromText.FindSection(s) == fromStream.FindSection(s));
    for (const std::string& k : keys) {
      const std::string a = fromText.ReadString(s, k, "\x01");
      const std::string b = fromText.ReadString(s, k, "\x02");
      FUZZ_CHECK(a == b || (a == "\x01" && b == "\x02"));
      FUZZ_CHECK(a == fromStream.ReadString(s, k, "\x01"));
      FUZZ_CHECK(fromText.ReadInteger(s, k, 7) == fromStream.ReadInteger(s, k, 7));
      fromText.ReadBool(s, k, true);
    }
  }
  return 0;
}
