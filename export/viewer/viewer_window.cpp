/*
 * Connects Qt WebEngine to the book: a request for a "mrvbook:" URL reaches requestStarted, which
 * asks the book for the bytes and hands them to the job. The scheme has to be registered before
 * the application is made, and its handler installed on the same profile the panes' pages use. A
 * link followed in the bookmarks pane is refused there and loaded in the page pane instead.
 */
#include "export/viewer/viewer_window.h"

#include <QBuffer>
#include <QMimeDatabase>
#include <QSplitter>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>

#include "export/viewer_book.h"
#include "foundation/ansi.h"

void RegisterBookScheme() {
  QWebEngineUrlScheme scheme(kBookScheme);
  // Path syntax means a URL without a host: "mrvbook:/Topic.htm" is the scheme and a path.
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed);
  QWebEngineUrlScheme::registerScheme(scheme);
}

BookSchemeHandler::BookSchemeHandler(const mv::ViewerBook& Book,
                                     std::function<void(const QString& Path, bool Found)> Served, QObject* Parent)
    : QWebEngineUrlSchemeHandler(Parent), book_(Book), served_(std::move(Served)) {}

void BookSchemeHandler::requestStarted(QWebEngineUrlRequestJob* Job) {
  // The path stays percent-encoded because Serve decodes it itself; decoding here as well would
  // turn "%2541" into "A" instead of "%41".
  const QByteArray path = Job->requestUrl().path(QUrl::FullyEncoded).toUtf8();
  mv::ViewerBook::Reply reply;
  try {
    reply = book_.Serve(std::string_view(path.constData(), static_cast<size_t>(path.size())));
  } catch (const std::exception&) {
    reply.Found = false;  // a resource that cannot be read is not there
  }
  // Called for found and missing paths alike, with the decoded form: "/img/a%20b.png" is reported
  // as "/img/a b.png".
  if (served_) served_(QUrl::fromPercentEncoding(path), reply.Found);
  if (!reply.Found) {
    Job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  QByteArray mime = QByteArray::fromStdString(reply.MimeType);
  // Without a stored type the extension alone decides; the bytes are not looked at.
  if (mime.isEmpty())
    mime = QMimeDatabase().mimeTypeForFile(QUrl::fromPercentEncoding(path), QMimeDatabase::MatchExtension).name().toUtf8();
  // The job reads the buffer after this method has returned, so it lives on the heap and is
  // deleted when the job is destroyed.
  auto* buffer = new QBuffer;
  buffer->setData(QByteArray::fromStdString(reply.Bytes));
  buffer->open(QIODevice::ReadOnly);
  connect(Job, &QObject::destroyed, buffer, &QObject::deleteLater);
  Job->reply(mime, buffer);
}

bool BookmarksPage::acceptNavigationRequest(const QUrl& Url, NavigationType Type, bool IsMainFrame) {
  // The page follows a bookmark from its script (location.href): anything but
  // the bookmarks page itself goes to the page pane.
  if (IsMainFrame && Url != QUrl(QString(kBookScheme) + ":/Topic.htm")) {
    // Returning false after the signal keeps the bookmarks in place while the other pane loads the
    // address.
    emit openInPages(Url);
    return false;
  }
  return QWebEnginePage::acceptNavigationRequest(Url, Type, IsMainFrame);
}

ViewerWindow::ViewerWindow(const mv::ViewerBook& Book, QWebEngineProfile* Profile) {
  setWindowTitle(QString::fromUtf8(mv::ansiToUtf8(Book.Title())));
  auto* splitter = new QSplitter(this);
  if (Book.HasBookmarks()) {
    Bookmarks = new QWebEngineView(splitter);
    auto* page = new BookmarksPage(Profile, Bookmarks);
    Bookmarks->setPage(page);
    // Pages is still null here; the lambda reads the member when a bookmark is followed, by which
    // time the constructor has set it.
    connect(page, &BookmarksPage::openInPages, this, [this](const QUrl& Url) { Pages->load(Url); });
    Bookmarks->load(QUrl(QString(kBookScheme) + ":/Topic.htm"));
  }
  Pages = new QWebEngineView(splitter);
  Pages->setPage(new QWebEnginePage(Profile, Pages));
  // The sizes can be set only once both panes are in the splitter; they share the width one to
  // three.
  if (Bookmarks) splitter->setSizes({250, 750});
  setCentralWidget(splitter);
  resize(1000, 700);
  const std::string start = Book.StartPath();
  if (!start.empty()) Pages->load(QUrl(QString(kBookScheme) + ":" + QString::fromStdString(start)));
}
