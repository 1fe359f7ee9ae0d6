#pragma once
// The folder export target: every file of the export list under its offline path,
// optionally the bookmarks page with its icons, and the program icon.

#include <functional>
#include <string>

#include "export/deploy_manager.h"
#include "export/export_files.h"

class TNimbStorageFolder : public TNimbStorageBase {
public:
  explicit TNimbStorageFolder(TNimbDeployManager* Manager) : TNimbStorageBase(Manager) {}

  // The output folder (UTF-8), with a trailing "/" once chosen.
  std::string Destination;
  // The project file (UTF-8 path) the default destination is derived from.
  std::string ProjectFileName;
  // The folder chooser ("Choose destination folder"); false when cancelled.
  std::function<bool(const std::string& Title, std::string& Folder)> BrowseForFolder;
  // Opens a folder in the desktop's file manager.
  std::function<void(const std::string& Folder)> OpenFolder;

  void GetDefaultDestination(std::string& Value) override;
  void GetOpenCaption(std::string& Value) override;
  void OpenResult() override;
  bool ChooseDestination();
  void Save() override;

  // Whether a record of the "Pages and media files" export passes the image test
  // and the manager's image filter.
  bool PassesImageFilter(const TNimbDepFile& File, const std::string& Content) const;

  // 0 written, 2 failed.
  int WriteFile(const std::u16string& RelativePath, std::string_view Bytes);

private:
  // The threads that write the records' files.
  static constexpr int kWriters = 3;
  // Where a file of the export goes: below Destination, never outside it.
  std::string TargetOf(const std::u16string& RelativePath) const;

  mv::ExportFolders madeFolders_;  // during one save
};
