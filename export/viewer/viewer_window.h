#pragma once
// The viewer's window: the bookmarks pane (when the book has one) beside the page
// pane, both fed from the program's own resources through the "mrvbook:" scheme.

#include <QMainWindow>
#include <QWebEnginePage>
#include <QWebEngineUrlSchemeHandler>

#include <functional>

class QWebEngineProfile;
class QWebEngineView;

namespace mv {
class ViewerBook;
}

// Serves "mrvbook:" URLs from the book; Served hears every path asked for and
// whether it was found.
class BookSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
public:
  BookSchemeHandler(const mv::ViewerBook& Book, std::function<void(const QString& Path, bool Found)> Served,
                    QObject* Parent);
  void requestStarted(QWebEngineUrlRequestJob* Job) override;

private:
  const mv::ViewerBook& book_;
  std::function<void(const QString&, bool)> served_;
};

// The bookmarks pane's page: a followed link opens in the page pane.
class BookmarksPage : public QWebEnginePage {
  Q_OBJECT
public:
  using QWebEnginePage::QWebEnginePage;

signals:
  void openInPages(const QUrl& Url);

protected:
  bool acceptNavigationRequest(const QUrl& Url, NavigationType Type, bool IsMainFrame) override;
};

class ViewerWindow : public QMainWindow {
  Q_OBJECT
public:
  ViewerWindow(const mv::ViewerBook& Book, QWebEngineProfile* Profile);

  QWebEngineView* Pages = nullptr;
  QWebEngineView* Bookmarks = nullptr;  // none without a bookmarks page
};

// The scheme's name, registered before the application is made.
inline constexpr char kBookScheme[] = "mrvbook";
void RegisterBookScheme();
