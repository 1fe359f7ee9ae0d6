/*
 * Moves the image browser's settings between their objects and a MemIni, and renders an image
 * filter as a short HTML summary. TImageViewer derives three section names by adding suffixes to
 * its own and hands each to the part that owns it; the filter list goes one level further and
 * gives its filters numbered sections. Loading replaces the values the objects were constructed
 * with by the stored ones, or by the defaults given at the reads. Saving fills the MemIni it is
 * handed and leaves storing it to the caller.
 */
#include "options/image_viewer.h"

#include "foundation/ansi.h"
#include "options/date_time_text.h"

namespace mv {

namespace {

using namespace config;

// Ties a limit's switch and value to their keys through member pointers, so that loading and
// saving walk the same table and cannot drift apart. def is used when the value's key is missing;
// the switches default to off. Respelling a key makes values saved earlier read as the default.
struct FilterLimit {
  const char* flagKey;
  bool TImageFilter::*flag;
  const char* valueKey;
  int32_t TImageFilter::*value;
  int32_t def;
};

// In writing order.
const FilterLimit kLimits[] = {
    {"FileSizeSmaller", &TImageFilter::FileSizeSmaller, "FFileSizeSmallerValue", &TImageFilter::FileSizeSmallerValue, 10},
    {"FileSizeLarger", &TImageFilter::FileSizeLarger, "FileSizeLargerValue", &TImageFilter::FileSizeLargerValue, 1},
    {"FileWidthSmaller", &TImageFilter::FileWidthSmaller, "FileWidthSmallerValue", &TImageFilter::FileWidthSmallerValue, 100},
    {"FileWidthLarger", &TImageFilter::FileWidthLarger, "FileWidthLargerValue", &TImageFilter::FileWidthLargerValue, 100},
    {"FileHeightSmaller", &TImageFilter::FileHeightSmaller, "FileHeightSmallerValue", &TImageFilter::FileHeightSmallerValue, 100},
    {"FileHeightLarger", &TImageFilter::FileHeightLarger, "FileHeightLargerValue", &TImageFilter::FileHeightLargerValue, 100},
};

// Indexed by bit number, so the order must match TThumbDisplayInfo: DISize is bit 0, DIDimension
// bit 1, DIDate bit 2.
const char* const kDisplayInfoKeys[] = {"DISize", "DIDimension", "DIDate"};

}  // namespace

void TViewerThumnails::LoadFromIni(const MemIni& Ini, std::string_view Section) {
  Width = readInt(Ini, Section, "FWidth", 128);
  Height = readInt(Ini, Section, "FHeight", 96);
  ThumbBorder = readInt(Ini, Section, "FBorder", 5);
  StretchSmall = readFlagNot0(Ini, Section, "FStretchSmall", false);
  // Cleared first because the loop only sets bits; otherwise a second load would keep bits that
  // the file switches off. With the three keys absent the result is 7.
  DisplayInfo = 0;
  for (int i = 0; i < 3; ++i)
    if (readFlagNot0(Ini, Section, kDisplayInfoKeys[i], true)) DisplayInfo |= static_cast<uint8_t>(1u << i);
}

void TViewerThumnails::SaveToIni(MemIni& Ini, std::string_view Section) const {
  writeInt(Ini, Section, "FWidth", Width);
  writeInt(Ini, Section, "FHeight", Height);
  writeInt(Ini, Section, "FBorder", ThumbBorder);
  writeFlag(Ini, Section, "FStretchSmall", StretchSmall);
  // Shifting and masking gives one flag per bit: a DisplayInfo of 4 writes 0, 0 and 1.
  for (int i = 0; i < 3; ++i) writeFlag(Ini, Section, kDisplayInfoKeys[i], (DisplayInfo >> i) & 1u);
}

void TViewerSlideShow::LoadFromIni(const MemIni& Ini, std::string_view Section) {
  AutoRepeat = readFlagNot0(Ini, Section, "FRepeat", true);
  Delay = readInt(Ini, Section, "FDelay", 5000);
  DelayTip = readFlagNot0(Ini, Section, "FDelayTip", true);
  // The number is cut to its low byte and not checked against the enum: 258 becomes 2, which is
  // SSRandom, while 7 stays 7 and is saved as 7 again.
  Sequence = static_cast<TSlideSequenece>(static_cast<uint8_t>(readInt(Ini, Section, "FSequence", SSForward)));
}

void TViewerSlideShow::SaveToIni(MemIni& Ini, std::string_view Section) const {
  writeFlag(Ini, Section, "FRepeat", AutoRepeat);
  writeInt(Ini, Section, "FDelay", Delay);
  writeFlag(Ini, Section, "FDelayTip", DelayTip);
  writeInt(Ini, Section, "FSequence", Sequence);
}

// Builds the text front to back. The name and the type line are always there; the rest depends on
// the switches, so a value left behind under a switched-off limit does not show.
std::string TImageFilter::GetDescription() const {
  std::string d = "<b>Name: </b>" + utf16ToAnsi(Name);
  d += AllImagesTypes ? "<br><b>Image file types: </b>All supported types"
                      : "<br><b>Image file types: </b>Selected types";
  // Prints the lower bound before the upper one: 10 and 800 with " px" give " Greater than 10 px
  // Smaller than 800 px". Each piece brings its own leading space, so the pieces need no
  // separator.
  auto limits = [&d](bool larger, int32_t largerValue, bool smaller, int32_t smallerValue, const char* unit) {
    if (larger) d += " Greater than " + std::to_string(largerValue) + unit;
    if (smaller) d += " Smaller than " + std::to_string(smallerValue) + unit;
  };
  if (FileSizeSmaller || FileSizeLarger) {
    d += "<br><b>File size:</b>";
    limits(FileSizeLarger, FileSizeLargerValue, FileSizeSmaller, FileSizeSmallerValue, " Kb");
  }
  const bool width = FileWidthSmaller || FileWidthLarger;
  const bool height = FileHeightSmaller || FileHeightLarger;
  // The shared heading needs either dimension, each line below it needs its own, so a height-only
  // filter gets no empty Width line.
  if (width || height) {
    d += "<br><b>File Image size:</b>";
    if (width) {
      d += "<br>  <b>Width :</b>";
      limits(FileWidthLarger, FileWidthLargerValue, FileWidthSmaller, FileWidthSmallerValue, " px");
    }
    if (height) {
      d += "<br>  <b>Height :</b>";
      limits(FileHeightLarger, FileHeightLargerValue, FileHeightSmaller, FileHeightSmallerValue, " px");
    }
  }
  if (ImageNewer || ImageOlder) {
    d += "<br><b>Image date:</b>";
    if (ImageNewer) d += " Newer than " + DateTimeToText(ImageNewerDate);
    if (ImageOlder) d += " Older than " + DateTimeToText(ImageOlderDate);
  }
  return d;
}

void TImageFilter::LoadFromIni(const MemIni& Ini, std::string_view Section, TDateTime Now) {
  for (const auto& l : kLimits) {
    this->*l.flag = readFlagNot0(Ini, Section, l.flagKey, false);
    this->*l.value = readInt(Ini, Section, l.valueKey, l.def);
  }
  ImageNewer = readFlagNot0(Ini, Section, "ImageNewer", false);
  ImageNewerDate = readDateTime(Ini, Section, "ImageNewerDate", Now);
  ImageOlder = readFlagNot0(Ini, Section, "ImageOlder", false);
  ImageOlderDate = readDateTime(Ini, Section, "ImageOlderDate", Now);
  AllImagesTypes = readFlagNot0(Ini, Section, "AllImagesTypes", true);
  // Rebuilt from zero since the loop only adds bits. A missing key counts as set, so a section
  // without IT keys selects all 21 kinds, including bit 17, which a newly constructed filter
  // leaves out.
  ImageTypes = 0;
  for (int n = 0; n < kImageKinds; ++n)
    if (readFlagNot0(Ini, Section, "IT" + std::to_string(n), true)) ImageTypes |= 1u << n;
  Name = ansiToUtf16(readText(Ini, Section, "Name", ""));
}

void TImageFilter::SaveToIni(MemIni& Ini, std::string_view Section) const {
  for (const auto& l : kLimits) {
    writeFlag(Ini, Section, l.flagKey, this->*l.flag);
    writeInt(Ini, Section, l.valueKey, this->*l.value);
  }
  writeFlag(Ini, Section, "ImageNewer", ImageNewer);
  writeDateTime(Ini, Section, "ImageNewerDate", ImageNewerDate);
  writeFlag(Ini, Section, "ImageOlder", ImageOlder);
  writeDateTime(Ini, Section, "ImageOlderDate", ImageOlderDate);
  for (int n = 0; n < kImageKinds; ++n) writeFlag(Ini, Section, "IT" + std::to_string(n), (ImageTypes >> n) & 1u);
  writeFlag(Ini, Section, "AllImagesTypes", AllImagesTypes);
  writeText(Ini, Section, "Name", utf16ToAnsi(Name));
}

void TViewerImageFilters::Assign(const TViewerImageFilters& Source) {
  // Without this test, assigning a list to itself would empty it before anything was copied.
  if (&Source == this) return;
  Clear();
  for (int i = 0; i < Source.Count(); ++i) Add()->Assign(*Source.GetItem(i));
}

void TViewerImageFilters::LoadFromIni(const MemIni& Ini, std::string_view Section, TDateTime Now) {
  Clear();
  // Each filter is a section of its own: never more filters than sections.
  const int32_t n = Ini.readCount(Section, "Count", Ini.sectionCount());
  // The index is glued to the section name, so filter 0 of "FImageViewerFImageFilters" comes from
  // "FImageViewerFImageFilters0".
  for (int32_t i = 0; i < n; ++i) Add()->LoadFromIni(Ini, std::string(Section) + std::to_string(i), Now);
}

void TViewerImageFilters::SaveToIni(MemIni& Ini, std::string_view Section) const {
  writeInt(Ini, Section, "Count", Count());
  for (int i = 0; i < Count(); ++i) GetItem(i)->SaveToIni(Ini, std::string(Section) + std::to_string(i));
}

void TImageViewer::LoadFromIni(const MemIni& Ini, std::string_view Section) {
  const std::string s(Section);
  Thumbnails.LoadFromIni(Ini, s + "FThumbnail");
  SlideShow.LoadFromIni(Ini, s + "FSlideShow");
  // The clock is asked once per load, so filters without stored dates all get the same moment.
  ImageFilters.LoadFromIni(Ini, s + "FImageFilters", Now ? Now() : NowDateTime());
}

void TImageViewer::SaveToIni(MemIni& Ini, std::string_view Section) const {
  const std::string s(Section);
  Thumbnails.SaveToIni(Ini, s + "FThumbnail");
  SlideShow.SaveToIni(Ini, s + "FSlideShow");
  ImageFilters.SaveToIni(Ini, s + "FImageFilters");
}

}  // namespace mv
