#pragma once
// For the welcome page's tests: a project file that holds only its settings,
// as the quick header reader reads them.

#include <string>

#include "document/project_file.h"
#include "document/project_format.h"
#include "foundation/ansi.h"
#include "foundation/mem_ini.h"
#include "storage/vault_storage.h"

namespace mv::test {

inline std::string writeTestProject(const std::string& Path, const MemIni& Settings) {
  TVaultStorage s;
  SetupProjectStorage(s);
  s.SetFileName(utf8ToUtf16(Path));
  s.Open(project::kOpenOrCreate);
  WriteSettingsFile(s, Settings);
  s.Close();
  return Path;
}

}  // namespace mv::test
