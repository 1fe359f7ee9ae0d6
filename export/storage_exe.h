#pragma once
// The viewer export target: a copy of the viewer program with every file of the
// export list, the index text and the file index appended as numbered resources.

#include <string>

#include "export/resource_table.h"
#include "export/storage_file_target.h"

class TNimbStorageExe : public TNimbStorageFileTarget {
public:
  explicit TNimbStorageExe(TNimbDeployManager* Manager)
      : TNimbStorageFileTarget(Manager, ".exe", "Application|*.exe", "Launch") {}

  bool UsePassword = false;
  std::string Password;  // 8-bit
  bool Advanced = false;

  void Save() override;

  // "index.dat": the start page, the title and, with a password, its signature.
  std::string IndexText() const;
  // The viewer program the export starts from: "mirravane-viewer" beside the
  // program.
  std::string TemplateFile() const;

private:
  // 0 added, 2 failed.
  int AddResource(uint32_t Number, std::string_view Bytes);

  mv::ResourceUpdate update_;
};
