/*
 * Asks the confirmation questions and keeps the flags that switch them off. ConfirmQuit and
 * ConfirmCloseWizard go through confirm, which skips the dialog when its flag is off;
 * AskSaveChanges goes straight to ask. A single table ties flags to INI keys for both loading and
 * saving.
 */
#include "options/confirmations.h"

#include "foundation/message_dlg.h"
#include "options/config_values.h"

namespace mv {

namespace {

struct Flag {
  const char* key;
  bool TConfirmations::*field;
};

// LoadFromIni and SaveToIni both walk this table, so a flag without a row is neither read nor
// stored.
const Flag kFlags[] = {
    {"FClosingApp", &TConfirmations::ClosingApp},
    {"FQuittingWizard", &TConfirmations::QuittingWizard},
    {"FDeletingFiles", &TConfirmations::DeletingFiles},
    {"FHaggingConnection", &TConfirmations::HaggingConnection},
    {"FBaseUrlChanged", &TConfirmations::BaseUrlChanged},
};

}  // namespace

uint16_t TConfirmations::ask(const std::string& Text, const std::string& Comment, bool* Flag, uint16_t Buttons) {
  if (Dialog) return Dialog(Text, mtConfirmation, Buttons, 0, Comment, Flag);
  // Flag is dereferenced only when there is one; the overload below has no check box.
  if (Flag) return ShowMessageDlg(Text, mtConfirmation, Buttons, 0, Comment, *Flag);
  return ShowMessageDlg(Text, mtConfirmation, Buttons, 0, Comment);
}

bool TConfirmations::confirm(bool& AskFlag, const std::string& Text, const std::string& Comment) {
  if (!AskFlag) return true;
  bool flag = true;
  const uint16_t answer = ask(Text, Comment, &flag, mbYes | mbNo);
  // The box counts whatever the answer was: ticked together with No, it still ends the asking.
  AskFlag = flag;
  return answer == mrYes;
}

bool TConfirmations::ConfirmQuit() {
  return confirm(ClosingApp, "Do you want to quit Mirravane?", "Quit");
}

bool TConfirmations::ConfirmCloseWizard() {
  return confirm(QuittingWizard, "Do you want to close Wizard?", "Close wizard");
}

uint16_t TConfirmations::AskSaveChanges(const std::string& Loss) {
  std::string text = "Your download project has change. Do you want to save the changes?";
  if (!Loss.empty()) text += "\r\n\r\n" + Loss;
  const uint16_t answer = ask(text, "Save changes", nullptr, mbYes | mbNo | mbCancel);
  // A box closed without an answer keeps the project open as Cancel does.
  return answer == mrYes || answer == mrNo ? answer : uint16_t(mrCancel);
}

void TConfirmations::LoadFromIni(const MemIni& Ini, std::string_view Section) {
  // A missing key reads as true, so questions are asked until switched off, although the members
  // themselves start false.
  for (const auto& f : kFlags) this->*f.field = config::readFlagIs1(Ini, Section, f.key, true);
}

void TConfirmations::SaveToIni(MemIni& Ini, std::string_view Section) const {
  for (const auto& f : kFlags) config::writeFlag(Ini, Section, f.key, this->*f.field);
}

}  // namespace mv
