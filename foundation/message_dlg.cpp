/*
 * Carries a dialog request from any thread to the installed presenter and brings the answer back.
 * ShowMessageDlg packs its arguments into an event on its own stack, the synchronizer runs that
 * event's Execute, and Execute calls ExecuteMessageDlg, which looks up the presenter. The modal
 * result and the flag return in the same event, so it has to outlive the Synchronize call. The
 * presenter is shared by all threads and is read and replaced under one mutex.
 */
#include "foundation/message_dlg.h"

#include <mutex>

#include "foundation/exception.h"

namespace mv {
namespace {

std::mutex g_presenterMutex;
MessageDlgPresenter g_presenter;

// Returns a copy so that the lock is released before the dialog opens. Calling the presenter under
// the lock would block setMessageDlgPresenter for as long as the dialog stays open.
MessageDlgPresenter currentPresenter() {
  std::lock_guard<std::mutex> lk(g_presenterMutex);
  return g_presenter;
}

}  // namespace

void setMessageDlgPresenter(MessageDlgPresenter presenter) {
  std::lock_guard<std::mutex> lk(g_presenterMutex);
  g_presenter = std::move(presenter);
}

}  // namespace mv

uint16_t ExecuteMessageDlg(const std::string& Text, uint8_t DlgType, uint16_t Buttons,
                           int32_t HelpCtx, const std::string& Comment, bool& Flag) {
  mv::MessageDlgPresenter presenter = mv::currentPresenter();
  if (!presenter) throw Exception("No message dialog is installed");
  return presenter(Text, DlgType, Buttons, HelpCtx, Comment, Flag);
}

bool TConfirmationDialogEvent::Execute() {
  try {
    // The presenter writes to a local copy. If it changes the flag and then throws, the event's
    // Flag and ModalResult still hold their earlier values.
    bool flag = Flag;
    ModalResult = ExecuteMessageDlg(Text, DlgType, Buttons, HelpCtx, Comment, flag);
    Flag = flag;
    return true;
  } catch (...) {
    return false;
  }
}

uint16_t ShowMessageDlg(const std::string& Text, uint8_t DlgType, uint16_t Buttons,
                        int32_t HelpCtx, const std::string& Comment, bool& Flag) {
  TConfirmationDialogEvent event;
  event.Text = Text;
  event.DlgType = DlgType;
  event.Buttons = Buttons;
  event.HelpCtx = HelpCtx;
  event.Comment = Comment;
  event.Flag = Flag;
  try {
    mv::messageDlgEventSynchronizer().Synchronize(&event);
  } catch (...) {
    return 0;  // Execute catches its own errors; this is the hand-over failing
  }
  // This needs no test for a failed Execute: the event then still holds the incoming flag and a
  // ModalResult of 0.
  Flag = event.Flag;
  return static_cast<uint16_t>(event.ModalResult);
}

uint16_t ShowMessageDlg(const std::string& Text, uint8_t DlgType, uint16_t Buttons,
                        int32_t HelpCtx, const std::string& Comment, int16_t& Flag) {
  bool flag = Flag != 0;
  uint16_t result = ShowMessageDlg(Text, DlgType, Buttons, HelpCtx, Comment, flag);
  // An incoming 5 that stays true therefore comes back as -1, not as 5.
  Flag = flag ? -1 : 0;
  return result;
}

uint16_t ShowMessageDlg(const std::string& Text, uint8_t DlgType, uint16_t Buttons,
                        int32_t HelpCtx, const std::string& Comment) {
  bool flag = false;
  return ShowMessageDlg(Text, DlgType, Buttons, HelpCtx, Comment, flag);
}
