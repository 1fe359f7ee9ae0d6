#pragma once
// The container file's fixed layout: page types, the common page header, the
// header page, the pages of a new storage, byte-order conversion of pages,
// and finding page 0 inside the host file.

#include <cstdint>
#include <string>
#include <string_view>

namespace mv {

class HostFile;

constexpr uint32_t kPageHeaderSize = 32;
constexpr uint32_t kMinPageShift = 8;
constexpr uint32_t kMaxPageShift = 16;
constexpr uint32_t kEntrySize = 64;
constexpr uint32_t kEntryInlineUnits = 22;

// Page types.
constexpr uint16_t ptFree = 0;
constexpr uint16_t ptNamePage = 31;
constexpr uint16_t ptObjectHeader = 32;
constexpr uint16_t ptEntryTable = 33;
constexpr uint16_t ptFileData = 34;
constexpr uint16_t ptLinkData = 37;
constexpr uint16_t ptRootStream = 40;
constexpr uint16_t ptPageIndex = 43;
constexpr uint16_t ptHeader = 0x574E;
constexpr uint16_t ptTransactionList = 0xFFF0;
constexpr uint16_t ptOldJournalPages = 0xFFFD;
constexpr uint16_t ptOldJournalFree = 0xFFFE;
constexpr uint16_t ptJournalIndex = 0xFFFF;

// Common page header.
constexpr uint32_t phType = 0;
constexpr uint32_t phPendingType = 2;
constexpr uint32_t phOwnIndex = 4;
constexpr uint32_t phLink = 8;
constexpr uint32_t phPrevious = 12;
constexpr uint32_t phNext = 16;
constexpr uint32_t phOwner = 20;
constexpr uint32_t phPosition = 24;
constexpr uint32_t phExtra = 28;

// Header page (page 1).
constexpr uint32_t hoTransactionsFlag = 12;
constexpr uint32_t hoLogoCr = 14;
constexpr uint32_t hoLogoLf = 16;
constexpr uint32_t hoLogo = 18;
constexpr uint32_t kLogoChars = 62;
constexpr uint32_t hoLogoEnd = 142;
constexpr uint32_t hoVersion = 144;
constexpr uint32_t hoVersion2 = 148;
constexpr uint32_t hoLastObjectId = 152;
constexpr uint32_t hoTransactionSequence = 156;
constexpr uint32_t hoConst160 = 160;
constexpr uint32_t hoConst162 = 162;
constexpr uint32_t hoConst164 = 164;
constexpr uint32_t hoConst168 = 168;
constexpr uint32_t hoRootEntry = 172;
constexpr uint32_t hoFixedSize = 236;
constexpr uint32_t hoPageLimit = 240;
constexpr uint32_t hoFlags = 244;
constexpr uint32_t hoFirstJournalIndex = 248;
constexpr uint32_t hoStorageId = 252;
constexpr uint32_t kFormatVersion = 0x03000000;
constexpr uint32_t hfCorrupted = 1;
constexpr uint32_t hfJournalIndex = 2;

// Object header pages and records.
constexpr uint32_t ohInUse = 32;
constexpr uint32_t ohRecords = 36;
constexpr uint32_t kRecordHeaderSize = 12;
constexpr uint32_t kInfoRecordSize = 48;

// Journal index page: pairs from offset 12; transaction list page: numbers
// from offset 20.
constexpr uint32_t kIndexPairsOffset = 12;
constexpr uint32_t kListNumbersOffset = 20;

extern const char16_t kDefaultStorageLogo[];

inline bool IsValidPageShift(uint32_t k) { return k >= kMinPageShift && k <= kMaxPageShift; }
// log2 of a valid page size, or 0.
uint32_t PageShiftOf(uint32_t pageSize);
inline bool IsMapPageIndex(uint32_t page, uint32_t pageSize) { return page % (pageSize / 2) == 0; }

// The most bytes an object header page may have in use: the field is 16 bits
// wide, so a 65536-byte page stops one byte short.
inline uint32_t MaxHeaderInUse(uint32_t pageSize) { return pageSize < 65536 ? pageSize : 65535; }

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
