#pragma once
// What the user no longer wants to be asked or shown: the confirmation flags and
// the troubleshooter pages. The questions and the troubleshooter window come with
// the dialogs.

#include <string>
#include <string_view>

#include "foundation/mem_ini.h"
#include "options/owned_list.h"

namespace mv {

class TConfirmations {
public:
  bool ClosingApp = false;
  bool QuittingWizard = false;
  bool DeletingFiles = false;
  bool HaggingConnection = false;
  bool BaseUrlChanged = false;

  void LoadFromIni(const MemIni& Ini, std::string_view Section);
  void SaveToIni(MemIni& Ini, std::string_view Section) const;
};

class TTrouble {
public:
  std::u16string Name;
  bool Show = true;
};

class TTroubleShooter : public OwnedList<TTrouble> {
public:
  // The trouble of that exact name (letter case included), or -1.
  int IndexOf(std::u16string_view Name) const;
  // Adds one trouble per key of the section; the list is not emptied first.
  void LoadFromIni(const MemIni& Ini, std::string_view Section);
  // Erases the section and writes every trouble.
  void SaveToIni(MemIni& Ini, std::string_view Section) const;
};

}  // namespace mv
