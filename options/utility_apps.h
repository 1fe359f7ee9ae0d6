#pragma once
// Lists of external programs (browsers, editors, viewers) and the HTML Help compiler.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/mem_ini.h"
#include "options/owned_list.h"

namespace mv {

class TUtilityApp {
public:
  std::string Caption;
  std::string File;  // UTF-8 path
  uint16_t HotKey = 0;
  uint8_t WindowStyle = 0;
  bool Enabled = false;

  void Assign(const TUtilityApp& Source) { *this = Source; }
  // Opens FileName with the program (its one argument, no shell) and returns at
  // once. Raises when the program cannot be started.
  pid_t Start(const std::string& FileName) const;
};

class TUtilityApps : public OwnedCollection<TUtilityApp> {
public:
  // Appends a copy of every program of Source; the list is not emptied first.
  void Assign(const TUtilityApps& Source);
  // Empties the list, then reads "Count_" programs.
  void LoadFromIni(const MemIni& Ini, std::string_view Section);
  // Erases the section and writes it again.
  void SaveToIni(MemIni& Ini, std::string_view Section) const;
};

class THTMLCompiler {
public:
  // The compiler's program file, as the compiler finder looks for it.
  static constexpr const char* CompilerFileName = "mirravane-chmc";


  std::string FileName;  // UTF-8 path; empty: not found yet
  bool FullSearch = false;

  void LoadFromIni(const MemIni& Ini, std::string_view Section);
  void SaveToIni(MemIni& Ini, std::string_view Section) const;
};

}  // namespace mv
