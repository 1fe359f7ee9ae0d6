#pragma once
// Which files are images: the kind of a file extension, its description and
// the picture class that loads it.

#include <string>

enum TImageKind : int {
  ikTiff = 0,
  ikFax = 1,
  ikSgi = 2,
  ikAutodesk = 3,
  ikTruevision = 4,
  ikPcx = 5,
  ikScreenCapture = 6,
  ikPhotoCd = 7,
  ikPortableMap = 8,
  ikDrHalo = 9,
  ikGif = 10,
  ikWavefront = 11,
  ikBitmap = 12,
  ikPhotoshop = 13,
  ikPaintshopPro = 14,
  ikPng = 15,
  ikAnimatedCursor = 16,
  ikCursor = 17,
  ikMetafile = 18,
  ikIcon = 19,
  ikJpeg = 20,
  ikUnknown = 21,
};

// Indexed by kind 0 to 20; kind 21 has no entry.
extern const char* const ImageKindDescriptions[21];

// Ext without its dot, any case; 21 for an empty or unknown extension.
TImageKind ImageKindOfExt(const std::string& Ext);

namespace mv {

enum class PictureClass {
  None,
  TiffGraphic,
  TgaGraphic,
  PcxGraphic,
  PpmGraphic,
  GIFImage,
  BitmapGraphic,
  PngGraphic,
  JvAni,
  MetaFileGraphic,
  IconGraphic,
  JpegGraphic,
};

PictureClass pictureClassOfKind(TImageKind kind);

}  // namespace mv
