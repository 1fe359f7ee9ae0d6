#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <string>
#include <string_view>

#include "foundation/ui/busy_form.h"
#include "foundation/ui/message_dlg_form.h"
#include "foundation/ui/qt_main_thread_invoker.h"
#include "foundation/ui/system_helpers_ui.h"
#include "platform/dde_client.h"
#include "platform/dde_protocol.h"
#include "platform/user_folders.h"
#include "shell/browser_page.h"
#include "shell/main_form.h"
#include "shell/start_up.h"
#include "shell/url_picker_binding.h"
#include "shell/welcome_binding.h"

namespace {

// mirravane --dde-send MACRO: hands the macro, unchanged, to the running
// instance's DDE conversation, as the browser entries and the shell do.
int sendMacro(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mirravane --dde-send MACRO\n");
    return 2;
  }
  const mv::DdeSendResult sent = mv::sendDdeMacro(mv::ddeServiceNameFromProgram(mv::programPath()),
                                                  mv::kDdeTopic, std::string(mv::kDdeItem), argv[2]);
  if (sent) return 0;
  std::fprintf(stderr, "mirravane: %s\n", sent.error.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--dde-send") return sendMacro(argc, argv);
  // A second instance hands its parameter to the running one and ends.
  std::string param;
  if (!mv::CheckPrevInstance(argc, argv, param, mv::ddeInstanceCheck(mv::programPath()))) return 0;
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);  // for Qt WebEngine
  QApplication app(argc, argv);
  QApplication::setApplicationName("Mirravane");
  mv::browse::ChooseViewRenderer();
  // The main window's close ends the program; other windows may still show.
  QApplication::setQuitOnLastWindowClosed(false);
  mv::QtMainThreadInvoker invoker(&app);
  mv::setMainThreadInvoker(&invoker);
  mv::installMessageDlg();
  int rc = 0;
  {
    TMainFormEnvironment environment;
    environment.Options.ServeDde = true;
    TMainForm window(std::move(environment));
    InstallWelcome(window);
    InstallUrlPickerSources(window.NimbOptions().Registry());
    mv::setMainForm(&window);
    window.showMaximized();
    if (!param.empty()) window.HandleCommandLine(param);
    // Used by tests and scripts: show the window, then quit after the given time.
    const QByteArray quitAfter = qgetenv("MIRRAVANE_QUIT_AFTER_MS");
    if (!quitAfter.isEmpty()) QTimer::singleShot(quitAfter.toInt(), &app, [] { QCoreApplication::exit(0); });
    rc = app.exec();
    mv::setMainForm(nullptr);
  }
  mv::releaseBusyForm();
  mv::setMainThreadInvoker(nullptr);
  return rc;
}
