/*
 * Keeps lists of external programs and the help compiler's settings in ini sections. Each list
 * entry is stored under its index followed by the field name, as in "0FCaption", and "Count_"
 * tells how many entries to read back.
 */
#include "options/utility_apps.h"

#include "options/config_values.h"
#include "options/external_program.h"

namespace mv {

pid_t TUtilityApp::Start(const std::string& FileName) const { return StartProgram(File, {FileName}); }

void TUtilityApps::Assign(const TUtilityApps& Source) {
  // Counted first, so a list assigned to itself doubles once.
  const int n = Source.Count();
  // With a list of 2 assigned to itself this ends at 4; testing Count() on each pass would never
  // finish.
  for (int i = 0; i < n; ++i) Add()->Assign(*Source.GetItem(i));
}

void TUtilityApps::LoadFromIni(const MemIni& Ini, std::string_view Section) {
  Clear();
  const int32_t n = Ini.readCount(Section, "Count_");
  // The count alone decides: an entry whose keys are missing is still added, with defaults.
  for (int32_t i = 0; i < n; ++i) {
    const std::string p = std::to_string(i);
    TUtilityApp* app = Add();
    app->Caption = config::readText(Ini, Section, p + "FCaption", "");
    app->Enabled = config::readFlagIs1(Ini, Section, p + "FEnabled", false);
    app->File = config::readText(Ini, Section, p + "FFile", "");
    // The cast keeps the low 16 bits, so a stored 65537 becomes 1.
    app->HotKey = static_cast<uint16_t>(config::readInt(Ini, Section, p + "FHotKey", 0));
    app->WindowStyle = static_cast<uint8_t>(config::readInt(Ini, Section, p + "FWindowStyle", 0));
  }
}

void TUtilityApps::SaveToIni(MemIni& Ini, std::string_view Section) const {
  // Without this, shrinking from 3 programs to 2 would leave the old "2F" keys behind.
  if (Ini.sectionExists(Section)) Ini.eraseSection(Section);
  config::writeInt(Ini, Section, "Count_", Count());
  for (int i = 0; i < Count(); ++i) {
    const std::string p = std::to_string(i);
    const TUtilityApp* app = GetItem(i);
    config::writeText(Ini, Section, p + "FCaption", app->Caption);
    config::writeFlag(Ini, Section, p + "FEnabled", app->Enabled);
    config::writeText(Ini, Section, p + "FFile", app->File);
    config::writeInt(Ini, Section, p + "FHotKey", app->HotKey);
    config::writeInt(Ini, Section, p + "FWindowStyle", app->WindowStyle);
  }
}

void THTMLCompiler::LoadFromIni(const MemIni& Ini, std::string_view Section) {
  FileName = config::readText(Ini, Section, "FFileName", "");
  // Any non-zero number means true here, unlike FEnabled, where only 1 does; a stored 2 is saved
  // back as 1.
  FullSearch = config::readInt(Ini, Section, "FFullSearch", 0) != 0;
}

void THTMLCompiler::SaveToIni(MemIni& Ini, std::string_view Section) const {
  config::writeText(Ini, Section, "FFileName", FileName);
  config::writeInt(Ini, Section, "FFullSearch", FullSearch ? 1 : 0);
}

}  // namespace mv
