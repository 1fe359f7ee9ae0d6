#pragma once
// The pages of a new storage, byte-order conversion of pages, and finding
// page 0 inside the host file; the layout's names are in container_format.h.

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/container_format.h"

namespace mv {

class HostFile;

extern const char16_t kDefaultStorageLogo[];

// log2 of a valid page size, or 0.
uint32_t PageShiftOf(uint32_t pageSize);

// Converts a page between the engine's order and big-endian. toDisk: the page
// is in engine order and is about to be written (its type is read before the
// swap); otherwise it was just read. Fields past a page's own bounds (records
// beyond the bytes in use, a record running past them) are left alone.
void ConvertPageByteOrder(uint8_t* page, uint32_t pageSize, bool toDisk);
void ConvertDirectoryEntry(uint8_t* entry);

// The pages of a new storage, in engine order.
void BuildMapPageZero(uint8_t* page, uint32_t pageSize);
void BuildHeaderPage(uint8_t* page, uint32_t pageSize, bool transactions, std::u16string_view logo,
                     uint32_t storageId);
void WriteLogo(uint8_t* header, std::u16string_view logo);
std::u16string ReadLogo(const uint8_t* header);
void BuildRootDirectoryPage(uint8_t* page, uint32_t pageSize, double now);

struct PageZeroLocation {
  bool bigEndian = false;
  uint32_t pageShift = 0;
  uint32_t pageSize = 0;
  uint32_t startOffset = 0;  // in pages
};

// Walks boot records and FAT volumes in blockSize steps (512 when 0) to the
// block that begins page 0. -1 when there is none; -3 when page 0 does not
// start on a page boundary; a read failure passes its code.
[[nodiscard]] int32_t FindPageZero(HostFile& file, uint32_t blockSize, PageZeroLocation& found);

}  // namespace mv
