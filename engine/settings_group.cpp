/*
 * Gives a settings group its lock and provides the shared ways of reading and writing ini values.
 * The helpers take no lock themselves, so a caller that passes a group's own fields must already
 * hold it.
 */
#include "engine/settings_group.h"

#include <algorithm>

#include "foundation/check_strings.h"

// ownLock_ is declared before lock_ and so is built first, which lets lock_ point at it when no
// lock is passed.
TSettingsGroup::TSettingsGroup(mv::SettingsLock* Lock)
    : ownLock_(Lock ? nullptr : std::make_unique<mv::SettingsLock>()),
      lock_(Lock ? Lock : ownLock_.get()) {}

namespace mv::settings {

int32_t readClamped(const MemIni& Ini, std::string_view Section, std::string_view Key,
                    int32_t Default, int32_t Low, int32_t High) {
  return std::clamp(Ini.readInteger(Section, Key, Default), Low, High);
}

void writeLines(MemIni& Ini, std::string_view Section, std::string_view CountKey,
                std::string_view Prefix, const std::vector<std::string>& Lines) {
  Ini.writeInteger(Section, CountKey, int32_t(Lines.size()));
  const std::string prefix(Prefix);
  for (size_t i = 0; i < Lines.size(); ++i)
    Ini.writeString(Section, prefix + std::to_string(i), Lines[i]);
}

std::vector<std::string> readLines(const MemIni& Ini, std::string_view Section,
                                   std::string_view CountKey, std::string_view Prefix,
                                   bool OnlyExisting) {
  // Every line has a key of its own, so a count above the section's keys is damage:
  // it must not make millions of lines.
  const int32_t keys = int32_t(Ini.keyNames(Section).size());
  // A count of 1000000 in a section of 12 keys reads at most 12 lines. A negative count reads
  // none.
  const int32_t count = std::min(Ini.readInteger(Section, CountKey, 0), keys);
  std::vector<std::string> lines;
  const std::string prefix(Prefix);
  for (int32_t i = 0; i < count; ++i) {
    const std::string key = prefix + std::to_string(i);
    if (OnlyExisting && !Ini.valueExists(Section, key)) continue;
    lines.push_back(Ini.readString(Section, key, ""));
  }
  return lines;
}

void copyCheckStrings(const TCheckStrings& Source, TCheckStrings& Dest) {
  // Without this, clearing Dest would empty Source before it is copied.
  if (&Source == &Dest) return;
  Dest.Clear();
  for (int i = 0; i < Source.Count(); ++i) {
    TCheckString* item = Dest.Add();
    item->Value = Source.Items(i)->Value;
    item->Checked = Source.Items(i)->Checked;
  }
}

}  // namespace mv::settings
