#pragma once
// Layout of the resource table appended to the viewer program (little-endian):
// the template's own bytes, then the resources' bytes one after another, then the
// table (one entry per resource), then the trailer.

#include <cstdint>

namespace mv::restable {

// Entry: type, language, number, offset, size.
constexpr uint32_t kEntrySize = 28;
constexpr uint32_t kEntType = 0, kEntLanguage = 4, kEntNumber = 8, kEntOffset = 12, kEntSize = 20;

// Trailer: the table's offset, the number of entries, the magic.
constexpr uint32_t kTrailerSize = 20;
constexpr uint32_t kTrlTableOffset = 0, kTrlCount = 8, kTrlMagic = 12;
constexpr char kMagic[8] = {'M', 'R', 'V', 'R', 'E', 'S', '0', '1'};

// More entries than a reader accepts.
constexpr uint32_t kMaxEntries = 1u << 22;

constexpr uint32_t kRtHtml = 23;
constexpr uint32_t kLangNeutral = 0;

}  // namespace mv::restable
