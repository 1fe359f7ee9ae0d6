#pragma once
// The ZIP export target: the export list written into one archive, optionally
// encrypted with a password.

#include <functional>
#include <string>

#include "export/deploy_manager.h"
#include "export/zip_writer.h"

class TNimbStorageZip : public TNimbStorageBase {
public:
  explicit TNimbStorageZip(TNimbDeployManager* Manager) : TNimbStorageBase(Manager) {}

  std::string Destination;  // the archive (UTF-8 path)
  std::string ProjectFileName;
  bool UsePassword = false;
  std::string Password;  // 8-bit
  THxZipWriter Writer;

  // The save dialog ("Zip Files|*.zip"); false when cancelled.
  std::function<bool(const std::string& Filter, const std::string& DefaultExt, std::string& FileName)>
      SaveFileDialog;
  std::function<void(const std::string& Folder)> OpenFolder;

  void GetDefaultDestination(std::string& Value) override;
  void GetOpenCaption(std::string& Value) override;
  void OpenResult() override;
  bool ChooseDestination();
  void Save() override;

  // 0 added (or skipped as a duplicate name), 2 failed.
  int WriteFile(const std::u16string& RelativePath, std::string_view Bytes);
};
