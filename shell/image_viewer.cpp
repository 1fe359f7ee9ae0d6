/*
 * Shows one picture in a scroll area by resizing a child canvas to the zoomed size and letting it
 * stretch the picture over itself. The picture, zoom mode and percentage are the shared state;
 * DrawnSize turns them and the viewport size into pixels. Setters and window resizes end in
 * relayout, which applies that size to the canvas.
 */
#include "shell/image_viewer.h"

#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <memory>

#include "foundation/ui/picture_factory.h"

// Draws the picture scaled to its own size.
class TImageCanvas : public QWidget {
public:
  explicit TImageCanvas(QWidget* parent) : QWidget(parent) {}
  // Not owned: points at the scroll box's own image_, so a newly assigned picture is seen without
  // setting this again.
  const QImage* image = nullptr;

protected:
  void paintEvent(QPaintEvent*) override {
    if (!image || image->isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(rect(), *image);
  }
};

TImageScrollBox::TImageScrollBox(QWidget* parent) : QScrollArea(parent) {
  setObjectName("ImageViewer");
  setAlignment(Qt::AlignCenter);
  setBackgroundRole(QPalette::Dark);  // the workspace colour
  canvas_ = new TImageCanvas(this);
  canvas_->image = &image_;
  setWidget(canvas_);
  setWidgetResizable(false);
  relayout();
}

QImage DecodePicture(const QByteArray& Bytes, const std::string& Format) {
  if (std::unique_ptr<TGraphic> picture = CreateGraphicForExt(Format)) {
    try {
      picture->LoadFromBytes(Bytes);
      return picture->Image();
    } catch (const std::exception&) {
      // not of its kind: the readers' own guess below
    }
  }
  return QImage::fromData(Bytes);
}

bool TImageScrollBox::LoadFromBytes(const QByteArray& Bytes, const QString& Format) {
  SetImage(DecodePicture(Bytes, Format.toStdString()));
  return HasImage();
}

void TImageScrollBox::SetImage(const QImage& Image) {
  image_ = Image;
  relayout();
}

void TImageScrollBox::Clear() { SetImage(QImage()); }

void TImageScrollBox::SetZoomMode(TZoomMode Mode) {
  mode_ = Mode;
  relayout();
}

int TImageScrollBox::ZoomPercent() const {
  // Without a picture there is no scale to measure, and the division below would be by zero.
  if (mode_ == zmPercent || image_.isNull() || image_.width() == 0) return percent_;
  return int(std::lround(DrawnSize().width() * 100.0 / image_.width()));
}

void TImageScrollBox::SetZoomPercent(int Percent) {
  // Outside zmPercent the value is only stored; the mode stays as it is.
  percent_ = std::clamp(Percent, 10, 3200);
  relayout();
}

void TImageScrollBox::ZoomMore() {
  // Read before the mode changes, so stepping starts from the scale on screen: 1000 pixels fitted
  // to 437 give 44, then 54.
  const int current = ZoomPercent();
  mode_ = zmPercent;
  SetZoomPercent(current + 10);
}

void TImageScrollBox::ZoomLess() {
  const int current = ZoomPercent();
  mode_ = zmPercent;
  SetZoomPercent(current - 10);
}

QSize TImageScrollBox::DrawnSize() const {
  if (image_.isNull()) return {0, 0};
  const QSize room = viewport()->size();
  const QSize own = image_.size();
  switch (mode_) {
    case zmFullSize: return own;
    case zmPercent: return own * (percent_ / 100.0);
    // A 5000x2 picture in a 400x400 room scales to 400x0; expandedTo keeps it one pixel high.
    case zmFitImage: return own.scaled(room, Qt::KeepAspectRatio).expandedTo({1, 1});
    case zmFitWidth:
      return QSize(room.width(), std::max(1, int(std::lround(double(own.height()) * room.width() / own.width()))));
    case zmFitHeight:
      return QSize(std::max(1, int(std::lround(double(own.width()) * room.height() / own.height()))), room.height());
  }
  return own;
}

void TImageScrollBox::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  relayout();
}

void TImageScrollBox::relayout() {
  canvas_->resize(DrawnSize());
  canvas_->setVisible(!image_.isNull());
  // A new picture of the same size causes no resize, so the repaint is requested here.
  canvas_->update();
}
