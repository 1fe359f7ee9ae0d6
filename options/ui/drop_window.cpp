/*
 * Receives links dropped on a small floating widget and hands them one by one to a callback.
 * QtDropWindow makes the widget on the first show and wires its events to the callbacks set by the
 * owner, while DropWindowWidget handles painting, dragging and visibility. What the owner wants is
 * kept in wanted_; whether the widget really shows also depends on there being no modal dialog,
 * which an application-wide event filter keeps track of. droppedLinks turns the dropped data into
 * 8-bit text.
 */
#include "options/ui/drop_window.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QShowEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScreen>
#include <QUrl>

#include "foundation/exception.h"
#include "foundation/url_toolbox.h"

namespace mv {

namespace {

bool carriesLinks(const QMimeData* data) { return data && (data->hasUrls() || data->hasText()); }

}  // namespace

DropWindowWidget::DropWindowWidget(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setWindowTitle("Mirravane");
  // Leaves the corners outside the rounded box see-through.
  setAttribute(Qt::WA_TranslucentBackground);
  setAcceptDrops(true);
  setFixedSize(kSize, kSize);
  // A right click then lists the widget's own actions, here just Hide.
  setContextMenuPolicy(Qt::ActionsContextMenu);
  hideAction_ = new QAction("&Hide", this);
  addAction(hideAction_);
  connect(hideAction_, &QAction::triggered, this, [this] {
    if (onHideRequest) onHideRequest();
  });
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // For an available area of 1920 by 1040 at the origin, right() is 1919 and bottom() 1039,
    // which puts the corner at (1839, 959).
    move(area.right() - kSize - 24, area.bottom() - kSize - 24);  // away from menus
  }
  // Staying on top, it would cover the program's own dialogs.
  qApp->installEventFilter(this);
}

void DropWindowWidget::present(bool Show) {
  // Remembered even when a dialog keeps the widget hidden, so that follow() can show it later.
  wanted_ = Show;
  setVisible(wanted_ && !QApplication::activeModalWidget());
  if (isVisible()) raise();
}

// Watches the events of the whole application, so it only takes note and returns false; returning
// true would swallow them.
bool DropWindowWidget::eventFilter(QObject* watched, QEvent* event) {
  // A window shown or hidden may change which dialog is modal; that is known
  // once the show or hide is through.
  if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && watched != this &&
      watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow() && !followPending_) {
    // Several shows and hides in a row lead to one queued follow(), which clears the flag before
    // it looks at the final state.
    followPending_ = true;
    QMetaObject::invokeMethod(this, &DropWindowWidget::follow, Qt::QueuedConnection);
  }
  return false;
}

void DropWindowWidget::follow() {
  followPending_ = false;
  const bool show = wanted_ && !QApplication::activeModalWidget();
  // Without a change nothing is done, so the widget is not raised and onShown does not run
  // needlessly.
  if (show == isVisible()) return;
  setVisible(show);
  if (show) raise();
}

void DropWindowWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (onShown) onShown();
}

void DropWindowWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // One pixel of margin keeps the 1.5 wide outline inside the widget.
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  p.setPen(QPen(palette().color(QPalette::Dark), 1.5));
  p.setBrush(palette().color(QPalette::Highlight));
  p.drawRoundedRect(box, 10, 10);
  // A down arrow into a tray.
  const double w = box.width(), h = box.height(), x = box.left(), y = box.top();
  QPainterPath arrow;
  arrow.moveTo(x + w * 0.42, y + h * 0.18);
  arrow.lineTo(x + w * 0.58, y + h * 0.18);
  arrow.lineTo(x + w * 0.58, y + h * 0.45);
  arrow.lineTo(x + w * 0.72, y + h * 0.45);
  arrow.lineTo(x + w * 0.50, y + h * 0.68);
  arrow.lineTo(x + w * 0.28, y + h * 0.45);
  arrow.lineTo(x + w * 0.42, y + h * 0.45);
  arrow.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(palette().color(QPalette::HighlightedText));
  p.drawPath(arrow);
  p.drawRect(QRectF(x + w * 0.22, y + h * 0.76, w * 0.56, h * 0.06));
}

