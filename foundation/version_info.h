#pragma once
// The version record of the running program: its translation and standard
// string values, read once when the object is made. Texts are 8-bit.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mv {

// A version record: the translation entries (language, character set) and the
// string values by their path "\StringFileInfo\<translation>\<name>".
struct VersionBlock {
  std::vector<std::pair<uint16_t, uint16_t>> translations;
  std::map<std::string, std::string> values;
  bool empty() const { return translations.empty() && values.empty(); }
};

// The record built into this program.
VersionBlock programVersionBlock();
// The program file's full path.
std::string programFileName();

}  // namespace mv

class TVVersionInfo {
public:
  // Reads the program's own record.
  TVVersionInfo();
  TVVersionInfo(const mv::VersionBlock& Block, std::string FileName);

  bool HasVersionInfo = false;  // the file has a record at all
  std::string FileName;
  uint16_t Language = 0;
  uint16_t CharSet = 0;
  std::string Translation;  // such as 040904E4; "00000000" without an entry
  std::string CompanyName, FileDescription, FileVersion, InternalName, LegalCopyright,
      LegalTradeMarks, OriginalFileName, ProductName, ProductVersion, Comments;

private:
  void read(const mv::VersionBlock& block);
};
