#pragma once
// Fast read-only reader of INI text held in a stream: the text is parsed once into
// its meaningful lines and an index of section headers.

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TNimbQuickIni {
public:
  // Loads the file when one of that name exists (a UTF-8 path).
  explicit TNimbQuickIni(const std::string& FileName = {});

  // Throws Exception when the file cannot be opened or read.
  void LoadFromFile();
  // Parses the bytes from the stream's position to its end.
  void LoadFromStream(std::istream& Stream);
  void LoadFromText(std::string_view Text);

  std::string ReadString(std::string_view Section, std::string_view Ident,
                         const std::string& Default) const;
  int32_t ReadInteger(std::string_view Section, std::string_view Ident, int32_t Default) const;
  bool ReadBool(std::string_view Section, std::string_view Ident, bool Default) const;
  // Position of the header "[Name]" among the kept lines, or -1.
  int FindSection(std::string_view Name) const;
  // Lines with "=" in the section: what caps a list count the section gives.
  int32_t KeyCount(std::string_view Section) const;

  const std::string& FileName() const { return fFileName; }

private:
  std::string fFileName;
  std::vector<std::string> fLines;                    // non-empty, non-comment lines, trimmed
  std::vector<std::pair<std::string, int>> fSections;  // header line and its position
};

namespace mv {

// Integer text as the quick reader takes it: optional blanks and sign, then decimal
// digits within the 32-bit range, or "$", "x" or "0x" and one to eight hexadecimal
// digits taken as a 32-bit pattern. False for anything else.
bool parseQuickInt(std::string_view text, int32_t& out);

}  // namespace mv
