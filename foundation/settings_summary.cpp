/*
 * Turns stored project settings into at most three display lines. One template holds the rules and
 * reads through a small adapter, so the two ini classes, whose method names differ, give the same
 * lines. One public function joins the lines into a string, the other moves them onto the end of a
 * list.
 */
#include "foundation/settings_summary.h"

#include "foundation/engine_enums.h"

namespace {

template <class Reader>
std::vector<std::string> summaryLines(const Reader& ini) {
  std::vector<std::string> lines;
  // Read as text, so a stored value that is not a number, such as "deep", is shown as it stands.
  lines.push_back("Download Depth : " + ini.readText("FGeneral", "FLevelLimit", "0"));
  // A missing key counts as 0; an ordinal outside the three cases, such as 3, adds no line.
  switch (ini.readInt("FServerRules", "FServerRules", 0)) {
    case esrAll:
      lines.push_back("Loading from any protocol");
      break;
    case esrStartingProtocol:
      lines.push_back("Loading only from starting protocol");
      break;
    // The protocol flags are read only here; with none set the line ends at the colon.
    case esrStartingProtocolAnd: {
      std::string line = "Loading only from protocols :";
      if (ini.readFlag("FServerRules", "FHTTP", false))
        line += " HTTP";
      if (ini.readFlag("FServerRules", "FHTTPS", false))
        line += " HTTPS";
      if (ini.readFlag("FServerRules", "FFTP", false))
        line += " FTP";
      lines.push_back(line);
      break;
    }
    default:
      break;
  }
  // The key has no leading F, unlike its section, so a value stored under FDirectoryRules is not
  // seen.
  switch (ini.readInt("FDirectoryRules", "DirectoryRules", 0)) {
    case edrOnlyStartingDirectory:
      lines.push_back("Loading files only from starting directory and below");
      break;
    case edrAll:
      lines.push_back("Loading files from all directories");
      break;
    case edrKeywords:
      lines.push_back("Loading files using custom keywords configuration");
      break;
    default:
      break;
  }
  return lines;
}

struct MemIniReader {
  const mv::MemIni& ini;
  std::string readText(const char* s, const char* k, const char* d) const { return ini.readString(s, k, d); }
  int32_t readInt(const char* s, const char* k, int32_t d) const { return ini.readInteger(s, k, d); }
  bool readFlag(const char* s, const char* k, bool d) const { return ini.readBool(s, k, d); }
};

struct QuickIniReader {
  const TNimbQuickIni& ini;
  std::string readText(const char* s, const char* k, const char* d) const { return ini.ReadString(s, k, d); }
  int32_t readInt(const char* s, const char* k, int32_t d) const { return ini.ReadInteger(s, k, d); }
  bool readFlag(const char* s, const char* k, bool d) const { return ini.ReadBool(s, k, d); }
};

}  // namespace

void DescribeSettings(const mv::MemIni& Ini, std::string& Text) {
  Text.clear();
  for (const std::string& line : summaryLines(MemIniReader{Ini})) {
    // An empty Text marks the first line, which works because no summary line is empty.
    if (!Text.empty())
      Text += "\r\n";
    Text += line;
  }
}

void DescribeQuickIniSettings(const TNimbQuickIni& QuickIni, std::vector<std::string>& Lines) {
  for (std::string& line : summaryLines(QuickIniReader{QuickIni}))
    Lines.push_back(std::move(line));
}
