#pragma once
// Windows that fit the screen they show on: content taller or wider than the
// screen scrolls, and a window never shows past the work area's edges.

#include <QMargins>
#include <QScrollArea>

namespace mv::dlg {

// What the window manager may add around a window before it told us: a title
// bar and thin borders (logical pixels).
inline constexpr QMargins kAssumedFrame{4, 32, 4, 4};

// A scroll area as big as its content asks, that may shrink to a little of it:
// the content then scrolls. It has no frame of its own.
class FittingScrollArea : public QScrollArea {
public:
  explicit FittingScrollArea(QWidget* Content, QWidget* Parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
};

// Wraps Content (already built) in a FittingScrollArea made for it.
FittingScrollArea* scrollable(QWidget* Content);

// Sizes Window to the work area of its screen less its frame (at least the
// assumed one) and moves it whole inside; a window that fits already keeps
// its size. Runs at once and, after centreOnParent, whenever Window shows.
void keepOnScreen(QWidget* Window);
// Moves Window (a dialog) so that it is centred on its parent's window, or on
// the work area when it has no parent showing; fitToScreen then keeps it inside.
void centreOnParent(QWidget* Window);
// The same once, now.
void fitToScreen(QWidget* Window);

}  // namespace mv::dlg
