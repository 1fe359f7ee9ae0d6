/*
 * Places windows inside the work area of their screen and lets oversized content scroll. A filter
 * on the window centres it and then fits it each time it shows; the order matters because centring
 * over a parent near an edge can push it outside. Frame sizes are estimated where the window
 * manager has not reported them yet.
 */
#include "dialogs/screen_fit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

namespace mv::dlg {

namespace {

// The least a scroll area keeps: room for a few lines of its content.
constexpr QSize kLeastScrolled{120, 90};

// The filter is a child of the window it watches, so it is deleted with it. Returning false lets
// the window handle its own Show event.
class ScreenFitter : public QObject {
public:
  using QObject::QObject;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show && o == parent()) {
      centreOnParent(static_cast<QWidget*>(o));
      fitToScreen(static_cast<QWidget*>(o));
    }
    return false;
  }
};

// Before the first showing both rectangles agree and the real margins are 0, so the assumed 4, 32,
// 4, 4 apply. A real title bar of 40 pixels would win over the 32.
QMargins frameOf(const QWidget* Window) {
  const QRect outer = Window->frameGeometry(), inner = Window->geometry();
  const QMargins real(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                      outer.bottom() - inner.bottom());
  return QMargins(std::max(real.left(), kAssumedFrame.left()), std::max(real.top(), kAssumedFrame.top()),
                  std::max(real.right(), kAssumedFrame.right()), std::max(real.bottom(), kAssumedFrame.bottom()));
}

}  // namespace

FittingScrollArea::FittingScrollArea(QWidget* Content, QWidget* Parent) : QScrollArea(Parent) {
  setObjectName(Content->objectName() + "Scroll");
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setWidget(Content);
}

// QScrollArea caps its own hint by the font height, which would make large content scroll even
// where the screen has room.
QSize FittingScrollArea::sizeHint() const {
  if (!widget()) return QScrollArea::sizeHint();
  return widget()->sizeHint().expandedTo(widget()->minimumSizeHint()) +
         QSize(2 * frameWidth(), 2 * frameWidth());
}

QSize FittingScrollArea::minimumSizeHint() const {
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // With 16 pixel scroll bars the minimum is 136 by 106.
  return kLeastScrolled + QSize(bar, bar);
}

FittingScrollArea* scrollable(QWidget* Content) {
  // Read before wrapping, because setWidget() moves Content under the area's viewport.
  QWidget* parent = Content->parentWidget();
  return new FittingScrollArea(Content, parent);
}

void fitToScreen(QWidget* Window) {
  QScreen* screen = Window->screen() ? Window->screen() : QGuiApplication::primaryScreen();
  if (!screen || Window->isMaximized() || Window->isFullScreen()) return;
  const QRect area = screen->availableGeometry();
  const QMargins frame = frameOf(Window);
  const QRect room = area.marginsRemoved(frame);
  // The minimum size wins over the room. On a 1920 by 1080 work area with the assumed frame the
  // room is 1912 by 1044, so a window 1200 high shrinks to 1044 unless its minimum is larger.
  const QSize size = Window->size().boundedTo(room.size()).expandedTo(Window->minimumSize());
  if (size != Window->size()) Window->resize(size);
  QRect at(Window->geometry().topLeft(), Window->size());
  if (!room.contains(at)) {
    // Centred where it was off the edges; kept in where it is still too big.
    if (at.width() <= room.width() && at.height() <= room.height() && !room.intersects(at))
      at.moveCenter(room.center());
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. A window wider than the room therefore starts at its left edge.
    at.moveLeft(std::clamp(at.left(), room.left(), std::max(room.left(), room.right() + 1 - at.width())));
    at.moveTop(std::clamp(at.top(), room.top(), std::max(room.top(), room.bottom() + 1 - at.height())));
    // move() places the frame; its offset to the client area is 0 until shown.
    Window->move(at.topLeft() - (Window->geometry().topLeft() - Window->frameGeometry().topLeft()));
  }
}

void centreOnParent(QWidget* Window) {
  QWidget* parent = Window->parentWidget() ? Window->parentWidget()->window() : nullptr;
  QScreen* screen = Window->screen() ? Window->screen() : QGuiApplication::primaryScreen();
  if (Window->isMaximized() || Window->isFullScreen()) return;
  QRect over;
  // The window's own frame is not known before it shows: the parent's, from
  // the same window manager, stands for it.
  QMargins frame;
  if (parent && parent->isVisible() && !parent->isMinimized()) {
    over = parent->frameGeometry();
    const QRect inner = parent->geometry();
    frame = QMargins(inner.left() - over.left(), inner.top() - over.top(), over.right() - inner.right(),
                     over.bottom() - inner.bottom());
  } else if (screen) {
    over = screen->availableGeometry();
  } else {
    return;
  }
  QRect at(QPoint(0, 0), Window->size().grownBy(frame));
  // The rectangle includes the frame, since move() places the frame. Over a 1000 by 800 parent at
  // 0,0, a 400 by 300 window with a 30 pixel title bar goes to 300,235.
  at.moveCenter(over.center());
  Window->move(at.topLeft());
}

void keepOnScreen(QWidget* Window) {
  Window->installEventFilter(new ScreenFitter(Window));
  fitToScreen(Window);
}

}  // namespace mv::dlg
