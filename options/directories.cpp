/*
 * Keeps the default folder of new projects usable: a missing folder is made, and the documents
 * folder steps in when that fails. Loading also fills in a default folder and brings the limit for
 * unsized downloads into range.
 */
#include "options/directories.h"

#include <sys/stat.h>

#include "foundation/ansi.h"
#include "foundation/libraries_files.h"
#include "options/config_values.h"
#include "platform/user_folders.h"

namespace mv {

namespace {

// Follows symbolic links, so a link to a folder counts; a path that cannot be examined counts as
// no folder.
bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string TDirectories::documents() const {
  return DocumentsFolder ? DocumentsFolder() : documentsFolder();
}

void TDirectories::SetDownDirectory(const std::string& Value) {
  DownDirectory_ = Value;
  if (Value.empty() || isFolder(Value)) return;
  try {
    createPathFolders(utf8ToUtf16(Value));
  } catch (const std::exception&) {
    DownDirectory_ = documents();
    return;
  }
  // The folder's description and icon are a Windows shell file: Linux
  // desktops take none, so the folder stays empty.
  if (!isFolder(Value)) DownDirectory_ = documents();
}

void TDirectories::LoadFromIni(const MemIni& Ini, std::string_view Section) {
  SetDownDirectory(config::readText(Ini, Section, "FDownDirectory", ""));
  // Also true when the documents folder was taken as the fallback but does not exist yet.
  if (DownDirectory_.empty() || !isFolder(DownDirectory_))
    SetDownDirectory(documents() + "/Mirravane Websites");
  DiskSpaceLimit = Ini.readInt64(Section, "FDiskSpaceLimit", 5000);
  const int64_t limit = Ini.readInt64(Section, "FUnsizedDownloadLimit", kDefaultUnsizedDownloadLimit);
  // Out of range means the default, not the nearest bound: 0 and 99999999999 both give 8192.
  UnsizedDownloadLimit = limit >= 1 && limit <= kMaxUnsizedDownloadLimit ? limit : kDefaultUnsizedDownloadLimit;
}

void TDirectories::SaveToIni(MemIni& Ini, std::string_view Section) const {
  config::writeText(Ini, Section, "FDownDirectory", DownDirectory_);
  config::writeInt(Ini, Section, "FDiskSpaceLimit", DiskSpaceLimit);
  config::writeInt(Ini, Section, "FUnsizedDownloadLimit", UnsizedDownloadLimit);
}

}  // namespace mv
