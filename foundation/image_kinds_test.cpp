/*
 * Checks the image kind tables from the outside: extensions are turned into kinds, and those kinds
 * into descriptions and picture classes. One test follows sample extensions through the whole
 * chain and tries strings that must not match. The other collects the kinds that a long list of
 * extensions can reach.
 */
#include "foundation/image_kinds.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using PC = mv::PictureClass;

// Upper, lower and mixed case are covered, so "jpg", "Jpg" and "JPEG" have to end at the same
// kind.
TEST(ImageKinds, ExtensionsKindsDescriptionsAndClasses) {
  struct Case {
    const char* ext;
    TImageKind kind;
    const char* description;
    PC picture;
  } cases[] = {
      {"tif", ikTiff, "Tiff image", PC::TiffGraphic},
      {"TIFF", ikTiff, "Tiff image", PC::TiffGraphic},
      {"fax", ikFax, "GFI fax image", PC::TiffGraphic},
      {"rgba", ikSgi, "SGI image", PC::None},
      {"pic", ikAutodesk, "Autodesk image file", PC::None},
      {"win", ikTruevision, "Truevision image", PC::TgaGraphic},
      {"pcc", ikPcx, "ZSoft Paintbrush image", PC::PcxGraphic},
      {"SCR", ikScreenCapture, "Word 5.x screen capture file", PC::PcxGraphic},
      {"pcd", ikPhotoCd, "Kodak Photo-CD image", PC::None},
      {"pbm", ikPortableMap, "Portable pixel/gray map image", PC::PpmGraphic},
      {"pal", ikDrHalo, "Dr. Halo image", PC::None},
      {"gif", ikGif, "CompuServe image", PC::GIFImage},
      {"rpf", ikWavefront, "SGI Wavefront image", PC::None},
      {"dib", ikBitmap, "Standard Windows bitmap image", PC::BitmapGraphic},
      {"PSD", ikPhotoshop, "Photoshop image", PC::None},
      {"psp", ikPaintshopPro, "Paintshop Pro image", PC::None},
      {"png", ikPng, "Portable network graphic image", PC::PngGraphic},
      {"CUR", ikAnimatedCursor, "NeeroMix file", PC::JvAni},
      {"ani", ikAnimatedCursor, "NeeroMix file", PC::JvAni},
      {"wmf", ikMetafile, "Windows Metafile", PC::MetaFileGraphic},
      {"ico", ikIcon, "Icon", PC::IconGraphic},
      {"jpg", ikJpeg, "JPEG/JIFF Image", PC::JpegGraphic},
      {"Jpg", ikJpeg, "JPEG/JIFF Image", PC::JpegGraphic},
      {"JPEG", ikJpeg, "JPEG/JIFF Image", PC::JpegGraphic},
  };
  for (const Case& c : cases) {
    // The kind found is the array index below, so the samples hold just extensions that have a
    // kind; ikUnknown would index past the 21 entries.
    const TImageKind kind = ImageKindOfExt(c.ext);
    EXPECT_EQ(kind, c.kind) << c.ext;
    EXPECT_STREQ(ImageKindDescriptions[kind], c.description) << c.ext;
    EXPECT_EQ(mv::pictureClassOfKind(kind), c.picture) << c.ext;
  }
  // A match needs the whole extension: a leading dot, a trailing space, a missing letter or an
  // extra one gives ikUnknown.
  for (const char* ext : {".jpg", "", "jpgx", "jp", "txt", "html", "tiff "})
    EXPECT_EQ(ImageKindOfExt(ext), ikUnknown) << ext;
  EXPECT_EQ(mv::pictureClassOfKind(ikUnknown), PC::None);
  // ikCursor is asked for directly, since "CUR" resolves to ikAnimatedCursor.
  EXPECT_STREQ(ImageKindDescriptions[ikCursor], "Cursor");
  EXPECT_EQ(mv::pictureClassOfKind(ikCursor), PC::None);
}

TEST(ImageKinds, NoExtensionGivesTheCursorKind) {
  std::set<TImageKind> seen;
  const char* all[] = {"TIF", "TIFF", "FAX", "BW", "RGB", "RGBA", "SGI", "CEL", "PIC", "TGA",
                       "VST", "ICB", "VDA", "WIN", "PCX", "PCC", "SCR", "PCD", "PPM", "PGM",
                       "PBM", "CUT", "PAL", "GIF", "RLA", "RPF", "BMP", "RLE", "DIB", "PSD",
                       "PDD", "PSP", "PNG", "ANI", "CUR", "EMF", "WMF", "ICO", "JPG", "JPEG"};
  for (const char* ext : all) seen.insert(ImageKindOfExt(ext));
  // The 40 extensions fall into 20 of the 21 real kinds; the set drops repeats such as TIF and
  // TIFF.
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_EQ(seen.count(ikCursor), 0u);
  EXPECT_EQ(seen.count(ikUnknown), 0u);
}

}  // namespace
