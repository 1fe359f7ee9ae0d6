/*
 * Lists the template files of one folder and reads or writes their settings on demand. Listing
 * looks at names alone; a file's INI text is loaded at the first IniFile call and then kept in
 * memory, so changes reach the disk through UpdateFile. The functions in mv stand apart from the
 * list: they work out the user's templates folder and fill it on first use, and the caller hands
 * that folder to SetTemplateFolder.
 */
#include "foundation/templates.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "foundation/ansi.h"
#include "foundation/exception.h"
#include "foundation/settings_summary.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExtension = ".template";

bool isTemplateName(const std::string& name) {
  // The length is compared first because the subtraction below would wrap around for a shorter
  // name.
  return name.size() >= kExtension.size() &&
         mv::sameTextAscii(std::string_view(name).substr(name.size() - kExtension.size()), kExtension);
}

bool byName(const std::string& a, const std::string& b) {
  std::string la = mv::asciiLower(a), lb = mv::asciiLower(b);
  // Names equal but for case fall back to byte order, so the result does not depend on the order
  // in which the disk returns them.
  return la != lb ? la < lb : a < b;
}

// Template file names in folder, sorted by name.
std::vector<std::string> templateNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overloads keep this from throwing on a disk error: a missing folder gives no
  // names, and an error midway ends the walk with the names found so far.
  for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (isTemplateName(name))
      names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(), byName);
  return names;
}

}  // namespace

// --- TNimbTemplate

TNimbTemplate::TNimbTemplate(const std::string& FileName) : fFileName(FileName) {
  size_t slash = FileName.find_last_of('/');
  Name = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
}

mv::MemIni& TNimbTemplate::IniFile() {
  if (!fIni) {
    mv::MemIni ini;
    std::error_code ec;
    if (!fs::is_directory(fFileName, ec))  // a folder named like a template reads as empty
      ini.loadFromFile(fFileName);
    // Stored after loading has succeeded: if loadFromFile throws, fIni stays unset and the next
    // call tries again.
    fIni = std::move(ini);
  }
  return *fIni;
}

// Without an earlier IniFile call this loads the file first and then writes it back.
void TNimbTemplate::UpdateFile() { IniFile().saveToFile(fFileName); }

std::string TNimbTemplate::Description() {
  std::string summary;
  DescribeSettings(IniFile(), summary);
  return Name + "\r\n\r\n" + summary;
}

// --- TNimbTemplates

void TNimbTemplates::SetTemplateFolder(const std::string& Value) {
  fTemplateFolder = Value;
  Clear(false);
  for (const std::string& name : templateNames(Value))
    Add(name);
}

int TNimbTemplates::Add(const std::string& FileName) {
  // Joined without a separator, which is why the folder has to end with "/".
  fItems.add(std::make_unique<TNimbTemplate>(fTemplateFolder + FileName));
  return fItems.size() - 1;
}

int TNimbTemplates::IndexOf(const std::string& Name) const {
  for (int i = 0; i < fItems.size(); ++i)
    if (fItems.at(i)->Name == Name)
      return i;
  return -1;
}

void TNimbTemplates::Delete(int Index, bool DeleteFile) {
  TNimbTemplate* item = fItems.at(Index);
  // ENOENT is let through because the file being gone is the wanted result. Throwing before the
  // erase keeps the item listed.
  if (DeleteFile && ::unlink(item->FileName().c_str()) != 0 && errno != ENOENT)
    throw Exception("Cannot delete the template \"" + item->FileName() + "\": " +
                    std::strerror(errno));
  fItems.erase(Index);
}

void TNimbTemplates::Clear(bool DeleteFiles) {
  // If a file cannot be deleted, the exception leaves that template and those after it listed; the
  // ones before it are already gone.
  while (Count() > 0)
    Delete(0, DeleteFiles);
}

// --- folders

namespace mv {

std::string userDataFolder() {
  std::string base;
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative or empty value is ignored, as the XDG base directory specification asks, and the
  // default below HOME is used.
  if (data && data[0] == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : "") + "/.local/share";
  }
  return base + "/Mirravane/";
}

std::string userTemplatesFolder() { return userDataFolder() + "Templates/"; }

void prepareTemplatesFolder(const std::string& shippedFolder, const std::string& userFolder) {
  std::error_code ec;
  if (fs::exists(userFolder, ec))
    return;
  fs::create_directories(userFolder, ec);
  if (ec)
    throw Exception("Cannot create the folder \"" + userFolder + "\": " + ec.message());
  for (const std::string& name : templateNames(shippedFolder)) {
    fs::path from = fs::path(shippedFolder) / name;
    // templateNames also returns folders that bear the extension; these are not copied.
    if (!fs::is_regular_file(from, ec))
      continue;
    fs::copy_file(from, fs::path(userFolder) / name, ec);
    if (ec)
      throw Exception("Cannot copy the template \"" + name + "\": " + ec.message());
  }
}

}  // namespace mv
