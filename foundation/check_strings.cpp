/*
 * Keeps an ordered list of texts with flags and turns it into two stored forms: one line of text,
 * which holds the values alone, and a pair of settings keys, which holds values and flags side by
 * side. Both are read back through splitPieces, whose rule that a final separator adds no piece
 * matches the writers, which put a separator after every value.
 */
#include "foundation/check_strings.h"

#include "foundation/ansi.h"

namespace mv {

std::vector<std::string> splitPieces(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  while (!text.empty()) {
    size_t p = text.find(separator);
    if (p == std::string_view::npos) {
      pieces.emplace_back(text);
      break;
    }
    pieces.emplace_back(text.substr(0, p));
    // A separator at the very end leaves the text empty and ends the loop, so ";" gives one empty
    // piece and "a;" gives just "a".
    text.remove_prefix(p + 1);
  }
  return pieces;
}

}  // namespace mv

TCheckString* TCheckStrings::Add() { return fItems.add(std::make_unique<TCheckString>()); }

TCheckString* TCheckStrings::Items(int Index) const { return fItems.at(Index); }

void TCheckStrings::Delete(int Index) { fItems.erase(Index); }

void TCheckStrings::Clear() { fItems.clear(); }

int TCheckStrings::IndexOfChecked(std::string_view Text) const {
  for (int i = 0; i < fItems.size(); ++i)
    if (fItems.at(i)->Checked && mv::sameTextAscii(fItems.at(i)->Value, Text))
      return i;
  return -1;
}

std::string TCheckStrings::Text() const {
  std::string text;
  for (const auto& item : fItems)
    text.append(item->Value).push_back(';');
  return text;
}

void TCheckStrings::SetText(std::string_view Value) {
  // The list is emptied before Value is read, so Value must not point into this list's own
  // strings.
  Clear();
  for (auto& piece : mv::splitPieces(Value, ';'))
    Add()->Value = std::move(piece);
}

void TCheckStrings::SaveToIni(mv::MemIni& Ini, std::string_view Section,
                              std::string_view Prefix) const {
  std::string values, checked;
  for (const auto& item : fItems) {
    values.append(item->Value).push_back(mv::kSettingsSeparator);
    checked.push_back(item->Checked ? '1' : '0');
    checked.push_back(mv::kSettingsSeparator);
  }
  std::string prefix(Prefix);
  Ini.writeString(Section, prefix + "FilterValues", values);
  Ini.writeString(Section, prefix + "FilterChecked", checked);
}

void TCheckStrings::LoadFromIni(const mv::MemIni& Ini, std::string_view Section,
                                std::string_view Prefix) {
  Clear();
  std::string prefix(Prefix);
  auto values = mv::splitPieces(Ini.readString(Section, prefix + "FilterValues", ""),
                                mv::kSettingsSeparator);
  auto checked = mv::splitPieces(Ini.readString(Section, prefix + "FilterChecked", ""),
                                 mv::kSettingsSeparator);
  // Values and flags pair up by position and the shorter list decides: three values with two flags
  // load two entries.
  for (size_t i = 0; i < values.size() && i < checked.size(); ++i) {
    TCheckString* item = Add();
    item->Value = std::move(values[i]);
    item->Checked = checked[i] == "1";
  }
}

void TCheckStrings::AssignTo(TCheckStrings& Dest) const {
  // Text() builds a separate string first, so even a list assigned to itself keeps its values.
  Dest.SetText(Text());
}
