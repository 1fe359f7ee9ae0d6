/*
 * Checks the placement arithmetic with a table of cases and the painting by reading pixels back.
 * ThumbPlaceTest calls ThumbPictureRect directly and needs no application, while ThumbRectTest
 * derives from UiTest and so has a QApplication while a test body runs.
 */
#include "foundation/ui/thumb_rect.h"

#include <QBuffer>
#include <QImageWriter>
#include <ostream>
#include <string>

#include "foundation/ui/picture_factory.h"
#include "foundation/ui/ui_test_support.h"

namespace {

// One row of the table. The name also becomes the suffix of the test's name, so it has to be
// unique and made of letters and digits.
struct PlaceCase {
  std::string name;
  QSize bitmap;
  int border;
  bool stretch;
  QSize picture;
  QRect expected;  // x, y, width, height
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class ThumbPlaceTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(ThumbPlaceTest, PlacesThePicture) {
  const PlaceCase& c = GetParam();
  EXPECT_EQ(ThumbPictureRect(c.bitmap, c.border, c.stretch, c.picture), c.expected);
}

// The rounding cases turn on exact halves: a width of 101 gives left 25.5, which goes to 26, and a
// width of 99 gives 24.5, which goes to 24.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThumbPlaceTest,
    ::testing::Values(
        PlaceCase{"SmallCentred", {100, 100}, 2, false, {50, 30}, {25, 35, 50, 30}},
        PlaceCase{"SmallOddRestGoesDown", {100, 100}, 2, false, {51, 31}, {24, 34, 51, 31}},
        PlaceCase{"ExactFitKeepsSize", {100, 100}, 2, false, {96, 96}, {2, 2, 96, 96}},
        PlaceCase{"EmptyPictureUnstretchedCentred", {100, 100}, 0, false, {0, 0}, {50, 50, 0, 0}},
        PlaceCase{"SmallStretchedWide", {100, 100}, 2, true, {48, 24}, {2, 26, 96, 48}},
        PlaceCase{"WideShrunk", {100, 100}, 0, false, {200, 100}, {0, 25, 100, 50}},
        PlaceCase{"TallShrunk", {100, 100}, 0, false, {100, 300}, {33, 0, 33, 100}},
        PlaceCase{"OneSideTooLarge", {100, 100}, 0, false, {120, 10}, {0, 46, 100, 8}},
        PlaceCase{"SameAspectFillsAll", {100, 50}, 0, true, {20, 10}, {0, 0, 100, 50}},
        PlaceCase{"HalfLeftRoundsUpToEven", {101, 100}, 0, true, {100, 200}, {26, 0, 50, 100}},
        PlaceCase{"HalfLeftRoundsDownToEven", {99, 100}, 0, true, {100, 200}, {24, 0, 50, 100}},
        PlaceCase{"HalfRightRoundsToEven", {100, 100}, 0, true, {1, 8}, {44, 0, 12, 100}},
        PlaceCase{"BorderFillsWidth", {20, 20}, 10, false, {5, 5}, QRect()},
        PlaceCase{"BorderWiderThanBitmap", {20, 20}, 20, true, {5, 5}, QRect()},
        PlaceCase{"NoHeightLeft", {150, 20}, 10, true, {60, 40}, QRect()},
        PlaceCase{"EmptyPictureStretched", {100, 100}, 2, true, {0, 0}, QRect()},
        PlaceCase{"ZeroHeightPictureTooWide", {100, 100}, 0, false, {200, 0}, QRect()}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return info.param.name; });

class ThumbRectTest : public mv::test::UiTest {};

TEST_F(ThumbRectTest, FillsAndFramesTheBitmap) {
  QImage bitmap(30, 20, QImage::Format_RGB32);
  // Black differs from both the frame and the window colour, so a pixel left unpainted fails the
  // checks below.
  bitmap.fill(Qt::black);
  QRect rect;
  ThumbRect(bitmap, 3, false, QSize(10, 4), rect);
  // The border leaves 24 x 14: left is 3 + (24 - 10) / 2 = 10 and top is 3 + (14 - 4) / 2 = 8.
  EXPECT_EQ(rect, QRect(10, 8, 10, 4));
  const QRgb frame = kThumbFrameColor.rgb();
  for (const QPoint p : {QPoint(0, 0), QPoint(29, 0), QPoint(0, 19), QPoint(29, 19), QPoint(15, 0),
                         QPoint(0, 10), QPoint(29, 10), QPoint(15, 19)})
    EXPECT_EQ(bitmap.pixel(p), frame) << p.x() << "," << p.y();
  for (const QPoint p : {QPoint(1, 1), QPoint(28, 18), QPoint(15, 10)})
    EXPECT_EQ(bitmap.pixel(p), kThumbWindowColor.rgb()) << p.x() << "," << p.y();
}

TEST_F(ThumbRectTest, TakesThePicturesSize) {
  QImage sample(8, 2, QImage::Format_RGB32);
  sample.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(QImageWriter(&buffer, "png").write(sample));
  TPngGraphic graphic;
  graphic.LoadFromBytes(png);
  QImage bitmap(20, 20, QImage::Format_RGB32);
  QRect rect;
  ThumbRect(bitmap, 2, true, graphic, rect);
  // The room is 16 x 16 and the picture 8 x 2: the height becomes 16 * 2 / 8 = 4 and the top 2 +
  // (16 - 4) / 2 = 8.
  EXPECT_EQ(rect, QRect(2, 8, 16, 4));
}

TEST_F(ThumbRectTest, NullBitmapGivesEmptyRect) {
  QImage bitmap;
  // Starts non-empty to show that Rect is overwritten even when nothing is painted.
  QRect rect(1, 2, 3, 4);
  ThumbRect(bitmap, 0, false, QSize(5, 5), rect);
  EXPECT_EQ(rect, QRect());
}

}  // namespace
