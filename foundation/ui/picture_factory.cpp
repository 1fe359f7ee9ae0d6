#include "foundation/ui/picture_factory.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>

#include "foundation/exception.h"
#include "foundation/image_kinds.h"
#include "foundation/image_readers.h"

namespace {

QImage fromDecoded(const mv::DecodedImage& d) {
  QImage img(d.width, d.height, QImage::Format_ARGB32);
  for (int y = 0; y < d.height; ++y)
    std::copy_n(d.pixels.data() + static_cast<size_t>(y) * d.width, d.width,
                reinterpret_cast<uint32_t*>(img.scanLine(y)));
  return img;
}

std::string_view view(const QByteArray& bytes) {
  return std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace

QImage TGraphic::readWith(const QByteArray& bytes, const char* format) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  QImage img = reader.read();
  if (img.isNull())
    throw Exception("Cannot read the " + std::string(format) +
                    " picture: " + reader.errorString().toStdString());
  return img;
}

void TGraphic::LoadFromFile(const QString& FileName) {
  QFile file(FileName);
  if (!file.open(QIODevice::ReadOnly))
    throw Exception("Cannot open " + FileName.toStdString() + ": " +
                    file.errorString().toStdString());
  LoadFromStream(file);
}

void TGraphic::LoadFromStream(QIODevice& Stream) { LoadFromBytes(Stream.readAll()); }

void TGraphic::LoadFromBytes(const QByteArray& Bytes) { image_ = decode(Bytes); }

void TGraphic::Draw(QPainter& Canvas, const QRect& Rect) const {
  if (!image_.isNull()) Canvas.drawImage(Rect, image_);
}

QImage TTiffGraphic::decode(const QByteArray& b) const { return readWith(b, "tiff"); }
QImage TPpmGraphic::decode(const QByteArray& b) const { return readWith(b, "ppm"); }
QImage TGIFImage::decode(const QByteArray& b) const { return readWith(b, "gif"); }
QImage TBitmapGraphic::decode(const QByteArray& b) const { return readWith(b, "bmp"); }
QImage TPngGraphic::decode(const QByteArray& b) const { return readWith(b, "png"); }
QImage TIconGraphic::decode(const QByteArray& b) const { return readWith(b, "ico"); }
QImage TJpegGraphic::decode(const QByteArray& b) const { return readWith(b, "jpeg"); }

QImage TPcxGraphic::decode(const QByteArray& b) const { return fromDecoded(mv::decodePcx(view(b))); }
// The platform's TGA reader takes only version 2 files, uncompressed.
QImage TTgaGraphic::decode(const QByteArray& b) const { return fromDecoded(mv::decodeTga(view(b))); }

QImage TJvAni::decode(const QByteArray& b) const {
  if (b.startsWith("RIFF")) {
    const std::string_view frame = mv::aniFirstFrame(view(b));
    return readWith(QByteArray(frame.data(), static_cast<qsizetype>(frame.size())), "ico");
  }
  return readWith(b, "cur");
}

std::unique_ptr<TGraphic> CreateGraphicForExt(const std::string& Ext) {
  using PC = mv::PictureClass;
  switch (mv::pictureClassOfKind(ImageKindOfExt(Ext))) {
    case PC::TiffGraphic: return std::make_unique<TTiffGraphic>();
    case PC::TgaGraphic: return std::make_unique<TTgaGraphic>();
    case PC::PcxGraphic: return std::make_unique<TPcxGraphic>();
    case PC::PpmGraphic: return std::make_unique<TPpmGraphic>();
    case PC::GIFImage: return std::make_unique<TGIFImage>();
    case PC::BitmapGraphic: return std::make_unique<TBitmapGraphic>();
    case PC::PngGraphic: return std::make_unique<TPngGraphic>();
    case PC::JvAni: return std::make_unique<TJvAni>();
    case PC::IconGraphic: return std::make_unique<TIconGraphic>();
    case PC::JpegGraphic: return std::make_unique<TJpegGraphic>();
    case PC::MetaFileGraphic:  // no metafile reader here
    case PC::None: return nullptr;
  }
  return nullptr;
}
