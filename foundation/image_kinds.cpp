/*
 * Answers what kind of image a file extension stands for and which picture class belongs to that
 * kind, from one constant table searched row by row. A caller goes from extension to kind first,
 * then uses the kind to index the descriptions or to look up the class. Input without a match
 * gives ikUnknown or PictureClass::None instead of an error.
 */
#include "foundation/image_kinds.h"

#include <initializer_list>

#include "foundation/ansi.h"

// The position is the TImageKind value, so the entries must keep the enum's order: ikGif is 10 and
// finds "CompuServe image".
const char* const ImageKindDescriptions[21] = {
    "Tiff image",
    "GFI fax image",
    "SGI image",
    "Autodesk image file",
    "Truevision image",
    "ZSoft Paintbrush image",
    "Word 5.x screen capture file",
    "Kodak Photo-CD image",
    "Portable pixel/gray map image",
    "Dr. Halo image",
    "CompuServe image",
    "SGI Wavefront image",
    "Standard Windows bitmap image",
    "Photoshop image",
    "Paintshop Pro image",
    "Portable network graphic image",
    "NeeroMix file",
    "Cursor",
    "Windows Metafile",
    "Icon",
    "JPEG/JIFF Image",
};

namespace {

struct KindRow {
  TImageKind kind;
  // Upper case without a dot, because the lookup upper-cases its input and compares whole strings.
  std::initializer_list<const char*> extensions;
  mv::PictureClass picture;
};

using PC = mv::PictureClass;

// In the order the extensions are tried.
const KindRow kRows[] = {
    {ikTiff, {"TIF", "TIFF"}, PC::TiffGraphic},
    {ikFax, {"FAX"}, PC::TiffGraphic},
    {ikSgi, {"BW", "RGB", "RGBA", "SGI"}, PC::None},
    {ikAutodesk, {"CEL", "PIC"}, PC::None},
    {ikTruevision, {"TGA", "VST", "ICB", "VDA", "WIN"}, PC::TgaGraphic},
    {ikPcx, {"PCX", "PCC"}, PC::PcxGraphic},
    {ikScreenCapture, {"SCR"}, PC::PcxGraphic},
    {ikPhotoCd, {"PCD"}, PC::None},
    {ikPortableMap, {"PPM", "PGM", "PBM"}, PC::PpmGraphic},
    {ikDrHalo, {"CUT", "PAL"}, PC::None},
    {ikGif, {"GIF"}, PC::GIFImage},
    {ikWavefront, {"RLA", "RPF"}, PC::None},
    {ikBitmap, {"BMP", "RLE", "DIB"}, PC::BitmapGraphic},
    {ikPhotoshop, {"PSD", "PDD"}, PC::None},
    {ikPaintshopPro, {"PSP"}, PC::None},
    {ikPng, {"PNG"}, PC::PngGraphic},
    {ikAnimatedCursor, {"ANI", "CUR"}, PC::JvAni},
    {ikCursor, {}, PC::None},
    {ikMetafile, {"EMF", "WMF"}, PC::MetaFileGraphic},
    {ikIcon, {"ICO"}, PC::IconGraphic},
    {ikJpeg, {"JPG", "JPEG"}, PC::JpegGraphic},
};

}  // namespace

TImageKind ImageKindOfExt(const std::string& Ext) {
  const std::string upper = mv::asciiUpper(Ext);
  for (const KindRow& row : kRows)
    for (const char* ext : row.extensions)
      if (upper == ext) return row.kind;
  return ikUnknown;
}

namespace mv {

// ikCursor has a row with no extensions and class None; ikUnknown has no row and reaches the final
// return.
PictureClass pictureClassOfKind(TImageKind kind) {
  for (const KindRow& row : kRows)
    if (row.kind == kind) return row.picture;
  return PictureClass::None;
}

}  // namespace mv
