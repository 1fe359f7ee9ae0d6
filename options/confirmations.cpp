#include "options/confirmations.h"

#include "foundation/ansi.h"
#include "options/config_values.h"

namespace mv {

namespace {

struct Flag {
  const char* key;
  bool TConfirmations::*field;
};

const Flag kFlags[] = {
    {"FClosingApp", &TConfirmations::ClosingApp},
    {"FQuittingWizard", &TConfirmations::QuittingWizard},
    {"FDeletingFiles", &TConfirmations::DeletingFiles},
    {"FHaggingConnection", &TConfirmations::HaggingConnection},
    {"FBaseUrlChanged", &TConfirmations::BaseUrlChanged},
};

}  // namespace

void TConfirmations::LoadFromIni(const MemIni& Ini, std::string_view Section) {
  for (const auto& f : kFlags) this->*f.field = config::readFlagIs1(Ini, Section, f.key, true);
}

void TConfirmations::SaveToIni(MemIni& Ini, std::string_view Section) const {
  for (const auto& f : kFlags) config::writeFlag(Ini, Section, f.key, this->*f.field);
}

int TTroubleShooter::IndexOf(std::u16string_view Name) const {
  for (int i = 0; i < Count(); ++i)
    if (GetItem(i)->Name == Name) return i;
  return -1;
}

void TTroubleShooter::LoadFromIni(const MemIni& Ini, std::string_view Section) {
  for (const auto& key : Ini.keyNames(Section)) {
    TTrouble* t = Add();
    t->Name = ansiToUtf16(key);
    t->Show = config::readFlagNot0(Ini, Section, key, true);
  }
}

void TTroubleShooter::SaveToIni(MemIni& Ini, std::string_view Section) const {
  if (Ini.sectionExists(Section)) Ini.eraseSection(Section);
  for (int i = 0; i < Count(); ++i)
    config::writeFlag(Ini, Section, utf16ToAnsi(GetItem(i)->Name), GetItem(i)->Show);
}

}  // namespace mv
