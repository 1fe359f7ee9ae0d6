#include "options/directories.h"

#include <sys/stat.h>

#include <cerrno>

#include "options/config_values.h"
#include "platform/special_folders.h"

namespace mv {

namespace {

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes every missing level of path; false when one cannot be made.
bool makeFolders(const std::string& path) {
  size_t pos = 0;
  while (pos < path.size()) {
    size_t next = path.find('/', pos + 1);
    if (next == std::string::npos) next = path.size();
    std::string level = path.substr(0, next);
    if (!level.empty() && level != "/" && !isFolder(level) &&
        ::mkdir(level.c_str(), 0777) != 0 && !(errno == EEXIST && isFolder(level)))
      return false;
    pos = next;
  }
  return isFolder(path);
}

}  // namespace

std::string TDirectories::documents() const {
  return DocumentsFolder ? DocumentsFolder() : documentsFolder();
}

void TDirectories::SetDownDirectory(const std::string& Value) {
  DownDirectory_ = Value;
  if (Value.empty() || isFolder(Value)) return;
  if (!makeFolders(Value)) {
    DownDirectory_ = documents();
    return;
  }
  try {
    MemIni ini;
    ini.writeString(".ShellClassInfo", "IconFile", ProgramPath.empty() ? programPath() : ProgramPath);
    ini.writeString(".ShellClassInfo", "IconIndex", "0");
    ini.writeString(".ShellClassInfo", "InfoTip", "Stores your offline websites saved with Mirravane");
    ini.saveToFile(Value + "/Desktop.ini");
  } catch (const std::exception&) {
    DownDirectory_ = documents();
  }
}

void TDirectories::LoadFromIni(const MemIni& Ini, std::string_view Section) {
  SetDownDirectory(config::readText(Ini, Section, "FDownDirectory", ""));
  if (DownDirectory_.empty() || !isFolder(DownDirectory_))
    SetDownDirectory(documents() + "/Mirravane Websites");
  DiskSpaceLimit = Ini.readInt64(Section, "FDiskSpaceLimit", 5000);
}

void TDirectories::SaveToIni(MemIni& Ini, std::string_view Section) const {
  config::writeText(Ini, Section, "FDownDirectory", DownDirectory_);
  config::writeInt(Ini, Section, "FDiskSpaceLimit", DiskSpaceLimit);
}

}  // namespace mv
