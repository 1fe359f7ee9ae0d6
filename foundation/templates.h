#pragma once
// Project templates: "*.template" files holding a project's settings as INI text, all
// in one folder. Names and paths are UTF-8 file names.

#include <memory>
#include <optional>
#include <string>

#include "foundation/mem_ini.h"
#include "foundation/owned_list.h"

class TNimbTemplate {
public:
  // FileName: the template file's full path.
  explicit TNimbTemplate(const std::string& FileName);
  TNimbTemplate(const TNimbTemplate&) = delete;
  TNimbTemplate& operator=(const TNimbTemplate&) = delete;

  std::string Name;  // file name with extension, without folder

  const std::string& FileName() const { return fFileName; }
  // The settings, read from the file on first use (a missing file gives an empty
  // text); throws Exception when the file cannot be read.
  mv::MemIni& IniFile();
  // Writes the settings back to the file; throws Exception on failure.
  void UpdateFile();
  // Name, an empty line, then the settings summary.
  std::string Description();

private:
  std::string fFileName;
  std::optional<mv::MemIni> fIni;
};

class TNimbTemplates {
public:
  TNimbTemplates() = default;
  TNimbTemplates(const TNimbTemplates&) = delete;
  TNimbTemplates& operator=(const TNimbTemplates&) = delete;

  const std::string& TemplateFolder() const { return fTemplateFolder; }
  // Stores Value (a folder ending with "/") and lists its "*.template" entries sorted
  // by name; a missing folder gives an empty list. Files are never deleted here.
  void SetTemplateFolder(const std::string& Value);

  // Lists TemplateFolder + FileName; the file comes into being with UpdateFile.
  int Add(const std::string& FileName);
  int Count() const { return fItems.size(); }
  TNimbTemplate* Items(int Index) const { return fItems.at(Index); }  // EListError
  int IndexOf(const std::string& Name) const;  // exact, case-sensitive; -1 when none
  std::string Description(int Index) const { return Items(Index)->Description(); }
  // With DeleteFile the file goes first (a file already gone is fine); when it cannot
  // be deleted, Exception is thrown and the template stays listed.
  void Delete(int Index, bool DeleteFile);
  void Clear(bool DeleteFiles);

private:
  std::string fTemplateFolder;
  mv::OwnedList<TNimbTemplate> fItems;
};

namespace mv {

// The program's folder of user data: $XDG_DATA_HOME/Mirravane/ (by default
// ~/.local/share/Mirravane/).
std::string userDataFolder();
// The user's templates folder: userDataFolder() + "Templates/".
std::string userTemplatesFolder();

// Makes userFolder on first use and copies the templates shipped in shippedFolder
// (read-only data beside the program) into it. An existing userFolder is left as it is.
void prepareTemplatesFolder(const std::string& shippedFolder, const std::string& userFolder);

}  // namespace mv
