#pragma once
// The frame of a thumbnail and the place of its picture inside it, shared by the
// image browser and the thumbnail previews of the settings windows. Paints on a
// QImage only, so a loader thread may call it.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>

class TGraphic;

// The frame's colour.
inline const QColor kThumbFrameColor{0xA0, 0x96, 0x83};
// The colour a thumbnail is filled with before it is framed.
inline const QColor kThumbWindowColor{Qt::white};

// Where a picture of Picture's size goes on a thumbnail of Bitmap's size: Border
// pixels in from every edge; a small picture keeps its size and is centred unless
// StretchSmall; any other is scaled to fit, keeping its aspect, and centred
// (halves rounded to even). An empty rectangle at (0, 0) when no room is left
// inside the border or the picture has no area to scale.
QRect ThumbPictureRect(QSize Bitmap, int Border, bool StretchSmall, QSize Picture);

// Fills Bitmap with the window colour, frames it and sets Rect to where the
// picture is to be drawn.
void ThumbRect(QImage& Bitmap, int Border, bool StretchSmall, QSize Picture, QRect& Rect);
void ThumbRect(QImage& Bitmap, int Border, bool StretchSmall, const TGraphic& Graphic, QRect& Rect);
