#pragma once
// Settings of the image browser: thumbnails, slide show and named image filters.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/mem_ini.h"
#include "options/config_values.h"
#include "options/owned_list.h"

namespace mv {

enum TThumbDisplayInfo : uint8_t { DISize, DIDimension, DIDate };
enum TSlideSequenece : uint8_t { SSForward, SSBackWard, SSRandom };

// Bit n stands for member n.
using TThumbDisplayInfos = uint8_t;
using TImageKinds = uint32_t;  // image kinds 0...20

class TViewerThumnails {
public:
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t ThumbBorder = 0;
  bool StretchSmall = false;
  TThumbDisplayInfos DisplayInfo = 0;

  void LoadFromIni(const MemIni& Ini, std::string_view Section);
  void SaveToIni(MemIni& Ini, std::string_view Section) const;
};

class TViewerSlideShow {
public:
  TSlideSequenece Sequence = SSForward;  // kept as read, also out of range
  bool AutoRepeat = false;
  int32_t Delay = 0;
  bool DelayTip = false;

  void LoadFromIni(const MemIni& Ini, std::string_view Section);
  void SaveToIni(MemIni& Ini, std::string_view Section) const;
};

class TImageFilter {
public:
  static constexpr int kImageKinds = 21;
  static constexpr TImageKinds kAllKinds = (1u << kImageKinds) - 1;

  bool FileSizeSmaller = false;
  int32_t FileSizeSmallerValue = 0;
  bool FileSizeLarger = false;
  int32_t FileSizeLargerValue = 0;
  bool FileWidthSmaller = false;
  int32_t FileWidthSmallerValue = 0;
  bool FileWidthLarger = false;
  int32_t FileWidthLargerValue = 0;
  bool FileHeightSmaller = false;
  int32_t FileHeightSmallerValue = 0;
  bool FileHeightLarger = false;
  int32_t FileHeightLargerValue = 0;
  bool ImageNewer = false;
  TDateTime ImageNewerDate = 0;
  bool ImageOlder = false;
  TDateTime ImageOlderDate = 0;
  bool AllImagesTypes = true;
  TImageKinds ImageTypes = kAllKinds & ~(1u << 17);
  std::u16string Name;

  void Assign(const TImageFilter& Source) { *this = Source; }
  // A short HTML summary of the filter for the filter dialogs (8-bit text).
  std::string GetDescription() const;

  void LoadFromIni(const MemIni& Ini, std::string_view Section, TDateTime Now);
  void SaveToIni(MemIni& Ini, std::string_view Section) const;
};

class TViewerImageFilters : public OwnedCollection<TImageFilter> {
public:
  // Takes a filter made elsewhere over.
  TImageFilter* AddFilter(std::unique_ptr<TImageFilter> Filter) { return AddItem(std::move(Filter)); }
  // Empties the list, then appends a copy of every filter of Source.
  void Assign(const TViewerImageFilters& Source);

  // "Count" in Section, filter i in Section + i. Reading empties the list first;
  // writing leaves the sections of filters beyond Count in the file.
  void LoadFromIni(const MemIni& Ini, std::string_view Section, TDateTime Now);
  void SaveToIni(MemIni& Ini, std::string_view Section) const;
};

class TImageViewer {
public:
  TViewerThumnails Thumbnails;
  TViewerSlideShow SlideShow;
  TViewerImageFilters ImageFilters;

  // The clock of the "now" defaults; empty: the system clock.
  std::function<TDateTime()> Now;

  // Sections Section + "FThumbnail", + "FSlideShow", + "FImageFilters".
  void LoadFromIni(const MemIni& Ini, std::string_view Section);
  void SaveToIni(MemIni& Ini, std::string_view Section) const;
};

}  // namespace mv
