#pragma once
// Picture objects for image files: created empty for a file extension, then
// loaded from a file or a stream, measured and drawn.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <memory>
#include <string>

class QIODevice;
class QPainter;
class QRect;

// A picture that loads itself. Loading raises Exception when the data is not
// a picture of its kind.
class TGraphic {
public:
  virtual ~TGraphic() = default;
  virtual const char* ClassName() const = 0;

  void LoadFromFile(const QString& FileName);
  void LoadFromStream(QIODevice& Stream);
  void LoadFromBytes(const QByteArray& Bytes);

  bool Empty() const { return image_.isNull(); }
  int Width() const { return image_.width(); }
  int Height() const { return image_.height(); }
  void Draw(QPainter& Canvas, const QRect& Rect) const;
  const QImage& Image() const { return image_; }

protected:
  virtual QImage decode(const QByteArray& bytes) const = 0;
  // Through the platform's reader for `format`.
  static QImage readWith(const QByteArray& bytes, const char* format);

private:
  QImage image_;
};

#define MV_GRAPHIC_CLASS(Name)                                         \
  class Name : public TGraphic {                                       \
  public:                                                              \
    const char* ClassName() const override { return #Name; }          \
                                                                       \
  protected:                                                           \
    QImage decode(const QByteArray& bytes) const override;             \
  };

MV_GRAPHIC_CLASS(TTiffGraphic)
MV_GRAPHIC_CLASS(TTgaGraphic)
MV_GRAPHIC_CLASS(TPcxGraphic)
MV_GRAPHIC_CLASS(TPpmGraphic)
MV_GRAPHIC_CLASS(TGIFImage)
MV_GRAPHIC_CLASS(TBitmapGraphic)
MV_GRAPHIC_CLASS(TPngGraphic)
MV_GRAPHIC_CLASS(TJvAni)  // animated cursors (first frame) and cursors
MV_GRAPHIC_CLASS(TIconGraphic)
MV_GRAPHIC_CLASS(TJpegGraphic)

#undef MV_GRAPHIC_CLASS

// A new, empty picture of the class for Ext's kind (without the dot); null for
// a kind that nothing here reads (metafiles among them).
std::unique_ptr<TGraphic> CreateGraphicForExt(const std::string& Ext);
