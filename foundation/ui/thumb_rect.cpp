/*
 * Fills and frames a thumbnail and works out where its picture goes. The TGraphic overload reduces
 * the graphic to its size and forwards to the QSize one, which paints and then passes the bitmap's
 * size to ThumbPictureRect. That function is arithmetic alone and touches no image.
 */
#include "foundation/ui/thumb_rect.h"

#include <QPainter>
#include <cmath>
#include <cstdint>

#include "foundation/ui/picture_factory.h"

namespace {

// Nearest integer, halves to even (the default rounding mode).
int roundEven(double v) { return static_cast<int>(std::nearbyint(v)); }

}  // namespace

QRect ThumbPictureRect(QSize Bitmap, int Border, bool StretchSmall, QSize Picture) {
  int left = Border;
  int top = Border;
  int right = Bitmap.width() - Border;
  int bottom = Bitmap.height() - Border;
  const int w = right - left;
  const int h = bottom - top;
  const int gw = Picture.width();
  const int gh = Picture.height();
  // A border as wide as the bitmap leaves no room: a negative width would draw
  // the picture mirrored across the frame.
  if (w <= 0 || h <= 0) return QRect();
  // Tested before the empty-picture check, so an unstretched 0 x 0 picture still gets a centred
  // place. An odd remainder goes right and down: 96 - 51 = 45 puts 22 pixels on the left.
  if (!StretchSmall && gw <= w && gh <= h) {
    left += (w - gw) / 2;
    top += (h - gh) / 2;
    return QRect(left, top, gw, gh);
  }
  if (gw <= 0 || gh <= 0) return QRect();
  // gw / w <= gh / h, exactly.
  if (static_cast<int64_t>(gw) * h <= static_cast<int64_t>(gh) * w) {
    const double newWidth = static_cast<double>(h) * gw / gh;
    if (newWidth <= w) {
      // right builds on the rounded left. A 1 x 8 picture in 100 x 100 has newWidth 12.5: left
      // 43.75 becomes 44, right 56.5 becomes 56, width 12.
      left = roundEven(left + (w - newWidth) / 2);
      right = roundEven(left + newWidth);
    }
  } else {
    const double newHeight = static_cast<double>(w) * gh / gw;
    if (newHeight <= h) {
      top = roundEven(top + (h - newHeight) / 2);
      bottom = roundEven(top + newHeight);
    }
  }
  return QRect(left, top, right - left, bottom - top);
}

void ThumbRect(QImage& Bitmap, int Border, bool StretchSmall, QSize Picture, QRect& Rect) {
  if (!Bitmap.isNull()) {
    QPainter canvas(&Bitmap);
    canvas.fillRect(Bitmap.rect(), kThumbWindowColor);
    canvas.setPen(QPen(kThumbFrameColor, 0));
    canvas.setBrush(Qt::NoBrush);
    canvas.drawRect(0, 0, Bitmap.width() - 1, Bitmap.height() - 1);
  }
  Rect = ThumbPictureRect(Bitmap.size(), Border, StretchSmall, Picture);
}

void ThumbRect(QImage& Bitmap, int Border, bool StretchSmall, const TGraphic& Graphic, QRect& Rect) {
  ThumbRect(Bitmap, Border, StretchSmall, QSize(Graphic.Width(), Graphic.Height()), Rect);
}
