/*
 * Supplies the web page and pop-up window classes of the embedded browser, the profile they share,
 * and the choice of software drawing. A page reports main-frame navigations through its callbacks
 * and passes requests through its own offline guard, which blocks nothing until an origin is set.
 * When a script or link asks for a new window, the page either opens a top-level window with a
 * page of the same kind or loads the address in itself through a short-lived catcher page. Open
 * windows enter and leave a shared list as they are built and destroyed.
 */
#include "shell/browser_page.h"

#include <QDir>
#include <QCoreApplication>
#include <QMutex>
#include <QQuickWindow>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <algorithm>

#include "foundation/templates.h"

namespace {

std::vector<TBrowserWindow*>& openWindows() {
  static std::vector<TBrowserWindow*> windows;
  return windows;
}

// Takes the first address a blocked new window asks for and hands it on.
class TNewWindowCatcher : public QWebEnginePage {
public:
  TNewWindowCatcher(QWebEngineProfile* profile, std::function<void(const QUrl&)> onUrl, QObject* parent)
      : QWebEnginePage(profile, parent), onUrl_(std::move(onUrl)) {}

protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    if (isMainFrame && onUrl_) {
      // Handed on after this call: the engine is inside the navigation now.
      QMetaObject::invokeMethod(parent(), [onUrl = std::move(onUrl_), url] { onUrl(url); }, Qt::QueuedConnection);
      // A moved-from function may still test as set, so it is cleared: a second navigation before
      // the deferred deletion must hand nothing on.
      onUrl_ = nullptr;
      deleteLater();
    }
    return false;
  }

private:
  std::function<void(const QUrl&)> onUrl_;
};

}  // namespace

// Blocks every request of a page of the local server that leaves it: offline
// browsing never reaches the live site. Requests may be asked about on the
// engine's own thread.
class TOfflineGuard : public QWebEngineUrlRequestInterceptor {
public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

  void setOrigin(const QUrl& Base) {
    QMutexLocker lock(&mutex_);
    // An empty base switches the guard off.
    origin_ = Base.isEmpty() ? QString() : originOf(Base);
  }
  void interceptRequest(QWebEngineUrlRequestInfo& Info) override {
    QMutexLocker lock(&mutex_);
    if (origin_.isEmpty() || originOf(Info.firstPartyUrl()) != origin_) return;
    const QUrl url = Info.requestUrl();
    const QString scheme = url.scheme();
    // Schemes such as data and blob carry no remote host and pass.
    if (scheme != "http" && scheme != "https" && scheme != "ftp" && scheme != "ws" && scheme != "wss") return;
    if (originOf(url) != origin_) Info.block(true);
  }

private:
  static QString originOf(const QUrl& Url) {
    return Url.scheme().toLower() + "://" + Url.host().toLower() + ":" + QString::number(Url.port(-1));
  }

  // Guards origin_, which may be set and read on different threads.
  QMutex mutex_;
  QString origin_;
};

namespace mv::browse {

QWebEngineProfile* ApplicationProfile() {
  static QWebEngineProfile* profile = [] {
    auto* p = new QWebEngineProfile("Mirravane");
    // userTemplatesFolder() is ".../Mirravane/Templates/".
    const QString data = QDir::cleanPath(QString::fromStdString(mv::userTemplatesFolder()) + "../webengine");
    p->setPersistentStoragePath(data + "/storage");
    p->setCachePath(data + "/cache");
    // Scripts may open windows here so that their requests reach createWindow, which decides and
    // reports blocking.
    p->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    return p;
  }();
  return profile;
}

void SetUserAgent(const QString& Agent) {
  if (!Agent.isEmpty()) ApplicationProfile()->setHttpUserAgent(Agent);
}

bool SoftwareViews(const QStringList& Arguments, const QByteArray& ChromiumFlags, const QByteArray& QuickBackend,
                   const QByteArray& RhiBackend) {
  // A backend named in the environment wins over the flag.
  if (!QuickBackend.isEmpty() || !RhiBackend.isEmpty()) return false;
  const QStringList flags = QString::fromLocal8Bit(ChromiumFlags).split(' ', Qt::SkipEmptyParts);
  // Whole words are compared, so "--disable-gpu-compositing" alone does not count.
  return flags.contains("--disable-gpu") || Arguments.contains("--disable-gpu");
}

// Call it once the application object exists, for its arguments, and before the first Quick
// window, since the graphics API cannot change afterwards.
void ChooseViewRenderer() {
  if (SoftwareViews(QCoreApplication::arguments(), qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), qgetenv("QT_QUICK_BACKEND"),
                    qgetenv("QSG_RHI_BACKEND")))
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

}  // namespace mv::browse

TBrowserPage::TBrowserPage(QObject* parent)
    : QWebEnginePage(mv::browse::ApplicationProfile(), parent), guard_(new TOfflineGuard(this)) {
  setUrlRequestInterceptor(guard_);
}

// Detaches the guard first, because as a child object it is deleted during the base destructors.
TBrowserPage::~TBrowserPage() { setUrlRequestInterceptor(nullptr); }

void TBrowserPage::SetOfflineOrigin(const QUrl& Base) { guard_->setOrigin(Base); }

bool TBrowserPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
  if (isMainFrame && OnBeforeNavigate) OnBeforeNavigate(url);
  return true;
}

QWebEnginePage* TBrowserPage::createWindow(WebWindowType) {
  if (BlockNewWindows && BlockNewWindows()) {
    if (OnNewWindowBlocked) OnNewWindowBlocked();
    QPointer<TBrowserPage> self(this);
    // The address arrives through the event loop, hence the guarded pointer. As a child, a catcher
    // that never gets an address goes with this page.
    return new TNewWindowCatcher(profile(), [self](const QUrl& url) {
      if (self) self->load(url);
    }, this);
  }
  // Has no parent; closing it deletes it.
  auto* window = new TBrowserWindow;
  window->resize(800, 600);
  window->show();
  return window->Page();
}

// Script dialogs never appear: alerts are dropped, and confirm and prompt answer as if cancelled.
void TBrowserPage::javaScriptAlert(const QUrl&, const QString&) {}

bool TBrowserPage::javaScriptConfirm(const QUrl&, const QString&) { return false; }

bool TBrowserPage::javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) { return false; }

void TBrowserPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) {}

TBrowserWindow::TBrowserWindow() : page_(new TBrowserPage(this)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setPage(page_);
  connect(page_, &QWebEnginePage::titleChanged, this, &QWidget::setWindowTitle);
  connect(page_, &QWebEnginePage::windowCloseRequested, this, &QWidget::close);
  openWindows().push_back(this);
}

TBrowserWindow::~TBrowserWindow() {
  auto& list = openWindows();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// Returns a copy, so a caller can delete windows while looping over it.
std::vector<TBrowserWindow*> TBrowserWindow::OpenWindows() { return openWindows(); }
