#include "foundation/ui/picture_factory.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

#include "foundation/exception.h"
#include "foundation/temp_folder_test_support.h"
#include "foundation/ui/ui_test_support.h"

namespace {

class PictureFactoryTest : public mv::test::UiTest {
protected:
  // 3 x 2: red, green, blue / white, black, grey.
  static QImage sample() {
    QImage img(3, 2, QImage::Format_RGB32);
    const QRgb px[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                       qRgb(255, 255, 255), qRgb(0, 0, 0), qRgb(128, 128, 128)};
    for (int i = 0; i < 6; ++i) img.setPixel(i % 3, i / 3, px[i]);
    return img;
  }
  static QByteArray encode(const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(sample())) << format << writer.errorString().toStdString();
    return bytes;
  }
  static QByteArray tga() {
    QByteArray b(18, '\0');
    b[2] = 2;  // true colour, uncompressed
    b[12] = 3;
    b[14] = 2;
    b[16] = 24;
    b[17] = 0x20;  // first row on top
    const QImage img = sample();
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        const QRgb c = img.pixel(x, y);
        b.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c)));
      }
    return b;
  }
  static QByteArray pcx() {  // 3 x 2, 24 bits in three planes, uncompressed
    QByteArray b(128, '\0');
    b[0] = 0x0A;
    b[1] = 5;
    b[3] = 8;
    b[8] = 2;
    b[10] = 1;
    b[65] = 3;
    b[66] = 3;
    const QImage img = sample();
    for (int y = 0; y < 2; ++y)
      for (int plane = 0; plane < 3; ++plane)
        for (int x = 0; x < 3; ++x) {
          const QRgb c = img.pixel(x, y);
          b.append(char(plane == 0 ? qRed(c) : plane == 1 ? qGreen(c) : qBlue(c)));
        }
    return b;
  }
  static QByteArray ani(const QByteArray& icon) {
    auto chunk = [](const QByteArray& id, const QByteArray& body) {
      QByteArray c = id;
      const quint32 n = body.size();
      for (int i = 0; i < 4; ++i) c.append(char(n >> (8 * i)));
      c += body;
      if (n & 1) c.append('\0');
      return c;
    };
    QByteArray anih(36, '\0');
    anih[0] = 36;
    anih[32] = 1;
    return chunk("RIFF", "ACON" + chunk("anih", anih) +
                             chunk("LIST", "fram" + chunk("icon", icon) + chunk("icon", "x")));
  }
};

TEST_F(PictureFactoryTest, ClassPerExtension) {
  struct Case {
    const char* ext;
    const char* cls;  // null: no picture
  } cases[] = {
      {"tif", "TTiffGraphic"}, {"FAX", "TTiffGraphic"}, {"tga", "TTgaGraphic"},
      {"vda", "TTgaGraphic"},  {"pcx", "TPcxGraphic"},  {"SCR", "TPcxGraphic"},
      {"pgm", "TPpmGraphic"},  {"gif", "TGIFImage"},    {"rle", "TBitmapGraphic"},
      {"png", "TPngGraphic"},  {"ani", "TJvAni"},       {"CUR", "TJvAni"},
      {"ico", "TIconGraphic"}, {"jpeg", "TJpegGraphic"}, {"PSD", nullptr},
      {"emf", nullptr},        {"sgi", nullptr},        {"", nullptr},
      {".jpg", nullptr},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TGraphic> g = CreateGraphicForExt(c.ext);
    if (!c.cls) {
      EXPECT_EQ(g, nullptr) << c.ext;
      continue;
    }
    ASSERT_NE(g, nullptr) << c.ext;
    EXPECT_STREQ(g->ClassName(), c.cls);
    EXPECT_TRUE(g->Empty());
  }
}

TEST_F(PictureFactoryTest, LoadsEachReadableKind) {
  QByteArray ico = encode("ico");
  QByteArray cur = ico;
  cur[2] = 2;  // the same file as a cursor
  const QByteArray gif = QByteArray::fromHex(
      "47494638396101000100800000ff00000000002c00000000010001000002024401003b");
  struct Case {
    const char* ext;
    QByteArray bytes;
    bool exact;  // lossless: pixels compared
  } cases[] = {
      {"png", encode("png"), true},   {"bmp", encode("bmp"), true},
      {"tiff", encode("tiff"), true}, {"fax", encode("tiff"), true},
      {"ppm", encode("ppm"), true},   {"jpg", encode("jpeg"), false},
      {"pgm", encode("pgm"), false},  {"pbm", encode("pbm"), false},
      {"ico", ico, true},             {"cur", cur, true},
      {"ani", ani(ico), true},        {"tga", tga(), true},
      {"scr", pcx(), true},           {"pcx", pcx(), true},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TGraphic> g = CreateGraphicForExt(c.ext);
    ASSERT_NE(g, nullptr);
    ASSERT_NO_THROW(g->LoadFromBytes(c.bytes)) << c.ext;
    EXPECT_FALSE(g->Empty());
    EXPECT_EQ(g->Width(), 3) << c.ext;
    EXPECT_EQ(g->Height(), 2) << c.ext;
    if (c.exact) {
      const QImage got = g->Image().convertToFormat(QImage::Format_RGB32);
      const QImage want = sample();
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
          EXPECT_EQ(got.pixel(x, y), want.pixel(x, y)) << c.ext << " " << x << "," << y;
    }
  }
  std::unique_ptr<TGraphic> g = CreateGraphicForExt("gif");
  g->LoadFromBytes(gif);
  EXPECT_EQ(g->Width(), 1);
  EXPECT_EQ(g->Image().pixel(0, 0), qRgb(255, 0, 0));
}

TEST_F(PictureFactoryTest, FilesStreamsDrawingAndErrors) {
  mv::test::TempFolder t;
  const QByteArray png = encode("png");
  t.write("a.png", png.toStdString());
  std::unique_ptr<TGraphic> g = CreateGraphicForExt("png");
  g->LoadFromFile(QString::fromStdString(t / "a.png"));
  EXPECT_EQ(g->Width(), 3);

  QBuffer stream;
  stream.setData(encode("bmp"));
  stream.open(QIODevice::ReadOnly);
  std::unique_ptr<TGraphic> bmp = CreateGraphicForExt("bmp");
  bmp->LoadFromStream(stream);
  EXPECT_EQ(bmp->Height(), 2);

  QImage canvas(6, 4, QImage::Format_RGB32);
  canvas.fill(Qt::yellow);
  QPainter painter(&canvas);
  g->Draw(painter, QRect(0, 0, 6, 4));  // stretched twice
  painter.end();
  EXPECT_EQ(canvas.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(canvas.pixel(5, 3), qRgb(128, 128, 128));

  EXPECT_THROW(g->LoadFromFile(QString::fromStdString(t / "missing.png")), Exception);
  for (const char* ext : {"png", "jpg", "gif", "tga", "pcx", "ani", "cur", "tif"}) {
    std::unique_ptr<TGraphic> bad = CreateGraphicForExt(ext);
    EXPECT_THROW(bad->LoadFromBytes("not a picture at all"), Exception) << ext;
  }
  EXPECT_THROW(CreateGraphicForExt("png")->LoadFromBytes(png.left(20)), Exception);
}

}  // namespace
