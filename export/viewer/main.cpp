// mirravane-viewer: shows the pages appended to its own file (an exported
// ebook). With MIRRAVANE_VIEWER_SELFTEST=1 it prints every path served and the
// start page's title, then quits; the password then comes from
// MIRRAVANE_VIEWER_PASSWORD.

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "export/viewer/viewer_window.h"
#include "export/viewer_book.h"
#include "foundation/ansi.h"

namespace {

// Flushed line by line, since stdout is block-buffered when it is a pipe, as it is for a test that
// reads it.
void say(const QString& Line) {
  std::fputs((Line + "\n").toUtf8().constData(), stdout);
  std::fflush(stdout);
}

}  // namespace

// Exit codes: 1 when the book cannot be read or, in the self-test, a pane failed to load; 3 when
// the password is refused or its dialog cancelled; 4 when the self-test timed out.
int main(int argc, char** argv) {
  const bool selfTest = qEnvironmentVariable("MIRRAVANE_VIEWER_SELFTEST") == "1";
  // Qt wants custom schemes registered, and the shared-context attribute set, before the
  // application object exists.
  RegisterBookScheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);

  std::unique_ptr<mv::ViewerBook> book;
  try {
    book = std::make_unique<mv::ViewerBook>(QCoreApplication::applicationFilePath().toStdString());
  } catch (const std::exception& e) {
    if (selfTest) {
      // Goes to stderr, so that stdout holds nothing but the self-test's report lines.
      std::fprintf(stderr, "mirravane-viewer: %s\n", e.what());
    } else {
      QMessageBox::critical(nullptr, "Mirravane", QString::fromUtf8(mv::ansiToUtf8(e.what())));
    }
    return 1;
  }
  const QString title = QString::fromUtf8(mv::ansiToUtf8(book->Title()));

  if (book->NeedsPassword()) {
    if (selfTest) {
      // The signature is made from the password's 8-bit bytes, so the UTF-8 text is converted
      // before it is compared.
      if (!book->Unlock(mv::utf8ToAnsi(qEnvironmentVariable("MIRRAVANE_VIEWER_PASSWORD").toStdString()))) {
        say("password refused");
        return 3;
      }
    } else {
      // Asks again after each wrong password; only a match or Cancel leaves the loop.
      for (;;) {
        bool ok = false;
        const QString password =
            QInputDialog::getText(nullptr, title, "Password:", QLineEdit::Password, QString(), &ok);
        if (!ok) return 3;
        if (book->Unlock(mv::utf8ToAnsi(password.toStdString()))) break;
        QMessageBox::warning(nullptr, title, "Wrong password");
      }
    }
  }

  // Locals are destroyed in reverse order: the window, then the profile with its child handler,
  // then the book that both refer to.
  QWebEngineProfile profile;  // off the record: nothing of the book is kept on disk
  auto* handler = new BookSchemeHandler(
      *book,
      [selfTest](const QString& Path, bool Found) {
        if (selfTest) say((Found ? "served " : "missing ") + Path);
      },
      &profile);
  profile.installUrlSchemeHandler(kBookScheme, handler);

  ViewerWindow window(*book, &profile);  // made after the profile: goes before it
  if (selfTest) {
    // Counts the panes still loading. With bookmarks it goes 2, 1, 0, and the last one to finish
    // ends the program, with 0 only if both loads succeeded.
    int waiting = window.Bookmarks ? 2 : 1;
    bool allOk = true;
    auto loaded = [&](QWebEngineView* View, bool Ok) {
      if (View == window.Pages) say("title " + View->title());
      allOk = allOk && Ok;
      if (--waiting == 0) {
        say("window " + window.windowTitle());
        app.exit(allOk ? 0 : 1);
      }
    };
    QObject::connect(window.Pages, &QWebEngineView::loadFinished, &app,
                     [&](bool Ok) { loaded(window.Pages, Ok); });
    if (window.Bookmarks)
      QObject::connect(window.Bookmarks, &QWebEngineView::loadFinished, &app,
                       [&](bool Ok) { loaded(window.Bookmarks, Ok); });
    // Ends a run in which some pane never reports that its load finished.
    QTimer::singleShot(30000, &app, [&] {
      say("timed out");
      app.exit(4);
    });
  }
  window.show();
  return app.exec();
}
