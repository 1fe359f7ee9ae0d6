#pragma once
// What the user no longer wants to be asked: the confirmation flags, and the
// three questions the options ask themselves.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/mem_ini.h"
#include "options/troubleshooter.h"

namespace mv {

// Asks one question as ShowMessageDlg does. Flag is null when the dialog has no
// check box; otherwise it comes in true and goes out false when the box was ticked.
using TConfirmationDialog =
    std::function<uint16_t(const std::string& Text, uint8_t DlgType, uint16_t Buttons,
                           int32_t HelpCtx, const std::string& Comment, bool* Flag)>;

class TConfirmations {
public:
  bool ClosingApp = false;
  bool QuittingWizard = false;
  bool DeletingFiles = false;
  bool HaggingConnection = false;
  bool BaseUrlChanged = false;

  // The dialog of the questions; empty: ShowMessageDlg.
  TConfirmationDialog Dialog;

  // True when the user answers Yes, or at once when ClosingApp is off. Ticking
  // "Don't ask me again" switches ClosingApp off.
  bool ConfirmQuit();
  // The same with QuittingWizard.
  bool ConfirmCloseWizard();
  // Always asks, with Yes, No and Cancel: mrYes (save), mrNo (discard) or
  // mrCancel (keep the project open; also for a box closed unanswered). Loss,
  // when given, follows the question on a line of its own: what No discards.
  uint16_t AskSaveChanges(const std::string& Loss = {});

  void LoadFromIni(const MemIni& Ini, std::string_view Section);
  void SaveToIni(MemIni& Ini, std::string_view Section) const;

private:
  uint16_t ask(const std::string& Text, const std::string& Comment, bool* Flag, uint16_t Buttons);
  bool confirm(bool& AskFlag, const std::string& Text, const std::string& Comment);
};

}  // namespace mv