void DropWindowWidget::dragEnterEvent(QDragEnterEvent* event) {
  if (carriesLinks(event->mimeData())) event->acceptProposedAction();
}

// Tests the data again on each move with the same rule as on entering, so the offer is accepted
// all the way to the drop.
void DropWindowWidget::dragMoveEvent(QDragMoveEvent* event) {
  if (carriesLinks(event->mimeData())) event->acceptProposedAction();
}

void DropWindowWidget::dropEvent(QDropEvent* event) {
  if (!carriesLinks(event->mimeData())) return;
  event->acceptProposedAction();
  if (onDrop) onDrop(*event->mimeData());
}

void DropWindowWidget::mousePressEvent(QMouseEvent* event) {
  // Keeps where in the window it was grabbed: pressed at (110, 120) with the window at (100, 100),
  // grab_ is (10, 20), and a move to (150, 150) puts the window at (140, 130).
  if (event->button() == Qt::LeftButton) grab_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void DropWindowWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  move(event->globalPosition().toPoint() - grab_);
  placedByUser_ = true;
}

// When URLs are present the text is ignored, even if no URL gives a usable link.
std::vector<std::string> droppedLinks(const QMimeData& data) {
  std::vector<std::string> links;
  if (data.hasUrls()) {
    for (const QUrl& url : data.urls()) {
      const QByteArray encoded = url.toEncoded();
      if (!encoded.isEmpty()) links.emplace_back(encoded.constData(), static_cast<size_t>(encoded.size()));
    }
    return links;
  }
  // "\r\n" splits into an empty part, which is skipped; lines of blanks only fall out after
  // trimming.
  for (const QString& line : data.text().split(QRegularExpression("[\r\n]"), Qt::SkipEmptyParts)) {
    const QString link = line.trimmed();
    if (!link.isEmpty()) links.push_back(urlTextToAnsi(link.toStdU16String()));
  }
  return links;
}

QtDropWindow::QtDropWindow() = default;

QtDropWindow::~QtDropWindow() = default;

void QtDropWindow::ShowDropBox(bool Show) {
  if (!Show) {
    // Hiding before the first show does nothing, so it needs neither a widget nor a display.
    if (widget_) widget_->present(false);
    return;
  }
  // The cast gives null both without an application object and with one that is not a
  // QApplication; making a widget then would abort the program.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
    throw Exception("There is no display to show the drop window on");
  if (!widget_) {
    widget_ = std::make_unique<DropWindowWidget>();
    widget_->onDrop = [this](const QMimeData& data) { dropped(data); };
    widget_->onHideRequest = [this] { hideRequested(); };
    widget_->onShown = [this] {
      // OnShown is read at each show, so it may be set after the widget exists; the copy lets the
      // handler replace it while it runs.
      auto proc = OnShown;
      if (proc) proc();
    };
  }
  widget_->present(true);
}

void QtDropWindow::SetCallBackProc(std::function<void(const char* Url)> Proc) { onUrl_ = std::move(Proc); }

void QtDropWindow::SetHideCallBackProc(std::function<void()> Proc) { onHide_ = std::move(Proc); }

void QtDropWindow::dropped(const QMimeData& data) {
  // The callback is fetched anew for each link, so a replacement gets the remaining ones. The
  // pointer passed is valid only during the call.
  for (const std::string& link : droppedLinks(data)) {
    auto proc = onUrl_;  // the handler may replace the callback
    if (proc) proc(link.c_str());
  }
}

void QtDropWindow::hideRequested() {
  // Hidden first, so the owner's callback finds the window already gone.
  if (widget_) widget_->present(false);
  auto proc = onHide_;
  if (proc) proc();
}

}  // namespace mv
