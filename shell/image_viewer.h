#pragma once
// The viewer of the image browser: one picture in a scroll area, drawn
// smoothly, centred, at a zoom mode or a zoom percentage.

#include <QImage>
#include <QScrollArea>
#include <QString>

#include <string>

class TImageCanvas;

// The picture in Bytes, read by the class for Format (a type text or an
// extension), else by whichever reader knows the data; null when none does.
QImage DecodePicture(const QByteArray& Bytes, const std::string& Format);

class TImageScrollBox : public QScrollArea {
  Q_OBJECT
public:
  enum TZoomMode { zmPercent, zmFullSize, zmFitImage, zmFitWidth, zmFitHeight };

  explicit TImageScrollBox(QWidget* parent = nullptr);

  // Loads Bytes as a picture of Format ("jpeg", "GIF": the type text or the
  // extension); false, and the viewer empty, when they are not one.
  bool LoadFromBytes(const QByteArray& Bytes, const QString& Format);
  void SetImage(const QImage& Image);
  void Clear();
  bool HasImage() const { return !image_.isNull(); }
  const QImage& Image() const { return image_; }

  TZoomMode ZoomMode() const { return mode_; }
  void SetZoomMode(TZoomMode Mode);
  // The percentage used in zmPercent mode; the current scale in other modes.
  int ZoomPercent() const;
  void SetZoomPercent(int Percent);
  // "Zoom more" and "Zoom less": percent mode, 10 up or down (never below 10).
  void ZoomMore();
  void ZoomLess();
  // The size the picture is drawn at.
  QSize DrawnSize() const;

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void relayout();

  TImageCanvas* canvas_;
  QImage image_;
  TZoomMode mode_ = zmFitImage;
  int percent_ = 100;
};
