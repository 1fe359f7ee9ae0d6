/*
 * Collects the MV_VERSION_* values into a version record and turns such a record into the plain
 * fields of TVVersionInfo. The default constructor gets the record and the program's path, then
 * delegates to the other one, where read() does the lookup, so a hand-made record takes the same
 * path. Writer and reader share one key form, and a key spelled differently leaves its field
 * empty.
 */
#include "foundation/version_info.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "foundation/ansi.h"
#include "foundation/version_values.h"

namespace mv {

VersionBlock programVersionBlock() {
  VersionBlock block;
  const std::string translation = MV_VERSION_TRANSLATION;
  // Eight hex digits make one entry: 040904E4 splits into language 0x0409 and character set
  // 0x04E4. Text of another length adds none.
  if (translation.size() == 8) {
    const unsigned long v = std::strtoul(translation.c_str(), nullptr, 16);
    block.translations.push_back({static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v)});
  }
  const std::pair<const char*, const char*> values[] = {
      {"CompanyName", MV_VERSION_COMPANY_NAME},
      {"FileDescription", MV_VERSION_FILE_DESCRIPTION},
      {"FileVersion", MV_VERSION_FILE_VERSION},
      {"InternalName", MV_VERSION_INTERNAL_NAME},
      {"LegalCopyright", MV_VERSION_LEGAL_COPYRIGHT},
      {"LegalTradeMarks", MV_VERSION_LEGAL_TRADEMARKS},
      {"OriginalFileName", MV_VERSION_ORIGINAL_FILENAME},
      {"ProductName", MV_VERSION_PRODUCT_NAME},
      {"ProductVersion", MV_VERSION_PRODUCT_VERSION},
      {"Comments", MV_VERSION_COMMENTS},
  };
  // An empty value gets no key; read() leaves its field empty all the same.
  for (const auto& [name, value] : values)
    if (*value) block.values["\\StringFileInfo\\" + translation + "\\" + name] = utf8ToAnsi(value);
  return block;
}

std::string programFileName() {
  std::error_code ec;
  // With ec a failed read gives an empty name instead of an exception.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

}  // namespace mv

TVVersionInfo::TVVersionInfo() : TVVersionInfo(mv::programVersionBlock(), mv::programFileName()) {}

TVVersionInfo::TVVersionInfo(const mv::VersionBlock& Block, std::string FileName_)
    : FileName(std::move(FileName_)) {
  read(Block);
}

void TVVersionInfo::read(const mv::VersionBlock& block) {
  HasVersionInfo = !block.empty();
  Translation = "00000000";
  if (HasVersionInfo && !block.translations.empty()) {
    Language = block.translations.front().first;
    CharSet = block.translations.front().second;
    char text[9];
    // Zero-padded upper-case hex, so the record's keys must be written that way too: the map
    // compares exactly. Nine chars hold eight digits and the terminator.
    std::snprintf(text, sizeof text, "%04X%04X", Language, CharSet);
    Translation = text;
  }
  // Paired with names by index, so both lists must keep the same order.
  std::string* const fields[] = {&CompanyName,      &FileDescription, &FileVersion,
                                 &InternalName,     &LegalCopyright,  &LegalTradeMarks,
                                 &OriginalFileName, &ProductName,     &ProductVersion,
                                 &Comments};
  const char* const names[] = {"CompanyName",      "FileDescription", "FileVersion",
                               "InternalName",     "LegalCopyright",  "LegalTradeMarks",
                               "OriginalFileName", "ProductName",     "ProductVersion",
                               "Comments"};
  for (size_t i = 0; i < std::size(names); ++i) {
    fields[i]->clear();
    auto it = block.values.find("\\StringFileInfo\\" + Translation + "\\" + names[i]);
    // Cuts at the first NUL; without one, find gives npos and the whole text stays.
    if (HasVersionInfo && it != block.values.end())
      *fields[i] = it->second.substr(0, it->second.find('\0'));
  }
}
