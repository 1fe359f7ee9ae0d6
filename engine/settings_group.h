#pragma once
// What every settings group of a project shares: the project's settings lock and
// the value forms of "settings.dat".
//
// The groups of one project (general, system, auto-save, link translation, tags,
// logins, the three rules and the five file-type filters) are read by the crawl
// threads while the main thread, the filter thread and the fetchers change them.
// One std::shared_mutex per project guards them all: a read or a check takes it
// shared, a change exclusive. Nobody holds it while waiting for another thread, and
// a group raises its change events only after releasing it, so a handler may read
// the settings. A thread never takes it twice: the groups' own methods each take
// it once, so they must not be called while the caller holds it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/engine_enums.h"
#include "foundation/mem_ini.h"

class TCheckStrings;

namespace mv {

using SettingsLock = std::shared_mutex;

}  // namespace mv

class TSettingsGroup {
public:
  // Lock: the project's settings lock; nullptr gives the group a lock of its own.
  explicit TSettingsGroup(mv::SettingsLock* Lock);
  TSettingsGroup(const TSettingsGroup&) = delete;
  TSettingsGroup& operator=(const TSettingsGroup&) = delete;
  virtual ~TSettingsGroup() = default;

  mv::SettingsLock& Lock() const { return *lock_; }

protected:
  std::shared_lock<mv::SettingsLock> readLock() const { return std::shared_lock(*lock_); }
  std::unique_lock<mv::SettingsLock> writeLock() const { return std::unique_lock(*lock_); }

private:
  std::unique_ptr<mv::SettingsLock> ownLock_;
  mv::SettingsLock* lock_;
};

namespace mv::settings {

// An enumeration stored as its ordinal; a missing key or an ordinal outside the
// type gives Default.
template <class E>
E readOrdinal(const MemIni& Ini, std::string_view Section, std::string_view Key, E Default) {
  const int32_t value = Ini.readInteger(Section, Key, int32_t(Default));
  return validOrdinal<E>(value) ? E(value) : Default;
}

// An integer kept in [Low, High]; a missing key gives Default.
int32_t readClamped(const MemIni& Ini, std::string_view Section, std::string_view Key,
                    int32_t Default, int32_t Low, int32_t High);

// A string list: the count key, then one key per line, Prefix followed by its
// 0-based number. Reading takes at most as many lines as the section has keys,
// and only lines whose key exists when OnlyExisting.
void writeLines(MemIni& Ini, std::string_view Section, std::string_view CountKey,
                std::string_view Prefix, const std::vector<std::string>& Lines);
std::vector<std::string> readLines(const MemIni& Ini, std::string_view Section,
                                   std::string_view CountKey, std::string_view Prefix,
                                   bool OnlyExisting);

// A set as a string of "1" and "0", one character per member in ordinal order,
// for the first Count members.
template <class E>
std::string setText(EnumSet<E> Set, int Count) {
  std::string text;
  for (int i = 0; i < Count; ++i) text.push_back(Set.contains(E(i)) ? '1' : '0');
  return text;
}
// Member i for every character i that is "1", below Count and the text's length.
template <class E>
EnumSet<E> setFromText(std::string_view Text, int Count) {
  EnumSet<E> set;
  for (int i = 0; i < Count && i < int(Text.size()); ++i)
    if (Text[i] == '1') set.include(E(i));
  return set;
}

// Dest becomes an entry-by-entry copy of Source, checked flags included.
void copyCheckStrings(const TCheckStrings& Source, TCheckStrings& Dest);

}  // namespace mv::settings
