#pragma once
// The program's message dialog, callable from any thread: the request goes
// through the message-dialog event synchronizer, so the dialog always runs in
// the main thread while the caller waits for the answer. The dialog itself is
// drawn by a presenter that the windowing layer installs.

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/event_synchronizer.h"

namespace mv {

// Dialog types.
enum : uint8_t { mtWarning = 0, mtError = 1, mtInformation = 2, mtConfirmation = 3, mtCustom = 4 };

// Button set: bit n is the n-th button, laid out in bit order.
enum : uint16_t {
  mbYes = 1 << 0,
  mbNo = 1 << 1,
  mbOk = 1 << 2,
  mbCancel = 1 << 3,
  mbAbort = 1 << 4,
  mbRetry = 1 << 5,
  mbIgnore = 1 << 6,
  mbAll = 1 << 7,
  mbHelp = 1 << 8,
};

// Modal results.
enum : uint16_t {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
  mrAll = 8,
};

// Builds, shows modally and frees the dialog; returns the modal result. Flag
// comes in as "show the check box" and goes out false only when the box was
// shown and ticked. Runs in the main thread.
using MessageDlgPresenter =
    std::function<uint16_t(const std::string& Text, uint8_t DlgType, uint16_t Buttons,
                           int32_t HelpCtx, const std::string& Comment, bool& Flag)>;
void setMessageDlgPresenter(MessageDlgPresenter presenter);  // empty: none

}  // namespace mv

// Texts are 8-bit (windows-1252).
class TConfirmationDialogEvent : public TEventBase {
public:
  std::string Text;
  uint8_t DlgType = mv::mtWarning;
  uint16_t Buttons = 0;
  int32_t HelpCtx = 0;
  std::string Comment;
  bool Flag = false;
  uint32_t ModalResult = 0;

  // Runs the dialog; false (ModalResult 0, Flag unchanged) when that failed.
  bool Execute() override;
};

// Must run in the main thread; raises when no presenter is installed.
uint16_t ExecuteMessageDlg(const std::string& Text, uint8_t DlgType, uint16_t Buttons,
                           int32_t HelpCtx, const std::string& Comment, bool& Flag);

// Never raise: a dialog that cannot be shown answers 0 and leaves Flag as it was.
uint16_t ShowMessageDlg(const std::string& Text, uint8_t DlgType, uint16_t Buttons,
                        int32_t HelpCtx, const std::string& Comment, bool& Flag);
// The 16-bit flag form: non-zero counts as true; comes back -1 (true) or 0.
uint16_t ShowMessageDlg(const std::string& Text, uint8_t DlgType, uint16_t Buttons,
                        int32_t HelpCtx, const std::string& Comment, int16_t& Flag);
// Without the check box.
uint16_t ShowMessageDlg(const std::string& Text, uint8_t DlgType, uint16_t Buttons,
                        int32_t HelpCtx, const std::string& Comment);
