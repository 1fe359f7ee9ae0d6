#pragma once
// The embedded browser's page: every project window's browser and the program's
// own browser windows share one profile. The page tells its owner about
// top-level navigations and new windows, and keeps page dialogs and console
// messages to itself. Our own scripts run in the application world, out of reach
// of the page's scripts.

#include <QByteArray>
#include <QPointer>
#include <QStringList>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>
#include <string>
#include <vector>

class QWebEngineProfile;
class TOfflineGuard;

namespace mv::browse {

// The application's profile "Mirravane", its storage under
// $XDG_DATA_HOME/Mirravane/webengine; made on first use.
QWebEngineProfile* ApplicationProfile();
// Sets the user agent of every page (empty: the engine's own).
void SetUserAgent(const QString& Agent);

// Whether the views are to be drawn by Qt Quick's software renderer: the
// engine is told to draw without the GPU ("--disable-gpu" among its flags or
// the program's arguments) and no renderer was chosen by the environment.
// Drawn through OpenGL instead, every repaint of a window holding a view goes
// through a software GL composition of the whole window, slow enough to starve
// the engine's own work on the main thread.
bool SoftwareViews(const QStringList& Arguments, const QByteArray& ChromiumFlags, const QByteArray& QuickBackend,
                   const QByteArray& RhiBackend);
// Chooses the views' renderer from the environment and the program's arguments;
// called before the first view is made.
void ChooseViewRenderer();

}  // namespace mv::browse

class TBrowserPage : public QWebEnginePage {
  Q_OBJECT
public:
  explicit TBrowserPage(QObject* parent = nullptr);
  ~TBrowserPage() override;

  // The local server's address (its scheme, host and port count): a page it
  // serves loads nothing from anywhere else. Empty: no such page.
  void SetOfflineOrigin(const QUrl& Base);

  // A top-level navigation is about to start (the URL as the user would read it).
  std::function<void(const QUrl& URL)> OnBeforeNavigate;
  // Whether new windows are blocked; unset: they open.
  std::function<bool()> BlockNewWindows;
  // A new window was blocked; its address loads in this page.
  std::function<void()> OnNewWindowBlocked;

protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
  bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
  bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                        QString* result) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                const QString& sourceID) override;

private:
  TOfflineGuard* guard_;
};

// A browser window of the program's own, opened for a page's new window.
class TBrowserWindow : public QWebEngineView {
  Q_OBJECT
public:
  TBrowserWindow();
  ~TBrowserWindow() override;
  TBrowserPage* Page() const { return page_; }

  // The program's open browser windows, oldest first.
  static std::vector<TBrowserWindow*> OpenWindows();

private:
  TBrowserPage* page_;
};
