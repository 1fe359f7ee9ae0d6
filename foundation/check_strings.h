#pragma once
// A list of texts each with a checked flag: the extension lists of the file-type
// filters and the keyword lists of the rules, with their settings-text forms.

#include <string>
#include <string_view>
#include <vector>

#include "foundation/mem_ini.h"
#include "foundation/owned_list.h"

class TCheckString {
public:
  std::string Value;
  bool Checked = true;
};

class TCheckStrings {
public:
  TCheckStrings() = default;
  TCheckStrings(const TCheckStrings&) = delete;
  TCheckStrings& operator=(const TCheckStrings&) = delete;

  TCheckString* Add();  // empty value, checked
  TCheckString* Items(int Index) const;  // EListError when out of range
  int Count() const { return fItems.size(); }
  void Delete(int Index);
  void Clear();

  // First checked entry whose value equals Text without ASCII case; -1 when none.
  int IndexOfChecked(std::string_view Text) const;

  // One-line form: every value followed by ";". Setting it makes checked entries.
  std::string Text() const;
  void SetText(std::string_view Value);

  // Keys Prefix + "FilterValues" and Prefix + "FilterChecked", pieces separated by
  // the byte 0xA4; the other keys of the section stay.
  void LoadFromIni(const mv::MemIni& Ini, std::string_view Section, std::string_view Prefix);
  void SaveToIni(mv::MemIni& Ini, std::string_view Section, std::string_view Prefix) const;

  // Dest takes this list's values through Text, so all its entries come out checked.
  void AssignTo(TCheckStrings& Dest) const;

private:
  mv::OwnedList<TCheckString> fItems;
};

namespace mv {

inline constexpr char kSettingsSeparator = '\xA4';

// Splits at Separator from the left: pieces between two separators are kept (also
// empty ones), a final separator adds none, an empty text gives no piece.
std::vector<std::string> splitPieces(std::string_view text, char separator);

}  // namespace mv
