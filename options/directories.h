#pragma once
// The default folder of new projects and the free-space warning level.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/mem_ini.h"

namespace mv {

class TDirectories {
public:
  const std::string& DownDirectory() const { return DownDirectory_; }
  // Stores Value; a folder that does not exist is made. When that fails the
  // personal-documents folder is taken.
  void SetDownDirectory(const std::string& Value);

  int64_t DiskSpaceLimit = 5000;  // megabytes

  // The personal-documents folder; empty: the XDG documents folder.
  std::function<std::string()> DocumentsFolder;

  void LoadFromIni(const MemIni& Ini, std::string_view Section);
  void SaveToIni(MemIni& Ini, std::string_view Section) const;

private:
  std::string documents() const;
  std::string DownDirectory_;
};

}  // namespace mv
