#pragma once
// Shared by the main window's tests, with or without the browser engine: a
// home of the test's own and a main window whose options, projects, templates
// and registry stay inside it. The runtime folder is private too, so a window
// that serves the hand-over never reaches the user's own running program.

#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/temp_folder_test_support.h"
#include "options/file_association.h"
#include "platform/dde_test_support.h"
#include "platform/test_support.h"
#include "shell/main_form.h"
#include "shell/shell_test_support.h"
#include "shell/tray_icon.h"

namespace mv::test {

struct FakeTray : TTrayIcon {
  struct Message {
    QString title, text;
    bool warning;
    int ms;
  };
  bool available = false;
  bool visible = false;
  QString tip;
  std::vector<Message> messages;
  bool Available() const override { return available; }
  void SetVisible(bool V) override { visible = V; }
  void SetToolTip(const QString& T) override { tip = T; }
  void SetMenu(QMenu*) override {}
  void ShowMessage(const QString& T, const QString& X, bool W, int Ms) override { messages.push_back({T, X, W, Ms}); }
};

// The XDG folders and the registry inside Dir, and a private runtime folder,
// while it lives. OwnData false keeps the process's data folder: the browser
// engine's profile is made once per process in the first one it sees.
class TestHome {
public:
  explicit TestHome(const std::string& Dir, bool OwnData = true) {
    for (const char* var : {"XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
      if (OwnData || std::string_view(var) != "XDG_DATA_HOME")
        env_.push_back(std::make_unique<EnvGuard>(var, (Dir + "/" + var).c_str()));
    env_.push_back(std::make_unique<EnvGuard>("MIRRAVANE_REGISTRY_DIR", (Dir + "/registry").c_str()));
  }

private:
  std::vector<std::unique_ptr<EnvGuard>> env_;
  TempRuntimeDir runtime_;  // short: a socket path has a length limit
};

// A main window's environment inside Dir: options in Dir/config/Mirravane, no
// hand-over served, the association offer declined, an adapter present, a
// tray that shows nothing, addresses not opened, no option windows. Dialogs
// run with exec() unless the test sets ExecDialog.
inline TMainFormEnvironment mainWindowEnvironment(const std::string& Dir, int PortBase) {
  TMainFormEnvironment e;
  e.Options.ConfigFolder = Dir + "/config/Mirravane";
  e.Options.ServeDde = false;
  e.Options.AskAssociate = [] { return mv::TFileAssociateAnswer{false, true}; };
  e.Documents = projectEnvironment(Dir + "/config/Mirravane/controls.dat", PortBase);
  e.Documents.AttachDocument = true;
  e.AdapterPresent = [] { return true; };
  e.Tray = std::make_unique<FakeTray>();
  e.OpenURL = [](const QString&) {};
  e.InstallOptionWindows = false;
  return e;
}

// A key pressed and released as a user's arrives: at the widget that has the
// focus in the active window. The widget it went to; none without a focus.
inline QWidget* pressAtFocus(int Key) {
  QWidget* target = QApplication::focusWidget();
  if (!target) return nullptr;
  QKeyEvent down(QEvent::KeyPress, Key, Qt::NoModifier);
  QApplication::sendEvent(target, &down);
  QKeyEvent up(QEvent::KeyRelease, Key, Qt::NoModifier);
  QApplication::sendEvent(target, &up);
  return target;
}

// Window's focus moved to Target as a click would, with the window active.
inline void focusAsUser(QWidget* Window, QWidget* Target) {
  Window->activateWindow();
  QApplication::setActiveWindow(Window);
  Target->setFocus(Qt::MouseFocusReason);
}

}  // namespace mv::test
