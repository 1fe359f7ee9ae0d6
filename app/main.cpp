#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include "foundation/ui/busy_form.h"
#include "foundation/ui/message_dlg_form.h"
#include "foundation/ui/qt_main_thread_invoker.h"
#include "foundation/ui/system_helpers_ui.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Mirravane");
  mv::QtMainThreadInvoker invoker(&app);
  mv::setMainThreadInvoker(&invoker);
  mv::installMessageDlg();

  QMainWindow window;
  window.setWindowTitle("Corbelwright Mirravane");
  window.resize(900, 640);
  window.show();
  mv::setMainForm(&window);
  // Used by tests and scripts: show the window, then quit after the given time.
  const QByteArray quitAfter = qgetenv("MIRRAVANE_QUIT_AFTER_MS");
  if (!quitAfter.isEmpty()) QTimer::singleShot(quitAfter.toInt(), &app, &QApplication::quit);
  int rc = app.exec();
  mv::releaseBusyForm();
  mv::setMainThreadInvoker(nullptr);
  return rc;
}
