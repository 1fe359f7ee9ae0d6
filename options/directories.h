#pragma once
// The default folder of new projects, the free-space warning level and the
// cap of a download of no announced length.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/mem_ini.h"

namespace mv {

inline constexpr int64_t kDefaultUnsizedDownloadLimit = 8192;  // megabytes
inline constexpr int64_t kMaxUnsizedDownloadLimit = 1024 * 1024;

class TDirectories {
public:
  const std::string& DownDirectory() const { return DownDirectory_; }
  // Stores Value; a folder that does not exist is made. When that fails the
  // personal-documents folder is taken.
  void SetDownDirectory(const std::string& Value);

  int64_t DiskSpaceLimit = 5000;  // megabytes
  // A download of no announced length is cut here, where the project sets
  // no size limit of its own (megabytes, at least 1).
  int64_t UnsizedDownloadLimit = kDefaultUnsizedDownloadLimit;

  // The personal-documents folder; empty: the XDG documents folder.
  std::function<std::string()> DocumentsFolder;

  void LoadFromIni(const MemIni& Ini, std::string_view Section);
  void SaveToIni(MemIni& Ini, std::string_view Section) const;

private:
  std::string documents() const;
  std::string DownDirectory_;
};

}  // namespace mv
