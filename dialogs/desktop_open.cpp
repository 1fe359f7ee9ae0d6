#include "dialogs/desktop_open.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <memory>

namespace mv::dlg {

void openInDesktop(const QString& Target, std::function<void(bool Opened)> Answered,
                   std::chrono::milliseconds Wait) {
  // Answers once, from the event loop, never inside the caller.
  auto answer = std::make_shared<std::function<void(bool)>>(std::move(Answered));
  auto tell = [answer](bool Opened) {
    if (!*answer) return;
    auto fn = std::move(*answer);
    *answer = nullptr;
    fn(Opened);
  };
  const QString opener = QStandardPaths::findExecutable("xdg-open");
  if (opener.isEmpty()) {
    QTimer::singleShot(0, QCoreApplication::instance(), [tell] { tell(false); });
    return;
  }
  // Owned by the application: an opener that outlives the wait is not killed,
  // nor one still running when the window that asked is gone.
  auto* process = new QProcess(QCoreApplication::instance());
  process->setProgram(opener);
  process->setArguments({Target});
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QObject::connect(process, &QProcess::errorOccurred, process, [process, tell](QProcess::ProcessError Error) {
    if (Error != QProcess::FailedToStart) return;
    tell(false);
    process->deleteLater();
  });
  QObject::connect(process, &QProcess::finished, process, [process, tell](int Code, QProcess::ExitStatus Status) {
    tell(Status == QProcess::NormalExit && Code == 0);
    process->deleteLater();
  });
  QTimer::singleShot(Wait, process, [tell] { tell(true); });
  process->start();
}

}  // namespace mv::dlg
